// rilk's OPC stub: its state table and its handlers.
#include "KOE_OPCStub.h"

#include <string>

#include "DiagSysLog.h"
#include "KK_KovaProto.h"
#include "KK_Times.h"
#include "KOE_OrderMsg.h"
#include "KOE_RuntimeMsg.h"
#include "MC_BaseConfig.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "WB_LocalTime.h"
#include "WB_RilkProcess.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinTimerManager.h"

namespace {

const uint8_t* Bytes(const OseBaseMessage& block)
{
    return reinterpret_cast<const uint8_t*>(&block);
}

// The event of a block: its id, or the event a timer expiry carries.
uint32_t EventOf(const OseBaseMessage& block)
{
    if (block.sig_no != SysSig::TimerExpiry)
        return block.sig_no;
    return reinterpret_cast<const WB_TimerExpiryMsg&>(block).timerId;
}

void Warn(uint32_t event, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0)
{
    DiagSysLog::Report(event, DIAG_WARN, p1, p2, p3, 0);
}

} // namespace

struct KOE_OPCStubStates
{
    using S = KOE_OPCStub;
    using Row = TOF_Transition<S>;
    static const TOF_State<S> kStarting, kWaiting, kReady, kConnected, kClosed;

    static constexpr uint32_t Subscribe = KOE_Sig::Subscribe;
    static constexpr uint32_t Times = KOE_Sig::PrimSecTimes;
    static constexpr uint32_t Lost = KOE_StubSig::PipeLost;
    static constexpr uint32_t Alive = KOE_StubSig::SendAlive;

    static constexpr Row kStartingRows[] = {
        {KOE_StubSig::Start, &kWaiting, &S::DoCheckReady},
        {Subscribe, &kStarting, &S::DoNotReady},
        {Times, &kStarting, &S::DoPrimSecTimesMsg},
        {Lost, &kClosed, &S::DoPipeLost},
        {Alive, &kStarting, &S::DoSendAlive},
    };
    static constexpr Row kWaitingRows[] = {
        {KOE_StubSig::CheckReady, &kWaiting, &S::DoCheckReady},
        {KOE_StubSig::Ready, &kReady, &S::DoReady},
        {Subscribe, &kWaiting, &S::DoNotReady},
        {Times, &kWaiting, &S::DoPrimSecTimesMsg},
        {Lost, &kClosed, &S::DoPipeLost},
        {Alive, &kWaiting, &S::DoSendAlive},
    };
    static constexpr Row kReadyRows[] = {
        {Subscribe, &kConnected, &S::DoSubscribe},
        {Times, &kReady, &S::DoPrimSecTimesMsg},
        {Lost, &kClosed, &S::DoPipeLost},
        {Alive, &kReady, &S::DoSendAlive},
    };
    static constexpr Row kConnectedRows[] = {
        {KOE_Sig::ReadRequest, &kConnected, &S::DoReadRequest},
        {KOE_Sig::WriteData, &kConnected, &S::DoWriteData},
        {KOE_Sig::AddOrder, &kConnected, &S::DoAddOrderMsg},
        {KOE_Sig::DeleteOrder, &kConnected, &S::DoOrderIdMsg},
        {Subscribe, &kConnected, &S::DoAllreadyConnected},
        {Times, &kConnected, &S::DoPrimSecTimesMsg},
        {Lost, &kClosed, &S::DoPipeLost},
        {Alive, &kConnected, &S::DoSendAlive},
    };
    static constexpr Row kClosedRows[] = {
        {Subscribe, &kClosed, &S::FreeBlock},
        {Times, &kClosed, &S::DoPrimSecTimesMsg},
        {Lost, &kClosed, &S::DoPipeLost},
        {Alive, &kClosed, &S::DoSendAlive},
    };
};

constexpr TOF_State<KOE_OPCStub> KOE_OPCStubStates::kStarting(kStartingRows,
                                                              KOE_OPCStub::STATE_STARTING);
constexpr TOF_State<KOE_OPCStub> KOE_OPCStubStates::kWaiting(kWaitingRows,
                                                             KOE_OPCStub::STATE_WAITING);
constexpr TOF_State<KOE_OPCStub> KOE_OPCStubStates::kReady(kReadyRows, KOE_OPCStub::STATE_READY);
constexpr TOF_State<KOE_OPCStub> KOE_OPCStubStates::kConnected(kConnectedRows,
                                                               KOE_OPCStub::STATE_CONNECTED);
constexpr TOF_State<KOE_OPCStub> KOE_OPCStubStates::kClosed(kClosedRows,
                                                            KOE_OPCStub::STATE_CLOSED);

