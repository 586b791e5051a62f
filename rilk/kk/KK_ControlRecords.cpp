// The configuration records 51000-51009 and their answers, and the start
// of a link by the operating mode.
#include <algorithm>
#include <array>
#include <cstring>

#include "DD_DataDictionary.h"
#include "DiagSysLog.h"
#include "KK_Control.h"
#include "KK_MultiOrder.h"
#include "KK_Orders.h"
#include "KK_Signals.h"
#include "KOE_PadtMsg.h"
#include "PG_PadtMsg.h"
#include "Sys.h"

namespace {

// Turns configuration messages into changes of the own node, the link table and the pools.
// HandleRecord picks the handler by signal number; link deletions and single order deletions go to
// another task while that task is known, as do new links and orders once the instance is
// configured, and otherwise the handler runs here. A handler reads its fields from a
// length-checked message, applies them and answers the record's sender. Order records pass through
// CheckOrderEntries and then MakeOrderEntries under a single exclusive hold of iLock, because the
// second relies on what the first has proved. StartLinkByMode stands apart from the records and
// chooses a link's start signal.
constexpr uint32_t kReplySize = 40;
constexpr uint32_t kRecordHead = KOE_PADT_RECORD_OFFSET; // 40
constexpr uint32_t kEntryHead = 16;
constexpr uint32_t kEntryRange = 12;
[[maybe_unused]] constexpr uint32_t kFixedEntrySize = kEntryHead + kEntryRange; // kinds 1 and 2

// The operands widen to int, so the cast is what cuts the result back to 16 bits: 0x177A gives
// 0x17 | 0x177A00 = 0x177A17, and the cast leaves 0x7A17.
uint16_t SwapBytes(uint16_t value)
{
    return static_cast<uint16_t>(value >> 8 | value << 8);
}

// Multiples of 4 stay as they are: 0 gives 0, 5 gives 8, 8 gives 8. A value above 0xFFFFFFFC would
// wrap to 0.
uint32_t RoundUp4(uint32_t value)
{
    return (value + 3) & ~uint32_t{3};
}

const uint8_t* BytesOf(const OseBaseMessage* msg)
{
    return reinterpret_cast<const uint8_t*>(msg);
}

// The bytes of a record that may be read: the block's messageLength, cut
// to hdlcLen where one is set (note 1).
uint32_t RecordLength(const OseBaseMessage* msg)
{
    uint32_t length = msg->messageLength;
    Sys_ReadCursor in(BytesOf(msg), length);
    uint16_t hdlcLen = 0;
    // A block too short to contain hdlcLen, or one with hdlcLen 0, keeps its messageLength. With
    // messageLength 80, an hdlcLen of 60 gives 60 and one of 100 gives 80, so the result never
    // exceeds the block.
    if (in.Skip(PG_PADT_HDLC_LEN_OFFSET) && in.ReadU16LE(hdlcLen) && hdlcLen != 0)
        length = std::min<uint32_t>(length, hdlcLen);
    return length;
}

// The record's fields when the block holds at least `needed` bytes; bytes
// the layout gives beyond them (the unread word 68 of 51001) read as 0.
template <class R>
bool ReadRecord(const OseBaseMessage* msg, uint32_t needed, R& record)
{
    const uint32_t length = RecordLength(msg);
    // The second test keeps `needed` within the local buffer, since it also enters the decode
    // length below.
    if (length < needed || needed > 128)
        return false;
    std::array<uint8_t, 128> bytes{};
    std::memcpy(bytes.data(), BytesOf(msg), std::min<size_t>(length, bytes.size()));
    // The decoder is given the full layout size even when the message ended earlier; the zeroed
    // buffer supplies the difference. That lets 51001 pass with 68 bytes while its layout is
    // longer.
    return KOE_DecodeBody(bytes.data(), std::max<size_t>(record.Size(), needed), record) ==
           KOE_Decode::Ok;
}

// A link id the index can hold: not its free mark 0, not the "no node" value.
bool IsNodeId(uint32_t id)
{
    return id != 0 && id != KK_KovaLink::NO_NODE;
}

// The modes that 51001 and 51004 may carry. The mode given to StartLinkByMode is a different set
// of values (2, 4, 8, 0x40 and so on) and must not be checked with this.
bool IsMode(uint32_t mode)
{
    return mode >= 1 && mode <= 3;
}

// Writes the log entry and nothing more: `line` is the caller's __LINE__, which tells the refusing
// handlers apart. The caller still has to send the failing answer itself.
void Refused(uint32_t line, const OseBaseMessage* msg)
{
    DiagSysLog::Report(KK_Event::BadRecord, DIAG_WARN, line, msg->sig_no, RecordLength(msg), 0);
}

// The 40-byte answer to a record: hdlcLen 40, the record's word at 32, and
// for 25009 the result at 36 in host order. Goes to the record's sender.
void Reply(const OseBaseMessage* record, uint32_t signal, uint32_t result = 0)
{
    // A record without a sender is still applied by its handler; it just gets no answer.
    if (record->sender == 0)
        return;
    OseBaseMessage* reply = Sys::AllocMsg(kReplySize, signal);
    auto* padt = static_cast<PG_PadtMsg*>(reply);
    padt->hdlcLen = kReplySize;
    uint16_t word = 0;
    // A record too short to hold the word is answered with 0 in its place. The two bytes are
    // copied raw, so they go back in the byte order they came in.
    if (record->messageLength >= PG_PADT_CONF_NO_OFFSET + 2)
        std::memcpy(&word, BytesOf(record) + PG_PADT_CONF_NO_OFFSET, 2);
    padt->confNo = word;
    if (signal == KK_Sig::RecordResult)
        std::memcpy(reinterpret_cast<uint8_t*>(reply) + KOE_PADT_HEAD_SIZE, &result, 4);
    Sys::Send(&reply, Sys::CurrentThreadId(), record->sender);
}

void ReplyResult(const OseBaseMessage* record, bool done)
{
    Reply(record, KK_Sig::RecordResult, done ? KK_Sig::Done : KK_Sig::Failed);
}

// One entry of a 51007 record, read from its 16-byte head and its ranges.
struct OrderEntry
{
    uint32_t linkId = 0;
    uint16_t orderId = 0;
    uint16_t param1 = 0;
    uint16_t param2 = 0;
    uint16_t rangeCount = 0;
    uint8_t kind = 0;
    const uint8_t* ranges = nullptr; // rangeCount (kinds 1, 2: one) ranges of 12 bytes
    uint32_t size = 0;

