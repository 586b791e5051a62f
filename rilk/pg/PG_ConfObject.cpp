// The configuration objects: one state machine for every component, and
// the ways each object talks to its component.
#include "PG_ConfObject.h"

#include <cstring>

#include "DD_DataDictionary.h"
#include "DiagSysLog.h"
#include "PG_Manager.h"
#include "PG_Msg.h"
#include "PG_Task.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "WB_RilkTaskIds.h"

// Runs one table-driven state machine that stands between a requester's configuration messages and
// a component's task. Trigger checks a message's length and Run hands it to the current state,
// whose row sets the next state and then runs an action. Actions note the requester's fields, pass
// the message on through the virtual operations, or turn a component's result into the answer. The
// noted fields and one saved request are shared between actions, so an answer reaches the right
// requester only when the forwarding action ran before it.
PG_ConfObject** gPGConfObjects_p = nullptr;

namespace {

using O = PG_ConfObject;
using Row = TOF_Transition<PG_ConfObject>;
using State = TOF_State<PG_ConfObject>;

// The rows take the addresses of states that are defined after them, and each state refers to its
// rows, so the names have to be declared first.
extern const State kState0, kState1, kState2, kState3, kState4, kState5, kState6, kState7,
    kState8, kState9, kState10, kState11, kState12, kState13, kState14;

// The roads through the table (note 1): programming 10, 1, 3, 0, 2; storing
// 10, 11; transfer 5, 7 and, with a saved request, 6, 8, 4, 9; the second
// sequence 10, 13, 12, 14. Each state searches its rows in this order.
constexpr Row kRows0[] = {
    {82200, &kState2, &O::ForwardRequest},
    {25001, &kState10, &O::Discard},
    {25007, &kState0, &O::Discard},
    {25002, &kState10, &O::Reset},
    {25010, &kState0, &O::ManagerFail},
    {82206, &kState0, &O::Busy82207},
    {82201, &kState0, &O::Busy82010},
};
// 82201 is forwarded from this state alone; in the other states its row answers 82010.
constexpr Row kRows1[] = {
    {82201, &kState3, &O::ForwardOpen},
    {25001, &kState10, &O::Discard},
    {25007, &kState1, &O::Discard},
    {25002, &kState10, &O::Reset},
    {25010, &kState1, &O::ManagerFail},
    {82200, &kState1, &O::Busy82010},
    {82206, &kState1, &O::Busy82207},
};
constexpr Row kRows2[] = {
    {25009, &kState0, &O::AnswerResult},
    {25001, &kState10, &O::Discard},
    {25007, &kState2, &O::Discard},
    {25002, &kState10, &O::Reset},
    {25010, &kState2, &O::ManagerFail},
    {82200, &kState2, &O::Busy82010},
    {82206, &kState2, &O::Busy82207},
    {82201, &kState2, &O::Busy82010},
};
// The object waits here for the verdict on a forwarded 82201. 25006 answers 82009 and opens state
// 0 for 82200 requests; 25007 ends the programming, whereas states 0, 1 and 2 discard it.
constexpr Row kRows3[] = {
    {25007, &kState10, &O::Refuse82010AndTell},
    {25006, &kState0, &O::Accept82009},
    {25001, &kState10, &O::Discard},
    {25002, &kState10, &O::Reset},
    {25010, &kState3, &O::ManagerFail},
    {82200, &kState3, &O::Busy82010},
    {82206, &kState3, &O::Busy82207},
    {82201, &kState3, &O::Busy82010},
};
// CheckResult passes through this state: 25009 in state 8 enters it, and the self event 25024 or
// 25025 leaves it again before that action returns.
constexpr Row kRows4[] = {
    {25025, &kState6, &O::Discard},
    {25022, &kState5, &O::DropSaved},
    {25024, &kState9, &O::AnswerSaved},
    {25021, &kState10, &O::Discard},
    {25002, &kState10, &O::Reset},
    {25010, &kState4, &O::ManagerFail},
    {82200, &kState4, &O::Busy82010},
    {82206, &kState4, &O::Busy82207},
    {82201, &kState4, &O::Busy82010},
};
constexpr Row kRows5[] = {
    {82200, &kState7, &O::ForwardIfKnown},
    {25021, &kState10, &O::Discard},
    {25002, &kState10, &O::Reset},
    {25010, &kState5, &O::ManagerFail},
    {82206, &kState5, &O::Busy82207},
    {82201, &kState5, &O::Busy82010},
};
constexpr Row kRows6[] = {
    {25022, &kState5, &O::Discard},
    {82200, &kState8, &O::SaveAndForwardIfKnown},
    {25021, &kState10, &O::Discard},
    {25002, &kState10, &O::Reset},
    {25010, &kState6, &O::ManagerFail},
    {82206, &kState6, &O::Busy82207},
    {82201, &kState6, &O::Busy82010},
};
constexpr Row kRows7[] = {
    {25009, &kState5, &O::AnswerResult},
    {25023, &kState5, &O::Refuse82010},
    {25021, &kState10, &O::Discard},
    {25002, &kState10, &O::Reset},
    {25010, &kState7, &O::ManagerFail},
    {82200, &kState7, &O::Busy82010},
    {82206, &kState7, &O::Busy82207},
    {82201, &kState7, &O::Busy82010},
};
// 25022 drops the saved copy but not the request in progress: the object moves to state 7, where
// the coming 25009 is answered directly by AnswerResult.
constexpr Row kRows8[] = {
    {25009, &kState4, &O::CheckResult},
    {25023, &kState6, &O::Refuse82010},
    {25022, &kState7, &O::DropSaved},
    {25021, &kState10, &O::Discard},
    {25002, &kState10, &O::Reset},
    {25010, &kState8, &O::ManagerFail},
    {82200, &kState8, &O::Busy82010},
    {82206, &kState8, &O::Busy82207},
    {82201, &kState8, &O::Busy82010},
};
// The saved request has gone back to the requester, and 82009 follows when 25022 or 25026 arrives.
// The event also picks the next mode: 5 forwards without saving, 6 saves each request first.
constexpr Row kRows9[] = {
    {25022, &kState5, &O::Accept82009},
    {25026, &kState6, &O::Accept82009},
    {25021, &kState10, &O::Discard},
    {25002, &kState10, &O::Reset},
    {25010, &kState9, &O::ManagerFail},
    {82200, &kState9, &O::Busy82010},
    {82206, &kState9, &O::Busy82207},
    {82201, &kState9, &O::Busy82010},
};
// Only idle starts a store on 25010 and forwards 82206. In the other states 25010 reports a
// refusal to the manager and 82206 is answered as busy, both without a change of state.
constexpr Row kRows10[] = {
    {25000, &kState1, &O::StartComponent},
    {25013, &kState10, &O::AnswerIdle},
    {25020, &kState5, &O::Discard},
    {25019, &kState6, &O::Discard},
    {25010, &kState11, &O::StoreComponent},
    {25014, &kState13, &O::SecondStart},
    {82206, &kState10, &O::ForwardIdle},
    {25002, &kState10, &O::Reset},
    {82200, &kState10, &O::Busy82010},
    {82201, &kState10, &O::Busy82010},
};
constexpr Row kRows11[] = {
    {25012, &kState10, &O::ManagerFail},
    {25011, &kState10, &O::ManagerOk},
    {25002, &kState10, &O::Reset},
    {25010, &kState11, &O::ManagerFail},
    {82200, &kState11, &O::Busy82010},
    {82206, &kState11, &O::Busy82207},
    {82201, &kState11, &O::Busy82010},
};
constexpr Row kRows12[] = {
    {25015, &kState14, &O::SecondNext},
    {25016, &kState12, &O::Discard},
    {25027, &kState10, &O::ManagerAbort},
    {25002, &kState10, &O::Reset},
    {25010, &kState12, &O::ManagerFail},
    {82200, &kState12, &O::Busy82010},
    {82206, &kState12, &O::Busy82207},
    {82201, &kState12, &O::Busy82010},
};
// The second sequence runs 10, 13 on 25014, 12 on 25017, 14 on 25015 and back to 12 on 25018,
// repeating the last two steps until 25016 arrives in state 14. In 12 and 13 that same 25016 is
// discarded.
constexpr Row kRows13[] = {
    {25017, &kState12, &O::Answer82201},
    {25016, &kState13, &O::Discard},
    {25027, &kState10, &O::ManagerAbort},
    {25002, &kState10, &O::Reset},
    {25010, &kState13, &O::ManagerFail},
    {82200, &kState13, &O::Busy82010},
    {82206, &kState13, &O::Busy82207},
    {82201, &kState13, &O::Busy82010},
};
constexpr Row kRows14[] = {
    {25018, &kState12, &O::Answer82200},
    {25016, &kState10, &O::ManagerDone},
    {25027, &kState10, &O::ManagerAbort},
    {25002, &kState10, &O::Reset},
    {25010, &kState14, &O::ManagerFail},
    {82200, &kState14, &O::Busy82010},
    {82206, &kState14, &O::Busy82207},
    {82201, &kState14, &O::Busy82010},
};
// The second argument is the number GetStateNumber reports, so it must match the row table beside
// it; diagnosis warnings carry it too.
constexpr State kState0(kRows0, 0);
constexpr State kState1(kRows1, 1);
constexpr State kState2(kRows2, 2);
constexpr State kState3(kRows3, 3);
constexpr State kState4(kRows4, 4);
constexpr State kState5(kRows5, 5);
constexpr State kState6(kRows6, 6);
constexpr State kState7(kRows7, 7);
constexpr State kState8(kRows8, 8);
constexpr State kState9(kRows9, 9);
constexpr State kState10(kRows10, 10);
constexpr State kState11(kRows11, 11);
constexpr State kState12(kRows12, 12);
constexpr State kState13(kRows13, 13);
constexpr State kState14(kRows14, 14);

constexpr uint32_t kNewAnswerSize = sizeof(PG_PadtMsg);
// The value starts where the 36-byte head ends. A message of 36 to 39 bytes therefore passes
// Trigger's length check but has no complete value; 40 bytes is the least that does.
constexpr uint32_t kValueOffset = PG_PADT_CONF_MSG_ID_OFFSET;

// Accepted lists: the ids passed on in the transfer states.
constexpr uint32_t kDataDictionaryAccepted[] = {41000, 41001, 41004, 0};
constexpr uint32_t kKKAccepted[] = {51004, 51007, 51005, 51003, 0};
// The list starts with its terminator, so IsAccepted finds nothing in it.
constexpr uint32_t kNothingAccepted[] = {0};

void Warn(uint32_t event, uint32_t p1, uint32_t p2, uint32_t p3)
{
    DiagSysLog::Report(event, DIAG_WARN, p1, p2, p3, 0);
}

} // namespace

