/*
 * Gives the index tests a scratch directory, raw file bytes, opened index files and made-up keys.
 * A test creates the directory before the index inside it, so the index is closed before the
 * directory is removed. It can then compare what walk finds through the index with the bytes on
 * disk. A failed open is recorded as a test failure and returns null.
 */
#include "cdx_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

namespace cdxtest {

ScratchDir::ScratchDir() {
    static std::atomic<int> serial{0};
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("cdx_test_" + std::to_string(rd()) + "_" + std::to_string(serial++));
    std::filesystem::create_directories(dir_);
}

ScratchDir::~ScratchDir() {
    // With an error code, a failed removal can't throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The caller keeps o + 3 inside the string. Each byte becomes unsigned first, since a negative
// char would spill ones into the higher bytes.
uint32_t le32(const std::string& b, size_t o) {
    return uint32_t(uint8_t(b[o])) | uint32_t(uint8_t(b[o + 1])) << 8 | uint32_t(uint8_t(b[o + 2])) << 16 |
           uint32_t(uint8_t(b[o + 3])) << 24;
}

uint16_t le16(const std::string& b, size_t o) { return uint16_t(uint8_t(b[o]) | uint8_t(b[o + 1]) << 8); }

std::unique_ptr<dbfcdx::CdxFile> createIndex(const std::string& path, platform::Share share) {
    auto created = dbfcdx::CdxFile::create(path, share);
    EXPECT_TRUE(created.ok()) << "create " << path << " os error " << created.osCode();
    std::unique_ptr<dbfcdx::CdxFile> f = created.ok() ? std::move(*created) : nullptr;
    return f;
}

std::unique_ptr<dbfcdx::CdxFile> openIndex(const std::string& path, platform::Share share) {
    auto opened = dbfcdx::CdxFile::open(path, share, false);
    EXPECT_TRUE(opened.ok()) << "open " << path << " os error " << opened.osCode();
    std::unique_ptr<dbfcdx::CdxFile> f = opened.ok() ? std::move(*opened) : nullptr;
    return f;
}

std::vector<std::pair<std::string, uint32_t>> walk(dbfcdx::CdxFile& f, int tag) {
    std::vector<std::pair<std::string, uint32_t>> out;
    dbfcdx::CdxPosition pos;
    for (bool ok = f.goFirst(tag, pos); ok; ok = f.next(tag, pos)) out.emplace_back(pos.key, pos.recno);
    return out;
}

std::string numberKey(int value, int width, const std::string& suffix, int keyLength) {
    std::string s = std::to_string(value);
    // A number wider than width is kept whole; only the final resize cuts. 7 with width 6 and
    // "E20240301" gives "     7E20240301".
    if (int(s.size()) < width) s.insert(0, size_t(width) - s.size(), ' ');
    s += suffix;
    s.resize(size_t(keyLength), ' ');
    return s;
}

}  // namespace cdxtest
