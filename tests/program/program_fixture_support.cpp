/*
 * Builds the small tables that the tests run on and sets file times back. The three table writers
 * follow one path: create the table from a field list, open it exclusively, take the engine's
 * current work area, append a blank record for each row in vector order, fill it and close the
 * area. Fields that are not put stay as the blank record has them, and an empty vector gives a
 * table without records. ageFile touches only the file system; call it after the writer, since a
 * later write renews the time.
 */
#include "program_fixture.h"

#include "dbfcdx/value.h"

using dbfcdx::Value;

// pnome stays blank, and pdatacad is the same fixed day in each record, so neither can tell two
// products apart.
void writeProducts(dbfcdx::Engine& engine, const std::string& name, const std::vector<ProductRow>& rows) {
    engine.create(name, {{"pcod", 'N', 6, 0}, {"pnome", 'C', 30, 0}, {"peatual", 'N', 12, 3}, {"pdatacad", 'D', 8, 0}});
    dbfcdx::OpenOptions exclusive;
    exclusive.mode = dbfcdx::OpenMode::Exclusive;
    engine.open(name, exclusive);
    dbfcdx::WorkArea& area = engine.current();
    for (const ProductRow& row : rows) {
        area.appendBlank();
        area.put("pcod", Value::number(row.code));
        area.put("peatual", Value::number(row.stock));
        area.put("pdatacad", Value::ofDate(dbfcdx::makeDate(2020, 1, 2)));
    }
    area.close();
}

void writeBalance(dbfcdx::Engine& engine, const std::string& name, const std::vector<BalanceRow>& rows) {
    std::vector<dbfcdx::FieldDesc> fields = {{"pcod", 'N', 6, 0},     {"floja", 'N', 4, 0},
                                             {"pdatacad", 'D', 8, 0}, {"pdatacomp", 'D', 8, 0},
                                             {"fdataref", '@', 8, 0}, {"peatual", 'N', 12, 3}};
    // These eleven totals share one numeric shape and are left blank by the loop below, as are the
    // three date fields and tendencia.
    for (const char* total : {"se", "ss", "sebal", "ssbal", "setf", "sstf", "sst1", "sst2", "sst3", "sst4", "sst5"})
        fields.push_back({total, 'N', 12, 3});
    fields.push_back({"tendencia", 'C', 1, 0});
    engine.create(name, fields);
    dbfcdx::OpenOptions exclusive;
    exclusive.mode = dbfcdx::OpenMode::Exclusive;
    engine.open(name, exclusive);
    dbfcdx::WorkArea& area = engine.current();
    for (const BalanceRow& row : rows) {
        area.appendBlank();
        area.put("pcod", Value::number(row.code));
        area.put("floja", Value::number(row.store));
        area.put("peatual", Value::number(row.stock));
    }
    area.close();
}

void writeMovements(dbfcdx::Engine& engine, const std::string& name, dbfcdx::Date runDate,
                    const std::vector<MovementRow>& rows) {
    engine.create(name, {{"pCod", 'N', 6, 0},
                         {"mFgEs", 'C', 1, 0},
                         {"mQuant", 'N', 12, 3},
                         {"mData", 'D', 8, 0},
                         {"mTipoVen", 'C', 1, 0},
                         {"mCodForC", 'N', 6, 0},
                         {"fNumPed", 'N', 8, 0},
                         {"mfNum", 'N', 8, 0}});
    dbfcdx::OpenOptions exclusive;
    exclusive.mode = dbfcdx::OpenMode::Exclusive;
    engine.open(name, exclusive);
    dbfcdx::WorkArea& area = engine.current();
    for (const MovementRow& row : rows) {
        area.appendBlank();
        area.put("pCod", Value::number(row.code));
        area.put("mFgEs", Value::chars(row.direction));
        area.put("mQuant", Value::number(row.quantity));
        // Age counts days back from runDate: 0 gives the run day itself, 3 the day three days
        // earlier.
        area.put("mData", Value::ofDate(dbfcdx::Date{runDate.jd - row.age}));
        area.put("mTipoVen", Value::chars(row.kind));
        area.put("mCodForC", Value::number(row.counterpart));
        area.put("fNumPed", Value::number(1));
        area.put("mfNum", Value::number(1));
    }
    area.close();
}

// Reads the file clock itself, so the result needs no conversion; an age of 48 hours dates the
// file two days back.
void ageFile(const std::filesystem::path& path, std::chrono::hours age) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}