PG_ReplySet PG_ReplySet::Of(const OseBaseMessage* msg)
{
    PG_ReplySet reply;
    // A null or short message gives an all-zero set instead of a read past its end.
    if (msg && msg->messageLength >= sizeof(PG_PadtMsg)) {
        const auto* padt = static_cast<const PG_PadtMsg*>(msg);
        reply.routeFlags = padt->routeFlags;
        reply.requestTag = padt->requestTag;
        reply.remotePid = padt->remotePid;
    }
    return reply;
}

// The accepted list is kept by pointer, not copied, so it must outlive the object.
PG_ConfObject::PG_ConfObject(PG_Task& task, uint16_t confNo, const uint32_t* accepted)
    : iTask(task), iConfNo(confNo), iAccepted_p(accepted), iMachine{this, &kState10}
{
}

// A request still saved when the object goes away is owned by nobody else.
PG_ConfObject::~PG_ConfObject()
{
    FreeSaved();
}

uint16_t PG_ConfObject::GetStateNumber() const
{
    return iMachine.current->GetNumber();
}

void PG_ConfObject::Trigger(OseBaseMessage** msg)
{
    // Every action may read or answer the programming head.
    if ((*msg)->messageLength < sizeof(PG_PadtMsg)) {
        // The warning reads the signal and length out of the message, so it has to come before the
        // free.
        Warn(PG_Event::ShortConfMessage, (*msg)->sig_no, (*msg)->messageLength, GetStateNumber());
        Sys::FreeMsg(msg);
        return;
    }
    Run((*msg)->sig_no, msg);
}