    // Range i's u16 at `offset` (0 pool, 2 first descriptor, 4 byte
    // length, 6 descriptor count, 8 the pool's id at the partner).
    uint16_t Range(uint32_t i, uint32_t offset) const
    {
        // Reads big-endian from the record's own bytes: range 1 at offset 4 starts 12 + 4 = 16
        // bytes into `ranges`, and the bytes 01 02 there give 258. There is no bounds check, so i
        // must be below the number of ranges ReadEntry took.
        const uint8_t* at = ranges + i * kEntryRange + offset;
        return static_cast<uint16_t>(at[0] << 8 | at[1]);
    }
    bool IsMulti() const
    {
        return kind == KK_OrderKind::MultiWrite || kind == KK_OrderKind::MultiRead ||
               kind == KK_OrderKind::DynMultiWrite;
    }
};

// Reads the entry at the cursor; false when its head or its ranges run
// past the record or its kind is not known.
bool ReadEntry(Sys_ReadCursor& in, OrderEntry& entry)
{
    // Kept so that the entry's size can be measured once the cursor has moved past its ranges.
    const uint8_t* start = in.Position();
    in.ReadU32BE(entry.linkId);
    in.ReadU16BE(entry.orderId);
    in.ReadU16BE(entry.param1);
    in.ReadU16BE(entry.param2);
    in.ReadU16BE(entry.rangeCount);
    in.ReadU8(entry.kind);
    // The fields read so far take 4 + 2 + 2 + 2 + 2 + 1 = 13 bytes; skipping 3 completes the
    // 16-byte head. The single IsShort test that follows covers all of these reads.
    in.Skip(3);
    if (in.IsShort())
        return false;
    uint32_t ranges = 0;
    switch (entry.kind) {
    case KK_OrderKind::Read:
    case KK_OrderKind::Write:
        // Read and write entries carry exactly one range, whatever their rangeCount says.
        ranges = 1;
        break;
    case KK_OrderKind::CompWrite:
    case KK_OrderKind::MultiWrite:
    case KK_OrderKind::MultiRead:
    case KK_OrderKind::DynMultiWrite:
        ranges = entry.rangeCount;
        break;
    default:
        // Without a known kind the number of ranges is unknown, and so is the place where the next
        // entry would start. The whole record has to be given up.
        return false;
    }
    // rangeCount is 16 bits wide, so the product is at most 65535 * 12 = 786420 and cannot
    // overflow.
    entry.ranges = in.Take(ranges * kEntryRange);
    entry.size = static_cast<uint32_t>(in.Position() - start);
    // An entry with zero ranges counts as read here, whatever Take returns for zero bytes.
    // CheckOrderEntries refuses it afterwards through its minimum counts.
    return entry.ranges != nullptr || ranges == 0;
}

} // namespace

