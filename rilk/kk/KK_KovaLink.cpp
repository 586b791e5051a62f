// A peer link: its record, its stored form and upload, its order queues.
#include "KK_KovaLink.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "DD_DataDictionary.h"
#include "DiagSysLog.h"
#include "KK_Control.h"
#include "KK_Frames.h"
#include "KK_ProtoFrames.h"
#include "KK_Signals.h"
#include "KOE_PadtMsg.h"
#include "NL_NetPort.h"
#include "PG_FlashIf.h"
#include "Sys.h"
#include "Sys_Assert.h"

// Keeps one peer link: its record of identity, addresses and limits, a client and an answer order
// queue, and a port bound to address 1. Serialize writes the record and the client queue,
// InitFlash reads them back in the same field order, and Upload describes them one record per
// call. Frames leave through the link's own port or through the protocol port of KK_Control.
// Whatever changes address 1 must run BindPort afterwards, or both ways of sending keep the old
// address. The static members are shared by all links.
std::atomic<uint32_t> KK_KovaLink::gLinkCount{0};
KK_KovaLink::TriggerSpy KK_KovaLink::gSpy = nullptr;
std::atomic<uint32_t> KK_KovaLink::gOwnNodeId{0};
std::atomic<uint16_t> KK_KovaLink::gOwnMajor{0};
std::atomic<KK_KovaLink::FrameSpy> KK_KovaLink::gFrameSpy{nullptr};

namespace {

// Source lines of the queue reports.
constexpr uint32_t kLineClientQueue = 980;
// Fixed numbers instead of __LINE__, so the reported line stays the same when code above moves.
constexpr uint32_t kLineAnswerQueue = 991;
constexpr uint32_t kLineRemove = 1049;

uint16_t SwapBytes(uint16_t value)
{
    // The left shift happens in int and the cast drops what passes 16 bits: 0x1234 gives 0x3412.
    // Swapping twice restores the value.
    return static_cast<uint16_t>(value >> 8 | value << 8);
}

} // namespace

KK_KovaLink::KK_KovaLink()
    : iTurnMachine{this, &TurnTable(KK_TurnState::Idle)}, iMachine{this, &StateTable(KK_LinkState::Stopped)}
{
    ++gLinkCount;
}

KK_KovaLink::~KK_KovaLink()
{
    --gLinkCount;
}

// Copies the record, counters, port and dictionary pointer. The queues, the upload position and
// the two state machines stay as they are, so a new record field must be added here by hand.
void KK_KovaLink::CopyRecord(const KK_KovaLink& other)
{
    // memcpy must not be given overlapping ranges, which a self-copy would do.
    if (this == &other)
        return;
    std::memcpy(iName, other.iName, sizeof iName);
    iNodeId = other.iNodeId;
    iAddress1 = other.iAddress1;
    iAddress2 = other.iAddress2;
    iTokenGroup = other.iTokenGroup;
    iMajorVer = other.iMajorVer;
    iMinorVer = other.iMinorVer;
    iPossibleRole = other.iPossibleRole;
    iTwinFlag = other.iTwinFlag;
    iOwnLimit = other.iOwnLimit;
    iOtherOwnLimit = other.iOtherOwnLimit;
    iStandbyLimit = other.iStandbyLimit;
    iOtherStandbyLimit = other.iOtherStandbyLimit;
    iMode = other.iMode;
    iRetryCounter = other.iRetryCounter;
    iProbeDivider = other.iProbeDivider;
    iAwaitedId = other.iAwaitedId;
    iSentCount = other.iSentCount;
    iPort = other.iPort;
    iProtocolAddress = other.iProtocolAddress;
    iDictionary_p = other.iDictionary_p;
    iPools = other.iPools;
}

DD_DataDictionary& KK_KovaLink::Dictionary() const
{
    // A link without a dictionary of its own uses the common instance.
    return iDictionary_p ? *iDictionary_p : DD_DataDictionary::Instance();
}

KK_Route KK_KovaLink::Route() const
{
    return KK_Route{GetOwnNodeId(), iNodeId};
}

