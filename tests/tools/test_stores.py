"""The stores tool on a sample chain: what it lists is what the run visits,
a store it adds is visited by the next run and one it removes is not; it
refuses what the registry cannot hold or the run could not use, and works
beside other programs that have the registry open."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'wholeprog'))
import chain  # noqa: E402

TOOLS = os.environ.get('ZOVA_TOOLS', '')
FSFAULT = os.environ.get('ZOVA_FSFAULT', '')


@unittest.skipUnless(TOOLS and os.path.exists(os.path.join(TOOLS, 'stores')), 'stores not built')
class StoresTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='stores-')
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.folder = os.path.join(self.tmp, 'chain')
        subprocess.run([os.path.join(TOOLS, 'make_sample_chain'), '--out', self.folder, '--stores', '3',
                        '--products', '20', '--movements', '50'], check=True, capture_output=True)
        shutil.copy(chain.BIN, os.path.join(self.folder, chain.PROGRAM_NAME))
        self.registry = os.path.join(self.folder, 'central', 'qb_sync.dbf')

    def stores(self, *args, cwd=None, faults=None):
        """faults: rules of the fault injector (tests/fsfault), preloaded."""
        env = dict(os.environ, LD_PRELOAD=FSFAULT, FSFAULT_RULES=faults) if faults else None
        proc = subprocess.run([os.path.join(TOOLS, 'stores')] + list(args), cwd=cwd or self.folder,
                              capture_output=True, timeout=60, env=env)
        return proc.returncode, (proc.stdout + proc.stderr).decode('latin-1')

    def run_program(self):
        env = dict(os.environ, NO_FAKE_STAT='1')
        proc = subprocess.run(['faketime', '-f', chain.FROZEN, os.path.join(self.folder, chain.PROGRAM_NAME)],
                              cwd=self.folder, env=env, capture_output=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc.stdout.decode('latin-1')

    def rows(self):
        return [(r['FLOJA'], r['DIRETORIO']) for r in chain.read_dbf(self.registry)]

    def test_added_store_is_visited_and_removed_store_is_not(self):
        rc, out = self.stores()
        self.assertEqual(rc, 0, out)
        self.assertIn('3 stores visited by the run', out)
        os.makedirs(os.path.join(self.folder, 'lojas', 'loja04'))
        shutil.copy(os.path.join(self.folder, 'lojas', 'loja02', 'se_prod.dbf'),
                    os.path.join(self.folder, 'lojas', 'loja04'))
        # Without its trailing backslash, which the tool adds; from another folder.
        rc, out = self.stores('add', '4', 'lojas\\loja04', self.folder, cwd=self.tmp)
        self.assertEqual(rc, 0, out)
        rc, out = self.stores('remove', '3')
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.rows(), [(1, 'central\\'), (2, 'lojas\\loja02\\'), (-3, 'lojas\\loja03\\'),
                                       (4, 'lojas\\loja04\\')])
        report = self.run_program()
        self.assertIn('Processara lojas\\loja04\\se_prod', report)
        self.assertNotIn('loja03', report)
        rc, out = self.stores()
        self.assertIn('removed: not visited', out)
        self.assertIn('3 stores visited by the run', out)
        # Brought back under its number.
        self.assertEqual(self.stores('add', '3', 'lojas\\loja03\\')[0], 0)
        self.assertIn('Processara lojas\\loja03\\se_prod', self.run_program())

    def test_refusals(self):
        long_dir = 'lojas\\' + 'x' * 44 + '\\'  # 51 characters
        cases = [
            (('add', '2', 'lojas\\loja09\\'), 1, 'store 2 is already listed'),
            (('add', '9', 'LOJAS\\loja02\\'), 1, 'already the folder of store 2'),
            (('add', '9', long_dir), 1, 'the registry holds 50'),
            (('add', '0', 'lojas\\loja09\\'), 1, 'from 1 to 9999'),
            (('add', '10000', 'lojas\\loja09\\'), 1, 'from 1 to 9999'),
            (('remove', '7'), 1, 'store 7 is not in the registry'),
            (('add', '9'), 2, 'wrong call'),
            (('--bogus',), 2, 'wrong call'),
        ]
        before = chain.read_dbf(self.registry)
        for args, code, text in cases:
            with self.subTest(args):
                rc, out = self.stores(*args)
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)
        self.assertEqual(chain.read_dbf(self.registry), before)
        # 50 characters fit exactly.
        self.assertEqual(self.stores('add', '9', long_dir[:-2] + '\\')[0], 0)

    def test_beside_other_programs(self):
        # Open in another program: rows are added and changed under its locks.
        with chain.hold_shared(self.registry):
            self.assertEqual(self.stores('add', '5', 'lojas\\loja05\\')[0], 0)
        with chain.hold_record_lock(self.registry, chain.record_lock_offset(2, indexed=False, header_length=129,
                                                                            record_length=63)):
            rc, out = self.stores('remove', '2')
        self.assertEqual(rc, 1, out)
        self.assertIn('record 2 is locked by another program', out)
        with chain.hold_exclusive(self.registry):
            rc, out = self.stores('add', '6', 'lojas\\loja06\\')
        self.assertEqual(rc, 2, out)
        self.assertIn('held by another program', out)
        self.assertEqual(self.rows(), [(1, 'central\\'), (2, 'lojas\\loja02\\'), (3, 'lojas\\loja03\\'),
                                       (5, 'lojas\\loja05\\')])

    @unittest.skipUnless(FSFAULT and os.path.exists(FSFAULT), 'the fault injector is not built (ZOVA_FSFAULT)')
    def test_a_registry_that_cannot_be_looked_at_is_left_alone(self):
        # A file server that fails the look at the registry or its open
        # (EIO, DOS error 31): the tool neither makes a registry over the
        # real one nor says there is none; it names the file and the error.
        with open(self.registry, 'rb') as f:
            before = f.read()
        for kind in ('stat', 'open'):
            for args in ((), ('add', '7', 'lojas\\loja07\\'), ('remove', '3')):
                with self.subTest(kind=kind, args=args):
                    rc, out = self.stores(*args, faults='op=%s,path=qb_sync.dbf,count=1000' % kind)
                    self.assertEqual(rc, 2, out)
                    self.assertIn('qb_sync.dbf', out)
                    self.assertIn('DOS Error 31', out)
        with open(self.registry, 'rb') as f:
            self.assertEqual(f.read(), before)


if __name__ == '__main__':
    unittest.main()
