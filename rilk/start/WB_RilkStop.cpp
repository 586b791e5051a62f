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
