// The base-system download.
#include "PG_BaseSystemObject.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Crc32.h"
#include "DiagSysLog.h"
#include "PG_FlashIf.h"
#include "PG_Manager.h"
#include "PG_Msg.h"
#include "PG_Task.h"
#include "Sys.h"
#include "Sys_ByteCursor.h"
#include "Sys_Signals.h"

PG_BaseSystemObject* gPGBaseSystemObject_p = nullptr;

namespace {

using B = PG_BaseSystemObject;
using Row = TOF_Transition<PG_BaseSystemObject>;
using State = TOF_State<PG_BaseSystemObject>;

extern const State kIdle, kAnnounced, kReceiving, kChecking, kBurning;

constexpr Row kIdleRows[] = {
    {PG_Padt::BaseAnnounce, &kAnnounced, &B::Announce},
};
constexpr Row kAnnouncedRows[] = {
    {PG_BaseSig::OpenFailed, &kIdle, &B::OpenFailed},
    {PG_BaseSig::TooLarge, &kIdle, &B::TooLarge},
    {PG_BaseSig::Ready, &kReceiving, &B::ReadyForData},
    {PG_BaseSig::OpenBlock, &kAnnounced, &B::OpenBlock},
    {PG_BaseSig::Refuse, &kIdle, &B::RefuseStart},
    {PG_BaseSig::ConnectionEnded, &kIdle, &B::RefuseStart}, // note 9
    {PG_Padt::BaseAnnounce, &kAnnounced, &B::BusyStart},
};
constexpr Row kReceivingRows[] = {
    {PG_BaseSig::ConnectionEnded, &kBurning, &B::RestoreImage},
    {PG_BaseSig::Stop, &kIdle, &B::FinishDownload},
    {PG_Padt::BaseSegment, &kReceiving, &B::TakeSegment},
    {PG_Padt::BaseEnd, &kBurning, &B::EndOfImage},
    {PG_Padt::BaseAnnounce, &kReceiving, &B::BusyStart},
};
constexpr Row kCheckingRows[] = {
    {PG_BaseSig::SystemBlockStored, &kChecking, &B::CheckImage},
    {PG_BaseSig::CheckFailed, &kBurning, &B::RestoreImage},
    {PG_BaseSig::CheckPassed, &kIdle, &B::FinishDownload},
    {PG_Sig::BaseSystemTimer, &kChecking, &B::CheckImage},
    {PG_Padt::BaseAnnounce, &kChecking, &B::BusyStart},
};
constexpr Row kBurningRows[] = {
    {PG_BaseSig::Burnt, &kChecking, &B::StoreSystemBlock},
    {PG_BaseSig::CheckFailed, &kBurning, &B::RestoreImage},
    {PG_Padt::BaseAnnounce, &kBurning, &B::BusyStart},
};
constexpr State kIdle(kIdleRows, PG_BaseSystemObject::IDLE);
constexpr State kAnnounced(kAnnouncedRows, PG_BaseSystemObject::ANNOUNCED);
constexpr State kReceiving(kReceivingRows, PG_BaseSystemObject::RECEIVING);
constexpr State kChecking(kCheckingRows, PG_BaseSystemObject::CHECKING);
constexpr State kBurning(kBurningRows, PG_BaseSystemObject::BURNING);

constexpr uint32_t kMarkerSize = 4;
constexpr uint32_t kTrailerSize = 4;
constexpr uint32_t kRecordHeadSize = 16;
constexpr uint32_t kRecordLengthOffset = 12;

} // namespace

PG_BaseSystemObject::PG_BaseSystemObject(PG_Task& task, PG_FlashIf& flash)
    : iTask(task), iFlash(flash), iMachine{this, &kIdle}
{
}

uint16_t PG_BaseSystemObject::GetStateNumber() const
{
    return iMachine.current->GetNumber();
}

void PG_BaseSystemObject::Trigger(OseBaseMessage** msg)
{
    // The programming task passes only expiries of the current run.
    const uint32_t signal =
        (*msg)->sig_no == SysSig::TimerExpiry ? PG_Sig::BaseSystemTimer : (*msg)->sig_no;
    Run(signal, msg);
}

void PG_BaseSystemObject::Event(uint32_t signal)
{
    Run(signal, nullptr);
}

