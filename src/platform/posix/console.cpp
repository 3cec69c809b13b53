// Standard output and standard error: unbuffered, byte for byte.
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace platform {

void writeStdout(std::string_view bytes) { posix::writeAll(STDOUT_FILENO, bytes.data(), bytes.size()); }

void writeStderr(std::string_view bytes) { posix::writeAll(STDERR_FILENO, bytes.data(), bytes.size()); }

}  // namespace platform
