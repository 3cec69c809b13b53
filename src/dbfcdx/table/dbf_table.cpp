#include "dbfcdx/table/dbf_table.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "dbfcdx/error.h"
#include "dbfcdx/table/dbf_format.h"
#include "dbfcdx/table/field_codec.h"
#include "dbfcdx/table/file_names.h"

namespace dbfcdx {

namespace {

constexpr size_t kBlockBytes = 256 * 1024;  // read-ahead block
// appendRecord reserves this plus one record, so the end marker that flushTail adds still fits
// without a reallocation.
constexpr size_t kTailBytes = 256 * 1024;   // exclusive appends collected before a write
constexpr size_t kCacheBlockBytes = 64 * 1024;        // exclusive tables: one cached block
// Room for 512 blocks of 64 KB; cachedRecord drops the oldest ones to stay within it.
constexpr size_t kCacheBytes = 32 * 1024 * 1024;      // exclusive tables: all cached blocks
// A new table is written under its name with this added, then renamed.
constexpr std::string_view kNewTableSuffix = ".~new";

// Low byte first: the bytes 0x41 0x01 give 0x0141, which is 321.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Date of last update: today.
void stampToday(uint8_t* p) {
    const platform::LocalTime now = platform::localNow();
    // One byte holds the year as an offset from 1900, so 2024 is stored as 124.
    p[0] = uint8_t(now.year - 1900);
    p[1] = uint8_t(now.month);
    p[2] = uint8_t(now.day);
}

[[noreturn]] void corrupt(const std::string& name) {
    throw RuntimeError::corruption(name);
}

}  // namespace

DbfTable::~DbfTable() = default;

// Fails in two ways: a file that cannot be opened comes back as a status, while an unreadable or
// unacceptable header throws from readHeader. The name is set before that call because the errors
// carry it.
platform::Result<std::unique_ptr<DbfTable>> DbfTable::open(const std::string& name, platform::Share share,
                                                           bool readOnly) {
    platform::Result<platform::File> opened = platform::File::open(name, share, readOnly);
    if (!opened.ok()) return opened.status();
    std::unique_ptr<DbfTable> t(new DbfTable());
    t->file_ = std::move(*opened);
    t->name_ = name;
    t->exclusive_ = share == platform::Share::Exclusive;
    t->readOnly_ = readOnly;
    t->readHeader();
    return t;
}

// A short read is not a system error, so the caller chooses its meaning: corruption for the header
// bytes no table can lack, a plain read error for records and the like.
void DbfTable::readExactly(uint64_t offset, void* buffer, size_t n, bool shortIsCorrupt) {
    const platform::Result<size_t> got = file_.readAt(offset, buffer, n);
    if (!got.ok()) readFailed(got.status());
    if (*got != n) {
        if (shortIsCorrupt) corrupt(name_);
        readFailed();
    }
}

uint64_t DbfTable::fileSize() {
    const platform::Result<uint64_t> size = file_.size();
    if (!size.ok()) readFailed(size.status());
    return *size;
}

void DbfTable::readHeader() {
    readExactly(0, header_, sizeof header_, true);
    headerLength_ = le16(header_ + dbf::kHeaderLengthOffset);
    recordLength_ = le16(header_ + dbf::kRecordLengthOffset);
    // The smallest header is 32 bytes plus the terminator, and the smallest record is its deletion
    // flag. The record length is also a divisor below, so zero must not get past this point.
    if (headerLength_ < dbf::kHeaderSize + 1 || recordLength_ < 1) corrupt(name_);

    std::vector<uint8_t> desc(size_t(headerLength_ - dbf::kHeaderSize));
    readExactly(dbf::kHeaderSize, desc.data(), desc.size(), true);
    int position = 1;  // after the deletion flag
    // Stops at the terminator, or when less than a whole descriptor is left. With a header length
    // of 97 there are 65 bytes here: descriptors at 0 and 32, the terminator at 64. Whatever a
    // writer put after the terminator is ignored.
    for (size_t at = 0; at + dbf::kDescriptorSize <= desc.size() && desc[at] != dbf::kHeaderTerminator;
         at += dbf::kDescriptorSize) {
        const uint8_t* d = desc.data() + at;
        FieldDesc f;
        for (int i = 0; i < dbf::kMaxFieldName && d[i] != 0; ++i) f.name += char(d[i]);
        while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
        f.name = base::upperAscii(f.name);
        f.type = char(d[dbf::kDescTypeOffset]);
        f.type = base::upperAscii(f.type);
        f.length = d[dbf::kDescLengthOffset];
        f.decimals = d[dbf::kDescDecimalsOffset];
        // Offsets are summed from the field lengths; the position stored in the descriptor is not
        // consulted.
        offsets_.push_back(position);
        position += f.length;
        fields_.push_back(std::move(f));
    }
    // Position is now one past the last field. Fields of 10 and 5 bytes give 16, so a record
    // length of 15 is refused, while a longer one is accepted with unused bytes at the end.
    if (fields_.empty() || position > recordLength_) corrupt(name_);

    // The spaces also cover the deletion flag (a space means active) and bytes that belong to no
    // field; each field then gets the blank of its own type.
    blank_.assign(size_t(recordLength_), ' ');
    for (size_t i = 0; i < fields_.size(); ++i) fields::writeBlank(fields_[i], blank_.data() + offsets_[i]);

    const int64_t size = int64_t(fileSize());
    // The division drops an end marker or a partial record: header 97, records of 16 and a size of
    // 146 leave 49 bytes, so 3 records.
    knownCount_ = size > headerLength_ ? (size - headerLength_) / recordLength_ : 0;
    fileRecords_ = knownCount_;
    cacheBlockRecords_ = int64_t(std::max<size_t>(1, kCacheBlockBytes / size_t(recordLength_)));
}

// Brings caller-supplied fields to the form create writes: leading blanks dropped, names cut to 10
// characters and put in upper case, and lengths fixed for the types that allow no choice.
std::vector<FieldDesc> DbfTable::normalizeFields(const std::vector<FieldDesc>& fields) {
    std::vector<FieldDesc> out;
    out.reserve(fields.size());
    for (const FieldDesc& in : fields) {
        FieldDesc f = in;
        std::string_view n = in.name;
        while (!n.empty() && n.front() == ' ') n.remove_prefix(1);
        f.name = base::upperAscii(n.substr(0, dbf::kMaxFieldName));
        f.type = base::upperAscii(f.type);
        switch (f.type) {
            case 'I':
                // Lengths 1 to 4 and 8 are kept; any other, such as 0 or 5, becomes 4.
                if (!((f.length >= 1 && f.length <= 4) || f.length == 8)) f.length = 4;
                f.decimals = 0;
                break;
            case '@':
            case 'T':
            case 'D':
                f.length = 8;
                f.decimals = 0;
                break;
            case 'L':
                f.length = 1;
                f.decimals = 0;
                break;
            // Other types keep the caller's length and decimals; create checks their range.
            default:
                break;
        }
        out.push_back(std::move(f));
    }
    return out;
}

void DbfTable::create(const std::string& name, const std::vector<FieldDesc>& rows, bool mustBeNew) {
    const std::vector<FieldDesc> fields = normalizeFields(rows);
    int recordLength = 1;
    for (const FieldDesc& f : fields) {
        // Length and decimals are stored in one byte each, hence the limit of 255.
        if (f.length < 1 || f.length > 255 || f.decimals < 0 || f.decimals > 255 || f.name.empty())
            throw RuntimeError::createError(name);
        recordLength += f.length;
    }
    const size_t headerLength = dbf::kHeaderSize + dbf::kDescriptorSize * fields.size() + 1;
    // Both lengths are 16-bit in the header. At 32 bytes a descriptor, 2046 fields (65505 bytes)
    // still fit and 2047 do not.
    if (fields.empty() || headerLength > 0xFFFF || recordLength > 0xFFFF)
        throw RuntimeError::createError(name);

    // One byte more than the header, for the end marker. The zero fill supplies the name padding
    // and every header byte not set below.
    std::vector<uint8_t> bytes(headerLength + 1, 0);
    bytes[dbf::kVersionOffset] = dbf::kVersionNoMemo;
    stampToday(bytes.data() + dbf::kUpdateDateOffset);
    put32(bytes.data() + dbf::kRecordCountOffset, 0);
    put16(bytes.data() + dbf::kHeaderLengthOffset, uint16_t(headerLength));
    put16(bytes.data() + dbf::kRecordLengthOffset, uint16_t(recordLength));
    int position = 1;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldDesc& f = fields[i];
        uint8_t* d = bytes.data() + dbf::kHeaderSize + i * dbf::kDescriptorSize;
        // Names have at most 10 bytes here, so the 11-byte slot keeps a closing zero.
        std::memcpy(d + dbf::kDescNameOffset, f.name.data(), f.name.size());
        d[dbf::kDescTypeOffset] = uint8_t(f.type);
        put32(d + dbf::kDescPositionOffset, uint32_t(position));
        d[dbf::kDescLengthOffset] = uint8_t(f.length);
        d[dbf::kDescDecimalsOffset] = uint8_t(f.decimals);
        if (f.type == 'I' || f.type == '@') d[dbf::kDescFlagsOffset] = dbf::kFieldFlagBinary;
        position += f.length;
    }
    bytes[headerLength - 1] = dbf::kHeaderTerminator;
    bytes[headerLength] = dbf::kEofMarker;

