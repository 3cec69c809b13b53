// Fuzzes the table reader through the engine: store tables are written by
// other programs on the stores' machines and may be damaged or cut short.
//
// Input: the bytes of a .dbf file. The target opens it read-only, reads the
// record count and every field of every record (by number and in order),
// then opens it for writing, writes a record's own values back and appends
// a blank record.
//
// Only RuntimeError may leave the engine; a crash, a sanitizer report or a
// walk that does not end is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "platform/platform.h"
#include "scratch_file.h"

namespace {

using namespace dbfcdx;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_dbf: %s\n", what);
    std::abort();
}

void readRecord(WorkArea& area, Value& scratch) {
    (void)area.deleted();
    for (int pos = 1; pos <= area.fieldCount(); ++pos) {
        area.get(pos, scratch);
        const FieldDesc& f = area.fieldDesc(pos);
        switch (f.type) {
            case 'N': case 'F': case 'I': case 'B': case 'Y': (void)area.getNumber(pos); break;
            case 'D': (void)area.getDate(pos); break;
            case '@': case 'T': (void)area.getTimestamp(pos); break;
            case 'L': (void)area.getLogical(pos); break;
            default: (void)area.getChars(pos); break;
        }
    }
}

void readAll(Engine& engine, const std::string& path, size_t fileSize) {
    OpenOptions options;
    options.mode = OpenMode::Exclusive;
    options.readOnly = true;
    if (!engine.open(path, options)) return;
    WorkArea& area = engine.current();
    (void)area.structure();
    const int64_t count = area.recCount();
    if (count < 0 || uint64_t(count) > fileSize) fault("more records than the file has bytes");

    Value value;
    for (int64_t n = 1; n <= count + 1; ++n) {  // one past the last reads blank
        area.goTo(n);
        readRecord(area, value);
    }
    int64_t steps = 0;
    for (area.goTop(); !area.eof(); area.skip()) {
        if (++steps > count) fault("skip walk longer than the record count");
        readRecord(area, value);
    }
    if (area.fieldCount() > 0) {
        auto expression = area.compile(area.fieldDesc(1).name);
        area.goTop();
        (void)expression->evaluate();
    }
    area.close();
}

void writeBack(Engine& engine, const std::string& path) {
    OpenOptions options;
    options.mode = OpenMode::Exclusive;
    if (!engine.open(path, options)) return;
    WorkArea& area = engine.current();
    area.goTo(1);
    Value value;
    for (int pos = 1; pos <= area.fieldCount(); ++pos) {
        area.get(pos, value);
        area.put(pos, value);
    }
    area.appendBlank();
    area.commit();
    area.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = zova::fuzz::scratch().file("fuzz.dbf");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!platform::writeWholeFile(path, bytes).ok()) fault("cannot write the scratch file");

    Engine engine;
    try {
        readAll(engine, path, size);
    } catch (const RuntimeError&) {
    }
    try {
        engine.closeAll();
        writeBack(engine, path);
    } catch (const RuntimeError&) {
    }
    try {
        engine.closeAll();
    } catch (const RuntimeError&) {
    }
    return 0;
}
