// The token-passing protocol's ring: the start-up, the research of a running
// ring, taking, holding and passing the token, the links' turns, the
// delivery of a new token, the hand-over to a successor and the release;
// the signals to the twin's protocol and to the primary task.
#include "KK_KovaProto.h"

#include "DiagSysLog.h"
#include "HwLeds.h"
#include "KK_Control.h"
#include "KK_KovaLink.h"
#include "KK_Signals.h"
#include "KOE_OrderMsg.h"
#include "NLH_HSRLinkHandler.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_RilkTaskIds.h"

using P = KK_KovaProto;

namespace {

// The protocol's own signals, as the tables name them.
namespace S {
constexpr uint32_t PassAtOnce = 54053;
constexpr uint32_t Refused = 54006;
constexpr uint32_t Taken = 54024;
constexpr uint32_t Handed = 54020;
constexpr uint32_t Alone = 54005;
constexpr uint32_t Holder = 54003;
constexpr uint32_t SearchSecond = 54029;
constexpr uint32_t CycleEnd = 54030;
constexpr uint32_t CycleEndSingle = 54031;
constexpr uint32_t StartNoTwin = 54032;
constexpr uint32_t ChooseNotice = 54033;
constexpr uint32_t Abort = 54035;
constexpr uint32_t RoundStart = 54040;
constexpr uint32_t RoundTwin = 54041;
constexpr uint32_t NoSuccessor = 54042;
constexpr uint32_t Yielded = 54050;
constexpr uint32_t AnswerTimer = 54051;
constexpr uint32_t SecondTimer = 54052;
constexpr uint32_t AliveTimer = 54054;
constexpr uint32_t TwinWait = 54062;
constexpr uint32_t Pacing = 54070;
constexpr uint32_t SuccessorTwin = 54022;
constexpr uint32_t DeliverTwin = 54026;
} // namespace S

constexpr uint32_t kPairRole = 12;
// Selects the nodes the start-up and research walks visit; kSuccessorMask does the same for the
// walks of the delivery and hand-over.
constexpr uint8_t kStartMask = 4;
constexpr uint8_t kSuccessorMask = 8;
constexpr uint16_t kStateWaiting = 5;

// SendStartupNext uses this to choose the wait for an echo: a node in one of these states gets the
// standby limit, otherwise the own limit.
bool IsLostState(KK_LinkState state)
{
    return state == KK_LinkState::ActiveLost || state == KK_LinkState::StandbyLost ||
           state == KK_LinkState::WatchedActiveLost || state == KK_LinkState::WatchedStandbyLost;
}

} // namespace

// Helpers

uint32_t P::Mode() const
{
    return iControl.operatingMode.load();
}

bool P::IsPairStation() const
{
    return iControl.OwnNode().GetPossibleRole() == kPairRole;
}

// The age of the record in iCurrent: elapsed holds what had passed up to receiveTime, and the
// clock adds the rest. With elapsed 40, receiveTime 1000 and Now() 1250 the result is 290. Code
// that writes one of the two fields must therefore set the other to match.
uint32_t P::HeldTime() const
{
    return iCurrent.elapsed + (Now() - iCurrent.receiveTime);
}

// NO_NODE gives nullptr without a search, so an unset addressee can be passed in; callers must
// test the result.
KK_KovaLink* P::LinkOf(uint32_t nodeId)
{
    return nodeId == NO_NODE ? nullptr : iControl.FindLink(nodeId);
}

KK_LinkNode* P::NodeOf(uint32_t nodeId)
{
    for (KK_LinkNode* node = iControl.FirstNode(); node; node = node->next)
        if (node->link.GetNodeId() == nodeId)
            return node;
    return nullptr;
}

// Runs an event of the protocol itself. With a message the block is taken over and the caller's
// pointer is cleared, so its contents travel with the event; otherwise a bare block without
// payload is allocated. Whatever Trigger leaves in the block is freed here.
void P::Raise(uint32_t signal, OseBaseMessage** msg)
{
    OseBaseMessage* block = nullptr;
    if (msg && *msg) {
        block = *msg;
        *msg = nullptr;
    } else {
        block = Sys::AllocMsg(sizeof(OseBaseMessage), signal);
    }
    Trigger(signal, &block);
    Sys::FreeMsg(&block);
}

// A timer without a target task is passed over silently, here and in StopTimer, so callers need no
// test of their own.
void P::StartTimer(WB_WinAppTimer& timer, uint32_t ms, uint32_t signal)
{
    if (timer.GetTargetTask() != 0)
        timer.Start(ms, false, signal, 0, 0);
}

void P::StopTimer(WB_WinAppTimer& timer)
{
    if (timer.GetTargetTask() != 0)
        timer.Stop();
}

// A timeout of 0 switches this supervision off; the timer then stays as it is.
void P::StartSecondTimer()
{
    if (iSecondTimeout != 0)
        StartTimer(iSecondTimer, iSecondTimeout, S::SecondTimer);
}

void P::RestartLinks()
{
    const bool busOne = iControl.busInstance.load() == 1;
    const uint32_t mode = Mode();
    for (KK_LinkNode* node = iControl.FirstNode(); node; node = node->next)
        iControl.StartLinkByMode(node->link, busOne, mode);
}

// The cursor

KK_LinkNode* P::NodeAfter(uint32_t nodeId)
{
    for (KK_LinkNode* node = iControl.FirstNode(); node; node = node->next)
        if (node->link.GetNodeId() > nodeId)
            return node;
    return nullptr;
}

void P::CursorOnList(uint8_t mask)
{
    iCursor.InitAtBegin(iControl.FirstNode(), nullptr, mask, 0);
}

// Places the cursor behind a node and wraps round the ring: when no higher id exists the walk
// starts at the list head. With nodes 2, 5 and 9, a start after 5 begins at 9 and a start after 9
// begins at 2.
void P::CursorAfter(uint32_t nodeId, uint8_t mask)
{
    KK_LinkNode* first = iControl.FirstNode();
    KK_LinkNode* start = NodeAfter(nodeId);
    iCursor.Init(first, nullptr, start ? start : first, mask, 0);
}