bool KK_KovaLink::SendFrame(WB_MsgPtr frame)
{
    // The encoders return null for a frame that does not fit, so their result can be passed in
    // untested.
    if (!frame)
        return false;
    // The spy is loaded once into a local, so clearing it from another thread cannot turn it null
    // between test and call. It runs while the frame is still owned here.
    if (FrameSpy spy = gFrameSpy.load())
        spy(*this, *frame);
    // From here the smart pointer no longer frees the block.
    OseBaseMessage* block = frame.release();
    return iPort.Send(&block, block->messageLength);
}

bool KK_KovaLink::SendOnPort(OseBaseMessage** frame, uint32_t length)
{
    if (!frame || !*frame)
        return false;
    NL_NetPort* port = KK_Control::GetProtoPort();
    // The port is tested for null before its state is asked. The length must cover a head and stay
    // within the block.
    if (!port || port->GetState() != NL_NetPort::OPENED || iProtocolAddress == 0 ||
        length < MsgHead::kSize || length > (*frame)->messageLength) {
        // The block is freed on refusal as well, so the caller gives it up whichever way the call
        // ends.
        Sys::FreeMsg(frame);
        return false;
    }
    const uint16_t controllerPort = KK_ProtoFrame::ControllerPort;
    // The address takes the port number byte-swapped; Upload swaps it back for its record.
    const NL_NetAddress to{iProtocolAddress,
                           static_cast<uint16_t>(controllerPort >> 8 | controllerPort << 8)};
    port->SendToTimeout(to, frame, length, -1);
    // The port takes the block whatever becomes of the frame.
    KO_ASSERT_AS(!*frame, "!msg || !*msg", 1);
    return true;
}

KK_KovaLink& KK_KovaLink::operator=(KK_KovaLink&& other) noexcept
{
    if (this == &other)
        return *this;
    // The record is copied, so `other` keeps its own, while the orders move over. The state
    // machines of this link are not touched.
    CopyRecord(other);
    iClient = std::move(other.iClient);
    iAnswer = std::move(other.iAnswer);
    // The upload position counts cells of a queue that has just changed hands, so both links start
    // over.
    iUploadStarted = false;
    iUploadSent = 0;
    other.iUploadStarted = false;
    other.iUploadSent = 0;
    return *this;
}

void KK_KovaLink::SetIdent(uint32_t nodeId, const char* name, uint32_t tokengroup, uint32_t mode,
                           uint32_t possiblerole)
{
    iNodeId = nodeId;
    // Clearing the whole field first ends the name with a zero even when strncpy cuts it, and
    // leaves no old bytes for Serialize to store. A null name gives an empty one.
    std::memset(iName, 0, sizeof iName);
    if (name)
        std::strncpy(iName, name, NAME_SIZE - 1);
    iTokenGroup = tokengroup;
    iMode = mode;
    iPossibleRole = possiblerole;
}

void KK_KovaLink::BindPort(NL_NetPort* taskPort)
{
    // Only address 1 is bound. SendOnPort uses the copy in iProtocolAddress, so the two are set
    // together.
    iPort = NL_NetNode(iAddress1, taskPort);
    iPort.Open();
    iProtocolAddress = iAddress1.address;
}

void KK_KovaLink::SetAddresses(NL_NetPort* taskPort, const NL_NetAddress& address1,
                               const NL_NetAddress& address2)
{
    iAddress1 = address1;
    iAddress2 = address2;
    BindPort(taskPort);
}

// The arguments go by bus, own and standby limit of one and then of the other, while the stored
// record puts both own limits first. All four have the same type, so the compiler will not catch a
// mix-up.
void KK_KovaLink::SetLimits(uint32_t ownLimit, uint32_t standbyLimit, uint32_t otherOwnLimit,
                            uint32_t otherStandbyLimit)
{
    iOwnLimit = ownLimit;
    iStandbyLimit = standbyLimit;
    iOtherOwnLimit = otherOwnLimit;
    iOtherStandbyLimit = otherStandbyLimit;
}

void KK_KovaLink::ExchangeBuses()
{
    // Each limit pair moves with its address. A second call restores the first state.
    std::swap(iAddress1, iAddress2);
    std::swap(iOwnLimit, iOtherOwnLimit);
    std::swap(iStandbyLimit, iOtherStandbyLimit);
    // The port follows the new address 1.
    BindPort(iPort.GetPort());
}

