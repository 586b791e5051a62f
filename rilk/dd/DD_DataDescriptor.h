// DD_DataDescriptor: one range of a data dictionary pool: where its value
// lies in the pool's data area, how long it is, its type code and whether
// it was written since its flag was last cleared.
#ifndef DD_DATA_DESCRIPTOR_H
#define DD_DATA_DESCRIPTOR_H

#include <cstdint>

struct DD_DataDescriptor
{
    // Longest value a range may hold.
    static constexpr uint16_t MAX_LENGTH = 1024;
    static constexpr uint8_t MAX_TYPE = 23;

    uint16_t offset = 0;
    uint16_t length = 0;
    uint8_t type = 0;
    uint8_t changed = 0;

    constexpr DD_DataDescriptor() = default;
    constexpr DD_DataDescriptor(uint16_t offsetValue, uint16_t lengthValue, uint8_t typeValue,
                                uint8_t changedValue)
        : offset(offsetValue), length(lengthValue), type(typeValue), changed(changedValue)
    {
    }

    // Codes 1 to 23 are types; 0 and above 23 are not.
    static bool IsValidType(uint8_t typeCode) { return typeCode >= 1 && typeCode <= MAX_TYPE; }
    // Types 16, 21, 22 and 23 (strings and byte blocks) carry their length.
    static bool IsVariableType(uint8_t typeCode);
    // The value length of a fixed-length type; 0 for a variable or invalid one.
    static uint16_t TypeLength(uint8_t typeCode);
    // True when a range of this type may be `lengthValue` bytes long: a
    // valid type, a fixed type with its own length, a variable one with at
    // most MAX_LENGTH bytes.
    static bool Fits(uint8_t typeCode, uint16_t lengthValue);

    // Bytes of the stored descriptor image: the type code, and the length
    // (u16) of a variable type.
    uint32_t GetFlashSize() const { return IsVariableType(type) ? 3u : 1u; }
};

#endif
