// Helper process of the engine tests: runs the steps given as arguments with
// its own engine, then closes everything.
//
//   open-shared T | open-excl T     open table T in a new work area
//   goto N | lock | unlock | close
//   append K                        K blank records, field 1 = 1000 + i (locked, written)
//   probe OFFSET OUT                writes "1" to OUT when the byte at OFFSET of
//                                   the current table can be locked now, else "0"
//   hold FILE OFFSET                locks one byte of FILE exclusively until the end
//   hold-shared FILE OFFSET         the same with a shared (read) lock
//   signal F | wait F               create file F | wait until file F exists
//   result OUT                      writes "open" or "netErr" for the last open
// Exit code 0, or 2 after an error (its message on stderr).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "dbfcdx/engine.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    dbfcdx::Engine engine;
    std::string lastTable;
    std::vector<std::unique_ptr<platform::File>> held;
    bool lastOpen = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string step = argv[i];
            auto arg = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
            if (step == "open-shared" || step == "open-excl") {
                dbfcdx::OpenOptions o;
                o.mode = step == "open-excl" ? dbfcdx::OpenMode::Exclusive : dbfcdx::OpenMode::Shared;
                lastTable = arg();
                lastOpen = engine.open(lastTable, o);
            } else if (step == "goto") {
                engine.current().goTo(std::stoll(arg()));
            } else if (step == "lock") {
                engine.current().lockRecord();
            } else if (step == "unlock") {
                engine.current().unlock();
            } else if (step == "close") {
                engine.current().close();
            } else if (step == "append") {
                const int k = std::stoi(arg());
                for (int j = 1; j <= k; ++j) {
                    engine.current().appendBlank();
                    engine.current().put(1, dbfcdx::Value::number(1000 + j));
                }
                engine.current().unlock();
            } else if (step == "probe") {
                const uint64_t offset = std::stoull(arg(), nullptr, 0);
                const std::string out = arg();
                platform::Result<platform::File> f = platform::File::open(
                    lastTable.find('.') == std::string::npos ? lastTable + ".dbf" : lastTable, platform::Share::Shared,
                    false);
                // Not opened: the step answers "0".
                const bool free = f.ok() && f->lock(offset, 1, platform::LockKind::Exclusive, false).ok();
                if (free) (void)f->unlock(offset, 1);  // closing releases it anyway
                std::ofstream(out) << (free ? "1" : "0");
            } else if (step == "hold" || step == "hold-shared") {
                const std::string file = arg();
                const uint64_t offset = std::stoull(arg(), nullptr, 0);
                platform::Result<platform::File> opened = platform::File::open(file, platform::Share::Shared, false);
                if (!opened.ok()) return 3;
                auto f = std::make_unique<platform::File>(std::move(*opened));
                const auto kind = step == "hold" ? platform::LockKind::Exclusive : platform::LockKind::Shared;
                if (!f->lock(offset, 1, kind, true).ok()) return 3;
                held.push_back(std::move(f));
            } else if (step == "signal") {
                std::ofstream(arg()) << "x";
            } else if (step == "wait") {
                const std::string f = arg();
                for (int t = 0; t < 3000 && !std::filesystem::exists(f); ++t)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else if (step == "result") {
                std::ofstream(arg()) << (lastOpen ? "open" : engine.netErr() ? "netErr" : "closed");
            } else {
                std::cerr << "unknown step " << step << "\n";
                return 2;
            }
        }
        engine.closeAll();
    } catch (const dbfcdx::RuntimeError& e) {
        std::cerr << e.message() << "\n";
        return 2;
    }
    return 0;
}
