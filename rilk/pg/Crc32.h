// Crc32: the checksum of the flash image's partitions and base
// configuration. It is the process's one CRC-32 (Sys::Crc32Update); the image
// passes 0xFFFFFFFF as the start, so "abc" gives 0x359A672F and no bytes give
// the start value.
#ifndef CRC32_H
#define CRC32_H

#include <cstddef>
#include <cstdint>

#include "Sys.h"

class Crc32
{
public:
    Crc32() = delete;
    // Builds the table (at start-up, before the base configuration is loaded).
    static void InitTable() { Sys::Crc32BuildTable(); }
    static uint32_t Compute(const void* buffer, size_t length, uint32_t start)
    {
        return Sys::Crc32Update(buffer, length, start);
    }
};

#endif
