// Checking and mending a table and its production index after an interrupted
// writer (the rules are in heal.h). Everything goes through the engine's
// table and index layers: the work area's lock offsets, the table's extent,
// the index file's tree check, key upkeep and tag build.
#include "dbfcdx/heal.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/table/dbf_format.h"
#include "dbfcdx/table/file_names.h"
#include "dbfcdx/table/verify_indexes.h"
#include "dbfcdx/table/work_area_state.h"
#include "platform/platform.h"

namespace dbfcdx {

namespace {

using Entries = std::vector<std::pair<std::string, uint32_t>>;

std::string fileNamePart(std::string_view path) { return std::string(path.substr(names::directoryLength(path))); }

std::string counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string recordList(const std::vector<uint32_t>& records) {
    std::string out;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0) out += i + 1 == records.size() ? " and " : ", ";
        out += std::to_string(records[i]);
    }
    return out;
}

// ---- The table's length ----

void checkExtent(DbfTable& table, bool mend, HealReport& report) {
    const std::string shown = fileNamePart(table.name());
    const DbfTable::Extent e = table.readExtent();
    if (e.partialBytes > 0)
        report.repairs.push_back(shown + ": partial last record (" + std::to_string(e.partialBytes) + " of " +
                                 std::to_string(table.recordLength()) + " bytes)" + (mend ? " cut off" : ""));
    if (e.headerCount != e.wholeRecords)
        report.repairs.push_back(shown + ": header record count " + std::to_string(e.headerCount) + ", " +
                                 counted(size_t(e.wholeRecords), "whole record", "whole records") + " in the file" +
                                 (mend ? ": count set to " + std::to_string(e.wholeRecords) : ""));
    if (mend && (e.partialBytes > 0 || e.headerCount != e.wholeRecords)) table.mendExtent();
}

// Under the append lock, so that no other program's append is half done.
void mendExtent(WorkAreaState& s, HealReport& report) {
    uint64_t offset = 0, length = 0;
    s.appendLockRange(offset, length);
    if (!s.table->lock(offset, length, true)) throw RuntimeError::appendLockFailed(s.fileName);
    try {
        checkExtent(*s.table, true, report);
    } catch (...) {
        s.table->unlock(offset, length);
        throw;
    }
    s.table->unlock(offset, length);
}

// ---- Rows of zero bytes ----

// A row of zero bytes is no program's row: the file's length reached the
// disk (a later record or the header count was written back) but the
// append's own write did not. Its deletion flag is zero too, or holds the
// end marker the append before it wrote there. A row only partly zero is
// left alone: binary fields hold zero bytes, and which of its bytes are
// right cannot be told.
bool zeroRow(const char* image, size_t length) {
    return (image[0] == 0 || uint8_t(image[0]) == dbf::kEofMarker) &&
           std::all_of(image + 1, image + length, [](char c) { return c == 0; });
}

// The deleted blank row a zero row is written as: what a cut-short append
// leaves once mended, which other programs read as a valid deleted row.
std::vector<char> deletedBlank(const DbfTable& table) {
    std::vector<char> image = table.blankRecord();
    image[0] = dbf::kDeletedFlag;
    return image;
}

// With mend, each zero row whose record lock can be taken is written as the
// deleted blank row, its lock kept until the keys are mended too. Returns
// the zero rows left as they are (lock refused), whose keys are not touched.
std::set<uint32_t> zeroRows(WorkAreaState& s, bool mend, HealReport& report) {
    std::set<uint32_t> left;
    DbfTable& table = *s.table;
    const size_t length = size_t(table.recordLength());
    const int64_t count = table.recordCount();
    bool written = false;
    for (int64_t n = 1; n <= count; ++n) {
        if (!zeroRow(table.record(n), length)) continue;
        const std::string where = fileNamePart(s.fileName) + " record " + std::to_string(n) +
                                  ": row of zero bytes (an append that never reached the disk)";
        if (!mend) {
            report.repairs.push_back(where);
            continue;
        }
        if (!s.holdsLock(n)) {
            if (!table.lock(s.recordLockOffset(n), 1, false)) {
                left.insert(uint32_t(n));  // another program is writing it now
                continue;
            }
            s.recordLocks.push_back(n);
        }
        if (!zeroRow(table.rereadRecord(n), length)) {
            left.insert(uint32_t(n));  // written since the scan: not ours
            continue;
        }
        table.writeRecord(n, deletedBlank(table).data());
        written = true;
        report.repairs.push_back(where + ": written as a deleted blank row");
    }
    s.orderPositionStale();
    if (written) table.sync();
    return left;
}