void PG_BaseSystemObject::Run(uint32_t signal, OseBaseMessage** msg)
{
    if (!msg || !*msg)
        iTask.TraceEvent(PG_Task::Target::BaseSystem, signal);
    OseBaseMessage* none = nullptr;
    iMachine.current->Trigger(signal, msg ? msg : &none, iMachine);
}

void PG_BaseSystemObject::Answer(uint32_t signal)
{
    iTask.Answer(signal, iReply);
}

void PG_BaseSystemObject::Report(uint32_t event, uint32_t severity, uint32_t line, uint32_t p2,
                                 uint32_t p3)
{
    DiagSysLog::Report(event, severity, line, p2, p3, 0);
}

void PG_BaseSystemObject::CloseFlash()
{
    if (iFlash.GetState() != PG_FlashIf::IF_CLOSED)
        iFlash.Close(0);
}

// --- Actions ---

void PG_BaseSystemObject::Announce(OseBaseMessage** msg)
{
    iReply = PG_ReplySet::Of(*msg);
    uint32_t announced = 0;
    if (!PG_ReadConfMsgId(*msg, announced) || announced < kMarkerSize + kTrailerSize) {
        // No length, or one shorter than marker and trailer (note 1).
        Report(PG_Event::BaseBusy, DIAG_WARN, __LINE__, announced);
        Sys::FreeMsg(msg);
        iMachine.current = &kIdle;
        Answer(PG_Padt::BaseRefused);
        return;
    }
    iExpected = announced - kMarkerSize - kTrailerSize;
    Sys::FreeMsg(msg);
    iTask.Manager().Event(PG_MgrSig::BaseSystemStart);
}

void PG_BaseSystemObject::OpenBlock(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    const bool both = (iReply.routeFlags & FLAG_BLOCKS_0_AND_1) != 0;
    iBothBlocks = both;
    const uint32_t block = both ? 0 : 1;
    uint64_t room = iFlash.GetBlockSize(1);
    if (both) {
        room += iFlash.GetBlockSize(0);
        // Block 1 keeps what lies behind block 0: an image that ends before
        // block 1 starts would leave it a negative size (note 2).
        const uint32_t gap = iFlash.GetBlockOffset(1) - std::min(iFlash.GetBlockOffset(1),
                                                                  iFlash.GetBlockOffset(0));
        if (iExpected < gap) {
            Run(PG_BaseSig::TooLarge, nullptr);
            return;
        }
    }
    if (room < iExpected) {
        Run(PG_BaseSig::TooLarge, nullptr);
        return;
    }
    const uint32_t opened = iFlash.Open(block, PG_FlashIf::MODE_WRITE);
    Run(opened == PG_FlashIf::FL_OK ? PG_BaseSig::Ready : PG_BaseSig::OpenFailed, nullptr);
}

void PG_BaseSystemObject::ReadyForData(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Report(PG_Event::BaseReady, DIAG_INFO, __LINE__, iExpected);
    iReceived = 0;
    iRestored = 0;
    Answer(PG_Padt::BaseReady);
    if (iTimer.GetTargetTask() == 0)
        iTimer.Create(Sys::CurrentThreadId());
}

void PG_BaseSystemObject::OpenFailed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Report(PG_Event::BaseOpenFailed, DIAG_WARN, __LINE__);
    Answer(PG_Padt::BaseOpenFailed);
    // The manager waits for 20010 to end the download (note 3).
    iTask.Manager().Event(PG_MgrSig::BaseSystemDone);
}

void PG_BaseSystemObject::TooLarge(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Report(PG_Event::BaseTooLarge, DIAG_WARN, __LINE__, iExpected);
    Answer(PG_Padt::BaseTooLarge);
    iTask.Manager().Event(PG_MgrSig::BaseSystemDone);
}

void PG_BaseSystemObject::RefuseStart(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Report(PG_Event::BaseBusy, DIAG_WARN, __LINE__);
    Answer(PG_Padt::BaseRefused);
}

void PG_BaseSystemObject::BusyStart(OseBaseMessage** msg)
{
    Report(PG_Event::BaseBusy, DIAG_WARN, __LINE__, GetStateNumber());
    if (!*msg)
        return;
    auto* answer = static_cast<PG_PadtMsg*>(*msg);
    answer->sig_no = PG_Padt::BaseRefused;
    answer->command = PG_Padt::CommandData;
    iTask.RouteAnswer(msg);
}

