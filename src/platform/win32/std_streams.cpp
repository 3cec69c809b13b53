// The standard streams at start: a missing standard handle (no console, the
// stream closed by whoever started the program) is replaced by the null
// device, so report writes go nowhere quietly and no table ever takes it.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace platform {

void guardStandardStreams() {
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE h = ::GetStdHandle(which);
        if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
        const HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, win32::kShareShared, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (null != INVALID_HANDLE_VALUE) ::SetStdHandle(which, null);
    }
    // A reader that went away makes WriteFile fail (ERROR_NO_DATA); the
    // console ignores it, and Windows raises no signal for it.
}

}  // namespace platform
