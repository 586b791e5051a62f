// The primary side of the redundant pair: its token rounds, the search for
// a secondary, the answers to the secondary, the twin primary's notes and
// the stop.
#include "KK_Primary.h"

#include "DiagSysLog.h"
#include "HwLeds.h"
#include "KK_Control.h"
#include "KK_Pair.h"
#include "KK_ProtoFrames.h"
#include "KK_KovaProto.h"
#include "KK_Signals.h"
#include "KOE_MsgCodec.h"
#include "Sys.h"
#include "WB_RilkTaskIds.h"

using P = KK_Primary;
namespace S = KK_PrimarySig;
namespace E = KK_PrimaryEvent;

namespace {

constexpr uint32_t kMaskPair = KK_Primary::LED_PRIMARY | KK_Primary::LED_TOKEN;

bool Note(const OseBaseMessage* msg, KK_PairNote& note)
{
    return msg && KK_Decode(reinterpret_cast<const uint8_t*>(msg), msg->messageLength, note) ==
                      KOE_Decode::Ok;
}

} // namespace

KK_Primary& KK_Primary::Instance()
{
    static KK_Primary primary(gKKControl);
    return primary;
}

KK_Primary::KK_Primary(KK_Control& control)
    : iCursor(control.OwnNode().GetNodeId(), control.OwnNode().GetTokenGroup()),
      iMachine{this, StateTable(Off)}, iControl(control)
{
}

void KK_SetPrimaryTime(uint32_t ms)
{
    KK_Primary::Instance().SetPrimaryTime(ms);
}

uint32_t KK_GetPrimaryTime()
{
    return KK_Primary::Instance().GetPrimaryTime();
}

void P::Trigger(uint32_t signal, OseBaseMessage** msg)
{
    iMachine.current->Trigger(signal, msg, iMachine);
}

uint16_t P::GetState() const
{
    return iMachine.current->GetNumber();
}

// Helpers

void P::Raise(uint32_t signal)
{
    OseBaseMessage* block = Sys::AllocMsg(sizeof(OseBaseMessage), signal);
    Trigger(signal, &block);
    Sys::FreeMsg(&block);
}

uint32_t P::Mode() const
{
    return iControl.operatingMode.load();
}

uint32_t P::OwnNodeId() const
{
    return iControl.OwnNode().GetNodeId();
}

uint32_t P::TokenLossPeriod() const
{
    return iControl.GetInterTokenTime();
}

uint32_t P::SourceOf(const OseBaseMessage* frame)
{
    return KK_Pair::SourceOf(frame);
}

bool P::HasAddress(uint32_t node)
{
    return node != NO_NODE && KK_Pair::Find(iControl, node).address != 0;
}

uint32_t P::OwnLimitOf(uint32_t node)
{
    const KK_Pair::Node found = KK_Pair::Find(iControl, node);
    return found.known ? found.ownLimit : iControl.OwnNode().GetOwnLimit();
}

uint32_t P::SupervisionPeriod() const
{
    const uint32_t set = iPrimaryTime.load();
    if (set != 0)
        return set;
    const uint32_t node = iSecondary.load();
    const KK_Pair::Node secondary = node == NO_NODE ? KK_Pair::Node{} : KK_Pair::Find(iControl, node);
    const uint32_t limit = secondary.known ? secondary.ownLimit : iControl.OwnNode().GetOwnLimit();
    // Without a limit the supervision runs with the search's period: a
    // cyclic timer of 0 ms would expire without end (note 5).
    return limit != 0 ? SUPERVISION_FACTOR * limit : SEARCH_SUPERVISION;
}

// Timers

void P::BindTimers()
{
    for (WB_WinAppTimer* timer : {&iTokenLossTimer, &iSupervisionTimer, &iCandidateTimer}) {
        if (timer->GetTargetTask() != 0)
            timer->Release();
        timer->Create(Sys::CurrentThreadId());
    }
}

void P::ReleaseTimers()
{
    for (WB_WinAppTimer* timer : {&iTokenLossTimer, &iSupervisionTimer, &iCandidateTimer})
        if (timer->GetTargetTask() != 0)
            timer->Release();
}

