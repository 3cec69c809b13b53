// Rebuilding a production index file too damaged to open (the rules are in
// heal.h): the tags it still defines, and those its owner defines, made
// again from the table in a new file.
#include <memory>
#include <utility>

#include "base/ascii.h"
#include "dbfcdx/cdx/cdx_file.h"
#include "dbfcdx/cdx/cdx_format.h"
#include "dbfcdx/cdx/cdx_salvage.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/heal.h"
#include "dbfcdx/table/file_names.h"
#include "dbfcdx/table/verify_indexes.h"
#include "platform/platform.h"

namespace dbfcdx {

namespace {

constexpr std::string_view kIndexExtension = ".cdx";
constexpr std::string_view kKeptSuffix = ".damaged";

std::string shown(std::string_view path) { return std::string(path.substr(names::directoryLength(path))); }

// A tag's name as the tag directory holds it: upper-case, cut to its key.
std::string storedName(std::string_view name) {
    std::string stored = base::upperAscii(name);
    if (stored.size() > size_t(cdx::kDirectoryKeyLength)) stored.resize(size_t(cdx::kDirectoryKeyLength));
    return stored;
}

std::string describe(const TagDefinition& t) {
    std::string text = "key " + t.keyText;
    if (!t.forText.empty()) text += " for " + t.forText;
    if (t.unique) text += " unique";
    return text;
}

// The tags of a file the index layer still opens (its tag list is whole; a
// tree is what it could not read).
bool readThroughIndexLayer(const std::string& index, std::vector<SalvagedTag>& out) {
    try {
        const auto opened = CdxFile::open(index, platform::Share::Shared, true);
        if (!opened.ok()) return false;
        const std::unique_ptr<CdxFile>& file = *opened;
        for (int i = 0; i < file->tagCount(); ++i) {
            const TagDesc& d = file->tag(i);
            out.push_back({d.name, d.keyText, d.forText, d.unique(), d.descending, d.headerOffset});
        }
        return true;
    } catch (const RuntimeError&) {
        return false;
    }
}

// Copies, checks the copy and deletes the original: a move that works across
// the names a rename may refuse, and leaves the original when anything fails.
bool moveFile(const std::string& from, const std::string& to) {
    const platform::Result<std::string> bytes = platform::readWholeFile(from);
    if (!bytes.ok()) return false;
    if (!platform::writeWholeFile(to, *bytes).ok()) return false;
    const platform::Result<std::string> written = platform::readWholeFile(to);
    if (!written.ok() || *written != *bytes) return false;
    return platform::removeFile(from).ok();
}

// <index>.damaged, or with a number when an earlier rebuild kept one there.
std::string keptName(const std::string& index) {
    std::string name = index + std::string(kKeptSuffix);
    // A name that cannot be looked at is taken as used: the next number is tried.
    for (int n = 2; platform::fileExists(name).valueOr(true); ++n)
        name = index + std::string(kKeptSuffix) + std::to_string(n);
    return name;
}

class Rebuild {
public:
    Rebuild(std::string_view tableFile, const std::vector<TagDefinition>& known)
        : table_(names::withDefaultExtension(tableFile, ".dbf")),
          index_(std::string(names::withoutExtension(table_)) + std::string(kIndexExtension)),
          known_(known) {}

    RebuildReport run() {
        const platform::Result<bool> indexThere = platform::fileExists(index_);
        if (!indexThere.ok())
            return fail("cannot look at " + index_ + " " + dosErrorText(indexThere.osCode()));
        if (!*indexThere)
            return fail(table_ + " has no production index file " + index_ + "; its tags cannot be known");
        // No other program may have the table open while its index file changes.
        platform::Result<platform::File> hold = platform::File::open(table_, platform::Share::Exclusive, true);
        if (hold.status().sharingConflict())
            return fail("cannot take " + table_ + " for the rebuild: it is open in another program; stop the "
                        "programs that use it and try again");
        if (!hold.ok())
            return fail("cannot take " + table_ + " for the rebuild " + dosErrorText(hold.osCode()));

        readDefinitions();
        addKnown();
        if (make_.empty())
            return fail(index_ + " lists no tag any more and none is known for " + shown(table_) +
                        ", so there is nothing to rebuild it from; delete it and let the program that made it "
                        "make it again");
        for (const TagDefinition& t : make_) report_.lines.push_back("tag " + t.name + ": " + describe(t));

        const std::string kept = keptName(index_);
        if (!moveFile(index_, kept)) return fail("cannot move " + index_ + " aside to " + kept);
        // Handing the table from the raw hold to the engine leaves a moment in
        // which another program could open it; the exclusive open then fails.
        (void)hold->close();  // held only, never written through
        if (!createTags(kept)) return report_;
        if (!sound()) {
            report_.failure = "the rebuilt index is not sound; the damaged one stays in " + kept;
            report_.keptAs = kept;
            return report_;
        }
        report_.rebuilt = true;
        report_.lines.push_back("rebuilt " + std::to_string(made_) + (made_ == 1 ? " tag" : " tags"));
        if (report_.lost.empty()) {
            (void)platform::removeFile(kept);  // leftover: every tag is in the new file
        } else {
            report_.keptAs = kept;
            report_.lines.push_back("the damaged file is kept as " + kept);
        }
        return report_;
    }

private:
    RebuildReport fail(std::string why) {
        report_.failure = std::move(why);
        return report_;
    }

