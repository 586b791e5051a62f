// The object layer's hot paths beside the bare mechanisms they stand on.
// BM_AddRefRelease: an AddRef/Release pair through an interface pointer;
// its baseline increments and decrements a bare atomic count.
// BM_ConnectionPointCall: one call to four advised sinks through the
// connection point under the object lock; its baseline calls the same four
// sinks from a vector under a bare mutex.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "Com_ConnectionPoint.h"
#include "Com_Object.h"

namespace {

inline constexpr IID IID_ITick = {
    0x5B1E2A90, 0x0001, 0x4C00, {0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

class ITick : public IUnknown
{
public:
    virtual HRESULT Tick(LONG value) = 0;

protected:
    ~ITick() = default;
};

// A sink that counts what it gets.
class TickSink : public Com_ObjectRoot, public ITick
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {COM_INTERFACE_ENTRY(TickSink, ITick)};
        return kTable;
    }
    HRESULT Tick(LONG value) override
    {
        iSum += value;
        return S_OK;
    }
    int64_t iSum = 0;
};

// An object with one point for ITick sinks.
class Source : public Com_ObjectRoot, public Com_ConnectionPointContainer
{
public:
    Source() : Com_ConnectionPointContainer(this), iPoint(*this, *this, IID_ITick)
    {
        AddConnectionPoint(iPoint);
    }
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(Source, IConnectionPointContainer)};
        return kTable;
    }
    HRESULT Fire(LONG value)
    {
        return iPoint.CallSinks<ITick>([value](ITick* sink) { return sink->Tick(value); });
    }
    Com_ConnectionPoint iPoint;
};

constexpr int kSinks = 4;

void BM_AddRefRelease(benchmark::State& state)
{
    Com_Ptr<ITick> sink;
    Com_CreateObject<TickSink>(IID_ITick, sink.OutVoid());
    ITick* pointer = sink.Get();
    benchmark::DoNotOptimize(pointer); // the call goes through the table
    for (auto _ : state) {
        pointer->AddRef();
        pointer->Release();
    }
}
BENCHMARK(BM_AddRefRelease);

void BM_AddRefRelease_Baseline(benchmark::State& state)
{
    std::atomic<ULONG> count{1};
    for (auto _ : state) {
        count.fetch_add(1, std::memory_order_relaxed);
        if (count.fetch_sub(1, std::memory_order_acq_rel) == 1)
            benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_AddRefRelease_Baseline);

std::vector<Com_Ptr<ITick>> MakeSinks()
{
    std::vector<Com_Ptr<ITick>> sinks(kSinks);
    for (Com_Ptr<ITick>& sink : sinks)
        Com_CreateObject<TickSink>(IID_ITick, sink.OutVoid());
    return sinks;
}

void BM_ConnectionPointCall(benchmark::State& state)
{
    std::vector<Com_Ptr<ITick>> sinks = MakeSinks();
    auto* source = new Com_Object<Source>;
    Com_Ptr<IConnectionPointContainer> container(source);
    Com_Ptr<IConnectionPoint> point;
    container->FindConnectionPoint(IID_ITick, point.Out());
    for (Com_Ptr<ITick>& sink : sinks) {
        DWORD cookie = 0;
        point->Advise(sink.Get(), &cookie);
    }
    LONG value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(source->Fire(++value));
}
BENCHMARK(BM_ConnectionPointCall);

void BM_ConnectionPointCall_Baseline(benchmark::State& state)
{
    std::vector<Com_Ptr<ITick>> sinks = MakeSinks();
    std::vector<ITick*> calls;
    for (Com_Ptr<ITick>& sink : sinks)
        calls.push_back(sink.Get());
    std::mutex lock;
    LONG value = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(lock);
        HRESULT hr = S_OK;
        ++value;
        for (ITick* sink : calls) {
            hr = sink->Tick(value);
            if (hr != S_OK)
                break;
        }
        benchmark::DoNotOptimize(hr);
    }
}
BENCHMARK(BM_ConnectionPointCall_Baseline);

} // namespace