KOE_OPCStub::KOE_OPCStub(DD_DataDictionary& dictionary)
    : iMachine{this, &KOE_OPCStubStates::kStarting}, iDictionary(dictionary)
{
}

bool KOE_OPCStub::IsLevel1Complete(uint8_t phase)
{
    // Note 2.
    return phase == 1 || phase == 0x40 || phase == 2 || phase == 0x80;
}

void KOE_OPCStub::Initialize(uint32_t task, uint8_t busNumber)
{
    iTask = task;
    iBusNumber = busNumber;
    iPipe.Attach(task, 0, KOE_StubSig::PipeLost);
    iPipe.SetPadtReceiver(gPGProgrammingProcessId);
    const std::string bus = std::to_string(busNumber);
    const int created = iPipe.ServerCreate(
        TOM_String(("\\\\.\\pipe\\KO_PIPE_OPC_TO_RILK" + bus).c_str()),
        TOM_String(("\\\\.\\pipe\\KO_PIPE_RILK_TO_OPC" + bus).c_str()));
    // rilk serves vantor through these pipes or not at all.
    KO_ASSERT(created == 0, created);
    iTimer.Create(task);
    iAliveTimer.Create(task);
    iAliveTimer.Start(KOE_Sig::KEEP_ALIVE_MS, true, KOE_StubSig::SendAlive, 0, 0);
    PostToTask(KOE_StubSig::Start);
}

void KOE_OPCStub::Close()
{
    SendHeld();
    iTimer.Stop();
    iAliveTimer.Stop();
    iPipe.Close(false);
}

void KOE_OPCStub::Trigger(uint32_t event, OseBaseMessage** msg)
{
    iMachine.current->Trigger(event, msg, iMachine);
}

int KOE_OPCStub::SendToOPC(OseBaseMessage** msg)
{
    KO_ASSERT(msg && *msg, 1);
    SendHeld();
    const uint32_t event = (*msg)->sig_no;
    const int sent = iPipe.Send(msg);
    if (sent == 0)
        return 0;
    Warn(KOE_Event::SendFailed, event, static_cast<uint32_t>(sent));
    return 1;
}

void KOE_OPCStub::HoldAnswer(OseBaseMessage** msg)
{
    KO_ASSERT(msg && *msg, 1);
    if (!iHeld.Fits(**msg))
        SendHeld();
    if (iHeld.Empty())
        iHeldSinceMs = WB_WinTimerManager::Now();
    iHeld.Add(WB_MsgPtr(*msg));
    *msg = nullptr;
}

void KOE_OPCStub::SendHeld()
{
    if (iHeld.Empty())
        return;
    std::vector<uint32_t> events;
    events.reserve(iHeld.Blocks().size());
    for (const WB_MsgPtr& block : iHeld.Blocks())
        events.push_back(block->sig_no);
    const int sent = iPipe.SendBatch(iHeld);
    if (sent == 0)
        return;
    // Sent one by one, the first would have failed so, and the others found
    // the link closed.
    for (size_t i = 0; i < events.size(); ++i)
        Warn(KOE_Event::SendFailed, events[i],
             static_cast<uint32_t>(i == 0 ? sent : WB_DuplexPipe::NOT_CONNECTED));
}

void KOE_OPCStub::SendHeldWhenDue(bool moreQueued)
{
    if (!iHeld.Empty() && (!moreQueued || WB_WinTimerManager::Now() - iHeldSinceMs >= HOLD_LIMIT_MS))
        SendHeld();
}

void KOE_OPCStub::SendPadtMsgToOPC(PG_PadtMsg** msg)
{
    KO_ASSERT(msg && *msg, 1);
    const uint32_t event = (*msg)->sig_no;
    // A block too short for its own head cannot be sent as one.
    if ((*msg)->messageLength < sizeof(PG_PadtMsg) || (*msg)->hdlcLen < sizeof(PG_PadtMsg) ||
        (*msg)->hdlcLen > (*msg)->messageLength) {
        Warn(KOE_Event::SendPadtFailed, event, (*msg)->messageLength);
        Sys::FreeMsg(msg);
        return;
    }
    SendHeld();
    const int sent = iPipe.SendPadtMsg(msg);
    if (sent != 0)
        Warn(KOE_Event::SendPadtFailed, event, static_cast<uint32_t>(sent));
}

void KOE_OPCStub::Need(OseBaseMessage** msg, uint32_t event) const
{
    // The rows are triggered with the block they answer.
    KO_ASSERT(msg && *msg && EventOf(**msg) == event, 1);
}

