// Thread message queues and the registry that maps thread ids to them.
#include "WB_ThreadQueue.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

struct Entry
{
    WB_Msg msg;
    WB_QueueReceipt* receipt = nullptr;
};

// A socket whose readiness the queue's thread takes in its wait (note 4).
struct SocketWatch
{
    int socket = -1;
    uint32_t message = 0;
    intptr_t id = 0;
    // Its notification is queued or being handled: the socket is not
    // reported again until its reader re-arms it.
    bool notified = false;
    // Out of the set for a wait while notified.
    bool quiet = false;
};

constexpr uint64_t kWakeKey = 0; // epoll key of the wake-up event; sockets use their watch id
// How long a wait without a wake-up event rests between looks (note 5).
constexpr int kNoWakeUpRestMs = 10;

struct Queue
{
    std::mutex mutex;
    std::deque<Entry> messages;
    std::vector<uintptr_t> queuedTimerIds; // wParam of each queued WB_WM_TIMER (note 3)
    std::vector<SocketWatch> sockets;
    // The owner waits on `poller`, an epoll set of `wakeUp` (an eventfd that
    // each post writes while the owner waits) and the watched sockets. Both
    // are made at the owner's first wait (a thread that only posts, with
    // its id as the sender, needs neither) and closed with the queue's last
    // owner of a reference, so that a post may write `wakeUp` after the
    // lock (note 5).
    int wakeUp = -1;
    int poller = -1;
    bool ownerWaiting = false;
    bool closed = false;
    // The owner has been told that its waits poll (note 5).
    bool toldNoWakeUp = false;

    Queue() = default;
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Makes the wake-up event and the epoll set unless made; 0, or the
    // system's error with neither made. Under the queue's lock.
    int MakeWaitable();
};

int Queue::MakeWaitable()
{
    if (poller >= 0)
        return 0;
    const int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event < 0)
        return errno;
    const int set = epoll_create1(EPOLL_CLOEXEC);
    // Edge-triggered: each write of `wakeUp` ends one wait, and the counter
    // is never read back (note 1).
    epoll_event wake{};
    wake.events = EPOLLIN | EPOLLET;
    wake.data.u64 = kWakeKey;
    if (set < 0 || epoll_ctl(set, EPOLL_CTL_ADD, event, &wake) != 0) {
        const int error = errno;
        if (set >= 0)
            close(set);
        close(event);
        return error;
    }
    wakeUp = event;
    poller = set;
    return 0;
}

Queue::~Queue()
{
    if (poller >= 0)
        close(poller);
    if (wakeUp >= 0)
        close(wakeUp);
}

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

// Takes `it` out of the queue into `msg`; returns its receipt, which the
// caller tells once it has let go of the queue's lock.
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
        // Each post that finds the owner waiting writes the wake-up event
        // itself (note 4).
        wake = queue->ownerWaiting;
    }
    if (wake) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(queue->wakeUp, &one, sizeof one);
    }
    return true;
}

void Tell(WB_QueueReceipt* receipt, const WB_Msg& msg)
{
    if (receipt)
        receipt->Taken(msg);
}

// Queues what the owner's wait found ready: one notification per ready
// socket that is still watched and has none waiting. The caller holds the
// queue's lock.
void TakeReadiness(Queue& queue, const epoll_event* events, int count)
{
    for (int i = 0; i < count; ++i) {
        const uint64_t key = events[i].data.u64;
        if (key == kWakeKey)
            continue;
        for (SocketWatch& watch : queue.sockets) {
            if (static_cast<uint64_t>(watch.id) == key) {
                if (!watch.notified) {
                    watch.notified = true;
                    Push(queue,
                         WB_Msg{watch.message, static_cast<uintptr_t>(watch.socket), watch.id},
                         nullptr, false);
                }
                break;
            }
        }
    }
}

// The owner's wait while the process has no descriptor for its wake-up
// event: it looks at its queue again after a short rest (note 5). Called
// and left with the lock held.
void PollWithoutWakeUp(Queue& queue, std::unique_lock<std::mutex>& lock, int timeoutMs, int error)
{
    if (!queue.toldNoWakeUp) {
        queue.toldNoWakeUp = true;
        std::fprintf(stderr, "thread message queue: no wake-up event, waits poll every %d ms: %s\n",
                     kNoWakeUpRestMs, std::strerror(error));
    }
    if (timeoutMs == 0)
        return;
    lock.unlock();
    const int rest = timeoutMs < 0 ? kNoWakeUpRestMs : std::min(timeoutMs, kNoWakeUpRestMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(rest));
    lock.lock();
}

