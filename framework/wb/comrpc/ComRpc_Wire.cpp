// The bytes of the local-server transport (see ComRpc_Wire.h).
#include "ComRpc_Wire.h"

#include <algorithm>

#include <bit>
#include <cstring>

namespace {

// Bytes of one scalar value of a VARIANT type; 0 for a type without a
// value, -1 for one the wire does not carry as a scalar. The scalars are
// exactly the array layer's element types of fixed size.
int ScalarWidth(VARTYPE vt)
{
    // Zero and -1 must stay apart: PutVariant writes a bare type for 0 and refuses a type for -1.
    if (vt == VT_EMPTY || vt == VT_NULL)
        return 0;
    // These two hold pointers or nested values, so they have paths of their own and never go out
    // as a raw run of bytes.
    if (vt == VT_BSTR || vt == VT_VARIANT)
        return -1;
    const ULONG size = Ole_ElementSize(vt);
    // A size of 0 from the lookup means no fixed size. It becomes -1 here, or the type would pass
    // for one without a value, like VT_EMPTY.
    return size == 0 ? -1 : static_cast<int>(size);
}

// The `count` UTF-16 units behind `bytes` (checked to be there) into `out`.
// The units are little-endian on the wire.
void CopyUnits(const uint8_t* bytes, uint32_t count, OLECHAR* out)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, bytes, static_cast<size_t>(count) * 2);
    } else {
        // The cursor spans exactly the units asked for, so the result of each read needs no check.
        Sys_ReadCursor reader(bytes, static_cast<size_t>(count) * 2);
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t unit = 0;
            reader.ReadU16LE(unit);
            out[i] = static_cast<OLECHAR>(unit);
        }
    }
}

// Only widths above 0 pass, which keeps VT_EMPTY and VT_NULL out: they are valid as single values
// but not as element types. Encoder and decoder share this test, so both accept the same arrays.
bool IsArrayElementType(VARTYPE vt)
{
    return (ScalarWidth(vt) > 0) || vt == VT_BSTR || vt == VT_VARIANT;
}

} // namespace

bool ComRpc_WriteHead(Sys_WriteCursor& cursor, const ComRpc_Head& head)
{
    // The room is checked for the whole head first, so a short cursor gets no partial head.
    if (cursor.Remaining() < kComRpcHeadSize)
        return false;
    // The order of these fields is the layout, 4 + 2 + 2 + 4 + 4 = 16 bytes, and ComRpc_ReadHead
    // must take them in the same order. The body length has to stay first because FinishFrame
    // patches the first four bytes.
    cursor.WriteU32LE(head.bodyLength);
    cursor.WriteU16LE(head.kind);
    cursor.WriteU16LE(head.method);
    cursor.WriteU32LE(head.callId);
    cursor.WriteU32LE(head.target);
    return !cursor.IsShort();
}

ComRpc_HeadStatus ComRpc_ReadHead(Sys_ReadCursor& cursor, ComRpc_Head& head)
{
    head = ComRpc_Head{};
    if (cursor.Remaining() < kComRpcHeadSize) {
        cursor.Refuse();
        return ComRpc_HeadStatus::Short;
    }
    cursor.ReadU32LE(head.bodyLength);
    cursor.ReadU16LE(head.kind);
    cursor.ReadU16LE(head.method);
    cursor.ReadU32LE(head.callId);
    cursor.ReadU32LE(head.target);
    // A body of exactly 16 MiB still passes. The length is judged before the kind, so a head wrong
    // in both reports BodyTooLong. In either case `head` keeps the fields as read.
    if (head.bodyLength > kComRpcMaxBody)
        return ComRpc_HeadStatus::BodyTooLong;
    if (head.kind < static_cast<uint16_t>(ComRpc_Kind::Call) || head.kind > static_cast<uint16_t>(ComRpc_Kind::Release))
        return ComRpc_HeadStatus::UnknownKind;
    return ComRpc_HeadStatus::Ok;
}

