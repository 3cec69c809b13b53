"""The tables around the movement aggregation: the second, pre-indexed
movement table and its index file, the work table and its fallback name, and
movement tables that another program holds."""

import os
import unittest

import chain
from chain import Chain, read_dbf, write_dbf
import movement_fixtures as mf
from movement_fixtures import CRLF, balance, mov

MOVEMENT_KEY = b'str(pcod,6)+mfges+dtos(mData)'
MOVEMENT_FILTER = (b'mFgEs$"SE".AND.mQuant>0.AND.(mTipoVen="B".OR.(mTipoVen<>"C".AND.fNumPed>0'
                   b'.AND.mfNum<>0)).AND.!deleted()')

MAIN_MOVEMENTS = [mov(1, 'S', 2, age=10), mov(2, 'E', 5, age=40), mov(1, 'S', 1, age=200)]
SECOND_MOVEMENTS = [
    mov(1, 'S', 4, age=100), mov(3, 'S', 9, kind='C'), mov(1, 'S', 8, age=5),
    mov(2, 'E', 1, age=400), mov(2, 'S', 3, order=0), mov(3, 'E', 6, kind='B', order=0, doc=0),
    mov(1, 'S', 100, age=1),  # written deleted
]
SECOND_DELETED = {6}


class HeadOffice:
    """Store 1 (the central directory) with a balance table and a movement table."""

    def __init__(self, test, movements=MAIN_MOVEMENTS, codes=(1, 2, 3)):
        self.c = Chain()
        test.addCleanup(self.c.cleanup)
        self.test = test
        self.balance_path = os.path.join(self.c.central_dir, 'se_prdlj.dbf')
        self.rows = [balance(code, 1) for code in codes]
        write_dbf(self.balance_path, chain.balance_fields(), self.rows)
        self.movement_path = os.path.join(self.c.central_dir, 'se_movnf.dbf')
        mf.write_movements(self.movement_path, movements)
        self.movements = movements

    def totals(self):
        return {r['PCOD']: {t: r[t.upper()] for t in mf.TOTALS if r[t.upper()]}
                for r in read_dbf(self.balance_path)}

    def assert_indexes_ok(self, table_path):
        checked = chain.check_indexes(table_path)
        if checked is not None:
            self.test.assertEqual(checked[0], 0, checked[1])


class SecondTableTest(unittest.TestCase):
    def setUp(self):
        self.h = HeadOffice(self)
        self.second = os.path.join(self.h.c.central_dir, 'se_movnf_idx.dbf')
        self.cdx = os.path.join(self.h.c.central_dir, 'se_movnf_idx.cdx')
        write_dbf(self.second, chain.movement_fields(), SECOND_MOVEMENTS, SECOND_DELETED)

    def test_index_is_created_with_the_filter_then_reused(self):
        rc, out, err = self.h.c.run()
        self.assertEqual((rc, err), (0, b''))
        self.assertEqual(out, mf.start_lines() + mf.visit_lines(b'central\\', 3, 3, second_table=True))
        self.assertEqual(self.h.totals(), {1: {'ss': 2 + 1 + 4 + 8, 'sst1': 10, 'sst2': 4, 'sst3': 1},
                                           2: {'se': 5 + 1},
                                           3: {'sebal': 6}})
        # One tag named after the file, holding only the movements that pass
        # the filter, with the key and FOR texts stored as given.
        self.assertEqual(chain.index_tags(self.cdx), ['SE_MOVNF_I'])
        self.assertEqual(chain.index_keys(self.cdx, 'SE_MOVNF_I'),
                         mf.movement_keys(SECOND_MOVEMENTS, SECOND_DELETED))
        self.assertEqual(mf.stored_tag_texts(self.cdx, MOVEMENT_KEY, MOVEMENT_FILTER), 0x60 + 8)
        self.assertEqual(chain.dbf_header(self.second)[4] & 1, 1)  # opens with its table from now on
        self.h.assert_indexes_ok(self.second)

        # Next day, with a new movement table: the index file is used as it is.
        chain.set_mtime(self.cdx, '2024-03-01 10:00:00')
        index_time = os.path.getmtime(self.cdx)
        with open(self.cdx, 'rb') as f:
            index_before = f.read()
        mf.write_movements(self.h.movement_path, self.h.movements + [mov(2, 'E', 10, age=-1)],
                           when='2024-03-06 07:00:00')
        rc, out, _ = self.h.c.run('2024-03-06 09:00:00')
        self.assertEqual(rc, 0)
        self.assertEqual(out, mf.start_lines() + mf.visit_lines(
            b'central\\', 4, 1, second_table=True, run_time=b'2024-03-06 09:00:00',
            table_time=b'2024-03-06 07:00:00'))
        self.assertEqual(self.h.totals()[2], {'se': 5 + 1 + 10})
        self.assertEqual(os.path.getmtime(self.cdx), index_time)
        with open(self.cdx, 'rb') as f:
            self.assertEqual(f.read(), index_before)
        self.assertEqual(chain.dbf_header(self.cdx.replace('.cdx', '.dbf'))[1], len(SECOND_MOVEMENTS))
        self.h.assert_indexes_ok(self.second)

    def test_second_table_held_elsewhere_is_fatal(self):
        with chain.hold_shared(self.second):
            rc, out, _ = self.h.c.run()
        self.assertEqual(rc, 1)
        self.assertTrue(out.endswith(b'(recebida em 2024-03-05 13:58:40)' + CRLF +
                                     b'Classificando central\\se_movnf_idx'
                                     b'Error DBCMD/2001  Workarea not in use: ORDCREATE (Quit) '), out)
        self.assertFalse(os.path.exists(self.cdx))


