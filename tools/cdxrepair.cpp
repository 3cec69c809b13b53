// cdxrepair <table.dbf> [--rebuild]: mends a table and its production index
// file (".cdx" of the same base name) in place, as the program does after a
// run that did not end normally, so that an operator reaches the same result.
//
// Without --rebuild: mends what `cdxcheck` reports as repairs, taking the
// locks the chain's other programs expect, so it may run while they have
// the table open: a header record count set to the whole records in the
// file, a partial last record cut off, a blank row no tag holds (an append
// cut short) given its keys and marked deleted, missing keys added and stray
// keys removed, a tag with a damaged tree rebuilt under its own header. A
// row another program holds locked is left to it. Prints one line per
// repair made and one per problem that is reported only (rows held twice in
// the table's lookup tag, a tag this engine cannot compute), then checks
// again.
//
// With --rebuild, the same; and when the index file is too damaged to open
// at all: takes the table for itself (no other program may have it open),
// reads every tag's name, key text, FOR text and unique flag from the
// damaged file, moves the damaged file aside, opens the table exclusively
// and creates the same tags, in the same order, in a new production index
// file through the engine, checks the new file, then mends in place as
// above. The damaged file is kept as <table>.cdx.damaged until the new one
// checks sound, and put back when anything fails.
//
// Exit codes: 0 sound now (nothing needed, or all mended; "ok" printed last);
// 1 mended where it could, but problems remain (reported only, or rows left
// to another program that is writing them); 2 the table cannot be read, a
// needed mend could not be made (no space, file refused; an index file that
// does not open needs --rebuild), or wrong arguments.
//
// The tag definitions for a rebuild are read through the index layer when
// the file opens; when it does not (a tree page or root past the end of the
// file, say), they are read straight from the tag directory and the tag
// headers, which a kill in the middle of a write leaves intact: those pages
// are written before anything points at them, or are never rewritten after
// the tag is made.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "dbfcdx/cdx/cdx_file.h"
#include "dbfcdx/cdx/cdx_format.h"
#include "dbfcdx/cdx/cdx_page.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/heal.h"
#include "dbfcdx/table/verify_indexes.h"
#include "platform/platform.h"
#include "tool_options.h"

namespace {

constexpr int kSound = 0;
constexpr int kProblems = 1;
constexpr int kFailure = 2;

struct TagDefinition {
    std::string name;
    std::string keyText;
    std::string forText;
    bool unique = false;
    bool descending = false;
    uint32_t headerOffset = 0;
};

std::string errorText(const dbfcdx::RuntimeError& e) {
    return e.message() + (e.osCode ? " (DOS Error " + std::to_string(e.osCode) + ")" : "");
}

std::string productionIndexOf(const std::string& table) {
    std::string base = table;
    const size_t slash = base.find_last_of("/\\:");
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
    return base + ".cdx";
}

bool endsWithNoCase(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) !=
            std::tolower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

// ---- Checking a rebuilt index --------------------------------------------------

bool readTagsThroughIndexLayer(const std::string& cdx, std::vector<TagDefinition>& out);

// Every tag of the new file against the table; the problems printed.
bool indexSound(const std::string& table) {
    try {
        dbfcdx::Engine engine;
        dbfcdx::OpenOptions options;
        options.mode = dbfcdx::OpenMode::Shared;
        options.readOnly = true;
        options.alias = "CHECKED";
        if (!engine.open(table, options)) return false;
        const std::vector<std::string> problems = dbfcdx::verifyIndexes(engine.current());
        for (const std::string& p : problems) std::cout << p << "\n";
        return problems.empty();
    } catch (const dbfcdx::RuntimeError& e) {
        std::cout << errorText(e) << "\n";
        return false;
    }
}

// ---- Reading the tag definitions ----------------------------------------------

bool readTagsThroughIndexLayer(const std::string& cdx, std::vector<TagDefinition>& out) {
    try {
        auto opened = dbfcdx::CdxFile::open(cdx, platform::Share::Shared, true);
        if (!opened.ok()) return false;
        const std::unique_ptr<dbfcdx::CdxFile>& file = *opened;
        for (int i = 0; i < file->tagCount(); ++i) {
            const dbfcdx::TagDesc& d = file->tag(i);
            out.push_back({d.name, d.keyText, d.forText, d.unique(), d.descending, d.headerOffset});
        }
        return true;
    } catch (const dbfcdx::RuntimeError&) {
        return false;
    }
}

// Reads the tag directory's tree and the tag headers it points at, without
// looking at any tag's own tree.
class RawTagReader {
public:
    explicit RawTagReader(const std::string& path) : path_(path) {}

