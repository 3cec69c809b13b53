"""A table the run creates (the registry and the run log when they are
missing, the movement job's work table) killed with SIGKILL at every system
call of its creation, from the first file made for it to its first open as a
table: after each kill the table under its own name is either not there or
a whole table (header, field descriptors, terminator, end marker), never a
file cut short that every later open would refuse; and the next run ends
normally, with the table whole.

The calls are found in an strace of an uninterrupted run; each kill is
delivered by strace at that call (its ordinal among the calls of its name).
"""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import relharness as h

STORES, PRODUCTS, MOVEMENTS = 2, 30, 200

# (what, the table's file relative to the chain, whether the chain starts without it)
CASES = [
    ('registry', os.path.join('central', 'qb_sync.dbf'), True),
    ('run log', os.path.join('central', 'sync_log.dbf'), True),
    ('work table', 'mem:_mov.dbf', False),
]

CALL = re.compile(r'^\d+\s+([a-z0-9_]+)\(')


def whole_table_problem(path):
    """Why the file is not a whole empty-or-filled DBF table; None when it is."""
    with open(path, 'rb') as f:
        data = f.read()
    if len(data) < 32:
        return '%d bytes, less than a header' % len(data)
    count, header_length, record_length = struct.unpack_from('<IHH', data, 4)
    if header_length < 33 or (header_length - 33) % 32 or record_length < 1:
        return 'header length %d, record length %d' % (header_length, record_length)
    if len(data) < header_length:
        return 'file of %d bytes ends inside its %d-byte header' % (len(data), header_length)
    if data[header_length - 1] != 0x0D:
        return 'no terminator after the field descriptors'
    fields = sum(data[32 + 32 * i + 16] for i in range((header_length - 33) // 32))
    if fields + 1 != record_length:
        return 'fields add up to %d bytes, records are %d' % (fields + 1, record_length)
    whole, rest = divmod(len(data) - header_length, record_length)
    if rest != 1 or data[-1] != 0x1A:
        return 'no end marker after %d records (%d bytes over)' % (whole, rest)
    if count != whole:
        return 'header counts %d records, the file holds %d' % (count, whole)
    return None


def traced_calls(root):
    """The names of every system call of an uninterrupted run, in order."""
    log = os.path.join(root, '..', os.path.basename(root) + '.trace')
    argv = ['strace', '-f', '-qq', '-o', log] + h.program_argv(root)
    proc = subprocess.run(argv, cwd=root, env=h.traced_env(h.program_env()), capture_output=True, timeout=600)
    h.forget_faketime_state(0)
    assert proc.returncode == 0, (proc.returncode, proc.stdout[-300:], proc.stderr[-300:])
    with open(log, encoding='latin-1') as f:
        return [line.rstrip('\n') for line in f if CALL.match(line)]


def creation_window(lines, name):
    """Indexes of the calls from the first file made for the table (any
    created file whose name begins with the table's) to its first open as a
    table, that open included."""
    start = end = None
    quoted = '"' + name
    for i, line in enumerate(lines):
        if start is None:
            if quoted in line and 'O_CREAT' in line:
                start = i
        elif ('"' + name + '"') in line and re.match(r'^\d+\s+openat\(', line) and 'O_CREAT' not in line:
            end = i
            break
    assert start is not None and end is not None, 'the creation of %s was not found in the trace' % name
    return range(start, end + 1)


@unittest.skipUnless(h.have_strace(), 'strace is not installed (tools/install_deps.sh)')
class CreationCutAtEveryCallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='zova_create_cut_')
        cls.chain = os.path.join(cls.tmp.name, 'chain')
        h.sample_chain(cls.chain, STORES, PRODUCTS, MOVEMENTS, seed=7)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def template(self, table, missing):
        root = os.path.join(self.tmp.name, 'template')
        shutil.rmtree(root, ignore_errors=True)
        h.copy_chain(self.chain, root)
        if missing and os.path.exists(os.path.join(root, table)):
            os.remove(os.path.join(root, table))
        return root

    def test_no_cut_leaves_a_table_that_is_not_whole(self):
        for what, table, missing in CASES:
            template = self.template(table, missing)
            reference = os.path.join(self.tmp.name, 'reference')
            shutil.rmtree(reference, ignore_errors=True)
            h.copy_chain(template, reference)
            lines = traced_calls(reference)
            # The table's name as the program hands it to the system.
            window = creation_window(lines, table.replace(os.sep, '/'))
            names = [CALL.match(line).group(1) for line in lines]
            for i in window:
                ordinal = names[:i + 1].count(names[i])
                note = '%s: killed at %s #%d (%s)' % (what, names[i], ordinal, lines[i].split(' ', 1)[1][:100])
                with self.subTest(note):
                    root = os.path.join(self.tmp.name, 'case')
                    shutil.rmtree(root, ignore_errors=True)
                    h.copy_chain(template, root)
                    rc = h.kill_at_call(root, names[i], ordinal)
                    self.assertIn(rc, (-9, 128 + 9), note + ': the kill did not land (exit %d)' % rc)
                    path = os.path.join(root, table)
                    if os.path.exists(path):
                        self.assertIsNone(whole_table_problem(path), note)
                    rc, out, err = h.run_to_end(root)
                    self.assertEqual(rc, 0, '%s: the next run failed: %r %r' % (note, out[-300:], err[-300:]))
                    if what != 'work table':  # the work table is dropped at the end of its job
                        self.assertIsNone(whole_table_problem(path), note + ', then run again')


if __name__ == '__main__':
    unittest.main()
