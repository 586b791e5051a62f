// The programming task: the routing of every programming message.
#include "PG_Task.h"

#include <cstring>

#include "DiagSysLog.h"
#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandler.h"
#include "PG_Msg.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinAppTimer.h"

namespace {

constexpr uint16_t kCommandData = 1;
// The bits that decide whether a request stays here or goes to the partner. Masking with them
// keeps other flags, such as the pipe and answer bits, out of the comparison with kForwarded.
constexpr uint16_t kRouteBits = PG_Route::SeenFirst | PG_Route::SeenSecond |
                                PG_Route::BothInstances | PG_Route::Local;
// A request for both instances that reached this instance first (or its
// answer coming back from the partner).
constexpr uint16_t kForwarded = PG_Route::SeenFirst | PG_Route::BothInstances;

// Both ends belong to the range: 82028 is still a request, 82029 is not.
bool InRange(uint32_t value, uint32_t first, uint32_t last)
{
    return value >= first && value <= last;
}

void Warn(uint32_t event, uint32_t p1, uint32_t p2, uint32_t p3)
{
    DiagSysLog::Report(event, DIAG_WARN, p1, p2, p3, 0);
}

void Send(OseBaseMessage** msg, uint32_t receiver)
{
    Sys::Send(msg, Sys::CurrentThreadId(), receiver);
}

// The bus digit of the other instance of the pair.
uint32_t OtherBus(uint32_t bus)
{
    // Bus 2 gives 1; every other value, not just 1, gives 2.
    return bus == 2 ? 1 : 2;
}

} // namespace

// The position in iComponents is the confNo: 0 system, 1 data dictionary, 2 KK. RouteConfMsg and
// kTargets rely on the same order, so a change here must be made there too. iConfObjects holds the
// same three objects under their other type; the ZB object is in neither array.
PG_Task::PG_Task(PG_FlashIf& flash)
    : iFlash(flash),
      iManager(*this, flash),
      iDataDictionaryObject(*this),
      iSystemObject(*this),
      iZBObject(*this),
      iKKObject(*this),
      iBaseSystemObject(*this, flash)
{
    iComponents[0] = &iSystemObject;
    iComponents[1] = &iDataDictionaryObject;
    iComponents[2] = &iKKObject;
    for (uint32_t confNo = 0; confNo < NR_PG_CONF_OBJECTS; ++confNo)
        iConfObjects[confNo] = iComponents[confNo];
}

PG_Task::~PG_Task()
{
    // The globals are cleared only while they still point at this task's objects, so destroying
    // one task does not wipe what another has published.
    if (gPGConfObjects_p == iConfObjects) {
        gPGConfObjects_p = nullptr;
        gPGBaseSystemObject_p = nullptr;
    }
}

void PG_Task::Init(OseBaseMessage** msg)
{
    if (MC_BaseConfig::Get().monoFlag == 0)
        RegisterAndHunt();
    TOS_Task::Init(msg);
}

void PG_Task::RegisterAndHunt()
{
    if (!iRegistered) {
        NLH_HSRLinkHandler::Register(PROCESS_NAME, MC_BaseConfig::Get().busNumber);
        iRegistered = true;
    }
    HuntPartner();
}

void PG_Task::HuntPartner()
{
    // The flag is set before the hunt goes out and stays set until HuntAnswered or Deregister
    // clears it; calls in between do nothing.
    if (iHuntPending)
        return;
    iHuntPending = true;
    char partner[NLH_ProcessName::MAX_LENGTH + 1];
    NLH_ProcessName::Resolve(PROCESS_NAME, OtherBus(MC_BaseConfig::Get().busNumber), partner);
    NLH_HSRLinkHandler::Hunt(partner, PG_Sig::PartnerFound);
}

void PG_Task::Shutdown(OseBaseMessage** msg)
{
    if (MC_BaseConfig::Get().monoFlag == 0)
        Deregister();
    TOS_Task::Shutdown(msg);
}

void PG_Task::Deregister()
{
    NLH_HSRLinkHandler::Deregister();
    // Both flags fall back, so that a later RegisterAndHunt registers and hunts afresh.
    iRegistered = false;
    iHuntPending = false;
}

void PG_Task::Run()
{
    // Published before the first message is received, so the globals are set by the time any
    // machine runs from this loop. The loop has no exit.
    gPGConfObjects_p = iConfObjects;
    gPGBaseSystemObject_p = &iBaseSystemObject;
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        Route(&msg);
        Sys::FreeMsg(&msg);
    }
}

