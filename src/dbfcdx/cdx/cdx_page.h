// Encoding and decoding of single tree pages: leaves with their bit-packed,
// prefix- and pad-compressed entries, and interior pages.
#pragma once

#include <cstdint>
#include <vector>

#include "dbfcdx/cdx/cdx_format.h"

namespace dbfcdx::cdx {

// Bit widths of a leaf's entries (per page).
struct LeafWidths {
    int R = 0, D = 0, T = 0, N = 0;  // record number bits, dup bits, trail bits, bytes per entry
    uint32_t recnoMask = 0;
    uint8_t dupMask = 0, trailMask = 0;
};

// Writer's rule: D = T = bits of the key length, N the fewest bytes holding
// the largest record number and both counts, R every remaining bit.
LeafWidths leafWidthsFor(int keyLength, uint32_t maxRecno);

// The packed part of a leaf entry: record number, key bytes shared with the
// entry before (dup) and trailing pad bytes not stored (trail).
struct EntryInfo {
    uint32_t recno;
    int dup, trail;
};

// The packed part from the entry's N bytes (as a little-endian number).
inline EntryInfo unpackEntry(uint64_t v, const LeafWidths& w) {
    return EntryInfo{uint32_t(v & w.recnoMask), int((v >> w.R) & w.dupMask), int((v >> (w.R + w.D)) & w.trailMask)};
}

// The mask of an entry's N bytes (1 to 8) in a little-endian number.
inline uint64_t entryBytesMask(int n) { return n < 8 ? (uint64_t(1) << (8 * n)) - 1 : ~uint64_t(0); }

// Writes an entry's packed part v as its n bytes (1 to 8, little-endian),
// in at most two word stores when n >= 4.
inline void putEntryBytes(uint8_t* e, uint64_t v, int n) {
    if (n >= 4) {
        const uint32_t head = uint32_t(v), tail = uint32_t(v >> (8 * (n - 4)));
        std::memcpy(e, &head, 4);  // little-endian words: both as the bytes go
        std::memcpy(e + n - 4, &tail, 4);
        if constexpr (std::endian::native != std::endian::little)
            for (int b = 0; b < n; ++b) e[b] = uint8_t(v >> (8 * b));
        return;
    }
    for (int b = 0; b < n; ++b) e[b] = uint8_t(v >> (8 * b));
}

// Entry i's packed part, read with the page's widths (N of 1 to 8 bytes,
// entry i inside the page).
inline EntryInfo entryInfo(const uint8_t* page, int i, const LeafWidths& w) {
    const uint8_t* e = page + kLeafEntries + size_t(i) * size_t(w.N);
    uint64_t v = 0;
    if (e + 8 <= page + kPageSize) {
        v = load64LE(e) & entryBytesMask(w.N);  // the entry and the bytes after it: the entry's N bytes kept
    } else {
        for (int b = w.N - 1; b >= 0; --b) v = (v << 8) | e[b];
    }
    return unpackEntry(v, w);
}

// Entries of a page (or a run of pages) in flat arrays; buffers are reused.
struct EntryList {
    int keyLength = 0;
    std::vector<uint8_t> keys;       // size() * keyLength bytes
    std::vector<uint32_t> recnos;
    std::vector<uint32_t> children;  // interior pages only

