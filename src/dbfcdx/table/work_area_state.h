// The inside of a work area: its open table, record pointer, record buffer,
// record locks and open index files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbfcdx/cdx/cdx_file.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/table/dbf_table.h"
#include "dbfcdx/table/record_view.h"

namespace dbfcdx {

// A tag of an open index file with its key and FOR texts compiled.
struct TagRuntime {
    std::unique_ptr<Expression> key;
    std::unique_ptr<Expression> cond;  // null: no FOR condition
    KeyType type = KeyType::Character;
    int keyLength = 0;
    bool usable() const { return key != nullptr; }
};

struct OpenIndex {
    std::string name;  // as given (".cdx" added)
    std::unique_ptr<CdxFile> file;
    bool production = false;
    std::vector<TagRuntime> tags;  // parallel to the file's tags
};

struct WorkAreaState {
    Engine& engine;
    AliasResolver* resolver;  // the engine, for alias->field in expressions
    int number;

    std::unique_ptr<DbfTable> table;
    std::string alias;     // upper-case
    std::string fileName;  // as given, ".dbf" added

    // Record pointer. cur points at the current record's bytes: into the
    // table's read buffers, into edit once the record was changed, or at the
    // table's blank record past the last one.
    int64_t recNo = 0;
    bool eof = true;
    bool found = false;
    const char* cur = nullptr;
    RecordView view;        // the current record, for expressions

    // Record buffer: a changed record waits here until written back.
    std::vector<char> edit;
    std::vector<char> orig;  // the record as it was before the change (old keys)
    bool dirty = false;      // edit differs from the file
    bool isNew = false;      // appended; its index keys are not in the tags yet

    std::vector<int64_t> recordLocks;  // record numbers locked by this work area
    bool cdxLocks = false;  // production index open: the second column of lock offsets

    std::string pendingFor;  // FOR condition recorded for the next tag
    bool hasPendingFor = false;

    // Open index files, the production index first, and the controlling order.
    std::vector<OpenIndex> indexes;
    int orderIndex = -1;   // -1: record order
    int orderTag = -1;
    // Position in the controlling order. It holds its entry (key, record
    // number), so the index layer finds it again when the page changed; stale
    // after a move outside the order.
    CdxPosition pos;
    bool posStale = true;
    RecordView keyView;    // the image index keys are computed from
    std::string keyOld, keyNew;
    // A tag's keys before and after a record's change (buffers reused).
    struct KeyChange {
        bool oldIn = false, newIn = false;
        std::string oldKey, newKey;
    };
    std::vector<KeyChange> keyChanges;

    WorkAreaState(Engine& e, AliasResolver* r, int n) : engine(e), resolver(r), number(n) {}
    bool used() const { return table != nullptr; }

    // DBCMD/2001 "Workarea not in use" (operand: the operation) when empty.
    void requireUsed(const char* operation) const;
    // Stands on record n when 1 <= n <= count (the count re-read from a
    // shared table's file size when n is beyond the count last known),
    // past the last record otherwise.
    void goRecord(int64_t n);
    void setEof();
    void pointAt(const char* image);
    // Writes a changed record back and brings the index keys up to date.
    void writeBack();
    // The byte locked for record n (the column depends on the production index).
    uint64_t recordLockOffset(int64_t n) const;
    void appendLockRange(uint64_t& offset, uint64_t& length) const;
    void releaseRecordLocks();
    bool holdsLock(int64_t n) const;
    // Closes the table and its index files; the work area is empty after.
    void closeTable();

    // ---- Indexes (work_area_index.cpp) ----
    bool hasOrder() const { return orderIndex >= 0; }
    void orderPositionStale() { posStale = true; }
    void orderGoFirst();
    void orderNext();
    // Removes and inserts the keys of the record just written back, in every
    // tag whose key or FOR membership changed; nothing when none did.
    void updateKeys();
    void updateKeysLocked(OpenIndex& ix);
    void applyKeyChange(OpenIndex& ix, int tag, const KeyChange& c);
    void closeIndexes();
    void syncIndexes();
    // Whether two index file names name one file.
    bool sameIndexFile(const std::string& a, const std::string& b) const;
    // Opens an index file of this table in its sharing mode and compiles its tags.
    OpenIndex& attachIndex(const std::string& name, bool production);
    void compileTags(OpenIndex& ix);
    // Key of the record image for a tag; false when the FOR condition excludes it.
    bool computeKey(TagRuntime& tag, const char* image, int64_t recno, std::string& out);
    // The same, added to keys (of the tag's length) when the FOR condition holds.
    bool addKey(TagRuntime& tag, const char* image, int64_t recno, KeyList& keys);
    bool seekKey(std::string_view key);
    // Records are asked ahead this many entries of the controlling order.
    static constexpr int kPrefetchDistance = 2;
    void prefetchAhead(const CdxFile& file, int ahead);
};

}  // namespace dbfcdx
