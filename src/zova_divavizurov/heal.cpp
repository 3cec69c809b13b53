// The run mark and the heal after a run that did not end normally.
//
// The mark is a small file in the central directory, written durably (the
// whole-file write flushes it and its directory) when a run begins and
// deleted when it ends normally. It is only looked at while the run guard is
// held, so the mark of a live run is never taken for that of a dead one: a
// second run waits for the guard until the first has cleared its mark.
#include "zova_divavizurov/heal.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "dbfcdx/heal.h"
#include "platform/platform.h"
#include "zova_divavizurov/table_schema.h"
#include "zova_divavizurov/console.h"
#include "zova_divavizurov/file_checks.h"
#include "zova_divavizurov/movement_tables.h"
#include "zova_divavizurov/product_table.h"
#include "zova_divavizurov/registry.h"
#include "zova_divavizurov/balance_table.h"
#include "zova_divavizurov/engine_calls.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/log_table.h"
#include "zova_divavizurov/signature_file.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

namespace {


// The central tables the program writes, checked against their indexes.
constexpr std::string_view kCentralTables[] = {kRegistryTable, kLogTable, kBalanceTable};
// The store tables that have signature files beside them.
constexpr std::string_view kSignedTables[] = {kProductTable, kMovementTable};

std::string markFile(const std::string& centralDir) { return centralDir + std::string(kRunMark); }

void logRepair(dbfcdx::Date runDate, const std::string& text) { logLine(runDate, "Reparo: " + text); }

// Removes the temporaries an interrupted whole-file write of `file` left.
// One that cannot be removed, or a folder that cannot be listed, is what the
// heal cannot mend: it names the file.
void removeTemporaries(const std::string& file, dbfcdx::Date runDate) {
    const platform::Result<std::vector<std::string>> removed = platform::removeTemporariesOf(file);
    if (!removed.ok()) throw dbfcdx::RuntimeError::createError(file, removed.osCode());
    for (const std::string& name : *removed) logRepair(runDate, "removido " + name + " (escrita interrompida)");
}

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

private:
    dbfcdx::Engine& engine_;
    const RunContext& ctx_;

    void logRepair(const std::string& text) { zova::logRepair(ctx_.S_DATUAL, text); }
    void removeTemporaries(const std::string& file) { zova::removeTemporaries(file, ctx_.S_DATUAL); }

    // Deletes a file the unfinished run left; one that cannot be deleted ends
    // the run before any data is touched.
    void removeLeftover(const std::string& file, std::string_view why) {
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
            removeLeftover(base + std::string(kTableExtension), "tabela de trabalho");
            removeLeftover(base + std::string(kIndexExtension), "tabela de trabalho");
            removeTemporaries(base + std::string(kTableExtension));
            removeTemporaries(base + std::string(kIndexExtension));
        }
    }

    // The one place the engine's check and mend is called.
    void healCentralTables() {
        for (std::string_view table : kCentralTables) {
            const std::string file = ctx_.centralDirectory + std::string(table) + std::string(kTableExtension);
            removeTemporaries(file);  // a table being created when the run was cut
            if (!fileThere(file)) continue;
            const dbfcdx::HealReport report = healTable(file, true);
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
        if (!open(engine_, ctx_.centralDirectory + std::string(kRegistryTable), options))
            return dirs;  // the walk reports it
        dbfcdx::WorkArea& registry = engine_.current();
        for (std::string& dir : everyStoreDirectory(registry)) dirs.push_back(std::move(dir));
        close(registry);
        return dirs;
    }

    void healStoreFiles() {
        for (const std::string& dir : storeDirectories()) {
            for (std::string_view table : kSignedTables) {
                const std::string file = signatureFileName(dir, table);
                removeTemporaries(file);
                // Only files that are there are judged; one that cannot be read ends the run.
                if (const std::optional<std::string> content = readSignatureFile(file);
                    content && !signatureFileWhole(*content))
                    removeLeftover(file, "arquivo de assinatura incompleto");
            }
            removeTemporaries(dir + std::string(kSecondTable) + std::string(kIndexExtension));
        }
    }
};

}  // namespace

bool lastRunDidNotEnd(const std::string& centralDir) {
    return fileThere(markFile(centralDir));
}

void heal(dbfcdx::Engine& engine, const RunContext& ctx) { Heal(engine, ctx).run(); }

void markRunStarted(const RunContext& ctx) {
    const std::string mark = markFile(ctx.centralDirectory);
    // A run cut short while it wrote its mark had touched nothing yet.
    removeTemporaries(mark, ctx.S_DATUAL);
    const std::string text = "Execucao iniciada em " + timestampText(ctx.runStart) + std::string(kLineBreak);
    if (const platform::Status written = platform::writeWholeFile(mark, text); !written.ok())
        throw dbfcdx::RuntimeError::createError(mark, written.osCode());
}

void clearRunMark(const std::string& centralDir) {
    // A mark that cannot be deleted costs the next run a check, nothing more.
    (void)platform::removeFile(markFile(centralDir));
}

}  // namespace zova