    // The table is written whole under a temporary name beside it and then
    // renamed into place: a run cut short while it creates the table leaves
    // no table of that name or the whole new one, never an empty or partial
    // header that every later open would refuse. Temporaries a cut run left
    // behind are removed by the heal.
    const std::string temp = name + std::string(kNewTableSuffix);
    platform::Result<platform::File> file = platform::File::create(temp, platform::Share::Exclusive);
    if (!file.ok()) throw RuntimeError::createError(name, file.osCode());
    // The close runs even after a failed write, but its status counts only when the write
    // succeeded, so the first failure is the one reported.
    platform::Status written = file->writeAt(0, bytes.data(), bytes.size());
    // A refused close may have lost the header as well.
    if (const platform::Status closed = file->close(); written.ok()) written = closed;
    platform::Status placed = written;
    if (placed.ok() && mustBeNew) {
        // Made because it was missing: a file of that name that appeared
        // meanwhile stays as it is ("already exists"), and the new table is
        // on disk before its name is.
        placed = platform::renameFileDurably(temp, name, platform::Replace::Never);
    } else if (placed.ok()) {
        // Replaced: a table another program holds open is left as it is
        // (the removal refuses it), one that is not there is simply made.
        const platform::Status removed = platform::removeFile(name);
        // A missing old table is the normal case of a first creation, not a failure.
        if (!removed.ok() && !removed.notFound()) placed = removed;
        else placed = platform::renameFile(temp, name, platform::Replace::Existing);
    }
    if (!placed.ok()) {
        (void)platform::removeFile(temp);  // best effort: the failure above is the one reported
        throw RuntimeError::createError(name, placed.osCode());
    }
}

