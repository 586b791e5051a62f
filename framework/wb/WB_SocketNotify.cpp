// Socket readiness as queue messages: one watcher thread per registered
// socket. See note 1.
#include "WB_SocketNotify.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "WB_ThreadQueue.h"

namespace {

struct Watch
{
    int socket = -1;
    uint32_t threadId = 0;
    uint32_t message = 0;
    intptr_t id = 0;
    int stopEvent = -1;
    int epoll = -1; // the socket (one-shot) and the stop event
    std::mutex lifetime; // orders a re-arm against the closing of `epoll`
    bool stopped = false;
    std::thread thread;

    bool Prepare();
    void Loop();
    void Rearm();
    void Stop();
};

struct WatchRegistry
{
    std::mutex mutex;
    std::unordered_map<int, std::shared_ptr<Watch>> watches;
};

WatchRegistry& Watches()
{
    static WatchRegistry* registry = new WatchRegistry;
    return *registry;
}

std::atomic<intptr_t> gNextWatchId{1};

constexpr uint64_t kStopKey = 0;
constexpr uint64_t kSocketKey = 1;

// The socket is watched one-shot: after a notification it stays quiet until
// the reader re-arms it (note 1).
bool Watch::Prepare()
{
    stopEvent = eventfd(0, EFD_CLOEXEC);
    epoll = epoll_create1(EPOLL_CLOEXEC);
    if (stopEvent < 0 || epoll < 0)
        return false;
    epoll_event stopWatch{};
    stopWatch.events = EPOLLIN;
    stopWatch.data.u64 = kStopKey;
    epoll_event socketWatch{};
    socketWatch.events = EPOLLIN | EPOLLONESHOT;
    socketWatch.data.u64 = kSocketKey;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, stopEvent, &stopWatch) == 0 &&
           epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &socketWatch) == 0;
}

void Watch::Loop()
{
    for (;;) {
        epoll_event event{};
        int ready = epoll_wait(epoll, &event, 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (ready == 0)
            continue;
        if (event.data.u64 == kStopKey)
            return;
        // The owner's queue is gone: its thread has ended.
        if (!WB_PostThreadMessage(threadId, message, static_cast<uintptr_t>(socket), id))
            return;
    }
}

void Watch::Rearm()
{
    std::lock_guard<std::mutex> guard(lifetime);
    if (stopped)
        return;
    epoll_event socketWatch{};
    socketWatch.events = EPOLLIN | EPOLLONESHOT;
    socketWatch.data.u64 = kSocketKey;
    epoll_ctl(epoll, EPOLL_CTL_MOD, socket, &socketWatch);
}

void Watch::Stop()
{
    uint64_t one = 1;
    if (stopEvent >= 0) {
        [[maybe_unused]] ssize_t written = write(stopEvent, &one, sizeof one);
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> guard(lifetime);
    stopped = true;
    if (epoll >= 0)
        close(epoll);
    if (stopEvent >= 0)
        close(stopEvent);
}

std::shared_ptr<Watch> TakeWatch(int socket)
{
    std::lock_guard<std::mutex> guard(Watches().mutex);
    auto it = Watches().watches.find(socket);
    if (it == Watches().watches.end())
        return nullptr;
    std::shared_ptr<Watch> watch = it->second;
    Watches().watches.erase(it);
    return watch;
}

std::shared_ptr<Watch> FindWatch(int socket)
{
    std::lock_guard<std::mutex> guard(Watches().mutex);
    auto it = Watches().watches.find(socket);
    return it == Watches().watches.end() ? nullptr : it->second;
}

} // namespace

// Socket errors as the programs know them.
int WB_MapSocketError(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
        return WB_WSAEWOULDBLOCK;
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
        return WB_WSAECONNRESET;
    default:
        return error;
    }
}

int WB_AsyncSelectRead(int socket, WB_HWND window, uint32_t message)
{
    if (socket < 0)
        return EBADF;
    uint32_t threadId = WB_GetWindowThreadId(window);
    if (threadId == 0)
        return EINVAL;
    WB_SocketUnwatch(socket);

    auto watch = std::make_shared<Watch>();
    watch->socket = socket;
    watch->threadId = threadId;
    watch->message = message;
    watch->id = gNextWatchId.fetch_add(1);
    if (!watch->Prepare()) {
        int error = errno;
        watch->Stop();
        return error;
    }
    // Registered and started under the lock, so that neither a notification
    // nor an unwatch can find the watch half made.
    std::lock_guard<std::mutex> guard(Watches().mutex);
    Watches().watches[socket] = watch;
    watch->thread = std::thread([raw = watch.get()] { raw->Loop(); });
    return 0;
}

void WB_SocketUnwatch(int socket)
{
    if (std::shared_ptr<Watch> watch = TakeWatch(socket))
        watch->Stop();
}

long WB_SocketRecvFrom(int socket, void* buffer, size_t capacity, int& error,
                       WB_SocketSource* from)
{
    error = 0;
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    ssize_t received = recvfrom(socket, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (received < 0) {
        error = WB_MapSocketError(errno);
        return -1;
    }
    if (from) {
        from->address = source.sin_addr.s_addr;
        from->port = source.sin_port;
    }
    return static_cast<long>(received);
}

long WB_SocketRecv(int socket, intptr_t watchId, void* buffer, size_t capacity, int& error,
                   WB_SocketSource* from)
{
    error = 0;
    std::shared_ptr<Watch> watch = FindWatch(socket);
    if (!watch || watch->id != watchId) {
        error = WB_WSAEWOULDBLOCK;
        return -1;
    }
    long received = WB_SocketRecvFrom(socket, buffer, capacity, error, from);
    watch->Rearm();
    return received;
}

// Notes
// 1. A socket bound to a task window raises one notification per datagram,
//    and the notification is a message of the task's own queue, so the task
//    sees datagrams and other messages in the order in which they arrived.
//    The watcher thread of a socket waits on an epoll set of the socket and
//    a stop event. The socket is registered one-shot: when it is readable
//    (or holds a pending error) the watcher posts one notification, and the
//    socket stays quiet until the task has read it (WB_SocketRecv), which
//    re-arms it. The re-arming is a call on the reader's own thread and
//    wakes nobody, so a datagram costs one hand-off, watcher to task. A
//    watcher per socket keeps the task queue a plain mutex and condition
//    variable, so a message between tasks costs no system call besides the
//    wake-up.
//    A notification that is still queued when its socket is unwatched
//    carries an old watch id and reads nothing.
