// Change detection and the run log's record of a visit, on a temporary
// store directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_run.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "platform/platform.h"
#include "program_fixture.h"
#include "zova_divavizurov/clock.h"
#include "zova_divavizurov/run_log.h"
#include "zova_divavizurov/signature_file.h"
#include "zova_divavizurov/visit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeText(const fs::path& path, const std::string& text) {
    // Binary mode keeps the bytes as given, since the signature file's line ends are compared
    // exactly. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// Every file of a directory with its bytes.
std::string listing(const fs::path& dir) {
    std::string all;
    for (const auto& entry : fs::directory_iterator(dir))
        all += entry.path().filename().string() + "=" + readFile(entry.path()) + ";";
    return all;
}

// Sets up a store directory holding one table file of 12 bytes. The change check works on the
// directory entry and the signature file, so the content need not be a real table.
class ChangeCheck : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = dir.path().string() + "/";
        writeText(dir.path() / "se_prod.dbf", "twelve bytes");
    }
    // Looks the file up afresh at each call, so a changed write time shows. The table must exist,
    // because the result is dereferenced unchecked.
    platform::DirEntry entry() { return *platform::listFile(store_ + "se_prod.dbf"); }

    TempDir dir;
    std::string store_;
};

TEST_F(ChangeCheck, ComparesTheEntryWithTheRecordedSignature) {
    const std::string current = zova::signatureLine(entry());
    const std::string time = current.substr(current.rfind('|') + 1);
    // The signature reads size|date|time. From "12|2024/03/05|09:30:00", time is "09:30:00" and
    // dateAndTime is "|2024/03/05|09:30:00", so "13" put before the latter alters the size alone.
    const std::string dateAndTime = current.substr(current.find('|'));
    struct Case {
        const char* what;
        std::string signatureFile;  // empty: none
        bool changed;
    };
    const Case cases[] = {
        {"no signature file", "", true},
        {"the same signature", current + "\r\n\r\nhistory", false},
        {"blanks around it", "  " + current + "  \r\nhistory", false},
        {"another size", "13" + dateAndTime, true},
        {"another time", current.substr(0, current.size() - 1) + (time.back() == '9' ? "8" : "9"), true},
        {"a longer time token", current + "xyz", false},  // compared by its first 8 characters
        {"no time token", current.substr(0, current.rfind('|')), true},
        {"size alone", "12", true},  // no date: earlier than today
    };
    for (const Case& c : cases) {
        // Each case starts without the signature file of the one before; an empty text then means
        // that there is none.
        fs::remove(dir.path() / "se_prod.sync");
        if (!c.signatureFile.empty()) writeText(dir.path() / "se_prod.sync", c.signatureFile);
        // Taken after the signature file is in place, so that a difference later can come only
        // from the check, which must not write.
        const std::string before = listing(dir.path());
        const zova::TableChange change = zova::checkTableChange(store_, "se_prod");
        EXPECT_TRUE(change.listed) << c.what;
        EXPECT_EQ(change.changed, c.changed) << c.what;
        EXPECT_EQ(change.signatureFound, !c.signatureFile.empty()) << c.what;
        EXPECT_EQ(change.current, current) << c.what;
        EXPECT_EQ(listing(dir.path()), before) << c.what << ": the check wrote something";
    }
}

TEST_F(ChangeCheck, ATableWrittenBeforeTodayCountsAsChangedAtEveryVisit) {
    // Two days back puts the table's date before today, and the signature recorded next is the
    // table's own. Size, date and time all agree, yet the result is changed, because a recorded
    // date earlier than today is enough.
    ageFile(dir.path() / "se_prod.dbf", 48h);
    writeText(dir.path() / "se_prod.sync", zova::signatureLine(entry()));
    const zova::TableChange change = zova::checkTableChange(store_, "se_prod");
    EXPECT_TRUE(change.changed);
    EXPECT_EQ(change.recorded.size, 12);
    EXPECT_LT(change.recorded.date, zova::clockToday());
}

