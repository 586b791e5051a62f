// The name index's slots: entries under one hash, under hashes whose probes
// run into each other and round the end of the array, taken out in any
// order, are each found under their own hash and nowhere else.
#include "DTS_NameIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

// Stand-ins: the index only keeps and compares the addresses.
DTS_TagBase* Node(uintptr_t n)
{
    // Callers pass n from 1 up, so no address is null, and each n gives a different one.
    return reinterpret_cast<DTS_TagBase*>(n * 16);
}

// Sorted, because the test sets no rule for the order of ForEach. A node visited twice stays in
// the list twice and so fails the comparison.
std::vector<DTS_TagBase*> Under(const DTS_NameIndex& index, uint32_t hash)
{
    std::vector<DTS_TagBase*> nodes;
    index.ForEach(hash, [&](DTS_TagBase* node_p) { nodes.push_back(node_p); });
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

TEST(DTS_NameIndex, agreesWithAMapThroughInsertsAndErasures)
{
    struct Case {
        const char* name;
        uint32_t (*hashOf)(uint32_t n);
    };
    // The third case uses hashes from both ends of the 32-bit range: n = 3 gives 0xFFFFFFFE, n = 6
    // gives 0xFFFFFFFF, n = 4 gives 0 and n = 5 gives 1.
    const Case cases[] = {
        {"every node under one hash", [](uint32_t) { return 7u; }},
        {"few hashes, long runs", [](uint32_t n) { return n % 5; }},
        {"runs round the end of the slots",
         [](uint32_t n) { return n % 3 == 0 ? 0xFFFFFFFFu - n % 2 : n % 4; }},
        {"spread", [](uint32_t n) { return n * 2654435761u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DTS_NameIndex index;
        std::multimap<uint32_t, DTS_TagBase*> model;
        // The fixed seed repeats the same erase order on each run.
        std::mt19937 random(11);
        auto check = [&] {
            ASSERT_EQ(index.Size(), model.size());
            // Goes through erased nodes' hashes too, so a stale entry shows up as well as a lost
            // one.
            for (uint32_t n = 1; n <= 300; ++n) {
                const uint32_t hash = c.hashOf(n);
                std::vector<DTS_TagBase*> expected;
                for (auto [at, end] = model.equal_range(hash); at != end; ++at)
                    expected.push_back(at->second);
                std::sort(expected.begin(), expected.end());
                ASSERT_EQ(Under(index, hash), expected) << "hash " << hash;
            }
        };
        std::vector<uint32_t> in;
        for (int round = 0; round < 3; ++round) {
            for (uint32_t n = 1; n <= 300; ++n) {
                // Survivors of the round before stay in place, so new nodes are inserted around
                // them and none goes in twice.
                if (std::find(in.begin(), in.end(), n) != in.end())
                    continue;
                index.Insert(c.hashOf(n), Node(n));
                model.emplace(c.hashOf(n), Node(n));
                in.push_back(n);
            }
            check();
            std::shuffle(in.begin(), in.end(), random);
            // Each round starts from 300 nodes and keeps 150, then 100, then 75.
            const size_t keep = in.size() / (round + 2);
            while (in.size() > keep) {
                const uint32_t n = in.back();
                in.pop_back();
                ASSERT_TRUE(index.Erase(c.hashOf(n), Node(n)));
                ASSERT_FALSE(index.Erase(c.hashOf(n), Node(n)));
                // Erasing by key would drop every node under the hash, so the one entry is looked
                // up. The break is needed because erase invalidates the iterator.
                for (auto [at, end] = model.equal_range(c.hashOf(n)); at != end; ++at) {
                    if (at->second == Node(n)) {
                        model.erase(at);
                        break;
                    }
                }
                // In the first round this checks at 296, 259, 222 and 185 nodes.
                if (in.size() % 37 == 0)
                    check();
            }
            check();
        }
        // A node under the wrong hash is not there to take out.
        ASSERT_FALSE(in.empty());
        EXPECT_FALSE(index.Erase(c.hashOf(in[0]) + 1, Node(in[0])));
        EXPECT_EQ(index.Size(), model.size());
        // 75 nodes are still in the index here.
        index.Clear();
        EXPECT_EQ(index.Size(), 0u);
        EXPECT_TRUE(Under(index, c.hashOf(1)).empty());
    }
}

} // namespace
