// DiagSysLog::Report from 4 threads on a full log whose oldest record is
// always past 10 s (the clock moves on by 25 ms per report), so every report
// replaces the oldest record. The baseline takes the same clock stamp and
// writes a 40-byte record into a mutex-guarded ring of 500.
#include "DiagSysLog.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<uint64_t> gNowMs{1700000000000ull};

DiagTime StepClock()
{
    uint64_t now = gNowMs.fetch_add(25, std::memory_order_relaxed);
    return DiagTime{static_cast<uint32_t>(now / 1000), static_cast<uint32_t>(now % 1000)};
}

void BM_DiagReport(benchmark::State& state)
{
    DiagSysLog& log = DiagSysLog::Instance();
    if (state.thread_index() == 0) {
        log.SetClock(&StepClock);
        log.Clear();
        for (uint32_t i = 0; i < 1000; ++i)
            DiagSysLog::Report(90002, DIAG_INFO, i, 0, 0, 0);
    }
    uint32_t n = 0;
    for (auto _ : state)
        DiagSysLog::Report(90002, DIAG_INFO, __LINE__, n++, 0, 0);
}
BENCHMARK(BM_DiagReport)->Threads(4)->UseRealTime();

struct Record40
{
    uint32_t words[8];
    DiagTime time;
};
static_assert(sizeof(Record40) == 40);

std::mutex gRingLock;
Record40 gRing[500];
uint32_t gRingPos = 0;

void BM_DiagReport_Baseline(benchmark::State& state)
{
    uint32_t n = 0;
    for (auto _ : state) {
        DiagTime now = StepClock();
        std::lock_guard<std::mutex> guard(gRingLock);
        Record40& record = gRing[gRingPos];
        gRingPos = (gRingPos + 1) % 500;
        record = Record40{{90002, DIAG_INFO, __LINE__, n++, 0, 0, 0, 0}, now};
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_DiagReport_Baseline)->Threads(4)->UseRealTime();

} // namespace
