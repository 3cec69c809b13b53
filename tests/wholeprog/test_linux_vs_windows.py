"""The Linux build and the Windows build (under Wine) on identical chains:
the same report, signature files, tables, indexes and program log, run after
run; and each build continuing on tables and indexes the other one wrote.

Needs both builds: ZOVA_BIN and ZOVA_TOOLS name the Linux ones,
ZOVA_WINDOWS_BIN and ZOVA_WINDOWS_TOOLS the Windows ones (see chain.py)."""

import os
import random
import unittest

import chain
from chain import Chain, read_dbf, write_dbf
import movement_fixtures as mf
from movement_fixtures import balance, mov

PRODUCT_TIME = '2024-03-05 13:58:40'
DAY2_TIME = '2024-03-06 07:00:00'
CODES = list(range(1, 401))


def movements(rnd, count, codes):
    return [mov(rnd.choice(codes), rnd.choice('SSE'), rnd.choice([1, 2, 0.25, 7.5, 12]), age=rnd.randint(-2, 400),
                kind=rnd.choice('111BC6'), forc=rnd.randint(0, 9), order=rnd.choice([0, 1, 3]))
            for _ in range(count)]


def products(codes, stock):
    return [dict(pcod=code, pnome='P%d' % code, peatual=stock(code)) for code in codes]


def write_products(path, rows, when):
    write_dbf(path, chain.product_fields(), rows)
    chain.set_mtime(path, when)


def central_movements():
    return movements(random.Random(11), 500, CODES)


def both_jobs_chain(c):
    """Store 1 (the central directory) with a product table, a movement table
    and the second, pre-indexed movement table; store 2 with a product table
    and a movement table. The balance table knows part of the products."""
    loja2 = c.add_dir('loja2')
    c.write_registry([(1, 'central\\', None), (2, loja2, None)])
    write_dbf(os.path.join(c.central_dir, 'se_prdlj.dbf'), chain.balance_fields(),
              [balance(code, store, se=code % 3, peatual=code % 5) for code in range(1, 301) for store in (1, 2)])
    write_products(os.path.join(c.central_dir, 'se_prod.dbf'), products(CODES, lambda n: n % 7 + 0.5), PRODUCT_TIME)
    write_products(c.path('loja2', 'se_prod.dbf'), products(CODES[:350], lambda n: n % 4), PRODUCT_TIME)
    mf.write_movements(os.path.join(c.central_dir, 'se_movnf.dbf'), central_movements())
    mf.write_movements(c.path('loja2', 'se_movnf.dbf'), movements(random.Random(21), 300, CODES))
    write_dbf(os.path.join(c.central_dir, 'se_movnf_idx.dbf'), chain.movement_fields(),
              movements(random.Random(31), 200, CODES), {5, 50})


def next_day(c):
    """Store 2's products change and grow; store 1 gets new movements."""
    write_products(c.path('loja2', 'se_prod.dbf'), products(range(1, 451), lambda n: n % 6 + 1), DAY2_TIME)
    mf.write_movements(os.path.join(c.central_dir, 'se_movnf.dbf'),
                       central_movements() + movements(random.Random(12), 100, list(range(1, 451))), when=DAY2_TIME)


def missing_balance_chain(c):
    """A product table to process and no balance table: the run stops."""
    write_products(os.path.join(c.central_dir, 'se_prod.dbf'), products(range(1, 5), lambda n: n), PRODUCT_TIME)


# Each scenario: how the chain is made, then its runs (frozen clock, what
# changes before the run) with the exit code each must end with.
SCENARIOS = {
    'both jobs': (both_jobs_chain, [('2024-03-05 14:05:12', None, 0),
                                    ('2024-03-06 09:00:00', next_day, 0),
                                    ('2024-03-06 10:00:00', None, 0)]),
    'missing balance table': (missing_balance_chain, [('2024-03-05 14:05:12', None, 1)]),
}


