// Variable-size blocks: splitting, the size order of the free list, merging
// neighbours, the used-byte count, and the stops on misuse; the hash-size rule.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include "TOM_HashSize.h"
#include "TOM_VarMemory.h"

namespace {

constexpr uint32_t kTag = 0x11223344;

// A 1008-byte area (usable 1000), 8-aligned like a heap block.
class TomVarMemory : public testing::Test
{
protected:
    uint8_t* Base() { return reinterpret_cast<uint8_t*>(iWords.data()); }
    uint32_t OffsetOf(void* p) { return static_cast<uint32_t>(static_cast<uint8_t*>(p) - Base()); }
    static uint32_t HeadWord(void* p, int index)
    {
        uint32_t word;
        std::memcpy(&word, static_cast<uint8_t*>(p) - 8 + 4 * index, 4);
        return word;
    }

    std::vector<uint64_t> iWords = std::vector<uint64_t>(1008 / 8);
    TOM_VarMemory iMemory{Base(), 1008, kTag};
};

TEST_F(TomVarMemory, AllocSplitsOnlyWhenTwelveBytesRemain)
{
    // Each case starts from a fresh area of 1000 usable bytes.
    struct Case
    {
        uint32_t size;    // asked for
        uint32_t payload; // given
        uint32_t used;    // GetUsedBytes afterwards
    };
    const Case cases[] = {
        {0, 0, 8},          // split: 992 left in the rest
        {1, 4, 12},         // rounded up to 4
        {100, 100, 108},    // an ordinary split
        {988, 988, 996},    // leaves 12 (head and one word): split
        {992, 1000, 1000},  // leaves 8: the whole block
        {996, 1000, 1000},  // leaves 4: the whole block
        {1000, 1000, 1000}, // exactly the usable size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        iMemory.AssignNewMemory(Base(), 1008, kTag);
        void* p = iMemory.Alloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(OffsetOf(p), 8u);
        EXPECT_EQ(HeadWord(p, 0), kTag);
        EXPECT_EQ(HeadWord(p, 1), c.payload);
        EXPECT_EQ(iMemory.GetUsedBytes(), c.used);
        iMemory.Free(p);
        EXPECT_EQ(iMemory.GetUsedBytes(), 0u);
    }
    EXPECT_EQ(iMemory.Alloc(1001), nullptr);
    EXPECT_EQ(iMemory.Alloc(0xFFFFFFFFu), nullptr);
}

TEST_F(TomVarMemory, FreeingThreeNeighboursInAnyOrderGivesTheWholeAreaBack)
{
    const int orders[][3] = {{0, 2, 1}, {2, 0, 1}, {0, 1, 2}, {2, 1, 0}, {1, 0, 2}};
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        iMemory.AssignNewMemory(Base(), 1008, kTag);
        // The third block takes the rest of the area whole.
        void* blocks[3] = {iMemory.Alloc(40), iMemory.Alloc(200), iMemory.Alloc(744)};
        ASSERT_NE(blocks[2], nullptr);
        EXPECT_EQ(HeadWord(blocks[2], 1), 744u);
        EXPECT_EQ(iMemory.Alloc(0), nullptr);
        for (int index : order)
            iMemory.Free(blocks[index]);
        EXPECT_EQ(iMemory.GetUsedBytes(), 0u);
        // One free block as large as the usable size.
        void* whole = iMemory.Alloc(1000);
        EXPECT_EQ(whole, blocks[0]);
        iMemory.Free(whole);
    }
}

TEST_F(TomVarMemory, FreedBlocksAreReusedSmallestFirst)
{
    void* a = iMemory.Alloc(64);
    void* keep1 = iMemory.Alloc(4);
    void* b = iMemory.Alloc(16);
    void* keep2 = iMemory.Alloc(4);
    void* c = iMemory.Alloc(32);
    void* keep3 = iMemory.Alloc(4);
    iMemory.Free(a);
    iMemory.Free(b);
    iMemory.Free(c);
    // 12 fits the 16-byte block whole (a 4-byte rest is no block).
    EXPECT_EQ(iMemory.Alloc(12), b);
    EXPECT_EQ(iMemory.Alloc(20), c);
    EXPECT_EQ(iMemory.Alloc(64), a);
    for (void* p : {a, b, c, keep1, keep2, keep3})
        iMemory.Free(p);
    EXPECT_EQ(iMemory.GetUsedBytes(), 0u);
}