bool P::IsOwnTimeout(const OseBaseMessage* msg) const
{
    for (const WB_WinAppTimer* timer : {&iTokenLossTimer, &iSupervisionTimer, &iCandidateTimer})
        if (timer->GetTargetTask() != 0 && timer->IsOwnTimeout(msg))
            return true;
    return false;
}

void P::StartTimer(WB_WinAppTimer& timer, uint32_t ms, bool periodic, uint32_t signal)
{
    if (timer.GetTargetTask() != 0)
        timer.Start(ms, periodic, signal, 0, 0);
}

void P::StopTimer(WB_WinAppTimer& timer)
{
    if (timer.GetTargetTask() != 0)
        timer.Stop();
}

void P::RestartTokenLoss()
{
    // Without an inter-token time there is no token-loss period (a cyclic
    // timer of 0 ms would expire without end).
    const uint32_t period = TokenLossPeriod();
    if (period == 0) {
        StopTimer(iTokenLossTimer);
        return;
    }
    StartTimer(iTokenLossTimer, period, true, S::TokenLossTimer);
}

void P::StartSupervision(uint32_t ms)
{
    iSupervisionStarted = ms;
    StartTimer(iSupervisionTimer, ms, true, S::SupervisionTimer);
}

// Messages out

void P::ToProtocol(OseBaseMessage* msg)
{
    KK_Pair::SendTo(&msg, KK_Pair::LocalTask(iControl.protoTask, gKKKovaProtoProcessId),
                    Sys::CurrentThreadId());
}

void P::ToTwin(uint32_t signal)
{
    KK_Pair::ToTwin(iControl.twinPrimary.load(), signal);
}

void P::SendFrame(uint32_t node, uint32_t type)
{
    if (node != NO_NODE)
        KK_Pair::SendFrame(iControl, iPort, node, type, KK_ProtoFrame::SecondaryPort);
}

void P::Refuse(uint32_t node)
{
    SendFrame(node, KK_ProtoFrame::PairRefusal);
}

void P::RunRound()
{
    ++iGeneration;
    DiagSysLog::Report(E::Round, DIAG_INFO, __LINE__, iGeneration, iLastSender, 0);
    ToProtocol(Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::SetActive));
    KK_Deliver deliver;
    deliver.record.generation = iGeneration;
    deliver.record.sequence = 0;
    deliver.record.addressee = OwnNodeId();
    const uint32_t lastSender = iLastSender.load();
    deliver.lastSender = lastSender == NO_NODE ? OwnNodeId() : lastSender;
    ToProtocol(KK_Encode(deliver).release());
    RestartTokenLoss();
}

// The search

bool P::AskNextCandidate(bool first)
{
    uint32_t node = NO_NODE;
    uint32_t limit = 0;
    {
        auto guard = iControl.ReadGuard();
        bool found = false;
        if (first) {
            found = iCursor.First();
        } else {
            // The list may have changed since the last candidate was asked.
            iCursor.Locate(iControl.FirstNode(), nullptr);
            found = iCursor.IsValid() && iCursor.Next();
        }
        while (found && iCursor.Current()->link.GetAddress1().address == 0)
            found = iCursor.Next();
        if (found) {
            node = iCursor.CurrentId();
            limit = iCursor.Current()->link.GetOwnLimit();
        }
    }
    if (node == NO_NODE) {
        HwLeds::Clear(LED_PRIMARY);
        DiagSysLog::Report(E::Round, DIAG_WARN, __LINE__, iGeneration, 0, 0);
        return false;
    }
    SendFrame(node, KK_ProtoFrame::PairRequest);
    DiagSysLog::Report(E::Candidate, DIAG_INFO, __LINE__, node, 0, 0);
    HwLeds::Toggle(LED_PRIMARY);
    StartTimer(iCandidateTimer, CANDIDATE_FACTOR * limit, false, S::CandidateTimer);
    return true;
}

bool P::Search()
{
    StopTimer(iSupervisionTimer);
    {
        auto guard = iControl.ReadGuard();
        KK_LinkNode* first = iControl.FirstNode();
        iCursor = KK_LinkSearch(OwnNodeId(), iControl.OwnNode().GetTokenGroup());
        KK_LinkNode* start = first;
        if (iSecondary != NO_NODE) {
            // From the node after the secondary (round to the list head).
            for (KK_LinkNode* node = first; node; node = node->next) {
                if (node->link.GetNodeId() > iSecondary) {
                    start = node;
                    break;
                }
            }
        }
        iCursor.Init(first, nullptr, start, CANDIDATE_MASK, 0);
    }
    HwLeds::Clear(LED_PRIMARY);
    iSecondary = NO_NODE;
    if (AskNextCandidate(true)) {
        iSearching = 0;
        return true;
    }
    iSearching = 1;
    StartSupervision(SEARCH_SUPERVISION);
    return false;
}

