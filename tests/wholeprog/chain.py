"""Harness for whole-program tests: a retail chain in a temporary directory.

The program runs on real files, as a real process, with its clock frozen from
outside by faketime. Everything here is independent of the product's code:
tables are written and read with this module's own DBF writer and with
python3-dbfread, indexes are checked with the project's cdxcheck tool and
with Perl's XBase::Index.

API (kept stable; other test modules build on it):

    write_dbf(path, fields, records, deleted=set())
        Writes a DBF table (version 3, no memo, header 32 + 32n + 1, 0x1A at
        the end). fields: (name, type, length, decimals) with type one of
        C N D L I @. records: dicts keyed by field name (letter case ignored,
        missing fields blank) or sequences in field order. Values: str for C;
        int/float or None for N; datetime.date or None for D; bool or None
        for L; int for I; datetime.datetime or None for @. deleted: 0-based
        indexes of the records written marked deleted.
    read_dbf(path) -> list of dicts, in record order: field names upper-case
        as stored, values as python3-dbfread reads them (C without trailing
        blanks, N int or float or None, D date or None, I int, @ datetime or
        None), plus '_deleted': bool.
    balance_fields(), product_fields(), movement_fields(), registry_fields()
        Structures of se_prdlj, se_prod, se_movnf and qb_sync.
    index_tags(cdx_path) -> sorted list of tag names (Perl XBase::Index).
    index_keys(cdx_path, tag) -> list of (key text, record number) in key order.
    check_indexes(table_path, windows=WINE) -> (returncode, output) of the
        cdxcheck tool on the table (the Windows build's under Wine when
        windows is true), or None when the tool has not been built.
    set_mtime(path, 'YYYY-MM-DD HH:MM:SS')  last-write time in local time.
    hold_exclusive(path)      context manager: holds the file as an exclusive
                              opener would, so the program's opens fail.
    hold_shared(path)         the same for a shared opener (blocks the
                              program's exclusive opens only).
    hold_record_lock(path, offset, length=1)
                              context manager: another process's lock on
                              those bytes of the file.
    record_lock_offset(n, indexed=True)
                              the byte the driver locks for record n.

    class Chain(central='central', windows=WINE)
        A temporary directory with the program copied in (so its ".log" lands
        there), the central directory `central` and the settings file
        naming it as 'central\\' (a Windows-style relative path). With
        windows true the program is the Windows build, run under Wine.
        .root                    the temporary directory
        .path(*parts)            absolute path inside it
        .central_dir             absolute path of the central directory
        .central_text            the setting's text, e.g. 'central\\'
        .add_dir(name) -> text   makes a store directory, returns 'name\\'
        .write_settings(central_text)
        .write_registry(rows)    qb_sync rows (floja, diretorio, fdataref)
        .run(frozen='2024-03-05 14:05:12', args=()) -> (rc, stdout bytes, stderr bytes)
                                 under NO_FAKE_STAT=1 faketime -f <frozen>;
                                 '@...' starts a running clock there instead;
                                 started again when faketime itself could
                                 not start (a name left in /dev/shm).
        .log_path                the program log file
        .use_build(windows)      later runs use the other build (its program
                                 copied in beside the first; its log apart)
        .read(*parts) -> bytes   a file's bytes (b'' when missing)
        .cleanup()               removes the directory (also at exit of a
                                 `with Chain() as c:` block)

Wine mode (ZOVA_WINE=1): the same tests against the Windows build under Wine.
ZOVA_BIN names zova_divavizurov.exe and ZOVA_TOOLS the Windows build's tools
(cdxcheck.exe, win_holder.exe). Each test process gets a private Wine prefix
in a temporary directory (a copy of ZOVA_WINE_TEMPLATE when that names a
directory: made there once, under a lock, by whichever test process comes
first) and one persistent Wine server, started and warmed up outside faketime
(a Wine server or Wine's services started under a frozen clock never time
out), stopped with `wineserver -k` at exit. Chain.run starts `wine <exe>`
under NO_FAKE_STAT=1 faketime; the program copy is zova_divavizurov.exe, so
its log is zova_divavizurov.exe.log.
hold_exclusive, hold_shared and hold_record_lock are taken by a Windows
process (win_holder.exe), since sharing modes live in the Wine server where
a Linux process's locks do not reach them.
    WINE                      True in Wine mode
    LINUX_BIN, LINUX_TOOLS, WINDOWS_BIN, WINDOWS_TOOLS
                              the builds known: ZOVA_BIN and ZOVA_TOOLS by the
                              mode, plus ZOVA_WINDOWS_BIN and ZOVA_WINDOWS_TOOLS
                              for tests that compare the Linux and Windows builds
    windows_path(path)        the Windows name of a Linux path (drive Z:)
    wine_drive_c()            the Linux directory of the prefix's drive C:
"""

