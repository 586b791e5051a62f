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

struct Entry
{
    WB_Msg msg;
    WB_QueueReceipt* receipt = nullptr;
};

struct Queue
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Entry> messages;
    std::vector<uintptr_t> queuedTimerIds; // wParam of each queued WB_WM_TIMER (note 3)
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
        std::deque<Entry> left;
        {
            std::lock_guard<std::mutex> guard(queue->mutex);
            queue->closed = true;
            left.swap(queue->messages);
            queue->queuedTimerIds.clear();
        }
        WB_DiscardHandler handler = gDiscardHandler.load();
        for (const Entry& entry : left) {
            if (entry.receipt)
                entry.receipt->Taken(entry.msg);
            if (handler)
                handler(entry.msg);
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

bool InRange(const Entry& entry, uint32_t first, uint32_t last)
{
    return entry.msg.message >= first && entry.msg.message <= last;
}

// First queued message in range; caller holds the queue's lock.
std::deque<Entry>::iterator FindInRange(Queue& queue, uint32_t first, uint32_t last)
{
    auto it = queue.messages.begin();
    while (it != queue.messages.end() && !InRange(*it, first, last))
        ++it;
    return it;
}

// Takes `it` out of the queue into `msg`; returns its receipt, which the
// caller tells once it has let go of the queue's lock.
// Appends a message, or drops a timer tick whose timer has one queued
// already (coalesceTimer); the caller holds the queue's lock and has checked
// that the queue is open.
void Push(Queue& queue, const WB_Msg& msg, WB_QueueReceipt* receipt, bool coalesceTimer)
{
    if (msg.message == WB_WM_TIMER) {
        auto& ids = queue.queuedTimerIds;
        if (coalesceTimer && std::find(ids.begin(), ids.end(), msg.wParam) != ids.end())
            return;
        ids.push_back(msg.wParam);
    }
    queue.messages.push_back(Entry{msg, receipt});
}

WB_QueueReceipt* TakeOut(Queue& queue, std::deque<Entry>::iterator it, WB_Msg& msg)
{
    msg = it->msg;
    WB_QueueReceipt* receipt = it->receipt;
    queue.messages.erase(it);
    if (msg.message == WB_WM_TIMER) {
        auto& ids = queue.queuedTimerIds;
        ids.erase(std::find(ids.begin(), ids.end(), msg.wParam));
    }
    return receipt;
}

bool Post(uint32_t threadId, const WB_Msg* messages, size_t count, WB_QueueReceipt* receipt,
          bool coalesceTimer)
{
    std::shared_ptr<Queue> queue = FindQueue(threadId);
    if (!queue)
        return false;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(queue->mutex);
        if (queue->closed)
            return false;
        for (size_t i = 0; i < count; ++i)
            Push(*queue, messages[i], receipt, coalesceTimer);
        wake = queue->ownerWaiting;
    }
    if (wake)
        queue->arrived.notify_one();
    return true;
}

void Tell(WB_QueueReceipt* receipt, const WB_Msg& msg)
{
    if (receipt)
        receipt->Taken(msg);
}

} // namespace

uint32_t WB_GetCurrentThreadId()
{
    OwnQueue();
    return tSlot.id;
}

bool WB_PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return WB_PostThreadMessage(threadId, message, wParam, lParam, nullptr);
}

bool WB_PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam,
                          WB_QueueReceipt* receipt)
{
    const WB_Msg msg{message, wParam, lParam};
    return WB_PostThreadMessages(threadId, &msg, 1, receipt);
}

bool WB_PostThreadMessages(uint32_t threadId, const WB_Msg* messages, size_t count,
                           WB_QueueReceipt* receipt)
{
    return Post(threadId, messages, count, receipt, false);
}

bool WB_PostTimerTick(uint32_t threadId, uint32_t timerId)
{
    const WB_Msg msg{WB_WM_TIMER, timerId, 0};
    return Post(threadId, &msg, 1, nullptr, true);
}

void WB_GetMessage(WB_Msg& msg, uint32_t first, uint32_t last)
{
    Queue& queue = OwnQueue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    for (;;) {
        auto it = FindInRange(queue, first, last);
        if (it != queue.messages.end()) {
            WB_QueueReceipt* receipt = TakeOut(queue, it, msg);
            lock.unlock();
            Tell(receipt, msg);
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
    std::unique_lock<std::mutex> lock(queue.mutex);
    auto it = FindInRange(queue, first, last);
    if (it == queue.messages.end())
        return false;
    if (!remove) {
        msg = it->msg;
        return true;
    }
    WB_QueueReceipt* receipt = TakeOut(queue, it, msg);
    lock.unlock();
    Tell(receipt, msg);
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
// 2. A receipt lets a producer bound what it has waiting in another
//    thread's queue without polling it: the duplex pipe link stops reading
//    its socket while too much of what it posted is still queued, and the
//    receipt of each frame tells it when the owner has taken one. Receipts
//    are told outside the queue's lock, so they may take locks of their own.
// 3. A window timer's tick is queued at most once, as the platform's timer
//    messages are: while one waits, further ticks of that timer are dropped,
//    so a task that is busy or blocked finds one tick when it comes back,
//    not one per interval it missed. The queue keeps the ids of its queued
//    ticks (a few per thread) so that a tick needs no walk of the queue.