bool KOE_OPCStub::Long(OseBaseMessage** msg, uint32_t minLength)
{
    if ((*msg)->messageLength >= minLength)
        return true;
    Refuse(msg);
    return false;
}

void KOE_OPCStub::Refuse(OseBaseMessage** msg)
{
    Warn(KOE_Event::RefusedMessage, (*msg)->sig_no, (*msg)->messageLength);
    Sys::FreeMsg(msg);
}

void KOE_OPCStub::PostToTask(uint32_t event)
{
    OseBaseMessage* block = Sys::AllocMsg(sizeof(OseBaseMessage), event);
    Sys::Send(&block, iTask, iTask);
}

void KOE_OPCStub::DoSubscribe(OseBaseMessage** msg)
{
    Need(msg, KOE_Sig::Subscribe);
    // A short subscription reads as zeros and is a wrong version.
    KOE_Subscribe request{0, 0, 0};
    const bool decoded =
        KOE_DecodeMsg(Bytes(**msg), (*msg)->messageLength, request) == KOE_Decode::Ok;
    Sys::FreeMsg(msg);
    const bool accepted = decoded && request == KOE_Subscribe{};
    if (accepted)
        DiagSysLog::Report(KOE_Event::SubscribeOk, DIAG_INFO, request.versionMajor,
                           request.versionMinor, request.versionBuild, 0);
    else
        Warn(KOE_Event::SubscribeNok, request.versionMajor, request.versionMinor,
             request.versionBuild);
    WB_MsgPtr answer = KOE_Encode(KOD_SubscribeAnswer{KOE_ProtocolWords::INTERFACE_VERSION,
                                                      KOE_ProtocolWords::RECORD_SIZE,
                                                      KOE_ProtocolWords::THIRD_WORD},
                                  accepted ? KOE_Sig::SubscribeOk : KOE_Sig::SubscribeNok);
    OseBaseMessage* block = answer.release();
    SendToOPC(&block);
    // A refusal closes the pipe; the close posts 143016, which ends rilk in
    // order.
    if (!accepted)
        iPipe.Close(true);
}

void KOE_OPCStub::DoNotReady(OseBaseMessage** msg)
{
    Need(msg, KOE_Sig::Subscribe);
    Sys::FreeMsg(msg);
    Warn(KOE_Event::NotReady);
    SendHeld();
    iPipe.SendValue(KOE_Sig::SubscribeNotReady);
}

void KOE_OPCStub::DoAllreadyConnected(OseBaseMessage** msg)
{
    Need(msg, KOE_Sig::Subscribe);
    Sys::FreeMsg(msg);
    Warn(KOE_Event::AlreadyConnected);
    SendHeld();
    iPipe.SendValue(KOE_Sig::AlreadyConnected);
}

void KOE_OPCStub::DoReadRequest(OseBaseMessage** msg)
{
    Need(msg, KOE_Sig::ReadRequest);
    if (!Long(msg, KOE_ReadRequest::kSize))
        return;
    KOE_ReadRequest request;
    KOE_DecodeMsg(Bytes(**msg), (*msg)->messageLength, request);
    Sys::FreeMsg(msg);
    ReadAnswer(request.poolId, request.readAll);
}

void KOE_OPCStub::ReadAnswer(uint16_t poolId, uint8_t readAll)
{
    DD_Pool* pool = iDictionary.LockPool(poolId);
    if (!pool) {
        FailedRead(poolId, 0, readAll);
        return;
    }
    KOD_ReadResponse fields{poolId, 1, 0, readAll, {}};
    if (!pool->HoldsWrittenData()) {
        // Only initial values, which no controller sent (not read since
        // the start, or reset after a time-out): no data, result 0.
        iDictionary.UnlockPool(poolId);
        fields.result = 0;
        OseBaseMessage* answer = KOE_NewReadResponse(fields, 0).release();
        HoldAnswer(&answer);
        return;
    }
    if ((pool->GetChangedMask() & DD_MASK_VANTOR) == 0 && readAll == 0) {
        iDictionary.UnlockPool(poolId);
        OseBaseMessage* answer = KOE_NewReadResponse(fields, 0).release();
        HoldAnswer(&answer);
        return;
    }
    fields.dataIncluded = 1;
    const uint16_t length = pool->GetRangesLength(0, pool->GetDescriptorCount());
    WB_MsgPtr answer = KOE_NewReadResponse(fields, length);
    if (!answer) {
        // A pool too large for one pipe frame.
        iDictionary.UnlockPool(poolId);
        FailedRead(poolId, 1, readAll);
        return;
    }
    uint8_t* data = reinterpret_cast<uint8_t*>(answer.get()) + KOD_ReadResponse::kHeadSize;
    const bool read = pool->Read(data, 0, length, DD_MASK_VANTOR);
    iDictionary.UnlockPool(poolId);
    if (!read) {
        FailedRead(poolId, 1, readAll);
        return;
    }
    OseBaseMessage* block = answer.release();
    HoldAnswer(&block);
}

