"""The movement aggregation job over store movement tables: classification of
movements, age periods, trend, entry dates, the rule that decides whether a
balance row is rewritten, and the index left on the balance table."""

import datetime
import os
import random
import unittest

import chain
from chain import Chain, read_dbf, write_dbf
import movement_fixtures as mf
from movement_fixtures import CRLF, OLD_TS, TABLE_TS, TODAY, balance, mov

D = datetime.date


def days_ago(n):
    return TODAY - datetime.timedelta(days=n)


# Movements that exercise every branch; the same table serves store 1 (the
# central directory) and store 2, which differ only in the transfer rule.
MOVEMENTS = [
    # 3: sales of 10, 20, 30, 40 from the oldest period to the newest.
    mov(3, 'S', 10, age=300), mov(3, 'S', 20, age=200), mov(3, 'S', 30, age=100), mov(3, 'S', 40, age=10),
    # 4: sales in one period only.
    mov(4, 'S', 5, age=10), mov(4, 'S', 7, age=20),
    # 5: kind "C" never counts; kind "B" counts without order or document number.
    mov(5, 'E', 100, kind='C'), mov(5, 'S', 100, kind='C'),
    mov(5, 'E', 3, kind='B', order=0, doc=0), mov(5, 'S', 4, kind='B', order=0, doc=0),
    mov(5, 'S', 2, kind='B', forc=5),
    # 6: exits to counterparts 2..7 are transfers in store 1 only; kind "6" everywhere.
    mov(6, 'S', 8, forc=5), mov(6, 'S', 1, forc=1), mov(6, 'S', 2, forc=8), mov(6, 'S', 16, forc=2),
    mov(6, 'S', 32, forc=7), mov(6, 'E', 64, forc=5), mov(6, 'E', 9, kind='6'), mov(6, 'S', 11, kind='6'),
    # 7: entries on three dates.
    mov(7, 'E', 1, age=400), mov(7, 'E', 1, age=30), mov(7, 'E', 1, age=200),
    # 9: only the last one passes the filter (the one before it is written deleted).
    mov(9, 'S', 5, order=0), mov(9, 'S', 5, doc=0), mov(9, 'S', 0), mov(9, 'S', -2), mov(9, 'X', 5),
    mov(9, 'S', 5), mov(9, 'S', 1, age=5),
    # 10: the limits of the age periods, and a sale dated in the future.
    mov(10, 'S', 1, age=90), mov(10, 'S', 2, age=91), mov(10, 'S', 4, age=180), mov(10, 'S', 8, age=181),
    mov(10, 'S', 16, age=270), mov(10, 'S', 32, age=271), mov(10, 'S', 64, age=360), mov(10, 'S', 128, age=361),
    mov(10, 'S', 256, age=-3),
    # 100: a code whose text begins like 10's.
    mov(100, 'S', 1000, age=1),
    # 11: decimal quantities.
    mov(11, 'E', 0.5), mov(11, 'E', 0.25),
]
DELETED_MOVEMENT = 27  # mov(9, 'S', 5) above


def balance_rows():
    rows = []
    for store in (1, 2):
        rows += [
            # 1: no movements but non-zero totals: rewritten to zero, dates kept.
            balance(1, store, se=5, sst3=2, pdatacad=D(2020, 1, 1), pdatacomp=D(2021, 1, 1), tendencia='+'),
            # 2: no movements and zero totals: untouched.
            balance(2, store),
            balance(3, store), balance(4, store), balance(5, store), balance(6, store),
            # 7: the first entry is earlier than pdatacad; pdatacomp is later than the latest entry.
            balance(7, store, pdatacad=days_ago(100), pdatacomp=TODAY) if store == 1 else balance(7, store),
            balance(9, store), balance(10, store), balance(100, store), balance(11, store),
        ]
    rows.append(balance(3, 3, se=1))  # a store not in the registry
    return rows


def shuffled(rows, seed):
    order = list(range(len(rows)))
    random.Random(seed).shuffle(order)
    return [rows[i] for i in order], {order.index(i) for i in (DELETED_MOVEMENT,)}


