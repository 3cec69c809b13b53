// Work areas: record pointer, field access, locks, appends, commit, close.
#include <algorithm>
#include <cstring>
#include <string>

#include "dbfcdx/engine.h"
#include "dbfcdx/lock_scheme.h"
#include "dbfcdx/short_bytes.h"
#include "dbfcdx/table/dbf_format.h"
#include "dbfcdx/table/engine_impl.h"
#include "dbfcdx/table/field_codec.h"
#include "dbfcdx/table/work_area_state.h"

namespace dbfcdx {

// ---- State helpers ----

void WorkAreaState::requireUsed(const char* operation) const {
    if (!table) throw RuntimeError::workareaNotInUse(operation);
}

void WorkAreaState::pointAt(const char* image) {
    cur = image;
    view.point(image, recNo, eof);
}

void WorkAreaState::goRecord(int64_t n) {
    dirty = isNew = false;
    if (n >= 1 && (n <= table->knownCount() || (!table->exclusive() && n <= table->recordCount()))) {
        recNo = n;
        eof = false;
        pointAt(table->record(n));
        return;
    }
    setEof();
}

void WorkAreaState::setEof() {
    dirty = isNew = false;
    // Record count + 1; a shared table's count is asked from the file when
    // the record number is read (WorkArea::recNo), not on every failed seek.
    recNo = table->knownCount() + 1;
    eof = true;
    pointAt(table->blankRecord().data());
}

uint64_t WorkAreaState::recordLockOffset(int64_t n) const {
    if (cdxLocks) return locks::kCdxLockOffset - uint64_t(n);
    return locks::kLockBase + uint64_t(table->headerLength()) + uint64_t(n - 1) * uint64_t(table->recordLength());
}

void WorkAreaState::appendLockRange(uint64_t& offset, uint64_t& length) const {
    offset = cdxLocks ? locks::kCdxLockOffset : locks::kLockBase;
    length = 1;
}

bool WorkAreaState::holdsLock(int64_t n) const {
    // Mostly the lock just taken: the current record's (its append's).
    if (!recordLocks.empty() && recordLocks.back() == n) return true;
    return std::find(recordLocks.begin(), recordLocks.end(), n) != recordLocks.end();
}

void WorkAreaState::releaseRecordLocks() {
    for (int64_t n : recordLocks) table->unlock(recordLockOffset(n), 1);
    recordLocks.clear();
}

void WorkAreaState::closeTable() {
    if (!table) return;
    // Close as far as possible even when a write fails, then report it.
    std::exception_ptr failure;
    try {
        writeBack();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        releaseRecordLocks();
        table->sync();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    // Each file flushed and closed with its result looked at: a refused
    // flush or close is a write error like any other.
    try {
        closeIndexes();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    try {
        table->close();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    table.reset();
    alias.clear();
    fileName.clear();
    recNo = 0;
    eof = true;
    found = false;
    dirty = isNew = false;
    cur = nullptr;
    view = RecordView{};
    recordLocks.clear();
    cdxLocks = false;
    pendingFor.clear();
    hasPendingFor = false;
    if (failure) std::rethrow_exception(failure);
}

void WorkAreaState::writeBack() {
    if (!table || eof || !(dirty || isNew)) return;
    if (dirty) table->writeRecord(recNo, edit.data());
    updateKeys();
    dirty = isNew = false;
}

// ---- WorkArea ----

WorkArea::WorkArea(Engine& engine, int number)
    : state_(std::make_unique<WorkAreaState>(engine, engine.impl_.get(), number)) {}

WorkArea::~WorkArea() {
    try {
        state_->closeTable();
    } catch (...) {
    }
}

int WorkArea::number() const { return state_->number; }
bool WorkArea::used() const { return state_->used(); }
const std::string& WorkArea::alias() const { return state_->alias; }
bool WorkArea::exclusive() const { return state_->used() && state_->table->exclusive(); }
const std::string& WorkArea::fileName() const { return state_->fileName; }

int64_t WorkArea::recCount() { return state_->used() ? state_->table->recordCount() : 0; }
int64_t WorkArea::recNo() const {
    if (!state_->used()) return 0;
    if (state_->eof && !state_->table->exclusive()) return state_->table->recordCount() + 1;
    return state_->recNo;
}
bool WorkArea::eof() const { return !state_->used() || state_->eof; }
bool WorkArea::deleted() { return state_->used() && !state_->eof && state_->cur[0] == dbf::kDeletedFlag; }
bool WorkArea::found() const { return state_->found; }

void WorkArea::goTo(int64_t n) {
    WorkAreaState& s = *state_;
    s.requireUsed("DBGOTO");
    s.writeBack();
    s.goRecord(n);
    s.orderPositionStale();
}

void WorkArea::goTop() {
    WorkAreaState& s = *state_;
    s.requireUsed("DBGOTOP");
    s.writeBack();
    if (s.hasOrder()) s.orderGoFirst();
    else s.goRecord(1);
}

namespace {

// A walk in an index file opened exclusively (the work table) mostly steps
// inside a leaf already decoded: taken there without a lock session
// (CdxFile::stepInLeaf), the record then as orderNext goes to it. False,
// nothing done, when the step needs orderNext.
bool stepInDecodedLeaf(WorkAreaState& s) {
    uint32_t ahead = 0;
    if (s.posStale ||
        !s.indexes[size_t(s.orderIndex)].file->stepInLeaf(s.orderTag, s.pos, WorkAreaState::kPrefetchDistance, ahead))
        return false;
    s.goRecord(s.pos.recno);
    if (ahead) s.table->prefetch(ahead);
    return true;
}

}  // namespace

void WorkArea::skip(int64_t n) {
    WorkAreaState& s = *state_;
    // One step on in an order, nothing to write back: the walks' usual step
    // (the order asked first: a walk in record order pays one test for it).
    if (s.hasOrder() && n == 1 && s.table && !s.eof && !s.dirty && !s.isNew) {
        if (!stepInDecodedLeaf(s)) s.orderNext();
        return;
    }
    s.requireUsed("DBSKIP");
    s.writeBack();
    if (n == 0) {  // re-reads the current record
        if (!s.eof) s.pointAt(s.table->rereadRecord(s.recNo));
        return;
    }
    if (n < 0) {  // backwards in record order
        const int64_t from = s.eof ? s.table->recordCount() + 1 : s.recNo;
        s.goRecord(std::max<int64_t>(1, from + n));
        s.orderPositionStale();
        return;
    }
    for (int64_t i = 0; i < n && !s.eof; ++i) {
        if (!s.hasOrder()) s.goRecord(s.recNo + 1);
        else if (!stepInDecodedLeaf(s)) s.orderNext();
    }
}

namespace {

// Whether a numeric field's bytes hold a value, remembering the last bytes
// found not to hold it and the last found to: the rows of a table mostly
// repeat a few texts, so most rows are answered by comparing bytes (as one
// word for a field of up to 8 bytes), and a number is read only for bytes
// not seen just before.
class NumberFieldMatch {
public:
    NumberFieldMatch(const FieldDesc& f, size_t offset, double value)
        : field_(f), offset_(offset), length_(size_t(f.length)), value_(value) {}
    bool operator()(const char* record) {
        const char* p = record + offset_;
        if (length_ <= 8) {
            const uint64_t w = shortWord(p, length_);
            if (haveNo_ && w == noWord_) return false;
            if (haveYes_ && w == yesWord_) return true;
            const bool holds = fields::readNumber(field_, p) == value_;
            (holds ? yesWord_ : noWord_) = w;
            (holds ? haveYes_ : haveNo_) = true;
            return holds;
        }
        if (haveNo_ && std::memcmp(p, no_.data(), length_) == 0) return false;
        if (haveYes_ && std::memcmp(p, yes_.data(), length_) == 0) return true;
        const bool holds = fields::readNumber(field_, p) == value_;
        (holds ? yes_ : no_).assign(p, length_);
        (holds ? haveYes_ : haveNo_) = true;
        return holds;
    }

private:
    const FieldDesc& field_;
    size_t offset_;
    size_t length_;
    double value_;
    uint64_t yesWord_ = 0, noWord_ = 0;
    std::string yes_, no_;
    bool haveYes_ = false, haveNo_ = false;
};

}  // namespace

void WorkArea::skipToNumber(int pos, double value) {
    WorkAreaState& s = *state_;
    s.requireUsed("DBSKIP");
    const FieldDesc& f = fieldDesc(pos);
    if (s.hasOrder()) {
        do skip();
        while (!s.eof && getNumber(pos) != value);
        return;
    }
    s.writeBack();
    if (s.eof) return;
    NumberFieldMatch match(f, size_t(s.table->offsets()[size_t(pos - 1)]), value);
    // As goRecord: a shared table's count is asked from the file only past
    // the count last known.
    for (int64_t n = s.recNo + 1; n <= s.table->knownCount() || (!s.table->exclusive() && n <= s.table->recordCount());
         n = s.table->knownCount() + 1) {
        int64_t found = 0;
        if (const char* record = s.table->findForward(n, s.table->knownCount(), match, found)) {
            s.recNo = found;
            s.eof = false;
            s.pointAt(record);
            return;
        }
    }
    s.setEof();
}

// ---- Fields ----

int WorkArea::fieldCount() const { return state_->used() ? int(state_->table->fields().size()) : 0; }

int WorkArea::fieldPos(std::string_view name) const {
    return state_->used() ? state_->table->fieldIndex(name) + 1 : 0;
}

namespace {
[[noreturn]] void boundError() { throw RuntimeError::boundError("field position"); }
[[noreturn]] void noVariable(std::string_view name) {
    throw RuntimeError::variableMissing(std::string(name));
}
}  // namespace

const FieldDesc& WorkArea::fieldDesc(int pos) const {
    if (pos < 1 || pos > fieldCount()) boundError();
    return state_->table->fields()[size_t(pos - 1)];
}

std::vector<StructRow> WorkArea::structure() const {
    std::vector<StructRow> rows;
    if (!state_->used()) return rows;
    for (const FieldDesc& f : state_->table->fields()) rows.push_back({f.name, std::string(1, f.type), f.length, f.decimals});
    return rows;
}

Value WorkArea::get(int pos) {
    Value v;
    get(pos, v);
    return v;
}

void WorkArea::get(int pos, Value& out) {
    if (!state_->used()) {
        out.type = ValueType::Nil;
        return;
    }
    if (pos < 1 || pos > fieldCount()) boundError();
    state_->view.readField(pos - 1, out);
}

Value WorkArea::get(std::string_view name) {
    const int pos = fieldPos(name);
    if (pos == 0) noVariable(name);
    return get(pos);
}

namespace {

// The field at pos of a used work area, with where its bytes lie in the
// current record, for the fast reads below: fieldDesc's bound error outside
// the structure, with one bound check.
inline const FieldDesc& currentField(const WorkAreaState& s, int pos, const char*& bytes) {
    const std::vector<FieldDesc>& fields = s.table->fields();
    if (pos < 1 || size_t(pos) > fields.size()) boundError();
    bytes = s.cur + s.table->offsets()[size_t(pos - 1)];
    return fields[size_t(pos - 1)];
}

}  // namespace

double WorkArea::getNumber(int pos) {
    if (!state_->used()) return 0;
    const char* bytes;
    const FieldDesc& f = currentField(*state_, pos, bytes);
    return fields::readNumber(f, bytes);
}

std::string_view WorkArea::getChars(int pos) {
    if (!state_->used()) return {};
    const char* bytes;
    const FieldDesc& f = currentField(*state_, pos, bytes);
    return {bytes, size_t(f.length)};
}

Date WorkArea::getDate(int pos) {
    if (!state_->used()) return {};
    const char* bytes;
    const FieldDesc& f = currentField(*state_, pos, bytes);
    return fields::readDate(f, bytes);
}

Timestamp WorkArea::getTimestamp(int pos) {
    if (!state_->used()) return {};
    return fields::readTimestamp(fieldDesc(pos), state_->cur + state_->table->offsets()[size_t(pos - 1)]);
}

bool WorkArea::getLogical(int pos) {
    if (!state_->used()) return false;
    return fields::readLogical(fieldDesc(pos), state_->cur + state_->table->offsets()[size_t(pos - 1)]);
}

void WorkArea::put(int pos, const Value& v) {
    WorkAreaState& s = *state_;
    const FieldDesc& f = fieldDesc(pos);
    if (s.eof) return;  // past the last record a write does nothing
    if (s.table->readOnly()) throw RuntimeError::writeNotAllowed(s.fileName);
    if (!s.table->exclusive() && !s.holdsLock(s.recNo))
        throw RuntimeError::lockRequired(s.fileName);
    if (!s.dirty) {
        // First change of this record: keep its original image for the old keys.
        if (s.cur != s.edit.data()) s.edit.assign(s.cur, s.cur + s.table->recordLength());
        if (!s.isNew) s.orig = s.edit;
        s.pointAt(s.edit.data());
    }
    fields::writeValue(f, s.edit.data() + s.table->offsets()[size_t(pos - 1)], v, f.name);
    s.dirty = true;
}

void WorkArea::put(std::string_view name, const Value& v) {
    const int pos = fieldPos(name);
    if (pos == 0) noVariable(name);
    put(pos, v);
}

// ---- Locks, appends, commit ----

bool WorkArea::lockRecord() {
    WorkAreaState& s = *state_;
    s.requireUsed("DBRLOCK");
    if (s.table->exclusive()) return true;
    // Holding exactly this record's lock already: the lock is kept. The
    // pending change is written before a lock is given up, and none is given
    // up here; nobody could change the record meanwhile, so there is nothing
    // to re-read either. The change is written at the next pointer move.
    if (!s.eof && s.recordLocks.size() == 1 && s.recordLocks.front() == s.recNo) return true;
    s.writeBack();
    s.releaseRecordLocks();
    if (s.eof) s.recNo = s.table->recordCount() + 1;
    if (!s.table->lock(s.recordLockOffset(s.recNo), 1, false)) return false;
    s.recordLocks.push_back(s.recNo);
    if (!s.eof) s.pointAt(s.table->rereadRecord(s.recNo));
    return true;
}

void WorkArea::unlock() {
    WorkAreaState& s = *state_;
    s.requireUsed("DBUNLOCK");
    s.writeBack();
    s.releaseRecordLocks();
}

bool WorkArea::appendBlank(bool unlockFirst) {
    WorkAreaState& s = *state_;
    s.requireUsed("DBAPPEND");
    s.engine.setNetErr(false);
    s.writeBack();
    if (s.table->readOnly()) throw RuntimeError::writeNotAllowed(s.fileName);
    const std::vector<char>& blank = s.table->blankRecord();
    int64_t n = 0;
    if (s.table->exclusive()) {
        n = s.table->appendRecord(blank.data());
    } else {
        uint64_t offset = 0, length = 0;
        s.appendLockRange(offset, length);
        if (!s.table->lock(offset, length, true))
            throw RuntimeError::appendLockFailed(s.fileName);
        try {
            const int64_t next = s.table->nextRecordNumberFromFile();
            if (unlockFirst) s.releaseRecordLocks();
            if (!s.table->lock(s.recordLockOffset(next), 1, false)) {
                s.table->unlock(offset, length);
                s.engine.setNetErr(true);
                return false;
            }
            s.recordLocks.push_back(next);
            n = s.table->appendRecord(blank.data(), next);
        } catch (...) {
            s.table->unlock(offset, length);
            throw;
        }
        s.table->unlock(offset, length);
    }
    s.recNo = n;
    s.eof = false;
    s.edit = blank;  // (a new record has no old keys: orig is not read)
    s.pointAt(s.edit.data());
    s.dirty = false;
    s.isNew = true;
    s.orderPositionStale();
    return true;
}

void WorkArea::commit() {
    WorkAreaState& s = *state_;
    s.requireUsed("DBCOMMIT");
    s.writeBack();
    s.table->sync();
    s.syncIndexes();
    // Collected appends went to the file: read the current record from there.
    if (!s.eof && s.cur != s.edit.data()) s.pointAt(s.table->record(s.recNo));
}

void WorkArea::close() { state_->closeTable(); }

std::unique_ptr<Expression> WorkArea::compile(std::string_view text) {
    return Expression::compile(text, state_->view, state_->resolver);
}

}  // namespace dbfcdx