// A recorded date of today or later is compared with the table's: a table
// replaced by an older copy of the same size, written at the same time of
// day, has changed.
TEST_F(ChangeCheck, AnOlderCopyOfTheSameSizeAndTimeOfDayHasChanged) {
    const std::string recorded = zova::signatureLine(entry());  // written today
    const fs::path table = dir.path() / "se_prod.dbf";
    // Exactly 24 hours keeps the time of day and moves the date alone, so a check of size and time
    // would miss the difference.
    fs::last_write_time(table, fs::last_write_time(table) - 24h);  // the copy: a day older
    const std::string copy = zova::signatureLine(entry());
    // These three checks confirm the setup before the result is judged: size and time are equal,
    // and the date is what differs.
    ASSERT_EQ(copy.substr(0, copy.find('|')), recorded.substr(0, recorded.find('|')));    // the same size
    ASSERT_EQ(copy.substr(copy.rfind('|')), recorded.substr(recorded.rfind('|')));        // the same time
    ASSERT_NE(copy, recorded);
    writeText(dir.path() / "se_prod.sync", recorded + "\r\n\r\nhistory");
    EXPECT_TRUE(zova::checkTableChange(store_, "se_prod").changed);
}

TEST_F(ChangeCheck, AMissingTableIsNotListed) {
    const zova::TableChange change = zova::checkTableChange(store_, "se_movnf");
    // A missing table is reported as not listed and also as not changed, so a caller must look at
    // listed before it takes the table for an unchanged one.
    EXPECT_FALSE(change.listed);
    EXPECT_FALSE(change.changed);
}

TEST_F(ChangeCheck, FindsTablesWhoseNamesDifferInLetterCase) {
    // Every letter of the alphabet in the directory and table names, on disk
    // in one case and asked for in the other.
    const std::string lower = "abcdefghijklmnopqrstuvwxyz";
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    fs::create_directory(dir.path() / lower);
    // The second directory has the first half of the alphabet in upper case and its table the
    // second half in lower case. A name of the full alphabet would differ from the first directory
    // by case alone.
    fs::create_directory(dir.path() / upper.substr(0, 13));
    writeText(dir.path() / lower / (upper + ".DBF"), "x");
    writeText(dir.path() / upper.substr(0, 13) / (lower.substr(13) + ".dbf"), "y");
    // The paths also end in a backslash, so both the separator and the letter case differ from
    // what is on disk.
    EXPECT_TRUE(zova::checkTableChange(store_ + upper + "\\", lower).listed);
    EXPECT_TRUE(zova::checkTableChange(store_ + lower.substr(0, 13) + "\\", upper.substr(13)).listed);
}

// A visit recorded from start to end in the run log and the signature file.
class VisitRecord : public ChangeCheck {
protected:
    void SetUp() override {
        // The base class has to run first, because it fills store_, which the context takes as its
        // central directory.
        ChangeCheck::SetUp();
        ctx.centralDirectory = store_;
        ctx.storeNumber = 7;
        ctx.runStart = zova::clockNow();
        // The date comes from runStart rather than from a second look at the clock, so the two
        // agree even when midnight passes in between.
        ctx.S_DATUAL = dbfcdx::Date{ctx.runStart.jd};
    }
    // Reads the log through an engine of its own, so the value comes from the table and not from
    // the state of the engine under test. Records count from 1.
    double logField(int64_t record, const char* field) {
        dbfcdx::Engine reader;
        reader.open(store_ + "sync_log");
        reader.current().goTo(record);
        return reader.current().get(std::string_view(field)).num;
    }

    // These members are destroyed before those of ChangeCheck, so the engine is gone before the
    // directory is.
    dbfcdx::Engine engine;
    zova::RunContext ctx;
};

