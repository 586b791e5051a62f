// The diagnosis reader service: the task "DiagnoseProcess", its five reader
// slots and their state machines.
#include "DiagTask.h"

#include <mutex>

#include "NL_MsgHead.h"
#include "Sys.h"
#include "Sys_Global.h"
#include "Sys_Signals.h"

KO_INIT_GLOBAL_DATA

namespace {

constexpr uint32_t kAnswerBlock = MsgHead::kWireOffset + 68;

uint64_t MonotonicMs()
{
    return Sys::GetCounter() / Sys::GetCountsPerMs();
}

bool IsRead(uint32_t frameType)
{
    return frameType >= DiagFrame::ReadFirst && frameType <= DiagFrame::ReadCurrent;
}

// An answer block for NL_NetPort: the encoded frame, messageLength the block
// length (the port writes the wire length).
OseBaseMessage* AnswerBlock(const DiagAnswer& answer, uint32_t& length)
{
    OseBaseMessage* block = Sys::AllocMsg(kAnswerBlock, 0);
    length = DiagEncodeAnswer(answer, reinterpret_cast<uint8_t*>(block), kAnswerBlock);
    block->messageLength = kAnswerBlock;
    return block;
}

} // namespace

// The slot's machine and the log's table. The slot's rows are those of the
// reader protocol with one more: a registration's 90012 moves an empty-log
// slot to no position as well (note 1).
struct DiagReaderStates
{
    using R = DiagReader;
    using Row = TOF_Transition<DiagReader>;
    static const TOF_State<R> kNoPosition, kPositioned, kEmptyLog;

    static constexpr Row kNoPositionRows[] = {
        {DiagFrame::ReadFirst, &kPositioned, &R::ReadFirst},
        {DiagFrame::ReadLast, &kPositioned, &R::ReadLast},
        {DiagFrame::ReadNext, &kNoPosition, &R::AnswerNoPosition},
        {DiagFrame::ReadPrevious, &kNoPosition, &R::AnswerNoPosition},
        {DiagFrame::ReadCurrent, &kNoPosition, &R::AnswerNoPosition},
        {DiagEvent::LogEmpty, &kEmptyLog, &R::FreeEvent},
    };
    static constexpr Row kPositionedRows[] = {
        {DiagFrame::ReadFirst, &kPositioned, &R::ReadFirst},
        {DiagFrame::ReadLast, &kPositioned, &R::ReadLast},
        {DiagFrame::ReadNext, &kPositioned, &R::ReadNext},
        {DiagFrame::ReadPrevious, &kPositioned, &R::ReadPrevious},
        {DiagFrame::ReadCurrent, &kPositioned, &R::ReadCurrent},
        {DiagEvent::OldestGone, &kPositioned, &R::FirstGoes},
        {DiagEvent::TwoOldestGone, &kPositioned, &R::FirstTwoGo},
        {DiagEvent::PositionLost, &kNoPosition, &R::FreeEvent},
    };
    static constexpr Row kEmptyLogRows[] = {
        {DiagFrame::ReadFirst, &kEmptyLog, &R::AnswerLogEmpty},
        {DiagFrame::ReadNext, &kEmptyLog, &R::AnswerLogEmpty},
        {DiagFrame::ReadLast, &kEmptyLog, &R::AnswerLogEmpty},
        {DiagFrame::ReadPrevious, &kEmptyLog, &R::AnswerLogEmpty},
        {DiagFrame::ReadCurrent, &kEmptyLog, &R::AnswerLogEmpty},
        {DiagEvent::NewRecord, &kNoPosition, &R::FreeEvent},
        {DiagEvent::PositionLost, &kNoPosition, &R::FreeEvent}, // note 1
    };

    using T = DiagTask;
    static const TOF_State<T> kServing;
    static constexpr TOF_Transition<T> kServingRows[] = {
        {DiagFrame::Register, &kServing, &T::Register},
        {DiagFrame::Release, &kServing, &T::Release},
    };
};

