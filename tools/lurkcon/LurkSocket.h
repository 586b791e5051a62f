// LurkSocket: the console reader's real transport, a UDP socket bound to
// the local address and port, with the steady clock and real waits.
#ifndef LURK_SOCKET_H
#define LURK_SOCKET_H

#include "LurkReader.h"
#include "WB_NetSocket.h"

class LurkSocket : public LurkTransport
{
public:
    // Creates the socket. 0 or the system error.
    int Create();
    // Binds it to `address`:`port` (network order). 0 or the system error.
    int Bind(uint32_t address, uint16_t port);

    int SendTo(const WB_SocketSource& to, const uint8_t* wire, size_t length) override;
    long ReceiveFrom(uint8_t* buffer, size_t capacity, uint32_t timeoutMs, WB_SocketSource& from,
                     int& error) override;
    uint64_t NowMs() override;
    void Sleep(uint32_t ms) override;

private:
    WB_NetSocket iSocket;
};

#endif
