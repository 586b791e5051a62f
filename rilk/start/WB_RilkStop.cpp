// The orderly stop of rilk's tasks.
#include "WB_RilkStop.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"

namespace {

// The main thread's (WB_RilkRaisePriorities).
constexpr int32_t kStopPriority = 15;

// Waits until `threadId` confirms its shutdown; other messages are dropped.
bool AwaitConfirm(uint32_t threadId, uint32_t timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0 ||
            !WB_WaitMessage(WB_WM_MESSAGE, WB_WM_MESSAGE, static_cast<uint32_t>(left.count())))
            return false;
        WB_Msg msg;
        if (!WB_PeekMessage(msg, WB_WM_MESSAGE, WB_WM_MESSAGE, true))
            continue;
        auto* block = reinterpret_cast<OseBaseMessage*>(msg.wParam);
        bool confirmed = block->sig_no == SysSig::ShutdownConfirm && block->sender == threadId;
        Sys::FreeMsg(&block);
        if (confirmed)
            return true;
    }
}

} // namespace

uint32_t WB_RilkStopTasks(uint32_t timeoutMs, uint32_t firstThreadId)
{
    uint32_t silent = 0;
    // Sends the request unless the task manager has (TerminateTask).
    auto stop = [&](TOS_Task* task, bool requestSent) {
        TOM_String name;
        task->GetName(name);
        uint32_t threadId = task->GetThreadId();
        bool confirmed = false;
        if (threadId != 0) {
            // The stop waits for it: it runs at the stopper's priority (note
            // 1). Refused only where rilk's own raise was, which said so.
            task->GetThreadHandle().SetPriority(kStopPriority);
            if (!requestSent) {
                OseBaseMessage* request =
                    Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::ShutdownRequest);
                Sys::Send(&request, Sys::CurrentThreadId(), threadId);
            }
            confirmed = AwaitConfirm(threadId, timeoutMs);
        }
        if (!confirmed) {
            ++silent;
            std::fprintf(stderr, "rilk: task %s did not confirm its shutdown\n",
                         name.toStdString().c_str());
        }
    };
    if (firstThreadId != 0)
        stop(WB_TaskManager::TerminateTask(firstThreadId), true);
    while (TOS_Task* task = WB_TaskManager::TakeNextTask())
        stop(task, false);
    std::fflush(stderr);
    return silent;
}

// Notes
// 1. The flash task runs at the lowest priority (nice 19). On a machine busy
//    with threads of rilk's priority (other rilk processes) it waited
//    seconds for the time to confirm its shutdown, and the stop with it.
