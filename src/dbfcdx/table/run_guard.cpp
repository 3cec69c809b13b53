#include "dbfcdx/engine.h"
#include "dbfcdx/table/dbf_format.h"
#include "platform/platform.h"

namespace dbfcdx {

struct RunGuard::Impl {
    platform::File file;
    bool held = false;
};

RunGuard::RunGuard(std::string_view tableFile) : impl_(std::make_unique<Impl>()) {
    int osError = 0;
    if (platform::File::open(tableFile, platform::Share::Shared, false, impl_->file, osError) !=
        platform::OpenStatus::Ok)
        return;
    // Waits; an OS error leaves the run unguarded rather than stopped.
    impl_->held = impl_->file.lock(dbf::kRunGuardOffset, 1, platform::LockKind::Exclusive, true);
}

RunGuard::~RunGuard() = default;

bool RunGuard::held() const { return impl_->held; }

}  // namespace dbfcdx
