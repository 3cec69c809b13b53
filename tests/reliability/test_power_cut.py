"""A power cut, simulated from a first run's own system calls: the run is
traced with strace (opens, writes with their bytes, flushes, truncations,
renames, deletions), and the chain's files are rebuilt as a disk would hold
them had the power gone at a cut point: every write a flush (fsync,
fdatasync) made durable is kept, of the writes after a file's last flush an
arbitrary part is kept (seeded random choices: a first part of them in
half the cuts, any of them in the others), and creations, renames and
deletions are kept in order. Then one normal run must heal it all: the
balance table of an uninterrupted run (in its order where the disk wrote
in order), no product twice, every tag sound,
every header counting its records, every signature file whole.
"""

import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest

import relharness as h

STORES, PRODUCTS, MOVEMENTS = 3, 400, 3000
CUTS = 12

_CALL = re.compile(r'^(\w+)\((.*)\) = (-?\d+)(?:<[^>]*>)?(?: .*)?$')
_FD = re.compile(r'^(\d+)<([^>]*)>')
_STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')


def _bytes(escaped):
    return bytes.fromhex(escaped.replace('\\x', ''))


def _strings(args):
    return [_bytes(m.group(1)) for m in _STRING.finditer(args)]


def trace_run(root):
    """Runs the program on root under strace; returns its file operations in
    order: (op, path, ...) with absolute paths. Flushes are real here (no
    libeatmydata), so they show."""
    out = os.path.join(os.path.dirname(root), 'trace.txt')
    env = h.traced_env(h.program_env())
    env['LD_PRELOAD'] = h.LIBFAKETIME or ''
    argv = ['strace', '-y', '-xx', '-s', '100000000', '-o', out,
            '-e', 'trace=openat,write,pwrite64,ftruncate,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,close',
            ] + h.program_argv(root)
    proc = subprocess.run(argv, cwd=root, env=env, capture_output=True, timeout=600)
    h.forget_faketime_state(0)
    assert proc.returncode == 0, proc.stderr[-300:]
    ops, fds = [], {}

    def absolute(name):
        return os.path.normpath(os.path.join(root, name.decode('latin-1')))

    with open(out) as f:
        for line in f:
            m = _CALL.match(line.rstrip('\n'))
            if not m or int(m.group(3)) < 0:
                continue
            call, args, result = m.group(1), m.group(2), int(m.group(3))
            fd = _FD.match(args)
            if call == 'openat':
                path = absolute(_strings(args)[0])
                fds[result] = [path, 0, 'O_APPEND' in args]
                if 'O_CREAT' in args or 'O_TRUNC' in args:
                    ops.append(('open', path, 'O_TRUNC' in args))
            elif call in ('rename', 'renameat', 'renameat2'):
                a, b = _strings(args)[:2]
                ops.append(('rename', absolute(a), absolute(b)))
            elif call in ('unlink', 'unlinkat'):
                ops.append(('unlink', absolute(_strings(args)[0])))
            elif fd and int(fd.group(1)) in fds:
                state = fds[int(fd.group(1))]
                if call == 'close':
                    del fds[int(fd.group(1))]
                elif call == 'write':
                    data = _strings(args)[0][:result]
                    ops.append(('write', state[0], None if state[2] else state[1], data))
                    state[1] += result
                elif call == 'pwrite64':
                    data = _strings(args)[0][:result]
                    ops.append(('write', state[0], int(args.rsplit(',', 1)[1]), data))
                elif call == 'ftruncate':
                    ops.append(('truncate', state[0], int(args.rsplit(',', 1)[1])))
                elif call in ('fsync', 'fdatasync'):
                    ops.append(('flush', state[0]))
    return ops


def _apply(content, op):
    if op[0] == 'truncate':
        del content[op[2]:]
        content.extend(b'\0' * (op[2] - len(content)))
        return
    offset = len(content) if op[2] is None else op[2]
    content.extend(b'\0' * (offset + len(op[3]) - len(content)))
    content[offset:offset + len(op[3])] = op[3]