// Records

void KK_Control::HandleRecord(OseBaseMessage** msg, bool unconfigured)
{
    // Two ways of ending: cases that break leave the message to the FreeMsg at the end, while
    // cases that return have passed it on, either to another task or to a Handle function that
    // frees it. Mixing the two would free a message twice or leak it. An unknown signal is freed
    // without an answer.
    OseBaseMessage* record = *msg;
    switch (record->sig_no) {
    case KK_Sig::SetMemSize:
        SetMemSize(record);
        break;
    case KK_Sig::CtrlIdent:
        CtrlIdent(record);
        break;
    case KK_Sig::CtrlDataVersion:
        CtrlDataVersion(record);
        break;
    case KK_Sig::CtrlTimes:
        CtrlTimes(record);
        break;
    case KK_Sig::AddLink:
        // In Unconfigured the test stops before Forward, so the record is applied here even when
        // the protocol task is known.
        if (unconfigured || !Forward(msg, protoTask.load(), KK_Sig::AddLink))
            HandleAddLink(msg);
        return;
    case KK_Sig::DeleteLink:
        // Deletion goes to the primary task under a signal of its own, and `unconfigured` plays no
        // part in it.
        if (!Forward(msg, primaryTask.load(), KK_Sig::DeleteLinkFwd))
            HandleDeleteLink(msg);
        return;
    case KK_Sig::LinkDataVersion:
        LinkDataVersion(record);
        break;
    case KK_Sig::AddLinkOrder:
        if (unconfigured || !Forward(msg, protoTask.load(), KK_Sig::AddLinkOrder))
            HandleAddLinkOrder(msg);
        return;
    case KK_Sig::DelOneOrder:
        if (!Forward(msg, protoTask.load(), KK_Sig::DelOneOrder))
            HandleDelOneOrder(msg);
        return;
    case KK_Sig::DelAllOrder:
        DelAllOrder(record);
        break;
    default:
        break;
    }
    Sys::FreeMsg(msg);
}

bool KK_Control::Forward(OseBaseMessage** msg, uint32_t task, uint32_t signal)
{
    // A task not (yet) known: the control task applies the record itself.
    if (task == 0)
        return false;
    OseBaseMessage* record = *msg;
    // The new signal must be written before the send, because the message belongs to the receiving
    // task afterwards. For the same reason a caller must not touch the record once this returns
    // true.
    record->sig_no = signal;
    // The sender stays the requester, so that the answer reaches it.
    Sys::Send(msg, record->sender, task);
    return true;
}

void KK_Control::SetMemSize(OseBaseMessage* msg)
{
    KKC_SetMemSize record;
    // The && keeps an undecoded record from reaching AssignRessources, so a budget is tried only
    // when its three numbers were really read.
    if (ReadRecord(msg, record.Size(), record) &&
        AssignRessources(record.maxLinks, record.maxOrders, record.maxRanges)) {
        Reply(msg, KK_Sig::MemSizeDone);
        return;
    }
    // Reached for a short record as well as for a budget that failed. A failed assignment leaves
    // the pools without memory, so the default budget of 8 links, 16 orders and 4 ranges is
    // assigned instead. Links present before are gone in both cases, since AssignRessources
    // empties the table first.
    AssignRessources(DEFAULT_LINKS, DEFAULT_ORDERS, DEFAULT_RANGES);
    Reply(msg, KK_Sig::MemSizeDefaults);
}

