// The process-image tag: data-dictionary description, value codec and
// client write requests.
#include "DTS_EnTag.h"

#include "DTS_EnPool.h"
#include "DTS_Filter.h"
#include "DTS_Variant.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceStrategy.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "Sys_Global.h"

#include <bit>
#include <iterator>

KO_INIT_GLOBAL_DATA

namespace {

constexpr VARTYPE kTimeArrayType = VT_ARRAY | VT_I4;

constexpr DTS_DDTypeInfo kDDTypes[] = {
    {DTS_EnTag::DD_BOOL, "DD_BOOL", 1, VT_BOOL},
    {DTS_EnTag::DD_SINT, "DD_SINT", 1, VT_I1},
    {DTS_EnTag::DD_INT, "DD_INT", 2, VT_I2},
    {DTS_EnTag::DD_DINT, "DD_DINT", 4, VT_I4},
    {DTS_EnTag::DD_USINT, "DD_USINT", 1, VT_UI1},
    {DTS_EnTag::DD_UINT, "DD_UINT", 2, VT_UI2},
    {DTS_EnTag::DD_UDINT, "DD_UDINT", 4, VT_UI4},
    {DTS_EnTag::DD_REAL, "DD_REAL", 4, VT_R4},
    {DTS_EnTag::DD_LREAL, "DD_LREAL", 8, VT_R8},
    {DTS_EnTag::DD_TIME, "DD_TIME", 8, kTimeArrayType},
    {DTS_EnTag::DD_BYTE, "DD_BYTE", 1, VT_UI1},
    {DTS_EnTag::DD_WORD, "DD_WORD", 2, VT_UI2},
    {DTS_EnTag::DD_DWORD, "DD_DWORD", 4, VT_UI4},
};

// Value types whose data is a number held in the VARIANT itself, so that
// the codec may put up to 32 bits into it (note 1).
bool IsPlainNumber(VARTYPE type)
{
    switch (type) {
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_I8:
    case VT_UI8:
        return true;
    default:
        return false;
    }
}

// Whether the codec can carry a value of `type` in `memSize` bytes: a number
// at 1, 2 and 4 bytes (a float only at its own 4 bytes), a double or a time
// array at 8 (note 1).
bool FitsSize(unsigned memSize, VARTYPE type)
{
    switch (memSize) {
    case 1:
    case 2:
        return IsPlainNumber(type) && type != VT_R4 && type != VT_R8;
    case 4:
        return IsPlainNumber(type) && type != VT_R8;
    case 8:
        return type == VT_R8 || type == kTimeArrayType;
    default:
        return false; // no type yet, or a Modbus real of an 8-byte type
    }
}

// An integer value as a number: signed types as `signedValue`, unsigned ones
// as `unsignedValue`. False for every other type (booleans, floats, times).
bool IntegerOf(const VARIANT& value, bool& isSigned, int64_t& signedValue,
               uint64_t& unsignedValue)
{
    isSigned = true;
    switch (value.vt) {
    case VT_I1: signedValue = value.cVal; return true;
    case VT_I2: signedValue = value.iVal; return true;
    case VT_I4: signedValue = value.lVal; return true;
    case VT_INT: signedValue = value.intVal; return true;
    case VT_I8: signedValue = value.llVal; return true;
    default: break;
    }
    isSigned = false;
    switch (value.vt) {
    case VT_UI1: unsignedValue = value.bVal; return true;
    case VT_UI2: unsignedValue = value.uiVal; return true;
    case VT_UI4: unsignedValue = value.ulVal; return true;
    case VT_UINT: unsignedValue = value.uintVal; return true;
    case VT_UI8: unsignedValue = value.ullVal; return true;
    default: return false;
    }
}

// The integers a descriptor of type `code` and `memSize` bytes holds: a
// boolean 0 or 1; the unsigned types 0 to the largest number of the bytes;
// the others (signed integers, and integers given to a float or time
// descriptor) the two's-complement range of the bytes.
void DescriptorRange(uint8_t code, unsigned memSize, int64_t& low, uint64_t& high)
{
    const unsigned bits = 8 * memSize;
    switch (code) {
    case DTS_EnTag::DD_BOOL:
        low = 0;
        high = 1;
        return;
    case DTS_EnTag::DD_USINT:
    case DTS_EnTag::DD_UINT:
    case DTS_EnTag::DD_UDINT:
    case DTS_EnTag::DD_BYTE:
    case DTS_EnTag::DD_WORD:
    case DTS_EnTag::DD_DWORD:
        low = 0;
        high = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
        return;
    default:
        high = bits >= 64 ? uint64_t{INT64_MAX} : (uint64_t{1} << (bits - 1)) - 1;
        low = -static_cast<int64_t>(high) - 1;
        return;
    }
}

} // namespace