// ---- The production index ----

struct TagCheck {
    std::string name;
    bool usable = false;
    bool lookupTag = false;             // named after its table: one live row per key
    std::vector<std::string> treeProblems;
    Entries entries;                    // what the tag holds, sorted
    Entries expected;                   // what the table gives, sorted
};

enum : uint8_t { kLive = 1, kBlank = 2 };

class IndexHeal {
public:
    IndexHeal(WorkAreaState& s, OpenIndex& ix, bool mend, HealReport& report, std::set<uint32_t> leftZeroRows)
        : s_(s), ix_(ix), mend_(mend), report_(report), shown_(fileNamePart(ix.name)), left_(std::move(leftZeroRows)) {}

    void run() {
        // The index lock for the whole check or mend (the tag list is read
        // again under it); a mend's pages are written at its release.
        IndexLock session(*ix_.file, mend_);
        if (ix_.file->tagCount() == 0) {
            // What an interrupted creation by another writer leaves; the tags
            // it should hold are not known here.
            report_.problems.push_back(shown_ + ": the index file lists no tag; each program that keeps a tag in "
                                                "it must make its tag again");
            return;
        }
        // Counted under the index lock: every key in the tags belongs to a
        // record already in the file (a writer appends the record first).
        count_ = s_.table->recordCount();
        if (size_t(ix_.file->tagCount()) != ix_.tags.size()) s_.compileTags(ix_);
        readTags();
        scanTable();
        for (TagCheck& t : tags_) {
            std::sort(t.expected.begin(), t.expected.end());
            std::sort(t.entries.begin(), t.entries.end());
        }
        cutShortAppends();
        for (TagCheck& t : tags_)
            if (t.usable && t.treeProblems.empty()) mendKeys(t);
        for (TagCheck& t : tags_)
            if (t.usable && !t.treeProblems.empty()) rebuild(t);
        for (TagCheck& t : tags_)
            if (t.usable && t.lookupTag) reportRowsHeldTwice(t);
        session.release();
        if (mend_) {
            s_.table->sync();
            ix_.file->sync();
            s_.releaseRecordLocks();
        }
    }

private:
    void readTags() {
        // Only a name that fits a tag name whole: a tag named after a longer
        // name (an index file's, cut to 10) is no table's lookup tag.
        const std::string lookupName = base::upperAscii(names::baseName(s_.fileName));
        for (int i = 0; i < ix_.file->tagCount(); ++i) {
            TagCheck t;
            t.name = ix_.file->tag(i).name;
            t.usable = ix_.tags[size_t(i)].usable();
            t.lookupTag = lookupName.size() <= 10 && t.name == lookupName;
            if (!t.usable) {
                report_.problems.push_back(shown_ + " tag " + t.name +
                                           ": key or FOR expression cannot be computed here; not checked, nor kept "
                                           "up to date by this program: the program that made it must rebuild it");
            } else if (ix_.file->tag(i).descending) {
                // This engine neither keeps nor builds descending trees.
                t.usable = false;
                report_.problems.push_back(shown_ + " tag " + t.name +
                                           ": descending; not checked here: the program that made it checks it");
            } else {
                t.treeProblems = ix_.file->checkTag(i, &t.entries);
            }
            tags_.push_back(std::move(t));
        }
    }

    void computeKeys(const char* image, int64_t n) {
        for (size_t i = 0; i < tags_.size(); ++i) {
            if (!tags_[i].usable) continue;
            if (s_.computeKey(ix_.tags[i], image, n, key_)) tags_[i].expected.emplace_back(key_, uint32_t(n));
        }
    }

