"""Other writers on the balance table while the program runs.

The chain (3 stores x 2,000 products x 20,000 movements) is first run once,
which makes the balance rows and the index; then every store's tables are
replaced by new ones (new stocks, new movements, 200 new products each), so
the second run updates and appends rows in every job. That second run is
the one that meets the other writer. Its reference is the same second run
with nobody else on the table.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import relharness as h

STORES, PRODUCTS, MOVEMENTS = 3, 2000, 20000
WRITER_STORE = 99


def newer_store_tables(tmp, root):
    """Replaces every store table of root by those of another sample chain."""
    other = os.path.join(tmp, 'newer')
    if not os.path.exists(other):
        h.sample_chain(other, STORES, PRODUCTS + 200, MOVEMENTS, seed=77, second_table=2)
    for path in h.store_tables(other):
        target = os.path.join(root, os.path.relpath(path, other))
        shutil.copy2(path, target)
        # An index made for the table replaced would not fit the new one.
        if os.path.exists(target[:-4] + '.cdx'):
            os.remove(target[:-4] + '.cdx')
    for path in h.store_tables(root):
        h.chain.set_mtime(path, '2024-03-05 14:00:00')


def rows_by_key(records, keep=lambda r: True):
    out = {}
    for r in records:
        if keep(r):
            out.setdefault(h.balance_key(r), []).append(r)
    return out


def store_of(record):
    return int(record[7:11])


class ConcurrencyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='zova_conc_')
        cls.template = os.path.join(cls.tmp.name, 'template')
        h.sample_chain(cls.template, STORES, PRODUCTS, MOVEMENTS, seed=11, second_table=2)
        rc, out, err = h.run_to_end(cls.template)
        assert rc == 0, (out[-300:], err[-300:])
        newer_store_tables(cls.tmp.name, cls.template)
        reference = os.path.join(cls.tmp.name, 'reference')
        h.copy_chain(cls.template, reference)
        rc, out, err = h.run_to_end(reference)
        assert rc == 0, (out[-300:], err[-300:])
        cls.reference = h.balance_records(reference)
        assert len(cls.reference) == STORES * (PRODUCTS + 200)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fresh(self, name):
        root = os.path.join(self.tmp.name, name)
        h.copy_chain(self.template, root)
        return root

    def assert_files_sound(self, root):
        for table in h.lasting_tables(root):
            self.assertEqual(h.table_problems(table), [])
            self.assertFalse(h.header_behind(table), table)
        for path in h.sync_files(root):
            with open(path, 'rb') as f:
                self.assertEqual(h.sync_problems(f.read()), [], path)
        for table in h.indexed_tables(root):
            self.assertEqual(h.cdxcheck(table), (0, 'ok\n'), table)

    def test_second_writer_during_run(self):
        root = self.fresh('writer')
        table = h.central(root, 'se_prdlj.dbf')
        stop = os.path.join(root, 'stop')
        writer = subprocess.Popen([h.tool('second_writer'), table, '--store', str(WRITER_STORE),
                                   '--iterations', '20000', '--min-iterations', '300', '--pause-ms', '1',
                                   '--stop-file', stop], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        run = h.Run(root).start()
        rc = run.wait()
        with open(stop, 'w'):
            pass
        w_out, w_err = writer.communicate(timeout=120)
        self.assertEqual(rc, 0, (run.out[-400:], run.err[-400:]))
        self.assertEqual(writer.returncode, 0, (w_out[-400:], w_err))

        lines = w_out.decode().splitlines()
        self.assertTrue(lines[-1].startswith('DONE appended='), lines[-1:])
        self.assertIn(' missed=0', lines[-1])
        rows = [line.split() for line in lines if line.startswith('ROW ')]
        self.assertGreaterEqual(len(rows), 300)
        records = h.balance_records(root)
        # The writer's rows, as it says it left them, where it says they are.
        for _, recno, pcod, floja, peatual, se in rows:
            r = records[int(recno) - 1]
            self.assertEqual([r[1:7].strip(), r[7:11].strip(), r[35:47].strip(), r[47:59].strip()],
                             [pcod.encode(), floja.encode(), peatual.encode(), se.encode()],
                             'record %s: %r' % (recno, r))
        self.assertEqual(sum(1 for r in records if store_of(r) == WRITER_STORE), len(rows))
        # Both appended at the same time: the writer's rows sit among the
        # program's new rows (those past the rows of the first run).
        first_run = STORES * PRODUCTS
        program_new = [n for n, r in enumerate(records, 1) if n > first_run and store_of(r) != WRITER_STORE]
        writer_recnos = [int(row[1]) for row in rows]
        self.assertLess(min(writer_recnos), max(program_new))
        # The program's rows, as if nobody else had written.
        mine = rows_by_key(records, lambda r: store_of(r) != WRITER_STORE)
        self.assertEqual([k for k, v in mine.items() if len(v) > 1], [])
        self.assertEqual({k: v[0] for k, v in mine.items()}, {h.balance_key(r): r for r in self.reference})
        self.assert_files_sound(root)

    def test_two_runs_at_once(self):
        # Two runs started together on one chain: the second waits for the
        # first (the run guard on the registry), then finds every table done.
        # Without the guard both stock jobs would miss a new product and both
        # append its row.
        root = self.fresh('twice')
        first, second = h.Run(root).start(), h.Run(root).start()
        outcomes = [(r.wait(), r) for r in (first, second)]
        for rc, r in outcomes:
            self.assertEqual(rc, 0, (r.out[-400:], r.err[-400:]))
        processed = sorted(r.out.count(b'Processara ') for rc, r in outcomes)
        self.assertEqual(processed[0], 0, 'the later run must find nothing changed')
        self.assertGreater(processed[1], 0)
        for table in h.lasting_tables(root):
            self.assertEqual(h.table_problems(table), [])
        for table in h.indexed_tables(root):
            self.assertEqual(h.cdxcheck(table), (0, 'ok\n'), table)
        self.assertEqual(h.duplicated_rows(self, h.balance_records(root), self.reference, 'two runs'), 0)
        self.assert_files_sound(root)

if __name__ == '__main__':
    unittest.main()
