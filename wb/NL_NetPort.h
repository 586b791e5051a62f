// NL_NetPort as the task framework sees it: one UDP socket of a task and its
// own port number. TOS_Task::RegisterNetPort reads both. The network layer
// builds its port object (opening, sending, closing) on this.
#ifndef NL_NET_PORT_H
#define NL_NET_PORT_H

#include <cstdint>

// A socket handle: explicitly true when it holds a socket.
class WB_SocketHandle
{
public:
    WB_SocketHandle() = default;
    explicit WB_SocketHandle(int fd) : iFd(fd) {}
    explicit operator bool() const { return iFd >= 0; }
    int Fd() const { return iFd; }

private:
    int iFd = -1;
};

class NL_NetPort
{
public:
    NL_NetPort() = default;
    virtual ~NL_NetPort();
    NL_NetPort(const NL_NetPort&) = delete;
    NL_NetPort& operator=(const NL_NetPort&) = delete;

    // Creates a UDP socket bound to `address`:`port` (both network order;
    // port 0 picks a free one) and stores the bound port. 0 on success, else
    // the system error; an opened port is left as it is.
    int Bind(uint32_t address, uint16_t port);
    // Stops notifications and closes the socket.
    void Close();

    WB_SocketHandle GetSocket() const { return iSocket; }
    // Own port number, network byte order.
    uint16_t GetPort() const { return iPort; }
    // Own address, network byte order.
    uint32_t GetAddress() const { return iAddress; }

protected:
    WB_SocketHandle iSocket;
    uint32_t iAddress = 0;
    uint16_t iPort = 0;
};

#endif
