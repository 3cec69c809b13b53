// The tag definitions of an index file too damaged to open: what a rebuild
// of the whole file can be made from.
//
// Read in the order that trusts the file most:
// 1. through the tag directory the file header points at, reading only the
//    directory's tree and the tag headers it names (a kill in the middle of a
//    write leaves those intact: they are written before anything points at
//    them, or never rewritten after the tag is made);
// 2. when the file header or the directory's tree is damaged, by a scan of
//    every page for tag headers (signature, options, key length and an
//    expression pool whose texts end where their lengths say) and for leaves
//    of a tag directory naming them. A tag header no directory leaf names
//    comes back without a name: its definition is known, the name the
//    programs look it up by is not.
// A file cut short keeps only what lies before the cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbfcdx {

struct SalvagedTag {
    std::string name;  // upper-case; empty when no directory names it
    std::string keyText;
    std::string forText;
    bool unique = false;
    bool descending = false;
    uint32_t headerOffset = 0;
};

struct SalvagedTags {
    std::vector<SalvagedTag> tags;  // in the order of their header offsets
    bool fromDirectory = false;     // read through the file header's tag directory
    std::string directoryProblem;   // why the directory could not be read (when it could not)
    int64_t fileSize = -1;          // -1 when the file could not be opened
};

SalvagedTags salvageTagDefinitions(const std::string& indexFile);

}  // namespace dbfcdx
