// Thread message queues and the registry that maps thread ids to them.
#include "WB_ThreadQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct Queue
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<WB_Msg> messages;
    std::vector<uintptr_t> queuedTimerIds; // wParam of each queued WB_WM_TIMER (note 2)
    bool ownerWaiting = false;
    bool closed = false;
};

// Never destroyed: threads may post and end while the process exits.
struct Registry
{
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<Queue>> queues;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

std::atomic<uint32_t> gNextThreadId{1};
std::atomic<WB_DiscardHandler> gDiscardHandler{nullptr};

// The calling thread's id and queue; the queue leaves the registry when the
// thread ends, and whatever is still in it is discarded.
struct ThreadSlot
{
    uint32_t id = 0;
    std::shared_ptr<Queue> queue;

    ~ThreadSlot()
    {
        if (!queue)
            return;
        {
            std::lock_guard<std::mutex> guard(TheRegistry().mutex);
            TheRegistry().queues.erase(id);
        }
        std::deque<WB_Msg> left;
        {
            std::lock_guard<std::mutex> guard(queue->mutex);
            queue->closed = true;
            left.swap(queue->messages);
            queue->queuedTimerIds.clear();
        }
        if (WB_DiscardHandler handler = gDiscardHandler.load()) {
            for (const WB_Msg& msg : left)
                handler(msg);
        }
    }
};

thread_local ThreadSlot tSlot;

Queue& OwnQueue()
{
    if (!tSlot.queue) {
        tSlot.id = gNextThreadId.fetch_add(1);
        tSlot.queue = std::make_shared<Queue>();
        std::lock_guard<std::mutex> guard(TheRegistry().mutex);
        TheRegistry().queues.emplace(tSlot.id, tSlot.queue);
    }
    return *tSlot.queue;
}

std::shared_ptr<Queue> FindQueue(uint32_t threadId)
{
    std::lock_guard<std::mutex> guard(TheRegistry().mutex);
    auto it = TheRegistry().queues.find(threadId);
    return it == TheRegistry().queues.end() ? nullptr : it->second;
}

bool InRange(const WB_Msg& msg, uint32_t first, uint32_t last)
{
    return msg.message >= first && msg.message <= last;
}

// Appends a message, or drops a timer tick whose timer has one queued
// already; false when the queue is closed. The caller holds the queue's lock.
bool Push(Queue& queue, const WB_Msg& msg, bool coalesceTimer)
{
    if (queue.closed)
        return false;
    if (msg.message == WB_WM_TIMER) {
        auto& ids = queue.queuedTimerIds;
        if (coalesceTimer && std::find(ids.begin(), ids.end(), msg.wParam) != ids.end())
            return true;
        ids.push_back(msg.wParam);
    }
    queue.messages.push_back(msg);
    return true;
}

// Takes a queued message out; the caller holds the queue's lock.
WB_Msg Take(Queue& queue, std::deque<WB_Msg>::iterator it)
{
    WB_Msg msg = *it;
    queue.messages.erase(it);
    if (msg.message == WB_WM_TIMER) {
        auto& ids = queue.queuedTimerIds;
        ids.erase(std::find(ids.begin(), ids.end(), msg.wParam));
    }
    return msg;
}

bool Post(uint32_t threadId, const WB_Msg& msg, bool coalesceTimer)
{
    std::shared_ptr<Queue> queue = FindQueue(threadId);
    if (!queue)
        return false;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(queue->mutex);
        if (!Push(*queue, msg, coalesceTimer))
            return false;
        wake = queue->ownerWaiting;
    }
    if (wake)
        queue->arrived.notify_one();
    return true;
}

// First queued message in range; caller holds the queue's lock.
std::deque<WB_Msg>::iterator FindInRange(Queue& queue, uint32_t first, uint32_t last)
{
    auto it = queue.messages.begin();
    while (it != queue.messages.end() && !InRange(*it, first, last))
        ++it;
    return it;
}

} // namespace

uint32_t WB_GetCurrentThreadId()
{
    OwnQueue();
    return tSlot.id;
}

bool WB_PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return Post(threadId, WB_Msg{message, wParam, lParam}, false);
}

bool WB_PostTimerTick(uint32_t threadId, uint32_t timerId)
{
    return Post(threadId, WB_Msg{WB_WM_TIMER, timerId, 0}, true);
}

void WB_GetMessage(WB_Msg& msg, uint32_t first, uint32_t last)
{
    Queue& queue = OwnQueue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    for (;;) {
        auto it = FindInRange(queue, first, last);
        if (it != queue.messages.end()) {
            msg = Take(queue, it);
            return;
        }
        queue.ownerWaiting = true;
        queue.arrived.wait(lock);
        queue.ownerWaiting = false;
    }
}

bool WB_PeekMessage(WB_Msg& msg, uint32_t first, uint32_t last, bool remove)
{
    Queue& queue = OwnQueue();
    std::lock_guard<std::mutex> guard(queue.mutex);
    auto it = FindInRange(queue, first, last);
    if (it == queue.messages.end())
        return false;
    msg = remove ? Take(queue, it) : *it;
    return true;
}

bool WB_WaitMessage(uint32_t first, uint32_t last, uint32_t timeoutMs)
{
    Queue& queue = OwnQueue();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(queue.mutex);
    for (;;) {
        if (FindInRange(queue, first, last) != queue.messages.end())
            return true;
        queue.ownerWaiting = true;
        std::cv_status status = queue.arrived.wait_until(lock, deadline);
        queue.ownerWaiting = false;
        if (status == std::cv_status::timeout)
            return FindInRange(queue, first, last) != queue.messages.end();
    }
}

void WB_SetDiscardHandler(WB_DiscardHandler handler)
{
    gDiscardHandler.store(handler);
}

// Notes
// 1. Each queue is a mutex, a condition variable and a list; only its own
//    thread takes from it, any thread posts. The registry lock is held only
//    to look a queue up, so posts to different threads do not wait for each
//    other. Thread ids come from a counter and are never reused while the
//    process runs, so a post to an ended thread fails instead of reaching a
//    newer thread. The owner is woken only while it waits.
// 2. A window timer's tick is queued at most once, as the platform's timer
//    messages are: while one waits, further ticks of that timer are dropped,
//    so a task that is busy or blocked finds one tick when it comes back,
//    not one per interval it missed. The queue keeps the ids of its queued
//    ticks (a few per thread) so that a tick needs no walk of the queue.
