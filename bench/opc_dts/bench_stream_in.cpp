// bench_opc_dts: decoding a read response into a pool of 1,000 process-image
// tags of mixed types and byte orders, as the device side does for every
// response (KOD_PoolUpdate::ReadResponse: one cursor, StreamIn per tag in
// index order, a time stamp per tag).
//
// BM_StreamIn decodes a response whose values equal the stored ones: the
// common case, a compare per tag. BM_StreamInChanged alternates two
// responses that differ in every tag, so every tag stores a new value and
// marks its items. The baselines walk the same tag layout and memcmp each
// tag's bytes against a copy of the last response (and, when changed, copy
// them over): the bare work of noticing a change. Items per second is tags
// per second.
#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_PoolUpdate.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kTags = 1000;

struct Layout {
    size_t offset;
    size_t size;
};

// The pool, its tags' layout in a response and two responses that differ in
// every tag.
class StreamPlant
{
public:
    static StreamPlant& Get()
    {
        static StreamPlant plant;
        return plant;
    }

    DTS_EnPool* Pool() const { return iPool; }
    const std::vector<Layout>& Tags() const { return iLayout; }
    const std::vector<uint8_t>& Response(int which) const { return iResponses[which]; }

private:
    StreamPlant()
    {
        KOC_DataTreeGuard guard;
        auto* res = new DTS_Resource(&iRoot, "Station", true);
        iRoot.Add(5, res);
        auto* link = new DTS_KKLink(res, "Link", false);
        res->Add(5, link);
        iPool = new DTS_EnPool(link, "Pool", true);
        link->Add(111, iPool);
        // The mix of a controller's process image: mostly words and bits.
        const uint8_t types[] = {DTS_EnTag::DD_WORD,  DTS_EnTag::DD_BOOL, DTS_EnTag::DD_INT,
                                 DTS_EnTag::DD_DWORD, DTS_EnTag::DD_WORD, DTS_EnTag::DD_REAL,
                                 DTS_EnTag::DD_BYTE,  DTS_EnTag::DD_DINT, DTS_EnTag::DD_LREAL,
                                 DTS_EnTag::DD_WORD,  DTS_EnTag::DD_BOOL, DTS_EnTag::DD_TIME};
        size_t offset = 0;
        for (int i = 0; i < kTags; ++i) {
            const DTS_DDTypeInfo* info = DTS_EnTag::FindDDType(types[i % std::size(types)]);
            auto* tag = new DTS_EnTag(iPool, ("Tag" + std::to_string(i)).c_str(), true);
            iPool->Add(static_cast<uint32_t>(i + 1), tag);
            VARIANT value;
            VariantInit(&value);
            value.vt = info->valueType;
            if (info->valueType == (VT_ARRAY | VT_I4)) {
                value.parray = SafeArrayCreateVector(VT_I4, 0, 2);
            }
            tag->PutValue(&value);
            VariantClear(&value);
            [[maybe_unused]] const bool typed = tag->SetDDType(info->code, false);
            tag->SetBigEndian(i % 2 == 0);
            iLayout.push_back({offset, info->size});
            offset += info->size;
        }
        for (int which = 0; which < 2; ++which) {
            iResponses[which].resize(offset);
            for (size_t i = 0; i < offset; ++i) {
                iResponses[which][i] = static_cast<uint8_t>(which == 0 ? i * 7 + 1 : ~(i * 7 + 1));
            }
        }
    }

    DTS_Root iRoot;
    DTS_EnPool* iPool = nullptr;
    std::vector<Layout> iLayout;
    std::vector<uint8_t> iResponses[2];
};

const FILETIME kResponseTime{0x1234, 0x01D00000};

void Decode(const std::vector<uint8_t>& response, benchmark::State& state)
{
    const auto result = KOD_PoolUpdate::ReadResponse(*StreamPlant::Get().Pool(), response.data(),
                                                     response.size(), kResponseTime);
    if (!result.complete) {
        state.SkipWithError("the response was short");
    }
    benchmark::DoNotOptimize(result);
}

void BM_StreamIn(benchmark::State& state)
{
    StreamPlant& plant = StreamPlant::Get();
    KOC_DataTreeGuard guard;
    Decode(plant.Response(0), state); // the stored values are the response's
    for (auto _ : state) {
        Decode(plant.Response(0), state);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StreamIn)->Arg(kTags);

void BM_StreamIn_Baseline(benchmark::State& state)
{
    StreamPlant& plant = StreamPlant::Get();
    const std::vector<uint8_t>& response = plant.Response(0);
    std::vector<uint8_t> stored = response;
    for (auto _ : state) {
        int changed = 0;
        for (const Layout& tag : plant.Tags()) {
            changed += std::memcmp(response.data() + tag.offset, stored.data() + tag.offset,
                                   tag.size) != 0;
        }
        benchmark::DoNotOptimize(changed);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StreamIn_Baseline)->Arg(kTags);

void BM_StreamInChanged(benchmark::State& state)
{
    StreamPlant& plant = StreamPlant::Get();
    KOC_DataTreeGuard guard;
    int which = 0;
    for (auto _ : state) {
        which ^= 1;
        Decode(plant.Response(which), state);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StreamInChanged)->Arg(kTags);

void BM_StreamInChanged_Baseline(benchmark::State& state)
{
    StreamPlant& plant = StreamPlant::Get();
    std::vector<uint8_t> stored = plant.Response(0);
    int which = 0;
    for (auto _ : state) {
        which ^= 1;
        const std::vector<uint8_t>& response = plant.Response(which);
        for (const Layout& tag : plant.Tags()) {
            if (std::memcmp(response.data() + tag.offset, stored.data() + tag.offset, tag.size) !=
                0) {
                std::memcpy(stored.data() + tag.offset, response.data() + tag.offset, tag.size);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StreamInChanged_Baseline)->Arg(kTags);

} // namespace
