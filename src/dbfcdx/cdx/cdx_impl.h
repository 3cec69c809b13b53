// Inside of CdxFile, shared by the files of this directory: the page cache,
// the write session, the tag list, and the tree operations every tag and the
// tag directory use alike.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "dbfcdx/cdx/cdx_file.h"
#include "dbfcdx/cdx/cdx_page.h"

namespace dbfcdx {

namespace cdx {

struct CachedPage {
    uint8_t data[kPageSize];
    bool dirty = false;
    uint64_t stamp = 0;    // changes whenever the content may have changed
    uint64_t lastUse = 0;  // the cache's use clock at the latest access (eviction order)
    // The content (stamp) at which every entry of the page was found to
    // decode as a leaf of that key length; 0: not checked.
    uint64_t leafCheckedStamp = 0;
    int leafCheckedKeyLength = 0;
    bool leafSorted = false;  // then also: its entries ascend strictly by key and record number
    // The content (stamp) at which the page is exactly what LeafEncoder
    // wrote for its entries with the widths leafWidthsFor(key length, the
    // page's record number mask) and the attributes storeLeaf keeps (free
    // area zero, free count exact); 0: not known. An entry appended to such
    // a page in place gives the bytes a full re-encode would.
    uint64_t encodedStamp = 0;
    int encodedKeyLength = 0;
    uint8_t encodedPad = 0;
};

// The entries of one leaf page, decoded once for binary search and appends.
// Valid only while the cached page still has the content decoded (stamp).
struct DecodedLeaf {
    enum class State : uint8_t { Seen, Decoded, Unusable };
    uint32_t page = 0;
    uint64_t stamp = 0;  // 0: slot empty
    int keyLength = 0;
    uint8_t pad = 0;
    State state = State::Seen;
    std::vector<uint8_t> keys;      // size() * keyLength bytes
    std::vector<uint32_t> recnos;
    std::vector<uint16_t> keyPos;   // where each entry's key bytes start in the page
    // Every entry above the one before (no two equal): what a seek answered
    // near a position needs. In-place inserts keep it, as they go strictly
    // between their neighbours.
    bool ascending = false;
    size_t size() const { return recnos.size(); }
    const uint8_t* key(size_t i) const { return keys.data() + i * size_t(keyLength); }
};

// One B+-tree of the file: a tag, or the tag directory (header at 0).
struct Tree {
    uint32_t header = 0;
    int keyLength = 0;
    uint8_t pad = ' ';
    bool unique = false;
};

// How a search compares the target with an entry.
enum class Match {
    Prefix,  // first entry whose key, on the target's length, is >= target
    AtOrAfter,  // first entry >= (key, recno)
    After,      // first entry > (key, recno)
};

struct PathStep {
    uint32_t page;
    int index;
};

// The way a descent for a whole key went (CdxFile::Impl::descend): every
// page it passed, with the content it found there (stamp), and the leaf it
// reached. Recorded by a seek whose comparisons never met an entry of that
// very key, so that an insert of the key (whatever its record number) would
// choose the same entry at every level: while every one of those pages is
// cached with that content, the insert's descent takes the same way.
struct SeekDescent {
    static constexpr int kMaxDepth = 16;  // a deeper way is not recorded
    bool valid = false;
    uint32_t tree = 0;  // header offset of the tree
    int keyLength = 0;
    uint8_t key[kMaxKeyLength];
    // The pages (valid while the cache has dropped none since: pagesDropped)
    // and the content each had: the tree's header page (its root pointer),
    // the interior pages passed, the leaf.
    uint64_t pagesDropped = 0;
    CachedPage* header = nullptr;
    uint64_t headerStamp = 0;
    int depth = 0;
    PathStep path[kMaxDepth];  // each interior page with the entry taken
    CachedPage* pages[kMaxDepth];
    uint64_t stamps[kMaxDepth];
    uint32_t leaf = 0;
    CachedPage* leafPage = nullptr;
    uint64_t leafStamp = 0;
    // Where in that leaf the seek's answer lay, when it was not of the key
    // itself: its entry, kPastLeaf (every entry below the key), or -1.
    static constexpr int kPastLeaf = -2;
    int leafAnswer = -1;
};

// A page of a level after a change: its offset and its last entry.
struct Piece {
    uint32_t page;
    std::string key;
    uint32_t recno;
};

// Entries of a tag build in tag order: each item holds the entry's index in
// the key list in its low bits (under indexMask).
struct SortedEntries {
    std::vector<uint64_t> items;
    uint64_t indexMask = 0xFFFFFFFFu;
    size_t size() const { return items.size(); }
    size_t index(size_t i) const { return size_t(items[i] & indexMask); }
};

// A fresh page stamp: unique across every open file of the process, so
// that a position can never match a page of another file by accident.
uint64_t newStamp();

}  // namespace cdx

struct CdxFile::Impl {
    std::string path;
    platform::File file;
    bool exclusiveOpen = false;
    bool readOnly = false;