// ---- Encoder ----

void ComRpc_Encoder::MakeRoom(size_t count)
{
    // The largest of four sizes wins. With 64 bytes of room, 60 used and 10 wanted, 70 is needed
    // but 128 is taken, so that many small fields cause few growths. The capacity counts because
    // Bytes() shrinks only the vector's size: memory it still owns is taken up again before any
    // new is allocated.
    iBytes.resize(std::max<size_t>({iSize + count, 2 * iBytes.size(), iBytes.capacity(), 64}));
}

void ComRpc_Encoder::PutHead(const ComRpc_Head& head)
{
    // The place is remembered as an offset, not a pointer, because a later growth can move the
    // buffer. It need not be 0: a frame may follow bytes already written.
    iHeadAt = iSize;
    Sys_WriteCursor cursor = Grow(kComRpcHeadSize);
    ComRpc_WriteHead(cursor, head);
}

void ComRpc_Encoder::FinishFrame()
{
    // SIZE_MAX means no head is open, so a body built without PutHead, or a second call, changes
    // nothing.
    if (iHeadAt == SIZE_MAX)
        return;
    // The length leaves out the head: a head at 0 and 40 bytes written give a body of 24. The
    // patch goes into the buffer itself, so this has to run after the last field and before Take
    // moves the bytes out.
    const size_t body = iSize - iHeadAt - kComRpcHeadSize;
    Sys_WriteCursor cursor(iBytes.data() + iHeadAt, 4);
    cursor.WriteU32LE(static_cast<uint32_t>(body));
    iHeadAt = SIZE_MAX;
}

void ComRpc_Encoder::PutBytes(const void* bytes, size_t count)
{
    // With a count of 0 the pointer is not touched, so an empty blob may come with a null one.
    if (count != 0)
        Grow(count).WriteBytes(bytes, count);
}
void ComRpc_Encoder::PutF32(float value)
{
    PutU32(std::bit_cast<uint32_t>(value));
}
void ComRpc_Encoder::PutF64(double value)
{
    PutU64(std::bit_cast<uint64_t>(value));
}

void ComRpc_Encoder::PutUnits(const OLECHAR* text, uint32_t count)
{
    PutU32(count);
    WriteUnits(text, count);
}

void ComRpc_Encoder::PutTerminated(const OLECHAR* text, uint32_t count)
{
    // The count excludes the zero unit: a text of 3 units adds 8 bytes.
    WriteUnits(text, count);
    PutU16(0);
}

void ComRpc_Encoder::WriteUnits(const OLECHAR* text, uint32_t count)
{
    Sys_WriteCursor cursor = Grow(static_cast<size_t>(count) * 2);
    // The units are little-endian on the wire, as CopyUnits reads them.
    if constexpr (std::endian::native == std::endian::little) {
        cursor.WriteBytes(text, static_cast<size_t>(count) * 2);
    } else {
        for (uint32_t i = 0; i < count; ++i)
            cursor.WriteU16LE(static_cast<uint16_t>(text[i]));
    }
}

void ComRpc_Encoder::PutString(const OLECHAR* text)
{
    // Null and empty stay distinct: null writes only the marker 0xFFFFFFFF, an empty text a count
    // of 0.
    if (!text) {
        PutU32(kComRpcNullString);
        return;
    }
    PutUnits(text, Units(text));
}

uint32_t ComRpc_Encoder::Units(const OLECHAR* text)
{
    uint32_t count = 0;
    // Null counts as 0 units, which lets StringSize answer 4 for it, the size of the marker
    // PutString writes.
    while (text != nullptr && text[count] != 0)
        ++count;
    return count;
}

void ComRpc_Encoder::PutBstr(BSTR text)
{
    if (!text) {
        PutU32(kComRpcNullString);
        return;
    }
    const uint32_t count = SysStringLen(text);
    PutUnits(text, count);
}

