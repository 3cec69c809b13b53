"""Closed and broken standard streams: a run started with standard output or
standard error closed, or whose reader stops reading, must leave every table
exactly as a run with a reader does, and end normally (exit 0).

With a standard descriptor closed at start, the first table opened would
take its number and receive the report (the registry did, and was lost).
"""

import os
import subprocess
import tempfile
import unittest

import relharness as h

STORES, PRODUCTS, MOVEMENTS = 3, 100, 1000


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def written_files(root):
    """Every file of the chain but the program itself."""
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            if n != h.PROGRAM:
                out[os.path.join(d, n)] = read(os.path.join(d, n))
    return out


def central_files(root):
    names = sorted(n for n in os.listdir(os.path.join(root, 'central')) if n.lower().endswith(('.dbf', '.cdx')))
    return {n: read(h.central(root, n)) for n in names}


class StandardStreamsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='zova_streams_')
        cls.template = os.path.join(cls.tmp.name, 'template')
        h.sample_chain(cls.template, STORES, PRODUCTS, MOVEMENTS, seed=7)
        reference = cls.reference_root = os.path.join(cls.tmp.name, 'reference')
        h.copy_chain(cls.template, reference)
        rc, cls.report, _ = h.run_to_end(reference)
        assert rc == 0
        assert len(cls.report) > 700, len(cls.report)
        cls.reference = central_files(reference)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fresh(self, name):
        root = os.path.join(self.tmp.name, name)
        h.copy_chain(self.template, root)
        return root

    def assert_tables_as_reference(self, root, note):
        got = central_files(root)
        self.assertEqual(sorted(got), sorted(self.reference), note)
        for name, data in self.reference.items():
            self.assertEqual(got[name], data, '%s: %s differs from a run with its streams open' % (note, name))

    def test_closed_streams(self):
        # Run on the real clock: libfaketime, loaded into the program, takes
        # the lowest free descriptor for itself and would hide the fault. The
        # rows' values then depend on the date, so what is compared is what a
        # stray report would destroy: the registry's store list and size, the
        # balance table's rows by product and store, and no report text in any
        # central file. The balance table missing makes the run end with the
        # fatal report, whose second half goes to standard error.
        cases = [('>&-', False), ('2>&-', False), ('<&- >&- 2>&-', False), ('2>&-', True)]
        registry_rows = [(r['FLOJA'], r['DIRETORIO']) for r in h.chain.read_dbf(h.central(self.template, 'qb_sync.dbf'))]
        registry_size = os.path.getsize(h.central(self.template, 'qb_sync.dbf'))
        balance_keys = sorted(h.balance_key(r) for r in h.balance_records(self.reference_root))
        for i, (redirection, fatal) in enumerate(cases):
            note = 'run %s%s' % (redirection, ' ending in a fatal error' if fatal else '')
            with self.subTest(note):
                root = self.fresh('closed%d' % i)
                if fatal:
                    os.rename(h.central(root, 'se_prdlj.dbf'), os.path.join(root, 'se_prdlj.dbf.aside'))
                command = "exec '%s' %s" % (os.path.join(root, h.PROGRAM), redirection)
                proc = subprocess.run(['/bin/sh', '-c', command], cwd=root, timeout=300)
                self.assertEqual(proc.returncode, 1 if fatal else 0, note)
                self.assertEqual(os.path.getsize(h.central(root, 'qb_sync.dbf')), registry_size, note)
                rows = [(r['FLOJA'], r['DIRETORIO']) for r in h.chain.read_dbf(h.central(root, 'qb_sync.dbf'))]
                self.assertEqual(rows, registry_rows, note + ': the store list changed')
                for name, data in written_files(root).items():
                    for text in (b'r_velt=', b'=============', b'Called from'):
                        self.assertNotIn(text, data, '%s: report text in %s' % (note, name))
                if not fatal:
                    self.assertEqual(sorted(h.balance_key(r) for r in h.balance_records(root)), balance_keys, note)

    def test_reader_that_stops(self):
        # A reader gone before the first line, and `| head -c 700`, which stops
        # reading midway: the report is lost, the run is not.
        root = self.fresh('gone')
        read_end, write_end = os.pipe()
        os.close(read_end)
        proc = subprocess.run(h.program_argv(root), cwd=root, env=h.program_env(), stdout=write_end,
                              stderr=subprocess.PIPE, timeout=300)
        os.close(write_end)
        h.forget_faketime_state(0)
        self.assertEqual(proc.returncode, 0, 'reader gone: %r' % proc.stderr[-300:])
        self.assert_tables_as_reference(root, 'reader gone')

        root = self.fresh('head')
        command = ' '.join("'%s'" % a for a in h.program_argv(root)) + ' | head -c 700 >/dev/null; echo ${PIPESTATUS[0]}'
        proc = subprocess.run(['/bin/bash', '-c', command], cwd=root, env=h.program_env(), capture_output=True,
                              timeout=300)
        h.forget_faketime_state(0)
        self.assertEqual(proc.stdout.strip(), b'0', 'head -c 700: exit %r' % proc.stdout)
        self.assert_tables_as_reference(root, 'head -c 700')


if __name__ == '__main__':
    unittest.main()