// Ignores letter case and outer blanks. The first match wins when two fields share a name; -1
// means there is none.
int DbfTable::fieldIndex(std::string_view name) const {
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    for (size_t i = 0; i < fields_.size(); ++i)
        if (base::equalIgnoringCase(fields_[i].name, name)) return int(i);
    return -1;
}

bool DbfTable::hasStructuralIndexFlag() const { return header_[dbf::kTableFlagsOffset] & dbf::kFlagStructuralIndex; }

void DbfTable::setStructuralIndexFlag() {
    if (hasStructuralIndexFlag()) return;
    header_[dbf::kTableFlagsOffset] |= dbf::kFlagStructuralIndex;
    // Only this one byte goes to the file, so the date and count there stay as they are.
    writeAt(dbf::kTableFlagsOffset, header_ + dbf::kTableFlagsOffset, 1);
}

int64_t DbfTable::recordCount() {
    // The known count includes appends still in the tail, which the file size would miss. A shared
    // table must ask the file, since other programs may have appended.
    if (exclusive_) return knownCount_;
    const int64_t size = int64_t(fileSize());
    knownCount_ = size > headerLength_ ? (size - headerLength_) / recordLength_ : 0;
    return knownCount_;
}

// Partial bytes after the last whole record do not count, so the next append starts over them: 3
// records and 5 stray bytes give 4. In shared use the answer holds only while the append lock is
// held.
int64_t DbfTable::nextRecordNumberFromFile() {
    const int64_t size = int64_t(fileSize());
    return (size > headerLength_ ? (size - headerLength_) / recordLength_ : 0) + 1;
}

void DbfTable::readFailed(const platform::Status& why) {
    throw RuntimeError::readError(name_, why.osCode());
}

