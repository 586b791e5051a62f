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
    // Looks at the decoder and not at a result passed in, so the readers below can drop the
    // outcome of their chains. They empty the value before reading; fields that were not reached
    // are therefore still null or zero, and `clear` can run on a half-read value.
    if (!in.Failed())
        return true;
    clear(value);
    return false;
}

// The 32-bit value is taken as it comes; a true value other than 1 is not turned into 1.
bool GetBool(ComRpc_Decoder& in, BOOL& value) { return in.GetI32(value); }

} // namespace

void ComRpc_PutFileTime(ComRpc_Encoder& out, const FILETIME& time)
{
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x0000000100000002.
    out.PutU64(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

bool ComRpc_GetFileTime(ComRpc_Decoder& in, FILETIME& time)
{
    uint64_t ticks = 0;
    const bool ok = in.GetU64(ticks);
    // Both words are set even when the read failed, so callers have to go by the returned value
    // and not by the time.
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ok;
}

void ComRpc_PutBlob(ComRpc_Encoder& out, DWORD size, const BYTE* blob)
{
    // A null blob may come with a size that is not 0. Sending that size would announce bytes that
    // do not follow, and the reader would take the next fields for blob data.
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
    // The count comes from the wire, so it is held against the bytes left before memory is
    // requested: a count of 4,000,000,000 with 10 bytes left is refused without an allocation.
    if (count > in.Remaining()) {
        in.Refuse();
        return false;
    }
    // Comes from the COM task allocator because the structures that receive it free it with
    // CoTaskMemFree. `size` and `blob` are set last, so after any failure they are still 0 and
    // null; an empty blob is null too.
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
    // Numbers of registered clipboard formats are handed out at run time and can differ between
    // two systems, so such a format travels with its name. A predefined format, or one whose name
    // cannot be had, is sent with a null name and is known by its number alone.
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
    // `ptd` is set to null and never read, since no target device is written. The format is
    // emptied again on each failure below, so a false result leaves no half-read fields behind.
    format = FORMATETC{0, nullptr, 0, 0, 0};
    LPOLESTR name = nullptr;
    uint16_t number = 0;
    if (!in.GetString(name) || !in.GetU16(number) || !in.GetU32(format.dwAspect) ||
        !in.GetI32(format.lindex) || !in.GetU32(format.tymed)) {
        CoTaskMemFree(name);
        format = FORMATETC{0, nullptr, 0, 0, 0};
        return false;
    }
    // Without a name the number means the same on both sides and is used directly. With a name the
    // sender's number is ignored: a format that is 50000 there may be 50010 here.
    if (name == nullptr) {
        format.cfFormat = number;
        return true;
    }
    std::string narrow;
    bool fits = true;
    for (const OLECHAR* unit = name; *unit != 0; ++unit) {
        // Each unit is cut to one char, which is exact only below 0x80. One larger unit, such as
        // 0x00E9, turns `fits` false for the rest of the loop, and the format is refused instead
        // of being registered under a different name.
        fits = fits && *unit < 0x80;
        narrow.push_back(static_cast<char>(*unit));
    }
    // Freed before the outcome is tested, so that the refusal and the success path share this one
    // release.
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
    // An empty medium is its kind alone, with no size behind it. The reader likewise stops after
    // TYMED_NULL, so neither side can add a field for this case alone.
    if (medium.tymed == TYMED_NULL) {
        out.PutU32(TYMED_NULL);
        return true;
    }
    if (medium.tymed != TYMED_HGLOBAL)
        return false;
    out.PutU32(TYMED_HGLOBAL);
    // A null handle is written like a block of 0 bytes; the receiver cannot tell the two apart.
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
    // Emptied first and filled only at the very end, so after a false result the caller can
    // release the medium or ignore it: it holds no block.
    medium = STGMEDIUM{TYMED_NULL, nullptr, nullptr};
    uint32_t tymed = 0;
    if (!in.GetU32(tymed))
        return false;
    if (tymed == TYMED_NULL)
        return true;
    uint32_t size = 0;
    // The kind is tested before the size is read, because a size follows only for TYMED_HGLOBAL.
    // The size must fit in the bytes left before a block of that size is allocated.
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
    // The block is not in `medium` yet, so it has to be freed here; nobody else knows of it.
    if (!ok) {
        WB_GlobalFree(block);
        return false;
    }
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = block;
    return true;
}

namespace {

// Five 32-bit and two 16-bit fields: 5 * 4 + 2 * 2 = 24 bytes. It has to agree with the record
// written in ComRpc_PutItemDefs and read in ComRpc_ItemDefs::Get.
constexpr size_t kItemDefRecord = 24;
// Three 32-bit and two 16-bit fields: 3 * 4 + 2 * 2 = 16 bytes, as ComRpc_PutItemResults writes
// them.
constexpr size_t kItemResultRecord = 16;

// A blob's bytes as its record counts them (a null blob has none).
uint32_t BlobBytes(DWORD size, const BYTE* blob) { return blob != nullptr ? size : 0; }

// Takes a string of `units` (or null) from the text area at `at`; false
// when it runs past the area or misses its terminating zero.
bool TakeText(OLECHAR* text, size_t textUnits, size_t& at, uint32_t units, LPOLESTR& place)
{
    // The string is not copied; `place` points into the area. `at` never passes textUnits, so the
    // subtraction below cannot wrap, and `>=` keeps room for the zero. With five units "ab", 0,
    // "c", 0: a string of 2 at 0 passes (2 < 5) and moves `at` to 3, then one of 1 passes (1 < 2)
    // and moves it to 5, the end of the area.
    place = nullptr;
    if (units == kComRpcNullString)
        return true;
    if (units >= textUnits - at || text[at + units] != 0)
        return false;
    place = text + at;
    at += size_t{units} + 1;
    return true;
}

// Takes `size` blob bytes from the blob area at `at`; false when they run
// past it.
bool TakeBlob(size_t blobBytes, size_t& at, DWORD size)
{
    // Compared with what is left instead of adding to `at` first; `at` never passes blobBytes, so
    // the difference cannot wrap. A size of 0 passes even at the end.
    if (size > blobBytes - at)
        return false;
    at += size;
    return true;
}

} // namespace

void ComRpc_PutItemDefs(ComRpc_Encoder& out, const OPCITEMDEF* defs, uint32_t count)
{
    // Each string is measured once: the counts go into the records, the
    // units into the area behind them.
    std::vector<uint32_t> units(size_t{count} * 2);
    size_t textUnits = 0, blobBytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const LPCOLESTR texts[2] = {defs[i].szAccessPath, defs[i].szItemID};
        for (int k = 0; k < 2; ++k) {
            // A null string gets a marker in its record and no text, while an empty string has
            // length 0 and still takes one unit for its zero. That keeps the two apart at the
            // receiver.
            const uint32_t n = texts[k] != nullptr ? ComRpc_Encoder::Units(texts[k]) : kComRpcNullString;
            units[size_t{i} * 2 + k] = n;
            if (n != kComRpcNullString)
                textUnits += size_t{n} + 1;
        }
        blobBytes += BlobBytes(defs[i].dwBlobSize, defs[i].pBlob);
    }
    // Header of 12 bytes, records, text at two bytes a unit, blobs. One definition with a null
    // access path, the item ID "AB" and 3 blob bytes has 3 text units and needs 12 + 24 + 6 + 3 =
    // 45 bytes.
    out.Reserve(12 + kItemDefRecord * count + 2 * textUnits + blobBytes);
    out.PutRun(Sys_U32LE{count}, Sys_U32LE{static_cast<uint32_t>(textUnits)},
               Sys_U32LE{static_cast<uint32_t>(blobBytes)});
    for (uint32_t i = 0; i < count; ++i) {
        const OPCITEMDEF& def = defs[i];
        // The access path's length is at 2 * i and the item ID's at 2 * i + 1. The record holds
        // lengths and no offsets, so the reader finds each text and blob by adding up those before
        // it.
        out.PutRun(Sys_U32LE{units[size_t{i} * 2]}, Sys_U32LE{units[size_t{i} * 2 + 1]},
                   Sys_U32LE{static_cast<uint32_t>(def.bActive)}, Sys_U32LE{def.hClient},
                   Sys_U32LE{BlobBytes(def.dwBlobSize, def.pBlob)},
                   Sys_U16LE{def.vtRequestedDataType}, Sys_U16LE{def.wReserved});
    }
    // The order has to be that of the records, access path before item ID, because the reader
    // walks the text area in just that way. Null strings are passed over here as they are there.
    for (uint32_t i = 0; i < count; ++i) {
        if (units[size_t{i} * 2] != kComRpcNullString)
            out.PutTerminated(defs[i].szAccessPath, units[size_t{i} * 2]);
        if (units[size_t{i} * 2 + 1] != kComRpcNullString)
            out.PutTerminated(defs[i].szItemID, units[size_t{i} * 2 + 1]);
    }
    for (uint32_t i = 0; i < count; ++i)
        out.PutBytes(defs[i].pBlob, BlobBytes(defs[i].dwBlobSize, defs[i].pBlob));
}

bool ComRpc_ItemDefs::Get(ComRpc_Decoder& in, uint32_t count)
{
    // The definitions hold plain pointers into iText and iBlobs, so the three are dropped
    // together, here and on failure. For the same reason the definitions are valid only until the
    // next Get or the end of this object.
    iDefs.clear();
    iText.reset();
    iBlobs.reset();
    uint32_t textUnits = 0, blobBytes = 0;
    if (!in.GetCount(count) || !in.GetU32(textUnits) || !in.GetU32(blobBytes))
        return false;
    // The counts are checked against the bytes there before anything is
    // allocated.
    const size_t records = kItemDefRecord * count;
    // The order matters: each test makes the subtraction in the next one valid. With 100 bytes
    // left and a count of 2, the records take 48, so at most 26 text units fit; with 20 units (40
    // bytes), at most 12 blob bytes remain.
    if (count > in.Remaining() / kItemDefRecord ||
        textUnits > (in.Remaining() - records) / 2 ||
        blobBytes > in.Remaining() - records - 2 * size_t{textUnits}) {
        in.Refuse();
        return false;
    }
    Sys_ReadCursor run = in.GetRun(records);
    // At least one element is made in each of the three, so that an empty list still has storage
    // behind it.
    iText.reset(new OLECHAR[textUnits == 0 ? 1 : textUnits]);
    iBlobs.reset(new BYTE[blobBytes == 0 ? 1 : blobBytes]);
    iDefs.resize(count == 0 ? 1 : count);
    size_t textAt = 0, blobAt = 0;
    bool ok = in.GetUnits(iText.get(), textUnits) && in.GetBytes(iBlobs.get(), blobBytes);
    for (uint32_t i = 0; ok && i < count; ++i) {
        OPCITEMDEF& def = iDefs[i];
        uint32_t pathUnits = 0, idUnits = 0, active = 0, blob = 0;
        // These reads are not tested one by one; run.IsShort() after the loop answers for all of
        // them.
        run.ReadU32LE(pathUnits);
        run.ReadU32LE(idUnits);
        run.ReadU32LE(active);
        run.ReadU32LE(def.hClient);
        run.ReadU32LE(blob);
        run.ReadU16LE(def.vtRequestedDataType);
        run.ReadU16LE(def.wReserved);
        def.bActive = static_cast<BOOL>(active);
        def.dwBlobSize = blob;
        // The address is formed from the current position before TakeBlob checks the size and
        // moves on. If that check fails, the definition is thrown away with the others. An empty
        // blob is null.
        def.pBlob = blob != 0 ? iBlobs.get() + blobAt : nullptr;
        ok = TakeText(iText.get(), textUnits, textAt, pathUnits, def.szAccessPath) &&
             TakeText(iText.get(), textUnits, textAt, idUnits, def.szItemID) &&
             TakeBlob(blobBytes, blobAt, blob);
    }
    // Being within bounds is not enough: both areas must be used up exactly. Left-over text or
    // blob bytes mean that the lengths in the records and the totals in the header disagree, and
    // the whole list is refused.
    if (!ok || run.IsShort() || textAt != textUnits || blobAt != blobBytes) {
        in.Refuse();
        iDefs.clear();
        iText.reset();
        iBlobs.reset();
        return false;
    }
    return true;
}

void ComRpc_PutItemResults(ComRpc_Encoder& out, const OPCITEMRESULT* results, uint32_t count)
{
    size_t blobBytes = 0;
    for (uint32_t i = 0; i < count; ++i)
        blobBytes += BlobBytes(results[i].dwBlobSize, results[i].pBlob);
    // The same sum as in ComRpc_ItemResultsSize; a change to the layout has to be made in both
    // places.
    out.Reserve(8 + kItemResultRecord * count + blobBytes);
    out.PutRun(Sys_U32LE{count}, Sys_U32LE{static_cast<uint32_t>(blobBytes)});
    for (uint32_t i = 0; i < count; ++i) {
        const OPCITEMRESULT& result = results[i];
        out.PutRun(Sys_U32LE{result.hServer}, Sys_U16LE{result.vtCanonicalDataType},
                   Sys_U16LE{result.wReserved}, Sys_U32LE{result.dwAccessRights},
                   Sys_U32LE{BlobBytes(result.dwBlobSize, result.pBlob)});
    }
    for (uint32_t i = 0; i < count; ++i)
        out.PutBytes(results[i].pBlob, BlobBytes(results[i].dwBlobSize, results[i].pBlob));
}

size_t ComRpc_ItemResultsSize(const OPCITEMRESULT* results, uint32_t count)
{
    // Two results, one with a blob of 5 bytes, give 8 + 2 * 16 + 5 = 45. Null blobs count as 0
    // whatever their size field says, as they do when written.
    size_t size = 8 + kItemResultRecord * count;
    for (uint32_t i = 0; i < count; ++i)
        size += BlobBytes(results[i].dwBlobSize, results[i].pBlob);
    return size;
}

bool ComRpc_GetItemResults(ComRpc_Decoder& in, uint32_t count, OPCITEMRESULT*& results)
{
    results = nullptr;
    uint32_t blobBytes = 0;
    if (!in.GetCount(count) || !in.GetU32(blobBytes))
        return false;
    const size_t records = kItemResultRecord * count;
    // The count is tested first, so `records` is known to fit when it is subtracted for the test
    // of the blob bytes.
    if (count > in.Remaining() / kItemResultRecord || blobBytes > in.Remaining() - records) {
        in.Refuse();
        return false;
    }
    Sys_ReadCursor run = in.GetRun(records);
    // Records and blobs are read through two cursors, so each result can take its own blob while
    // the records go on in step.
    Sys_ReadCursor blobs = in.GetRun(blobBytes);
    auto* made = static_cast<OPCITEMRESULT*>(
        CoTaskMemAlloc(sizeof(OPCITEMRESULT) * (count == 0 ? 1 : count)));
    if (made == nullptr) {
        in.Refuse();
        return false;
    }
    uint32_t i = 0;
    bool ok = true;
    for (; ok && i < count; ++i) {
        OPCITEMRESULT& result = made[i];
        // The allocated memory is raw. Zeroing each entry before it is read gives it a null pBlob,
        // which the clean-up after the loop relies on.
        result = OPCITEMRESULT{};
        uint32_t blob = 0;
        run.ReadU32LE(result.hServer);
        run.ReadU16LE(result.vtCanonicalDataType);
        run.ReadU16LE(result.wReserved);
        run.ReadU32LE(result.dwAccessRights);
        run.ReadU32LE(blob);
        if (blob == 0)
            continue;
        // The size from the record is tried against the blob run before memory is allocated for
        // it. Each result gets an allocation of its own, since ComRpc_ClearItemResult frees them
        // one at a time.
        const uint8_t* bytes = blobs.Take(blob);
        result.pBlob = bytes != nullptr ? static_cast<BYTE*>(CoTaskMemAlloc(blob)) : nullptr;
        ok = result.pBlob != nullptr;
        if (ok) {
            std::memcpy(result.pBlob, bytes, blob);
            result.dwBlobSize = blob;
        }
    }
    // The loop raises `i` before it tests `ok`, so `i` counts every entry that was initialised,
    // the failed one included. A failure at index 2 of 5 ends with i = 3: entries 0 to 2 are
    // freed, and the raw entries 3 and 4 are not touched.
    if (!ok || run.IsShort() || blobs.IsShort() || blobs.Remaining() != 0) {
        for (uint32_t k = 0; k < i; ++k)
            CoTaskMemFree(made[k].pBlob);
        CoTaskMemFree(made);
        in.Refuse();
        return false;
    }
    results = made;
    return true;
}

void ComRpc_ClearItemResult(OPCITEMRESULT& result)
{
    CoTaskMemFree(result.pBlob);
    result = OPCITEMRESULT{};
}

bool ComRpc_PutItemState(ComRpc_Encoder& out, const OPCITEMSTATE& state)
{
    // The variant may turn out not to be encodable after the head has been written. Cutting back
    // to this mark leaves the encoder as it was, so the caller can go on with something else.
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
    // Client handle, time, quality and reserved word make the 16 bytes that ComRpc_GetItemState
    // takes as one run; the variant adds its own size.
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
    // Tested once for the whole head, and before the variant, so that no variant is read behind a
    // cut-off head.
    if (head.IsShort()) {
        ComRpc_ClearItemState(state);
        return false;
    }
    // The result is not used here because Finish asks the decoder itself and clears the state if
    // the variant failed.
    in.GetVariant(state.vDataValue);
    return Finish(in, state, &ComRpc_ClearItemState);
}

void ComRpc_ClearItemState(OPCITEMSTATE& state)
{
    // The variant has to be cleared before the structure is overwritten, or what it owns would be
    // lost. Afterwards it is initialised again, so the state can be reused or cleared a second
    // time.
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
    // The variant goes last and is the one part whose outcome is tested; if it is refused,
    // everything since the mark is taken back.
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
    // The chain stops at the first failure, and its value is dropped because Finish checks the
    // decoder. The order is that of ComRpc_PutItemAttributes.
    in.GetString(attributes.szAccessPath) && in.GetString(attributes.szItemID) &&
        GetBool(in, attributes.bActive) && in.GetU32(attributes.hClient) &&
        in.GetU32(attributes.hServer) && in.GetU32(attributes.dwAccessRights) &&
        ComRpc_GetBlob(in, attributes.dwBlobSize, attributes.pBlob) &&
        in.GetU16(attributes.vtRequestedDataType) && in.GetU16(attributes.vtCanonicalDataType) &&
        in.GetU32(euType) && in.GetVariant(attributes.vEUInfo);
    // Read through a plain 32-bit variable because the field is an enumeration, which GetU32
    // cannot fill directly. The number is not checked against the known values.
    attributes.dwEUType = static_cast<OPCEUTYPE>(euType);
    return Finish(in, attributes, &ComRpc_ClearItemAttributes);
}

void ComRpc_ClearItemAttributes(OPCITEMATTRIBUTES& attributes)
{
    // Both strings, the blob and the variant are owned by the structure. Null pointers are fine
    // for CoTaskMemFree, so this also works on attributes that were read only in part.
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
    // Same order as ComRpc_PutServerStatus. The vendor string is last and is the one field with
    // memory of its own, so a failure before it leaves nothing to free.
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
    // Zeroing after the release leaves a null pointer behind, so clearing the same status twice
    // does no harm.
    CoTaskMemFree(status.szVendorInfo);
    status = OPCSERVERSTATUS{};
}
