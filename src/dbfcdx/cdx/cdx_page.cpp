#include "dbfcdx/cdx/cdx_page.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dbfcdx::cdx {

LeafWidths leafWidthsFor(int keyLength, uint32_t maxRecno) {
    LeafWidths w;
    w.D = w.T = int(std::bit_width(unsigned(keyLength)));
    const int bits = int(std::bit_width(std::max<uint32_t>(maxRecno, 1))) + 2 * w.D;
    w.N = (bits + 7) / 8;
    w.R = 8 * w.N - 2 * w.D;
    w.recnoMask = w.R >= 32 ? 0xFFFFFFFFu : ((uint32_t(1) << w.R) - 1);
    w.dupMask = uint8_t((1u << w.D) - 1);
    w.trailMask = uint8_t((1u << w.T) - 1);
    return w;
}

void EntryList::push(const uint8_t* k, uint32_t recno, uint32_t child) {
    keys.insert(keys.end(), k, k + keyLength);
    recnos.push_back(recno);
    children.push_back(child);
}

void EntryList::insert(size_t i, const uint8_t* k, uint32_t recno, uint32_t child) {
    keys.insert(keys.begin() + std::ptrdiff_t(i * size_t(keyLength)), k, k + keyLength);
    recnos.insert(recnos.begin() + std::ptrdiff_t(i), recno);
    children.insert(children.begin() + std::ptrdiff_t(i), child);
}

void EntryList::erase(size_t i) {
    auto kb = keys.begin() + std::ptrdiff_t(i * size_t(keyLength));
    keys.erase(kb, kb + keyLength);
    recnos.erase(recnos.begin() + std::ptrdiff_t(i));
    children.erase(children.begin() + std::ptrdiff_t(i));
}

// Compares eight bytes at a time: keys are short, and a byte loop costs
// more than the rest of encoding an entry.
int trailingPad(const uint8_t* key, int keyLength, uint8_t pad) {
    const uint64_t pads = 0x0101010101010101ull * pad;
    int end = keyLength;  // key[end..keyLength) are pad bytes
    while (end >= 8) {
        const uint64_t x = load64(key + end - 8) ^ pads;
        if (x != 0) {
            // the last byte (in memory order) that is not a pad
            const int lastDiff = std::endian::native == std::endian::little ? 7 - std::countl_zero(x) / 8
                                                                            : 7 - std::countr_zero(x) / 8;
            return keyLength - (end - 8 + lastDiff + 1);
        }
        end -= 8;
    }
    while (end > 0 && key[end - 1] == pad) --end;
    return keyLength - end;
}

// ---- Reading -----------------------------------------------------------------

bool LeafReader::init(const uint8_t* page, int keyLength, uint8_t pad) {
    page_ = page;
    keyLength_ = keyLength;
    pad_ = pad;
    index_ = -1;
    pos_ = int(kPageSize);
    bad_ = false;
    count_ = pageCount(page);
    w_.recnoMask = getLE32(page + kLeafRecnoMask);
    w_.dupMask = page[kLeafDupMask];
    w_.trailMask = page[kLeafTrailMask];
    w_.R = page[kLeafRecnoBits];
    w_.D = page[kLeafDupBits];
    w_.T = page[kLeafTrailBits];
    w_.N = page[kLeafEntryBytes];
    if (keyLength < 1 || keyLength > kMaxKeyLength) bad_ = true;
    if (count_ > 0 && (w_.N < 1 || w_.N > 8 || w_.R > 32 || w_.D > 8 || w_.T > 8 || count_ * w_.N > int(kLeafArea)))
        bad_ = true;
    return !bad_;
}

// A leaf is decoded whole for every walk through it: one loop with next()
// inlined in it, or for the usual keys the loop below.
bool LeafReader::readAllInOrder(uint8_t* keys, uint32_t* recnos, uint16_t* keyPos, bool& ascending) {
    const size_t kl = size_t(keyLength_);
    ascending = true;
    if (std::endian::native == std::endian::little && kl >= 8 && kl <= 16 && !bad_ && index_ == -1)
        return readShortKeysInOrder(keys, recnos, keyPos, ascending);
    while (next()) {
        const size_t i = size_t(index_);
        // An entry shares its first dup bytes with the one before, so the keys differ from there on.
        if (i > 0) {
            const int order =
                compareEntry(keys + (i - 1) * kl + size_t(dup_), recnos[i - 1], key_ + dup_, recno_, kl - size_t(dup_));
            if (order > 0) return false;
            if (order == 0) ascending = false;
        }
        copyShort(keys + i * kl, key_, kl);
        recnos[i] = recno_;
        keyPos[i] = uint16_t(pos_);
    }
    return !bad_;
}

