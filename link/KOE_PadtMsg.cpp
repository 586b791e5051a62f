// Encoders and decoders of the programming messages and their records.
#include "KOE_PadtMsg.h"

#include <algorithm>

#include <cstring>

#include "Sys.h"
#include "Sys_Assert.h"

namespace {

// A new programming block of `size` bytes with its head written through
// PG_PadtMsg and the record id (or command) at 36; null when `size` does not
// fit hdlcLen.
WB_MsgPtr NewPadt(uint32_t signal, size_t size, uint16_t routeFlags, uint16_t object)
{
    // hdlcLen has 16 bits: a size of 65,536 would be stored as 0, so it is refused before a block
    // is made.
    if (size > 0xFFFFu)
        return nullptr;
    WB_MsgPtr block = KOE_NewMsg(static_cast<uint32_t>(size), signal);
    auto* padt = static_cast<PG_PadtMsg*>(block.get());
    padt->hdlcLen = static_cast<uint16_t>(size);
    padt->routeFlags = routeFlags;
    padt->requestTag = 0;
    // The object number travels in confNo; for a PG_Control, Decode takes it from there again.
    padt->confNo = object;
    padt->reserved = 0;
    return block;
}

// A name field of `field` bytes: the name cut to `field` bytes (to one less
// when it must end in a NUL), zeros behind it.
void PutName(Sys_WriteCursor& out, const std::string& name, size_t field, bool nulRequired)
{
    // In a field of 8 bytes a name of 10 characters keeps 7 when a NUL is required and 8 when not.
    // In the second case the field has no NUL at all, and GetName takes its full width as the
    // name.
    const size_t length = std::min(name.size(), nulRequired ? field - 1 : field);
    out.WriteBytes(name.data(), length);
    out.WriteZeros(field - length);
}

// Reads a name field; a field that must end in a NUL and has none is
// refused (the name would run past its field).
bool GetName(Sys_ReadCursor& in, std::string& name, size_t field, bool nulRequired)
{
    const uint8_t* bytes = in.Take(field);
    if (!bytes)
        return true; // the cursor tells that it was short
    // The name ends at the first NUL; what lies behind it in the field is ignored. Without a NUL,
    // end stands at the end of the field, which is what the return value tests.
    const uint8_t* end = std::find(bytes, bytes + field, uint8_t{0});
    name.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(end - bytes));
    return !nulRequired || end != bytes + field;
}

// Addresses are copied as stored.
void PutRaw32(Sys_WriteCursor& out, uint32_t value)
{
    // No byte order is applied, unlike with the other numbers of the records. GetRaw32 has to stay
    // the same kind of plain copy, or addresses would come back turned round.
    out.WriteBytes(&value, sizeof value);
}
void GetRaw32(Sys_ReadCursor& in, uint32_t& value)
{
    // Cleared first, so that a read that copies nothing leaves 0 and not the caller's old value.
    value = 0;
    in.ReadBytes(&value, sizeof value);
}

// Payloads, from byte 40. Each Get returns Inconsistent for a field that
// breaks the layout; running short is seen on the cursor.
void Put(Sys_WriteCursor&, const MCM_SetMemSize&) {}
// The payload is empty, so there is nothing to read; Decode still refuses a record that has bytes
// behind its record id.
KOE_Decode Get(Sys_ReadCursor&, MCM_SetMemSize&) { return KOE_Decode::Ok; }