import atexit
import contextlib
import datetime
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

try:
    import dbfread
except ImportError:  # an interpreter outside Debian's: use Debian's package
    sys.path.append('/usr/lib/python3/dist-packages')
    import dbfread

BIN = os.environ.get('ZOVA_BIN', '')
TOOLS = os.environ.get('ZOVA_TOOLS', '')
WINE = os.environ.get('ZOVA_WINE', '') == '1'
# Both builds, for tests that compare them (ZOVA_WINDOWS_BIN and
# ZOVA_WINDOWS_TOOLS name the Windows build beside a Linux ZOVA_BIN).
LINUX_BIN, LINUX_TOOLS = ('', '') if WINE else (BIN, TOOLS)
WINDOWS_BIN = os.environ.get('ZOVA_WINDOWS_BIN', '') or (BIN if WINE else '')
WINDOWS_TOOLS = os.environ.get('ZOVA_WINDOWS_TOOLS', '') or (TOOLS if WINE else '')
PROGRAM_NAME = 'zova_divavizurov'
FROZEN = '2024-03-05 14:05:12'

JULIAN_OFFSET = 1721425  # Julian day number = proleptic Gregorian ordinal + this


# ---- DBF writer -----------------------------------------------------------

def _field_bytes(ftype, length, decimals, value):
    if ftype == 'C':
        raw = ('' if value is None else str(value)).encode('latin-1')
        return raw[:length].ljust(length, b' ')
    if ftype == 'N':
        if value is None:
            return b' ' * length
        text = ('%.*f' % (decimals, value)) if decimals else str(int(round(value)))
        if len(text) > length:
            raise ValueError('%r does not fit N %d %d' % (value, length, decimals))
        return text.rjust(length).encode('ascii')
    if ftype == 'D':
        return b' ' * 8 if value is None else value.strftime('%Y%m%d').encode('ascii')
    if ftype == 'L':
        return b' ' if value is None else (b'T' if value else b'F')
    if ftype == 'I':
        return struct.pack('<i', int(value or 0))
    if ftype == '@':
        if value is None:
            return struct.pack('<ii', 0, 0)
        ms = ((value.hour * 60 + value.minute) * 60 + value.second) * 1000 + value.microsecond // 1000
        return struct.pack('<ii', value.toordinal() + JULIAN_OFFSET, ms)
    raise ValueError('field type ' + ftype)


def _field_length(ftype, length):
    return {'D': 8, 'L': 1, 'I': 4, '@': 8}.get(ftype, length)


def write_dbf(path, fields, records, deleted=frozenset(), last_update=datetime.date(2024, 1, 1)):
    fields = [(n, t, _field_length(t, l), d) for (n, t, l, d) in fields]
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 + 32 * len(fields) + 1
    out = bytearray()
    out += struct.pack('<BBBBIHH', 3, last_update.year - 1900, last_update.month, last_update.day,
                       len(records), header_length, record_length)
    out += bytes(20)
    position = 1
    for name, ftype, length, decimals in fields:
        out += name.upper().encode('ascii')[:10].ljust(11, b'\0')
        out += ftype.encode('ascii')
        out += struct.pack('<I', position)
        out += struct.pack('<BB', length, decimals)
        out += bytes(14)
        position += length
    out += b'\r'
    for i, rec in enumerate(records):
        if isinstance(rec, dict):
            upper = {k.upper(): v for k, v in rec.items()}
            values = [upper.get(f[0].upper()) for f in fields]
        else:
            values = list(rec) + [None] * (len(fields) - len(rec))
        out += b'*' if i in deleted else b' '
        for (name, ftype, length, decimals), value in zip(fields, values):
            out += _field_bytes(ftype, length, decimals, value)
    out += b'\x1a'
    with open(path, 'wb') as f:
        f.write(out)