void P::RelocateCursor()
{
    // Note 1.
    const uint32_t destroyed = iControl.GetDestroyedLinks();
    // An unchanged count means no link was destroyed since the last look, so the cursor's node
    // pointers still hold and the search by id can be saved.
    if (destroyed == iCursorLinksDestroyed)
        return;
    iCursorLinksDestroyed = destroyed;
    iCursor.Locate(iControl.FirstNode(), nullptr);
}

// A start candidate: a qualifying node whose address 1 is set.
bool P::FirstCandidate()
{
    bool found = iCursor.First();
    while (found && iCursor.Current()->link.GetAddress1().address == 0)
        found = iCursor.Next();
    return found;
}

bool P::NextCandidate()
{
    // A cursor that has lost its node is not moved on; the result is then false, as at the end of
    // the walk.
    bool found = iCursor.IsValid() && iCursor.Next();
    while (found && iCursor.Current()->link.GetAddress1().address == 0)
        found = iCursor.Next();
    return found;
}

void P::LoseCursorNode()
{
    HwLeds::Toggle(LED_STARTUP);
    // The link must be told before the cursor moves, because afterwards Current() is already the
    // next candidate.
    if (KK_LinkNode* node = iCursor.Current())
        node->link.PeerLost();
    NextCandidate();
}

// Lets the answer handlers drop an answer from a node that is not the one being asked, such as a
// late one from an earlier candidate. An empty cursor matches no sender. The message must still be
// there, so callers ask this before they free it.
bool P::FromCursorNode(const OseBaseMessage* msg) const
{
    return iCursor.Current() != nullptr && SourceOf(msg) == iCursor.CurrentId();
}

// Signals out

void P::SendTwin(WB_MsgPtr signal)
{
    // Outside mode 1, or while no twin process is known, the signal is dropped without notice, so
    // callers may send in any mode. The same test catches a message that could not be encoded.
    const uint32_t twin = KK_KovaLink::GetTwinProcess();
    if (!signal || Mode() != 1 || twin == 0)
        return;
    OseBaseMessage* block = signal.release();
    NLH_HSRLinkHandler::SendToRemote(&block, twin);
}

// The minimum size laid down for the signal number decides the layout: numbers of state size carry
// the whole token state, the others go as a short signal without a node.
void P::ToTwin(uint32_t signal)
{
    if (KK_TwinSignal::MinSize(signal) == KK_TwinSignal::StateSize)
        ToTwinState(signal);
    else
        SendTwin(KK_Encode(KK_TwinShort{signal, false, 0}));
}

void P::ToTwinState(uint32_t signal)
{
    SendTwin(KK_Encode(KK_TwinState{signal, iCurrent, iLastSender, iActive, iToggle}));
}

void P::ToTwinNode(uint32_t nodeId)
{
    SendTwin(KK_Encode(KK_TwinShort{S::Yielded, true, nodeId}));
}

// The task registered at the control object has priority; the global id is the fallback. Both may
// be 0, which callers must test.
uint32_t P::PrimaryTask() const
{
    const uint32_t task = iControl.primaryTask.load();
    return task != 0 ? task : gKKPrimaryProcessId;
}

// The start order goes out on a pair station with a known primary task; otherwise a diagnostic
// entry is written. In mode 1 a bus instance other than 1 uses the second start signal. The value
// appears in the diagnostic entry, not in the order to the primary.
void P::TellPrimaryOrReport(uint32_t value)
{
    const uint32_t primary = PrimaryTask();
    if (IsPairStation() && primary != 0) {
        const uint32_t signal = iControl.busInstance.load() != 1 && Mode() == 1
                                    ? KK_TwinSignal::PrimaryStartTwo
                                    : KK_TwinSignal::PrimaryStart;
        OseBaseMessage* block = KK_EncodePrimaryStart(signal).release();
        Sys::Send(&block, Sys::CurrentThreadId(), primary);
        return;
    }
    DiagSysLog::Report(KK_ProtoEvent::NoPrimary, DIAG_ERR, __LINE__, value, primary,
                       IsPairStation() ? 1 : 0);
}

void P::ToPrimaryAsReceived(uint32_t type, const KK_TokenRecord& record)
{
    // As the receive path leaves a datagram: a frame block with its length.
    const uint32_t own = OwnNodeId();
    // The own node stands as both source and destination, since the frame does not leave the
    // station.
    OseBaseMessage* frame = KK_Encode(KK_Route{own, own}, KK_TokenFrame{type, record}).release();
    if (!frame)
        return;
    frame->sig_no = SysSig::NetDatagram;
    Sys::MarkOwnFrame(frame);
    const uint32_t primary = PrimaryTask();
    if (primary == 0) {
        Sys::FreeMsg(&frame);
        return;
    }
    Sys::Send(&frame, Sys::CurrentThreadId(), primary);
}

void P::SendToken(KK_KovaLink& link, uint32_t type, const KK_TokenRecord& record)
{
    OseBaseMessage* frame =
        KK_Encode(KK_Route{OwnNodeId(), link.GetNodeId()}, KK_TokenFrame{type, record}).release();
    if (frame)
        link.SendOnPort(&frame, frame->messageLength);
}

void P::SendHead(uint32_t node, uint32_t type)
{
    AnswerOver(node, KK_Encode(KK_Route{OwnNodeId(), node}, KK_HeadFrame{type}));
}

// Takes over the four parts that ToTwinState sends, or none of them. A bare block made by Raise is
// too short and leaves the state untouched, so handlers can call this for events from the twin and
// from this task alike.
bool P::AdoptState(const OseBaseMessage* msg)
{
    KK_TwinState state;
    if (!msg || msg->messageLength < KK_TwinSignal::StateSize ||
        KK_Decode(reinterpret_cast<const uint8_t*>(msg), msg->messageLength, state) !=
            KOE_Decode::Ok)
        return false;
    iCurrent = state.record;
    // The time is stamped afresh from the local clock, so HeldTime counts on from the record's
    // elapsed time at the moment of adoption.
    iCurrent.receiveTime = Now();
    iLastSender = state.lastSender;
    iActive = state.active;
    iToggle = state.toggle;
    return true;
}

