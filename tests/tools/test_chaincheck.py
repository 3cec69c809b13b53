"""chaincheck on real chains: a sample chain after one run is ready (exit 0);
copies of it with one fault each are reported plainly (exit 1); --repair
mends a damaged index; without --repair nothing in the tree changes.

The tools are copied beside the program in the chain's folder, as the
package installs them. Cases about rights run chaincheck as an ordinary
user (setpriv) when the tests run as root, whose writes no mode bit stops.
"""

import fcntl
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'wholeprog'))
import chain  # noqa: E402

TOOLS = os.environ.get('ZOVA_TOOLS', '')
FSFAULT = os.environ.get('ZOVA_FSFAULT', '')
NOBODY = 65534


def snapshot(root):
    """Every file's bytes and write time, and every directory, under root."""
    seen = {}
    for parent, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(parent, name)
            st = os.lstat(path)
            data = None
            if stat.S_ISREG(st.st_mode):
                with open(path, 'rb') as f:
                    data = f.read()
            seen[os.path.relpath(path, root)] = (st.st_mtime_ns, data)
    return seen


def append_raw_record(table, pcod):
    """A balance row added behind the index's back: the table holds a record
    that no tag has (as a write cut short between table and index leaves)."""
    with open(table, 'r+b') as f:
        data = f.read()
        count, header_length, record_length = struct.unpack_from('<IHH', data, 4)
        last = data[header_length + (count - 1) * record_length:header_length + count * record_length]
        record = b' ' + ('%6d' % pcod).encode() + last[7:]
        f.seek(header_length + count * record_length)
        f.write(record + b'\x1a')
        f.seek(4)
        f.write(struct.pack('<I', count + 1))


def registry_row(number, directory):
    """A change to a chain's folder: one more registry row."""
    def change(folder):
        path = os.path.join(folder, 'central', 'qb_sync.dbf')
        rows = [{k.lower(): v for k, v in r.items() if k != '_deleted'} for r in chain.read_dbf(path)]
        rows.append({'floja': number, 'diretorio': directory, 'fdataref': None})
        chain.write_dbf(path, chain.registry_fields(), rows)
    return change


def set_header_count(table, count):
    with open(table, 'r+b') as f:
        f.seek(4)
        f.write(struct.pack('<I', count))


