/*
 * Gives the engine tests throwaway directories, small tables and raw access to file bytes, and
 * starts other programs through the shell. Tables are built through the engine and closed, after
 * which their bytes can be read or patched on disk. The helper process is expected beside the
 * running test binary, found through /proc, so this needs Linux. Background children are followed
 * through files they create, with waitForFile.
 */
#include "engine_support.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace enginetest {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        fs::path p = fs::temp_directory_path() / ("zova_engine_" + std::to_string(rd()));
        // False means that the directory already exists, so another number is tried; other
        // failures throw and end the loop.
        if (fs::create_directory(p)) {
            path_ = p.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing a filesystem error, which
    // mustn't leave a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(const std::string& path) { return fs::exists(path); }

uint32_t le32(const std::string& b, size_t at) {
    // Each byte goes through uint8_t first; a signed char of 0x80 or more would otherwise spread
    // its sign over the higher bytes.
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

void setDeletedFlag(const std::string& dbf, int64_t n, bool deleted) {
    std::string bytes = readFile(dbf);
    // Header length plus the records before n, counted from 1. In a makeNumbered table the header
    // has 97 bytes and a record 17, so record 2 starts at 114, with its flag as first byte.
    const size_t at = le16(bytes, 8) + size_t(n - 1) * le16(bytes, 10);
    bytes[at] = deleted ? '*' : ' ';
    writeFile(dbf, bytes);
}

dbfcdx::FieldDesc field(const std::string& name, char type, int length, int decimals) {
    dbfcdx::FieldDesc f;
    f.name = name;
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    return f;
}

void makeNumbered(dbfcdx::Engine& engine, const std::string& path, int rows) {
    engine.create(path, {field("code", 'N', 6), field("name", 'C', 10)});
    dbfcdx::OpenOptions o;
    o.mode = dbfcdx::OpenMode::Exclusive;
    o.alias = "MAKENUMBERED";
    engine.open(path, o);
    dbfcdx::WorkArea& a = engine.current();
    for (int i = 1; i <= rows; ++i) {
        a.appendBlank();
        a.put(1, dbfcdx::Value::number(i));
        std::string name = "N";
        name += std::to_string(i);
        a.put(2, dbfcdx::Value::chars(name));
    }
    a.close();
}

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// is written by closing, escaping and reopening: it's becomes 'it'\''s'.
static std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

int runChild(const std::vector<std::string>& args, bool background) {
    const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
    std::string cmd = quote((self / "engine_child").string());
    for (const std::string& a : args) {
        cmd += ' ';
        cmd += quote(a);
    }
    if (background) cmd += " >/dev/null 2>&1 &";
    const int status = std::system(cmd.c_str());
    // system() returns a wait status with the exit code in bits 8 to 15. In the background the
    // shell returns before the child ends, so 0 says nothing about its success.
    return background ? 0 : (status >> 8) & 0xFF;
}

bool waitForFile(const std::string& path) {
    // 1000 tries with 10 ms between them, so about ten seconds before giving up.
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string runPython(const std::string& script, const TempDir& dir) {
    const std::string scriptPath = dir / "script.py";
    const std::string outPath = dir / "script.out";
    writeFile(scriptPath, script);
    // Error output goes into the same file, so a Python traceback shows up in the returned text;
    // the exit code isn't looked at.
    const std::string cmd = "/usr/bin/python3 " + quote(scriptPath) + " > " + quote(outPath) + " 2>&1";
    std::system(cmd.c_str());
    return readFile(outPath);
}

}  // namespace enginetest