TEST_F(TomVarMemory, ContentsOfLiveBlocksSurviveOtherFrees)
{
    std::vector<void*> blocks;
    for (uint32_t i = 0; i < 10; ++i) {
        blocks.push_back(iMemory.Alloc(4 + 8 * i));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), static_cast<int>(i + 1), 4 + 8 * i);
    }
    for (uint32_t i = 0; i < 10; i += 2)
        iMemory.Free(blocks[i]);
    for (uint32_t i = 1; i < 10; i += 2) {
        auto* bytes = static_cast<uint8_t*>(blocks[i]);
        for (uint32_t k = 0; k < 4 + 8 * i; ++k)
            ASSERT_EQ(bytes[k], i + 1) << i;
        iMemory.Free(blocks[i]);
    }
    EXPECT_EQ(iMemory.GetUsedBytes(), 0u);
}

TEST_F(TomVarMemory, DataThatLooksLikeAFreeBlockInFrontIsNotMergedWith)
{
    // The last bytes of a block in use, just in front of the block that is
    // given back, look like the end of a free block: a head inside the
    // block's own data with the matching payload, and the end word pointing
    // at it (or the payload 0 of a head alone).
    struct Case
    {
        const char* name;
        uint32_t fakeHead; // offset in the area
        uint32_t lastWord;
    };
    const Case cases[] = {
        {"end mark", 40, 40 + 1},
        {"head alone", 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iMemory.AssignNewMemory(Base(), 1008, kTag);
        auto* a = static_cast<uint8_t*>(iMemory.Alloc(64)); // payload 8 .. 72
        void* b = iMemory.Alloc(16);
        void* keep = iMemory.Alloc(16);
        ASSERT_EQ(OffsetOf(b), 80u);
        std::memset(a, 0xA5, 64);
        const uint32_t fake[2] = {0, 72 - c.fakeHead - 8}; // a free-list word, the payload
        std::memcpy(Base() + c.fakeHead, fake, sizeof fake);
        std::memcpy(a + 60, &c.lastWord, 4);
        std::vector<uint8_t> before(a, a + 64);
        uint32_t used = iMemory.GetUsedBytes();

        iMemory.Free(b);
        EXPECT_EQ(std::vector<uint8_t>(a, a + 64), before);
        EXPECT_EQ(iMemory.GetUsedBytes(), used - 16);
        EXPECT_EQ(iMemory.Alloc(16), b); // still a block of its own
        for (void* p : {static_cast<void*>(a), b, keep})
            iMemory.Free(p);
        EXPECT_EQ(iMemory.GetUsedBytes(), 0u);
        EXPECT_EQ(OffsetOf(iMemory.Alloc(1000)), 8u);
    }
}

TEST_F(TomVarMemory, LongRandomUseKeepsEveryBlockWholeAndGivesTheAreaBack)
{
    std::mt19937 random(26);
    struct Live
    {
        uint8_t* p;
        uint32_t size;
        uint8_t fill;
    };
    std::vector<Live> live;
    for (int i = 0; i < 20000; ++i) {
        if (!live.empty() && (random() % 2 == 0 || live.size() > 24)) {
            size_t index = random() % live.size();
            const Live& block = live[index];
            for (uint32_t k = 0; k < block.size; ++k)
                ASSERT_EQ(block.p[k], block.fill) << i;
            iMemory.Free(block.p);
            live.erase(live.begin() + static_cast<long>(index));
        } else {
            uint32_t size = random() % 160;
            auto* p = static_cast<uint8_t*>(iMemory.Alloc(size));
            if (!p)
                continue; // full for now
            auto fill = static_cast<uint8_t>(i);
            std::memset(p, fill, size);
            live.push_back(Live{p, size, fill});
        }
    }
    for (const Live& block : live)
        iMemory.Free(block.p);
    EXPECT_EQ(iMemory.GetUsedBytes(), 0u);
    EXPECT_EQ(OffsetOf(iMemory.Alloc(1000)), 8u);
}

// A memory shared between tasks: two threads take and give back blocks of
// one area at the same time. Each block keeps its bytes while its thread
// holds it, and in the end the area is one free block again.
TEST(TomVarMemoryShared, TwoThreadsTakeAndGiveBackBlocksOfOneArea)
{
    constexpr uint32_t kAreaSize = 16 * 1024;
    std::vector<uint64_t> words(kAreaSize / 8);
    auto* base = reinterpret_cast<uint8_t*>(words.data());
    TOM_VarMemory memory(base, kAreaSize, kTag);
    memory.ShareBetweenTasks();
    auto work = [&memory](uint32_t seed, int& damaged) {
        std::mt19937 random(seed);
        std::vector<std::pair<uint8_t*, uint32_t>> held;
        for (int i = 0; i < 20000; ++i) {
            if (!held.empty() && (random() % 2 == 0 || held.size() > 12)) {
                const auto [p, size] = held.back();
                for (uint32_t k = 0; k < size; ++k)
                    damaged += p[k] != static_cast<uint8_t>(seed) ? 1 : 0;
                memory.Free(p);
                held.pop_back();
            } else {
                const uint32_t size = random() % 200;
                if (auto* p = static_cast<uint8_t*>(memory.Alloc(size))) {
                    std::memset(p, static_cast<uint8_t>(seed), size);
                    held.emplace_back(p, size);
                }
            }
        }
        for (const auto& [p, size] : held)
            memory.Free(p);
    };
    int damaged[2] = {0, 0};
    std::thread other(work, 7u, std::ref(damaged[1]));
    work(5u, damaged[0]);
    other.join();
    EXPECT_EQ(damaged[0] + damaged[1], 0);
    EXPECT_EQ(memory.GetUsedBytes(), 0u);
    void* whole = memory.Alloc(memory.GetSize());
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(whole) - base, 8);
}

