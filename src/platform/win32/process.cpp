// The running program: its executable and its working directory.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace platform {

namespace {

std::string& programName() {
    static std::string name;
    return name;
}

}  // namespace

void setProgramName(std::string_view argv0) { programName() = std::string(argv0); }

// The Windows heap keeps freed blocks for reuse by itself.
void keepFreedMemory() {}

std::string executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return programName();
        if (n < buffer.size()) {  // a name filling the buffer may be cut short
            buffer.resize(n);
            return win32::toNarrow(buffer);
        }
        if (buffer.size() >= 32768) return programName();  // longer than any Windows path
        buffer.resize(buffer.size() * 2);
    }
}

// A drive's root keeps its separator ("C:\"): "C:" alone would name the
// drive's own current directory instead.
Result<std::string> workingDirectory() {
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return win32::lastFailure();
    std::wstring buffer(needed, L'\0');
    const DWORD n = ::GetCurrentDirectoryW(needed, buffer.data());
    if (n == 0) return win32::lastFailure();
    if (n >= needed) return win32::failure(ERROR_INSUFFICIENT_BUFFER);  // changed meanwhile
    buffer.resize(n);
    const bool driveRoot = buffer.size() == 3 && buffer[1] == L':';
    if (!driveRoot && buffer.size() > 1 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
    return win32::toNarrow(buffer);
}

}  // namespace platform