    void scanTable() {
        const std::vector<char>& blank = s_.table->blankRecord();
        const size_t length = blank.size();
        // A zero row still there (a check, or its lock refused) has the keys
        // of what it is mended into.
        const std::vector<char> zeroMended = deletedBlank(*s_.table);
        kind_.assign(size_t(count_ + 1), 0);
        for (int64_t n = 1; n <= count_; ++n) {
            const char* image = s_.table->record(n);
            if (zeroRow(image, length)) image = zeroMended.data();
            uint8_t k = image[0] == dbf::kDeletedFlag ? 0 : kLive;
            if (std::memcmp(image + 1, blank.data() + 1, length - 1) == 0) k |= kBlank;
            kind_[size_t(n)] = k;
            computeKeys(image, n);
        }
        // The scan went through the table's read buffers: the work area's
        // current record is read again when used.
        s_.orderPositionStale();
    }

    // A record's lock, tried once and kept until the end; false when another
    // program holds it (it is writing that record now).
    bool lockOnce(uint32_t n) {
        if (left_.count(n)) return false;
        if (s_.holdsLock(n)) return true;
        if (!s_.table->lock(s_.recordLockOffset(n), 1, false)) {
            left_.insert(n);
            return false;
        }
        s_.recordLocks.push_back(n);
        return true;
    }

    void cutShortAppends() {
        std::vector<bool> held(size_t(count_ + 1), false), expectedKey(size_t(count_ + 1), false);
        for (const TagCheck& t : tags_) {
            if (!t.usable) continue;
            for (const auto& e : t.expected) expectedKey[e.second] = true;
            // A damaged tree holds nothing for sure: it is rebuilt from the
            // table, with the keys of the rows as they are mended here.
            if (!t.treeProblems.empty()) continue;
            // Only its own key holds a row: a key of other values pointing
            // at it is one whose index write reached the disk while the
            // row's field writes did not (a stray key, removed below).
            for (const auto& e : t.entries)
                if (e.second >= 1 && e.second <= count_ && std::binary_search(t.expected.begin(), t.expected.end(), e))
                    held[e.second] = true;
        }
        std::vector<uint32_t> marked;
        for (int64_t n = 1; n <= count_; ++n) {
            const size_t i = size_t(n);
            if (kind_[i] != (kLive | kBlank) || held[i] || !expectedKey[i]) continue;
            const std::string where = fileNamePart(s_.fileName) + " record " + std::to_string(n) +
                                      ": blank row that no tag holds (an append cut short)";
            if (!mend_) {
                report_.repairs.push_back(where);
                continue;
            }
            // Refused: another program is filling the row right now.
            if (!lockOnce(uint32_t(n))) continue;
            std::vector<char> image;
            {
                const char* now = s_.table->rereadRecord(n);
                image.assign(now, now + s_.table->recordLength());
            }
            if (image[0] == dbf::kDeletedFlag ||
                std::memcmp(image.data() + 1, s_.table->blankRecord().data() + 1, image.size() - 1) != 0) {
                left_.insert(uint32_t(n));  // filled since the scan: not ours
                continue;
            }
            image[0] = dbf::kDeletedFlag;
            s_.table->writeRecord(n, image.data());
            kind_[i] = kBlank;
            marked.push_back(uint32_t(n));
            report_.repairs.push_back(where + ": marked deleted, its keys added");
        }
        if (marked.empty()) return;
        // Keys of the deleted image (a FOR condition may look at the flag).
        const std::set<uint32_t> changed(marked.begin(), marked.end());
        for (TagCheck& t : tags_) std::erase_if(t.expected, [&](const auto& e) { return changed.count(e.second) > 0; });
        for (uint32_t n : marked) computeKeys(s_.table->rereadRecord(n), n);
        for (TagCheck& t : tags_) std::sort(t.expected.begin(), t.expected.end());
    }

