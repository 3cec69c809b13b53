// A scratch file name for a fuzz target, one per process (libFuzzer's -jobs
// and -fork run several processes side by side), removed at exit.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace zova::fuzz {

class ScratchDir {
public:
    ScratchDir() {
        std::random_device random;
        dir_ = std::filesystem::temp_directory_path() /
               ("zova_fuzz_" + std::to_string(random()) + "_" + std::to_string(random()));
        std::filesystem::create_directories(dir_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// The process's scratch directory, made at first use.
inline const ScratchDir& scratch() {
    static const ScratchDir dir;
    return dir;
}

}  // namespace zova::fuzz
