// The type table of the data dictionary's ranges.
#include "DD_DataDescriptor.h"

namespace {

// Value length per type code; 0 marks a variable length (16, 21-23) and the
// invalid code 0.
constexpr uint16_t kTypeLength[DD_DataDescriptor::MAX_TYPE + 1] = {
    0,                   // 0 invalid
    1, 1, 2, 4, 8,       // 1-5
    1, 2, 4, 8, 4,       // 6-10
    8, 8, 8, 8, 8,       // 11-15
    0, 1, 2, 4, 8,       // 16-20
    0, 0, 0,             // 21-23
};

} // namespace

bool DD_DataDescriptor::IsVariableType(uint8_t typeCode)
{
    return typeCode == 16 || (typeCode >= 21 && typeCode <= MAX_TYPE);
}

uint16_t DD_DataDescriptor::TypeLength(uint8_t typeCode)
{
    return IsValidType(typeCode) ? kTypeLength[typeCode] : 0;
}

bool DD_DataDescriptor::Fits(uint8_t typeCode, uint16_t lengthValue)
{
    if (!IsValidType(typeCode))
        return false;
    if (IsVariableType(typeCode))
        return lengthValue <= MAX_LENGTH;
    return lengthValue == TypeLength(typeCode);
}