    // The entries to remove and to add so that the tag holds what the table gives.
    void difference(const TagCheck& t, bool unique, Entries& stray, Entries& missing) const {
        if (!unique) {
            std::set_difference(t.entries.begin(), t.entries.end(), t.expected.begin(), t.expected.end(),
                                std::back_inserter(stray));
            std::set_difference(t.expected.begin(), t.expected.end(), t.entries.begin(), t.entries.end(),
                                std::back_inserter(missing));
            return;
        }
        // A unique tag holds one record per key, whichever came first: an
        // entry is right when its record gives its key; a key no right entry
        // holds is missing, with the lowest record that gives it.
        std::set<std::string> covered;
        for (const auto& e : t.entries) {
            if (std::binary_search(t.expected.begin(), t.expected.end(), e)) covered.insert(e.first);
            else stray.push_back(e);
        }
        for (size_t i = 0; i < t.expected.size(); ++i)
            if ((i == 0 || t.expected[i].first != t.expected[i - 1].first) && !covered.count(t.expected[i].first))
                missing.push_back(t.expected[i]);
    }

    void mendKeys(TagCheck& t) {
        const int tag = ix_.file->findTag(t.name);
        Entries stray, missing;
        difference(t, ix_.file->tag(tag).unique(), stray, missing);
        if (!mend_) {
            // The first of each, for whoever looks into it by hand.
            auto first = [](const Entries& list) {
                return std::string(list.size() == 1 ? " (" : " (first: ") + "record " +
                       std::to_string(list.front().second) + ", key " + printableKey(list.front().first) + ")";
            };
            if (!missing.empty())
                report_.repairs.push_back(shown_ + " tag " + t.name + ": " + counted(missing.size(), "key", "keys") +
                                          " missing" + first(missing));
            if (!stray.empty())
                report_.repairs.push_back(shown_ + " tag " + t.name + ": " +
                                          counted(stray.size(), "stray key", "stray keys") + first(stray));
            return;
        }
        size_t removed = 0, added = 0;
        for (const auto& e : stray) {
            const bool pastEnd = e.second < 1 || e.second > count_;
            if (!pastEnd && !lockOnce(e.second)) continue;
            if (ix_.file->removeKey(tag, e.first, e.second)) ++removed;
        }
        for (const auto& e : missing) {
            if (!lockOnce(e.second)) continue;
            ix_.file->insertKey(tag, e.first, e.second);
            ++added;
        }
        if (added > 0)
            report_.repairs.push_back(shown_ + " tag " + t.name + ": " + counted(added, "key", "keys") + " added");
        if (removed > 0)
            report_.repairs.push_back(shown_ + " tag " + t.name + ": " +
                                      counted(removed, "stray key", "stray keys") + " removed");
    }

    // A damaged tree cannot be mended key by key: the tag's tree is built
    // again from the table, in the same file and under the same header (rows
    // another program is writing now are left to that program's key upkeep).
    void rebuild(TagCheck& t) {
        const std::string where = shown_ + " tag " + t.name + ": tree damaged (" + t.treeProblems.front() + ")";
        if (!mend_) {
            report_.repairs.push_back(where + ", the tag must be rebuilt");
            return;
        }
        const int tag = ix_.file->findTag(t.name);
        KeyList keys(ix_.tags[size_t(tag)].keyLength);
        keys.reserve(t.expected.size());
        for (const auto& e : t.expected)
            if (!left_.count(e.second)) keys.add(e.first, e.second);
        ix_.file->rebuildTag(tag, keys);
        report_.repairs.push_back(where + ": tag rebuilt from the table");
    }

    // The fields in which rows held under one key differ, for whoever decides
    // which row is right.
    std::string differences(const std::vector<uint32_t>& rows) {
        const std::vector<FieldDesc>& fields = s_.table->fields();
        const std::vector<int>& offsets = s_.table->offsets();
        const std::string first(s_.table->record(rows.front()), size_t(s_.table->recordLength()));
        std::vector<std::string> differing;
        for (size_t f = 0; f < fields.size(); ++f) {
            for (size_t i = 1; i < rows.size(); ++i) {
                if (std::memcmp(first.data() + offsets[f], s_.table->record(rows[i]) + offsets[f],
                                size_t(fields[f].length)) != 0) {
                    differing.push_back(fields[f].name);
                    break;
                }
            }
        }
        s_.orderPositionStale();
        if (differing.empty()) return " (the rows are identical)";
        std::string text = " (they differ in ";
        for (size_t i = 0; i < differing.size(); ++i)
            text += (i == 0 ? "" : i + 1 == differing.size() ? " and " : ", ") + differing[i];
        return text + ")";
    }

