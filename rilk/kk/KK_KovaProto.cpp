// The token-passing protocol: its data, its state tables, its reset and
// stop, the configuration orders, the service answers and the token-time
// statistics.
#include "KK_KovaProto.h"

#include <algorithm>

#include "HwLeds.h"
#include "KK_Control.h"
#include "KK_KovaLink.h"
#include "KK_Signals.h"
#include "KOE_OrderMsg.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinTimerManager.h"

using P = KK_KovaProto;

namespace {

constexpr uint32_t kLedToken = KK_KovaProto::LED_TOKEN;
constexpr uint32_t kLedStartup = KK_KovaProto::LED_STARTUP;

// An interval of this or more is not summed.
constexpr uint32_t kLongInterval = 0x7FFFFFFFu;

} // namespace

KK_KovaProto& KK_KovaProto::Instance()
{
    // Built on the first call, so gKKControl has to exist by then; every later call returns the
    // same object.
    static KK_KovaProto proto(gKKControl);
    return proto;
}

// The machine starts in STOPPED and no timer is created here. RebindAndReset does that later and
// also builds the cursor anew, so an own node id or token group changed since construction counts
// from then on.
KK_KovaProto::KK_KovaProto(KK_Control& control)
    : iMachine{this, StateTable(STOPPED)},
      iCursor(control.OwnNode().GetNodeId(), control.OwnNode().GetTokenGroup()),
      iControl(control)
{
}

KK_KovaProto::~KK_KovaProto()
{
    for (OseBaseMessage*& held : iHotDeletes)
        Sys::FreeMsg(&held);
}

void KK_SetProtoTime(uint32_t ms)
{
    KK_KovaProto::Instance().SetStartupDistance(ms);
}

void KK_KovaProto::Need(OseBaseMessage** msg)
{
    // The rows are triggered with the message they answer.
    KO_ASSERT_AS(msg && *msg, "msg", KK_ProtoEvent::NoMessage);
}

void KK_KovaProto::SetStateForTest(uint16_t number)
{
    // A number without a table leaves the machine in the state it is in.
    if (const TOF_State<KK_KovaProto>* state = StateTable(number))
        iMachine.current = state;
}

void KK_KovaProto::Trigger(uint32_t signal, OseBaseMessage** msg)
{
    // The actions read the node table; the control's changes wait (this
    // thread's own changes take the lock over).
    auto guard = iControl.ReadGuard();
    // The cursor is set right before the row runs, under the guard just taken, so the actions walk
    // the node table as it is now.
    RelocateCursor();
    // Kept before the trigger, because the row may switch iMachine.current and the actions could
    // no longer tell which state they came from.
    iFromState = GetState();
    iMachine.current->Trigger(signal, msg, iMachine);
}

uint16_t KK_KovaProto::GetState() const
{
    return iMachine.current->GetNumber();
}

void KK_KovaProto::TurnEndedHook(void* proto)
{
    // The rows insist on a message (Need), so the hook makes an empty one that carries only the
    // signal. The call runs on the stack of the link whose turn ended.
    OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::TurnEnded);
    static_cast<KK_KovaProto*>(proto)->Trigger(KK_ProtoSig::TurnEnded, &msg);
}

uint32_t KK_KovaProto::Now()
{
    // Cut to 32 bits, the clock wraps after about 49.7 days. Take unsigned differences of two
    // readings and never compare the readings themselves.
    return static_cast<uint32_t>(WB_WinTimerManager::Now());
}

bool KK_KovaProto::IsOwnTimeout(const OseBaseMessage* msg) const
{
    // A timer without a target task is not bound and is passed over before it is asked about the
    // message.
    for (const WB_WinAppTimer* timer : {&iAnswerTimer, &iSecondTimer, &iTokenTimer, &iPacingTimer})
        if (timer->GetTargetTask() != 0 && timer->IsOwnTimeout(msg))
            return true;
    return false;
}

uint32_t KK_KovaProto::OwnNodeId() const
{
    return iControl.OwnNode().GetNodeId();
}

// Timers

