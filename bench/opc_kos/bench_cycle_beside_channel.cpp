// bench_opc_kos: the update cycle while a channel writes the tree.
//
// BM_UpdateCycleBesideChannel: 100 active groups of 400 items each over
// 40,000 tags of the item-id tree (the first 160 pools of 250 tags). A
// writer thread plays a channel: in each round it takes the pools in turn,
// one hold of the data-tree lock per pool, and gives a tenth of their tags
// a new value. One iteration starts a round and runs the update cycle of
// every group beside it, with the data change into a counting sink called
// directly (what the cycle finds not yet written, the next one reports);
// the end of the round is waited for outside the timing. The counters say
// how long the writer waited for the tree at most and on average
// (writer_wait_max_us, writer_wait_avg_us): a cycle that holds the tree
// too long shows there, not only in its own time.
//
// BM_UpdateCycleBesideChannel_Baseline: the same writer; the bare loop that
// copies value, quality and time of the tags that changed into per-group
// arrays, one hold of the tree per group, and calls the same sink once per
// group.
#include "BenchCycleGroups.h"
#include "BenchItemIdTree.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_Group.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kGroups = 100;
constexpr size_t kItemsPerGroup = 400;
constexpr size_t kTags = kGroups * kItemsPerGroup;
constexpr size_t kPoolTags = BenchItemIdTree::kTagsPerPool;
constexpr size_t kChangeEvery = 10;

// The groups' own update threads stop in their first wait: the benchmark
// runs the cycles itself.
class ParkedClock : public OPCCycleClock
{
public:
    uint32_t Tick() override { return 0; }
    void Wait(WB_Event& timer, uint32_t) override { timer.Wait(); }
};

// The groups over the first kTags tags, made once; the tags' changed marks
// of the baseline.
class Plant
{
public:
    static Plant& Get()
    {
        static Plant plant;
        return plant;
    }

    std::vector<Com_Object<KOS_Group>*> groups;
    Com_Object<BenchCountingSink>* sink = nullptr;
    // Under the data-tree lock.
    std::vector<bool> changed;

private:
    Plant()
    {
        const BenchItemIdTree::Plant& tree = BenchItemIdTree::Shared();
        changed.assign(kTags, false);
        {
            KOC_DataTreeGuard guard;
            for (size_t t = 0; t < kTags; ++t) {
                VARIANT value;
                VariantInit(&value);
                value.vt = VT_I4;
                tree.tags[t]->SetValue(&value);
                tree.tags[t]->SetAccessRights(DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE);
                tree.tags[t]->SetQuality(OPC_QUALITY_GOOD);
            }
        }
        sink = new Com_Object<BenchCountingSink>();
        sink->AddRef();
        static ParkedClock parked;
        OPCGroupBase::SetCycleClock(&parked);
        for (size_t g = 0; g < kGroups; ++g)
            groups.push_back(BenchCycleGroup("Beside", g * kItemsPerGroup, kItemsPerGroup, sink));
        OPCGroupBase::SetCycleClock(nullptr);
    }
};

// The channel: each round, pool by pool under the tree lock, a tenth of
// the tags get a new value. It measures its waits for the lock.
class Channel
{
public:
    Channel() : iThread([this] { Run(); }) {}
    ~Channel() { Stop(); }

    // Starts a round; it runs beside the caller.
    void StartRound()
    {
        {
            std::lock_guard<std::mutex> guard(iLock);
            ++iAsked;
        }
        iWake.notify_all();
    }
    void WaitRound()
    {
        std::unique_lock<std::mutex> guard(iLock);
        iWake.wait(guard, [this] { return iDone == iAsked; });
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(iLock);
            iStop = true;
        }
        iWake.notify_all();
        if (iThread.joinable())
            iThread.join();
    }

    // Once stopped.
    void Report(benchmark::State& state) const
    {
        state.counters["writer_wait_max_us"] = static_cast<double>(iWaitMaxNs) / 1000.0;
        state.counters["writer_wait_avg_us"] =
            iHolds != 0 ? static_cast<double>(iWaitSumNs) / 1000.0 / static_cast<double>(iHolds)
                        : 0.0;
    }

