#!/usr/bin/env python3
"""The pandas + numpy peer of the whole-run benchmark: the floor's job
(bench/floor.cpp) written the way an analyst would with pandas and numpy.

It reads every table of the chain whole (the registry, the balance table,
each store's product and movement tables), filters and classifies the
movements with column operations, sums them per product, and writes one
balance row per product and store into a new table, in the order and with
the values the floor writes; the benchmark compares the two files byte for
byte. Like the floor it takes no index, no lock and no signature file.

usage: peer_pandas.py CHAIN_DIR OUT_FILE
"""
import os
import sys
import time

import numpy as np
import pandas as pd

MAX_CODE = 999999
AGE_LIMITS = (90, 180, 270, 360)


class Table:
    """A DBF table read whole: its header bytes and one numpy column per field."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        self.header_length = int.from_bytes(data[8:10], "little")
        self.record_length = int.from_bytes(data[10:12], "little")
        self.header = data[:self.header_length]
        self.fields = {}  # name -> (offset, length, decimals, type)
        offset = 1
        for at in range(32, self.header_length - 31, 32):
            if data[at] == 0x0D:
                break
            name = data[at:at + 11].split(b"\0")[0].decode("latin-1").strip().upper()
            ftype, length, decimals = chr(data[at + 11]).upper(), data[at + 16], data[at + 17]
            self.fields[name] = (offset, length, decimals, ftype)
            offset += length
        # The count the file size gives (the header count may lag behind).
        count = (len(data) - self.header_length) // self.record_length if len(data) > self.header_length else 0
        body = data[self.header_length:self.header_length + count * self.record_length]
        self.records = np.frombuffer(body, dtype=np.uint8).reshape(count, self.record_length)

    def __len__(self):
        return self.records.shape[0]

    def raw(self, name):
        offset, length, _, _ = self.fields[name]
        return np.ascontiguousarray(self.records[:, offset:offset + length]).view("S%d" % length).ravel()

    def deleted(self):
        return self.records[:, 0] == ord("*")

    def char(self, name):
        """The first byte of a character field."""
        return self.records[:, self.fields[name][0]]

    def number(self, name):
        offset, length, _, ftype = self.fields[name]
        if ftype == "I":
            return np.ascontiguousarray(self.records[:, offset:offset + 4]).view("<i4").ravel().astype(np.float64)
        text = pd.Series(self.raw(name)).str.decode("latin-1")
        return pd.to_numeric(text.str.strip(), errors="coerce").fillna(0.0).to_numpy(np.float64)

    def julian(self, name):
        """A D field as Julian day numbers, 0 for an empty or impossible date."""
        offset = self.fields[name][0]
        digits = self.records[:, offset:offset + 8].astype(np.int64) - ord("0")
        ok = ((digits >= 0) & (digits <= 9)).all(axis=1)
        y = digits[:, 0] * 1000 + digits[:, 1] * 100 + digits[:, 2] * 10 + digits[:, 3]
        m = digits[:, 4] * 10 + digits[:, 5]
        d = digits[:, 6] * 10 + digits[:, 7]
        leap = ((y % 4 == 0) & (y % 100 != 0)) | (y % 400 == 0)
        month_days = np.array([0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31])[np.clip(m, 0, 12)]
        month_days = np.where((m == 2) & leap, 29, month_days)
        ok &= (y >= 1) & (m >= 1) & (m <= 12) & (d >= 1) & (d <= month_days)
        a = (14 - m) // 12
        yy = y + 4800 - a
        mm = m + 12 * a - 3
        jd = d + (153 * mm + 2) // 5 + 365 * yy + yy // 4 - yy // 100 + yy // 400 - 32045
        return np.where(ok, jd, 0)


def julian_of(year, month, day):
    a = (14 - month) // 12
    y = year + 4800 - a
    m = month + 12 * a - 3
    return day + (153 * m + 2) // 5 + 365 * y + y // 4 - y // 100 + y // 400 - 32045


def dtos(jd):
    """Julian day numbers as "YYYYMMDD" bytes (8 blanks for 0)."""
    jd = np.asarray(jd, dtype=np.int64)
    a = jd + 32044
    b = (4 * a + 3) // 146097
    c = a - 146097 * b // 4
    e = (4 * c + 3) // 1461
    f = c - 1461 * e // 4
    g = (5 * f + 2) // 153
    day = f - (153 * g + 2) // 5 + 1
    month = g + 3 - 12 * (g // 10)
    year = 100 * b + e - 4800 + g // 10
    text = pd.Series(year * 10000 + month * 100 + day).map("{:08d}".format).str.encode("latin-1")
    return np.where(jd > 0, text.to_numpy("S8"), b" " * 8)


def stamp_of(path):
    t = time.localtime(os.stat(path).st_mtime)
    return julian_of(t.tm_year, t.tm_mon, t.tm_mday), ((t.tm_hour * 60 + t.tm_min) * 60 + t.tm_sec) * 1000


def put_numbers(out, table, name, values):
    offset, length, decimals, _ = table.fields[name]
    text = pd.Series(values).map(("{:%d.%df}" % (length, decimals)).format)
    if (text.str.len() > length).any():
        raise SystemExit("peer: number too wide for " + name)
    out[:, offset:offset + length] = np.frombuffer(text.str.encode("latin-1").to_numpy("S%d" % length).tobytes(),
                                                   dtype=np.uint8).reshape(-1, length)


def put_bytes(out, table, name, values):
    offset, length, _, _ = table.fields[name]
    out[:, offset:offset + length] = np.frombuffer(np.asarray(values, dtype="S%d" % length).tobytes(),
                                                   dtype=np.uint8).reshape(-1, length)


def slopes(periods):
    """The regression's slope over the positive values (x = 1, 2, ... over them), as the program computes it."""
    n = sum_x = sum_y = sum_x2 = sum_xy = np.zeros(len(periods[0]))
    for y in periods:
        take = y > 0
        n1 = n + 1
        sum_x = np.where(take, sum_x + n1, sum_x)
        sum_y = np.where(take, sum_y + y, sum_y)
        sum_x2 = np.where(take, sum_x2 + n1 * n1, sum_x2)
        sum_xy = np.where(take, sum_xy + n1 * y, sum_xy)
        n = np.where(take, n1, n)
    d = n * sum_x2 - sum_x * sum_x
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(d != 0, (n * sum_xy - sum_x * sum_y) / np.where(d != 0, d, 1), 0.0)