DTS_EnTag::DTS_EnTag(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser)
    : DTS_Tag(parent_p, name, visibleByBrowser),
      iDynWriteOrderId(NO_WRITE_PENDING),
      iDDMemSize(0),
      iIsModbusReal(false),
      iBigEndian(false),
      iDDType(0),
      iDDTypeSize(0),
      iBuscomAddress(0),
      iRemoteDescrID(0)
{
}

DTS_EnTag::~DTS_EnTag() = default;

DTS_EnTag* DTS_EnTag::EnTag()
{
    return this;
}

TOM_String DTS_EnTag::Dump() const
{
    TOM_String own;
    own.Sprintf(" ,DTS_EnTag iDDType: %d, iLocalDescrID: %d, iRemoteDescrID: %d, iDDMemSize: %d, "
                "iDDTypeSize: %d, iIsModbusReal: %d",
                static_cast<int>(iDDType), static_cast<int>(Index() & 0xFFFFu),
                static_cast<int>(iRemoteDescrID), static_cast<int>(iDDMemSize),
                static_cast<int>(iDDTypeSize), iIsModbusReal ? 1 : 0);
    return DTS_Tag::Dump() + own;
}

bool DTS_EnTag::ItemSetValue(const VARIANT* value)
{
    return CreateWriteRequest(value);
}

bool DTS_EnTag::ItemSetRawValue(const VARIANT* raw)
{
    KO_ASSERT(raw, kDtsAssertError);
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(DTS_CopyInd(&copy, raw))) {
        return false;
    }
    return StoreAndRequestWrite(copy);
}

const DTS_DDTypeInfo* DTS_EnTag::FindDDType(uint8_t code)
{
    for (const DTS_DDTypeInfo& info : kDDTypes) {
        if (info.code == code) {
            return &info;
        }
    }
    return nullptr;
}

const DTS_DDTypeInfo* DTS_EnTag::DDTypesBegin()
{
    return std::begin(kDDTypes);
}

const DTS_DDTypeInfo* DTS_EnTag::DDTypesEnd()
{
    return std::end(kDDTypes);
}

bool DTS_EnTag::IsStreamable(uint8_t ddType, bool modbusReal, VARTYPE valueType)
{
    const DTS_DDTypeInfo* info = FindDDType(ddType);
    return info != nullptr && FitsSize(modbusReal ? info->size * 2 : info->size, valueType);
}

bool DTS_EnTag::SetDDType(uint8_t ddType, bool modbusReal)
{
    // The type comes from a configuration: what the codec cannot carry is
    // refused here, so that no read response meets such a tag (note 1).
    if (!IsStreamable(ddType, modbusReal, Value().vt)) {
        return false;
    }
    const DTS_DDTypeInfo* info = FindDDType(ddType);
    iDDType = ddType;
    iIsModbusReal = modbusReal;
    iDDTypeSize = info->size;
    iDDMemSize = static_cast<uint16_t>(modbusReal ? info->size * 2 : info->size);
    return true;
}

bool DTS_EnTag::StreamIn(Sys_ReadCursor& cursor)
{
    const VARIANT& old = Value();
    if (!FitsSize(iDDMemSize, old.vt)) {
        cursor.Refuse(); // note 4
        return false;
    }
    const uint8_t* bytes = cursor.Take(iDDMemSize);
    if (bytes == nullptr) {
        return false;
    }
    if (iDDMemSize == 8) {
        return StreamIn8(bytes);
    }
    // Sizes 1, 2 and 4 keep the bits in the value's own data (note 1).
    VARIANT updated = old; // a number: a plain copy owns nothing
    if (iDDMemSize == 4) {
        const uint32_t bits = sys_bytes::Get<uint32_t>(bytes, iBigEndian);
        if (bits == old.ulVal) {
            return false;
        }
        updated.ulVal = bits;
    } else {
        uint16_t bits = 0;
        if (iDDMemSize == 2) {
            bits = sys_bytes::Get<uint16_t>(bytes, iBigEndian);
        } else if (old.vt == VT_BOOL) {
            bits = bytes[0] != 0 ? static_cast<uint16_t>(VARIANT_TRUE) : 0;
        } else {
            bits = bytes[0];
        }
        if (bits == old.uiVal) {
            return false;
        }
        updated.uiVal = bits;
    }
    PutValue(&updated);
    return true;
}

