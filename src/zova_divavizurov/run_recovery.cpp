// The run mark and the heal after a run that did not end normally.
//
// The mark is a small file in the central directory, written durably (the
// whole-file write flushes it and its directory) when a run begins and
// deleted when it ends normally. It is only looked at while the run guard is
// held, so the mark of a live run is never taken for that of a dead one: a
// second run waits for the guard until the first has cleared its mark.
#include "zova_divavizurov/run_recovery.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "dbfcdx/heal.h"
#include "platform/platform.h"
#include "zova_divavizurov/chain_layout.h"
#include "zova_divavizurov/console.h"
#include "zova_divavizurov/file_checks.h"
#include "zova_divavizurov/jobs.h"
#include "zova_divavizurov/balance_table.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/run_driver.h"
#include "zova_divavizurov/run_log.h"
#include "zova_divavizurov/signature_file.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

namespace {


// The central tables the program writes, checked against their indexes.
constexpr std::string_view kCentralTables[] = {kRegistryTable, kLogTable, kBalanceTable};
// The store tables that have signature files beside them.
constexpr std::string_view kSignedTables[] = {kProductTable, kMovementTable};

std::string markFile(const std::string& centralDir) { return centralDir + std::string(kRunMark); }

// The heal after an unfinished run; each repair is a line of the program
// log, dated with this run's date as every line there.
class Heal {
public:
    Heal(dbfcdx::Engine& engine, const RunContext& ctx) : engine_(engine), ctx_(ctx) {}

    void run() {
        logLine(ctx_.S_DATUAL, "A execucao anterior nao terminou normalmente: verificando os arquivos");
        dropWorkTables();
        healCentralTables();
        healStoreFiles();
    }

    void removeTemporaries(const std::string& file) {
        const platform::Result<std::vector<std::string>> removed = platform::removeTemporariesOf(file);
        // A temporary that cannot be removed, or a folder that cannot be
        // listed, is what the heal cannot mend: it names the file.
        if (!removed.ok()) throw dbfcdx::RuntimeError::createError(file, removed.osCode());
        for (const std::string& name : *removed) logRepair("removido " + name + " (escrita interrompida)");
    }

private:
    dbfcdx::Engine& engine_;
    const RunContext& ctx_;

    void logRepair(const std::string& text) { logLine(ctx_.S_DATUAL, "Reparo: " + text); }

    // Deletes a file the unfinished run left; one that cannot be deleted ends
    // the run before any data is touched.
    void removeLeftover(const std::string& file, std::string_view why) {
        AT_LINE();
        if (!fileThere(file)) return;
        if (const platform::Status removed = platform::removeFile(file); !removed.ok())
            throw dbfcdx::RuntimeError::createError(file, removed.osCode());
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
    void healCentralTables() {
        for (std::string_view table : kCentralTables) {
            const std::string file = ctx_.centralDirectory + std::string(table) + std::string(kTableExtension);
            AT_LINE();
            if (!fileThere(file)) continue;
            AT_LINE();
            const dbfcdx::HealReport report = dbfcdx::healTable(file, true);
            for (const std::string& line : report.repairs) logRepair(line);
            // Not ours to decide (a row held twice): recorded for the operator.
            for (const std::string& line : report.problems) logLine(ctx_.S_DATUAL, "Problema: " + line);
        }
        removeTemporaries(ctx_.centralDirectory + std::string(kBalanceTable) + std::string(kIndexExtension));
    }

    // The directories of the registry's stores; the walk that follows decides
    // which of them it visits, this only needs every one the cut run may have
    // written in.
    std::vector<std::string> storeDirectories() {
        dbfcdx::OpenOptions options;
        options.mode = dbfcdx::OpenMode::Shared;
        options.newArea = true;
        std::vector<std::string> dirs{ctx_.centralDirectory};
        AT_LINE();
        if (!engine_.open(ctx_.centralDirectory + std::string(kRegistryTable), options))
            return dirs;  // the walk reports it
        dbfcdx::WorkArea& registry = engine_.current();
        const int directoryField = registry.fieldPos("diretorio");
        for (registry.goTop(); directoryField > 0 && !registry.eof(); registry.skip()) {
            const std::string dir = trim(std::string(registry.getChars(directoryField)));
            if (!dir.empty()) dirs.push_back(dir);
        }
        AT_LINE();
        registry.close();
        return dirs;
    }

    void healStoreFiles() {
        for (const std::string& dir : storeDirectories()) {
            for (std::string_view table : kSignedTables) {
                const std::string file = signatureFileName(dir, table);
                removeTemporaries(file);
                // Only files that are there are judged; one that cannot be read ends the run.
                AT_LINE();
                if (const std::optional<std::string> content = readSignatureFile(file);
                    content && !signatureFileWhole(*content))
                    removeLeftover(file, "arquivo de assinatura incompleto");
            }
            removeTemporaries(dir + std::string(kSecondTable) + std::string(kIndexExtension));
        }
    }
};

}  // namespace

void beginRun(dbfcdx::Engine& engine, const RunContext& ctx, bool runGuardHeld) {
    if (!runGuardHeld) return;
    Heal heal(engine, ctx);
    const std::string mark = markFile(ctx.centralDirectory);
    // A mark that cannot be looked at may be a dead run's: no run goes on
    // without knowing.
    AT_LINE();
    if (fileThere(mark)) heal.run();
    heal.removeTemporaries(mark);  // a run cut short while it wrote its mark had touched nothing yet
    const std::string text = "Execucao iniciada em " + timestampText(ctx.runStart) + std::string(kLineBreak);
    if (const platform::Status written = platform::writeWholeFile(mark, text); !written.ok())
        throw dbfcdx::RuntimeError::createError(mark, written.osCode());
}

void endRun(dbfcdx::Engine& engine, const std::string& centralDir) {
    engine.closeAll();
    // A mark that cannot be deleted costs the next run a check, nothing more.
    (void)platform::removeFile(markFile(centralDir));
}

}  // namespace zova