void PG_ConfObject::Run(uint32_t signal, OseBaseMessage** msg)
{
    // One trace target per configuration object, indexed by confNo. The ZB object has confNo 3 and
    // would index past the three entries, hence the range check below.
    static constexpr PG_Task::Target kTargets[NR_PG_CONF_OBJECTS] = {
        PG_Task::Target::Object0, PG_Task::Target::Object1, PG_Task::Target::Object2};
    if ((!msg || !*msg) && iConfNo < NR_PG_CONF_OBJECTS)
        iTask.TraceEvent(kTargets[iConfNo], signal);
    // Actions dereference msg without testing the outer pointer, so an event without a message
    // gets the address of a null one. An action that allocates a message can store it there.
    OseBaseMessage* none = nullptr;
    iMachine.current->Trigger(signal, msg ? msg : &none, iMachine);
}

// --- Helpers ---

bool PG_ConfObject::Value36(const OseBaseMessage* msg, uint32_t& value)
{
    // The value is set to 0 first, so a caller that goes on after false does not work with an
    // undefined number.
    value = 0;
    if (!msg || msg->messageLength < kValueOffset + 4)
        return false;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(msg) + kValueOffset, 4);
    return true;
}

uint32_t PG_ConfObject::ConfMsgId(const OseBaseMessage* msg)
{
    uint32_t id = 0;
    if (msg)
        PG_ReadConfMsgId(msg, id);
    return id;
}