void KK_KovaProto::BindTimers()
{
    for (WB_WinAppTimer* timer : {&iAnswerTimer, &iSecondTimer, &iTokenTimer, &iPacingTimer}) {
        if (timer->GetTargetTask() != 0)
            timer->Release();
        // Expiries go to the calling thread, so this has to run in the task that triggers the
        // machine.
        timer->Create(Sys::CurrentThreadId());
    }
}

void KK_KovaProto::ReleaseTimers()
{
    for (WB_WinAppTimer* timer : {&iAnswerTimer, &iSecondTimer, &iTokenTimer, &iPacingTimer})
        if (timer->GetTargetTask() != 0)
            timer->Release();
}

void KK_KovaProto::StopTimers()
{
    // iPacingTimer is left out: a Reset alone does not end a pacing interval, while ReleaseTimers
    // and BindTimers do let that timer go.
    for (WB_WinAppTimer* timer : {&iAnswerTimer, &iSecondTimer, &iTokenTimer})
        if (timer->GetTargetTask() != 0)
            timer->Stop();
}

// Reset and stop

void KK_KovaProto::ResetLinks()
{
    iControl.ForEachLink([](KK_KovaLink& link) { link.Trigger(KK_Sig::Reset); });
}

// The hold limit is a third of the token alive time, capped: 3000 gives 1000, while 300000 would
// give 100000 and becomes 65535. The links are reset last, when the protocol's own fields are
// already back at their start values.
void KK_KovaProto::Reset()
{
    HwLeds::Clear(kLedToken | kLedStartup);
    StopTimers();
    iSecondTimeout = iControl.GetInterTokenTime();
    // The hold limit has 16 bits: a longer token time-out holds as long as
    // they allow.
    iHoldLimit = static_cast<uint16_t>(std::min<uint32_t>(iControl.GetTokenAliveTime() / 3, 0xFFFF));
    iStartCounter = 0;
    iActive = 0;
    iStartPending = 0;
    iHanding = 0;
    iToggle = 0;
    iResearchMode = 0;
    const uint32_t now = Now();
    iCurrent.Reset(now);
    iPrevious.Reset(now);
    iStats = KK_TokenStats{};
    iLastSender = NO_NODE;
    ResetLinks();
}

void KK_KovaProto::Discard(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
}

void KK_KovaProto::RebindAndReset(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    HwLeds::Clear(kLedToken | kLedStartup);
    // Comes before Reset, whose StopTimers then works on the newly bound timers.
    BindTimers();
    iCursor = KK_LinkSearch(OwnNodeId(), iControl.OwnNode().GetTokenGroup());
    Reset();
}

void KK_KovaProto::ResetProtocol(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    Reset();
}

void KK_KovaProto::StopProtocol(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    ResetLinks();
    // Released and not just stopped: a new start has to go through BindTimers again.
    ReleaseTimers();
    HwLeds::Clear(kLedToken | kLedStartup);
}

// Configuration orders

void KK_KovaProto::AddLink(OseBaseMessage** msg)
{
    Need(msg);
    // The message is handed on by its double pointer and so is not freed here.
    iControl.HandleAddLink(msg);
}

void KK_KovaProto::AddLinkOrder(OseBaseMessage** msg)
{
    Need(msg);
    iControl.HandleAddLinkOrder(msg);
}

void KK_KovaProto::DelOneOrder(OseBaseMessage** msg)
{
    Need(msg);
    iControl.HandleDelOneOrder(msg);
}

// Service answers

uint32_t KK_KovaProto::SourceOf(const OseBaseMessage* frame)
{
    // A frame whose head does not decode within messageLength yields NO_NODE.
    MsgHead head;
    return KK_DecodeHead(reinterpret_cast<const uint8_t*>(frame), frame->messageLength, head) ==
                   KOE_Decode::Ok
               ? head.source
               : NO_NODE;
}

