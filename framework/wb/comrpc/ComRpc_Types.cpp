// The structures of the OPC and data-transfer interfaces on the wire.
#include "ComRpc_Types.h"

#include <cstring>
#include <string>

namespace {

// A value read field by field: on the first failure the fields made so far
// are freed and the value is left empty.
template <class T>
bool Finish(ComRpc_Decoder& in, T& value, void (*clear)(T&))
{
    if (!in.Failed())
        return true;
    clear(value);
    return false;
}

bool GetBool(ComRpc_Decoder& in, BOOL& value) { return in.GetI32(value); }

} // namespace

void ComRpc_PutFileTime(ComRpc_Encoder& out, const FILETIME& time)
{
    out.PutU64(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

bool ComRpc_GetFileTime(ComRpc_Decoder& in, FILETIME& time)
{
    uint64_t ticks = 0;
    const bool ok = in.GetU64(ticks);
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ok;
}

void ComRpc_PutBlob(ComRpc_Encoder& out, DWORD size, const BYTE* blob)
{
    if (blob == nullptr)
        size = 0;
    out.PutU32(size);
    out.PutBytes(blob, size);
}

bool ComRpc_GetBlob(ComRpc_Decoder& in, DWORD& size, BYTE*& blob)
{
    size = 0;
    blob = nullptr;
    uint32_t count = 0;
    if (!in.GetU32(count))
        return false;
    if (count == 0)
        return true;
    if (count > in.Remaining()) {
        in.Refuse();
        return false;
    }
    auto* bytes = static_cast<BYTE*>(CoTaskMemAlloc(count));
    if (bytes == nullptr || !in.GetBytes(bytes, count)) {
        CoTaskMemFree(bytes);
        in.Refuse();
        return false;
    }
    size = count;
    blob = bytes;
    return true;
}

void ComRpc_PutFormat(ComRpc_Encoder& out, const FORMATETC& format)
{
    char name[256];
    const int length = format.cfFormat >= kFirstClipboardFormat
                           ? GetClipboardFormatName(format.cfFormat, name, sizeof name)
                           : 0;
    if (length > 0) {
        std::u16string text(name, name + length);
        out.PutString(text.c_str());
    } else {
        out.PutString(nullptr);
    }
    out.PutU16(format.cfFormat);
    out.PutU32(format.dwAspect);
    out.PutI32(format.lindex);
    out.PutU32(format.tymed);
}

bool ComRpc_GetFormat(ComRpc_Decoder& in, FORMATETC& format)
{
    format = FORMATETC{0, nullptr, 0, 0, 0};
    LPOLESTR name = nullptr;
    uint16_t number = 0;
    if (!in.GetString(name) || !in.GetU16(number) || !in.GetU32(format.dwAspect) ||
        !in.GetI32(format.lindex) || !in.GetU32(format.tymed)) {
        CoTaskMemFree(name);
        format = FORMATETC{0, nullptr, 0, 0, 0};
        return false;
    }
    if (name == nullptr) {
        format.cfFormat = number;
        return true;
    }
    std::string narrow;
    bool fits = true;
    for (const OLECHAR* unit = name; *unit != 0; ++unit) {
        fits = fits && *unit < 0x80;
        narrow.push_back(static_cast<char>(*unit));
    }
    CoTaskMemFree(name);
    const UINT registered = fits ? RegisterClipboardFormat(narrow.c_str()) : 0;
    if (registered == 0) {
        format = FORMATETC{0, nullptr, 0, 0, 0};
        in.Refuse();
        return false;
    }
    format.cfFormat = static_cast<CLIPFORMAT>(registered);
    return true;
}

bool ComRpc_PutMedium(ComRpc_Encoder& out, const STGMEDIUM& medium)
{
    if (medium.tymed == TYMED_NULL) {
        out.PutU32(TYMED_NULL);
        return true;
    }
    if (medium.tymed != TYMED_HGLOBAL)
        return false;
    out.PutU32(TYMED_HGLOBAL);
    if (medium.hGlobal == nullptr) {
        out.PutU32(0);
        return true;
    }
    const size_t size = WB_GlobalSize(medium.hGlobal);
    if (size > kComRpcMaxBody)
        return false;
    out.PutU32(static_cast<uint32_t>(size));
    out.PutBytes(WB_GlobalLock(medium.hGlobal), size);
    WB_GlobalUnlock(medium.hGlobal);
    return true;
}

bool ComRpc_GetMedium(ComRpc_Decoder& in, STGMEDIUM& medium)
{
    medium = STGMEDIUM{TYMED_NULL, nullptr, nullptr};
    uint32_t tymed = 0;
    if (!in.GetU32(tymed))
        return false;
    if (tymed == TYMED_NULL)
        return true;
    uint32_t size = 0;
    if (tymed != TYMED_HGLOBAL || !in.GetU32(size) || size > in.Remaining()) {
        in.Refuse();
        return false;
    }
    WB_HGLOBAL block = WB_GlobalAlloc(WB_GMEM_MOVEABLE, size);
    if (block == nullptr) {
        in.Refuse();
        return false;
    }
    void* bytes = WB_GlobalLock(block);
    const bool ok = in.GetBytes(bytes, size);
    WB_GlobalUnlock(block);
    if (!ok) {
        WB_GlobalFree(block);
        return false;
    }
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = block;
    return true;
}

void ComRpc_PutItemDef(ComRpc_Encoder& out, const OPCITEMDEF& def)
{
    out.PutString(def.szAccessPath);
    out.PutString(def.szItemID);
    out.PutI32(def.bActive);
    out.PutU32(def.hClient);
    ComRpc_PutBlob(out, def.dwBlobSize, def.pBlob);
    out.PutU16(def.vtRequestedDataType);
    out.PutU16(def.wReserved);
}

size_t ComRpc_ItemDefSize(const OPCITEMDEF& def)
{
    const size_t blob = def.pBlob != nullptr ? def.dwBlobSize : 0;
    return ComRpc_Encoder::StringSize(def.szAccessPath) + ComRpc_Encoder::StringSize(def.szItemID) + 4 + 4 +
           4 + blob + 2 + 2;
}

namespace {

// An item definition whose strings `getString` reads; `clear` undoes a
// failed read.
bool GetItemDefWith(ComRpc_Decoder& in, OPCITEMDEF& def,
                    bool (ComRpc_Decoder::*getString)(LPOLESTR&), void (*clear)(OPCITEMDEF&))
{
    def = OPCITEMDEF{};
    (in.*getString)(def.szAccessPath) && (in.*getString)(def.szItemID) &&
        GetBool(in, def.bActive) && in.GetU32(def.hClient) &&
        ComRpc_GetBlob(in, def.dwBlobSize, def.pBlob) && in.GetU16(def.vtRequestedDataType) &&
        in.GetU16(def.wReserved);
    return Finish(in, def, clear);
}

} // namespace

bool ComRpc_GetItemDef(ComRpc_Decoder& in, OPCITEMDEF& def)
{
    return GetItemDefWith(in, def, &ComRpc_Decoder::GetString, &ComRpc_ClearItemDef);
}

void ComRpc_ClearItemDef(OPCITEMDEF& def)
{
    CoTaskMemFree(def.szAccessPath);
    CoTaskMemFree(def.szItemID);
    CoTaskMemFree(def.pBlob);
    def = OPCITEMDEF{};
}

bool ComRpc_GetItemDefInBody(ComRpc_Decoder& in, OPCITEMDEF& def)
{
    return GetItemDefWith(in, def, &ComRpc_Decoder::GetStringInBody, &ComRpc_ClearItemDefInBody);
}

void ComRpc_ClearItemDefInBody(OPCITEMDEF& def)
{
    CoTaskMemFree(def.pBlob);
    def = OPCITEMDEF{};
}

void ComRpc_PutItemResult(ComRpc_Encoder& out, const OPCITEMRESULT& result)
{
    out.PutU32(result.hServer);
    out.PutU16(result.vtCanonicalDataType);
    out.PutU16(result.wReserved);
    out.PutU32(result.dwAccessRights);
    ComRpc_PutBlob(out, result.dwBlobSize, result.pBlob);
}

bool ComRpc_GetItemResult(ComRpc_Decoder& in, OPCITEMRESULT& result)
{
    result = OPCITEMRESULT{};
    in.GetU32(result.hServer) && in.GetU16(result.vtCanonicalDataType) &&
        in.GetU16(result.wReserved) && in.GetU32(result.dwAccessRights) &&
        ComRpc_GetBlob(in, result.dwBlobSize, result.pBlob);
    return Finish(in, result, &ComRpc_ClearItemResult);
}

void ComRpc_ClearItemResult(OPCITEMRESULT& result)
{
    CoTaskMemFree(result.pBlob);
    result = OPCITEMRESULT{};
}

bool ComRpc_PutItemState(ComRpc_Encoder& out, const OPCITEMSTATE& state)
{
    const size_t mark = out.Size();
    // The time's u64 is its low and its high word, each little-endian.
    out.PutRun(Sys_U32LE{state.hClient}, Sys_U32LE{state.ftTimeStamp.dwLowDateTime},
               Sys_U32LE{state.ftTimeStamp.dwHighDateTime}, Sys_U16LE{state.wQuality},
               Sys_U16LE{state.wReserved});
    if (out.PutVariant(state.vDataValue))
        return true;
    out.CutBack(mark);
    return false;
}

size_t ComRpc_ItemStateSize(const OPCITEMSTATE& state)
{
    return 4 + 8 + 2 + 2 + ComRpc_Encoder::VariantSize(state.vDataValue);
}

bool ComRpc_GetItemState(ComRpc_Decoder& in, OPCITEMSTATE& state)
{
    state = OPCITEMSTATE{};
    Sys_ReadCursor head = in.GetRun(16);
    head.ReadU32LE(state.hClient);
    head.ReadU32LE(state.ftTimeStamp.dwLowDateTime);
    head.ReadU32LE(state.ftTimeStamp.dwHighDateTime);
    head.ReadU16LE(state.wQuality);
    head.ReadU16LE(state.wReserved);
    if (head.IsShort()) {
        ComRpc_ClearItemState(state);
        return false;
    }
    in.GetVariant(state.vDataValue);
    return Finish(in, state, &ComRpc_ClearItemState);
}

void ComRpc_ClearItemState(OPCITEMSTATE& state)
{
    VariantClear(&state.vDataValue);
    state = OPCITEMSTATE{};
    VariantInit(&state.vDataValue);
}

bool ComRpc_PutItemAttributes(ComRpc_Encoder& out, const OPCITEMATTRIBUTES& attributes)
{
    const size_t mark = out.Size();
    out.PutString(attributes.szAccessPath);
    out.PutString(attributes.szItemID);
    out.PutI32(attributes.bActive);
    out.PutU32(attributes.hClient);
    out.PutU32(attributes.hServer);
    out.PutU32(attributes.dwAccessRights);
    ComRpc_PutBlob(out, attributes.dwBlobSize, attributes.pBlob);
    out.PutU16(attributes.vtRequestedDataType);
    out.PutU16(attributes.vtCanonicalDataType);
    out.PutU32(attributes.dwEUType);
    if (out.PutVariant(attributes.vEUInfo))
        return true;
    out.CutBack(mark);
    return false;
}

bool ComRpc_GetItemAttributes(ComRpc_Decoder& in, OPCITEMATTRIBUTES& attributes)
{
    attributes = OPCITEMATTRIBUTES{};
    VariantInit(&attributes.vEUInfo);
    uint32_t euType = 0;
    in.GetString(attributes.szAccessPath) && in.GetString(attributes.szItemID) &&
        GetBool(in, attributes.bActive) && in.GetU32(attributes.hClient) &&
        in.GetU32(attributes.hServer) && in.GetU32(attributes.dwAccessRights) &&
        ComRpc_GetBlob(in, attributes.dwBlobSize, attributes.pBlob) &&
        in.GetU16(attributes.vtRequestedDataType) && in.GetU16(attributes.vtCanonicalDataType) &&
        in.GetU32(euType) && in.GetVariant(attributes.vEUInfo);
    attributes.dwEUType = static_cast<OPCEUTYPE>(euType);
    return Finish(in, attributes, &ComRpc_ClearItemAttributes);
}

void ComRpc_ClearItemAttributes(OPCITEMATTRIBUTES& attributes)
{
    CoTaskMemFree(attributes.szAccessPath);
    CoTaskMemFree(attributes.szItemID);
    CoTaskMemFree(attributes.pBlob);
    VariantClear(&attributes.vEUInfo);
    attributes = OPCITEMATTRIBUTES{};
    VariantInit(&attributes.vEUInfo);
}

void ComRpc_PutServerStatus(ComRpc_Encoder& out, const OPCSERVERSTATUS& status)
{
    ComRpc_PutFileTime(out, status.ftStartTime);
    ComRpc_PutFileTime(out, status.ftCurrentTime);
    ComRpc_PutFileTime(out, status.ftLastUpdateTime);
    out.PutU32(status.dwServerState);
    out.PutU32(status.dwGroupCount);
    out.PutU32(status.dwBandWidth);
    out.PutU16(status.wMajorVersion);
    out.PutU16(status.wMinorVersion);
    out.PutU16(status.wBuildNumber);
    out.PutU16(status.wReserved);
    out.PutString(status.szVendorInfo);
}

bool ComRpc_GetServerStatus(ComRpc_Decoder& in, OPCSERVERSTATUS& status)
{
    status = OPCSERVERSTATUS{};
    uint32_t state = 0;
    ComRpc_GetFileTime(in, status.ftStartTime) && ComRpc_GetFileTime(in, status.ftCurrentTime) &&
        ComRpc_GetFileTime(in, status.ftLastUpdateTime) && in.GetU32(state) &&
        in.GetU32(status.dwGroupCount) && in.GetU32(status.dwBandWidth) &&
        in.GetU16(status.wMajorVersion) && in.GetU16(status.wMinorVersion) &&
        in.GetU16(status.wBuildNumber) && in.GetU16(status.wReserved) &&
        in.GetString(status.szVendorInfo);
    status.dwServerState = static_cast<OPCSERVERSTATE>(state);
    return Finish(in, status, &ComRpc_ClearServerStatus);
}

void ComRpc_ClearServerStatus(OPCSERVERSTATUS& status)
{
    CoTaskMemFree(status.szVendorInfo);
    status = OPCSERVERSTATUS{};
}