void PG_ConfObject::AnswerWith(OseBaseMessage** msg, uint32_t signal, const PG_ReplySet& reply)
{
    // The component's own message becomes the answer: only its head is rewritten, and whatever
    // follows it goes out as the component left it. The caller must have made sure that a whole
    // head is there.
    auto* answer = static_cast<PG_PadtMsg*>(*msg);
    answer->sig_no = signal;
    answer->command = PG_Padt::CommandData;
    answer->routeFlags = reply.routeFlags;
    answer->requestTag = reply.requestTag;
    answer->remotePid = reply.remotePid;
    iTask.RouteAnswer(msg);
}

void PG_ConfObject::NewAnswer(uint32_t signal)
{
    iTask.Answer(signal, iReply1);
}

void PG_ConfObject::ManagerEvent(uint32_t signal, OseBaseMessage** msg)
{
    // Freed before the event, because the manager's machine runs at once and may call back into
    // this object.
    Sys::FreeMsg(msg);
    iTask.Manager().Event(signal);
}

void PG_ConfObject::FreeSaved()
{
    // Also called before each save: 25021 takes state 8 to idle without dropping the copy, which
    // then stays until the next save, a reset or the destructor.
    Sys::FreeMsg(&iSaved_p);
}

bool PG_ConfObject::IsAccepted(uint32_t id) const
{
    // Walks to the terminating 0, so id 0, which ConfMsgId gives for a null message, is never
    // accepted. In the KK list 51005 matches at the third entry, while 51006 runs to the end and
    // is refused. A null list accepts nothing.
    for (const uint32_t* entry = iAccepted_p; entry && *entry != 0; ++entry) {
        if (*entry == id)
            return true;
    }
    return false;
}

void PG_ConfObject::Forward(OseBaseMessage** msg, uint32_t signal, uint32_t receiver)
{
    if (!*msg) {
        // An event of the manager without a message: a new one carries it.
        *msg = Sys::AllocMsg(kNewAnswerSize + 4, signal);
        static_cast<PG_PadtMsg*>(*msg)->hdlcLen = kNewAnswerSize + 4;
    }
    (*msg)->sig_no = signal;
    // Marks the message with this object's number; events that come back are assigned to an object
    // by that field.
    static_cast<PG_PadtMsg*>(*msg)->confNo = iConfNo;
    if (receiver == 0) {
        // The component's task does not run (yet): nothing takes the message.
        Warn(PG_Event::NoComponent, signal, iConfNo, GetStateNumber());
        Sys::FreeMsg(msg);
        return;
    }
    Sys::Send(msg, Sys::CurrentThreadId(), receiver);
}

// --- Actions ---

