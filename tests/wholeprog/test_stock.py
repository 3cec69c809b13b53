"""The stock snapshot job: progress over thousands of products, the balance
rows it adds and updates, and the runs other programs make fail (a product
table held, the balance table missing, a balance row or new row locked)."""

import datetime
import os
import re
import unittest

import chain
from chain import Chain, read_dbf, write_dbf

TS = datetime.datetime
CRLF = b'\r\n'
START = CRLF + b'r_velt=central\\' + CRLF


def write_products(path, rows, when='2024-03-05 10:00:00'):
    write_dbf(path, chain.product_fields(), rows)
    chain.set_mtime(path, when)


def visit_header(path_text, at=b'2024-03-05 14:05:12', word=b'Processara ', received=b'2024-03-05 10:00:00'):
    return (CRLF + CRLF + b'============= em ' + at + b' :' + CRLF + word + path_text +
            b' (recebida em ' + received + b')')


PROGRESS = CRLF + b'2024/03/05 14:05 Syncronizando Saldos Lojas... '


class StockJobTest(unittest.TestCase):
    def setUp(self):
        self.c = Chain()
        self.addCleanup(self.c.cleanup)
        self.balance = os.path.join(self.c.central_dir, 'se_prdlj.dbf')
        self.cdx = os.path.join(self.c.central_dir, 'se_prdlj.cdx')
        self.product = os.path.join(self.c.central_dir, 'se_prod.dbf')

    def assert_index_right(self):
        # The tag against the table, by the engine's own checker (when built;
        # test_created_tag_passes_the_index_check reports its absence).
        result = chain.check_indexes(self.balance)
        if result is not None:
            self.assertEqual(result[0], 0, result[1])

    def balance_rows(self):
        return [(r['PCOD'], r['FLOJA'], r['PEATUAL']) for r in read_dbf(self.balance)]

    def test_thousands_of_products(self):
        # Products 1..3000 of store 1; the balance knows 1..1200, half of them
        # with another stock, and store 2's rows for the same codes.
        write_dbf(self.balance, chain.balance_fields(),
                  [dict(pcod=i, floja=1, peatual=i if i % 2 else i + 0.5) for i in range(1, 1201)] +
                  [dict(pcod=i, floja=2, peatual=-1) for i in range(1, 1201, 7)])
        write_products(self.product, [dict(pcod=i, peatual=i, pdatacad=datetime.date(2020, 1, 1))
                                      for i in range(1, 3001)])
        rc, out, err = self.c.run()
        self.assertEqual((rc, err), (0, b''))
        self.assertEqual(out, START + visit_header(b'central\\se_prod') +
                         PROGRESS + b'33.33% 66.67% 100.00% 100% ' +
                         CRLF + b'Atualizou       2.400 registros' +
                         CRLF + b'Processou       3.000 registros em 0s')
        self.assertTrue(self.c.read('central', 'se_prod.sync').endswith(
            b'Processou       3.000 registros' + CRLF +
            b'Adicionou       1.800 registros na tabela de saldos' + CRLF +
            b'Atualizou         600 registros' + CRLF + b'Tempo Gasto: 0s'))
        rows = read_dbf(self.balance)
        self.assertEqual(len(rows), 1200 + 172 + 1800)
        store1 = {r['PCOD']: r for r in rows if r['FLOJA'] == 1}
        self.assertEqual(sorted(store1), list(range(1, 3001)))
        self.assertTrue(all(r['PEATUAL'] == code for code, r in store1.items()))
        self.assertTrue(all(r['PEATUAL'] == -1 for r in rows if r['FLOJA'] == 2))
        keys = chain.index_keys(self.cdx, 'SE_PRDLJ')
        self.assertEqual(len(keys), len(rows))
        self.assertEqual([k for k, _ in keys], sorted('%6d%4d' % (r['PCOD'], r['FLOJA']) for r in rows))
        self.assertEqual([n for k, n in keys if k == '  3000   1'], [len(rows)])
        self.assert_index_right()

    def test_product_table_held_by_another_program(self):
        # Store 2's product table opens exclusively, so any other opener keeps
        # the job out; store 1's opens shared and is read alongside.
        c = self.c
        write_dbf(self.balance, chain.balance_fields(), [])
        write_products(self.product, [dict(pcod=1, peatual=1), dict(pcod=2, peatual=2)])
        loja2 = c.add_dir('loja2')
        store2 = c.path('loja2', 'se_prod.dbf')
        write_products(store2, [dict(pcod=1, peatual=10), dict(pcod=3, peatual=30)])
        c.write_registry([(1, 'central\\', None), (2, loja2, None)])
        previous = b'100|2024/03/05|09:00:00' + CRLF + b'older history'
        with open(c.path('loja2', 'se_prod.sync'), 'wb') as f:
            f.write(previous)

        with chain.hold_shared(self.product), chain.hold_shared(store2):
            rc, out, err = c.run()
        self.assertEqual((rc, err), (0, b''))
        self.assertEqual(out, START +
                         visit_header(b'central\\se_prod') + PROGRESS + b'100% ' +
                         CRLF + b'Atualizou           2 registros' + CRLF + b'Processou           2 registros em 0s' +
                         visit_header(b'loja2\\se_prod') + PROGRESS + b'100% ' +
                         CRLF + b'Nao conseguiu acessar loja2\\se_prod')
        # The visit is not recorded as done: the signature stays the old one.
        self.assertEqual(c.read('loja2', 'se_prod.sync'), b'100|2024/03/05|09:00:00' + CRLF + CRLF +
                         b'Data Hora Inicio: 2024-03-05 14:05:12' + CRLF +
                         b'Data Hora Fim: 2024-03-05 14:05:12' + CRLF +
                         b'Processou           0 registros' + CRLF +
                         b'Atualizou           0 registros' + CRLF +
                         b'Tempo Gasto: 0s')
        self.assertEqual(self.balance_rows(), [(1, 1, 1), (2, 1, 2)])
        log = read_dbf(os.path.join(c.central_dir, 'sync_log.dbf'))
        self.assertEqual([(r['FLOJA'], r['REGISTROS'], r['DATAFECH']) for r in log],
                         [(1, 2, TS(2024, 3, 5, 14, 5, 12)), (2, 0, TS(2024, 3, 5, 14, 5, 12))])

        # Later the same day, with the table free, the store is processed.
        rc, out, _ = c.run('2024-03-05 15:00:00')
        self.assertEqual(rc, 0)
        self.assertIn(visit_header(b'central\\se_prod', b'2024-03-05 15:00:00', b'Sem alteracoes em '), out)
        self.assertIn(visit_header(b'loja2\\se_prod', b'2024-03-05 15:00:00'), out)
        self.assertTrue(out.endswith(CRLF + b'Processou           2 registros em 0s'), out)
        self.assertEqual(self.balance_rows(), [(1, 1, 1), (2, 1, 2), (1, 2, 10), (3, 2, 30)])

    def test_movements_of_a_store_whose_products_could_not_be_read_are_done_again(self):
        # Store 2's product table is held on the night its movements change:
        # the movement job still runs, but neither visit counts as done, so
        # the next run adds the product rows and then gives them their totals.
        c = self.c
        write_dbf(self.balance, chain.balance_fields(), [])
        c.write_registry([(2, c.add_dir('loja2'), None)])
        store2 = c.path('loja2', 'se_prod.dbf')
        write_products(store2, [dict(pcod=3, peatual=30)])
        movements = c.path('loja2', 'se_movnf.dbf')
        write_dbf(movements, chain.movement_fields(),
                  [dict(pCod=3, mFgEs='S', mQuant=4, mData=datetime.date(2024, 3, 1), mTipoVen='1',
                        mCodForC=100, fNumPed=1, mfNum=1)])
        chain.set_mtime(movements, '2024-03-05 11:00:00')
        previous = b'7|2024/03/04|09:00:00' + CRLF + b'older history'
        with open(c.path('loja2', 'se_movnf.sync'), 'wb') as f:
            f.write(previous)

        with chain.hold_shared(store2):
            rc, out, err = c.run()
        self.assertEqual((rc, err), (0, b''))
        self.assertTrue(out.endswith(visit_header(b'loja2\\se_movnf', received=b'2024-03-05 11:00:00') +
                                     CRLF + b'Atualizou           0 registros' +
                                     CRLF + b'Processou           1 registros em 0s'), out)
        # Both keep the signature they had before the run (none, and the old one).
        self.assertTrue(c.read('loja2', 'se_prod.sync').startswith(CRLF + CRLF + b'Data Hora Inicio: '))
        self.assertTrue(c.read('loja2', 'se_movnf.sync').startswith(
            b'7|2024/03/04|09:00:00' + CRLF + CRLF + b'Data Hora Inicio: 2024-03-05 14:05:12' + CRLF))
        self.assertEqual(read_dbf(self.balance), [])

        rc, out, _ = c.run('2024-03-05 15:00:00')
        self.assertEqual(rc, 0)
        self.assertIn(visit_header(b'loja2\\se_prod', b'2024-03-05 15:00:00'), out)
        self.assertIn(visit_header(b'loja2\\se_movnf', b'2024-03-05 15:00:00', received=b'2024-03-05 11:00:00'), out)
        (row,) = read_dbf(self.balance)
        self.assertEqual((row['PCOD'], row['FLOJA'], row['PEATUAL'], row['SS'], row['SST1']), (3, 2, 30, 4, 4))
        size = os.path.getsize(movements)
        self.assertTrue(c.read('loja2', 'se_movnf.sync').startswith(b'%d|2024/03/05|11:00:00' % size))

        # Done now: the third run finds both unchanged.
        rc, out, _ = c.run('2024-03-05 16:00:00')
        self.assertEqual(out.count(b'Sem alteracoes em loja2\\'), 2, out)

    def test_empty_product_table_is_done(self):
        # A table that opens but holds no product ends like an unopenable
        # one on the report, yet its visit counts as done.
        write_dbf(self.balance, chain.balance_fields(), [])
        write_products(self.product, [])
        rc, out, _ = self.c.run()
        self.assertEqual(rc, 0)
        self.assertTrue(out.endswith(PROGRESS + b'100% ' + CRLF + b'Nao conseguiu acessar central\\se_prod'), out)
        size = os.path.getsize(self.product)
        self.assertTrue(self.c.read('central', 'se_prod.sync').startswith(b'%d|2024/03/05|10:00:00' % size))
        rc, out, _ = self.c.run('2024-03-05 15:00:00')
        self.assertIn(b'Sem alteracoes em central\\se_prod', out)

    def test_products_marked_deleted_count(self):
        write_dbf(self.balance, chain.balance_fields(), [dict(pcod=2, floja=1, peatual=0)],
                  deleted={0})
        write_dbf(self.product, chain.product_fields(), [dict(pcod=1, peatual=4), dict(pcod=2, peatual=6)],
                  deleted={1})
        chain.set_mtime(self.product, '2024-03-05 10:00:00')
        rc, out, _ = self.c.run()
        self.assertEqual(rc, 0)
        self.assertTrue(out.endswith(CRLF + b'Atualizou           2 registros' +
                                     CRLF + b'Processou           2 registros em 0s'), out)
        self.assertEqual([(r['PCOD'], r['PEATUAL'], r['_deleted']) for r in read_dbf(self.balance)],
                         [(2, 6, True), (1, 4, False)])

    def test_missing_balance_table_is_fatal(self):
        write_products(self.product, [dict(pcod=1, peatual=1)])
        rc, out, err = self.c.run()
        self.assertEqual(rc, 1)
        self.assertRegex(out, re.escape(START + visit_header(b'central\\se_prod')) +
                         rb'(\r\n2024/03/05 14:05 Syncronizando Saldos Lojas\.\.\. )?'
                         rb'Error DBFCDX/1001  Open error: [^\r\n]*se_prdlj\.dbf\r\n\(DOS Error 2\) \(Quit[^)]*\) $')
        self.assertRegex(err, rb'^\r\nError DBFCDX/1001  Open error: [^\r\n]*se_prdlj\.dbf \(DOS Error 2\)'
                              rb'\r\nCalled from ABRA\(\d+\)  (\r\nCalled from [A-Z_]+\(\d+\)  )*'
                              rb'\r\nCalled from MAIN\(\d+\)  $')
        # The visit did not end: the next run tries again.
        self.assertTrue(self.c.read('central', 'se_prod.sync').startswith(CRLF + CRLF))

    def test_locked_balance_row_is_fatal_and_the_table_stays_changed(self):
        c = self.c
        write_dbf(self.balance, chain.balance_fields(), [dict(pcod=1, floja=1, peatual=1),
                                                         dict(pcod=2, floja=1, peatual=2)])
        write_products(self.product, [dict(pcod=1, peatual=1), dict(pcod=2, peatual=2)])
        self.assertEqual(c.run()[0], 0)
        signature = c.read('central', 'se_prod.sync').split(CRLF)[0]

        write_products(self.product, [dict(pcod=1, peatual=1), dict(pcod=2, peatual=5)], '2024-03-05 11:00:00')
        with chain.hold_record_lock(self.balance, chain.record_lock_offset(2)):
            rc, out, err = c.run('2024-03-05 12:00:00')
        self.assertEqual(rc, 1)
        self.assertRegex(out, rb'\r\nProcessara central\\se_prod \(recebida em 2024-03-05 11:00:00\)'
                              rb'\r\n2024/03/05 12:00 Syncronizando Saldos Lojas\.\.\. '
                              rb'Error DBFCDX/1022  Lock required: [^\r\n]*se_prdlj\.dbf \(Quit[^)]*\) $')
        self.assertRegex(err, rb'^\r\nError DBFCDX/1022  Lock required: [^\r\n]*se_prdlj\.dbf'
                              rb'(\r\nCalled from [A-Z_]+\(\d+\)  )+$')
        self.assertIn(b'\r\nCalled from MAIN(', err)
        self.assertEqual(self.balance_rows(), [(1, 1, 1), (2, 1, 2)])
        self.assertEqual(c.read('central', 'se_prod.sync').split(CRLF)[0], signature)

        rc, out, _ = c.run('2024-03-05 12:30:00')
        self.assertEqual(rc, 0)
        self.assertIn(b'Processara central\\se_prod (recebida em 2024-03-05 11:00:00)', out)
        self.assertEqual(self.balance_rows(), [(1, 1, 1), (2, 1, 5)])
        self.assert_index_right()

    def test_refused_append_is_fatal(self):
        c = self.c
        write_dbf(self.balance, chain.balance_fields(), [dict(pcod=1, floja=1, peatual=1)])
        write_products(self.product, [dict(pcod=1, peatual=1)])
        self.assertEqual(c.run()[0], 0)

        write_products(self.product, [dict(pcod=1, peatual=1), dict(pcod=2, peatual=2)], '2024-03-05 11:00:00')
        with chain.hold_record_lock(self.balance, chain.record_lock_offset(2)):
            rc, out, err = c.run('2024-03-05 12:00:00')
        self.assertEqual(rc, 1)
        self.assertRegex(out, rb'Error DBFCDX/1024  Append lock failed: [^\r\n]*se_prdlj\.dbf \(Quit[^)]*\) $')
        self.assertRegex(err, rb'^\r\nError DBFCDX/1024  Append lock failed: [^\r\n]*se_prdlj\.dbf'
                              rb'\r\nCalled from ATUALIZASALDOS\(\d+\)  \r\nCalled from MAIN\(\d+\)  $')
        self.assertEqual(self.balance_rows(), [(1, 1, 1)])
        self.assertEqual(len(chain.index_keys(self.cdx, 'SE_PRDLJ')), 1)
        self.assert_index_right()

        rc, out, _ = c.run('2024-03-05 12:30:00')
        self.assertEqual(rc, 0)
        self.assertIn(b'Processara central\\se_prod', out)
        self.assertEqual(self.balance_rows(), [(1, 1, 1), (2, 1, 2)])
        self.assert_index_right()

    def test_created_tag_passes_the_index_check(self):
        write_dbf(self.balance, chain.balance_fields(), [dict(pcod=9, floja=1, peatual=1)])
        write_products(self.product, [dict(pcod=i, peatual=i) for i in range(20, 0, -1)])
        self.assertEqual(self.c.run()[0], 0)
        result = chain.check_indexes(self.balance)
        if result is None:
            self.skipTest('cdxcheck is not built')
        self.assertEqual(result[0], 0, result[1])


if __name__ == '__main__':
    unittest.main()
