"""The central directory on a file server that blinks: file operations fail
for a moment (one call, a few, or a window of calls), or a flush is refused
after the server lost the writes it had not stored. The failures are made
by the fault injector (tests/fsfault, preloaded; nothing in the program
knows of it) on a chain of 3 stores x 200 products x 2,000 movements with a
second movement table in store 2.

A blinked run either ends normally with exactly the uninterrupted run's
result, or ends with the fatal report naming a file of the blinked
directory and the operating system's code (DOS error 31 for EIO), without
having lost a registry row or a run-log row. Then one normal run must leave
the uninterrupted run's balance table (row for row, no product twice, blank
rows of appends cut short marked deleted), registry and run log (every row
the chain had before kept), every tag sound (cdxcheck), every header right.

Cases:
- a blink at the first look (existence test, open, the directory listing of
  the letter-case lookup) at each central file, in a plain run (a steady
  run) and in a run that heals after a first run killed where the balance
  table and its index disagree; the run guard's open and lock; the second
  movement table's, a store table's and a signature file's looks, and the
  open and read of the settings file;
- outages of 50 calls at 24 points spread over a first run;
- a refused flush of the balance table and of its index, losing what was
  written since the last flush, early, midway and late in a first run; a
  refused close; a failed index page write at the end of an index lock.
"""

import os
import shutil
import tempfile
import unittest

import relharness as h
import chain

STORES, PRODUCTS, MOVEMENTS = 3, 200, 2000
OUTAGE_POINTS, OUTAGE_CALLS = 24, 50
CENTRAL_FILES = ['qb_sync.dbf', 'sync_log.dbf', 'se_prdlj.dbf', 'se_prdlj.cdx', h.RUN_MARK]


