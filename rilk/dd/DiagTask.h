// The task "DiagnoseProcess": the diagnosis reader service of rilk. It owns
// UDP port 6011 on the address given to DiagSysLog::SetNodeAddress and serves
// up to five remote readers (DiagReaderWire.h): a reader registers, walks the
// log's records one at a time (first, next, previous, last, current), learns
// when its position was lost (status 2) and when it must register again
// (90010); a reader silent for more than 60 s gives way to a new one.
//
// Each reader slot (DiagReader) lies behind one of the log's slots: the log
// triggers the events 90011-90015 on the slots in use from Report, on any
// thread, under its lock; the task triggers the read requests under the same
// lock and sends every read answer under it.
#ifndef DIAG_TASK_H
#define DIAG_TASK_H

#include <atomic>
#include <cstdint>

#include "DiagReaderWire.h"
#include "DiagSysLog.h"
#include "NL_NetNode.h"
#include "NL_NetPort.h"
#include "Sys_SourceLog.h"
#include "TOF_State.h"
#include "TOS_Task.h"

class DiagTask;

// States of a reader slot's machine (TOF_State numbers).
namespace DiagReaderState {
constexpr uint16_t NoPosition = 0;
constexpr uint16_t Positioned = 1;
constexpr uint16_t EmptyLog = 2;
} // namespace DiagReaderState

// One reader slot: the reader's node over the service's port, its position
// in the record list, the answer counter, the time of its last activity and
// its state machine.
class DiagReader
{
public:
    DiagReader() = default;
    DiagReader(const DiagReader&) = delete;
    DiagReader& operator=(const DiagReader&) = delete;

    // Runs `event` through the slot's machine with the request block, if
    // any (the machine frees it). The caller holds the log's lock.
    void Trigger(uint32_t event, OseBaseMessage** msg);
    uint16_t State() const { return iMachine.current->GetNumber(); }

private:
    friend class DiagTask;
    friend struct DiagReaderStates;

    // The log's trigger entry for this slot.
    static void OnLogEvent(DiagReaderSlot& slot, uint32_t event);

    // Actions of the machine (each frees the request it is given).
    void ReadFirst(OseBaseMessage** msg);
    void ReadLast(OseBaseMessage** msg);
    void ReadNext(OseBaseMessage** msg);
    void ReadPrevious(OseBaseMessage** msg);
    void ReadCurrent(OseBaseMessage** msg);
    void AnswerNoPosition(OseBaseMessage** msg);
    void AnswerLogEmpty(OseBaseMessage** msg);
    void FirstGoes(OseBaseMessage** msg);
    void FirstTwoGo(OseBaseMessage** msg);
    void FreeEvent(OseBaseMessage** msg);

    // Sends a read answer with `status`, and the record at the position
    // when the status is 0; frees the request.
    void Answer(uint16_t status, OseBaseMessage** msg);
    // Moves to `position` and answers with its record, or with status 1
    // when the log holds none.
    void MoveAndAnswer(uint32_t position, OseBaseMessage** msg);
    // Steps to the neighbour `position` and answers with its record, or
    // with status 3 when there is none.
    void StepTo(uint32_t position, OseBaseMessage** msg);

    DiagReaderSlot* iSeam = nullptr; // in-use flag and trigger entry, in the log
    DiagSysLog* iLog = nullptr;      // the record list and its lock
    DiagTask* iTask = nullptr;
    uint32_t iPosition = DiagSysLog::END;
    uint32_t iCounter = 0;
    uint64_t iLastActivity = 0; // monotonic milliseconds
    NL_NetNode iNode;
    TOF_Machine<DiagReader> iMachine{this, nullptr};
    uint32_t iAnswerTo = 0; // the current request's source field
};

class DiagTask : public TOS_Task
{
public:
    // The monotonic clock of the slots' activity, in milliseconds.
    using Clock = uint64_t (*)();
    enum class AtShutdown { EndThread, KeepThread };

    static constexpr uint64_t IDLE_LIMIT_MS = 60000;

    explicit DiagTask(DiagSysLog& log = DiagSysLog::Instance(),
                      AtShutdown atShutdown = AtShutdown::KeepThread);
    ~DiagTask() override;

    // Opens port 6011 on the log's node address and attaches the five slots;
    // then the framework's confirmation.
    void Init(OseBaseMessage** msg) override;
    void Run() override;
    // Detaches the slots and closes the port; then the framework's
    // confirmation.
    void Shutdown(OseBaseMessage** msg) override;

    // One message, as Run handles it.
    void Handle(OseBaseMessage** msg);

    // The clock of the 60 s rule (before the start); null for the monotonic
    // counter.
    void SetClock(Clock clock);

    // For a display or a test: the state of slot `readerId` (1-5), or -1
    // while it is free.
    int ReaderState(uint32_t readerId) const;
    // Requests dropped without an answer: not from a reader's socket, short,
    // of another type, or naming another address or port than their source.
    uint32_t DroppedRequests() const { return iDropped.load(); }

private:
    friend class DiagReader;
    friend struct DiagReaderStates;

    // The log's table (rows 90005 and 90006).
    void Register(OseBaseMessage** msg);
    void Release(OseBaseMessage** msg);

    void HandleFrame(OseBaseMessage** msg);
    // The slot of (id, source); null when none matches. A match is activity.
    DiagReader* Lookup(uint32_t readerId);
    // Takes `slot` for the requester, under the log's lock; false when its
    // node cannot be opened.
    bool Take(DiagReader& slot);
    void FreeSlot(DiagReader& slot);
    // Sends a head-only or register answer to the requester through the
    // log's own node.
    void AnswerRequester(const DiagAnswer& answer);
    void SendRegisterAgain();
    uint64_t Now() const;

    DiagSysLog& iLog;
    AtShutdown iAtShutdown;
    NL_NetPort iPort;
    NL_NetNode iNode; // the log's own node: answers to requests without a slot
    DiagReader iReaders[DiagSysLog::READER_SLOTS];
    TOF_Machine<DiagTask> iMachine;
    std::atomic<Clock> iClock{nullptr};
    std::atomic<uint32_t> iDropped{0};
    // The malformed frames dropped, by their source.
    Sys_SourceLog iMalformed;
    // The request being served and where it came from.
    DiagRequest iRequest;
    NL_NetAddress iFrom;
};

#endif
