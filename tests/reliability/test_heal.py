"""What the run after an unfinished one heals, on crafted leftovers of a
chain whose first run ended normally, with the dead run's mark put back:

- scratch and temporaries: a half-written work table and its index, a new
  index file and a signature file left under their temporary names, and a
  signature file cut short, are removed (the cut one treated as absent, so
  its table is visited again) with one program log line each, while the
  console report is the one a run without them prints;
- a blank row an append cut short left, whose record lock another program
  holds, is left as it is; once the lock is gone the next heal gives it its
  keys and marks it deleted;
- a second run started while the first is under way waits, and never takes
  the live run's mark for a dead one's.
"""

import os
import shutil
import struct
import tempfile
import unittest

import relharness as h

STORES, PRODUCTS, MOVEMENTS = 3, 100, 1000


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def leave_mark(root):
    write(h.central(root, h.RUN_MARK), b'cut short\r\n')


def append_blank_row(table):
    """A row as an append leaves it before its fields are written: blank text,
    binary zeros in binary fields, header count one up. Returns its number."""
    data = bytearray(read(table))
    count, header_length, record_length = struct.unpack_from('<IHH', data, 4)
    blank = bytearray(b' ')
    for at in range(32, header_length - 1, 32):
        if data[at] == 0x0D:
            break
        ftype, length = chr(data[at + 11]), data[at + 16]
        blank += (b' ' if ftype in 'CNDLF' else b'\0') * length
    assert len(blank) == record_length
    end = header_length + count * record_length
    data[end:end + record_length] = blank  # replaces the end marker, which goes after
    del data[end + record_length:]
    data += b'\x1a'
    struct.pack_into('<I', data, 4, count + 1)
    write(table, bytes(data))
    return count + 1


class HealTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='zova_heal_')
        cls.done = os.path.join(cls.tmp.name, 'done')
        h.sample_chain(cls.done, STORES, PRODUCTS, MOVEMENTS, seed=17, second_table=2)
        rc, _, _ = h.run_to_end(cls.done)
        assert rc == 0
        os.remove(os.path.join(cls.done, h.PROGRAM + '.log'))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fresh(self, name):
        root = os.path.join(self.tmp.name, name)
        h.copy_chain(self.done, root)
        return root

    def log(self, root):
        path = os.path.join(root, h.PROGRAM + '.log')
        return read(path).decode('latin-1').splitlines() if os.path.exists(path) else []

    def test_scratch_temporaries_and_cut_signature_removed(self):
        cut_signature = os.path.join('lojas', 'loja03', 'se_movnf.sync')
        # The run the healed one must print the same report as: no leftovers,
        # the cut signature file absent.
        plain = self.fresh('plain')
        os.remove(os.path.join(plain, cut_signature))
        rc, expected_out, _ = h.run_to_end(plain)
        self.assertEqual(rc, 0)

        root = self.fresh('leftovers')
        leave_mark(root)
        movements = read(h.central(root, 'se_movnf.dbf'))
        leftovers = [os.path.join(root, 'mem:_mov.dbf'), os.path.join(root, 'mem:_mov.cdx'),
                     h.central(root, 'se_prdlj.cdx.~new'),
                     os.path.join(root, 'lojas', 'loja02', 'se_movnf_idx.cdx.~new'),
                     os.path.join(root, 'lojas', 'loja02', 'se_prod.sync.~4242')]
        write(leftovers[0], movements[:len(movements) // 2])
        write(leftovers[1], b'\0' * 1000)
        write(leftovers[2], b'\0' * 512)
        write(leftovers[3], b'\0' * 512)
        write(leftovers[4], b'123|2024/03/05|13:5')
        signature = read(os.path.join(root, cut_signature))
        write(os.path.join(root, cut_signature), signature[:len(signature) - 20])

        rc, out, err = h.run_to_end(root)
        self.assertEqual(rc, 0, (out[-300:], err[-300:]))
        self.assertEqual(out, expected_out, 'the console report changed')
        for path in leftovers:
            self.assertFalse(os.path.exists(path), path + ' left')
        self.assertEqual(h.sync_problems(read(os.path.join(root, cut_signature))), [])
        self.assertEqual(h.balance_records(root), h.balance_records(plain))
        repairs = [line for line in self.log(root) if 'Reparo: ' in line]
        self.assertEqual(len(repairs), len(leftovers) + 1, '\n'.join(repairs))
        for name in ['mem:_mov.dbf', 'mem:_mov.cdx', 'se_prdlj.cdx.~new', 'se_movnf_idx.cdx.~new',
                     'se_prod.sync.~4242', 'se_movnf.sync']:
            self.assertEqual(len([r for r in repairs if name in r]), 1, name + ' in ' + '\n'.join(repairs))
        self.assertFalse(os.path.exists(h.central(root, h.RUN_MARK)))

        # A run that ended normally leaves no mark: the next run heals nothing.
        rc, _, _ = h.run_to_end(root)
        self.assertEqual(rc, 0)
        self.assertEqual(len([line for line in self.log(root) if 'Reparo: ' in line]), len(repairs))

    def test_blank_row_whose_lock_is_held_is_left_alone(self):
        root = self.fresh('locked')
        table = h.central(root, 'se_prdlj.dbf')
        n = append_blank_row(table)
        blank = h.balance_records(root)[n - 1]
        leave_mark(root)
        with h.chain.hold_record_lock(table, h.chain.record_lock_offset(n)):
            rc, out, err = h.run_to_end(root)
        self.assertEqual(rc, 0, (out[-300:], err[-300:]))
        self.assertEqual(h.balance_records(root)[n - 1], blank, 'a row another program is filling was touched')
        self.assertEqual(h.dbf_geometry(table)[0], n)

        # The lock gone, the next heal mends it: keys in every tag, marked deleted.
        leave_mark(root)
        rc, out, err = h.run_to_end(root)
        self.assertEqual(rc, 0, (out[-300:], err[-300:]))
        self.assertEqual(h.balance_records(root)[n - 1], b'*' + blank[1:])
        self.assertEqual(h.cdxcheck(table), (0, 'ok\n'))
        self.assertEqual(h.compare_balance(self, h.balance_records(root), h.balance_records(self.done)), 1)

    def test_second_run_never_heals_after_a_live_one(self):
        root = os.path.join(self.tmp.name, 'two')
        h.sample_chain(root, STORES, 1000, 10000, seed=19)
        first = h.Run(root).start()
        self.assertTrue(first.wait_for(b'Syncronizando'), 'the first run ended before its first job')
        self.assertTrue(os.path.exists(h.central(root, h.RUN_MARK)))
        second = h.Run(root).start()
        self.assertEqual(first.read_to_end(), 0)
        self.assertEqual(second.read_to_end(), 0)
        self.assertEqual([line for line in self.log(root) if 'Reparo' in line or 'nao terminou' in line], [])
        self.assertFalse(os.path.exists(h.central(root, h.RUN_MARK)))


if __name__ == '__main__':
    unittest.main()
