#!/usr/bin/env python3
"""Independent writer of a small DBF table with a compound (.cdx) index.

Written from the public description of the compact compound index format
(512-byte pages, 1024-byte headers, a tag directory that is itself a compact
index, interior entries key + record number (BE) + child (BE), leaves with
bit-packed entries and keys stored backwards from the end of the page), to
check that the engine reads and maintains files it did not write.

Layout choices deliberately differ from the engine's own writer where the
format allows it:
  * leaves are only partly filled, interior pages hold at most 4 entries,
    so a few hundred keys give a tree of four levels;
  * pages of a level are written in reverse order (pointers go backwards);
  * tag headers are not in name order, the directory sits at 1024 as usual;
  * leaf widths are chosen per page from that page's record numbers, and one
    tag uses wider duplicate/trailing counts than needed;
  * one tag's root leaf carries the undocumented attribute bit 4;
  * the reserved header bytes 16..35 hold small numbers, and an unreferenced
    page of garbage sits between two tags.

Usage: cdx_independent_writer.py OUTDIR
Writes OUTDIR/indep.dbf, OUTDIR/indep.cdx and OUTDIR/indep.expected; the
last lists every tag (header fields) and its entries in order as
"hexkey recno" lines, for the test that reads the index back.
"""
import random
import struct
import sys

PAGE = 512


def bit_length(n):
    return max(int(n), 0).bit_length()


# ---- keys ---------------------------------------------------------------------------

def numeric_key(value):
    """IEEE double big-endian; sign bit set for >= 0, all bits inverted for < 0."""
    if value == 0:
        value = 0.0
    raw = bytearray(struct.pack('>d', float(value)))
    if raw[0] & 0x80:
        raw = bytearray(b ^ 0xFF for b in raw)
    else:
        raw[0] |= 0x80
    return bytes(raw)


# ---- DBF ----------------------------------------------------------------------------

def write_dbf(path, fields, records):
    """fields: (name, type, length, decimals); records: tuples of str."""
    header_len = 32 + 32 * len(fields) + 1
    record_len = 1 + sum(f[2] for f in fields)
    out = bytearray()
    out += struct.pack('<BBBBIHH', 3, 124, 3, 5, len(records), header_len, record_len)
    out += bytes(20)
    for name, ftype, length, dec in fields:
        out += name.encode('ascii').ljust(11, b'\0') + ftype.encode('ascii') + bytes(4)
        out += bytes([length, dec]) + bytes(14)
    out += b'\r'
    for rec in records:
        out += b' '
        for (name, ftype, length, dec), value in zip(fields, rec):
            text = value.rjust(length) if ftype == 'N' else value.ljust(length)
            out += text.encode('ascii')[:length]
    out += b'\x1a'
    with open(path, 'wb') as f:
        f.write(out)


# ---- pages ----------------------------------------------------------------------------

class Widths:
    def __init__(self, key_len, max_recno, extra_bits=0):
        self.D = self.T = bit_length(key_len) + extra_bits
        need = bit_length(max(max_recno, 1)) + self.D + self.T
        self.N = (need + 7) // 8
        self.R = 8 * self.N - self.D - self.T


def leaf_page(entries, key_len, pad, attributes, left, right, extra_bits=0):
    """entries: sorted (key bytes, recno). Returns 512 bytes or None if too big."""
    w = Widths(key_len, max((r for _, r in entries), default=1), extra_bits)
    entry_area = bytearray()
    key_area = bytearray()      # grows backwards from the end of the page
    prev = None
    prev_kept = 0
    for key, recno in entries:
        trail = len(key) - len(key.rstrip(pad))
        kept = key_len - trail
        dup = 0
        if prev is not None:
            limit = min(kept, prev_kept)
            while dup < limit and key[dup] == prev[dup]:
                dup += 1
        stored = key[dup:kept]
        key_area[0:0] = stored
        value = recno | (dup << w.R) | (trail << (w.R + w.D))
        entry_area += value.to_bytes(w.N, 'little')
        prev, prev_kept = key, kept
    used = len(entry_area) + len(key_area)
    if used > 488:
        return None
    page = bytearray(PAGE)
    struct.pack_into('<HHii', page, 0, attributes, len(entries), left, right)
    struct.pack_into('<HIBBBBBB', page, 12, 488 - used, (1 << w.R) - 1, (1 << w.D) - 1, (1 << w.T) - 1,
                     w.R, w.D, w.T, w.N)
    page[24:24 + len(entry_area)] = entry_area
    page[PAGE - len(key_area):PAGE] = key_area
    return bytes(page)


def interior_page(entries, key_len, attributes, left, right):
    """entries: (key, recno, child offset)."""
    page = bytearray(PAGE)
    struct.pack_into('<HHii', page, 0, attributes, len(entries), left, right)
    pos = 12
    for key, recno, child in entries:
        page[pos:pos + key_len] = key
        struct.pack_into('>II', page, pos + key_len, recno, child)
        pos += key_len + 8
    assert pos <= PAGE
    return bytes(page)