@unittest.skipUnless(TOOLS and os.path.exists(os.path.join(TOOLS, 'chaincheck')), 'chaincheck not built')
class ChainCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='chaincheck-')
        os.chmod(cls.tmp, 0o755)
        cls.base = os.path.join(cls.tmp, 'base')
        subprocess.run([os.path.join(TOOLS, 'make_sample_chain'), '--out', cls.base, '--stores', '3',
                        '--products', '150', '--movements', '1500', '--second-table', '2'],
                       check=True, capture_output=True)
        shutil.copy(chain.BIN, os.path.join(cls.base, chain.PROGRAM_NAME))
        for tool in ('chaincheck', 'cdxrepair'):
            shutil.copy(os.path.join(TOOLS, tool), cls.base)
        rc, _, err = cls.run_program(cls.base)
        assert rc == 0, err
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @staticmethod
    def run_program(folder):
        env = dict(os.environ, NO_FAKE_STAT='1')
        proc = subprocess.run(['faketime', '-f', chain.FROZEN, os.path.join(folder, chain.PROGRAM_NAME)],
                              cwd=folder, env=env, capture_output=True, timeout=300)
        return proc.returncode, proc.stdout.decode('latin-1'), proc.stderr.decode('latin-1')

    def copy(self):
        ChainCheckTest.count += 1
        folder = os.path.join(self.tmp, 'case%d' % self.count)
        shutil.copytree(self.base, folder, symlinks=True)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def check(self, folder, *args, as_user=False, cwd=None, faults=None, frozen=chain.FROZEN):
        """faults: rules of the fault injector (tests/fsfault), preloaded in
        front of libfaketime."""
        command = [os.path.join(folder, 'chaincheck')] + list(args)
        if as_user and os.geteuid() == 0:
            command = ['setpriv', '--reuid=%d' % NOBODY, '--regid=%d' % NOBODY, '--clear-groups'] + command
        env = dict(os.environ, NO_FAKE_STAT='1')
        if faults:
            env.update(LD_PRELOAD=FSFAULT, FSFAULT_RULES=faults)
        proc = subprocess.run(['faketime', '-f', frozen] + command, cwd=cwd or folder, env=env,
                              capture_output=True, timeout=60)
        return proc.returncode, proc.stdout.decode('latin-1') + proc.stderr.decode('latin-1')

    def problem_lines(self, output):
        return [line for line in output.splitlines() if ' PROBLEM ' in line]

    def test_sample_chain_is_ready_and_the_next_run_is_foretold(self):
        folder = self.copy()
        rc, out = self.check(folder)
        self.assertEqual(rc, 0, out)
        self.assertIn('ready for a run', out)
        self.assertIn('every tag agrees with the table', out)
        # A table written since the last visit: chaincheck says the next run
        # processes it, and the run does exactly that, nothing more.
        chain.set_mtime(os.path.join(folder, 'lojas', 'loja03', 'se_movnf.dbf'), '2024-03-05 09:00:00')
        rc, out = self.check(folder)
        self.assertEqual(rc, 0, out)
        foretold = [line.split()[:3] for line in out.splitlines() if 'next run: processed' in line]
        self.assertEqual(foretold, [['store', '3', 'se_movnf.dbf']], out)
        rc, report, err = self.run_program(folder)
        self.assertEqual(rc, 0, err)
        processed = [line for line in report.splitlines() if line.startswith('Processara ')]
        self.assertEqual(len(processed), 1, report)
        self.assertIn('loja03', processed[0])

    def test_each_fault_is_reported_plainly(self):
        def replace_dir(kind):
            def change(folder):
                store = os.path.join(folder, 'lojas', 'loja03')
                shutil.rmtree(store)
                if kind == 'link':
                    os.symlink(os.path.join(folder, 'nowhere'), store)
                else:
                    open(store, 'w').close()
            return change

        def settings(text):
            def change(folder):
                with open(os.path.join(folder, 'quib_getenv.ini'), 'wb') as f:
                    f.write(b'[getenv]\r\nSYNC_DIRETORIO_DA_CENTRAL=' + text + b'\r\n')
            return change

        def remove(*parts):
            return lambda folder: os.remove(os.path.join(folder, *parts))

        def short_movements(folder):
            path = os.path.join(folder, 'lojas', 'loja02', 'se_movnf.dbf')
            set_header_count(path, chain.dbf_header(path)[1] + 40)

        def damaged_index(folder):
            append_raw_record(os.path.join(folder, 'central', 'se_prdlj.dbf'), 999001)

        def settings_example(folder):
            os.rename(os.path.join(folder, 'quib_getenv.ini'), os.path.join(folder, 'quib_getenv.example.ini'))

        def without_field(name):
            def change(folder):
                path = os.path.join(folder, 'lojas', 'loja02', 'se_movnf.dbf')
                fields = [f for f in chain.movement_fields() if f[0].lower() != name]
                rows = [{k: v for k, v in r.items() if k != '_deleted'} for r in chain.read_dbf(path)]
                chain.write_dbf(path, fields, rows)
            return change

        def folder_named(*parts):
            def change(folder):
                path = os.path.join(folder, *parts)
                if os.path.exists(path):
                    os.remove(path)
                os.mkdir(path)
            return change

        cases = [
            ('store directory missing', registry_row(4, 'lojas\\loja09\\'), 'store 4', 'directory missing'),
            ('dangling link', replace_dir('link'), 'store 3', 'a link to a directory that does not exist'),
            ('plain file', replace_dir('file'), 'store 3', 'a file, not a directory'),
            ('directory listed twice', registry_row(4, 'lojas\\loja02\\'), 'store 4', 'the same directory as store 2'),
            ('header promises more', short_movements, 'store 2', 'the header promises'),
            ('no trailing separator', settings(b'central'), 'settings', 'does not end with \\'),
            ('no balance table', remove('central', 'se_prdlj.dbf'), 'central', 'se_prdlj.dbf'),
            ('store table missing', remove('lojas', 'loja02', 'se_prod.dbf'), 'store 2', 'se_prod.dbf'),
            ('index disagrees', damaged_index, 'central', 'se_prdlj.cdx'),
            ('a field the movement filter reads', without_field('mfnum'), 'store 2', 'has no field mfnum'),
            ('settings not made from the example', settings_example, 'settings',
             'copy quib_getenv.example.ini to quib_getenv.ini'),
            # Files the run writes whole: a folder of that name stops it.
            ('a folder named as the run mark', folder_named('central', 'zova_divavizurov.run'), 'central',
             'a folder of that name, not a file: the run cannot write its mark'),
            ('a folder named as a signature file', folder_named('lojas', 'loja02', 'se_movnf.sync'), 'store 2',
             'a folder of that name, not a file: the visit cannot be recorded'),
        ]
        for name, change, where, text in cases:
            with self.subTest(name):
                folder = self.copy()
                change(folder)
                rc, out = self.check(folder)
                self.assertEqual(rc, 1, out)
                self.assertTrue(any(line.startswith(where) and text in line for line in self.problem_lines(out)),
                                out)
                self.assertIn('not ready for a run', out)
                if name.startswith('a folder named'):
                    # What the check foretells: the run ends with an error.
                    rc, _, err = self.run_program(folder)
                    self.assertEqual(rc, 1, err)

    def test_files_that_cannot_be_written_are_reported(self):
        def read_only(*parts):
            return lambda folder: os.chmod(os.path.join(folder, *parts), 0o555)

        cases = [
            ('central directory', read_only('central'), 'read-only: the run cannot write its tables', 'read-only'),
            ('balance table', read_only('central', 'se_prdlj.dbf'), 'se_prdlj.dbf', 'read-only'),
            ('signature file', read_only('lojas', 'loja02', 'se_movnf.sync'), 'se_movnf.sync', 'read-only'),
            # A signature file is written whole, through a new file beside it.
            ('store folder', read_only('lojas', 'loja02'), 'se_movnf.sync', 'its folder takes no new files'),
            ('program log', read_only('zova_divavizurov.log'), 'zova_divavizurov.log', 'read-only'),
            ('working folder', read_only('.'), 'working folder', 'read-only'),
            # Opened read-write by the run, though only read.
            ('store table', read_only('lojas', 'loja03', 'se_prod.dbf'), 'se_prod.dbf', 'Nao conseguiu acessar'),
        ]
        for name, change, text, phrase in cases:
            with self.subTest(name):
                folder = self.copy()
                subprocess.run(['chmod', '-R', 'a+rwX', folder], check=True)
                change(folder)
                rc, out = self.check(folder, as_user=True)
                self.assertEqual(rc, 1, out)
                self.assertTrue(any(text in line and phrase in line for line in self.problem_lines(out)), out)

    def test_files_in_use_are_reported_without_waiting(self):
        # The harness's timeout fails a check that waits.
        run_guard = 0x7FFFFFFE00000000  # the byte a run holds on the registry while it runs
        cases = [
            ('table held exclusively', lambda f: chain.hold_exclusive(os.path.join(f, 'central', 'se_prdlj.dbf')),
             'se_prdlj.dbf', 'in use'),
            ('a run under way', lambda f: chain._held(os.path.join(f, 'central', 'qb_sync.dbf'), fcntl.F_WRLCK,
                                                      run_guard, 1),
             'qb_sync.dbf', 'a run is under way'),
            # The run opens a store's product table exclusively.
            ('store table open elsewhere',
             lambda f: chain.hold_shared(os.path.join(f, 'lojas', 'loja02', 'se_prod.dbf')), 'se_prod.dbf',
             'another program has it open'),
            # Another program's file lock refuses every row lock of the run.
            ('balance table locked whole',
             lambda f: chain.hold_record_lock(os.path.join(f, 'central', 'se_prdlj.dbf'), 0x77FFFFFF, 0x07FFFFFF),
             'se_prdlj.dbf', 'a lock on the whole table'),
        ]
        for name, hold, item, text in cases:
            with self.subTest(name):
                folder = self.copy()
                with hold(folder):
                    rc, out = self.check(folder)
                self.assertEqual(rc, 1, out)
                self.assertTrue(any(item in line and text in line for line in self.problem_lines(out)), out)
        # A run under way has not ended: --last-run says so.
        folder = self.copy()
        with cases[1][1](folder):
            rc, out = self.check(folder, '--last-run')
        self.assertEqual(rc, 1, out)
        self.assertTrue(any('still under way' in line for line in self.problem_lines(out)), out)

    def test_repair_mends_a_damaged_index_and_the_next_check_passes(self):
        folder = self.copy()
        append_raw_record(os.path.join(folder, 'central', 'se_prdlj.dbf'), 999001)
        rc, out = self.check(folder, '--repair')
        self.assertEqual(rc, 0, out)
        self.assertIn('repaired', out)
        rc, out = self.check(folder)
        self.assertEqual(rc, 0, out)
        self.assertEqual(chain.check_indexes(os.path.join(folder, 'central', 'se_prdlj.dbf'))[0], 0)

    def test_repair_left_undone_is_a_problem(self):
        # A row without its key that another program holds locked: the
        # mend leaves it to that program, and the check must not say the
        # chain is ready (cdxrepair says "still to repair" the same way).
        folder = self.copy()
        table = os.path.join(folder, 'central', 'se_prdlj.dbf')
        append_raw_record(table, 999001)
        with chain.hold_record_lock(table, chain.record_lock_offset(chain.dbf_header(table)[1])):
            rc, out = self.check(folder, '--repair')
        self.assertEqual(rc, 1, out)
        self.assertTrue(any('se_prdlj.cdx' in line and '1 key missing' in line and 'chaincheck --repair' in line
                            for line in self.problem_lines(out)), out)
        # Let go, the same call mends it.
        rc, out = self.check(folder, '--repair')
        self.assertEqual(rc, 0, out)
        self.assertEqual(chain.check_indexes(table)[0], 0)

    def test_advice_leads_somewhere(self):
        # Each finding says what mends it: the next run, --repair, or neither
        # (then what to do instead), and never advises what cannot work.
        def killed_run(folder):
            with open(os.path.join(folder, 'central', 'zova_divavizurov.run'), 'wb') as f:
                f.write(b'Execucao iniciada em 2024-03-05 02:00:00\r\n')
            append_raw_record(os.path.join(folder, 'central', 'se_prdlj.dbf'), 999001)

        def row_held_twice(folder):
            table = os.path.join(folder, 'central', 'se_prdlj.dbf')
            first = chain.read_dbf(table)[0]
            append_raw_record(table, first['PCOD'])  # same key, other stock
            subprocess.run([os.path.join(folder, 'cdxrepair'), table], capture_output=True)  # gives it its key

        def index_cut_short(folder):
            os.truncate(os.path.join(folder, 'central', 'se_prdlj.cdx'), 1024)

        cases = [
            # name, change, exit code, (state, text) wanted, text that must not be there
            ('killed run', killed_run, 0, [('note', 'the last run did not end'),
                                           ('note', 'the next run mends this itself')], '--repair'),
            ('row held twice', row_held_twice, 1, [('PROBLEM', 'held by live records'),
                                                   ('PROBLEM', 'they differ in ')], '--repair'),
            ('index cut short', index_cut_short, 1, [('PROBLEM', 'chaincheck --repair rebuilds it')], 'mends it'),
        ]
        for name, change, code, wanted, absent in cases:
            with self.subTest(name):
                folder = self.copy()
                change(folder)
                rc, out = self.check(folder)
                self.assertEqual(rc, code, out)
                for state, text in wanted:
                    self.assertTrue(any(' %s ' % state in line and text in line for line in out.splitlines()),
                                    (state, text, out))
                self.assertNotIn(absent, out)

    def test_repair_rebuilds_an_index_cut_short(self):
        folder = self.copy()
        cdx = os.path.join(folder, 'central', 'se_prdlj.cdx')
        os.truncate(cdx, 1024)
        # Open in another program: the rebuild cannot start, and says what to do instead.
        with chain.hold_shared(os.path.join(folder, 'central', 'se_prdlj.dbf')):
            rc, out = self.check(folder, '--repair')
        self.assertEqual(rc, 1, out)
        self.assertTrue(any('cannot be rebuilt' in line and 'open in another program' in line
                            for line in self.problem_lines(out)), out)
        self.assertNotIn('chaincheck --repair', out)
        self.assertEqual(os.path.getsize(cdx), 1024)
        # Free: the program's own tags are made from their definitions (the
        # second movement table's with its FOR condition); the lost directory
        # is named, and the damaged file stays beside.
        second = os.path.join(folder, 'lojas', 'loja02', 'se_movnf_idx.cdx')
        os.truncate(second, 1024)
        rc, out = self.check(folder, '--repair')
        self.assertEqual(rc, 0, out)
        for table, tag in ((cdx, 'SE_PRDLJ'), (second, 'SE_MOVNF_I')):
            name = os.path.basename(table)
            self.assertIn('rebuilt whole from the table; the damaged file is kept as %s.damaged' % name, out)
            self.assertEqual(os.path.getsize(table + '.damaged'), 1024)
            self.assertEqual(chain.index_tags(table), [tag])
            self.assertEqual(chain.check_indexes(table[:-4] + '.dbf')[0], 0)
        self.assertIn('the tag directory is lost', out)
        with open(second, 'rb') as f:
            self.assertIn(b'mFgEs$"SE".AND.mQuant>0', f.read())
        for name in ('se_prod.dbf', 'se_movnf.dbf'):
            chain.set_mtime(os.path.join(folder, 'lojas', 'loja02', name), '2024-03-05 09:00:00')
        rc, report, err = self.run_program(folder)
        self.assertEqual(rc, 0, err)
        self.assertIn('Processara lojas\\loja02\\se_prod', report)
        self.assertIn('processandolojas\\loja02\\se_movnf_idx', report)

    def test_free_space_is_estimated_from_the_tables(self):
        # A first run adds a balance row per product: about 4 MB here.
        folder = os.path.join(self.tmp, 'big')
        subprocess.run([os.path.join(TOOLS, 'make_sample_chain'), '--out', folder, '--stores', '1',
                        '--products', '20000', '--movements', '10'], check=True, capture_output=True)
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(os.path.join(TOOLS, 'chaincheck'), folder)
        rc, out = self.check(folder)
        self.assertEqual(rc, 0, out)
        self.assertRegex(out, r'central +free space +ok .* the next run needs about 5 MB \(the balance rows')
        central = os.path.join(folder, 'central')
        moved = os.path.join(self.tmp, 'big-central')
        shutil.move(central, moved)
        os.makedirs(central)
        if subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=3m', 'tmpfs', central],
                          capture_output=True).returncode != 0:
            self.skipTest('cannot mount a tmpfs here')
        self.addCleanup(subprocess.run, ['umount', central], capture_output=True)
        for name in os.listdir(moved):
            shutil.copy(os.path.join(moved, name), central)
        rc, out = self.check(folder)
        self.assertEqual(rc, 1, out)
        self.assertTrue(any('free space' in line and 'needs about 5 MB' in line and 'DOS Error 112' in line
                            for line in self.problem_lines(out)), out)

    def test_last_run_tells_what_was_skipped(self):
        # The program's exit code is 0 in all but the last case; --last-run's is not.
        def changed(*parts):
            return lambda folder: chain.set_mtime(os.path.join(folder, *parts), '2024-03-05 09:00:00')

        def no_separator(folder):
            with open(os.path.join(folder, 'quib_getenv.ini'), 'wb') as f:
                f.write(b'[getenv]\r\nSYNC_DIRETORIO_DA_CENTRAL=central\r\n')

        def half_copied(folder):
            path = os.path.join(folder, 'lojas', 'loja02', 'se_movnf.dbf')
            set_header_count(path, chain.dbf_header(path)[1] + 40)
            changed('lojas', 'loja02', 'se_movnf.dbf')(folder)

        def held(hold, *parts):
            return lambda folder: hold(os.path.join(folder, *parts))

        def both(*changes):
            return lambda folder: [change(folder) for change in changes]

        products2 = ('lojas', 'loja02', 'se_prod.dbf')
        movements2 = ('lojas', 'loja02', 'se_movnf.dbf')
        cases = [
            # name, change before the run, file held during it, program's exit code, --last-run's, wanted lines
            ('nothing skipped', changed(*movements2), None, 0, 0,
             [('ok', 'ended normally'), ('ok', 'processed: 1500 records read')]),
            ('store folder missing', registry_row(4, 'lojas\\loja09\\'), None, 0, 1,
             [('PROBLEM', 'store 4', 'the folder lojas\\loja09\\ is not there')]),
            ('store table held elsewhere', both(changed(*products2), changed(*movements2)),
             held(chain.hold_shared, *products2), 0, 1,
             [('PROBLEM', 'se_prod', 'skipped: the run could not open it'),
              ('PROBLEM', 'se_movnf', 'left for the next run')]),
            ('central setting without its separator', no_separator, None, 0, 1,
             [('PROBLEM', 'does not end with \\'), ('PROBLEM', 'store 1', 'does not end with \\')]),
            ('half-copied store table', half_copied, None, 0, 1,
             [('PROBLEM', 'se_movnf', 'read while cut short: its header promises 1540 records')]),
            ('run that did not end', both(changed(*movements2), changed('lojas', 'loja03', 'se_movnf.dbf')),
             held(chain.hold_exclusive, *movements2), 1, 1,
             [('PROBLEM', 'did not end'), ('PROBLEM', 'store 2', 'but did not end'),
              ('PROBLEM', 'store 3', 'not reached')]),
        ]
        for name, change, hold, program_rc, rc_wanted, wanted in cases:
            with self.subTest(name):
                folder = self.copy()
                change(folder)
                if hold:
                    with hold(folder):
                        rc, _, err = self.run_program(folder)
                else:
                    rc, _, err = self.run_program(folder)
                self.assertEqual(rc, program_rc, err)
                rc, out = self.check(folder, '--last-run')
                self.assertEqual(rc, rc_wanted, out)
                for want in wanted:
                    self.assertTrue(any(' %s ' % want[0] in line and all(w in line for w in want[1:])
                                        for line in out.splitlines()), (want, out))

    def test_last_run_started_long_ago_is_pointed_out(self):
        # The records cannot tell that a run was started since the last one
        # on record (it may have stopped before it stamped the registry):
        # a note when that one started long ago, never a problem.
        folder = self.copy()
        for frozen, hint in (('2024-03-06 09:00:00', None), ('2024-03-06 11:00:00', '20 hours'),
                             ('2024-03-08 14:05:12', '3 days')):
            with self.subTest(frozen):
                rc, out = self.check(folder, '--last-run', frozen=frozen)
                self.assertEqual(rc, 0, out)
                notes = [line for line in out.splitlines() if 'the last run on record started' in line]
                if hint is None:
                    self.assertEqual(notes, [], out)
                else:
                    self.assertEqual(len(notes), 1, out)
                    self.assertIn(' note ', notes[0])
                    self.assertIn('started %s ago: a run started since then stopped before it stamped' % hint,
                                  notes[0])

    @unittest.skipUnless(FSFAULT and os.path.exists(FSFAULT), 'the fault injector is not built (ZOVA_FSFAULT)')
    def test_a_look_that_cannot_tell_is_a_problem_naming_the_file(self):
        # A file server that fails the looks at one file with an I/O error
        # (DOS error 31), once or every time: the check names the file and
        # the error, and never takes the file for missing, nor, while the
        # failures last, for sound.
        folder = self.copy()
        cases = [
            # calls failed (kind, path text, how many), chaincheck's arguments, the file's name in the lines
            ('stat', 'quib_getenv.ini', 1, (), 'quib_getenv.ini'),
            ('open', 'quib_getenv.ini', 1, ('--last-run',), 'quib_getenv.ini'),
            ('stat', 'qb_sync.dbf', 1, (), 'qb_sync.dbf'),
            ('stat', 'qb_sync.dbf', 1000, (), 'qb_sync.dbf'),
            ('stat', 'qb_sync.dbf', 1000, ('--last-run',), 'qb_sync.dbf'),
            ('open', 'qb_sync.dbf', 1, ('--last-run',), 'qb_sync.dbf'),
            ('stat', 'sync_log.dbf', 1000, (), 'sync_log.dbf'),
            ('stat', 'sync_log.dbf', 1000, ('--last-run',), 'sync_log.dbf'),
            ('stat', 'se_prdlj.cdx', 1000, (), 'se_prdlj.cdx'),
            ('stat', 'zova_divavizurov.run', 1, (), 'zova_divavizurov.run'),
            ('stat', 'zova_divavizurov.run', 1, ('--last-run',), 'zova_divavizurov.run'),
            ('stat', 'loja02', 1000, (), 'loja02'),
            ('open', 'loja02', 1000, ('--last-run',), 'se_prod.sync'),
            ('open', 'se_movnf.sync', 1000, (), 'se_movnf.sync'),
            ('open', 'se_prod.dbf', 1000, ('--last-run',), 'se_prod '),
        ]
        for kind, path, count, args, name in cases:
            with self.subTest(kind=kind, path=path, count=count, args=args):
                rc, out = self.check(folder, *args, faults='op=%s,path=%s,count=%d' % (kind, path, count))
                self.assertEqual(rc, 1, out)
                self.assertTrue(any(name in line and 'DOS Error 31' in line for line in self.problem_lines(out)),
                                out)
                for line in out.splitlines():
                    if name in line:
                        self.assertNotIn('missing', line, out)
                        # After a blink a later look may find the file sound.
                        if count > 1:
                            self.assertNotIn(' ok ', line, out)
        # Without the failures the same chain is ready, and its last run ended.
        self.assertEqual(self.check(folder)[0], 0)
        self.assertEqual(self.check(folder, '--last-run')[0], 0)

    def test_nothing_is_written_without_repair(self):
        # A damaged index and a missing settings file: a check that mended or
        # created anything would show here.
        folder = self.copy()
        append_raw_record(os.path.join(folder, 'central', 'se_prdlj.dbf'), 999001)
        os.remove(os.path.join(folder, 'quib_getenv.ini'))
        before = snapshot(folder)
        rc, out = self.check(os.path.join(folder), cwd=folder)
        self.assertEqual(rc, 1, out)
        self.assertIn('the run creates it empty', out)
        self.assertEqual(snapshot(folder), before)
        # Given the folder from elsewhere: the same chain, the same answer.
        rc2, out2 = self.check(folder, folder, cwd=self.tmp)
        self.assertEqual((rc2, out2), (rc, out))
        self.assertEqual(snapshot(folder), before)


if __name__ == '__main__':
    unittest.main()