const TOF_State<DiagReader> DiagReaderStates::kNoPosition(kNoPositionRows,
                                                          DiagReaderState::NoPosition);
const TOF_State<DiagReader> DiagReaderStates::kPositioned(kPositionedRows,
                                                          DiagReaderState::Positioned);
const TOF_State<DiagReader> DiagReaderStates::kEmptyLog(kEmptyLogRows, DiagReaderState::EmptyLog);
const TOF_State<DiagTask> DiagReaderStates::kServing(kServingRows, 0);

// --- the reader slot

void DiagReader::Trigger(uint32_t event, OseBaseMessage** msg)
{
    iMachine.current->Trigger(event, msg, iMachine);
}

void DiagReader::OnLogEvent(DiagReaderSlot& slot, uint32_t event)
{
    static_cast<DiagReader*>(slot.owner)->Trigger(event, nullptr);
}

void DiagReader::ReadFirst(OseBaseMessage** msg)
{
    MoveAndAnswer(iLog->FirstPosition(), msg);
}

void DiagReader::ReadLast(OseBaseMessage** msg)
{
    MoveAndAnswer(iLog->LastPosition(), msg);
}

void DiagReader::MoveAndAnswer(uint32_t position, OseBaseMessage** msg)
{
    if (position == DiagSysLog::END) {
        // The log is empty (note 2).
        iPosition = DiagSysLog::END;
        iMachine.current = &DiagReaderStates::kEmptyLog;
        Answer(DiagReadStatus::LogEmpty, msg);
        return;
    }
    iPosition = position;
    Answer(DiagReadStatus::Record, msg);
}

void DiagReader::ReadNext(OseBaseMessage** msg)
{
    StepTo(iLog->NextPosition(iPosition), msg);
}

void DiagReader::ReadPrevious(OseBaseMessage** msg)
{
    StepTo(iLog->PreviousPosition(iPosition), msg);
}

void DiagReader::StepTo(uint32_t position, OseBaseMessage** msg)
{
    // At the end (start) of the list the position stays.
    if (position == DiagSysLog::END) {
        Answer(DiagReadStatus::NoFurther, msg);
        return;
    }
    iPosition = position;
    Answer(DiagReadStatus::Record, msg);
}

void DiagReader::ReadCurrent(OseBaseMessage** msg)
{
    Answer(DiagReadStatus::Record, msg);
}

void DiagReader::AnswerNoPosition(OseBaseMessage** msg)
{
    Answer(DiagReadStatus::NoPosition, msg);
}

void DiagReader::AnswerLogEmpty(OseBaseMessage** msg)
{
    Answer(DiagReadStatus::LogEmpty, msg);
}

void DiagReader::FirstGoes(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iPosition == iLog->FirstPosition())
        Trigger(DiagEvent::PositionLost, nullptr);
}

void DiagReader::FirstTwoGo(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    const uint32_t first = iLog->FirstPosition();
    if (iPosition == first || iPosition == iLog->NextPosition(first))
        Trigger(DiagEvent::PositionLost, nullptr);
}

void DiagReader::FreeEvent(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iPosition = DiagSysLog::END;
}

void DiagReader::Answer(uint16_t status, OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    DiagAnswer answer;
    answer.frameType = DiagFrame::ReadAnswer;
    answer.destination = iAnswerTo;
    answer.status = status;
    if (status == DiagReadStatus::Record)
        answer.record = iLog->RecordAt(iPosition);
    answer.counter = ++iCounter;
    uint32_t length = 0;
    OseBaseMessage* block = AnswerBlock(answer, length);
    // A send error loses the answer; the reader asks again.
    iNode.Send(&block, length);
}

// --- the task

DiagTask::DiagTask(DiagSysLog& log, AtShutdown atShutdown)
    : iLog(log), iAtShutdown(atShutdown), iMachine{this, &DiagReaderStates::kServing}
{
}

DiagTask::~DiagTask()
{
    std::lock_guard<std::mutex> guard(iLog.Lock());
    for (DiagReader& reader : iReaders) {
        if (reader.iSeam) {
            reader.iSeam->inUse = false;
            reader.iSeam->trigger = nullptr;
            reader.iSeam->owner = nullptr;
        }
    }
}

