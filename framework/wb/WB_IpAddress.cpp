// IPv4 addresses as text and in either byte order.
#include "WB_IpAddress.h"

#include <arpa/inet.h>

bool WB_ParseIpAddress(const char* text, uint32_t& networkOrder)
{
    // inet_pton takes exactly four decimal parts of 0 to 255.
    in_addr address{};
    if (!text || inet_pton(AF_INET, text, &address) != 1)
        return false;
    networkOrder = address.s_addr;
    return true;
}

std::string WB_IpAddressText(uint32_t networkOrder, uint16_t port)
{
    const uint32_t host = WB_NetToHost(networkOrder);
    return std::to_string(host >> 24) + "." + std::to_string(host >> 16 & 0xFF) + "." +
           std::to_string(host >> 8 & 0xFF) + "." + std::to_string(host & 0xFF) + ":" + std::to_string(port);
}

uint32_t WB_NetToHost(uint32_t networkOrder) { return ntohl(networkOrder); }
uint32_t WB_HostToNet(uint32_t hostOrder) { return htonl(hostOrder); }
