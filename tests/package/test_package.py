"""The archives as a head office receives them: tools/package.sh packs the
Linux and Windows builds; the zip is unpacked into an empty folder and the
program runs there under Wine on the bundled sample chain, chaincheck finds
that chain ready before and after and mends a damaged index, the nightly
script runs the program and ends with its exit code when that is not 0 (a
fatal error, or not started), else with what chaincheck --last-run says,
and every program answers --help and --version. The Linux tarball is unpacked
and tried the same way, natively.

Environment: ZOVA_LINUX_BUILD and ZOVA_WINDOWS_BUILD name the two build
directories; ZOVA_WINE_TEMPLATE as for the whole-program tests.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'wholeprog'))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools'))
import chain  # noqa: E402
from test_chaincheck import append_raw_record  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
LINUX_BUILD = os.environ.get('ZOVA_LINUX_BUILD', '')
WINDOWS_BUILD = os.environ.get('ZOVA_WINDOWS_BUILD', '')
PROGRAMS = ('zova_divavizurov', 'chaincheck', 'stores', 'cdxcheck', 'cdxrepair')


@unittest.skipUnless(LINUX_BUILD and WINDOWS_BUILD, 'needs ZOVA_LINUX_BUILD and ZOVA_WINDOWS_BUILD')
class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='zova-package-')
        dist = os.path.join(cls.tmp, 'dist')
        proc = subprocess.run([os.path.join(ROOT, 'tools', 'package.sh'), '--from-builds', LINUX_BUILD,
                               WINDOWS_BUILD, dist], capture_output=True, timeout=600)
        assert proc.returncode == 0, proc.stderr.decode('latin-1')
        cls.archives = sorted(os.listdir(dist))
        cls.dist = dist

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def archive(self, suffix):
        found = [a for a in self.archives if a.endswith(suffix)]
        self.assertEqual(len(found), 1, self.archives)
        return os.path.join(self.dist, found[0])

    def unpack(self, archive):
        # A folder name with a blank, as "C:\\Program Files" has.
        target = tempfile.mkdtemp(dir=self.tmp, prefix='unpacked here ')
        if archive.endswith('.zip'):
            with zipfile.ZipFile(archive) as z:
                z.extractall(target)
        else:
            subprocess.run(['tar', '-xzf', archive, '-C', target], check=True)
        (top,) = os.listdir(target)
        self.assertEqual(top + ('.zip' if archive.endswith('.zip') else '.tar.gz'), os.path.basename(archive))
        return os.path.join(target, top)

    def test_windows_zip_unpacked_runs_under_wine(self):
        folder = self.unpack(self.archive('-win64.zip'))
        names = sorted(os.listdir(folder))
        # No quib_getenv.ini: unpacked over an installed copy, the zip keeps its settings.
        self.assertEqual(names, sorted([p + '.exe' for p in PROGRAMS] + [
            'operator-guide.txt', 'quib_getenv.example.ini', 'run_nightly.cmd', 'sample', 'tmp']))
        for text in ('operator-guide.txt', 'quib_getenv.example.ini', 'run_nightly.cmd'):
            with open(os.path.join(folder, text), 'rb') as f:
                data = f.read()
            self.assertTrue(data.endswith(b'\r\n') and b'\n' not in data.replace(b'\r\n', b''), text)
        env = chain._wine().env()

        def wine(exe, *args, cwd=folder):
            proc = subprocess.run(['wine', os.path.join(folder, exe)] + list(args), cwd=cwd, env=env,
                                  capture_output=True, timeout=300)
            return proc.returncode, proc.stdout.decode('latin-1').replace('\r\n', '\n')

        sample = os.path.join(folder, 'sample')
        rc, out = wine('chaincheck.exe', cwd=sample)
        self.assertEqual(rc, 0, out)
        rc, report = wine('zova_divavizurov.exe', cwd=sample)
        self.assertEqual(rc, 0, report)
        self.assertEqual(report.count('Processara '), 6, report)  # 3 stores, 2 tables each
        rows = chain.read_dbf(os.path.join(sample, 'central', 'se_prdlj.dbf'))
        self.assertEqual({r['FLOJA'] for r in rows}, {1, 2, 3})
        self.assertTrue(os.path.getsize(os.path.join(folder, 'zova_divavizurov.exe.log')) > 0)
        # An index left behind by its table, mended through cdxrepair.exe,
        # with the chain's folder given by name.
        append_raw_record(os.path.join(sample, 'central', 'se_prdlj.dbf'), 999001)
        rc, out = wine('chaincheck.exe', '--repair', chain.windows_path(sample))
        self.assertEqual(rc, 0, out)
        self.assertIn('repaired', out)
        rc, out = wine('chaincheck.exe', cwd=sample)
        self.assertEqual(rc, 0, out)
        self.assertIn('every tag agrees with the table', out)

        # The nightly script, run where the sample's settings are: its exit
        # code is the program's when that is not 0, else what chaincheck
        # --last-run says of the night.
        for exe in ('zova_divavizurov.exe', 'chaincheck.exe', 'run_nightly.cmd'):
            shutil.copy(os.path.join(folder, exe), sample)
        reports = os.path.join(sample, 'reports')

        def nightly():
            """The script's exit code and the report it wrote (the newest)."""
            before = set(os.listdir(reports)) if os.path.isdir(reports) else set()
            proc = subprocess.run(['wine', 'cmd', '/c', 'run_nightly.cmd'], cwd=sample, env=env,
                                  capture_output=True, timeout=300)
            (made,) = set(os.listdir(reports)) - before
            with open(os.path.join(reports, made), 'rb') as f:
                return proc.returncode, f.read().decode('latin-1')

        rc, text = nightly()
        self.assertEqual(rc, 0, text)
        # Nights that stop before the registry is stamped: the last run on
        # record is the one before, which ended and skipped nothing. The run
        # mark cannot be written (a folder has its name), then the program
        # is not there.
        mark = os.path.join(sample, 'central', 'zova_divavizurov.run')
        os.mkdir(mark)
        rc, text = nightly()
        os.rmdir(mark)
        self.assertEqual(rc, 1, text)
        self.assertIn('Create error', text)
        self.assertIn('zova_divavizurov ended with exit code 1', text)
        self.assertIn('the last run ended and skipped nothing', text)
        os.rename(os.path.join(sample, 'zova_divavizurov.exe'), os.path.join(sample, 'elsewhere.exe'))
        rc, text = nightly()
        os.rename(os.path.join(sample, 'elsewhere.exe'), os.path.join(sample, 'zova_divavizurov.exe'))
        # cmd's 9009, of which a Linux process's exit status keeps the low byte.
        self.assertEqual(rc, 9009 & 0xFF, text)
        self.assertIn('zova_divavizurov ended with exit code 9009', text)
        self.assertIn('the last run ended and skipped nothing', text)
        # A night that skipped a table: the program's 0, chaincheck's 1.
        os.remove(os.path.join(sample, 'lojas', 'loja03', 'se_movnf.dbf'))
        rc, text = nightly()
        self.assertEqual(rc, 1, text)
        self.assertIn('zova_divavizurov ended with exit code 0', text)
        self.assertIn('there is no se_movnf.dbf in lojas\\loja03\\', text)
        self.assertEqual(len(os.listdir(reports)), 4)

        for tool in PROGRAMS:
            with self.subTest(tool):
                rc, out = wine(tool + '.exe', '--help')
                self.assertEqual(rc, 0, out)
                self.assertTrue(out.startswith('usage: ' + tool), out)
                rc, out = wine(tool + '.exe', '--version')
                self.assertEqual(rc, 0, out)
                self.assertRegex(out, r'^%s \S+\n$' % tool)

    def test_linux_tarball_unpacked_runs(self):
        folder = self.unpack(self.archive('-linux-x86_64.tar.gz'))
        sample = os.path.join(folder, 'sample')
        env = dict(os.environ, NO_FAKE_STAT='1')
        proc = subprocess.run(['faketime', '-f', chain.FROZEN, os.path.join(folder, 'zova_divavizurov')],
                              cwd=sample, env=env, capture_output=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        proc = subprocess.run([os.path.join(folder, 'chaincheck'), sample], capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertTrue(os.path.exists(os.path.join(folder, 'linux-instructions.txt')))
        self.assertFalse(os.path.exists(os.path.join(folder, 'quib_getenv.ini')))
        for name in ('zova_divavizurov', 'chaincheck', 'run_nightly.sh'):
            shutil.copy(os.path.join(folder, name), sample)
        proc = subprocess.run([os.path.join(sample, 'run_nightly.sh')], capture_output=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(len(os.listdir(os.path.join(sample, 'reports'))), 1)
        for tool in PROGRAMS:
            proc = subprocess.run([os.path.join(folder, tool), '--version'], capture_output=True, timeout=60)
            self.assertRegex(proc.stdout.decode(), r'^%s \S+\n$' % tool)


if __name__ == '__main__':
    unittest.main()
