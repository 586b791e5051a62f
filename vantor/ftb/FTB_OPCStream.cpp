// The OPC DA 1.0 data streams.
#include "FTB_OPCStream.h"

#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "wb/ole/Ole.h"

namespace {

constexpr size_t kGroupHeaderSize = 20;
constexpr size_t kItemHeaderSize = 12;
constexpr size_t kItemHeaderTimeSize = 20;
constexpr size_t kValueImageSize = 16;
constexpr size_t kDescriptorSize = 24;
constexpr size_t kWriteHeaderSize = 16;
constexpr size_t kWriteItemSize = 8;
// The slot of a string element in the stream's element data.
constexpr ULONG kStringSlotSize = 4;

using Writer = Sys_ByteCursor<uint8_t>;

// The bytes of the value field a type fills; pointers and strings none.
size_t ScalarSize(VARTYPE type)
{
    return type == VT_BSTR || type == VT_VARIANT ? 0 : Ole_ElementSize(type);
}

size_t StringSize(BSTR text) { return 4 + SysStringByteLen(text) + 2; }

// An array the stream can describe: one dimension, data present.
bool DescribableArray(const VARIANT& value)
{
    return (value.vt & VT_ARRAY) != 0 && (value.vt & VT_BYREF) == 0 && value.parray != nullptr &&
           value.parray->cDims == 1;
}

ULONG ElementSlotSize(const SAFEARRAY& array, VARTYPE elementType)
{
    if (elementType == VT_BSTR)
        return kStringSlotSize;
    return elementType == VT_VARIANT ? static_cast<ULONG>(kValueImageSize) : array.cbElements;
}

void WriteImage(Writer& out, const VARIANT& value)
{
    out.WriteU16LE(value.vt);
    out.WriteZeros(6);
    // Only the bytes of the type's own field; the rest, pointers included,
    // are zero so that the image is the same in every process.
    uint8_t bytes[8] = {};
    if ((value.vt & (VT_ARRAY | VT_BYREF)) == 0)
        std::memcpy(bytes, &value.llVal, ScalarSize(value.vt));
    out.WriteBytes(bytes, sizeof bytes);
}

void WriteString(Writer& out, BSTR text)
{
    const UINT length = SysStringByteLen(text);
    out.WriteU32LE(length);
    if (length != 0)
        out.WriteBytes(text, length);
    out.WriteZeros(2);
}

void WriteArray(Writer& out, const SAFEARRAY& array, VARTYPE elementType)
{
    const ULONG slot = ElementSlotSize(array, elementType);
    const ULONG count = array.rgsabound[0].cElements;
    out.WriteU16LE(array.cDims);
    out.WriteU16LE(array.fFeatures);
    out.WriteU32LE(slot);
    out.WriteU32LE(0); // locks
    out.WriteU32LE(0); // data pointer
    out.WriteU32LE(count);
    out.WriteU32LE(static_cast<uint32_t>(array.rgsabound[0].lLbound));
    if (elementType == VT_BSTR) {
        out.WriteZeros(static_cast<size_t>(slot) * count);
        auto* strings = static_cast<BSTR*>(array.pvData);
        for (ULONG i = 0; i < count; ++i)
            WriteString(out, strings[i]);
    } else if (elementType == VT_VARIANT) {
        // Elements as fixed images too; nothing of theirs follows.
        auto* elements = static_cast<VARIANT*>(array.pvData);
        for (ULONG i = 0; i < count; ++i)
            WriteImage(out, elements[i]);
    } else {
        out.WriteBytes(array.pvData, static_cast<size_t>(slot) * count);
    }
}

void WriteValue(Writer& out, const VARIANT& value)
{
    WriteImage(out, value);
    const VARTYPE elementType = value.vt & VT_TYPEMASK;
    if (value.vt == VT_BSTR)
        WriteString(out, value.bstrVal);
    else if (DescribableArray(value))
        WriteArray(out, *value.parray, elementType);
}

// A block of `size` bytes filled by `fill`, handed over locked once.
template <class Fill>
HRESULT BuildBlock(size_t size, WB_HGLOBAL& block, Fill&& fill)
{
    block = nullptr;
    WB_SharedMem memory;
    auto* bytes = static_cast<uint8_t*>(memory.Alloc(size));
    if (bytes == nullptr)
        return E_OUTOFMEMORY;
    Writer out(bytes, size);
    fill(out);
    // Sizes are counted before the bytes are written: they always agree.
    KO_ASSERT(!out.IsShort() && out.Remaining() == 0, 0x6102);
    block = memory.Detach();
    return S_OK;
}

} // namespace