// Reads one of two layouts, chosen by the signal number: the twin's state or the delivery order.
// Unlike AdoptState it leaves iActive and iToggle alone, even when the twin's state holds them.
// The counters below start afresh in either case, with the sequence at 1.
void P::DeliverFrom(const OseBaseMessage* msg)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(msg);
    if (msg->sig_no == S::DeliverTwin) {
        KK_TwinState state;
        if (KK_Decode(bytes, msg->messageLength, state) == KOE_Decode::Ok) {
            iCurrent = state.record;
            iLastSender = state.lastSender;
        }
    } else {
        KK_Deliver deliver;
        if (KK_Decode(bytes, msg->messageLength, deliver) == KOE_Decode::Ok) {
            iCurrent = deliver.record;
            iLastSender = deliver.lastSender;
        }
    }
    iCurrent.missCount = 0;
    iCurrent.sequence = 1;
    iCurrent.elapsed = 0;
    iCurrent.receiveTime = Now();
}

void P::ApplyHeldDeletes()
{
    // Deletions wait in the queue until an event arrives that started from the waiting state; in
    // other states they stay queued.
    if (iFromState != kStateWaiting || iHotDeletes.empty())
        return;
    while (!iHotDeletes.empty()) {
        OseBaseMessage* order = iHotDeletes.front();
        // The order leaves the queue before it is carried out, so the queue does not hold a
        // pointer to a block that is freed below.
        iHotDeletes.pop_front();
        iControl.HandleDeleteLink(&order);
        Sys::FreeMsg(&order);
    }
    // The walks may have stood on a deleted node.
    CursorOnList(KK_LinkSearch::ALL_NODES);
    iCheckedNode = NO_NODE;
    iCheckAtEnd = false;
}

// Configuration and flags

void P::ResetAndLed(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    Reset();
    HwLeds::Set(LED_TOKEN | LED_STARTUP);
}

void P::StoreHotDeleteLinkMsg(OseBaseMessage** msg)
{
    Need(msg);
    // Each deletion of an online change comes as one order; all are kept
    // and applied in their order.
    iHotDeletes.push_back(*msg);
    *msg = nullptr;
}

void P::AddAndStartLink(OseBaseMessage** msg)
{
    Need(msg);
    const int32_t id = iControl.HandleAddLink(msg);
    Sys::FreeMsg(msg);
    // With -1 there is no link to start, and the order ends here.
    if (id == -1)
        return;
    if (KK_KovaLink* link = LinkOf(static_cast<uint32_t>(id))) {
        const uint32_t mode = Mode();
        // Mode 1 is handed on as it is; another mode gets bit 2 added, so 4 becomes 6. This
        // concerns the argument for the new link alone and leaves the stored operating mode
        // unchanged.
        iControl.StartLinkByMode(*link, iControl.busInstance.load() == 1, mode == 1 ? mode : mode | 2);
    }
}

void P::SetActive(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    iActive = 1;
}

void P::ClearActive(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    iActive = 0;
    // iPrevious holds the record set aside while an addressee is being asked whether it is active,
    // and PrimaryAliveTimeout would bring it back. One that names this station must not return
    // once the station is no longer active.
    if (iPrevious.addressee == OwnNodeId())
        iPrevious.Reset(Now());
}

// Start-up

void P::BeginStartup(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    Reset();
    RestartLinks();
    // Both ways lead to the same event. In mode 1 the twin is told first and gets TWIN_START_WAIT
    // to react; in the other modes there is nobody to wait for and the event is raised at once.
    if (Mode() == 1) {
        ToTwin(KK_ProtoSig::TwinStartup);
        StartTimer(iAnswerTimer, TWIN_START_WAIT, S::TwinWait);
    } else {
        Raise(S::TwinWait);
    }
}

void P::StartResearch(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    HwLeds::Clear(LED_TOKEN | LED_STARTUP);
    StopTimer(iAnswerTimer);
    iCurrent.Reset(Now());
    iStartCounter = 0;
    iActive = 0;
    iResearchMode = 0;
    iStartPending = 0;
    RestartLinks();
    CursorOnList(kStartMask);
    // The result needs no test, since RequestStartNext treats a cursor without a node as the end
    // of the walk.
    FirstCandidate();
    HwLeds::Set(LED_STARTUP);
    RequestStartNext();
}

// Asks the node under the cursor and waits for it, one candidate at a time; the answer and
// time-out handlers move the cursor and call this again. When the candidates are used up the walk
// ends with a signal: SearchSecond when a node had answered in the first research round, otherwise
// CycleEnd in mode 1 and CycleEndSingle in the other modes.
void P::RequestStartNext()
{
    if (KK_LinkNode* node = iCursor.Current()) {
        SendHead(node->link.GetNodeId(), KK_ProtoFrame::StartRequest);
        StartTimer(iAnswerTimer, node->link.GetOwnLimit(), S::AnswerTimer);
        return;
    }
    HwLeds::Clear(LED_STARTUP);
    StopTimer(iAnswerTimer);
    Raise(iResearchMode == 3 ? S::SearchSecond : Mode() == 1 ? S::CycleEnd : S::CycleEndSingle);
}

void P::SendStartupNext()
{
    const uint32_t now = Now();
    // Keeps a least distance between two start-up frames. With a distance of 500 and the last
    // frame 200 ago, the pacing timer runs for the remaining 300 and StartupPaced comes back here
    // with the cursor unmoved. A distance of 0 switches the pacing off.
    const uint32_t distance = iStartupDistance.load();
    if (distance != 0 && now - iLastStartup < distance) {
        StartTimer(iPacingTimer, distance - (now - iLastStartup), S::Pacing);
        return;
    }
    iLastStartup = now;
    if (KK_LinkNode* node = iCursor.Current()) {
        // The age so far is folded into elapsed before the record goes out, so the receiver gets
        // the true age. HeldTime must be read before receiveTime is set, and both must change
        // together, or time would be lost or counted twice.
        iCurrent.elapsed = HeldTime();
        iCurrent.receiveTime = now;
        SendToken(node->link, KK_ProtoFrame::Startup, iCurrent);
        // The flag belongs to the frame just sent: CheckGotToken sets it on an echo from this
        // node, and SuccessorTimeout reads it to decide whether the link is lost.
        iSuccessorEchoed = false;
        const bool lost = IsLostState(node->link.GetState());
        StartTimer(iAnswerTimer, lost ? node->link.GetStandbyLimit() : node->link.GetOwnLimit(),
                   S::AnswerTimer);
        return;
    }
    StopTimer(iAnswerTimer);
    HwLeds::Clear(LED_STARTUP);
    // No candidate is left. In mode 1 with no start pending this is reported as Alone, otherwise
    // this station goes on as the holder.
    Raise(iStartPending == 0 && Mode() == 1 ? S::Alone : S::Holder);
}

