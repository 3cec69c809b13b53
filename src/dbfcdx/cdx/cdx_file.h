// Compact compound index files (".cdx"): the file layer of the index side.
//
// Knows the format (headers, tag directory, interior and leaf pages, key
// encoding, the index lock and change counter) and nothing about tables:
// the engine computes keys with its expressions and hands them over as bytes.
// Format notes: a 512-byte page file; 1024-byte file header at 0 whose tree
// (the tag directory, key length 10) maps tag names to tag header offsets;
// each tag is a B+-tree under its own 1024-byte header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/value.h"
#include "platform/platform.h"

namespace dbfcdx {

enum class KeyType : uint8_t { Character, Numeric, Date, Timestamp, Logical };

// Sortable 8-byte encodings (IEEE double big-endian, sign bit set for
// non-negative values, all bits inverted for negative ones; -0 taken as +0).
void encodeNumericKey(double value, uint8_t out[8]);
void encodeDateKey(Date d, uint8_t out[8]);            // Julian day as a number; empty date = 0
void encodeTimestampKey(Timestamp t, uint8_t out[8]);  // jd + ms / 86400000 as a number
// A value as key bytes of the given type and length (character: padded with
// blanks or cut; logical: "T"/"F"). out is resized to keyLength (capacity reused).
void encodeKey(const Value& v, KeyType type, int keyLength, std::string& out);

struct TagDesc {
    std::string name;         // upper-case, trailing blanks removed
    uint32_t headerOffset = 0;
    std::string keyText;      // as stored
    std::string forText;      // as stored, empty when none
    int keyLength = 0;
    uint8_t options = 0;      // 0x01 unique, 0x08 FOR, 0x20 compact, 0x40 compound
    bool descending = false;
    KeyType keyType = KeyType::Character;  // not in the file: set by the engine from keyText
    bool unique() const { return options & 0x01; }
};

// A position in one tag. Holds the entry itself, so that it can be found again
// after another program changed the file.
struct CdxPosition {
    bool valid = false;     // false: before the first / past the last entry
    uint32_t leaf = 0;      // offset of the leaf page
    int index = 0;          // entry inside the leaf
    std::string key;        // the entry's key bytes (keyLength of them)
    uint32_t recno = 0;

    // Where the entry was read, so that the next step decodes only the
    // following entry of the leaf. Set and checked by CdxFile alone: used only
    // while the leaf's cached content is the one read (stamp) and key and
    // recno above still are the entry read there (seenKey, seenRecno).
    uint64_t stamp = 0;         // 0: nothing to resume from
    uint32_t tree = 0;          // header offset of the tree read
    int keyPos = 0;             // start of the entry's key bytes in the leaf
    uint32_t seenRecno = 0;
    std::string seenKey;
    // Leading key bytes the entry shares with the entry before it in the
    // tag, when the step that reached it saw both; -1 when not known. A
    // later seek for a key that differs from the one before within those
    // bytes is answered by this entry without a search.
    int shared = -1;
};

// Keys handed to a tag build: fixed-length keys and their record numbers.
class KeyList {
public:
    explicit KeyList(int keyLength) : keyLength_(keyLength) {}
    void reserve(size_t n) {
        if (bytes_.size() < n * size_t(keyLength_)) bytes_.resize(n * size_t(keyLength_));
        recnos_.reserve(n);
    }
    void add(std::string_view key, uint32_t recno) {  // key.size() == keyLength
        if (!key.empty()) std::memcpy(nextKey(), key.data(), key.size());
        commit(recno);
    }
    // Where the next key's keyLength bytes go, for a caller that writes them
    // in place; commit() then adds them. Valid until the next call that adds.
    char* nextKey() {
        const size_t need = used_ + size_t(keyLength_);
        if (bytes_.size() < need) bytes_.resize(std::max(need, 2 * bytes_.size()));
        return bytes_.data() + used_;
    }
    // Adds the key written at nextKey() with its record number.
    void commit(uint32_t recno) {
        used_ += size_t(keyLength_);
        recnos_.push_back(recno);
    }
    size_t size() const { return recnos_.size(); }
    int keyLength() const { return keyLength_; }
    std::string_view key(size_t i) const { return {bytes_.data() + i * size_t(keyLength_), size_t(keyLength_)}; }
    const char* keyBytes() const { return bytes_.data(); }  // every key, one after the other
    uint32_t recno(size_t i) const { return recnos_[i]; }
    const uint32_t* recnoAddress(size_t i) const { return recnos_.data() + i; }

private:
    int keyLength_;
    std::vector<char> bytes_;  // the keys in its first used_ bytes
    size_t used_ = 0;
    std::vector<uint32_t> recnos_;
};

class CdxFile {
public:
    ~CdxFile();

    // Opens an existing index file; the platform's failure when the file
    // cannot be opened. Throws RuntimeError DBFCDX/1012 "Corruption
    // detected" (operand: the file name) for a file of 1024 bytes or less
    // and for any other malformation found while reading it, and
    // DBFCDX/1010 "Read error" when a read fails.
    static platform::Result<std::unique_ptr<CdxFile>> open(std::string_view path, platform::Share share,
                                                           bool readOnly);
    // Creates a new, empty compound index file (an existing file is
    // replaced); the platform's failure when it cannot be created. Throws
    // DBFCDX/1011 "Write error" when its first pages cannot be written.
    static platform::Result<std::unique_ptr<CdxFile>> create(std::string_view path, platform::Share share);

