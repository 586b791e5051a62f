// BM_DDReadWrite/<pool bytes>: the benchmark thread reads a whole pool
// (ranges of 4 and 16 bytes alternating) with mask 0x20 through
// DD_DataDictionary::Read while a second thread writes the whole pool
// through Write in a loop. The baseline copies the same bytes with memcpy
// under one std::mutex on a plain buffer, with the same two threads.
#include "DD_DataDictionary.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSourceSize = 1u << 20;

// A dictionary with pool 1 of `bytes` bytes.
struct Dictionary
{
    std::vector<uint64_t> area = std::vector<uint64_t>(kSourceSize / 8);
    TOM_VarMemory source{area.data(), kSourceSize, 10000};
    DD_DataDictionary dd{source};

    explicit Dictionary(uint16_t bytes)
    {
        const uint16_t ranges = static_cast<uint16_t>(bytes / 20 * 2 + (bytes % 20 != 0 ? 1 : 0));
        bool ok = dd.Allocate(1, ranges, 2u * bytes) && dd.AddPool(1, "Bench", bytes, ranges, 0);
        uint16_t used = 0;
        for (uint16_t range = 0; ok && used < bytes; ++range) {
            const uint16_t length = range % 2 == 0 ? 4 : 16;
            ok = dd.AddDescriptor(1, range, range % 2 == 0 ? 19 : 16, length, nullptr);
            used = static_cast<uint16_t>(used + length);
        }
        if (!ok || used != bytes)
            std::abort();
    }
};

void BM_DDReadWrite(benchmark::State& state)
{
    const auto bytes = static_cast<uint16_t>(state.range(0));
    auto dictionary = std::make_unique<Dictionary>(bytes);
    DD_DataDictionary& dd = dictionary->dd;
    std::atomic<bool> running{true};
    std::thread writer([&] {
        std::vector<uint8_t> source(bytes, 0x5A);
        while (running.load(std::memory_order_relaxed))
            dd.Write(source.data(), 1, 0, bytes);
    });
    std::vector<uint8_t> destination(bytes);
    for (auto _ : state) {
        if (!dd.Read(destination.data(), 1, 0, bytes, DD_MASK_VANTOR))
            state.SkipWithError("read refused");
        benchmark::DoNotOptimize(destination.data());
    }
    running = false;
    writer.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_DDReadWrite)->Arg(1024)->Arg(65520)->UseRealTime();

void BM_DDReadWrite_Baseline(benchmark::State& state)
{
    const auto bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> pool(bytes);
    std::mutex lock;
    std::atomic<bool> running{true};
    std::thread writer([&] {
        std::vector<uint8_t> source(bytes, 0x5A);
        while (running.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> guard(lock);
            std::memcpy(pool.data(), source.data(), bytes);
        }
    });
    std::vector<uint8_t> destination(bytes);
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(lock);
            std::memcpy(destination.data(), pool.data(), bytes);
        }
        benchmark::DoNotOptimize(destination.data());
    }
    running = false;
    writer.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DDReadWrite_Baseline)->Arg(1024)->Arg(65520)->UseRealTime();

} // namespace