def movements(path, store, today, slot_of):
    """Per-product sums of one movement table: a DataFrame indexed by product slot."""
    t = Table(path)
    mov = pd.DataFrame({
        "code": t.number("PCOD"), "dir": t.char("MFGES"), "qty": t.number("MQUANT"), "kind": t.char("MTIPOVEN"),
        "order": t.number("FNUMPED"), "doc": t.number("MFNUM"), "deleted": t.deleted(),
    })
    keep = (~mov.deleted) & mov.dir.isin([ord("S"), ord("E")]) & (mov.qty > 0)
    keep &= (mov.kind == ord("B")) | ((mov.kind != ord("C")) & (mov.order > 0) & (mov.doc != 0))
    keep &= (mov.code >= 0) & (mov.code <= MAX_CODE)
    mov = mov[keep]
    slot = slot_of[mov.code.to_numpy(np.int64)]
    inside = slot >= 0
    mov = mov[inside].assign(slot=slot[inside])
    exit_ = mov.dir == ord("S")
    adjust = mov.kind == ord("B")
    transfer = ~adjust & (mov.kind == ord("6"))
    if store == 1:
        cp = t.number("MCODFORC")[keep.to_numpy()][inside]
        transfer |= ~adjust & exit_ & (cp >= 2) & (cp <= 7)
    ordinary = ~adjust & ~transfer
    when = t.julian("MDATA")[keep.to_numpy()][inside]
    age = today - when
    period = np.select([age <= lim for lim in AGE_LIMITS], [0, 1, 2, 3], 4)
    sums = pd.DataFrame({
        "slot": mov.slot,
        "se": mov.qty.where(ordinary & ~exit_, 0.0), "ss": mov.qty.where(ordinary & exit_, 0.0),
        "sebal": mov.qty.where(adjust & ~exit_, 0.0), "ssbal": mov.qty.where(adjust & exit_, 0.0),
        "setf": mov.qty.where(transfer & ~exit_, 0.0), "sstf": mov.qty.where(transfer & exit_, 0.0),
    })
    for k in range(5):
        sums["sst%d" % (k + 1)] = mov.qty.where(ordinary & exit_ & (period == k), 0.0)
    entry_when = pd.Series(np.where(ordinary & ~exit_, when, -1), index=mov.index)
    sums["first"] = entry_when.where(entry_when > 0)
    sums["latest"] = entry_when.where(entry_when > 0)
    return sums


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: peer_pandas.py CHAIN_DIR OUT_FILE\n")
        return 2
    chain, out_path = sys.argv[1], sys.argv[2]
    now = time.localtime()
    today = julian_of(now.tm_year, now.tm_mon, now.tm_mday)

    reg = Table(os.path.join(chain, "central", "qb_sync.dbf"))
    dirs = pd.Series(reg.raw("DIRETORIO")).str.decode("latin-1").str.rstrip(" ").str.replace("\\", "/", regex=False)
    stores = list(zip(reg.number("FLOJA").astype(int), (chain + "/" + dirs).tolist()))

    balance = Table(os.path.join(chain, "central", "se_prdlj.dbf"))
    known = pd.DataFrame({"store": balance.number("FLOJA"), "code": balance.number("PCOD").astype(np.int64),
                          "registered": balance.julian("PDATACAD"), "purchased": balance.julian("PDATACOMP")})

    pieces = []
    slot_of = np.full(MAX_CODE + 1, -1, dtype=np.int64)
    for store, d in stores:
        prod = Table(d + "se_prod.dbf")
        products = pd.DataFrame({"code": prod.number("PCOD").astype(np.int64), "stock": prod.number("PEATUAL"),
                                 "registered": prod.julian("PDATACAD")})
        # One row per code: the first product of that code collects the movements.
        products = products[(products.code >= 0) & (products.code <= MAX_CODE)].drop_duplicates("code")
        products = products.reset_index(drop=True)
        slot_of[products.code.to_numpy()] = np.arange(len(products))
        sums = [movements(d + "se_movnf.dbf", store, today, slot_of)]
        if os.path.exists(d + "se_movnf_idx.dbf"):
            sums.append(movements(d + "se_movnf_idx.dbf", store, today, slot_of))
        slot_of[products.code.to_numpy()] = -1
        # Sums in file order, the second table after the first, as the floor adds them.
        all_sums = pd.concat(sums)
        totals = pd.DataFrame(index=products.index)
        for name in ("se", "ss", "sebal", "ssbal", "setf", "sstf", "sst1", "sst2", "sst3", "sst4", "sst5"):
            totals[name] = np.bincount(all_sums.slot.to_numpy(), weights=all_sums[name].to_numpy(),
                                       minlength=len(products))
        grouped = all_sums.groupby("slot")
        totals["first"] = grouped["first"].min().reindex(products.index).fillna(0).astype(np.int64)
        totals["latest"] = grouped["latest"].max().reindex(products.index).fillna(0).astype(np.int64)

        earlier = known[known.store == store].drop_duplicates("code", keep="last").set_index("code")
        had = products.code.isin(earlier.index).to_numpy()
        registered = np.where(had, earlier.registered.reindex(products.code).fillna(0).to_numpy(np.int64),
                              products.registered.to_numpy())
        purchased = np.where(had, earlier.purchased.reindex(products.code).fillna(0).to_numpy(np.int64), 0)
        first, latest = totals["first"].to_numpy(), totals["latest"].to_numpy()
        registered = np.where((first > 0) & ((registered == 0) | (registered > first)), first, registered)
        purchased = np.where((latest > 0) & ((purchased == 0) | (purchased < latest)), latest, purchased)
        age_sum = totals.sst1 + totals.sst2 + totals.sst3 + totals.sst4 + totals.sst5
        moved = ((totals[["se", "ss", "sebal", "ssbal", "setf", "sstf"]] != 0).any(axis=1) | (age_sum != 0)).to_numpy()
        rising = slopes([totals.sst4.to_numpy(), totals.sst3.to_numpy(), totals.sst2.to_numpy(),
                         totals.sst1.to_numpy()]) > 0

        rows = np.full((len(products), balance.record_length), ord(" "), dtype=np.uint8)
        put_numbers(rows, balance, "PCOD", products.code.to_numpy(np.float64))
        put_numbers(rows, balance, "FLOJA", np.full(len(products), float(store)))
        put_bytes(rows, balance, "PDATACAD", dtos(registered))
        put_bytes(rows, balance, "PDATACOMP", dtos(purchased))
        prod_stamp, mov_stamp = stamp_of(d + "se_prod.dbf"), stamp_of(d + "se_movnf.dbf")
        stamp = np.where(moved[:, None], np.array(mov_stamp, dtype="<i4"), np.array(prod_stamp, dtype="<i4"))
        put_bytes(rows, balance, "FDATAREF", np.ascontiguousarray(stamp.astype("<i4")).view("S8").ravel())
        put_numbers(rows, balance, "PEATUAL", products.stock.to_numpy())
        blank = rows.copy()
        for name in ("se", "ss", "sebal", "ssbal", "setf", "sstf", "sst1", "sst2", "sst3", "sst4", "sst5"):
            put_numbers(rows, balance, name.upper(), totals[name].to_numpy())
        put_bytes(rows, balance, "TENDENCIA", np.where(rising, b"+", b"-"))
        # A new row without movements keeps its blank totals.
        pieces.append(np.where(moved[:, None], rows, blank))

    body = np.concatenate(pieces) if pieces else np.zeros((0, balance.record_length), dtype=np.uint8)
    header = bytearray(balance.header)
    header[4:8] = len(body).to_bytes(4, "little")
    with open(out_path, "wb") as f:
        f.write(header)
        f.write(body.tobytes())
        f.write(b"\x1a")
    print("peer: %d balance rows of %d stores" % (len(body), len(stores)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