class MovementChain:
    """Stores 1 (the central directory) and 2 with the given movement table."""

    def __init__(self, test, movements, rows, deleted=frozenset(), deleted_rows=frozenset()):
        self.c = Chain()
        test.addCleanup(self.c.cleanup)
        self.store2 = self.c.add_dir('loja2')
        self.c.write_registry([(1, 'central\\', None), (2, self.store2, None)])
        self.balance_path = os.path.join(self.c.central_dir, 'se_prdlj.dbf')
        write_dbf(self.balance_path, chain.balance_fields(), rows, deleted_rows)
        for directory in (self.c.central_dir, self.c.path('loja2')):
            mf.write_movements(os.path.join(directory, 'se_movnf.dbf'), movements, deleted)
        self.movements, self.rows, self.deleted = movements, rows, deleted

    def expected(self):
        """The balance table after the job by the model, and the updates per store."""
        totals = {s: mf.aggregate(self.movements, s, deleted=self.deleted) for s in (1, 2)}
        rows, updates = [], {1: 0, 2: 0}
        for row in self.rows:
            if row['floja'] in totals:
                new = mf.expected_row(row, totals[row['floja']].get(row['pcod']))
                updates[row['floja']] += new['fdataref'] != row['fdataref']
                row = new
            rows.append(mf.comparable(row))
        return rows, updates

    def balance(self):
        return [mf.comparable(r) for r in read_dbf(self.balance_path)]


class ClassificationTest(unittest.TestCase):
    def setUp(self):
        movements, deleted = shuffled(MOVEMENTS, 1)
        self.chain = MovementChain(self, movements, balance_rows(), deleted, deleted_rows={3})
        rc, self.out, err = self.chain.c.run()
        self.assertEqual((rc, err), (0, b''))
        self.rows = {(r['PCOD'], r['FLOJA']): r for r in self.chain.balance()}

    def totals(self, pcod, store):
        row = self.rows[(pcod, store)]
        return {name: row[name.upper()] for name in mf.TOTALS if row[name.upper()]}

    def test_report_and_whole_table(self):
        expected, updates = self.chain.expected()
        self.assertEqual(self.chain.balance(), expected)
        records = len(MOVEMENTS)
        self.assertEqual(self.out, mf.start_lines() + mf.visit_lines(b'central\\', records, updates[1]) +
                         mf.visit_lines(b'loja2\\', records, updates[2]))
        # Every row but product 2's (zero totals, no movements) is rewritten;
        # the deleted row (product 4 of store 1) is processed like the others.
        self.assertEqual((updates[1], updates[2]), (10, 10))
        self.assertEqual(self.totals(4, 1), {'ss': 12, 'sst1': 12})
        # The work table is gone.
        self.assertFalse(os.path.exists(self.chain.c.path('mem:_mov.dbf')))
        self.assertFalse(os.path.exists(self.chain.c.path('mem:_mov.cdx')))

    def test_trend_from_the_four_periods(self):
        self.assertEqual(self.totals(3, 1), {'ss': 100, 'sst4': 10, 'sst3': 20, 'sst2': 30, 'sst1': 40})
        self.assertEqual(self.rows[(3, 1)]['TENDENCIA'], '+')
        self.assertEqual(self.rows[(4, 1)]['TENDENCIA'], '-')    # one period only: slope 0
        self.assertEqual(self.rows[(10, 1)]['TENDENCIA'], '+')   # {96, 24, 6, 257}: slope 46.5

    def test_age_period_limits(self):
        self.assertEqual(self.totals(10, 2), {'ss': 511, 'sst1': 1 + 256, 'sst2': 2 + 4, 'sst3': 8 + 16,
                                              'sst4': 32 + 64, 'sst5': 128})
        self.assertEqual(self.totals(100, 2), {'ss': 1000, 'sst1': 1000})

    def test_kinds_and_transfers(self):
        self.assertEqual(self.totals(5, 1), {'sebal': 3, 'ssbal': 6})
        self.assertEqual(self.totals(5, 2), {'sebal': 3, 'ssbal': 6})
        # Store 1: exits to counterparts 2, 5 and 7 are transfers.
        self.assertEqual(self.totals(6, 1), {'se': 64, 'ss': 1 + 2, 'sst1': 3, 'setf': 9, 'sstf': 8 + 16 + 32 + 11})
        self.assertEqual(self.totals(6, 2), {'se': 64, 'ss': 59, 'sst1': 59, 'setf': 9, 'sstf': 11})
        self.assertEqual(self.totals(9, 1), {'ss': 1, 'sst1': 1})
        self.assertEqual(self.totals(11, 1), {'se': 0.75})

    def test_rows_without_movements(self):
        zero_row = self.rows[(1, 1)]
        self.assertEqual(self.totals(1, 1), {})
        self.assertEqual((zero_row['FDATAREF'], zero_row['TENDENCIA']), (TABLE_TS, '-'))
        self.assertEqual((zero_row['PDATACAD'], zero_row['PDATACOMP']), (D(2020, 1, 1), D(2021, 1, 1)))
        untouched = self.rows[(2, 2)]
        self.assertEqual((untouched['FDATAREF'], untouched['TENDENCIA']), (OLD_TS, ''))
        self.assertEqual(self.rows[(3, 3)]['SE'], 1)  # an unlisted store's row

    def test_entry_dates(self):
        first, latest = days_ago(400), days_ago(30)
        self.assertEqual(self.totals(7, 1), {'se': 3})
        self.assertEqual((self.rows[(7, 1)]['PDATACAD'], self.rows[(7, 1)]['PDATACOMP']), (first, TODAY))
        self.assertEqual((self.rows[(7, 2)]['PDATACAD'], self.rows[(7, 2)]['PDATACOMP']), (first, latest))