void PG_Task::TraceEvent(Target target, uint32_t signal)
{
    if (!iTrace)
        return;
    // The head lives on the stack, so a trace callback must not keep the reference after it
    // returns.
    OseBaseMessage head{};
    head.sig_no = signal;
    head.messageLength = sizeof head;
    iTrace(target, head);
}

void PG_Task::Trace(Target target, const OseBaseMessage& msg)
{
    if (iTrace)
        iTrace(target, msg);
}

// Picks the machine by signal number alone; the ranges do not overlap. Signals outside all of them
// go to the base class's Dispatch. A machine or a sender that takes the message over does so
// through the double pointer, and Run frees what remains.
void PG_Task::Route(OseBaseMessage** msg)
{
    const uint32_t signal = (*msg)->sig_no;
    if (InRange(signal, PG_Sig::ManagerFirst, PG_Sig::ManagerLast)) {
        Trace(Target::Manager, **msg);
        iManager.Trigger(msg);
    } else if (InRange(signal, PG_Sig::BaseSystemFirst, PG_Sig::BaseSystemLast)) {
        Trace(Target::BaseSystem, **msg);
        iBaseSystemObject.Trigger(msg);
    } else if (InRange(signal, PG_Sig::ConfObjectFirst, PG_Sig::ConfObjectLast)) {
        // Any task may send these (a kind-3 pipe frame too): confNo is
        // checked, never trusted.
        Sys_ReadCursor in(reinterpret_cast<const uint8_t*>(*msg), (*msg)->messageLength);
        uint16_t confNo = 0;
        in.Skip(PG_PADT_CONF_NO_OFFSET);
        if (!in.ReadU16LE(confNo))
            Warn(PG_Event::ShortMessage, signal, (*msg)->messageLength, (*msg)->sender);
        else if (confNo >= NR_PG_CONF_OBJECTS)
            Warn(PG_Event::BadConfNo, signal, confNo, (*msg)->sender);
        else
            RouteToObject(confNo, msg);
    } else if (InRange(signal, PG_Sig::TimerFirst, PG_Sig::TimerLast)) {
        RouteTimer(msg);
    } else if (InRange(signal, PG_Sig::NetFirst, PG_Sig::NetLast)) {
        RouteNet(msg);
    } else {
        Dispatch(msg);
    }
}

void PG_Task::RouteTimer(OseBaseMessage** msg)
{
    // The length is checked before the cast, as the expiry fields lie beyond the plain message
    // head.
    if ((*msg)->messageLength < sizeof(WB_TimerExpiryMsg))
        return;
    const auto* expiry = reinterpret_cast<const WB_TimerExpiryMsg*>(*msg);
    if (expiry->timer == 0)
        return;
    if (expiry->timerId == PG_Sig::BaseSystemTimer) {
        // The timer id only selects the machine. The machine's own timer must also recognise the
        // expiry, otherwise the message is dropped without a trace.
        if (iBaseSystemObject.Timer().IsOwnTimeout(*msg)) {
            Trace(Target::BaseSystem, **msg);
            iBaseSystemObject.Trigger(msg);
        }
    } else if (expiry->timerId == PG_Sig::ManagerTimer) {
        if (iManager.Timer().IsOwnTimeout(*msg)) {
            Trace(Target::Manager, **msg);
            iManager.Trigger(msg);
        }
    }
}

uint32_t PG_Task::KeyOf(const PG_PadtMsg& msg)
{
    // The pipe bit goes to the upper half and the tag to the lower, so tag 7 from the pipe and tag
    // 7 from the programming link wait under different keys. SetPartnerId takes the tag back out
    // of the lower 16 bits.
    return static_cast<uint32_t>(msg.routeFlags & PG_Route::FromPipe) << 16 | msg.requestTag;
}

PG_Task::Pending* PG_Task::FindPending(uint32_t key)
{
    for (Pending& entry : iPending) {
        if (entry.used && entry.key == key)
            return &entry;
    }
    return nullptr;
}

uint32_t PG_Task::PendingCount() const
{
    uint32_t count = 0;
    for (const Pending& entry : iPending)
        count += entry.used ? 1 : 0;
    return count;
}