void ComRpc_Encoder::PutGuid(const GUID& guid)
{
    PutU32(guid.Data1);
    PutU16(guid.Data2);
    PutU16(guid.Data3);
    Grow(8).WriteBytes(guid.Data4, 8);
}

bool ComRpc_Encoder::PutVariant(const VARIANT& value)
{
    const VARTYPE vt = value.vt;
    if (vt & VT_ARRAY) {
        const VARTYPE element = static_cast<VARTYPE>(vt & ~VT_ARRAY);
        // An unsupported element type, a missing array or one of several dimensions is turned down
        // before a byte is written. PutArray relies on this when it reads only the first bound.
        if (!IsArrayElementType(element) || !value.parray || value.parray->cDims != 1)
            return false;
        const size_t mark = iSize;
        PutU16(vt);
        if (!PutArray(value.parray, element)) {
            // PutArray may fail midway, after the type, the count and some elements are out.
            // Setting the size back drops them all, since bytes behind iSize are only room.
            iSize = mark;
            return false;
        }
        return true;
    }
    if (vt == VT_BSTR) {
        PutU16(vt);
        PutBstr(value.bstrVal);
        return true;
    }
    // The type and the value as one run.
    switch (ScalarWidth(vt)) {
    case 0:
        PutU16(vt);
        return true;
    case 1:
        PutRun(Sys_U16LE{vt}, Sys_U8{value.bVal});
        return true;
    case 2:
        PutRun(Sys_U16LE{vt}, Sys_U16LE{value.uiVal});
        return true;
    case 4:
        PutRun(Sys_U16LE{vt}, Sys_U32LE{value.ulVal});
        return true;
    case 8:
        PutRun(Sys_U16LE{vt}, Sys_U64LE{value.ullVal});
        return true;
    default:
        return false;
    }
}

// Has to agree with PutVariant: a VT_BSTR of 3 units takes 2 + 4 + 6 = 12 bytes, a VT_R8 takes 2 +
// 8 = 10.
size_t ComRpc_Encoder::VariantSize(const VARIANT& value)
{
    if (value.vt & VT_ARRAY)
        return 2;
    if (value.vt == VT_BSTR)
        return 2 + 4 + (value.bstrVal ? 2 * size_t{SysStringLen(value.bstrVal)} : 0);
    // The clamp turns the -1 of a type that is not carried into 0; cast unclamped, it would become
    // a huge size.
    return 2 + static_cast<size_t>(std::max(ScalarWidth(value.vt), 0));
}

// On false, part of the array may already be written; PutVariant, the caller, cuts it off.
bool ComRpc_Encoder::PutArray(const SAFEARRAY* array, VARTYPE elementType)
{
    const uint32_t count = array->rgsabound[0].cElements;
    PutU32(count);
    PutI32(array->rgsabound[0].lLbound);
    const auto* data = static_cast<const uint8_t*>(array->pvData);
    // An array without elements may have no data block; only a null block with a count above 0 is
    // an error.
    if (count != 0 && !data)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (elementType == VT_BSTR) {
            PutBstr(reinterpret_cast<const BSTR*>(data)[i]);
        } else if (elementType == VT_VARIANT) {
            const VARIANT& element = reinterpret_cast<const VARIANT*>(data)[i];
            // Checked before PutVariant, which would accept an array and recurse. This keeps the
            // nesting to one level, as the decoder demands.
            if (element.vt & VT_ARRAY)
                return false;
            if (!PutVariant(element))
                return false;
        } else {
            const int width = ScalarWidth(elementType);
            Grow(static_cast<size_t>(width)).WriteBytes(data + static_cast<size_t>(i) * width, width);
        }
    }
    return true;
}

// ---- Decoder ----