void P::StartupPaced(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    SendStartupNext();
}

void P::NextStartCandidate(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    HwLeds::Toggle(LED_STARTUP);
    NextCandidate();
    RequestStartNext();
}

void P::NetStartupAnswer(OseBaseMessage** msg)
{
    Need(msg);
    const bool fromCursor = FromCursorNode(*msg);
    Sys::FreeMsg(msg);
    if (!fromCursor)
        return;
    HwLeds::Toggle(LED_STARTUP);
    NextCandidate();
    RequestStartNext();
}

void P::PriStartupAnswer(OseBaseMessage** msg)
{
    Need(msg);
    const bool fromCursor = FromCursorNode(*msg);
    const uint32_t sender = SourceOf(*msg);
    Sys::FreeMsg(msg);
    if (!fromCursor)
        return;
    StopTimer(iAnswerTimer);
    iCurrent.addressee = sender;
    ToTwinNode(sender);
    Raise(S::Yielded);
}

void P::StartDeclined(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    StopTimer(iAnswerTimer);
    StartSecondTimer();
    ToTwin(S::Yielded);
}

void P::StartRefused(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    ToTwin(S::StartNoTwin);
}

void P::StartTimeoutNow()
{
    StopTimer(iAnswerTimer);
    TellPrimaryOrReport(iCurrent.addressee);
    StartSecondTimer();
}

void P::StartTimeout(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    StartTimeoutNow();
}

void P::StartTimeoutPrimary(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    ToTwin(S::StartNoTwin);
    StartTimeoutNow();
}

void P::StartAbandon(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    StopTimer(iAnswerTimer);
    StartSecondTimer();
}

void P::GiveUpStart(OseBaseMessage** msg)
{
    Need(msg);
    // The state must be adopted first, because the test of iActive and the addressee below may
    // come from the twin's message.
    AdoptState(*msg);
    Sys::FreeMsg(msg);
    iStartPending = 0;
    RestartLinks();
    StopTimer(iAnswerTimer);
    StopTimer(iTokenTimer);
    if (iActive)
        TellPrimaryOrReport(iCurrent.addressee);
    StartSecondTimer();
}

void P::AnswerReqStart(OseBaseMessage** msg)
{
    Need(msg);
    KK_HeadFrame request;
    const bool whole = IsRequest(*msg, KK_ProtoFrame::StartRequest, request);
    const uint32_t sender = SourceOf(*msg);
    Sys::FreeMsg(msg);
    KK_KovaLink* link = whole ? LinkOf(sender) : nullptr;
    if (!link || link->GetTokenGroup() != iControl.OwnNode().GetTokenGroup())
        return;
    // Decides between two stations that start at the same time. A pair node wins over a station
    // that is not one, and between two pair nodes the lower id wins: own 7 yields to sender 3,
    // while own 3 answers sender 7 that it is active. A sender that is no pair node also gets the
    // active answer.
    const bool senderPair = link->GetPossibleRole() == kPairRole;
    if (senderPair && (!IsPairStation() || OwnNodeId() >= sender)) {
        // This station yields to the pair node.
        iCurrent.addressee = sender;
        SendHead(sender, KK_ProtoFrame::StartStarted);
        ToTwinNode(sender);
        Raise(S::Yielded);
        return;
    }
    SendHead(sender, KK_ProtoFrame::StartActive);
}

// Taking the token

void P::TakeToken(OseBaseMessage** msg)
{
    Need(msg);
    // Must come before the links are looked up, since a deletion carried out later would leave the
    // pointers from and to dangling.
    ApplyHeldDeletes();
    KK_TokenFrame frame;
    const bool whole = IsRequest(*msg, KK_ProtoFrame::Startup, frame);
    const uint32_t sender = SourceOf(*msg);
    Sys::FreeMsg(msg);
    const uint32_t own = OwnNodeId();
    const uint32_t group = iControl.OwnNode().GetTokenGroup();
    KK_KovaLink* from = whole ? LinkOf(sender) : nullptr;
    const uint32_t addressee = frame.record.addressee;
    // Stays null when the token names this station. The Conditional branch may use it untested,
    // because own is greater than addressee there and the check below has already turned away an
    // addressee without a link.
    KK_KovaLink* to = whole && addressee != own ? LinkOf(addressee) : nullptr;
    const bool addresseeKnown = addressee == own || (to && to->GetTokenGroup() == group);
    if (!from || from->GetTokenGroup() != group || !addresseeKnown) {
        Raise(S::Refused);
        return;
    }
    KK_TokenRecord received = frame.record;
    received.receiveTime = Now();
    // Every outcome echoes the record as received.
    SendToken(*from, KK_ProtoFrame::TokenEcho, frame.record);

    enum class Outcome { Accept, Refuse, Conditional } outcome = Outcome::Accept;
    // Another addressee than the current one is a contest between two primaries. An inactive
    // station accepts the newcomer. An active one goes by id: own 5 refuses a token for 8 and
    // sends 8 a ring probe, but for 3 it first asks whether 3 is active. With the same addressee,
    // the record is refused when the current one is newer.
    if (addressee != iCurrent.addressee) {
        if (!iActive)
            outcome = Outcome::Accept;
        else if (own <= addressee)
            outcome = Outcome::Refuse;
        else
            outcome = Outcome::Conditional;
        if (iActive && own <= addressee && to)
            SendToken(*to, KK_ProtoFrame::RingProbe, frame.record);
    } else {
        outcome = iCurrent.IsNewerThan(received) ? Outcome::Refuse : Outcome::Accept;
    }

    switch (outcome) {
    case Outcome::Refuse:
        Raise(S::Refused);
        return;
    case Outcome::Conditional: {
        // Held until the addressee says whether it is active.
        OseBaseMessage* request = KK_Encode(KK_Route{own, addressee},
                                            KK_WordFrame{KK_ProtoFrame::AliveRequest, 1, 0})
                                      .release();
        to->SendOnPort(&request, request->messageLength);
        StartTimer(iAnswerTimer, to->GetOwnLimit(), S::AliveTimer);
        // The order matters: the old record is saved before it is overwritten, so that
        // PrimaryAliveTimeout can restore it, and the token timer is armed last because it reckons
        // with the new record's age.
        iPrevious = iCurrent;
        iCurrent = received;
        ArmTokenTimer();
        return;
    }
    case Outcome::Accept:
        break;
    }
    if (!iActive && addressee == own) {
        DiagSysLog::Report(KK_ProtoEvent::NotActive, DIAG_ERR, __LINE__, sender, 0, 0);
        Raise(S::Refused);
        return;
    }
    iStartCounter = 0;
    iLastSender = sender;
    iCurrent = received;
    // Raised after the echo went out. The sender compares the echo's sequence with its own record,
    // so the echo has to carry the number as it was received.
    ++iCurrent.sequence;
    iCurrent.receiveTime = Now();
    // Turns over with each accepted token, and ChooseSuccessor takes its preference from it in
    // mode 1.
    iToggle ^= 1;
    ToTwinState(S::Taken);
    Raise(S::Taken);
}

