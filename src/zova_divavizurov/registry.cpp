/*
 * Creates, stamps and reads the registry table. One predicate decides which rows count; the
 * stamping walk and the read-only listing both apply it row by row against the stores accepted so
 * far, so the first row of a repeated number wins in either. The walk opens and closes its own
 * work area, while the readers use an area the caller has opened and move its record pointer.
 * Collecting directories bypasses the predicate, so repeated directories stay in that result.
 */
#include "zova_divavizurov/registry.h"

#include "zova_divavizurov/engine_calls.h"
#include "zova_divavizurov/table_routines.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

using dbfcdx::Value;

// Built on the first call and kept for the life of the program, so callers may hold the reference.
const std::vector<dbfcdx::FieldDesc>& registryFields() {
    static const std::vector<dbfcdx::FieldDesc> fields = {
        {std::string(kStoreNumberField), 'I', 4, 0},
        {std::string(kStoreDirectoryField), 'C', kStoreDirectoryWidth, 0},
        {std::string(kListedAtField), '@', 8, 0},
    };
    return fields;
}

void createRegistry(dbfcdx::Engine& engine, const std::string& name, const std::string& centralDir) {
    create(engine, name, registryFields(), dbfcdx::Creation::New);  // a registry that appeared meanwhile stays
    dbfcdx::OpenOptions options;
    options.mode = dbfcdx::OpenMode::Shared;
    (void)open(engine, name, options);  // refused: the append below fails on the empty area
    dbfcdx::WorkArea& registry = engine.current();
    appendBlankRecord(registry);
    // The listing time is not set here, so the first walk that lists this row finds it different
    // from the run's start and stamps it.
    put(registry, kStoreNumberField, Value::number(kHeadOfficeStore));
    put(registry, kStoreDirectoryField, Value::chars(centralDir));
    close(registry);
}

std::vector<Store> stampAndListStores(dbfcdx::Engine& engine, const std::string& centralDir,
                                      dbfcdx::Timestamp runStart, const dbfcdx::RunGuard& guard) {
    openTable(engine, centralDir, kRegistryTable, kRegistryTable);
    dbfcdx::WorkArea& registry = engine.current();
    // The refusal of the guard's open was a moment's (another program's
    // exclusive open just ended, a share refused once): the run must not go
    // on unguarded, without the heal a run that did not end may need.
    if (!guard.held() && registry.used())
        throw dbfcdx::RuntimeError::openError(guard.refusal().file, guard.refusal().osCode);

    const Value stamp = Value::ofTimestamp(runStart);
    std::vector<Store> stores;

    // Read by name: the registry is small, and a registry without one of
    // these fields then fails as a by-name read does.
    dbfcdx::Scope everyRecord;
    // The condition reads the same vector the action below appends to, so each record must be
    // tested after the previous one's action has run. With directories present and numbers 1, 2,
    // 2, the third row finds 2 already listed and is neither stamped nor returned.
    everyRecord.forCond = [&] {
        return registryListsStore(get(registry, kStoreNumberField).num, trim(get(registry, kStoreDirectoryField).str),
                                  stores);
    };
    evaluate(
        registry,
        [&] {
            // A row that already holds this run's start is neither locked nor written, but is
            // still returned.
            if (!(get(registry, kListedAtField).ts == runStart)) {
                lockCurrentRecord(registry);
                put(registry, kListedAtField, stamp);
            }
            stores.push_back(
                Store{int(get(registry, kStoreNumberField).num), trim(get(registry, kStoreDirectoryField).str)});
        },
        everyRecord);
    close(registry);
    return stores;
}

bool registryListsStore(double number, std::string_view directory, const std::vector<Store>& listedBefore) {
    // Written as a negated comparison so that a NaN is refused along with zero and negatives.
    if (!(number > 0) || directory.empty()) return false;
    for (const Store& s : listedBefore)
        if (double(s.number) == number) return false;
    return true;
}

std::vector<RegistryRow> readRegistry(dbfcdx::WorkArea& registry) {
    std::vector<RegistryRow> rows;
    std::vector<Store> listed;
    const int64_t count = registry.recCount();
    // Record numbers start at 1, so the count itself is the last valid one.
    for (int64_t n = 1; n <= count; ++n) {
        registry.goTo(n);
        RegistryRow row;
        row.record = n;
        row.number = registry.get(kStoreNumberField).num;
        row.directory = trim(registry.get(kStoreDirectoryField).str);
        row.listedAt = registry.get(kListedAtField).ts;
        row.deleted = registry.deleted();
        // Judged before the row joins the list; otherwise it would count as its own duplicate.
        row.listed = registryListsStore(row.number, row.directory, listed);
        if (row.listed) listed.push_back(Store{int(row.number), row.directory});
        rows.push_back(std::move(row));
    }
    registry.goTo(count + 1);
    return rows;
}

std::vector<std::string> everyStoreDirectory(dbfcdx::WorkArea& registry) {
    std::vector<std::string> dirs;
    const int directoryField = registry.fieldPos(kStoreDirectoryField);
    // A missing directory field gives position 0, which ends the loop at once and returns an empty
    // list.
    for (registry.goTop(); directoryField > 0 && !registry.eof(); registry.skip()) {
        std::string dir = trim(registry.getChars(directoryField));
        if (!dir.empty()) dirs.push_back(std::move(dir));
    }
    return dirs;
}

// Relies on the flag already set in each row and does not apply the listing rule again.
std::vector<Store> listedStores(const std::vector<RegistryRow>& rows) {
    std::vector<Store> stores;
    for (const RegistryRow& row : rows)
        if (row.listed) stores.push_back(Store{int(row.number), row.directory});
    return stores;
}

}  // namespace zova
