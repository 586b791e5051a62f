// WB_NetSocket: one UDP socket of a task and its own address, as the task
// framework sees it. TOS_Task::RegisterNetPort reads both. The network
// layer's port object (NL_NetPort) builds its opening, sending and closing
// on this; the socket calls themselves stay here.
#ifndef WB_NET_SOCKET_H
#define WB_NET_SOCKET_H

#include <cstddef>
#include <cstdint>

// Where a datagram came from: IPv4 address and UDP port, network order.
struct WB_SocketSource
{
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const WB_SocketSource&) const = default;
};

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

class WB_NetSocket
{
public:
    WB_NetSocket() = default;
    virtual ~WB_NetSocket();
    WB_NetSocket(const WB_NetSocket&) = delete;
    WB_NetSocket& operator=(const WB_NetSocket&) = delete;

    // Creates a UDP socket bound to `address`:`port` (both network order;
    // port 0 picks a free one) and stores the bound port. 0 on success, else
    // the system error; an opened socket is left as it is. The same as
    // Create followed by BindTo.
    int Bind(uint32_t address, uint16_t port);
    // Creates the UDP socket (not yet bound). 0 or the system error; an
    // existing socket is left as it is.
    int Create();
    // Binds the created socket; on failure the socket is closed. 0 or the
    // system error. SO_REUSEADDR is never set (note 1).
    int BindTo(uint32_t address, uint16_t port);
    // Allows sending to broadcast addresses. 0 or the system error.
    int SetBroadcast();
    // Sends one datagram of `length` bytes without waiting. 0, or the error
    // as the programs know it: WB_WSAEWOULDBLOCK when it would block,
    // WB_WSAECONNRESET for what a peer causes (refused, host or net
    // unreachable), else the system error number.
    int SendTo(uint32_t address, uint16_t port, const void* data, size_t length);
    // Waits at most `timeoutMs` for one datagram and reads it with its
    // source, for a socket that no task window watches (a client's own
    // socket). Returns the datagram's length (which may exceed `capacity`:
    // the datagram was cut and the excess is lost), or -1 with `error` set:
    // WB_WSAEWOULDBLOCK when nothing came in time, WB_WSAECONNRESET for the
    // errors a peer causes, else the system error number.
    long ReceiveFrom(void* buffer, size_t capacity, uint32_t timeoutMs, WB_SocketSource& from,
                     int& error);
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

// Notes
// 1. With SO_REUSEADDR, Linux lets a second process bind the same UDP
//    address and port and silently take datagrams meant for the first (an
//    orphan rilk with the same node id would). Without it the second bind
//    fails, and the second instance stops.

#endif
