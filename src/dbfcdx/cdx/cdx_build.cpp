// Building a tag at once: sort every entry, write full leaves left to right,
// then the interior levels bottom-up, then the tag header, then enter the tag
// in the tag directory.
#include <algorithm>
#include <bit>
#include <stdexcept>

#include "base/ascii.h"
#include "dbfcdx/cdx/cdx_impl.h"

namespace dbfcdx {

using namespace cdx;

namespace {

// Tag order: by key bytes (unsigned), then by record number. Entries equal
// in both are alike in the tag, so any sort that keeps that order writes the
// same file.

// The general sort. One entry to sort: the first 16 key bytes as two
// big-endian words decide almost every comparison without touching the key list.
struct SortItem {
    uint64_t head0;
    uint64_t head1;
    uint32_t recno;
    uint32_t index;
};

uint64_t loadBE64(const char* p, size_t n) {  // n <= 8; missing bytes count as 0
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < n ? uint8_t(p[i]) : 0);
    return v;
}

void comparisonOrder(const KeyList& entries, bool unique, SortedEntries& out) {
    const size_t n = entries.size();
    const size_t kl = size_t(entries.keyLength());
    std::vector<SortItem> items(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string_view k = entries.key(i);
        items[i].head0 = loadBE64(k.data(), std::min<size_t>(kl, 8));
        items[i].head1 = kl > 8 ? loadBE64(k.data() + 8, std::min<size_t>(kl - 8, 8)) : 0;
        items[i].recno = entries.recno(i);
        items[i].index = uint32_t(i);
    }
    auto tailCompare = [&](const SortItem& a, const SortItem& b) {
        if (kl <= 16) return 0;
        return std::memcmp(entries.key(a.index).data() + 16, entries.key(b.index).data() + 16, kl - 16);
    };
    std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
        if (a.head0 != b.head0) return a.head0 < b.head0;
        if (a.head1 != b.head1) return a.head1 < b.head1;
        const int c = tailCompare(a, b);
        if (c != 0) return c < 0;
        return a.recno < b.recno;
    });
    out.items.clear();
    out.items.reserve(n);
    out.indexMask = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        if (unique && i > 0 && items[i].head0 == items[i - 1].head0 && items[i].head1 == items[i - 1].head1 &&
            tailCompare(items[i], items[i - 1]) == 0)
            continue;
        out.items.push_back(items[i].index);
    }
}

// Stable least-significant-digit radix sort of items on bits [low, low +
// bits) of code(item), 11 bits a pass (the counts stay in the first level
// cache); a pass whose digit is the same in every item is skipped. Each
// pass's counts are taken while the pass before moves the items.
template <class Item, class Code>
void radixSort(std::vector<Item>& items, int low, int bits, Code code) {
    constexpr int kDigitBits = 11;
    constexpr size_t kBuckets = size_t(1) << kDigitBits;
    const size_t n = items.size();
    const int passes = (bits + kDigitBits - 1) / kDigitBits;
    if (n < 2 || passes == 0) return;
    std::vector<uint32_t> counts(kBuckets), next(kBuckets);
    auto digit = [&](const Item& it, int d) { return size_t(code(it) >> (low + d * kDigitBits)) & (kBuckets - 1); };
    for (const Item& it : items) ++counts[digit(it, 0)];
    std::vector<Item> spare(n);
    for (int d = 0; d < passes; ++d) {
        const bool last = d + 1 == passes;
        std::fill(next.begin(), next.end(), 0);
        if (counts[digit(items[0], d)] == n) {  // one digit for all: the order stays
            if (!last)
                for (const Item& it : items) ++next[digit(it, d + 1)];
            counts.swap(next);
            continue;
        }
        uint32_t sum = 0;
        for (size_t b = 0; b < kBuckets; ++b) {
            const uint32_t here = counts[b];
            counts[b] = sum;
            sum += here;
        }
        if (last) {
            for (const Item& it : items) spare[counts[digit(it, d)]++] = it;
        } else {
            for (const Item& it : items) {
                spare[counts[digit(it, d)]++] = it;
                ++next[digit(it, d + 1)];
            }
        }
        items.swap(spare);
        counts.swap(next);
    }
}