    bool read(std::vector<TagDefinition>& out, std::string& why) {
        using namespace dbfcdx::cdx;
        platform::Result<platform::File> opened = platform::File::open(path_, platform::Share::Shared, true);
        if (!opened.ok()) {
            why = "cannot open " + path_;
            return false;
        }
        file_ = std::move(*opened);
        const int64_t size = file_.size().ok() ? int64_t(*file_.size()) : -1;  // unknown: too short, as before
        if (size <= int64_t(kHeaderSize)) {
            why = "index file of " + std::to_string(size) + " bytes";
            return false;
        }
        size_ = uint64_t(size);
        uint8_t header[kHeaderSize];
        if (!readAt(0, header, kHeaderSize)) {
            why = "file header unreadable";
            return false;
        }
        const int keyLength = getLE16(header + kHdrKeyLength);
        if (keyLength < 1 || keyLength > kMaxKeyLength) {
            why = "tag directory has key length " + std::to_string(keyLength);
            return false;
        }
        std::vector<std::pair<std::string, uint32_t>> entries;
        if (!walk(getLE32(header + kHdrRoot), keyLength, entries, 0)) {
            why = "tag directory unreadable";
            return false;
        }
        for (const auto& [rawName, offset] : entries) {
            TagDefinition t;
            t.name = rawName;
            while (!t.name.empty() && (t.name.back() == ' ' || t.name.back() == '\0')) t.name.pop_back();
            t.headerOffset = offset;
            uint8_t h[kHeaderSize];
            if (offset < kHeaderSize || offset % kPageSize != 0 || !readAt(offset, h, kHeaderSize)) {
                why = "header of tag " + t.name + " unreadable";
                return false;
            }
            const uint8_t options = h[kHdrOptions];
            t.unique = options & kOptUnique;
            t.descending = getLE16(h + kHdrOrder) != 0;
            const char* pool = reinterpret_cast<const char*>(h + kHdrExprPool);
            const size_t poolSize = kHeaderSize - kHdrExprPool;
            const size_t keyEnd = std::find(pool, pool + poolSize, '\0') - pool;
            t.keyText.assign(pool, keyEnd);
            if ((options & kOptFor) && keyEnd + 1 < poolSize) {
                const char* f = pool + keyEnd + 1;
                t.forText.assign(f, std::find(f, pool + poolSize, '\0') - f);
            }
            if (t.keyText.empty()) {
                why = "tag " + t.name + " has no key text";
                return false;
            }
            out.push_back(std::move(t));
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const TagDefinition& a, const TagDefinition& b) { return a.headerOffset < b.headerOffset; });
        return true;
    }

private:
    bool readAt(uint64_t offset, uint8_t* buffer, size_t count) {
        return offset + count <= size_ && file_.readAt(offset, buffer, count).valueOr(0) == count;
    }