void KK_Control::CtrlIdent(OseBaseMessage* msg)
{
    KKC_CtrlIdent record;
    // Byte 68 is not read: 68 bytes hold the record.
    if (!ReadRecord(msg, 68, record) || !IsNodeId(record.linkId) || !IsMode(record.mode)) {
        Refused(__LINE__, msg);
        ReplyResult(msg, false);
        return;
    }
    // Held over the own node, the station and the table entry together, so that a reader under
    // ReadGuard does not meet the new identity in one and the old in another. DeleteLink and
    // AddLink are called below with it held, whereas HandleDeleteLink and HandleAddLink call them
    // without it.
    std::unique_lock<KK_TableLock> guard(iLock);
    iOwnNode.SetIdent(record.linkId, record.name.c_str(), record.tokengroup, record.mode,
                      record.possiblerole);
    // This handler takes no version from the record, so the station gets the new id with the major
    // version the own node already has.
    KK_KovaLink::SetStation(record.linkId, iOwnNode.GetMajorVer());
    role.store(2);
    bool done = true;
    // The own node may also stand in the link table. Its entry is then replaced by a fresh copy
    // instead of being edited in place; when it is absent nothing is added and the record still
    // counts as done.
    if (IndexFind(record.linkId) >= 0) {
        DeleteLink(record.linkId);
        KK_KovaLink copy;
        copy.CopyRecord(iOwnNode);
        // AddLink exchanges the pairs on bus instance 2 once more: the
        // added link keeps the own node's arrangement.
        if (BusTwo())
            copy.ExchangeBuses();
        done = AddLink(copy);
    }
    // Released by hand so that the answer is not sent under the table lock; `done` has its final
    // value by now.
    guard.unlock();
    ReplyResult(msg, done);
}

void KK_Control::CtrlDataVersion(OseBaseMessage* msg)
{
    KKC_CtrlDataVersion record;
    if (!ReadRecord(msg, record.Size(), record)) {
        Refused(__LINE__, msg);
        ReplyResult(msg, false);
        return;
    }
    {
        std::unique_lock<KK_TableLock> guard(iLock);
        iOwnNode.SetDataVersion(record.versionMajor, record.versionMinor);
        // The station keeps its own copy of the version, as does the own node's entry in the link
        // table, so the three are updated under one hold of the lock.
        KK_KovaLink::SetStation(iOwnNode.GetNodeId(), record.versionMajor);
        if (KK_KovaLink* link = FindLink(iOwnNode.GetNodeId()))
            link->SetDataVersion(record.versionMajor, record.versionMinor);
    }
    ReplyResult(msg, true);
}

void KK_Control::CtrlTimes(OseBaseMessage* msg)
{
    KKC_CtrlTimes r;
    if (!ReadRecord(msg, r.Size(), r)) {
        Refused(__LINE__, msg);
        ReplyResult(msg, false);
        return;
    }
    {
        std::unique_lock<KK_TableLock> guard(iLock);
        // The record names its two pairs from the view of instance 1; on instance 2 they change
        // places. With linkTimeout 100 and redTimeout 200, instance 1 gets own 100 and otherOwn
        // 200, and instance 2 gets own 200 and otherOwn 100. The error timeouts follow the same
        // rule.
        const bool busTwo = BusTwo();
        const uint32_t own = busTwo ? r.redTimeout : r.linkTimeout;
        const uint32_t standby = busTwo ? r.redErrorTimeout : r.linkErrorTimeout;
        const uint32_t otherOwn = busTwo ? r.linkTimeout : r.redTimeout;
        const uint32_t otherStandby = busTwo ? r.linkErrorTimeout : r.redErrorTimeout;
        iOwnNode.SetLimits(own, standby, otherOwn, otherStandby);
        if (KK_KovaLink* link = FindLink(iOwnNode.GetNodeId()))
            link->SetLimits(own, standby, otherOwn, otherStandby);
        iInterTokenTime = r.interTokenTime;
        iTokenAliveTime = r.tokenAliveTime;
    }
    ReplyResult(msg, true);
}

