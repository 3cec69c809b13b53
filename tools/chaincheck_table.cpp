// The check of one table file and of its production index.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "chaincheck.h"
#include "base/ascii.h"
#include "tool_chain.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "dbfcdx/table/dbf_format.h"
#include "dbfcdx/heal.h"
#include "platform/platform.h"
#include "zova_divavizurov/chain_layout.h"

namespace chaincheck {

namespace {

namespace dbf = dbfcdx::dbf;

// Assembles a little-endian number from its highest byte down, so the bytes 34 12 (hex) give
// 0x1234. The caller must have that many bytes readable at p, and more than four would push the
// high ones out of the result.
uint32_t le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Cuts at the last separator of either kind, since table paths may mix both. A path without one
// comes back whole; one that ends in a separator gives an empty name.
std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The header against the file size. A header counting fewer records than
// the file holds is what an append cut short leaves; every reader counts
// from the file size and the next write corrects it. More records than the
// file holds means the file lost records a reader will never find.
bool checkHeader(const TableSpec& spec, const std::string& item, platform::File& file, int64_t& records,
                 Findings& out) {
    const platform::Result<uint64_t> measured = file.size();
    if (!measured.ok()) {
        out.add(spec.where, item, State::Problem,
                "its size cannot be read " + tools::dosError(measured.status()));
        return false;
    }
    // Signed from here on, so that the comparisons and the subtraction below mix no signed and
    // unsigned values.
    const int64_t size = int64_t(*measured);
    uint8_t header[dbf::kHeaderSize];
    // A file smaller than the header is not read at all: it gets a successful result of zero bytes
    // and so falls into the "shorter than a table header" branch below. A file that shrinks
    // between the size query and the read ends there too.
    const platform::Result<size_t> got = size < dbf::kHeaderSize ? platform::Result<size_t>(size_t{0})
                                                                  : file.readAt(0, header, sizeof header);
    if (!got.ok()) {
        out.add(spec.where, item, State::Problem, "cannot be read " + tools::dosError(got.status()));
        return false;
    }
    if (*got != sizeof header) {
        out.add(spec.where, item, State::Problem, "shorter than a table header (" + std::to_string(size) + " bytes)");
        return false;
    }
    // Widened to 64 bits before any comparison, so a count with its top bit set stays a large
    // positive number and does not turn negative.
    const int64_t count = le(header + dbf::kRecordCountOffset, 4);
    const int64_t headerLength = le(header + dbf::kHeaderLengthOffset, 2);
    const int64_t recordLength = le(header + dbf::kRecordLengthOffset, 2);
    // These limits must hold before the lengths go to extentOf: room for the fixed header and at
    // least one byte more, a record of at least one byte, and a header that ends within the file.
    if (headerLength < dbf::kHeaderSize + 1 || recordLength < 1 || headerLength > size) {
        out.add(spec.where, item, State::Problem, "not a table: its header gives a header of " +
                                                      std::to_string(headerLength) + " bytes, records of " +
                                                      std::to_string(recordLength) + " bytes");
        return false;
    }
    // The callback below can return nothing but a byte, so a failed read leaves its status here
    // and is looked at once extentOf is done.
    platform::Status lastRead;
    // The callback fetches the file's last byte when extentOf asks for it. The offset size - 1
    // cannot be negative, because the size was found to cover a whole header. When nothing could
    // be read it answers 0, and after a failed read the computed extent is thrown away.
    const dbf::Extent extent = dbf::extentOf(size, headerLength, recordLength, [&] {
        uint8_t last = 0;
        const platform::Result<size_t> read = file.readAt(uint64_t(size - 1), &last, 1);
        if (!read.ok()) lastRead = read.status();
        return read.ok() && *read == 1 ? last : uint8_t(0);
    });
    if (!lastRead.ok()) {
        out.add(spec.where, item, State::Problem, "cannot be read " + tools::dosError(lastRead));
        return false;
    }
    const int64_t held = extent.wholeRecords;
    const int64_t rest = extent.partialBytes;
    // After a run that did not end, the next run sets the header of a table
    // it writes right and cuts a partial last record off itself.
    const State state = spec.healedByNextRun ? State::Note : State::Problem;
    // Empty unless the next run mends the table, so the messages below can append it without a
    // test of their own.
    const std::string healed =
        spec.healedByNextRun ? "; the last run did not end, and the next run mends this itself" : "";
    // With 120 records in the header and 100 in the file, a table the next run heals gets a note
    // and the check goes on with 100. Otherwise this is a problem and the table's check ends here.
    if (count > held) {
        out.add(spec.where, item, state,
                "the header promises " + std::to_string(count) + " records, the file holds " + std::to_string(held) +
                    (spec.healedByNextRun ? healed
                                          : ": records were lost, or the table is still being copied; the run would "
                                            "read only those present"));
        if (!spec.healedByNextRun) return false;
    }
    // Tested apart from the count, so a table awaiting its healing run can get both notes. With
    // records of 250 bytes and 40 left over, the message reads "40 of 250 bytes".
    if (rest != 0) {
        out.add(spec.where, item, state,
                "the last record is cut short (" + std::to_string(rest) + " of " + std::to_string(recordLength) +
                    " bytes): written when the disk was full or the machine stopped" + healed);
        if (!spec.healedByNextRun) return false;
    }
    // Set once the header has been accepted; on each false return the caller's value is untouched.
    // It is the number the file holds, not the one the header states.
    records = held;
    if (count < held)
        out.add(spec.where, item, State::Note,
                "the header counts " + std::to_string(count) + " records, the file holds " + std::to_string(held) +
                    " (an append cut short; read from the file size, corrected at the next write)");
    return true;
}

// Goes through all the needs even after one has failed, so a single check names each missing or
// mistyped field. The caller gives the table up when the result is false.
bool checkFields(const TableSpec& spec, const std::string& item, dbfcdx::WorkArea& area, Findings& out) {
    bool usable = true;
    for (const FieldNeed& need : spec.needs) {
        // Field positions count from 1; 0 means there is no such field, and the continue below
        // keeps that 0 away from fieldDesc.
        const int pos = area.fieldPos(need.name);
        // Named in lower case, as the chain's people write field names.
        const std::string name = base::lowerAscii(need.name);
        if (pos == 0) {
            out.add(spec.where, item, State::Problem, "has no field " + name);
            usable = false;
            continue;
        }
        const char type = area.fieldDesc(pos).type;
        // The needed types are a string of one-letter codes, each of them acceptable: "NF" takes a
        // field of type N or F, and the message then says "one of NF".
        if (need.types.find(type) == std::string_view::npos) {
            out.add(spec.where, item, State::Problem,
                    "field " + name + " has type " + std::string(1, type) + "; the program needs " +
                        std::string(need.types.size() > 1 ? "one of " : "") + std::string(need.types));
            usable = false;
        }
    }
    return usable;
}

// The in-place mend, then the check again, as cdxrepair does: a row another
// program holds locked (it is writing it) is left to it, and the mend names
// only what it did, so what the check still finds is still to mend.
void mendInPlace(const std::string& tableFile, IndexReport& report) {
    const dbfcdx::HealReport heal = dbfcdx::healTable(tableFile, true);
    report.repaired.insert(report.repaired.end(), heal.repairs.begin(), heal.repairs.end());
    report.problems.insert(report.problems.end(), heal.problems.begin(), heal.problems.end());
    for (const std::string& left : dbfcdx::healTable(tableFile, false).repairs)
        report.mendable.push_back("still to repair after the mend (another program held the row, or wrote it "
                                  "meanwhile): " + left);
}

// The whole index file made again from the table, as cdxrepair --rebuild
// does, in this process; then the in-place mend of what remains.
void rebuildIndex(const std::string& tableFile, IndexReport& report) {
    const dbfcdx::RebuildReport rebuilt = dbfcdx::rebuildIndexFile(tableFile, zova::programTagsOf(tableFile));
    if (!rebuilt.rebuilt) {
        report.problems.push_back("does not open, and cannot be rebuilt: " + rebuilt.failure);
        return;
    }
    report.repaired.push_back("rebuilt whole from the table" +
                              (rebuilt.keptAs.empty() ? std::string() : "; the damaged file is kept as " +
                                                                            fileName(rebuilt.keptAs)));
    // The run needs only the program's own tags, which a rebuild always makes.
    for (const std::string& lost : rebuilt.lost) report.notes.push_back("not rebuilt: " + lost);
    try {
        mendInPlace(tableFile, report);
    } catch (const dbfcdx::RuntimeError& e) {
        report.problems.push_back("rebuilt, but cannot be mended: " + e.messageWithOsCode());
    }
}

}  // namespace

// Shared and read-only, so the look neither shuts out other programs that share the table nor
// writes to it.
dbfcdx::OpenOptions readOnlyShared() {
    dbfcdx::OpenOptions options;
    options.mode = dbfcdx::OpenMode::Shared;
    options.readOnly = true;
    options.alias = "CHECKED";
    return options;
}

// The heal's own check, and with repair its mend: what the program does to
// the central tables after an unfinished run, and what cdxcheck and
// cdxrepair do. An index file too damaged to open is beyond an in-place
// mend: with repair it is rebuilt whole (the engine takes the table
// exclusively, so nothing changes while another program has it open).
IndexReport checkIndex(const std::string& tableFile, bool repair, const dbfcdx::RuntimeError* unreadable) {
    IndexReport report;
    if (unreadable) {
        if (repair) rebuildIndex(tableFile, report);
        else report.rebuild.push_back("does not open: " + unreadable->messageWithOsCode());
        return report;
    }
    try {
        if (repair) {
            mendInPlace(tableFile, report);
        } else {
            const dbfcdx::HealReport heal = dbfcdx::healTable(tableFile, false);
            report.mendable = heal.repairs;
            report.problems = heal.problems;
        }
    } catch (const dbfcdx::RuntimeError& e) {
        if (repair && dbfcdx::indexFileNeedsRebuild(e))
            rebuildIndex(tableFile, report);
        else
            report.problems.push_back("cannot be " + std::string(repair ? "mended" : "checked") + ": " +
                                      e.messageWithOsCode());
    }
    return report;
}

namespace {

// Tries the open the run makes (its sharing mode, read-write), without
// waiting; true when it would succeed now.
bool runOpenWorks(const TableSpec& spec, const std::string& path, const std::string& item, Findings& out) {
    const platform::Share share =
        spec.runOpen == RunOpen::Exclusive ? platform::Share::Exclusive : platform::Share::Shared;
    // The last argument asks for read-write access, where the header look in checkTable passes
    // true for read-only. A file that can be read may therefore still be refused here.
    const platform::Result<platform::File> file = tools::openFile(path, share, false);
    if (file.ok()) return true;
    const platform::Status& status = file.status();
    // A sharing conflict is told apart first, then refused access, then anything else. The
    // conflict's wording follows the run's mode: an exclusive open fails while any other program
    // has the file open, a shared one when another holds it exclusively.
    const std::string why = status.sharingConflict()
                                ? std::string(spec.runOpen == RunOpen::Exclusive
                                                  ? "in use: another program has it open, and the run opens it "
                                                    "exclusively"
                                                  : "in use: another program holds it exclusively")
                            : status.accessDenied()
                                ? "read-only, or refused to this account: the run cannot open it " +
                                      tools::dosError(status)
                                : "the run cannot open it " + tools::dosError(status);
    out.add(spec.where, item, State::Problem, why + ": " + spec.refusedMeans);
    return false;
}

}  // namespace

// The result speaks for the table alone. False means it is absent, optional or not, or failed a
// check; once its Ok line is written the result is true, whatever is found about the index.
bool checkTable(const TableSpec& spec, bool repair, Findings& out) {
    const std::string path = spec.base + std::string(zova::kTableExtension);
    const std::string item = fileName(path);
    const platform::Result<platform::PathKind> kind = platform::pathKind(path);
    if (!kind.ok()) {
        out.add(spec.where, item, State::Problem, tools::cannotBeLookedAt(kind.status()));
        return false;
    }
    switch (*kind) {
    case platform::PathKind::File:
        break;
    case platform::PathKind::Missing:
        // Three cases: a required table that is missing is a problem, an optional one with a text
        // in missingMeans gets a note, and an optional one without a text passes in silence.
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
        // The inner block ends this handle's life before runOpenWorks is called. Were it still
        // open there, an exclusive open could be refused because of this very check.
        platform::Result<platform::File> file = tools::openFile(path, platform::Share::Shared, true);
        // Looked at before the general failure, so that a table in use is reported with what the
        // refusal means for the run and not as a plain read error.
        if (file.status().sharingConflict()) {
            out.add(spec.where, item, State::Problem,
                    "in use: another program holds it exclusively, so the run cannot open it: " + spec.refusedMeans);
            return false;
        }
        if (!file.ok()) {
            out.add(spec.where, item, State::Problem, "cannot be read " + tools::dosError(file.status()));
            return false;
        }
        if (!checkHeader(spec, item, *file, records, out)) return false;
    }
    if (!runOpenWorks(spec, path, item, out)) return false;

    // Holds a copy of the error, since the caught one is gone when its handler ends and checkIndex
    // needs it further down.
    std::optional<dbfcdx::RuntimeError> indexUnreadable;
    try {
        // The engine lives inside the try block, so its hold on the table is over before
        // checkIndex works on the same files.
        dbfcdx::Engine engine;
        // A false return is the sharing refusal; other failures arrive as exceptions. It can still
        // happen after the earlier opens worked, as another program may take the table in between.
        if (!engine.open(path, readOnlyShared())) {
            out.add(spec.where, item, State::Problem,
                    "in use: another program holds it exclusively, so the run cannot open it: " + spec.refusedMeans);
            return false;
        }
        if (!checkFields(spec, item, engine.current(), out)) return false;
    } catch (const dbfcdx::RuntimeError& e) {
        // The table opens before its index file: a failure naming the index
        // file is reported with the index below.
        if (!dbfcdx::concernsIndexFile(e)) {
            out.add(spec.where, item, State::Problem, "cannot be read: " + e.messageWithOsCode());
            return false;
        }
        indexUnreadable = e;
    }
    if (spec.written) {
        // Two answers are kept apart: the question could not be settled, or the file is not
        // writable. Either one ends the check.
        const platform::Result<bool> writable = platform::canWrite(path);
        if (!writable.ok()) {
            out.add(spec.where, item, State::Problem,
                    tools::cannotBeLookedAt(writable.status()) + ": whether the run can write it cannot be told");
            return false;
        }
        if (!*writable) {
            out.add(spec.where, item, State::Problem,
                    "read-only: the run cannot write it and ends with an error naming it (DOS Error 5)");
            return false;
        }
    }
    // This can follow a note from checkHeader, for instance when the header counts fewer records
    // than the file holds.
    out.add(spec.where, item, State::Ok,
            std::to_string(records) + " records" + (spec.okNote.empty() ? "" : "; " + spec.okNote));

    const std::string index = spec.base + std::string(zova::kIndexExtension);
    const std::string indexItem = fileName(index);
    const platform::Result<bool> indexed = platform::fileExists(index);
    if (!indexed.ok()) {
        out.add(spec.where, indexItem, State::Problem, tools::cannotBeLookedAt(indexed.status()));
        return true;
    }
    // A table without a production index is accepted without a finding.
    if (!*indexed) return true;
    // Takes the table's path, not the index's, since both the heal and the rebuild start from the
    // table. The pointer is null when the engine raised no index error.
    const IndexReport report = checkIndex(path, repair, indexUnreadable ? &*indexUnreadable : nullptr);
    for (const std::string& r : report.repaired) out.add(spec.where, indexItem, State::Repaired, r);
    // checkIndex fills this list when repair is off, so the advice to use --repair never appears
    // in a run that is already repairing.
    for (const std::string& m : report.mendable) {
        if (spec.healedByNextRun)
            out.add(spec.where, indexItem, State::Note,
                    m + "; the last run did not end, and the next run mends this itself before its first store");
        else
            out.add(spec.where, indexItem, State::Problem, m + "; chaincheck --repair mends it");
    }
    // Also filled without repair alone. The message names the table, not the index, because the
    // table is what the rebuild must have exclusively.
    for (const std::string& r : report.rebuild)
        out.add(spec.where, indexItem, State::Problem,
                r + "; chaincheck --repair rebuilds it from the table (stop the programs that use " + item +
                    " first: the rebuild needs it to itself)");
    for (const std::string& p : report.problems) out.add(spec.where, indexItem, State::Problem, p);
    for (const std::string& n : report.notes) out.add(spec.where, indexItem, State::Note, n);
    // The second test withholds the Ok line after a repair, where the Repaired lines already tell
    // the outcome.
    if (report.clean() && report.repaired.empty())
        out.add(spec.where, indexItem, State::Ok, "every tag agrees with the table");
    // Asked after the repair, because a rebuild may have put a new file in place and the answer
    // must be about the one the run will meet.
    if (spec.written) {
        const platform::Result<bool> writable = platform::canWrite(index);
        if (!writable.ok())
            out.add(spec.where, indexItem, State::Problem,
                    tools::cannotBeLookedAt(writable.status()) + ": whether the run can update it cannot be told");
        else if (!*writable)
            out.add(spec.where, indexItem, State::Problem, "read-only: the run cannot update it");
    }
    return true;
}

}  // namespace chaincheck