bool ComRpc_Decoder::GetI16(int16_t& value)
{
    return GetAs(value);
}
bool ComRpc_Decoder::GetI32(int32_t& value)
{
    return GetAs(value);
}
bool ComRpc_Decoder::GetI64(int64_t& value)
{
    return GetAs(value);
}
bool ComRpc_Decoder::GetF32(float& value)
{
    return GetAs(value);
}
bool ComRpc_Decoder::GetF64(double& value)
{
    return GetAs(value);
}

// Hands out a pointer into the body, so that GetString and GetBstr can each copy into their own
// kind of memory. A null string is a success with `units` null, so callers must test the count
// before they copy.
bool ComRpc_Decoder::GetStringUnits(uint32_t& count, const uint8_t*& units)
{
    units = nullptr;
    if (!GetU32(count))
        return false;
    if (count == kComRpcNullString)
        return true;
    // A string longer than what is left of the body is refused before
    // anything is allocated.
    if (count > iCursor.Remaining() / 2) {
        iCursor.Refuse();
        return false;
    }
    units = iCursor.Take(static_cast<size_t>(count) * 2);
    return !iCursor.IsShort();
}

bool ComRpc_Decoder::GetString(LPOLESTR& text)
{
    text = nullptr;
    uint32_t count = 0;
    const uint8_t* units = nullptr;
    if (!GetStringUnits(count, units))
        return false;
    if (count == kComRpcNullString)
        return true;
    // One unit more for the terminating zero, so 3 units take 8 bytes. The sum is made in size_t,
    // where a 32-bit count cannot wrap.
    auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((static_cast<size_t>(count) + 1) * sizeof(OLECHAR)));
    if (!out) {
        // A failed allocation refuses the cursor too, so the reads that follow fail and Finished
        // cannot answer true.
        iCursor.Refuse();
        return false;
    }
    CopyUnits(units, count, out);
    out[count] = 0;
    text = out;
    return true;
}

bool ComRpc_Decoder::GetUnits(OLECHAR* out, uint32_t count)
{
    // The count comes from the caller, not from the wire at this point. Halving what is left,
    // instead of doubling the count, avoids an overflow.
    if (count > iCursor.Remaining() / 2) {
        iCursor.Refuse();
        return false;
    }
    const uint8_t* units = iCursor.Take(static_cast<size_t>(count) * 2);
    if (iCursor.IsShort())
        return false;
    if (count != 0)
        CopyUnits(units, count, out);
    return true;
}

bool ComRpc_Decoder::GetBstr(BSTR& text)
{
    text = nullptr;
    uint32_t count = 0;
    const uint8_t* units = nullptr;
    if (!GetStringUnits(count, units))
        return false;
    if (count == kComRpcNullString)
        return true;
    // Given no source text, this only makes room for the units and sets the terminating zero
    // itself. A count of 0 still gives a BSTR that is not null, which keeps empty apart from null.
    BSTR out = SysAllocStringLen(nullptr, count);
    if (!out) {
        iCursor.Refuse();
        return false;
    }
    CopyUnits(units, count, out);
    text = out;
    return true;
}

bool ComRpc_Decoder::GetGuid(GUID& guid)
{
    guid = GUID{};
    // The single reads go unchecked because a cursor that has come up short stays so; one test at
    // the end covers all four.
    GetU32(guid.Data1);
    GetU16(guid.Data2);
    GetU16(guid.Data3);
    iCursor.ReadBytes(guid.Data4, 8);
    if (iCursor.IsShort()) {
        guid = GUID{};
        return false;
    }
    return true;
}

bool ComRpc_Decoder::GetCount(uint32_t expected)
{
    uint32_t count = 0;
    if (!GetU32(count))
        return false;
    if (count != expected) {
        iCursor.Refuse();
        return false;
    }
    return true;
}