// A long run against a model of the area's blocks: every Alloc takes the
// smallest free block that fits (null only when none fits), splits it by the
// twelve-byte rule, every Free merges all free neighbours, and the used-byte
// count follows. Sizes reach from 0 to far above a kilobyte, so that blocks
// of all sizes stand free side by side.
TEST(TomVarMemoryModel, AllocTakesTheSmallestFitAndFreeMergesEveryNeighbour)
{
    constexpr uint32_t kAreaSize = 48 * 1024 + 8;
    std::vector<uint64_t> words(kAreaSize / 8);
    auto* base = reinterpret_cast<uint8_t*>(words.data());
    TOM_VarMemory memory(base, kAreaSize, kTag);
    struct Block
    {
        uint32_t payload;
        bool free;
    };
    std::map<uint32_t, Block> blocks{{0, Block{kAreaSize - 8, true}}}; // by head offset
    std::vector<uint32_t> live;
    std::mt19937 random(64);
    auto freeBytes = [&] {
        uint32_t sum = 0;
        for (const auto& [offset, block] : blocks)
            sum += block.free ? block.payload : 0;
        return sum;
    };
    for (int i = 0; i < 40000; ++i) {
        SCOPED_TRACE(i);
        if (!live.empty() && (random() % 100 < 45 || live.size() > 60)) {
            size_t index = random() % live.size();
            uint32_t offset = live[index];
            live.erase(live.begin() + static_cast<long>(index));
            memory.Free(base + offset + 8);
            auto it = blocks.find(offset);
            it->second.free = true;
            auto next = std::next(it);
            if (next != blocks.end() && next->second.free) {
                it->second.payload += 8 + next->second.payload;
                blocks.erase(next);
            }
            if (it != blocks.begin() && std::prev(it)->second.free) {
                std::prev(it)->second.payload += 8 + it->second.payload;
                blocks.erase(it);
            }
        } else {
            uint32_t roll = random() % 100;
            uint32_t size = roll < 70 ? random() % 300 : roll < 95 ? random() % 3000 : random() % 12000;
            uint32_t n = (size + 3) & ~3u;
            const Block* best = nullptr;
            for (const auto& [offset, block] : blocks) {
                if (block.free && block.payload >= n && (!best || block.payload < best->payload))
                    best = &block;
            }
            auto* p = static_cast<uint8_t*>(memory.Alloc(size));
            if (!best) {
                ASSERT_EQ(p, nullptr) << size;
                continue;
            }
            ASSERT_NE(p, nullptr) << size;
            auto offset = static_cast<uint32_t>(p - base - 8);
            auto it = blocks.find(offset);
            ASSERT_TRUE(it != blocks.end() && it->second.free) << offset;
            ASSERT_EQ(it->second.payload, best->payload) << size;
            if (it->second.payload >= n + 12) {
                blocks[offset + 8 + n] = Block{it->second.payload - n - 8, true};
                it->second.payload = n;
            }
            it->second.free = false;
            uint32_t head[2];
            std::memcpy(head, p - 8, sizeof head);
            ASSERT_EQ(head[0], kTag);
            ASSERT_EQ(head[1], it->second.payload);
            live.push_back(offset);
        }
        ASSERT_EQ(memory.GetUsedBytes(), memory.GetSize() - freeBytes());
    }
    for (uint32_t offset : live)
        memory.Free(base + offset + 8);
    EXPECT_EQ(memory.GetUsedBytes(), 0u);
    EXPECT_EQ(memory.Alloc(kAreaSize - 8), base + 8);
}

