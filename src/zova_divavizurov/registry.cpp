#include "zova_divavizurov/registry.h"

#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/table_routines.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

using dbfcdx::Value;

const std::vector<dbfcdx::FieldDesc>& registryFields() {
    static const std::vector<dbfcdx::FieldDesc> fields = {
        {std::string(kStoreNumberField), 'I', 4, 0},
        {std::string(kStoreDirectoryField), 'C', kStoreDirectoryWidth, 0},
        {std::string(kListedAtField), '@', 8, 0},
    };
    return fields;
}

void createRegistry(dbfcdx::Engine& engine, const std::string& name, const std::string& centralDir) {
    AT_LINE();
    engine.create(name, registryFields(), dbfcdx::Creation::New);  // a registry that appeared meanwhile stays
    dbfcdx::OpenOptions options;
    options.mode = dbfcdx::OpenMode::Shared;
    AT_LINE();
    (void)engine.open(name, options);  // refused: the append below fails on the empty area
    dbfcdx::WorkArea& registry = engine.current();
    APPENDBLANK(registry);
    AT_LINE();
    registry.put(kStoreNumberField, Value::number(kHeadOfficeStore));
    registry.put(kStoreDirectoryField, Value::chars(centralDir));
    AT_LINE();
    registry.close();
}

bool registryListsStore(double number, std::string_view directory, const std::vector<Store>& listedBefore) {
    if (!(number > 0) || directory.empty()) return false;
    for (const Store& s : listedBefore)
        if (double(s.number) == number) return false;
    return true;
}

std::vector<RegistryRow> readRegistry(dbfcdx::WorkArea& registry) {
    std::vector<RegistryRow> rows;
    std::vector<Store> listed;
    const int64_t count = registry.recCount();
    for (int64_t n = 1; n <= count; ++n) {
        registry.goTo(n);
        RegistryRow row;
        row.record = n;
        row.number = registry.get(kStoreNumberField).num;
        row.directory = trim(registry.get(kStoreDirectoryField).str);
        row.listedAt = registry.get(kListedAtField).ts;
        row.deleted = registry.deleted();
        row.listed = registryListsStore(row.number, row.directory, listed);
        if (row.listed) listed.push_back(Store{int(row.number), row.directory});
        rows.push_back(std::move(row));
    }
    registry.goTo(count + 1);
    return rows;
}

std::vector<Store> listedStores(const std::vector<RegistryRow>& rows) {
    std::vector<Store> stores;
    for (const RegistryRow& row : rows)
        if (row.listed) stores.push_back(Store{int(row.number), row.directory});
    return stores;
}

}  // namespace zova
