// Evaluation over a scope of records, and copying records into a new table.
#include <cstring>

#include "dbfcdx/engine.h"
#include "dbfcdx/table/dbf_format.h"
#include "dbfcdx/table/file_names.h"
#include "dbfcdx/table/work_area_state.h"

namespace dbfcdx {

void WorkArea::evaluate(const std::function<void()>& action, const Scope& scope) {
    WorkAreaState& s = *state_;
    s.requireUsed("DBEVAL");
    auto visit = [&]() -> bool {  // false: the WHILE condition stopped the walk
        if (scope.whileCond && !scope.whileCond()) return false;
        if (!scope.forCond || scope.forCond()) action();
        return true;
    };
    if (scope.record) {
        goTo(*scope.record);
        if (!s.eof) visit();
        return;
    }
    if (scope.count) {
        s.writeBack();
        for (int64_t left = *scope.count; left > 0 && !s.eof; --left) {
            if (!visit()) return;
            skip(1);
        }
        return;
    }
    if (!scope.whileCond && !scope.rest) goTop();
    else s.writeBack();
    while (!s.eof) {
        if (!visit()) return;
        skip(1);
    }
}

void WorkArea::copyTo(std::string_view newTable, const std::vector<std::string>& fieldNames,
                      std::string_view forText) {
    WorkAreaState& s = *state_;
    s.requireUsed("__DBCOPY");
    s.writeBack();

    // The listed fields that exist, with their stored descriptions.
    std::vector<FieldDesc> fields;
    std::vector<int> sources;
    for (const std::string& n : fieldNames) {
        const int i = s.table->fieldIndex(n);
        if (i < 0) continue;
        fields.push_back(s.table->fields()[size_t(i)]);
        sources.push_back(i);
    }
    const std::string target = names::withDefaultExtension(newTable, ".dbf");
    std::unique_ptr<Expression> cond;
    if (!forText.empty()) cond = compile(forText);
    DbfTable::create(target, fields, false);

    platform::Result<std::unique_ptr<DbfTable>> opened = DbfTable::open(target, platform::Share::Exclusive, false);
    if (!opened.ok()) throw RuntimeError::openError(target, opened.osCode());
    const std::unique_ptr<DbfTable> out = std::move(*opened);
    // The bytes to copy as runs of adjacent fields, adjacent in both
    // records: the deletion flag (it goes with the record) and each field,
    // merged where one run continues the last.
    struct Run {
        size_t from, to, length;
    };
    std::vector<Run> runs{{0, 0, 1}};
    for (size_t k = 0; k < sources.size(); ++k) {
        const Run r{size_t(s.table->offsets()[size_t(sources[k])]), size_t(out->offsets()[k]),
                    size_t(fields[k].length)};
        Run& last = runs.back();
        if (r.from == last.from + last.length && r.to == last.to + last.length) last.length += r.length;
        else runs.push_back(r);
    }
    // The target record image is built in place, or is the source record's
    // first bytes when the fields are the first ones, in their order.
    std::vector<char> image(size_t(out->recordLength()), ' ');
    const bool leading = runs.size() == 1 && runs[0].from == 0 && runs[0].to == 0 &&
                         runs[0].length == size_t(out->recordLength());
    const auto copyCurrent = [&]() {
        if (cond && !cond->evaluateLogical()) return;
        if (leading) {
            out->appendRecord(s.cur);
            return;
        }
        for (const Run& r : runs) std::memcpy(image.data() + r.to, s.cur + r.from, r.length);
        out->appendRecord(image.data());
    };
    goTop();
    if (s.hasOrder()) {
        while (!s.eof) {
            copyCurrent();
            skip(1);
        }
    } else if (!s.eof) {
        // In record order the records are visited a run at a time as the
        // table holds them, read as skip() would read them one by one; a
        // shared table's count is asked from the file only past the count
        // last known, as skip() asks it.
        DbfTable& table = *s.table;
        for (int64_t n = s.recNo; n <= table.knownCount() || (!table.exclusive() && n <= table.recordCount());
             n = table.knownCount() + 1) {
            table.forEachRecord(n, table.knownCount(), [&](const char* record, int64_t k) {
                s.recNo = k;
                s.pointAt(record);
                copyCurrent();
            });
        }
        s.setEof();
    }
    out->close();
}

}  // namespace dbfcdx
