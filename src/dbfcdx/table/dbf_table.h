// One open DBF table file: header, field layout, record reads through a
// read-ahead block, record writes, appends, byte-range locks, flushing.
//
// Knows the file format and nothing about work areas or indexes. Reads go
// through record(n). In a shared table sequential reads are served from a
// block of many records read at once, and a record asked for out of sequence
// is read alone (another program may change it). In an exclusive table
// nobody else changes the file, so every read goes through a cache of
// aligned blocks that stay until the cache is full: a walk in index order
// over a table the engine just wrote reads each block once.
// In an exclusive table appended records collect in a tail buffer written in
// blocks (nobody else can read the file meanwhile); in a shared table an
// append goes to the file at once, header count included.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/expr/expression.h"
#include "platform/platform.h"

namespace dbfcdx {

class DbfTable {
public:
    // Opens an existing table; the platform's failure when the file cannot
    // be opened. Throws DBFCDX/1012 "Corruption detected" for a header that
    // cannot be a table's, DBFCDX/1010 "Read error" when it cannot be read.
    // name: as the caller gave it (".dbf" added), used in error reports.
    static platform::Result<std::unique_ptr<DbfTable>> open(const std::string& name, platform::Share share,
                                                            bool readOnly);
    // Writes a new empty table, whole, under a temporary name beside it and
    // renames it into place. With mustBeNew the name is taken only when no
    // file of that name exists (else one that is not held open is replaced).
    // Throws DBFCDX/1004 "Create error" when the file cannot be made or
    // written (DOS error 80 when it must be new and one exists); nothing is
    // left then.
    static void create(const std::string& name, const std::vector<FieldDesc>& fields, bool mustBeNew);
    // The stored field list a create makes from the caller's rows: names
    // upper-cased, leading blanks skipped, cut to 10; I and @ lengths fixed.
    static std::vector<FieldDesc> normalizeFields(const std::vector<FieldDesc>& fields);

    ~DbfTable();

    const std::string& name() const { return name_; }
    bool exclusive() const { return exclusive_; }
    bool readOnly() const { return readOnly_; }
    int headerLength() const { return headerLength_; }
    int recordLength() const { return recordLength_; }
    const std::vector<FieldDesc>& fields() const { return fields_; }
    const std::vector<int>& offsets() const { return offsets_; }  // position in the record
    int fieldIndex(std::string_view name) const;                    // -1 when none
    bool hasStructuralIndexFlag() const;
    void setStructuralIndexFlag();  // writes byte 28 bit 0 at once
    // A blank record image (deletion flag blank).
    const std::vector<char>& blankRecord() const { return blank_; }

    // Shared: from the file size now; exclusive: the count kept.
    int64_t recordCount();
    // The count last known, without asking the file.
    int64_t knownCount() const { return knownCount_; }

    // Record n (1..count): a pointer to its bytes, valid until the next call
    // that reads or writes records. Throws DBFCDX/1010 "Read error".
    const char* record(int64_t n);
    // The first record from `from` to `last` whose bytes satisfy match
    // (called with a pointer to each record's bytes): its bytes, as record()
    // gives them, with its number in found; null when none. Reads the file
    // exactly as record() called for each record in turn would, without a
    // call per record.
    template <class Match>
    const char* findForward(int64_t from, int64_t last, Match&& match, int64_t& found);
    // Calls visit(bytes, n) for each record n from `from` to `last` in turn,
    // its bytes as record() gives them (valid during the call, which must
    // not read or write this table's records), reading the file exactly as
    // record() called for each record in turn would, without a call per record.
    template <class Visit>
    void forEachRecord(int64_t from, int64_t last, Visit&& visit);
    // Asks the processor to fetch record n's bytes into its cache when they
    // are already in memory here (the exclusive cache, the tail buffer or
    // the read-ahead block); reads nothing from the file. For walks in index
    // order, whose records lie scattered over the table.
    void prefetch(int64_t n) const;
    // Record n read from the file now (after a lock), bypassing the block.
    const char* rereadRecord(int64_t n);
    // Writes record n back (one write; the block copy is kept in step).
    void writeRecord(int64_t n, const char* data);
    // Adds a record after the last. Shared: written at once with a new 0x1A
    // and the header count; exclusive: collected in the tail buffer.
    // Returns the new record's number. sharedNext: in a shared table, the
    // number nextRecordNumberFromFile() gave under the append lock (0: ask).
    int64_t appendRecord(const char* data, int64_t sharedNext = 0);
    // The number the next shared append would get, from the file size.
    int64_t nextRecordNumberFromFile();

    // Writes collected appends and, when anything changed, the header's
    // record count and date of last update.
    void writeHeader();
    void flushTail();
    // flushTail + writeHeader + flush to disk when anything was written since
    // the last sync. Returns true when a flush to disk happened. A refused
    // flush throws DBFCDX/1011 "Write error".
    bool sync();
    // flushTail + writeHeader, then closes the file (sync() first to have it
    // on disk). A refused close of a file written to throws DBFCDX/1011
    // "Write error" too: the system may have lost what was written. After a
    // failure the destructor closes the file, quietly (error paths).
    void close();

