// Helper process for the two-process tests: holds a file, a sharing mode or
// a byte-range lock for the test that starts it, and answers on stdout.
//
//   lock_child lock PATH OFFSET LENGTH    exclusive range lock via platform::File;
//                                         "release" on stdin unlocks it
//   lock_child posix PATH OFFSET LENGTH   classic POSIX record lock (F_SETLK), as
//                                         other programs take it
//   lock_child trylock PATH OFFSET LENGTH tries the lock once, says "locked" or
//                                         "refused N", ends
//   lock_child shared|exclusive PATH      opens the file in that sharing mode
//
// Prints "ready" once it holds what it was asked for, then waits; it ends at
// end of input on stdin.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/platform.h"

namespace {

void say(const std::string& line) { platform::writeStdout(line + "\n"); }

void waitForEnd() {
    std::string line;
    while (std::getline(std::cin, line)) {}
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const std::string mode = argv[1], path = argv[2];
    const uint64_t offset = argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 0;
    const uint64_t length = argc > 4 ? std::strtoull(argv[4], nullptr, 0) : 0;
    if (mode == "shared" || mode == "exclusive") {
        const platform::Result<platform::File> f = platform::File::open(
            path, mode == "shared" ? platform::Share::Shared : platform::Share::Exclusive, false);
        say(f.ok() ? "ready" : "conflict " + std::to_string(f.osCode()));
        waitForEnd();
        return 0;
    }
    if (mode == "posix") {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(offset);
        fl.l_len = static_cast<off_t>(length);
        if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) return say("refused"), 2;
        say("ready");
        waitForEnd();
        return 0;
    }

    platform::Result<platform::File> opened = platform::File::open(path, platform::Share::Shared, false);
    if (!opened.ok()) return 3;
    platform::File& f = *opened;
    const platform::Status locked = f.lock(offset, length, platform::LockKind::Exclusive, false);
    if (mode == "trylock") {
        say(locked.ok() ? "locked" : "refused " + std::to_string(locked.osCode()));
        return 0;
    }
    if (!locked.ok()) return say("refused"), 2;
    {
        // Other descriptors of the same file come and go; the lock must stay.
        platform::Result<platform::File> other = platform::File::open(path, platform::Share::Shared, true);
        if (other.ok()) (void)other->close();  // opened or not, it closes
        ::close(::open(path.c_str(), O_RDONLY));
        (void)platform::readWholeFile(path);  // only its open and close matter here
    }
    say("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "release") {
            say(f.unlock(offset, length).ok() ? "released" : "unlock failed");
        }
    }
    return 0;
}
