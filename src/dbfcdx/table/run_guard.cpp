// The run guard: one byte of a shared table file, locked exclusively.
#include "dbfcdx/engine.h"
#include "dbfcdx/lock_scheme.h"
#include "platform/platform.h"

namespace dbfcdx {

struct RunGuard::Impl {
    platform::File file;
    bool held = false;
    OpenRefusal refusal;
};

RunGuard::RunGuard(std::string_view tableFile, std::chrono::milliseconds patience,
                   const std::function<void()>& onLongWait)
    : impl_(std::make_unique<Impl>()) {
    const std::string name(tableFile);
    platform::Result<platform::File> opened = platform::File::open(name, platform::Share::Shared, false);
    if (!opened.ok()) {
        // Held exclusively elsewhere or refused: the open of the table that
        // follows fails the same way, and the run reports it there. Kept for
        // a refusal that has passed by then: the table must not be used
        // unguarded.
        if (opened.status().sharingConflict() || opened.status().accessDenied()) {
            impl_->refusal = OpenRefusal{name, opened.osCode()};
            return;
        }
        throw RuntimeError::openError(name, opened.osCode());
    }
    impl_->file = std::move(*opened);
    const platform::Status locked =
        impl_->file.lockPatiently(locks::kRunGuardOffset, 1, platform::LockKind::Exclusive, patience, onLongWait);
    if (!locked.ok()) throw RuntimeError::lockError(name, locked.osCode());
    impl_->held = true;
}

// The guard byte goes with the file's close; a file only locked, never
// written through, loses nothing when its close fails.
RunGuard::~RunGuard() = default;

bool RunGuard::held() const { return impl_->held; }
const OpenRefusal& RunGuard::refusal() const { return impl_->refusal; }

}  // namespace dbfcdx
