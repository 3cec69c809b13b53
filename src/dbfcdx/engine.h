// The table engine: DBF tables with CDX compound indexes in numbered work areas.
//
// The program's only way to a table. Behaviour follows the xBase driver the
// chain's other programs use: shared or exclusive opens, record/append/index
// locks at the driver's byte offsets, production index files opened with
// their table and kept up to date on every write, deleted records visible.
//
// Failures: a sharing conflict or refused access at open, and a refused lock
// of a new record at append, are quiet (result false, netErr() set). Every
// other failure throws RuntimeError. Reading operations on an empty work area
// behave as on an empty table; acting ones throw DBCMD/2001 "Workarea not in use".
//
// Files on a share: only the operating system's "not there" makes a file
// missing (an open raises "Open error" with it, a test for a production
// index finds none). Any other failure of a look at a file (an I/O error of
// a share that blinked) raises the error naming the file and the OS code.
// Every flush and close of a file written is checked: a refusal raises
// DBFCDX/1011 "Write error".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/error.h"
#include "dbfcdx/expr/expression.h"
#include "dbfcdx/value.h"

namespace dbfcdx {

class Engine;
struct WorkAreaState;  // internal

// One row of the structure description.
struct StructRow {
    std::string name;  // upper-case
    std::string type;  // the type letter
    int length = 0;
    int decimals = 0;
};

enum class OpenMode { Default, Shared, Exclusive };

// What a create does with a file of that name.
enum class Creation {
    Replace,  // an existing file is replaced
    New,      // made only when no file of that name exists: "Create error" (DOS error 80) when one does,
              // for a file made because it was missing and that appeared meanwhile
};

// The last open that failed quietly: the file as named to open, and the
// operating system's reason (DOS-style code).
struct OpenRefusal {
    std::string file;  // empty: no open failed quietly
    int osCode = 0;
};

struct OpenOptions {
    std::string alias;         // empty: derived from the base name, upper-cased
    OpenMode mode = OpenMode::Default;
    bool readOnly = false;
    bool newArea = true;       // false: into the current work area (closing its table first)
};

// Scope of an evaluation; the first rule that applies sets the start:
// record given -> that record alone; count given -> from the current record,
// at most count records; no WHILE and not rest -> from the first record (in
// the controlling order); otherwise from the current record.
struct Scope {
    std::function<bool()> forCond;    // empty: every record
    std::function<bool()> whileCond;  // empty: no WHILE condition
    std::optional<int64_t> count;
    std::optional<int64_t> record;
    bool rest = false;
};

class WorkArea {
public:
    int number() const;
    bool used() const;                 // a table is open here
    const std::string& alias() const;  // empty when not used
    bool exclusive() const;
    const std::string& fileName() const;  // as given to open, ".dbf" added

    // ---- Record pointer ----
    int64_t recCount();        // shared: from the file size each time; exclusive: kept
    int64_t recNo() const;     // recCount()+1 past the last record; 0 when not used
    bool eof() const;
    bool deleted();
    bool found() const;        // result of the last seek
    void goTo(int64_t n);
    void goTop();              // first record of the controlling order (record order without one)
    void skip(int64_t n = 1);  // forward in the controlling order; deleted records not skipped
    // skip(), then further skips while the current record's field at pos
    // (read as getNumber reads it) differs from value: stops on the next
    // record holding value, or past the last record. Reads and writes as
    // those skips would; in record order without a call per record.
    void skipToNumber(int pos, double value);

    // ---- Fields (positions are 1-based, structure order) ----
    int fieldCount() const;
    int fieldPos(std::string_view name) const;  // letter case ignored; 0 when none
    const FieldDesc& fieldDesc(int pos) const;
    std::vector<StructRow> structure() const;
    Value get(int pos);                    // Nil when not used
    void get(int pos, Value& out);         // reuses out's string capacity
    Value get(std::string_view name);      // BASE/1003 "Variable does not exist" for an unknown name
    // Fast reads of the current record; no allocation.
    double getNumber(int pos);             // N F I B(double) Y; 0 for blanks
    std::string_view getChars(int pos);    // raw field bytes; valid until the record pointer moves
    Date getDate(int pos);                 // D (and the date part of @/T)
    Timestamp getTimestamp(int pos);
    bool getLogical(int pos);
    // Field write into the record buffer (written back at the next pointer
    // move, lock, unlock, commit, append and close). Shared tables: the
    // record must be locked by this work area (DBFCDX/1022 "Lock required").
    // DBFCDX/1020 "Data type error", 1021 "Data width error", 1025 "Write not allowed".
    // Past the last record a write does nothing.
    void put(int pos, const Value& v);
    void put(std::string_view name, const Value& v);  // BASE/1003 for an unknown name

