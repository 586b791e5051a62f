// ComRpc_Wire: the bytes of the local-server transport. Both ends of a
// connection exchange frames of a 16-byte head and a body; every word is in
// host byte order, read and written with the framework's Sys_ByteCursor
// (note 1 lists the layout).
#ifndef COMRPC_WIRE_H
#define COMRPC_WIRE_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "Ole.h"
#include "Sys_ByteCursor.h"

constexpr size_t kComRpcHeadSize = 16;
constexpr uint32_t kComRpcMaxBody = 16u * 1024u * 1024u;
// The string count that stands for a null string.
constexpr uint32_t kComRpcNullString = 0xFFFFFFFFu;
// Target 1 of every connection is the class factory; 0 is a null interface.
constexpr uint32_t kComRpcNullTarget = 0;
constexpr uint32_t kComRpcFactoryTarget = 1;

// The bytes of a body. Growing one leaves the new bytes as they are, not
// zeroed: each is written once, by the encoder or by the read of a frame,
// and a body of megabytes (the items of a large AddItems or Read) is not
// cleared first in a pass of its own (note 4).
template <class T>
struct ComRpc_RawAllocator : std::allocator<T>
{
    template <class U>
    struct rebind
    {
        using other = ComRpc_RawAllocator<U>;
    };
    ComRpc_RawAllocator() = default;
    template <class U>
    ComRpc_RawAllocator(const ComRpc_RawAllocator<U>&) noexcept
    {
    }
    // Default-initialised: nothing for a byte.
    template <class U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};
using ComRpc_Bytes = std::vector<uint8_t, ComRpc_RawAllocator<uint8_t>>;

enum class ComRpc_Kind : uint16_t { Call = 1, Reply = 2, Release = 3 };

struct ComRpc_Head {
    uint32_t bodyLength = 0;
    uint16_t kind = 0;
    uint16_t method = 0;
    uint32_t callId = 0;
    uint32_t target = 0;
};

enum class ComRpc_HeadStatus { Ok, Short, BodyTooLong, UnknownKind };

// Reads one head; Short when fewer than 16 bytes remain (nothing consumed
// then is of use). A body above 16 MiB or a kind other than 1 to 3 is
// reported after the 16 bytes were taken.
ComRpc_HeadStatus ComRpc_ReadHead(Sys_ReadCursor& cursor, ComRpc_Head& head);

// Builds a body (and, with PutHead/FinishFrame, a whole frame) by appending;
// each field is written through a Sys_WriteCursor over the bytes it adds.
class ComRpc_Encoder
{
public:
    // Reserves the head; FinishFrame fills it in with the body's length.
    void PutHead(const ComRpc_Head& head);
    void FinishFrame();