void Put(Sys_WriteCursor& out, const MCM_BaseConf& r)
{
    // The order of the names in these lists is the layout of the record. A name moved here has to
    // move in the Get below as well; a swap of two fields of one width would pass the length
    // checks unnoticed.
    for (uint32_t address : {r.ipAddress1, r.subnetMask1, r.gateway1, r.ipAddress2, r.subnetMask2,
                             r.gateway2})
        PutRaw32(out, address);
    for (uint16_t word : {r.interfaceVersion, r.recordSize, r.areaVersion, r.dataVersion,
                          r.codeVersion, r.configWord})
        out.WriteU16BE(word);
    out.WriteBytes(r.moduleIdent.data(), r.moduleIdent.size());
    out.WriteU8(r.busNumber);
    out.WriteBytes(r.stationAddress.data(), r.stationAddress.size());
    for (uint8_t byte : {r.phase, r.monoFlag, r.singleFlag, r.partnerByte1, r.partnerByte2})
        out.WriteU8(byte);
    out.WriteBytes(r.reserved.data(), r.reserved.size());
    out.WriteU8(r.autostartFlag);
}
KOE_Decode Get(Sys_ReadCursor& in, MCM_BaseConf& r)
{
    // The lists hold pointers, because a list of the fields themselves would be filled with copies
    // and the record would stay unchanged.
    for (uint32_t* address : {&r.ipAddress1, &r.subnetMask1, &r.gateway1, &r.ipAddress2,
                              &r.subnetMask2, &r.gateway2})
        GetRaw32(in, *address);
    for (uint16_t* word : {&r.interfaceVersion, &r.recordSize, &r.areaVersion, &r.dataVersion,
                           &r.codeVersion, &r.configWord})
        in.ReadU16BE(*word);
    in.ReadBytes(r.moduleIdent.data(), r.moduleIdent.size());
    in.ReadU8(r.busNumber);
    in.ReadBytes(r.stationAddress.data(), r.stationAddress.size());
    for (uint8_t* byte : {&r.phase, &r.monoFlag, &r.singleFlag, &r.partnerByte1, &r.partnerByte2})
        in.ReadU8(*byte);
    in.ReadBytes(r.reserved.data(), r.reserved.size());
    in.ReadU8(r.autostartFlag);
    // Ok even if the bytes ran out: the reads mark the cursor short, and the caller turns that
    // into Short. The other plain Get functions work the same way.
    return KOE_Decode::Ok;
}

void Put(Sys_WriteCursor& out, const DD_SetMemSize& r)
{
    out.WriteU32BE(r.maxPools);
    out.WriteU32BE(r.maxDescriptors);
    out.WriteU32BE(r.maxDataBytes);
}
KOE_Decode Get(Sys_ReadCursor& in, DD_SetMemSize& r)
{
    in.ReadU32BE(r.maxPools);
    in.ReadU32BE(r.maxDescriptors);
    in.ReadU32BE(r.maxDataBytes);
    return KOE_Decode::Ok;
}

void Put(Sys_WriteCursor& out, const DD_SetTimeout& r)
{
    out.WriteU32BE(r.ddTimeout);
}
KOE_Decode Get(Sys_ReadCursor& in, DD_SetTimeout& r)
{
    in.ReadU32BE(r.ddTimeout);
    return KOE_Decode::Ok;
}

void Put(Sys_WriteCursor& out, const KKC_SetMemSize& r)
{
    out.WriteU32BE(r.maxLinks);
    out.WriteU32BE(r.maxOrders);
    out.WriteU32BE(r.maxRanges);
}
KOE_Decode Get(Sys_ReadCursor& in, KKC_SetMemSize& r)
{
    in.ReadU32BE(r.maxLinks);
    in.ReadU32BE(r.maxOrders);
    in.ReadU32BE(r.maxRanges);
    return KOE_Decode::Ok;
}

void Put(Sys_WriteCursor& out, const KKC_CtrlDataVersion& r)
{
    out.WriteU16BE(r.versionMajor);
    out.WriteU16BE(r.versionMinor);
}
KOE_Decode Get(Sys_ReadCursor& in, KKC_CtrlDataVersion& r)
{
    in.ReadU16BE(r.versionMajor);
    in.ReadU16BE(r.versionMinor);
    return KOE_Decode::Ok;
}

void Put(Sys_WriteCursor& out, const KKC_CtrlIdent& r)
{
    out.WriteU32BE(r.linkId);
    // No NUL is required here, so a name may fill the field to its last byte.
    PutName(out, r.name, KKC_CtrlIdent::kNameField, false);
    out.WriteU32BE(r.tokengroup);
    out.WriteU32BE(r.mode);
    out.WriteU32BE(r.possiblerole);
    out.WriteU32BE(r.word68);
}
KOE_Decode Get(Sys_ReadCursor& in, KKC_CtrlIdent& r)
{
    in.ReadU32BE(r.linkId);
    // The result can be left aside: GetName refuses a field only when a NUL is required.
    GetName(in, r.name, KKC_CtrlIdent::kNameField, false);
    in.ReadU32BE(r.tokengroup);
    in.ReadU32BE(r.mode);
    in.ReadU32BE(r.possiblerole);
    in.ReadU32BE(r.word68);
    return KOE_Decode::Ok;
}