void PG_ConfObject::Discard(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

void PG_ConfObject::Reset(OseBaseMessage** msg)
{
    // A saved request that no result will answer any more (note 2).
    FreeSaved();
    Sys::FreeMsg(msg);
}

void PG_ConfObject::StartComponent(OseBaseMessage** msg)
{
    // The component objects build a new message for the start and leave the triggering one alone,
    // so it is released here. The same holds for StoreComponent.
    DoStart(msg);
    Sys::FreeMsg(msg);
}

void PG_ConfObject::StoreComponent(OseBaseMessage** msg)
{
    DoStore(msg);
    Sys::FreeMsg(msg);
}

void PG_ConfObject::ForwardRequest(OseBaseMessage** msg)
{
    // The requester's fields must be taken before DoForward, which gives the message away.
    // AnswerResult reads them when the result comes back.
    iReply1 = PG_ReplySet::Of(*msg);
    DoForward(msg);
    // Releases the message if the operation left it in place, as the ZB object's empty operations
    // do.
    Sys::FreeMsg(msg);
}

void PG_ConfObject::ForwardOpen(OseBaseMessage** msg)
{
    iReply1 = PG_ReplySet::Of(*msg);
    DoForwardOpen(msg);
    Sys::FreeMsg(msg);
}

void PG_ConfObject::ForwardIdle(OseBaseMessage** msg)
{
    // Idle requests use reply set 2. A programming or second sequence that starts before the
    // result arrives overwrites set 1, and the idle answer must still find its own requester.
    iReply2 = PG_ReplySet::Of(*msg);
    DoForwardIdle(msg);
    Sys::FreeMsg(msg);
}

void PG_ConfObject::SecondStart(OseBaseMessage** msg)
{
    // Without a message there is no new requester, so the fields noted earlier stay in force.
    if (*msg)
        iReply1 = PG_ReplySet::Of(*msg);
    DoSecondStart(msg);
    Sys::FreeMsg(msg);
}

void PG_ConfObject::SecondNext(OseBaseMessage** msg)
{
    if (*msg)
        iReply1 = PG_ReplySet::Of(*msg);
    DoSecondNext(msg);
    Sys::FreeMsg(msg);
}

void PG_ConfObject::Busy82010(OseBaseMessage** msg)
{
    if (!*msg)
        return;
    // The answer goes to the sender of this very message. Set 1 belongs to the request already in
    // progress and must stay untouched.
    AnswerWith(msg, PG_Padt::ConfNok, PG_ReplySet::Of(*msg));
}

void PG_ConfObject::Busy82207(OseBaseMessage** msg)
{
    if (!*msg)
        return;
    AnswerWith(msg, PG_Padt::ConfMsgBusy, PG_ReplySet::Of(*msg));
}

void PG_ConfObject::AnswerResult(OseBaseMessage** msg)
{
    uint32_t result = 0;
    if (!Value36(*msg, result)) {
        // A result that names no answer: the request is refused (note 3).
        Warn(PG_Event::ShortConfMessage, PG_ObjSig::Result, *msg ? (*msg)->messageLength : 0,
             GetStateNumber());
        Sys::FreeMsg(msg);
        NewAnswer(PG_Padt::ConfNok);
        return;
    }
    // The component's result word is itself the signal of the answer: a 25009 with 82009 at byte
    // 36 leaves as message 82009.
    AnswerWith(msg, result, iReply1);
}

void PG_ConfObject::AnswerIdle(OseBaseMessage** msg)
{
    uint32_t result = 0;
    if (!Value36(*msg, result)) {
        Warn(PG_Event::ShortConfMessage, PG_ObjSig::IdleResult, *msg ? (*msg)->messageLength : 0,
             GetStateNumber());
        Sys::FreeMsg(msg);
        iTask.Answer(PG_Padt::ConfNok, iReply2);
        return;
    }
    AnswerWith(msg, result, iReply2);
}

void PG_ConfObject::Answer82201(OseBaseMessage** msg)
{
    uint32_t value = 0;
    if (!Value36(*msg, value)) {
        Warn(PG_Event::ShortConfMessage, PG_ObjSig::SecondFirstValue,
             *msg ? (*msg)->messageLength : 0, GetStateNumber());
        Sys::FreeMsg(msg);
        return;
    }
    // The value has been read out before the id is written back to the same place in the message.
    PG_WriteConfMsgId(*msg, value);
    AnswerWith(msg, PG_Padt::ConfMsgOpen, iReply1);
}

void PG_ConfObject::Answer82200(OseBaseMessage** msg)
{
    uint32_t value = 0;
    if (!Value36(*msg, value)) {
        Warn(PG_Event::ShortConfMessage, PG_ObjSig::SecondValue, *msg ? (*msg)->messageLength : 0,
             GetStateNumber());
        Sys::FreeMsg(msg);
        return;
    }
    PG_WriteConfMsgId(*msg, value);
    AnswerWith(msg, PG_Padt::ConfMsg, iReply1);
}

void PG_ConfObject::ManagerOk(OseBaseMessage** msg)
{
    ManagerEvent(PG_MgrSig::ObjectStored, msg);
}

void PG_ConfObject::ManagerFail(OseBaseMessage** msg)
{
    // Serves two cases: 25012, the failed store in state 11, and 25010 arriving while the object
    // is busy, where the state does not change.
    ManagerEvent(PG_MgrSig::StoreRefused, msg);
}

void PG_ConfObject::ManagerDone(OseBaseMessage** msg)
{
    ManagerEvent(PG_MgrSig::ObjectDone, msg);
}

void PG_ConfObject::ManagerAbort(OseBaseMessage** msg)
{
    ManagerEvent(PG_MgrSig::ObjectAbort, msg);
}

void PG_ConfObject::Refuse82010AndTell(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // The requester is answered before the manager hears of it. The object is already in state 10
    // by then, so the manager can start it again from within its event.
    NewAnswer(PG_Padt::ConfNok);
    iTask.Manager().Event(PG_MgrSig::ConfigurationRefused);
}

void PG_ConfObject::Accept82009(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    NewAnswer(PG_Padt::ConfOk);
}

void PG_ConfObject::Refuse82010(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    NewAnswer(PG_Padt::ConfNok);
}

void PG_ConfObject::DropSaved(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    FreeSaved();
}

void PG_ConfObject::AnswerSaved(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (!iSaved_p)
        return;
    auto* saved = static_cast<PG_PadtMsg*>(iSaved_p);
    // Ownership passes to the local pointer before routing, so a later FreeSaved cannot release
    // the same block again.
    iSaved_p = nullptr;
    saved->command = PG_Padt::CommandData;
    // The request goes back with its own signal, tag and sender id; only these two route bits are
    // cleared.
    saved->routeFlags &= static_cast<uint16_t>(~(PG_Route::SeenFirst | PG_Route::SeenSecond));
    OseBaseMessage* answer = saved;
    iTask.RouteAnswer(&answer);
}

void PG_ConfObject::CheckResult(OseBaseMessage** msg)
{
    uint32_t result = 0;
    // On 82009 the result itself is not sent: 25024 moves state 4 to 9, where the saved request is
    // returned and 82009 waits for the next event. Any other result, or a block too short to hold
    // one, drops the copy, is answered at once and returns to state 6 through 25025.
    if (Value36(*msg, result) && result == PG_Padt::ConfOk) {
        Sys::FreeMsg(msg);
        Run(PG_ObjSig::SavedAnswered);
        return;
    }
    FreeSaved();
    AnswerResult(msg);
    Run(PG_ObjSig::SavedRefused);
}

void PG_ConfObject::ForwardIfKnown(OseBaseMessage** msg)
{
    iReply1 = PG_ReplySet::Of(*msg);
    // The id must be on the object's list. The system object has none, so its requests in the
    // transfer states all end in 82010.
    if (IsAccepted(ConfMsgId(*msg))) {
        DoForward(msg);
        Sys::FreeMsg(msg);
        return;
    }
    // When called from SaveAndForwardIfKnown, the copy just made belongs to a request that is now
    // refused. 25023 then answers 82010 and returns state 7 to 5, or 8 to 6.
    FreeSaved();
    Sys::FreeMsg(msg);
    Run(PG_ObjSig::Unknown);
}

void PG_ConfObject::SaveAndForwardIfKnown(OseBaseMessage** msg)
{
    iReply1 = PG_ReplySet::Of(*msg);
    // The whole block: hdlcLen comes from outside and may claim more.
    FreeSaved();
    const uint32_t length = (*msg)->messageLength;
    // The copy has to be made before forwarding, since the message itself goes to the component.
    iSaved_p = Sys::AllocMsg(length, (*msg)->sig_no);
    std::memcpy(iSaved_p, *msg, length);
    ForwardIfKnown(msg);
}

// --- Objects of a component task ---

PG_ComponentObject::PG_ComponentObject(PG_Task& task, uint16_t confNo, const uint32_t* accepted,
                                       const Component& component, SizeQuery size)
    : PG_ConfObject(task, confNo, accepted), iComponent(component), iSize(std::move(size))
{
}

void PG_ComponentObject::SendNew(uint32_t signal)
{
    OseBaseMessage* msg = Sys::AllocMsg(iComponent.messageLength, signal);
    static_cast<PG_PadtMsg*>(msg)->hdlcLen = static_cast<uint16_t>(iComponent.messageLength);
    // The thread id is read through the pointer at each send, so a component task that starts
    // after this object was built is still found. While it is 0, Forward warns and frees the
    // message.
    Forward(&msg, signal, *iComponent.taskId);
}

void PG_ComponentObject::DoStart(OseBaseMessage** msg)
{
    SendNew(iComponent.startSignal);
}

void PG_ComponentObject::DoStore(OseBaseMessage** msg)
{
    SendNew(iComponent.storeSignal);
}

void PG_ComponentObject::DoForward(OseBaseMessage** msg)
{
    // The configuration message id becomes the signal the component receives, so 41001 arrives as
    // signal 41001. Without this test, Forward would make up a message with signal 0.
    if (*msg)
        Forward(msg, ConfMsgId(*msg), *iComponent.taskId);
}

void PG_ComponentObject::DoSecondStart(OseBaseMessage** msg)
{
    // A null message is allowed here: Forward allocates one to carry the signal.
    Forward(msg, iComponent.secondStartSignal, *iComponent.taskId);
}

void PG_ComponentObject::DoSecondNext(OseBaseMessage** msg)
{
    Forward(msg, iComponent.secondNextSignal, *iComponent.taskId);
}

// The numbers are, in order, the start signal, store signal, message length and the two
// second-sequence signals. Start and store messages are 36 bytes here, the bare head; the other
// two components get 40.
PG_SystemObject::PG_SystemObject(PG_Task& task)
    : PG_ComponentObject(task, 0, nullptr,
                         Component{&gMCMasterControlProcessId, 10036, 10014, 36, 10023, 10024},
                         [] { return 0u; })
{
}

PG_DataDictionaryObject::PG_DataDictionaryObject(PG_Task& task)
    : PG_ComponentObject(task, 1, kDataDictionaryAccepted,
                         Component{&gDDDataDictionaryProcessId, 40004, 40005, 40, 40009, 40010},
                         [] { return DD_DataDictionary::Instance().GetFlashSize(); })
{
}

PG_KKObject::PG_KKObject(PG_Task& task)
    : PG_ComponentObject(task, 2, kKKAccepted,
                         Component{&gKKKovaControlProcessId, 50032, 50033, 40, 50030, 50031},
                         [] { return PG_KKFlashSize(); })
{
}

// --- The ZB object ---

PG_ZBObject::PG_ZBObject(PG_Task& task) : PG_ConfObject(task, 3, kNothingAccepted) {}
// The empty operations neither send nor free; the calling action releases the message afterwards.
void PG_ZBObject::DoStart(OseBaseMessage** msg) {}
void PG_ZBObject::DoStore(OseBaseMessage** msg) {}
void PG_ZBObject::DoForward(OseBaseMessage** msg) {}
void PG_ZBObject::DoForwardIdle(OseBaseMessage** msg) {}
void PG_ZBObject::DoForwardOpen(OseBaseMessage** msg) {}
void PG_ZBObject::DoSecondStart(OseBaseMessage** msg) {}
void PG_ZBObject::DoSecondNext(OseBaseMessage** msg) {}

uint32_t PG_ZBObject::DoGetFlashSize()
{
    // Nothing stores a ZB configuration: no caller may ask.
    KO_ASSERT(false, 0);
    return 0;
}

// Notes
// 1. A row's next state is set before its action runs, so a self event of an
//    action (25023, 25024, 25025) runs from the state that row has set, and a
//    manager event runs the manager's machine at once on this thread.
// 2. 25002 brings every state back to idle. A request saved in states 6 and
//    8 would never be answered or freed after it; it is freed here, and
//    before another one is saved.
// 3. A component's result word at byte 36 names the answer; a result block
//    without it is answered 82010, so that the requester is not left waiting.