class IndexFile:
    def __init__(self):
        self.pages = {}          # offset -> 512 bytes
        self.next_free = 1536    # after the file header and the directory root leaf

    def allocate(self, count=1):
        offset = self.next_free
        self.next_free += PAGE * count
        return offset

    def put(self, offset, data):
        assert len(data) == PAGE and offset % PAGE == 0
        self.pages[offset] = data

    def build_tree(self, entries, key_len, pad, leaf_max, interior_max, extra_bits=0, root_bit4=False):
        """Writes a tree of the sorted entries; returns the root offset."""
        chunks = [entries[i:i + leaf_max] for i in range(0, len(entries), leaf_max)] or [[]]
        # Pages of a level are allocated in reverse order: the leftmost page
        # gets the highest offset.
        offsets = [self.allocate() for _ in chunks][::-1]
        single = len(chunks) == 1
        for i, chunk in enumerate(chunks):
            left = offsets[i - 1] if i > 0 else -1
            right = offsets[i + 1] if i + 1 < len(chunks) else -1
            attributes = 3 if single else 2
            if single and root_bit4:
                attributes |= 4
            page = leaf_page(chunk, key_len, pad, attributes, left, right, extra_bits)
            assert page is not None, 'leaf too full'
            self.put(offsets[i], page)
        level = [(chunk[-1][0], chunk[-1][1], off) for chunk, off in zip(chunks, offsets) if chunk]
        if single:
            return offsets[0]
        while True:
            groups = [level[i:i + interior_max] for i in range(0, len(level), interior_max)]
            offsets = [self.allocate() for _ in groups][::-1]
            top = len(groups) == 1
            for i, group in enumerate(groups):
                left = offsets[i - 1] if i > 0 else -1
                right = offsets[i + 1] if i + 1 < len(groups) else -1
                self.put(offsets[i], interior_page(group, key_len, 1 if top else 0, left, right))
            if top:
                return offsets[0]
            level = [(g[-1][0], g[-1][1], off) for g, off in zip(groups, offsets)]

    def header(self, offset, root, key_len, options, key_text, for_text, reserved_noise=False):
        h = bytearray(1024)
        struct.pack_into('<IIIHBB', h, 0, root, 0, 0, key_len, options, 1)
        if reserved_noise:
            for i in range(16, 36, 2):
                h[i] = (i * 7) % 13
        key_b = key_text.encode('ascii')
        for_b = for_text.encode('ascii')
        struct.pack_into('<HHHHH', h, 502, 0, len(key_b) + 1, len(for_b) + 1, 0, len(key_b) + 1)
        pool = key_b + b'\0' + for_b + b'\0'
        h[512:512 + len(pool)] = pool
        self.put(offset, bytes(h[:512]))
        self.put(offset + 512, bytes(h[512:]))

    def write(self, path, tags):
        """tags: list of (name, header offset)."""
        directory = sorted((name.upper().ljust(10).encode('ascii'), off) for name, off in tags)
        max_offset = max(off for _, off in directory)
        page = leaf_page(directory, 10, b' ', 3, -1, -1)
        assert page is not None, 'directory needs one leaf here'
        self.pages[1024] = page
        file_header = bytearray(1024)
        struct.pack_into('<IIIHBB', file_header, 0, 1024, 0, 0, 10, 0xE0, 1)
        struct.pack_into('<HHHHH', file_header, 502, 0, 1, 1, 0, 1)
        size = max(self.pages) + PAGE
        out = bytearray(size)
        out[0:1024] = file_header
        for off, data in self.pages.items():
            out[off:off + PAGE] = data
        with open(path, 'wb') as f:
            f.write(out)
        assert max_offset < size


def main():
    outdir = sys.argv[1]
    rng = random.Random(2024)
    words = ['ALFA', 'BRAVO', 'CHARLIE', 'DELTA', 'ECHO', 'FOXTROT', 'GOLF', 'HOTEL', 'INDIA', 'JULIETT']
    records = []
    for recno in range(1, 401):
        name = '%s %d' % (rng.choice(words), rng.randrange(60))
        value = rng.randrange(-5000, 5000) / 4.0
        records.append((name, value))
    # Some exact duplicates of name, for ties decided by record number.
    records[10] = records[3]
    records[200] = records[3]

    fields = [('NAME', 'C', 12, 0), ('VALUE', 'N', 10, 2)]
    write_dbf(outdir + '/indep.dbf', fields,
              [(n, '%.2f' % v) for n, v in records])

    idx = IndexFile()
    tags = []
    expected = []

    def add_tag(name, key_text, for_text, key_len, pad, entries, options, **layout):
        entries = sorted(entries)
        header_at = idx.allocate(2)
        root = idx.build_tree(entries, key_len, pad, **layout)
        idx.header(header_at, root, key_len, options, key_text, for_text, reserved_noise=True)
        tags.append((name, header_at))
        expected.append((name, header_at, key_text, for_text, key_len, options, entries))

    # Tag order by header offset: VALUE, NAME, ACTIVE (not name order).
    add_tag('VALUE', 'value', '', 8, b'\0',
            [(numeric_key(v), r) for r, (n, v) in enumerate(records, 1)], 0x60,
            leaf_max=9, interior_max=4, extra_bits=1)
    idx.put(idx.allocate(), bytes(rng.randrange(256) for _ in range(PAGE)))  # garbage nobody refers to
    add_tag('NAME', 'name', '', 12, b' ',
            [(n.ljust(12).encode('ascii'), r) for r, (n, v) in enumerate(records, 1)], 0x60,
            leaf_max=7, interior_max=4)
    add_tag('ACTIVE', 'upper(name)', 'value > 0', 12, b' ',
            [(n.upper().ljust(12).encode('ascii'), r) for r, (n, v) in enumerate(records[:60], 1) if v > 0],
            0x68, leaf_max=100, interior_max=4, root_bit4=True)

    idx.write(outdir + '/indep.cdx', tags)
    with open(outdir + '/indep.expected', 'w') as f:
        for name, header_at, key_text, for_text, key_len, options, entries in expected:
            f.write('TAG %s %d %d %d %s|%s\n' % (name, header_at, key_len, options, key_text, for_text))
            for key, recno in entries:
                f.write('%s %d\n' % (key.hex(), recno))
        f.write('END\n')


if __name__ == '__main__':
    main()