int32_t KK_Control::HandleAddLink(OseBaseMessage** msg)
{
    const OseBaseMessage* record = *msg;
    KKC_AddLink r;
    // -1 stands for failure, and both the answer and the caller go by it; on success it becomes
    // the link id.
    int32_t result = -1;
    if (!ReadRecord(record, r.Size(), r) || !IsNodeId(r.linkId) || !IsMode(r.mode)) {
        Refused(__LINE__, record);
    } else {
        KK_KovaLink link;
        link.SetIdent(r.linkId, r.name.c_str(), r.tokengroup, r.mode, r.possiblerole);
        // The port may still be null when the protocol task has not opened it yet; UseProtoPort
        // binds such links later. The UDP port numbers are byte-swapped on the way in, while the
        // addresses are passed as decoded.
        link.SetAddresses(GetProtoPort(), NL_NetAddress{r.ip1, SwapBytes(r.port1)},
                          NL_NetAddress{r.ip2, SwapBytes(r.port2)});
        link.SetDataVersion(r.majorver, r.minorver);
        // The pairs go in as the record gives them, without the exchange CtrlTimes makes, because
        // AddLink itself exchanges them on bus instance 2. Exchanging them here too would undo it.
        link.SetLimits(r.timeout, r.errortimeout, r.redtimeout, r.rederrortimeout);
        if (AddLink(link))
            result = static_cast<int32_t>(r.linkId);
    }
    // The answer reads the sender and the confNo word out of the record, so it has to go out
    // before the record is freed.
    ReplyResult(record, result != -1);
    Sys::FreeMsg(msg);
    return result;
}

void KK_Control::HandleDeleteLink(OseBaseMessage** msg)
{
    const OseBaseMessage* record = *msg;
    KKC_DeleteLink r;
    const bool read = ReadRecord(record, r.Size(), r);
    if (!read)
        Refused(__LINE__, record);
    // The deletion is finished before the answer leaves, and a record that could not be read
    // deletes nothing.
    ReplyResult(record, read && DeleteLink(r.linkId));
    // Both link tasks get a Start message whether or not a link was deleted. Each needs a message
    // of its own, because Send takes over the one it is given; a task that is not known is
    // skipped.
    for (uint32_t task : {primaryTask.load(), secondaryTask.load()}) {
        if (task == 0)
            continue;
        OseBaseMessage* start = Sys::AllocMsg(sizeof(OseBaseMessage), KK_Sig::Start);
        Sys::Send(&start, Sys::CurrentThreadId(), task);
    }
    Sys::FreeMsg(msg);
}

void KK_Control::LinkDataVersion(OseBaseMessage* msg)
{
    const uint32_t length = RecordLength(msg);
    bool done = false;
    // 40 bytes of head, 4 of node id and 2 each for the major and minor version.
    if (length < 48) {
        Refused(__LINE__, msg);
    } else {
        Sys_ReadCursor in(BytesOf(msg) + kRecordHead, length - kRecordHead);
        uint32_t id = 0;
        uint16_t major = 0, minor = 0;
        in.ReadU32BE(id);
        in.ReadU16BE(major);
        in.ReadU16BE(minor);
        std::unique_lock<KK_TableLock> guard(iLock);
        // The lookup and the change happen under the same exclusive hold, so the link cannot be
        // deleted in between. An unknown id leaves `done` false and is answered as failed.
        if (KK_KovaLink* link = FindLink(id)) {
            link->SetDataVersion(major, minor);
            done = true;
        }
    }
    ReplyResult(msg, done);
}

