#include "dbfcdx/cdx/cdx_page.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dbfcdx::cdx {

LeafWidths leafWidthsFor(int keyLength, uint32_t maxRecno) {
    LeafWidths w;
    // Both counts can reach the key length itself. For length 10 and largest record number 1000, D
    // = T = 4, and 10 + 8 = 18 bits need N = 3 bytes, which leaves R = 16.
    w.D = w.T = int(std::bit_width(unsigned(keyLength)));
    const int bits = int(std::bit_width(std::max<uint32_t>(maxRecno, 1))) + 2 * w.D;
    w.N = (bits + 7) / 8;
    w.R = 8 * w.N - 2 * w.D;
    // Shifting a 32-bit value by 32 or more is undefined, so the full mask is set directly.
    w.recnoMask = w.R >= 32 ? 0xFFFFFFFFu : ((uint32_t(1) << w.R) - 1);
    w.dupMask = uint8_t((1u << w.D) - 1);
    w.trailMask = uint8_t((1u << w.T) - 1);
    return w;
}

void EntryList::push(const uint8_t* k, uint32_t recno, uint32_t child) {
    // The three arrays must stay in step, one element (or keyLength bytes) per entry. k must not
    // point into keys itself: a vector cannot insert a range of its own elements.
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
    const uint64_t pads = swar::kOnes * pad;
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
    // The widths come from the page, not from leafWidthsFor, so pages packed with other widths can
    // be read too.
    w_.recnoMask = getLE32(page + kLeafRecnoMask);
    w_.dupMask = page[kLeafDupMask];
    w_.trailMask = page[kLeafTrailMask];
    w_.R = page[kLeafRecnoBits];
    w_.D = page[kLeafDupBits];
    w_.T = page[kLeafTrailBits];
    w_.N = page[kLeafEntryBytes];
    if (keyLength < 1 || keyLength > kMaxKeyLength) bad_ = true;
    // These limits keep the shifts in next() defined and the entry words inside the page. An empty
    // page needs no valid widths, since next() reads nothing from it.
    if (count_ > 0 && (w_.N < 1 || w_.N > 8 || w_.R > 32 || w_.D > 8 || w_.T > 8 || count_ * w_.N > int(kLeafArea)))
        bad_ = true;
    return !bad_;
}

bool decodeLeaf(const uint8_t* page, int keyLength, uint8_t pad, EntryList& out) {
    LeafReader r;
    if (!r.init(page, keyLength, pad)) return false;
    out.keys.reserve(out.keys.size() + size_t(r.count()) * size_t(keyLength));
    while (r.next()) out.push(r.key(), r.recno());
    // On failure out keeps the entries read before the bad one.
    return !r.bad();
}

