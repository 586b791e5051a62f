// Whether the other end of a connected socket closes within a time: for
// tests of a peer that a process must drop, where a plain blocking read
// would wait for ever when it is not dropped.
#ifndef SOCKET_END_H
#define SOCKET_END_H

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <poll.h>
#include <sys/socket.h>

// True once `fd` reads the end of the stream (or fails) within `timeoutMs`;
// bytes that arrive before it are read and dropped.
inline bool SocketEndsWithin(int fd, int64_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left)) <= 0)
            continue;
        uint8_t bytes[256];
        const ssize_t got = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return true;
    }
}

#endif