# ---- DBF reader -----------------------------------------------------------

def _deletion_flags(path):
    with open(path, 'rb') as f:
        data = f.read()
    count, header_length, record_length = struct.unpack_from('<IHH', data, 4)
    return [data[header_length + i * record_length:header_length + i * record_length + 1] == b'*'
            for i in range(count)]


def read_dbf(path):
    table = dbfread.DBF(path, load=True, ignore_missing_memofile=True, encoding='latin-1')
    active, removed = iter(table.records), iter(table.deleted)
    rows = []
    for is_deleted in _deletion_flags(path):
        row = dict(next(removed) if is_deleted else next(active))
        row['_deleted'] = is_deleted
        rows.append(row)
    return rows


def dbf_header(path):
    """(version, record count, header length, record length, flags byte 28)."""
    with open(path, 'rb') as f:
        data = f.read(32)
    count, header_length, record_length = struct.unpack_from('<IHH', data, 4)
    return data[0], count, header_length, record_length, data[28]


# ---- Table structures -------------------------------------------------------

def balance_fields():
    return ([('pcod', 'N', 6, 0), ('floja', 'N', 4, 0), ('pdatacad', 'D', 8, 0), ('pdatacomp', 'D', 8, 0),
             ('fdataref', '@', 8, 0), ('peatual', 'N', 12, 3)] +
            [(n, 'N', 12, 3) for n in ('se', 'ss', 'sebal', 'ssbal', 'setf', 'sstf')] +
            [('sst%d' % i, 'N', 12, 3) for i in range(1, 6)] +
            [('tendencia', 'C', 1, 0)])


def product_fields():
    return [('pcod', 'N', 6, 0), ('pnome', 'C', 30, 0), ('peatual', 'N', 12, 3), ('pdatacad', 'D', 8, 0)]


def movement_fields():
    return [('pCod', 'N', 6, 0), ('mFgEs', 'C', 1, 0), ('mQuant', 'N', 12, 3), ('mData', 'D', 8, 0),
            ('mTipoVen', 'C', 1, 0), ('mCodForC', 'N', 6, 0), ('fNumPed', 'N', 8, 0), ('mfNum', 'N', 8, 0)]


def registry_fields():
    return [('floja', 'I', 4, 0), ('diretorio', 'C', 50, 0), ('fdataref', '@', 8, 0)]


# ---- Index checks -----------------------------------------------------------

_PERL_TAGS = 'use XBase::Index; my $i = XBase::Index->new($ARGV[0], type => "C") or die XBase::Index->errstr; ' \
             'print "$_\\n" for $i->tags;'
_PERL_KEYS = 'use XBase::Index; my $i = XBase::Index->new($ARGV[0], tag => $ARGV[1], type => "C") ' \
             'or die XBase::Index->errstr; $i->prepare_select; ' \
             'while (my ($k, $v) = $i->fetch) { print "$k\\t$v\\n" }'


def index_tags(cdx_path):
    out = subprocess.run(['perl', '-e', _PERL_TAGS, cdx_path], capture_output=True, check=True, text=True)
    return sorted(line for line in out.stdout.split('\n') if line)


def index_keys(cdx_path, tag):
    out = subprocess.run(['perl', '-e', _PERL_KEYS, cdx_path, tag], capture_output=True, check=True,
                         text=True, encoding='latin-1')
    keys = []
    for line in out.stdout.split('\n'):
        if line:
            key, recno = line.rsplit('\t', 1)
            keys.append((key, int(recno)))
    return keys


def check_indexes(table_path, windows=WINE):
    tools = WINDOWS_TOOLS if windows else LINUX_TOOLS
    tool = os.path.join(tools, 'cdxcheck.exe' if windows else 'cdxcheck')
    if not tools or not os.path.exists(tool):
        return None
    if windows:
        command, env = ['wine', tool, windows_path(table_path)], _wine().env()
    else:
        command, env = [tool, table_path], None
    out = subprocess.run(command, capture_output=True, text=True, encoding='latin-1', env=env)
    return out.returncode, out.stdout + out.stderr