// The fast sort, for the common keys whose varying part is small (codes,
// digits, dates). At each key position only the byte values that occur there
// count: replaced by their rank among them (order kept), a position of d
// values needs bit_width(d - 1) bits, a constant one none. When a key's
// ranks, packed most significant first, fit in 64 bits together with the
// record number, that integer sorts in tag order; the record number is left
// out when the entries come in ascending record order (as a table scan
// gives them), since the stable radix sort keeps that order among equal keys.
// Returns false (out untouched) when the integer would not fit.
bool radixOrder(const KeyList& entries, bool unique, SortedEntries& out) {
    const size_t n = entries.size();
    const size_t kl = size_t(entries.keyLength());
    const uint8_t* keys = reinterpret_cast<const uint8_t*>(entries.keyBytes());

    // The byte values present at each position, read a block of keys at a
    // time, up to four positions a pass (the block stays in the cache).
    std::vector<uint8_t> present(kl * 256, 0);
    constexpr size_t kBlock = 2048;
    for (size_t from = 0; from < n; from += kBlock) {
        const size_t count = std::min(n, from + kBlock) - from;
        for (size_t p = 0; p < kl; p += 4) {
            uint8_t* seen = present.data() + p * 256;
            const uint8_t* k = keys + from * kl + p;
            if (kl - p >= 4) {
                for (size_t i = 0; i < count; ++i, k += kl) {
                    seen[k[0]] = 1;
                    seen[256 + k[1]] = 1;
                    seen[512 + k[2]] = 1;
                    seen[768 + k[3]] = 1;
                }
            } else {
                for (size_t q = 0; q < kl - p; ++q)
                    for (size_t i = 0; i < count; ++i) seen[q * 256 + k[i * kl + q]] = 1;
            }
        }
    }
    // The positions that vary (two values or more) and the bits their ranks
    // take; the others hold one byte value in every key.
    std::vector<uint32_t> varying;
    std::vector<int> widths;
    int keyBits = 0;
    for (size_t p = 0; p < kl; ++p) {
        int distinct = 0;
        for (size_t b = 0; b < 256; ++b) distinct += present[p * 256 + b];
        const int bits = int(std::bit_width(unsigned(distinct - 1)));
        if (bits == 0) continue;
        keyBits += bits;
        if (keyBits > 64) return false;
        varying.push_back(uint32_t(p));
        widths.push_back(bits);
    }
    bool ascending = true;
    uint32_t maxRecno = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = entries.recno(i);
        if (i > 0 && r < entries.recno(i - 1)) ascending = false;
        maxRecno = std::max(maxRecno, r);
    }
    const int recnoBits = ascending ? 0 : int(std::bit_width(maxRecno));
    const int codeBits = keyBits + recnoBits;
    if (codeBits > 64) return false;
    std::vector<uint64_t> shifted(varying.size() * 256, 0);
    {
        int shift = codeBits;
        for (size_t c = 0; c < varying.size(); ++c) {
            shift -= widths[c];
            uint64_t rank = 0;
            for (size_t b = 0; b < 256; ++b)
                if (present[varying[c] * 256 + b]) shifted[c * 256 + b] = rank++ << shift;
        }
    }
    // Each key's code, ORed in position by position over a block of keys.
    auto codesOf = [&](size_t from, size_t to, uint64_t* codes) {
        for (size_t i = from; i < to; ++i) codes[i - from] = recnoBits > 0 ? entries.recno(i) : 0;
        for (size_t c = 0; c < varying.size(); c += 4) {  // four positions a pass where there are four
            const uint64_t* table = shifted.data() + c * 256;
            const uint8_t* k = keys + from * kl + varying[c];
            if (varying.size() - c >= 4) {
                const size_t o1 = varying[c + 1] - varying[c], o2 = varying[c + 2] - varying[c],
                             o3 = varying[c + 3] - varying[c];
                for (size_t i = 0; i < to - from; ++i, k += kl)
                    codes[i] |= table[k[0]] | table[256 + k[o1]] | table[512 + k[o2]] | table[768 + k[o3]];
            } else {
                for (size_t q = 0; c + q < varying.size(); ++q) {
                    const size_t o = varying[c + q] - varying[c];
                    for (size_t i = 0; i < to - from; ++i) codes[i] |= table[q * 256 + k[i * kl + o]];
                }
            }
        }
    };

    const int indexBits = int(std::bit_width(uint64_t(n - 1)));
    out.items.resize(n);
    if (codeBits + indexBits <= 64) {
        // The entry's index in the low bits of its code: one word an entry,
        // and the items are what the writer reads.
        uint64_t* items = out.items.data();
        for (size_t from = 0; from < n; from += kBlock) {
            const size_t to = std::min(n, from + kBlock);
            codesOf(from, to, items + from);
            for (size_t i = from; i < to; ++i) items[i] = (codeBits > 0 ? items[i] << indexBits : 0) | i;
        }
        radixSort(out.items, indexBits, codeBits, [](uint64_t v) { return v; });
        out.indexMask = (uint64_t(1) << indexBits) - 1;
        if (unique) {
            const int shift = indexBits + recnoBits;
            auto keyPart = [&](uint64_t v) { return shift >= 64 ? 0 : v >> shift; };
            size_t kept = 0;
            for (size_t i = 0; i < n; ++i)
                if (i == 0 || keyPart(out.items[i]) != keyPart(out.items[kept - 1])) out.items[kept++] = out.items[i];
            out.items.resize(kept);
        }
        return true;
    }
    struct Item {
        uint64_t code;
        uint32_t index;
    };
    std::vector<Item> items(n);
    std::vector<uint64_t> codes(kBlock);
    for (size_t from = 0; from < n; from += kBlock) {
        const size_t to = std::min(n, from + kBlock);
        codesOf(from, to, codes.data());
        for (size_t i = from; i < to; ++i) items[i] = Item{codes[i - from], uint32_t(i)};
    }
    radixSort(items, 0, codeBits, [](const Item& it) { return it.code; });
    out.indexMask = 0xFFFFFFFFu;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        // Equal ranks are equal keys.
        if (unique && i > 0 && (items[i].code >> recnoBits) == (items[i - 1].code >> recnoBits)) continue;
        out.items[kept++] = items[i].index;
    }
    out.items.resize(kept);
    return true;
}

