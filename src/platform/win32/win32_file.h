// The state behind platform::File on Windows, shared by file.cpp (opening and
// I/O) and file_locks.cpp (byte-range locks).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace platform {

namespace win32 {

// One byte range this open holds locked.
struct HeldLock {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool exclusive = false;
    uint64_t end() const { return offset + length; }
};

// An OVERLAPPED naming a file position, for positioned reads, writes and locks
// on a handle opened for ordinary (synchronous) I/O.
inline OVERLAPPED positionAt(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace win32

struct File::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path;
    // What this open holds locked, one entry per range as taken. Windows
    // unlocks only exactly the ranges it locked, refuses a second lock over
    // bytes the same handle holds and would wait forever for one; the list
    // lets lock() and unlock() behave as they do elsewhere.
    std::vector<win32::HeldLock> locks;

    // Takes over a freshly opened handle.
    void adopt(HANDLE h, std::string_view name) {
        handle = h;
        path = std::string(name);
        locks.clear();
    }

    // 0 or the Windows error code.
    DWORD osLock(uint64_t offset, uint64_t length, bool exclusive, bool wait);
    DWORD osUnlock(uint64_t offset, uint64_t length);
    // Unlocks every held byte in [offset, offset + length); parts of held
    // ranges outside it stay locked. The parts released are added to
    // `released` when given.
    DWORD releaseRange(uint64_t offset, uint64_t length, std::vector<win32::HeldLock>* released);
    void releaseAllLocks();
};

}  // namespace platform