    const std::string& path() const;
    bool exclusive() const;

    // Tags in the order of their header offsets (creation order).
    int tagCount() const;
    TagDesc& tag(int i);
    const TagDesc& tag(int i) const;
    // Index of the tag of that name (letter case ignored, first 10 characters), -1 when none.
    int findTag(std::string_view name) const;

    // The index lock, waited for. On every lock the header words at offsets 4
    // and 8 are re-read and cached pages dropped when they changed (the tag
    // list is re-read then too). A write session bumps the change counter and
    // writes its dirty pages before the lock is released. For an exclusively
    // opened file nothing is locked in the OS. Locks nest: the outermost unlock releases.
    void lockRead();
    void lockWrite();
    void unlock();

    // Navigation; the caller holds a read (or write) lock. Each returns false
    // when the position falls past the last entry (pos.valid false).
    bool goFirst(int tag, CdxPosition& pos);
    // First entry whose key, compared on key.size() bytes (at most keyLength), is >= key.
    bool seek(int tag, std::string_view key, CdxPosition& pos);
    // First entry >= (key, recno): finds an entry again.
    bool seekEntry(int tag, std::string_view key, uint32_t recno, CdxPosition& pos);
    bool next(int tag, CdxPosition& pos);
    // next() in a file opened exclusively when the step stays in the
    // position's leaf and a walk has had that leaf's entries decoded: the
    // position next() gives, taken without the lock next() needs (the lock
    // of such a file locks and reads nothing, and with nothing changed its
    // release writes nothing). Called with no lock held. False, pos
    // untouched, when the step cannot be taken so (another file or lock
    // state, keys shorter than 8 or longer than 16 bytes, the leaf not
    // decoded or changed, the position at its leaf's last entry): the
    // caller then steps with next() under the lock.
    // aheadRecno: what recnoAhead(pos, ahead) gives at the new position.
    bool stepInLeaf(int tag, CdxPosition& pos, int ahead, uint32_t& aheadRecno);
    // The record number of the entry `ahead` entries after the position, when
    // it lies in the same leaf and that leaf is cached unchanged since the
    // position was taken there; 0 otherwise. Reads nothing and decodes no
    // key: a hint for reading records ahead, never a position.
    uint32_t recnoAhead(const CdxPosition& pos, int ahead) const;

    // Upkeep; the caller holds the write lock. key.size() == keyLength.
    void insertKey(int tag, std::string_view key, uint32_t recno);
    bool removeKey(int tag, std::string_view key, uint32_t recno);  // false when absent

    // Builds a tag from the entries (any order; sorted here by key, then
    // record number; bulk-loaded bottom-up into full leaves). A tag of the
    // same name is replaced, the other tags stay. Returns the new tag's index.
    // The caller holds the write lock. Throws DBFCDX/1054 "Data width error"
    // when key text + FOR text exceed 510 characters.
    int buildTag(std::string_view name, std::string_view keyText, std::string_view forText, KeyType type,
                 int keyLength, bool unique, const KeyList& entries);

    // Builds a tag's tree anew from the entries (as buildTag does) and points
    // the tag's own header at it: name, texts, flags and the tag's place among
    // the others stay. For a tree too damaged to mend key by key; the old
    // pages stay unreferenced. The caller holds the write lock.
    void rebuildTag(int tag, const KeyList& entries);

    // Writes dirty pages; sync() also flushes the file to disk when anything
    // was written since the last sync. A refused write or flush throws
    // DBFCDX/1011 "Write error".
    void flush();
    void sync();
    // Writes dirty pages and closes the file (sync() first to have it on
    // disk); a refused close of a file written to throws DBFCDX/1011 "Write
    // error" too: the system may have lost what was written. After a
    // failure the destructor closes the file, quietly (error paths).
    void close();

    // Verifies one tag's tree (page kinds, counts, sibling chains, parent keys,
    // key order, cycles, pages inside the file). Returns the problems found
    // (empty when sound) and, when asked, every (key, recno) in tag order.
    std::vector<std::string> checkTag(int tag, std::vector<std::pair<std::string, uint32_t>>* entries);

private:
    CdxFile();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Holds an index lock until the work under it is done. A write lock's pages
// are written when it is let go: release() does that where a failure must
// be reported, and every write lock ends with it. The destructor lets go of
// a read lock (nothing to write) or of a write lock on a path already
// failing, where the failure in flight is the one reported.
class IndexLock {
public:
    IndexLock() = default;  // holds nothing until take()
    IndexLock(CdxFile& f, bool write) { take(f, write); }
    void take(CdxFile& f, bool write) {
        write ? f.lockWrite() : f.lockRead();
        f_ = &f;
    }
    // Lets go; a write lock's pages are written here, a failure thrown.
    void release() {
        if (!f_) return;
        CdxFile* f = f_;
        f_ = nullptr;
        f->unlock();
    }
    ~IndexLock() {
        if (!f_) return;
        try {
            f_->unlock();
        } catch (...) {
            // already failing: the first error is the one reported
        }
    }
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;

private:
    CdxFile* f_ = nullptr;
};

}  // namespace dbfcdx