    std::vector<TagDesc> tags;
    int directoryKeyLength = cdx::kDirectoryKeyLength;

    // Page cache, indexed by page number (offset / kPageSize) in two levels:
    // chunks of kChunkPages slots, made when a page of theirs is first cached.
    // A lookup is two loads; the memory follows the parts of the file used,
    // not its size.
    static constexpr size_t kChunkPages = 512;
    using CacheChunk = std::array<std::unique_ptr<cdx::CachedPage>, kChunkPages>;
    std::vector<std::unique_ptr<CacheChunk>> cache;
    size_t cachedPages = 0;  // pages held in cache
    uint64_t pagesDropped = 0;  // times cached pages were let go (a page pointer kept lives while it stays)
    static constexpr size_t kReadAheadPages = 16;  // pages read at once when one is missing
    std::vector<uint8_t> readAhead;                // their buffer
    // Beyond this many pages, the least recently used clean pages are
    // dropped between operations, down to kTrimmedPages: the pages every
    // seek passes through (the upper levels) stay.
    static constexpr size_t kMaxCachedPages = 65536;  // 32 MB of page data
    static constexpr size_t kTrimmedPages = kMaxCachedPages * 3 / 4;
    uint64_t useClock = 0;
    // Pages changed since they were last written, in the order they became dirty.
    std::vector<uint32_t> dirtyPages;
    uint64_t fileSize = 0;  // including pages allocated but not yet written
    uint64_t diskSize = 0;  // what the file holds: pages at or beyond it are new

    // File header words watched for changes by other programs.
    uint32_t freeWord = 0;
    uint32_t counter = 0;
    bool tagsRead = false;       // the tag list has been read since the open

    // Locks and the write session.
    int lockDepth = 0;
    bool osLocked = false;
    bool sessionWrites = false;  // the outermost lock is (or became) exclusive
    bool changed = false;        // something changed since the counter was last bumped
    bool writtenSinceSync = false;
    bool writtenSinceOpen = false;  // a refused close may have lost something

    // Reused buffers.
    cdx::EntryList work;
    cdx::EntryList work2;
    std::vector<int> sizesStored, sizesFirst;
    std::vector<cdx::PathStep> pathBuf;
    std::vector<cdx::Piece> pieceBuf;
    std::string keyBuf, prevKey;
    std::vector<uint64_t> writeOrder;  // writeDirtyPages: dirty pages with their group, in writing order
    std::vector<uint8_t> writeBuffer;  // writeDirtyPages: neighbouring pages joined
    CdxPosition probe;
    cdx::SeekDescent seekDescent;  // the latest seek's descent (descend, descendAsSeek)

    // Decoded leaves, direct-mapped by page number: a bounded memory cost
    // however many pages are cached. Stale slots are never used (their
    // stamp no longer matches the cached page's) and get overwritten.
    static constexpr size_t kDecodedSlots = 128;
    std::array<cdx::DecodedLeaf, kDecodedSlots> decoded;

    [[noreturn]] void corrupt() const { cdx::throwCorrupt(path); }

    // ---- locks (cdx_file.cpp) ----
    void lock(bool write);
    void unlock();

