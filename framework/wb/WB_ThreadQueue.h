// Thread message queues: the stand-in for the thread message queue of each
// task. Every thread has a 32-bit id; the queue registry maps an id to the
// thread's queue, which exists from the thread's first use of its id (or its
// first receive) until the thread ends. A post to an id without a queue
// fails. Socket readiness reaches the same queue (WB_SocketNotify.h): the
// thread waits on its queue and its sockets at once, so a datagram is taken
// in order with every other message. See notes 1 and 4 at the end of
// WB_ThreadQueue.cpp.
#ifndef WB_THREAD_QUEUE_H
#define WB_THREAD_QUEUE_H

#include <cstddef>
#include <cstdint>

// Message identifiers, with the values the framework's messages have always had.
constexpr uint32_t WB_WM_QUIT = 0x0012;
constexpr uint32_t WB_WM_TIMER = 0x0113;  // window timer tick; wParam = timer id
constexpr uint32_t WB_WM_APP = 0x8000;
constexpr uint32_t WB_WM_MESSAGE = WB_WM_APP + 1;        // wParam = message block
constexpr uint32_t WB_WM_SOCKET_WRAPPED = WB_WM_APP + 2; // wParam = socket, lParam = watch id
constexpr uint32_t WB_WM_SOCKET_DIRECT = WB_WM_APP + 3;  // wParam = socket, lParam = watch id

struct WB_Msg
{
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// The calling thread's id (never 0); creates the thread's queue on first use.
uint32_t WB_GetCurrentThreadId();

// Appends a message to the queue of thread `threadId`. False when that thread
// has no queue (never had one, or has ended). Any thread may post.
bool WB_PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Posts the tick of window timer `timerId` (WB_WM_TIMER, wParam `timerId`)
// to thread `threadId`, unless a tick of that timer is still queued there: a
// thread has at most one queued tick per timer. True when the thread has a
// queue (whether or not a tick was added).
bool WB_PostTimerTick(uint32_t threadId, uint32_t timerId);

// Told when a message that was posted with it leaves its queue: taken by the
// queue's thread (WB_GetMessage, or WB_PeekMessage removing it) or discarded
// when that thread ends. Called on that thread, outside the queue's lock,
// before the message is handed on (see note 2 in WB_ThreadQueue.cpp).
class WB_QueueReceipt
{
public:
    virtual void Taken(const WB_Msg& msg) = 0;

protected:
    ~WB_QueueReceipt() = default;
};

// As above; `receipt` (may be null) is told when the message leaves the
// queue. Nothing is told when the post fails.
bool WB_PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam,
                          WB_QueueReceipt* receipt);

// Appends `count` messages in order at once (one look-up, one lock, at most
// one wake-up), each with `receipt`. False, with nothing posted, when the
// thread has no queue.
bool WB_PostThreadMessages(uint32_t threadId, const WB_Msg* messages, size_t count,
                           WB_QueueReceipt* receipt);

// Takes the calling thread's first message whose identifier lies in
// [first, last], waiting as long as there is none; messages outside the range
// stay queued. Creates the queue when the thread has none.
void WB_GetMessage(WB_Msg& msg, uint32_t first, uint32_t last);

// Takes (or, with remove false, copies) the first message in [first, last]
// without waiting; false when there is none.
bool WB_PeekMessage(WB_Msg& msg, uint32_t first, uint32_t last, bool remove);

// Waits at most `timeoutMs` until a message in [first, last] is queued for
// the calling thread; true when one is. For callers that must not wait forever.
bool WB_WaitMessage(uint32_t first, uint32_t last, uint32_t timeoutMs);

// Called for every message left in a queue when its thread ends (for
// instance to free message blocks); set once by the layer that owns them.
using WB_DiscardHandler = void (*)(const WB_Msg& msg);
void WB_SetDiscardHandler(WB_DiscardHandler handler);

// The sockets a thread's wait takes besides its queue; used by
// WB_SocketNotify. WB_QueueWatchSocket adds `socket` (moved from any other
// thread that watched it) to the wait of thread `threadId`: while it is
// readable or holds an error, the queue gets one `message` (wParam the
// socket, lParam `watchId`, set here) and no more until the calling thread
// re-arms it with WB_QueueRearmSocket. 0, or the system error (EINVAL when
// the thread has no queue).
int WB_QueueWatchSocket(uint32_t threadId, int socket, uint32_t message, intptr_t& watchId);
// Takes `socket` out of its thread's wait (before it is closed); any thread.
void WB_QueueUnwatchSocket(int socket);
// Whether the calling thread still watches `socket` under `watchId`.
bool WB_QueueSocketWatched(int socket, intptr_t watchId);
// The calling thread has read `socket`: it may notify again.
void WB_QueueRearmSocket(int socket, intptr_t watchId);

#endif
