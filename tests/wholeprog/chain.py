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
    check_indexes(table_path) -> (returncode, output) of ZOVA_TOOLS/cdxcheck on
        the table, or None when the tool has not been built.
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

    class Chain(central='central')
        A temporary directory with the program copied in (so its ".log" lands
        there), the central directory `central` and the settings file
        naming it as 'central\\' (a Windows-style relative path).
        .root                    the temporary directory
        .path(*parts)            absolute path inside it
        .central_dir             absolute path of the central directory
        .central_text            the setting's text, e.g. 'central\\'
        .add_dir(name) -> text   makes a store directory, returns 'name\\'
        .write_settings(central_text)
        .write_registry(rows)    qb_sync rows (floja, diretorio, fdataref)
        .run(frozen='2024-03-05 14:05:12') -> (rc, stdout bytes, stderr bytes)
                                 under NO_FAKE_STAT=1 faketime -f <frozen>;
                                 '@...' starts a running clock there instead.
        .log_path                the program log file
        .read(*parts) -> bytes   a file's bytes (b'' when missing)
        .cleanup()               removes the directory (also at exit of a
                                 `with Chain() as c:` block)
"""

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


def check_indexes(table_path):
    tool = os.path.join(TOOLS, 'cdxcheck')
    if not TOOLS or not os.path.exists(tool):
        return None
    out = subprocess.run([tool, table_path], capture_output=True, text=True, encoding='latin-1')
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


def hold_exclusive(path):
    return _held(path, fcntl.F_WRLCK, SHARE_LOCK_OFFSET, 1)


def hold_shared(path):
    return _held(path, fcntl.F_RDLCK, SHARE_LOCK_OFFSET, 1)


def hold_record_lock(path, offset, length=1):
    return _held(path, fcntl.F_WRLCK, offset, length)


def record_lock_offset(n, indexed=True, header_length=0, record_length=0):
    if indexed:
        return 0x7FFFFFFE - n
    return 0x40000000 + header_length + (n - 1) * record_length


# ---- The chain --------------------------------------------------------------

class Chain:
    def __init__(self, central='central'):
        if not BIN or not os.path.exists(BIN):
            raise RuntimeError('ZOVA_BIN does not name the built program')
        self.root = tempfile.mkdtemp(prefix='zova_chain_')
        self.program = os.path.join(self.root, PROGRAM_NAME)
        shutil.copy2(BIN, self.program)
        self.log_path = self.program + '.log'
        self.central_dir = self.path(central)
        os.makedirs(self.central_dir)
        self.central_text = central + '\\'
        self.write_settings(self.central_text)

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

    def run(self, frozen=FROZEN, timeout=300):
        env = dict(os.environ, NO_FAKE_STAT='1')
        proc = subprocess.run(['faketime', '-f', frozen, self.program], cwd=self.root, env=env,
                              capture_output=True, timeout=timeout)
        return proc.returncode, proc.stdout, proc.stderr