// Actions

void P::Discard(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

void P::ResearchRound(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // On bus instance 2 while starting the twin's rounds count.
    if (Mode() == 1 && iControl.busInstance.load() == 2)
        return;
    RunRound();
}

void P::TokenPassed(OseBaseMessage** msg)
{
    KK_TokenFrame frame;
    const bool whole = *msg && KK_Decode(reinterpret_cast<const uint8_t*>(*msg),
                                         (*msg)->messageLength, frame) == KOE_Decode::Ok;
    const uint32_t source = SourceOf(*msg);
    Sys::FreeMsg(msg);
    if (!whole)
        return;
    if (frame.record.generation == iGeneration && frame.record.addressee == OwnNodeId()) {
        HwLeds::Toggle(LED_TOKEN);
        iLastSender = source;
        Raise(S::Confirmed);
        return;
    }
    DiagSysLog::Report(E::Generation, DIAG_WARN, __LINE__, source, frame.record.generation,
                       iGeneration);
    DiagSysLog::Report(E::Addressee, DIAG_WARN, __LINE__, source, frame.record.addressee, 0);
    Raise(S::NotConfirmed);
}

void P::TokenConfirmed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    RestartTokenLoss();
}

void P::StartWithSearch(OseBaseMessage** msg)
{
    const uint32_t mode = Mode();
    if (mode == 1 || KK_Pair::ModeClass(mode) == 0x82) {
        DiagSysLog::Report(E::NoSearch, DIAG_ERR, __LINE__, mode, 0, 0);
        // The start without a search, with its next state (note 1).
        iMachine.current = StateTable(Primary);
        StartWithoutSearch(msg);
        return;
    }
    Sys::FreeMsg(msg);
    BindTimers();
    DiagSysLog::Report(E::WithSearch, DIAG_WARN, __LINE__, mode, 0, 0);
    RunRound();
    if (!Search())
        Raise(S::SearchStarted);
}

void P::StartWithoutSearch(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    DiagSysLog::Report(E::WithoutSearch, DIAG_WARN, __LINE__, Mode(), 0, 0);
    BindTimers();
    RunRound();
    StartSupervision(SupervisionPeriod());
}

void P::SecondStartSearch(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (!Search())
        Raise(S::SearchEnded);
}

void P::SupervisionTimeout(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    const uint32_t mode = Mode();
    if (KK_Pair::HandsOver(mode)) {
        if (!Search())
            Raise(S::SearchStarted);
        return;
    }
    if (mode == 1)
        ToTwin(S::TwinSearch);
    Raise(S::SearchStarted);
}

void P::TwinSearch(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (KK_Pair::HandsOver(Mode()) && Search())
        return;
    Raise(S::SearchStarted);
}

void P::CandidateTimeout(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iSecondary = NO_NODE;
    if (!AskNextCandidate(false))
        Raise(S::SearchEnded);
}

void P::SecondaryFound(OseBaseMessage** msg)
{
    const uint32_t source = SourceOf(*msg);
    Sys::FreeMsg(msg);
    const uint32_t modeClass = KK_Pair::ModeClass(Mode());
    const bool classTakes = modeClass != 0x80 && modeClass != 0x82;
    if (source != NO_NODE && iCursor.IsValid() && iCursor.CurrentId() == source &&
        HasAddress(source) && classTakes) {
        DiagSysLog::Report(E::Secondary, DIAG_INFO, __LINE__, source, 0, iSecondary);
        iSecondary = source;
        StopTimer(iCandidateTimer);
        StartSupervision(SupervisionPeriod());
        if (iLastSender == NO_NODE)
            RunRound();
        Raise(S::Accepted);
        return;
    }
    // An offer in a mode class that takes none is refused like any other
    // (note 2).
    if (!classTakes)
        DiagSysLog::Report(E::ClassOffer, DIAG_WARN, __LINE__, source, Mode(), 0);
    Refuse(source);
}

