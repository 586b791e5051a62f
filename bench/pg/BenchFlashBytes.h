// Bytes of the flash benchmarks: the room of the configuration area
// (block 2, 0x1D0000 bytes) filled from a small linear congruential
// generator, built once.
#ifndef BENCH_FLASH_BYTES_H
#define BENCH_FLASH_BYTES_H

#include <cstdint>
#include <vector>

constexpr uint32_t kBlock2Room = 0x1D0000;

inline const std::vector<uint8_t>& Block2Bytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kBlock2Room);
        uint32_t x = 12345;
        for (uint8_t& byte : b) {
            x = x * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(x >> 16);
        }
        return b;
    }();
    return bytes;
}

#endif