uint32_t KK_KovaLink::GetFlashSize() const
{
    uint32_t size = RECORD_SIZE;
    // Must agree with Serialize: one kind byte before each client order. Orders of 20 and 30 bytes
    // add 52. Answer orders are not stored.
    for (const KK_OrderCell* cell = iClient.Head(); cell; cell = cell->next)
        size += 1 + cell->order->GetFlashSize();
    return size;
}

void KK_KovaLink::Serialize(Sys_WriteCursor& out, bool busTwo) const
{
    // For bus two the addresses and limits are written exchanged while the link itself stays
    // unchanged; InitFlash with the same flag turns them back.
    const NL_NetAddress& first = busTwo ? iAddress2 : iAddress1;
    const NL_NetAddress& second = busTwo ? iAddress1 : iAddress2;
    out.WriteBytes(iName, NAME_SIZE);
    out.WriteU32LE(iNodeId);
    first.Encode(out);
    second.Encode(out);
    out.WriteU32LE(iTokenGroup);
    out.WriteU16LE(iMajorVer);
    out.WriteU16LE(iMinorVer);
    out.WriteU32LE(iPossibleRole);
    out.WriteU32LE(busTwo ? iOtherOwnLimit : iOwnLimit);
    out.WriteU32LE(busTwo ? iOwnLimit : iOtherOwnLimit);
    out.WriteU32LE(busTwo ? iOtherStandbyLimit : iStandbyLimit);
    out.WriteU32LE(busTwo ? iStandbyLimit : iOtherStandbyLimit);
    // The mode is stored in one byte, so it must stay below 256.
    out.WriteU8(static_cast<uint8_t>(iMode));
    // Every stored kind is one of 1, 2, 3, 8, 9 (KK_LoadOrder reads them).
    out.WriteU16LE(static_cast<uint16_t>(iClient.GetCount()));
    for (const KK_OrderCell* cell = iClient.Head(); cell; cell = cell->next) {
        // The kind goes first because the loader picks the order type by it.
        out.WriteU8(static_cast<uint8_t>(cell->order->GetKind()));
        cell->order->Serialize(out);
    }
}

KK_Load KK_KovaLink::InitFlash(PG_FlashIf& flash, const KK_OrderPools& pools, bool busTwo,
                               NL_NetPort* taskPort)
{
    uint8_t record[RECORD_SIZE];
    if (!flash.Read(record, sizeof record))
        return KK_Load::Broken;
    Sys_ReadCursor in(record, sizeof record);
    in.ReadBytes(iName, NAME_SIZE);
    // The stored name may fill the field without a closing zero, so one is forced.
    iName[NAME_SIZE - 1] = 0;
    in.ReadU32LE(iNodeId);
    iAddress1.Decode(in);
    iAddress2.Decode(in);
    in.ReadU32LE(iTokenGroup);
    in.ReadU16LE(iMajorVer);
    in.ReadU16LE(iMinorVer);
    in.ReadU32LE(iPossibleRole);
    in.ReadU32LE(iOwnLimit);
    in.ReadU32LE(iOtherOwnLimit);
    in.ReadU32LE(iStandbyLimit);
    in.ReadU32LE(iOtherStandbyLimit);
    uint8_t mode = 0;
    in.ReadU8(mode);
    iMode = mode;
    uint16_t orders = 0;
    in.ReadU16LE(orders);
    for (uint16_t i = 0; i < orders; ++i) {
        uint8_t kind = 0;
        KK_Load result = KK_Load::Broken;
        // `result` starts as Broken, so a failed read of the kind byte ends the load as well.
        KK_OrderBase* order = flash.Read(&kind, 1) ? KK_LoadOrder(kind, flash, pools, result)
                                                   : nullptr;
        // Orders appended before this point stay in the client queue.
        if (result == KK_Load::Broken)
            return KK_Load::Broken;
        // An order without room costs only itself: it is reported and the loop goes on. Deleting a
        // null order does nothing.
        if (result == KK_Load::NoRoom || !iClient.Append(order)) {
            DiagSysLog::Report(KK_Event::OrderNotMade, DIAG_ERR, __LINE__, iNodeId, kind, 0);
            delete order;
        }
    }
    // Comes before the last BindPort, so that the task port is bound to the address 1 that holds
    // after the exchange.
    if (busTwo)
        ExchangeBuses();
    iClient.ResetCursor();
    iAnswer.ResetCursor();
    BindPort(taskPort);
    // Gives a start value from 0 to 4, so links with different remainders start apart: node 7 gets
    // 2.
    iProbeDivider = static_cast<uint16_t>(iNodeId % 5);
    return KK_Load::Ok;
}