void P::AnnounceSecondary(OseBaseMessage** msg)
{
    // Telling the twin primary (52005) belongs to mode classes that never
    // occur (note 3).
    Sys::FreeMsg(msg);
}

void P::AnswerAlive(OseBaseMessage** msg)
{
    const uint32_t source = SourceOf(*msg);
    Sys::FreeMsg(msg);
    if (!HasAddress(source)) {
        DiagSysLog::Report(E::Candidate, DIAG_WARN, __LINE__, source, 0, iSecondary);
        return;
    }
    if (source == iSecondary) {
        HwLeds::Set(LED_PRIMARY);
        StartSupervision(SupervisionPeriod());
        SendFrame(source, KK_ProtoFrame::PairAliveAck);
        return;
    }
    DiagSysLog::Report(E::Secondary, DIAG_WARN, __LINE__, source, iSecondary, 0);
    Refuse(source);
}

void P::RedDoSearch(OseBaseMessage** msg)
{
    // A search that asked nobody ends here with the searching flag set
    // (note 4).
    Sys::FreeMsg(msg);
    iSecondary = NO_NODE;
    Raise(S::Restart);
}

void P::Restart(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    StartSupervision(SEARCH_SUPERVISION);
    if (iLastSender == NO_NODE)
        RunRound();
}

void P::TwinSecondary(OseBaseMessage** msg)
{
    KK_PairNote note;
    const bool whole = Note(*msg, note);
    Sys::FreeMsg(msg);
    if (!whole)
        return;
    if (note.first != iSecondary && note.first != NO_NODE) {
        DiagSysLog::Report(E::Secondary, DIAG_INFO, __LINE__, note.first, 0, iSecondary);
        Refuse(iSecondary);
        iSecondary = note.first;
    }
    HwLeds::Set(LED_PRIMARY);
    StartSupervision(SupervisionPeriod());
    if (iLastSender == NO_NODE)
        RunRound();
}

void P::TakeSecondaryFromTwin(OseBaseMessage** msg)
{
    KK_PairNote note;
    const bool whole = Note(*msg, note);
    Sys::FreeMsg(msg);
    StopTimer(iCandidateTimer);
    if (whole)
        iSecondary = note.first;
    StartSupervision(SupervisionPeriod());
    iSearching = 0;
}

void P::AdoptTwinGeneration(OseBaseMessage** msg)
{
    KK_PairNote note;
    const bool whole = Note(*msg, note);
    Sys::FreeMsg(msg);
    if (!whole)
        return;
    HwLeds::Toggle(LED_TOKEN);
    if (note.first != iGeneration)
        DiagSysLog::Report(E::TwinGeneration, DIAG_WARN, __LINE__, note.first, iGeneration, 1);
    iGeneration = note.first;
    iLastSender = note.second;
    RestartTokenLoss();
}

void P::JoinTwin(OseBaseMessage** msg)
{
    KK_PairNote note;
    const bool whole = Note(*msg, note);
    Sys::FreeMsg(msg);
    HwLeds::Clear(kMaskPair);
    if (whole) {
        iGeneration = note.first;
        iLastSender = note.second;
    }
    iSecondary = NO_NODE;
    iSearching = 0;
    DiagSysLog::Report(E::JoinedTwin, DIAG_WARN, __LINE__, iGeneration, 0, 0);
    BindTimers();
    RestartTokenLoss();
    StartSupervision(SupervisionPeriod());
}

void P::ForgetSecondary(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iSearching = 0;
    StopTimer(iCandidateTimer);
    RestartTokenLoss();
    StartSupervision(SupervisionPeriod());
    if (iSecondary != NO_NODE)
        Refuse(iSecondary);
    iSecondary = NO_NODE;
    iLastSender = NO_NODE;
    iGeneration = 0;
}

void P::RunByMode(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iControl.busInstance.load() == 2)
        Raise(S::Forget);
}

void P::StopAndHunt(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    StartSupervision(SupervisionPeriod());
    if (iLastSender == NO_NODE)
        RunRound();
}

void P::StopAndHuntDeferred(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    DiagSysLog::Report(E::NoSearch, DIAG_WARN, __LINE__, Mode(), 0, 0);
    RunRound();
    StartSupervision(SupervisionPeriod());
}

