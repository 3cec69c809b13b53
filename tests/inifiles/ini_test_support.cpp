/*
 * Gives the INI tests real files to load and a view of what reaches standard error. loadText
 * writes its bytes into a ScratchDir and hands the path to TIniFile::New, so the directory must
 * exist before the load. StderrCapture points descriptor 2 at a temporary file until text() or the
 * destructor puts the old one back.
 */
#include "ini_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace inifiles::testing {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zova_ini_XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void writeBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

StderrCapture::StderrCapture() {
    file_ = (std::filesystem::temp_directory_path() / "zova_ini_stderr_XXXXXX").string();
    const int fd = ::mkstemp(file_.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    savedFd_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
}

std::string StderrCapture::text() {
    if (savedFd_ >= 0) {
        ::dup2(savedFd_, 2);
        ::close(savedFd_);
        // Marks the capture as ended, so later calls return the stored text.
        savedFd_ = -1;
        captured_ = readBytes(file_);
        ::unlink(file_.c_str());
    }
    return captured_;
}

StderrCapture::~StderrCapture() { text(); }

std::unique_ptr<TIniFile> loadText(const ScratchDir& dir, std::string_view bytes, std::string_view name) {
    const std::string path = dir.file(name);
    writeBytes(path, bytes);
    return TIniFile::New(path);
}

}  // namespace inifiles::testing
