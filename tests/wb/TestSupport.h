// Helpers of the task framework tests: bounded receives, an empty queue
// on the test thread and the count of the process's threads.
#ifndef WB_TEST_SUPPORT_H
#define WB_TEST_SUPPORT_H

#include <cstddef>
#include <filesystem>
#include <iterator>

#include "Sys.h"
#include "WB_ThreadQueue.h"

namespace wbtest {

// Receives with an upper bound, so that a lost message fails the test
// instead of hanging it; null when nothing came.
inline OseBaseMessage* ReceiveWithin(const uint32_t* selection = nullptr)
{
    if (!Sys::HasDeferred() && !WB_WaitMessage(WB_WM_TIMER, WB_WM_SOCKET_DIRECT, 10000))
        return nullptr;
    return Sys::Receive(selection);
}

// Empties the calling thread's queue; returns how many messages were in it.
inline int DrainQueue()
{
    int count = 0;
    WB_Msg msg;
    while (WB_PeekMessage(msg, 0, 0xFFFFFFFFu, true)) {
        if (msg.message == WB_WM_MESSAGE) {
            auto* block = reinterpret_cast<OseBaseMessage*>(msg.wParam);
            Sys::FreeMsg(&block);
        }
        ++count;
    }
    return count;
}

inline void SendSignal(uint32_t sig, uint32_t to, uint32_t length = sizeof(OseBaseMessage))
{
    OseBaseMessage* msg = Sys::AllocMsg(length, sig);
    Sys::Send(&msg, Sys::CurrentThreadId(), to);
}

// The threads of the process now.
inline size_t ThreadCount()
{
    std::filesystem::directory_iterator threads("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(threads), end(threads)));
}

} // namespace wbtest

#endif
