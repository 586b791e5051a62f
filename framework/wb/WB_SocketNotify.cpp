// Socket readiness as queue messages: the window's thread waits on the
// socket in its queue's wait (note 4 in WB_ThreadQueue.cpp).
#include "WB_SocketNotify.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "WB_ThreadQueue.h"

// Socket errors as the programs know them.
int WB_MapSocketError(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    // An interrupted call is reported like one with nothing to read, so the caller just waits for
    // the next notification.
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
    // A window without a thread has no queue whose wait could take the socket.
    if (threadId == 0)
        return EINVAL;
    intptr_t watchId = 0;
    return WB_QueueWatchSocket(threadId, socket, message, watchId);
}

void WB_SocketUnwatch(int socket)
{
    WB_QueueUnwatchSocket(socket);
}

long WB_SocketRecvFrom(int socket, void* buffer, size_t capacity, int& error,
                       WB_SocketSource* from)
{
    error = 0;
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    // MSG_TRUNC returns the real datagram length: 1500 bytes read into a 512-byte buffer return
    // 1500, with 512 stored.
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
    // Checked before reading, so that a stale notification cannot consume a datagram that belongs
    // to a newer watch of the same socket.
    if (!WB_QueueSocketWatched(socket, watchId)) {
        error = WB_WSAEWOULDBLOCK;
        return -1;
    }
    long received = WB_SocketRecvFrom(socket, buffer, capacity, error, from);
    // Rearmed after a failed read too, otherwise one error would leave the socket quiet for good.
    // The error is already in `error`, so this call cannot disturb it.
    WB_QueueRearmSocket(socket, watchId);
    return received;
}
