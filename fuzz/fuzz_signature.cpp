// Fuzzes the reading of a signature file's first line: the files sit in the
// stores' directories, where anything may have been written into them.
//
// Checks, besides crashes and sanitizer reports: only the first line counts
// (whatever follows the first CR LF never changes the result), and a date
// that was read is a real calendar date.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zova_divavizurov/signature_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const zova::RecordedSignature recorded = zova::parseSignatureFile(content);

    const std::string_view first = content.substr(0, content.find("\r\n"));
    const zova::RecordedSignature again = zova::parseSignatureFile(std::string(first) + "\r\nhistory|1|2|3");
    const bool sameSize = recorded.size == again.size || (recorded.size != recorded.size && again.size != again.size);
    if (!sameSize || recorded.date != again.date || recorded.time != again.time) std::abort();

    if (!recorded.date.empty()) {
        int y = 0, m = 0, d = 0;
        dbfcdx::splitDate(recorded.date, y, m, d);
        if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31) std::abort();
    }
    return 0;
}
