// The floor of the whole-run benchmark: the least work any implementation of
// the stock snapshot and movement aggregation jobs must do on a chain.
//
// One pass over every input (the store registry, the balance table, each
// store's product table and movement tables), movements aggregated per
// product into arrays, then every balance row written once with plain
// sequential writes. No index, no locks, no signature files, no run log.
// Its own minimal DBF reading and writing (std::FILE, large blocks); only the
// date helpers and the regression come from the project.
//
//   floor CHAIN_DIR OUT_FILE
//
// CHAIN_DIR is a chain written by make_sample_chain (central directory
// "central/"). OUT_FILE receives a balance table with the structure of
// CHAIN_DIR/central/se_prdlj.dbf, one row per product and store, in the order
// the program's first run appends them (store by store, product table order),
// with the values the two jobs compute; the benchmark compares it with the
// program's result after a first run.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/value.h"
#include "platform/platform.h"
#include "stats/regression.h"

namespace {

using dbfcdx::Date;

// Used on both sides: the reader fetches as many whole records as fit in it, and the writer
// empties its buffer once it holds this much.
constexpr size_t kBlockBytes = 1 << 20;
// Highest product code accepted, six digits. The slot table is indexed directly by code and has
// kMaxCode + 1 entries, so every code is checked against this before it is used as an index.
constexpr int kMaxCode = 999999;

// Errors in the run end up here; main catches the exception, prints its text and returns 1.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

struct Field {
    std::string name;  // upper-case
    char type = 'C';
    // Counted from the start of the record, whose byte 0 is the deletion mark, so the first field
    // is at 1.
    int offset = 0;
    int length = 0;
    int decimals = 0;
};

// A DBF file read sequentially, block by block.
class DbfReader {
public:
    // Reads the header and field descriptors, settles the record count, and leaves the file
    // positioned at the first record, ready for next().
    explicit DbfReader(const std::string& path) : path_(path) {
        f_ = std::fopen(path.c_str(), "rb");
        if (!f_) fail("cannot open " + path);
        uint8_t h[32];
        if (std::fread(h, 1, 32, f_) != 32) fail("short header " + path);
        // Numbers in the header are little-endian: bytes 40 42 0F 00 (hex) give 1000000 records.
        count_ = int64_t(h[4] | h[5] << 8 | h[6] << 16 | uint32_t(h[7]) << 24);
        headerLength_ = h[8] | h[9] << 8;
        recordLength_ = h[10] | h[11] << 8;
        // The header is kept whole because the output file starts with a copy of the balance
        // table's.
        header_.resize(size_t(headerLength_));
        std::memcpy(header_.data(), h, 32);
        if (std::fread(header_.data() + 32, 1, header_.size() - 32, f_) != header_.size() - 32) fail("short header");
        int offset = 1;
        // Descriptors are 32 bytes each and end at a 0x0D byte; the length test stops the scan if
        // that byte does not come.
        for (size_t at = 32; at + 32 <= header_.size() && header_[at] != 0x0D; at += 32) {
            Field fd;
            // A name ends at a zero byte or after 10 characters. It is stored in upper case, so
            // field() has to be asked in upper case too.
            for (int i = 0; i < 10 && header_[at + size_t(i)]; ++i) fd.name += char(std::toupper(header_[at + size_t(i)]));
            fd.type = char(header_[at + 11]);
            fd.length = header_[at + 16];
            fd.decimals = header_[at + 17];
            fd.offset = offset;
            offset += fd.length;
            fields_.push_back(fd);
        }
        // The count the file size gives (the header count may lag behind).
        std::fseek(f_, 0, SEEK_END);
        const int64_t size = std::ftell(f_);
        // The division drops an incomplete last record and the end-of-file byte: a 1000-byte
        // header, 100-byte records and a size of 3001 give 20.
        const int64_t bySize = size > headerLength_ ? (size - headerLength_) / recordLength_ : 0;
        // The smaller count wins unless the header says zero: header 12 and size 10 give 10,
        // header 10 and size 12 give 10, header 0 and size 12 give 12.
        if (bySize < count_ || count_ == 0) count_ = bySize;
        std::fseek(f_, headerLength_, SEEK_SET);
        // Only whole records go in a block, so no record is split between two reads: 200-byte
        // records give 5242 per block. A record larger than a block still gets room for one.
        perBlock_ = std::max<size_t>(1, kBlockBytes / size_t(recordLength_));
        block_.resize(perBlock_ * size_t(recordLength_));
    }
    ~DbfReader() { std::fclose(f_); }
    // The destructor closes the file, so a copy would close it a second time.
    DbfReader(const DbfReader&) = delete;
    DbfReader& operator=(const DbfReader&) = delete;

