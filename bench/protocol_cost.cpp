// The time the sharing rules alone cost: the lock, read and write calls that
// a shared seek, a shared append with its index upkeep and a record update
// must make, replayed against scratch files with no table logic around them.
//
// Every program that shares the balance table with the chain's other
// programs makes at least these calls, so their time is a floor below which
// no run can go on this machine, whatever the rest of the work costs:
//
//   seek    index read lock, index header words re-read, unlock          (3)
//   append  append lock, file size, previous record lock released, new
//           record locked, blank record and header count written, append
//           lock released; then, when the record is written back: index
//           write lock, header words re-read, record, leaf page and index
//           header written, unlock                                       (13)
//   update  previous record lock released, record locked and re-read,
//           record written back                                           (4)
//
//   protocol_cost SCRATCH_DIR SEEKS APPENDS UPDATES
//
// Prints "protocol SECONDS" and one line per kind: "kind COUNT SECONDS".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lock offsets of a table whose production index is open, and of its index.
constexpr uint64_t kAppendLock = 0x7FFFFFFE;
constexpr uint64_t kIndexLock = 0x7FFFFFFE;
constexpr size_t kRecordLength = 180;  // a balance row
constexpr size_t kHeaderLength = 609;
constexpr size_t kPageSize = 512;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

platform::File makeFile(const std::string& path, size_t size) {
    platform::Result<platform::File> f = platform::File::create(path, platform::Share::Shared);
    if (!f.ok()) {
        std::fprintf(stderr, "protocol_cost: cannot create %s (%d)\n", path.c_str(), f.osCode());
        std::exit(1);
    }
    std::vector<char> zeros(size, 0);
    if (const platform::Status written = f->writeAt(0, zeros.data(), zeros.size()); !written.ok()) {
        std::fprintf(stderr, "protocol_cost: cannot write %s (%d)\n", path.c_str(), written.osCode());
        std::exit(1);
    }
    return std::move(*f);
}

void check(const platform::Status& done, const char* what) {
    if (!done.ok()) {
        std::fprintf(stderr, "protocol_cost: %s failed\n", what);
        std::exit(1);
    }
}

void checkRead(const platform::Result<size_t>& got, size_t want, const char* what) {
    if (!got.ok() || *got != want) {
        std::fprintf(stderr, "protocol_cost: %s failed\n", what);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: protocol_cost SCRATCH_DIR SEEKS APPENDS UPDATES\n");
        return 2;
    }
    const std::string dir = argv[1];
    const long seeks = std::atol(argv[2]), appends = std::atol(argv[3]), updates = std::atol(argv[4]);
    platform::File table = makeFile(dir + "/protocol_cost.dbf", kHeaderLength + kRecordLength);
    platform::File index = makeFile(dir + "/protocol_cost.cdx", 64 * kPageSize);
    char header[12], page[kPageSize] = {}, record[kRecordLength] = {};
    using platform::LockKind;

    auto t = Clock::now();
    for (long i = 0; i < seeks; ++i) {
        check(index.lock(kIndexLock, 1, LockKind::Shared, true), "index read lock");
        checkRead(index.readAt(4, header, 8), 8, "index header read");
        check(index.unlock(kIndexLock, 1), "index unlock");
    }
    const double seekSeconds = since(t);

    t = Clock::now();
    for (long n = 1; n <= appends; ++n) {
        check(table.lock(kAppendLock, 1, LockKind::Exclusive, true), "append lock");
        check(table.size().status(), "file size");
        if (n > 1) check(table.unlock(kAppendLock - uint64_t(n - 1), 1), "record unlock");
        check(table.lock(kAppendLock - uint64_t(n), 1, LockKind::Exclusive, false), "record lock");
        const uint64_t at = kHeaderLength + uint64_t(n - 1) * kRecordLength;
        check(table.writeAt(at, record, kRecordLength), "blank record write");
        check(table.writeAt(4, header, 4), "header count write");
        check(table.unlock(kAppendLock, 1), "append unlock");

        check(index.lock(kIndexLock, 1, LockKind::Exclusive, true), "index write lock");
        checkRead(index.readAt(4, header, 8), 8, "index header read");
        check(table.writeAt(at, record, kRecordLength), "record write");
        check(index.writeAt(kPageSize * uint64_t(2 + n % 60), page, kPageSize), "leaf write");
        check(index.writeAt(0, page, kPageSize), "index header write");
        check(index.unlock(kIndexLock, 1), "index unlock");
    }
    if (appends > 0) check(table.unlock(kAppendLock - uint64_t(appends), 1), "record unlock");
    const double appendSeconds = since(t);

    t = Clock::now();
    for (long n = 1; n <= updates; ++n) {
        const uint64_t lockAt = kAppendLock - uint64_t(n % 1000 + 1);
        if (n > 1) check(table.unlock(kAppendLock - uint64_t((n - 1) % 1000 + 1), 1), "record unlock");
        check(table.lock(lockAt, 1, LockKind::Exclusive, false), "record lock");
        checkRead(table.readAt(kHeaderLength, record, kRecordLength), kRecordLength, "record re-read");
        check(table.writeAt(kHeaderLength, record, kRecordLength), "record write");
    }
    const double updateSeconds = since(t);

    (void)table.close();  // scratch files, removed next
    (void)index.close();
    (void)platform::removeFile(dir + "/protocol_cost.dbf");  // scratch files
    (void)platform::removeFile(dir + "/protocol_cost.cdx");
    std::printf("protocol %.4f\n", seekSeconds + appendSeconds + updateSeconds);
    std::printf("seek %ld %.4f\nappend %ld %.4f\nupdate %ld %.4f\n", seeks, seekSeconds, appends, appendSeconds,
                updates, updateSeconds);
    return 0;
}