// The owner's wait on its wake-up event and its sockets, at most `timeoutMs`
// (-1: no limit; 0: a look without waiting). Called and left with the lock
// held; the lock is let go while the thread waits.
void Poll(Queue& queue, std::unique_lock<std::mutex>& lock, int timeoutMs)
{
    if (const int error = queue.MakeWaitable(); error != 0) {
        PollWithoutWakeUp(queue, lock, timeoutMs, error);
        return;
    }
    // A socket whose notification still waits would end every wait at once
    // while its datagram is unread: it leaves the set until re-armed.
    if (timeoutMs != 0) {
        for (SocketWatch& watch : queue.sockets) {
            if (watch.notified && !watch.quiet) {
                epoll_ctl(queue.poller, EPOLL_CTL_DEL, watch.socket, nullptr);
                watch.quiet = true;
            }
        }
    }
    queue.ownerWaiting = timeoutMs != 0;
    lock.unlock();
    epoll_event events[16];
    int count = epoll_wait(queue.poller, events, 16, timeoutMs);
    int error = errno;
    lock.lock();
    queue.ownerWaiting = false;
    if (count < 0) {
        // Only a signal may interrupt the wait of a valid epoll set.
        if (error != EINTR) {
            std::perror("thread message queue: wait failed");
            std::abort();
        }
        return;
    }
    TakeReadiness(queue, events, count);
}

// Before the owner takes a queued message, sockets that became ready are
// queued too, as they would have been had the thread been waiting (note 4).
void LookAtSockets(Queue& queue, std::unique_lock<std::mutex>& lock)
{
    if (!queue.sockets.empty())
        Poll(queue, lock, 0);
}

// Sockets watched anywhere, with the queue that watches each.
struct SocketRegistry
{
    std::mutex mutex;
    std::unordered_map<int, std::shared_ptr<Queue>> owners;
};

SocketRegistry& Sockets()
{
    static SocketRegistry* registry = new SocketRegistry;
    return *registry;
}

std::atomic<intptr_t> gNextWatchId{1};

// The watch of `socket` with id `watchId` in the calling thread's queue,
// or end; the caller holds the queue's lock.
std::vector<SocketWatch>::iterator OwnWatch(Queue& queue, int socket, intptr_t watchId)
{
    return std::find_if(queue.sockets.begin(), queue.sockets.end(), [&](const SocketWatch& w) {
        return w.socket == socket && w.id == watchId;
    });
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
    if (!queue.messages.empty())
        LookAtSockets(queue, lock);
    for (;;) {
        auto it = FindInRange(queue, first, last);
        if (it != queue.messages.end()) {
            WB_QueueReceipt* receipt = TakeOut(queue, it, msg);
            lock.unlock();
            Tell(receipt, msg);
            return;
        }
        Poll(queue, lock, -1);
    }
}

bool WB_PeekMessage(WB_Msg& msg, uint32_t first, uint32_t last, bool remove)
{
    Queue& queue = OwnQueue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    LookAtSockets(queue, lock);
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
    LookAtSockets(queue, lock);
    for (;;) {
        if (FindInRange(queue, first, last) != queue.messages.end())
            return true;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                  std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        Poll(queue, lock, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    }
}

void WB_SetDiscardHandler(WB_DiscardHandler handler)
{
    gDiscardHandler.store(handler);
}

int WB_QueueWatchSocket(uint32_t threadId, int socket, uint32_t message, intptr_t& watchId)
{
    std::shared_ptr<Queue> queue = FindQueue(threadId);
    if (!queue)
        return EINVAL;
    WB_QueueUnwatchSocket(socket);
    watchId = gNextWatchId.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(queue->mutex);
        if (queue->closed)
            return EINVAL;
        if (const int error = queue->MakeWaitable(); error != 0)
            return error;
        epoll_event ready{};
        ready.events = EPOLLIN;
        ready.data.u64 = static_cast<uint64_t>(watchId);
        if (epoll_ctl(queue->poller, EPOLL_CTL_ADD, socket, &ready) != 0)
            return errno;
        queue->sockets.push_back(SocketWatch{socket, message, watchId});
    }
    std::lock_guard<std::mutex> guard(Sockets().mutex);
    Sockets().owners[socket] = queue;
    return 0;
}

