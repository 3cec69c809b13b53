// Fuzzes the index file reader: index files come from the stores' machines,
// written by other programs, and may be damaged.
//
// Input: the bytes of a .cdx file. The target opens it, walks every tag from
// its first entry, seeks the keys met on the way and a few made-up ones,
// verifies the tag, then inserts and removes one key in the first tag.
//
// Only RuntimeError may leave the index layer. A crash, a sanitizer report,
// a walk longer than the file can hold (a loop), or a tag that checkTag
// calls sound but that walks differently or whose keys seek does not find,
// is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/cdx/cdx_file.h"
#include "dbfcdx/error.h"
#include "platform/platform.h"
#include "scratch_file.h"

namespace {

using namespace dbfcdx;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_cdx: %s\n", what);
    std::abort();
}

void exerciseTag(CdxFile& index, int tag, size_t fileSize) {
    const int keyLength = index.tag(tag).keyLength;
    // Every entry takes at least one byte of some page: more steps than file
    // bytes means the walk goes round in a loop.
    const size_t maxSteps = fileSize;

    std::vector<std::pair<std::string, uint32_t>> walked;
    CdxPosition pos;
    for (bool more = index.goFirst(tag, pos); more; more = index.next(tag, pos)) {
        if (!pos.valid) fault("navigation answered true with no valid position");
        if (pos.key.size() != size_t(keyLength)) fault("entry key of the wrong length");
        if (walked.size() >= maxSteps) fault("walk did not end");
        walked.emplace_back(pos.key, pos.recno);
    }

    std::vector<std::string> probes;
    for (size_t i = 0; i < walked.size() && i < 32; ++i) probes.push_back(walked[i].first);
    const size_t walkedProbes = probes.size();
    probes.push_back("");
    probes.push_back(std::string(size_t(keyLength), '\xff'));
    probes.push_back(std::string(size_t(keyLength) + 3, ' '));  // longer than the key
    std::vector<bool> seekFound;
    for (const std::string& key : probes) {
        CdxPosition found;
        const bool more = index.seek(tag, key, found);
        if (more != found.valid) fault("seek's answer and position disagree");
        seekFound.push_back(more && found.key.compare(0, key.size(), key) == 0);
    }
    if (!walked.empty()) {
        CdxPosition again;
        index.seekEntry(tag, walked.front().first, walked.front().second, again);
    }

    // A tag the check calls sound must read as the check read it, and find
    // every key it holds.
    std::vector<std::pair<std::string, uint32_t>> checked;
    if (!index.checkTag(tag, &checked).empty()) return;
    if (checked != walked) fault("a sound tag walks differently from its check");
    for (size_t i = 0; i < walkedProbes; ++i)
        if (!seekFound[i]) fault("seek missed a key of a sound tag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = zova::fuzz::scratch().file("fuzz.cdx");
    if (!platform::writeWholeFile(path, std::string_view(reinterpret_cast<const char*>(data), size)).ok())
        fault("cannot write the scratch file");

    std::unique_ptr<CdxFile> index;
    try {
        auto opened = CdxFile::open(path, platform::Share::Exclusive, false);
        if (!opened.ok()) fault("the scratch file did not open");
        index = std::move(*opened);
    } catch (const RuntimeError&) {
        return 0;
    }

    try {
        index->lockRead();
        for (int tag = 0; tag < index->tagCount(); ++tag) {
            try {
                exerciseTag(*index, tag, size);
            } catch (const RuntimeError&) {
            }
        }
        index->unlock();
    } catch (const RuntimeError&) {
    }

    // Upkeep on a damaged file must fail cleanly too.
    try {
        if (index->tagCount() > 0) {
            const std::string key(size_t(index->tag(0).keyLength), 'K');
            index->lockWrite();
            index->insertKey(0, key, 7);
            if (!index->removeKey(0, key, 7)) {
                // Only a file found damaged may lose the key it was just given.
                if (index->checkTag(0, nullptr).empty()) fault("inserted key not found for removal");
            }
            index->unlock();
            index->flush();
        }
    } catch (const RuntimeError&) {
    }
    try {
        index.reset();  // closing writes pending pages
    } catch (const RuntimeError&) {
    }
    return 0;
}
