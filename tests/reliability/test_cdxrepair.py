"""tools/cdxrepair on index files this project did not write.

The fixture is the one of tools/cdx_independent_writer.py: a table of 400
records with three tags written from the public format description (VALUE on
a number, NAME on a text, ACTIVE on upper(name) FOR value > 0, in that order
of header offsets, not of names), whose ACTIVE tag holds only the keys of
the first 60 records: an index that does not match its table, which
cdxrepair mends in place and, when the file does not open, rebuilds whole.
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

    def append_blank_row(self):
        """The bytes an append cut short leaves: a blank row counted in the
        header, with no key in any tag."""
        with open(self.table, 'r+b') as f:
            data = bytearray(f.read())
            count, header_length, record_length = struct.unpack_from('<IHH', data, 4)
            assert data[-1] == 0x1A
            f.seek(len(data) - 1)
            f.write(b' ' * record_length + b'\x1a')
            f.seek(4)
            f.write(struct.pack('<I', count + 1))
        return count + 1

    def break_tag_root(self):
        """A tag whose root lies past the end of the file (a page split whose
        new root never reached the disk): the file does not open at all."""
        at = tag_headers(self.cdx)['name'][0]
        with open(self.cdx, 'r+b') as f:
            f.seek(at)
            f.write(struct.pack('<I', os.path.getsize(self.cdx) + 5120))

    def test_check_reports_and_changes_nothing(self):
        with open(self.cdx, 'rb') as f:
            before = f.read()
        rc, text = h.cdxcheck(self.table)
        self.assertEqual(rc, 1, text)
        self.assertRegex(text, r'indep\.cdx tag ACTIVE: \d+ keys missing \(first: record \d+, key "')
        with open(self.cdx, 'rb') as f:
            self.assertEqual(f.read(), before)

    def test_mend_in_place_while_another_program_has_the_table_open(self):
        # Mending in place takes the locks other programs expect, so it runs
        # while one of them holds the table open; the index file keeps every
        # tag where it was, and tags that were right keep their keys.
        blank = self.append_blank_row()
        headers = tag_headers(self.cdx)
        name_keys = h.chain.index_keys(self.cdx, 'NAME')
        with h.chain.hold_shared(self.table):
            rc, text = h.cdxrepair(self.table)
        self.assertEqual(rc, 0, text)
        self.assertIn('indep.dbf record %d: blank row that no tag holds (an append cut short): '
                      'marked deleted, its keys added\n' % blank, text)
        self.assertRegex(text, r'indep\.cdx tag ACTIVE: \d+ keys added\n')
        self.assertTrue(text.endswith('ok\n'), text)
        self.assertEqual(h.cdxcheck(self.table), (0, 'ok\n'))
        self.assertEqual(tag_headers(self.cdx), headers)
        after = h.chain.index_keys(self.cdx, 'NAME')
        self.assertEqual([e for e in after if e[1] != blank], name_keys)
        self.assertIn(('', blank), after)  # the blank row's key
        rows = h.chain.read_dbf(self.table)
        self.assertEqual([r['_deleted'] for r in rows].count(True), 1)
        self.assertTrue(rows[blank - 1]['_deleted'])
        active = h.chain.index_keys(self.cdx, 'ACTIVE')
        self.assertEqual(sorted(r for _, r in active), [n for n, v in enumerate(self.values, 1) if v > 0])
        self.assertEqual(h.cdxrepair(self.table), (0, 'ok\n'))

    def test_row_left_to_another_program_is_still_to_repair(self):
        # The one thing to mend is a row another program holds locked (it is
        # writing it): the mend leaves it, and must not say the table is sound.
        self.assertEqual(h.cdxrepair(self.table)[0], 0)
        blank = self.append_blank_row()
        with h.chain.hold_record_lock(self.table, h.chain.record_lock_offset(blank)):
            rc, text = h.cdxrepair(self.table)
        self.assertEqual(rc, 1, text)
        self.assertIn('still to repair:\nindep.dbf record %d: blank row that no tag holds' % blank, text)
        self.assertNotIn('ok\n', text)
        rc, text = h.cdxrepair(self.table)
        self.assertEqual(rc, 0, text)
        self.assertIn('record %d: blank row that no tag holds (an append cut short): marked deleted' % blank, text)
        self.assertEqual(h.cdxcheck(self.table), (0, 'ok\n'))

    def test_damaged_unique_tag_rebuilt_under_its_own_header(self):
        # Marked unique, the NAME tag holds duplicate keys: its tree is wrong
        # for its flags and is built again, in place.
        at = tag_headers(self.cdx)['name'][0]
        with open(self.cdx, 'r+b') as f:
            f.seek(at + 14)
            f.write(b'\x61')
        rc, text = h.cdxrepair(self.table)
        self.assertEqual(rc, 0, text)
        self.assertIn('indep.cdx tag NAME: tree damaged (', text)
        self.assertIn('tag rebuilt from the table\n', text)
        self.rebuilt_matches_table(unique_name=True)

    def test_rebuild_when_the_index_layer_cannot_open_the_file(self):
        self.break_tag_root()
        rc, text = h.cdxcheck(self.table)
        self.assertEqual(rc, 1)
        self.assertIn('indep.cdx: index file cannot be read (Error DBFCDX/1012  Corruption detected', text)
        # Not mendable in place: the operator is told to rebuild.
        rc, text = h.cdxrepair(self.table)
        self.assertEqual(rc, 2, text)
        self.assertIn('cdxrepair --rebuild', text)
        # The tags are read from the tag directory and the tag headers.
        rc, text = h.cdxrepair(self.table, rebuild=True)
        self.assertEqual(rc, 0, text)
        self.assertIn('tags read from its tag directory', text)
        self.assertIn('tag ACTIVE: key upper(name) for value > 0\n', text)
        self.rebuilt_matches_table()
        self.assertEqual(h.cdxrepair(self.table), (0, 'ok\n'))

    def test_rebuild_from_what_is_left_of_the_file(self):
        # The file header (and with it the way to the tag directory) gone:
        # the tags are found by a scan of the pages, named by the directory's
        # leaf. With that leaf gone too, the definitions are there but not the
        # names the programs look them up by; cut to its header, nothing is
        # left, and this is no table the program defines tags for.
        def zero(*ranges):
            def damage():
                with open(self.cdx, 'r+b') as f:
                    for start, length in ranges:
                        f.seek(start)
                        f.write(bytes(length))
            return damage

        cases = [
            ('file header', zero((0, 1024)), 0, 'found by a scan', True),
            ('file header and tag directory', zero((0, 1536)), 2, 'a tag whose name is lost (key upper(name) for '
                                                                  'value > 0)', False),
            ('cut to its header', lambda: os.truncate(self.cdx, 1024), 2, 'nothing to rebuild it from', False),
        ]
        for name, damage, code, text, whole in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                damage()
                with open(self.cdx, 'rb') as f:
                    before = f.read()
                rc, out = h.cdxrepair(self.table, rebuild=True)
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)
                if whole:
                    self.rebuilt_matches_table()
                else:
                    with open(self.cdx, 'rb') as f:
                        self.assertEqual(f.read(), before)
                    self.assertFalse(os.path.exists(self.cdx + '.damaged'))

    def test_refusals(self):
        self.break_tag_root()
        with open(self.cdx, 'rb') as f:
            before = f.read()
        # A whole-file rebuild needs the table to itself.
        with h.chain.hold_shared(self.table):
            rc, text = h.cdxrepair(self.table, rebuild=True)
        self.assertEqual(rc, 2, text)
        self.assertIn('open in another program', text)
        with open(self.cdx, 'rb') as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(self.cdx + '.damaged'))
        for tool, argv in (('cdxrepair', []), ('cdxrepair', ['--rebuild']), ('cdxrepair', [self.table, '--fix']),
                           ('cdxrepair', [os.path.join(self.dir, 'none.dbf')]), ('cdxcheck', []),
                           ('cdxcheck', [os.path.join(self.dir, 'none.dbf')])):
            out = subprocess.run([h.tool(tool)] + argv, capture_output=True)
            self.assertEqual(out.returncode, 2, (tool, argv))


if __name__ == '__main__':
    unittest.main()