    int64_t count() const { return count_; }
    int recordLength() const { return recordLength_; }
    const std::vector<uint8_t>& header() const { return header_; }
    // Searches the list on each call, so callers look fields up once before their loop. The
    // reference stays valid as long as the reader, whose field list does not change after
    // construction.
    const Field& field(std::string_view name) const {
        for (const Field& f : fields_)
            if (f.name == name) return f;
        fail("no field " + std::string(name) + " in " + path_);
    }
    // Next record, null at the end.
    const char* next() {
        // The pointer returned leads into the block buffer and holds only until a later call
        // refills it. Deleted records are returned too; the caller tests byte 0.
        if (read_ == count_) return nullptr;
        if (at_ == inBlock_) {
            // The last block asks only for the records still due, so the bytes after them are
            // never taken for a record.
            const size_t want = size_t(std::min<int64_t>(int64_t(perBlock_), count_ - read_));
            inBlock_ = std::fread(block_.data(), size_t(recordLength_), want, f_);
            if (inBlock_ == 0) fail("short read " + path_);
            at_ = 0;
        }
        ++read_;
        return block_.data() + size_t(recordLength_) * at_++;
    }

private:
    std::string path_;
    std::FILE* f_ = nullptr;
    int64_t count_ = 0;
    int headerLength_ = 0;
    int recordLength_ = 0;
    std::vector<uint8_t> header_;
    std::vector<Field> fields_;
    std::vector<char> block_;
    size_t perBlock_ = 0, inBlock_ = 0, at_ = 0;
    int64_t read_ = 0;
};

double number(const char* rec, const Field& f) {
    const char* p = rec + f.offset;
    const char* end = p + f.length;
    while (p < end && *p == ' ') ++p;
    if (f.type == 'I') {
        int32_t v;
        std::memcpy(&v, rec + f.offset, 4);
        return v;
    }
    double v = 0;
    // from_chars does not skip leading spaces, hence the loop above, and leaves v alone when it
    // finds no number, so a blank field reads as 0.
    std::from_chars(p, end, v);
    return v;
}

Date date(const char* rec, const Field& f) {
    const char* p = rec + f.offset;
    int v[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    // Takes year, month and day at offsets 0, 4 and 6 of the eight digits: "20240315" becomes
    // 2024, 3 and 15. One character that is not a digit, as in a blank field, gives an empty date.
    for (int part = 0, at = 0; part < 3; at += widths[part++])
        for (int i = 0; i < widths[part]; ++i) {
            if (p[at + i] < '0' || p[at + i] > '9') return Date{};
            v[part] = v[part] * 10 + (p[at + i] - '0');
        }
    return dbfcdx::makeDate(v[0], v[1], v[2]);
}

void putNumber(char* rec, const Field& f, double v) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, f.decimals);
    const int n = int(r.ptr - text);
    // Checked before anything is written, since a longer text would run into the field in front.
    if (n > f.length) fail("number too wide for " + f.name);
    // Right-aligned with leading spaces: 12.5 in a field of 12 with 3 decimals becomes six spaces
    // and "12.500".
    std::memset(rec + f.offset, ' ', size_t(f.length - n));
    std::memcpy(rec + f.offset + f.length - n, text, size_t(n));
}

void putDate(char* rec, const Field& f, Date d) { dbfcdx::dtosInto(d, rec + f.offset); }

void putTimestamp(char* rec, const Field& f, dbfcdx::Timestamp t) {
    std::memcpy(rec + f.offset, &t.jd, 4);  // little-endian hosts
    std::memcpy(rec + f.offset + 4, &t.ms, 4);
}

dbfcdx::Timestamp fileStamp(const std::string& path) {
    // The stamp is the date and time from the directory entry, to the second; milliseconds are set
    // to 0.
    const auto e = platform::listFile(path);
    if (!e.ok()) fail("cannot list " + path);
    return dbfcdx::makeTimestamp(dbfcdx::makeDate(e->year, e->month, e->day), e->hour, e->minute, e->second, 0);
}

// Totals of one product in one store. Adjustments and transfers are kept apart from entries and
// sales; byAge splits the sales by age, newest first, so its five parts add up to sales.
struct Accumulators {
    double entries = 0, sales = 0, adjustIn = 0, adjustOut = 0, transferIn = 0, transferOut = 0;
    double byAge[5] = {0, 0, 0, 0, 0};
    Date firstEntry, latestEntry;
};

