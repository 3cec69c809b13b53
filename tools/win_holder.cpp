// win_holder: another program of the chain holding a file, for the
// whole-program tests. Built on every platform through the platform layer;
// the tests use its Windows build when the program runs under Wine, where
// sharing modes live in the Wine server and only a Windows program can hold
// them (a Linux process's record locks cannot stand in for an open there).
//
//   win_holder <file> <shared|exclusive> [<offset> <length>]...
//
// Opens an existing file read-write with the given sharing (an exclusive
// opener refuses every other open of the file; a shared one refuses only
// exclusive opens), then takes an exclusive lock on each byte range given,
// trying once. Then it prints "ready" on a line of its own and holds
// everything until its standard input reaches end of file (the test closes
// the pipe), and exits 0.
//
// Failures print one line and exit 1: "open <status> <os code>" when the file
// cannot be opened, "lock <offset> <os code>" when a range is locked elsewhere.
// Exit 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "%s\nusage: win_holder <file> <shared|exclusive> [<offset> <length>]...\n", why);
    std::exit(2);
}

uint64_t number(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0') usage("not a number");
    return value;
}

const char* statusName(const platform::Status& status) {
    if (status.ok()) return "ok";
    if (status.sharingConflict()) return "sharing";
    if (status.accessDenied()) return "denied";
    return "failed";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (argc - 3) % 2 != 0) usage("wrong number of arguments");
    const std::string mode = argv[2];
    if (mode != "shared" && mode != "exclusive") usage("sharing must be shared or exclusive");
    const auto share = mode == "exclusive" ? platform::Share::Exclusive : platform::Share::Shared;
    struct Range {
        uint64_t offset, length;
    };
    std::vector<Range> ranges;
    for (int i = 3; i + 1 < argc; i += 2) ranges.push_back({number(argv[i]), number(argv[i + 1])});

    platform::Result<platform::File> file = platform::File::open(argv[1], share, false);
    if (!file.ok()) {
        platform::writeStdout("open " + std::string(statusName(file.status())) + " " + std::to_string(file.osCode()) +
                              "\n");
        return 1;
    }
    for (const Range& r : ranges) {
        if (const platform::Status locked = file->lock(r.offset, r.length, platform::LockKind::Exclusive, false);
            !locked.ok()) {
            platform::writeStdout("lock " + std::to_string(r.offset) + " " + std::to_string(locked.osCode()) + "\n");
            return 1;
        }
    }
    platform::writeStdout("ready\n");
    // Held until the other end closes our standard input.
    while (std::getchar() != EOF) {
    }
    return 0;
}
