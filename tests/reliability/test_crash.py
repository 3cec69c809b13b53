"""The program killed with SIGKILL at a dozen points of a run on a medium
chain (3 stores x 3,000 products x 30,000 movements, a second movement table
in store 2), each on a fresh copy of the same chain.

After each kill: every table's header matches its file or counts fewer
records than the file holds (the next open counts from the file size); every
signature file is whole; every production index either checks sound or is
made sound by `cdxrepair --rebuild`. Then one complete run, the same day,
must leave a balance table identical, byte for byte and row for row, to that
of an uninterrupted run on the same chain: the visit the kill interrupted
was not recorded as done (its signature keeps the previous first line), so
the next run does it again, and visits done before the kill are found
unchanged. fdataref is compared too: it is the store table's own file time,
the same in both chains. Rows an append left blank when the kill fell
between the append and the write of its fields are the one allowed
difference (they carry store 0, which no store has).

Two windows where a kill leaves a fault the next run does not survive
unharmed (a signature file cut to nothing while it is rewritten, and an index
file of the second movement table left without its tag while it is made)
are not among these points: test_crash_windows.py hits each of them exactly.
"""

import os
import shutil
import tempfile
import time
import unittest

import relharness as h

STORES, PRODUCTS, MOVEMENTS = 3, 3000, 30000

# (text on stdout, its occurrence, then the share of the time until the next
# output of the uninterrupted run to wait before the kill). Stock jobs print
# "Syncronizando", then 33.33%, 66.67%, 100.00%; movement jobs print nothing
# between their visit line and their end lines.
KILL_POINTS = [
    (b'Syncronizando', 1, 0.5),                     # store 1 stock: first additions
    (b'66.67%', 1, 0.5),                            # store 1 stock: last third
    (b'Processara central\\se_movnf', 1, 0.1),      # store 1 movements: work table
    (b'Processara central\\se_movnf', 1, 0.6),      # store 1 movements: balance rows
    (b'Processara lojas\\loja02\\se_prod', 1, 0.0),  # store 2: right after the visit's start
    (b'33.33%', 2, 0.5),                            # store 2 stock
    (b'processandolojas', 1, 0.0),                  # store 2: second table's index just made
    (b'processandolojas', 1, 0.5),                  # store 2 movements: balance rows
    (b'Atualizou', 5, 0.0),                         # store 3: between its two visits
    (b'Processara lojas\\loja03\\se_movnf', 1, 0.0),  # store 3 movements: start
    (b'Processara lojas\\loja03\\se_movnf', 1, 0.4),
    (b'Processara lojas\\loja03\\se_movnf', 1, 0.8),
]


class KillDuringRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='zova_crash_')
        cls.template = os.path.join(cls.tmp.name, 'template')
        h.sample_chain(cls.template, STORES, PRODUCTS, MOVEMENTS, seed=31, second_table=2)
        reference = os.path.join(cls.tmp.name, 'reference')
        h.copy_chain(cls.template, reference)
        timed = h.Run(reference).start()
        rc = timed.read_to_end()
        assert rc == 0, (rc, timed.out[-300:], timed.err[-300:])
        cls.timed = timed
        cls.reference = h.balance_records(reference)
        assert len(cls.reference) == STORES * PRODUCTS, len(cls.reference)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_kill_at_a_dozen_points_then_complete_run(self):
        summary = []
        for i, (marker, occurrence, share) in enumerate(KILL_POINTS):
            note = 'kill %d after %r #%d +%.0f%%' % (i + 1, marker.decode(), occurrence, share * 100)
            with self.subTest(note):
                root = os.path.join(self.tmp.name, 'case%02d' % (i + 1))
                self.kill_run(root, marker, occurrence, share * self.timed.phase(marker, occurrence), note)

                repaired = self.check_after_kill(root, note)
                rc, out, err = h.run_to_end(root)
                self.assertEqual(rc, 0, '%s: the next run failed: %r %r' % (note, out[-300:], err[-300:]))
                blanks = h.compare_balance(self, h.balance_records(root), self.reference, note)
                self.assertLessEqual(blanks, 1, note + ': more blank rows than one interrupted append')
                for table in h.lasting_tables(root):
                    self.assertFalse(h.header_behind(table), note + ': header still behind after a full run')
                    self.assertEqual(h.table_problems(table), [], note + ': after a full run')
                for table in h.indexed_tables(root):
                    self.assertEqual(h.cdxcheck(table)[0], 0, note + ': ' + table)
                summary.append('%s: index %s, blank rows %d' % (note, 'rebuilt' if repaired else 'sound', blanks))
                shutil.rmtree(root)
        print('\n' + '\n'.join(summary))

    def kill_run(self, root, marker, occurrence, delay, note):
        """Runs a copy of the chain and kills it delay seconds after the marker;
        a run faster than the reference gets two more tries, each waiting half
        as long."""
        for attempt in range(3):
            shutil.rmtree(root, ignore_errors=True)
            h.copy_chain(self.template, root)
            run = h.Run(root).start()
            self.assertTrue(run.wait_for(marker, occurrence), note + ': the run ended before the marker')
            time.sleep(delay / 2 ** attempt)
            if run.kill():
                return
        self.fail(note + ': the run ended before the kill')

    def check_after_kill(self, root, note):
        """The files a kill leaves; returns True when an index had to be rebuilt."""
        for table in h.lasting_tables(root):
            # A kill can cut a write where it crosses a page boundary (the
            # kernel stops a write between pages for a fatal signal), which
            # leaves a torn last record; the next run's heal cuts it off.
            problems = [p for p in h.table_problems(table) if not p.endswith(' bytes after the last whole record')]
            self.assertEqual(problems, [], note)
        for path in h.sync_files(root):
            with open(path, 'rb') as f:
                self.assertEqual(h.sync_problems(f.read()), [], '%s: %s' % (note, path))
        repaired = False
        for table in h.indexed_tables(root):
            rc, text = h.cdxrepair(table)
            if rc == 0:
                continue
            self.assertEqual(rc, 1, '%s: cdxrepair %s: %s' % (note, table, text))
            rc, text = h.cdxrepair(table, rebuild=True)
            self.assertEqual(rc, 0, '%s: cdxrepair %s: %s' % (note, table, text))
            self.assertEqual(h.cdxcheck(table), (0, 'ok\n'), note)
            repaired = True
        return repaired


if __name__ == '__main__':
    unittest.main()
