// The framework's part of a task's UDP port: its socket.
#include "WB_NetSocket.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "WB_SocketNotify.h"

namespace {

// Both values are stored unconverted, so callers pass network byte order: port 5000 (0x1388)
// arrives as 0x8813 on a little-endian machine.
sockaddr_in SocketAddress(uint32_t address, uint16_t port)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = address;
    socketAddress.sin_port = port;
    return socketAddress;
}

} // namespace

WB_NetSocket::~WB_NetSocket()
{
    Close();
}

int WB_NetSocket::Bind(uint32_t address, uint16_t port)
{
    // A socket already open stays as it is; the arguments are then not looked at.
    if (iSocket)
        return 0;
    int error = Create();
    return error != 0 ? error : BindTo(address, port);
}

int WB_NetSocket::Create()
{
    if (iSocket)
        return 0;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    iSocket = WB_SocketHandle(fd);
    return 0;
}

int WB_NetSocket::BindTo(uint32_t address, uint16_t port)
{
    if (!iSocket)
        return EBADF;
    sockaddr_in own = SocketAddress(address, port);
    if (bind(iSocket.Fd(), reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
        // Saved first, since the calls in Close may overwrite errno. The socket is gone
        // afterwards, so another BindTo needs Create before it.
        int error = errno;
        Close();
        return error;
    }
    // With port 0 the kernel picks a free one; asking back gives the port really bound, still in
    // network order.
    socklen_t length = sizeof own;
    getsockname(iSocket.Fd(), reinterpret_cast<sockaddr*>(&own), &length);
    iAddress = own.sin_addr.s_addr;
    iPort = own.sin_port;
    return 0;
}

int WB_NetSocket::SetBroadcast()
{
    int on = 1;
    if (!iSocket)
        return EBADF;
    return setsockopt(iSocket.Fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : errno;
}

int WB_NetSocket::SendTo(uint32_t address, uint16_t port, const void* data, size_t length)
{
    if (!iSocket)
        return EBADF;
    const sockaddr_in to = SocketAddress(address, port);
    ssize_t sent = sendto(iSocket.Fd(), data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent < 0 ? WB_MapSocketError(errno) : 0;
}

long WB_NetSocket::ReceiveFrom(void* buffer, size_t capacity, uint32_t timeoutMs,
                               WB_SocketSource& from, int& error)
{
    error = 0;
    if (!iSocket) {
        error = EBADF;
        return -1;
    }
    pollfd ready{iSocket.Fd(), POLLIN, 0};
    // poll takes a signed int and waits forever on a negative one: 0xFFFFFFFF would turn into -1,
    // so it is capped at 2147483647 ms, about 24 days.
    int polled = poll(&ready, 1, static_cast<int>(timeoutMs > INT32_MAX ? INT32_MAX : timeoutMs));
    if (polled < 0) {
        error = WB_MapSocketError(errno);
        return -1;
    }
    // Nothing came in time; with timeoutMs 0 this answers at once.
    if (polled == 0) {
        error = WB_WSAEWOULDBLOCK;
        return -1;
    }
    return WB_SocketRecvFrom(iSocket.Fd(), buffer, capacity, error, &from);
}

void WB_NetSocket::Close()
{
    if (!iSocket)
        return;
    // Unwatch comes before close, because the kernel may hand a closed descriptor's number to the
    // next file opened.
    WB_SocketUnwatch(iSocket.Fd());
    close(iSocket.Fd());
    iSocket = WB_SocketHandle();
}