    void PutU8(uint8_t value) { Grow(1).WriteU8(value); }
    void PutU16(uint16_t value) { Grow(2).WriteU16LE(value); }
    void PutU32(uint32_t value) { Grow(4).WriteU32LE(value); }
    void PutU64(uint64_t value) { Grow(8).WriteU64LE(value); }
    void PutI16(int16_t value) { PutU16(static_cast<uint16_t>(value)); }
    void PutI32(int32_t value) { PutU32(static_cast<uint32_t>(value)); }
    void PutI64(int64_t value) { PutU64(static_cast<uint64_t>(value)); }
    void PutF32(float value);
    void PutF64(double value);
    // A null text is written as the null count; otherwise the units up to
    // (not including) the terminating zero.
    void PutString(const OLECHAR* text);
    // The bytes PutString writes for `text`.
    static size_t StringSize(const OLECHAR* text) { return 4 + 2 * size_t{Units(text)}; }
    // The `count` units of `text` and a zero unit, without a count (the
    // text area of a block of items).
    void PutTerminated(const OLECHAR* text, uint32_t count);
    // A BSTR by its own length (so embedded zeros travel); null as null.
    void PutBstr(BSTR text);
    // The units of `text` before its terminating zero (0 for null).
    static uint32_t Units(const OLECHAR* text);
    void PutGuid(const GUID& guid);
    // False (nothing written for the value) for a type the wire does not
    // carry (note 2).
    bool PutVariant(const VARIANT& value);
    // The bytes PutVariant writes for `value`; for an array only its type's
    // (the least).
    static size_t VariantSize(const VARIANT& value);
    // The count of an array that follows.
    void PutCount(uint32_t count) { PutU32(count); }
    // Room for at least `count` more bytes in one growth: a long array
    // whose least size is known grows its buffer once, not by doubling
    // (each doubling copies). A little more than asked: the
    // flags and numbers that follow an array (the outs a call asks for)
    // must not double a buffer of megabytes.
    void Reserve(size_t count)
    {
        if (iBytes.size() - iSize < count)
            iBytes.resize(iSize + count + kReserveSlack);
    }
    // A run of fixed fields (Sys_U16LE, Sys_U32LE, ...) with one room check.
    template <class... Field>
    void PutRun(const Field&... fields)
    {
        Grow((size_t{0} + ... + sys_bytes::Size(fields))).WriteFields(fields...);
    }
    // Raw bytes (the contents of a blob or a medium, or another body).
    void PutBytes(const void* bytes, size_t count);

    // The bytes written so far (the room behind them is let go).
    const ComRpc_Bytes& Bytes() const
    {
        iBytes.resize(iSize);
        return iBytes;
    }
    // The bytes written, the encoder left empty.
    ComRpc_Bytes Take()
    {
        iBytes.resize(iSize);
        ComRpc_Bytes bytes = std::move(iBytes);
        iBytes.clear();
        iSize = 0;
        return bytes;
    }
    size_t Size() const { return iSize; }
    // Drops what was written after the first `size` bytes (a value that
    // turned out not to go onto the wire).
    void CutBack(size_t size)
    {
        if (size < iSize)
            iSize = size;
    }

private:
    // The `count` bytes appended next; the room grows by doubling (note 4).
    Sys_WriteCursor Grow(size_t count)
    {
        const size_t at = iSize;
        if (iBytes.size() - at < count)
            MakeRoom(count);
        iSize = at + count;
        return Sys_WriteCursor(iBytes.data() + at, count);
    }
    void MakeRoom(size_t count);
    void PutUnits(const OLECHAR* text, uint32_t count);
    void WriteUnits(const OLECHAR* text, uint32_t count);
    bool PutArray(const SAFEARRAY* array, VARTYPE elementType);

    static constexpr size_t kReserveSlack = 64;

    // The bytes written are the first iSize; the rest is room.
    mutable ComRpc_Bytes iBytes;
    size_t iSize = 0;
    size_t iHeadAt = SIZE_MAX;
};

// Reads the arguments of one body. Every take is checked; the first that
// does not fit or does not decode refuses the rest, and Finished tells
// whether the whole body was read exactly. What a failed read had begun to
// make is freed again, and its output is left empty.
class ComRpc_Decoder
{
public:
    ComRpc_Decoder(const uint8_t* body, size_t size) : iCursor(body, size) {}

