// Two openers of one index file: the change counter tells the reader to drop
// what it cached.
#include <gtest/gtest.h>

#include "cdx_support.h"

using namespace dbfcdx;
using namespace cdxtest;

TEST(CdxShare, WriteThroughOneIsSeenByTheOtherAfterItsNextLock) {
    ScratchDir dir;
    const std::string path = dir.file("s.cdx");
    auto a = createIndex(path, platform::Share::Shared);
    KeyList keys(4);
    for (int i = 1; i <= 3000; ++i) keys.add(numberKey(i * 2, 4, "", 4), uint32_t(i));
    a->lockWrite();
    a->buildTag("T", "k", "", KeyType::Character, 4, false, keys);
    a->unlock();
    const uint32_t counterAfterBuild = le32(readBytes(path), 8);
    EXPECT_GT(counterAfterBuild, 0u);

    auto b = openIndex(path, platform::Share::Shared);
    ASSERT_EQ(b->tagCount(), 1);
    CdxPosition pos;
    b->lockRead();
    ASSERT_TRUE(b->seek(0, "   3", pos));  // caches the pages on the way
    EXPECT_EQ(pos.key, "   4");
    b->unlock();

    a->lockWrite();
    a->insertKey(0, "   3", 9999);
    a->unlock();
    EXPECT_EQ(le32(readBytes(path), 8), counterAfterBuild + 1);

    b->lockRead();
    ASSERT_TRUE(b->seek(0, "   3", pos));
    EXPECT_EQ(pos.key, "   3");
    EXPECT_EQ(pos.recno, 9999u);
    b->unlock();

    // A session that changes nothing leaves the counter alone.
    a->lockWrite();
    a->unlock();
    b->lockRead();
    b->unlock();
    EXPECT_EQ(le32(readBytes(path), 8), counterAfterBuild + 1);

    // A tag added through one opener appears in the other's tag list.
    KeyList more(4);
    more.add("zzzz", 1);
    a->buildTag("SECOND", "k2", "", KeyType::Character, 4, false, more);
    b->lockRead();
    EXPECT_EQ(b->tagCount(), 2);
    EXPECT_EQ(b->findTag("second"), 1);
    b->unlock();

    // A position taken before another writer's change still steps on correctly.
    b->lockRead();
    ASSERT_TRUE(b->seek(0, "  10", pos));
    b->unlock();
    a->lockWrite();
    for (int i = 0; i < 200; ++i) a->insertKey(0, "  11", uint32_t(20000 + i));  // splits the leaf
    a->unlock();
    b->lockRead();
    ASSERT_TRUE(b->next(0, pos));
    EXPECT_EQ(pos.key, "  11");
    EXPECT_EQ(pos.recno, 20000u);
    b->unlock();
    EXPECT_TRUE(b->checkTag(0, nullptr).empty());
}
