"""The program killed with SIGKILL at 54 points chosen by counting its table
and index writes (pwrite64, counted by strace, which also delivers the kill
at the chosen call): 36 spread over a first run (empty balance table, every
row appended) and 18 over a steady run (every store table changed again),
on a chain of 4 stores x 300 products x 3,000 movements with a second
movement table in store 2. Counting calls, not time, puts points inside
appends and index writes for certain.

Each kill is followed by one normal run on the same clock, which must find
the killed run's mark and heal before its first store: the balance table
then equals an uninterrupted run's row for row (blank rows of appends cut
short are marked deleted and set aside), every tag checks sound, every
header counts exactly the records its file holds, and the store tables are
as the uninterrupted run left them.
"""

import os
import shutil
import tempfile
import unittest

import relharness as h

STORES, PRODUCTS, MOVEMENTS = 4, 300, 3000
FIRST_RUN_POINTS, STEADY_RUN_POINTS = 36, 18


def spread(total, points):
    """Call numbers spread evenly over 1..total, the first and last included,
    with an odd step so that they do not fall on one phase of a repeating
    pattern of calls."""
    step = max(1, (total - 1) // (points - 1)) | 1
    return [min(1 + i * step, total) for i in range(points)]


@unittest.skipUnless(h.have_strace(), 'strace is not installed (tools/install_deps.sh)')
class KillAtCountedCallsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='zova_killpoints_')
        base = cls.tmp.name
        cls.first = os.path.join(base, 'first')
        h.sample_chain(cls.first, STORES, PRODUCTS, MOVEMENTS, seed=13, second_table=2)
        # The uninterrupted first run, counted; its result is the steady run's start.
        cls.first_done = os.path.join(base, 'first_done')
        h.copy_chain(cls.first, cls.first_done)
        cls.first_calls = h.count_calls(cls.first_done, 'pwrite64')
        cls.steady = os.path.join(base, 'steady')
        h.copy_chain(cls.first_done, cls.steady)
        h.touch_chain(cls.steady)
        cls.steady_done = os.path.join(base, 'steady_done')
        h.copy_chain(cls.steady, cls.steady_done)
        cls.steady_calls = h.count_calls(cls.steady_done, 'pwrite64', frozen=h.LATER)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def kill_then_run(self, template, reference, frozen, points, label):
        summary = []
        for n in points:
            note = '%s run killed at pwrite64 #%d' % (label, n)
            with self.subTest(note):
                root = os.path.join(self.tmp.name, 'case')
                shutil.rmtree(root, ignore_errors=True)
                h.copy_chain(template, root)
                rc = h.kill_at_call(root, 'pwrite64', n, frozen)
                self.assertEqual(rc, -9 if rc < 0 else 128 + 9, note + ': the kill did not land (exit %d)' % rc)
                self.assertTrue(os.path.exists(h.central(root, h.RUN_MARK)), note + ': no run mark left')
                rc, out, err = h.run_to_end(root, frozen)
                self.assertEqual(rc, 0, '%s: the next run failed: %r %r' % (note, out[-300:], err[-300:]))
                blanks = h.check_healed(self, root, reference, note)
                self.assertLessEqual(blanks, 1, note + ': more blank rows than one append cut short')
                summary.append('%s: %d blank row(s)' % (note, blanks))
        print('\n' + '\n'.join(summary))

    def test_first_run_killed_then_healed(self):
        self.assertGreater(self.first_calls, 1000)
        self.kill_then_run(self.first, self.first_done, h.FROZEN, spread(self.first_calls, FIRST_RUN_POINTS),
                           'first')

    def test_steady_run_killed_then_healed(self):
        self.assertGreater(self.steady_calls, 100)
        self.kill_then_run(self.steady, self.steady_done, h.LATER, spread(self.steady_calls, STEADY_RUN_POINTS),
                           'steady')


if __name__ == '__main__':
    unittest.main()
