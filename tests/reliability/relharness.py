"""Helpers for the reliability tests: sample chains, runs that can be killed,
and the checks that follow a kill.

Builds on tests/wholeprog/chain.py (its DBF reader and independent index
readers). Everything runs the real program on real files in a temporary
directory, with the clock frozen from outside by libfaketime.

    sample_chain(root, stores, products, movements, seed=..., second_table=0)
        writes a chain with tools/make_sample_chain into root, copies the
        program in, and dates every store table TABLE_TIME (today, before the
        run) so that a visit done is found unchanged by a later run that day.
    copy_chain(src, dst)      an identical copy (file times kept).
    Run(root).start() / .kill() / .wait()
        the program as a process of its own, stdout read as it comes.
    run_to_end(root) -> (rc, stdout, stderr)
    Run(root, faults={...}), run_to_end(root, faults={...})
        the same with the file-operation fault injector (tests/fsfault)
        preloaded first and the FSFAULT_* settings given (see fsfault.c)
    fault_log(root) -> the injector's log of the failures it made
    fatal_error(stdout) -> (error line, DOS code) of a fatal report, or None
    balance_records(root) -> list of raw record bytes of central/se_prdlj.dbf
    compare_balance(testcase, records, reference)
    table_problems(path) -> list of texts: header against file size
    sync_problems(bytes) -> list of texts: the file is not a whole signature file
    cdxcheck(table), cdxrepair(table, rebuild) -> (rc, output)
"""

import glob
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'wholeprog'))

import chain  # noqa: E402  (the whole-program harness)

BIN = chain.BIN
TOOLS = chain.TOOLS
FSFAULT = os.environ.get('ZOVA_FSFAULT', '')
FROZEN = '2024-03-05 14:05:12'
REF_DATE = '2024-03-05'
TABLE_TIME = '2024-03-05 13:58:40'
PROGRAM = chain.PROGRAM_NAME


def tool(name):
    path = os.path.join(TOOLS, name)
    if not TOOLS or not os.path.exists(path):
        raise RuntimeError('ZOVA_TOOLS does not hold ' + name)
    return path


def _find(patterns):
    for pattern in patterns:
        hits = sorted(glob.glob(pattern))
        if hits:
            return hits[0]
    return None


# libfaketime preloaded straight into the program (no wrapper process, so the
# process killed is the program itself); libeatmydata, when present, makes
# flushes to disk no-ops: a killed process loses nothing the kernel already
# has, so it changes nothing these tests look at and saves most of the time.
LIBFAKETIME = _find(['/usr/lib/*/faketime/libfaketime.so.1', '/usr/lib/faketime/libfaketime.so.1',
                     '/usr/local/lib/faketime/libfaketime.so.1'])
LIBEATMYDATA = _find(['/usr/lib/*/libeatmydata.so', '/usr/lib/libeatmydata.so', '/usr/lib/*/libeatmydata.so.1'])


def forget_faketime_state(pid):
    """libfaketime names its shared memory after the process id and removes it
    at exit; a killed process leaves it behind, and a later process that gets
    the same id then fails to start. Removes what ended processes left (the
    one just waited for, and those killed under strace, whose ids the tests
    do not see)."""
    del pid  # every dead process's leftovers go, not only this one's
    try:
        names = os.listdir('/dev/shm')
    except OSError:
        return
    for name in names:
        if not (name.startswith('faketime_shm_') or name.startswith('sem.faketime_sem_')):
            continue
        owner = name.rsplit('_', 1)[-1]
        if owner.isdigit() and not os.path.exists('/proc/' + owner):
            try:
                os.remove(os.path.join('/dev/shm', name))
            except OSError:
                pass


def program_env(frozen=FROZEN, faults=None):
    """The program's environment. faults: FSFAULT_* settings; the fault
    injector then goes first in LD_PRELOAD, in front of libfaketime and
    libeatmydata (a flush it refuses must never reach libeatmydata)."""
    env = dict(os.environ, NO_FAKE_STAT='1')
    preload = [env['LD_PRELOAD']] if env.get('LD_PRELOAD') else []
    if LIBFAKETIME:
        preload = [LIBFAKETIME] + ([LIBEATMYDATA] if LIBEATMYDATA else []) + preload
        env['FAKETIME'] = frozen
    if faults is not None:
        if not have_fsfault():
            raise RuntimeError('ZOVA_FSFAULT does not name the fault injector library')
        preload = [FSFAULT] + preload
        env.update(faults)
    if preload:
        env['LD_PRELOAD'] = ' '.join(preload)
    return env


def have_fsfault():
    return bool(FSFAULT) and os.path.exists(FSFAULT)