    bool walk(uint32_t pageOffset, int keyLength, std::vector<std::pair<std::string, uint32_t>>& out, int depth) {
        using namespace dbfcdx::cdx;
        if (depth > 16 || pageOffset < kHeaderSize || pageOffset % kPageSize != 0 || !visited_.insert(pageOffset).second)
            return false;
        uint8_t page[kPageSize];
        if (!readAt(pageOffset, page, kPageSize)) return false;
        EntryList list;
        list.reset(keyLength);
        if (isLeaf(page)) {
            if (!decodeLeaf(page, keyLength, ' ', list)) return false;
            for (size_t i = 0; i < list.size(); ++i)
                out.emplace_back(std::string(reinterpret_cast<const char*>(list.key(i)), size_t(keyLength)),
                                 list.recnos[i]);
            return true;
        }
        if (pageCount(page) > interiorCapacity(keyLength)) return false;
        decodeInterior(page, keyLength, list);
        for (uint32_t child : list.children)
            if (!walk(child, keyLength, out, depth + 1)) return false;
        return true;
    }

    std::string path_;
    platform::File file_;
    uint64_t size_ = 0;
    std::set<uint32_t> visited_;
};

// ---- Rebuilding -----------------------------------------------------------------

// Creates the tags in a new production index file; the table is open
// exclusively, without an index file, in the engine's current work area.
void createTags(dbfcdx::WorkArea& area, const std::string& cdx, const std::vector<TagDefinition>& tags) {
    for (const TagDefinition& t : tags) {
        if (!t.forText.empty()) area.setForCondition(t.forText);
        area.createTag(cdx, t.name, t.keyText, t.unique);
    }
}

bool moveFile(const std::string& from, const std::string& to) {
    const platform::Result<std::string> bytes = platform::readWholeFile(from);
    if (!bytes.ok()) return false;
    if (!platform::writeWholeFile(to, *bytes).ok()) return false;
    const platform::Result<std::string> written = platform::readWholeFile(to);
    if (!written.ok() || *written != *bytes) return false;
    return platform::removeFile(from).ok();
}

int rebuild(const std::string& table) {
    const std::string cdx = productionIndexOf(table);
    const std::string kept = cdx + ".damaged";
    if (!platform::fileExists(cdx).valueOr(true)) {  // cannot be told: the open below says why
        std::cerr << "cdxrepair: " << table << " has no production index file " << cdx
                  << "; its tags cannot be known\n";
        return kFailure;
    }

    // No other program may have the table open while its index file changes.
    platform::Result<platform::File> hold = platform::File::open(table, platform::Share::Exclusive, true);
    if (!hold.ok()) {
        std::cerr << "cdxrepair: cannot take " << table << " for the rebuild"
                  << (hold.status().sharingConflict() ? " (open in another program)" : "") << "\n";
        return kFailure;
    }

    std::vector<TagDefinition> tags;
    std::string why;
    if (!readTagsThroughIndexLayer(cdx, tags)) {
        tags.clear();
        if (!RawTagReader(cdx).read(tags, why)) {
            std::cerr << "cdxrepair: the tags of " << cdx << " cannot be read (" << why << ")\n";
            return kFailure;
        }
        std::cout << "index file does not open; tags read from its tag directory\n";
    }
    if (tags.empty()) {
        std::cerr << "cdxrepair: " << cdx << " lists no tag, so there is nothing to rebuild it from; delete it "
                     "and let the program that made it make it again\n";
        return kFailure;
    }
    for (const TagDefinition& t : tags) {
        std::cout << "tag " << t.name << ": key " << t.keyText;
        if (!t.forText.empty()) std::cout << " for " << t.forText;
        if (t.unique) std::cout << " unique";
        std::cout << "\n";
        if (t.descending) {
            std::cerr << "cdxrepair: tag " << t.name << " is descending; this engine does not create those\n";
            return kFailure;
        }
    }

    if (!moveFile(cdx, kept)) {
        std::cerr << "cdxrepair: cannot move " << cdx << " aside to " << kept << "\n";
        return kFailure;
    }
    auto putBack = [&]() {
        (void)platform::removeFile(cdx);  // the move below reports what matters
        if (!moveFile(kept, cdx)) std::cerr << "cdxrepair: the damaged index file stays in " << kept << "\n";
    };

    try {
        dbfcdx::Engine engine;
        dbfcdx::OpenOptions options;
        options.mode = dbfcdx::OpenMode::Exclusive;
        options.alias = "REPAIRED";
        // Handing the table from the raw hold to the engine leaves a moment in
        // which another program could open it; the exclusive open then fails.
        (void)hold->close();  // held only, never written through
        if (!engine.open(table, options)) {
            putBack();
            std::cerr << "cdxrepair: " << table << " was opened by another program during the rebuild\n";
            return kFailure;
        }
        createTags(engine.current(), cdx, tags);
        engine.closeAll();
    } catch (const dbfcdx::RuntimeError& e) {
        putBack();
        std::cerr << "cdxrepair: rebuild failed: " << errorText(e) << "\n";
        return kFailure;
    }

    if (!indexSound(table)) {
        std::cerr << "cdxrepair: the rebuilt index is not sound; the damaged one stays in " << kept << "\n";
        return kFailure;
    }
    (void)platform::removeFile(kept);  // leftover: the rebuilt index is in place
    std::cout << "rebuilt " << tags.size() << (tags.size() == 1 ? " tag" : " tags") << "\n";
    return kSound;
}