    // Holds the write lock for one change unless the caller already holds it.
    class WriteScope {
    public:
        explicit WriteScope(Impl& m) : m_(m) {
            if (m.readOnly) throw RuntimeError::writeNotAllowed(m.path);
            took_ = m.lockDepth == 0 || !m.sessionWrites;
            if (took_) m_.lock(true);
        }
        // Ends the change normally: a session this scope opened is written out.
        void done() {
            if (took_) {
                took_ = false;
                m_.unlock();
            }
        }
        ~WriteScope() {
            if (!took_) return;
            try {
                m_.unlock();
            } catch (...) {
                // already failing: the first error is the one reported
            }
        }
        WriteScope(const WriteScope&) = delete;
        WriteScope& operator=(const WriteScope&) = delete;

    private:
        Impl& m_;
        bool took_ = false;
    };

    // ---- file and cache (cdx_file.cpp) ----
    void readRaw(uint64_t offset, void* buffer, size_t count);
    void writeRaw(uint64_t offset, const void* buffer, size_t count);
    // A page offset inside the file; a shared file's size is asked again
    // before an offset past the known end counts as corruption.
    void checkPageOffset(uint32_t offset);
    void refreshFileSize();
    // The file's size now; DBFCDX/1010 "Read error" when it cannot be told.
    uint64_t askFileSize();
    // The page at that offset, read into the cache when missing.
    const uint8_t* page(uint32_t offset) { return cachedPage(offset).data; }
    cdx::CachedPage& cachedPage(uint32_t offset) {
        if (cdx::CachedPage* p = cachedOnly(offset)) {
            p->lastUse = ++useClock;
            return *p;
        }
        return loadPage(offset);
    }
    // The cached page at that offset, or null (nothing is read).
    cdx::CachedPage* cachedOnly(uint32_t offset) {
        const size_t slot = offset / cdx::kPageSize, chunk = slot / kChunkPages;
        if (offset % cdx::kPageSize != 0 || chunk >= cache.size() || !cache[chunk]) return nullptr;
        return (*cache[chunk])[slot % kChunkPages].get();
    }
    cdx::CachedPage& loadPage(uint32_t offset);
    cdx::CachedPage& cacheSlot(uint32_t offset, std::unique_ptr<cdx::CachedPage> p);
    const uint8_t* treePage(uint32_t offset);  // a page of a tree: after both headers
    cdx::CachedPage& treeCachedPage(uint32_t offset);
    uint8_t* pageForWrite(uint32_t offset);  // marks the page dirty
    void markDirty(uint32_t offset, cdx::CachedPage& p);
    bool isHeaderPage(uint32_t offset) const;
    uint32_t allocatePage();                 // new zeroed page at the end of the file
    void dropCache();
    // Between operations (every step of a walk): the check inline, the work apart.
    void trimCache() {
        if (cachedPages > kMaxCachedPages) dropLeastUsedPages();
    }
    void dropLeastUsedPages();
    void writeDirtyPages();
    void bumpCounter();
    void checkHeaderWords();
    void loadTags();

