// Socket readiness as queue messages: one watcher thread per registered
// socket. See note 1.
#include "WB_SocketNotify.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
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
    std::mutex mutex;
    std::condition_variable rearmed;
    bool armed = true;
    bool stop = false;
    std::thread thread;

    void Loop();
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

void Watch::Loop()
{
    for (;;) {
        pollfd fds[2] = {{socket, POLLIN, 0}, {stopEvent, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL) != 0)
            return;
        if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0)
            continue;
        // Disarmed before the post, so that a read that follows it at once
        // re-arms; the post itself needs no lock of the watch.
        {
            std::lock_guard<std::mutex> guard(mutex);
            armed = false;
        }
        // The owner's queue is gone: its thread has ended.
        if (!WB_PostThreadMessage(threadId, message, static_cast<uintptr_t>(socket), id))
            return;
        std::unique_lock<std::mutex> lock(mutex);
        rearmed.wait(lock, [this] { return armed || stop; });
        if (stop)
            return;
    }
}

void Watch::Stop()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        stop = true;
    }
    rearmed.notify_all();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(stopEvent, &one, sizeof one);
    if (thread.joinable())
        thread.join();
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
    watch->stopEvent = eventfd(0, EFD_CLOEXEC);
    if (watch->stopEvent < 0)
        return errno;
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

long WB_SocketRecv(int socket, intptr_t watchId, void* buffer, size_t capacity, int& error)
{
    error = 0;
    std::shared_ptr<Watch> watch = FindWatch(socket);
    if (!watch || watch->id != watchId) {
        error = WB_WSAEWOULDBLOCK;
        return -1;
    }
    ssize_t received = recv(socket, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC);
    int recvError = received < 0 ? errno : 0;
    {
        std::lock_guard<std::mutex> guard(watch->mutex);
        watch->armed = true;
    }
    watch->rearmed.notify_all();
    if (received < 0) {
        error = WB_MapSocketError(recvError);
        return -1;
    }
    return static_cast<long>(received);
}

// Notes
// 1. A socket bound to a task window raises one notification per datagram,
//    and the notification is a message of the task's own queue, so the task
//    sees datagrams and other messages in the order in which they arrived.
//    The watcher thread of a socket polls it together with a stop event;
//    when the socket is readable (or holds a pending error such as a refused
//    send on loopback) it posts one notification and waits until the task
//    has read the socket (WB_SocketRecv) before it polls again. A watcher
//    per socket keeps the task queue a plain mutex and condition variable,
//    so a message between tasks costs no system call besides the wake-up.
//    A notification that is still queued when its socket is unwatched
//    carries an old watch id and reads nothing.