bool KK_KovaProto::AnswerOver(uint32_t node, WB_MsgPtr answer, bool ownGroupOnly)
{
    // Held until the frame is sent, so the link found cannot be removed in between.
    auto guard = iControl.ReadGuard();
    KK_KovaLink* link = iControl.FindLink(node);
    if (!answer || !link ||
        (ownGroupOnly && link->GetTokenGroup() != iControl.OwnNode().GetTokenGroup()))
        return false;
    // Ownership goes to SendOnPort, which frees the block whether or not it could be sent. On the
    // early return above, the block stays with `answer`.
    OseBaseMessage* block = answer.release();
    return link->SendOnPort(&block, block->messageLength);
}

void KK_KovaProto::DefaultReqAlive(OseBaseMessage** msg)
{
    Need(msg);
    KK_WordFrame request;
    if (IsRequest(*msg, KK_ProtoFrame::AliveRequest, request)) {
        const uint32_t sender = SourceOf(*msg);
        // The request's own word goes back in the answer, next to the active flag.
        const KK_WordFrame answer{KK_ProtoFrame::AliveAnswer, request.value, iActive};
        AnswerOver(sender, KK_Encode(KK_Route{OwnNodeId(), sender}, answer));
    }
    Sys::FreeMsg(msg);
}

void KK_KovaProto::DefaultReqIdent(OseBaseMessage** msg)
{
    Need(msg);
    // The sender is looked up; the request has no answer.
    {
        auto guard = iControl.ReadGuard();
        iControl.FindLink(SourceOf(*msg));
    }
    Sys::FreeMsg(msg);
}

void KK_KovaProto::DefaultReqStartup(OseBaseMessage** msg)
{
    Need(msg);
    KK_HeadFrame request;
    if (IsRequest(*msg, KK_ProtoFrame::StartRequest, request)) {
        const uint32_t sender = SourceOf(*msg);
        // The active flag is looked at first: with iActive 1 and iStartCounter 0 the answer is
        // StartActive. Only a peer of the own token group gets it.
        const uint32_t type = iActive               ? KK_ProtoFrame::StartActive
                              : iStartCounter == 0 ? KK_ProtoFrame::StartNotStarted
                                                   : KK_ProtoFrame::StartStarted;
        AnswerOver(sender, KK_Encode(KK_Route{OwnNodeId(), sender}, KK_HeadFrame{type}), true);
    }
    Sys::FreeMsg(msg);
}

void KK_KovaProto::DoReqDiag(OseBaseMessage** msg)
{
    Need(msg);
    KK_HeadFrame request;
    if (IsRequest(*msg, KK_ProtoFrame::DiagRequest, request)) {
        const uint32_t sender = SourceOf(*msg);
        const KK_WordFrame answer{KK_ProtoFrame::DiagAnswer, KK_ProtoFrame::DiagValue, iActive};
        AnswerOver(sender, KK_Encode(KK_Route{OwnNodeId(), sender}, answer));
    }
    Sys::FreeMsg(msg);
}

// Token-time statistics

void KK_KovaProto::CountToken()
{
    const uint32_t now = Now();
    // Unsigned, so it holds across the clock's wrap: last 0xFFFFFFF0 and now 0x10 give 32.
    const uint32_t interval = now - iStats.last;
    if (iStats.count != 0) {
        // A long interval stays out of the sum but still counts for the maximum and as a token.
        if (interval < kLongInterval)
            iStats.sum += interval;
        iStats.maximum = std::max(iStats.maximum, interval);
        iStats.minimum = std::min(iStats.minimum, interval);
    }
    iStats.last = now;
    ++iStats.count;
    if (iStats.count < KK_TokenStats::WINDOW)
        return;
    // The mean stays in the sum as the first term of the next window.
    iStats.sum >>= 6;
    // The carried mean counts as one token: a sum of 6400 becomes 100 with count 1.
    iStats.count = 1;
    // Without an OPC process nothing is sent, yet the window starts over all the same.
    if (gOPCProcessId != 0) {
        OseBaseMessage* times =
            KOE_Encode(KOD_TokenTimes{iStats.minimum, iStats.maximum, iStats.sum}).release();
        Sys::Send(&times, Sys::CurrentThreadId(), gOPCProcessId);
    }
    iStats.minimum = KK_TokenStats::NO_MINIMUM;
    iStats.maximum = 0;
}