// Handles a token that arrives outside the usual turn. An active station that gets one for another
// addressee leaves its own state alone: own 4 drops a token for 2 without an echo, but for 6 it
// probes 6 and echoes to the sender. Other cases go to TakeToken with the message still whole.
void P::AsyncToken(OseBaseMessage** msg)
{
    Need(msg);
    KK_TokenFrame frame;
    if (iActive && IsRequest(*msg, KK_ProtoFrame::Startup, frame) &&
        frame.record.addressee != iCurrent.addressee) {
        const uint32_t group = iControl.OwnNode().GetTokenGroup();
        const uint32_t sender = SourceOf(*msg);
        KK_KovaLink* from = LinkOf(sender);
        KK_KovaLink* to = LinkOf(frame.record.addressee);
        if (from && to && from->GetTokenGroup() == group && to->GetTokenGroup() == group) {
            Sys::FreeMsg(msg);
            if (OwnNodeId() > frame.record.addressee)
                return;
            SendToken(*to, KK_ProtoFrame::RingProbe, frame.record);
            SendToken(*from, KK_ProtoFrame::TokenEcho, frame.record);
            return;
        }
    }
    TakeToken(msg);
}

void P::ArmTokenTimer()
{
    const uint32_t held = HeldTime();
    // The first test keeps the unsigned subtraction from wrapping when the limit is smaller than
    // the margin. With a limit of 1000 and a margin of 50, a token held for 950 still gets a timer
    // of 50, while one held for 951 is passed on at once.
    if (iHoldLimit >= HOLD_MARGIN && held <= iHoldLimit - HOLD_MARGIN)
        StartTimer(iTokenTimer, iHoldLimit - held, S::PassAtOnce);
    else
        Raise(S::PassAtOnce);
}

void P::TokenTaken(OseBaseMessage** msg)
{
    Need(msg);
    ApplyHeldDeletes();
    AdoptState(*msg);
    Sys::FreeMsg(msg);
    StopTimer(iAnswerTimer);
    StopTimer(iSecondTimer);
    // Comes after the adoption, since the remaining time is worked out from iCurrent.
    ArmTokenTimer();
    HwLeds::Set(LED_TOKEN);
    CountToken();
    iCheckedNode = NO_NODE;
    iCheckAtEnd = false;
    // The walk is begun by calling the step directly; it needs a message to consume, so one is
    // made up in the form of a link's end notice.
    OseBaseMessage* step = Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::TurnEnded);
    CheckRingLinks(&step);
}

// Gives one link its turn per call and returns; the link's end notice calls it for the next. The
// own node is skipped. Once the end is reached, further notices are ignored until a new token
// resets the position, so the end of the cycle is signalled once per token.
void P::CheckRingLinks(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    if (iCheckAtEnd)
        return;
    const uint32_t own = OwnNodeId();
    KK_LinkNode* node = iCheckedNode == NO_NODE ? iControl.FirstNode() : NodeAfter(iCheckedNode);
    while (node && node->link.GetNodeId() == own)
        node = node->next;
    if (!node) {
        iCheckAtEnd = true;
        Raise(iStartPending == 0 && Mode() == 1 ? S::CycleEnd : S::CycleEndSingle);
        return;
    }
    // Noted before the link is triggered, so that an end notice continues behind this link and
    // does not give it a second turn.
    iCheckedNode = node->link.GetNodeId();
    const bool single = iStartPending != 0 || (Mode() & 2) != 0;
    // The link's end notice (54034) brings the next link's turn.
    node->link.Trigger(single ? KK_Sig::SendTurnSingle : KK_Sig::SendTurn);
}

void P::PassToken(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    const uint32_t own = OwnNodeId();
    const uint32_t addressee = iCurrent.addressee;
    KK_KovaLink* link = addressee == own ? nullptr : LinkOf(addressee);
    if (addressee != own && !link)
        return;
    if (link) {
        SendToken(*link, KK_ProtoFrame::TokenPass, iCurrent);
        // A pass counts as a miss when the link is not connected, its twin is not active and this
        // station is not active either; any one of these being otherwise sets the count back to 0.
        // From MISS_LIMIT on, each further miss tells the primary again.
        if (!link->IsInConnectedState() && !link->IsTwinActive() && !iActive) {
            if (++iCurrent.missCount >= MISS_LIMIT)
                TellPrimaryOrReport(addressee);
        } else {
            iCurrent.missCount = 0;
        }
    } else {
        ToPrimaryAsReceived(KK_ProtoFrame::TokenPass, iCurrent);
        iCurrent.missCount = 0;
    }
    // The hold time starts anew with the pass, so the record's age is set to 0 together with the
    // full run of the token timer.
    iCurrent.receiveTime = Now();
    iCurrent.elapsed = 0;
    StartTimer(iTokenTimer, iHoldLimit, S::PassAtOnce);
}