void Put(Sys_WriteCursor& out, const KKC_CtrlTimes& r)
{
    for (uint32_t time : {r.linkTimeout, r.linkErrorTimeout, r.redTimeout, r.redErrorTimeout,
                          r.interTokenTime, r.tokenAliveTime})
        out.WriteU32BE(time);
}
KOE_Decode Get(Sys_ReadCursor& in, KKC_CtrlTimes& r)
{
    // Same order as in the Put above; the six values have one width, so the length cannot reveal a
    // mix-up.
    for (uint32_t* time : {&r.linkTimeout, &r.linkErrorTimeout, &r.redTimeout,
                           &r.redErrorTimeout, &r.interTokenTime, &r.tokenAliveTime})
        in.ReadU32BE(*time);
    return KOE_Decode::Ok;
}

void Put(Sys_WriteCursor& out, const DD_AddPool& r)
{
    PutName(out, r.name, DD_AddPool::kNameField, true);
    // One filler byte between the name field and the pool id; Get skips it without looking at its
    // value.
    out.WriteU8(0);
    out.WriteU16BE(r.poolId);
    out.WriteU16BE(r.dataSize);
    out.WriteU16BE(r.maxDescriptors);
    out.WriteU8(r.supervised);
}
KOE_Decode Get(Sys_ReadCursor& in, DD_AddPool& r)
{
    // A field that was cut short passes here and is reported through the cursor; a complete field
    // without a NUL ends the decoding at once.
    if (!GetName(in, r.name, DD_AddPool::kNameField, true))
        return KOE_Decode::Inconsistent;
    in.Skip(1);
    in.ReadU16BE(r.poolId);
    in.ReadU16BE(r.dataSize);
    in.ReadU16BE(r.maxDescriptors);
    in.ReadU8(r.supervised);
    return KOE_Decode::Ok;
}

void Put(Sys_WriteCursor& out, const DD_AddDescriptor& r)
{
    out.WriteU16BE(r.poolId);
    // The cast loses nothing: an entry takes at least 8 bytes, so a count beyond 16 bits would
    // make the record larger than 65,535 bytes, and NewPadt refuses that before this function is
    // reached.
    out.WriteU16BE(static_cast<uint16_t>(r.entries.size()));
    for (const DD_AddDescriptor::Entry& entry : r.entries) {
        // A value of another length than valueSize is the caller's fault.
        KO_ASSERT(entry.initial.empty() || entry.initial.size() == entry.valueSize, 1);
        // An entry without an initial value still takes its valueSize bytes, written as zeros, as
        // Size() counts them in either case.
        KOE_PutDescriptorEntry(out, entry.descriptorId, entry.valueSize, entry.ddType,
                               entry.initial.empty() ? nullptr : entry.initial.data());
    }
}
KOE_Decode Get(Sys_ReadCursor& in, DD_AddDescriptor& r)
{
    uint16_t count = 0;
    in.ReadU16BE(r.poolId);
    in.ReadU16BE(count);
    r.entries.clear();
    // Each entry needs at least its 8-byte head.
    if (count > in.Remaining() / DD_AddDescriptor::kEntryHead) {
        // Asking for one byte more than is left marks the cursor short, so it agrees with the
        // answer returned here.
        in.Take(in.Remaining() + 1);
        return KOE_Decode::Short;
    }
    // The count has been held against the bytes left, so a damaged count cannot cause a huge
    // allocation. With 20 bytes left, 20 / 8 gives 2, and a count of 3 is refused before this
    // line.
    r.entries.resize(count);
    for (DD_AddDescriptor::Entry& entry : r.entries) {
        in.ReadU16BE(entry.descriptorId);
        in.ReadU16BE(entry.valueSize);
        in.ReadU8(entry.ddType);
        in.Skip(3);
        const uint8_t* value = in.Take(entry.valueSize);
        // The value pointer must not be used once the cursor is short. Leaving the loop is enough,
        // since the callers ask the cursor afterwards.
        if (in.IsShort())
            break;
        // A value of zeros is kept as an empty initial, the form Put writes as zeros. Encoding the
        // record again gives the same bytes, but a record built with explicit zeros does not
        // compare equal to its decoded copy.
        if (std::any_of(value, value + entry.valueSize, [](uint8_t b) { return b != 0; }))
            entry.initial.assign(value, value + entry.valueSize);
    }
    return KOE_Decode::Ok;
}