void DbfTable::fillBlock(int64_t first) {
    // Records of 100 bytes give 2621 a block; the lower bound of 1 keeps a block from being empty
    // whatever the record length.
    const size_t perBlock = std::max<size_t>(1, kBlockBytes / size_t(recordLength_));
    int64_t want = int64_t(perBlock);
    if (exclusive_ && first + want - 1 > fileRecords_) want = fileRecords_ - first + 1;
    block_.resize(perBlock * size_t(recordLength_));
    // Cleared before the read, so that a failed read leaves no block that looks valid.
    blockCount_ = 0;
    if (want <= 0) return;
    const platform::Result<size_t> got =
        file_.readAt(recordOffset(first), block_.data(), size_t(want) * size_t(recordLength_));
    if (!got.ok()) readFailed(got.status());
    blockFirst_ = first;
    // The read may stop at the end of the file; only whole records are counted.
    blockCount_ = int64_t(*got) / recordLength_;
}

// Every record of a walk in index order asks here, mostly for a block
// already cached: that path first, the reading of a block apart.
const char* DbfTable::cachedRecord(int64_t n) {
    const int64_t b = (n - 1) / cacheBlockRecords_;
    const int64_t at = n - 1 - b * cacheBlockRecords_;
    // A walk stays in one block for many records: that block is kept at hand.
    if (b == lastBlock_ && at < lastBlockCount_) return lastBlockData_ + size_t(at) * size_t(recordLength_);
    CachedBlock* block = cachedBlock(b);
    if (!block || at >= block->count) block = &readCachedBlock(b, block, at);
    lastBlock_ = b;
    lastBlockData_ = block->data.get();
    lastBlockCount_ = block->count;
    return lastBlockData_ + size_t(at) * size_t(recordLength_);
}

DbfTable::CachedBlock& DbfTable::readCachedBlock(int64_t b, CachedBlock* block, int64_t at) {
    const int64_t first = b * cacheBlockRecords_ + 1;
    if (!block) {
        while (cacheBytes_ + kCacheBlockBytes > kCacheBytes && !cacheOrder_.empty()) {
            const int64_t oldest = cacheOrder_.front();
            cacheOrder_.pop_front();
            CachedBlock* old = cachedBlock(oldest);
            if (!old) continue;
            cacheBytes_ -= blockBytes();
            if (oldest == lastBlock_) lastBlock_ = -1;
            cache_[size_t(oldest)].reset();
        }
        if (size_t(b) >= cache_.size()) cache_.resize(size_t(b) + 1);
        cache_[size_t(b)] = std::make_unique<CachedBlock>();
        block = cache_[size_t(b)].get();
        block->data.reset(new char[blockBytes()]);
        cacheBytes_ += blockBytes();
        cacheOrder_.push_back(b);
    }
    const int64_t want = std::min(cacheBlockRecords_, fileRecords_ - first + 1);
    const platform::Result<size_t> got =
        file_.readAt(recordOffset(first), block->data.get(), size_t(want) * size_t(recordLength_));
    if (!got.ok()) readFailed(got.status());
    block->count = int64_t(*got) / recordLength_;
    if (at >= block->count) readFailed();
    return *block;
}

// The pointer leads into an internal buffer that later calls may refill or move, so copy what must
// outlast them.
const char* DbfTable::record(int64_t n) {
    if (exclusive_) {
        if (n > fileRecords_) {
            if (n > fileRecords_ + tailCount_) readFailed();
            return tail_.data() + size_t(n - fileRecords_ - 1) * size_t(recordLength_);
        }
        if (n < 1) readFailed();
        return cachedRecord(n);
    }
    if (n < blockFirst_ || n >= blockFirst_ + blockCount_) {
        // A shared block is read only once access looks sequential: asking for 50 and then 51
        // reads 50 alone, then a whole block starting at 51. Random lookups thus never pay for a
        // large read.
        if (n != lastRead_ + 1) {
            lastRead_ = n;
            return rereadRecord(n);
        }
        fillBlock(n);
        if (blockCount_ == 0) readFailed();
    }
    lastRead_ = n;
    return block_.data() + size_t(n - blockFirst_) * size_t(recordLength_);
}

// Sets run to the number of records that lie one after another from the returned pointer, n
// included. With 655 records a block, record 657 has one record before it in its block, so a full
// block gives a run of 654.
const char* DbfTable::recordRun(int64_t n, int64_t& run) {
    const char* p = record(n);
    if (exclusive_) {
        // record() served n from the tail buffer or from the cached block it keeps at hand.
        if (n > fileRecords_) run = fileRecords_ + tailCount_ - n + 1;
        else run = lastBlockCount_ - (n - 1) % cacheBlockRecords_;
    } else {
        // Out of sequence n was read alone, else it lies in the read-ahead block.
        run = n >= blockFirst_ && n < blockFirst_ + blockCount_ ? blockFirst_ + blockCount_ - n : 1;
    }
    return p;
}

