// Bare UDP sockets for the baselines of the network benchmarks: a socket
// bound to an address (the process stops when it cannot be had) and the
// socket address of an NL_NetAddress.
#ifndef BENCH_UDP_H
#define BENCH_UDP_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "NL_NetAddress.h"

inline int BoundSocket(const NL_NetAddress& own)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = own.address;
    address.sin_port = own.port;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    return fd;
}

inline sockaddr_in SocketAddress(const NL_NetAddress& to)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = to.address;
    address.sin_port = to.port;
    return address;
}

// Two bound sockets, the echo side a thread that sends every datagram back
// until the empty datagram that the destructor sends.
class UdpEchoPair
{
public:
    UdpEchoPair(const NL_NetAddress& initiatorAt, const NL_NetAddress& echoAt)
        : iInitiator(BoundSocket(initiatorAt)), iEcho(BoundSocket(echoAt)), iTo(SocketAddress(echoAt))
    {
        iThread = std::thread([echo = iEcho, back = SocketAddress(initiatorAt)] {
            uint8_t buffer[1100];
            for (;;) {
                ssize_t length = recv(echo, buffer, sizeof buffer, 0);
                if (length <= 0)
                    return;
                sendto(echo, buffer, static_cast<size_t>(length), 0,
                       reinterpret_cast<const sockaddr*>(&back), sizeof back);
            }
        });
    }
    ~UdpEchoPair()
    {
        sendto(iInitiator, iBuffer, 0, 0, reinterpret_cast<const sockaddr*>(&iTo), sizeof iTo);
        iThread.join();
        close(iEcho);
        close(iInitiator);
    }
    UdpEchoPair(const UdpEchoPair&) = delete;
    UdpEchoPair& operator=(const UdpEchoPair&) = delete;

    // One round trip of `size` bytes; the length received back.
    ssize_t RoundTrip(const uint8_t* frame, size_t size)
    {
        sendto(iInitiator, frame, size, 0, reinterpret_cast<const sockaddr*>(&iTo), sizeof iTo);
        return recv(iInitiator, iBuffer, sizeof iBuffer, 0);
    }

private:
    int iInitiator;
    int iEcho;
    sockaddr_in iTo;
    std::thread iThread;
    uint8_t iBuffer[1100] = {};
};

#endif