def chain_files(c):
    """Relative path -> bytes of every file the runs left, but the program
    copies and their logs."""
    files = {}
    for folder, _, names in os.walk(c.root):
        for name in names:
            if name.startswith(chain.PROGRAM_NAME):
                continue
            path = os.path.join(folder, name)
            with open(path, 'rb') as f:
                files[os.path.relpath(path, c.root)] = f.read()
    return files


def program_log(c, windows_first=False):
    """Both builds' program logs, the one of the build that ran first first
    (a chain run by one build only has one of them)."""
    logs = [c.read(chain.PROGRAM_NAME + '.log'), c.read(chain.PROGRAM_NAME + '.exe.log')]
    return logs[1] + logs[0] if windows_first else logs[0] + logs[1]


class LinuxVsWindowsTest(unittest.TestCase):
    def setUp(self):
        if not chain.WINDOWS_BIN or not chain.LINUX_BIN:
            self.fail('needs ZOVA_BIN (Linux build) and ZOVA_WINDOWS_BIN (Windows build)')

    def new_chain(self, windows, scenario):
        c = Chain(windows=windows)
        self.addCleanup(c.cleanup)
        SCENARIOS[scenario][0](c)
        return c

    def run_step(self, c, step):
        frozen, change, _ = step
        if change:
            change(c)
        return c.run(frozen)

    def assert_same_state(self, linux, other, windows_first=False):
        """The same files: .sync files and everything else byte for byte,
        tables also row by row and indexes key by key as independent readers
        see them (so a difference shows where it is)."""
        expected, got = chain_files(linux), chain_files(other)
        self.assertEqual(sorted(got), sorted(expected))
        for name in sorted(expected):
            with self.subTest(file=name):
                if name.endswith('.dbf'):
                    self.assertEqual(read_dbf(other.path(name)), read_dbf(linux.path(name)))
                if name.endswith('.cdx'):
                    tags = chain.index_tags(linux.path(name))
                    self.assertEqual(chain.index_tags(other.path(name)), tags)
                    for tag in tags:
                        self.assertEqual(chain.index_keys(other.path(name), tag),
                                         chain.index_keys(linux.path(name), tag))
                self.assertEqual(got[name], expected[name])
        self.assertEqual(program_log(other, windows_first), program_log(linux))

    def assert_indexes_ok(self, c, windows):
        for name in ('se_prdlj.dbf', 'se_movnf_idx.dbf'):
            checked = chain.check_indexes(os.path.join(c.central_dir, name), windows=windows)
            self.assertIsNotNone(checked, 'cdxcheck of the %s build is not built' % ('Windows' if windows else 'Linux'))
            self.assertEqual(checked[0], 0, checked[1])

    def test_same_runs_on_both_builds(self):
        for scenario, (_, steps) in SCENARIOS.items():
            with self.subTest(scenario=scenario):
                linux, windows = self.new_chain(False, scenario), self.new_chain(True, scenario)
                for step in steps:
                    expected = self.run_step(linux, step)
                    self.assertEqual(expected[0], step[2], expected)
                    self.assertEqual(self.run_step(windows, step), expected, step[0])
                    self.assert_same_state(linux, windows)

    def test_each_build_continues_the_others_tables(self):
        # The reference: every run by the Linux build.
        _, steps = SCENARIOS['both jobs']
        reference = self.new_chain(False, 'both jobs')
        outputs = [self.run_step(reference, step) for step in steps]
        self.assertIn(b'Classificando central\\se_movnf_idx', outputs[0][1])
        self.assertIn(b'Processara loja2\\se_prod', outputs[1][1])
        for first in (False, True):
            with self.subTest(first='Windows' if first else 'Linux'):
                c = self.new_chain(first, 'both jobs')
                self.assertEqual(self.run_step(c, steps[0]), outputs[0])
                # The tables and indexes one build wrote pass the other's check
                # and carry the other build's later runs.
                self.assert_indexes_ok(c, windows=not first)
                c.use_build(not first)
                for step, expected in zip(steps[1:], outputs[1:]):
                    self.assertEqual(self.run_step(c, step), expected, step[0])
                self.assert_indexes_ok(c, windows=first)
                self.assert_same_state(reference, c, windows_first=first)


if __name__ == '__main__':
    unittest.main()
