// Server handle tables: 32-bit keys that are never 0, never in use twice,
// and not handed out again soon after they were freed.
#include <gtest/gtest.h>

#include <string>

#include "Com_HandleTable.h"

namespace {

TEST(HandleTable, HandlesCountUpAndAFreedHandleIsNotReusedAtOnce)
{
    Com_HandleTable<std::string> table;
    uint32_t a = table.Add("a");
    uint32_t b = table.Add("b");
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    ASSERT_NE(table.Find(a), nullptr);
    EXPECT_EQ(*table.Find(a), "a");
    EXPECT_TRUE(table.Remove(a));
    EXPECT_FALSE(table.Remove(a));
    EXPECT_EQ(table.Find(a), nullptr);
    EXPECT_EQ(table.Find(0), nullptr);
    uint32_t c = table.Add("c");
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
}

TEST(HandleTable, CounterWrapsPastZeroAndHandlesStillInUse)
{
    Com_HandleTable<int> table;
    uint32_t first = table.Add(1); // 1
    uint32_t second = table.Add(2); // 2
    table.SetLastHandle(0xFFFFFFFEu);
    EXPECT_EQ(table.Add(3), 0xFFFFFFFFu);
    uint32_t wrapped = table.Add(4);
    EXPECT_NE(wrapped, 0u);
    EXPECT_NE(wrapped, first);
    EXPECT_NE(wrapped, second);
    EXPECT_EQ(wrapped, 3u);
}

TEST(HandleTable, CursorWalksInHandleOrderAcrossRemovals)
{
    Com_HandleTable<int> table;
    uint32_t h1 = table.Add(1);
    uint32_t h2 = table.Add(2);
    uint32_t h3 = table.Add(3);
    EXPECT_EQ(table.Next(0), h1);
    uint32_t cursor = table.Next(h1);
    EXPECT_EQ(cursor, h2);
    table.Remove(h2); // the cursor's entry goes; the walk goes on after it
    EXPECT_EQ(table.Next(cursor), h3);
    EXPECT_EQ(table.Next(h3), 0u);
    int sum = 0;
    for (const auto& [handle, value] : table)
        sum += value;
    EXPECT_EQ(sum, 4);
}

// Find starts at the entry after the one it found last: a removal of that
// entry, or of the one after, and a walk out of order still find the
// right entries.
TEST(HandleTable, FindAfterRemovalsAndOutOfOrder)
{
    Com_HandleTable<int> table;
    uint32_t h[5];
    for (int i = 0; i < 5; ++i)
        h[i] = table.Add(i);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(*table.Find(h[i]), i);
    EXPECT_EQ(*table.Find(h[1]), 1);
    EXPECT_TRUE(table.Remove(h[2])); // the entry after the one found last
    EXPECT_EQ(table.Find(h[2]), nullptr);
    EXPECT_EQ(*table.Find(h[3]), 3);
    EXPECT_TRUE(table.Remove(h[3])); // the one found last
    EXPECT_EQ(table.Find(h[3]), nullptr);
    EXPECT_EQ(*table.Find(h[4]), 4);
    EXPECT_EQ(*table.Find(h[0]), 0);
    table.Clear();
    EXPECT_EQ(table.Find(h[0]), nullptr);
    EXPECT_EQ(table.Find(h[1]), nullptr);
    const uint32_t again = table.Add(7);
    EXPECT_EQ(*table.Find(again), 7);
}

} // namespace
