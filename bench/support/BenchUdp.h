// Bare UDP sockets for the baselines of the network benchmarks: a socket
// bound to an address (the process stops when it cannot be had) and the
// socket address of an NL_NetAddress.
#ifndef BENCH_UDP_H
#define BENCH_UDP_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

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

#endif
