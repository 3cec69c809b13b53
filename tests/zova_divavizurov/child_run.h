// Runs a helper program of these tests as a separate process, with its
// standard output and standard error captured apart.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

struct ChildResult {
    int exitCode = -1;
    std::string out, err;
};

// The directory of the running test executable, where the helpers are built.
inline std::filesystem::path testBinaryDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `command` (a shell command line) in `dir`; output files go to `dir` too.
inline ChildResult runIn(const std::filesystem::path& dir, const std::string& command) {
    const std::string line = "cd '" + dir.string() + "' && " + command + " >child.out 2>child.err";
    const int status = std::system(line.c_str());
    ChildResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(dir / "child.out");
    r.err = readFile(dir / "child.err");
    return r;
}

// A fresh temporary directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zova_program_XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