def traced_env(env):
    """The environment of a program run under strace: a sanitizer build's
    leak check cannot work under ptrace and would fail the run at its end."""
    env = dict(env)
    env['ASAN_OPTIONS'] = env.get('ASAN_OPTIONS', '') + ':detect_leaks=0'
    return env


def program_argv(root, frozen=FROZEN):
    exe = os.path.join(root, PROGRAM)
    return [exe] if LIBFAKETIME else ['faketime', '-f', frozen, exe]


# ---- Chains ---------------------------------------------------------------------

def sample_chain(root, stores, products, movements, seed=20240305, second_table=0):
    os.makedirs(root, exist_ok=True)
    argv = [tool('make_sample_chain'), '--out', root, '--stores', str(stores), '--products', str(products),
            '--movements', str(movements), '--seed', str(seed), '--ref-date', REF_DATE]
    if second_table:
        argv += ['--second-table', str(second_table)]
    subprocess.run(argv, check=True, capture_output=True)
    shutil.copy2(BIN, os.path.join(root, PROGRAM))
    for path in store_tables(root):
        chain.set_mtime(path, TABLE_TIME)


def store_tables(root):
    names = ('se_prod.dbf', 'se_movnf.dbf', 'se_movnf_idx.dbf')
    out = []
    for d in [os.path.join(root, 'central')] + sorted(glob.glob(os.path.join(root, 'lojas', '*'))):
        out += [os.path.join(d, n) for n in names if os.path.exists(os.path.join(d, n))]
    return out


def copy_chain(src, dst):
    shutil.copytree(src, dst, copy_function=shutil.copy2)


def central(root, name):
    return os.path.join(root, 'central', name)


# ---- Running ----------------------------------------------------------------------