void PG_BaseSystemObject::TakeSegment(OseBaseMessage** msg)
{
    iReply = PG_ReplySet::Of(*msg);
    const auto* bytes = reinterpret_cast<const uint8_t*>(*msg);
    const uint32_t size = (*msg)->messageLength;
    const uint16_t hdlcLen = static_cast<const PG_PadtMsg*>(*msg)->hdlcLen;
    uint32_t offset = 0;
    uint16_t length = 0;
    Sys_ReadCursor in(bytes, size);
    in.Skip(PG_PADT_CONF_MSG_ID_OFFSET);
    // The segment's length must be what its block carries (note 4).
    const bool sound = in.ReadU32BE(offset) && in.ReadU16BE(length) &&
                       hdlcLen >= SEGMENT_DATA_OFFSET && length == hdlcLen - SEGMENT_DATA_OFFSET &&
                       SEGMENT_DATA_OFFSET + uint32_t{length} <= size;
    const uint64_t streamEnd = uint64_t{iExpected} + kMarkerSize + kTrailerSize;
    const bool inSequence = sound && offset == iReceived &&
                            iReceived + uint64_t{length} <= streamEnd &&
                            (iReceived != 0 || length >= kMarkerSize);
    if (!inSequence) {
        Sys::FreeMsg(msg);
        Answer(PG_Padt::BaseSegmentBad);
        return;
    }
    const uint8_t* data = bytes + SEGMENT_DATA_OFFSET;
    if (iReceived == 0) {
        uint32_t marker = 0;
        std::memcpy(&marker, data, kMarkerSize);
        if (marker != START_MARKER) {
            Sys::FreeMsg(msg);
            iRestored = 1;
            Report(PG_Event::BaseBadMarker, DIAG_WARN, __LINE__, marker);
            Answer(PG_Padt::BaseBadMarker);
            Run(PG_BaseSig::Stop, nullptr);
            return;
        }
    }
    // Only the payload is written: the part of the segment between the
    // marker and the trailer, wherever the segment boundaries lie (note 5).
    const uint64_t from = std::max<uint64_t>(iReceived, kMarkerSize);
    const uint64_t to =
        std::min<uint64_t>(iReceived + uint64_t{length}, kMarkerSize + uint64_t{iExpected});
    const uint32_t payload = to > from ? static_cast<uint32_t>(to - from) : 0;
    const bool idle = iFlash.GetBufferState(iFlash.GetCurrentBuffer()) == PG_FlashIf::BUF_IDLE ||
                      iFlash.GetBufferState(iFlash.NextBuffer()) == PG_FlashIf::BUF_IDLE;
    if (!idle || (payload > 0 && !iFlash.Write(data + (from - iReceived), payload))) {
        // Sent again later, the segment is taken then.
        Sys::FreeMsg(msg);
        Answer(PG_Padt::BaseNoBuffer);
        return;
    }
    iReceived += length;
    Sys::FreeMsg(msg);
    Answer(PG_Padt::BaseSegmentOk);
}

void PG_BaseSystemObject::EndOfImage(OseBaseMessage** msg)
{
    iReply = PG_ReplySet::Of(*msg);
    Sys::FreeMsg(msg);
    if (uint64_t{iReceived} != uint64_t{iExpected} + kMarkerSize + kTrailerSize) {
        Run(PG_BaseSig::CheckFailed, nullptr);
        return;
    }
    uint32_t size = iExpected;
    // The block opened decides, whatever flags the end carries (note 8);
    // OpenBlock refused an image that ends before block 1.
    if (iBothBlocks)
        size = iExpected - (iFlash.GetBlockOffset(1) - iFlash.GetBlockOffset(0));
    iFlash.SetBlock(1, iFlash.GetBlockOffset(1), size);
    iFlash.Close(PG_BaseSig::Burnt);
}

void PG_BaseSystemObject::StoreSystemBlock(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iFlash.DoFlashBaseConf(PG_BaseSig::SystemBlockStored) != PG_FlashIf::FL_OK) {
        // As a failed open: nothing of the system block was written.
        iMachine.current = &kIdle;
        OpenFailed(msg);
    }
}

