// Checking a table and its production index after a writer was interrupted
// (killed, crashed, power cut, disk full), and mending what it left behind.
//
// What an interrupted writer can leave, and what a mend does about it:
// - a header record count that differs from the whole records in the file:
//   set to the whole records (the engine counts by the file size anyway);
// - a partial last record: cut off, the end marker after the last whole record;
// - a row of zero bytes (its deletion flag zero or the end marker an earlier
//   append wrote there), whose record lock can be taken: an append whose
//   write never reached the disk though the file's length did. It is written
//   as the blank record marked deleted, and gets the keys of that in every
//   tag. A row only partly zero is left as it is (binary fields hold zeros);
// - a blank row (every byte after the deletion flag blank, not deleted) that
//   no tag holds under its own key though a tag expects it (a key of other
//   values pointing at it is stray: the index write reached the disk, the
//   row's did not; a tag whose tree is damaged holds nothing), whose record
//   lock can be taken: an append cut short. It gets the keys of its blank
//   values in every tag (FOR conditions respected) and is marked deleted;
//   nothing else about it changes, so record numbers stay what other
//   programs know. A refused lock
//   means another program is filling the row now: it is left alone, unreported;
// - keys missing from a tag: added; stray keys (pointing past the last
//   record, or at a record whose key differs): removed. In place, under the
//   index file's write lock, since other programs may have the file open; a
//   record whose lock is refused is being written by another program and is
//   left to it;
// - a tag whose tree is damaged: rebuilt from the table inside the same file
//   (it then comes after the other tags).
// Reported only, never mended (problems): two live rows with equal keys in
// the tag named exactly after its table (the chain's lookup tag, "SE_PRDLJ"
// of "se_prdlj.dbf", whose keys are unique by convention: which row is right
// is not ours to guess; other tags, and a tag named after a base name longer
// than a tag name, may hold equal keys); a tag whose key or FOR expression
// this engine cannot compute, and a descending tag (not checked); an index
// file that lists no tag.
//
// Every tag of the production index is checked, other programs' tags
// included. Locks follow the driver's protocol: the append lock while the
// table's length is mended, the index write lock while a tag is, a record's
// lock (tried once) before its row or keys are touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/error.h"

namespace dbfcdx {

// What one check found, and with mend what it mended.
struct HealReport {
    std::vector<std::string> repairs;   // one line per repair made (mend) or needed (no mend), naming file and tag, e.g. "se_prdlj.cdx tag SE_PRDLJ: 2 keys added"
    std::vector<std::string> problems;  // found but not ours to mend: reported only (a row held twice, ...)
    bool clean() const { return repairs.empty() && problems.empty(); }
};

// Checks a table file (header record count against the file size, a partial
// last record) and, when it has one, its production index (every tag, ours
// and other programs', FOR conditions included) against the table. With mend,
// mends what an interrupted writer leaves behind, taking the locks other
// programs of the chain expect. The table is opened shared; the caller holds
// no other handle on it.
//
// Throws RuntimeError naming the file when the table cannot be checked at all
// (missing, refused, held exclusively elsewhere: DBFCDX/1001 "Open error";
// a header that cannot be a table's: DBFCDX/1012) and when a needed mend
// cannot be made: the file cannot be opened for writing (DBFCDX/1001 with the
// OS code), a write fails (DBFCDX/1011 "Write error", e.g. no space), an index
// file too damaged to open (its open error: only a rebuild of the whole file
// mends that). Without mend, such an index file is a repair line instead.
HealReport healTable(std::string_view tableFile, bool mend);

// True when a runtime error concerns a table's index file (its operand is a
// file with the index extension, letter case ignored) rather than the table.
// The table opens before its index file, so such an error leaves the table
// itself readable.
bool concernsIndexFile(const RuntimeError& error);

// True when the heal failed because the table's index file does not open for
// what it holds (not for a write the system refused): what rebuildIndexFile
// below mends.
bool indexFileNeedsRebuild(const RuntimeError& error);

// ---- Rebuilding an index file too damaged to open ----

// A tag as its maker defines it: what a rebuild makes when the damaged file
// no longer tells (its owner knows it: a program's own tags).
struct TagDefinition {
    std::string name;
    std::string keyText;
    std::string forText;  // empty: none
    bool unique = false;
};

struct RebuildReport {
    bool rebuilt = false;             // a new index file is in place and checks sound
    std::vector<std::string> lines;   // what was read and made, in order, for the operator
    std::vector<std::string> lost;    // each tag the file held that was not made again, with what to do
    std::string failure;              // why nothing was rebuilt (rebuilt false); the old file is as it was
    std::string keptAs;               // where the damaged file stays (empty when nothing was lost)
};

// Rebuilds the production index file of a table whose index file does not
// open at all, from the table. Takes the table for itself (no other program
// may have it open: nothing changes then), reads every tag's name, key, FOR
// text and unique flag that the damaged file still holds (through its tag
// directory, else by a scan of its pages), adds each of `known` the file no
// longer tells, moves the damaged file aside as <index>.damaged, creates the
// tags in a new file and checks it. When every tag the file held was made
// again, the damaged copy is deleted; otherwise it stays, and each tag lost
// (its name or definition gone, a key this engine cannot compute, a
// descending tag) is named in `lost`. On failure the damaged file is put
// back. Never throws: every failure is in the report.
RebuildReport rebuildIndexFile(std::string_view tableFile, const std::vector<TagDefinition>& known);

}  // namespace dbfcdx