void KK_Control::HandleDelOneOrder(OseBaseMessage** msg)
{
    const OseBaseMessage* record = *msg;
    const uint32_t length = RecordLength(record);
    bool done = false;
    // 40 bytes of head, 4 of node id and 2 of order id. The test also keeps the subtraction below
    // from wrapping.
    if (length < 46) {
        Refused(__LINE__, record);
    } else {
        Sys_ReadCursor in(BytesOf(record) + kRecordHead, length - kRecordHead);
        uint32_t id = 0;
        uint16_t orderId = 0;
        in.ReadU32BE(id);
        in.ReadU16BE(orderId);
        std::unique_lock<KK_TableLock> guard(iLock);
        if (KK_KovaLink* link = FindLink(id))
            done = link->RemoveOrder(orderId, true);
    }
    ReplyResult(record, done);
    Sys::FreeMsg(msg);
}

void KK_Control::DelAllOrder(OseBaseMessage* msg)
{
    const uint32_t length = RecordLength(msg);
    bool done = false;
    if (length < 44) {
        Refused(__LINE__, msg);
    } else {
        Sys_ReadCursor in(BytesOf(msg) + kRecordHead, length - kRecordHead);
        uint32_t id = 0;
        in.ReadU32BE(id);
        std::unique_lock<KK_TableLock> guard(iLock);
        if (KK_KovaLink* link = FindLink(id)) {
            // Succeeds for a known link even when it has no orders to clear; an unknown link is
            // what makes this record fail.
            link->ClearClientOrders();
            done = true;
        }
    }
    ReplyResult(msg, done);
}

// Orders of a 51007 record

bool KK_Control::CheckOrderEntries(const uint8_t* bytes, uint32_t length)
{
    // Needs at least 44 bytes, which HandleAddLinkOrder ensures, and iLock held by the caller.
    // Nothing is taken from a pool here; the needs of the entries are added up and compared with
    // the free counts.
    Sys_ReadCursor in(bytes + kRecordHead, length - kRecordHead);
    uint16_t count = 0;
    // Two bytes of count and two skipped, so the first entry starts at byte 44. A count of 0
    // passes and makes no orders.
    in.ReadU16BE(count);
    in.Skip(2);
    // What the entries take from the pools, all together.
    uint64_t cells = 0, ranges = 0, stretches = 0;
    for (uint32_t i = 0; i < count; ++i) {
        OrderEntry entry;
        if (!ReadEntry(in, entry)) {
            DiagSysLog::Report(KK_Event::BadRecord, DIAG_WARN, __LINE__, KK_Sig::AddLinkOrder, i,
                               entry.kind);
            return false;
        }
        // `cells` holds what the earlier entries need, so there must be one more free than that.
        // With 2 free cells, entries 0 and 1 pass and entry 2 is refused.
        if (iOrderListPool.GetFreeCount() <= cells) {
            DiagSysLog::Report(KK_Event::OrderNoRoom, DIAG_ERR, __LINE__, entry.linkId, i, 0);
            return false;
        }
        if (!FindLink(entry.linkId)) {
            DiagSysLog::Report(KK_Event::OrderLink, DIAG_ERR, __LINE__, entry.linkId, 0, 0);
            return false;
        }
        ++cells;
        // The request frame's body behind its head; it must fit one body.
        uint32_t body = 0;
        bool fits = true;
        switch (entry.kind) {
        case KK_OrderKind::Read:
        case KK_OrderKind::Write:
            // A byte stretch or whole ranges: one of the two.
            fits = entry.Range(0, 4) > 0 || entry.Range(0, 6) > 0;
            // The data is padded to whole 4-byte words in the frame, so a stretch of 10 bytes
            // counts as 12.
            body = 56 - KK_FRAME_HEAD_SIZE + RoundUp4(entry.Range(0, 4));
            break;
        case KK_OrderKind::CompWrite: {
            // At least two sources ("anzRanges > 1"); the first one's
            // length is the order's.
            fits = entry.rangeCount > 1 && entry.Range(0, 4) > 0;
            uint32_t data = 0;
            // The sources lie together in the frame and are padded once at the end: lengths 5 and
            // 6 count as 12, not as 8 + 8. At most 65535 sources of 65535 bytes still fit in 32
            // bits.
            for (uint32_t r = 0; r < entry.rangeCount; ++r)
                data += entry.Range(r, 4);
            body = 56 - KK_FRAME_HEAD_SIZE + RoundUp4(data);
            ranges += entry.rangeCount;
            break;
        }
        case KK_OrderKind::MultiRead:
            fits = entry.rangeCount >= 1;
            // A read request carries a 16-byte description for each stretch and no data, so 3
            // stretches add 48 bytes.
            body = 48 - KK_FRAME_HEAD_SIZE + 16u * entry.rangeCount;
            stretches += entry.rangeCount;
            break;
        default: // multi write
            fits = entry.rangeCount >= 1;
            body = 52 - KK_FRAME_HEAD_SIZE;
            // Here each stretch carries its data behind 12 bytes of description and is padded
            // separately: stretches of 5 and 8 bytes take 20 bytes each. The lengths come from the
            // data dictionary, since the range of a multi order is given in descriptors.
            for (uint32_t r = 0; r < entry.rangeCount; ++r)
                body += 12 + RoundUp4(iDictionary.GetByteLength(entry.Range(r, 0), entry.Range(r, 2),
                                                                entry.Range(r, 6)));
            stretches += entry.rangeCount;
            break;
        }
        // The totals run over all entries so far, not just this one. With 4 free ranges, a first
        // entry with 2 sources passes, and a second with 3 is refused because 5 are needed.
        if (!fits || body > KK_MAX_FRAME_BODY || i + 1 > iOrderPool.GetFreeCount() ||
            ranges > iRangePool.GetFreeCount() || stretches > iMultiEntryPool.GetFreeCount()) {
            DiagSysLog::Report(KK_Event::BadRecord, DIAG_WARN, __LINE__, entry.linkId,
                               entry.orderId, entry.kind);
            return false;
        }
    }
    return !in.IsShort();
}

