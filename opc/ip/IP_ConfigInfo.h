// IP_ConfigInfo: the rules the configuration follows and that several
// builders and the data tree share. Here: the valid slots of a Quern4 rack,
// the default addresses of a node id and the text of an address.
#ifndef IP_CONFIGINFO_H
#define IP_CONFIGINFO_H

#include "TOM_String.h"

#include <cstdint>

class IP_ConfigInfo
{
public:
    // Slots of a Quern4 rack: 1 to 21.
    static bool IsSlotNoValid(uint32_t slot);
    // Node ids an OPC server may have under automatic configuration: 107 to
    // 120.
    static bool IsIndexValidForOPCServer(uint32_t nodeId);
    // The default addresses of a node id on channel 1 and 2, in network
    // byte order: 192.168.0.1 + 2 x id and 192.168.0.2 + 2 x id, the sum
    // carrying into the third byte for ids above 126.
    static uint32_t DefaultNetIp1(uint32_t nodeId);
    static uint32_t DefaultNetIp2(uint32_t nodeId);
    // Dotted decimal text of an address held in network byte order.
    static TOM_String TextForNetIp(uint32_t netAddress);
};

#endif