class HeldTablesTest(unittest.TestCase):
    def test_movement_table_held_exclusively_is_fatal(self):
        h = HeadOffice(self)
        before = h.c.read('central', 'se_prdlj.dbf')
        with chain.hold_exclusive(h.movement_path):
            rc, out, err = h.c.run()
        self.assertEqual(rc, 1)
        self.assertEqual(out, mf.start_lines() + CRLF + CRLF + b'============= em 2024-03-05 14:05:12 :' + CRLF +
                         b'Processara central\\se_movnf (recebida em 2024-03-05 13:58:40)'
                         b'Error DBCMD/2001  Workarea not in use: __DBCOPY (Quit) ')
        self.assertTrue(err.startswith(CRLF + b'Error DBCMD/2001  Workarea not in use: __DBCOPY' + CRLF +
                                       b'Called from '), err)
        self.assertEqual(h.c.read('central', 'se_prdlj.dbf'), before)
        self.assertFalse(os.path.exists(h.c.path('mem:_mov.dbf')))
        # The failed visit is not recorded as done: the next run processes it.
        rc, out, _ = h.c.run('2024-03-05 15:00:00')
        self.assertEqual(rc, 0)
        self.assertIn(b'Processara central\\se_movnf', out)
        self.assertEqual(h.totals(), {1: {'ss': 3, 'sst1': 2, 'sst3': 1}, 2: {'se': 5}, 3: {}})

    def test_balance_row_locked_elsewhere_is_fatal(self):
        h = HeadOffice(self, movements=[mov(1, 'S', 1), mov(2, 'S', 1)], codes=(2, 1))
        _, _, header_length, record_length, _ = chain.dbf_header(h.balance_path)
        second_row = chain.record_lock_offset(2, indexed=False, header_length=header_length,
                                              record_length=record_length)
        with chain.hold_record_lock(h.balance_path, second_row):
            rc, out, _ = h.c.run()
        self.assertEqual(rc, 1)
        self.assertTrue(out.endswith(b'(recebida em 2024-03-05 13:58:40)'
                                     b'Error DBFCDX/1022  Lock required: central\\se_prdlj.dbf (Quit) '), out)
        # The row written before is kept; the locked one is untouched.
        self.assertEqual(h.totals(), {2: {'ss': 1, 'sst1': 1}, 1: {}})


class WorkTableFallbackTest(unittest.TestCase):
    """A working directory where "mem:_mov.dbf" cannot be created."""

    def setUp(self):
        self.h = HeadOffice(self)
        os.mkdir(self.h.c.path('mem:_mov.dbf'))

    def test_fallback_to_tmp(self):
        os.mkdir(self.h.c.path('tmp'))
        # Leftovers of an earlier fallback are dropped first: an index file
        # this small would make the new work table's open fail.
        with open(self.h.c.path('tmp', '_mov.dbf'), 'wb') as f:
            f.write(b'old')
        with open(self.h.c.path('tmp', '_mov.cdx'), 'wb') as f:
            f.write(b'old')
        rc, out, err = self.h.c.run()
        self.assertEqual((rc, err), (0, b''))
        self.assertEqual(out, mf.start_lines() + mf.visit_lines(b'central\\', 3, 2))
        self.assertEqual(self.h.totals(), {1: {'ss': 3, 'sst1': 2, 'sst3': 1}, 2: {'se': 5}, 3: {}})
        # The fallback work table stays until the next fallback.
        work = self.h.c.path('tmp', '_mov.dbf')
        self.assertEqual([(r['PCOD'], r['MFGES']) for r in read_dbf(work)], [(1, 'S'), (2, 'E'), (1, 'S')])
        self.assertEqual(sorted(f.name for f in os.scandir(self.h.c.path('tmp'))), ['_mov.cdx', '_mov.dbf'])
        self.assertEqual(chain.index_tags(self.h.c.path('tmp', '_mov.cdx')), ['_MOV'])
        self.assertEqual(chain.index_keys(self.h.c.path('tmp', '_mov.cdx'), '_MOV'),
                         mf.movement_keys(self.h.movements))
        self.assertEqual(mf.stored_tag_texts(self.h.c.path('tmp', '_mov.cdx'), MOVEMENT_KEY), 0x60)
        self.h.assert_indexes_ok(work)
        self.assertTrue(os.path.isdir(self.h.c.path('mem:_mov.dbf')))

    def test_without_tmp_directory_is_fatal(self):
        rc, out, _ = self.h.c.run()
        self.assertEqual(rc, 1)
        self.assertTrue(out.endswith(b'(recebida em 2024-03-05 13:58:40)Error DBFCDX/1004  Create error: '
                                     b'tmp\\_mov.dbf' + CRLF + b'(DOS Error 3) (Quit) '), out)


if __name__ == '__main__':
    unittest.main()
