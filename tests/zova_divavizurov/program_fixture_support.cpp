/*
 * Writes small store tables for the tests through the engine, using the program's own field
 * structures so that a job finds the fields it works with. Each writer creates its table, opens it
 * exclusively, appends one blank record per row, fills it and closes the area. Records follow the
 * order of the rows, so a test can go to a row by its record number. The close comes last because
 * the tests then let a child process or another engine open the same table.
 */
#include "program_fixture.h"

#include "dbfcdx/value.h"
#include "zova_divavizurov/balance_table.h"
#include "zova_divavizurov/movement_tables.h"
#include "zova_divavizurov/product_table.h"

using dbfcdx::Value;

void writeProducts(dbfcdx::Engine& engine, const std::string& name, const std::vector<ProductRow>& rows) {
    engine.create(name, zova::productStructure());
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
    engine.create(name, zova::balanceStructure());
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
    engine.create(name, zova::movementStructure());
    dbfcdx::OpenOptions exclusive;
    exclusive.mode = dbfcdx::OpenMode::Exclusive;
    engine.open(name, exclusive);
    dbfcdx::WorkArea& area = engine.current();
    for (const MovementRow& row : rows) {
        area.appendBlank();
        area.put("pCod", Value::number(row.code));
        area.put("mFgEs", Value::chars(row.direction));
        area.put("mQuant", Value::number(row.quantity));
        // The age counts back from the run date in whole days: age 5 gives runDate.jd - 5. A row
        // therefore falls in the same period on whatever day the test runs.
        area.put("mData", Value::ofDate(dbfcdx::Date{runDate.jd - row.age}));
        area.put("mTipoVen", Value::chars(row.kind));
        area.put("mCodForC", Value::number(row.counterpart));
        area.put("fNumPed", Value::number(1));
        area.put("mfNum", Value::number(1));
    }
    area.close();
}

// Moves the last write time back without touching the bytes, so the size stays the same while the
// date changes.
void ageFile(const std::filesystem::path& path, std::chrono::hours age) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}
