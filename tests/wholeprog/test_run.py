"""A run of the program over the head office's own tables: start-up, the
registry it creates, the report, the signature file, the run log and the
program log, over three runs (first, again the same day, the next day)."""

import datetime
import os
import shutil
import unittest

import chain
from chain import Chain, read_dbf, write_dbf

TS = datetime.datetime
CRLF = b'\r\n'


def start_lines(central=b'central\\'):
    return CRLF + b'r_velt=' + central + CRLF


class EmptyCentralTest(unittest.TestCase):
    def test_first_run_creates_registry_and_visits_nothing(self):
        with Chain() as c:
            write_dbf(os.path.join(c.central_dir, 'se_prdlj.dbf'), chain.balance_fields(), [])
            rc, out, err = c.run()
            self.assertEqual((rc, out, err), (0, start_lines(), b''))
            self.assertEqual(read_dbf(os.path.join(c.central_dir, 'qb_sync.dbf')),
                             [{'FLOJA': 1, 'DIRETORIO': 'central\\', 'FDATAREF': TS(2024, 3, 5, 14, 5, 12),
                               '_deleted': False}])
            # No store table was found: no run log, no signature, no progress message.
            self.assertEqual(sorted(os.listdir(c.central_dir)), ['qb_sync.dbf', 'se_prdlj.dbf'])
            self.assertFalse(os.path.exists(c.log_path))

    def test_registry_structure(self):
        with Chain() as c:
            c.run()
            path = os.path.join(c.central_dir, 'qb_sync.dbf')
            version, count, header_length, record_length, _ = chain.dbf_header(path)
            self.assertEqual((version, count, header_length, record_length), (3, 1, 32 + 3 * 32 + 1, 1 + 4 + 50 + 8))
            with open(path, 'rb') as f:
                data = f.read()
            descriptors = [data[32 + 32 * i:64 + 32 * i] for i in range(3)]
            self.assertEqual([(d[:11].rstrip(b'\0'), d[11:12], d[16], d[18]) for d in descriptors],
                             [(b'FLOJA', b'I', 4, 4), (b'DIRETORIO', b'C', 50, 0), (b'FDATAREF', b'@', 8, 4)])

    def test_default_central_directory(self):
        # Without the setting the central directory is "c:\marzel\": relative
        # to the working directory on Linux, on drive C: on Windows (and Wine).
        with Chain() as c:
            os.remove(c.path('quib_getenv.ini'))
            central = os.path.join(chain.wine_drive_c(), 'marzel') if chain.WINE else c.path('c:', 'marzel')
            os.makedirs(central)
            self.addCleanup(shutil.rmtree, central, True)
            rc, out, _ = c.run()
            self.assertEqual((rc, out), (0, start_lines(b'c:\\marzel\\')))
            self.assertEqual(read_dbf(os.path.join(central, 'qb_sync.dbf'))[0]['DIRETORIO'], 'c:\\marzel\\')


class ArgumentsTest(unittest.TestCase):
    def test_asked_what_it_is_the_program_answers_and_touches_nothing(self):
        with Chain() as c:
            os.remove(c.path('quib_getenv.ini'))
            before = sorted(os.listdir(c.root)), sorted(os.listdir(c.central_dir))
            usage = r'^usage: zova_divavizurov\n(.+\n)+zova_divavizurov \S+\n$'
            version = r'^zova_divavizurov \S+\n$'
            for args, answer in ((['--help'], usage), (['/?'], usage), (['--version'], version),
                                 (['x', '--version'], version)):
                with self.subTest(args):
                    rc, out, err = c.run(args=args)
                    self.assertEqual((rc, err), (0, b''))
                    self.assertRegex(out.decode('latin-1').replace('\r\n', '\n'), answer)
                    self.assertEqual((sorted(os.listdir(c.root)), sorted(os.listdir(c.central_dir))), before)
            # Any other argument is ignored: a normal run.
            c.write_settings(c.central_text)
            write_dbf(os.path.join(c.central_dir, 'se_prdlj.dbf'), chain.balance_fields(), [])
            rc, out, err = c.run(args=['--central', 'x'])
            self.assertEqual((rc, out, err), (0, start_lines(), b''))
            self.assertTrue(os.path.exists(os.path.join(c.central_dir, 'qb_sync.dbf')))


