// The process-image tag: data-dictionary description, value codec and
// client write requests.
#include "DTS_EnTag.h"

#include "DTS_EnPool.h"
#include "DTS_Filter.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceStrategy.h"
#include "Sys_Assert.h"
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

// Multi-byte values in the tag's byte order.
uint64_t LoadBytes(const uint8_t* bytes, unsigned count, bool bigEndian)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned shift = 8 * (bigEndian ? count - 1 - i : i);
        value |= static_cast<uint64_t>(bytes[i]) << shift;
    }
    return value;
}

void StoreBytes(uint8_t* bytes, unsigned count, bool bigEndian, uint64_t value)
{
    for (unsigned i = 0; i < count; ++i) {
        const unsigned shift = 8 * (bigEndian ? count - 1 - i : i);
        bytes[i] = static_cast<uint8_t>(value >> shift);
    }
}

} // namespace

DTS_EnTag::DTS_EnTag(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser)
    : DTS_Tag(parent_p, name, visibleByBrowser),
      iRemoteDescrID(0),
      iDDType(0),
      iDDMemSize(0),
      iDDTypeSize(0),
      iIsModbusReal(false),
      iBuscomAddress(0),
      iDynWriteOrderId(NO_WRITE_PENDING),
      iBigEndian(false)
{
}

DTS_EnTag::~DTS_EnTag() = default;

DTS_EnTag* DTS_EnTag::EnTag()
{
    return this;
}

bool DTS_EnTag::IsOfKind(uint32_t kind) const
{
    if (kind == DTS_Filter::KIND_WRITABLE_EN_TAG) {
        return (AccessRights() & RIGHTS_WRITE) != 0;
    }
    return DTS_Tag::IsOfKind(kind);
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
    if (FAILED(VariantCopy(&copy, raw))) {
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
    if (info == nullptr) {
        return false;
    }
    switch (modbusReal ? info->size * 2 : info->size) {
    case 1:
    case 2:
    case 4:
        return IsPlainNumber(valueType);
    case 8:
        return valueType == VT_R8 || valueType == kTimeArrayType;
    default:
        return false; // a Modbus real of an 8-byte type
    }
}

void DTS_EnTag::SetDDType(uint8_t ddType, bool modbusReal)
{
    const DTS_DDTypeInfo* info = FindDDType(ddType);
    // The builders give valid codes only.
    KO_ASSERT(info, kDtsAssertError);
    iDDType = ddType;
    iIsModbusReal = modbusReal;
    iDDTypeSize = info->size;
    iDDMemSize = static_cast<uint16_t>(modbusReal ? info->size * 2 : info->size);
}

bool DTS_EnTag::StreamIn(Sys_ReadCursor& cursor)
{
    const uint8_t* bytes = cursor.Take(iDDMemSize);
    if (bytes == nullptr) {
        return false;
    }
    const VARIANT& old = Value();
    if (iDDMemSize == 8) {
        return StreamIn8(bytes);
    }
    // Sizes 1, 2 and 4 keep the bits in the value's own data (note 1).
    KO_ASSERT((iDDMemSize == 1 || iDDMemSize == 2 || iDDMemSize == 4) && IsPlainNumber(old.vt),
              kDtsAssertError);
    VARIANT updated = old; // a number: a plain copy owns nothing
    if (iDDMemSize == 4) {
        const uint32_t bits = static_cast<uint32_t>(LoadBytes(bytes, 4, iBigEndian));
        if (bits == old.ulVal) {
            return false;
        }
        updated.ulVal = bits;
    } else {
        uint16_t bits = 0;
        if (iDDMemSize == 2) {
            bits = static_cast<uint16_t>(LoadBytes(bytes, 2, iBigEndian));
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
    const uint64_t bits = LoadBytes(bytes, 8, iBigEndian);
    if (old.vt == VT_R8) {
        if (bits == old.ullVal) {
            return false;
        }
        VARIANT updated = old;
        updated.ullVal = bits;
        PutValue(&updated);
        return true;
    }
    // An 8-byte value is a double or a time array (IsStreamable).
    KO_ASSERT(old.vt == kTimeArrayType, kDtsAssertError);
    const auto count = static_cast<int64_t>(bits);
    int64_t oldCount = 0;
    if (ReadTimeArray(old, oldCount) && oldCount == count) {
        return false;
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
    uint8_t* bytes = cursor.Take(iDDMemSize);
    if (bytes == nullptr) {
        return;
    }
    const VARIANT& value = Value();
    switch (iDDMemSize) {
    case 1:
        if (value.vt == VT_BOOL) {
            bytes[0] = value.boolVal != VARIANT_FALSE ? 1 : 0;
        } else {
            bytes[0] = static_cast<uint8_t>(value.ulVal);
        }
        break;
    case 2:
        StoreBytes(bytes, 2, iBigEndian, value.uiVal);
        break;
    case 4:
        StoreBytes(bytes, 4, iBigEndian, value.ulVal);
        break;
    case 8:
        StreamOut8(bytes);
        break;
    default:
        // SetDDType gives sizes of 1 to 16 bytes; IsStreamable keeps 16 out.
        KO_ASSERT(0, kDtsAssertError);
    }
}

void DTS_EnTag::StreamOut8(uint8_t* bytes) const
{
    const VARIANT& value = Value();
    if (value.vt == VT_R8) {
        StoreBytes(bytes, 8, iBigEndian, value.ullVal);
        return;
    }
    // An 8-byte value is a double or a time array (IsStreamable).
    KO_ASSERT(value.vt == kTimeArrayType, kDtsAssertError);
    int64_t count = 0;
    if (!ReadTimeArray(value, count)) {
        count = 0; // no time to send: the descriptor gets zero (note 2)
    }
    StoreBytes(bytes, 8, iBigEndian, static_cast<uint64_t>(count));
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
    if (strategy_p == nullptr || !ToStoredType(raw)) {
        VariantClear(&raw);
        return false; // note 2
    }
    TakeValue(raw);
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
//    check IsStreamable keeps every other combination out of the tree.
// 2. A client's value is converted to the stored type before it is kept, so
//    that only bits of the configured type reach the controller; a value
//    that does not convert (a text that is no number, a number out of range,
//    an array that is no time) is refused and no write request is made. A
//    time value without its two elements is sent as zero.
// 3. The device strategy is handed over by main after the start and taken
//    back at shutdown, while OPC clients and the operator may write at any
//    time. A write that arrives without one is refused like a value that
//    does not convert: the tag keeps its value and the writer is told.
