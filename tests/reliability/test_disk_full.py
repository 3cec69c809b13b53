"""The central directory on a small file system (a tmpfs, mounted by this
test; skipped where mounting is not allowed) at sizes swept from a little
above what the chain holds before its first run to a little above what the
run needs, so that the run fails writing the balance table at some sizes
and its index at others. After each failure the space is given back and one
normal run must leave the result of a run that never ran short: the same
rows, no product twice, every tag sound, every header counting its records.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import relharness as h

STORES, PRODUCTS, MOVEMENTS = 3, 600, 3000
PAGE = 4096
SIZES = 60  # file system sizes tried, spread over the span the run writes in


def pages(root):
    """Pages the files of a directory take on a tmpfs."""
    return sum(-(-os.path.getsize(os.path.join(root, n)) // PAGE) for n in os.listdir(root))


def mount(path, size_pages):
    return subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=%d' % (size_pages * PAGE), 'tmpfs', path],
                          capture_output=True)


def resize(path, size_pages):
    subprocess.run(['mount', '-o', 'remount,size=%d' % (size_pages * PAGE), path], check=True, capture_output=True)


def umount(path):
    subprocess.run(['umount', path], capture_output=True)


class DiskFullTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='zova_diskfull_')
        probe = os.path.join(cls.tmp.name, 'probe')
        os.makedirs(probe)
        result = mount(probe, 16)
        if result.returncode != 0:
            cls.tmp.cleanup()
            raise unittest.SkipTest('cannot mount a tmpfs here (needs root and mount rights): %s'
                                    % result.stderr.decode(errors='replace').strip())
        umount(probe)
        cls.template = os.path.join(cls.tmp.name, 'template')
        h.sample_chain(cls.template, STORES, PRODUCTS, MOVEMENTS, seed=23)
        cls.reference = os.path.join(cls.tmp.name, 'reference')
        h.copy_chain(cls.template, cls.reference)
        rc, _, _ = h.run_to_end(cls.reference)
        assert rc == 0
        cls.before = pages(os.path.join(cls.template, 'central'))
        cls.after = pages(os.path.join(cls.reference, 'central'))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def chain_on_tmpfs(self, size_pages):
        root = os.path.join(self.tmp.name, 'case%d' % size_pages)
        h.copy_chain(self.template, root)
        central = os.path.join(root, 'central')
        aside = os.path.join(root, 'central.aside')
        os.rename(central, aside)
        os.makedirs(central)
        self.assertEqual(mount(central, size_pages).returncode, 0)
        for name in os.listdir(aside):
            shutil.copy2(os.path.join(aside, name), central)
        shutil.rmtree(aside)
        return root, central

    def test_table_and_index_writes_failing_then_space_freed(self):
        span = self.after - self.before
        self.assertGreater(span, SIZES)
        sizes = sorted({self.before + 1 + i * span // SIZES for i in range(SIZES + 1)})
        failed_on = {}
        for size in sizes:
            note = 'central directory of %d KiB' % (size * PAGE // 1024)
            with self.subTest(note):
                root, central = self.chain_on_tmpfs(size)
                try:
                    self.run_short_then_with_space(root, central, size, note, failed_on)
                finally:
                    umount(central)
                    shutil.rmtree(root)
        print('\nfailed writing (KiB): %r' % failed_on)
        self.assertIn('table', failed_on, 'no size made the table write fail')
        self.assertIn('index', failed_on, 'no size made the index write fail')

    def run_short_then_with_space(self, root, central, size, note, failed_on):
        rc, out, err = h.run_to_end(root)
        if rc != 0:
            self.assertEqual(rc, 1, '%s: %r' % (note, err[-300:]))
            self.assertIn(b'(DOS Error 112)', out, note)
            failed = 'index' if b'.cdx' in err.split(b'\r\n')[1] else 'table'
            failed_on.setdefault(failed, []).append(size * PAGE // 1024)
        resize(central, self.after * 4)
        rc, out, err = h.run_to_end(root)
        self.assertEqual(rc, 0, '%s: the run with space failed: %r %r' % (note, out[-300:], err[-300:]))
        h.check_healed(self, root, self.reference, note)


if __name__ == '__main__':
    unittest.main()
