/*
 * Recovers tag definitions from a damaged index by reading raw bytes through one short-lived
 * Reader, which holds the open file, its size and the directory pages already visited. Control
 * first goes from the root offset in the file header down the directory tree to name and offset
 * pairs, then checks each offset as a tag header. If a step of that path fails, its results are
 * dropped and the scan starts afresh from the page boundaries. Both paths accept a header by the
 * same test, and Reader must be opened before the rest is used.
 */
#include "dbfcdx/cdx/cdx_salvage.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "dbfcdx/cdx/cdx_format.h"
#include "dbfcdx/cdx/cdx_page.h"
#include "platform/platform.h"

namespace dbfcdx {

namespace {

using namespace cdx;

// Directory keys have a fixed width, so the name ends at its last byte that is neither a space nor
// zero; a key of padding alone gives an empty name.
std::string trimmedName(const uint8_t* key) {
    std::string name(reinterpret_cast<const char*>(key), size_t(kDirectoryKeyLength));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    return name;
}

bool printable(const uint8_t* text, size_t length) {
    return std::all_of(text, text + length, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

class Reader {
public:
    explicit Reader(const std::string& path) : path_(path) {}

    // Fails too when the size cannot be read; size_ then stays -1.
    bool open() {
        platform::Result<platform::File> opened = platform::File::open(path_, platform::Share::Shared, true);
        if (!opened.ok()) return false;
        file_ = std::move(*opened);
        const platform::Result<uint64_t> size = file_.size();
        if (!size.ok()) return false;
        size_ = int64_t(*size);
        return true;
    }
    int64_t size() const { return size_; }

    bool readAt(uint64_t offset, uint8_t* buffer, size_t count) {
        // The sum is made in 64 bits, so a 32-bit offset near its upper limit cannot wrap around
        // and pass the bounds check.
        return offset + count <= uint64_t(size_) && file_.readAt(offset, buffer, count).valueOr(0) == count;  // a failed read: none of it
    }

    // A tag's definition from its 1024-byte header, when the bytes there can
    // be one: nothing when they cannot.
    bool tagHeader(uint32_t offset, SalvagedTag& out) {
        // On failure out may already hold a key text, so callers pass a fresh SalvagedTag and drop
        // it. The name is left for them to set, since the header is not where it is read from.
        uint8_t h[kHeaderSize];
        if (offset < kHeaderSize || offset % kPageSize != 0 || !readAt(offset, h, kHeaderSize)) return false;
        const uint8_t options = h[kHdrOptions];
        const int keyLength = getLE16(h + kHdrKeyLength);
        // A header marked as a directory is refused, so the directory's own header never comes
        // back as a tag.
        if (h[kHdrSignature] != kSignature || (options & kTagOptions) != kTagOptions || (options & kOptDirectory) ||
            keyLength < 1 || keyLength > kMaxKeyLength)
            return false;
        const uint8_t* pool = h + kHdrExprPool;
        const size_t keyStored = getLE16(h + kHdrKeyTextLength);  // with its zero byte
        // The stored length counts the zero byte, so 2 is the least: one character and its end.
        // For a key text NAME it is 5, pool[4] must be zero and 4 characters are kept.
        if (keyStored < 2 || keyStored > kHeaderSize - kHdrExprPool || pool[keyStored - 1] != 0 ||
            !printable(pool, keyStored - 1))
            return false;
        out.keyText.assign(reinterpret_cast<const char*>(pool), keyStored - 1);
        out.forText.clear();
        if (options & kOptFor) {
            const size_t forStored = getLE16(h + kHdrForLength);
            const uint8_t* f = pool + keyStored;
            // The filter text starts right after the key text's zero byte. The two lengths
            // together must fit the pool before f[forStored - 1] is read, or that read could leave
            // the header buffer.
            if (forStored < 2 || keyStored + forStored > kHeaderSize - kHdrExprPool || f[forStored - 1] != 0 ||
                !printable(f, forStored - 1))
                return false;
            out.forText.assign(reinterpret_cast<const char*>(f), forStored - 1);
        }
        out.unique = options & kOptUnique;
        out.descending = getLE16(h + kHdrOrder) != 0;
        out.headerOffset = offset;
        return true;
    }

    // The directory's entries through the file header; false with the
    // reason when the header or the directory's tree is damaged.
    bool directory(std::vector<std::pair<std::string, uint32_t>>& out, std::string& why) {
        uint8_t header[kHeaderSize];
        if (size_ < int64_t(kHeaderSize) || !readAt(0, header, kHeaderSize)) {
            why = "the file holds " + std::to_string(size_) + " bytes, less than its header";
            return false;
        }
        if (header[kHdrSignature] != kSignature || getLE16(header + kHdrKeyLength) != kDirectoryKeyLength) {
            why = "its file header is damaged";
            return false;
        }
        if (!walk(getLE32(header + kHdrRoot), out, 0)) {
            // Only the root page is tested against the file size; a deeper page past the end is
            // reported as plain damage.
            why = uint64_t(getLE32(header + kHdrRoot)) + kPageSize > uint64_t(size_)
                      ? "its tag directory lies past the end of the file (" + std::to_string(size_) + " bytes)"
                      : "its tag directory is damaged";
            return false;
        }
        return true;
    }

    // Every page: tag headers, and leaves of a tag directory naming them.
    std::vector<SalvagedTag> scan() {
        // Keyed by header offset, so the result comes out in offset order without a sort.
        std::map<uint32_t, SalvagedTag> headers;
        for (uint64_t at = kHeaderSize; at + kHeaderSize <= uint64_t(size_); at += kPageSize) {
            SalvagedTag t;
            if (tagHeader(uint32_t(at), t)) headers.emplace(uint32_t(at), std::move(t));
        }
        uint8_t page[kPageSize];
        for (uint64_t at = kHeaderSize; at + kPageSize <= uint64_t(size_); at += kPageSize) {
            // Skips pages taken by an accepted header, both its first page and the one after. An
            // empty leaf is skipped as well, since it would pass the naming test below without
            // naming anything.
            if (headers.count(uint32_t(at)) || headers.count(uint32_t(at - kPageSize)) ||
                !readAt(at, page, kPageSize) || !isLeaf(page) || pageCount(page) == 0)
                continue;
            EntryList list;
            list.reset(kDirectoryKeyLength);
            if (!decodeLeaf(page, kDirectoryKeyLength, ' ', list)) continue;
            // In a directory leaf the record number field holds a header offset. One entry that
            // points at no accepted header, or has an unprintable key, rules out the whole leaf,
            // which keeps ordinary tag leaves from giving names.
            bool names = true;
            for (size_t i = 0; i < list.size() && names; ++i)
                names = headers.count(list.recnos[i]) > 0 && printable(list.key(i), kDirectoryKeyLength);
            if (!names) continue;
            for (size_t i = 0; i < list.size(); ++i) headers[list.recnos[i]].name = trimmedName(list.key(i));
        }
        std::vector<SalvagedTag> tags;
        for (auto& [offset, t] : headers) tags.push_back(std::move(t));
        return tags;
    }

private:
    bool walk(uint32_t pageOffset, std::vector<std::pair<std::string, uint32_t>>& out, int depth) {
        // visited_ stops cycles and also refuses a page reached from two parents. It is never
        // cleared, so a Reader can walk the directory only once.
        if (depth > 16 || pageOffset < kHeaderSize || pageOffset % kPageSize != 0 ||
            !visited_.insert(pageOffset).second)
            return false;
        uint8_t page[kPageSize];
        if (!readAt(pageOffset, page, kPageSize)) return false;
        EntryList list;
        list.reset(kDirectoryKeyLength);
        if (isLeaf(page)) {
            if (!decodeLeaf(page, kDirectoryKeyLength, ' ', list)) return false;
            // Entries are appended as leaves are reached, so a failed walk can leave some in out;
            // they count only when the whole walk succeeds.
            for (size_t i = 0; i < list.size(); ++i) out.emplace_back(trimmedName(list.key(i)), list.recnos[i]);
            return true;
        }
        if (pageCount(page) > interiorCapacity(kDirectoryKeyLength)) return false;
        decodeInterior(page, kDirectoryKeyLength, list);
        for (uint32_t child : list.children)
            if (!walk(child, out, depth + 1)) return false;
        return true;
    }

    std::string path_;
    platform::File file_;
    int64_t size_ = -1;
    std::set<uint32_t> visited_;
};

}  // namespace

SalvagedTags salvageTagDefinitions(const std::string& indexFile) {
    SalvagedTags result;
    Reader reader(indexFile);
    // An unopened file gives the default result: size -1, no tags and no directory problem.
    if (!reader.open()) return result;
    result.fileSize = reader.size();

    std::vector<std::pair<std::string, uint32_t>> entries;
    if (reader.directory(entries, result.directoryProblem)) {
        bool whole = true;
        // One bad header gives up the whole directory result, so the tags returned come from one
        // method, never a mix of both.
        for (const auto& [name, offset] : entries) {
            SalvagedTag t;
            if (!reader.tagHeader(offset, t)) {
                whole = false;
                result.directoryProblem = "the header of its tag " + name + " is damaged";
                break;
            }
            t.name = name;
            result.tags.push_back(std::move(t));
        }
        if (whole) {
            result.fromDirectory = true;
            // The directory yields tags in tree order, while callers are promised header offset
            // order.
            std::stable_sort(result.tags.begin(), result.tags.end(),
                             [](const SalvagedTag& a, const SalvagedTag& b) { return a.headerOffset < b.headerOffset; });
            return result;
        }
        result.tags.clear();
    }
    // directoryProblem keeps its reason here, and fromDirectory stays false, so a caller can tell
    // why the scan was used.
    result.tags = reader.scan();
    return result;
}

}  // namespace dbfcdx