# ---- File times and other processes' locks ---------------------------------

def set_mtime(path, when):
    stamp = time.mktime(time.strptime(when, '%Y-%m-%d %H:%M:%S'))
    os.utime(path, (stamp, stamp))


F_OFD_SETLK = 37
# The byte every open of a file locks to enforce sharing modes: read-locked by
# shared opens, write-locked by exclusive ones.
SHARE_LOCK_OFFSET = 0x7FFFFFFF00000000


def _ofd_lock(fd, lock_type, offset, length):
    # struct flock on 64-bit Linux: short type, short whence, off_t start,
    # off_t len, pid_t pid (0 for open-file-description locks), padding.
    arg = struct.pack('hhqqi4x', lock_type, os.SEEK_SET, offset, length, 0)
    fcntl.fcntl(fd, F_OFD_SETLK, arg)


@contextlib.contextmanager
def _held(path, lock_type, offset, length):
    fd = os.open(path, os.O_RDWR)
    try:
        _ofd_lock(fd, lock_type, offset, length)
        yield
    finally:
        os.close(fd)


@contextlib.contextmanager
def _held_by_windows(path, share, ranges=()):
    """A Windows program (win_holder.exe under Wine) holding the file."""
    tool = os.path.join(WINDOWS_TOOLS, 'win_holder.exe')
    if not os.path.exists(tool):
        raise RuntimeError(tool + ' is not built')
    command = ['wine', tool, windows_path(path), share] + [str(n) for r in ranges for n in r]
    holder = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=_wine().env())
    try:
        answer = holder.stdout.readline()
        if answer.strip() != b'ready':
            raise RuntimeError('win_holder %s %s: %r' % (path, share, answer))
        yield
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)
        holder.stdout.close()


def hold_exclusive(path):
    if WINE:
        return _held_by_windows(path, 'exclusive')
    return _held(path, fcntl.F_WRLCK, SHARE_LOCK_OFFSET, 1)


def hold_shared(path):
    if WINE:
        return _held_by_windows(path, 'shared')
    return _held(path, fcntl.F_RDLCK, SHARE_LOCK_OFFSET, 1)


def hold_record_lock(path, offset, length=1):
    if WINE:
        return _held_by_windows(path, 'shared', [(offset, length)])
    return _held(path, fcntl.F_WRLCK, offset, length)


def record_lock_offset(n, indexed=True, header_length=0, record_length=0):
    if indexed:
        return 0x7FFFFFFE - n
    return 0x40000000 + header_length + (n - 1) * record_length


# ---- The chain --------------------------------------------------------------

class Chain:
    def __init__(self, central='central', windows=WINE):
        self.root = tempfile.mkdtemp(prefix='zova_chain_')
        self.use_build(windows)
        self.central_dir = self.path(central)
        os.makedirs(self.central_dir)
        self.central_text = central + '\\'
        self.write_settings(self.central_text)

    def use_build(self, windows):
        """Later runs use the Windows build under Wine (True) or the Linux
        build (False), copied into the chain's directory if not there yet."""
        source = WINDOWS_BIN if windows else LINUX_BIN
        if not source or not os.path.exists(source):
            self.cleanup()
            raise RuntimeError('no built program of the %s build (ZOVA_BIN, ZOVA_WINDOWS_BIN): %r' %
                               ('Windows' if windows else 'Linux', source))
        self.windows = windows
        self.program = os.path.join(self.root, PROGRAM_NAME + ('.exe' if windows else ''))
        if not os.path.exists(self.program):
            shutil.copy2(source, self.program)
        self.log_path = self.program + '.log'

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def add_dir(self, name):
        os.makedirs(self.path(name), exist_ok=True)
        return name + '\\'

    def write_settings(self, central_text):
        with open(self.path('quib_getenv.ini'), 'wb') as f:
            f.write(b'[getenv]\r\nSYNC_DIRETORIO_DA_CENTRAL=' + central_text.encode('latin-1') + b'\r\n')

    def write_registry(self, rows, deleted=frozenset()):
        write_dbf(os.path.join(self.central_dir, 'qb_sync.dbf'), registry_fields(), rows, deleted)

    def read(self, *parts):
        try:
            with open(self.path(*parts), 'rb') as f:
                return f.read()
        except FileNotFoundError:
            return b''

    def run(self, frozen=FROZEN, timeout=300, args=()):
        if self.windows:
            command, env = ['wine', self.program] + list(args), _wine().env()
        else:
            command, env = [self.program] + list(args), dict(os.environ)
        env['NO_FAKE_STAT'] = '1'
        for _ in range(5):
            proc = subprocess.run(['faketime', '-f', frozen] + command, cwd=self.root, env=env,
                                  capture_output=True, timeout=timeout)
            if not _faketime_name_taken(proc):
                break
        return proc.returncode, proc.stdout, proc.stderr


