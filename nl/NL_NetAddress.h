// NL_NetAddress: the address of one UDP end point, IPv4 address and port,
// both held in network byte order exactly as a socket address wants them.
// Its stored form in the configuration image is the same 6 bytes, address
// then port.
#ifndef NL_NET_ADDRESS_H
#define NL_NET_ADDRESS_H

#include <cstdint>

#include "Sys_ByteCursor.h"

struct NL_NetAddress
{
    static constexpr uint32_t kStoredSize = 6;

    uint32_t address = 0; // network order
    uint16_t port = 0;    // network order
    bool operator==(const NL_NetAddress&) const = default;

    // The 6 stored bytes; false (the cursor short) when they do not fit.
    bool Encode(Sys_WriteCursor& out) const
    {
        out.WriteBytes(&address, sizeof address);
        out.WriteBytes(&port, sizeof port);
        return !out.IsShort();
    }
    // Reads the 6 stored bytes; false, the address unchanged, when they are
    // not all there.
    bool Decode(Sys_ReadCursor& in)
    {
        NL_NetAddress read;
        in.ReadBytes(&read.address, sizeof read.address);
        in.ReadBytes(&read.port, sizeof read.port);
        if (in.IsShort())
            return false;
        *this = read;
        return true;
    }
};

#endif
