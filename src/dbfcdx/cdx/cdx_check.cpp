// Verifying one tag's tree level by level: page kinds and attributes, counts,
// leaf fields, sibling chains both ways, parent entries, key order, cycles and
// pages outside the file.
#include <unordered_set>

#include "dbfcdx/cdx/cdx_impl.h"

namespace dbfcdx {

using namespace cdx;

namespace {

// Takes four bits at a time from the top, so the result has eight digits whatever the value: 1024
// gives 0x00000400.
std::string hexOffset(uint32_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s = "0x";
    for (int i = 28; i >= 0; i -= 4) s += digits[(v >> i) & 15];
    return s;
}

struct Expected {  // the parent's entry for a page
    // Stays false for the root, which has no parent entry to be compared with.
    bool known = false;
    std::string key;
    uint32_t recno = 0;
};

}  // namespace

// Walks the tree breadth first and returns the problems found, an empty list when there are none.
// Damage within one page is noted and the walk goes on; a page pointer that leads outside the file
// or to a page already seen ends it. entries, when given, receives the leaf entries in the order
// they are read, so after a problem it may hold only part of the tag.
std::vector<std::string> CdxFile::checkTag(int tag, std::vector<std::pair<std::string, uint32_t>>* entries) {
    Impl& m = *impl_;
    std::vector<std::string> problems;
    if (entries) entries->clear();
    const Tree t = m.tagTree(tag);
    const int kl = t.keyLength;
    auto problem = [&](uint32_t page, const std::string& what) {
        problems.push_back("page " + hexOffset(page) + ": " + what);
    };
    auto inFile = [&](uint32_t off) {
        // The file size is rounded up to whole pages, so a partly filled last page still counts:
        // two and a half pages pass as three. The sum is taken in 64 bits because an offset near
        // the 4 GB limit would wrap in 32.
        return off >= kHeaderSize && off % kPageSize == 0 && uint64_t(off) + kPageSize <= (m.fileSize + kPageSize - 1) / kPageSize * kPageSize;
    };

    try {
        const uint32_t root = getLE32(m.page(t.header) + kHdrRoot);
        if (!inFile(root)) {
            problem(t.header, "root pointer " + hexOffset(root) + " outside the file");
            return problems;
        }
        std::vector<uint32_t> level{root};
        // Runs parallel to level: expected[j] is what the parent says of page level[j].
        std::vector<Expected> expected(1);
        std::unordered_set<uint32_t> visited;
        // Kept across pages, so the first entry of a leaf is compared with the last one read from
        // the leaves to its left.
        std::string prevKey;
        uint32_t prevRecno = 0;
        bool havePrev = false;

        for (int depth = 0; !level.empty(); ++depth) {
            // Every level takes pages not visited before, so this ends; the
            // visited set reports a page reached twice.
            std::vector<uint32_t> below;
            std::vector<Expected> belowExpected;
            bool levelIsLeaf = false;
            for (size_t j = 0; j < level.size(); ++j) {
                const uint32_t off = level[j];
                if (!inFile(off)) {
                    problem(off, "outside the file");
                    return problems;
                }
                if (!visited.insert(off).second) {
                    problem(off, "reached twice (cycle or shared page)");
                    return problems;
                }
                const uint8_t* p = m.page(off);
                const uint16_t attrs = pageAttributes(p);
                const bool leaf = attrs & kAttrLeaf;
                if (j == 0) levelIsLeaf = leaf;
                if (leaf != levelIsLeaf) problem(off, "leaf and interior pages on one level");
                if (bool(attrs & kAttrRoot) != (depth == 0)) problem(off, "root bit wrong");
                if (attrs & ~uint16_t(kAttrRoot | kAttrLeaf | 0x04)) problem(off, "unknown attribute bits");
                // The parents list the pages of a level from left to right, so the neighbours in
                // level are the siblings the page must name, even where they hang from different
                // parents.
                const uint32_t wantLeft = j == 0 ? kNoPage : level[j - 1];
                const uint32_t wantRight = j + 1 == level.size() ? kNoPage : level[j + 1];
                if (pageLeft(p) != wantLeft) problem(off, "left sibling " + hexOffset(pageLeft(p)) + ", expected " + hexOffset(wantLeft));
                if (pageRight(p) != wantRight) problem(off, "right sibling " + hexOffset(pageRight(p)) + ", expected " + hexOffset(wantRight));
                const int count = pageCount(p);
                const Expected& exp = expected[j];
                std::string lastKey;
                uint32_t lastRecno = 0;

                if (leaf) {
                    // Only a root leaf may be empty: that is a tag without entries.
                    if (count == 0 && depth > 0) problem(off, "empty leaf below the root");
                    LeafReader r;
                    if (!r.init(p, kl, t.pad)) {
                        problem(off, "leaf fields malformed");
                        continue;
                    }
                    const LeafWidths& w = r.widths();
                    if (count > 0) {
                        if (w.R + w.D + w.T > 8 * w.N) problem(off, "bit widths exceed the entry size");
                        // The mask must have exactly its low R bits set: R = 12 gives 0xFFF.
                        // Shifting a 32-bit value by 32 is undefined, hence the separate case.
                        const uint32_t rmask = w.R >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << w.R) - 1;
                        if (w.recnoMask != rmask || w.dupMask != uint8_t((1u << w.D) - 1) ||
                            w.trailMask != uint8_t((1u << w.T) - 1))
                            problem(off, "masks do not match the bit widths");
                    }
                    while (r.next()) {
                        const std::string k(reinterpret_cast<const char*>(r.key()), size_t(kl));
                        if (havePrev) {
                            const int c = compareEntry(r.key(), r.recno(), reinterpret_cast<const uint8_t*>(prevKey.data()),
                                                       prevRecno, size_t(kl));
                            // Zero is wrong too: the same key with the same record number may not
                            // occur twice. Equal keys with rising record numbers are in order, and
                            // a problem only in a unique tag.
                            if (c <= 0) problem(off, "entry " + std::to_string(r.index()) + " out of order");
                            else if (t.unique && k == prevKey) problem(off, "duplicate key in a unique tag");
                        }
                        prevKey = k;
                        prevRecno = r.recno();
                        havePrev = true;
                        lastKey = k;
                        lastRecno = r.recno();
                        if (entries) entries->emplace_back(k, r.recno());
                    }
                    // next() also ends the loop at an entry it cannot decode. The free space and
                    // last entry tests need the whole page, so they are skipped then.
                    if (r.bad()) {
                        problem(off, "entry " + std::to_string(r.index() + 1) + " does not decode");
                        continue;
                    }
                    // What the count entries of N bytes and the stored key bytes leave of the leaf
                    // area: 10 entries with N = 4 and 60 key bytes leave kLeafArea - 100.
                    const int freeSpace = int(kLeafArea) - count * w.N - r.keyBytesUsed();
                    if (getLE16(p + kLeafFree) != freeSpace)
                        problem(off, "free space " + std::to_string(getLE16(p + kLeafFree)) + ", expected " + std::to_string(freeSpace));
                } else {
                    // Must come before any entry is read, since the count bounds the loop and
                    // count - 1 picks the last entry. The children of a skipped page are missing
                    // from the next level, so their neighbours there can be reported for sibling
                    // links as well.
                    if (count == 0 || count > interiorCapacity(kl)) {
                        problem(off, "interior entry count " + std::to_string(count));
                        continue;
                    }
                    for (int i = 0; i < count; ++i) {
                        const uint8_t* k = interiorKey(p, kl, i);
                        if (i > 0 && compareEntry(k, interiorRecno(p, kl, i), interiorKey(p, kl, i - 1),
                                                  interiorRecno(p, kl, i - 1), size_t(kl)) <= 0)
                            problem(off, "interior entry " + std::to_string(i) + " out of order");
                        // Each child goes in together with its Expected below, which keeps the two
                        // lists in step.
                        below.push_back(interiorChild(p, kl, i));
                        Expected e;
                        e.known = true;
                        e.key.assign(reinterpret_cast<const char*>(k), size_t(kl));
                        e.recno = interiorRecno(p, kl, i);
                        belowExpected.push_back(std::move(e));
                    }
                    lastKey.assign(reinterpret_cast<const char*>(interiorKey(p, kl, count - 1)), size_t(kl));
                    lastRecno = interiorRecno(p, kl, count - 1);
                }
                // An interior entry repeats the last key and record number of its child page,
                // whether leaf or interior. A page with no entries has nothing to compare.
                if (exp.known && count > 0 && (lastKey != exp.key || lastRecno != exp.recno))
                    problem(off, "parent entry is not the page's last entry");
            }
            // levelIsLeaf comes from the first page of the level, so children can turn up here
            // only when an interior page follows a leaf on the same level.
            if (levelIsLeaf && !below.empty()) problems.push_back("leaf level has children");
            // A level of leaves alone leaves below empty, which ends the loop.
            level.swap(below);
            expected.swap(belowExpected);
        }
    } catch (const RuntimeError& e) {
        // A RuntimeError during the walk becomes the last item of the list; what was found before
        // it is still returned.
        problems.push_back("reading failed: " + e.description);
    }
    return problems;
}

}  // namespace dbfcdx
