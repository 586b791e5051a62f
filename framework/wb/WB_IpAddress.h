// IPv4 addresses as text and in either byte order: the parser of the
// addresses that command lines name, and the byte-order conversions.
#ifndef WB_IP_ADDRESS_H
#define WB_IP_ADDRESS_H

#include <cstdint>
#include <string>

// A dotted-quad IPv4 address ("a.b.c.d", four decimal numbers 0-255 and
// nothing else) in network byte order; false for any other text.
bool WB_ParseIpAddress(const char* text, uint32_t& networkOrder);
// "a.b.c.d:port" of an address in network byte order and a port in host
// order.
std::string WB_IpAddressText(uint32_t networkOrder, uint16_t port);
// Byte-order conversions of IPv4 addresses.
uint32_t WB_NetToHost(uint32_t networkOrder);
uint32_t WB_HostToNet(uint32_t hostOrder);

#endif