def _faketime_name_taken(proc):
    """True when the faketime command stopped before starting the program:
    it names its semaphore and shared memory after its process id, and a
    process killed under libfaketime leaves such names behind in /dev/shm.
    Another start gets another process id."""
    first_line = proc.stderr.split(b'\n', 1)[0]
    return proc.returncode != 0 and first_line.startswith(b'faketime: ') and first_line.endswith(b'File exists')


# ---- Wine mode ----------------------------------------------------------------

def windows_path(path):
    """The Windows name of a Linux path: Wine's drive Z: is the Linux root."""
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def wine_drive_c():
    return os.path.join(_wine().prefix, 'drive_c')


# Registry files are rewritten in place by the Wine server: each prefix gets
# copies of them. Everything else in a prefix is only read, so hard links to
# the template's files do.
_REGISTRY_FILES = ('system.reg', 'user.reg', 'userdef.reg')


class _WineSession:
    """A private Wine prefix with a persistent Wine server, for one test process."""

    # How long the server outlives its last client: it is stopped at exit,
    # this only bounds a server left behind by a killed test process.
    PERSIST_SECONDS = 600

    def __init__(self):
        self.scratch = tempfile.mkdtemp(prefix='zova_wine_')
        self.prefix = os.path.join(self.scratch, 'prefix')
        base = dict(os.environ, WINEDEBUG='-all')
        base.pop('NO_FAKE_STAT', None)
        self._env = dict(base, WINEPREFIX=self.prefix)
        template = os.environ.get('ZOVA_WINE_TEMPLATE', '')
        if template:
            self._copy_template(template, base)
        else:
            self._make_prefix(self.prefix, base)
        subprocess.run(['wineserver', '-p%d' % self.PERSIST_SECONDS], env=self._env, check=True)
        atexit.register(self.stop)
        # The first program of a server starts Wine's services, which must
        # happen with the real clock.
        subprocess.run(['wine', 'cmd', '/c', 'exit'], env=self._env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    @staticmethod
    def _make_prefix(prefix, base):
        env = dict(base, WINEPREFIX=prefix)
        subprocess.run(['wineboot', '--init'], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
        subprocess.run(['wineserver', '-w'], env=env, timeout=600)

    def _copy_template(self, template, base):
        # Made again for another Wine version, which would update a prefix
        # in place, through the hard links.
        version = subprocess.run(['wine', '--version'], env=base, capture_output=True).stdout
        with open(template + '.lock', 'w') as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            ready = os.path.join(template, '.zova-ready')
            made_by = None
            if os.path.exists(ready):
                with open(ready, 'rb') as f:
                    made_by = f.read()
            if made_by != version:
                shutil.rmtree(template, ignore_errors=True)
                self._make_prefix(template, base)
                with open(ready, 'wb') as f:
                    f.write(version)
        subprocess.run(['cp', '-al', template, self.prefix], check=True)
        for name in _REGISTRY_FILES:
            copy = os.path.join(self.prefix, name)
            if os.path.exists(copy):
                os.remove(copy)
                shutil.copy2(os.path.join(template, name), copy)

    def env(self):
        return dict(self._env)

    def stop(self):
        subprocess.run(['wineserver', '-k'], env=self._env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(['wineserver', '-w'], env=self._env, timeout=60)
        shutil.rmtree(self.scratch, ignore_errors=True)


_wine_session = None


def _wine():
    global _wine_session
    if _wine_session is None:
        _wine_session = _WineSession()
    return _wine_session