TEST(TomVarMemoryEmpty, AnEmptyMemoryGivesNull)
{
    TOM_VarMemory empty(nullptr, 1008, kTag);
    EXPECT_EQ(empty.GetSize(), 0u);
    EXPECT_EQ(empty.GetArea(), nullptr);
    EXPECT_EQ(empty.Alloc(0), nullptr);
    EXPECT_EQ(empty.Alloc(4), nullptr);

    // Given an area later, it serves from it and hands the old one back.
    uint64_t area[4];
    EXPECT_EQ(empty.AssignNewMemory(area, sizeof area, kTag), nullptr);
    EXPECT_EQ(empty.GetSize(), 24u);
    EXPECT_NE(empty.Alloc(24), nullptr);
    EXPECT_EQ(empty.AssignNewMemory(nullptr, 0, kTag), area);
    EXPECT_EQ(empty.Alloc(4), nullptr);
}

using TomVarMemoryDeathTest = TomVarMemory;

// The stop's exit code is the foreign pointer's low byte: any exit will do.
bool Exited(int status)
{
    return WIFEXITED(status);
}

TEST_F(TomVarMemoryDeathTest, FreeOfABlockNotInUseHereStops)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    const char kFree[] = "_FUNCT_: TOM_VarMemory::Free\\(\\.\\)";
    uint64_t otherArea[8];
    TOM_VarMemory other(otherArea, sizeof otherArea, kTag); // same tag, other area
    void* foreign = other.Alloc(8);
    auto* live = static_cast<uint8_t*>(iMemory.Alloc(64));
    void* freed = iMemory.Alloc(8);
    iMemory.Free(freed);
    // A block that went into the free block in front of it.
    void* front = iMemory.Alloc(16);
    void* absorbed = iMemory.Alloc(16);
    iMemory.Free(front);
    iMemory.Free(absorbed);
    int onStack = 0;

    EXPECT_EXIT(iMemory.Free(nullptr), testing::ExitedWithCode(0x55), kFree);
    for (void* p :
         {foreign, static_cast<void*>(live + 16), freed, absorbed, static_cast<void*>(&onStack)})
        EXPECT_EXIT(iMemory.Free(p), Exited, kFree) << p;
}

TEST(TomVarMemoryDeath, AnAreaBelowSixteenBytesStops)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    uint64_t area[2];
    TOM_VarMemory memory;
    EXPECT_EXIT(memory.AssignNewMemory(area, 15, kTag), testing::ExitedWithCode(0x66),
                "_FUNCT_: TOM_VarMemory::AssignNewMemory\\(\\.\\)");
    // Sixteen bytes are one block of 8.
    EXPECT_EQ(memory.AssignNewMemory(area, 16, kTag), nullptr);
    EXPECT_EQ(memory.GetSize(), 8u);
}

TEST(TomHashSize, SmallCountsGet43AndLargerOnesAPrimeOfTheForm4kPlus3)
{
    struct Case
    {
        uint32_t count, size;
    };
    const Case cases[] = {
        {0, 43}, {1, 43}, {34, 43}, {35, 43}, // 35: 42 -> 43
        {36, 43},                             // 43
        {37, 47},                             // 44 -> 47
        {100, 127},                           // 120 -> 123 = 3 * 41 -> 127
        {126, 151},                           // 151
        {1000, 1223},                         // 1200 -> 1223
    };
    for (const Case& c : cases)
        EXPECT_EQ(TOM_HashSize(c.count), c.size) << c.count;
}

} // namespace