void Put(Sys_WriteCursor& out, const KKC_AddLink& r)
{
    out.WriteU32BE(r.linkId);
    PutName(out, r.name, KKC_AddLink::kNameField, true);
    out.WriteU32BE(r.tokengroup);
    // The two addresses are copied raw, while the ports and the other numbers around them are
    // written in network order.
    PutRaw32(out, r.ip1);
    PutRaw32(out, r.ip2);
    out.WriteU16BE(r.port1);
    out.WriteU16BE(r.port2);
    out.WriteU32BE(r.mode);
    out.WriteU32BE(r.possiblerole);
    out.WriteU16BE(r.majorver);
    out.WriteU16BE(r.minorver);
    out.WriteU32BE(r.timeout);
    out.WriteU32BE(r.errortimeout);
    out.WriteU32BE(r.redtimeout);
    out.WriteU32BE(r.rederrortimeout);
}
KOE_Decode Get(Sys_ReadCursor& in, KKC_AddLink& r)
{
    in.ReadU32BE(r.linkId);
    // The name lies behind the link id, so the id has been filled in when a missing NUL ends the
    // decoding; after a refusal the record is not to be used.
    if (!GetName(in, r.name, KKC_AddLink::kNameField, true))
        return KOE_Decode::Inconsistent;
    in.ReadU32BE(r.tokengroup);
    GetRaw32(in, r.ip1);
    GetRaw32(in, r.ip2);
    in.ReadU16BE(r.port1);
    in.ReadU16BE(r.port2);
    in.ReadU32BE(r.mode);
    in.ReadU32BE(r.possiblerole);
    in.ReadU16BE(r.majorver);
    in.ReadU16BE(r.minorver);
    in.ReadU32BE(r.timeout);
    in.ReadU32BE(r.errortimeout);
    in.ReadU32BE(r.redtimeout);
    in.ReadU32BE(r.rederrortimeout);
    return KOE_Decode::Ok;
}

void Put(Sys_WriteCursor& out, const KKC_AddLinkOrder& r)
{
    KOE_PutLinkOrder(out, r.order);
}
KOE_Decode Get(Sys_ReadCursor& in, KKC_AddLinkOrder& r)
{
    // The result is passed on, because the link order reader has a refusal of its own for a range
    // count that does not fit.
    return KOE_GetLinkOrder(in, r.order);
}

void Put(Sys_WriteCursor& out, const DD_DeletePool& r)
{
    out.WriteU16BE(r.poolId);
}
KOE_Decode Get(Sys_ReadCursor& in, DD_DeletePool& r)
{
    in.ReadU16BE(r.poolId);
    return KOE_Decode::Ok;
}

void Put(Sys_WriteCursor& out, const DD_RecordBundle& r)
{
    // The records are complete messages with their own heads and are joined without gaps or a
    // count.
    for (const std::vector<uint8_t>& record : r.records)
        out.WriteBytes(record.data(), record.size());
}
KOE_Decode Get(Sys_ReadCursor& in, DD_RecordBundle& r)
{
    while (in.Remaining() > 0) {
        // Each record's own hdlcLen says where it ends.
        Sys_ReadCursor head(in.Position(), in.Remaining());
        uint16_t length = 0;
        head.Skip(PG_PADT_HDLC_LEN_OFFSET);
        head.ReadU16LE(length);
        if (head.IsShort() || in.Remaining() < KOE_PADT_RECORD_OFFSET)
            return KOE_Decode::Short;
        // A record has to hold its head and record id. The check also keeps the loop moving: a
        // length of 0 would take no bytes and leave it at the same place for good.
        if (length < KOE_PADT_RECORD_OFFSET)
            return KOE_Decode::Inconsistent;
        // Records with lengths 52 and 44 end at bytes 52 and 96 of the payload. If fewer bytes are
        // left than the length says, the bundle is cut off.
        const uint8_t* record = in.Take(length);
        if (!record)
            return KOE_Decode::Short;
        r.records.emplace_back(record, record + length);
    }
    // A bundle without a record does not fit the layout.
    return r.records.empty() ? KOE_Decode::Inconsistent : KOE_Decode::Ok;
}