    void reportRowsHeldTwice(const TagCheck& t) {
        // Blank rows are the business of cutShortAppends, not duplicates.
        std::vector<uint32_t> group;
        auto flush = [&](const std::string& key) {
            if (group.size() > 1)
                report_.problems.push_back(shown_ + " tag " + t.name + ": key " + printableKey(key) +
                                           " held by live records " + recordList(group) + differences(group) +
                                           ": which row is right is not a repair's to decide, and no repair "
                                           "changes them; keep the right one, and delete the other and pack the "
                                           "table with the chain's table editor while no other program uses it");
            group.clear();
        };
        std::string groupKey;
        for (const auto& e : t.expected) {
            if (kind_[e.second] != kLive) continue;
            if (!group.empty() && e.first != groupKey) flush(groupKey);
            groupKey = e.first;
            group.push_back(e.second);
        }
        flush(groupKey);
    }

    WorkAreaState& s_;
    OpenIndex& ix_;
    const bool mend_;
    HealReport& report_;
    const std::string shown_;
    int64_t count_ = 0;
    std::vector<TagCheck> tags_;
    std::vector<uint8_t> kind_;   // per record number: kLive, kBlank
    std::set<uint32_t> left_;     // records another program is writing: not touched
    std::string key_;
};

// The table's own checks and its production index, on a work area opened shared.
void healOpen(WorkArea& area, bool mend, HealReport& report) {
    WorkAreaState& s = area.state();
    if (mend) mendExtent(s, report);
    else checkExtent(*s.table, false, report);
    const std::set<uint32_t> leftZeroRows = zeroRows(s, mend, report);
    for (OpenIndex& ix : s.indexes)
        if (ix.production) IndexHeal(s, ix, mend, report, leftZeroRows).run();
    if (mend) s.releaseRecordLocks();
}

HealReport check(const std::string& name) {
    HealReport report;
    Engine engine;
    OpenOptions options;
    options.mode = OpenMode::Shared;
    options.readOnly = true;
    options.alias = "HEALED";
    try {
        if (!engine.open(name, options))
            throw RuntimeError::openError(name, engine.lastRefusal().osCode);
    } catch (const RuntimeError& e) {
        // The table opens before its index file: a failure naming the index
        // file leaves the table itself to check alone.
        if (!concernsIndexFile(e)) throw;
        report.repairs.push_back(fileNamePart(e.operand) + ": index file cannot be read (" + e.message() +
                                 "): it must be rebuilt whole");
        platform::Result<std::unique_ptr<DbfTable>> table = DbfTable::open(name, platform::Share::Shared, true);
        if (!table.ok()) throw RuntimeError::openError(name, table.osCode());
        checkExtent(**table, false, report);
        return report;
    }
    healOpen(engine.current(), false, report);
    engine.closeAll();
    return report;
}

}  // namespace

HealReport healTable(std::string_view tableFile, bool mend) {
    const std::string name = names::withDefaultExtension(tableFile, ".dbf");
    if (!mend) return check(name);

    Engine engine;
    OpenOptions options;
    options.mode = OpenMode::Shared;
    options.alias = "HEALED";
    bool opened = false;
    try {
        opened = engine.open(name, options);
    } catch (const RuntimeError&) {
        // Nothing to mend is no failure, wherever the file could not be opened for writing.
        HealReport found = check(name);
        if (found.clean()) return found;
        throw;
    }
    if (!opened) {
        const OpenRefusal refused = engine.lastRefusal();
        HealReport found = check(name);
        if (found.clean()) return found;
        throw RuntimeError::openError(name, refused.osCode);
    }
    HealReport report;
    healOpen(engine.current(), true, report);
    engine.closeAll();
    return report;
}

}  // namespace dbfcdx