def disk_after_cut(initial, ops, cut, rng, in_order):
    """{path: bytes} as the disk holds it when the power goes before ops[cut].
    Of each file's writes after its last flush, in_order keeps those up to
    an arbitrary one (the disk wrote them in the order made), else an
    arbitrary choice of them (written back in any order: a write kept after
    one lost leaves zeros where the lost one went)."""
    durable = {p: bytearray(b) for p, b in initial.items()}
    pending = {p: [] for p in initial}
    for op in ops[:cut]:
        kind, path = op[0], op[1]
        if kind == 'open':
            if path not in durable or op[2]:
                durable[path], pending[path] = bytearray(), []
        elif kind == 'rename':
            if path in durable:
                durable[op[2]], pending[op[2]] = durable.pop(path), pending.pop(path)
        elif kind == 'unlink':
            durable.pop(path, None)
            pending.pop(path, None)
        elif kind == 'flush':
            for p in pending.get(path, []):
                _apply(durable[path], p)
            pending[path] = []
        elif path in durable:
            pending[path].append(op)
    disk = {}
    for path, content in durable.items():
        kept = rng.randint(0, len(pending[path]))
        for n, op in enumerate(pending[path]):
            if (n < kept) if in_order else rng.random() < 0.5:
                _apply(content, op)
        disk[path] = bytes(content)
    return disk


def chain_files(root):
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            if n != h.PROGRAM:
                with open(os.path.join(d, n), 'rb') as f:
                    out[os.path.normpath(os.path.join(d, n))] = f.read()
    return out


@unittest.skipUnless(h.have_strace(), 'strace is not installed (tools/install_deps.sh)')
@unittest.skipUnless(h.LIBFAKETIME, 'libfaketime is not installed')
class PowerCutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='zova_powercut_')
        cls.template = os.path.join(cls.tmp.name, 'template')
        h.sample_chain(cls.template, STORES, PRODUCTS, MOVEMENTS, seed=29, second_table=2)
        cls.reference = os.path.join(cls.tmp.name, 'reference')
        h.copy_chain(cls.template, cls.reference)
        traced = os.path.join(cls.tmp.name, 'traced')
        h.copy_chain(cls.template, traced)
        cls.ops = [op for op in trace_run(traced) if op[1].startswith(traced + os.sep)]
        cls.ops = [tuple(p.replace(traced, cls.template, 1) if isinstance(p, str) else p for p in op)
                   for op in cls.ops]
        rc, _, _ = h.run_to_end(cls.reference)
        assert rc == 0

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_power_cut_then_one_run_heals(self):
        flushes = sum(1 for op in self.ops if op[0] == 'flush')
        self.assertGreater(flushes, 20, 'the trace holds too few flushes to cut between')
        initial = chain_files(self.template)
        for i in range(CUTS):
            cut = (i + 1) * len(self.ops) // (CUTS + 1)
            in_order = i % 2 == 0
            note = 'power cut before call %d of %d, unflushed writes kept %s' % (
                cut, len(self.ops), 'up to an arbitrary one' if in_order else 'at random')
            with self.subTest(note):
                disk = disk_after_cut(initial, self.ops, cut, random.Random(cut), in_order)
                root = os.path.join(self.tmp.name, 'cut%02d' % i)
                h.copy_chain(self.template, root)
                for path in set(chain_files(root)) - {p.replace(self.template, root, 1) for p in disk}:
                    os.remove(path)
                for path, data in disk.items():
                    target = path.replace(self.template, root, 1)
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    with open(target, 'wb') as f:
                        f.write(data)
                    if path in initial and initial[path] == data:
                        shutil.copystat(path, target)  # an untouched store table keeps its time
                rc, out, err = h.run_to_end(root)
                self.assertEqual(rc, 0, '%s: the next run failed: %r %r' % (note, out[-300:], err[-300:]))
                # Written back in any order, an append's record can be lost
                # while later records survived: the heal leaves it a deleted
                # blank row and the run appends that product again after
                # them, so the rows match but not their order.
                h.check_healed(self, root, self.reference, note, same_order=in_order)
                shutil.rmtree(root)


if __name__ == '__main__':
    unittest.main()