void Put(Sys_WriteCursor& out, const KKC_DeleteLink& r)
{
    out.WriteU32BE(r.linkId);
}
KOE_Decode Get(Sys_ReadCursor& in, KKC_DeleteLink& r)
{
    in.ReadU32BE(r.linkId);
    return KOE_Decode::Ok;
}

void Put(Sys_WriteCursor&, const PG_Control&) {}
KOE_Decode Get(Sys_ReadCursor&, PG_Control&) { return KOE_Decode::Ok; }

// The word at byte 36: a fixed id of the record type, or for a PG_Control the command held in the
// record. The choice is made at compile time, so a type needs just the member that its branch
// names.
template <class R>
uint32_t RecordWord(const R& record)
{
    if constexpr (std::is_same_v<R, PG_Control>)
        return record.command;
    else
        return R::kRecordId;
}

// The same choice for the number that goes into confNo.
template <class R>
uint16_t Object(const R& record)
{
    if constexpr (std::is_same_v<R, PG_Control>)
        return record.object;
    else
        return R::kObject;
}

// Common path of the encoders: Size() fixes the block, NewPadt writes the head, then the record
// word and the payload follow. A new record type needs a Size() that counts exactly what its Put
// writes, since the assertion at the end accepts neither a missing nor a spare byte.
template <class R>
WB_MsgPtr Encode(uint32_t signal, const R& record, uint16_t routeFlags)
{
    // Null when the record is too large for hdlcLen; the callers get that null handed on.
    WB_MsgPtr block = NewPadt(signal, record.Size(), routeFlags, Object(record));
    if (!block)
        return nullptr;
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), KOE_PADT_HEAD_SIZE);
    out.WriteU32BE(RecordWord(record));
    Put(out, record);
    // Size() and the payload writer agree.
    KO_ASSERT(!out.IsShort() && out.Remaining() == 0, 1);
    return block;
}

// The record behind a checked head: its signal (unless any will do) and
// record id must be the record's, its fields must lie within hdlcLen, and
// nothing may be left behind them.
template <class R>
KOE_Decode Decode(const uint8_t* data, size_t size, R& record, bool anySignal = false)
{
    KOE_PadtHead head;
    KOE_Decode result = KOE_DecodePadtHead(data, size, head);
    if (result != KOE_Decode::Ok)
        return result;
    // A head alone passes KOE_DecodePadtHead, but a record also needs the four bytes of its record
    // word, so a shorter hdlcLen is refused before the word is used.
    if ((!anySignal && head.signal != R::kPadtId) || head.hdlcLen < KOE_PADT_RECORD_OFFSET)
        return KOE_Decode::Inconsistent;
    if constexpr (std::is_same_v<R, PG_Control>) {
        // For a control message the word is its content and not a fixed id, so it is stored and
        // any value is taken.
        record.command = head.recordId;
        record.object = head.confNo;
    } else if (head.recordId != R::kRecordId) {
        return KOE_Decode::Inconsistent;
    }
    // The cursor ends at hdlcLen and not at size, so bytes of the buffer behind the message are
    // neither read nor counted as left over. The subtraction cannot wrap after the length check
    // above.
    Sys_ReadCursor in(data + KOE_PADT_RECORD_OFFSET, head.hdlcLen - KOE_PADT_RECORD_OFFSET);
    result = Get(in, record);
    if (result != KOE_Decode::Ok)
        return result;
    // Asked before the bytes left over are judged: the Get functions return Ok on a cursor that
    // ran short, and a cut-off record has to be told from one with surplus bytes.
    if (in.IsShort())
        return KOE_Decode::Short;
    return in.Remaining() == 0 ? KOE_Decode::Ok : KOE_Decode::Inconsistent;
}

} // namespace

std::string DD_AddPool::PoolName(uint16_t poolId)
{
    // Pool 7 gets the name Pool_7.
    return "Pool_" + std::to_string(poolId);
}

// Has to match what Put writes. Two entries with values of 4 and 2 bytes add 12 and 10 bytes to
// kHead.
size_t DD_AddDescriptor::Size() const
{
    size_t size = kHead;
    for (const Entry& entry : entries)
        size += kEntryHead + entry.valueSize;
    return size;
}

