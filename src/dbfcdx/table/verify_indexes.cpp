/*
 * Index entries are tested by making them a second time: for each tag, checkTag hands back the
 * pairs stored in the tree, computeKey derives the pairs the table calls for, and the two lists
 * are compared position by position. Faults are collected as text, so one bad tag does not stop
 * the check of the next.
 */
#include "dbfcdx/table/verify_indexes.h"

#include <algorithm>
#include <utility>

#include "dbfcdx/table/work_area_state.h"

namespace dbfcdx {

// A single byte outside 0x20 to 0x7E turns the whole key to hexadecimal: "A" followed by a zero
// byte gives 4100. The casts keep bytes above 0x7F from indexing digits with a negative number.
std::string printableKey(const std::string& key) {
    static const char* digits = "0123456789ABCDEF";
    bool text = true;
    for (char c : key)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) text = false;
    if (text) return "\"" + key + "\"";
    std::string out;
    for (char c : key) {
        out += digits[uint8_t(c) >> 4];
        out += digits[uint8_t(c) & 15];
    }
    return out;
}

std::vector<std::string> verifyIndexes(WorkArea& area) {
    WorkAreaState& s = area.state();
    std::vector<std::string> problems;
    // An area with no table gives the same empty list as sound indexes.
    if (!s.used()) return problems;
    s.writeBack();
    for (OpenIndex& ix : s.indexes) {
        IndexLock lock(*ix.file, false);
        {
            for (int i = 0; i < ix.file->tagCount(); ++i) {
                const std::string where = ix.name + " tag " + ix.file->tag(i).name + ": ";
                TagRuntime& t = ix.tags[size_t(i)];
                if (!t.usable()) {
                    problems.push_back(where + "key or FOR expression cannot be computed");
                    continue;
                }
                std::vector<std::pair<std::string, uint32_t>> entries;
                for (const std::string& p : ix.file->checkTag(i, &entries)) problems.push_back(where + p);

                std::vector<std::pair<std::string, uint32_t>> expected;
                const int64_t count = s.table->recordCount();
                std::string key;
                // A record for which computeKey returns false is left out of the expected entries.
                for (int64_t n = 1; n <= count; ++n)
                    if (s.computeKey(t, s.table->record(n), n, key)) expected.emplace_back(key, uint32_t(n));
                // Equal keys end up in record number order, which the unique step below relies on.
                std::sort(expected.begin(), expected.end());
                // Of equal keys the lowest record survives: ("A", 3) and ("A", 7) leave ("A", 3).
                if (ix.file->tag(i).unique()) {
                    expected.erase(std::unique(expected.begin(), expected.end(),
                                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                                   expected.end());
                }
                if (entries.size() != expected.size())
                    problems.push_back(where + std::to_string(entries.size()) + " entries, " +
                                       std::to_string(expected.size()) + " expected from the table");
                const size_t n = std::min(entries.size(), expected.size());
                // Only the first difference is reported, since one missing entry shifts all that
                // follow it.
                for (size_t k = 0; k < n; ++k) {
                    if (entries[k] != expected[k]) {
                        problems.push_back(where + "entry " + std::to_string(k + 1) + " is " +
                                           printableKey(entries[k].first) + " record " +
                                           std::to_string(entries[k].second) + ", expected " +
                                           printableKey(expected[k].first) + " record " +
                                           std::to_string(expected[k].second));
                        break;
                    }
                }
            }
        }
        lock.release();
    }
    // The scan went through the table's read buffers: point at the current record again.
    if (!s.eof) s.pointAt(s.table->record(s.recNo));
    return problems;
}

}  // namespace dbfcdx
