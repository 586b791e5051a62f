// Configuration rules: slots, default addresses, address texts.
#include "IP_ConfigInfo.h"

#include "Sys_Global.h"

#include <cstring>

// Checks slot and node numbers against fixed inclusive ranges and derives a node's two default
// IPv4 addresses. Arithmetic is done in host order; HostToNet converts on the way out and
// NetToHost on the way back to text. The functions keep no state.
KO_INIT_GLOBAL_DATA

namespace {

constexpr uint32_t kFirstSlot = 1;
constexpr uint32_t kLastSlot = 21;
constexpr uint32_t kFirstServerNodeId = 107;
constexpr uint32_t kLastServerNodeId = 120;
constexpr uint32_t kDefaultNet = 0xC0A80000u; // 192.168.0.0

// Network byte order is the order of the bytes in memory, most significant
// first, whatever the host's order.
uint32_t HostToNet(uint32_t host)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                              static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
    uint32_t net = 0;
    std::memcpy(&net, bytes, sizeof net);
    return net;
}

uint32_t NetToHost(uint32_t net)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &net, sizeof bytes);
    // The casts come before the shifts because a byte promotes to int, where 192 << 24 would not
    // fit.
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

} // namespace

bool IP_ConfigInfo::IsIndexValidForOPCServer(uint32_t nodeId)
{
    return nodeId >= kFirstServerNodeId && nodeId <= kLastServerNodeId;
}

bool IP_ConfigInfo::IsSlotNoValid(uint32_t slot)
{
    return slot >= kFirstSlot && slot <= kLastSlot;
}

uint32_t IP_ConfigInfo::DefaultNetIp1(uint32_t nodeId)
{
    return HostToNet(kDefaultNet + 1 + 2 * nodeId);
}

uint32_t IP_ConfigInfo::DefaultNetIp2(uint32_t nodeId)
{
    // For node 127 the sum is 256, which carries and gives 192.168.1.0.
    return HostToNet(kDefaultNet + 2 + 2 * nodeId);
}

TOM_String IP_ConfigInfo::TextForNetIp(uint32_t netAddress)
{
    TOM_String text;
    text.FormatNetAddr(NetToHost(netAddress));
    return text;
}