bool PG_BaseSystemObject::CheckBlock1()
{
    std::vector<uint8_t> record(kRecordHeadSize);
    if (!iFlash.Read(record.data(), kRecordHeadSize))
        return false;
    uint32_t crc = 0, length = 0;
    std::memcpy(&crc, record.data(), 4);
    std::memcpy(&length, record.data() + kRecordLengthOffset, 4);
    // A length below the head would make the CRC's length negative (note 6).
    if (length < kRecordHeadSize || length > iFlash.GetBlockSize(1) ||
        length != iFlash.GetBlockLength(1))
        return false;
    record.resize(length);
    if (!iFlash.Read(record.data() + kRecordHeadSize, length - kRecordHeadSize))
        return false;
    return Crc32::Compute(record.data() + 4, length - 4, 0xFFFFFFFFu) == crc;
}

void PG_BaseSystemObject::CheckImage(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iRestored) {
        // After a restore block 1 is empty: nothing to check (note 7).
        Run(PG_BaseSig::CheckPassed, nullptr);
        return;
    }
    if (iFlash.Open(1, PG_FlashIf::MODE_READ) != PG_FlashIf::FL_OK) {
        if (iTimer.GetTargetTask() == 0)
            iTimer.Create(Sys::CurrentThreadId());
        iTimer.Start(CHECK_RETRY_MS, false, PG_Sig::BaseSystemTimer, 0, 0);
        return;
    }
    iTimer.Stop();
    const bool passed = CheckBlock1();
    iFlash.Close(0);
    Run(passed ? PG_BaseSig::CheckPassed : PG_BaseSig::CheckFailed, nullptr);
}

void PG_BaseSystemObject::RestoreImage(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // No copy of an earlier base system is kept: block 1 is marked empty and
    // the system block stored once (note 7).
    Report(PG_Event::BaseRestored, DIAG_WARN, __LINE__, iReceived);
    iRestored = 1;
    iTimer.Stop();
    iFlash.SetBlock(1, iFlash.GetBlockOffset(1), 0);
    if (iFlash.GetState() == PG_FlashIf::IF_WRITING) {
        // Whatever was written lies in a block that is empty now; the system
        // block follows once the buffers are free.
        iFlash.Close(PG_BaseSig::Burnt);
        return;
    }
    CloseFlash();
    Run(PG_BaseSig::Burnt, nullptr);
}

void PG_BaseSystemObject::FinishDownload(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Report(PG_Event::BaseFinished, DIAG_INFO, __LINE__, iRestored);
    CloseFlash();
    Answer(iRestored ? PG_Padt::BaseRestored : PG_Padt::BaseDone);
    iTask.Manager().Event(PG_MgrSig::BaseSystemDone);
    iTimer.Stop();
}

// Notes
// 1. The announced length is the stream's: marker, payload and trailer. A
//    message without it, or with less than their 8 bytes, is refused 82104.
// 2. With flag 0x0080 the image starts at block 0 and block 1 keeps the part
//    behind block 1's offset; an image smaller than that gap is refused 82106
//    before the flash is opened.
// 3. The manager knows the end of a download as 20010 only; a failed open
//    sends it as well, so that the manager returns to Open.
// 4. The segment length comes from outside: it must be hdlcLen - 44 and lie
//    within the block, and a first segment must hold the whole marker;
//    anything else is answered 82109 and nothing is written.
// 5. The trailer is left out wherever it lies, also when the whole stream
//    comes as one segment. A write that the flash interface refuses is
//    answered 82110 and the segment counts as not received.
// 6. The check reads the record's length first and requires 16 <= length <=
//    the room of block 1 and length = block 1's size.
// 7. Every road into RestoreImage (a failed check, an 82102 before the whole
//    stream, the end of the connection during a transfer) ends the same way:
//    block 1 empty, the system block stored once, 82103, manager event 20010,
//    idle; no second check and no blocking wait.
// 8. Flag 0x0080 of the announcement chose the block that was opened; the
//    size of block 1 follows that choice, also when the end message comes
//    without the flag.
// 9. A connection that ends while master control has not yet granted the
//    download would leave the object announced for ever, refusing every
//    later announcement: it is refused as by 23002 and the object is idle.
