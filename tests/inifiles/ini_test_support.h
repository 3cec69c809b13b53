// Helpers for the INI tests: a scratch directory, whole-file reads and
// writes, and a capture of standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inifiles/tinifile.h"

namespace inifiles::testing {

// A fresh directory, removed with everything in it at the end of the scope.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

void writeBytes(const std::string& path, std::string_view bytes);
std::string readBytes(const std::string& path);
bool exists(const std::string& path);

// Everything written to file descriptor 2 while the object lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Stops capturing (once) and answers what was written.
    std::string text();

private:
    int savedFd_ = -1;
    std::string file_;
    std::string captured_;
};

// Loads `bytes` through a file, as TIniFile::New sees them.
std::unique_ptr<TIniFile> loadText(const ScratchDir& dir, std::string_view bytes, std::string_view name = "t.ini");

}  // namespace inifiles::testing