class HeadOfficeStockTest(unittest.TestCase):
    """Store 1 (the central directory) with a product table and no movement table."""

    PRODUCT_TIME = '2024-03-05 13:58:40'

    def setUp(self):
        self.c = Chain()
        self.addCleanup(self.c.cleanup)
        self.balance = os.path.join(self.c.central_dir, 'se_prdlj.dbf')
        self.product = os.path.join(self.c.central_dir, 'se_prod.dbf')
        write_dbf(self.balance, chain.balance_fields(), [
            dict(pcod=1, floja=1, peatual=5, fdataref=TS(2024, 1, 1, 8, 0, 0)),  # unchanged stock
            dict(pcod=2, floja=1, peatual=3, fdataref=TS(2024, 1, 1, 8, 0, 0)),  # stock changes
            dict(pcod=3, floja=2, peatual=9),                                     # another store's row
        ])
        write_dbf(self.product, chain.product_fields(), [
            dict(pcod=1, pnome='A', peatual=5, pdatacad=datetime.date(2020, 1, 1)),
            dict(pcod=2, pnome='B', peatual=7.25, pdatacad=datetime.date(2020, 1, 2)),
            dict(pcod=3, pnome='C', peatual=1.5, pdatacad=datetime.date(2023, 5, 6)),  # new for store 1
        ])
        chain.set_mtime(self.product, self.PRODUCT_TIME)
        self.size = os.path.getsize(self.product)
        self.signature = b'%d|2024/03/05|13:58:40' % self.size

    def sync_file(self):
        return self.c.read('central', 'se_prod.sync')

    def test_first_run_processes_the_product_table(self):
        rc, out, err = self.c.run()
        self.assertEqual((rc, err), (0, b''))
        self.assertEqual(out, start_lines() + CRLF + CRLF +
                         b'============= em 2024-03-05 14:05:12 :' + CRLF +
                         b'Processara central\\se_prod (recebida em 2024-03-05 13:58:40)' + CRLF +
                         b'2024/03/05 14:05 Syncronizando Saldos Lojas... 100% ' + CRLF +
                         b'Atualizou           2 registros' + CRLF +
                         b'Processou           3 registros em 0s')
        self.assertEqual(self.sync_file(), self.signature + CRLF + CRLF +
                         b'Data Hora Inicio: 2024-03-05 14:05:12' + CRLF +
                         b'Data Hora Fim: 2024-03-05 14:05:12' + CRLF +
                         b'Processou           3 registros' + CRLF +
                         b'Adicionou           1 registros na tabela de saldos' + CRLF +
                         b'Atualizou           1 registros' + CRLF +
                         b'Tempo Gasto: 0s')
        table_time = TS(2024, 3, 5, 13, 58, 40)
        rows = [(r['PCOD'], r['FLOJA'], r['PEATUAL'], r['FDATAREF'], r['PDATACAD']) for r in read_dbf(self.balance)]
        self.assertEqual(rows, [
            (1, 1, 5, TS(2024, 1, 1, 8, 0, 0), None),        # equal stock: fdataref not refreshed
            (2, 1, 7.25, table_time, None),
            (3, 2, 9, None, None),
            (3, 1, 1.5, table_time, datetime.date(2023, 5, 6)),
        ])
        self.assertEqual(read_dbf(os.path.join(self.c.central_dir, 'sync_log.dbf')), [{
            'FLOJA': 1, 'DIRETORIO': 'central\\', 'TABELA': 'se_prod', 'FDATAREF': table_time, 'SITUACAO': '',
            'DATAOPEN': TS(2024, 3, 5, 14, 5, 12), 'DATAFECH': TS(2024, 3, 5, 14, 5, 12),
            'REGISTROS': 3, 'ADICOES': 1, 'UPDATES': 1, '_deleted': False}])
        with open(self.c.log_path, 'rb') as f:
            self.assertEqual(f.read(), b'2024/03/05 14:05 Syncronizando Saldos Lojas... ' + CRLF)
        # The tag the job needs was created, and another reader sees its keys.
        cdx = os.path.join(self.c.central_dir, 'se_prdlj.cdx')
        self.assertEqual(chain.index_tags(cdx), ['SE_PRDLJ'])
        self.assertEqual(chain.index_keys(cdx, 'SE_PRDLJ'),
                         [('     1   1', 1), ('     2   1', 2), ('     3   1', 4), ('     3   2', 3)])
        self.assertEqual(chain.dbf_header(self.balance)[4] & 1, 1)  # structural index flag
        checked = chain.check_indexes(self.balance)
        if checked is not None:
            self.assertEqual(checked[0], 0, checked[1])

    def test_runs_the_same_day_and_the_next(self):
        self.c.run()
        first_sync = self.sync_file()

        # Same day, nothing changed: the visit is recorded, nothing processed.
        rc, out, _ = self.c.run('2024-03-05 15:00:00')
        self.assertEqual(rc, 0)
        self.assertEqual(out, start_lines() + CRLF + CRLF +
                         b'============= em 2024-03-05 15:00:00 :' + CRLF +
                         b'Sem alteracoes em central\\se_prod (recebida em 2024-03-05 13:58:40)')
        self.assertEqual(self.sync_file(), self.signature + CRLF + CRLF + first_sync + CRLF +
                         b'2024-03-05 15:00:00 => Sem alteracoes em central\\se_prod (recebida em 2024-03-05 13:58:40)')
        log = read_dbf(os.path.join(self.c.central_dir, 'sync_log.dbf'))
        self.assertEqual(len(log), 2)
        self.assertEqual((log[1]['DATAOPEN'], log[1]['DATAFECH'], log[1]['REGISTROS']),
                         (TS(2024, 3, 5, 15, 0, 0), None, 0))
        self.assertEqual(read_dbf(os.path.join(self.c.central_dir, 'qb_sync.dbf'))[0]['FDATAREF'],
                         TS(2024, 3, 5, 15, 0, 0))
        balance_before = read_dbf(self.balance)

        # Next day the table (dated yesterday) counts as changed again; no
        # stock moved, so nothing is added or updated.
        rc, out, _ = self.c.run('2024-03-06 09:00:00')
        self.assertEqual(rc, 0)
        self.assertEqual(out, start_lines() + CRLF + CRLF +
                         b'============= em 2024-03-06 09:00:00 :' + CRLF +
                         b'Processara central\\se_prod (recebida em 2024-03-05 13:58:40)' + CRLF +
                         b'2024/03/06 09:00 Syncronizando Saldos Lojas... 100% ' + CRLF +
                         b'Atualizou           0 registros' + CRLF +
                         b'Processou           3 registros em 0s')
        self.assertEqual(self.sync_file(), self.signature + CRLF + CRLF +
                         b'Data Hora Inicio: 2024-03-06 09:00:00' + CRLF +
                         b'Data Hora Fim: 2024-03-06 09:00:00' + CRLF +
                         b'Processou           3 registros' + CRLF +
                         b'Atualizou           0 registros' + CRLF +
                         b'Tempo Gasto: 0s')
        self.assertEqual(read_dbf(self.balance), balance_before)
        with open(self.c.log_path, 'rb') as f:
            self.assertEqual(f.read(), b'2024/03/05 14:05 Syncronizando Saldos Lojas... ' + CRLF +
                             b'2024/03/06 09:00 Syncronizando Saldos Lojas... ' + CRLF)

    def test_elapsed_time_of_a_running_clock(self):
        # A running clock: the visit takes a fraction of a second, printed as 0s.
        rc, out, _ = self.c.run('@2024-03-05 14:05:12')
        self.assertEqual(rc, 0)
        self.assertTrue(out.endswith(b'Processou           3 registros em 0s'), out)

    def test_signature_file_decides(self):
        # Each case: the signature file before a same-day run, and whether the
        # table then counts as changed.
        sig = self.signature
        cases = [
            (None, True),                                    # never visited
            (sig + CRLF + b'history', False),
            (b'  ' + sig + b'  ' + CRLF, False),             # blanks around the line
            (sig + b':99' + CRLF, False),                    # time compared by 8 characters
            (b'%d|2024/03/05' % self.size, True),            # no time token
            (b'1234', True),                                 # no date: earlier than today
            (b'%d|2024/03/05|13:58:41' % self.size, True),
            (b'%d|2024/03/05|13:58:40' % (self.size + 1), True),
            (b'%d|2024/3/5|13:58:40' % self.size, False),    # dates read by runs of digits
            (b'', True),
        ]
        sync_path = os.path.join(self.c.central_dir, 'se_prod.sync')
        for content, changed in cases:
            with self.subTest(content=content):
                if content is None:
                    if os.path.exists(sync_path):
                        os.remove(sync_path)
                else:
                    with open(sync_path, 'wb') as f:
                        f.write(content)
                rc, out, _ = self.c.run('2024-03-05 15:00:00')
                self.assertEqual(rc, 0)
                word = b'Processara ' if changed else b'Sem alteracoes em '
                self.assertIn(CRLF + word + b'central\\se_prod (recebida em 2024-03-05 13:58:40)', out)
                self.assertEqual(b'Syncronizando' in out, changed)


if __name__ == '__main__':
    unittest.main()
