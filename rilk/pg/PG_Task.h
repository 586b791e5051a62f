// PG_Task: rilk's task "PGProgrammingProcess". It receives every programming
// message (from vantor over the pipe, from a programming tool over the
// programming link, from the partner instance over the twin link) and the
// events and timers of the programming state machines, and hands each to the
// machine that serves it; requests for both instances of a redundant pair go
// to the partner, and every answer goes back along the road of its request.
//
// Everything that arrives is checked before a field of it is read: a message
// shorter than the fields its signal needs is dropped with a diagnosis
// warning, or answered 82010 when it is a configuration message.
#ifndef PG_TASK_H
#define PG_TASK_H

#include <cstdint>
#include <functional>

#include "OseBaseMessage.h"
#include "PG_BaseSystemObject.h"
#include "PG_ConfObject.h"
#include "PG_FlashIf.h"
#include "PG_Manager.h"
#include "PG_PadtMsg.h"
#include "TOS_Task.h"

class PG_Task : public TOS_Task
{
public:
    // Requests forwarded to the partner and not answered yet, at most.
    static constexpr uint32_t MAX_PENDING = 16;
    static constexpr const char* PROCESS_NAME = "ENBG*/PGProgrammingProcess";

    // The machines the task hands messages to.
    enum class Target { Manager, BaseSystem, Object0, Object1, Object2 };
    using RouteTrace = std::function<void(Target target, const OseBaseMessage& msg)>;

    // A task over rilk's flash image, or over `flash` (tests).
    explicit PG_Task(PG_FlashIf& flash = gPGFlashIf());
    ~PG_Task() override;

    // Unless the instance runs alone: the attach request 81000 for the own
    // name and the hunt 81004 for the partner's (answer 20013), to
    // "HSRLinkHandlerProcess"; then the Init confirmation.
    void Init(OseBaseMessage** msg) override;
    void Run() override;
    // Unless the instance runs alone: the detach request 81001; then the
    // Shutdown confirmation.
    void Shutdown(OseBaseMessage** msg) override;

    // Hands one message to the machine that serves it; whatever is left in
    // *msg afterwards is the caller's to free. Runs on the task's thread.
    void Route(OseBaseMessage** msg);

    // Gives a finished answer back along the road of its request. *msg is
    // cleared.
    void RouteAnswer(OseBaseMessage** msg);
    // A new 36-byte answer `signal` with the requester fields of `reply`,
    // through RouteAnswer.
    void Answer(uint32_t signal, const PG_ReplySet& reply, uint16_t command = 1);
    // The attach request 81000 for the own name and the hunt 81004 for the
    // partner's (answer 20013); the hunt alone. Each goes out once: a
    // registered task does not register again, and no second hunt is sent
    // while one waits for its answer (note 1).
    void RegisterAndHunt();
    void HuntPartner();
    // The hunt has been answered.
    void HuntAnswered() { iHuntPending = false; }
    // The detach request 81001; the twin link drops the task's open hunt
    // with it.
    void Deregister();
    // Sends the message to the partner's programming task through
    // "HSRLinkHandlerProcess", or frees it while no partner is known.
    void ForwardToPartner(OseBaseMessage** msg);

    // The partner's programming task id, 0 while none is known. Clearing it
    // answers each request still waiting for the partner's answer 82015 (no
    // partner): the twin link dropped it or its answer (note 2).
    void SetPartnerId(uint32_t partnerId);
    uint32_t GetPartnerId() const { return iPartnerId; }
    uint32_t PendingCount() const;

    PG_Manager& Manager() { return iManager; }
    PG_ConfObject& ConfObject(uint32_t confNo) { return *iConfObjects[confNo]; }
    PG_ComponentObject& ComponentObject(uint32_t confNo) { return *iComponents[confNo]; }
    PG_ConfObject& ZBObject() { return iZBObject; }
    PG_BaseSystemObject& BaseSystemObject() { return iBaseSystemObject; }
    PG_FlashIf& Flash() { return iFlash; }

    // Called with each message's target before the machine runs it (tests
    // watch the routing with it); set before the task runs.
    void SetRouteTrace(RouteTrace trace) { iTrace = std::move(trace); }
    // The same for an event without a message that a machine runs on
    // another (the trace sees a bare 16-byte head of `signal`).
    void TraceEvent(Target target, uint32_t signal);

private:
    struct Pending
    {
        bool used = false;
        uint32_t key = 0; // pipe bit and requestTag
        uint32_t remotePid = 0;
        uint16_t routeFlags = 0;
    };

    void RouteNet(OseBaseMessage** msg);
    void RouteTimer(OseBaseMessage** msg);
    void RouteConfMsg(OseBaseMessage** msg);
    void RouteToObject(uint32_t confNo, OseBaseMessage** msg);
    // True for a message of the partner's own transfer: it came over the
    // twin link as an answer (note 3).
    static bool FromTwinTransfer(const PG_PadtMsg& msg);
    // A 36-byte answer of `signal` with the reply fields of `request`,
    // through RouteAnswer.
    void AnswerAtOnce(const PG_PadtMsg& request, uint32_t signal);
    static uint32_t KeyOf(const PG_PadtMsg& msg);
    Pending* FindPending(uint32_t key);
    void Trace(Target target, const OseBaseMessage& msg);

    PG_FlashIf& iFlash;
    PG_Manager iManager;
    PG_ConfObject* iConfObjects[NR_PG_CONF_OBJECTS];
    PG_ComponentObject* iComponents[NR_PG_CONF_OBJECTS];
    PG_DataDictionaryObject iDataDictionaryObject;
    PG_SystemObject iSystemObject;
    PG_ZBObject iZBObject;
    PG_KKObject iKKObject;
    PG_BaseSystemObject iBaseSystemObject;
    RouteTrace iTrace;

    uint32_t iPartnerId = 0;
    Pending iPending[MAX_PENDING];
    bool iRegistered = false;
    bool iHuntPending = false;
};

// Notes
// 1. Init and master control's 20059 both register and hunt once the
//    instance is one of a pair, and which of them sees that first depends on
//    when the partner is found: before or after the task's Init. A second
//    hunt would be answered twice, and each answer starts a state exchange
//    with the partner and a second watch of it.
// 2. The twin link drops what is on its way when it starts again, and then
//    answers the watches of the partner, which is how the partner comes to
//    be forgotten here. A forwarded request whose answer has not come by
//    then never gets one: it is answered 82015 as one that found no
//    partner, so that its requester (vantor raising the redundant rilk)
//    goes on at once instead of waiting out its own bound.
// 3. The bundle of data dictionary records (41005) carries the partner's
//    upload when it transmits its configuration: its records are sent as
//    answers over the twin link. A programming tool's request, also one
//    that the partner passes on, is a request; a bundle in one is refused
//    (82010), since a tool's records must fit the programming link's
//    datagram one by one.

#endif
