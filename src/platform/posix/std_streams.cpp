// The standard streams at start: a closed descriptor 0, 1 or 2 would be the
// next number open() hands out, so the first table opened would take it and
// the report would be written into the table.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {

namespace {

bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

void guardStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!isClosed(fd)) continue;
        // The lower numbers are open by now, so the null device gets this one;
        // dup2 makes sure of it all the same.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    // A reader that went away makes report writes fail with EPIPE, which the
    // console ignores; the run goes on to its normal end.
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
