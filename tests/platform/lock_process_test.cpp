// Sharing modes and byte-range locks between two processes: the test holds
// one side, the helper process lock_child the other.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "test_dir.h"

// Runs the sharing and lock checks between this process and a spawned helper, so that conflicts
// come from two real processes. Child starts the helper with its stdin and stdout on pipes, and a
// test goes on only after reading "ready", which tells it that the other side holds its file or
// lock. "release" on the pipe frees a held range, and closing the pipe ends the helper. Waiting
// locks run on a second thread, so the test can look at their state while they are blocked.
extern char** environ;

namespace {

using platform::File;
using platform::LockKind;
using platform::Share;

// The helper is looked up beside the running test binary, so the working directory of the test run
// does not matter.
std::string childProgram() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lock_child").string();
}

// lock_child with a pipe to its stdin and one from its stdout.
class Child {
public:
    // The arguments are taken by value because posix_spawn wants writable char pointers. They
    // point into these strings, which therefore have to live until the spawn has returned.
    explicit Child(std::vector<std::string> args) {
        args.insert(args.begin(), childProgram());
        int in[2], out[2];
        // On failure pid_ stays -1 and started() answers false.
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // If the child kept the write end of its own input pipe, its read loop would never see the
        // end of input.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number and leaves the pid unspecified on failure, so it is
        // set back to -1 here.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The test's copies of the child's ends must go: with out[1] still open here, readLine()
        // would block instead of ending when the child dies.
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Child() {
        closeInput();
        if (pid_ > 0) {
            // A child that hangs would block the wait in finish(). After an earlier finish() pid_
            // is -1, so no signal goes to a pid that may have been reused.
            kill(pid_, SIGKILL);
            finish();
        }
        if (fromChild_ >= 0) close(fromChild_);
    }

    bool started() const { return pid_ > 0; }
    // One line of its output, without the line end ("" at its end).
    std::string readLine() {
        std::string line;
        // Reading single bytes leaves everything behind the line end in the pipe for the next
        // call.
        char c;
        while (read(fromChild_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void writeLine(const std::string& line) {
        const std::string bytes = line + "\n";
        // A fatal assertion returns from its function, which must be void. It leaves only
        // writeLine(), not the calling test.
        ASSERT_EQ(write(toChild_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeInput() {
        if (toChild_ >= 0) close(toChild_);
        // finish() and the destructor both come through here; the -1 keeps the descriptor from
        // being closed twice.
        toChild_ = -1;
    }
    // Ends its input and waits for it; its exit code.
    int finish() {
        closeInput();
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        // A child that died of a signal has no exit code and gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
};

constexpr uint64_t kOffset = 0x7FFFFFFEu;  // a record lock offset of the kind the tables use

TEST(TwoProcesses, LockHeldElsewhereRefusesAtOnceAndMakesAWaitingLockWait) {
    TestDir dir;
    dir.write("t.dbf", "x");
    Child child({"lock", dir / "t.dbf", std::to_string(kOffset), "1"});
    ASSERT_TRUE(child.started());
    // By now the child has also opened and closed other descriptors of the file.
    ASSERT_EQ(child.readLine(), "ready");

    // Opened under another letter case, it must still be the same file, or the lock below would
    // meet no conflict.
    platform::Result<File> opened = File::open(dir / "T.DBF", Share::Shared, false);
    ASSERT_TRUE(opened.ok());
    File& f = *opened;
    // 33 is the Windows lock violation code, which the platform layer reports on this system too.
    EXPECT_EQ(f.lock(kOffset, 1, LockKind::Exclusive, false).osCode(), 33);
    EXPECT_TRUE(f.lock(kOffset, 1, LockKind::Shared, false).lockConflict());
    EXPECT_TRUE(f.lock(kOffset + 1, 1, LockKind::Exclusive, false).ok());  // other bytes are free

    std::atomic<bool> granted{false};
    std::thread waiter([&] { granted = f.lock(kOffset, 1, LockKind::Exclusive, true).ok(); });
    // Gives the waiter time to reach the lock and block there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(granted) << "the waiting lock was granted while the other process held it";
    child.writeLine("release");
    EXPECT_EQ(child.readLine(), "released");
    waiter.join();
    EXPECT_TRUE(granted);
    EXPECT_EQ(child.finish(), 0);
}

TEST(TwoProcesses, APatientLockSaysOnceThatItWaitsAndIsGrantedWhenFreed) {
    TestDir dir;
    dir.write("t.dbf", "x");
    platform::Result<File> opened = File::open(dir / "t.dbf", Share::Shared, false);
    ASSERT_TRUE(opened.ok());
    // Atomic because lockPatiently runs on the waiter thread below while this thread reads the
    // count.
    std::atomic<int> said{0};
    const auto say = [&] { ++said; };
    // Free: granted at once, nothing said.
    ASSERT_TRUE(opened->lockPatiently(kOffset, 1, LockKind::Exclusive, std::chrono::milliseconds(100), say).ok());
    ASSERT_TRUE(opened->unlock(kOffset, 1).ok());
    EXPECT_EQ(said, 0);

    Child child({"lock", dir / "t.dbf", std::to_string(kOffset), "1"});
    ASSERT_EQ(child.readLine(), "ready");
    std::atomic<bool> granted{false};
    std::thread waiter([&] {
        granted = opened->lockPatiently(kOffset, 1, LockKind::Exclusive, std::chrono::milliseconds(100), say).ok();
    });
    // This is six times the 100 ms given to lockPatiently, so a notice repeated at that interval
    // would push the count above 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(said, 1);
    EXPECT_FALSE(granted);
    child.writeLine("release");
    EXPECT_EQ(child.readLine(), "released");
    waiter.join();
    EXPECT_TRUE(granted);
    EXPECT_EQ(said, 1);
    EXPECT_EQ(child.finish(), 0);
}

TEST(TwoProcesses, LockHeldHereIsSeenByTheOtherProcess) {
    TestDir dir;
    dir.write("t.dbf", "x");
    platform::Result<File> f = File::open(dir / "t.dbf", Share::Shared, false);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f->lock(kOffset, 1, LockKind::Shared, false).ok());
    {
        Child child({"trylock", dir / "t.dbf", std::to_string(kOffset), "1"});
        // The helper asks for an exclusive lock, which the shared lock held here must refuse.
        EXPECT_EQ(child.readLine(), "refused 33");
        EXPECT_EQ(child.finish(), 0);
    }
    ASSERT_TRUE(f->unlock(kOffset, 1).ok());
    Child child({"trylock", dir / "t.dbf", std::to_string(kOffset), "1"});
    EXPECT_EQ(child.readLine(), "locked");
}

TEST(TwoProcesses, ClassicRecordLocksOfOtherProgramsConflict) {
    TestDir dir;
    dir.write("t.dbf", "x");
    // Locks bytes 1000 to 1009: 1005 below lies inside the range, 1010 is the first byte after it.
    Child child({"posix", dir / "t.dbf", "1000", "10"});
    ASSERT_EQ(child.readLine(), "ready");
    platform::Result<File> f = File::open(dir / "t.dbf", Share::Shared, false);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->lock(1005, 1, LockKind::Exclusive, false).osCode(), 33);
    EXPECT_TRUE(f->lock(1010, 1, LockKind::Exclusive, false).ok());
    EXPECT_EQ(child.finish(), 0);  // its close releases the lock
    EXPECT_TRUE(f->lock(1005, 1, LockKind::Exclusive, false).ok());
}

TEST(TwoProcesses, SharingModes) {
    TestDir dir;
    dir.write("t.dbf", "x");
    {
        // The block's end destroys the Child, which kills and reaps the helper, so its mode is
        // gone before the next block opens the file.
        Child exclusive({"exclusive", dir / "t.dbf"});
        ASSERT_EQ(exclusive.readLine(), "ready");
        const platform::Result<File> refused = File::open(dir / "t.dbf", Share::Shared, false);
        EXPECT_TRUE(refused.status().sharingConflict());
        EXPECT_EQ(refused.osCode(), 32);
        // Opening for reading only does not get past an exclusive holder either.
        EXPECT_TRUE(File::open(dir / "t.dbf", Share::Shared, true).status().sharingConflict());
        EXPECT_TRUE(platform::readWholeFile(dir / "t.dbf").status().sharingConflict());
    }
    {
        Child shared({"shared", dir / "t.dbf"});
        ASSERT_EQ(shared.readLine(), "ready");
        EXPECT_TRUE(File::open(dir / "t.dbf", Share::Exclusive, false).status().sharingConflict());
        const platform::Result<File> f = File::open(dir / "t.dbf", Share::Shared, false);
        EXPECT_TRUE(f.ok());
        Child second({"exclusive", dir / "t.dbf"});
        // 32 is the Windows sharing violation code.
        EXPECT_EQ(second.readLine(), "conflict 32");
    }
    // The other process has ended: its modes are gone.
    EXPECT_TRUE(File::open(dir / "t.dbf", Share::Exclusive, false).ok());
}

}  // namespace
