// The node pool: blocks of every size class, areas added as they fill and
// kept for the next load, large requests on the heap, misuse stopped, and
// the nodes of a tree given back when the tree goes.
#include "DTS_NodePool.h"
#include "DTS_PropertyTag.h"
#include "DTS_TestTree.h"
#include "Sys_Sanitizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

bool Aligned(const void* block)
{
    return reinterpret_cast<uintptr_t>(block) % 16 == 0;
}

TEST(DTS_NodePool, blocksOfEverySizeAreAlignedSeparateAndReusedFirst)
{
    DTS_NodePool pool;
    std::vector<std::pair<void*, size_t>> blocks;
    for (size_t size : {1u, 8u, 12u, 13u, 16u, 100u, 200u, 1020u, 1024u}) {
        for (int i = 0; i < 3; ++i) {
            void* block = pool.Allocate(size);
            ASSERT_TRUE(Aligned(block)) << size;
            std::memset(block, 0xA5, size); // the whole size is usable
            blocks.emplace_back(block, size);
        }
    }
    // No block overlaps another, whatever the classes.
    std::set<std::pair<uintptr_t, uintptr_t>> ranges;
    for (const auto& [block, size] : blocks) {
        const auto start = reinterpret_cast<uintptr_t>(block);
        const auto next = ranges.lower_bound({start, 0});
        ASSERT_TRUE(next == ranges.end() || next->first >= start + size);
        ASSERT_TRUE(next == ranges.begin() || std::prev(next)->second <= start);
        ranges.insert({start, start + size});
    }
    EXPECT_EQ(pool.LiveBlocks(), blocks.size());
    // A freed block is the next one of its class.
    void* freed = blocks[4].first;
    pool.Free(freed, 8);
    EXPECT_EQ(pool.Allocate(8), freed);
    for (const auto& [block, size] : blocks) {
        pool.Free(block, size);
    }
    EXPECT_EQ(pool.LiveBlocks(), 0u);
}

TEST(DTS_NodePool, areasAreAddedAsTheyFillAndKeptForTheNextLoad)
{
    DTS_NodePool pool;
    constexpr size_t kNodes = 3 * DTS_NodePool::kMostAreaBlocks;
    std::vector<void*> blocks;
    for (size_t i = 0; i < kNodes; ++i) {
        blocks.push_back(pool.Allocate(200));
    }
    const size_t areas = pool.AreaCount();
    EXPECT_GT(areas, 3u);
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), kNodes);
    // Given back in another order than handed out, as a tree is destroyed.
    for (size_t i = 0; i < kNodes; i += 2) {
        pool.Free(blocks[i], 200);
    }
    for (size_t i = 1; i < kNodes; i += 2) {
        pool.Free(blocks[i], 200);
    }
    EXPECT_EQ(pool.LiveBlocks(), 0u);
    // The next load of the same size finds its memory ready.
    for (size_t i = 0; i < kNodes; ++i) {
        blocks[i] = pool.Allocate(200);
    }
    EXPECT_EQ(pool.AreaCount(), areas);
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), kNodes);
    for (void* block : blocks) {
        pool.Free(block, 200);
    }
}

TEST(DTS_NodePool, largeRequestsGoToTheHeap)
{
    DTS_NodePool pool;
    void* block = pool.Allocate(DTS_NodePool::kLargestBlock + 1);
    std::memset(block, 0, DTS_NodePool::kLargestBlock + 1);
    EXPECT_EQ(pool.AreaCount(), 0u);
    EXPECT_EQ(pool.LiveBlocks(), 0u);
    pool.Free(block, DTS_NodePool::kLargestBlock + 1);
    pool.Free(nullptr, 16); // as delete of a null pointer
}

TEST(DTS_NodePool, theNodesOfATreeComeFromTheTreesPoolAndGoBackWithIt)
{
    KOC_DataTreeGuard guard;
    const size_t before = DTS_NodePool::Tree().LiveBlocks();
    {
        DTS_TestTree tree;
        auto* property = new DTS_PropertyTag(tree.poolA, "Unit", true);
        ASSERT_EQ(tree.poolA->Add(9, property), DTS_TagGroup::TAG_ADD_OK);
        // Ten nodes, and the groups' entries of their children.
        EXPECT_EQ(DTS_NodePool::Tree().LiveBlocks(), before + 10 + 9);
    }
    EXPECT_EQ(DTS_NodePool::Tree().LiveBlocks(), before);
}

// A Hold keeps the lock for its thread: that thread allocates and frees
// through it, nested Holds too, while another thread's Allocate waits for
// its end.
TEST(DTS_NodePool, aHoldLetsItsThreadThroughAndKeepsOthersWaiting)
{
    DTS_NodePool pool;
    std::atomic<bool> allocated{false};
    void* other = nullptr;
    std::thread thread;
    {
        const DTS_NodePool::Hold hold(pool);
        void* first = pool.Allocate(40);
        {
            const DTS_NodePool::Hold inner(pool);
            pool.Free(first, 40);
            EXPECT_EQ(pool.Allocate(40), first);
        }
        // The inner Hold's end left the lock with the outer one.
        thread = std::thread([&] {
            other = pool.Allocate(40);
            allocated = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(allocated);
        EXPECT_EQ(pool.LiveBlocks(), 1u);
        pool.Free(first, 40);
    }
    thread.join();
    EXPECT_TRUE(allocated);
    EXPECT_EQ(pool.LiveBlocks(), 1u);
    pool.Free(other, 40);
}

class DTS_NodePoolDeathTest : public testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    DTS_NodePool pool;
};

TEST_F(DTS_NodePoolDeathTest, aBlockGivenBackTwiceOrToTheWrongClassStops)
{
    void* block = pool.Allocate(64);
    void* other = pool.Allocate(64);
    pool.Free(block, 64);
    EXPECT_EXIT(pool.Free(block, 64), testing::ExitedWithCode(0x44), "Error: 17476 ");
    EXPECT_EXIT(pool.Free(other, 500), testing::ExitedWithCode(0x44), "Error: 17476 ");
    pool.Free(other, 64);
}

#if SYS_ADDRESS_SANITIZER
TEST_F(DTS_NodePoolDeathTest, aUseAfterFreeIsReported)
{
    auto* block = static_cast<volatile char*>(pool.Allocate(64));
    block[63] = 1;
    pool.Free(const_cast<char*>(block), 64);
    EXPECT_DEATH(block[0] = 2, "use-after-poison");
    // Past the requested size lies the class's padding, poisoned too.
    void* again = pool.Allocate(20);
    EXPECT_DEATH(static_cast<volatile char*>(again)[20] = 3, "AddressSanitizer");
    pool.Free(again, 20);
}
#endif

} // namespace
