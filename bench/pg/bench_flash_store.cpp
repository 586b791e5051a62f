// Storing the configuration area: block 2 opened for writing, 0x1D0000 bytes
// written through PG_FlashIf in 64 KiB pieces and burnt by the real flash
// task, the close's completion awaited, then the partition table built over
// the stored bytes; against a memcpy of the same bytes into a 2 MB array and
// zlib's CRC over them.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "BenchFlashBytes.h"
#include "PG_FlashIf.h"
#include "PG_FlashTask.h"
#include "Sys.h"
#include "TOM_String.h"
#include "WB_TaskManager.h"

namespace {

constexpr uint32_t kPiece = 0x10000;
constexpr uint32_t kStored = 990100; // completion signal of the close

// An image of its own with its flash task running, at the idle priority it
// has in rilk.
struct FlashRig
{
    std::vector<uint8_t> image = std::vector<uint8_t>(PG_FlashIf::IMAGE_SIZE, 0xFF);
    PG_FlashIf flash{image.data()};
    PG_FlashTask task{flash};
    uint32_t taskId = 0;

    FlashRig()
    {
        flash.LoadBaseConf();
        flash.SetBlock(2, flash.GetConfigAreaEnd() - kBlock2Room, kBlock2Room);
        WB_TaskManager::AddTask(TOM_String("PGFlashProcess"), &task, &taskId, -15, 0x10000, true);
        WB_TaskManager::Start();
    }
};

FlashRig& Rig()
{
    static FlashRig* rig = new FlashRig; // runs until the program ends
    return *rig;
}

void BM_FlashStoreImage(benchmark::State& state)
{
    FlashRig& rig = Rig();
    const auto& bytes = Block2Bytes();
    static const uint32_t kSelection[] = {1, kStored};
    for (auto _ : state) {
        if (rig.flash.Open(2, PG_FlashIf::MODE_WRITE) != PG_FlashIf::FL_OK) {
            state.SkipWithError("block 2 not opened");
            return;
        }
        for (uint32_t at = 0; at < kBlock2Room;) {
            if (rig.flash.Write(bytes.data() + at, kPiece))
                at += kPiece;
            else
                std::this_thread::yield(); // no idle buffer yet
        }
        rig.flash.Close(kStored);
        OseBaseMessage* done = Sys::Receive(kSelection);
        Sys::FreeMsg(&done);
        rig.flash.BuildPartitionTable(&kBlock2Room, 1);
    }
    PG_FlashIf::Partition entry;
    if (!rig.flash.GetPartition(0, entry) ||
        entry.crc != crc32(0xFFFFFFFFul, bytes.data(), static_cast<uInt>(bytes.size())))
        state.SkipWithError("the stored partition differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock2Room);
}
BENCHMARK(BM_FlashStoreImage)->UseRealTime();

void BM_FlashStoreImage_Baseline(benchmark::State& state)
{
    const auto& bytes = Block2Bytes();
    std::vector<uint8_t> image(PG_FlashIf::IMAGE_SIZE, 0xFF);
    const uint32_t at = 0x1E0000 - kBlock2Room;
    for (auto _ : state) {
        std::memcpy(image.data() + at, bytes.data(), kBlock2Room);
        benchmark::DoNotOptimize(crc32(0xFFFFFFFFul, image.data() + at, kBlock2Room));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock2Room);
}
BENCHMARK(BM_FlashStoreImage_Baseline)->UseRealTime();

} // namespace