    bool GetU8(uint8_t& value) { return iCursor.ReadU8(value); }
    bool GetU16(uint16_t& value) { return iCursor.ReadU16LE(value); }
    bool GetU32(uint32_t& value) { return iCursor.ReadU32LE(value); }
    bool GetU64(uint64_t& value) { return iCursor.ReadU64LE(value); }
    bool GetI16(int16_t& value);
    bool GetI32(int32_t& value);
    bool GetI64(int64_t& value);
    bool GetF32(float& value);
    bool GetF64(double& value);
    // A string in task memory (CoTaskMemAlloc), zero-terminated; null for
    // the null count.
    bool GetString(LPOLESTR& text);
    // `count` UTF-16 units, as they are, into `out` (the text area of a
    // block of items: one copy for all of its strings).
    bool GetUnits(OLECHAR* out, uint32_t count);
    bool GetBstr(BSTR& text);
    bool GetGuid(GUID& guid);
    // `value` is overwritten (VT_EMPTY on failure; it owned nothing before).
    bool GetVariant(VARIANT& value);
    // The count of an array, which must equal the method's count argument.
    bool GetCount(uint32_t expected);
    // Raw bytes: `count` of them into `out`.
    bool GetBytes(void* out, size_t count) { return iCursor.ReadBytes(out, count); }
    // The next `count` bytes as a cursor of their own, for a run of fixed
    // fields checked once; short (and this decoder refused) when they are
    // not all there.
    Sys_ReadCursor GetRun(size_t count)
    {
        const uint8_t* bytes = iCursor.Take(count);
        Sys_ReadCursor run(bytes, bytes != nullptr ? count : 0);
        if (bytes == nullptr)
            run.Refuse();
        return run;
    }
    // The bytes not read yet (a count is checked against them before
    // anything is allocated, note 3).
    size_t Remaining() const { return iCursor.IsShort() ? 0 : iCursor.Remaining(); }

    void Refuse() { iCursor.Refuse(); }
    bool Failed() const { return iCursor.IsShort(); }
    // Every field was there and no byte is left over.
    bool Finished() const { return !iCursor.IsShort() && iCursor.Remaining() == 0; }

private:
    bool GetStringUnits(uint32_t& count, const uint8_t*& units);
    // A signed or floating value read as the unsigned word of its width.
    template <class T>
    bool GetAs(T& value)
    {
        using Word = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
        Word word = 0;
        bool ok = false;
        if constexpr (sizeof(T) == 2)
            ok = GetU16(word);
        else if constexpr (sizeof(T) == 4)
            ok = GetU32(word);
        else
            ok = GetU64(word);
        value = std::bit_cast<T>(word);
        return ok;
    }
    bool GetScalar(VARTYPE vt, VARIANT& value);
    bool GetArray(VARTYPE elementType, SAFEARRAY*& array);

    Sys_ReadCursor iCursor;
};

// Writes the 16-byte head at the cursor.
bool ComRpc_WriteHead(Sys_WriteCursor& cursor, const ComRpc_Head& head);

// Notes
// 1. Layout. Head: u32 body length (at most 16 MiB), u16 kind (1 call,
//    2 reply, 3 release), u16 method index, u32 call id, u32 target.
//    Arguments follow in the method's declaration order: numbers at their
//    width; a string as a u32 count of UTF-16 units (0xFFFFFFFF for null)
//    and the units; a GUID as its 16 bytes (Data1, Data2, Data3 as words,
//    Data4 as bytes); a VARIANT as u16 vt and its value; an array as a u32
//    count that equals the method's count argument, then the elements.
// 2. VARIANT values: VT_EMPTY and VT_NULL carry nothing; VT_I1, VT_UI1 one
//    byte; VT_I2, VT_UI2, VT_BOOL two; VT_I4, VT_UI4, VT_INT, VT_UINT,
//    VT_R4, VT_ERROR four; VT_I8, VT_UI8, VT_R8, VT_CY, VT_DATE eight;
//    VT_BSTR a string. VT_ARRAY with one of these (or VT_VARIANT) as
//    element type: u32 count, i32 lower bound and the elements; the
//    elements of a VT_VARIANT array are themselves no arrays, which bounds
//    the nesting. Nothing else travels (references, interfaces, decimals).
// 3. A count is checked against the bytes left before anything is
//    allocated, so a body cannot make the reader allocate more than a small
//    multiple of its own size.
// 4. The room is part of the vector (its size, not only its capacity), so
//    that a field costs a compare and its stores: a resize per field made
//    the library zero each field's bytes first, in a call of its own, and
//    the item states of a read went at a third of the speed. Its allocator
//    (ComRpc_RawAllocator) leaves the room as it is: a growth costs no
//    clearing of the bytes that are written next anyway.

#endif
