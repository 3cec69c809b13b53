// The check of one table file and of its production index.
#include <cstdint>
#include <exception>
#include <string>

#include "chaincheck.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "dbfcdx/table/dbf_format.h"
#include "dbfcdx/heal.h"
#include "platform/platform.h"
#include "zova_divavizurov/chain_layout.h"

namespace chaincheck {

namespace {

namespace dbf = dbfcdx::dbf;

uint32_t le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::string errorText(const dbfcdx::RuntimeError& e) {
    return e.message() + (e.osCode ? " (DOS Error " + std::to_string(e.osCode) + ")" : "");
}

std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string toolBeside(std::string_view tool) {
    const std::string self = platform::executablePath();
    const size_t slash = self.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
    const bool exe = self.size() > 4 && (self.ends_with(".exe") || self.ends_with(".EXE"));
    return dir + std::string(tool) + (exe ? ".exe" : "");
}

dbfcdx::OpenOptions readOnlyShared() {
    dbfcdx::OpenOptions options;
    options.mode = dbfcdx::OpenMode::Shared;
    options.readOnly = true;
    options.alias = "CHECKED";
    return options;
}

// The header against the file size. A header counting fewer records than
// the file holds is what an append cut short leaves; every reader counts
// from the file size and the next write corrects it. More records than the
// file holds means the file lost records a reader will never find.
bool checkHeader(const TableSpec& spec, const std::string& item, platform::File& file, int64_t& records,
                 Findings& out) {
    // A size or read that fails reads as a size of -1 and a short header, as before.
    const int64_t size = file.size().ok() ? int64_t(*file.size()) : -1;
    uint8_t header[dbf::kHeaderSize];
    if (size < dbf::kHeaderSize || file.readAt(0, header, sizeof header).valueOr(0) != sizeof header) {
        out.add(spec.where, item, State::Problem, "shorter than a table header (" + std::to_string(size) + " bytes)");
        return false;
    }
    const int64_t count = le(header + dbf::kRecordCountOffset, 4);
    const int64_t headerLength = le(header + dbf::kHeaderLengthOffset, 2);
    const int64_t recordLength = le(header + dbf::kRecordLengthOffset, 2);
    if (headerLength < dbf::kHeaderSize + 1 || recordLength < 1 || headerLength > size) {
        out.add(spec.where, item, State::Problem, "not a table: its header gives a header of " +
                                                      std::to_string(headerLength) + " bytes, records of " +
                                                      std::to_string(recordLength) + " bytes");
        return false;
    }
    const int64_t data = size - headerLength;
    const int64_t held = data / recordLength;
    int64_t rest = data % recordLength;
    if (rest == 1) {
        uint8_t last = 0;
        if (file.readAt(uint64_t(size - 1), &last, 1).valueOr(0) == 1 && last == dbf::kEofMarker) rest = 0;
    }
    if (count > held) {
        out.add(spec.where, item, State::Problem,
                "the header promises " + std::to_string(count) + " records, the file holds " + std::to_string(held) +
                    ": records were lost; the run would read only those present");
        return false;
    }
    if (rest != 0) {
        out.add(spec.where, item, State::Problem,
                "the last record is cut short (" + std::to_string(rest) + " of " + std::to_string(recordLength) +
                    " bytes): written when the disk was full or the machine stopped");
        return false;
    }
    records = held;
    if (count < held)
        out.add(spec.where, item, State::Note,
                "the header counts " + std::to_string(count) + " records, the file holds " + std::to_string(held) +
                    " (an append cut short; read from the file size, corrected at the next write)");
    return true;
}

bool checkFields(const TableSpec& spec, const std::string& item, dbfcdx::WorkArea& area, Findings& out) {
    bool usable = true;
    for (const FieldNeed& need : spec.needs) {
        const int pos = area.fieldPos(need.name);
        if (pos == 0) {
            out.add(spec.where, item, State::Problem, "has no field " + std::string(need.name));
            usable = false;
            continue;
        }
        const char type = area.fieldDesc(pos).type;
        if (need.types.find(type) == std::string_view::npos) {
            out.add(spec.where, item, State::Problem,
                    "field " + std::string(need.name) + " has type " + std::string(1, type) + "; the program needs " +
                        std::string(need.types.size() > 1 ? "one of " : "") + std::string(need.types));
            usable = false;
        }
    }
    return usable;
}

}  // namespace

// The heal's own check, and with repair its mend: what the program does to
// the central tables after an unfinished run, and what cdxcheck and
// cdxrepair do. An index file too damaged to open is beyond an in-place
// mend: cdxrepair rebuilds it, run as its own program, with the table taken
// exclusively so that nothing changes while another program has it open.
IndexReport checkIndex(const std::string& tableFile, bool repair) {
    IndexReport report;
    try {
        const dbfcdx::HealReport heal = dbfcdx::healTable(tableFile, repair);
        (repair ? report.repairs : report.problems) = heal.repairs;
        report.problems.insert(report.problems.end(), heal.problems.begin(), heal.problems.end());
        return report;
    } catch (const dbfcdx::RuntimeError& e) {
        if (!repair) {
            report.problems.push_back("cannot be read: " + errorText(e));
            return report;
        }
    }
    // Not started: -1, as before.
    const int code = platform::runProgram(toolBeside("cdxrepair"), {tableFile, "--rebuild"}).valueOr(-1);
    IndexReport after = checkIndex(tableFile, false);
    if (code == 0 && after.clean())
        after.repairs.push_back("index rebuilt with the same tags");
    else
        after.problems.push_back("cdxrepair could not rebuild it (exit code " + std::to_string(code) + ")");
    return after;
}

bool checkTable(const TableSpec& spec, bool repair, Findings& out) {
    const std::string path = spec.base + std::string(zova::kTableExtension);
    const std::string item = fileName(path);
    const platform::Result<platform::PathKind> kind = platform::pathKind(path);
    if (!kind.ok()) {
        out.add(spec.where, item, State::Problem,
                "cannot be looked at (DOS Error " + std::to_string(kind.osCode()) + ")");
        return false;
    }
    switch (*kind) {
    case platform::PathKind::File:
        break;
    case platform::PathKind::Missing:
        if (!spec.required && spec.missingMeans.empty()) return false;  // optional, nothing to say
        out.add(spec.where, item, spec.required ? State::Problem : State::Note, "missing: " + spec.missingMeans);
        return false;
    default:
        out.add(spec.where, item, State::Problem, "not an ordinary file");
        return false;
    }

    // A raw look at the header first: the engine counts records from the
    // file size and would not show a header that promises more.
    int64_t records = 0;
    {
        platform::Result<platform::File> file = platform::File::open(path, platform::Share::Shared, true);
        if (file.status().sharingConflict()) {
            out.add(spec.where, item, State::Problem,
                    "in use: another program holds it exclusively, so the run cannot open it");
            return false;
        }
        if (!file.ok()) {
            out.add(spec.where, item, State::Problem,
                    "cannot be read (DOS Error " + std::to_string(file.osCode()) + ")");
            return false;
        }
        if (!checkHeader(spec, item, *file, records, out)) return false;
    }

    try {
        dbfcdx::Engine engine;
        if (!engine.open(path, readOnlyShared())) {
            out.add(spec.where, item, State::Problem,
                    "in use: another program holds it exclusively, so the run cannot open it");
            return false;
        }
        if (!checkFields(spec, item, engine.current(), out)) return false;
    } catch (const dbfcdx::RuntimeError& e) {
        // The table opens before its index file: a failure naming the index
        // file is reported with the index below.
        if (!e.operand.ends_with(".cdx") && !e.operand.ends_with(".CDX")) {
            out.add(spec.where, item, State::Problem, "cannot be read: " + errorText(e));
            return false;
        }
    }
    if (spec.written && !platform::canWrite(path).valueOr(false)) {
        out.add(spec.where, item, State::Problem,
                "read-only: the run cannot write it and ends with an error naming it (DOS Error 5)");
        return false;
    }
    out.add(spec.where, item, State::Ok,
            std::to_string(records) + " records" + (spec.okNote.empty() ? "" : "; " + spec.okNote));

    const std::string index = spec.base + std::string(zova::kIndexExtension);
    if (!platform::fileExists(index).valueOr(true)) return true;  // cannot be told: the check below says why
    const IndexReport report = checkIndex(path, repair);
    for (const std::string& r : report.repairs) out.add(spec.where, fileName(index), State::Repaired, r);
    for (const std::string& p : report.problems)
        out.add(spec.where, fileName(index), State::Problem, p + (repair ? "" : "; chaincheck --repair mends it"));
    if (report.clean() && report.repairs.empty())
        out.add(spec.where, fileName(index), State::Ok, "every tag agrees with the table");
    if (spec.written && !platform::canWrite(index).valueOr(false))
        out.add(spec.where, fileName(index), State::Problem, "read-only: the run cannot update it");
    return true;
}

}  // namespace chaincheck
