// The run mark and the heal after a run that did not end normally.
//
// The mark is a small file in the central directory, written durably (the
// whole-file write flushes it and its directory) when a run begins and
// deleted when it ends normally. It is only looked at while the run guard is
// held, so the mark of a live run is never taken for that of a dead one: a
// second run waits for the guard until the first has cleared its mark.
#include "zova_divavizurov/run_recovery.h"

#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "dbfcdx/heal.h"
#include "platform/platform.h"
#include "zova_divavizurov/console.h"
#include "zova_divavizurov/jobs.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

namespace {

// Not a table name: no other program of the chain opens it.
constexpr std::string_view kRunMark = "zova_divavizurov.run";

// The central tables the program writes, checked against their indexes.
constexpr std::string_view kCentralTables[] = {"qb_sync", "sync_log", "se_prdlj"};
constexpr std::string_view kRegistryTable = "qb_sync";
constexpr std::string_view kBalanceTable = "se_prdlj";
// The signature files beside every store's tables.
constexpr std::string_view kSignatureFiles[] = {"se_prod.sync", "se_movnf.sync"};

constexpr std::string_view kCrLf = "\r\n";

std::string markFile(const std::string& centralDir) { return centralDir + std::string(kRunMark); }

void logRepair(const std::string& text) { logLine("Reparo: " + text); }

void removeTemporaries(const std::string& file) {
    for (const std::string& name : platform::removeTemporariesOf(file))
        logRepair("removido " + name + " (escrita interrompida)");
}

// Deletes a file the unfinished run left; one that cannot be deleted ends
// the run before any data is touched.
void removeLeftover(const std::string& file, std::string_view why) {
    if (!platform::fileExists(file)) return;
    int osError = 0;
    if (!platform::removeFile(file, &osError)) throw dbfcdx::RuntimeError("DBFCDX", 1004, "Create error", file, osError);
    logRepair("removido " + file + " (" + std::string(why) + ")");
}

// The work tables are scratch of one movement job: whatever state the cut
// run left them in, they go, with their indexes and index temporaries.
void dropWorkTables() {
    for (std::string_view table : {kWorkTable, kFallbackWorkTable}) {
        const std::string base(table);
        removeLeftover(base + ".dbf", "tabela de trabalho");
        removeLeftover(base + ".cdx", "tabela de trabalho");
        removeTemporaries(base + ".cdx");
    }
}

// The one place the engine's check and mend is called.
void healCentralTables(const std::string& centralDir) {
    for (std::string_view table : kCentralTables) {
        const std::string file = centralDir + std::string(table) + ".dbf";
        if (!platform::fileExists(file)) continue;
        AT_LINE();
        const dbfcdx::HealReport report = dbfcdx::healTable(file, true);
        for (const std::string& line : report.repairs) logRepair(line);
        // Not ours to decide (a row held twice): recorded for the operator.
        for (const std::string& line : report.problems) logLine("Problema: " + line);
    }
    removeTemporaries(centralDir + std::string(kBalanceTable) + ".cdx");
}

// The directories of the registry's stores; the walk that follows decides
// which of them it visits, this only needs every one the cut run may have
// written in.
std::vector<std::string> storeDirectories(const std::string& centralDir) {
    dbfcdx::Engine& engine = tables();
    dbfcdx::OpenOptions options;
    options.mode = dbfcdx::OpenMode::Shared;
    options.newArea = true;
    std::vector<std::string> dirs{centralDir};
    AT_LINE();
    if (!engine.open(centralDir + std::string(kRegistryTable), options)) return dirs;  // the walk reports it
    dbfcdx::WorkArea& registry = engine.current();
    const int directoryField = registry.fieldPos("diretorio");
    for (registry.goTop(); directoryField > 0 && !registry.eof(); registry.skip()) {
        const std::string dir = trim(std::string(registry.getChars(directoryField)));
        if (!dir.empty()) dirs.push_back(dir);
    }
    AT_LINE();
    registry.close();
    return dirs;
}

// A signature file is whole when it holds one of the two forms a visit
// writes: the first line (a signature or nothing), an empty line, and at the
// end either the visit's elapsed time or a history line.
bool signatureWhole(std::string_view content) {
    const size_t firstEnd = content.find(kCrLf);
    if (firstEnd == std::string_view::npos || content.substr(firstEnd + 2, 2) != kCrLf) return false;
    const size_t lastStart = content.rfind(kCrLf);
    const std::string_view last = content.substr(lastStart + 2);
    return last.rfind("Tempo Gasto: ", 0) == 0 || (last.find(" => ") != std::string_view::npos && last.back() == ')');
}

void healStoreFiles(const std::string& centralDir) {
    for (const std::string& dir : storeDirectories(centralDir)) {
        for (std::string_view name : kSignatureFiles) {
            const std::string file = dir + std::string(name);
            removeTemporaries(file);
            // Read as empty when missing, so only files that are there are judged.
            if (platform::fileExists(file) && !signatureWhole(platform::readWholeFile(file)))
                removeLeftover(file, "arquivo de assinatura incompleto");
        }
        removeTemporaries(dir + std::string(kSecondTable) + ".cdx");
    }
}

void heal(const std::string& centralDir) {
    logLine("A execucao anterior nao terminou normalmente: verificando os arquivos");
    dropWorkTables();
    healCentralTables(centralDir);
    healStoreFiles(centralDir);
}

}  // namespace

void beginRun(const std::string& centralDir, bool runGuardHeld) {
    if (!runGuardHeld) return;
    const std::string mark = markFile(centralDir);
    if (platform::fileExists(mark)) heal(centralDir);
    removeTemporaries(mark);  // a run cut short while it wrote its mark had touched nothing yet
    const std::string text = "Execucao iniciada em " + timestampText(run().runStart) + std::string(kCrLf);
    if (!platform::writeWholeFile(mark, text)) throw dbfcdx::RuntimeError("DBFCDX", 1004, "Create error", mark);
}

void endRun(const std::string& centralDir) {
    tables().closeAll();
    // A mark that cannot be deleted costs the next run a check, nothing more.
    platform::removeFile(markFile(centralDir));
}

}  // namespace zova
