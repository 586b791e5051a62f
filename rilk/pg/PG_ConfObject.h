// PG_ConfObject: one configuration object of the programming side. It stands
// for a component of rilk whose configuration is programmed (the system,
// i.e. master control; the data dictionary; the KK control) and runs one
// 15-state machine for all of them: the programming task hands it the
// events 25000-25027 whose confNo names it and the configuration messages
// 82200, 82201 and 82206 of its id group; the manager drives it with its own
// events. What differs between the objects is how they talk to their
// component, which the derived classes do in the eight virtual operations.
// Answers leave through PG_Task::RouteAnswer; the results go to the manager
// as events run at once on the same thread.
//
// PG_BaseSystemObject (the base-system download) lives in its own header.
#ifndef PG_CONF_OBJECT_H
#define PG_CONF_OBJECT_H

#include <cstdint>
#include <functional>

#include "OseBaseMessage.h"
#include "PG_PadtMsg.h"
#include "TOF_State.h"

constexpr uint32_t NR_PG_CONF_OBJECTS = 3;

class PG_Task;

// The requester fields copied into every answer.
struct PG_ReplySet
{
    uint16_t routeFlags = 0;
    uint16_t requestTag = 0;
    uint32_t remotePid = 0;

    static PG_ReplySet Of(const OseBaseMessage* msg);
};

class PG_ConfObject
{
public:
    // The idle state, where every object starts.
    static constexpr uint16_t IDLE = 10;
    static constexpr uint16_t STATE_COUNT = 15;

    // `accepted`: the zero-terminated list of configuration message ids the
    // object passes on in the transfer states (null: none).
    PG_ConfObject(PG_Task& task, uint16_t confNo, const uint32_t* accepted);
    virtual ~PG_ConfObject();
    PG_ConfObject(const PG_ConfObject&) = delete;
    PG_ConfObject& operator=(const PG_ConfObject&) = delete;

    // Runs a message from the programming task through the current state;
    // the message is taken. A block shorter than the programming head is
    // dropped with a diagnosis warning.
    void Trigger(OseBaseMessage** msg);
    // Runs `signal` with `msg` (which may be null: an event without a
    // message) through the current state.
    void Run(uint32_t signal, OseBaseMessage** msg = nullptr);

    uint16_t GetStateNumber() const;
    uint16_t GetConfNo() const { return iConfNo; }
    bool HasSavedRequest() const { return iSaved_p != nullptr; }

    // --- Virtual operations, in slot order ---
    virtual void DoStart(OseBaseMessage** msg) = 0;
    virtual void DoStore(OseBaseMessage** msg) = 0;
    virtual void DoForward(OseBaseMessage** msg) = 0;
    virtual void DoForwardIdle(OseBaseMessage** msg) = 0;
    virtual void DoForwardOpen(OseBaseMessage** msg) = 0;
    virtual void DoSecondStart(OseBaseMessage** msg) = 0;
    virtual void DoSecondNext(OseBaseMessage** msg) = 0;
    // Bytes the component's stored configuration takes.
    virtual uint32_t DoGetFlashSize() = 0;

    // --- The table's actions (see the table in the source) ---
    void Discard(OseBaseMessage** msg);
    void Reset(OseBaseMessage** msg);
    void StartComponent(OseBaseMessage** msg);
    void StoreComponent(OseBaseMessage** msg);
    void ForwardRequest(OseBaseMessage** msg);
    void ForwardOpen(OseBaseMessage** msg);
    void ForwardIdle(OseBaseMessage** msg);
    void SecondStart(OseBaseMessage** msg);
    void SecondNext(OseBaseMessage** msg);
    void Busy82010(OseBaseMessage** msg);
    void Busy82207(OseBaseMessage** msg);
    void AnswerResult(OseBaseMessage** msg);
    void AnswerIdle(OseBaseMessage** msg);
    void Answer82201(OseBaseMessage** msg);
    void Answer82200(OseBaseMessage** msg);
    void ManagerOk(OseBaseMessage** msg);
    void ManagerFail(OseBaseMessage** msg);
    void ManagerDone(OseBaseMessage** msg);
    void ManagerAbort(OseBaseMessage** msg);
    void Refuse82010AndTell(OseBaseMessage** msg);
    void Accept82009(OseBaseMessage** msg);
    void Refuse82010(OseBaseMessage** msg);
    void DropSaved(OseBaseMessage** msg);
    void AnswerSaved(OseBaseMessage** msg);
    void CheckResult(OseBaseMessage** msg);
    void ForwardIfKnown(OseBaseMessage** msg);
    void SaveAndForwardIfKnown(OseBaseMessage** msg);

protected:
    PG_Task& Task() { return iTask; }
    // Sends the message itself on to `receiver` as `signal`, with confNo set.
    void Forward(OseBaseMessage** msg, uint32_t signal, uint32_t receiver);
    // The configuration message id of a message in host order (0: none).
    static uint32_t ConfMsgId(const OseBaseMessage* msg);

private:
    // The u32 at byte 36 in host order; false when the block ends before it.
    static bool Value36(const OseBaseMessage* msg, uint32_t& value);
    // The message becomes answer `signal` with `reply`'s fields.
    void AnswerWith(OseBaseMessage** msg, uint32_t signal, const PG_ReplySet& reply);
    // A new 36-byte answer `signal` with reply set 1.
    void NewAnswer(uint32_t signal);
    void ManagerEvent(uint32_t signal, OseBaseMessage** msg);
    void FreeSaved();
    bool IsAccepted(uint32_t id) const;