// Settles the token that TakeToken held back conditionally. If the addressee says it is active,
// its record stays current and the displaced one goes to the primary as a ring probe. Any other
// answer, including one from another node, is handled like the time-out and then refused.
void P::CheckPrimaryAlive(OseBaseMessage** msg)
{
    Need(msg);
    StopTimer(iAnswerTimer);
    KK_WordFrame answer;
    const bool whole = IsRequest(*msg, KK_ProtoFrame::AliveAnswer, answer);
    const uint32_t sender = SourceOf(*msg);
    Sys::FreeMsg(msg);
    if (whole && sender == iCurrent.addressee && answer.active == 1) {
        // Must be sent before iPrevious is reset below.
        ToPrimaryAsReceived(KK_ProtoFrame::RingProbe, iPrevious);
        ++iCurrent.sequence;
        iCurrent.missCount = 0;
        iPrevious.Reset(Now());
        iLastSender = OwnNodeId();
        iStartCounter = 0;
        iToggle ^= 1;
        ToTwinState(S::Taken);
        Raise(S::Taken);
        return;
    }
    OseBaseMessage* none = Sys::AllocMsg(sizeof(OseBaseMessage), S::AliveTimer);
    PrimaryAliveTimeout(&none);
    Raise(S::Refused);
}

// Undoes the conditional acceptance: the record set aside in TakeToken becomes current again, and
// the second timer takes over from the token timer.
void P::PrimaryAliveTimeout(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    StopTimer(iTokenTimer);
    StartSecondTimer();
    iCurrent = iPrevious;
    iPrevious.Reset(Now());
}

void P::CheckGotToken(OseBaseMessage** msg)
{
    Need(msg);
    KK_TokenFrame echo;
    const bool whole = IsRequest(*msg, KK_ProtoFrame::TokenEcho, echo);
    const uint32_t sender = SourceOf(*msg);
    const bool fromCursor = FromCursorNode(*msg);
    Sys::FreeMsg(msg);
    KK_KovaLink* link = whole ? LinkOf(sender) : nullptr;
    if (!link)
        return;
    // An echo of any record shows that the peer is there, so the link is credited before the
    // record is compared.
    link->PeerEchoed();
    if (fromCursor)
        iSuccessorEchoed = true;
    // Generation, sequence and addressee must all agree before the hand-over counts as done. A
    // differing token group is tolerated for the node under the cursor alone, since that is the
    // one the token was sent to.
    const bool same = echo.record.generation == iCurrent.generation &&
                      echo.record.sequence == iCurrent.sequence &&
                      echo.record.addressee == iCurrent.addressee;
    if (!same ||
        (link->GetTokenGroup() != iControl.OwnNode().GetTokenGroup() && !fromCursor))
        return;
    StopTimer(iAnswerTimer);
    HwLeds::Clear(LED_TOKEN | LED_STARTUP);
    Raise(S::Handed);
}

void P::TokenToLink(OseBaseMessage** msg)
{
    Need(msg);
    KK_TokenFrame echo;
    const bool whole = IsRequest(*msg, KK_ProtoFrame::TokenEcho, echo);
    const uint32_t sender = SourceOf(*msg);
    Sys::FreeMsg(msg);
    if (KK_KovaLink* link = whole ? LinkOf(sender) : nullptr)
        link->PeerEchoed();
}

// Delivery of a new token

void P::BecomeFirstHolder(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    // Set before the two states go out, because both carry the last sender.
    iLastSender = OwnNodeId();
    HwLeds::Clear(LED_STARTUP);
    ToTwinState(54027);
    SendTwin(KK_Encode(KK_TwinState{S::Holder, iCurrent, iLastSender, iActive, iToggle}));
    HwLeds::Set(LED_TOKEN);
    iStats.sum = 0;
    iStats.count = 0;
    iStats.last = Now();
    iCheckedNode = NO_NODE;
    iCheckAtEnd = false;
    OseBaseMessage* step = Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::TurnEnded);
    CheckRingLinks(&step);
}

void P::InitDeliver(OseBaseMessage** msg)
{
    Need(msg);
    ApplyHeldDeletes();
    StopTimer(iSecondTimer);
    DeliverFrom(*msg);
    // Read before the message is freed. A delivery that itself came as DeliverTwin is not reported
    // back with 54027.
    const bool twin = (*msg)->sig_no != S::DeliverTwin;
    Sys::FreeMsg(msg);
    ArmTokenTimer();
    HwLeds::Set(LED_STARTUP);
    CursorAfter(iLastSender, kSuccessorMask);
    // The hand-on is skipped when this station was the last sender, and also when no candidate
    // with an address 1 exists; in both cases it becomes the holder itself.
    if (iLastSender != OwnNodeId() && FirstCandidate()) {
        iHanding = 1;
        if (twin)
            ToTwinState(54027);
        SendStartupNext();
        return;
    }
    Raise(S::Holder);
}

void P::InitDeliverRed(OseBaseMessage** msg)
{
    InitDeliver(msg);
}

void P::DeliverAlone(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    HwLeds::Clear(LED_STARTUP);
    ToTwinState(54027);
    // Sent with the full state, because DeliverFrom takes the new record and the last sender out
    // of this signal.
    ToTwinState(S::DeliverTwin);
}

void P::Delivered(OseBaseMessage** msg)
{
    DeliveredRed(msg);
    ToTwin(S::Handed);
}

void P::DeliveredRed(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    HwLeds::Clear(LED_STARTUP);
    StopTimer(iTokenTimer);
    StopTimer(iAnswerTimer);
    iLastSender = NO_NODE;
    StartSecondTimer();
}

void P::StartupAnswerTimeout(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    LoseCursorNode();
    SendStartupNext();
}

// Replaces the record while something else is under way: neither the timers nor the cursor are
// touched, so a hand-over in progress goes on with the new record.
void P::AsyncDeliver(OseBaseMessage** msg)
{
    Need(msg);
    DeliverFrom(*msg);
    Sys::FreeMsg(msg);
    ToTwinState(S::Taken);
}

void P::RestartDeliver(OseBaseMessage** msg)
{
    AsyncDeliver(msg);
    Raise(S::Taken);
}

void P::WaitDeliver(OseBaseMessage** msg)
{
    Need(msg);
    ApplyHeldDeletes();
    // Emptied first, so that a message without a readable state leaves a reset record and not the
    // one from before.
    iCurrent.Reset(Now());
    AdoptState(*msg);
    Sys::FreeMsg(msg);
    StopTimer(iSecondTimer);
    ArmTokenTimer();
}

void P::AdoptTokenState(OseBaseMessage** msg)
{
    Need(msg);
    AdoptState(*msg);
    Sys::FreeMsg(msg);
}

// Research of a running ring

