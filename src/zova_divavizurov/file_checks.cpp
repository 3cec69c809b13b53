/*
 * Both looks mark their call site before touching the disk, so an error thrown through cannotTell
 * finds the caller's place already in the routine trace.
 */
#include "zova_divavizurov/file_checks.h"

#include "dbfcdx/error.h"

namespace zova {

void cannotTell(const std::string& file, const platform::Status& failure) {
    throw dbfcdx::RuntimeError::openError(file, failure.osCode());
}

bool fileThere(const std::string& file, CallSite at) {
    markCallSite(at);
    const platform::Result<bool> exists = platform::fileExists(file);
    if (!exists.ok()) cannotTell(file, exists.status());
    return *exists;
}

std::optional<platform::DirEntry> listedFile(const std::string& file, CallSite at) {
    markCallSite(at);
    platform::Result<platform::DirEntry> listed = platform::listFile(file);
    // This test must precede the ok() test, which throws for whatever failure remains.
    if (listed.notFound()) return std::nullopt;
    if (!listed.ok()) cannotTell(file, listed.status());
    return std::move(*listed);
}

}  // namespace zova
