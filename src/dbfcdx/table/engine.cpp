// The engine: work areas, aliases, opening, creating and dropping tables.
#include "dbfcdx/engine.h"

#include "base/ascii.h"
#include "dbfcdx/table/dbf_table.h"
#include "dbfcdx/table/engine_impl.h"
#include "dbfcdx/table/file_names.h"
#include "dbfcdx/table/work_area_state.h"
#include "platform/platform.h"

namespace dbfcdx {

// Keeps a numbered list of work areas, one of them current, and finds them by number or by alias.
// Opening a table picks an area, closes what it held, checks the alias, opens the file and its
// production index, and stands on record 1. A table refused because of sharing or access is
// reported as false, with netErr set and the refusal kept; other failures are thrown. Creating and
// dropping work on files by name and leave the work areas alone.
RecordSource* Engine::Impl::findAlias(std::string_view alias) {
    for (auto& a : areas)
        if (a && a->used() && base::equalIgnoringCase(a->alias(), alias)) return &a->state().view;
    return nullptr;
}

Engine::Engine() : impl_(std::make_unique<Impl>()) {}

// A destructor must not throw, so a failed close is swallowed here; call closeAll() first to learn
// of one. The areas are then destroyed while the rest of Impl still exists.
Engine::~Engine() {
    try {
        closeAll();
    } catch (...) {
    }
    impl_->areas.clear();
}

// Read when a table is opened with OpenMode::Default, so a change does not affect tables already
// open.
void Engine::setDefaultExclusive(bool exclusive) { impl_->defaultExclusive = exclusive; }
bool Engine::defaultExclusive() const { return impl_->defaultExclusive; }
bool Engine::netErr() const { return impl_->netErr; }
void Engine::setNetErr(bool value) { impl_->netErr = value; }
const OpenRefusal& Engine::lastRefusal() const { return impl_->lastRefusal; }

// The stored number is at least 1, so this never starts the search for a free area; going through
// select() makes the area on first use.
WorkArea& Engine::current() { return select(impl_->current); }
int Engine::currentNumber() const { return impl_->current; }

WorkArea& Engine::select(int number) {
    if (number < 1) {  // 0: the lowest free work area
        // With areas 1 and 2 in use and 3 closed this stops at 3; with all three in use it stops
        // at 4, and the list grows below.
        number = 1;
        while (size_t(number) <= impl_->areas.size() && impl_->areas[size_t(number - 1)] &&
               impl_->areas[size_t(number - 1)]->used())
            ++number;
    }
    if (impl_->areas.size() < size_t(number)) impl_->areas.resize(size_t(number));
    // Areas are held by pointer, so a WorkArea reference handed out earlier stays valid when the
    // list is resized.
    auto& slot = impl_->areas[size_t(number - 1)];
    if (!slot) slot = std::make_unique<WorkArea>(*this, number);
    impl_->current = number;
    return *slot;
}

WorkArea* Engine::findAlias(std::string_view alias) {
    for (auto& a : impl_->areas)
        if (a && a->used() && base::equalIgnoringCase(a->alias(), alias)) return a.get();
    return nullptr;
}

WorkArea& Engine::area(std::string_view alias) {
    WorkArea* a = findAlias(alias);
    if (!a) throw RuntimeError::aliasMissing(std::string(alias), true);
    return *a;
}

// An unknown alias throws before select() runs, so the current area stays as it was.
WorkArea& Engine::selectAlias(std::string_view alias) { return select(area(alias).number()); }

bool Engine::open(std::string_view fileName, const OpenOptions& options) {
    // The chosen area becomes current and loses its table before any check, so a failed open
    // leaves it selected and empty. Closing first also lets a table be reopened in its own area
    // without its alias counting as taken.
    WorkArea& wa = options.newArea ? select(0) : current();
    wa.close();
    impl_->netErr = false;

    const std::string name = names::withDefaultExtension(fileName, ".dbf");
    const std::string alias = base::upperAscii(options.alias.empty() ? names::baseName(fileName) : options.alias);
    if (!names::validAlias(alias)) throw RuntimeError::illegalAlias(alias);
    if (names::reservedAlias(alias) || findAlias(alias))
        throw RuntimeError::aliasInUse(alias);

    const bool exclusive = options.mode == OpenMode::Exclusive ||
                           (options.mode == OpenMode::Default && impl_->defaultExclusive);
    platform::Result<std::unique_ptr<DbfTable>> table =
        DbfTable::open(name, exclusive ? platform::Share::Exclusive : platform::Share::Shared, options.readOnly);
    if (!table.ok()) {
        if (table.status().sharingConflict() || table.status().accessDenied()) {
            impl_->netErr = true;
            impl_->lastRefusal = OpenRefusal{name, table.osCode()};
            return false;
        }
        throw RuntimeError::openError(name, table.osCode());
    }

    WorkAreaState& s = wa.state();
    s.table = std::move(*table);
    s.alias = alias;
    s.fileName = name;
    s.view = RecordView{};
    // The views hold plain pointers into the table that the state owns, so they must be set again
    // whenever that table is replaced.
    s.view.table = s.table.get();
    s.keyView = RecordView{};
    s.keyView.table = s.table.get();
    try {
        // The production index opens with the table; no tag gets focus.
        const std::string cdx = std::string(names::withoutExtension(name)) + ".cdx";
        const platform::Result<bool> hasIndex = platform::fileExists(cdx);
        // A look that fails is no answer: the table must not be written
        // without the index that may be there.
        if (!hasIndex.ok()) throw RuntimeError::indexOpenError(cdx, hasIndex.osCode());
        if (*hasIndex) {
            s.attachIndex(cdx, true);
            s.cdxLocks = true;
        }
    } catch (...) {
        s.indexes.clear();
        s.table.reset();
        s.alias.clear();
        s.fileName.clear();
        s.view = RecordView{};
        s.cdxLocks = false;
        throw;
    }
    s.found = false;
    s.goRecord(1);
    s.orderPositionStale();
    return true;
}

void Engine::create(std::string_view fileName, const std::vector<FieldDesc>& fields, Creation creation) {
    DbfTable::create(names::withDefaultExtension(fileName, ".dbf"), fields, creation == Creation::New);
}

namespace {

// Whether the file is there; DBFCDX/1001 "Open error" naming it when that
// cannot be told.
bool present(const std::string& name) {
    const platform::Result<bool> exists = platform::fileExists(name);
    if (!exists.ok()) throw RuntimeError::openError(name, exists.osCode());
    return *exists;
}

}  // namespace

bool Engine::drop(std::string_view fileName) {
    const std::string name = names::withDefaultExtension(fileName, ".dbf");
    // The table goes before its companions, so when its removal is refused the .fpt and .cdx files
    // stay with it.
    if (!present(name)) return false;
    // Not deleted (held open elsewhere, refused): false, as for a missing table.
    if (const platform::Status removed = platform::removeFile(name); !removed.ok()) return false;
    const std::string base(names::withoutExtension(name));
    for (const char* ext : {".fpt", ".cdx"})
        if (present(base + ext)) (void)platform::removeFile(base + ext);  // best effort: the table is gone
    return true;
}

// Tries each area even after one fails, then rethrows the first failure; later ones are dropped.
// The area objects stay in the list for reuse, and area 1 is current whether or not this throws.
void Engine::closeAll() {
    std::exception_ptr failure;
    for (auto& a : impl_->areas) {
        if (!a) continue;
        try {
            a->close();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    impl_->current = 1;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace dbfcdx