private:
    void Run()
    {
        const auto& tags = BenchItemIdTree::Shared().tags;
        std::vector<bool>& changed = Plant::Get().changed;
        for (uint64_t round = 1;; ++round) {
            {
                std::unique_lock<std::mutex> guard(iLock);
                iWake.wait(guard, [this] { return iStop || iAsked > iDone; });
                if (iStop)
                    return;
            }
            for (size_t first = 0; first < kTags; first += kPoolTags) {
                const auto asked = std::chrono::steady_clock::now();
                KOC_DataTreeGuard guard;
                const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now() - asked)
                                        .count();
                iWaitMaxNs = std::max<uint64_t>(iWaitMaxNs, static_cast<uint64_t>(waited));
                iWaitSumNs += static_cast<uint64_t>(waited);
                ++iHolds;
                for (size_t t = first + round % kChangeEvery; t < first + kPoolTags; t += kChangeEvery) {
                    VARIANT value;
                    VariantInit(&value);
                    value.vt = VT_I4;
                    value.lVal = static_cast<LONG>(t + round);
                    tags[t]->SetValue(&value);
                    changed[t] = true;
                }
            }
            {
                std::lock_guard<std::mutex> guard(iLock);
                ++iDone;
            }
            iWake.notify_all();
        }
    }

    std::mutex iLock;
    std::condition_variable iWake;
    bool iStop = false;
    uint64_t iAsked = 0;
    uint64_t iDone = 0;
    // The writer's own; read once it has ended.
    uint64_t iWaitMaxNs = 0;
    uint64_t iWaitSumNs = 0;
    uint64_t iHolds = 0;
    std::thread iThread;
};

void BM_UpdateCycleBesideChannel(benchmark::State& state)
{
    Plant& plant = Plant::Get();
    Channel channel;
    for (auto _ : state) {
        channel.StartRound();
        for (Com_Object<KOS_Group>* group : plant.groups)
            group->UpdateCycle();
        state.PauseTiming();
        channel.WaitRound();
        state.ResumeTiming();
    }
    channel.Stop();
    channel.Report(state);
    state.SetItemsProcessed(state.iterations() * kTags);
}
BENCHMARK(BM_UpdateCycleBesideChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpdateCycleBesideChannel_Baseline(benchmark::State& state)
{
    Plant& plant = Plant::Get();
    const auto& tags = BenchItemIdTree::Shared().tags;
    IOPCDataCallback* sink = plant.sink;
    std::vector<OPCHANDLE> clients(kItemsPerGroup, 1);
    std::vector<VARIANT> values(kItemsPerGroup);
    std::vector<WORD> qualities(kItemsPerGroup);
    std::vector<FILETIME> times(kItemsPerGroup);
    std::vector<HRESULT> errors(kItemsPerGroup, S_OK);
    {
        KOC_DataTreeGuard guard;
        plant.changed.assign(kTags, false);
    }
    Channel channel;
    for (auto _ : state) {
        channel.StartRound();
        for (size_t g = 0; g < kGroups; ++g) {
            DWORD count = 0;
            {
                KOC_DataTreeGuard guard;
                for (size_t i = 0; i < kItemsPerGroup; ++i) {
                    const size_t t = g * kItemsPerGroup + i;
                    if (!plant.changed[t])
                        continue;
                    plant.changed[t] = false;
                    VariantInit(&values[count]);
                    VariantCopy(&values[count], tags[t]->ItemValue());
                    qualities[count] = tags[t]->Quality();
                    times[count] = tags[t]->TimeStamp();
                    ++count;
                }
            }
            if (count != 0)
                sink->OnDataChange(0, 1, S_OK, S_OK, count, clients.data(), values.data(),
                                   qualities.data(), times.data(), errors.data());
            for (DWORD i = 0; i < count; ++i)
                VariantClear(&values[i]);
        }
        state.PauseTiming();
        channel.WaitRound();
        state.ResumeTiming();
    }
    channel.Stop();
    channel.Report(state);
    // The groups catch up on the changes they did not see.
    for (Com_Object<KOS_Group>* group : plant.groups)
        group->UpdateCycle();
    state.SetItemsProcessed(state.iterations() * kTags);
}
BENCHMARK(BM_UpdateCycleBesideChannel_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
