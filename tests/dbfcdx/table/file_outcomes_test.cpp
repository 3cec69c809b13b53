// What the engine does with the platform's answers: a quiet refusal is
// remembered with its reason, a file made because it was missing never
// replaces one that appeared meanwhile.
#include <gtest/gtest.h>

#include "engine_support.h"
#include "platform/platform.h"

using namespace dbfcdx;
using namespace enginetest;

TEST(QuietRefusal, TheLastOneIsRememberedWithItsReason) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "held", 2);
    makeNumbered(engine, dir / "free", 2);
    EXPECT_TRUE(engine.lastRefusal().file.empty());

    platform::Result<platform::File> holder =
        platform::File::open(dir / "held.dbf", platform::Share::Exclusive, false);
    ASSERT_TRUE(holder.ok());
    EXPECT_FALSE(engine.open(dir / "held"));
    EXPECT_TRUE(engine.netErr());
    EXPECT_EQ(engine.lastRefusal().file, dir / "held.dbf");
    EXPECT_EQ(engine.lastRefusal().osCode, 32);

    // An open that works clears the indicator, not the memory of the refusal.
    EXPECT_TRUE(engine.open(dir / "free"));
    EXPECT_FALSE(engine.netErr());
    EXPECT_EQ(engine.lastRefusal().file, dir / "held.dbf");

    // A missing table is no quiet refusal: it is an error, and not remembered.
    EXPECT_RUNTIME_ERROR(engine.open(dir / "missing"), "DBFCDX", 1001);
    EXPECT_EQ(engine.lastRefusal().file, dir / "held.dbf");
}

TEST(Creation, ANewTableNeverReplacesAFileThatIsThere) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 3);
    const std::string before = readFile(dir / "t.dbf");
    try {
        engine.create(dir / "t", {field("X", 'C', 5)}, Creation::New);
        ADD_FAILURE() << "created over an existing table";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.message(), "Error DBFCDX/1004  Create error: " + (dir / "t.dbf"));
        EXPECT_EQ(e.osCode, 80);
    }
    EXPECT_EQ(readFile(dir / "t.dbf"), before);

    engine.create(dir / "fresh", {field("X", 'C', 5)}, Creation::New);
    ASSERT_TRUE(engine.open(dir / "fresh"));
    EXPECT_EQ(engine.current().fieldCount(), 1);
    engine.closeAll();
    // Replacing is what an ordinary create does.
    engine.create(dir / "t", {field("X", 'C', 5)});
    EXPECT_NE(readFile(dir / "t.dbf"), before);
}

TEST(Creation, ANamelessTagAskedToMakeANewFileLeavesOneThatIsThere) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 3);
    OpenOptions exclusive;
    exclusive.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(dir / "t", exclusive));
    // Another program's index file appeared after the table was opened.
    writeFile(dir / "t.cdx", "not ours");
    EXPECT_RUNTIME_ERROR(engine.current().createTag(dir / "t", "", "CODE", false, Creation::New), "DBFCDX", 1006);
    EXPECT_EQ(readFile(dir / "t.cdx"), "not ours");
    EXPECT_FALSE(exists(dir / "t.cdx.~new"));
    // The default replaces it, as a nameless tag always did.
    engine.current().createTag(dir / "t", "", "CODE");
    EXPECT_EQ(engine.current().tagPosition("T"), 1);
    engine.closeAll();
}