void KOE_OPCStub::FailedRead(uint16_t poolId, uint8_t dataIncluded, uint8_t readAll)
{
    Warn(KOE_Event::ReadFailed, poolId, dataIncluded);
    OseBaseMessage* answer =
        KOE_NewReadResponse(KOD_ReadResponse{poolId, 0, dataIncluded, readAll, {}}, 0).release();
    SendToOPC(&answer);
}

void KOE_OPCStub::DoWriteData(OseBaseMessage** msg)
{
    Need(msg, KOE_Sig::WriteData);
    uint32_t count = 0;
    Sys_ReadCursor records(nullptr, 0);
    if (KOE_OpenWriteData(Bytes(**msg), (*msg)->messageLength, count, records) !=
        KOE_Decode::Ok) {
        // Nothing of it can be written.
        Refuse(msg);
        PostToTask(KOE_Sig::WriteDataError);
        return;
    }
    // The walk stays within messageLength (note 3).
    for (uint32_t i = 0; i < count; ++i) {
        KOE_WriteRecordView record;
        if (KOE_NextWriteRecord(records, record) != KOE_Decode::Ok) {
            PostToTask(KOE_Sig::WriteDataError);
            break;
        }
        const bool kept = (record.flags & KOE_WriteRecord::KEPT) != 0;
        if (!(kept ? iDictionary.KeepImage(record.data, record.poolId, record.firstDescriptor,
                                           record.length, record.number)
                   : iDictionary.WriteQueued(record.data, record.poolId, record.firstDescriptor,
                                             record.length, record.number)))
            PostToTask(KOE_Sig::WriteDataError);
    }
    Sys::FreeMsg(msg);
}

void KOE_OPCStub::DoAddOrderMsg(OseBaseMessage** msg)
{
    Need(msg, KOE_Sig::AddOrder);
    KOE_AddOrder order;
    if (KOE_DecodeMsg(Bytes(**msg), (*msg)->messageLength, order) != KOE_Decode::Ok ||
        order.record.ranges.empty()) {
        // Note 4.
        OrderFailed(**msg);
        Refuse(msg);
        return;
    }
    size_t offset = 0;
    for (const RangeDef& range : order.record.ranges) {
        iDictionary.Write(order.values.data() + offset, range.srcPool, range.descStart,
                          range.byteLen);
        offset += range.byteLen;
    }
    (*msg)->sig_no = KOE_StubSig::KkAddOrder;
    Sys::Send(msg, iTask, gKKKovaControlProcessId);
}

void KOE_OPCStub::OrderFailed(const OseBaseMessage& order)
{
    KOD_OrderFailed failed;
    Sys_ReadCursor in(Bytes(order), order.messageLength);
    in.Skip(KOE_OrderMsg::kRecordOffset + 4);
    uint32_t linkId = 0;
    uint16_t orderId = 0;
    if (in.ReadU32BE(linkId) && in.ReadU16BE(orderId)) {
        failed.linkId = linkId;
        failed.orderId = orderId;
    }
    failed.cyclic = 0;
    failed.busNumber = iBusNumber;
    failed.kind = 0xFFFF;
    OseBaseMessage* block = KOE_Encode(failed).release();
    SendToOPC(&block);
}

void KOE_OPCStub::DoOrderIdMsg(OseBaseMessage** msg)
{
    Need(msg, KOE_Sig::DeleteOrder);
    if (!Long(msg, KOE_OrderMsg::kOrderIdMsgSize))
        return;
    (*msg)->sig_no = KOE_StubSig::KkDelOrder;
    Sys::Send(msg, iTask, gKKKovaControlProcessId);
}

void KOE_OPCStub::DoPrimSecTimesMsg(OseBaseMessage** msg)
{
    Need(msg, KOE_Sig::PrimSecTimes);
    if (!Long(msg, KOE_PrimSecTimes::kSize))
        return;
    KOE_PrimSecTimes times;
    KOE_DecodeMsg(Bytes(**msg), (*msg)->messageLength, times);
    Sys::FreeMsg(msg);
    KK_SetPrimaryTime(times.primaryTime);
    KK_SetSecondaryTime(times.secondaryTime);
    KK_SetProtoTime(times.tokenDeliverDelay);
}