TEST_F(VisitRecord, TheEndRecordsTheJobsCountsAndTheNewSignature) {
    // "old line" holds no size, date or time that could match the table, so the visit starts as
    // changed.
    writeText(dir.path() / "se_prod.sync", "old line\r\nold history");
    const std::optional<zova::Visit> visit = zova::checkAndStartVisit(engine, ctx, store_, "se_prod");
    ASSERT_TRUE(visit);
    ASSERT_TRUE(visit->changed);
    EXPECT_EQ(visit->logRecNo, 1);
    // Until a job has read the table the signature file keeps its first line.
    EXPECT_EQ(zova::firstLineOf(readFile(dir.path() / "se_prod.sync")), "old line");

    // The counts are records read, rows added, rows updated and whether the job was done. The
    // first three go to the log record that the visit opened and to the summary in the signature
    // file.
    zova::endVisit(engine, ctx, *visit, zova::JobCounts{7, 3, 5, true});
    EXPECT_EQ(logField(1, "floja"), 7);
    EXPECT_EQ(logField(1, "Registros"), 7);
    EXPECT_EQ(logField(1, "Adicoes"), 3);
    EXPECT_EQ(logField(1, "updates"), 5);
    const std::string signature = readFile(dir.path() / "se_prod.sync");
    // The first line takes the new signature only now, after a job that was done. Written at the
    // start, it would make a run that broke off look finished, and the table would be skipped the
    // next time.
    EXPECT_EQ(zova::firstLineOf(signature), zova::signatureLine(entry()));
    EXPECT_NE(signature.find("\r\nProcessou           7 registros\r\n"
                             "Adicionou           3 registros na tabela de saldos\r\n"
                             "Atualizou           5 registros\r\n"),
              std::string::npos)
        << signature;
    // The end of the visit and the next check have to agree: the signature just written must read
    // as unchanged.
    EXPECT_FALSE(zova::checkTableChange(store_, "se_prod").changed);
}

TEST_F(VisitRecord, AJobThatCouldNotOpenItsTableLeavesTheTableToBeReadAgain) {
    writeText(dir.path() / "se_prod.sync", "old line");
    const std::optional<zova::Visit> visit = zova::checkAndStartVisit(engine, ctx, store_, "se_prod");
    ASSERT_TRUE(visit);
    // The false marks a job that was not done. The visit is still closed, but the old first line
    // stays, so the next check reports the table as changed again.
    zova::endVisit(engine, ctx, *visit, zova::JobCounts{0, 0, 0, false});
    EXPECT_EQ(zova::firstLineOf(readFile(dir.path() / "se_prod.sync")), "old line");
    EXPECT_TRUE(zova::checkTableChange(store_, "se_prod").changed);
}

TEST_F(VisitRecord, AnUnchangedTableIsRecordedAtOnce) {
    writeText(dir.path() / "se_prod.sync", zova::signatureLine(entry()));
    const std::optional<zova::Visit> visit = zova::checkAndStartVisit(engine, ctx, store_, "se_prod");
    ASSERT_TRUE(visit);
    EXPECT_FALSE(visit->changed);
    const std::string signature = readFile(dir.path() / "se_prod.sync");
    // No job follows for an unchanged table, so the start of the visit already leaves the current
    // signature on the first line, with a history line that says nothing changed.
    EXPECT_EQ(zova::firstLineOf(signature), zova::signatureLine(entry()));
    EXPECT_NE(signature.find(" => Sem alteracoes em " + store_ + "se_prod (recebida em "), std::string::npos);
    EXPECT_FALSE(zova::checkAndStartVisit(engine, ctx, store_, "se_movnf"));  // no table: no visit
}

TEST_F(VisitRecord, ASignatureFileThatCannotBeWrittenEndsTheRun) {
    // A directory under that name makes opening the file for writing fail whatever the user's
    // rights, which file permissions would not do for an administrator.
    fs::create_directory(dir.path() / "se_prod.sync");  // a directory holds the file's name
    try {
        (void)zova::checkAndStartVisit(engine, ctx, store_, "se_prod");
        FAIL() << "no error";
    } catch (const dbfcdx::RuntimeError& e) {
        // The error names the full path of the file, and osCode carries the system's reason, which
        // must not be 0.
        EXPECT_EQ(e.message(), "Error BASE/1011  Write error: " + store_ + "se_prod.sync");
        EXPECT_NE(e.osCode, 0);
    }
}

}  // namespace
