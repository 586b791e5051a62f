// Application timers beside the bare ordered multimap they are built on.
// BM_TimerStartStop: start and stop of one timer while n others are armed.
// BM_TimerRound: one processing round in which n timers are due, each
// sending its expiry message. Each has its _Baseline with the same argument
// doing the same work on a std::multimap: a start reads the counter clock
// and inserts, a stop erases; a round erases the due entries and sends each
// expiry with Sys::Send.
// BM_IdleTick: the tick's 2 ms timer of an idle rilk, asleep until a timer is
// due, for 200 ms beside a few periodic timers (50, 100, 250, 1000 ms); its
// _Baseline is the plain 2 ms timer that ticks at every period. The time is
// the process's CPU time over the 200 ms; the counter "wakes_per_s" the ticks.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <memory>
#include <random>
#include <vector>

#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_SysTimer.h"
#include "WB_ThreadQueue.h"
#include "WB_WinAppTimer.h"
#include "WB_WinTimerManager.h"

namespace {

// Time-outs of the armed timers: spread over an hour, so none is due.
std::vector<uint32_t> Timeouts(size_t n)
{
    std::mt19937 random(42);
    std::uniform_int_distribution<uint32_t> spread(600000, 4200000);
    std::vector<uint32_t> timeouts(n);
    for (uint32_t& timeout : timeouts)
        timeout = spread(random);
    return timeouts;
}

void DrainQueue()
{
    WB_Msg msg;
    while (WB_PeekMessage(msg, WB_WM_MESSAGE, WB_WM_MESSAGE, true)) {
        auto* block = reinterpret_cast<OseBaseMessage*>(msg.wParam);
        Sys::FreeMsg(&block);
    }
}

void BM_TimerStartStop(benchmark::State& state)
{
    const uint32_t me = Sys::CurrentThreadId();
    const std::vector<uint32_t> timeouts = Timeouts(static_cast<size_t>(state.range(0)));
    std::vector<std::unique_ptr<WB_WinAppTimer>> armed;
    for (size_t i = 0; i < timeouts.size(); ++i) {
        armed.push_back(std::make_unique<WB_WinAppTimer>());
        armed.back()->Create(me);
        armed.back()->Start(timeouts[i], false, static_cast<uint32_t>(i), 0, 0);
    }
    WB_WinAppTimer timer;
    timer.Create(me);
    size_t i = 0;
    for (auto _ : state) {
        timer.Start(timeouts[i], false, 1, 0, 0);
        timer.Stop();
        i = (i + 1) % timeouts.size();
    }
}
BENCHMARK(BM_TimerStartStop)->Arg(100)->Arg(1000)->Arg(10000);

void BM_TimerStartStop_Baseline(benchmark::State& state)
{
    const std::vector<uint32_t> timeouts = Timeouts(static_cast<size_t>(state.range(0)));
    std::multimap<uint64_t, void*> entries;
    const uint64_t start = Sys::GetCounter() / Sys::GetCountsPerMs();
    for (uint32_t timeout : timeouts)
        entries.emplace(start + timeout, nullptr);
    int item = 0;
    size_t i = 0;
    for (auto _ : state) {
        // A start needs the time it is due from.
        const uint64_t now = Sys::GetCounter() / Sys::GetCountsPerMs();
        auto entry = entries.emplace(now + timeouts[i], &item);
        entries.erase(entry);
        i = (i + 1) % timeouts.size();
    }
}
BENCHMARK(BM_TimerStartStop_Baseline)->Arg(100)->Arg(1000)->Arg(10000);

// The driven clock of the round benchmarks.
uint64_t gNow = 1000000;
uint64_t DrivenNow()
{
    return gNow;
}

void BM_TimerRound(benchmark::State& state)
{
    const uint32_t me = Sys::CurrentThreadId();
    const size_t n = static_cast<size_t>(state.range(0));
    WB_WinTimerManager::SetClock(&DrivenNow);
    std::vector<std::unique_ptr<WB_WinAppTimer>> timers;
    for (size_t i = 0; i < n; ++i) {
        timers.push_back(std::make_unique<WB_WinAppTimer>());
        timers.back()->Create(me);
    }
    WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < n; ++i)
            timers[i]->Start(10, false, static_cast<uint32_t>(i), 0, 0);
        gNow += 10;
        state.ResumeTiming();
        manager.Lock();
        manager.ProcessDueTimers();
        manager.Unlock();
        state.PauseTiming();
        DrainQueue();
        state.ResumeTiming();
    }
    timers.clear();
    WB_WinTimerManager::SetClock(nullptr);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_TimerRound)->Arg(100)->Arg(1000)->Arg(10000);