// Writes one entry: an 8-byte head, three bytes of it filler, then the value, so a value of 4
// bytes makes 12. The value must have valueSize readable bytes; a null pointer gives zeros
// instead. Put uses it too, so records built entry by entry get the same layout.
void KOE_PutDescriptorEntry(Sys_WriteCursor& out, uint16_t descriptorId, uint16_t valueSize,
                            uint8_t ddType, const uint8_t* value)
{
    out.WriteU16BE(descriptorId);
    out.WriteU16BE(valueSize);
    out.WriteU8(ddType);
    out.WriteZeros(3);
    if (value)
        out.WriteBytes(value, valueSize);
    else
        out.WriteZeros(valueSize);
}

// Starts a descriptor record whose entries the caller writes itself, for instance through
// KOE_PutDescriptorEntry. The size has to be known beforehand and cover kHead and the entries, and
// count has to be the number of entries that follow; neither is checked against what is written
// later. On null, the entries cursor is left as it was.
WB_MsgPtr KOE_NewDescriptorRecord(uint16_t poolId, uint16_t count, size_t size, Sys_WriteCursor& entries)
{
    WB_MsgPtr block = NewPadt(DD_AddDescriptor::kPadtId, size, KOE_ROUTE_VANTOR, DD_AddDescriptor::kObject);
    // A size below kHead has no room for the record id, pool id and count written next.
    if (!block || size < DD_AddDescriptor::kHead)
        return nullptr;
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), KOE_PADT_HEAD_SIZE);
    out.WriteU32BE(DD_AddDescriptor::kRecordId);
    out.WriteU16BE(poolId);
    out.WriteU16BE(count);
    // The copy stands behind the count, at the first entry, and ends with the block.
    entries = out;
    return block;
}

// The bundle's own head and record id, then the records at their full lengths, heads included.
size_t DD_RecordBundle::Size() const
{
    size_t size = KOE_PADT_RECORD_OFFSET;
    for (const std::vector<uint8_t>& record : records)
        size += record.size();
    return size;
}

WB_MsgPtr KOE_EncodePadtHead(uint32_t signal, uint16_t routeFlags)
{
    // The message ends before the record word, so KOE_DecodePadtHead accepts it with record id 0,
    // whereas Decode refuses it as a record.
    return NewPadt(signal, KOE_PADT_HEAD_SIZE, routeFlags, 0);
}

KOE_Decode KOE_DecodePadtHead(const uint8_t* data, size_t size, KOE_PadtHead& head)
{
    Sys_ReadCursor in(data, size);
    in.ReadU32LE(head.signal);
    // The signal's 4 bytes have been read already, hence the 4 less.
    in.Skip(PG_PADT_HDLC_LEN_OFFSET - 4);
    in.ReadU16LE(head.hdlcLen);
    in.ReadU16LE(head.routeFlags);
    in.ReadU16LE(head.requestTag);
    in.ReadU16LE(head.confNo);
    in.Skip(2);
    // hdlcLen may be judged once it is known to have been read. The two checks below then part a
    // length that cannot be right from a message that has not arrived in full.
    if (in.IsShort())
        return KOE_Decode::Short;
    if (head.hdlcLen < KOE_PADT_HEAD_SIZE)
        return KOE_Decode::Inconsistent;
    if (head.hdlcLen > size)
        return KOE_Decode::Short;
    // 0 also stands for a message without a record word, so a caller that has to tell the two
    // apart must look at hdlcLen.
    head.recordId = 0;
    if (head.hdlcLen >= KOE_PADT_RECORD_OFFSET)
        in.ReadU32BE(head.recordId);
    return KOE_Decode::Ok;
}

// Defines the public pair for one record type on top of the templates above, with the signal fixed
// to the type's kPadtId.
#define KOE_PADT_DEFINE(R)                                                                         \
    WB_MsgPtr KOE_Encode(const R& record, uint16_t routeFlags)                                     \
    {                                                                                              \
        return Encode(R::kPadtId, record, routeFlags);                                             \
    }                                                                                              \
    KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, R& record)                          \
    {                                                                                              \
        return Decode(data, size, record);                                                         \
    }
// Expanded once for each type in the list, so a type added there also needs its Put and Get above.
// The list is used again below for the body decoders, which look at neither head nor record id and
// accept bytes left over.
KOE_PADT_RECORDS(KOE_PADT_DEFINE)
#undef KOE_PADT_DEFINE

