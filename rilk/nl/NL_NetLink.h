// NL_NetLink: a peer end point of the network layer, the base of the peer
// records through which the controller network, the programming link and
// the diagnosis service address a peer. States: 1 idle or closed, 2 open,
// 3 closed again. Copies carry state and address.
#ifndef NL_NET_LINK_H
#define NL_NET_LINK_H

#include <cstdint>

#include "NL_NetAddress.h"
#include "OseBaseMessage.h"

class NL_NetLink
{
public:
    static constexpr uint32_t IDLE = 1;
    static constexpr uint32_t OPEN = 2;
    static constexpr uint32_t CLOSED_AGAIN = 3;

    NL_NetLink() = default;
    explicit NL_NetLink(const NL_NetAddress& address) : iAddress(address) {}
    NL_NetLink(const NL_NetLink&) = default;
    NL_NetLink& operator=(const NL_NetLink&) = default;
    virtual ~NL_NetLink();

    virtual bool Open() = 0;
    // Sends the block of `length` bytes; the block is taken in every case.
    virtual bool Send(OseBaseMessage** block, uint32_t length) = 0;
    virtual bool Receive(OseBaseMessage** block) = 0;
    virtual int Close() = 0;

    uint32_t GetState() const { return iState; }
    const NL_NetAddress& GetAddress() const { return iAddress; }

protected:
    uint32_t iState = IDLE;
    NL_NetAddress iAddress;
};

#endif
