// The client's reading of an OPC DA 1.0 data stream.
#include "OC_Stream.h"

#include "Sys_ByteCursor.h"

namespace {

// Stream size and item count take 8 of these bytes; the other 12 are skipped.
constexpr size_t kGroupHeader = 20;

bool IsScalar(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2:
    case VT_BOOL: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4:
    case VT_ERROR: case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
        return true;
    default:
        return false;
    }
}

// The value whose 16-byte image starts at `offset`.
bool ReadValue(const uint8_t* bytes, size_t size, uint32_t offset, OC_StreamItem& item)
{
    // Checked first, because `size - offset` would wrap around for an offset past the end.
    if (offset > size)
        return false;
    Sys_ReadCursor at(bytes + offset, size - offset);
    uint16_t vt = 0;
    uint64_t word = 0;
    at.ReadU16LE(vt);
    at.Skip(6);
    at.ReadU64LE(word);
    if (at.IsShort())
        return false;
    VariantInit(&item.value);
    if (IsScalar(vt)) {
        item.value.vt = vt;
        // All eight bytes go into the union at once, so a narrower type finds its value in the low
        // bytes.
        item.value.ullVal = word; // the image keeps the value's bytes in place
        item.read = true;
        return true;
    }
    // Returning true with `read` still false lets the rest of the stream be read.
    if (vt != VT_BSTR)
        return true; // an array: not read
    uint32_t length = 0;
    // The length counts bytes, so an odd one is refused, and one past the end is refused before
    // anything is allocated: 6 gives 3 units.
    if (!at.ReadU32LE(length) || length % 2 != 0 || length > at.Remaining())
        return false;
    std::vector<OLECHAR> text(length / 2 + 1, 0);
    for (uint32_t i = 0; i < length / 2; ++i) {
        uint16_t unit = 0;
        at.ReadU16LE(unit);
        text[i] = unit;
    }
    item.value.vt = VT_BSTR;
    item.value.bstrVal = SysAllocStringLen(text.data(), length / 2);
    item.read = item.value.bstrVal != nullptr;
    return true;
}

} // namespace

bool OC_ReadDataStream(const uint8_t* bytes, size_t size, bool withTime,
                       std::vector<OC_StreamItem>& items)
{
    items.clear();
    Sys_ReadCursor head(bytes, size);
    uint32_t streamSize = 0, count = 0;
    head.ReadU32LE(streamSize);
    head.ReadU32LE(count);
    head.Skip(kGroupHeader - 8);
    const size_t itemHeader = withTime ? 20 : 12;
    // Dividing keeps a huge count from overflowing: 40 bytes left with times hold at most 2 items.
    if (head.IsShort() || streamSize > size || count > head.Remaining() / itemHeader)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        OC_StreamItem item;
        uint32_t offset = 0;
        uint16_t reserved = 0;
        head.ReadU32LE(item.clientHandle);
        head.ReadU32LE(offset);
        head.ReadU16LE(item.quality);
        head.ReadU16LE(reserved);
        if (withTime) {
            head.ReadU32LE(item.timeStamp.dwLowDateTime);
            head.ReadU32LE(item.timeStamp.dwHighDateTime);
        }
        // A value must start behind all item headers: with 2 timed items, at 20 + 2 * 20 = 60 or
        // later.
        if (head.IsShort() || offset < kGroupHeader + count * itemHeader ||
            !ReadValue(bytes, streamSize, offset, item)) {
            // This item is not in the list yet, so it is cleared separately.
            VariantClear(&item.value);
            OC_ClearStreamItems(items);
            return false;
        }
        // The copy is shallow: the list now owns the string.
        items.push_back(item);
    }
    return true;
}

void OC_ClearStreamItems(std::vector<OC_StreamItem>& items)
{
    // A VARIANT has no destructor, so emptying the vector alone would leak its strings.
    for (OC_StreamItem& item : items)
        VariantClear(&item.value);
    items.clear();
}
