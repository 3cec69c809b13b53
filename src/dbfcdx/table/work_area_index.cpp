// Work areas and their index files: opening, tag creation, the controlling
// order, seeks, and keeping every tag right when records change.
#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/table/file_names.h"
#include "dbfcdx/table/work_area_state.h"
#include "platform/platform.h"

namespace dbfcdx {

namespace {

constexpr int kMaxKeyLength = 240;
constexpr size_t kMaxKeyAndForText = 510;
constexpr size_t kMaxTagName = 10;
// A new index file is built under its name with this added, then renamed.
constexpr std::string_view kNewIndexSuffix = ".~new";

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Tags another writer made on 4-byte integer keys: big-endian, sign bit flipped.
void encodeIntegerKey(double value, std::string& out) {
    const double r = value < -2147483648.0 ? -2147483648.0 : value > 2147483647.0 ? 2147483647.0 : value;
    const uint32_t u = uint32_t(int32_t(r)) ^ 0x80000000u;
    out.resize(4);
    for (int i = 0; i < 4; ++i) out[size_t(i)] = char(u >> (8 * (3 - i)));
}

void encode(const Value& v, KeyType type, int keyLength, std::string& out) {
    if (type == KeyType::Character && v.type == ValueType::Character && v.str.size() == size_t(keyLength))
        out.assign(v.str);  // the usual key: already of the tag's length, nothing to cut or pad
    else if (type == KeyType::Numeric && keyLength == 4 && v.type == ValueType::Numeric) encodeIntegerKey(v.num, out);
    else encodeKey(v, type, keyLength, out);
}

bool keyTypeOf(const Value& v, KeyType& type) {
    switch (v.type) {
        case ValueType::Character: type = KeyType::Character; return true;
        case ValueType::Numeric: type = KeyType::Numeric; return true;
        case ValueType::Date: type = KeyType::Date; return true;
        case ValueType::Timestamp: type = KeyType::Timestamp; return true;
        case ValueType::Logical: type = KeyType::Logical; return true;
        default: return false;
    }
}

// Before a seek: a pending append's keys go into the controlling order's
// index file in the same write session as the seek that follows, one lock,
// one header read and one unlock instead of two of each. Other pending
// changes (which seldom change a key) keep their own session.
class SeekSession {
public:
    explicit SeekSession(WorkAreaState& s) {
        if (s.isNew && !s.eof && s.hasOrder()) lock_.take(*s.indexes[size_t(s.orderIndex)].file, true);
        s.writeBack();
    }
    // Ends the session normally: its pages are written (errors reported).
    void done() { lock_.release(); }

private:
    IndexLock lock_;
};

}  // namespace

// ---- Tags and keys ----

void WorkAreaState::compileTags(OpenIndex& ix) {
    ix.tags.clear();
    ix.tags.resize(size_t(ix.file->tagCount()));
    keyView.table = table.get();
    for (int i = 0; i < ix.file->tagCount(); ++i) {
        TagDesc& d = ix.file->tag(i);
        TagRuntime& t = ix.tags[size_t(i)];
        try {
            auto key = Expression::compile(d.keyText, keyView, resolver);
            std::unique_ptr<Expression> cond;
            if (!trimBlanks(d.forText).empty()) cond = Expression::compile(d.forText, keyView, resolver);
            keyView.point(table->blankRecord().data(), 0, true);
            KeyType type;
            if (!keyTypeOf(key->evaluate(), type))
                throw RuntimeError::dataTypeError(d.keyText);
            t.key = std::move(key);
            t.cond = std::move(cond);
            t.type = type;
            t.keyLength = d.keyLength;
            d.keyType = type;
        } catch (const RuntimeError& e) {
            // A tag this engine cannot compute must never be written: the
            // table may only be read then (the tag is left out).
            if (!table->readOnly()) {
                RuntimeError err = e;
                err.operand = ix.name + ", tag " + d.name + ": " + e.operand;
                throw err;
            }
            t = TagRuntime{};
        }
    }
}

OpenIndex& WorkAreaState::attachIndex(const std::string& name, bool production) {
    const platform::Share share = table->exclusive() ? platform::Share::Exclusive : platform::Share::Shared;
    OpenIndex ix;
    ix.name = name;
    ix.production = production;
    platform::Result<std::unique_ptr<CdxFile>> opened = CdxFile::open(name, share, table->readOnly());
    if (!opened.ok()) throw RuntimeError::indexOpenError(name, opened.osCode());
    ix.file = std::move(*opened);
    compileTags(ix);
    if (production) {
        indexes.insert(indexes.begin(), std::move(ix));
        if (orderIndex >= 0) ++orderIndex;
        return indexes.front();
    }
    indexes.push_back(std::move(ix));
    return indexes.back();
}

bool WorkAreaState::computeKey(TagRuntime& tag, const char* image, int64_t recno, std::string& out) {
    keyView.point(image, recno, false);
    if (tag.cond && !tag.cond->evaluateLogical()) return false;
    // A character key of the tag's length is its bytes: written in place when the key can.
    if (tag.type == KeyType::Character) {
        out.resize(size_t(tag.keyLength));
        if (tag.key->writeText(out.data(), out.size())) return true;
    }
    encode(tag.key->evaluate(), tag.type, tag.keyLength, out);
    return true;
}

bool WorkAreaState::addKey(TagRuntime& tag, const char* image, int64_t recno, KeyList& keys) {
    keyView.point(image, recno, false);
    if (tag.cond && !tag.cond->evaluateLogical()) return false;
    if (tag.type == KeyType::Character && tag.key->writeText(keys.nextKey(), size_t(tag.keyLength))) {
        keys.commit(uint32_t(recno));
        return true;
    }
    encode(tag.key->evaluate(), tag.type, tag.keyLength, keyNew);
    keys.add(keyNew, uint32_t(recno));
    return true;
}

void WorkAreaState::updateKeys() {
    for (OpenIndex& ix : indexes) {
        // Every tag's old and new key, computed once; no lock is taken when
        // no tag changes.
        const size_t n = ix.tags.size();
        keyChanges.resize(n);
        bool changes = false;
        for (size_t i = 0; i < n; ++i) {
            KeyChange& c = keyChanges[i];
            TagRuntime& t = ix.tags[i];
            c.oldIn = c.newIn = false;
            if (!t.usable()) continue;
            c.oldIn = !isNew && computeKey(t, orig.data(), recNo, c.oldKey);
            c.newIn = computeKey(t, cur, recNo, c.newKey);
            if (c.oldIn != c.newIn || (c.newIn && c.oldKey != c.newKey)) changes = true;
        }
        if (!changes) continue;
        IndexLock lock(*ix.file, true);
        if (size_t(ix.file->tagCount()) != n) {  // another program changed the tag list
            compileTags(ix);
            updateKeysLocked(ix);
        } else {
            for (size_t i = 0; i < n; ++i) applyKeyChange(ix, int(i), keyChanges[i]);
        }
        lock.release();  // the changed pages are written here: a refused write is reported
    }
}

// The same with the index lock held and the tag list just re-read.
void WorkAreaState::updateKeysLocked(OpenIndex& ix) {
    keyChanges.resize(ix.tags.size());
    for (size_t i = 0; i < ix.tags.size(); ++i) {
        KeyChange& c = keyChanges[i];
        TagRuntime& t = ix.tags[i];
        c.oldIn = c.newIn = false;
        if (!t.usable()) continue;
        c.oldIn = !isNew && computeKey(t, orig.data(), recNo, c.oldKey);
        c.newIn = computeKey(t, cur, recNo, c.newKey);
        applyKeyChange(ix, int(i), c);
    }
}

void WorkAreaState::applyKeyChange(OpenIndex& ix, int tag, const KeyChange& c) {
    if (c.oldIn == c.newIn && (!c.newIn || c.oldKey == c.newKey)) return;
    if (c.oldIn) ix.file->removeKey(tag, c.oldKey, uint32_t(recNo));
    if (c.newIn) ix.file->insertKey(tag, c.newKey, uint32_t(recNo));
    if (&ix == &indexes[size_t(std::max(orderIndex, 0))] && tag == orderTag && c.newIn) {
        // The record moves to its new place in the controlling order.
        pos.valid = true;
        pos.key = c.newKey;
        pos.recno = uint32_t(recNo);
        posStale = false;
    }
}

void WorkAreaState::closeIndexes() {
    std::exception_ptr failure;
    for (OpenIndex& ix : indexes) {
        try {
            ix.file->sync();
            ix.file->close();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    indexes.clear();
    orderIndex = orderTag = -1;
    posStale = true;
    if (failure) std::rethrow_exception(failure);
}

bool WorkAreaState::sameIndexFile(const std::string& a, const std::string& b) const {
    if (base::equalIgnoringCase(a, b)) return true;
    // Names that reach the same file another way. A name that cannot be
    // resolved now is not taken for an open one: opening it reports why.
    const platform::Result<std::string> first = platform::nativePath(a), second = platform::nativePath(b);
    return first.ok() && second.ok() && *first == *second;
}

void WorkAreaState::syncIndexes() {
    for (OpenIndex& ix : indexes) ix.file->sync();
}

// ---- Moving in the controlling order ----

void WorkAreaState::orderGoFirst() {
    CdxFile& f = *indexes[size_t(orderIndex)].file;
    bool ok;
    {
        IndexLock lock(f, false);
        ok = f.goFirst(orderTag, pos);
    }
    if (!ok) {
        setEof();
        return;
    }
    goRecord(pos.recno);
    posStale = false;
}

void WorkAreaState::orderNext() {
    OpenIndex& ix = indexes[size_t(orderIndex)];
    TagRuntime& t = ix.tags[size_t(orderTag)];
    bool ok;
    {
        IndexLock lock(*ix.file, false);
        if (posStale) {
            // Came here outside the order: start from the current record's key.
            std::string& key = keyOld;
            if (t.usable()) computeKey(t, cur, recNo, key);
            ok = ix.file->seekEntry(orderTag, key, uint32_t(recNo), pos);
            if (ok && pos.recno == uint32_t(recNo) && pos.key == key) ok = ix.file->next(orderTag, pos);
            posStale = false;
        } else {
            ok = ix.file->next(orderTag, pos);
        }
    }
    if (!ok) {
        setEof();
        return;
    }
    goRecord(pos.recno);
    prefetchAhead(*ix.file, kPrefetchDistance);
}

// The records of the entries a few steps on, asked into the processor's
// cache now: a walk in index order visits records scattered over the table,
// and each would otherwise wait for memory when its turn comes.
void WorkAreaState::prefetchAhead(const CdxFile& file, int ahead) {
    if (const uint32_t n = file.recnoAhead(pos, ahead)) table->prefetch(n);
}

bool WorkAreaState::seekKey(std::string_view key) {
    CdxFile& f = *indexes[size_t(orderIndex)].file;
    bool ok;
    {
        IndexLock lock(f, false);
        ok = f.seek(orderTag, key, pos);
    }
    found = ok && pos.key.size() >= key.size() && std::memcmp(pos.key.data(), key.data(), key.size()) == 0;
    if (!found) {
        setEof();
        return false;
    }
    goRecord(pos.recno);
    posStale = false;
    for (int ahead = 1; ahead <= kPrefetchDistance; ++ahead) prefetchAhead(f, ahead);
    return true;
}

// ---- WorkArea index operations ----

bool WorkArea::setForCondition(std::string_view forText) {
    WorkAreaState& s = *state_;
    if (!s.used()) return false;
    s.pendingFor.assign(forText);
    s.hasPendingFor = true;
    return true;
}

namespace {

// A new index file is built whole under a temporary name and then renamed
// into place: a crash while it is built leaves no index file, or the old
// one, never an empty or tagless file that every later open would refuse.
// The rename is durable, so a power cut cannot leave the renamed file partly
// written either.
std::unique_ptr<CdxFile> createIndexFile(const std::string& name, platform::Share share, platform::Replace replace,
                                         const std::string& tag, std::string_view keyText, const std::string& forText,
                                         const TagRuntime& t, bool unique, const KeyList& keys) {
    const std::string temp = name + std::string(kNewIndexSuffix);
    platform::Result<std::unique_ptr<CdxFile>> created = CdxFile::create(temp, platform::Share::Exclusive);
    if (!created.ok()) throw RuntimeError::indexCreateError(name, created.osCode());
    std::unique_ptr<CdxFile> file = std::move(*created);
    try {
        IndexLock lock(*file, true);
        file->buildTag(tag, keyText, forText, t.type, t.keyLength, unique, keys);
        lock.release();
        file->close();  // flushed to disk by the durable rename
    } catch (...) {
        file.reset();
        (void)platform::removeFile(temp);  // cleanup: the error in flight is the one reported
        throw;
    }
    file.reset();
    if (const platform::Status moved = platform::renameFileDurably(temp, name, replace); !moved.ok()) {
        (void)platform::removeFile(temp);  // cleanup: the rename's failure is the one reported
        throw RuntimeError::indexCreateError(name, moved.osCode());
    }
    platform::Result<std::unique_ptr<CdxFile>> opened = CdxFile::open(name, share, false);
    if (!opened.ok()) throw RuntimeError::indexOpenError(name, opened.osCode());
    return std::move(*opened);
}

// Syncs and closes an index file the work area lets go of.
void closeIndex(OpenIndex& ix) {
    ix.file->sync();
    ix.file->close();
}

}  // namespace

void WorkArea::createTag(std::string_view indexFile, std::string_view tagName, std::string_view keyText, bool unique,
                         Creation creation) {
    WorkAreaState& s = *state_;
    s.requireUsed("ORDCREATE");
    s.writeBack();
    const std::string name = names::withDefaultExtension(indexFile, ".cdx");
    const bool production = base::equalIgnoringCase(names::baseName(name), names::baseName(s.fileName));
    std::string tag = base::upperAscii(tagName.empty() ? names::baseName(name) : tagName);
    if (tag.size() > kMaxTagName) tag.resize(kMaxTagName);
    const std::string forText = s.hasPendingFor ? s.pendingFor : std::string();
    if (trimBlanks(keyText).size() + trimBlanks(forText).size() > kMaxKeyAndForText)
        throw RuntimeError::keyWidthError(name);

    // Other index files than the production one are closed first.
    for (size_t i = s.indexes.size(); i-- > 0;) {
        if (s.indexes[i].production) continue;
        closeIndex(s.indexes[i]);
        s.indexes.erase(s.indexes.begin() + long(i));
        if (s.orderIndex == int(i)) s.orderIndex = s.orderTag = -1;
        else if (s.orderIndex > int(i)) --s.orderIndex;
    }

    // Key and FOR on a blank record fix the key's type and length.
    s.keyView.table = s.table.get();
    TagRuntime t;
    t.key = Expression::compile(keyText, s.keyView, s.resolver);
    if (!trimBlanks(forText).empty()) t.cond = Expression::compile(forText, s.keyView, s.resolver);
    s.keyView.point(s.table->blankRecord().data(), 0, true);
    const Value& blankKey = t.key->evaluate();
    if (!keyTypeOf(blankKey, t.type)) throw RuntimeError::dataTypeError(std::string(keyText));
    t.keyLength = t.type == KeyType::Character ? int(blankKey.str.size()) : t.type == KeyType::Logical ? 1 : 8;
    if (t.keyLength < 1 || t.keyLength > kMaxKeyLength)
        throw RuntimeError::keyWidthError(name);

    // Every record, deleted ones included, in record order.
    KeyList keys(t.keyLength);
    const int64_t count = s.table->recordCount();
    keys.reserve(size_t(count));
    try {
        s.table->forEachRecord(1, count, [&](const char* image, int64_t n) { s.addKey(t, image, n, keys); });
    } catch (...) {
        if (!s.eof) s.pointAt(s.table->record(s.recNo));  // the scan moved the read buffers
        throw;
    }

    // The file: used when open, opened when present, created otherwise; a
    // nameless tag always gets a new file.
    int fileIndex = -1;
    int built = -1;  // the tag's position once it is in its file
    for (size_t i = 0; i < s.indexes.size(); ++i)
        if (s.sameIndexFile(s.indexes[i].name, name)) fileIndex = int(i);
    if (tagName.empty() && fileIndex >= 0) {
        if (creation == Creation::New)  // it was there already
            throw RuntimeError::indexCreateError(name, platform::kDosFileExists);
        closeIndex(s.indexes[size_t(fileIndex)]);
        s.indexes.erase(s.indexes.begin() + fileIndex);
        s.orderIndex = s.orderTag = -1;
        fileIndex = -1;
    }
    const platform::Share share = s.table->exclusive() ? platform::Share::Exclusive : platform::Share::Shared;
    if (fileIndex < 0) {
        OpenIndex ix;
        ix.name = name;
        ix.production = production;
        bool present = false;
        if (!tagName.empty()) {
            // Only a file that is not there is made: one that cannot be
            // looked at is no reason to make another over it.
            const platform::Result<bool> exists = platform::fileExists(name);
            if (!exists.ok()) throw RuntimeError::indexOpenError(name, exists.osCode());
            present = *exists;
        }
        if (present) {
            platform::Result<std::unique_ptr<CdxFile>> opened = CdxFile::open(name, share, false);
            if (!opened.ok()) throw RuntimeError::indexOpenError(name, opened.osCode());
            ix.file = std::move(*opened);
        } else {
            // A tag of its own makes the file because it was missing, and so
            // does a nameless one asked to: a file that appeared meanwhile
            // is never replaced.
            const platform::Replace replace = !tagName.empty() || creation == Creation::New
                                                  ? platform::Replace::Never
                                                  : platform::Replace::Existing;
            ix.file = createIndexFile(name, share, replace, tag, keyText, forText, t, unique, keys);
            built = ix.file->findTag(tag);
        }
        if (production) {
            s.indexes.insert(s.indexes.begin(), std::move(ix));
            if (s.orderIndex >= 0) ++s.orderIndex;
            fileIndex = 0;
        } else {
            s.indexes.push_back(std::move(ix));
            fileIndex = int(s.indexes.size()) - 1;
        }
    }
    OpenIndex& ix = s.indexes[size_t(fileIndex)];
    if (built < 0) {
        IndexLock lock(*ix.file, true);
        built = ix.file->buildTag(tag, keyText, forText, t.type, t.keyLength, unique, keys);
        lock.release();
    }
    ix.file->flush();
    s.compileTags(ix);

    if (production) {
        s.table->setStructuralIndexFlag();
        if (!s.cdxLocks) {
            // Record locks move to the offsets used while the production index is open.
            std::vector<int64_t> held = s.recordLocks;
            s.releaseRecordLocks();
            s.cdxLocks = true;
            for (int64_t n : held)
                if (s.table->lock(s.recordLockOffset(n), 1, false)) s.recordLocks.push_back(n);
        }
    }
    s.orderIndex = fileIndex;
    s.orderTag = built;
    s.pendingFor.clear();
    s.hasPendingFor = false;
    s.orderGoFirst();
}

int WorkArea::tagPosition(std::string_view tagName) {
    WorkAreaState& s = *state_;
    s.requireUsed("ORDNUMBER");
    int position = 0;
    for (OpenIndex& ix : s.indexes) {
        const int i = ix.file->findTag(tagName);
        if (i >= 0) return position + i + 1;
        position += ix.file->tagCount();
    }
    return 0;
}

void WorkArea::setOrder(std::string_view tagName) {
    WorkAreaState& s = *state_;
    s.orderIndex = s.orderTag = -1;
    s.posStale = true;
    for (size_t i = 0; i < s.indexes.size(); ++i) {
        const int t = s.indexes[i].file->findTag(tagName);
        if (t >= 0 && s.indexes[i].tags[size_t(t)].usable()) {
            s.orderIndex = int(i);
            s.orderTag = t;
            return;
        }
    }
}

void WorkArea::openIndex(std::string_view indexFile) {
    WorkAreaState& s = *state_;
    s.requireUsed("ORDLISTADD");
    const std::string name = names::withDefaultExtension(indexFile, ".cdx");
    int fileIndex = -1;
    for (size_t i = 0; i < s.indexes.size(); ++i)
        if (s.sameIndexFile(s.indexes[i].name, name)) fileIndex = int(i);
    if (fileIndex < 0) {
        const bool production = base::equalIgnoringCase(names::baseName(name), names::baseName(s.fileName));
        s.writeBack();
        s.attachIndex(name, production);
        fileIndex = production ? 0 : int(s.indexes.size()) - 1;
        if (production && !s.cdxLocks) {
            std::vector<int64_t> held = s.recordLocks;
            s.releaseRecordLocks();
            s.cdxLocks = true;
            for (int64_t n : held)
                if (s.table->lock(s.recordLockOffset(n), 1, false)) s.recordLocks.push_back(n);
        }
    }
    if (s.hasOrder()) return;
    OpenIndex& ix = s.indexes[size_t(fileIndex)];
    if (ix.tags.empty() || !ix.tags.front().usable()) return;
    s.writeBack();
    s.orderIndex = fileIndex;
    s.orderTag = 0;
    s.orderGoFirst();
}

namespace {

// The tag a seek searches: the controlling order, which a seek requires.
const TagRuntime& controllingTag(WorkAreaState& s) {
    if (!s.hasOrder()) throw RuntimeError::notIndexed(s.fileName);
    return s.indexes[size_t(s.orderIndex)].tags[size_t(s.orderTag)];
}

}  // namespace

bool WorkArea::seek(std::string_view key) {
    WorkAreaState& s = *state_;
    s.requireUsed("DBSEEK");
    SeekSession session(s);
    const TagRuntime& t = controllingTag(s);
    if (t.type != KeyType::Character) throw RuntimeError::dataTypeError(s.fileName);
    const bool found = s.seekKey(key.substr(0, size_t(t.keyLength)));
    session.done();
    return found;
}

bool WorkArea::seek(double key) {
    WorkAreaState& s = *state_;
    s.requireUsed("DBSEEK");
    SeekSession session(s);
    const TagRuntime& t = controllingTag(s);
    if (t.type != KeyType::Numeric) throw RuntimeError::dataTypeError(s.fileName);
    encode(Value::number(key), t.type, t.keyLength, s.keyNew);
    const bool found = s.seekKey(s.keyNew);
    session.done();
    return found;
}

bool WorkArea::seek(Date key) {
    WorkAreaState& s = *state_;
    s.requireUsed("DBSEEK");
    SeekSession session(s);
    const TagRuntime& t = controllingTag(s);
    if (t.type == KeyType::Date) encode(Value::ofDate(key), t.type, t.keyLength, s.keyNew);
    else if (t.type == KeyType::Timestamp) encode(Value::ofTimestamp({key.jd, 0}), t.type, t.keyLength, s.keyNew);
    else throw RuntimeError::dataTypeError(s.fileName);
    const bool found = s.seekKey(s.keyNew);
    session.done();
    return found;
}

}  // namespace dbfcdx
