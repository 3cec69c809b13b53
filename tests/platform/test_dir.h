// A fresh temporary directory per test, removed with its content afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// Gives a test its own directory, made by the constructor and deleted with its content by the
// destructor. Tests build full paths with the "/" operator, and the file helpers go through the
// standard library instead of the platform layer, so they check that layer independently.
class TestDir {
public:
    TestDir() {
        // Not const: mkdtemp replaces the X characters in place.
        std::string pattern = (std::filesystem::temp_directory_path() / "zova_platform_XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TestDir() {
        std::error_code ec;
        // A directory without owner rights could not be emptied.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same directory a second time.
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    // The directory itself, and names inside it ("/" separated).
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(*this / name).parent_path());
        std::ofstream(*this / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(*this / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool has(const std::string& name) const { return std::filesystem::exists(*this / name); }

private:
    std::string path_;
};