// `value` must come in initialised. Its type is set only after the payload was read, so a failure
// never leaves a type without its value.
bool ComRpc_Decoder::GetScalar(VARTYPE vt, VARIANT& value)
{
    switch (ScalarWidth(vt)) {
    case 0:
        break;
    case 1:
        GetU8(value.bVal);
        break;
    case 2:
        GetU16(value.uiVal);
        break;
    case 4:
        GetU32(value.ulVal);
        break;
    case 8:
        GetU64(value.ullVal);
        break;
    default:
        iCursor.Refuse();
        break;
    }
    if (iCursor.IsShort()) {
        VariantInit(&value);
        return false;
    }
    value.vt = vt;
    return true;
}

bool ComRpc_Decoder::GetVariant(VARIANT& value)
{
    // Initialises without freeing, so a value the caller still held here would leak.
    VariantInit(&value);
    uint16_t vt = 0;
    if (!GetU16(vt))
        return false;
    if (vt & VT_ARRAY) {
        const VARTYPE element = static_cast<VARTYPE>(vt & ~VT_ARRAY);
        SAFEARRAY* array = nullptr;
        // GetArray runs only for a type that passes the test. The refusal below is needed for a
        // type that does not, as nothing has marked the cursor yet.
        if (!IsArrayElementType(element) || !GetArray(element, array)) {
            iCursor.Refuse();
            return false;
        }
        value.vt = vt;
        value.parray = array;
        return true;
    }
    if (vt == VT_BSTR) {
        BSTR text = nullptr;
        if (!GetBstr(text))
            return false;
        value.vt = VT_BSTR;
        value.bstrVal = text;
        return true;
    }
    return GetScalar(vt, value);
}

bool ComRpc_Decoder::GetArray(VARTYPE elementType, SAFEARRAY*& array)
{
    array = nullptr;
    uint32_t count = 0;
    int32_t lowerBound = 0;
    GetU32(count);
    GetI32(lowerBound);
    if (iCursor.IsShort())
        return false;
    // Each element takes at least two bytes (a VARIANT's vt, a scalar of two
    // or more, a string's count of four) except the one-byte scalars.
    const size_t least = ScalarWidth(elementType) == 1 ? 1 : 2;
    // A coarse bound that limits the allocation, not an exact fit: with 100 bytes left, a VT_I4
    // array of up to 50 elements passes although only 25 are there. The loop below then runs short
    // and the array is destroyed.
    if (count > iCursor.Remaining() / least) {
        iCursor.Refuse();
        return false;
    }
    SAFEARRAY* out = SafeArrayCreateVector(elementType, lowerBound, count);
    if (!out) {
        iCursor.Refuse();
        return false;
    }
    auto* data = static_cast<uint8_t*>(out->pvData);
    // Stops at the first element that fails. The array is destroyed then with the rest unread,
    // which relies on new elements starting out empty.
    for (uint32_t i = 0; i < count && !iCursor.IsShort(); ++i) {
        if (elementType == VT_BSTR) {
            GetBstr(reinterpret_cast<BSTR*>(data)[i]);
        } else if (elementType == VT_VARIANT) {
            VARIANT& element = reinterpret_cast<VARIANT*>(data)[i];
            uint16_t vt = 0;
            GetU16(vt);
            // The elements are decoded here, not through GetVariant, so an array inside an array
            // is refused instead of followed and the depth does not depend on the input.
            if (vt & VT_ARRAY) {
                iCursor.Refuse();
            } else if (vt == VT_BSTR) {
                BSTR text = nullptr;
                // The element gets its type only once the string exists, so destroying the array
                // never meets a VT_BSTR with nothing read behind it.
                if (GetBstr(text)) {
                    element.vt = VT_BSTR;
                    element.bstrVal = text;
                }
            } else if (!iCursor.IsShort()) {
                GetScalar(vt, element);
            }
        } else {
            const int width = ScalarWidth(elementType);
            iCursor.ReadBytes(data + static_cast<size_t>(i) * width, static_cast<size_t>(width));
        }
    }
    if (iCursor.IsShort()) {
        // Frees the strings and variants already read along with the array, so the caller has
        // nothing to clean up.
        SafeArrayDestroy(out);
        return false;
    }
    array = out;
    return true;
}