// The entries of the list in tag order; a unique tag keeps the lowest
// record number of every key.
void sortedOrder(const KeyList& entries, bool unique, SortedEntries& out) {
    out.items.clear();
    out.indexMask = 0xFFFFFFFFu;
    if (entries.size() == 0) return;
    if (entries.size() <= 0xFFFFFFFFu && radixOrder(entries, unique, out)) return;
    comparisonOrder(entries, unique, out);
}

// Consecutive new pages at the end of the file, written in large blocks.
template <class Owner>
class PageSink {
public:
    PageSink(Owner& m, uint64_t start) : m_(m), start_(start), next_(start) { buffer_.reserve(kBatch * kPageSize); }
    uint32_t nextOffset() const { return uint32_t(next_); }
    // A zeroed page buffer for the page at nextOffset().
    uint8_t* take() {
        if (buffer_.size() == kBatch * kPageSize) flush();
        if (next_ + kPageSize > 0xFFFFFE00ull) throw RuntimeError::writeError(m_.path);
        buffer_.resize(buffer_.size() + kPageSize, 0);
        next_ += kPageSize;
        return buffer_.data() + buffer_.size() - kPageSize;
    }
    void flush() {
        if (buffer_.empty()) return;
        m_.writeRaw(start_, buffer_.data(), buffer_.size());
        start_ += buffer_.size();
        buffer_.clear();
    }

private:
    static constexpr size_t kBatch = 256;
    Owner& m_;
    uint64_t start_;
    uint64_t next_;
    std::vector<uint8_t> buffer_;
};

