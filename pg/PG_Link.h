// The programming link's handler and send queue, as far as the start-up uses
// them: each keeps the own IPv4 address (host byte order) it is handed.
#ifndef PG_LINK_H
#define PG_LINK_H

#include <cstdint>

class PG_LinkHandler
{
public:
    PG_LinkHandler() = delete;
    static void SetOwnAddress(uint32_t address);
    static uint32_t GetOwnAddress();
};

class PG_LinkQueue
{
public:
    PG_LinkQueue() = delete;
    static void SetOwnAddress(uint32_t address);
    static uint32_t GetOwnAddress();
};

#endif