bool DTS_EnTag::StreamIn8(const uint8_t* bytes)
{
    const VARIANT& old = Value();
    const uint64_t bits = sys_bytes::Get<uint64_t>(bytes, iBigEndian);
    if (old.vt == VT_R8) {
        if (bits == old.ullVal) {
            return false;
        }
        VARIANT updated = old;
        updated.ullVal = bits;
        PutValue(&updated);
        return true;
    }
    // Otherwise a time array (FitsSize). A well-formed stored array takes
    // the new count in place; PutValue of the stored value itself copies
    // nothing and tells the items (and a control tag) as any new value.
    const auto count = static_cast<int64_t>(bits);
    int64_t oldCount = 0;
    if (ReadTimeArray(old, oldCount)) {
        if (oldCount == count) {
            return false;
        }
        VARIANT* stored = ItemValue();
        if (WriteTimeArray(*stored, count)) {
            PutValue(stored);
            return true;
        }
    }
    VARIANT updated;
    VariantInit(&updated);
    HRESULT result = VariantCopy(&updated, &old);
    if (SUCCEEDED(result) && !WriteTimeArray(updated, count)) {
        // The array is missing or too small: the value gets one of its own.
        VariantClear(&updated);
        updated.vt = kTimeArrayType;
        updated.parray = SafeArrayCreateVector(VT_I4, 0, 2);
        result = updated.parray != nullptr && WriteTimeArray(updated, count) ? S_OK : E_OUTOFMEMORY;
    }
    if (FAILED(result)) {
        VariantClear(&updated);
        updated.vt = VT_ERROR;
        updated.scode = result;
    }
    PutValue(&updated);
    VariantClear(&updated);
    return true;
}

void DTS_EnTag::StreamOut(Sys_WriteCursor& cursor)
{
    const VARIANT& value = Value();
    if (!FitsSize(iDDMemSize, value.vt)) {
        cursor.Refuse(); // note 4
        return;
    }
    uint8_t* bytes = cursor.Take(iDDMemSize);
    if (bytes == nullptr) {
        return;
    }
    switch (iDDMemSize) {
    case 1:
        if (value.vt == VT_BOOL) {
            bytes[0] = value.boolVal != VARIANT_FALSE ? 1 : 0;
        } else {
            bytes[0] = static_cast<uint8_t>(value.ulVal);
        }
        break;
    case 2:
        sys_bytes::Put<uint16_t>(bytes, value.uiVal, iBigEndian);
        break;
    case 4:
        sys_bytes::Put<uint32_t>(bytes, value.ulVal, iBigEndian);
        break;
    default:
        StreamOut8(bytes); // FitsSize leaves 8 bytes
        break;
    }
}

void DTS_EnTag::StreamOut8(uint8_t* bytes) const
{
    const VARIANT& value = Value();
    if (value.vt == VT_R8) {
        sys_bytes::Put<uint64_t>(bytes, value.ullVal, iBigEndian);
        return;
    }
    // Otherwise a time array (FitsSize).
    int64_t count = 0;
    if (!ReadTimeArray(value, count)) {
        count = 0; // no time to send: the descriptor gets zero (note 2)
    }
    sys_bytes::Put<uint64_t>(bytes, static_cast<uint64_t>(count), iBigEndian);
}

bool DTS_EnTag::ToStoredType(VARIANT& raw) const
{
    const VARTYPE stored = Value().vt;
    if (stored == kTimeArrayType) {
        int64_t count = 0;
        return raw.vt == stored && ReadTimeArray(raw, count);
    }
    if (!IsPlainNumber(stored)) {
        return false;
    }
    return raw.vt == stored || SUCCEEDED(VariantChangeTypeEx(&raw, &raw, LOCALE_EN_US, 0, stored));
}

bool DTS_EnTag::FitsDescriptor(const VARIANT& raw) const
{
    if (!FitsSize(iDDMemSize, raw.vt)) {
        return false; // no type yet: nothing could be streamed out
    }
    bool isSigned = false;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    if (!IntegerOf(raw, isSigned, signedValue, unsignedValue)) {
        return true; // a boolean, a float at its own width, a time
    }
    int64_t low = 0;
    uint64_t high = 0;
    DescriptorRange(iDDType, iDDMemSize, low, high);
    if (isSigned) {
        return signedValue >= low && (signedValue < 0 || static_cast<uint64_t>(signedValue) <= high);
    }
    return unsignedValue <= high && (low <= 0 || unsignedValue >= static_cast<uint64_t>(low));
}

