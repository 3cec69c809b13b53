// Helpers shared by the index file tests: a scratch directory, file bytes,
// and opening/creating index files with the checks every test wants.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbfcdx/cdx/cdx_file.h"
#include "dbfcdx/error.h"

namespace cdxtest {

// A fresh directory under the system's temporary directory, removed afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);
uint32_t le32(const std::string& bytes, size_t offset);
uint16_t le16(const std::string& bytes, size_t offset);

std::unique_ptr<dbfcdx::CdxFile> createIndex(const std::string& path,
                                             platform::Share share = platform::Share::Exclusive);
std::unique_ptr<dbfcdx::CdxFile> openIndex(const std::string& path,
                                           platform::Share share = platform::Share::Exclusive);

// Every (key, recno) of the tag by goFirst/next.
std::vector<std::pair<std::string, uint32_t>> walk(dbfcdx::CdxFile& f, int tag);

// A character key of the given length: text right-aligned number, then a suffix.
std::string numberKey(int value, int width, const std::string& suffix, int keyLength);

}  // namespace cdxtest