namespace {

// Entry i's stored key bytes: n of them ending where the entry before
// i's start (pos, updated). False when malformed, as LeafReader::next.
inline bool storedBytes(const EntryInfo& e, int i, int keyLength, int entriesEnd, int& pos, int& n) {
    n = keyLength - e.dup - e.trail;
    if (n < 0 || (i == 0 && e.dup != 0)) return false;
    pos -= n;
    return pos >= entriesEnd;
}

// Whether entry i (its key of significant bytes before the trailing pad,
// sharing dup bytes with the one before, whose significant bytes were
// prevSignificant) is packed as LeafEncoder::add packs it: no pad byte
// stored last, and the shared prefix as long as the encoder takes it
// (differsAtDup: the keys differ in byte dup).
inline bool packedAsEncoder(int i, int dup, int significant, int prevSignificant, bool lastStoredIsPad,
                            bool differsAtDup) {
    const int limit = i > 0 ? std::min(significant, prevSignificant) : 0;
    return !(significant > 0 && lastStoredIsPad) && dup <= limit && (dup == limit || differsAtDup);
}

bool decodeEntriesAnyLength(const uint8_t* p, const LeafWidths& w, int count, int kl, uint8_t pad, uint8_t* keys,
                            uint32_t* recnos, uint16_t* keyPos, bool& ascending, bool checkForm, bool& encoderForm,
                            int& pos) {
    const int entriesEnd = int(kLeafEntries) + count * w.N;
    int prevSignificant = 0;
    uint8_t* key = keys;
    for (int i = 0; i < count; ++i, key += kl) {
        const EntryInfo e = entryInfo(p, i, w);
        int n = 0;
        if (!storedBytes(e, i, kl, entriesEnd, pos, n)) return false;
        const uint8_t* prev = key - kl;  // entry i - 1 (i > 0)
        if (i > 0) copyShort(key, prev, size_t(kl));  // its first dup bytes stay
        copyShort(key + e.dup, p + pos, size_t(n));
        fillShort(key + e.dup + n, pad, size_t(e.trail));
        // An entry shares its first dup bytes with the one before, so the
        // keys differ from there on, mostly at once.
        const bool differsAtDup = i > 0 && e.dup < kl && key[e.dup] != prev[e.dup];
        if (differsAtDup) {
            if (key[e.dup] < prev[e.dup]) return false;
        } else if (i > 0) {
            const int order = compareEntry(prev + e.dup, recnos[i - 1], key + e.dup, e.recno, size_t(kl - e.dup));
            if (order > 0) return false;
            if (order == 0) ascending = false;
        }
        if (checkForm) {
            const int significant = kl - e.trail;
            if (!packedAsEncoder(i, e.dup, significant, prevSignificant,
                                 significant > 0 && key[significant - 1] == pad, differsAtDup))
                encoderForm = false;
            prevSignificant = significant;
        }
        recnos[i] = e.recno;
        keyPos[i] = uint16_t(pos);
    }
    return true;
}

// Keys of up to 16 bytes (most keys: codes and dates), in two passes that
// each keep their few values in registers. The first unpacks every entry's
// packed part and where its stored bytes start, checking only the sums (a
// malformed entry fails the page before any key byte is read). The second
// makes each key from the one before with three moves of 16 bytes,
// whatever its shared prefix and trailing pad: the key before, the stored
// bytes over it from byte dup on, the pad over those from byte dup + n on
// (each move may write past the key's end, into the next key's place, made
// after it), and checks the order and, when asked, the encoder's form.
constexpr size_t kShortKey = 16;

template <bool CheckForm>
bool decodeEntriesShort(const uint8_t* p, const LeafWidths& w, int count, int kl, uint8_t pad, uint8_t* keys,
                        uint32_t* recnos, uint16_t* keyPos, bool& ascending, bool& encoderForm, int& keyBytesStart) {
    // The page with room after it: packed parts are read 8 bytes at a
    // time, stored key bytes 16 at a time.
    uint8_t page[kPageSize + kShortKey];
    std::memcpy(page, p, kPageSize);
    std::memset(page + kPageSize, 0, kShortKey);
    // Pass 1: the packed parts. A leaf holds at most kLeafArea entries.
    uint8_t dups[kLeafArea], trails[kLeafArea];
    if (count > int(kLeafArea)) return false;
    {
        const uint8_t* entry = page + kLeafEntries;
        const size_t entryBytes = size_t(w.N);
        const uint64_t entryMask = entryBytesMask(w.N);
        const uint32_t recnoMask = w.recnoMask, dupMask = w.dupMask, trailMask = w.trailMask;
        const unsigned dupShift = unsigned(w.R), trailShift = unsigned(w.D);
        const int entriesEnd = int(kLeafEntries) + count * w.N;
        int pos = int(kPageSize);
        bool bad = false;
        for (int i = 0; i < count; ++i, entry += entryBytes) {
            const uint64_t v = load64LE(entry) & entryMask;
            const uint32_t dt = uint32_t(v >> dupShift);
            const int dup = int(dt & dupMask), trail = int((dt >> trailShift) & trailMask);
            const int n = kl - dup - trail;
            pos -= n;
            bad |= (n < 0) | (pos < entriesEnd);
            recnos[i] = uint32_t(v) & recnoMask;
            keyPos[i] = uint16_t(pos);
            dups[i] = uint8_t(dup);
            trails[i] = uint8_t(trail);
        }
        if (bad || (count > 0 && dups[0] != 0)) return false;
        keyBytesStart = pos;
    }
    // Pass 2: the keys.
    uint8_t pads[kShortKey];
    std::memset(pads, pad, kShortKey);
    const uint64_t headMask = kl >= 8 ? ~uint64_t(0) : ~uint64_t(0) << (8 * (8 - kl));
    const size_t tailAt = kl > 8 ? size_t(kl - 8) : 0;  // 0: no second word
    bool form = true;
    int prevSignificant = 0;
    uint8_t* key = keys;
    for (int i = 0; i < count; ++i, key += kl) {
        const int dup = dups[i], trail = trails[i];
        const uint8_t* prev = key - kl;  // entry i - 1 (i > 0)
        if (i > 0) std::memmove(key, prev, kShortKey);  // overlaps the key before when kl < 16
        std::memcpy(key + dup, page + keyPos[i], kShortKey);
        std::memcpy(key + kl - trail, pads, kShortKey);
        // An entry shares its first dup bytes with the one before, so the
        // keys differ from there on, mostly at once.
        const bool differsAtDup = i > 0 && dup < kl && key[dup] != prev[dup];
        if (differsAtDup) {
            if (key[dup] < prev[dup]) return false;
        } else if (i > 0) {
            uint64_t a = load64BE(prev) & headMask, b = load64BE(key) & headMask;
            if (a == b && tailAt != 0) {
                a = load64BE(prev + tailAt);
                b = load64BE(key + tailAt);
            }
            if (a > b || (a == b && recnos[i - 1] > recnos[i])) return false;
            if (a == b && recnos[i - 1] == recnos[i]) ascending = false;
        }
        if constexpr (CheckForm) {
            // As LeafEncoder::add packs it: no pad byte stored last, and the
            // prefix shared with the key before as long as the encoder takes
            // it (the keys then differ in byte dup, or one of them ends).
            const int significant = kl - trail;
            const int limit = i > 0 ? std::min(significant, prevSignificant) : 0;
            const bool lastStoredIsPad = significant > 0 && key[significant - 1] == pad;
            form &= !lastStoredIsPad & (dup <= limit) & ((dup == limit) | differsAtDup);
            prevSignificant = significant;
        }
    }
    if constexpr (CheckForm) encoderForm = form;
    return true;
}

}  // namespace