std::string trimBlanks(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') ++a;
    while (b > a && s[b - 1] == ' ') --b;
    return std::string(s.substr(a, b - a));
}

}  // namespace

// Writes the tree of a new tag after the current end of the file; returns its root.
uint32_t CdxFile::Impl::writeTree(const Tree& t, const KeyList& entries, const SortedEntries& order) {
    const int kl = t.keyLength;
    uint32_t maxRecno = 0;
    if (order.size() == entries.size()) {  // every entry: read in list order
        for (size_t i = 0; i < entries.size(); ++i) maxRecno = std::max(maxRecno, entries.recno(i));
    } else {
        for (size_t i = 0; i < order.size(); ++i) maxRecno = std::max(maxRecno, entries.recno(order.index(i)));
    }
    const LeafWidths w = leafWidthsFor(kl, maxRecno);
    PageSink sink(*this, fileSize);

    // Leaves, each filled as far as it goes. level collects every page's last entry.
    EntryList level;
    level.reset(kl);
    LeafEncoder enc;
    uint32_t left = kNoPage;
    uint32_t current = sink.nextOffset();
    enc.begin(sink.take(), kl, t.pad, w);
    const uint8_t* lastKey = nullptr;
    uint32_t lastRecno = 0;
    const uint8_t* keys = reinterpret_cast<const uint8_t*>(entries.keyBytes());
    for (size_t i = 0; i < order.size(); ++i) {
        // Keys and record numbers are read in tag order, all over the list:
        // ask for those a few entries ahead so that they are at hand when needed.
        if (i + 8 < order.size()) {
            const size_t ahead = order.index(i + 8);
            __builtin_prefetch(keys + ahead * size_t(kl));
            __builtin_prefetch(entries.recnoAddress(ahead));
        }
        const size_t at = order.index(i);
        const uint8_t* key = keys + at * size_t(kl);
        const uint32_t recno = entries.recno(at);
        if (!enc.add(key, recno)) {
            const uint32_t following = current + kPageSize;
            enc.finish(kAttrLeaf, left, following);
            level.push(lastKey, lastRecno, current);
            left = current;
            current = sink.nextOffset();
            enc.begin(sink.take(), kl, t.pad, w);
            enc.add(key, recno);  // one entry always fits an empty page
        }
        lastKey = key;
        lastRecno = recno;
    }
    const bool single = level.size() == 0;
    enc.finish(single ? uint16_t(kAttrRoot | kAttrLeaf) : kAttrLeaf, left, kNoPage);
    if (single) {
        sink.flush();
        return current;
    }
    level.push(lastKey, lastRecno, current);

    // Interior levels, full pages, until one page holds the level.
    const size_t capacity = size_t(interiorCapacity(kl));
    EntryList upper;
    for (;;) {
        upper.reset(kl);
        const size_t pages = (level.size() + capacity - 1) / capacity;
        left = kNoPage;
        for (size_t pg = 0; pg < pages; ++pg) {
            const size_t from = pg * capacity, to = std::min(level.size(), from + capacity);
            current = sink.nextOffset();
            const uint32_t right = pg + 1 < pages ? current + kPageSize : kNoPage;
            encodeInterior(level, from, to, pages == 1 ? kAttrRoot : 0, left, right, sink.take());
            upper.push(level.key(to - 1), level.recnos[to - 1], current);
            left = current;
        }
        if (pages == 1) break;
        std::swap(level, upper);
    }
    sink.flush();
    return current;
}

