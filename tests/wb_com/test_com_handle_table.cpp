// Server handle tables: 32-bit keys that are never 0, never in use twice,
// and not handed out again soon after they were freed.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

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

// A long run of adds and removals (most of a large table removed, then
// filled again, the counter wrapped past the top into handles still in
// use) answers Find, Next, Size and the walk as a plain ordered map of the
// same entries does.
TEST(HandleTable, ManyAddsAndRemovalsAgreeWithAnOrderedMap)
{
    struct Case {
        const char* name;
        uint32_t start;  // where the counter starts
        int removeEvery; // of each round, every n-th entry stays
        bool restart;    // each round the counter starts at `start` again
    };
    const Case cases[] = {
        {"rising", 0, 3, false},
        {"wraps past the top", 0xFFFFFFFFu - 700, 4, false},
        {"counts again over handles in use and freed", 0xFFFFFFFFu - 700, 5, true},
        {"everything removed", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Com_HandleTable<std::string> table;
        std::map<uint32_t, std::string> model;
        if (!c.restart)
            table.SetLastHandle(c.start);
        std::mt19937 random(7);
        auto check = [&] {
            ASSERT_EQ(table.Size(), model.size());
            ASSERT_EQ(table.Empty(), model.empty());
            using Entries = std::vector<std::pair<uint32_t, std::string>>;
            const Entries walked(table.begin(), table.end());
            ASSERT_EQ(walked, Entries(model.begin(), model.end()));
            uint32_t cursor = 0;
            for (const auto& [handle, value] : model) {
                cursor = table.Next(cursor);
                ASSERT_EQ(cursor, handle);
                ASSERT_NE(table.Find(handle), nullptr);
                ASSERT_EQ(*table.Find(handle), value);
            }
            ASSERT_EQ(table.Next(cursor), 0u);
        };
        for (int round = 0; round < 4; ++round) {
            if (c.restart)
                table.SetLastHandle(c.start);
            for (int i = 0; i < 500; ++i) {
                const std::string value = std::to_string(round) + "/" + std::to_string(i);
                const uint32_t handle = table.Add(value);
                ASSERT_NE(handle, 0u);
                ASSERT_TRUE(model.emplace(handle, value).second) << handle;
            }
            check();
            std::vector<uint32_t> handles;
            for (const auto& [handle, value] : model)
                handles.push_back(handle);
            std::shuffle(handles.begin(), handles.end(), random);
            for (size_t i = 0; i < handles.size(); ++i) {
                if (c.removeEvery != 0 && i % static_cast<size_t>(c.removeEvery) == 0)
                    continue;
                ASSERT_TRUE(table.Remove(handles[i]));
                ASSERT_FALSE(table.Remove(handles[i]));
                EXPECT_EQ(table.Find(handles[i]), nullptr);
                model.erase(handles[i]);
                if (i % 97 == 0)
                    check();
            }
            check();
        }
    }
}

} // namespace
