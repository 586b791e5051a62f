// The flash image's checksum over the room of the configuration area
// (block 2, 0x1D0000 bytes) against zlib's crc32 over the same bytes, which
// gives the same value.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "Crc32.h"

namespace {

constexpr size_t kBlock2Room = 0x1D0000;

const std::vector<uint8_t>& Bytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kBlock2Room);
        uint32_t x = 12345;
        for (uint8_t& byte : b) {
            x = x * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(x >> 16);
        }
        return b;
    }();
    return bytes;
}

void BM_FlashCrc32(benchmark::State& state)
{
    const auto& bytes = Bytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32::Compute(bytes.data(), bytes.size(), 0xFFFFFFFFu));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock2Room);
}
BENCHMARK(BM_FlashCrc32);

void BM_FlashCrc32_Baseline(benchmark::State& state)
{
    const auto& bytes = Bytes();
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