void KOE_OPCStub::DoCheckReady(OseBaseMessage** msg)
{
    KO_ASSERT(msg && *msg &&
                  (EventOf(**msg) == KOE_StubSig::Start || EventOf(**msg) == KOE_StubSig::CheckReady),
              1);
    Sys::FreeMsg(msg);
    if (IsLevel1Complete(MC_BaseConfig::Get().phase))
        PostToTask(KOE_StubSig::Ready);
    else
        iTimer.Start(READY_POLL_MS, false, KOE_StubSig::CheckReady, 0, 0);
}

void KOE_OPCStub::DoReady(OseBaseMessage** msg)
{
    Need(msg, KOE_StubSig::Ready);
    Sys::FreeMsg(msg);
    SYSTEMTIME now;
    WB_GetLocalTime(now);
    DiagSysLog::Report(KOE_Event::ReadyMsec, DIAG_INFO, now.wMilliseconds, 0, 0, 0);
    DiagSysLog::Report(KOE_Event::ReadyTime, DIAG_INFO, now.wHour, now.wMinute, now.wSecond, 0);
    DiagSysLog::Report(KOE_Event::ReadyDate, DIAG_INFO, now.wDay, now.wMonth, now.wYear, 0);
}

void KOE_OPCStub::DoPipeLost(OseBaseMessage** msg)
{
    Need(msg, KOE_StubSig::PipeLost);
    Sys::FreeMsg(msg);
    SendHeld();
    iTimer.Stop();
    iAliveTimer.Stop();
    iPipe.Close(false);
    Warn(KOE_Event::PipeLost);
    // Note 1.
    if (!iStopRequested)
        iStopRequested = WB_RilkRequestStop();
}

void KOE_OPCStub::DoSendAlive(OseBaseMessage** msg)
{
    Need(msg, KOE_StubSig::SendAlive);
    Sys::FreeMsg(msg);
    // Before vantor has connected there is nobody to tell (note 6).
    if (iPipe.GetState() != WB_DuplexPipe::STATE_CONNECTED)
        return;
    SendHeld();
    if (const int sent = iPipe.SendValue(KOE_Sig::RilkAlive); sent != 0)
        Warn(KOE_Event::SendFailed, KOE_Sig::RilkAlive, static_cast<uint32_t>(sent));
}

void KOE_OPCStub::FreeBlock(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

// Notes
//
// 1. vantor never ends a rilk whose pipe is gone: it starts another one for
//    the channel. A stub that stayed closed would keep its ports, its pipe
//    names and its place in the token ring under the same node id. So the
//    loss of the pipe, in any state, asks the main thread for the orderly
//    stop (the same path as a stop signal), which ends rilk with exit
//    code 0.
//
// 2. Master control moves on from level 1 (phase 1) to level 2 (0x40 while
//    it starts, 2, 0x80 while it stops) on its own; a stub that waited for
//    phase 1 exactly would miss it when the move is quick, and wait for
//    ever.
//
// 3. Each record is a 12-byte head and its n bytes; a record that runs past
//    messageLength ends the walk with 142172, and the records before it
//    stay written. A record whose length is not made of whole ranges is
//    refused by the dictionary (142172) and the walk goes on.
//
// 4. An add-order message without a range, or whose ranges and their data
//    run past messageLength, writes nothing and reaches no controller;
//    vantor learns from 142222 that the order failed.
//
// 5. vantor asks for every input pool at once, and each answer written on
//    its own cost both processes a system call and vantor's pipe a wake-up.
//    So read answers are held back while the task has more messages
//    queued, and go out together (SendHeld) before it waits, before any
//    other send, once they would fill a frame's 64 KiB, and once the oldest
//    has been held HOLD_LIMIT_MS: a queue that never runs empty (a busy
//    bus, vantor's requests arriving as fast as they are answered) held
//    them without end before, and vantor's values stood still meanwhile.
//    The bytes and their order on the pipe are those of sending each
//    answer alone, only fewer writes carry them.
//
// 6. vantor takes its rilk for alive as long as something of it arrives in
//    the pipe within a bound, and ends one that stays silent far longer. The
//    data updates do not do for that: they come only when the station lets
//    the token go, which a quiet or cut bus never does, and only one per read
//    cycle of vantor's. So the stub says it is alive on a timer of its own
//    from the moment vantor has connected, in every state, whatever the bus
//    does; a rilk that does not run (stopped, or without a processor) says
//    nothing.
