"""The store registry: which rows are visited and stamped, in which order,
and what happens when another program holds a registry row."""

import datetime
import os
import re
import threading
import time
import unittest

import chain
from chain import Chain, read_dbf, write_dbf

TS = datetime.datetime
CRLF = b'\r\n'
OLD = TS(2024, 1, 1, 8, 0, 0)
RUN = TS(2024, 3, 5, 14, 5, 12)


def add_store(c, name, products=1):
    """A store directory with a product table of `products` rows, dated today."""
    text = c.add_dir(name)
    path = c.path(name, 'se_prod.dbf')
    write_dbf(path, chain.product_fields(), [dict(pcod=i + 1, peatual=i) for i in range(products)])
    chain.set_mtime(path, '2024-03-05 10:00:00')
    return text


def visited(out):
    """Directories in the order their product table was visited."""
    return re.findall(rb'\r\n(?:Processara |Sem alteracoes em )(.*?)se_prod \(recebida em', out)


class RegistryTest(unittest.TestCase):
    def setUp(self):
        self.c = Chain()
        self.addCleanup(self.c.cleanup)
        write_dbf(os.path.join(self.c.central_dir, 'se_prdlj.dbf'), chain.balance_fields(), [])

    def registry(self):
        return read_dbf(os.path.join(self.c.central_dir, 'qb_sync.dbf'))

    def test_rows_taken_in_record_order(self):
        c = self.c
        rows = [
            (3, add_store(c, 'loja3'), OLD),
            (0, add_store(c, 'zero'), OLD),            # store number not positive
            (-2, add_store(c, 'negativo'), OLD),
            (4, '   ', OLD),                           # blank directory
            (2, '  ' + add_store(c, 'loja2') + '  ', OLD),  # blanks trimmed on use
            (3, add_store(c, 'duplicada'), OLD),       # second row of store 3
            (5, add_store(c, 'apagada'), OLD),         # marked deleted: still a store
        ]
        c.write_registry(rows, deleted={6})
        rc, out, err = c.run()
        self.assertEqual((rc, err), (0, b''))
        self.assertEqual(visited(out), [b'loja3\\', b'loja2\\', b'apagada\\'])
        self.assertEqual([r['FDATAREF'] for r in self.registry()], [RUN, OLD, OLD, OLD, RUN, OLD, RUN])
        self.assertEqual([r['_deleted'] for r in self.registry()], [False] * 6 + [True])
        for name in ('zero', 'negativo', 'duplicada'):
            self.assertFalse(os.path.exists(c.path(name, 'se_prod.sync')), name)
        # The run log names each store by its number.
        log = read_dbf(os.path.join(c.central_dir, 'sync_log.dbf'))
        self.assertEqual([(r['FLOJA'], r['DIRETORIO']) for r in log],
                         [(3, 'loja3\\'), (2, 'loja2\\'), (5, 'apagada\\')])

    def test_empty_registry_ends_after_start_up(self):
        self.c.write_registry([(0, 'x\\', OLD)])
        rc, out, _ = self.c.run()
        self.assertEqual((rc, out), (0, CRLF + b'r_velt=central\\' + CRLF))
        self.assertEqual(sorted(os.listdir(self.c.central_dir)), ['qb_sync.dbf', 'se_prdlj.dbf'])
        self.assertEqual(self.registry()[0]['FDATAREF'], OLD)

    def test_store_without_tables_is_skipped_silently(self):
        self.c.write_registry([(7, self.c.add_dir('vazia'), OLD)])
        rc, out, _ = self.c.run()
        self.assertEqual((rc, out), (0, CRLF + b'r_velt=central\\' + CRLF))
        self.assertEqual(os.listdir(self.c.path('vazia')), [])
        self.assertEqual(self.registry()[0]['FDATAREF'], RUN)

    def test_long_directory_is_cut_in_the_run_log_only(self):
        name = 'uma_loja_de_nome_bem_comprido'
        self.c.write_registry([(2, add_store(self.c, name), OLD)])
        rc, out, _ = self.c.run()
        self.assertEqual(rc, 0)
        self.assertEqual(visited(out), [name.encode() + b'\\'])
        log = read_dbf(os.path.join(self.c.central_dir, 'sync_log.dbf'))
        self.assertEqual(log[0]['DIRETORIO'], (name + '\\')[:20])
        size = os.path.getsize(self.c.path(name, 'se_prod.dbf'))
        self.assertTrue(self.c.read(name, 'se_prod.sync').startswith(b'%d|2024/03/05|10:00:00\r\n' % size))

    def test_row_already_stamped_is_not_locked(self):
        # Another program holds the row locked; a row that already carries the
        # run's timestamp is not written, so the run goes on.
        self.c.write_registry([(2, add_store(self.c, 'loja2'), RUN)])
        path = os.path.join(self.c.central_dir, 'qb_sync.dbf')
        _, _, header_length, record_length, _ = chain.dbf_header(path)
        offset = chain.record_lock_offset(1, indexed=False, header_length=header_length,
                                          record_length=record_length)
        with chain.hold_record_lock(path, offset):
            rc, out, err = self.c.run()
        self.assertEqual((rc, err), (0, b''))
        self.assertEqual(visited(out), [b'loja2\\'])

    def test_locked_row_to_stamp_is_fatal(self):
        self.c.write_registry([(2, add_store(self.c, 'loja2'), OLD)])
        path = os.path.join(self.c.central_dir, 'qb_sync.dbf')
        _, _, header_length, record_length, _ = chain.dbf_header(path)
        offset = chain.record_lock_offset(1, indexed=False, header_length=header_length,
                                          record_length=record_length)
        with chain.hold_record_lock(path, offset):
            rc, out, err = self.c.run()
        self.assertEqual(rc, 1)
        self.assertRegex(out, re.escape(CRLF + b'r_velt=central\\' + CRLF) +
                         rb'Error DBFCDX/1022  Lock required: [^\r\n]*qb_sync\.dbf \(Quit[^)]*\) $')
        self.assertRegex(err, rb'^\r\nError DBFCDX/1022  Lock required: [^\r\n]*qb_sync\.dbf'
                              rb'(\r\nCalled from [A-Z_()]+\(\d+\)  )*\r\nCalled from MAIN\(\d+\)  $')
        self.assertEqual(self.registry()[0]['FDATAREF'], OLD)
        self.assertFalse(os.path.exists(self.c.path('loja2', 'se_prod.sync')))

    def test_registry_held_exclusively_is_fatal(self):
        self.c.write_registry([(2, add_store(self.c, 'loja2'), OLD)])
        with chain.hold_exclusive(os.path.join(self.c.central_dir, 'qb_sync.dbf')):
            rc, out, err = self.c.run()
        self.assertEqual(rc, 1)
        self.assertIn(b'Error DBCMD/2001  Workarea not in use', out)
        # The report names no file; the line after it names the open that
        # failed quietly before it, and why.
        self.assertRegex(err, rb'\r\nCalled from MAIN\(\d+\)  \r\n'
                              rb'Last table open refused before the error: central\\qb_sync\.dbf \(DOS Error 32\)$')

    def test_run_that_waits_for_another_says_so_on_standard_error(self):
        c = self.c
        c.write_registry([(2, add_store(c, 'loja2'), OLD)])
        rc, quiet_out, err = c.run()  # the same run without waiting, for its report
        self.assertEqual((rc, err), (0, b''))
        # The chain as it was before that run.
        os.remove(c.path('loja2', 'se_prod.sync'))
        os.remove(os.path.join(c.central_dir, 'se_prdlj.cdx'))
        write_dbf(os.path.join(c.central_dir, 'se_prdlj.dbf'), chain.balance_fields(), [])
        c.write_registry([(2, 'loja2\\', OLD)])
        guard = 0x7FFFFFFE00000000  # the byte another run holds while it runs
        result = {}
        with chain.hold_record_lock(os.path.join(c.central_dir, 'qb_sync.dbf'), guard):
            runner = threading.Thread(target=lambda: result.update(zip(('rc', 'out', 'err'), c.run())))
            runner.start()
            # Well past the program's patience of a few seconds: a loaded
            # machine may take seconds more to start the run.
            time.sleep(12)
            self.assertTrue(runner.is_alive(), 'the run did not wait for the guard')
        runner.join(120)
        self.assertEqual(result['rc'], 0)
        self.assertEqual(result['out'], quiet_out)  # the report is the run's own
        said = b'\r\nWaiting for another run to end (it holds central\\qb_sync.dbf)'
        if chain.WINE:
            # Wine never ends a timed wait on the frozen clock these tests
            # run under: the run waits without the word.
            self.assertIn(result['err'], (said, b''))
        else:
            self.assertEqual(result['err'], said)

if __name__ == '__main__':
    unittest.main()
