// Field access in master control's programming messages: the head up to
// byte 35 in host order, everything from byte 36 on in network order.
#ifndef MC_BYTES_H
#define MC_BYTES_H

#include <cstdint>
#include <cstring>

// Offsets of the programming message head.
constexpr uint32_t MC_PADT_HDLC_LEN = 26;
constexpr uint32_t MC_PADT_REFERENCE = 32;
constexpr uint32_t MC_PADT_CODE = 36;

inline void MC_PutBe16(uint8_t* bytes, uint32_t offset, uint16_t value)
{
    bytes[offset] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<uint8_t>(value);
}

inline void MC_PutBe32(uint8_t* bytes, uint32_t offset, uint32_t value)
{
    MC_PutBe16(bytes, offset, static_cast<uint16_t>(value >> 16));
    MC_PutBe16(bytes, offset + 2, static_cast<uint16_t>(value));
}

inline uint16_t MC_GetBe16(const uint8_t* bytes, uint32_t offset)
{
    return static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

inline void MC_PutHost16(uint8_t* bytes, uint32_t offset, uint16_t value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

inline uint16_t MC_GetHost16(const uint8_t* bytes, uint32_t offset)
{
    uint16_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

#endif