bool decodeLeafEntries(const uint8_t* page, const LeafWidths& w, int count, int keyLength, uint8_t pad,
                       uint8_t* keys, uint32_t* recnos, uint16_t* keyPos, bool& ascending, bool checkForm,
                       bool& encoderForm, int& keyBytesStart) {
    ascending = true;
    encoderForm = checkForm;
    keyBytesStart = int(kPageSize);
    if (size_t(keyLength) <= kShortKey)
        return checkForm ? decodeEntriesShort<true>(page, w, count, keyLength, pad, keys, recnos, keyPos, ascending,
                                                    encoderForm, keyBytesStart)
                         : decodeEntriesShort<false>(page, w, count, keyLength, pad, keys, recnos, keyPos, ascending,
                                                     encoderForm, keyBytesStart);
    return decodeEntriesAnyLength(page, w, count, keyLength, pad, keys, recnos, keyPos, ascending, checkForm,
                                  encoderForm, keyBytesStart);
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
    // The free count is the gap between the last entry word and the lowest key byte.
    putLE16(page_ + kLeafFree, uint16_t(pos_ - int(kLeafEntries) - count_ * w_.N));
    putLE32(page_ + kLeafRecnoMask, w_.recnoMask);
    page_[kLeafDupMask] = w_.dupMask;
    page_[kLeafTrailMask] = w_.trailMask;
    page_[kLeafRecnoBits] = uint8_t(w_.R);
    page_[kLeafDupBits] = uint8_t(w_.D);
    page_[kLeafTrailBits] = uint8_t(w_.T);
    page_[kLeafEntryBytes] = uint8_t(w_.N);
}

namespace {

// Keys of 8 to 16 bytes as two words, the first eight bytes and the last
// eight (they overlap for shorter keys). The trailing pad run and a shared
// prefix are then found with a word compare and a bit count each.
struct TwoWords {
    uint64_t head, tail;
};

// The key's length without its trailing pad run (kl from 8 to 16).
inline int significantOf(const TwoWords& k, int kl, uint64_t pads) {
    if (const uint64_t x = k.tail ^ pads; x != 0) {
        // The last byte that is not a pad, counted from the tail word's top.
        const int padBytes = std::endian::native == std::endian::little ? std::countl_zero(x) / 8
                                                                         : std::countr_zero(x) / 8;
        return kl - padBytes;
    }
    if (const uint64_t x = k.head ^ pads; x != 0) {
        // The tail is all pad: so are the head's bytes it covers.
        const int lastInHead = std::endian::native == std::endian::little ? 7 - std::countl_zero(x) / 8
                                                                           : 7 - std::countr_zero(x) / 8;
        return std::min(lastInHead + 1, kl - 8);
    }
    return 0;
}

// Bytes a and b share from their start, at most limit (kl from 8 to 16).
inline int sharedOf(const TwoWords& a, const TwoWords& b, int kl, int limit) {
    int shared = kl;
    if (const uint64_t x = a.head ^ b.head; x != 0) {
        shared = (std::endian::native == std::endian::little ? std::countr_zero(x) : std::countl_zero(x)) / 8;
    } else if (const uint64_t y = a.tail ^ b.tail; y != 0) {
        shared = kl - 8 + (std::endian::native == std::endian::little ? std::countr_zero(y) : std::countl_zero(y)) / 8;
    }
    return std::min(shared, limit);
}

}  // namespace

void leafEntrySizes(const EntryList& e, uint8_t pad, std::vector<int>& stored, std::vector<int>& first) {
    const int kl = e.keyLength;
    stored.resize(e.size());
    first.resize(e.size());
    int prevSignificant = 0;
    if (kl >= 8 && kl <= 16) {
        const uint64_t pads = swar::kOnes * pad;
        TwoWords prev{0, 0};
        for (size_t i = 0; i < e.size(); ++i) {
            const uint8_t* k = e.key(i);
            const TwoWords words{load64(k), load64(k + kl - 8)};
            const int significant = significantOf(words, kl, pads);
            const int dup = i > 0 ? sharedOf(words, prev, kl, std::min(significant, prevSignificant)) : 0;
            stored[i] = significant - dup;
            first[i] = significant;
            prevSignificant = significant;
            prev = words;
        }
        return;
    }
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
    // The pad passed here has no effect, because no key is added.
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
    // Record number and child follow the key big-endian, unlike the little-endian page header.
    // With 10-byte keys an entry takes 18 bytes, with the child at offset 14.
    for (size_t i = from; i < to; ++i, p += kl + 8) {
        std::memcpy(p, e.key(i), size_t(kl));
        putBE32(p + kl, e.recnos[i]);
        putBE32(p + kl + 4, e.children[i]);
    }
}

}  // namespace dbfcdx::cdx