void DbfTable::prefetch(int64_t n) const {
    const size_t length = size_t(recordLength_);
    const char* p = nullptr;
    if (exclusive_ && n >= 1 && n <= fileRecords_) {  // first: the walks' case, a record in a cached block
        const int64_t b = (n - 1) / cacheBlockRecords_;
        const int64_t at = n - 1 - b * cacheBlockRecords_;
        if (const CachedBlock* block = cachedBlock(b); block && at < block->count)
            p = block->data.get() + size_t(at) * length;
    } else if (exclusive_ && n > fileRecords_ && n <= fileRecords_ + tailCount_) {
        p = tail_.data() + size_t(n - fileRecords_ - 1) * length;
    } else if (!exclusive_ && n >= blockFirst_ && n < blockFirst_ + blockCount_) {
        p = block_.data() + size_t(n - blockFirst_) * length;
    }
    if (!p) return;
    __builtin_prefetch(p);
    __builtin_prefetch(p + length - 1);  // a record may end on the next cache line
}

// Goes to the file for a shared table even when the block holds the record, because another
// program may have changed it since.
const char* DbfTable::rereadRecord(int64_t n) {
    if (exclusive_) return record(n);  // nobody else writes: the cache holds the file's bytes
    single_.resize(size_t(recordLength_));
    readExactly(recordOffset(n), single_.data(), single_.size(), false);
    // The fresh bytes also replace the block's copy, so a later record() does not return the older
    // ones.
    if (n >= blockFirst_ && n < blockFirst_ + blockCount_)
        std::memcpy(block_.data() + size_t(n - blockFirst_) * size_t(recordLength_), single_.data(), single_.size());
    return single_.data();
}

void DbfTable::writeAt(uint64_t offset, const void* data, size_t n) {
    written_ = true;  // a failed write may have changed part of the file too
    if (const platform::Status done = file_.writeAt(offset, data, n); !done.ok())
        throw RuntimeError::writeError(name_, done.osCode());
    // Set only after success, and tells sync there is something to flush; written_ tells close
    // that a failure there matters.
    unsynced_ = true;
}

void DbfTable::writeRecord(int64_t n, const char* data) {
    const size_t len = size_t(recordLength_);
    changed_ = headerDirty_ = true;
    if (exclusive_ && n > fileRecords_) {
        std::memcpy(tail_.data() + size_t(n - fileRecords_ - 1) * len, data, len);
        return;
    }
    writeAt(recordOffset(n), data, len);
    if (exclusive_) {
        const int64_t b = (n - 1) / cacheBlockRecords_;
        CachedBlock* block = cachedBlock(b);
        const int64_t at = n - 1 - b * cacheBlockRecords_;
        if (block && at < block->count) std::memcpy(block->data.get() + size_t(at) * len, data, len);
        return;
    }
    if (n >= blockFirst_ && n < blockFirst_ + blockCount_)
        std::memcpy(block_.data() + size_t(n - blockFirst_) * len, data, len);
}

int64_t DbfTable::appendRecord(const char* data, int64_t sharedNext) {
    const size_t len = size_t(recordLength_);
    changed_ = true;
    if (exclusive_) {
        // The buffer is sized once for the most it holds and the end marker.
        if (tail_.size() < kTailBytes + len + 1) tail_.resize(kTailBytes + len + 1);
        if (size_t(tailCount_) * len + len > kTailBytes) flushTail();
        std::memcpy(tail_.data() + size_t(tailCount_) * len, data, len);
        ++tailCount_;
        headerDirty_ = true;
        return ++knownCount_;
    }
    // Shared: the caller holds the append lock; the record, a new end marker
    // and the header count go to the file now.
    const int64_t n = sharedNext > 0 ? sharedNext : nextRecordNumberFromFile();
    std::vector<char>& buf = single_;
    buf.resize(len + 1);
    std::memcpy(buf.data(), data, len);
    buf[len] = char(dbf::kEofMarker);
    writeAt(recordOffset(n), buf.data(), buf.size());
    knownCount_ = n;
    stampToday(header_ + dbf::kUpdateDateOffset);
    put32(header_ + dbf::kRecordCountOffset, uint32_t(n));
    writeAt(dbf::kUpdateDateOffset, header_ + dbf::kUpdateDateOffset, 7);
    headerDirty_ = false;
    return n;
}

