// TOM_VarMemory in its steady state: a number of live blocks of mixed sizes
// (4 to 1024 bytes); each iteration frees one live block and allocates
// another. The baseline runs the same size sequence with malloc and free.
#include "TOM_VarMemory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The owner sizes its area once for its load: four times the largest live
// set (every block at 1024 bytes and its head), which leaves room for the
// holes between live blocks.
uint32_t AreaSizeFor(size_t live)
{
    return static_cast<uint32_t>(live * (1024 + TOM_VarMemory::HEAD_SIZE) * 4);
}

// A fixed sequence of block sizes from 4 to 1024 bytes.
const std::vector<uint32_t>& Sizes()
{
    static const std::vector<uint32_t> sizes = [] {
        std::vector<uint32_t> s(4096);
        uint32_t x = 12345;
        for (uint32_t& size : s) {
            x = x * 1103515245u + 12345u;
            size = 4 + (x >> 8) % 1021;
        }
        return s;
    }();
    return sizes;
}

void BM_VarMemoryAllocFree(benchmark::State& state)
{
    const auto live = static_cast<size_t>(state.range(0));
    const std::vector<uint32_t>& sizes = Sizes();
    const uint32_t areaSize = AreaSizeFor(live);
    std::vector<uint64_t> area(areaSize / 8);
    TOM_VarMemory memory(area.data(), areaSize, 10000);
    std::vector<void*> blocks(live);
    size_t next = 0;
    for (void*& block : blocks)
        block = memory.Alloc(sizes[next++ % sizes.size()]);
    size_t victim = 0;
    for (auto _ : state) {
        memory.Free(blocks[victim]);
        blocks[victim] = memory.Alloc(sizes[next++ % sizes.size()]);
        if (!blocks[victim]) {
            state.SkipWithError("the area ran out");
            break;
        }
        victim = (victim + 5) % live; // 5 is prime to both counts: every block takes its turn
    }
    for (void* block : blocks) {
        if (block)
            memory.Free(block);
    }
}
BENCHMARK(BM_VarMemoryAllocFree)->Arg(16)->Arg(256);

void BM_VarMemoryAllocFree_Baseline(benchmark::State& state)
{
    const auto live = static_cast<size_t>(state.range(0));
    const std::vector<uint32_t>& sizes = Sizes();
    std::vector<void*> blocks(live);
    size_t next = 0;
    for (void*& block : blocks)
        block = std::malloc(sizes[next++ % sizes.size()]);
    size_t victim = 0;
    for (auto _ : state) {
        std::free(blocks[victim]);
        blocks[victim] = std::malloc(sizes[next++ % sizes.size()]);
        benchmark::DoNotOptimize(blocks[victim]);
        victim = (victim + 5) % live; // 5 is prime to both counts: every block takes its turn
    }
    for (void* block : blocks)
        std::free(block);
}
BENCHMARK(BM_VarMemoryAllocFree_Baseline)->Arg(16)->Arg(256);

} // namespace