// Aggregates every counting movement of a table into acc[slot[code]].
void aggregate(const std::string& path, int store, Date today, const std::vector<int32_t>& slot,
               std::vector<Accumulators>& acc) {
    // Adds to what acc already holds, so a store's two movement tables can be passed one after the
    // other. The slots and acc must belong to the same store.
    DbfReader r(path);
    const Field &code = r.field("PCOD"), &dir = r.field("MFGES"), &qty = r.field("MQUANT"), &when = r.field("MDATA"),
                &kind = r.field("MTIPOVEN"), &counterpart = r.field("MCODFORC"), &order = r.field("FNUMPED"),
                &document = r.field("MFNUM");
    while (const char* rec = r.next()) {
        if (rec[0] == '*') continue;
        const char d = rec[dir.offset], k = rec[kind.offset];
        // S is an exit and E an entry; records with another letter are left out.
        if (d != 'S' && d != 'E') continue;
        const double q = number(rec, qty);
        if (!(q > 0)) continue;
        // Kind B counts without further tests. Other kinds need to differ from C and have an order
        // number above zero and a document number other than zero: order 15 with document 0 is
        // dropped.
        if (k != 'B' && (k == 'C' || !(number(rec, order) > 0) || number(rec, document) == 0)) continue;
        const double c = number(rec, code);
        // The range test has to come before the slot lookup, which uses the code as an index. A
        // movement of a code missing from the store's product table is dropped.
        if (c < 0 || c > kMaxCode || slot[size_t(c)] < 0) continue;
        Accumulators& a = acc[size_t(slot[size_t(c)])];
        const bool exit = d == 'S';
        // Adjustments leave here, before the date is read, so they affect neither the age periods
        // nor the entry dates.
        if (k == 'B') {
            (exit ? a.adjustOut : a.adjustIn) += q;
            continue;
        }
        // Kind 6 is a transfer in every store. In store 1 an exit to a counterpart from 2 to 7 is
        // one as well, whatever its kind; an entry there is not.
        bool transfer = k == '6';
        if (!transfer && store == 1 && exit) {
            const double cp = number(rec, counterpart);
            transfer = cp >= 2 && cp <= 7;
        }
        if (transfer) {
            (exit ? a.transferOut : a.transferIn) += q;
            continue;
        }
        const Date w = date(rec, when);
        if (exit) {
            a.sales += q;
            const int64_t age = int64_t(today.jd) - w.jd;
            // The limits belong to the younger period: 90 days goes to 0, 91 to 1, 360 to 3 and
            // 361 to 4. A date after today gives a negative age and goes to 0.
            a.byAge[age <= 90 ? 0 : age <= 180 ? 1 : age <= 270 ? 2 : age <= 360 ? 3 : 4] += q;
            continue;
        }
        a.entries += q;
        if (w > a.latestEntry) a.latestEntry = w;
        // The empty test lets the first entry set the date; after that only an earlier one
        // replaces it.
        if (w < a.firstEntry || a.firstEntry.empty()) a.firstEntry = w;
    }
}