// The same for keys of 8 to 16 bytes, entry by entry as next() reads them.
// Each key is built over the one before in a buffer with room for moves of
// 16 bytes anywhere in it (the bytes the entry stores, then its pads), and
// kept as its first and last 8 bytes: copied out and compared with the key
// before as two words, with no call and no loop per byte.
bool LeafReader::readShortKeysInOrder(uint8_t* keys, uint32_t* recnos, uint16_t* keyPos, bool& ascending) {
    const size_t kl = size_t(keyLength_);
    const int width = w_.N, entriesEnd = int(kLeafEntries) + count_ * width;
    const uint64_t pads = 0x0101010101010101ull * pad_;
    uint8_t key[32];
    uint64_t headBefore = 0, tailBefore = 0;
    uint32_t recnoBefore = 0;
    for (int i = 0; i < count_; ++i) {
        const uint8_t* e = page_ + kLeafEntries + size_t(i) * size_t(width);
        uint64_t v = 0;
        if (e + 8 <= page_ + kPageSize) {
            v = load64LE(e);  // the entry and the bytes after it: the entry's N bytes kept
            if (width < 8) v &= (uint64_t(1) << (8 * width)) - 1;
        } else {
            for (int b = width - 1; b >= 0; --b) v = (v << 8) | e[b];
        }
        const uint32_t recno = uint32_t(v & w_.recnoMask);
        const int dup = int((v >> w_.R) & w_.dupMask);
        const int trail = int((v >> (w_.R + w_.D)) & w_.trailMask);
        const int n = int(kl) - dup - trail;
        if (n < 0 || (i == 0 && dup != 0)) { bad_ = true; return false; }
        pos_ -= n;
        if (pos_ < entriesEnd) { bad_ = true; return false; }
        if (pos_ + 16 <= int(kPageSize)) std::memcpy(key + dup, page_ + pos_, 16);
        else copyShort(key + dup, page_ + pos_, size_t(n));
        std::memcpy(key + dup + n, &pads, 8);
        std::memcpy(key + dup + n + 8, &pads, 8);
        const uint64_t head = load64(key), tail = load64(key + kl - 8);
        if (i > 0) {
            // Key order is byte order: the words compared with their first byte highest.
            int order;
            if (head != headBefore) order = __builtin_bswap64(headBefore) < __builtin_bswap64(head) ? -1 : 1;
            else if (tail != tailBefore) order = __builtin_bswap64(tailBefore) < __builtin_bswap64(tail) ? -1 : 1;
            else order = recnoBefore < recno ? -1 : (recnoBefore > recno ? 1 : 0);
            if (order > 0) return false;
            if (order == 0) ascending = false;
        }
        uint8_t* out = keys + size_t(i) * kl;
        std::memcpy(out, &head, 8);
        std::memcpy(out + kl - 8, &tail, 8);
        recnos[i] = recno;
        keyPos[i] = uint16_t(pos_);
        headBefore = head;
        tailBefore = tail;
        recnoBefore = recno;
        index_ = i;
    }
    return true;
}

bool decodeLeaf(const uint8_t* page, int keyLength, uint8_t pad, EntryList& out) {
    LeafReader r;
    if (!r.init(page, keyLength, pad)) return false;
    out.keys.reserve(out.keys.size() + size_t(r.count()) * size_t(keyLength));
    while (r.next()) out.push(r.key(), r.recno());
    return !r.bad();
}

// ---- Writing -----------------------------------------------------------------

void LeafEncoder::begin(uint8_t* page, int keyLength, uint8_t pad, const LeafWidths& w) {
    page_ = page;
    keyLength_ = keyLength;
    pad_ = pad;
    w_ = w;
    count_ = 0;
    pos_ = int(kPageSize);
    prevSignificant_ = 0;
    std::memset(page, 0, kPageSize);
}

