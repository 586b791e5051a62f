// The secondary side of the redundant pair: the offer, the alive frames
// and their acknowledgements, the loss of the primary and the stop.
#include "KK_Secondary.h"

#include "DiagSysLog.h"
#include "HwLeds.h"
#include "KK_Control.h"
#include "KK_Pair.h"
#include "KK_ProtoFrames.h"
#include "KOE_MsgCodec.h"
#include "Sys.h"
#include "WB_RilkTaskIds.h"

using Sec = KK_Secondary;
namespace S = KK_SecondarySig;
namespace E = KK_SecondaryEvent;

namespace {

constexpr uint32_t kLeds = KK_Secondary::LED_ALIVE | KK_Secondary::LED_SECONDARY;
// The class words of a primary that asks and of a station that serves.
constexpr uint32_t kPrimaryClass = 0x04 | 0x08;
// Tested as a whole mask, so both bits must be set: 0x0A passes, 0x08 alone does not.
constexpr uint32_t kSecondaryClass = 0x02 | 0x08;

} // namespace

KK_Secondary& KK_Secondary::Instance()
{
    static KK_Secondary secondary(gKKControl);
    return secondary;
}

// The machine starts in Off, whose table takes only the start order 50004 and the hot delete order
// 50007.
KK_Secondary::KK_Secondary(KK_Control& control) : iMachine{this, StateTable(Off)}, iControl(control)
{
}

void KK_SetSecondaryTime(uint32_t ms)
{
    KK_Secondary::Instance().SetSecondaryTime(ms);
}

uint32_t KK_GetSecondaryTime()
{
    return KK_Secondary::Instance().GetSecondaryTime();
}

// Looks the signal up in the current state's table. An action may Raise a further signal, which
// re-enters here and is handled before the outer action returns.
void Sec::Trigger(uint32_t signal, OseBaseMessage** msg)
{
    iMachine.current->Trigger(signal, msg, iMachine);
}

uint16_t Sec::GetState() const
{
    return iMachine.current->GetNumber();
}

// Helpers

void Sec::Raise(uint32_t signal, uint32_t node)
{
    // The note carries the node to NodeOf. Without a block for it, a bare header still delivers
    // the signal, and the action then reads NO_NODE.
    OseBaseMessage* block = KK_Encode(KK_PairNote{signal, node, 0}).release();
    if (!block)
        block = Sys::AllocMsg(sizeof(OseBaseMessage), signal);
    Trigger(signal, &block);
    Sys::FreeMsg(&block);
}

uint32_t Sec::Mode() const
{
    return iControl.operatingMode.load();
}

uint32_t Sec::NodeOf(const OseBaseMessage* msg)
{
    KK_PairNote note;
    if (!msg || KK_Decode(reinterpret_cast<const uint8_t*>(msg), msg->messageLength, note) !=
                    KOE_Decode::Ok)
        return NO_NODE;
    return note.first;
}

// A target task of 0 means unbound. The timer is created for the calling thread, so this must run
// on the task's own thread, in Init as in TakePrimary.
void Sec::BindTimer()
{
    if (iTimer.GetTargetTask() != 0)
        iTimer.Release();
    iTimer.Create(Sys::CurrentThreadId());
}

void Sec::ReleaseTimer()
{
    if (iTimer.GetTargetTask() != 0)
        iTimer.Release();
}

bool Sec::IsOwnTimeout(const OseBaseMessage* msg) const
{
    return iTimer.GetTargetTask() != 0 && iTimer.IsOwnTimeout(msg);
}

void Sec::StartTimer(uint32_t ms, uint32_t signal)
{
    // One timer serves both waits, and the signal tells which one ended. Without a binding the
    // start is skipped.
    if (iTimer.GetTargetTask() != 0)
        iTimer.Start(ms, false, signal, 0, 0);
}

void Sec::StopTimer()
{
    if (iTimer.GetTargetTask() != 0)
        iTimer.Stop();
}

// Stops and rebinds the timer, so a caller that needs it running starts it afterwards, as Serve
// does; AdoptPrimary leaves it stopped.
void Sec::TakePrimary(uint32_t primary)
{
    iPrimary = primary;
    const KK_Pair::Node node = KK_Pair::Find(iControl, primary);
    iAnswerTimeout = node.known && node.address != 0 ? node.ownLimit
                                                     : iControl.OwnNode().GetOwnLimit();
    // Read once, since another thread may store between the test and the use: 0 gives 120 ms, 200
    // gives 200 ms.
    const uint32_t set = iSecondaryTime.load();
    iAliveInterval = set != 0 ? set : DEFAULT_INTERVAL;
    StopTimer();
    BindTimer();
}

void Sec::SendToPrimary(uint32_t type)
{
    if (iPrimary != NO_NODE)
        KK_Pair::SendFrame(iControl, iPort, iPrimary, type, KK_ProtoFrame::PrimaryPort);
}

// Reads the frame's source, so callers ask before they free the frame. Without a primary no frame
// matches.
bool Sec::FromPrimary(const OseBaseMessage* frame) const
{
    return iPrimary != NO_NODE && KK_Pair::SourceOf(frame) == iPrimary;
}

void Sec::TellTwin()
{
    // While starting the twin secondary watches the same primary.
    if (Mode() == 1)
        KK_Pair::ToTwin(iControl.twinSecondary.load(), S::TwinPrimary, iPrimary);
}

// Actions

