// Sharing modes and byte-range locks.
//
// Locks are open-file-description ("OFD") locks on Linux (F_OFD_SETLK,
// F_OFD_SETLKW): they belong to one open of a file, not to the process, so
//   - they conflict with other processes' POSIX record locks (F_SETLK) on the
//     same bytes, which is what other programs sharing the tables use;
//   - two opens of one file inside this process conflict with each other;
//   - closing another descriptor of the same file does not drop them.
// Where the OS has no OFD locks, classic process-wide record locks are used;
// the last two points then do not hold.
//
// Sharing modes ride on the same mechanism: one reserved byte, far beyond any
// byte the tables lock (they lock offsets up to 0x7FFFFFFF plus lengths below
// 4 GiB), is locked by every open of a file:
//
//   kShareLockOffset = 0x7FFFFFFF00000000, length 1
//     shared open     read (shared) lock, tried once
//     exclusive open  write (exclusive) lock, tried once
//
// so a shared open conflicts only with an exclusive one, and an exclusive
// open with any other open. The lock lives as long as the open. Byte-range
// locks asked for by callers must end before this byte.
#include <fcntl.h>

#include <cerrno>

#include "platform/posix/posix_internal.h"

namespace platform::posix {

namespace {

constexpr int64_t kShareLockOffset = 0x7FFFFFFF00000000LL;
constexpr int64_t kShareLockLength = 1;

#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kSetLockWait = F_OFD_SETLKW;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kSetLockWait = F_SETLKW;
#endif

}  // namespace

int rangeLock(int fd, int64_t offset, int64_t length, short type, bool wait) {
    if (offset < 0 || length <= 0 || offset > kShareLockOffset - length) return EINVAL;
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    fl.l_pid = 0;  // required by OFD locks
    for (;;) {
        if (::fcntl(fd, wait ? kSetLockWait : kSetLock, &fl) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

int takeShareLock(int fd, bool exclusive) {
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kShareLockOffset;
    fl.l_len = kShareLockLength;
    fl.l_pid = 0;
    for (;;) {
        if (::fcntl(fd, kSetLock, &fl) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

bool isLockConflict(int err) { return err == EAGAIN || err == EACCES; }

}  // namespace platform::posix