void PG_Task::SetPartnerId(uint32_t partnerId)
{
    // Stored before the waiting requests are answered, so the task already counts as having no
    // partner while those answers go out. A nonzero id leaves the waiting requests alone.
    iPartnerId = partnerId;
    if (partnerId != 0)
        return;
    // Their answers will not come (note 2 in the header).
    for (Pending& entry : iPending) {
        if (!entry.used)
            continue;
        // The reply fields are copied out first because the next line wipes the entry. The saved
        // flags carry SeenFirst alone, so RouteAnswer sends the answer to the pipe or the
        // programming link and not to the partner.
        const PG_ReplySet reply{entry.routeFlags, static_cast<uint16_t>(entry.key & 0xFFFF), entry.remotePid};
        entry = Pending{};
        Answer(PG_Sig::NoPartner, reply);
    }
}

void PG_Task::RouteNet(OseBaseMessage** msg)
{
    if ((*msg)->messageLength < sizeof(PG_PadtMsg)) {
        Warn(PG_Event::ShortMessage, (*msg)->sig_no, (*msg)->messageLength, (*msg)->sender);
        return;
    }
    auto* padt = static_cast<PG_PadtMsg*>(*msg);
    const bool answer = (padt->routeFlags & PG_Route::Answer) != 0;
    if (!answer) {
        // A request is marked once per instance it passes. Fresh from a tool it gets SeenFirst;
        // arriving at the partner with that bit it gets SeenSecond, no longer equals kForwarded,
        // and is served there instead of being forwarded again. Answers keep their marks.
        padt->routeFlags |= (padt->routeFlags & PG_Route::SeenFirst) ? PG_Route::SeenSecond
                                                                     : PG_Route::SeenFirst;
    }
    if ((padt->routeFlags & kRouteBits) == kForwarded) {
        const uint32_t key = KeyOf(*padt);
        if (!answer) {
            Pending* free = nullptr;
            for (Pending& entry : iPending) {
                if (!entry.used && !free)
                    free = &entry;
            }
            // Past this check and the next one a partner is known and a free entry exists, so free
            // can be dereferenced.
            if (iPartnerId != 0 && (FindPending(key) || !free)) {
                // The answer could not be told from that of the request
                // still waiting under the same key.
                Warn(PG_Event::ForwardBusy, padt->routeFlags, padt->requestTag, PendingCount());
                AnswerAtOnce(*padt, PG_Sig::NoPartner);
                return;
            }
            if (iPartnerId == 0) {
                AnswerAtOnce(*padt, PG_Sig::NoPartner);
                return;
            }
            *free = Pending{true, key, padt->remotePid, padt->routeFlags};
            // The entry is filled before this call, since the message is given away here and padt
            // must not be read afterwards.
            ForwardToPartner(msg);
            return;
        }
        Pending* entry = FindPending(key);
        if (!entry) {
            Warn(PG_Event::UnknownAnswer, padt->sig_no, padt->routeFlags, padt->requestTag);
            return;
        }
        // The requester's id comes from the entry saved when the request left, not from the
        // partner's answer. The entry is then released, so a second answer under the same key is
        // reported as unknown.
        padt->remotePid = entry->remotePid;
        *entry = Pending{};
        padt->command = kCommandData;
        padt->routeFlags &= static_cast<uint16_t>(~PG_Route::SeenFirst);
        Send(msg, (padt->routeFlags & PG_Route::FromPipe) ? gOPCProcessId : gPGLinkHandlerProcessId);
        return;
    }
    const uint32_t signal = padt->sig_no;
    if (InRange(signal, PG_Sig::RequestFirst, PG_Sig::RequestLast)) {
        Trace(Target::Manager, **msg);
        iManager.Trigger(msg);
    } else if (InRange(signal, PG_Sig::BaseSystemMsgFirst, PG_Sig::BaseSystemMsgLast)) {
        Trace(Target::BaseSystem, **msg);
        iBaseSystemObject.Trigger(msg);
    }
    else if (InRange(signal, PG_Sig::ConfMsgFirst, PG_Sig::ConfMsgLast))
        RouteConfMsg(msg);
}

