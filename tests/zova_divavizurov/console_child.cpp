// Helper program for the console tests: drives the progress operation and
// the timestamped message as the jobs do. The first argument picks the script.
#include <string>

#include "dbfcdx/value.h"
#include "platform/platform.h"
#include "zova_divavizurov/console.h"

int main(int argc, char** argv) {
    platform::setProgramName(argv[0]);
    const std::string script = argc > 1 ? argv[1] : "";
    const platform::LocalTime now = platform::localNow();
    zova::ProgressHandle handle{dbfcdx::makeDate(now.year, now.month, now.day)};

    if (script == "job3000") {
        zova::progress(handle, "Create", "Syncronizando Saldos Lojas... ");
        for (int pos = 1; pos <= 3000; ++pos) zova::progress(handle, "Step", {}, pos, 3000);
        zova::progress(handle, "Close");
        zova::reportLine("fim");
    } else if (script == "job999") {
        zova::progress(handle, "Create");
        for (int pos = 1; pos <= 999; ++pos) zova::progress(handle, "Step", {}, pos, 999);
        zova::progress(handle, "Close", "pronto");
    } else if (script == "actions") {
        zova::progress(handle, "Step");                 // no values: 0 of 0
        zova::progress(handle, "Step", {}, 999, 1280);  // not a multiple of 1000
        zova::progress(handle, "Step", {}, 1001, 1280);
        zova::progress(handle, "Step", {}, 1000, 1280);
        zova::progress(handle, "Stepping", {}, 2000, 1000);
        zova::progress(handle, "step", "a", 1000, 1000);  // letter case counts
        zova::progress(handle, "", "b");
        zova::progress(handle, "Creat", "c");             // shorter than the word
        zova::progress(handle, "Created", "d");
    } else if (script == "startdate") {
        zova::timestampedMessage(dbfcdx::makeDate(2024, 3, 4), "depois da meia-noite");  // the run started the day before
    } else if (script == "lines") {
        zova::reportLine("um");
        zova::reportLine();
        zova::reportLine("dois");
    }
    return 0;
}
