// BM_KKOrderFrameEncode/<frame bytes>: a 51046 multi write built, in a
// block of its size, from stretches whose data are already read (one empty stretch for 64 bytes,
// nine of 96 bytes for 1024). BM_KKOrderFrameDecode/<frame bytes>: a 51048
// multi data frame checked and split into its stretches (one of 3 bytes for
// 64, four of 228 for 1024). The baselines copy a frame of the same length
// with memcpy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "KK_Frames.h"

namespace {

constexpr KK_Route kRoute{50, 9};

std::unique_ptr<KK_MultiFrame> Frame(uint32_t type, uint32_t frameBytes, std::vector<uint8_t>& data)
{
    auto frame = std::make_unique<KK_MultiFrame>();
    frame->type = type;
    frame->orderId = 7;
    frame->kind = 1;
    const bool small = frameBytes <= 64;
    const uint16_t count = type == KK_Frame::MultiWrite ? (small ? 1 : 9) : (small ? 1 : 4);
    const uint16_t length = type == KK_Frame::MultiWrite ? (small ? 0 : 96) : (small ? 3 : 228);
    data.assign(size_t{count} * length + 1, 0x5A);
    for (uint16_t i = 0; i < count; ++i)
        frame->stretches[i] = KK_FrameStretch{1, 2, static_cast<uint16_t>(i * 4), 4, 0,
                                              KK_Bytes{data.data() + i * length, length}};
    frame->count = count;
    if (KK_FrameSize(*frame) != frameBytes)
        std::abort();
    return frame;
}

void BM_KKOrderFrameEncode(benchmark::State& state)
{
    std::vector<uint8_t> data;
    const auto size = static_cast<uint32_t>(state.range(0));
    auto frame = Frame(KK_Frame::MultiWrite, size, data);
    // The block comes from the allocator of message blocks; what is
    // measured is the building of the frame in it.
    std::vector<uint8_t> block(size);
    for (auto _ : state) {
        bool built = KK_EncodeInto(block.data(), size, kRoute, *frame);
        benchmark::DoNotOptimize(built);
        benchmark::ClobberMemory();
    }
}

void BM_KKOrderFrameDecode(benchmark::State& state)
{
    std::vector<uint8_t> data;
    auto frame = Frame(KK_Frame::MultiData, static_cast<uint32_t>(state.range(0)), data);
    WB_MsgPtr block = KK_Encode(kRoute, *frame);
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.get());
    auto decoded = std::make_unique<KK_MultiFrame>();
    for (auto _ : state) {
        KOE_Decode result = KK_Decode(bytes, block->messageLength, *decoded);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(decoded->count);
    }
}

void MemcpyFrame(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> from(size, 0x5A), to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

void BM_KKOrderFrameEncode_Baseline(benchmark::State& state)
{
    MemcpyFrame(state);
}
void BM_KKOrderFrameDecode_Baseline(benchmark::State& state)
{
    MemcpyFrame(state);
}

BENCHMARK(BM_KKOrderFrameEncode)->Arg(64)->Arg(1024);
BENCHMARK(BM_KKOrderFrameEncode_Baseline)->Arg(64)->Arg(1024);
BENCHMARK(BM_KKOrderFrameDecode)->Arg(64)->Arg(1024);
BENCHMARK(BM_KKOrderFrameDecode_Baseline)->Arg(64)->Arg(1024);

} // namespace