class Run:
    """The program as a process of its own; stdout is collected as it comes."""

    def __init__(self, root, frozen=FROZEN, prefix=(), faults=None):
        self.root = root
        self.argv = list(prefix) + program_argv(root, frozen)
        self.env = program_env(frozen, faults)
        self.out = b''
        self.err = b''
        self.proc = None
        self.started = 0.0
        self.arrivals = []  # (seconds since start, length of stdout then)

    def start(self):
        self.proc = subprocess.Popen(self.argv, cwd=self.root, env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self.started = time.monotonic()
        return self

    def _read(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            return True
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        self.out += chunk
        if chunk:
            self.arrivals.append((time.monotonic() - self.started, len(self.out)))
        return bool(chunk)

    def read_to_end(self, timeout=300):
        """Reads stdout to its end, noting when each piece came."""
        deadline = time.monotonic() + timeout
        while self._read(0.5):
            if time.monotonic() > deadline:
                raise AssertionError('the run did not end in %ds' % timeout)
        return self.wait()

    def phase(self, marker, occurrence=1):
        """Seconds from the output holding the marker that many times to the
        next output (after read_to_end)."""
        for i, (at, length) in enumerate(self.arrivals):
            if self.out[:length].count(marker) >= occurrence:
                return (self.arrivals[i + 1][0] if i + 1 < len(self.arrivals) else at) - at
        raise AssertionError('no %r #%d in the output' % (marker, occurrence))

    def wait_for(self, marker, occurrence=1, timeout=120):
        """Reads stdout until marker has appeared that many times; False when the
        program ended first."""
        deadline = time.monotonic() + timeout
        while self.out.count(marker) < occurrence:
            if time.monotonic() > deadline:
                raise AssertionError('no %r after %ds' % (marker, timeout))
            if not self._read(0.5):
                return False
        return True

    def kill(self):
        """SIGKILL to the program; True when it was still running."""
        alive = self.proc.poll() is None
        if alive:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                alive = False
        self.wait()
        return alive and self.proc.returncode == -signal.SIGKILL

    def wait(self, timeout=300):
        out, err = self.proc.communicate(timeout=timeout)
        self.out += out
        self.err += err
        forget_faketime_state(self.proc.pid)
        return self.proc.returncode


def run_to_end(root, frozen=FROZEN, faults=None):
    r = Run(root, frozen, faults=faults).start()
    rc = r.wait()
    return rc, r.out, r.err


FAULT_LOG = 'fsfault.log'


def fault_settings(root, rules):
    """FSFAULT_* settings for a run in root: the rules, and the log of the
    failures made in root/fsfault.log (emptied first)."""
    log = os.path.join(root, FAULT_LOG)
    if os.path.exists(log):
        os.remove(log)
    return {'FSFAULT_RULES': rules, 'FSFAULT_LOG': log}


def fault_log(root):
    path = os.path.join(root, FAULT_LOG)
    if not os.path.exists(path):
        return []
    with open(path, 'rb') as f:
        return f.read().decode('latin-1').splitlines()


def count_operations(root, path_part, frozen=FROZEN):
    """Runs the program to its end with the injector counting, per kind,
    the file operations on paths containing path_part; the counts."""
    counts = os.path.join(root, '..', os.path.basename(root) + '.counts')
    rc, out, err = run_to_end(root, frozen, faults={'FSFAULT_COUNT': counts, 'FSFAULT_COUNT_PATH': path_part})
    assert rc == 0, (rc, out[-300:], err[-300:])
    with open(counts) as f:
        return {kind: int(n) for kind, n in (line.split() for line in f if line.strip())}


# The report starts where the output stands (after a progress fragment too).
_FATAL = re.compile(rb'(Error [A-Z]+/\d+  [^\r\n]*?)(?:\r\n\(DOS Error (\d+)\))? \(Quit[^)]*\) $')


def fatal_error(out):
    """The message of the fatal report that ends the output, and its DOS
    code (0 when it gives none); None when the output ends otherwise."""
    m = _FATAL.search(out)
    return (m.group(1).decode('latin-1'), int(m.group(2) or 0)) if m else None


# ---- Tables -------------------------------------------------------------------------

def dbf_geometry(path):
    with open(path, 'rb') as f:
        head = f.read(12)
    count, header_length, record_length = struct.unpack_from('<IHH', head, 4)
    return count, header_length, record_length, os.path.getsize(path)


def table_problems(path):
    """A table after a kill: no torn record, nothing but an optional end
    marker after the last whole record, and a header count that is right or
    behind the file (the open counts records from the file size)."""
    count, header_length, record_length, size = dbf_geometry(path)
    problems = []
    whole, rest = divmod(max(size - header_length, 0), record_length)
    if rest > 1:
        problems.append('%s: %d bytes after the last whole record' % (path, rest))
    elif rest == 1:
        with open(path, 'rb') as f:
            f.seek(size - 1)
            if f.read(1) != b'\x1a':
                problems.append('%s: a stray byte after the last record' % path)
    if count > whole:
        problems.append('%s: header counts %d records, the file holds %d' % (path, count, whole))
    return problems


def header_behind(path):
    count, header_length, record_length, size = dbf_geometry(path)
    return count < (size - header_length) // record_length


def records(path):
    """Raw record images in record order, counted from the file size."""
    with open(path, 'rb') as f:
        data = f.read()
    _, header_length, record_length = struct.unpack_from('<IHH', data, 4)
    n = (len(data) - header_length) // record_length
    return [data[header_length + i * record_length:header_length + (i + 1) * record_length] for i in range(n)]


def balance_records(root):
    return records(central(root, 'se_prdlj.dbf'))


def balance_key(record):
    """pcod and floja as stored (the first two fields: N 6 and N 4)."""
    return record[1:11]


def is_blank(record):
    """A record as an append leaves it before its fields are written: pcod and
    floja blank (the timestamp field holds binary zeros in a blank record)."""
    return record[1:11].strip() == b''


def compare_balance(case, got, reference, note='', same_order=True):
    """Every row of the reference, byte for byte and in the same order (or,
    without same_order, in any order), and nothing else but blank rows an
    interrupted append left. Returns the number of those blank rows."""
    kept = [r for r in got if not is_blank(r)]
    blanks = len(got) - len(kept)
    keys = [balance_key(r) for r in kept]
    case.assertEqual(len(set(keys)), len(keys), note + ': a product appears twice in the balance table')
    if not same_order:
        kept, reference = sorted(kept, key=balance_key), sorted(reference, key=balance_key)
    _compare_rows(case, kept, reference, note)
    return blanks


def duplicated_rows(case, got, reference, note=''):
    """Like compare_balance, but a product may appear more than once, each
    time with the row of the reference; order is not compared. Returns the
    number of rows beyond the first of their product."""
    kept = [r for r in got if not is_blank(r)]
    first = {}
    for r in kept:
        k = balance_key(r)
        if k in first:
            case.assertEqual(r, first[k], note + ': two rows of one product differ')
        else:
            first[k] = r
    case.assertEqual(first, {balance_key(r): r for r in reference}, note)
    return len(kept) - len(first)


def _compare_rows(case, kept, reference, note):
    keys = [balance_key(r) for r in kept]
    if kept != reference:
        ref_by_key = {balance_key(r): r for r in reference}
        got_by_key = {balance_key(r): r for r in kept}
        missing = [k for k in ref_by_key if k not in got_by_key]
        extra = [k for k in got_by_key if k not in ref_by_key]
        differ = [k for k in ref_by_key if k in got_by_key and got_by_key[k] != ref_by_key[k]]
        case.fail('%s: balance table differs from the uninterrupted run: %d missing %r, %d extra %r, '
                  '%d differ %r, order same: %s' % (note, len(missing), missing[:3], len(extra), extra[:3],
                                                     len(differ), differ[:3],
                                                     [balance_key(r) for r in reference] == keys))


# ---- Signature files -------------------------------------------------------------------

_SIGNATURE = re.compile(rb'^(\d+\|\d{4}/\d\d/\d\d\|\d\d:\d\d:\d\d)?$')
_STAMP = rb'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d'
_HISTORY = re.compile(_STAMP + rb' => (Processara |Sem alteracoes em ).+ \(recebida em ' + _STAMP + rb'\)$')
_COUNT = rb'[ .0-9]{11}'
_END_LINES = [re.compile(rb'^Data Hora Inicio: ' + _STAMP + rb'$'),
              re.compile(rb'^Data Hora Fim: ' + _STAMP + rb'$'),
              re.compile(rb'^Processou ' + _COUNT + rb' registros$')]
_ADDED = re.compile(rb'^Adicionou ' + _COUNT + rb' registros na tabela de saldos$')
_UPDATED = re.compile(rb'^Atualizou ' + _COUNT + rb' registros$')
_ELAPSED = re.compile(rb'^Tempo Gasto: (\d+dd)?(\d+h)?(\d+m)?(\d+s)?$')


def sync_problems(data):
    """Empty list when data is one of the forms the program writes: the form
    of a visit's end, or that of a start (signature line, empty line, the
    previous content, a history line)."""
    if not data:
        return ['empty signature file (truncated)']
    lines = data.split(b'\r\n')
    if not _SIGNATURE.match(lines[0]):
        return ['first line %r is not a signature' % lines[0][:60]]
    if len(lines) < 3 or lines[1] != b'':
        return ['no empty second line']
    if lines[2].startswith(b'Data Hora Inicio: '):
        body = lines[2:]
        ok = len(body) in (5, 6) and all(p.match(l) for p, l in zip(_END_LINES, body))
        rest = body[3:]
        if ok and len(rest) == 3:
            ok = bool(_ADDED.match(rest[0]))
            rest = rest[1:]
        ok = ok and bool(_UPDATED.match(rest[0])) and bool(_ELAPSED.match(rest[1]))
        return [] if ok else ['end form malformed: %r' % data[-200:]]
    if not _HISTORY.match(lines[-1]):
        return ['last line %r is not a history line' % lines[-1][-80:]]
    previous = b'\r\n'.join(lines[2:-1])
    return sync_problems(previous) if previous else []


def sync_files(root):
    return sorted(glob.glob(os.path.join(root, 'central', '*.sync')) +
                  glob.glob(os.path.join(root, 'lojas', '*', '*.sync')))


def lasting_tables(root):
    """Every table that outlives a run (the work table "mem:_mov" is remade by each run)."""
    return sorted(glob.glob(os.path.join(root, 'central', '*.dbf')) +
                  glob.glob(os.path.join(root, 'lojas', '*', '*.dbf')))


def indexed_tables(root):
    return [t for t in lasting_tables(root) if os.path.exists(t[:-4] + '.cdx')]


# ---- Index tools -------------------------------------------------------------------------

def _tool_run(argv):
    out = subprocess.run(argv, capture_output=True, text=True, encoding='latin-1')
    return out.returncode, out.stdout + out.stderr


def cdxcheck(table):
    return _tool_run([tool('cdxcheck'), table])


def cdxrepair(table, rebuild=False):
    return _tool_run([tool('cdxrepair'), table] + (['--rebuild'] if rebuild else []))


# ---- Runs cut short and the heal that follows ----------------------------------------------
#
# A run that does not end normally leaves its mark in the central directory;
# the next run heals before its first store. These helpers cut runs short
# from outside (a kill at the Nth call of a system call, counted by strace)
# and check what the next normal run leaves.

RUN_MARK = 'zova_divavizurov.run'
LATER = '2024-03-05 15:10:00'        # the clock of a steady run, after the first
TOUCHED_TIME = '2024-03-05 15:01:30'  # store tables changed again before it


def have_strace():
    return shutil.which('strace') is not None


def count_calls(root, syscall, frozen=FROZEN):
    """Runs the program to its end under strace and returns how many times it
    made that system call, with the chain left as the run leaves it."""
    summary = os.path.join(root, '..', os.path.basename(root) + '.strace')
    argv = ['strace', '-f', '-c', '-o', summary, '-e', 'trace=' + syscall] + program_argv(root, frozen)
    proc = subprocess.run(argv, cwd=root, env=traced_env(program_env(frozen)), capture_output=True, timeout=600)
    forget_faketime_state(0)
    assert proc.returncode == 0, (proc.returncode, proc.stdout[-300:], proc.stderr[-300:])
    with open(summary) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == syscall:
                return int(fields[3])
    raise AssertionError('strace counted no %s' % syscall)


def kill_at_call(root, syscall, n, frozen=FROZEN):
    """Runs the program and kills it with SIGKILL as it makes its nth call of
    syscall; returns the exit code (-9 when the kill landed)."""
    argv = ['strace', '-f', '-o', '/dev/null', '-e', 'trace=' + syscall,
            '-e', 'inject=%s:signal=SIGKILL:when=%d' % (syscall, n)] + program_argv(root, frozen)
    proc = subprocess.run(argv, cwd=root, env=traced_env(program_env(frozen)), capture_output=True, timeout=600)
    forget_faketime_state(0)
    return proc.returncode


def bump_field(path, field, every, delta):
    """Adds delta to the N field of every `every`-th record, in place."""
    with open(path, 'rb') as f:
        head = f.read(32)
        _, header_length, record_length = struct.unpack_from('<IHH', head, 4)
        desc = f.read(header_length - 32)
    pos, at = 1, None
    for i in range(0, len(desc) - 31, 32):
        if desc[i] == 0x0D:
            break
        name = desc[i:i + 11].split(b'\0')[0].decode().upper()
        if name == field.upper():
            at = (pos, desc[i + 16], desc[i + 17])
        pos += desc[i + 16]
    offset, length, decimals = at
    count = (os.path.getsize(path) - header_length) // record_length
    with open(path, 'r+b') as f:
        for n in range(every, count + 1, every):
            f.seek(header_length + (n - 1) * record_length + offset)
            value = float(f.read(length).decode().strip() or 0) + delta
            text = ('%*.*f' % (length, decimals, value)).encode()
            if len(text) == length:
                f.seek(header_length + (n - 1) * record_length + offset)
                f.write(text)


def touch_chain(root):
    """A steady run's input: every store's products and movements changed a
    little (stocks and quantities of some rows) and dated later that day."""
    for path in store_tables(root):
        name = os.path.basename(path)
        if name == 'se_prod.dbf':
            bump_field(path, 'PEATUAL', 7, 1.0)
        elif name == 'se_movnf.dbf':
            bump_field(path, 'MQUANT', 50, 1.0)
        else:
            continue
        chain.set_mtime(path, TOUCHED_TIME)


def file_bytes(paths):
    out = {}
    for p in paths:
        with open(p, 'rb') as f:
            out[p] = f.read()
    return out


def check_healed(case, root, reference_root, note, same_order=True):
    """What a normal run after a cut-short one must leave: the balance table of
    an uninterrupted run row for row (blank rows of cut-short appends, marked
    deleted, set aside; without same_order, its rows in any order), no
    product twice, every tag sound, every header counting exactly the
    records its file holds, the store tables as the uninterrupted run left
    them, and no run mark. Returns the blank rows."""
    blanks = compare_balance(case, balance_records(root), balance_records(reference_root), note, same_order)
    deleted_blanks = [r for r in balance_records(root) if is_blank(r) and r[:1] == b'*']
    case.assertEqual(len(deleted_blanks), blanks, note + ': a blank row is not marked deleted')
    for table in lasting_tables(root):
        count, header_length, record_length, size = dbf_geometry(table)
        whole = (size - header_length) // record_length
        case.assertEqual(count, whole, '%s: %s header counts %d of %d records' % (note, table, count, whole))
        case.assertEqual(table_problems(table), [], note)
    for table in indexed_tables(root):
        rc, text = cdxcheck(table)
        case.assertEqual(rc, 0, '%s: %s: %s' % (note, table, text.strip()[-300:]))
    ours = file_bytes(store_tables(root))
    theirs = file_bytes(store_tables(reference_root))
    for path, data in ours.items():
        case.assertEqual(data, theirs[path.replace(root, reference_root, 1)], note + ': store table changed: ' + path)
    for path in sync_files(root):
        with open(path, 'rb') as f:
            case.assertEqual(sync_problems(f.read()), [], '%s: %s' % (note, path))
    case.assertFalse(os.path.exists(central(root, RUN_MARK)), note + ': the run mark is left after a normal run')
    return blanks