void P::ProbeRingNow()
{
    ++iStartCounter;
    iResearchMode = 0;
    if (Mode() == 1)
        ToTwinState(54065);
    // The counter goes back to 0 when a token is taken or a start begins, so it counts probes
    // without success. An active station asks its primary from the third one on.
    if (iStartCounter >= 3 && iActive)
        ToPrimaryAsReceived(KK_ProtoFrame::RingProbe, iCurrent);
    if (Mode() == 1 && iControl.busInstance.load() != 1) {
        ToTwin(54069);
        Raise(S::RoundTwin);
    } else {
        Raise(S::RoundStart);
    }
}

void P::ProbeRing(OseBaseMessage** msg)
{
    Need(msg);
    ApplyHeldDeletes();
    Sys::FreeMsg(msg);
    ProbeRingNow();
}

void P::StopAndProbe(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    StopTimer(iAnswerTimer);
    StopTimer(iTokenTimer);
    StopTimer(iSecondTimer);
    ProbeRingNow();
}

void P::StopRestartAndProbe(OseBaseMessage** msg)
{
    Need(msg);
    RestartLinks();
    StopAndProbe(msg);
}

void P::StartResearchRound(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    const uint32_t addressee = iCurrent.addressee;
    if (iActive || addressee == OwnNodeId())
        DiagSysLog::Report(KK_ProtoEvent::ResearchActive, DIAG_ERR, __LINE__, addressee, 0, 0);
    // Without a known addressee the search begins at the list head, otherwise behind the last
    // known addressee and round the ring.
    if (addressee == NO_NODE)
        CursorOnList(kStartMask);
    else
        CursorAfter(addressee, kStartMask);
    HwLeds::Set(LED_STARTUP);
    FirstCandidate();
    // The first round after a probe gets 1, any later one 2, since ProbeRingNow sets the mode to
    // 0.
    iResearchMode = iResearchMode != 0 ? 2 : 1;
    RequestStartNext();
}

void P::ResearchNext(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    LoseCursorNode();
    RequestStartNext();
}

void P::ResearchSlave(OseBaseMessage** msg)
{
    Need(msg);
    const bool fromCursor = FromCursorNode(*msg);
    Sys::FreeMsg(msg);
    if (!fromCursor)
        return;
    HwLeds::Toggle(LED_STARTUP);
    // An answer in the first round turns the mode to 3, which makes RequestStartNext ask for a
    // second search at the end. In a later round the mode stays 2, so the search is not repeated
    // endlessly.
    if (iResearchMode == 1)
        iResearchMode = 3;
    NextCandidate();
    RequestStartNext();
}

void P::ResearchRunning(OseBaseMessage** msg)
{
    ResearchSlave(msg);
}

void P::ResearchPrimary(OseBaseMessage** msg)
{
    Need(msg);
    const bool fromCursor = FromCursorNode(*msg);
    const uint32_t sender = SourceOf(*msg);
    Sys::FreeMsg(msg);
    if (!fromCursor)
        return;
    ToTwinNode(sender);
    ToTwinState(54063);
    Raise(S::Yielded);
}

void P::ResearchDone(OseBaseMessage** msg)
{
    Need(msg);
    ToTwinState(54065);
    ToTwin(54021);
    // A message longer than the bare header carries data, so it is handed on with the event; Raise
    // then clears the pointer. A bare one is just freed.
    if ((*msg)->messageLength > sizeof(OseBaseMessage))
        Raise(S::CycleEnd, msg);
    Sys::FreeMsg(msg);
}

void P::ResearchTimeout(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    ToTwin(S::CycleEnd);
    ToTwinState(54063);
    DiagSysLog::Report(KK_ProtoEvent::ResearchFailed, DIAG_ERR, __LINE__, iCurrent.addressee, 0, 0);
    StartTimeoutNow();
}

void P::ResearchLost(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    iCurrent.Reset(Now());
    iLastSender = NO_NODE;
    DiagSysLog::Report(KK_ProtoEvent::ResearchGone, DIAG_ERR, __LINE__, 0, 0, 0);
    StopTimer(iAnswerTimer);
    StartSecondTimer();
}

// Notices to the twin and aborts

void P::NoticeToTwin(OseBaseMessage** msg, uint32_t signal)
{
    Need(msg);
    Sys::FreeMsg(msg);
    ToTwin(signal);
}

void P::NotifyTwin54067(OseBaseMessage** msg)
{
    NoticeToTwin(msg, 54067);
}

void P::Notify54063(OseBaseMessage** msg)
{
    NoticeToTwin(msg, 54063);
}

void P::Notify54064(OseBaseMessage** msg)
{
    NoticeToTwin(msg, 54064);
}

void P::Notify54065(OseBaseMessage** msg)
{
    NoticeToTwin(msg, 54065);
}

void P::Notify54033(OseBaseMessage** msg)
{
    NoticeToTwin(msg, S::ChooseNotice);
}

void P::AbortDeliver(OseBaseMessage** msg)
{
    Need(msg);
    // While this is set the protocol works without the twin: the links get single turns,
    // SendStartupNext ends with Holder instead of Alone, and SuccessorTimeout does not turn to the
    // twin. ReleaseTokenNow, GiveUpStart and StartResearch clear it.
    iStartPending = 1;
    ToTwin(54067);
    Raise(S::Abort, msg);
}

void P::AbortDeliverQuiet(OseBaseMessage** msg)
{
    Need(msg);
    iStartPending = 1;
    Sys::FreeMsg(msg);
    Raise(S::Abort);
}

void P::AbortAsync(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    iStartPending = 1;
    ToTwinState(54066);
    Raise(S::Abort);
}

// The successor

void P::AdoptAndSendStartup(OseBaseMessage** msg)
{
    Need(msg);
    AdoptState(*msg);
    Sys::FreeMsg(msg);
    HwLeds::Set(LED_STARTUP);
    SendStartupNext();
}

void P::ChooseSuccessor(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    const uint32_t mode = Mode();
    CursorAfter(OwnNodeId(), kSuccessorMask);
    // In mode 1 the preference follows the toggle, which changes with each accepted token; in
    // other modes it is off.
    const bool found = iCursor.FirstPreferAlive(mode == 1 && iToggle != 0);
    if (mode != 1) {
        iHanding = 1;
        Raise(S::RoundStart);
        return;
    }
    if (found && iCursor.Current()->link.IsConnected()) {
        iHanding = 1;
        Raise(S::RoundStart);
        return;
    }
    // A value of 2 means the first try from this station is used up, so SuccessorTimeout will not
    // repeat the frame to the same node. Bus instance 2 hands the round to the twin with its
    // state; any other instance reports that it has no successor.
    iHanding = 2;
    if (iControl.busInstance.load() != 2) {
        Raise(S::NoSuccessor);
    } else {
        ToTwinState(54068);
        Raise(S::RoundTwin);
    }
}

