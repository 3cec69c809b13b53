// Standard output and standard error: unbuffered, byte for byte. WriteFile
// on the standard handles passes the bytes on unchanged (no line-end
// translation, no code-page conversion); a missing handle (no console, output
// closed) makes the write a no-op.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace platform {

namespace {

void writeTo(DWORD which, std::string_view bytes) {
    const HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    win32::writeAll(h, bytes.data(), bytes.size());
}

}  // namespace

void writeStdout(std::string_view bytes) { writeTo(STD_OUTPUT_HANDLE, bytes); }

void writeStderr(std::string_view bytes) { writeTo(STD_ERROR_HANDLE, bytes); }

}  // namespace platform
