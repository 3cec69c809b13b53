// The run guard: one byte of a shared table file, locked exclusively.
#include <algorithm>
#include <thread>

#include "dbfcdx/engine.h"
#include "dbfcdx/table/dbf_format.h"
#include "platform/platform.h"

namespace dbfcdx {

namespace {

// How often a waiting run tries the guard again before it says that it waits.
constexpr std::chrono::milliseconds kRetryEvery{50};

}  // namespace

struct RunGuard::Impl {
    platform::File file;
    bool held = false;
};

RunGuard::RunGuard(std::string_view tableFile, std::chrono::milliseconds patience,
                   const std::function<void()>& onLongWait)
    : impl_(std::make_unique<Impl>()) {
    const std::string name(tableFile);
    platform::Result<platform::File> opened = platform::File::open(name, platform::Share::Shared, false);
    if (!opened.ok()) {
        // Held exclusively elsewhere or refused: the open of the table that
        // follows fails the same way, and the run reports it there.
        if (opened.status().sharingConflict() || opened.status().accessDenied()) return;
        throw RuntimeError("DBFCDX", 1001, "Open error", name, opened.osCode());
    }
    impl_->file = std::move(*opened);
    // Tried at once, then again now and then until the patience runs out;
    // after that, said once, the wait goes on in the OS. The patience is
    // counted in tries, not read from a clock, which may stand still or
    // jump.
    const int64_t tries = std::max<int64_t>(1, patience / kRetryEvery);
    for (int64_t tried = 1;; ++tried) {
        const platform::Status lock = impl_->file.lock(dbf::kRunGuardOffset, 1, platform::LockKind::Exclusive, false);
        if (lock.ok()) {
            impl_->held = true;
            return;
        }
        if (!lock.lockConflict()) throw RuntimeError("DBFCDX", 1038, "Lock error", name, lock.osCode());
        if (tried >= tries) break;
        std::this_thread::sleep_for(kRetryEvery);
    }
    if (onLongWait) onLongWait();
    const platform::Status waited = impl_->file.lock(dbf::kRunGuardOffset, 1, platform::LockKind::Exclusive, true);
    if (!waited.ok()) throw RuntimeError("DBFCDX", 1038, "Lock error", name, waited.osCode());
    impl_->held = true;
}

// The guard byte goes with the file's close; a file only locked, never
// written through, loses nothing when its close fails.
RunGuard::~RunGuard() = default;

bool RunGuard::held() const { return impl_->held; }

}  // namespace dbfcdx
