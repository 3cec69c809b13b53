// cdxrepair <table.dbf> [--rebuild]: checks a table's production index file
// (".cdx" of the same base name) against the table, as cdxcheck does, and on
// request rebuilds it.
//
// Without --rebuild: prints every problem found; exit 0 when every tag is
// right, 1 when there are problems (an index file too damaged to open counts
// as one), 2 when the table cannot be read or another program holds it.
//
// With --rebuild, when there are problems: takes the table for itself (no
// other program may have it open), reads every tag's name, key text, FOR text
// and unique flag from the damaged file, moves the damaged file aside, opens
// the table exclusively and creates the same tags, in the same order, in a new
// production index file through the engine, then checks the new file. The
// damaged file is kept as <table>.cdx.damaged until the new one checks sound,
// and put back when anything fails. Exit 0 when the index is sound (repaired
// or already right), 2 when it could not be repaired.
//
// The tag definitions are read through the index layer when the file opens;
// when it does not (a tree page or root past the end of the file, say), they
// are read straight from the tag directory and the tag headers, which a kill
// in the middle of a write leaves intact: those pages are written before
// anything points at them, or are never rewritten after the tag is made.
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

// ---- Checking ---------------------------------------------------------------

struct CheckResult {
    bool readable = true;                // false: the table could not be opened at all
    std::vector<std::string> problems;   // empty: sound
};

bool readTagsThroughIndexLayer(const std::string& cdx, std::vector<TagDefinition>& out);

CheckResult check(const std::string& table) {
    CheckResult r;
    try {
        dbfcdx::Engine engine;
        dbfcdx::OpenOptions options;
        options.mode = dbfcdx::OpenMode::Shared;
        options.readOnly = true;
        options.alias = "CHECKED";
        if (!engine.open(table, options)) {
            std::cerr << "cdxrepair: " << table << " is held by another program\n";
            r.readable = false;
            return r;
        }
        r.problems = dbfcdx::verifyIndexes(engine.current());
        // A production index file without any tag is what an interrupted
        // creation leaves: the table's owner takes the file for made and
        // finds no order in it.
        const std::string cdx = productionIndexOf(table);
        std::vector<TagDefinition> tags;
        if (platform::fileExists(cdx) && readTagsThroughIndexLayer(cdx, tags) && tags.empty())
            r.problems.push_back(cdx + ": the index file lists no tag");
    } catch (const dbfcdx::RuntimeError& e) {
        // The table opens before its index file: a failure naming the index
        // file is a problem of the index; anything else means the table is unreadable.
        if (endsWithNoCase(e.operand, ".cdx")) {
            r.problems.push_back("index file cannot be read: " + errorText(e));
        } else {
            std::cerr << "cdxrepair: " << errorText(e) << "\n";
            r.readable = false;
        }
    }
    return r;
}

// ---- Reading the tag definitions ----------------------------------------------

bool readTagsThroughIndexLayer(const std::string& cdx, std::vector<TagDefinition>& out) {
    try {
        platform::OpenStatus status;
        int osError = 0;
        auto file = dbfcdx::CdxFile::open(cdx, platform::Share::Shared, true, status, osError);
        if (!file) return false;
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
        int osError = 0;
        if (platform::File::open(path_, platform::Share::Shared, true, file_, osError) != platform::OpenStatus::Ok) {
            why = "cannot open " + path_;
            return false;
        }
        const int64_t size = file_.size();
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
        return offset + count <= size_ && file_.readAt(offset, buffer, count) == int64_t(count);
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
    const std::string bytes = platform::readWholeFile(from);
    if (bytes.empty() && platform::listFile(from).value_or(platform::DirEntry{}).size != 0) return false;
    if (!platform::writeWholeFile(to, bytes)) return false;
    if (platform::readWholeFile(to) != bytes) return false;
    return platform::removeFile(from);
}

int rebuild(const std::string& table) {
    const std::string cdx = productionIndexOf(table);
    const std::string kept = cdx + ".damaged";
    if (!platform::fileExists(cdx)) {
        std::cerr << "cdxrepair: " << table << " has no production index file " << cdx
                  << "; its tags cannot be known\n";
        return kFailure;
    }

    // No other program may have the table open while its index file changes.
    platform::File hold;
    int osError = 0;
    const platform::OpenStatus held = platform::File::open(table, platform::Share::Exclusive, true, hold, osError);
    if (held != platform::OpenStatus::Ok) {
        std::cerr << "cdxrepair: cannot take " << table << " for the rebuild"
                  << (held == platform::OpenStatus::SharingConflict ? " (open in another program)" : "") << "\n";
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
        platform::removeFile(cdx);
        if (!moveFile(kept, cdx)) std::cerr << "cdxrepair: the damaged index file stays in " << kept << "\n";
    };

    try {
        dbfcdx::Engine engine;
        dbfcdx::OpenOptions options;
        options.mode = dbfcdx::OpenMode::Exclusive;
        options.alias = "REPAIRED";
        // Handing the table from the raw hold to the engine leaves a moment in
        // which another program could open it; the exclusive open then fails.
        hold.close();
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

    const CheckResult after = check(table);
    if (!after.readable || !after.problems.empty()) {
        for (const std::string& p : after.problems) std::cout << p << "\n";
        std::cerr << "cdxrepair: the rebuilt index is not sound; the damaged one stays in " << kept << "\n";
        return kFailure;
    }
    platform::removeFile(kept);
    std::cout << "rebuilt " << tags.size() << (tags.size() == 1 ? " tag" : " tags") << "\n";
    return kSound;
}

}  // namespace

constexpr std::string_view kHelp =
    "usage: cdxrepair <table.dbf> [--rebuild]\n"
    "Checks every tag of the table's production index (<table>.cdx) against the\n"
    "table. With --rebuild, rebuilds a damaged index with the same tags (the\n"
    "table must not be open in any other program).\n"
    "Exit code: 0 sound or rebuilt, 1 problems found (no --rebuild), 2 the table\n"
    "cannot be read, is in use, or the rebuild failed.\n";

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

    const CheckResult before = check(table);
    if (!before.readable) return kFailure;
    for (const std::string& p : before.problems) std::cout << p << "\n";
    if (before.problems.empty()) {
        std::cout << "ok\n";
        return kSound;
    }
    if (!wantRebuild) return kProblems;
    return rebuild(table);
}
