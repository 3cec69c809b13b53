// The engine's rules for table and index file names and aliases.
//
// A name's directory part ends at its last "\", "/" or ":"; the rest is the
// base name, which has an extension when it holds a ".". Names reach the
// platform layer unchanged otherwise ("mem:_mov" is a directory "mem:" and a
// base name "_mov" here; the OS gets "mem:_mov.dbf").
#pragma once

#include <string>
#include <string_view>

namespace dbfcdx::names {

// Length of the directory part (up to and including the last separator).
size_t directoryLength(std::string_view name);
bool hasExtension(std::string_view name);
// The name with ext (".dbf", ".cdx") added when it has no extension.
std::string withDefaultExtension(std::string_view name, std::string_view ext);
// The base name without directory and extension.
std::string_view baseName(std::string_view name);
// Directory + base name without the extension.
std::string_view withoutExtension(std::string_view name);
// Letters, digits and "_", starting with a letter or "_".
bool validAlias(std::string_view alias);
// Single letters A-K and M name work areas and cannot be aliases.
bool reservedAlias(std::string_view alias);

}  // namespace dbfcdx::names