void WB_QueueUnwatchSocket(int socket)
{
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> guard(Sockets().mutex);
        auto it = Sockets().owners.find(socket);
        if (it == Sockets().owners.end())
            return;
        queue = std::move(it->second);
        Sockets().owners.erase(it);
    }
    std::lock_guard<std::mutex> guard(queue->mutex);
    auto& sockets = queue->sockets;
    auto it = std::find_if(sockets.begin(), sockets.end(),
                           [socket](const SocketWatch& w) { return w.socket == socket; });
    if (it == sockets.end())
        return;
    sockets.erase(it);
    // Taken out of the set before the caller closes it, so that a wait in
    // progress reports it no more.
    epoll_ctl(queue->poller, EPOLL_CTL_DEL, socket, nullptr);
}

bool WB_QueueSocketWatched(int socket, intptr_t watchId)
{
    Queue& queue = OwnQueue();
    std::lock_guard<std::mutex> guard(queue.mutex);
    return OwnWatch(queue, socket, watchId) != queue.sockets.end();
}

void WB_QueueRearmSocket(int socket, intptr_t watchId)
{
    Queue& queue = OwnQueue();
    std::lock_guard<std::mutex> guard(queue.mutex);
    auto watch = OwnWatch(queue, socket, watchId);
    if (watch == queue.sockets.end())
        return;
    watch->notified = false;
    if (watch->quiet) {
        epoll_event ready{};
        ready.events = EPOLLIN;
        ready.data.u64 = static_cast<uint64_t>(watchId);
        epoll_ctl(queue.poller, EPOLL_CTL_ADD, socket, &ready);
        watch->quiet = false;
    }
}

// Notes
// 1. Each queue is a mutex, a list and a wake-up event (an eventfd in the
//    epoll set that the owner waits on); only its own thread takes from it,
//    any thread posts. The registry lock is held only
//    to look a queue up, so posts to different threads do not wait for each
//    other. Thread ids come from a counter and are never reused while the
//    process runs, so a post to an ended thread fails instead of reaching a
//    newer thread. The owner is woken only while it waits. The wake-up event
//    is in the set edge-triggered: a write reports it once, so the owner
//    does not read the counter back after each wake (one system call less
//    per message that finds it waiting); the counter only grows, by one a
//    wake, far from its limit for as long as a process may run.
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
// 4. A thread waits on its queue and its watched sockets at once: one
//    epoll_wait on the wake-up event and the sockets. A socket that is readable
//    (or holds a pending error) adds one notification to the queue and adds no
//    other until its datagram has been read and the reader re-arms it, so a
//    datagram is read and handled on the thread that owns the port, with no
//    other thread between. The sockets are watched as long as they are readable
//    (level), so the usual turn, a wait, the notification taken, the datagram
//    read, costs two system calls: the re-arm only marks the watch. Only when
//    the owner waits again while a notification is still unread (a reader that
//    holds back, as the pipe link does under back-pressure) does the socket
//    leave the set, and the re-arm puts it back. Before the owner takes a
//    message while sockets are watched, it looks (without waiting) at its
//    sockets, so a datagram that came before a later post is queued before it,
//    as it would have been had the thread been waiting. A socket is taken out
//    of the set when it is unwatched, before it is closed; its notification
//    still queued then carries an id that no watch has. Every post that finds
//    the owner waiting writes the wake-up event, not only the first: the write
//    comes after the queue's lock, and a poster that is put off there (a task
//    of low priority on a busy machine) would otherwise keep the owner asleep
//    with the messages of every later poster in its queue.
// 5. A thread's wake-up event and epoll set are made at its first wait, or
//    when it first watches a socket: the many threads that only post (a
//    client's call that sends to a task names its thread as the sender)
//    take no descriptors. A thread that finds the process out of
//    descriptors when it first waits does not stop the process: it says so
//    once on standard error and looks at its queue every 10 ms instead,
//    until a later wait finds a descriptor for its event. Watching a socket
//    needs the set: without it the watch is refused with the system's error.