#define KOE_PADT_DEFINE_BODY(R)                                                                    \
    KOE_Decode KOE_DecodeBody(const uint8_t* data, size_t size, R& record)                         \
    {                                                                                              \
        if (size < KOE_PADT_RECORD_OFFSET)                                                         \
            return KOE_Decode::Short;                                                              \
        Sys_ReadCursor in(data + KOE_PADT_RECORD_OFFSET, size - KOE_PADT_RECORD_OFFSET);           \
        const KOE_Decode result = Get(in, record);                                                 \
        return result != KOE_Decode::Ok ? result : in.IsShort() ? KOE_Decode::Short : result;      \
    }
KOE_PADT_RECORDS(KOE_PADT_DEFINE_BODY)
#undef KOE_PADT_DEFINE_BODY

void KOE_SendUploadRecord(OseBaseMessage* record, uint32_t signal, const OseBaseMessage& request)
{
    auto* bytes = reinterpret_cast<uint8_t*>(record);
    record->sig_no = signal;
    uint16_t word = 0;
    // The record goes back with the request's confNo, by which it replaces its own. A request too
    // short to have the field gives 0.
    if (request.messageLength >= PG_PADT_CONF_NO_OFFSET + 2)
        std::memcpy(&word, reinterpret_cast<const uint8_t*>(&request) + PG_PADT_CONF_NO_OFFSET, 2);
    std::memcpy(bytes + PG_PADT_CONF_NO_OFFSET, &word, 2);
    if (record->messageLength >= KOE_PADT_RECORD_OFFSET) {
        // The encoders write the record id in network order; here it is turned in place into host
        // order. On a little-endian host the bytes 00 00 00 01 become 01 00 00 00. A second call
        // on the same block would turn it back.
        Sys_ReadCursor id(bytes + KOE_PADT_HEAD_SIZE, 4);
        uint32_t recordId = 0;
        id.ReadU32BE(recordId);
        std::memcpy(bytes + KOE_PADT_HEAD_SIZE, &recordId, 4);
    }
    // The receiver is the sender of the request, with the current thread named as the sender.
    Sys::Send(&record, Sys::CurrentThreadId(), request.sender);
}

void KOE_SendAnswer(const OseBaseMessage& request, uint32_t signal, uint32_t result)
{
    uint16_t word = 0;
    // The cursor is bounded by the request's own length, so a short request is not read past its
    // end.
    Sys_ReadCursor in(reinterpret_cast<const uint8_t*>(&request), request.messageLength);
    in.Skip(PG_PADT_CONF_NO_OFFSET);
    in.ReadU16LE(word);

    OseBaseMessage* answer = Sys::AllocMsg(KOE_ANSWER_SIZE, signal);
    // The writer starts at hdlcLen, as the bytes before it belong to the message head. The skips
    // pass over the fields between hdlcLen and confNo and the two bytes behind confNo.
    Sys_WriteCursor out(reinterpret_cast<uint8_t*>(answer) + PG_PADT_HDLC_LEN_OFFSET,
                        KOE_ANSWER_SIZE - PG_PADT_HDLC_LEN_OFFSET);
    out.WriteU16LE(KOE_ANSWER_SIZE);
    out.Skip(PG_PADT_CONF_NO_OFFSET - PG_PADT_HDLC_LEN_OFFSET - 2);
    out.WriteU16LE(word);
    out.Skip(KOE_PADT_HEAD_SIZE - PG_PADT_CONF_NO_OFFSET - 2);
    // The result takes the place of the record id, but with the low byte first, unlike the network
    // order of the encoded records.
    out.WriteU32LE(result);
    // The answer's layout fills its 40 bytes exactly.
    KO_ASSERT(!out.IsShort() && out.Remaining() == 0, 1);
    Sys::Send(&answer, Sys::CurrentThreadId(), request.sender);
}

WB_MsgPtr KOE_EncodeRecord(uint32_t signal, const MCM_BaseConf& record, uint16_t routeFlags)
{
    // The signal is the caller's choice here, while the record id stays that of MCM_BaseConf.
    return Encode(signal, record, routeFlags);
}

KOE_Decode KOE_DecodeRecord(const uint8_t* data, size_t size, MCM_BaseConf& record)
{
    // The counterpart accepts whatever signal the head has; the record id and the exact length are
    // still checked.
    return Decode(data, size, record, true);
}