bool KK_KovaLink::Upload(const OseBaseMessage& request, bool busTwo)
{
    // The first call sends the link record, each later one the next order that can be described,
    // and true comes once none is left. Two such orders take four calls: false, false, false,
    // true.
    if (!iUploadStarted) {
        const NL_NetAddress& first = busTwo ? iAddress2 : iAddress1;
        const NL_NetAddress& second = busTwo ? iAddress1 : iAddress2;
        KKC_AddLink record;
        record.linkId = iNodeId;
        record.name = iName;
        record.tokengroup = iTokenGroup;
        record.ip1 = first.address;
        record.ip2 = second.address;
        record.port1 = SwapBytes(first.port);
        record.port2 = SwapBytes(second.port);
        record.mode = iMode;
        record.possiblerole = iPossibleRole;
        record.majorver = iMajorVer;
        record.minorver = iMinorVer;
        // The limits are exchanged along with the addresses, so timeout and errortimeout belong to
        // ip1 and the red ones to ip2.
        record.timeout = busTwo ? iOtherOwnLimit : iOwnLimit;
        record.errortimeout = busTwo ? iOtherStandbyLimit : iStandbyLimit;
        record.redtimeout = busTwo ? iOwnLimit : iOtherOwnLimit;
        record.rederrortimeout = busTwo ? iStandbyLimit : iOtherStandbyLimit;
        KOE_SendUploadRecord(KOE_Encode(record).release(), KK_Sig::UploadRecord, request);
        iUploadStarted = true;
        iUploadSent = 0;
        return false;
    }
    const KK_OrderCell* cell = iClient.Head();
    // The position is kept as a count and walked from the head again, so no cell pointer is held
    // between calls.
    for (uint32_t i = 0; cell && i < iUploadSent; ++i)
        cell = cell->next;
    for (; cell; cell = cell->next) {
        const KK_OrderBase* order = cell->order;
        // Counted before Describe, so an order that yields no record is passed over once and not
        // tried again on the next call.
        ++iUploadSent;
        KKC_AddLinkOrder record;
        record.order.linkId = iNodeId;
        if (!order->Describe(record.order))
            continue;
        if (WB_MsgPtr block = KOE_Encode(record)) {
            KOE_SendUploadRecord(block.release(), KK_Sig::UploadRecord, request);
            return false;
        }
    }
    // Clearing the flag makes the next call begin a new upload with the link record.
    iUploadStarted = false;
    return true;
}

uint32_t KK_KovaLink::AddOrder(KK_OrderBase* order, bool toClientQueue)
{
    KK_OrderQueue& queue = toClientQueue ? iClient : iAnswer;
    // The link takes the order over. If the queue refuses it, the id is reported first and the
    // order then deleted, so the caller must not use the pointer afterwards.
    if (!queue.Append(order)) {
        DiagSysLog::Report(KK_Event::OrderNotMade, DIAG_ERR,
                           toClientQueue ? kLineClientQueue : kLineAnswerQueue, iNodeId,
                           order->GetId(), 0);
        delete order;
    }
    // The count comes back after a refusal too and is no sign of success by itself.
    return queue.GetCount();
}

bool KK_KovaLink::RemoveOrder(uint16_t orderId, bool fromClientQueue)
{
    if ((fromClientQueue ? iClient : iAnswer).Remove(orderId))
        return true;
    // The last argument tells the queues apart: 1 for the client queue, 0 for the answer queue.
    DiagSysLog::Report(KK_Event::OrderNotFound, DIAG_ERR, kLineRemove, iNodeId, orderId,
                       fromClientQueue ? 1 : 0);
    return false;
}

void KK_KovaLink::SetOrderPool(TOM_FixMemoryBase* pool)
{
    // Both queues are given the same pool.
    iClient.SetPool(pool);
    iAnswer.SetPool(pool);
}