bool LeafEncoder::add(const uint8_t* key, uint32_t recno) {
    const int trail = trailingPad(key, keyLength_, pad_);
    const int significant = keyLength_ - trail;
    // Never into the previous key's trailing pad run: some readers
    // rebuild that run with another byte.
    const int dup = count_ > 0 ? commonPrefix(key, prev_, std::min(significant, prevSignificant_)) : 0;
    const int n = significant - dup;
    const int entry = int(kLeafEntries) + count_ * w_.N;
    if (entry + w_.N > pos_ - n) return false;
    // The entry's N bytes, little-endian; its value fits them (R + D + T = 8N).
    const uint64_t v = uint64_t(recno & w_.recnoMask) | (uint64_t(dup) << w_.R) | (uint64_t(trail) << (w_.R + w_.D));
    uint8_t* e = page_ + entry;
    if (std::endian::native == std::endian::little && entry + 8 <= pos_) {
        // As one word: the bytes past the N are 0, into the free area (zero)
        // or where this key's bytes go next.
        std::memcpy(e, &v, 8);
    } else {
        for (int b = 0; b < w_.N; ++b) e[b] = uint8_t(v >> (8 * b));
    }
    pos_ -= n;
    copyShort(page_ + pos_, key + dup, size_t(n));
    prev_ = key;
    prevSignificant_ = significant;
    ++count_;
    return true;
}

void LeafEncoder::finish(uint16_t attributes, uint32_t left, uint32_t right) {
    putLE16(page_ + kPgAttributes, attributes);
    putLE16(page_ + kPgCount, uint16_t(count_));
    putLE32(page_ + kPgLeft, left);
    putLE32(page_ + kPgRight, right);
    putLE16(page_ + kLeafFree, uint16_t(pos_ - int(kLeafEntries) - count_ * w_.N));
    putLE32(page_ + kLeafRecnoMask, w_.recnoMask);
    page_[kLeafDupMask] = w_.dupMask;
    page_[kLeafTrailMask] = w_.trailMask;
    page_[kLeafRecnoBits] = uint8_t(w_.R);
    page_[kLeafDupBits] = uint8_t(w_.D);
    page_[kLeafTrailBits] = uint8_t(w_.T);
    page_[kLeafEntryBytes] = uint8_t(w_.N);
}

void leafEntrySizes(const EntryList& e, uint8_t pad, std::vector<int>& stored, std::vector<int>& first) {
    const int kl = e.keyLength;
    stored.resize(e.size());
    first.resize(e.size());
    int prevSignificant = 0;
    for (size_t i = 0; i < e.size(); ++i) {
        const uint8_t* k = e.key(i);
        const int significant = kl - trailingPad(k, kl, pad);
        const int dup = i > 0 ? commonPrefix(k, e.key(i - 1), std::min(significant, prevSignificant)) : 0;
        stored[i] = significant - dup;
        first[i] = significant;
        prevSignificant = significant;
    }
}

void encodeEmptyLeaf(uint8_t* page, int keyLength, uint16_t attributes, uint32_t left, uint32_t right) {
    LeafEncoder enc;
    enc.begin(page, keyLength, ' ', leafWidthsFor(keyLength, 0));
    enc.finish(attributes, left, right);
}

// ---- Interior pages -------------------------------------------------------------

void decodeInterior(const uint8_t* page, int keyLength, EntryList& out) {
    const int n = pageCount(page);
    for (int i = 0; i < n; ++i)
        out.push(interiorKey(page, keyLength, i), interiorRecno(page, keyLength, i), interiorChild(page, keyLength, i));
}

void encodeInterior(const EntryList& e, size_t from, size_t to, uint16_t attributes, uint32_t left,
                    uint32_t right, uint8_t* page) {
    const int kl = e.keyLength;
    std::memset(page, 0, kPageSize);
    putLE16(page + kPgAttributes, attributes);
    putLE16(page + kPgCount, uint16_t(to - from));
    putLE32(page + kPgLeft, left);
    putLE32(page + kPgRight, right);
    uint8_t* p = page + kIntEntries;
    for (size_t i = from; i < to; ++i, p += kl + 8) {
        std::memcpy(p, e.key(i), size_t(kl));
        putBE32(p + kl, e.recnos[i]);
        putBE32(p + kl + 4, e.children[i]);
    }
}

}  // namespace dbfcdx::cdx