void PG_Task::RouteConfMsg(OseBaseMessage** msg)
{
    const auto& padt = *static_cast<const PG_PadtMsg*>(*msg);
    const bool request = (padt.routeFlags & PG_Route::Answer) == 0;
    uint32_t id = 0;
    if (!PG_ReadConfMsgId(*msg, id)) {
        Warn(PG_Event::NoConfMsgId, padt.sig_no, padt.messageLength, padt.sender);
        if (request)
            AnswerAtOnce(padt, PG_Sig::ConfigurationNok);
        return;
    }
    // This test must come before the range checks: 41005 also lies in the data dictionary range
    // 41000-41005 and would otherwise reach object 1 from any sender. Only requests are answered;
    // a refused answer is just dropped.
    if (id == PG_ConfMsgId::DataDictionaryBundle && !FromTwinTransfer(padt)) {
        // A tool, or a tool's request passed on by the partner (note 3).
        Warn(PG_Event::NotFromTwin, id, padt.routeFlags, padt.sender);
        if (request)
            AnswerAtOnce(padt, PG_Sig::ConfigurationNok);
        return;
    }
    if (InRange(id, PG_ConfMsgId::SystemFirst, PG_ConfMsgId::SystemLast))
        RouteToObject(0, msg);
    else if (InRange(id, PG_ConfMsgId::DataDictionaryFirst, PG_ConfMsgId::DataDictionaryLast))
        RouteToObject(1, msg);
    else if (InRange(id, PG_ConfMsgId::KKFirst, PG_ConfMsgId::KKLast))
        RouteToObject(2, msg);
    else if (InRange(id, PG_ConfMsgId::ZBFirst, PG_ConfMsgId::ZBLast) && request)
        AnswerAtOnce(padt, PG_Sig::ConfigurationNok); // no object takes them
}

bool PG_Task::FromTwinTransfer(const PG_PadtMsg& msg)
{
    // The test for 0 keeps a message with sender 0 from matching while the link handler's id is
    // still unset.
    return msg.sender == gHSRLinkHandlerProcessId && gHSRLinkHandlerProcessId != 0 &&
           (msg.routeFlags & PG_Route::Answer) != 0;
}

void PG_Task::RouteToObject(uint32_t confNo, OseBaseMessage** msg)
{
    static constexpr Target kTargets[NR_PG_CONF_OBJECTS] = {Target::Object0, Target::Object1,
                                                            Target::Object2};
    // confNo indexes both arrays unchecked, so callers must pass a value below NR_PG_CONF_OBJECTS.
    Trace(kTargets[confNo], **msg);
    iConfObjects[confNo]->Trigger(msg);
}

void PG_Task::AnswerAtOnce(const PG_PadtMsg& request, uint32_t signal)
{
    // The request's flags already carry the marks set by RouteNet, and RouteAnswer needs them to
    // find the way back.
    Answer(signal, PG_ReplySet::Of(&request));
}

void PG_Task::Answer(uint32_t signal, const PG_ReplySet& reply, uint16_t command)
{
    auto* answer = static_cast<PG_PadtMsg*>(Sys::AllocMsg(sizeof(PG_PadtMsg), signal));
    answer->remotePid = reply.remotePid;
    answer->command = command;
    answer->hdlcLen = sizeof(PG_PadtMsg);
    answer->routeFlags = reply.routeFlags;
    answer->requestTag = reply.requestTag;
    OseBaseMessage* out = answer;
    RouteAnswer(&out);
}

void PG_Task::RouteAnswer(OseBaseMessage** msg)
{
    // Answers are built by this side: a programming head at least.
    KO_ASSERT(msg && *msg && (*msg)->messageLength >= sizeof(PG_PadtMsg), 1);
    auto* padt = static_cast<PG_PadtMsg*>(*msg);
    padt->routeFlags |= PG_Route::Answer;
    const uint16_t seen = padt->routeFlags & (PG_Route::SeenFirst | PG_Route::SeenSecond);
    // SeenFirst alone means the request came in at this instance, so the answer leaves directly by
    // the pipe or the programming link.
    if (seen == PG_Route::SeenFirst) {
        padt->routeFlags &= static_cast<uint16_t>(~PG_Route::SeenFirst);
        Send(msg, (padt->routeFlags & PG_Route::FromPipe) ? gOPCProcessId : gPGLinkHandlerProcessId);
        return;
    }
    // With both marks set, the request came through the partner. Clearing SeenSecond leaves
    // SeenFirst, by which the partner's RouteNet recognises the answer and looks up its waiting
    // entry. With neither mark nothing is cleared, and the message goes to the partner as an
    // answer that matches no forwarded request.
    padt->routeFlags &= static_cast<uint16_t>(
        ~((padt->routeFlags & PG_Route::SeenSecond) ? PG_Route::SeenSecond : PG_Route::SeenFirst));
    ForwardToPartner(msg);
}

void PG_Task::ForwardToPartner(OseBaseMessage** msg)
{
    KO_ASSERT(msg && *msg && (*msg)->messageLength >= sizeof(PG_PadtMsg), 1);
    NLH_HSRLinkHandler::SendToRemote(msg, iPartnerId);
}