void P::ChooseSuccessorNotify(OseBaseMessage** msg)
{
    ToTwin(S::ChooseNotice);
    ChooseSuccessor(msg);
}

void P::SuccessorFromOwn(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    CursorAfter(OwnNodeId(), kSuccessorMask);
    iToggle = 0;
    FirstCandidate();
    iHanding = 1;
    HwLeds::Set(LED_STARTUP);
    SendStartupNext();
}

// Places the cursor as SuccessorFromOwn does, but sends no start-up frame: the twin is told first
// and the hand-over waits for the next event.
void P::SuccessorSearch(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    CursorAfter(OwnNodeId(), kSuccessorMask);
    iHanding = 1;
    iToggle = 0;
    FirstCandidate();
    ToTwin(S::Alone);
}

void P::SuccessorTimeout(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    HwLeds::Toggle(LED_STARTUP);
    KK_LinkNode* node = iCursor.Current();
    // The first time-out for a node. Where the twin can be used and the node has an address 2, the
    // try moves to the twin and the cursor moves on; otherwise a node still in a connected state
    // is sent the frame once more. Since iHanding is now 2, the next time-out goes past this
    // block.
    if (node && iHanding != 2) {
        iHanding = 2;
        if (iStartPending == 0 && Mode() == 1 && node->link.GetAddress2().address != 0) {
            Raise(S::SuccessorTwin);
            if (!iSuccessorEchoed)
                node->link.PeerLost();
            iCursor.NextPreferAlive(iToggle != 0);
            return;
        }
        if (node->link.IsInConnectedState()) {
            SendStartupNext();
            return;
        }
    }
    // A node that echoed is there: the hand-off moves on without losing
    // its link (note 2).
    if (node && !iSuccessorEchoed)
        node->link.PeerLost();
    iCursor.NextPreferAlive(iToggle != 0);
    KK_LinkNode* next = iCursor.Current();
    const bool candidate = next && next->link.GetAddress1().address != 0;
    // Continues here when the next node has an address 1, when the twin is out of play, or when no
    // node is left; SendStartupNext then sees the empty cursor and ends the walk. A node without
    // address 1 is left to the twin.
    if (candidate || iStartPending != 0 || Mode() != 1 || !next) {
        iHanding = 1;
        SendStartupNext();
    } else {
        iHanding = 2;
        Raise(S::SuccessorTwin);
    }
}

void P::SuccessorHolder(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    // Taken from the cursor before the state is sent, so the twin learns which node was the
    // successor.
    iLastSender = iCursor.CurrentId();
    ToTwinState(54023);
}

void P::HandedOver(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    ToTwin(S::Handed);
    ReleaseTokenNow();
}

void P::ReleaseAfterSearch(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    // Sent in the short form on purpose of the call: BecomeFirstHolder uses the same signal number
    // with the whole state, so the length tells the two apart.
    SendTwin(KK_Encode(KK_TwinShort{S::Holder, false, 0}));
    iStartPending = 0;
    ReleaseTokenNow();
}

void P::ReleaseToken(OseBaseMessage** msg)
{
    Need(msg);
    Sys::FreeMsg(msg);
    ReleaseTokenNow();
}

void P::ReleaseTokenNow()
{
    StartSecondTimer();
    StopTimer(iTokenTimer);
    iStartPending = 0;
    HwLeds::Clear(LED_STARTUP | LED_TOKEN);
    const uint32_t mode = Mode();
    if (mode == 4 || mode == 8 || mode == 0x40) {
        // The nodes alternate between the buses, the own node turning the
        // phase; a connected link of this bus whose peer is no longer in
        // the active set lets the twin take over.
        const uint32_t bus = iControl.busInstance.load();
        const uint32_t own = OwnNodeId();
        // Example for mode 4 with nodes 1 to 4 and own node 2: node 1 falls to bus 1, the own node
        // turns the phase back, node 3 falls to bus 1 again and node 4 to bus 2. In mode 0x40 all
        // other nodes fall to bus 1. A change to the list order changes this assignment.
        bool phase = true;
        for (KK_LinkNode* node = iControl.FirstNode(); node; node = node->next) {
            if (node->link.GetNodeId() == own) {
                phase = !phase;
                continue;
            }
            uint32_t nodeBus = 2;
            if (phase || mode == 0x40) {
                nodeBus = 1;
                phase = false;
            } else {
                phase = true;
            }
            if (nodeBus == bus && !node->link.IsConnected() && node->link.IsInConnectedState())
                node->link.Trigger(KK_Sig::TwinActiveLost);
        }
    }
    // Each release also sends a data update to the OPC process; an id of 0 means there is no
    // receiver.
    if (gOPCProcessId != 0) {
        OseBaseMessage* update = KOE_Encode(KOD_DataUpdate{}).release();
        Sys::Send(&update, Sys::CurrentThreadId(), gOPCProcessId);
    }
}

// Notes
//
// 1. The link-check position and the cursor keep their place from one
//    event to the next, but the table may change between two events: the
//    control task empties it for a new budget (51000, in any state) and
//    gives the links' memory back, and deletions destroy single links. So
//    the check position is kept as a node id and the next link is looked up
//    by id, and the cursor finds its nodes again by id before an event runs
//    whenever links have been destroyed since it last stood on them; a
//    node that is gone leaves the cursor without a node.
// 2. The record being handed on can be replaced while the hand-off waits
//    for the successor's echo: the primary's next round (54025) comes in.
//    The echo then carries the record the successor was sent, which does
//    not end the hand-off, and when the rounds keep their step with the
//    answer time-out, the repetition is overtaken the same way. The
//    successor answered both times, and its controller answers its orders:
//    losing its link would turn the controller's values bad on this bus
//    (and bad for the client when the other bus is down). So an echo of the
//    node under the cursor, of any record, keeps its link from being lost
//    by the hand-off's time-outs; the hand-off itself moves on as before.
