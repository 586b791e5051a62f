// The flash image's checksum over the room of the configuration area
// (block 2, 0x1D0000 bytes) against zlib's crc32 over the same bytes, which
// gives the same value.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "BenchFlashBytes.h"
#include "Crc32.h"

namespace {

void BM_FlashCrc32(benchmark::State& state)
{
    const auto& bytes = Block2Bytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32::Compute(bytes.data(), bytes.size(), 0xFFFFFFFFu));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock2Room);
}
BENCHMARK(BM_FlashCrc32);

void BM_FlashCrc32_Baseline(benchmark::State& state)
{
    const auto& bytes = Block2Bytes();
    if (crc32(0xFFFFFFFFul, bytes.data(), static_cast<uInt>(bytes.size())) !=
        Crc32::Compute(bytes.data(), bytes.size(), 0xFFFFFFFFu)) {
        state.SkipWithError("zlib gives another value");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0xFFFFFFFFul, bytes.data(), static_cast<uInt>(bytes.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock2Room);
}
BENCHMARK(BM_FlashCrc32_Baseline);

} // namespace
