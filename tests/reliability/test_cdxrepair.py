"""tools/cdxrepair on index files this project did not write.

The fixture is the one of tools/cdx_independent_writer.py: a table of 400
records with three tags written from the public format description (VALUE on
a number, NAME on a text, ACTIVE on upper(name) FOR value > 0, in that order
of header offsets, not of names), whose ACTIVE tag holds only the keys of
the first 60 records: an index that does not match its table.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import relharness as h

WRITER = os.path.join(h.HERE, '..', '..', 'tools', 'cdx_independent_writer.py')


def tag_headers(cdx):
    """{key text: (header offset, options byte, FOR text)} found in the file's
    tag headers (key text and FOR text stand at offset 512 of each)."""
    with open(cdx, 'rb') as f:
        data = f.read()
    out = {}
    for at in range(1024, len(data) - 1023, 512):
        pool = data[at + 512:at + 1024]
        if data[at + 15] != 1 or data[at + 14] & 0x60 != 0x60 or pool[:1] in (b'\0', b''):
            continue
        parts = pool.split(b'\0')
        out[parts[0].decode('latin-1')] = (at, data[at + 14], parts[1].decode('latin-1'))
    return out


class CdxRepairTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='zova_cdxrepair_')
        subprocess.run([sys.executable, WRITER, self.dir], check=True)
        self.table = os.path.join(self.dir, 'indep.dbf')
        self.cdx = os.path.join(self.dir, 'indep.cdx')
        self.names = [r['NAME'] for r in h.chain.read_dbf(self.table)]
        self.values = [r['VALUE'] for r in h.chain.read_dbf(self.table)]

    def tearDown(self):
        shutil.rmtree(self.dir)

    def rebuilt_matches_table(self, unique_name=False):
        self.assertEqual(h.cdxcheck(self.table), (0, 'ok\n'))
        self.assertEqual(h.chain.index_tags(self.cdx), ['ACTIVE', 'NAME', 'VALUE'])
        headers = tag_headers(self.cdx)
        # Same tags, same order, same texts and flags.
        self.assertEqual(sorted(headers), ['name', 'upper(name)', 'value'])
        self.assertLess(headers['value'][0], headers['name'][0])
        self.assertLess(headers['name'][0], headers['upper(name)'][0])
        self.assertEqual(headers['upper(name)'][1:], (0x68, 'value > 0'))
        self.assertEqual(headers['name'][1:], (0x61 if unique_name else 0x60, ''))
        active = h.chain.index_keys(self.cdx, 'ACTIVE')
        self.assertEqual(sorted(r for _, r in active),
                         [n for n, v in enumerate(self.values, 1) if v > 0])
        names = h.chain.index_keys(self.cdx, 'NAME')
        # (the Perl reader gives keys without their trailing blanks)
        expected = [(n.rstrip(), r) for n, r in sorted((n.ljust(12), r) for r, n in enumerate(self.names, 1))]
        if unique_name:
            seen = set()
            expected = [(k, r) for k, r in expected if not (k in seen or seen.add(k))]
        self.assertEqual(names, expected)
        self.assertFalse(os.path.exists(self.cdx + '.damaged'))

    def test_check_only_reports_and_changes_nothing(self):
        with open(self.cdx, 'rb') as f:
            before = f.read()
        rc, text = h.cdxrepair(self.table)
        self.assertEqual(rc, 1)
        self.assertIn('tag ACTIVE: ', text)
        with open(self.cdx, 'rb') as f:
            self.assertEqual(f.read(), before)

    def test_rebuild_keeps_every_tag_definition(self):
        rc, text = h.cdxrepair(self.table, rebuild=True)
        self.assertEqual(rc, 0, text)
        self.assertIn('tag ACTIVE: key upper(name) for value > 0\n', text)
        self.rebuilt_matches_table()
        self.assertEqual(h.cdxrepair(self.table), (0, 'ok\n'))

    def test_rebuild_keeps_unique_flag(self):
        at = tag_headers(self.cdx)['name'][0]
        with open(self.cdx, 'r+b') as f:
            f.seek(at + 14)
            f.write(b'\x61')
        rc, text = h.cdxrepair(self.table, rebuild=True)
        self.assertEqual(rc, 0, text)
        self.assertIn('tag NAME: key name unique\n', text)
        self.rebuilt_matches_table(unique_name=True)

    def test_rebuild_when_the_index_layer_cannot_open_the_file(self):
        # A tag whose root lies past the end of the file (a page split whose
        # new root never reached the disk): the file does not open at all, so
        # the tags are read from the tag directory and the tag headers.
        at = tag_headers(self.cdx)['name'][0]
        with open(self.cdx, 'r+b') as f:
            f.seek(at)
            f.write(struct.pack('<I', os.path.getsize(self.cdx) + 5120))
        rc, text = h.cdxrepair(self.table)
        self.assertEqual(rc, 1)
        self.assertIn('index file cannot be read: Error DBFCDX/1012  Corruption detected', text)
        rc, text = h.cdxrepair(self.table, rebuild=True)
        self.assertEqual(rc, 0, text)
        self.assertIn('tags read from its tag directory', text)
        self.rebuilt_matches_table()

    def test_refusals(self):
        with open(self.cdx, 'rb') as f:
            before = f.read()
        # Open in another program: no rebuild, nothing touched.
        with h.chain.hold_shared(self.table):
            rc, text = h.cdxrepair(self.table, rebuild=True)
        self.assertEqual(rc, 2, text)
        self.assertIn('open in another program', text)
        with open(self.cdx, 'rb') as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(self.cdx + '.damaged'))
        for argv in ([], ['--rebuild'], [self.table, '--fix'], [os.path.join(self.dir, 'none.dbf')]):
            out = subprocess.run([h.tool('cdxrepair')] + argv, capture_output=True)
            self.assertEqual(out.returncode, 2, argv)


if __name__ == '__main__':
    unittest.main()