void BM_TimerRound_Baseline(benchmark::State& state)
{
    const uint32_t me = Sys::CurrentThreadId();
    const size_t n = static_cast<size_t>(state.range(0));
    std::multimap<uint64_t, uint32_t> entries;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < n; ++i)
            entries.emplace(gNow + 10, static_cast<uint32_t>(i));
        gNow += 10;
        state.ResumeTiming();
        while (!entries.empty() && entries.begin()->first <= gNow) {
            uint32_t id = entries.begin()->second;
            entries.erase(entries.begin());
            OseBaseMessage* msg = Sys::AllocMsg(sizeof(WB_TimerExpiryMsg), SysSig::TimerExpiry);
            reinterpret_cast<WB_TimerExpiryMsg*>(msg)->timerId = id;
            Sys::Send(&msg, me, me);
        }
        state.PauseTiming();
        DrainQueue();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_TimerRound_Baseline)->Arg(100)->Arg(1000)->Arg(10000);

std::atomic<uint32_t> gDueTimer{0};
std::atomic<int64_t> gTicks{0};

// As the tick task's callback: due timers when the lock is free at once.
void IdleTick(uint32_t, uintptr_t)
{
    gTicks.fetch_add(1, std::memory_order_relaxed);
    WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
    if (manager.TryLock()) {
        manager.ProcessDueTimers();
        manager.Unlock();
    }
}

uint64_t IdleNextDue(uintptr_t)
{
    return WB_WinTimerManager::NextDueNanoseconds();
}

void IdleWake(uint64_t dueNs)
{
    WB_TimeWakeEvent(gDueTimer.load(), dueNs);
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void RunIdleTick(benchmark::State& state, bool due)
{
    const uint32_t me = Sys::CurrentThreadId();
    std::vector<std::unique_ptr<WB_WinAppTimer>> timers;
    for (uint32_t period : {50u, 100u, 250u, 1000u}) {
        timers.push_back(std::make_unique<WB_WinAppTimer>());
        timers.back()->Create(me);
        timers.back()->Start(period, true, period, 0, 0);
    }
    int64_t ticks = 0;
    double seconds = 0;
    for (auto _ : state) {
        gTicks = 0;
        const double cpu = ProcessCpuSeconds();
        const auto begun = std::chrono::steady_clock::now();
        uint32_t id = due ? WB_TimeSetDueEvent(2, &IdleTick, &IdleNextDue, 0) : WB_TimeSetEvent(2, &IdleTick, 0);
        if (due) {
            gDueTimer = id;
            WB_WinTimerManager::SetWaker(&IdleWake);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        WB_WinTimerManager::SetWaker(nullptr);
        WB_TimeKillEvent(id);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        state.SetIterationTime(ProcessCpuSeconds() - cpu);
        ticks += gTicks.load();
        DrainQueue();
    }
    timers.clear();
    state.counters["wakes_per_s"] = static_cast<double>(ticks) / seconds;
}

void BM_IdleTick(benchmark::State& state)
{
    RunIdleTick(state, true);
}
BENCHMARK(BM_IdleTick)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

void BM_IdleTick_Baseline(benchmark::State& state)
{
    RunIdleTick(state, false);
}
BENCHMARK(BM_IdleTick_Baseline)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

} // namespace