void DiagTask::SetClock(Clock clock)
{
    iClock.store(clock);
}

uint64_t DiagTask::Now() const
{
    Clock clock = iClock.load();
    return clock ? clock() : MonotonicMs();
}

void DiagTask::Init(OseBaseMessage** msg)
{
    NL_NetAddress own{DiagSysLog::GetNodeAddress(), 0};
    own = NL_NetAddress::FromHostOrder(own.HostAddress(), DiagFrame::ServicePort);
    iPort.Open(own);
    {
        std::lock_guard<std::mutex> guard(iLog.Lock());
        for (uint32_t i = 0; i < DiagSysLog::READER_SLOTS; ++i) {
            DiagReader& reader = iReaders[i];
            reader.iSeam = &iLog.Slot(i);
            reader.iLog = &iLog;
            reader.iTask = this;
            reader.iPosition = DiagSysLog::END;
            reader.iNode = NL_NetNode(NL_NetAddress{}, &iPort);
            reader.iMachine.current = &DiagReaderStates::kNoPosition;
            reader.iSeam->inUse = false;
            reader.iSeam->owner = &reader;
            reader.iSeam->trigger = &DiagReader::OnLogEvent;
        }
    }
    TOS_Task::Init(msg);
}

void DiagTask::Shutdown(OseBaseMessage** msg)
{
    {
        std::lock_guard<std::mutex> guard(iLog.Lock());
        for (DiagReader& reader : iReaders) {
            if (reader.iSeam)
                FreeSlot(reader);
        }
    }
    iPort.Close();
    TOS_Task::Shutdown(msg);
}

void DiagTask::Run()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        Handle(&msg);
        if (iAtShutdown == AtShutdown::EndThread && GetState() == STATE_SHUT_DOWN)
            return;
    }
}

void DiagTask::Handle(OseBaseMessage** msg)
{
    if ((*msg)->sig_no == SysSig::NetDatagram && iPort.GetState() == NL_NetPort::OPENED)
        HandleFrame(msg);
    else
        Dispatch(msg);
}

void DiagTask::HandleFrame(OseBaseMessage** msg)
{
    // Outside bytes (note 3): a frame that is not a whole request of a
    // reader's own socket is dropped without an answer and without a record.
    NL_NetAddress from;
    const bool fromSocket = Sys::DatagramSource(*msg, from.address, from.port);
    if (!NL_AcceptFrame(msg, iMalformed)) {
        ++iDropped;
        return;
    }
    DiagRequest request;
    if (!fromSocket ||
        !DiagDecodeRequest(reinterpret_cast<const uint8_t*>(*msg), (*msg)->messageLength,
                           request) ||
        request.port != from.HostPort() ||
        (request.address != from.HostAddress() && request.address != 0)) {
        Sys::FreeMsg(msg);
        ++iDropped;
        return;
    }
    iRequest = request;
    iFrom = from;
    if (!IsRead(request.frameType)) {
        iMachine.current->Trigger(request.frameType, msg, iMachine);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(iLog.Lock());
        if (DiagReader* reader = Lookup(request.readerId)) {
            reader->iAnswerTo = request.source;
            reader->Trigger(request.frameType, msg);
            return;
        }
    }
    Sys::FreeMsg(msg);
    SendRegisterAgain();
}

DiagReader* DiagTask::Lookup(uint32_t readerId)
{
    if (readerId < 1 || readerId > DiagSysLog::READER_SLOTS)
        return nullptr;
    DiagReader& reader = iReaders[readerId - 1];
    if (!reader.iSeam->inUse || !(reader.iNode.GetAddress() == iFrom))
        return nullptr;
    reader.iLastActivity = Now();
    return &reader;
}

