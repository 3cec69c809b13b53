// CdxFile: opening and creating index files, the tag list, the page cache,
// the index lock and the change counter.
#include <algorithm>
#include <atomic>

#include "base/ascii.h"
#include "dbfcdx/cdx/cdx_impl.h"
#include "dbfcdx/lock_scheme.h"

namespace dbfcdx {

using namespace cdx;

namespace {


std::string upperName(std::string_view name) {
    std::string s(name.substr(0, std::min<size_t>(name.size(), kDirectoryKeyLength)));
    for (char& c : s) c = base::upperAscii(c);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

std::atomic<uint64_t> stampClock{0};

uint64_t roundUpToPage(uint64_t n) { return (n + kPageSize - 1) / kPageSize * kPageSize; }

// Writes the 1024-byte file header of a new index file.
void makeFileHeader(uint8_t* h, uint32_t root) {
    std::memset(h, 0, kHeaderSize);
    putLE32(h + kHdrRoot, root);
    putLE16(h + kHdrKeyLength, kDirectoryKeyLength);
    h[kHdrOptions] = kFileHeaderOptions;
    h[kHdrSignature] = kSignature;
    putLE16(h + kHdrExprTotal, 1);
    putLE16(h + kHdrForLength, 1);
    putLE16(h + kHdrKeyTextLength, 1);
}

}  // namespace

// ---- Raw file access ------------------------------------------------------------

void CdxFile::Impl::readRaw(uint64_t offset, void* buffer, size_t count) {
    const platform::Result<size_t> n = file.readAt(offset, buffer, count);
    if (!n.ok()) throw RuntimeError::readError(path, n.osCode());
    if (*n < count) std::memset(static_cast<uint8_t*>(buffer) + *n, 0, count - *n);
}

void CdxFile::Impl::writeRaw(uint64_t offset, const void* buffer, size_t count) {
    writtenSinceOpen = true;  // a failed write may have changed part of the file too
    if (const platform::Status written = file.writeAt(offset, buffer, count); !written.ok())
        throw RuntimeError::writeError(path, written.osCode());
    writtenSinceSync = true;
    fileSize = std::max<uint64_t>(fileSize, offset + count);
    diskSize = std::max<uint64_t>(diskSize, offset + count);
}

// ---- Page cache -------------------------------------------------------------------

uint64_t cdx::newStamp() { return stampClock.fetch_add(1, std::memory_order_relaxed) + 1; }

uint64_t CdxFile::Impl::askFileSize() {
    const platform::Result<uint64_t> size = file.size();
    if (!size.ok()) throw RuntimeError::readError(path, size.osCode());
    return *size;
}

void CdxFile::Impl::refreshFileSize() {
    const uint64_t size = askFileSize();
    fileSize = std::max<uint64_t>(fileSize, size);
    diskSize = std::max<uint64_t>(diskSize, size);
}

void CdxFile::Impl::checkPageOffset(uint32_t offset) {
    if (offset % kPageSize != 0) corrupt();
    if (uint64_t(offset) < fileSize) return;
    // Another program may have added pages since the size was last asked.
    if (!exclusiveOpen) refreshFileSize();
    if (uint64_t(offset) >= fileSize) corrupt();
}

// A missing page is read together with the pages that follow it, up to the
// first one already cached: a walk in key order, or the first seeks into an
// index just opened, would otherwise make one read per page. The pages come
// from the same lock as the one asked for, so they are as current as it is,
// and a cached page (perhaps changed and not yet written) is never replaced.
CachedPage& CdxFile::Impl::loadPage(uint32_t offset) {
    checkPageOffset(offset);
    size_t count = 1;
    while (count < kReadAheadPages && offset + (count + 1) * kPageSize <= fileSize &&
           !cachedOnly(uint32_t(offset + count * kPageSize)))
        ++count;
    readAhead.resize(kReadAheadPages * kPageSize);
    readRaw(offset, readAhead.data(), count * kPageSize);
    for (size_t i = 1; i < count; ++i) {
        auto ahead = std::make_unique<CachedPage>();
        std::memcpy(ahead->data, readAhead.data() + i * kPageSize, kPageSize);
        ahead->stamp = newStamp();
        ahead->lastUse = useClock;  // not used yet: the first to go when the cache is trimmed
        cacheSlot(uint32_t(offset + i * kPageSize), std::move(ahead));
    }
    auto p = std::make_unique<CachedPage>();
    std::memcpy(p->data, readAhead.data(), kPageSize);
    p->stamp = newStamp();
    p->lastUse = ++useClock;
    return cacheSlot(offset, std::move(p));
}

CachedPage& CdxFile::Impl::cacheSlot(uint32_t offset, std::unique_ptr<CachedPage> p) {
    const size_t slot = offset / kPageSize, chunk = slot / kChunkPages;
    if (chunk >= cache.size()) cache.resize(chunk + 1);
    if (!cache[chunk]) cache[chunk] = std::make_unique<CacheChunk>();
    std::unique_ptr<CachedPage>& place = (*cache[chunk])[slot % kChunkPages];
    if (!place) ++cachedPages;
    else ++pagesDropped;
    place = std::move(p);
    return *place;
}

void CdxFile::Impl::markDirty(uint32_t offset, CachedPage& p) {
    if (!p.dirty) dirtyPages.push_back(offset);
    p.dirty = true;
    p.stamp = newStamp();
    changed = true;
}

uint8_t* CdxFile::Impl::pageForWrite(uint32_t offset) {
    CachedPage& p = cachedPage(offset);
    markDirty(offset, p);
    return p.data;
}

uint32_t CdxFile::Impl::allocatePage() {
    const uint64_t offset = roundUpToPage(fileSize);
    if (offset + kPageSize > 0xFFFFFE00ull) throw RuntimeError::writeError(path);
    fileSize = offset + kPageSize;
    auto p = std::make_unique<CachedPage>();
    std::memset(p->data, 0, kPageSize);
    p->lastUse = ++useClock;
    CachedPage& page = cacheSlot(uint32_t(offset), std::move(p));
    markDirty(uint32_t(offset), page);
    return uint32_t(offset);
}

void CdxFile::Impl::dropCache() {
    // Dirty pages never exist here: they are written before a lock is released.
    cache.clear();
    cachedPages = 0;
    ++pagesDropped;
    dirtyPages.clear();
    for (DecodedLeaf& d : decoded) d.stamp = 0;  // stale already (pages come back with new stamps): tidiness
}

using CachedPageSlot = std::unique_ptr<CachedPage>;

// Runs between operations only: pages handed out during an operation stay valid.
void CdxFile::Impl::dropLeastUsedPages() {
    std::vector<std::pair<uint64_t, CachedPageSlot*>> clean;  // (last use, slot)
    clean.reserve(cachedPages);
    for (auto& chunk : cache)
        if (chunk)
            for (CachedPageSlot& slot : *chunk)
                if (slot && !slot->dirty) clean.emplace_back(slot->lastUse, &slot);
    const size_t excess = cachedPages - kTrimmedPages;
    if (clean.size() > excess) {
        std::nth_element(clean.begin(), clean.begin() + std::ptrdiff_t(excess), clean.end());
        clean.resize(excess);
    }
    for (const auto& entry : clean) entry.second->reset();
    cachedPages -= clean.size();
    if (!clean.empty()) ++pagesDropped;
}

bool CdxFile::Impl::isHeaderPage(uint32_t offset) const {
    if (offset == 0) return true;
    for (const TagDesc& d : tags)
        if (d.headerOffset == offset) return true;
    return false;
}

// Writes every dirty page in the order that leaves the smallest window to a
// crash: new pages (at the end of the file) first, then changed pages of the
// trees, then the headers (roots and the change counter) last. Neighbouring
// pages of a group go out in one write.
void CdxFile::Impl::writeDirtyPages() {
    if (dirtyPages.empty()) return;
    // One list in writing order: the group above the offset, so that one
    // sort orders the groups and the pages inside each.
    std::vector<uint64_t>& order = writeOrder;
    order.clear();
    for (uint32_t offset : dirtyPages) {
        const CachedPage* p = cachedOnly(offset);
        if (!p || !p->dirty) continue;
        const uint64_t group = isHeaderPage(offset) ? 2 : uint64_t(offset) >= diskSize ? 0 : 1;
        order.push_back(group << 32 | offset);
    }
    dirtyPages.clear();
    if (order.size() > 1) std::sort(order.begin(), order.end());  // mostly two: the leaf, the header
    std::vector<uint8_t>& buffer = writeBuffer;
    size_t i = 0;
    while (i < order.size()) {
        // Neighbours in one group (offsets stay below 2^32 - kPageSize).
        size_t j = i + 1;
        while (j < order.size() && order[j] == order[j - 1] + kPageSize && j - i < 256) ++j;
        const uint32_t first = uint32_t(order[i]);
        if (j - i == 1) {
            CachedPage& p = *cachedOnly(first);
            writeRaw(first, p.data, kPageSize);
            p.dirty = false;
        } else {
            buffer.resize((j - i) * kPageSize);
            for (size_t k = i; k < j; ++k) {
                CachedPage& p = *cachedOnly(uint32_t(order[k]));
                std::memcpy(buffer.data() + (k - i) * kPageSize, p.data, kPageSize);
                p.dirty = false;
            }
            writeRaw(first, buffer.data(), buffer.size());
        }
        i = j;
    }
}

void CdxFile::Impl::bumpCounter() {
    ++counter;
    uint8_t* h = pageForWrite(0);
    putLE32(h + kHdrCounter, counter);
    changed = false;
}

// Re-reads the words other writers change; drops everything cached when they did.
// Nothing to do for an exclusively opened file. Otherwise one read of the
// two words: the file's size is asked only when they changed (a page past
// the known end asks for it too, see checkPageOffset).
void CdxFile::Impl::checkHeaderWords() {
    if (exclusiveOpen) return;
    // The first lock after the open reads the whole header, these words
    // included, with the tag list.
    if (!tagsRead) {
        loadTags();
        return;
    }
    uint8_t h[12];
    readRaw(0, h, sizeof h);
    const uint32_t freeNow = getLE32(h + kHdrFreeList);
    const uint32_t counterNow = getLE32(h + kHdrCounter);
    if (freeNow == freeWord && counterNow == counter) return;
    const uint64_t size = askFileSize();
    freeWord = freeNow;
    counter = counterNow;
    fileSize = diskSize = size;
    dropCache();
    loadTags();
}

// Reads the tag list: the directory's entries, then every tag header.
void CdxFile::Impl::loadTags() {
    uint8_t h[kHeaderSize];
    readRaw(0, h, kHeaderSize);
    directoryKeyLength = getLE16(h + kHdrKeyLength);
    if (directoryKeyLength < 1 || directoryKeyLength > kMaxKeyLength) corrupt();
    freeWord = getLE32(h + kHdrFreeList);
    counter = getLE32(h + kHdrCounter);
    tagsRead = true;

    std::vector<TagDesc> found;
    const Tree dir = directoryTree();
    CdxPosition pos;
    const uint64_t maxEntries = fileSize / kPageSize * (kLeafArea + 1);
    for (bool ok = first(dir, pos); ok; ok = step(dir, pos)) {
        if (found.size() > maxEntries) corrupt();
        TagDesc d;
        d.name = upperName(pos.key);
        d.headerOffset = pos.recno;
        if (d.headerOffset < kHeaderSize || d.headerOffset % kPageSize != 0 ||
            uint64_t(d.headerOffset) + kHeaderSize > roundUpToPage(fileSize))
            corrupt();
        readRaw(d.headerOffset, h, kHeaderSize);
        d.keyLength = getLE16(h + kHdrKeyLength);
        if (d.keyLength < 1 || d.keyLength > kMaxKeyLength) corrupt();
        const uint32_t root = getLE32(h + kHdrRoot);
        if (root < kHeaderSize || root % kPageSize != 0 || uint64_t(root) >= fileSize) corrupt();
        d.options = h[kHdrOptions];
        d.descending = getLE16(h + kHdrOrder) != 0;
        const char* pool = reinterpret_cast<const char*>(h + kHdrExprPool);
        const size_t poolSize = kHeaderSize - kHdrExprPool;
        const size_t keyEnd = std::find(pool, pool + poolSize, '\0') - pool;
        d.keyText.assign(pool, keyEnd);
        if (keyEnd + 1 < poolSize) {
            const char* f = pool + keyEnd + 1;
            d.forText.assign(f, std::find(f, pool + poolSize, '\0') - f);
        }
        // The key type is not in the file; keep what the engine set before.
        for (const TagDesc& old : tags)
            if (old.name == d.name && old.headerOffset == d.headerOffset) d.keyType = old.keyType;
        found.push_back(std::move(d));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const TagDesc& a, const TagDesc& b) { return a.headerOffset < b.headerOffset; });
    tags = std::move(found);
}

// ---- CdxFile ------------------------------------------------------------------------

CdxFile::CdxFile() : impl_(std::make_unique<Impl>()) {}

CdxFile::~CdxFile() {
    try {
        while (impl_->lockDepth > 0) unlock();
    } catch (...) {
        // Nothing can be reported from here; the file is closed regardless.
    }
}

platform::Result<std::unique_ptr<CdxFile>> CdxFile::open(std::string_view path, platform::Share share,
                                                         bool readOnly) {
    platform::Result<platform::File> opened = platform::File::open(path, share, readOnly);
    if (!opened.ok()) return opened.status();
    std::unique_ptr<CdxFile> f(new CdxFile());
    Impl& m = *f->impl_;
    m.path = std::string(path);
    m.file = std::move(*opened);
    m.exclusiveOpen = share == platform::Share::Exclusive;
    m.readOnly = readOnly;
    m.fileSize = m.diskSize = m.askFileSize();
    if (m.fileSize <= kHeaderSize) m.corrupt();
    f->lockRead();  // a shared file's tag list is read under the lock
    try {
        if (!m.tagsRead) m.loadTags();
    } catch (...) {
        f->unlock();
        throw;
    }
    f->unlock();
    return f;
}

platform::Result<std::unique_ptr<CdxFile>> CdxFile::create(std::string_view path, platform::Share share) {
    platform::Result<platform::File> created = platform::File::create(path, share);
    if (!created.ok()) return created.status();
    std::unique_ptr<CdxFile> f(new CdxFile());
    Impl& m = *f->impl_;
    m.path = std::string(path);
    m.file = std::move(*created);
    m.exclusiveOpen = share == platform::Share::Exclusive;
    m.tagsRead = true;  // none yet: the file is written here
    uint8_t buf[kHeaderSize + kPageSize];
    makeFileHeader(buf, kHeaderSize);
    encodeEmptyLeaf(buf + kHeaderSize, kDirectoryKeyLength, kAttrRoot | kAttrLeaf, kNoPage, kNoPage);
    f->lockWrite();
    m.writeRaw(0, buf, sizeof buf);
    m.fileSize = m.diskSize = sizeof buf;
    m.counter = 0;
    m.freeWord = 0;
    f->unlock();
    return f;
}

const std::string& CdxFile::path() const { return impl_->path; }
bool CdxFile::exclusive() const { return impl_->exclusiveOpen; }
int CdxFile::tagCount() const { return int(impl_->tags.size()); }
TagDesc& CdxFile::tag(int i) { return impl_->tags.at(size_t(i)); }
const TagDesc& CdxFile::tag(int i) const { return impl_->tags.at(size_t(i)); }

int CdxFile::findTag(std::string_view name) const {
    const std::string wanted = upperName(name);
    for (size_t i = 0; i < impl_->tags.size(); ++i)
        if (impl_->tags[i].name == wanted) return int(i);
    return -1;
}

void CdxFile::Impl::lock(bool write) {
    if (lockDepth > 0 && (sessionWrites || !write)) {
        ++lockDepth;
        return;
    }
    // A read session of a file opened exclusively (every step of a walk in
    // a work table): nothing to lock, and nobody else can have changed it.
    if (exclusiveOpen && !write) {
        sessionWrites = false;
        ++lockDepth;
        return;
    }
    // A new session, or a read session becoming a write session.
    if (!exclusiveOpen) {
        const auto kind = write ? platform::LockKind::Exclusive : platform::LockKind::Shared;
        if (const platform::Status locked = file.lock(locks::kCdxLockOffset, 1, kind, true); !locked.ok())
            throw RuntimeError::lockError(path, locked.osCode());
        osLocked = true;
    }
    sessionWrites = write;
    ++lockDepth;
    try {
        checkHeaderWords();
    } catch (...) {
        unlock();
        throw;
    }
}

void CdxFile::Impl::unlock() {
    if (lockDepth == 0) return;
    if (--lockDepth > 0) return;
    if (!osLocked && !changed && dirtyPages.empty()) {  // nothing to release or write
        sessionWrites = false;
        return;
    }
    struct Release {
        Impl& m;
        ~Release() {
            // A refused unlock leaves the byte locked until the file is
            // closed, which releases it: nothing is lost, other programs wait longer.
            if (m.osLocked) (void)m.file.unlock(locks::kCdxLockOffset, 1);
            m.osLocked = false;
            m.sessionWrites = false;
        }
    } release{*this};
    if (changed) bumpCounter();
    writeDirtyPages();
}

void CdxFile::lockRead() { impl_->lock(false); }
void CdxFile::lockWrite() { impl_->lock(true); }
void CdxFile::unlock() { impl_->unlock(); }

void CdxFile::flush() {
    Impl& m = *impl_;
    if (m.lockDepth == 0 && m.changed) m.bumpCounter();
    m.writeDirtyPages();
}

void CdxFile::sync() {
    Impl& m = *impl_;
    flush();
    if (!m.writtenSinceSync) return;
    if (const platform::Status flushed = m.file.sync(); !flushed.ok())
        throw RuntimeError::writeError(m.path, flushed.osCode());
    m.writtenSinceSync = false;
}

void CdxFile::close() {
    Impl& m = *impl_;
    if (!m.file.isOpen()) return;
    flush();
    const platform::Status closed = m.file.close();
    // Closing a file only read cannot lose anything.
    if (!closed.ok() && m.writtenSinceOpen) throw RuntimeError::writeError(m.path, closed.osCode());
}

}  // namespace dbfcdx