bool DTS_EnTag::CreateWriteRequest(const VARIANT* value)
{
    KO_ASSERT(value, kDtsAssertError);
    VARIANT raw;
    VariantInit(&raw);
    if (!UnscaleValue(value, &raw)) {
        return false;
    }
    return StoreAndRequestWrite(raw);
}

bool DTS_EnTag::StoreAndRequestWrite(VARIANT& raw)
{
    // No device side yet, or no more (note 3): nothing could carry the value.
    KOD_DeviceStrategy* strategy_p = gConfigManagerTask.GetDeviceStrategy();
    if (strategy_p == nullptr || !ToStoredType(raw) || !FitsDescriptor(raw)) {
        VariantClear(&raw);
        return false; // note 2
    }
    TakeValue(raw);
    if (auto* pool_p = dynamic_cast<DTS_EnPool*>(Parent()))
        pool_p->NoteClientWrite();
    strategy_p->WriteRequest(this);
    return true;
}

bool DTS_EnTag::CompareConfig(const DTS_EnTag& cmp) const
{
    KO_ASSERT(Parent(), kDtsAssertError);
    KO_ASSERT(cmp.Parent(), kDtsAssertError);
    if (Index() != cmp.Index() ||
        static_cast<const QString&>(Name()) != static_cast<const QString&>(cmp.Name()) ||
        IsVisibleByBrowser() != cmp.IsVisibleByBrowser() || Value().vt != cmp.Value().vt ||
        iRemoteDescrID != cmp.iRemoteDescrID || iDDType != cmp.iDDType ||
        iDDMemSize != cmp.iDDMemSize || iBuscomAddress != cmp.iBuscomAddress) {
        return false;
    }
    const auto* pool_p = dynamic_cast<const DTS_EnPool*>(Parent());
    const auto* cmpPool_p = dynamic_cast<const DTS_EnPool*>(cmp.Parent());
    if (pool_p == nullptr || cmpPool_p == nullptr) {
        return pool_p == cmpPool_p;
    }
    return pool_p->Direction() == cmpPool_p->Direction() &&
           (pool_p->Index() & 0xFFFFu) == (cmpPool_p->Index() & 0xFFFFu) &&
           (pool_p->RemotePoolID() & 0xFFFFu) == (cmpPool_p->RemotePoolID() & 0xFFFFu);
}

// Notes
// 1. The codec works on the size in the pool, not on the value's type: a
//    bus-communication real is two DD_WORD descriptors whose 32 bits are the
//    bits of a VT_R4 value, a bus-communication integer a DD_WORD with a
//    VT_I4 value. The bits go into the low 8, 16 or 32 bits of the value's
//    own data, which is why the value must be a number there: bits written
//    into a string or array pointer would corrupt memory. The configuration
//    check IsStreamable keeps every other combination out of the tree:
//    SetDDType refuses it. A float is carried only at its own width, since
//    its bits mean nothing in part.
// 2. A client's value is converted to the stored type before it is kept, so
//    that only bits of the configured type reach the controller; a value
//    that does not convert (a text that is no number, a number out of range,
//    an array that is no time) is refused and no write request is made. The
//    converted value must then also lie in the descriptor's range, since the
//    stored type may be wider than the descriptor: a bus-communication
//    integer is a VT_I4 in a DD_WORD, and 70000 or -1 would reach the
//    controller as their low 16 bits (4464, 65535). A boolean descriptor
//    holding a number takes 0 and 1. A time value without its two elements
//    is sent as zero.
// 3. The device strategy is handed over by main after the start and taken
//    back at shutdown, while OPC clients and the operator may write at any
//    time. A write that arrives without one is refused like a value that
//    does not convert: the tag keeps its value and the writer is told.
// 4. A tag whose value the codec cannot carry at its size (a value given a
//    type other than the configured one afterwards, a tag never given a
//    type) is treated like a tag whose bytes do not fit: the cursor is
//    marked short, so the pool stops decoding there and the caller learns
//    that the response was not applied in full. Nothing is read or written
//    for it; the process goes on.