    PG_Task& iTask;
    uint16_t iConfNo;
    PG_ReplySet iReply1;
    OseBaseMessage* iSaved_p = nullptr;
    const uint32_t* iAccepted_p;
    PG_ReplySet iReply2;
    TOF_Machine<PG_ConfObject> iMachine;
};

// The object of a component task: messages to the component are sent to
// the task's thread id; the signals of its start, store and second-sequence
// messages and its size query are the derived class's.
class PG_ComponentObject : public PG_ConfObject
{
public:
    using SizeQuery = std::function<uint32_t()>;
    struct Component
    {
        const uint32_t* taskId; // the component task's thread-id variable
        uint32_t startSignal, storeSignal, messageLength;
        uint32_t secondStartSignal, secondNextSignal;
    };

    PG_ComponentObject(PG_Task& task, uint16_t confNo, const uint32_t* accepted,
                       const Component& component, SizeQuery size);

    void DoStart(OseBaseMessage** msg) override;
    void DoStore(OseBaseMessage** msg) override;
    void DoForward(OseBaseMessage** msg) override;
    void DoForwardIdle(OseBaseMessage** msg) override { DoForward(msg); }
    void DoForwardOpen(OseBaseMessage** msg) override { DoForward(msg); }
    void DoSecondStart(OseBaseMessage** msg) override;
    void DoSecondNext(OseBaseMessage** msg) override;
    uint32_t DoGetFlashSize() override { return iSize(); }

    // Replaces the size query (the component tests' fakes answer it).
    void SetSizeQuery(SizeQuery size) { iSize = std::move(size); }

private:
    void SendNew(uint32_t signal);

    Component iComponent;
    SizeQuery iSize;
};

// confNo 0: master control ("MCMasterControlProcess"); stores nothing.
class PG_SystemObject : public PG_ComponentObject
{
public:
    explicit PG_SystemObject(PG_Task& task);
};

// confNo 1: the data dictionary ("DDDataDictionaryProcess").
class PG_DataDictionaryObject : public PG_ComponentObject
{
public:
    explicit PG_DataDictionaryObject(PG_Task& task);
};

// confNo 2: the KK control ("KKKovaControlProcess").
class PG_KKObject : public PG_ComponentObject
{
public:
    explicit PG_KKObject(PG_Task& task);
};

// The ZB object: constructed, reached by nothing; it sends nothing, and its
// size query must never be called (it stops the process).
class PG_ZBObject : public PG_ConfObject
{
public:
    explicit PG_ZBObject(PG_Task& task);
    void DoStart(OseBaseMessage** msg) override;
    void DoStore(OseBaseMessage** msg) override;
    void DoForward(OseBaseMessage** msg) override;
    void DoForwardIdle(OseBaseMessage** msg) override;
    void DoForwardOpen(OseBaseMessage** msg) override;
    void DoSecondStart(OseBaseMessage** msg) override;
    void DoSecondNext(OseBaseMessage** msg) override;
    uint32_t DoGetFlashSize() override;
};

// The size of the KK control's stored configuration, as the KK object asks
// it (KK_Control::GetFlashSize once the KK control stores one; 0 until then).
uint32_t PG_KKFlashSize();

// The table of the three configuration objects by confNo (0 system, 1 data
// dictionary, 2 KK), set when the programming task runs.
extern PG_ConfObject** gPGConfObjects_p;

#endif