void Sec::Discard(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

// Drops the request without an answer unless the checks hold; the move from Idle to Serving comes
// from the 53001 raised at the end.
void Sec::PrimaryAsks(OseBaseMessage** msg)
{
    const uint32_t sender = KK_Pair::SourceOf(*msg);
    Sys::FreeMsg(msg);
    const KK_Pair::Node asker = KK_Pair::Find(iControl, sender);
    const KK_KovaLink& own = iControl.OwnNode();
    // Both class masks must match in full and both stations must share one token group; an asker's
    // class of 0x0C passes, 0x04 does not.
    if (!asker.known || asker.address == 0 || (asker.classWord & kPrimaryClass) != kPrimaryClass ||
        (own.GetPossibleRole() & kSecondaryClass) != kSecondaryClass ||
        asker.linkWord != own.GetTokenGroup())
        return;
    Raise(S::Serve, sender);
}

void Sec::Serve(OseBaseMessage** msg)
{
    const uint32_t primary = NodeOf(*msg);
    Sys::FreeMsg(msg);
    HwLeds::Clear(kLeds);
    HwLeds::Set(LED_SECONDARY);
    HwLeds::Clear(LED_ALIVE);
    TakePrimary(primary);
    TellTwin();
    // Comes after TakePrimary, which stops and rebinds the timer. The first alive frame is due one
    // interval later.
    StartTimer(iAliveInterval, S::AliveTimer);
    HwLeds::Toggle(LED_ALIVE);
    SendToPrimary(KK_ProtoFrame::PairOffer);
}

// Sends one alive frame and waits for its answer. It keeps no count itself: the state entered with
// the frame tells how many went unanswered.
void Sec::SendAlive(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    HwLeds::Toggle(LED_ALIVE);
    const uint32_t node = iPrimary.load();
    const KK_Pair::Node primary = node == NO_NODE ? KK_Pair::Node{} : KK_Pair::Find(iControl, node);
    if (primary.address == 0) {
        Raise(S::LostOrNoAddress);
        return;
    }
    SendToPrimary(KK_ProtoFrame::PairAlive);
    StartTimer(iAnswerTimeout, S::AnswerTimer);
}

// A foreign acknowledgement leaves the answer timer alone. The primary's own starts the next
// interval before 53010 returns the machine to Serving.
void Sec::Acknowledged(OseBaseMessage** msg)
{
    const bool fromPrimary = FromPrimary(*msg);
    Sys::FreeMsg(msg);
    if (!fromPrimary)
        return;
    TellTwin();
    StartTimer(iAliveInterval, S::AliveTimer);
    Raise(S::Acknowledged);
}

void Sec::ThirdTimeout(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Raise(S::Lost);
}

// iPrimary keeps its value, so the report and GetPrimary still name the lost node.
void Sec::PrimaryLost(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    StopTimer();
    HwLeds::Clear(kLeds);
    const uint32_t mode = Mode();
    // While starting, and in mode class 0x82, nobody takes over here.
    if (!KK_Pair::HandsOver(mode))
        return;
    DiagSysLog::Report(E::PrimaryLost, DIAG_WARN, __LINE__, iPrimary, mode, 0);
    OseBaseMessage* start = KK_EncodePrimaryStart(KK_TwinSignal::PrimaryStart).release();
    KK_Pair::SendTo(&start, KK_Pair::LocalTask(iControl.primaryTask, gKKPrimaryProcessId),
                    Sys::CurrentThreadId());
}

void Sec::AdoptPrimary(OseBaseMessage** msg)
{
    const uint32_t primary = NodeOf(*msg);
    Sys::FreeMsg(msg);
    HwLeds::Set(LED_SECONDARY);
    HwLeds::Clear(LED_ALIVE);
    TakePrimary(primary);
}

void Sec::Refused(OseBaseMessage** msg)
{
    const bool fromPrimary = FromPrimary(*msg);
    Sys::FreeMsg(msg);
    if (fromPrimary)
        Raise(S::StopServing);
}

void Sec::StopServing(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    DiagSysLog::Report(E::Stopped, DIAG_WARN, __LINE__, iPrimary, 0, 0);
    StopTimer();
    HwLeds::Clear(kLeds);
}

// Leaves the state and the timer as they are, so repeated requests do not postpone the alive
// check.
void Sec::ReOffer(OseBaseMessage** msg)
{
    const bool fromPrimary = FromPrimary(*msg);
    Sys::FreeMsg(msg);
    if (!fromPrimary)
        return;
    HwLeds::Toggle(LED_ALIVE);
    SendToPrimary(KK_ProtoFrame::PairOffer);
}

// The raised 53011 moves Watching to Alive1 and runs SendAlive straight after the offer, so
// LED_ALIVE toggles twice.
void Sec::ReOfferWatching(OseBaseMessage** msg)
{
    const bool fromPrimary = FromPrimary(*msg);
    Sys::FreeMsg(msg);
    if (!fromPrimary || KK_Pair::ModeClass(Mode()) == 0x82)
        return;
    HwLeds::Toggle(LED_ALIVE);
    SendToPrimary(KK_ProtoFrame::PairOffer);
    Raise(S::SendFromWatch);
}

void Sec::WatchHunt(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Raise(KK_Pair::ModeClass(Mode()) == 0x82 ? S::StopServing : S::SendFromWatch);
}

void Sec::PassControl(OseBaseMessage** msg)
{
    DiagSysLog::Report(E::Stopped, DIAG_WARN, __LINE__, iPrimary, 1, 0);
    StopTimer();
    HwLeds::Clear(kLeds);
    // The hot delete order goes on to the protocol with its sender, whose
    // answer reaches the programming side.
    const uint32_t sender = *msg ? (*msg)->sender : 0;
    // The block is handed on here, where the other actions free theirs.
    KK_Pair::SendTo(msg, KK_Pair::LocalTask(iControl.protoTask, gKKKovaProtoProcessId), sender);
}