UINT FTB_FormatData()
{
    static const UINT format = RegisterClipboardFormat("OPCSTMFORMATDATA");
    return format;
}

UINT FTB_FormatDataTime()
{
    static const UINT format = RegisterClipboardFormat("OPCSTMFORMATDATATIME");
    return format;
}

UINT FTB_FormatWriteComplete()
{
    static const UINT format = RegisterClipboardFormat("OPCSTMFORMATWRITECOMPLETE");
    return format;
}

size_t FTB_StreamValueSize(const VARIANT& value)
{
    size_t size = kValueImageSize;
    if (value.vt == VT_BSTR)
        return size + StringSize(value.bstrVal);
    if (!DescribableArray(value))
        return size;
    const SAFEARRAY& array = *value.parray;
    const VARTYPE elementType = value.vt & VT_TYPEMASK;
    const ULONG count = array.rgsabound[0].cElements;
    const ULONG slot = ElementSlotSize(array, elementType);
    size += kDescriptorSize + static_cast<size_t>(slot) * count;
    if (elementType == VT_BSTR) {
        auto* strings = static_cast<BSTR*>(array.pvData);
        for (ULONG i = 0; i < count; ++i)
            size += StringSize(strings[i]);
    }
    return size;
}

HRESULT FTB_BuildDataStream(bool withTime, OPCHANDLE clientGroup, DWORD transactionId,
                            std::span<const FTB_StreamItem> items, WB_HGLOBAL& block)
{
    const size_t headerSize = withTime ? kItemHeaderTimeSize : kItemHeaderSize;
    size_t size = kGroupHeaderSize + headerSize * items.size();
    for (const FTB_StreamItem& item : items)
        size += FTB_StreamValueSize(*item.value);
    return BuildBlock(size, block, [&](Writer& out) {
        out.WriteU32LE(static_cast<uint32_t>(size));
        out.WriteU32LE(static_cast<uint32_t>(items.size()));
        out.WriteU32LE(clientGroup);
        out.WriteU32LE(transactionId);
        out.WriteU32LE(0);
        size_t offset = kGroupHeaderSize + headerSize * items.size();
        for (const FTB_StreamItem& item : items) {
            out.WriteU32LE(item.clientHandle);
            out.WriteU32LE(static_cast<uint32_t>(offset));
            out.WriteU16LE(item.quality);
            out.WriteU16LE(0);
            if (withTime) {
                out.WriteU32LE(item.timeStamp.dwLowDateTime);
                out.WriteU32LE(item.timeStamp.dwHighDateTime);
            }
            offset += FTB_StreamValueSize(*item.value);
        }
        for (const FTB_StreamItem& item : items)
            WriteValue(out, *item.value);
    });
}

HRESULT FTB_BuildWriteCompleteStream(OPCHANDLE clientGroup, DWORD transactionId, DWORD count,
                                     const OPCHANDLE* clientHandles, const HRESULT* results,
                                     WB_HGLOBAL& block)
{
    bool failed = false;
    for (DWORD i = 0; i < count; ++i)
        failed = failed || FAILED(results[i]);
    const size_t size = kWriteHeaderSize + kWriteItemSize * count;
    return BuildBlock(size, block, [&](Writer& out) {
        out.WriteU32LE(count);
        out.WriteU32LE(clientGroup);
        out.WriteU32LE(transactionId);
        out.WriteU32LE(failed ? 1 : 0);
        for (DWORD i = 0; i < count; ++i) {
            out.WriteU32LE(clientHandles[i]);
            out.WriteU32LE(static_cast<uint32_t>(results[i]));
        }
    });
}

// Notes
// 1. The streams were once memory images of a 32-bit process: the 16-byte
//    VARIANT and the 24-byte SAFEARRAY descriptor as they stood in memory,
//    pointers included. The images here keep those sizes and offsets but
//    are fixed: every pointer field is 0 and the value bytes that a type
//    does not fill are 0, so the bytes of a stream are the same in every
//    process. A reader uses the sizes, counts and the data that follows.