    // ---- trees (cdx_tree.cpp) ----
    // Inline: every step of a walk asks for it.
    cdx::Tree tagTree(int tag) const {
        if (tag < 0 || size_t(tag) >= tags.size()) corrupt();
        const TagDesc& d = tags[size_t(tag)];
        cdx::Tree t;
        t.header = d.headerOffset;
        t.keyLength = d.keyLength;
        t.pad = (d.keyType == KeyType::Character || d.keyType == KeyType::Logical) ? uint8_t(' ') : uint8_t(0);
        t.unique = d.unique();
        return t;
    }
    cdx::Tree directoryTree() const;
    uint32_t rootOf(const cdx::Tree& t);
    void setRoot(const cdx::Tree& t, uint32_t root);
    // Leaf holding the first entry that satisfies the match; path from the root
    // (interior pages and the index taken). False when every entry is below.
    // record (Match::Prefix on the whole key length only): filled when the
    // descent reaches a leaf without comparing equal to any entry's key.
    bool descend(const cdx::Tree& t, const uint8_t* key, size_t keyLen, uint32_t recno, cdx::Match m,
                 bool clampToLast, std::vector<cdx::PathStep>* path, uint32_t& leaf,
                 cdx::SeekDescent* record = nullptr);
    // The descent an insert of the whole key (Match::AtOrAfter, clamped to
    // the last entry) makes, taken from seekDescent when it was recorded
    // for that key and tree and every page it passed is cached unchanged:
    // the same pages used in the same order, the same path and leaf. False
    // (nothing touched) otherwise; the record serves once.
    // answer: the seek's answer in the leaf (SeekDescent::leafAnswer).
    bool descendAsSeek(const cdx::Tree& t, const uint8_t* key, std::vector<cdx::PathStep>& path, uint32_t& leaf,
                       int& answer);
    bool search(const cdx::Tree& t, const uint8_t* key, size_t keyLen, uint32_t recno, cdx::Match m,
                CdxPosition& pos);
    // The same from the leaf a descent for that target landed on.
    bool searchFrom(const cdx::Tree& t, uint32_t leaf, const uint8_t* key, size_t keyLen, uint32_t recno,
                    cdx::Match m, CdxPosition& pos);
    bool first(const cdx::Tree& t, CdxPosition& pos);
    bool step(const cdx::Tree& t, CdxPosition& pos);
    // The step past the last entry of the position's leaf (cached as cp):
    // to the first entry of the leaf on its right.
    bool stepToRightLeaf(const cdx::Tree& t, const cdx::CachedPage& cp, CdxPosition& pos);
    // A prefix seek answered near pos (a position taken earlier in the same
    // tree, in the leaf a descent for the target landed on, cached unchanged
    // and checked sorted): pos itself when its key begins with the target
    // and the entry before it is known to be below, or an entry further on
    // in the same leaf when pos is below the target. False (pos untouched)
    // when neither holds: the caller searches that leaf.
    bool seekNear(const cdx::Tree& t, const uint8_t* key, size_t keyLen, CdxPosition& pos);
    // The decoded entries of the cached leaf cp at offset, or null: when
    // they do not all decode, are out of order, or (unless now) on the first
    // search of that content, so that a leaf searched once costs no more
    // than a walk to the entry.
    // Notes on the way whether the page is in the form storeLeaf writes
    // (CachedPage::encodedStamp).
    cdx::DecodedLeaf* decodedLeaf(const cdx::Tree& t, uint32_t offset, cdx::CachedPage& cp, bool now);
    bool firstFromLeaf(const cdx::Tree& t, uint32_t leaf, CdxPosition& pos, const uint8_t* afterKey,
                       uint32_t afterRecno);
    void insert(const cdx::Tree& t, const uint8_t* key, uint32_t recno);
    bool remove(const cdx::Tree& t, const uint8_t* key, uint32_t recno);
    // Inserts an entry before entry `at` of the leaf (decoded as d) in
    // place under the same conditions as appendInPlace; false
    // (nothing changed) otherwise.
    bool insertInPlace(const cdx::Tree& t, uint32_t leaf, cdx::DecodedLeaf& d, size_t at, const uint8_t* key,
                       uint32_t recno);
    // Appends an entry above every entry of the leaf (decoded as d) in place
    // when the page is as storeLeaf wrote it and the entry fits its widths
    // and free bytes; false (nothing changed) otherwise.
    bool appendInPlace(const cdx::Tree& t, std::vector<cdx::PathStep>& path, uint32_t leaf, cdx::DecodedLeaf& d,
                       const uint8_t* key, uint32_t recno);
    void storeLeaf(const cdx::Tree& t, std::vector<cdx::PathStep>& path, uint32_t leaf, cdx::EntryList& entries,
                   bool lastChanged);
    void propagate(const cdx::Tree& t, std::vector<cdx::PathStep>& path, std::vector<cdx::Piece>& pieces,
                   bool lastChanged);
    void unlinkPage(uint32_t offset);
    void growRoot(const cdx::Tree& t, std::vector<cdx::Piece>& pieces);

    // ---- building (cdx_build.cpp) ----
    uint32_t writeTree(const cdx::Tree& t, const KeyList& entries, const cdx::SortedEntries& order);
};

}  // namespace dbfcdx
