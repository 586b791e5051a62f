// The shareable memory block: growth, positions and hand-over.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "WB_SharedMem.h"

namespace {

// Counts up from `first`, so each byte tells its position and a shifted copy shows.
std::vector<uint8_t> Bytes(size_t count, uint8_t first)
{
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Copies the whole block, whatever the write position is.
std::vector<uint8_t> Contents(const WB_SharedMem& mem)
{
    return std::vector<uint8_t>(mem.Data(), mem.Data() + mem.GetCapacity());
}

// The capacity is the exact size written, 10 and then 15, with no spare room, because the receiver
// takes the block's size for the length of its data.
TEST(SharedMem, WritesGrowTheBlockToExactlyWhatWasWritten)
{
    WB_SharedMem mem;
    EXPECT_EQ(mem.GetCapacity(), 0u);
    auto first = Bytes(10, 0);
    auto second = Bytes(5, 100);
    ASSERT_TRUE(mem.Write(first.data(), first.size()));
    EXPECT_EQ(mem.GetCapacity(), 10u);
    ASSERT_TRUE(mem.Write(second.data(), second.size()));
    EXPECT_EQ(mem.GetCapacity(), 15u);
    EXPECT_EQ(mem.GetPosition(), 15u);
    auto expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Contents(mem), expected);
}

TEST(SharedMem, SeekBackOverwritesWithoutShrinking)
{
    WB_SharedMem mem;
    auto bytes = Bytes(15, 0);
    mem.Write(bytes.data(), bytes.size());
    ASSERT_TRUE(mem.Seek(0, WB_SharedMem::BEGIN));
    const uint8_t patch[4] = {0xA0, 0xA1, 0xA2, 0xA3};
    ASSERT_TRUE(mem.Write(patch, sizeof patch));
    EXPECT_EQ(mem.GetPosition(), 4u);
    EXPECT_EQ(mem.GetCapacity(), 15u);
    // The same change is made to the expected bytes; the 11 behind the patch must be as first
    // written.
    std::copy(patch, patch + 4, bytes.begin());
    EXPECT_EQ(Contents(mem), bytes);

    // Rewind goes back too, keeping the contents.
    mem.Seek(9, WB_SharedMem::BEGIN);
    mem.Rewind();
    EXPECT_EQ(mem.GetPosition(), 0u);
    EXPECT_EQ(Contents(mem), bytes);
}

TEST(SharedMem, SeekPastTheEndGrowsTheBlockFirst)
{
    WB_SharedMem mem;
    auto bytes = Bytes(15, 1);
    mem.Write(bytes.data(), bytes.size());
    // The block grows from 15 to 100 bytes at the seek itself, not at the next write. What the 85
    // new bytes hold is not checked.
    ASSERT_TRUE(mem.Seek(100, WB_SharedMem::BEGIN));
    EXPECT_EQ(mem.GetCapacity(), 100u);
    EXPECT_EQ(mem.GetPosition(), 100u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mem.Data()));
    const uint8_t tail = 0x55;
    ASSERT_TRUE(mem.Write(&tail, 1));
    EXPECT_EQ(mem.GetCapacity(), 101u);
    EXPECT_EQ(mem.Data()[100], 0x55);

    // Without a block yet, a seek makes one of that size.
    WB_SharedMem fresh;
    ASSERT_TRUE(fresh.Seek(8, WB_SharedMem::BEGIN));
    EXPECT_EQ(fresh.GetCapacity(), 8u);
    EXPECT_EQ(fresh.GetPosition(), 8u);
    EXPECT_NE(fresh.Data(), nullptr);
}

TEST(SharedMem, DetachHandsTheLockedBlockToTheReceiver)
{
    WB_SharedMem mem;
    auto bytes = Bytes(15, 7);
    mem.Write(bytes.data(), bytes.size());
    // After this the builder is as if new, with no block, size or position, and the block belongs
    // to the caller.
    WB_HGLOBAL block = mem.Detach();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mem.GetCapacity(), 0u);
    EXPECT_EQ(mem.GetPosition(), 0u);
    EXPECT_EQ(mem.Data(), nullptr);

    EXPECT_EQ(WB_GlobalSize(block), 15u);
    auto* data = static_cast<uint8_t*>(WB_GlobalLock(block));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data));
    // Two locks are held, the builder's and the one just taken. The first unlock leaves one and
    // returns true; the second brings the count to zero and returns false, which here is no error.
    EXPECT_TRUE(WB_GlobalUnlock(block)); // still locked once from the builder
    EXPECT_FALSE(WB_GlobalUnlock(block));
    WB_GlobalFree(block); // the receiver's to free; the builder frees nothing more
}

TEST(SharedMem, EmptyWriteGivesAnEmptyBlockWithAnAddress)
{
    WB_SharedMem mem;
    // A null pointer is accepted with a count of 0, and a block is still made, so that Detach
    // below has something to hand over.
    ASSERT_TRUE(mem.Write(nullptr, 0));
    EXPECT_NE(mem.Data(), nullptr);
    EXPECT_EQ(mem.GetCapacity(), 0u);
    WB_HGLOBAL block = mem.Detach();
    EXPECT_EQ(WB_GlobalSize(block), 0u);
    WB_GlobalFree(block);
}

TEST(SharedMem, BlockNeverDetachedIsFreedWithTheObject)
{
    // The leak checker of the test build fails the run if it is not.
    auto bytes = Bytes(64, 0);
    {
        // The seek makes the block grow after the write, so the old block must not be left behind
        // either.
        WB_SharedMem mem;
        mem.Write(bytes.data(), bytes.size());
        mem.Seek(4096, WB_SharedMem::BEGIN);
    }
    SUCCEED();
}

TEST(SharedMemDeath, MisuseStops)
{
    EXPECT_EXIT(WB_SharedMem().Detach(), testing::ExitedWithCode(WB_SharedMem::kErrNoBlock),
                "iGlobal != 0");
    // The parentheses are escaped because the expected text is a regular expression.
    EXPECT_EXIT(WB_SharedMem().Seek(0, 1), testing::ExitedWithCode(WB_SharedMem::kErrSeekOption),
                "Condition: \\(options == BEGIN\\)");
    // The first Alloc is allowed; the second would drop the block already held, so the process
    // stops there.
    EXPECT_EXIT(
        {
            WB_SharedMem mem;
            mem.Alloc(4);
            mem.Alloc(4);
        },
        testing::ExitedWithCode(WB_SharedMem::kErrHasBlock), "iGlobal == 0");
}

} // namespace