    // What the file holds now: the header's record count (re-read), the whole
    // records by the file size, and the bytes of a partial record after them
    // (0 when only the end marker, or nothing, follows the last whole record).
    struct Extent {
        int64_t headerCount = 0;
        int64_t wholeRecords = 0;
        int64_t partialBytes = 0;
    };
    Extent readExtent();
    // Cuts a partial last record off (the end marker follows the last whole
    // record again) and sets the header count to the whole records: what an
    // append cut short leaves behind. Shared: the caller holds the append lock.
    void mendExtent();

    bool lock(uint64_t offset, uint64_t length, bool wait);
    void unlock(uint64_t offset, uint64_t length);

private:
    DbfTable() = default;
    // record(n), and how many records from n on (n included) lie after it
    // in the same buffer.
    const char* recordRun(int64_t n, int64_t& run);
    void readHeader();
    void fillBlock(int64_t first);
    void writeAt(uint64_t offset, const void* data, size_t n);
    // Reads exactly n bytes at offset, or throws (Read error; a file that
    // ends before them is corrupt when shortIsCorrupt, a read error otherwise).
    void readExactly(uint64_t offset, void* buffer, size_t n, bool shortIsCorrupt);
    uint64_t fileSize();
    // DBFCDX/1010 "Read error" on this table, with the OS code when there is one.
    [[noreturn]] void readFailed(const platform::Status& why = platform::Status());
    uint64_t recordOffset(int64_t n) const { return uint64_t(headerLength_) + uint64_t(n - 1) * uint64_t(recordLength_); }

    platform::File file_;
    std::string name_;
    bool exclusive_ = false;
    bool readOnly_ = false;
    int headerLength_ = 0;
    int recordLength_ = 0;
    uint8_t header_[32] = {};
    std::vector<FieldDesc> fields_;
    std::vector<int> offsets_;
    std::vector<char> blank_;

    int64_t knownCount_ = 0;      // records known (file + tail)
    int64_t fileRecords_ = 0;     // exclusive: records physically in the file

    std::vector<char> block_;     // read-ahead: records blockFirst_ .. blockFirst_+blockCount_-1
    int64_t blockFirst_ = 0;
    int64_t blockCount_ = 0;
    int64_t lastRead_ = 0;        // record number of the last read (sequence detection)
    std::vector<char> single_;    // a record read out of sequence

    // Exclusive tables: blocks of cacheBlockRecords_ records (the last one
    // may be short), indexed by block number (one pointer per block of the
    // file: a lookup is one load), dropped oldest first when full.
    struct CachedBlock {
        int64_t count = 0;
        std::unique_ptr<char[]> data;  // blockBytes() bytes, as read (not zeroed before: the read fills them)
    };
    size_t blockBytes() const { return size_t(cacheBlockRecords_) * size_t(recordLength_); }
    const char* cachedRecord(int64_t n);
    // Reads block b into its slot (block, made when null); at: the record
    // asked for, inside the block. Apart from cachedRecord: seldom called.
    [[gnu::noinline]] CachedBlock& readCachedBlock(int64_t b, CachedBlock* block, int64_t at);
    CachedBlock* cachedBlock(int64_t b) const {
        return b >= 0 && size_t(b) < cache_.size() ? cache_[size_t(b)].get() : nullptr;
    }
    std::vector<std::unique_ptr<CachedBlock>> cache_;
    std::deque<int64_t> cacheOrder_;
    size_t cacheBytes_ = 0;
    int64_t cacheBlockRecords_ = 1;
    int64_t lastBlock_ = -1;  // the block cachedRecord served last, while it stays cached
    const char* lastBlockData_ = nullptr;
    int64_t lastBlockCount_ = 0;

    std::vector<char> tail_;      // exclusive: appended records not yet in the file (tailCount_ of them first)
    int64_t tailCount_ = 0;

    bool changed_ = false;        // records written or appended since open (header to rewrite)
    bool headerDirty_ = false;    // header count/date not yet written
    bool unsynced_ = false;       // written since the last flush to disk
    bool written_ = false;        // written since open: a refused close may have lost something
};

template <class Match>
const char* DbfTable::findForward(int64_t from, int64_t last, Match&& match, int64_t& found) {
    const size_t length = size_t(recordLength_);
    for (int64_t n = from; n <= last;) {
        int64_t run = 0;
        const char* p = recordRun(n, run);
        run = std::min(run, last - n + 1);
        for (int64_t k = 0; k < run; ++k, p += length) {
            if (match(p)) {
                found = lastRead_ = n + k;
                return p;
            }
        }
        n += run;
        lastRead_ = n - 1;
    }
    return nullptr;
}

template <class Visit>
void DbfTable::forEachRecord(int64_t from, int64_t last, Visit&& visit) {
    const size_t length = size_t(recordLength_);
    for (int64_t n = from; n <= last;) {
        int64_t run = 0;
        const char* p = recordRun(n, run);
        run = std::min(run, last - n + 1);
        for (int64_t k = 0; k < run; ++k, p += length) visit(p, n + k);
        n += run;
        lastRead_ = n - 1;
    }
}

}  // namespace dbfcdx
