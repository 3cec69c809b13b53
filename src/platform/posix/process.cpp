// The running program: its executable, its working directory, its allocator.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace platform {

namespace {

std::string& programName() {
    static std::string name;
    return name;
}

}  // namespace

void setProgramName(std::string_view argv0) { programName() = std::string(argv0); }

void keepFreedMemory() {
    // Blocks up to the largest threshold glibc accepts come from the heap,
    // and the heap top is returned only beyond twice that much free memory.
    constexpr int kMmapThreshold = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, 2 * kMmapThreshold);
}

std::string executablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return programName();
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);  // possibly cut short: try a larger buffer
    }
}

Result<std::string> workingDirectory() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(buffer.find('\0'));
            return buffer;
        }
        if (errno != ERANGE) return posix::failure(errno);
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
