// Block pools: the area arithmetic, reuse order, and the stops on misuse.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "TOM_FixMemoryBase.h"

namespace {

// An area of `size` bytes, 8-aligned like a heap block.
struct Area
{
    explicit Area(size_t size) : words((size + 7) / 8) {}
    void* data() { return words.data(); }
    std::vector<uint64_t> words;
};

TEST(TomFixMemory, AreaArithmetic)
{
    struct Case
    {
        uint32_t memorySize, blockSize, stride, blocks;
    };
    const Case cases[] = {
        {100, 6, 12, 8},  // block size rounded up to 8
        {103, 8, 12, 8},  // area rounded down to 100
        {16, 0, 8, 2},    // block size 0 counts as 4
        {24, 4, 8, 3},    // no rounding needed
        {4096, 60, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.memorySize << " bytes, block size " << c.blockSize);
        Area area(c.memorySize);
        TOM_FixMemoryBase pool(area.data(), c.memorySize, c.blockSize, 7);
        EXPECT_EQ(pool.GetStride(), c.stride);
        EXPECT_EQ(pool.GetBlockCount(), c.blocks);
        EXPECT_EQ(pool.GetFreeCount(), c.blocks);
        EXPECT_EQ(pool.GetMemory(), area.data());
    }
}

TEST(TomFixMemory, BlocksAreDistinctAndLieBehindTheirHeaders)
{
    Area area(100);
    TOM_FixMemoryBase pool(area.data(), 100, 6, 0x1357);
    auto* base = static_cast<uint8_t*>(area.data());
    for (uint32_t i = 0; i < 8; ++i) {
        auto* block = static_cast<uint8_t*>(pool.Alloc());
        // Address order on a fresh pool; the header holds the pool id.
        EXPECT_EQ(block, base + i * 12 + 4);
        uint32_t header;
        std::memcpy(&header, block - 4, 4);
        EXPECT_EQ(header, 0x1357u);
        std::memset(block, 0xA5, 8); // the whole usable size is the caller's
    }
    EXPECT_EQ(pool.GetFreeCount(), 0u);
}

TEST(TomFixMemory, FreedBlocksAreReusedLastFreedFirst)
{
    Area area(100);
    TOM_FixMemoryBase pool(area.data(), 100, 6, 1);
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i)
        blocks.push_back(pool.Alloc());
    pool.Free(blocks[2]);
    pool.Free(blocks[5]);
    pool.Free(blocks[0]);
    EXPECT_EQ(pool.GetFreeCount(), 3u);
    EXPECT_EQ(pool.Alloc(), blocks[0]);
    EXPECT_EQ(pool.Alloc(), blocks[5]);
    EXPECT_EQ(pool.Alloc(), blocks[2]);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
}

TEST(TomFixMemory, PoolWithoutAreaAnswersNull)
{
    TOM_FixMemoryBase pool(nullptr, 100, 8, 3);
    EXPECT_EQ(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.GetMemory(), nullptr);
}

TEST(TomFixMemory, NewAreaReturnsThePreviousOne)
{
    Area first(64), second(200);
    TOM_FixMemoryBase pool(first.data(), 64, 4, 1);
    void* kept = pool.Alloc();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(pool.AssignNewMemory(second.data(), 200, 12, 2), first.data());
    EXPECT_EQ(pool.GetBlockCount(), 12u);
    EXPECT_EQ(pool.GetPoolId(), 2u);
    std::set<void*> handed;
    for (int i = 0; i < 12; ++i)
        handed.insert(pool.Alloc());
    EXPECT_EQ(handed.size(), 12u);
    EXPECT_EQ(handed.count(kept), 0u);
    EXPECT_EQ(pool.AssignNewMemory(nullptr, 0, 0, 2), second.data());
    EXPECT_EQ(pool.Alloc(), nullptr);
}

// Each misuse stops the process with its own error value (low 8 bits reach
// the parent) and the condition text "0".
class TomFixMemoryDeathTest : public testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    Area area{100};
    TOM_FixMemoryBase pool{area.data(), 100, 6, 1};
};

TEST_F(TomFixMemoryDeathTest, AreaOfOneBlockIsRefused)
{
    Area small(30);
    EXPECT_EXIT(TOM_FixMemoryBase(small.data(), 30, 12, 1), testing::ExitedWithCode(0x66),
                "Condition: \\(0\\)(.|\n)*Error: 26214 ");
}

TEST_F(TomFixMemoryDeathTest, ExhaustionStops)
{
    for (int i = 0; i < 8; ++i)
        pool.Alloc();
    EXPECT_EXIT(pool.Alloc(), testing::ExitedWithCode(0x34), "Error: 4660 ");
}

TEST_F(TomFixMemoryDeathTest, NullBlockStops)
{
    EXPECT_EXIT(pool.Free(nullptr), testing::ExitedWithCode(0x55), "Error: 21845 ");
}

TEST_F(TomFixMemoryDeathTest, DoubleFreeStops)
{
    void* block = pool.Alloc();
    pool.Alloc();
    pool.Free(block);
    EXPECT_EXIT(pool.Free(block), testing::ExitedWithCode(0x44), "Error: 17476 ");
}

TEST_F(TomFixMemoryDeathTest, DoubleFreeStopsWhateverThePoolId)
{
    // The free-list link of a free block must never read as the pool id, even
    // for ids that are small block numbers.
    for (uint32_t id : {0u, 1u, 2u, 8u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        Area a(100);
        TOM_FixMemoryBase p(a.data(), 100, 6, id);
        void* first = p.Alloc();
        void* second = p.Alloc();
        p.Free(second);
        p.Free(first);
        EXPECT_EXIT(p.Free(second), testing::ExitedWithCode(0x44), "Error: 17476 ");
    }
}

TEST_F(TomFixMemoryDeathTest, ForeignBlocksStop)
{
    Area otherArea(100);
    TOM_FixMemoryBase other(otherArea.data(), 100, 6, 2);
    void* ofOther = other.Alloc();
    auto* mine = static_cast<uint8_t*>(pool.Alloc());
    uint32_t onStack[4] = {};
    EXPECT_EXIT(pool.Free(ofOther), testing::ExitedWithCode(0x44), "Error: 17476 ");
    EXPECT_EXIT(pool.Free(mine + 4), testing::ExitedWithCode(0x44), "Error: 17476 ");
    EXPECT_EXIT(pool.Free(&onStack[1]), testing::ExitedWithCode(0x44), "Error: 17476 ");
    TOM_FixMemoryBase empty(nullptr, 0, 4, 1);
    EXPECT_EXIT(empty.Free(mine), testing::ExitedWithCode(0x44), "Error: 17476 ");
}

} // namespace