void KK_Control::MakeOrderEntries(const uint8_t* bytes, uint32_t length)
{
    // To be called only after CheckOrderEntries has accepted the same bytes under the same hold of
    // iLock. That is why the results of ReadEntry and FindLink are used below without a test.
    Sys_ReadCursor in(bytes + kRecordHead, length - kRecordHead);
    uint16_t count = 0;
    in.ReadU16BE(count);
    in.Skip(2);
    const KK_OrderPools pools = Pools();
    for (uint32_t i = 0; i < count; ++i) {
        OrderEntry e;
        ReadEntry(in, e);
        KK_KovaLink* link = FindLink(e.linkId);
        KK_OrderBase* order = nullptr;
        switch (e.kind) {
        case KK_OrderKind::Read:
        case KK_OrderKind::Write: {
            const uint16_t byteLen = e.Range(0, 4);
            // A byte length takes precedence: length 8 with descriptor count 3 becomes a byte
            // order with count 0, while length 0 with count 3 becomes an order of 3 whole
            // descriptors.
            const uint16_t rangeCount = byteLen > 0 ? 0 : e.Range(0, 6);
            const uint32_t kind = byteLen > 0 ? KK_TransferKind::BytesCyclic
                                              : KK_TransferKind::RangesCyclic;
            // The two constructors take the same values in a different order: the read order has
            // pool and first descriptor right after the order id, the write order has them last.
            // Byte length and descriptor count are exchanged as well.
            if (e.kind == KK_OrderKind::Read)
                order = KK_OrderBase::Make<KK_ReadOrder>(*pools.orders, e.orderId, e.Range(0, 0),
                                                         e.Range(0, 2), byteLen, e.param1, e.param2,
                                                         rangeCount, kind);
            else
                order = KK_OrderBase::Make<KK_WriteOrder>(*pools.orders, e.orderId, e.param1,
                                                          e.param2, rangeCount, byteLen, kind,
                                                          e.Range(0, 0), e.Range(0, 2));
            break;
        }
        case KK_OrderKind::CompWrite: {
            // The order is created with the length of its first source, and its sources then
            // follow in record order. They come from the range pool, which was checked for the sum
            // of all rangeCounts.
            auto* comp = KK_OrderBase::Make<KK_CompWriteOrder>(
                *pools.orders, e.orderId, e.param1, e.param2, e.Range(0, 4),
                KK_TransferKind::BytesCyclic, *pools.ranges);
            for (uint32_t r = 0; r < e.rangeCount; ++r)
                comp->AddSource(KK_ComSource(e.Range(r, 0), e.Range(r, 2), e.Range(r, 4)));
            order = comp;
            break;
        }
        default: {
            // Kind 11 is sent once, so that its answer is reported to vantor.
            KK_MultiOrderBase* multi = nullptr;
            if (e.kind == KK_OrderKind::MultiRead)
                multi = KK_OrderBase::Make<KK_MultiReadOrder>(*pools.orders, e.orderId,
                                                              KK_TransferKind::BytesCyclic, pools);
            else
                multi = KK_OrderBase::Make<KK_MultiWriteOrder>(
                    *pools.orders, e.orderId,
                    e.kind == KK_OrderKind::DynMultiWrite ? KK_TransferKind::BytesOnce
                                                          : KK_TransferKind::BytesCyclic,
                    pools);
            // The partner's pool id, at offset 8 of the range, is passed second, ahead of the
            // first descriptor. The byte length at offset 4 is not used for multi orders.
            for (uint32_t r = 0; r < e.rangeCount; ++r)
                multi->AddStretch(e.Range(r, 0), e.Range(r, 8), e.Range(r, 2), e.Range(r, 6));
            order = multi;
            break;
        }
        }
        link->AddOrder(order, true);
    }
}