    void lose(const std::string& what, const std::string& why) {
        report_.lost.push_back(what + ": " + why + "; the program that made it must make it again (the damaged "
                                                   "file keeps what was left of it)");
    }

    void readDefinitions() {
        std::vector<SalvagedTag> found;
        if (readThroughIndexLayer(index_, found)) {
            directoryRead_ = true;
        } else {
            SalvagedTags salvage = salvageTagDefinitions(index_);
            found = std::move(salvage.tags);
            directoryRead_ = salvage.fromDirectory;
            if (salvage.fromDirectory) {
                report_.lines.push_back("index file does not open; tags read from its tag directory");
            } else {
                size_t named = 0;
                for (const SalvagedTag& t : found) named += !t.name.empty();
                directoryRead_ = named > 0;
                report_.lines.push_back("index file does not open and " + salvage.directoryProblem + "; " +
                                        std::to_string(found.size()) + " tag " +
                                        (found.size() == 1 ? "definition" : "definitions") +
                                        " found by a scan of its " + std::to_string(salvage.fileSize) + " bytes");
            }
        }
        for (const SalvagedTag& t : found) {
            const TagDefinition d{t.name, t.keyText, t.forText, t.unique};
            if (t.name.empty()) nameless_.push_back(d);
            else if (t.descending) lose("tag " + t.name + " (" + describe(d) + ")", "it is descending, which this engine does not make");
            else make_.push_back(d);
        }
    }

    // The owner's tags the file no longer tells; a nameless definition with
    // the same key is taken for the known tag.
    void addKnown() {
        for (TagDefinition k : known_) {
            k.name = storedName(k.name);
            bool present = false;
            for (const TagDefinition& m : make_) present = present || base::equalIgnoringCase(m.name, k.name);
            if (present) continue;
            std::erase_if(nameless_, [&](const TagDefinition& n) { return n.keyText == k.keyText && n.forText == k.forText; });
            make_.push_back(k);
            report_.lines.push_back("tag " + k.name + ": not left in the damaged file; made from its definition");
        }
        for (const TagDefinition& n : nameless_) lose("a tag whose name is lost (" + describe(n) + ")", "no tag directory names it");
        if (!directoryRead_)
            report_.lost.push_back("the tag directory is lost: tags other programs kept in " + shown(index_) +
                                   " may be missing and cannot be named; if a program of the chain misses its tag, "
                                   "it must make it again (the damaged file keeps what was left)");
    }

    bool createTags(const std::string& kept) {
        auto putBack = [&](const std::string& why) {
            (void)platform::removeFile(index_);  // the move below reports what matters
            report_.failure = why;
            if (!moveFile(kept, index_)) {
                report_.failure += "; the damaged index file stays in " + kept;
                report_.keptAs = kept;
            }
        };
        try {
            Engine engine;
            OpenOptions options;
            options.mode = OpenMode::Exclusive;
            options.alias = "REBUILT";
            if (!engine.open(table_, options)) {
                putBack(table_ + " was opened by another program during the rebuild");
                return false;
            }
            WorkArea& area = engine.current();
            for (const TagDefinition& t : make_) {
                try {
                    (void)area.compile(t.keyText);
                    if (!t.forText.empty()) (void)area.compile(t.forText);
                } catch (const RuntimeError& e) {
                    lose("tag " + t.name + " (" + describe(t) + ")", "this engine cannot compute it (" + e.message() + ")");
                    continue;
                }
                if (!t.forText.empty()) area.setForCondition(t.forText);
                area.createTag(index_, t.name, t.keyText, t.unique);
                ++made_;
            }
            engine.closeAll();
        } catch (const RuntimeError& e) {
            putBack("rebuild failed: " + e.messageWithOsCode());
            return false;
        }
        if (made_ == 0) {
            putBack("no tag of " + shown(index_) + " can be made here");
            return false;
        }
        return true;
    }

    // Every tag of the new file against the table; the problems reported.
    bool sound() {
        try {
            Engine engine;
            OpenOptions options;
            options.mode = OpenMode::Shared;
            options.readOnly = true;
            options.alias = "CHECKED";
            if (!engine.open(table_, options)) return false;
            const std::vector<std::string> problems = verifyIndexes(engine.current());
            report_.lines.insert(report_.lines.end(), problems.begin(), problems.end());
            return problems.empty();
        } catch (const RuntimeError& e) {
            report_.lines.push_back(e.messageWithOsCode());
            return false;
        }
    }

    const std::string table_;
    const std::string index_;
    const std::vector<TagDefinition>& known_;
    std::vector<TagDefinition> make_;
    std::vector<TagDefinition> nameless_;
    bool directoryRead_ = false;
    int made_ = 0;
    RebuildReport report_;
};

}  // namespace

bool concernsIndexFile(const RuntimeError& error) {
    const std::string_view operand = error.operand;
    return operand.size() >= kIndexExtension.size() &&
           base::equalIgnoringCase(operand.substr(operand.size() - kIndexExtension.size()), kIndexExtension);
}

bool indexFileNeedsRebuild(const RuntimeError& error) {
    return error.code != RuntimeError::kWriteErrorCode && concernsIndexFile(error);
}

RebuildReport rebuildIndexFile(std::string_view tableFile, const std::vector<TagDefinition>& known) {
    return Rebuild(tableFile, known).run();
}

}  // namespace dbfcdx