def spread(total, points):
    step = max(1, (total - 1) // (points - 1)) | 1
    return sorted({min(1 + i * step, total) for i in range(points)})


def rows(path, fields):
    return [tuple(r[f] for f in fields) for r in chain.read_dbf(path)] if os.path.exists(path) else []


def registry_rows(root):
    return rows(h.central(root, 'qb_sync.dbf'), ('FLOJA', 'DIRETORIO', 'FDATAREF'))


def log_rows(root):
    return rows(h.central(root, 'sync_log.dbf'), ('FLOJA', 'DIRETORIO', 'TABELA', 'FDATAREF', 'DATAOPEN', 'DATAFECH',
                                                   'REGISTROS', 'ADICOES', 'UPDATES'))


@unittest.skipUnless(h.have_fsfault(), 'the fault injector is not built (ZOVA_FSFAULT)')
class FileServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='zova_fileserver_')
        base = cls.tmp.name
        cls.first = os.path.join(base, 'first')
        h.sample_chain(cls.first, STORES, PRODUCTS, MOVEMENTS, seed=29, second_table=2)
        cls.first_done = os.path.join(base, 'first_done')
        h.copy_chain(cls.first, cls.first_done)
        # The uninterrupted first run, its operations on the central directory counted.
        cls.first_counts = h.count_operations(cls.first_done, 'central/')
        cls.steady = os.path.join(base, 'steady')
        h.copy_chain(cls.first_done, cls.steady)
        h.touch_chain(cls.steady)
        cls.steady_done = os.path.join(base, 'steady_done')
        h.copy_chain(cls.steady, cls.steady_done)
        rc, out, err = h.run_to_end(cls.steady_done, h.LATER)
        assert rc == 0, (out[-300:], err[-300:])
        # A first run killed where it leaves the balance table and its index
        # disagreeing (what only a heal mends): the next run must heal.
        cls.healing = None
        if h.have_strace():
            probe = os.path.join(base, 'probe')
            h.copy_chain(cls.first, probe)
            writes = h.count_calls(probe, 'pwrite64')
            for n in spread(writes, 15)[1:-1]:
                cls.healing = os.path.join(base, 'healing')
                shutil.rmtree(cls.healing, ignore_errors=True)
                h.copy_chain(cls.first, cls.healing)
                h.kill_at_call(cls.healing, 'pwrite64', n)
                if h.cdxcheck(h.central(cls.healing, 'se_prdlj.dbf'))[0] != 0:
                    break
            assert os.path.exists(h.central(cls.healing, h.RUN_MARK))
            assert h.cdxcheck(h.central(cls.healing, 'se_prdlj.dbf'))[0] != 0, 'no kill point leaves work to heal'

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fresh(self, template):
        root = os.path.join(self.tmp.name, 'case')
        shutil.rmtree(root, ignore_errors=True)
        h.copy_chain(template, root)
        return root

    def blink_then_run(self, template, reference, frozen, rules, note, named=None, must_fail=True,
                       exact_log=True, mark_stays=False):
        """Runs the program on a copy of template with the failures of rules,
        checks what the blinked run did, then runs it again normally and
        checks the result against reference. named: a text the fatal
        report's file name must hold; must_fail: the blinked run cannot
        have gone on; exact_log: reference is the uninterrupted run from
        template, so a blinked run that went on leaves its run log;
        mark_stays: a run that failed leaves its run mark for the next.
        Returns what the blinked run did."""
        root = self.fresh(template)
        registry_before, log_before = registry_rows(root), log_rows(root)
        rc, out, err = h.run_to_end(root, frozen, faults=h.fault_settings(root, rules))
        made = h.fault_log(root)
        self.assertTrue(made, note + ': no failure was made')
        # Nothing the chain had is lost, whatever the run did.
        self.assertEqual([r[:2] for r in registry_rows(root)], [r[:2] for r in registry_before],
                         note + ': registry rows lost or changed')
        self.assertEqual(log_rows(root)[:len(log_before)], log_before, note + ': run-log rows lost')
        if rc == 0:
            self.assertFalse(must_fail, '%s: the run went on as if nothing had failed: %r' % (note, made[:3]))
            # A whole run: the uninterrupted run's result, or at least its
            # tables with a mark it could not delete left for the next run.
            if not os.path.exists(h.central(root, h.RUN_MARK)):
                h.check_healed(self, root, reference, note)
                if exact_log:
                    self.assertEqual(log_rows(root), log_rows(reference), note + ': run log')
            outcome = 'ended normally'
        else:
            self.assertEqual(rc, 1, '%s: %r %r' % (note, out[-300:], err[-300:]))
            fatal = h.fatal_error(out)
            self.assertIsNotNone(fatal, '%s: no fatal report: %r' % (note, out[-300:]))
            message, code = fatal
            self.assertEqual(code, 31, '%s: %s' % (note, message))
            self.assertIn((named or 'central\\').lower(), message.lower(), note)
            self.assertIn(message.encode('latin-1'), err, note)
            if mark_stays:
                self.assertTrue(os.path.exists(h.central(root, h.RUN_MARK)), note + ': the run mark is gone')
            outcome = message + ' (DOS Error %d)' % code

        rc2, out2, err2 = h.run_to_end(root, frozen)
        self.assertEqual(rc2, 0, '%s: the next run failed: %r %r' % (note, out2[-300:], err2[-300:]))
        h.check_healed(self, root, reference, note)
        self.assertEqual(registry_rows(root), registry_rows(reference), note + ': registry')
        self.assertEqual(log_rows(root)[:len(log_before)], log_before, note + ': run-log rows lost')
        return outcome

    def cases(self, template, reference, frozen, cases, label, must_fail=True, exact_log=True):
        summary = []
        for rules, named in cases:
            note = '%s: %s' % (label, rules)
            with self.subTest(note):
                outcome = self.blink_then_run(template, reference, frozen, rules, note, named, must_fail, exact_log)
                summary.append('%s -> %s' % (note, outcome))
        print('\n' + '\n'.join(summary))
        return summary

    def first_look_cases(self):
        out = []
        for name in CENTRAL_FILES:
            for op, count in (('stat', 1), ('stat', 3), ('open', 1)):
                out.append(('op=%s,path=central/%s,nth=1,count=%d' % (op, name, count), name))
        # The letter-case lookup lists the directory for a name not there as given.
        out.append(('op=dir,path=central,nth=1', 'central\\'))
        return out

    def test_blink_at_first_look_in_a_plain_run(self):
        cases = self.first_look_cases() + [
            ('op=lock,path=central/qb_sync.dbf,nth=1', 'qb_sync.dbf'),  # the run guard's open (its sharing lock)
            ('op=lock,path=central/qb_sync.dbf,nth=2', 'qb_sync.dbf'),  # the run guard's lock
            ('op=stat,path=loja02/se_movnf_idx.dbf,nth=1', 'se_movnf_idx.dbf'),
            ('op=stat,path=loja02/se_movnf_idx.cdx,nth=1', 'se_movnf_idx.cdx'),
            ('op=stat,path=loja02/se_prod.sync,nth=1', 'se_prod.sync'),
            ('op=open,path=loja02/se_prod.sync,nth=1', 'se_prod.sync'),
            ('op=stat,path=loja02/se_prod.dbf,nth=1', 'se_prod.dbf'),
            # The settings file (in the working folder): its defaults would name another central folder.
            ('op=open,path=quib_getenv.ini,nth=1', 'quib_getenv.ini'),
            ('op=read,path=quib_getenv.ini,nth=1', 'quib_getenv.ini'),
        ]
        self.cases(self.steady, self.steady_done, h.LATER, cases, 'plain run')

    @unittest.skipUnless(h.have_strace(), 'strace is not installed (tools/install_deps.sh)')
    def test_blink_at_first_look_in_a_run_that_heals(self):
        # The heal checks a table it could not open for writing read-only,
        # and goes on when nothing needs mending: such a run ends normally.
        self.cases(self.healing, self.first_done, h.FROZEN, self.first_look_cases(), 'healing run', must_fail=False,
                   exact_log=False)

    @unittest.skipUnless(h.have_strace(), 'strace is not installed (tools/install_deps.sh)')
    def test_a_refused_run_guard_never_skips_the_heal(self):
        # The run guard's open of the registry refused for a moment (another
        # program had it exclusively, the server refused it once), the walk's
        # open just after not: the run must not go on without its guard, past
        # the heal the killed run before it needs, nor delete that run's mark.
        for rules, code in (('op=open,path=central/qb_sync.dbf,nth=1,errno=EACCES', 5),
                            ('op=lock,path=central/qb_sync.dbf,nth=1,errno=EAGAIN', 32)):
            with self.subTest(rules):
                root = self.fresh(self.healing)
                rc, out, err = h.run_to_end(root, h.FROZEN, faults=h.fault_settings(root, rules))
                self.assertTrue(h.fault_log(root), rules + ': no failure was made')
                self.assertEqual(rc, 1, (out[-300:], err[-300:]))
                self.assertEqual(h.fatal_error(out), ('Error DBFCDX/1001  Open error: central\\qb_sync.dbf', code))
                self.assertTrue(os.path.exists(h.central(root, h.RUN_MARK)), rules + ': the run mark is gone')
                rc, out, err = h.run_to_end(root, h.FROZEN)
                self.assertEqual(rc, 0, (out[-300:], err[-300:]))
                with open(os.path.join(root, h.PROGRAM + '.log'), 'rb') as f:
                    self.assertIn(b'A execucao anterior nao terminou normalmente', f.read())
                h.check_healed(self, root, self.first_done, rules)

    def test_outages_over_a_first_run(self):
        total = sum(self.first_counts.values())
        self.assertGreater(total, 1000)
        cases = [('op=any,path=central/,nth=%d,count=%d' % (n, OUTAGE_CALLS), None)
                 for n in spread(total, OUTAGE_POINTS)]
        # An outage over the last calls may reach only the deletion of the
        # run mark, which the run leaves to the next one.
        summary = self.cases(self.first, self.first_done, h.FROZEN, cases, 'first run outage', must_fail=False)
        # A heal in a later run must find the failed runs' leftovers: every
        # outage but those at the very end ends the run.
        self.assertGreaterEqual(sum('Error' in line for line in summary), OUTAGE_POINTS - 2)

    def test_refused_flush_close_and_page_write(self):
        cases = []
        for name in ('se_prdlj.dbf', 'se_prdlj.cdx'):
            counts = h.count_operations(self.fresh(self.first), 'central/' + name)
            syncs, writes = counts['sync'], counts['write']
            self.assertGreater(syncs, 3, name)
            for n in sorted({1, syncs // 2, syncs}):
                cases.append(('op=sync,path=central/%s,nth=%d,lose=1' % (name, n), name))
            cases.append(('op=close,path=central/%s,nth=1' % name, name))
            if name.endswith('.cdx'):
                cases.append(('op=write,path=central/%s,nth=%d' % (name, writes // 3), name))
        summary = []
        for rules, named in cases:
            note = 'first run: ' + rules
            with self.subTest(note):
                outcome = self.blink_then_run(self.first, self.first_done, h.FROZEN, rules, note, named,
                                              mark_stays=True)
                if 'lose=1' in rules:
                    lost = [line for line in h.fault_log(os.path.join(self.tmp.name, 'case')) if line.startswith('lost ')]
                    self.assertTrue(lost, note + ': the refused flush lost nothing')
                    outcome += '; ' + lost[0]
                summary.append('%s -> %s' % (note, outcome))
        print('\n' + '\n'.join(summary))

    def test_operation_counts(self):
        # The counts the outage points were chosen from: every kind the run
        # makes on the central directory was seen.
        for kind in ('open', 'stat', 'read', 'write', 'lock', 'sync', 'close', 'rename', 'unlink'):
            self.assertGreater(self.first_counts[kind], 0, kind)
        # The same run again, every central call delayed as a server's round
        # trip would: the same calls, and the same result.
        root = self.fresh(self.first)
        counts = os.path.join(self.tmp.name, 'delayed.counts')
        rc, out, err = h.run_to_end(root, faults={'FSFAULT_COUNT': counts, 'FSFAULT_COUNT_PATH': 'central/',
                                                  'FSFAULT_DELAY_US': '20', 'FSFAULT_DELAY_PATH': 'central/'})
        self.assertEqual(rc, 0, (out[-300:], err[-300:]))
        with open(counts) as f:
            self.assertEqual({k: int(n) for k, n in (line.split() for line in f)}, self.first_counts)
        h.check_healed(self, root, self.first_done, 'delayed run')


if __name__ == '__main__':
    unittest.main()
