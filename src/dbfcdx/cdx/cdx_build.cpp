// Building a tag at once: sort every entry, write full leaves left to right,
// then the interior levels bottom-up, then the tag header, then enter the tag
// in the tag directory.
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "dbfcdx/cdx/cdx_impl.h"

namespace dbfcdx {

using namespace cdx;

namespace {

// One entry to sort: the first 16 key bytes as two big-endian words decide
// almost every comparison without touching the key list.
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

// Entry indices of the list in tag order; a unique tag keeps the lowest
// record number of every key.
std::vector<uint32_t> sortedOrder(const KeyList& entries, bool unique, uint32_t& maxRecno) {
    const size_t n = entries.size();
    const size_t kl = size_t(entries.keyLength());
    std::vector<SortItem> items(n);
    maxRecno = 0;
    for (size_t i = 0; i < n; ++i) {
        const std::string_view k = entries.key(i);
        items[i].head0 = loadBE64(k.data(), std::min<size_t>(kl, 8));
        items[i].head1 = kl > 8 ? loadBE64(k.data() + 8, std::min<size_t>(kl - 8, 8)) : 0;
        items[i].recno = entries.recno(i);
        items[i].index = uint32_t(i);
        maxRecno = std::max(maxRecno, entries.recno(i));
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
    std::vector<uint32_t> order;
    order.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (unique && i > 0 && items[i].head0 == items[i - 1].head0 && items[i].head1 == items[i - 1].head1 &&
            tailCompare(items[i], items[i - 1]) == 0)
            continue;
        order.push_back(items[i].index);
    }
    return order;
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
        if (next_ + kPageSize > 0xFFFFFE00ull) throw RuntimeError("DBFCDX", 1011, "Write error", m_.path);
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
uint32_t CdxFile::Impl::writeTree(const Tree& t, const KeyList& entries, const std::vector<uint32_t>& order) {
    const int kl = t.keyLength;
    uint32_t maxRecno = 0;
    for (uint32_t i : order) maxRecno = std::max(maxRecno, entries.recno(i));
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
    for (size_t i = 0; i < order.size(); ++i) {
        const uint8_t* key = reinterpret_cast<const uint8_t*>(entries.key(order[i]).data());
        const uint32_t recno = entries.recno(order[i]);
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
        throw RuntimeError("DBFCDX", 1054, "Data width error", m.path);
    if (entries.keyLength() != keyLength) throw std::invalid_argument("buildTag: key list of another key length");

    std::string tagName(name.substr(0, std::min<size_t>(name.size(), kDirectoryKeyLength)));
    for (char& c : tagName) c = char(std::toupper(static_cast<unsigned char>(c)));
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
    uint32_t maxRecno = 0;
    const std::vector<uint32_t> order = sortedOrder(entries, unique, maxRecno);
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

}  // namespace dbfcdx