    // ---- Locks, appends, commit ----
    bool lockRecord();                     // try once; true at once in exclusive tables
    void unlock();                         // every record lock (and a file lock)
    bool appendBlank(bool unlockFirst = true);  // false (netErr set) when the new record cannot be locked
    void commit();                         // write pending change; flush files written since their last flush
    void close();

    // ---- Indexes ----
    // Records the FOR condition of the next tag created here.
    bool setForCondition(std::string_view forText);
    // indexFile: ".cdx" added when it has no extension. tagName empty: the
    // file is created anew holding only this tag, named after its base name,
    // replacing a file of that name unless creation is New. With a tag name
    // the tag goes into the file, which is made when missing (never over a
    // file that appeared meanwhile).
    void createTag(std::string_view indexFile, std::string_view tagName, std::string_view keyText,
                   bool unique = false, Creation creation = Creation::Replace);
    int tagPosition(std::string_view tagName);      // 1-based over all open index files; 0 none
    void setOrder(std::string_view tagName);        // unknown name: record order, no error
    void openIndex(std::string_view indexFile);
    // Seek in the controlling order (DBFCDX/1201 "Workarea not indexed" without one).
    bool seek(std::string_view key);
    bool seek(double key);
    bool seek(Date key);

    // ---- Expressions, evaluation, copy ----
    std::unique_ptr<Expression> compile(std::string_view text);
    void evaluate(const std::function<void()>& action, const Scope& scope);
    // Copies every record (controlling order, deleted included) passing forText
    // (empty: all) into a new table with the listed fields; leaves this table past its last record.
    void copyTo(std::string_view newTable, const std::vector<std::string>& fieldNames,
                std::string_view forText);

    WorkArea(Engine& engine, int number);
    ~WorkArea();
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    WorkAreaState& state() { return *state_; }

private:
    std::unique_ptr<WorkAreaState> state_;
};

class Engine {
public:
    Engine();
    ~Engine();  // closes every table
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The default open mode (shared unless set exclusive).
    void setDefaultExclusive(bool exclusive);
    bool defaultExclusive() const;
    bool netErr() const;
    void setNetErr(bool value);
    // The last open that failed quietly in this engine, kept for whoever
    // reports a failure that follows from it.
    const OpenRefusal& lastRefusal() const;

    WorkArea& current();
    int currentNumber() const;
    WorkArea& select(int number);                  // makes that work area current
    WorkArea& selectAlias(std::string_view alias);  // BASE/1002 "Alias does not exist" (retry offered)
    WorkArea& area(std::string_view alias);        // the same without selecting
    WorkArea* findAlias(std::string_view alias);   // null when no open table has that alias

    // Opens a table (".dbf" added when the name has no extension). False on a
    // quiet failure (sharing conflict, refused access; netErr set).
    bool open(std::string_view fileName, const OpenOptions& options = {});
    // Creates a table and leaves it closed.
    void create(std::string_view fileName, const std::vector<FieldDesc>& fields,
                Creation creation = Creation::Replace);
    // Deletes table, memo file and production index; false when the table file
    // does not exist or cannot be deleted (nothing else is deleted then).
    // Whether a file is there that cannot be told raises DBFCDX/1001 "Open
    // error" naming it.
    bool drop(std::string_view fileName);
    void closeAll();  // work area 1 current after

private:
    friend class WorkArea;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One run at a time per chain: a program that must not run beside another
// copy of itself holds the run guard of a table file it shares (a byte
// locked exclusively, beyond every range the table locks use, so other
// programs are not affected). The constructor waits until the guard is free
// and holds it until destruction (at the latest until the process ends).
// When the guard was not free at once and is still not free after
// `patience`, onLongWait is called once, and the wait goes on. A file held
// exclusively by another program, or refused for lack of rights, holds
// nothing and waits for nothing (held() false, refusal() tells why: opening
// the table reports it, and one that opens by then must not be used
// unguarded). Any other failure to open the file or take the lock raises the
// error naming the file (DBFCDX/1001 "Open error", DBFCDX/1038 "Lock error").
class RunGuard {
public:
    RunGuard(std::string_view tableFile, std::chrono::milliseconds patience, const std::function<void()>& onLongWait);
    ~RunGuard();
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    // False when the file was held exclusively elsewhere or refused.
    bool held() const;
    // The refused open when not held; empty when held.
    const OpenRefusal& refusal() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dbfcdx
