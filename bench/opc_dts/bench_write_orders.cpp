// bench_opc_dts: building the dynamic write orders of a link whose write
// pool holds 1,000 or 10,000 word tags (DTS_KKLink::CreateWriteOrderMsgs:
// the delete orders of the previous pass, then the walk over the pool, the
// ranges and the add-order messages with the values streamed in).
//
// Cases (first argument): 0 every tag marked (long ranges, a message per
// about 400 tags), 1 every other tag marked (one-tag ranges, 30 per
// message), 2 one tag marked. Tags keep their order id after a pass, so
// every iteration builds the same messages again. The baseline walks the
// same tags, and for each marked one copies its value bytes into a block of
// the message size, taking a new block whenever one is full: the bare work
// of gathering the values. Items per second is tags per second.
//
// The counter "allocs" is the number of operator new calls per pass (the
// message blocks themselves come from calloc and are counted in "msgs"):
// it stays at a few per message, whatever the number of tags.
#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "KOE_OrderMsg.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "KOC_ConfigManagerTask.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

bool gCountNews = false;
long gNews = 0;

} // namespace

void* operator new(size_t size)
{
    if (gCountNews) {
        ++gNews;
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, size_t) noexcept
{
    std::free(block);
}

namespace {

enum Marking { kAll = 0, kEveryOther = 1, kOne = 2 };

// One link with a write pool of `tags` word tags per size, built once.
class OrderPlant
{
public:
    static OrderPlant& Get()
    {
        static OrderPlant plant;
        return plant;
    }

    DTS_KKLink* Link(int tags)
    {
        auto found = iLinks.find(tags);
        if (found != iLinks.end()) {
            return found->second;
        }
        KOC_DataTreeGuard guard;
        const auto id = static_cast<uint32_t>(iLinks.size() + 1);
        auto* res = new DTS_Resource(&iRoot, ("Station" + std::to_string(id)).c_str(), true);
        iRoot.Add(id, res);
        auto* link = new DTS_KKLink(res, "Link", false);
        res->Add(id, link);
        auto* pool = new DTS_EnPool(link, "Out", true);
        link->Add(1, pool);
        pool->SetDirection(DTS_EnPool::DIRECTION_WRITE);
        pool->SetRemotePoolID(7);
        for (int i = 0; i < tags; ++i) {
            auto* tag = new DTS_EnTag(pool, ("Tag" + std::to_string(i)).c_str(), true);
            pool->Add(static_cast<uint32_t>(i + 1), tag);
            VARIANT value;
            VariantInit(&value);
            value.vt = VT_I4;
            value.lVal = i;
            tag->PutValue(&value);
            [[maybe_unused]] const bool typed = tag->SetDDType(DTS_EnTag::DD_WORD, false);
            tag->SetBigEndian(true);
            tag->SetAccessRights(DTS_Tag::RIGHTS_WRITE);
        }
        iLinks[tags] = link;
        return link;
    }

    static DTS_EnPool* WritePool(DTS_KKLink* link)
    {
        return static_cast<DTS_EnPool*>(link->Child(1));
    }

    // Marks the tags of the case; the others carry no write.
    static void Mark(DTS_KKLink* link, int marking)
    {
        const std::vector<DTS_EnTag*>& tags = WritePool(link)->EnTags();
        for (size_t i = 0; i < tags.size(); ++i) {
            const bool marked = marking == kAll || (marking == kEveryOther && i % 2 == 0) ||
                                (marking == kOne && i == tags.size() / 2);
            tags[i]->SetDynWriteOrderId(marked ? DTS_EnTag::WRITE_REQUESTED
                                               : DTS_EnTag::NO_WRITE_PENDING);
        }
    }

private:
    DTS_Root iRoot;
    std::map<int, DTS_KKLink*> iLinks;
};

void BM_CreateWriteOrderMsgs(benchmark::State& state)
{
    KOC_DataTreeGuard guard;
    DTS_KKLink* link = OrderPlant::Get().Link(static_cast<int>(state.range(1)));
    OrderPlant::Mark(link, static_cast<int>(state.range(0)));
    DTS_MsgList out;
    out.reserve(64);
    link->CreateWriteOrderMsgs(out);
    out.clear();
    long messages = 0;
    gNews = 0;
    gCountNews = true;
    for (auto _ : state) {
        link->CreateWriteOrderMsgs(out);
        messages += static_cast<long>(out.size());
        out.clear();
    }
    gCountNews = false;
    link->RemoveAllDynWriteOrders();
    const double passes = static_cast<double>(state.iterations());
    state.counters["msgs"] = static_cast<double>(messages) / passes;
    state.counters["allocs"] = static_cast<double>(gNews) / passes;
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_CreateWriteOrderMsgs_Baseline(benchmark::State& state)
{
    KOC_DataTreeGuard guard;
    DTS_KKLink* link = OrderPlant::Get().Link(static_cast<int>(state.range(1)));
    OrderPlant::Mark(link, static_cast<int>(state.range(0)));
    const std::vector<DTS_EnTag*>& tags = OrderPlant::WritePool(link)->EnTags();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> block;
        size_t used = KOE_OrderMsg::kValueSpace;
        for (DTS_EnTag* tag : tags) {
            if (tag->DynWriteOrderId() == DTS_EnTag::NO_WRITE_PENDING) {
                continue;
            }
            if (used + tag->DDMemSize() > KOE_OrderMsg::kValueSpace) {
                benchmark::DoNotOptimize(block.get());
                block.reset(new uint8_t[KOE_OrderMsg::kAddOrderFixedSize]());
                used = 0;
            }
            const uint16_t bits = tag->Value().uiVal;
            block[used++] = static_cast<uint8_t>(bits >> 8);
            block[used++] = static_cast<uint8_t>(bits);
        }
        benchmark::DoNotOptimize(block.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

void Cases(benchmark::internal::Benchmark* bench)
{
    for (int marking : {kAll, kEveryOther, kOne}) {
        for (int tags : {1000, 10000}) {
            bench->Args({marking, tags});
        }
    }
}

BENCHMARK(BM_CreateWriteOrderMsgs)->Apply(Cases);
BENCHMARK(BM_CreateWriteOrderMsgs_Baseline)->Apply(Cases);

} // namespace
