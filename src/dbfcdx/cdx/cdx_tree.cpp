// The B+-trees of the file (tags and the tag directory): search, stepping
// through the leaves, and keeping a tree right in place on insert and remove
// (splits, parent entries, new roots, pages that fall empty).
#include <algorithm>
#include <bit>
#include <cstring>

#include "dbfcdx/cdx/cdx_impl.h"

namespace dbfcdx {

using namespace cdx;

namespace {


template <Match M>
bool matchesAs(const uint8_t* entryKey, uint32_t entryRecno, const uint8_t* key, size_t keyLen, uint32_t recno) {
    if constexpr (M == Match::Prefix) return compareBytes(entryKey, key, keyLen) >= 0;
    else if constexpr (M == Match::AtOrAfter) return compareEntry(entryKey, entryRecno, key, recno, keyLen) >= 0;
    else return compareEntry(entryKey, entryRecno, key, recno, keyLen) > 0;
}

bool matches(Match m, const uint8_t* entryKey, uint32_t entryRecno, const uint8_t* key, size_t keyLen,
             uint32_t recno) {
    switch (m) {
        case Match::Prefix: return matchesAs<Match::Prefix>(entryKey, entryRecno, key, keyLen, recno);
        case Match::AtOrAfter: return matchesAs<Match::AtOrAfter>(entryKey, entryRecno, key, keyLen, recno);
        case Match::After: return matchesAs<Match::After>(entryKey, entryRecno, key, keyLen, recno);
    }
    return false;
}

// A seek's target of 1 to 8 bytes (the movement job's product keys) as one
// number, its first byte highest: an entry whose first bytes, read the same
// way, are at least that number matches it as a prefix (matches() with
// Match::Prefix), one compare per halving step instead of a byte compare.
// The 8 bytes at an entry's key lie inside the page: an interior entry has
// 8 bytes after its key, and a decoded leaf's keys are read only when
// keyLength is 8 or more.
class ShortPrefix {
public:
    static bool fits(Match m, size_t keyLen) {
        return std::endian::native == std::endian::little && m == Match::Prefix && keyLen >= 1 && keyLen <= 8;
    }
    ShortPrefix(const uint8_t* key, size_t keyLen) : mask_(~uint64_t(0) << (8 * (8 - keyLen))) {
        uint8_t bytes[8] = {};
        std::memcpy(bytes, key, keyLen);
        target_ = valueOf(bytes);
    }
    bool matchedBy(const uint8_t* entryKey) const { return valueOf(entryKey) >= target_; }

private:
    uint64_t valueOf(const uint8_t* p) const { return __builtin_bswap64(load64(p)) & mask_; }
    uint64_t mask_;
    uint64_t target_ = 0;
};

// The first of an interior page's n entries that matches, by halving (n
// when none does); the comparison chosen once for the page.
template <Match M>
int firstInteriorMatchAs(const uint8_t* p, int kl, int n, const uint8_t* key, size_t keyLen, uint32_t recno) {
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (matchesAs<M>(interiorKey(p, kl, mid), interiorRecno(p, kl, mid), key, keyLen, recno))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The same for Match::Prefix, telling in tied whether an entry compared
// was equal to the target on its keyLen bytes.
int firstInteriorPrefixMatch(const uint8_t* p, int kl, int n, const uint8_t* key, size_t keyLen, bool& tied) {
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const int c = compareBytes(interiorKey(p, kl, mid), key, keyLen);
        tied |= c == 0;
        if (c >= 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

int firstInteriorMatch(Match m, const uint8_t* p, int kl, int n, const uint8_t* key, size_t keyLen, uint32_t recno) {
    switch (m) {
        case Match::Prefix: return firstInteriorMatchAs<Match::Prefix>(p, kl, n, key, keyLen, recno);
        case Match::AtOrAfter: return firstInteriorMatchAs<Match::AtOrAfter>(p, kl, n, key, keyLen, recno);
        case Match::After: return firstInteriorMatchAs<Match::After>(p, kl, n, key, keyLen, recno);
    }
    return n;
}

// The position of the entry a reader of the leaf at that offset (of tree t,
// cached as cp) has just read, with what a later step resumes from.
// A key into a position's string: sized once, then copied in place (a
// position is set on every step of a walk).
void setKey(std::string& out, const uint8_t* key, int keyLength) {
    if (out.size() != size_t(keyLength)) out.resize(size_t(keyLength));
    copyShort(reinterpret_cast<uint8_t*>(out.data()), key, size_t(keyLength));
}

void setPosition(CdxPosition& pos, const Tree& t, uint32_t leaf, const CachedPage& cp, const LeafReader& r) {
    pos.valid = true;
    pos.leaf = leaf;
    pos.index = r.index();
    setKey(pos.key, r.key(), t.keyLength);
    pos.recno = r.recno();
    pos.stamp = cp.stamp;
    pos.tree = t.header;
    pos.keyPos = r.keyPos();
    pos.seenRecno = pos.recno;
    setKey(pos.seenKey, r.key(), t.keyLength);
    pos.shared = -1;
}

// The same for entry i of a decoded leaf.
void setPosition(CdxPosition& pos, const Tree& t, uint32_t leaf, const CachedPage& cp, const DecodedLeaf& d,
                 size_t i) {
    pos.valid = true;
    pos.leaf = leaf;
    pos.index = int(i);
    setKey(pos.key, d.key(i), t.keyLength);
    pos.recno = d.recnos[i];
    pos.stamp = cp.stamp;
    pos.tree = t.header;
    pos.keyPos = d.keyPos[i];
    pos.seenRecno = pos.recno;
    setKey(pos.seenKey, d.key(i), t.keyLength);
    pos.shared = -1;
}

// Splits n interior entries into the fewest pages, evenly. In a split in two,
// the odd entry goes to the half away from the change (at index changedAt):
// repeated changes at one edge of a level then leave full pages behind
// instead of chains of one-entry pages (which matter with the widest keys,
// whose interior pages hold two entries).
void planInterior(size_t n, size_t capacity, size_t changedAt, std::vector<std::pair<size_t, size_t>>& chunks) {
    chunks.clear();
    const size_t pages = (n + capacity - 1) / capacity;
    if (pages == 2) {
        const size_t left = changedAt < n / 2 ? n / 2 : n - n / 2;
        chunks.emplace_back(0, left);
        chunks.emplace_back(left, n);
        return;
    }
    size_t from = 0;
    for (size_t c = 0; c < pages; ++c) {
        const size_t size = n / pages + (c < n % pages ? 1 : 0);
        chunks.emplace_back(from, from + size);
        from += size;
    }
}

// Whether an interior page is exactly what propagate writes back after
// replacing entry `at` (the page's entries as they are: no split), so that
// the entry can be written in place: the index inside, no attribute bit
// but the root's, nothing but zeros after the entries.
bool replaceInPlace(int keyLength, const uint8_t* p, const PathStep& at) {
    const int n = pageCount(p);
    if (n > interiorCapacity(keyLength) || at.index < 0 || at.index >= n) return false;
    if ((pageAttributes(p) & ~kAttrRoot) != 0) return false;
    for (size_t i = kIntEntries + size_t(n) * size_t(keyLength + 8); i < kPageSize; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Whether the cached page is known to be in the form storeLeaf writes
// (CachedPage::encodedStamp) for the tree's key length and pad.
bool knownEncoderForm(const CachedPage& cp, const Tree& t) {
    return cp.encodedStamp == cp.stamp && cp.encodedKeyLength == t.keyLength && cp.encodedPad == t.pad;
}

// Whether a leaf's attributes and widths are those storeLeaf writes: no
// attribute bit but the root's and the leaf's, and the widths
// leafWidthsFor gives for the page's own record number mask.
bool leafFieldsAsWritten(const Tree& t, const uint8_t* p) {
    if ((pageAttributes(p) & ~(kAttrRoot | kAttrLeaf)) != 0) return false;
    const LeafWidths w = leafWidthsFor(t.keyLength, getLE32(p + kLeafRecnoMask));
    return getLE32(p + kLeafRecnoMask) == w.recnoMask && p[kLeafDupMask] == w.dupMask &&
           p[kLeafTrailMask] == w.trailMask && p[kLeafRecnoBits] == w.R && p[kLeafDupBits] == w.D &&
           p[kLeafTrailBits] == w.T && p[kLeafEntryBytes] == w.N;
}

// Whether the free area between a leaf's count entries of n bytes and its
// key bytes (from keyBytesStart on) is what LeafEncoder leaves: its size
// in the free count, every byte zero.
bool leafFreeAreaAsWritten(const uint8_t* p, int count, int n, int keyBytesStart) {
    const int from = int(kLeafEntries) + count * n;
    if (getLE16(p + kLeafFree) != keyBytesStart - from) return false;
    int i = from;
    for (; i + 8 <= keyBytesStart; i += 8)
        if (load64(p + i) != 0) return false;
    for (; i < keyBytesStart; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

// ---- Trees ------------------------------------------------------------------------

Tree CdxFile::Impl::directoryTree() const {
    Tree t;
    t.header = 0;
    t.keyLength = directoryKeyLength;
    t.pad = ' ';
    t.unique = true;
    return t;
}

const uint8_t* CdxFile::Impl::treePage(uint32_t offset) { return treeCachedPage(offset).data; }

CachedPage& CdxFile::Impl::treeCachedPage(uint32_t offset) {
    if (offset < kHeaderSize) corrupt();
    return cachedPage(offset);
}

uint32_t CdxFile::Impl::rootOf(const Tree& t) {
    const uint32_t root = getLE32(page(t.header) + kHdrRoot);
    if (root < kHeaderSize) corrupt();
    checkPageOffset(root);
    return root;
}

void CdxFile::Impl::setRoot(const Tree& t, uint32_t root) { putLE32(pageForWrite(t.header) + kHdrRoot, root); }

// ---- Searching --------------------------------------------------------------------

bool CdxFile::Impl::descend(const Tree& t, const uint8_t* key, size_t keyLen, uint32_t recno, Match m,
                            bool clampToLast, std::vector<PathStep>* path, uint32_t& leaf, SeekDescent* record) {
    const int kl = t.keyLength;
    if (path) path->clear();
    bool tied = false;  // record: an entry compared equal to the key
    if (record) {
        record->valid = false;
        record->depth = 0;
    }
    uint32_t off = rootOf(t);
    const uint64_t maxDepth = fileSize / kPageSize;  // deeper means a cycle
    const int capacity = interiorCapacity(kl);
    for (uint64_t depth = 0;; ++depth) {
        if (depth > maxDepth) corrupt();
        CachedPage& cp = treeCachedPage(off);
        const uint8_t* p = cp.data;
        if (isLeaf(p)) {
            leaf = off;
            if (record && !tied && record->depth <= SeekDescent::kMaxDepth) {
                record->valid = true;
                record->tree = t.header;
                record->keyLength = kl;
                copyShort(record->key, key, keyLen);
                record->pagesDropped = pagesDropped;
                record->header = cachedOnly(t.header);  // cached by rootOf
                record->headerStamp = record->header->stamp;
                record->leaf = off;
                record->leafPage = &cp;
                record->leafStamp = cp.stamp;
                record->leafAnswer = -1;
            }
            return true;
        }
        const int n = pageCount(p);
        if (n == 0 || n > capacity) corrupt();
        int lo;
        if (record) {
            lo = firstInteriorPrefixMatch(p, kl, n, key, keyLen, tied);
        } else if (ShortPrefix::fits(m, keyLen)) {
            const ShortPrefix target(key, keyLen);
            int hi = n;
            for (lo = 0; lo < hi;) {
                const int mid = (lo + hi) / 2;
                if (target.matchedBy(interiorKey(p, kl, mid))) hi = mid;
                else lo = mid + 1;
            }
        } else {
            lo = firstInteriorMatch(m, p, kl, n, key, keyLen, recno);
        }
        if (lo == n) {
            // Everything in this subtree is below the target.
            if (!clampToLast && depth == 0) return false;
            lo = n - 1;
        }
        if (path) path->push_back(PathStep{off, lo});
        if (record) {
            if (record->depth < SeekDescent::kMaxDepth) {
                record->path[record->depth] = PathStep{off, lo};
                record->pages[record->depth] = &cp;
                record->stamps[record->depth] = cp.stamp;
            }
            ++record->depth;
        }
        off = interiorChild(p, kl, lo);
    }
}

// A descent compares entries and uses pages (their place in the cache's
// eviction order); with the same pages unchanged, an entry that is not of
// the key itself compares alike for a prefix match on the whole key and for
// a match of (key, any record number), and the first level's "everything
// below" was a clamp for both (a seek records only when it found a leaf).
// So the recorded way is the one the insert's descent would find, and only
// the uses are repeated: header page, each interior page, the leaf.
bool CdxFile::Impl::descendAsSeek(const Tree& t, const uint8_t* key, std::vector<PathStep>& path, uint32_t& leaf,
                                  int& answer) {
    SeekDescent& r = seekDescent;
    if (!r.valid) return false;
    r.valid = false;
    if (r.pagesDropped != pagesDropped || r.tree != t.header || r.keyLength != t.keyLength ||
        compareBytes(r.key, key, size_t(r.keyLength)) != 0)
        return false;
    // Nothing was dropped from the cache since: the pages recorded are those
    // cached now at their offsets.
    if (r.header->stamp != r.headerStamp || r.leafPage->stamp != r.leafStamp) return false;
    for (int i = 0; i < r.depth; ++i)
        if (r.pages[i]->stamp != r.stamps[i]) return false;
    r.header->lastUse = ++useClock;
    for (int i = 0; i < r.depth; ++i) r.pages[i]->lastUse = ++useClock;
    r.leafPage->lastUse = ++useClock;
    path.resize(size_t(r.depth));
    std::copy(r.path, r.path + r.depth, path.begin());
    leaf = r.leaf;
    answer = r.leafAnswer;
    return true;
}

bool CdxFile::Impl::search(const Tree& t, const uint8_t* key, size_t keyLen, uint32_t recno, Match m,
                           CdxPosition& pos) {
    uint32_t leaf = 0;
    if (!descend(t, key, keyLen, recno, m, false, nullptr, leaf)) {
        pos.valid = false;
        return false;
    }
    return searchFrom(t, leaf, key, keyLen, recno, m, pos);
}

bool CdxFile::Impl::searchFrom(const Tree& t, uint32_t leaf, const uint8_t* key, size_t keyLen, uint32_t recno,
                               Match m, CdxPosition& pos) {
    const uint64_t maxHops = fileSize / kPageSize;
    for (uint64_t hops = 0;; ++hops) {
        if (hops > maxHops) corrupt();
        CachedPage& cp = treeCachedPage(leaf);
        const uint8_t* p = cp.data;
        if (!isLeaf(p)) corrupt();
        // In a write session a leaf searched is mostly changed next (an
        // entry goes where the search ended), and the change decodes it
        // whole: decoded now, the search costs no walk besides. (A leaf
        // decoded has fields the reader takes.)
        if (const DecodedLeaf* d = decodedLeaf(t, leaf, cp, sessionWrites)) {
            // Entries in order: the first one that matches, by halving.
            size_t lo = 0, hi = d->size();
            if (ShortPrefix::fits(m, keyLen) && t.keyLength >= 8) {
                const ShortPrefix target(key, keyLen);
                while (lo < hi) {
                    const size_t mid = (lo + hi) / 2;
                    if (target.matchedBy(d->key(mid))) hi = mid;
                    else lo = mid + 1;
                }
            }
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                if (matches(m, d->key(mid), d->recnos[mid], key, keyLen, recno))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            if (lo < d->size()) {
                setPosition(pos, t, leaf, cp, *d, lo);
                return true;
            }
            leaf = pageRight(p);
            if (leaf == kNoPage) {
                pos.valid = false;
                return false;
            }
            continue;
        }
        LeafReader r;
        if (!r.init(p, t.keyLength, t.pad)) corrupt();
        // The key bytes are compared incrementally: common is how many of
        // the target's bytes the current entry's key starts with. An entry
        // that shares more than that with the entry before (dup) differs
        // from the target at the same byte in the same way, so its key
        // compares the same; so does one sharing the whole target length.
        size_t common = 0;
        while (r.next()) {
            const size_t dup = size_t(r.dup());
            if (r.index() == 0 || (dup <= common && dup < keyLen)) {
                const size_t from = r.index() == 0 ? 0 : dup;  // the key equals the target before from
                common = from + size_t(commonPrefix(r.key() + from, key + from, int(keyLen - from)));
            } else if (common < keyLen) {
                continue;  // still below the target, as the entry before
            }
            bool found;
            if (common < keyLen)
                found = r.key()[common] > key[common];
            else
                found = m == Match::Prefix || (m == Match::AtOrAfter ? r.recno() >= recno : r.recno() > recno);
            if (found) {
                setPosition(pos, t, leaf, cp, r);
                return true;
            }
        }
        if (r.bad()) corrupt();
        leaf = pageRight(p);
        if (leaf == kNoPage) {
            pos.valid = false;
            return false;
        }
    }
}

DecodedLeaf* CdxFile::Impl::decodedLeaf(const Tree& t, uint32_t offset, CachedPage& cp, bool now) {
    DecodedLeaf& d = decoded[(offset / kPageSize) % kDecodedSlots];
    const bool same = d.stamp == cp.stamp && d.page == offset && d.keyLength == t.keyLength && d.pad == t.pad;
    if (same && d.state == DecodedLeaf::State::Decoded) return &d;
    if (same && d.state == DecodedLeaf::State::Unusable) return nullptr;
    d.page = offset;
    d.stamp = cp.stamp;
    d.keyLength = t.keyLength;
    d.pad = t.pad;
    if (!same && !now) {
        d.state = DecodedLeaf::State::Seen;
        return nullptr;
    }
    d.state = DecodedLeaf::State::Unusable;
    LeafReader r;  // checks the page's leaf fields
    if (!isLeaf(cp.data) || !r.init(cp.data, t.keyLength, t.pad)) return nullptr;
    const uint8_t* p = cp.data;
    const int count = r.count();
    const size_t kl = size_t(t.keyLength);
    // Every entry is written below: only the part beyond the slot's last
    // use needs making (no clear first, which would have it all filled).
    d.keys.resize(size_t(count) * kl + kDecodeKeySlack);
    d.recnos.resize(size_t(count));
    d.keyPos.resize(size_t(count));
    // On the way: whether the page is what storeLeaf would write for these
    // entries (a page read from the file, most often written so by this
    // engine), so that changes in place apply to it as to a page written
    // here. Out of order (a damaged page), searches walk it entry by entry,
    // as a halving could end elsewhere.
    const bool checkForm = count > 0 && !knownEncoderForm(cp, t) && leafFieldsAsWritten(t, p);
    bool encoderForm = false;
    int keyBytesStart = 0;
    const bool decodes = decodeLeafEntries(p, r.widths(), count, t.keyLength, t.pad, d.keys.data(), d.recnos.data(),
                                           d.keyPos.data(), d.ascending, checkForm, encoderForm, keyBytesStart);
    d.keys.resize(size_t(count) * kl);
    if (!decodes) return nullptr;
    d.state = DecodedLeaf::State::Decoded;
    if (encoderForm && leafFreeAreaAsWritten(p, count, r.widths().N, keyBytesStart)) {
        cp.encodedStamp = cp.stamp;
        cp.encodedKeyLength = t.keyLength;
        cp.encodedPad = t.pad;
    }
    return &d;
}

bool CdxFile::Impl::firstFromLeaf(const Tree& t, uint32_t leaf, CdxPosition& pos, const uint8_t* afterKey,
                                  uint32_t afterRecno) {
    const uint64_t maxHops = fileSize / kPageSize;
    for (uint64_t hops = 0; leaf != kNoPage; ++hops) {
        if (hops > maxHops) corrupt();
        const CachedPage& cp = treeCachedPage(leaf);
        const uint8_t* p = cp.data;
        if (!isLeaf(p)) corrupt();
        LeafReader r;
        if (!r.init(p, t.keyLength, t.pad)) corrupt();
        if (r.next()) {
            // Pages of a level follow each other in key order; anything else
            // would be a broken (possibly circular) sibling chain.
            if (afterKey && compareEntry(r.key(), r.recno(), afterKey, afterRecno, size_t(t.keyLength)) <= 0)
                corrupt();
            setPosition(pos, t, leaf, cp, r);
            return true;
        }
        if (r.bad()) corrupt();
        leaf = pageRight(p);
    }
    pos.valid = false;
    return false;
}

bool CdxFile::Impl::first(const Tree& t, CdxPosition& pos) {
    uint32_t off = rootOf(t);
    const uint64_t maxDepth = fileSize / kPageSize;
    for (uint64_t depth = 0;; ++depth) {
        if (depth > maxDepth) corrupt();
        const uint8_t* p = treePage(off);
        if (isLeaf(p)) break;
        const int n = pageCount(p);
        if (n == 0 || n > interiorCapacity(t.keyLength)) corrupt();
        off = interiorChild(p, t.keyLength, 0);
    }
    return firstFromLeaf(t, off, pos, nullptr, 0);
}

namespace {

// Whether every entry of the cached leaf decodes (checked once per content),
// noting on the way whether the entries ascend. Stepping entry by entry
// needs it: in a malformed page, each step searches again instead, which
// never walks back to an entry already passed.
bool leafDecodes(CachedPage& cp, int keyLength, uint8_t pad) {
    if (cp.leafCheckedStamp == cp.stamp && cp.leafCheckedKeyLength == keyLength) return true;
    if (!isLeaf(cp.data)) return false;
    LeafReader r;
    if (!r.init(cp.data, keyLength, pad)) return false;
    uint8_t previous[kMaxKeyLength];
    uint32_t previousRecno = 0;
    bool sorted = true;
    while (r.next()) {
        // An entry shares its first dup bytes with the one before: the keys differ from there on.
        const size_t dup = size_t(r.dup());
        if (r.index() > 0 && compareEntry(previous + dup, previousRecno, r.key() + dup, r.recno(),
                                          size_t(keyLength) - dup) >= 0)
            sorted = false;
        copyShort(previous + dup, r.key() + dup, size_t(keyLength) - dup);
        previousRecno = r.recno();
    }
    if (r.bad()) return false;
    cp.leafCheckedStamp = cp.stamp;
    cp.leafCheckedKeyLength = keyLength;
    cp.leafSorted = sorted;
    return true;
}

}  // namespace

// One entry on. While the position's leaf is cached unchanged since the
// position was taken there, the next entry is decoded from where the
// position's own entry lies: no search, no decoding of the rest of the page.
// Otherwise (the page changed or was dropped, or the caller set another key)
// the entry after the position's key and record number is searched for.
//
// In a file opened exclusively the leaf's entries are decoded once, when a
// walk first steps in it, and each step takes the next of them: nobody else
// changes a page there, so the decoded entries last as long as the walk
// stays in the leaf, and only this process's own changes (new stamps) end
// them. The checks that the position is the entry read there are the same.
bool CdxFile::Impl::step(const Tree& t, CdxPosition& pos) {
    if (!pos.valid) return false;
    const int kl = t.keyLength;
    if (pos.key.size() != size_t(kl)) pos.key.resize(size_t(kl), char(t.pad));
    CachedPage* cp = pos.stamp != 0 && pos.tree == t.header ? cachedOnly(pos.leaf) : nullptr;
    if (cp && cp->stamp == pos.stamp && pos.recno == pos.seenRecno && pos.key.size() == pos.seenKey.size() &&
        compareBytes(reinterpret_cast<const uint8_t*>(pos.key.data()),
                     reinterpret_cast<const uint8_t*>(pos.seenKey.data()), pos.key.size()) == 0) {
        const bool inLeaf = pos.keyPos >= int(kLeafEntries) && pos.keyPos <= int(kPageSize) && pos.index >= 0;
        if (const DecodedLeaf* d = exclusiveOpen ? decodedLeaf(t, pos.leaf, *cp, true) : nullptr) {
            const size_t i = size_t(pos.index);
            if (inLeaf && i < d->size()) {
                if (i + 1 == d->size()) return stepToRightLeaf(t, *cp, pos);
                const int shared = commonPrefix(d->key(i), d->key(i + 1), kl);
                setPosition(pos, t, pos.leaf, *cp, *d, i + 1);
                pos.shared = shared;
                return true;
            }
        } else if (leafDecodes(*cp, kl, t.pad)) {
            LeafReader r;
            r.init(cp->data, kl, t.pad);
            if (inLeaf && pos.index < r.count()) {
                if (pos.index + 1 == r.count()) return stepToRightLeaf(t, *cp, pos);
                r.resume(pos.index, pos.keyPos, reinterpret_cast<const uint8_t*>(pos.key.data()));
                if (r.next()) {
                    const int shared = commonPrefix(reinterpret_cast<const uint8_t*>(pos.key.data()), r.key(), kl);
                    setPosition(pos, t, pos.leaf, *cp, r);
                    pos.shared = shared;
                    return true;
                }
            }
        }
    }
    // Find the entry again.
    prevKey.assign(pos.key);
    return search(t, reinterpret_cast<const uint8_t*>(prevKey.data()), size_t(kl), pos.recno, Match::After, pos);
}

bool CdxFile::Impl::stepToRightLeaf(const Tree& t, const CachedPage& cp, CdxPosition& pos) {
    prevKey.assign(pos.key);
    const uint8_t* previous = reinterpret_cast<const uint8_t*>(prevKey.data());
    if (!firstFromLeaf(t, pageRight(cp.data), pos, previous, pos.recno)) return false;
    pos.shared = commonPrefix(previous, reinterpret_cast<const uint8_t*>(pos.key.data()), t.keyLength);
    return true;
}

// Seeks mostly come in key order (the movement job's products, the
// snapshot's products of one store): the entry wanted is then the position
// a walk has just reached, or lies a few entries on in the same leaf. With
// the leaf's entries known to ascend (and the tree's leaves in key order,
// as every search assumes), the first entry whose key begins at or above
// the target is found there exactly as a search from the root finds it.
bool CdxFile::Impl::seekNear(const Tree& t, const uint8_t* key, size_t keyLen, CdxPosition& pos) {
    const size_t kl = size_t(t.keyLength);
    if (!pos.valid || pos.stamp == 0 || pos.tree != t.header || keyLen > kl || pos.key.size() != kl ||
        pos.seenKey.size() != kl || pos.recno != pos.seenRecno)
        return false;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(pos.key.data());
    if (compareBytes(at, reinterpret_cast<const uint8_t*>(pos.seenKey.data()), kl) != 0) return false;
    CachedPage* cp = cachedOnly(pos.leaf);
    if (!cp || cp->stamp != pos.stamp) return false;
    // A file opened exclusively has its walks' leaves decoded (see step).
    const DecodedLeaf* d = exclusiveOpen ? decodedLeaf(t, pos.leaf, *cp, true) : nullptr;
    if (d ? !d->ascending : !leafDecodes(*cp, t.keyLength, t.pad) || !cp->leafSorted) return false;
    const int c = compareBytes(at, key, keyLen);
    if (c > 0 || (c == 0 && !(pos.shared >= 0 && size_t(pos.shared) < keyLen))) return false;
    cp->lastUse = ++useClock;  // the leaf used as the search would use it: the cache trims alike
    // At the target: the first such entry when the one before differs within
    // the target's bytes (it is then below).
    if (c == 0) return true;
    if (d) {
        if (pos.index < 0 || size_t(pos.index) >= d->size() || pos.keyPos < int(kLeafEntries) ||
            pos.keyPos > int(kPageSize))
            return false;
        for (size_t i = size_t(pos.index) + 1; i < d->size(); ++i) {
            if (compareBytes(d->key(i), key, keyLen) >= 0) {
                setPosition(pos, t, pos.leaf, *cp, *d, i);
                return true;
            }
        }
        return false;  // past the leaf's last entry
    }
    LeafReader r;
    r.init(cp->data, t.keyLength, t.pad);
    if (pos.index < 0 || pos.index >= r.count() || pos.keyPos < int(kLeafEntries) || pos.keyPos > int(kPageSize))
        return false;
    r.resume(pos.index, pos.keyPos, at);
    while (r.next()) {
        if (compareBytes(r.key(), key, keyLen) >= 0) {
            setPosition(pos, t, pos.leaf, *cp, r);
            return true;
        }
    }
    return false;  // past the leaf's last entry
}

// ---- Changing ---------------------------------------------------------------------

void CdxFile::Impl::insert(const Tree& t, const uint8_t* key, uint32_t recno) {
    const int kl = t.keyLength;
    if (t.unique) {
        // A unique tag holds one entry per key value: the first one stays.
        if (search(t, key, size_t(kl), 0, Match::AtOrAfter, probe) &&
            std::memcmp(probe.key.data(), key, size_t(kl)) == 0)
            return;
    }
    uint32_t leaf = 0;
    int answer = -1;  // the seek's answer in the leaf, when its way is taken
    if (!descendAsSeek(t, key, pathBuf, leaf, answer))
        descend(t, key, size_t(kl), recno, Match::AtOrAfter, true, &pathBuf, leaf);
    CachedPage& cp = treeCachedPage(leaf);
    const uint8_t* p = cp.data;
    if (!isLeaf(p)) corrupt();
    DecodedLeaf* d = decodedLeaf(t, leaf, cp, true);
    if (d) {
        const size_t n = d->size();
        size_t lo = 0, hi = n;
        if (answer == SeekDescent::kPastLeaf) {
            lo = n;
        } else if (answer >= 0 && size_t(answer) < n) {
            // A decoded leaf ascends: the seek's first entry above the key
            // (none of them of the key) is where (key, any record number) goes.
            lo = size_t(answer);
        } else {
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                if (compareEntry(d->key(mid), d->recnos[mid], key, recno, size_t(kl)) >= 0)
                    hi = mid;
                else
                    lo = mid + 1;
            }
        }
        if (lo < n && compareEntry(d->key(lo), d->recnos[lo], key, recno, size_t(kl)) == 0) return;
        // The usual insert (ascending keys) adds above the leaf's last entry;
        // interleaved ascending runs add a little further on each time.
        if (lo == n ? n > 0 && appendInPlace(t, pathBuf, leaf, *d, key, recno)
                    : insertInPlace(t, leaf, *d, lo, key, recno))
            return;
        work.reset(kl);
        work.keys.assign(d->keys.begin(), d->keys.end());
        work.recnos.assign(d->recnos.begin(), d->recnos.end());
        work.children.assign(n, 0);
        work.insert(lo, key, recno);
        storeLeaf(t, pathBuf, leaf, work, lo == n);
        return;
    }
    work.reset(kl);
    if (!decodeLeaf(p, kl, t.pad, work)) corrupt();
    const size_t n = work.size();
    size_t lo = 0, hi = n;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (compareEntry(work.key(mid), work.recnos[mid], key, recno, size_t(kl)) >= 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo < n && compareEntry(work.key(lo), work.recnos[lo], key, recno, size_t(kl)) == 0) return;
    work.insert(lo, key, recno);
    storeLeaf(t, pathBuf, leaf, work, lo == n);
}

bool CdxFile::Impl::remove(const Tree& t, const uint8_t* key, uint32_t recno) {
    const int kl = t.keyLength;
    uint32_t leaf = 0;
    if (!descend(t, key, size_t(kl), recno, Match::AtOrAfter, false, &pathBuf, leaf)) return false;
    const uint8_t* p = treePage(leaf);
    work.reset(kl);
    if (!isLeaf(p) || !decodeLeaf(p, kl, t.pad, work)) corrupt();
    const size_t n = work.size();
    size_t i = 0;
    while (i < n && compareEntry(work.key(i), work.recnos[i], key, recno, size_t(kl)) < 0) ++i;
    if (i == n || compareEntry(work.key(i), work.recnos[i], key, recno, size_t(kl)) != 0) return false;
    work.erase(i);
    storeLeaf(t, pathBuf, leaf, work, i == n - 1);
    return true;
}

bool CdxFile::Impl::appendInPlace(const Tree& t, std::vector<PathStep>& path, uint32_t leaf, DecodedLeaf& d,
                                  const uint8_t* key, uint32_t recno) {
    const int kl = t.keyLength;
    CachedPage& cp = *cachedOnly(leaf);  // just decoded
    if (!knownEncoderForm(cp, t)) return false;
    const uint8_t* p = cp.data;
    const size_t n = d.size();
    // storeLeaf would keep the page's widths only while the record number
    // fits them (they are leafWidthsFor(kl, mask) of their own mask).
    const uint32_t mask = getLE32(p + kLeafRecnoMask);
    if (recno > mask) return false;
    const int R = p[kLeafRecnoBits], D = p[kLeafDupBits], N = p[kLeafEntryBytes];
    // The entry as LeafEncoder::add packs it after the last one.
    const int trail = trailingPad(key, kl, t.pad);
    const int significant = kl - trail;
    const int lastSignificant = kl - trailingPad(d.key(n - 1), kl, t.pad);
    const int dup = commonPrefix(key, d.key(n - 1), std::min(significant, lastSignificant));
    const int stored = significant - dup;
    const int free = getLE16(p + kLeafFree);
    if (free < N + stored) return false;  // a re-encode would split the page

    uint8_t* q = pageForWrite(leaf);
    const int pos = int(d.keyPos[n - 1]) - stored;
    copyShort(q + pos, key + dup, size_t(stored));
    const uint64_t v = uint64_t(recno & mask) | (uint64_t(dup) << R) | (uint64_t(trail) << (R + D));
    putEntryBytes(q + kLeafEntries + n * size_t(N), v, N);
    putLE16(q + kPgCount, uint16_t(n + 1));
    putLE16(q + kLeafFree, uint16_t(free - N - stored));
    cp.encodedStamp = cp.stamp;
    d.keys.resize((n + 1) * size_t(kl));
    copyShort(d.keys.data() + n * size_t(kl), key, size_t(kl));
    d.recnos.push_back(recno);
    d.keyPos.push_back(uint16_t(pos));
    d.stamp = cp.stamp;

    // The leaf's last entry changed: the parent entries above it follow.
    std::vector<Piece>& pieces = pieceBuf;
    pieces.resize(1);
    pieces[0].page = leaf;
    pieces[0].key.assign(reinterpret_cast<const char*>(key), size_t(kl));
    pieces[0].recno = recno;
    propagate(t, path, pieces, true);
    return true;
}

bool CdxFile::Impl::insertInPlace(const Tree& t, uint32_t leaf, DecodedLeaf& d, size_t at, const uint8_t* key,
                                  uint32_t recno) {
    const int kl = t.keyLength;
    CachedPage& cp = *cachedOnly(leaf);  // just decoded
    if (!knownEncoderForm(cp, t)) return false;
    const uint8_t* p = cp.data;
    const size_t n = d.size();
    if (at >= n) return false;
    // storeLeaf keeps the page's widths only while the record number fits them.
    const uint32_t mask = getLE32(p + kLeafRecnoMask);
    if (recno > mask) return false;
    const int R = p[kLeafRecnoBits], D = p[kLeafDupBits], N = p[kLeafEntryBytes];
    // The new entry and the one it goes before, as LeafEncoder::add packs
    // them in this order: the latter's shared prefix is now taken against
    // the new key. Every other entry packs as before.
    const int trail = trailingPad(key, kl, t.pad);
    const int significant = kl - trail;
    int dup = 0;
    if (at > 0) {
        const int prevSignificant = kl - trailingPad(d.key(at - 1), kl, t.pad);
        dup = commonPrefix(key, d.key(at - 1), std::min(significant, prevSignificant));
    }
    const int stored = significant - dup;
    const uint8_t* nextKey = d.key(at);
    const int nextTrail = trailingPad(nextKey, kl, t.pad);
    const int nextSignificant = kl - nextTrail;
    const int nextDup = commonPrefix(nextKey, key, std::min(nextSignificant, significant));
    const int nextStored = nextSignificant - nextDup;
    const int top = at > 0 ? int(d.keyPos[at - 1]) : int(kPageSize);  // end of the next entry's key bytes
    const int oldNextStored = top - int(d.keyPos[at]);
    // Key bytes added: never negative in entries in order (the next entry
    // shares at least as much with the new key as with the one before it).
    const int delta = stored + nextStored - oldNextStored;
    const int free = getLE16(p + kLeafFree);
    if (delta < 0 || free < N + delta) return false;  // else a re-encode would split the page

    uint8_t* q = pageForWrite(leaf);
    // Key bytes: the entries after the next one move down by delta (into
    // free bytes, zero); the next entry's and the new entry's bytes are
    // written from their keys.
    const int low = int(d.keyPos[n - 1]);
    const int nextPos = top - stored - nextStored;
    std::memmove(q + low - delta, q + low, size_t(int(d.keyPos[at]) - low));
    copyShort(q + nextPos, nextKey + nextDup, size_t(nextStored));
    copyShort(q + top - stored, key + dup, size_t(stored));
    // Packed infos: those from the next entry on move up one place; the
    // new entry's goes in, the next entry's gets its new shared prefix.
    uint8_t* e = q + kLeafEntries + at * size_t(N);
    std::memmove(e + N, e, (n - at) * size_t(N));
    const uint64_t v = uint64_t(recno & mask) | (uint64_t(dup) << R) | (uint64_t(trail) << (R + D));
    putEntryBytes(e, v, N);
    const uint64_t nv =
        uint64_t(d.recnos[at] & mask) | (uint64_t(nextDup) << R) | (uint64_t(nextTrail) << (R + D));
    putEntryBytes(e + N, nv, N);
    putLE16(q + kPgCount, uint16_t(n + 1));
    putLE16(q + kLeafFree, uint16_t(free - N - delta));
    cp.encodedStamp = cp.stamp;

    // The decoded form follows, so that the next insert need not decode:
    // each array grows by one place (its capacity mostly there already) and
    // the entries from `at` on move up one.
    d.keys.resize((n + 1) * size_t(kl));
    uint8_t* keys = d.keys.data() + at * size_t(kl);
    std::memmove(keys + kl, keys, (n - at) * size_t(kl));
    copyShort(keys, key, size_t(kl));
    d.recnos.push_back(0);
    uint32_t* recnos = d.recnos.data();
    std::memmove(recnos + at + 1, recnos + at, (n - at) * sizeof *recnos);
    recnos[at] = recno;
    d.keyPos.push_back(0);
    uint16_t* keyPos = d.keyPos.data();
    std::memmove(keyPos + at + 1, keyPos + at, (n - at) * sizeof *keyPos);
    keyPos[at] = uint16_t(top - stored);
    keyPos[at + 1] = uint16_t(nextPos);
    // The key bytes of the entries after the next one start delta lower,
    // four at a time: each new start lies inside the page, so no lane
    // borrows from the next.
    size_t i = at + 2;
    const uint64_t moved = 0x0001000100010001ull * uint64_t(delta);
    for (; i + 4 <= n + 1; i += 4) {
        uint64_t w;
        std::memcpy(&w, keyPos + i, 8);
        w -= moved;
        std::memcpy(keyPos + i, &w, 8);
    }
    for (; i <= n; ++i) keyPos[i] = uint16_t(keyPos[i] - delta);
    d.stamp = cp.stamp;
    return true;  // the last entry is unchanged: nothing above changes
}

// Writes a changed leaf back, splitting it over new pages when it no longer
// fits, or unlinking it when it fell empty; then fixes the levels above.
void CdxFile::Impl::storeLeaf(const Tree& t, std::vector<PathStep>& path, uint32_t leaf, EntryList& entries,
                              bool lastChanged) {
    const int kl = t.keyLength;
    const uint8_t* old = page(leaf);
    const uint16_t attrs = pageAttributes(old) & (kAttrRoot | kAttrLeaf);  // writers set no other bit
    const uint32_t left = pageLeft(old);
    const uint32_t right = pageRight(old);
    const size_t n = entries.size();
    std::vector<Piece>& pieces = pieceBuf;
    pieces.clear();

    if (n == 0) {
        if (path.empty()) {  // a tree without keys keeps its root leaf
            encodeEmptyLeaf(pageForWrite(leaf), kl, kAttrRoot | kAttrLeaf, kNoPage, kNoPage);
            return;
        }
        unlinkPage(leaf);
        propagate(t, path, pieces, true);
        return;
    }

    // Widths: never narrower than the page had, wide enough for every record number.
    uint32_t maxRecno = *std::max_element(entries.recnos.begin(), entries.recnos.end());
    if (pageCount(old) > 0) maxRecno = std::max(maxRecno, getLE32(old + kLeafRecnoMask));
    const LeafWidths w = leafWidthsFor(kl, maxRecno);

    // Plan the pages: one when everything fits, else a balanced split in two,
    // else as many full pages as needed.
    leafEntrySizes(entries, t.pad, sizesStored, sizesFirst);
    std::vector<std::pair<size_t, size_t>> chunks;
    {
        std::vector<int64_t> sum(n + 1, 0);  // sum[k] = stored bytes of entries [0, k)
        for (size_t i = 0; i < n; ++i) sum[i + 1] = sum[i] + (i == 0 ? sizesFirst[0] : sizesStored[i]);
        auto bytes = [&](size_t from, size_t to) {
            return int64_t(w.N) * int64_t(to - from) + sizesFirst[from] + (sum[to] - sum[from + 1]);
        };
        if (bytes(0, n) <= int64_t(kLeafArea)) {
            chunks.emplace_back(0, n);
        } else {
            // Balanced halves; but a page growing at the right end of its
            // level (ascending keys) keeps as much as fits, so that such
            // appends leave full pages behind.
            const bool appending = lastChanged && right == kNoPage;
            size_t best = 0;
            int64_t bestSize = INT64_MAX;
            for (size_t k = 1; k < n; ++k) {
                const int64_t a = bytes(0, k), b = bytes(k, n);
                if (a > int64_t(kLeafArea) || b > int64_t(kLeafArea)) continue;
                const int64_t score = appending ? -int64_t(k) : std::max(a, b);
                if (score < bestSize) {
                    bestSize = score;
                    best = k;
                }
            }
            if (best > 0) {
                chunks.emplace_back(0, best);
                chunks.emplace_back(best, n);
            } else {
                size_t from = 0;
                while (from < n) {
                    size_t to = from + 1;
                    while (to < n && bytes(from, to + 1) <= int64_t(kLeafArea)) ++to;
                    chunks.emplace_back(from, to);
                    from = to;
                }
            }
        }
    }

    std::vector<uint32_t> offsets(chunks.size());
    offsets[0] = leaf;
    for (size_t c = 1; c < chunks.size(); ++c) offsets[c] = allocatePage();
    const uint16_t chunkAttrs = chunks.size() > 1 ? kAttrLeaf : attrs;
    LeafEncoder enc;
    for (size_t c = 0; c < chunks.size(); ++c) {
        enc.begin(pageForWrite(offsets[c]), kl, t.pad, w);
        for (size_t i = chunks[c].first; i < chunks[c].second; ++i)
            if (!enc.add(entries.key(i), entries.recnos[i])) corrupt();  // planned to fit
        enc.finish(chunkAttrs, c == 0 ? left : offsets[c - 1], c + 1 == chunks.size() ? right : offsets[c + 1]);
        CachedPage& written = *cachedOnly(offsets[c]);
        written.encodedStamp = written.stamp;
        written.encodedKeyLength = kl;
        written.encodedPad = t.pad;
        const size_t last = chunks[c].second - 1;
        pieces.push_back(Piece{offsets[c], std::string(reinterpret_cast<const char*>(entries.key(last)), size_t(kl)),
                               entries.recnos[last]});
    }
    if (chunks.size() > 1 && right != kNoPage) putLE32(pageForWrite(right) + kPgLeft, offsets.back());
    if (pieces.size() > 1 || lastChanged) propagate(t, path, pieces, lastChanged);
}

// pieces replace the parent's entry for the page below (none: that page is
// gone); climbs while a page splits or its last entry changes.
void CdxFile::Impl::propagate(const Tree& t, std::vector<PathStep>& path, std::vector<Piece>& pieces,
                              bool lastChanged) {
    const int kl = t.keyLength;
    const size_t capacity = size_t(interiorCapacity(kl));
    std::vector<std::pair<size_t, size_t>> chunks;
    std::vector<Piece> next;
    while (!path.empty()) {
        const PathStep stepAt = path.back();
        path.pop_back();
        const uint8_t* p = treePage(stepAt.page);
        if (pieces.size() == 1 && replaceInPlace(kl, p, stepAt)) {
            // One entry replaced: the page as encodeInterior would write it
            // again, changed in that entry's bytes alone.
            uint8_t* e = pageForWrite(stepAt.page) + kIntEntries + size_t(stepAt.index) * size_t(kl + 8);
            std::memcpy(e, pieces[0].key.data(), size_t(kl));
            putBE32(e + kl, pieces[0].recno);
            putBE32(e + kl + 4, pieces[0].page);
            if (stepAt.index + 1 != pageCount(p) || !lastChanged) return;
            pieces[0].page = stepAt.page;  // its last entry is the one replaced
            continue;
        }
        const uint16_t attrs = pageAttributes(p) & kAttrRoot;
        const uint32_t left = pageLeft(p), right = pageRight(p);
        work2.reset(kl);
        decodeInterior(p, kl, work2);
        if (stepAt.index < 0 || size_t(stepAt.index) >= work2.size()) corrupt();
        const bool wasLast = size_t(stepAt.index) + 1 == work2.size();
        const bool lastChangedHere = wasLast && (lastChanged || pieces.empty());
        work2.erase(size_t(stepAt.index));
        for (size_t k = 0; k < pieces.size(); ++k)
            work2.insert(size_t(stepAt.index) + k, reinterpret_cast<const uint8_t*>(pieces[k].key.data()),
                         pieces[k].recno, pieces[k].page);
        const size_t n = work2.size();

        if (n == 0) {
            if (path.empty()) {  // the root lost its last child: an empty tree
                encodeEmptyLeaf(pageForWrite(stepAt.page), kl, kAttrRoot | kAttrLeaf, kNoPage, kNoPage);
                return;
            }
            unlinkPage(stepAt.page);
            pieces.clear();
            lastChanged = true;
            continue;
        }

        planInterior(n, capacity, size_t(stepAt.index), chunks);
        std::vector<uint32_t> offsets(chunks.size());
        offsets[0] = stepAt.page;
        for (size_t c = 1; c < chunks.size(); ++c) offsets[c] = allocatePage();
        const uint16_t chunkAttrs = chunks.size() > 1 ? 0 : attrs;
        next.clear();
        for (size_t c = 0; c < chunks.size(); ++c) {
            encodeInterior(work2, chunks[c].first, chunks[c].second, chunkAttrs, c == 0 ? left : offsets[c - 1],
                           c + 1 == chunks.size() ? right : offsets[c + 1], pageForWrite(offsets[c]));
            const size_t last = chunks[c].second - 1;
            next.push_back(Piece{offsets[c], std::string(reinterpret_cast<const char*>(work2.key(last)), size_t(kl)),
                                 work2.recnos[last]});
        }
        if (chunks.size() > 1 && right != kNoPage) putLE32(pageForWrite(right) + kPgLeft, offsets.back());
        if (chunks.size() == 1 && !lastChangedHere) return;
        pieces.swap(next);
        lastChanged = lastChangedHere;
    }
    if (pieces.size() > 1) growRoot(t, pieces);
}

void CdxFile::Impl::unlinkPage(uint32_t offset) {
    const uint8_t* p = page(offset);
    const uint32_t left = pageLeft(p), right = pageRight(p);
    if (left != kNoPage) putLE32(pageForWrite(left) + kPgRight, right);
    if (right != kNoPage) putLE32(pageForWrite(right) + kPgLeft, left);
}

// The top level split: new levels above it until one page holds them all;
// that page becomes the root.
void CdxFile::Impl::growRoot(const Tree& t, std::vector<Piece>& pieces) {
    const int kl = t.keyLength;
    const size_t capacity = size_t(interiorCapacity(kl));
    std::vector<std::pair<size_t, size_t>> chunks;
    std::vector<Piece> next;
    EntryList level;
    while (pieces.size() > 1) {
        level.reset(kl);
        for (const Piece& pc : pieces) level.push(reinterpret_cast<const uint8_t*>(pc.key.data()), pc.recno, pc.page);
        planInterior(level.size(), capacity, level.size(), chunks);
        std::vector<uint32_t> offsets(chunks.size());
        for (uint32_t& o : offsets) o = allocatePage();
        const uint16_t attrs = chunks.size() == 1 ? kAttrRoot : 0;
        next.clear();
        for (size_t c = 0; c < chunks.size(); ++c) {
            encodeInterior(level, chunks[c].first, chunks[c].second, attrs, c == 0 ? kNoPage : offsets[c - 1],
                           c + 1 == chunks.size() ? kNoPage : offsets[c + 1], pageForWrite(offsets[c]));
            const size_t last = chunks[c].second - 1;
            next.push_back(Piece{offsets[c], std::string(reinterpret_cast<const char*>(level.key(last)), size_t(kl)),
                                 level.recnos[last]});
        }
        pieces.swap(next);
    }
    setRoot(t, pieces[0].page);
}

// ---- CdxFile: navigation and upkeep ---------------------------------------------------

bool CdxFile::goFirst(int tag, CdxPosition& pos) {
    impl_->trimCache();
    return impl_->first(impl_->tagTree(tag), pos);
}

bool CdxFile::seek(int tag, std::string_view key, CdxPosition& pos) {
    Impl& m = *impl_;
    m.trimCache();
    const Tree t = m.tagTree(tag);
    const size_t n = std::min(key.size(), size_t(t.keyLength));
    const uint8_t* target = reinterpret_cast<const uint8_t*>(key.data());
    // The descent reads the pages a search reads (a seek answered near the
    // position reads the file exactly as a search would); it lands on the
    // leaf holding the answer, where the position may answer without a walk.
    // A seek on the whole key length records its way for an insert of the
    // key that may follow (descendAsSeek).
    uint32_t leaf = 0;
    SeekDescent* record = n == size_t(t.keyLength) ? &m.seekDescent : nullptr;
    if (!record) m.seekDescent.valid = false;
    if (!m.descend(t, target, n, 0, Match::Prefix, false, nullptr, leaf, record)) {
        pos.valid = false;
        return false;
    }
    const bool found = (leaf == pos.leaf && m.seekNear(t, target, n, pos)) ||
                       m.searchFrom(t, leaf, target, n, 0, Match::Prefix, pos);
    // Where the answer lay in the leaf reached, when it is no entry of the
    // key itself (searches start there and go right): an insert of the key
    // goes there, in a leaf whose entries ascend.
    if (record && record->valid) {
        if (!found || pos.leaf != leaf)
            record->leafAnswer = SeekDescent::kPastLeaf;
        else if (compareBytes(reinterpret_cast<const uint8_t*>(pos.key.data()), target, n) != 0)
            record->leafAnswer = pos.index;
    }
    return found;
}

bool CdxFile::seekEntry(int tag, std::string_view key, uint32_t recno, CdxPosition& pos) {
    Impl& m = *impl_;
    m.trimCache();
    const Tree t = m.tagTree(tag);
    const size_t n = std::min(key.size(), size_t(t.keyLength));
    return m.search(t, reinterpret_cast<const uint8_t*>(key.data()), n, recno, Match::AtOrAfter, pos);
}

bool CdxFile::next(int tag, CdxPosition& pos) {
    impl_->trimCache();
    return impl_->step(impl_->tagTree(tag), pos);
}

// The in-leaf step of Impl::step on a decoded leaf, with every check it
// makes there; lockRead, next and unlock around it would add nothing: the
// lock of a file opened exclusively locks and reads nothing (nor is its
// osLocked ever set), no cache trim is due, and with nothing changed the
// release writes nothing. For the usual keys of 8 to 16 bytes: each key is
// two overlapping words, compared, copied and matched as such; the
// position is set as setPosition sets it.
bool CdxFile::stepInLeaf(int tag, CdxPosition& pos, int ahead, uint32_t& aheadRecno) {
    const Impl& m = *impl_;
    if (!m.exclusiveOpen || m.lockDepth != 0 || m.changed || !m.dirtyPages.empty() ||
        m.cachedPages > Impl::kMaxCachedPages || tag < 0 || size_t(tag) >= m.tags.size())
        return false;
    const Tree t = m.tagTree(tag);
    const size_t kl = size_t(t.keyLength);
    if (kl < 8 || kl > 16 || !pos.valid || pos.tree != t.header || pos.recno != pos.seenRecno ||
        pos.key.size() != kl || pos.seenKey.size() != kl || pos.index < 0 || pos.keyPos < int(kLeafEntries) ||
        pos.keyPos > int(kPageSize))
        return false;
    const CachedPage* cp = impl_->cachedOnly(pos.leaf);
    if (!cp || pos.stamp == 0 || cp->stamp != pos.stamp) return false;
    const DecodedLeaf& d = m.decoded[(pos.leaf / kPageSize) % Impl::kDecodedSlots];
    const size_t i = size_t(pos.index) + 1, count = d.size();
    if (d.stamp != cp->stamp || d.page != pos.leaf || d.keyLength != t.keyLength || d.pad != t.pad ||
        d.state != DecodedLeaf::State::Decoded || i >= count)
        return false;
    uint8_t* key = reinterpret_cast<uint8_t*>(pos.key.data());
    uint8_t* seen = reinterpret_cast<uint8_t*>(pos.seenKey.data());
    const size_t last = kl - 8;  // where the second word starts
    const uint64_t keyHead = load64(key), keyTail = load64(key + last);
    if (((keyHead ^ load64(seen)) | (keyTail ^ load64(seen + last))) != 0) return false;
    const uint8_t* before = d.key(i - 1);
    const uint8_t* next = d.key(i);
    const uint64_t head = load64(next), tail = load64(next + last);
    // commonPrefix of the entry before and this one
    if (const uint64_t x = load64(before) ^ head) pos.shared = firstDifference(x);
    else if (const uint64_t y = load64(before + last) ^ tail) pos.shared = int(last) + firstDifference(y);
    else pos.shared = int(kl);
    std::memcpy(key, &head, 8);
    std::memcpy(key + last, &tail, 8);
    std::memcpy(seen, &head, 8);
    std::memcpy(seen + last, &tail, 8);
    pos.index = int(i);
    pos.recno = pos.seenRecno = d.recnos[i];
    pos.keyPos = d.keyPos[i];
    const int64_t at = int64_t(i) + ahead;
    aheadRecno = at >= 0 && size_t(at) < count ? d.recnos[size_t(at)] : 0;
    return true;
}

uint32_t CdxFile::recnoAhead(const CdxPosition& pos, int ahead) const {
    if (!pos.valid || pos.stamp == 0) return 0;
    const CachedPage* cp = impl_->cachedOnly(pos.leaf);
    if (!cp || cp->stamp != pos.stamp) return 0;
    const int at = pos.index + ahead;
    // The leaf decoded for a walk holds the record numbers the page gives.
    const DecodedLeaf& d = impl_->decoded[(pos.leaf / kPageSize) % Impl::kDecodedSlots];
    if (d.stamp == cp->stamp && d.page == pos.leaf && d.state == DecodedLeaf::State::Decoded)
        return at >= 0 && size_t(at) < d.size() ? d.recnos[size_t(at)] : 0;
    const uint8_t* p = cp->data;
    const int n = isLeaf(p) ? pageCount(p) : 0;
    const int width = p[kLeafEntryBytes];
    if (at < 0 || at >= n || width < 1 || width > 8 || kLeafEntries + size_t(at + 1) * size_t(width) > kPageSize) return 0;
    uint64_t v = 0;
    for (int b = width - 1; b >= 0; --b) v = (v << 8) | p[kLeafEntries + size_t(at) * size_t(width) + size_t(b)];
    return uint32_t(v & getLE32(p + kLeafRecnoMask));
}

void CdxFile::insertKey(int tag, std::string_view key, uint32_t recno) {
    Impl& m = *impl_;
    m.trimCache();
    Impl::WriteScope scope(m);
    const Tree t = m.tagTree(tag);
    const char* bytes = key.data();  // the usual key: of the tag's length already
    if (key.size() != size_t(t.keyLength)) {
        m.keyBuf.assign(key.substr(0, std::min(key.size(), size_t(t.keyLength))));
        m.keyBuf.resize(size_t(t.keyLength), char(t.pad));
        bytes = m.keyBuf.data();
    }
    m.insert(t, reinterpret_cast<const uint8_t*>(bytes), recno);
    scope.done();
}

bool CdxFile::removeKey(int tag, std::string_view key, uint32_t recno) {
    Impl& m = *impl_;
    m.trimCache();
    Impl::WriteScope scope(m);
    const Tree t = m.tagTree(tag);
    m.keyBuf.assign(key.substr(0, std::min(key.size(), size_t(t.keyLength))));
    m.keyBuf.resize(size_t(t.keyLength), char(t.pad));
    const bool removed = m.remove(t, reinterpret_cast<const uint8_t*>(m.keyBuf.data()), recno);
    scope.done();
    return removed;
}

}  // namespace dbfcdx