std::string dirOf(const std::string& chain, std::string_view text) {
    // Drops the field's padding and turns backslashes into slashes: "lojas\loja02\" becomes
    // CHAIN/lojas/loja02/. The text has to end in a separator, since file names are appended to it
    // directly.
    std::string d(text);
    while (!d.empty() && d.back() == ' ') d.pop_back();
    for (char& c : d)
        if (c == '\\') c = '/';
    return chain + "/" + d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor CHAIN_DIR OUT_FILE\n");
        return 2;
    }
    try {
        const std::string chain = argv[1];
        // Read once, so the sales of every store are aged against the same day.
        const platform::LocalTime now = platform::localNow();
        const Date today = dbfcdx::makeDate(now.year, now.month, now.day);

        // Registry: store numbers and directories.
        std::vector<std::pair<int, std::string>> stores;
        {
            DbfReader r(chain + "/central/qb_sync.dbf");
            const Field &n = r.field("FLOJA"), &d = r.field("DIRETORIO");
            while (const char* rec = r.next())
                stores.emplace_back(int(number(rec, n)), dirOf(chain, std::string_view(rec + d.offset, size_t(d.length))));
        }

        // The balance table: its layout, and its rows read once (their
        // registration and purchase dates take part in the date rule).
        DbfReader balance(chain + "/central/se_prdlj.dbf");
        // These describe the rows read here and also the rows written later, since the output has
        // the same layout. They refer into balance, which must stay alive until the last row is
        // built.
        const Field &bCode = balance.field("PCOD"), &bStore = balance.field("FLOJA"),
                    &bRegistered = balance.field("PDATACAD"), &bPurchased = balance.field("PDATACOMP"),
                    &bStamp = balance.field("FDATAREF"), &bStock = balance.field("PEATUAL"), &bIn = balance.field("SE"),
                    &bOut = balance.field("SS"), &bAdjIn = balance.field("SEBAL"), &bAdjOut = balance.field("SSBAL"),
                    &bTrIn = balance.field("SETF"), &bTrOut = balance.field("SSTF"), &bTrend = balance.field("TENDENCIA");
        // Same order as byAge, so one index serves both when the row is written.
        const Field* bAge[5] = {&balance.field("SST1"), &balance.field("SST2"), &balance.field("SST3"),
                                &balance.field("SST4"), &balance.field("SST5")};
        // Registration and purchase dates of the rows earlier runs left, by store.
        struct Known {
            int code;
            Date registered, purchased;
        };
        std::vector<std::vector<Known>> known;  // index: position of the store in the registry
        known.resize(stores.size());
        {
            // Turns a store number into its position in the registry, or -1. Balance rows of
            // stores outside the registry are skipped below.
            std::vector<int32_t> storeSlot(10000, -1);
            for (size_t i = 0; i < stores.size(); ++i)
                if (stores[i].first >= 0 && stores[i].first < 10000) storeSlot[size_t(stores[i].first)] = int32_t(i);
            while (const char* rec = balance.next()) {
                const double s = number(rec, bStore);
                if (s < 0 || s >= 10000 || storeSlot[size_t(s)] < 0) continue;
                known[size_t(storeSlot[size_t(s)])].push_back(
                    {int(number(rec, bCode)), date(rec, bRegistered), date(rec, bPurchased)});
            }
        }

        std::FILE* out = std::fopen(argv[2], "wb");
        if (!out) fail(std::string("cannot create ") + argv[2]);
        std::vector<uint8_t> header = balance.header();
        // Written with the old record count for now; the true count is known only after the last
        // row and is put in at the end.
        if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) fail("write error");
        const size_t len = size_t(balance.recordLength());
        std::vector<char> block;
        // The buffer is emptied as soon as it reaches kBlockBytes, so it never exceeds that by a
        // full row and this reserve avoids reallocation.
        block.reserve(kBlockBytes + len);
        int64_t written = 0;

        // Product code to position in products, -1 for none. One table serves all stores, so each
        // store has to clear its own codes before the next one starts.
        std::vector<int32_t> slot(kMaxCode + 1, -1);
        std::vector<Accumulators> acc;
        struct Product {
            int code;
            double stock;
            Date registered;
        };
        std::vector<Product> products;
        for (size_t si = 0; si < stores.size(); ++si) {
            const int store = stores[si].first;
            const std::string& dir = stores[si].second;
            products.clear();
            {
                DbfReader r(dir + "se_prod.dbf");
                const Field &c = r.field("PCOD"), &s = r.field("PEATUAL"), &d = r.field("PDATACAD");
                while (const char* rec = r.next()) products.push_back({int(number(rec, c)), number(rec, s), date(rec, d)});
            }
            // slot[code]: the first product of that code; its row collects the movements.
            acc.assign(products.size(), Accumulators{});
            // The first product of a repeated code keeps the slot. With codes 10, 20, 10 the slot
            // of 10 is 0, and position 2 is passed over when rows are written.
            for (size_t i = 0; i < products.size(); ++i)
                if (products[i].code >= 0 && products[i].code <= kMaxCode && slot[size_t(products[i].code)] < 0)
                    slot[size_t(products[i].code)] = int32_t(i);
            // Points into known[si], which is complete by now and no longer grows, so the pointers
            // stay valid.
            std::vector<const Known*> earlier(products.size(), nullptr);
            for (const Known& k : known[si])
                if (k.code >= 0 && k.code <= kMaxCode && slot[size_t(k.code)] >= 0) earlier[size_t(slot[size_t(k.code)])] = &k;
            aggregate(dir + "se_movnf.dbf", store, today, slot, acc);
            // The second movement table is optional; a failed check counts as not there. The first
            // is required, and aggregate throws if it cannot be opened.
            if (platform::fileExists(dir + "se_movnf_idx.dbf").valueOr(false))
                aggregate(dir + "se_movnf_idx.dbf", store, today, slot, acc);
            const dbfcdx::Timestamp prodStamp = fileStamp(dir + "se_prod.dbf");
            const dbfcdx::Timestamp movStamp = fileStamp(dir + "se_movnf.dbf");

            for (size_t i = 0; i < products.size(); ++i) {
                const Product& p = products[i];
                if (p.code < 0 || p.code > kMaxCode || slot[size_t(p.code)] != int32_t(i)) continue;  // repeated code
                const Accumulators& a = acc[i];
                // Dates from an earlier balance row take precedence over the product table's
                // registration date.
                Date registered = earlier[i] ? earlier[i]->registered : p.registered;
                Date purchased = earlier[i] ? earlier[i]->purchased : Date{};
                // Registration only ever moves back, to the first entry, and purchase only
                // forward, to the latest one. An empty date takes the movement's.
                if (!a.firstEntry.empty() && (registered.empty() || registered > a.firstEntry)) registered = a.firstEntry;
                if (!a.latestEntry.empty() && (purchased.empty() || purchased < a.latestEntry)) purchased = a.latestEntry;
                // Turned round to run from oldest to newest, so growing sales give a positive
                // slope: byAge of 40, 30, 20, 10 becomes 10, 20, 30, 40. Sales older than 360 days
                // take no part.
                const double periods[4] = {a.byAge[3], a.byAge[2], a.byAge[1], a.byAge[0]};
                const bool moved = a.entries != 0 || a.sales != 0 || a.adjustIn != 0 || a.adjustOut != 0 ||
                                   a.transferIn != 0 || a.transferOut != 0 ||
                                   a.byAge[0] + a.byAge[1] + a.byAge[2] + a.byAge[3] + a.byAge[4] != 0;

                const size_t at = block.size();
                // Filling with spaces marks the record as not deleted, through byte 0, and leaves
                // each field not written below blank.
                block.resize(at + len, ' ');
                char* rec = block.data() + at;
                putNumber(rec, bCode, p.code);
                putNumber(rec, bStore, store);
                putDate(rec, bRegistered, registered);
                putDate(rec, bPurchased, purchased);
                // The row carries the stamp of the file its figures come from: the movement table
                // if anything was counted, otherwise the product table.
                putTimestamp(rec, bStamp, moved ? movStamp : prodStamp);
                putNumber(rec, bStock, p.stock);
                if (moved) {  // a new row without movements keeps its blank totals
                    putNumber(rec, bIn, a.entries);
                    putNumber(rec, bOut, a.sales);
                    putNumber(rec, bAdjIn, a.adjustIn);
                    putNumber(rec, bAdjOut, a.adjustOut);
                    putNumber(rec, bTrIn, a.transferIn);
                    putNumber(rec, bTrOut, a.transferOut);
                    for (int k = 0; k < 5; ++k) putNumber(rec, *bAge[k], a.byAge[k]);
                    // Only a slope above zero gives a plus; a slope of exactly zero is marked with
                    // a minus.
                    rec[bTrend.offset] = zova::linearRegression(periods).slope > 0 ? '+' : '-';
                }
                ++written;
                if (block.size() >= kBlockBytes) {
                    if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) fail("write error");
                    block.clear();
                }
            }
            // Clears only the codes this store used, not the whole million entries. A slot left
            // set would make the next store count movements for a product it lacks, at a position
            // that may lie outside its acc.
            for (const Product& p : products)
                if (p.code >= 0 && p.code <= kMaxCode) slot[size_t(p.code)] = -1;
        }
        // The end-of-file byte follows the last record and is written together with the rows still
        // in the buffer, even if there are none.
        block.push_back(0x1A);
        if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) fail("write error");
        // Little-endian like the count the reader takes: 70000 rows give bytes 70 11 01 00 (hex).
        header[4] = uint8_t(written);
        header[5] = uint8_t(written >> 8);
        header[6] = uint8_t(written >> 16);
        header[7] = uint8_t(written >> 24);
        std::fseek(out, 0, SEEK_SET);
        // Only the first 8 bytes are written again, as the count ends at byte 7; the rest of the
        // header stays as copied.
        if (std::fwrite(header.data(), 1, 8, out) != 8) fail("write error");
        std::fclose(out);
        std::printf("floor: %lld balance rows of %zu stores\n", static_cast<long long>(written), stores.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floor: %s\n", e.what());
        return 1;
    }
    return 0;
}