class RewriteRuleTest(unittest.TestCase):
    """A row is rewritten only when a total or the five-period sum differs."""

    def test_equal_totals_are_not_rewritten(self):
        movements = [mov(20, 'S', 5, age=10), mov(20, 'S', 7, age=100),  # ss 12 = sst1 5 + sst2 7
                     mov(21, 'E', 2, age=50)]
        rows = [
            # Same totals, periods spread differently over the same sum, trend "+" kept.
            balance(20, 1, ss=12, sst1=5, sst2=3, sst3=4, tendencia='+'),
            # Same totals: only the entry date is filled in, which is no update.
            balance(21, 1, se=2),
            # Same five-period sum but ss differs: rewritten with the trend.
            balance(20, 2, ss=11, sst1=5, sst2=7),
        ]
        ch = MovementChain(self, movements, rows)
        ch.c.write_registry([(1, 'central\\', None)])
        rc, out, _ = ch.c.run()
        self.assertEqual(rc, 0)
        self.assertEqual(out, mf.start_lines() + mf.visit_lines(b'central\\', 3, 0))
        after = ch.balance()
        self.assertEqual(after[0], mf.comparable(rows[0]))
        self.assertEqual(after[1], mf.comparable(dict(rows[1], pdatacad=days_ago(50), pdatacomp=days_ago(50))))
        self.assertEqual(after[2], mf.comparable(rows[2]))  # store 2 not in the registry

    def test_empty_movement_table_still_clears_rows(self):
        rows = [balance(1, 1, ss=4, sst1=4), balance(2, 1)]
        ch = MovementChain(self, [], rows)
        ch.c.write_registry([(1, 'central\\', None)])
        rc, out, _ = ch.c.run()
        self.assertEqual(rc, 0)
        self.assertEqual(out, mf.start_lines() + mf.visit_lines(b'central\\', 0, 1))
        after = ch.balance()
        self.assertEqual((after[0]['SS'], after[0]['SST1'], after[0]['FDATAREF'], after[0]['TENDENCIA']),
                         (0, 0, TABLE_TS, '-'))
        self.assertEqual(after[1], mf.comparable(rows[1]))


class ModelTest(unittest.TestCase):
    """A larger pseudo-random table checked against the model, with the
    balance index made by the stock job in the same run."""

    def test_random_table_matches_model(self):
        rnd = random.Random(7)
        codes = list(range(1, 41)) + [100, 101, 1000, 999999]
        movements = []
        for _ in range(600):
            m = mov(rnd.choice(codes), rnd.choice('SSSEEX'), rnd.choice([0, 1, 2, 0.5, 0.25, 7, 12.75, -1]),
                    age=rnd.randint(-5, 500), kind=rnd.choice('1111BBC62'), forc=rnd.randint(0, 9),
                    order=rnd.choice([0, 1, 5]), doc=rnd.choice([0, 3, -2]))
            movements.append(m)
        deleted = set(rnd.sample(range(600), 30))
        rows = [balance(code, store, se=rnd.choice([0, 0, 3])) for code in codes for store in (2, 1)]
        ch = MovementChain(self, movements, rows, deleted)
        # Store 1 also has a product table, so the stock job runs first and
        # leaves the balance table's production index open during this job.
        write_dbf(os.path.join(ch.c.central_dir, 'se_prod.dbf'), chain.product_fields(),
                  [dict(pcod=code, pnome='P', peatual=0) for code in codes])
        chain.set_mtime(os.path.join(ch.c.central_dir, 'se_prod.dbf'), mf.TABLE_TIME)
        rc, out, err = ch.c.run()
        self.assertEqual((rc, err), (0, b''))
        expected, updates = ch.expected()
        self.assertEqual(ch.balance(), expected)
        self.assertIn(b'Processara central\\se_movnf', out)
        self.assertTrue(out.endswith(b'Atualizou ' + mf.count_text(updates[2]) + b' registros' + CRLF +
                                     b'Processou ' + mf.count_text(600) + b' registros em 0s'))
        cdx = os.path.join(ch.c.central_dir, 'se_prdlj.cdx')
        self.assertEqual(chain.index_keys(cdx, 'SE_PRDLJ'), mf.balance_keys(read_dbf(ch.balance_path)))
        checked = chain.check_indexes(ch.balance_path)
        if checked is not None:
            self.assertEqual(checked[0], 0, checked[1])


if __name__ == '__main__':
    unittest.main()
