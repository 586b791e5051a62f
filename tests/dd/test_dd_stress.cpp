// Two writers, a reader and a thread that deletes and re-adds the pool (and
// now and then rebuilds the whole table), all at once: every read sees
// whole writes only (each range holds one writer's pattern), and nothing
// reaches a pool that is being rebuilt. Runs in the ThreadSanitizer pass as
// well.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "DD_Fixture.h"

namespace {

using DdStress = DdFixture;

constexpr uint16_t kPool = 1;
constexpr uint16_t kRanges = 8;
constexpr uint16_t kRangeLength = 16; // ranges of 4 and of 16 bytes alternate
constexpr uint16_t kPoolBytes = (4 + kRangeLength) * kRanges / 2;

uint16_t RangeLength(uint16_t range)
{
    return range % 2 == 0 ? 4 : kRangeLength;
}

void ConfigurePool(DD_DataDictionary& dd)
{
    if (!dd.AddPool(kPool, "Stress", kPoolBytes, kRanges, 1))
        return;
    for (uint16_t range = 0; range < kRanges; ++range)
        if (!dd.AddDescriptor(kPool, range, range % 2 == 0 ? 19 : 16, RangeLength(range), nullptr))
            return;
}

// True when every range of `bytes` (a read from range 0 on) holds one byte value.
bool RangesWhole(const uint8_t* bytes, uint16_t length)
{
    uint16_t offset = 0;
    for (uint16_t range = 0; range < kRanges && offset < length; ++range) {
        for (uint16_t i = 1; i < RangeLength(range); ++i)
            if (bytes[offset + i] != bytes[offset])
                return false;
        offset += RangeLength(range);
    }
    return true;
}

TEST_F(DdStress, ReadersSeeWholeWritesWhileThePoolIsDeletedAndReAdded)
{
    ASSERT_TRUE(iDd->Allocate(2, 64, 1024));
    ConfigurePool(*iDd);
    constexpr int kWrites = 20000;
    constexpr int kReadsWanted = 100;
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};

    // The writers go on until the reader has seen some whole pools (up to
    // 10 s more): on a loaded machine the rebuilder may have kept the pool
    // away from the reader for all of the first writes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto writer = [&](uint8_t id) {
        uint8_t bytes[kPoolBytes];
        for (int i = 0; i < kWrites || (reads < kReadsWanted && std::chrono::steady_clock::now() < deadline);
             ++i) {
            std::memset(bytes, static_cast<uint8_t>(id | (i & 0x7F)), sizeof bytes);
            if (i % 3 == 0)
                iDd->WriteRanges(bytes, kPool, 1, 3); // ranges 1 to 3 only
            else
                iDd->Write(bytes, kPool, 0, kPoolBytes);
        }
    };
    std::thread a(writer, 0x00);
    std::thread b(writer, 0x80);
    std::thread reader([&] {
        uint8_t bytes[kPoolBytes];
        for (int i = 0; writing; ++i) {
            bool ok = false;
            if (i % 2 == 0) {
                ok = iDd->Read(bytes, kPool, 0, kPoolBytes, DD_MASK_VANTOR);
            } else if (DD_Pool* pool = iDd->LockPool(kPool)) {
                ok = pool->GetUsedLength() == kPoolBytes;
                if (ok)
                    std::memcpy(bytes, pool->GetData(), kPoolBytes);
                iDd->UnlockPool(kPool);
            }
            if (ok) {
                ++reads;
                if (!RangesWhole(bytes, kPoolBytes))
                    ++torn;
            }
        }
    });
    std::thread rebuilder([&] {
        for (int i = 1; writing; ++i) {
            // Now and then the whole table is rebuilt under the readers.
            if (i % 16 == 0)
                iDd->Allocate(2, 64, 1024);
            else
                iDd->DeletePool(kPool);
            ConfigurePool(*iDd);
            std::this_thread::yield();
        }
    });
    a.join();
    b.join();
    writing = false;
    reader.join();
    rebuilder.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
}

} // namespace