void print(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::cout << line << "\n";
}

int mend(const std::string& table, bool wantRebuild) {
    dbfcdx::HealReport report;
    try {
        report = dbfcdx::healTable(table, true);
    } catch (const dbfcdx::RuntimeError& e) {
        const bool indexUnreadable = e.code != 1011 && endsWithNoCase(e.operand, ".cdx");
        if (!indexUnreadable || !wantRebuild) {
            std::cerr << "cdxrepair: " << errorText(e) << "\n";
            if (indexUnreadable) std::cerr << "cdxrepair: the index file does not open; cdxrepair --rebuild makes it anew\n";
            return kFailure;
        }
        std::cout << "index file cannot be read: " << errorText(e) << "\n";
        const int rebuilt = rebuild(table);
        if (rebuilt != kSound) return rebuilt;
        try {
            report = dbfcdx::healTable(table, true);
        } catch (const dbfcdx::RuntimeError& again) {
            std::cerr << "cdxrepair: " << errorText(again) << "\n";
            return kFailure;
        }
    }
    print(report.repairs);
    print(report.problems);
    if (report.repairs.empty()) {
        if (report.problems.empty()) std::cout << "ok\n";
        return report.problems.empty() ? kSound : kProblems;
    }
    // Checked again: what another program was writing meanwhile was left to it.
    dbfcdx::HealReport after;
    try {
        after = dbfcdx::healTable(table, false);
    } catch (const dbfcdx::RuntimeError& e) {
        std::cerr << "cdxrepair: " << errorText(e) << "\n";
        return kFailure;
    }
    if (!after.repairs.empty()) {
        std::cout << "still to repair:\n";
        print(after.repairs);
        return kProblems;
    }
    if (!after.problems.empty()) return kProblems;
    std::cout << "ok\n";
    return kSound;
}

}  // namespace

constexpr std::string_view kHelp =
    "usage: cdxrepair <table.dbf> [--rebuild]\n"
    "Checks a table and its production index (<table>.cdx) as cdxcheck does and\n"
    "mends in place what an interrupted writer left (header count, partial last\n"
    "record, appends cut short, missing and stray keys, damaged tags), taking the\n"
    "locks the chain's programs use. With --rebuild, an index file too damaged to\n"
    "open is rebuilt with the same tags (the table must not be open elsewhere).\n"
    "Exit code: 0 sound (mended or already right), 1 problems remain that are\n"
    "reported only, 2 the table cannot be read or the mend failed.\n";

int main(int argc, char** argv) {
    if (tools::answeredStandardOption(argc, argv, "cdxrepair", kHelp)) return 0;
    std::string table;
    bool wantRebuild = false;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rebuild") wantRebuild = true;
        else if (table.empty() && !arg.empty() && arg[0] != '-') table = arg;
        else usage = true;
    }
    if (table.empty() || usage) {
        std::cerr << "usage: cdxrepair <table.dbf> [--rebuild]\n";
        return kFailure;
    }
    return mend(table, wantRebuild);
}
