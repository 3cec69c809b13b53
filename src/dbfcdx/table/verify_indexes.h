// Checks every tag of every open index file of a work area's table against
// the table: the tree must be sound (CdxFile::checkTag) and its entries must
// be exactly the (key, record number) pairs of the records passing the tag's
// FOR condition, deleted records included.
#pragma once

#include <string>
#include <vector>

#include "dbfcdx/engine.h"

namespace dbfcdx {

// The problems found, one text each ("<index file> tag <NAME>: ..."); empty
// when every tag is right. A pending change is written first; the record
// pointer stays where it was.
std::vector<std::string> verifyIndexes(WorkArea& area);

// A key for a report: in quotes when it is plain text, in hexadecimal otherwise.
std::string printableKey(const std::string& key);

}  // namespace dbfcdx
