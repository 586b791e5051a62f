// Round trip of a message block between the benchmark thread and an echo
// task through Sys::Send / Sys::Receive, beside the bare mechanism: two
// threads bouncing the same block over a mutex + condition-variable queue.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Sys.h"
#include "TOS_Task.h"
#include "WB_TaskManager.h"

namespace {

constexpr uint32_t kPing = 1;
constexpr uint32_t kStop = 2;

// Sends every block straight back to its sender.
class EchoTask : public TOS_Task
{
public:
    void Run() override
    {
        uint32_t self = Sys::CurrentThreadId();
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            // The return address is read from the block while the arguments are evaluated, before
            // Send takes the block over.
            Sys::Send(&msg, self, msg->sender);
        }
    }
};

uint32_t EchoTaskId()
{
    static EchoTask task;
    static uint32_t taskId = 0;
    // The benchmark library may call a benchmark function several times with growing iteration
    // counts; this static's initializer makes the task be added and started once, after task and
    // taskId exist.
    static bool started = [] {
        WB_TaskManager::AddTask(TOM_String("EchoTask"), &task, &taskId, 0, 0x10000, true);
        WB_TaskManager::Start();
        return true;
    }();
    (void)started;
    return taskId;
}

void BM_PingPong(benchmark::State& state)
{
    uint32_t echo = EchoTaskId();
    uint32_t self = Sys::CurrentThreadId();
    OseBaseMessage* block = Sys::AllocMsg(sizeof(OseBaseMessage), kPing);
    for (auto _ : state) {
        // One block, allocated before the timing, goes round: what Receive returns is the block
        // the next Send passes on, and the last one is freed after the loop.
        Sys::Send(&block, self, echo);
        block = Sys::Receive();
    }
    Sys::FreeMsg(&block);
}
BENCHMARK(BM_PingPong)->UseRealTime();

// The bare mechanism: one queue per direction.
class BareQueue
{
public:
    void Push(OseBaseMessage* msg)
    {
        {
            std::lock_guard<std::mutex> guard(iMutex);
            iBlocks.push_back(msg);
        }
        iArrived.notify_one();
    }
    OseBaseMessage* Pop()
    {
        std::unique_lock<std::mutex> lock(iMutex);
        // The predicate covers a block pushed before the wait began as well as a spurious wakeup,
        // so front() never meets an empty queue.
        iArrived.wait(lock, [this] { return !iBlocks.empty(); });
        OseBaseMessage* msg = iBlocks.front();
        iBlocks.pop_front();
        return msg;
    }

private:
    std::mutex iMutex;
    std::condition_variable iArrived;
    std::deque<OseBaseMessage*> iBlocks;
};

void BM_PingPong_Baseline(benchmark::State& state)
{
    BareQueue toEcho;
    BareQueue back;
    std::thread echo([&] {
        for (;;) {
            OseBaseMessage* msg = toEcho.Pop();
            // Read before Push: from then on the other thread owns the block and may change or
            // free it.
            bool stop = msg->sig_no == kStop;
            back.Push(msg);
            if (stop)
                return;
        }
    });
    OseBaseMessage* block = Sys::AllocMsg(sizeof(OseBaseMessage), kPing);
    for (auto _ : state) {
        toEcho.Push(block);
        block = back.Pop();
    }
    // The stop travels in the same block. The echo thread pushes it back before it returns, so
    // this Pop gets it, and the join keeps both queues alive until that thread has ended.
    block->sig_no = kStop;
    toEcho.Push(block);
    block = back.Pop();
    echo.join();
    Sys::FreeMsg(&block);
}
BENCHMARK(BM_PingPong_Baseline)->UseRealTime();

} // namespace
