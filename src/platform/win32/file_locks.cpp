// Byte-range locks of platform::File on Windows (LockFileEx, UnlockFileEx).
//
// Locks belong to one open (one handle): they conflict with other programs'
// locks and with other opens of the same file in this program, and closing
// another handle of the same file leaves them alone. Offsets are 64-bit; a
// range must end at or below 2^63 - 1, as elsewhere.
//
// Windows locks differ from the record locks of the other platforms in three
// ways this file hides, so the table engine sees one behaviour everywhere:
//   - locking bytes this open already holds: Windows refuses an exclusive
//     lock over them (or, when asked to wait, waits for itself forever).
//     Here the same range with the same kind succeeds at once, and a
//     different kind converts it: the old lock is released and the new one
//     taken. The conversion is not atomic: between the two steps another
//     program may take the bytes. When a conversion tried once fails, the
//     old lock is taken back (tried once as well);
//   - unlocking: Windows unlocks only a range exactly as locked and fails on
//     bytes not locked. Here unlocking releases whatever this open holds in
//     the range and succeeds when nothing was held; the parts of a held
//     range outside it are locked again right away (not atomically either;
//     the table engine always unlocks exactly what it locked);
//   - closing: Windows frees a closed handle's locks only after a while, so
//     close() releases them first.
// A lock that another open holds fails with ERROR_LOCK_VIOLATION (33).
#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/win32/win32_file.h"

namespace platform {

using namespace win32;

namespace {

bool validRange(uint64_t offset, uint64_t length) {
    constexpr uint64_t kMaxEnd = static_cast<uint64_t>(INT64_MAX);
    return length > 0 && offset <= kMaxEnd && length <= kMaxEnd - offset;
}

}  // namespace

DWORD File::Impl::osLock(uint64_t offset, uint64_t length, bool exclusive, bool wait) {
    OVERLAPPED at = positionAt(offset);
    DWORD flags = exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
    const DWORD low = static_cast<DWORD>(length & 0xFFFFFFFFu), high = static_cast<DWORD>(length >> 32);
    if (::LockFileEx(handle, flags, 0, low, high, &at)) return 0;
    const DWORD error = ::GetLastError();
    return error == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : error;
}

DWORD File::Impl::osUnlock(uint64_t offset, uint64_t length) {
    OVERLAPPED at = positionAt(offset);
    const DWORD low = static_cast<DWORD>(length & 0xFFFFFFFFu), high = static_cast<DWORD>(length >> 32);
    return ::UnlockFileEx(handle, 0, low, high, &at) ? 0 : ::GetLastError();
}

DWORD File::Impl::releaseRange(uint64_t offset, uint64_t length, std::vector<HeldLock>* released) {
    const uint64_t end = offset + length;
    std::vector<HeldLock> keep;
    DWORD firstError = 0;
    std::vector<HeldLock> held;
    held.swap(locks);
    for (const HeldLock& h : held) {
        if (h.end() <= offset || h.offset >= end) {
            keep.push_back(h);
            continue;
        }
        if (const DWORD error = osUnlock(h.offset, h.length); error != 0) {
            keep.push_back(h);  // still held as far as we know
            if (firstError == 0) firstError = error;
            continue;
        }
        // The parts outside the range stay locked: take them again.
        if (h.offset < offset && osLock(h.offset, offset - h.offset, h.exclusive, false) == 0)
            keep.push_back({h.offset, offset - h.offset, h.exclusive});
        if (h.end() > end && osLock(end, h.end() - end, h.exclusive, false) == 0)
            keep.push_back({end, h.end() - end, h.exclusive});
        if (released != nullptr) {
            const uint64_t from = std::max(h.offset, offset), to = std::min(h.end(), end);
            released->push_back({from, to - from, h.exclusive});
        }
    }
    locks = std::move(keep);
    return firstError;
}

void File::Impl::releaseAllLocks() {
    for (const HeldLock& h : locks) osUnlock(h.offset, h.length);
    locks.clear();
}

Status File::lock(uint64_t offset, uint64_t length, LockKind kind, bool wait) {
    if (!isOpen()) return failure(ERROR_INVALID_HANDLE);
    if (!validRange(offset, length)) return failure(ERROR_INVALID_PARAMETER);
    const bool exclusive = kind == LockKind::Exclusive;
    for (const HeldLock& h : impl_->locks)
        if (h.offset == offset && h.length == length && h.exclusive == exclusive) return Status();

    std::vector<HeldLock> replaced;
    if (const DWORD error = impl_->releaseRange(offset, length, &replaced); error != 0) return failure(error);
    const DWORD error = impl_->osLock(offset, length, exclusive, wait);
    if (error == 0) {
        impl_->locks.push_back({offset, length, exclusive});
        return Status();
    }
    for (const HeldLock& r : replaced)  // a refused conversion keeps the old lock where it can
        if (impl_->osLock(r.offset, r.length, r.exclusive, false) == 0) impl_->locks.push_back(r);
    return failure(error);
}

// The wait itself is the OS's (a blocking LockFileEx); a second thread
// waits for the patience on an event the end of the wait sets, so it never
// outlives the wait, whatever the clock does (Wine under a frozen clock
// never ends a sleep, and never times out this wait either).
Status File::lockPatiently(uint64_t offset, uint64_t length, LockKind kind, std::chrono::milliseconds patience,
                           const std::function<void()>& onLongWait) {
    const Status once = lock(offset, length, kind, false);
    if (!once.lockConflict()) return once;
    const HANDLE ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ended == nullptr) return lock(offset, length, kind, true);  // no event: waited without a word
    std::mutex saying;
    bool over = false;
    std::thread teller([&] {
        if (::WaitForSingleObject(ended, static_cast<DWORD>(patience.count())) != WAIT_TIMEOUT) return;
        const std::lock_guard<std::mutex> hold(saying);
        if (!over && onLongWait) onLongWait();
    });
    const Status waited = lock(offset, length, kind, true);
    {
        const std::lock_guard<std::mutex> hold(saying);
        over = true;
    }
    ::SetEvent(ended);
    teller.join();
    ::CloseHandle(ended);
    return waited;
}

Status File::unlock(uint64_t offset, uint64_t length) {
    if (!isOpen()) return failure(ERROR_INVALID_HANDLE);
    if (!validRange(offset, length)) return failure(ERROR_INVALID_PARAMETER);
    if (const DWORD error = impl_->releaseRange(offset, length, nullptr); error != 0) return failure(error);
    return Status();
}

}  // namespace platform