void KK_Control::HandleAddLinkOrder(OseBaseMessage** msg)
{
    const OseBaseMessage* record = *msg;
    const uint32_t length = RecordLength(record);
    bool done = false;
    if (length < kRecordHead + 4) {
        Refused(__LINE__, record);
    } else {
        // The whole record is checked first: a refused record leaves nothing.
        std::unique_lock<KK_TableLock> guard(iLock);
        done = CheckOrderEntries(BytesOf(record), length);
        // The lock stays held from the check to here. If it were released in between, another task
        // could delete a link or use up the blocks that were just counted.
        if (done)
            MakeOrderEntries(BytesOf(record), length);
    }
    ReplyResult(record, done);
    Sys::FreeMsg(msg);
}

// Link start

void KK_Control::StartLinkByMode(KK_KovaLink& link, bool flag, uint32_t mode)
{
    // The reset comes first in every case, so a link without a first address stays reset and is
    // not started.
    link.Trigger(KK_Sig::Reset);
    if (link.GetAddress1().address == 0)
        return;
    const bool noSecond = link.GetAddress2().address == 0;
    // What remains for combinations not named below, for example mode 0x80 with both addresses
    // set, whatever the flag.
    uint32_t signal = KK_Sig::StartStandby;
    if (flag) {
        // A missing second address is tested ahead of the other modes and wins over them: modes 8,
        // 0x80 and 0x82 then start watched active too.
        if (mode == 2 || mode == 4 || mode == 6 || mode == 10 || noSecond)
            signal = KK_Sig::StartWatchedActive;
        else if (mode == 8)
            signal = KK_Sig::StartWatchedStandby;
        else if (mode == 0x40 || mode == 0x42)
            signal = KK_Sig::StartWatchedActive;
        else if (mode == 0x82)
            signal = KK_Sig::StartActive;
    } else {
        // Without the flag, the second address matters just for modes 4, 8 and 0x80. Mode 4 with
        // both addresses starts watched standby here but watched active with the flag; mode 0x80
        // without a second address starts active here but watched active with the flag.
        if (mode == 2 || mode == 6 || mode == 10)
            signal = KK_Sig::StartWatchedActive;
        else if (mode == 4 || mode == 8)
            signal = noSecond ? KK_Sig::StartWatchedActive : KK_Sig::StartWatchedStandby;
        else if (mode == 0x40 || mode == 0x42 || mode == 0x82)
            signal = KK_Sig::StartActive;
        else if (mode == 0x80 && noSecond)
            signal = KK_Sig::StartActive;
    }
    link.Trigger(signal);
}

// Notes
// 1. Records come from vantor as programming messages, whose hdlcLen gives
//    the record's length, and from the OPC stub as relabelled order blocks,
//    which carry no programming head (bytes 16-39 zero). A record is read
//    only as far as its block and a set hdlcLen reach; one shorter than its
//    layout is answered 82010 (51000: the defaults and 25007) and changes
//    nothing.