void P::StopAndHuntSearching(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    const uint32_t mode = Mode();
    DiagSysLog::Report(E::NoSearch, DIAG_WARN, __LINE__, mode, 0, 0);
    if (mode == 1) {
        DiagSysLog::Report(E::NoSearch, DIAG_ERR, __LINE__, mode, 0, 0);
        return;
    }
    const uint32_t modeClass = KK_Pair::ModeClass(mode);
    if (modeClass == 0x82)
        StopTimer(iCandidateTimer);
    if (modeClass != 10 && modeClass != 0x82)
        DiagSysLog::Report(E::NoSearch, DIAG_ERR, __LINE__, mode, 0, 0);
    RunRound();
}

void P::Stop(OseBaseMessage** msg)
{
    HwLeds::Clear(kMaskPair);
    ++iGeneration;
    DiagSysLog::Report(E::Stopped, DIAG_WARN, __LINE__, iGeneration, 0, 0);
    ToProtocol(Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::ClearActive));
    for (WB_WinAppTimer* timer : {&iTokenLossTimer, &iSupervisionTimer, &iCandidateTimer})
        StopTimer(*timer);
    if (*msg && (*msg)->sig_no == KK_Sig::DeleteLinkFwd) {
        HwLeds::Clear(LED_PRIMARY);
        // The hot delete order goes on with its sender, through the
        // secondary side to the protocol; straight to the protocol when no
        // secondary task is known, so that the order is not lost.
        const uint32_t secondary = KK_Pair::LocalTask(iControl.secondaryTask, gKKSecondaryProcessId);
        const uint32_t to = secondary != 0
                                ? secondary
                                : KK_Pair::LocalTask(iControl.protoTask, gKKKovaProtoProcessId);
        KK_Pair::SendTo(msg, to, (*msg)->sender);
        return;
    }
    Sys::FreeMsg(msg);
}

void P::GiveUp(OseBaseMessage** msg)
{
    DiagSysLog::Report(E::GivesUp, DIAG_WARN, __LINE__, iSecondary, Mode(), 0);
    if (Mode() == 1)
        ToTwin(S::TwinGiveUp);
    if (iSecondary != NO_NODE)
        Refuse(iSecondary);
    Stop(msg);
}

void P::RingProbe(OseBaseMessage** msg)
{
    const uint32_t source = SourceOf(*msg);
    Sys::FreeMsg(msg);
    const KK_Pair::Node node = source == NO_NODE ? KK_Pair::Node{} : KK_Pair::Find(iControl, source);
    if (node.known && (node.classWord & 0x08) != 0)
        Raise(S::GiveUp);
}

void P::Unexpected(OseBaseMessage** msg)
{
    DiagSysLog::Report(E::GivesUp, DIAG_INFO, __LINE__, *msg ? (*msg)->sig_no : 0, 0, 0);
    Sys::FreeMsg(msg);
}

void P::UnexpectedAlive(OseBaseMessage** msg)
{
    const uint32_t source = SourceOf(*msg);
    Sys::FreeMsg(msg);
    if (HasAddress(source))
        DiagSysLog::Report(E::Generation, DIAG_INFO, __LINE__, source, 0, 0);
    else
        DiagSysLog::Report(E::Candidate, DIAG_WARN, __LINE__, source, 0, 0);
}

// Notes
// 1. A start with a search asked while starting (mode 1) or in mode class
//    0x82 runs the start without a search instead, and ends where that
//    start ends: in Primary, where the alive frames and the supervision
//    are answered (Searching has rows for neither).
// 2. Mode class 0x80/0x82 never occurs (no operation sets the roles 0x40
//    and 0x80). Should it, an offer from the network must not stop the
//    process: it is refused with 51037 and reported.
// 3. The twin primary is told the generation (52002), the secondary
//    (52005) and a deferral (52008) only in mode classes 4, 8, 0x40 and
//    0x80, which the mode class never takes; so none of them is sent, and
//    the deferred states are entered by nothing but a 52013 no one sends.
// 4. RedDoSearch does not treat a search that asked nobody as a broken
//    invariant: a search again (52014) ends that way with only one node in
//    the list, which is a configuration, not a fault.
