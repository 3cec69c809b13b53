"""Kills at exact points of a run: strace delivers SIGKILL on entry to the
n-th write system call on one file (the call itself does not happen), so each
case stops the program at the same instant on every machine. A small chain
(2 stores x 400 products x 3,000 movements, a second movement table in store
2) keeps the traced runs short.

Each case then checks what the kill left, repairs what the documented repair
procedure repairs, and requires the next complete run to leave the balance
table of an uninterrupted run.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import relharness as h


def strace_works():
    try:
        out = subprocess.run(['strace', '-qq', '-o', '/dev/null', '-e', 'trace=none', 'true'],
                             capture_output=True, timeout=30)
        return out.returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


STRACE = strace_works()


def killed_at(root, path, syscall, n):
    """Runs the program until its n-th `syscall` on `path`; True when killed there."""
    prefix = ['strace', '-f', '-qq', '-o', '/dev/null', '-P', path, '-e', 'trace=' + syscall,
              '-e', 'inject=%s:signal=KILL:when=%d' % (syscall, n)]
    run = h.Run(root, prefix=prefix).start()
    rc = run.wait()
    return rc == 128 + 9 or rc == -9


@unittest.skipUnless(STRACE, 'strace cannot trace here (ptrace refused)')
class ExactKillTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='zova_window_')
        cls.template = os.path.join(cls.tmp.name, 'template')
        h.sample_chain(cls.template, 2, 400, 3000, seed=5, second_table=2)
        reference = os.path.join(cls.tmp.name, 'reference')
        h.copy_chain(cls.template, reference)
        rc, out, err = h.run_to_end(reference)
        assert rc == 0, (rc, out[-300:], err[-300:])
        cls.reference = h.balance_records(reference)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fresh(self, name):
        root = os.path.join(self.tmp.name, name)
        shutil.rmtree(root, ignore_errors=True)
        h.copy_chain(self.template, root)
        return root

    def complete_run_matches_reference(self, root, note):
        rc, out, err = h.run_to_end(root)
        self.assertEqual(rc, 0, '%s: %r %r' % (note, out[-300:], err[-300:]))
        h.compare_balance(self, h.balance_records(root), self.reference, note)
        for table in h.indexed_tables(root):
            self.assertEqual(h.cdxcheck(table), (0, 'ok\n'), table)

    def test_index_left_behind_its_table_is_mended(self):
        # The balance row goes to the table file before its key goes to the
        # index, in a write of the key's page and one of the file header
        # (the first five index writes make the file and its tag). A kill at
        # the page write leaves a row the index does not lead to; without the
        # mend the next run would not find that product and would add it a
        # second time. Pairs of neighbouring writes, so that each pair holds
        # a page write whichever order the two writes come in. The repair
        # tool adds the missing key in place, as the next run's heal would.
        mended = 0
        for n in (6, 7, 40, 41, 160, 161):
            with self.subTest(index_write=n):
                root = self.fresh('index%d' % n)
                cdx = h.central(root, 'se_prdlj.cdx')
                table = h.central(root, 'se_prdlj.dbf')
                self.assertTrue(killed_at(root, cdx, 'pwrite64', n))
                self.assertEqual(h.table_problems(table), [])
                rc, text = h.cdxcheck(table)
                self.assertIn(rc, (0, 1), text)
                if rc == 1:
                    self.assertIn('key missing', text)
                    rc, text = h.cdxrepair(table)
                    self.assertEqual(rc, 0, text)
                    self.assertIn('key added', text)
                    self.assertEqual(h.cdxcheck(table), (0, 'ok\n'))
                    self.assertEqual(h.chain.index_tags(cdx), ['SE_PRDLJ'])
                    mended += 1
                self.complete_run_matches_reference(root, 'index write %d' % n)
        self.assertGreaterEqual(mended, 3, 'a kill at a key page write must leave the index behind')

    def test_appended_row_left_blank(self):
        # Killed at the balance table write that would fill the row just
        # appended (writes: the header's index flag, the blank record, the
        # header count, then the row's fields).
        root = self.fresh('blank')
        table = h.central(root, 'se_prdlj.dbf')
        self.assertTrue(killed_at(root, table, 'pwrite64', 4))
        self.assertEqual(h.table_problems(table), [])
        got = h.balance_records(root)
        self.assertEqual([h.is_blank(r) for r in got], [True])
        if h.cdxrepair(table)[0] != 0:
            self.assertEqual(h.cdxrepair(table, rebuild=True)[0], 0)
        rc, out, err = h.run_to_end(root)
        self.assertEqual(rc, 0, err)
        self.assertEqual(h.compare_balance(self, h.balance_records(root), self.reference, 'blank'), 1)

    def test_header_count_behind_file(self):
        # Killed at the header write that follows the first appended record:
        # the header counts no record, the file holds one (blank). The next
        # run counts from the file size and rewrites the header.
        root = self.fresh('header')
        table = h.central(root, 'se_prdlj.dbf')
        self.assertTrue(killed_at(root, table, 'pwrite64', 3))
        self.assertEqual(h.table_problems(table), [])
        self.assertTrue(h.header_behind(table))
        if h.cdxrepair(table)[0] != 0:
            self.assertEqual(h.cdxrepair(table, rebuild=True)[0], 0)
        self.complete_run_matches_reference(root, 'header behind')
        self.assertFalse(h.header_behind(table))

    def test_signature_rewrite_interrupted(self):
        # A signature file is rewritten through a temporary file renamed over
        # it. Killed at the second replacement of store 1's "se_prod.sync"
        # (the end of its visit): the file left is the whole previous one,
        # and the next run does the table again.
        root = self.fresh('sync')
        sync = os.path.join(root, 'central', 'se_prod.sync')
        # The program names its files relative to the working directory, so
        # the renames are counted without a path filter: the first puts the
        # run's mark in place, the second is the start of that visit, the
        # third its end.
        prefix = ['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=rename,renameat,renameat2',
                  '-e', 'inject=rename,renameat,renameat2:signal=KILL:when=3']
        rc = h.Run(root, prefix=prefix).start().wait()
        self.assertIn(rc, (128 + 9, -9))
        with open(sync, 'rb') as f:
            left = f.read()
        self.assertEqual(h.sync_problems(left), [])
        self.assertNotEqual(left, b'')
        self.complete_run_matches_reference(root, 'signature')

    def test_balance_index_creation_interrupted(self):
        # A new index file is built under a temporary name and renamed into
        # place when whole. Killed at the first write of that build: no
        # "se_prdlj.cdx" is left, and the next run makes the index again.
        root = self.fresh('balance_index')
        cdx = h.central(root, 'se_prdlj.cdx')
        self.assertTrue(killed_at(root, cdx + '.~new', 'pwrite64', 1))
        self.assertFalse(os.path.exists(cdx))
        self.complete_run_matches_reference(root, 'balance index')
        self.assertEqual(h.cdxcheck(h.central(root, 'se_prdlj.dbf')), (0, 'ok\n'))

    def test_second_table_index_creation_interrupted(self):
        # The second movement table's index, made anew with its tag, is built
        # the same way: killed in the middle, it leaves no index file (never a
        # file without its tag), and the next run creates it.
        root = self.fresh('second')
        cdx = os.path.join(root, 'lojas', 'loja02', 'se_movnf_idx.cdx')
        self.assertTrue(killed_at(root, cdx + '.~new', 'pwrite64', 2))
        self.assertFalse(os.path.exists(cdx))
        self.complete_run_matches_reference(root, 'second table index')
        self.assertEqual(h.cdxcheck(cdx[:-4] + '.dbf'), (0, 'ok\n'))

if __name__ == '__main__':
    unittest.main()