    void reset(int kl) { keyLength = kl; keys.clear(); recnos.clear(); children.clear(); }
    size_t size() const { return recnos.size(); }
    const uint8_t* key(size_t i) const { return keys.data() + i * size_t(keyLength); }
    uint8_t* key(size_t i) { return keys.data() + i * size_t(keyLength); }
    void push(const uint8_t* k, uint32_t recno, uint32_t child = 0);
    void insert(size_t i, const uint8_t* k, uint32_t recno, uint32_t child = 0);
    void erase(size_t i);
};

// Reads the entries of one leaf page in order, one at a time, without
// allocating: the current key is rebuilt in a fixed buffer.
class LeafReader {
public:
    // False when the page's leaf fields are malformed.
    bool init(const uint8_t* page, int keyLength, uint8_t pad);
    int count() const { return count_; }
    // Steps to the next entry; false at the end or when the page is malformed
    // (then bad() is true).
    bool next();
    bool bad() const { return bad_; }
    const uint8_t* key() const { return key_; }
    uint32_t recno() const { return recno_; }
    // Leading bytes the current entry's key shares with the entry before (as stored).
    int dup() const { return dup_; }
    // Trailing pad bytes of the current entry's key (as stored, not stored).
    int trail() const { return trail_; }
    int index() const { return index_; }
    const LeafWidths& widths() const { return w_; }
    int keyBytesUsed() const { return int(kPageSize) - pos_; }
    // Where the current entry's key bytes start in the page.
    int keyPos() const { return pos_; }
    // After init: continues as if entry index (key bytes at keyPos, key as
    // given) had just been read, so that next() reads entry index + 1.
    void resume(int index, int keyPos, const uint8_t* key) {
        index_ = index;
        pos_ = keyPos;
        copyShort(key_, key, size_t(keyLength_));
    }

private:
    const uint8_t* page_ = nullptr;
    int keyLength_ = 0;
    uint8_t pad_ = ' ';
    int count_ = 0;
    int index_ = -1;
    int pos_ = int(kPageSize);
    bool bad_ = false;
    LeafWidths w_;
    uint32_t recno_ = 0;
    int dup_ = 0;
    int trail_ = 0;
    uint8_t key_[kMaxKeyLength];
};

// Inlined wherever a leaf is read entry by entry: a loop over a page then
// keeps the reader's state in registers.
[[gnu::always_inline]] inline bool LeafReader::next() {
    if (bad_ || index_ + 1 >= count_) return false;
    ++index_;
    const EntryInfo e = entryInfo(page_, index_, w_);
    recno_ = e.recno;
    const int n = keyLength_ - e.dup - e.trail;
    if (n < 0 || (index_ == 0 && e.dup != 0)) { bad_ = true; return false; }
    pos_ -= n;
    if (pos_ < int(kLeafEntries) + count_ * w_.N) { bad_ = true; return false; }
    copyShort(key_ + e.dup, page_ + pos_, size_t(n));
    fillShort(key_ + e.dup + n, pad_, size_t(e.trail));
    dup_ = e.dup;
    trail_ = e.trail;
    return true;
}

// Appends every entry of a leaf to out; false when the page is malformed.
bool decodeLeaf(const uint8_t* page, int keyLength, uint8_t pad, EntryList& out);

// Room a key array for decodeLeafEntries needs after its last key.
constexpr size_t kDecodeKeySlack = 32;

// Every entry of a leaf whose fields LeafReader::init accepted (count and
// widths w, as it read them) into flat arrays: keys (count * keyLength
// bytes, then kDecodeKeySlack bytes it may write), record numbers and where
// each key's bytes start. False when an entry is malformed (where
// LeafReader::next finds it so) or the entries do not ascend by key and
// record number (equal neighbours pass; ascending tells whether no two
// are equal). checkForm: also tell in
// encoderForm whether every entry shares with the one before and trails
// with pad bytes exactly as LeafEncoder::add packs it. keyBytesStart: where
// the last entry's key bytes start (kPageSize when there is none).
bool decodeLeafEntries(const uint8_t* page, const LeafWidths& w, int count, int keyLength, uint8_t pad,
                       uint8_t* keys, uint32_t* recnos, uint16_t* keyPos, bool& ascending, bool checkForm,
                       bool& encoderForm, int& keyBytesStart);

// Fills a leaf page entry by entry, straight into the page buffer.
class LeafEncoder {
public:
    void begin(uint8_t* page, int keyLength, uint8_t pad, const LeafWidths& w);
    // Adds an entry; false (page unchanged) when it does not fit. The key's
    // bytes must stay in place until the next add(), begin() or finish():
    // the next entry's shared prefix is taken against them.
    bool add(const uint8_t* key, uint32_t recno);
    void finish(uint16_t attributes, uint32_t left, uint32_t right);
    int count() const { return count_; }

private:
    uint8_t* page_ = nullptr;
    int keyLength_ = 0;
    uint8_t pad_ = ' ';
    LeafWidths w_;
    int count_ = 0;
    int pos_ = int(kPageSize);  // start of the key bytes written so far
    int prevSignificant_ = 0;   // previous key's length without its trailing pad run
    const uint8_t* prev_ = nullptr;  // previous key (the caller's bytes)
};

// Number of trailing pad bytes of a key.
int trailingPad(const uint8_t* key, int keyLength, uint8_t pad);

// Bytes a run of entries takes in a leaf, as packed by LeafEncoder.
// stored[i] = key bytes entry i stores after entry i-1; first[i] = key bytes
// entry i stores as the first of a page.
void leafEntrySizes(const EntryList& e, uint8_t pad, std::vector<int>& stored, std::vector<int>& first);

// Common page fields.
inline uint16_t pageAttributes(const uint8_t* p) { return getLE16(p + kPgAttributes); }
inline int pageCount(const uint8_t* p) { return getLE16(p + kPgCount); }
inline uint32_t pageLeft(const uint8_t* p) { return getLE32(p + kPgLeft); }
inline uint32_t pageRight(const uint8_t* p) { return getLE32(p + kPgRight); }
inline bool isLeaf(const uint8_t* p) { return pageAttributes(p) & kAttrLeaf; }

// Interior entries, read in place.
inline const uint8_t* interiorKey(const uint8_t* p, int keyLength, int i) {
    return p + kIntEntries + size_t(i) * size_t(keyLength + 8);
}
inline uint32_t interiorRecno(const uint8_t* p, int keyLength, int i) {
    return getBE32(interiorKey(p, keyLength, i) + keyLength);
}
inline uint32_t interiorChild(const uint8_t* p, int keyLength, int i) {
    return getBE32(interiorKey(p, keyLength, i) + keyLength + 4);
}
// Appends the interior entries to out (keys, recnos, children).
void decodeInterior(const uint8_t* page, int keyLength, EntryList& out);
// Writes entries [from, to) as a whole interior page (to - from <= capacity).
void encodeInterior(const EntryList& e, size_t from, size_t to, uint16_t attributes, uint32_t left,
                    uint32_t right, uint8_t* page);
// Writes an empty leaf page.
void encodeEmptyLeaf(uint8_t* page, int keyLength, uint16_t attributes, uint32_t left, uint32_t right);

}  // namespace dbfcdx::cdx
