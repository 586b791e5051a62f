// NL_NetAddress: the address of one UDP end point, IPv4 address and port,
// both held in network byte order exactly as a socket address wants them.
// Its stored form in the configuration image is the same 6 bytes, address
// then port.
#ifndef NL_NET_ADDRESS_H
#define NL_NET_ADDRESS_H

#include <bit>
#include <cstdint>

#include "Sys_ByteCursor.h"

struct NL_NetAddress
{
    static constexpr uint32_t kStoredSize = 6;

    uint32_t address = 0; // network order
    uint16_t port = 0;    // network order
    bool operator==(const NL_NetAddress&) const = default;

    // From an address and a port in host order.
    static NL_NetAddress FromHostOrder(uint32_t hostAddress, uint16_t hostPort)
    {
        return NL_NetAddress{Swapped(hostAddress), Swapped(hostPort)};
    }
    uint32_t HostAddress() const { return Swapped(address); }
    uint16_t HostPort() const { return Swapped(port); }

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

private:
    // Network order is big-endian.
    static uint32_t Swapped(uint32_t value)
    {
        if constexpr (std::endian::native == std::endian::little)
            return __builtin_bswap32(value);
        return value;
    }
    static uint16_t Swapped(uint16_t value)
    {
        if constexpr (std::endian::native == std::endian::little)
            return __builtin_bswap16(value);
        return value;
    }
};

#endif