int CdxFile::buildTag(std::string_view name, std::string_view keyText, std::string_view forText, KeyType type,
                      int keyLength, bool unique, const KeyList& entries) {
    Impl& m = *impl_;
    const std::string key = trimBlanks(keyText);
    const std::string cond = trimBlanks(forText);
    if (key.size() + cond.size() > size_t(kMaxExpressionText) || keyLength < 1 || keyLength > kMaxKeyLength)
        throw RuntimeError::keyWidthError(m.path);
    if (entries.keyLength() != keyLength) throw std::invalid_argument("buildTag: key list of another key length");

    std::string tagName(name.substr(0, std::min<size_t>(name.size(), kDirectoryKeyLength)));
    for (char& c : tagName) c = base::upperAscii(c);
    while (!tagName.empty() && tagName.back() == ' ') tagName.pop_back();

    m.trimCache();
    Impl::WriteScope scope(m);

    TagDesc d;
    d.name = tagName;
    d.keyText = key;
    d.forText = cond;
    d.keyLength = keyLength;
    d.options = uint8_t(kTagOptions | (cond.empty() ? 0 : kOptFor) | (unique ? kOptUnique : 0));
    d.keyType = type;

    // Tag header (two pages) at the end of the file, its tree after it.
    d.headerOffset = uint32_t((m.fileSize + kPageSize - 1) / kPageSize * kPageSize);
    m.fileSize = uint64_t(d.headerOffset) + kHeaderSize;
    Tree t;
    t.header = d.headerOffset;
    t.keyLength = keyLength;
    t.pad = (type == KeyType::Character || type == KeyType::Logical) ? uint8_t(' ') : uint8_t(0);
    t.unique = unique;
    SortedEntries order;
    sortedOrder(entries, unique, order);
    const uint32_t root = m.writeTree(t, entries, order);

    uint8_t h[kHeaderSize] = {};
    putLE32(h + kHdrRoot, root);
    putLE16(h + kHdrKeyLength, uint16_t(keyLength));
    h[kHdrOptions] = d.options;
    h[kHdrSignature] = kSignature;
    putLE16(h + kHdrOrder, 0);
    putLE16(h + kHdrExprTotal, uint16_t(key.size() + 1));
    putLE16(h + kHdrForLength, uint16_t(cond.size() + 1));
    putLE16(h + kHdrKeyTextLength, uint16_t(key.size() + 1));
    std::memcpy(h + kHdrExprPool, key.data(), key.size());
    std::memcpy(h + kHdrExprPool + key.size() + 1, cond.data(), cond.size());
    m.writeRaw(d.headerOffset, h, kHeaderSize);
    m.changed = true;

    // The directory: the old tag of that name leaves it (its pages stay
    // unreferenced), the new one enters.
    const Tree dir = m.directoryTree();
    std::string dirKey = tagName;
    dirKey.resize(size_t(dir.keyLength), ' ');
    const uint8_t* dk = reinterpret_cast<const uint8_t*>(dirKey.data());
    for (int guard = 0; guard < 1000; ++guard) {
        if (!m.search(dir, dk, dirKey.size(), 0, Match::AtOrAfter, m.probe) ||
            std::memcmp(m.probe.key.data(), dk, dirKey.size()) != 0)
            break;
        if (!m.remove(dir, dk, m.probe.recno)) m.corrupt();
    }
    m.insert(dir, dk, d.headerOffset);

    std::erase_if(m.tags, [&](const TagDesc& old) { return old.name == tagName; });
    m.tags.push_back(d);
    std::stable_sort(m.tags.begin(), m.tags.end(),
                     [](const TagDesc& a, const TagDesc& b) { return a.headerOffset < b.headerOffset; });
    int index = -1;
    for (size_t i = 0; i < m.tags.size(); ++i)
        if (m.tags[i].headerOffset == d.headerOffset) index = int(i);
    scope.done();
    return index;
}

void CdxFile::rebuildTag(int tag, const KeyList& entries) {
    Impl& m = *impl_;
    m.trimCache();
    Impl::WriteScope scope(m);
    const Tree t = m.tagTree(tag);
    if (entries.keyLength() != t.keyLength) throw std::invalid_argument("rebuildTag: key list of another key length");
    // The new tree goes after everything in the file; the header points at it last.
    m.fileSize = (m.fileSize + kPageSize - 1) / kPageSize * kPageSize;
    SortedEntries order;
    sortedOrder(entries, t.unique, order);
    const uint32_t root = m.writeTree(t, entries, order);
    putLE32(m.pageForWrite(t.header) + kHdrRoot, root);
    m.changed = true;
    scope.done();
}

}  // namespace dbfcdx