bool DiagTask::Take(DiagReader& slot)
{
    slot.iNode = NL_NetNode(iFrom, &iPort);
    if (!slot.iNode.Open())
        return false;
    slot.iSeam->inUse = true;
    slot.iCounter = 0;
    slot.iLastActivity = Now();
    // Whatever state the slot was left in (note 1).
    slot.Trigger(DiagEvent::PositionLost, nullptr);
    if (iLog.CountLocked() == 0)
        slot.Trigger(DiagEvent::LogEmpty, nullptr);
    return true;
}

void DiagTask::FreeSlot(DiagReader& slot)
{
    slot.iSeam->inUse = false;
    slot.iNode.Close();
}

void DiagTask::Register(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    DiagAnswer answer;
    answer.frameType = DiagFrame::RegisterAnswer;
    answer.destination = iRequest.source;
    answer.status = DiagRegisterStatus::AllBusy;
    {
        std::lock_guard<std::mutex> guard(iLog.Lock());
        DiagReader* taken = nullptr;
        DiagReader* oldest = nullptr;
        for (DiagReader& slot : iReaders) {
            if (!slot.iSeam->inUse) {
                if (Take(slot)) {
                    taken = &slot;
                    break;
                }
                continue;
            }
            // A strictly older activity wins; the lowest number wins ties.
            if (!oldest || slot.iLastActivity < oldest->iLastActivity)
                oldest = &slot;
        }
        const uint64_t now = Now();
        if (!taken && oldest && now > oldest->iLastActivity &&
            now - oldest->iLastActivity > IDLE_LIMIT_MS) {
            FreeSlot(*oldest);
            if (Take(*oldest))
                taken = oldest;
        }
        if (taken) {
            answer.status = DiagRegisterStatus::Registered;
            answer.readerId = static_cast<uint32_t>(taken - iReaders) + 1;
        }
    }
    AnswerRequester(answer);
}

void DiagTask::Release(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    {
        std::lock_guard<std::mutex> guard(iLog.Lock());
        if (DiagReader* reader = Lookup(iRequest.readerId)) {
            DiagAnswer answer;
            answer.frameType = DiagFrame::ReleaseAnswer;
            answer.destination = iRequest.source;
            uint32_t length = 0;
            OseBaseMessage* block = AnswerBlock(answer, length);
            reader->iNode.Send(&block, length);
            FreeSlot(*reader);
            return;
        }
    }
    SendRegisterAgain();
}

void DiagTask::SendRegisterAgain()
{
    DiagAnswer answer;
    answer.frameType = DiagFrame::RegisterAgain;
    answer.destination = iFrom.HostPort();
    AnswerRequester(answer);
}

void DiagTask::AnswerRequester(const DiagAnswer& answer)
{
    uint32_t length = 0;
    OseBaseMessage* block = AnswerBlock(answer, length);
    iNode = NL_NetNode(iFrom, &iPort);
    iNode.Open();
    iNode.Send(&block, length);
    iNode.Close();
}

int DiagTask::ReaderState(uint32_t readerId) const
{
    if (readerId < 1 || readerId > DiagSysLog::READER_SLOTS)
        return -1;
    std::lock_guard<std::mutex> guard(iLog.Lock());
    const DiagReader& reader = iReaders[readerId - 1];
    if (!reader.iSeam || !reader.iSeam->inUse)
        return -1;
    return reader.State();
}

// Notes
// 1. A registration (or take-over) leaves the slot in no position, or in
//    empty log when the log holds no record, whatever state its last reader
//    left it in: it triggers 90012 and, on an empty log, 90011. An empty-log
//    slot answers 90012 too, so that a slot released while the log was empty
//    does not keep answering status 1 once records exist.
// 2. A read first or last finds no record only when the log was cleared
//    under a slot that missed it; the slot then stands where an empty log
//    puts it and answers status 1.
// 3. Answers go to the datagram's source only: a request whose body names
//    another port, or another address than the source (0.0.0.0 stands for
//    the source address: a reader bound to the any-address), is dropped, so
//    nobody can aim the answers at a third host; slots are matched by the
//    source as well. A dropped request gets no answer and writes no
//    diagnosis record, so a flood of them cannot push events out of the log;
//    DroppedRequests counts them.