void DbfTable::flushTail() {
    if (tailCount_ == 0) return;
    const size_t used = size_t(tailCount_) * size_t(recordLength_);
    tail_[used] = char(dbf::kEofMarker);
    writeAt(recordOffset(fileRecords_ + 1), tail_.data(), used + 1);
    fileRecords_ += tailCount_;
    tailCount_ = 0;
}

void DbfTable::writeHeader() {
    // Records go first, so the header does not announce any that the file lacks.
    flushTail();
    if (!headerDirty_ || readOnly_) return;
    // Other programs may have appended to a shared table, so its count is taken afresh.
    const int64_t count = exclusive_ ? knownCount_ : recordCount();
    stampToday(header_ + dbf::kUpdateDateOffset);
    put32(header_ + dbf::kRecordCountOffset, uint32_t(count));
    writeAt(dbf::kUpdateDateOffset, header_ + dbf::kUpdateDateOffset, 7);
    headerDirty_ = false;
}

// Returns whether anything had to be flushed to disk. The header is written first because that may
// itself add unsynced bytes.
bool DbfTable::sync() {
    writeHeader();
    if (!unsynced_) return false;
    if (const platform::Status flushed = file_.sync(); !flushed.ok())
        throw RuntimeError::writeError(name_, flushed.osCode());
    // Still set if the flush threw, so the next call tries again.
    unsynced_ = false;
    return true;
}

// A second call does nothing. If writing the header throws, the file is still open.
void DbfTable::close() {
    if (!file_.isOpen()) return;
    writeHeader();
    const platform::Status closed = file_.close();
    // Closing a file only read cannot lose anything.
    if (!closed.ok() && written_) throw RuntimeError::writeError(name_, closed.osCode());
}

DbfTable::Extent DbfTable::readExtent() {
    Extent e;
    uint8_t count[4];
    // Read from the file rather than from header_, which may be older than what another program
    // wrote.
    readExactly(dbf::kRecordCountOffset, count, 4, false);
    // The top byte is widened before the shift, because shifting a signed int by 24 could reach
    // the sign bit.
    e.headerCount = int64_t(uint32_t(count[0] | count[1] << 8 | count[2] << 16 | uint32_t(count[3]) << 24));
    const int64_t size = int64_t(fileSize());
    const dbf::Extent held = dbf::extentOf(size, headerLength_, recordLength_, [&] {
        uint8_t last = 0;
        // Called only when exactly one byte follows the whole records, so size - 1 lies within the
        // file.
        readExactly(uint64_t(size - 1), &last, 1, false);
        return last;
    });
    e.wholeRecords = held.wholeRecords;
    e.partialBytes = held.partialBytes;
    return e;
}

// Makes the file agree with its whole records. With a header of 97, records of 16 and a size of
// 150, 3 records and 5 partial bytes are found: the file is cut to 145 and an end marker follows.
// Waiting appends are flushed first so that they count.
void DbfTable::mendExtent() {
    flushTail();
    const Extent e = readExtent();
    if (e.partialBytes > 0) {
        const uint64_t end = recordOffset(e.wholeRecords + 1);
        // The truncation does not pass through writeAt, so the flag is set here.
        written_ = true;
        if (const platform::Status cut = file_.truncate(end); !cut.ok())
            throw RuntimeError::writeError(name_, cut.osCode());
        const char marker = char(dbf::kEofMarker);
        writeAt(end, &marker, 1);
    }
    knownCount_ = e.wholeRecords;
    if (exclusive_) fileRecords_ = e.wholeRecords;
    // Forces the header out even when no record has changed, since its count may be the only thing
    // wrong.
    headerDirty_ = true;
    writeHeader();
}

bool DbfTable::lock(uint64_t offset, uint64_t length, bool wait) {
    const platform::Status locked = file_.lock(offset, length, platform::LockKind::Exclusive, wait);
    if (locked.ok()) return true;
    // Another program holds the bytes: the caller's quiet refusal. Any other
    // failure (a share that blinked) is no answer about the lock.
    if (locked.lockConflict()) return false;
    throw RuntimeError::lockError(name_, locked.osCode());
}

void DbfTable::unlock(uint64_t offset, uint64_t length) {
    // A refused unlock leaves the range locked until the close, which
    // releases it: nothing is lost, other programs wait longer.
    (void)file_.unlock(offset, length);
}

}  // namespace dbfcdx
