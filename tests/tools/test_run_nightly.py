"""The nightly job (docs/run_nightly.sh) on a real chain: it runs the
program, then chaincheck --last-run, keeps both in a report file and ends
with an exit code that must never say success for a night that did nothing.

A program that stops before it stamps the registry leaves the previous
night's run as the last one on record, which ended well: chaincheck
--last-run alone would say 0. The failures are made from outside, by the
fault injector (tests/fsfault) preloaded into the real program only: the
program in the job's folder is a two-line wrapper that starts the real
binary with the injector, so that chaincheck after it sees the files as
they are.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'wholeprog'))
import chain  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
SCRIPT = os.path.join(ROOT, 'docs', 'run_nightly.sh')
TOOLS = os.environ.get('ZOVA_TOOLS', '')
FSFAULT = os.environ.get('ZOVA_FSFAULT', '')


@unittest.skipUnless(TOOLS and os.path.exists(os.path.join(TOOLS, 'chaincheck')), 'chaincheck not built')
class RunNightlyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='run-nightly-')
        cls.base = os.path.join(cls.tmp, 'base')
        subprocess.run([os.path.join(TOOLS, 'make_sample_chain'), '--out', cls.base, '--stores', '2',
                        '--products', '50', '--movements', '300'], check=True, capture_output=True)
        shutil.copy(chain.BIN, os.path.join(cls.base, chain.PROGRAM_NAME))
        shutil.copy(os.path.join(TOOLS, 'chaincheck'), cls.base)
        shutil.copy(SCRIPT, cls.base)
        # The night before: a run that ended well, the last one on record.
        rc, out = cls.nightly(cls.base)
        assert rc == 0, out
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @staticmethod
    def nightly(folder, frozen=None):
        """Runs the job as cron does (from elsewhere); its exit code and the
        report it wrote (the newest). frozen: the clock of the whole job."""
        command = [os.path.join(folder, 'run_nightly.sh')]
        env = None
        if frozen:
            command = ['faketime', '-f', frozen] + command
            env = dict(os.environ, NO_FAKE_STAT='1')
        proc = subprocess.run(command, cwd='/', env=env, capture_output=True, timeout=300)
        reports = sorted(os.listdir(os.path.join(folder, 'reports')))
        with open(os.path.join(folder, 'reports', reports[-1]), 'rb') as f:
            return proc.returncode, f.read().decode('latin-1')

    def copy(self):
        RunNightlyTest.count += 1
        folder = os.path.join(self.tmp, 'case%d' % self.count)
        shutil.copytree(self.base, folder, symlinks=True)
        shutil.rmtree(os.path.join(folder, 'reports'))
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def blinking_program(self, folder, rules):
        """The program of the job's folder, started with the fault injector's rules."""
        real = os.path.join(folder, 'real')
        os.mkdir(real)
        os.rename(os.path.join(folder, chain.PROGRAM_NAME), os.path.join(real, chain.PROGRAM_NAME))
        with open(os.path.join(folder, chain.PROGRAM_NAME), 'w') as f:
            f.write('#!/bin/sh\nLD_PRELOAD=%s FSFAULT_RULES=\'%s\' exec "$(dirname "$0")/real/%s" "$@"\n'
                    % (FSFAULT, rules, chain.PROGRAM_NAME))
        os.chmod(os.path.join(folder, chain.PROGRAM_NAME), 0o755)

    @unittest.skipUnless(FSFAULT and os.path.exists(FSFAULT), 'the fault injector is not built (ZOVA_FSFAULT)')
    def test_a_program_that_stops_before_it_stamps_the_registry_fails_the_night(self):
        cases = [
            # what fails (the fault injector's rules), the file the fatal report names
            ('op=stat,path=central/qb_sync.dbf,nth=1', 'qb_sync.dbf'),  # the share blinks at the first look
            ('op=lock,path=central/qb_sync.dbf,nth=2', 'qb_sync.dbf'),  # the run guard's lock
            ('op=read,path=quib_getenv.ini,nth=1', 'quib_getenv.ini'),  # the settings cannot be read
            ('op=stat,path=zova_divavizurov.run,nth=1', 'zova_divavizurov.run'),  # the run mark's look
        ]
        for rules, named in cases:
            with self.subTest(rules):
                folder = self.copy()
                self.blinking_program(folder, rules)
                rc, report = self.nightly(folder)
                self.assertEqual(rc, 1, report)
                self.assertIn(named, report)
                self.assertIn('(DOS Error 31) (Quit) ', report)
                self.assertIn('zova_divavizurov ended with exit code 1\n', report)
                # What chaincheck says still stands in the report: the
                # night before ended well.
                self.assertIn('ended normally', report)
                self.assertIn('the last run ended and skipped nothing', report)

    def test_a_program_that_cannot_be_started_fails_the_night(self):
        folder = self.copy()
        os.remove(os.path.join(folder, chain.PROGRAM_NAME))
        rc, report = self.nightly(folder)
        self.assertEqual(rc, 127, report)
        self.assertIn('zova_divavizurov ended with exit code 127\n', report)
        self.assertIn('the last run ended and skipped nothing', report)

    def test_a_night_that_went_well_or_skipped_ends_with_what_chaincheck_says(self):
        folder = self.copy()
        rc, report = self.nightly(folder)
        self.assertEqual(rc, 0, report)
        self.assertIn('zova_divavizurov ended with exit code 0\n', report)
        self.assertIn('the last run ended and skipped nothing', report)
        os.remove(os.path.join(folder, 'lojas', 'loja02', 'se_movnf.dbf'))
        rc, report = self.nightly(folder)
        self.assertEqual(rc, 1, report)
        self.assertIn('zova_divavizurov ended with exit code 0\n', report)
        self.assertIn('there is no se_movnf.dbf in lojas\\loja02\\', report)

    def test_nights_started_in_the_same_second_keep_a_report_each(self):
        folder = self.copy()
        for _ in range(3):
            rc, report = self.nightly(folder, frozen=chain.FROZEN)
            self.assertEqual(rc, 0, report)
        reports = sorted(os.listdir(os.path.join(folder, 'reports')))
        self.assertEqual(len(reports), 3, reports)
        self.assertEqual(reports[1:], [reports[0][:-len('.txt')] + '_%d.txt' % n for n in (2, 3)])
        for name in reports:
            with open(os.path.join(folder, 'reports', name), 'rb') as f:
                self.assertEqual(f.read().count(b'zova_divavizurov ended with exit code 0'), 1, name)


if __name__ == '__main__':
    unittest.main()
