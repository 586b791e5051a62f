// A peer link's turn of writing the peer's pools: its four state tables,
// the signals the link makes of what it sees, and the notes of the turn the
// twins exchange (note 1).
#include <algorithm>
#include <cstring>
#include <string>

#include "DD_DataDictionary.h"
#include "KK_Control.h"
#include "KK_KovaLink.h"
#include "KK_KovaLink_internal.h"
#include "KK_Signals.h"
#include "KO_Log.h"
#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandler.h"
#include "Sys.h"
#include "Sys_ByteCursor.h"
#include "WB_LifeLock.h"
#include "WB_RilkProcess.h"
#include "WB_WinTimerManager.h"

using namespace KK_LinkDetail;

using L = KK_KovaLink;
using Row = TOF_Transition<KK_KovaLink>;
namespace T = KK_TurnSig;

// The tables. Every signal the link makes has a row in every state; what a
// state does not care about it drops.
struct KK_TurnStates
{
    static const TOF_State<L> kIdle, kAsking, kServing, kHeld;

    static constexpr Row kIdleRows[] = {
        {T::WantAlone, &kServing, &L::ServeAlone},
        {T::WantTwin, &kAsking, &L::AskTurn},
        {T::WantUnfound, &kHeld, &L::HoldForTwin},
        {T::Ask, &kIdle, &L::GrantTurn},
        {T::AskAfter, &kIdle, &L::GrantTurn},
        {T::TwinFound, &kIdle, &L::TurnDrop},
        {T::Leave, &kIdle, &L::TurnDrop},
        {T::TwinLost, &kIdle, &L::TurnDrop},
        {T::TwinGone, &kIdle, &L::TurnDrop},
        {T::Ended, &kIdle, &L::TurnDrop},
        {T::Started, &kIdle, &L::TurnDrop},
        {T::Idle, &kIdle, &L::TurnDrop},
        {T::Grant, &kIdle, &L::TurnDrop},
    };
    // Asked for the turn: the twin grants it, or says that it serves.
    // Asks that cross: the ask of instance 1 goes first.
    static constexpr Row kAskingRows[] = {
        {T::Grant, &kServing, &L::ServeGranted},
        {T::Started, &kHeld, &L::HoldForTwin},
        {T::Ask, &kHeld, &L::GrantTurn},
        {T::AskAfter, &kAsking, &L::TurnDrop},
        {T::TwinFound, &kAsking, &L::AskTurn},
        {T::TwinLost, &kHeld, &L::HoldForTwin},
        {T::TwinGone, &kServing, &L::ServeAlone},
        {T::Leave, &kIdle, &L::LeaveWait},
        {T::Ended, &kAsking, &L::TurnDrop},
        {T::Idle, &kAsking, &L::TurnDrop},
    };
    // Serving: the turn stays until the link no longer wants it; an ask is
    // answered by saying so. Two links that serve at once (which the asks
    // prevent) both end their turns and ask again.
    static constexpr Row kServingRows[] = {
        {T::Leave, &kIdle, &L::EndServing},
        {T::Ask, &kServing, &L::RefuseTurn},
        {T::AskAfter, &kServing, &L::RefuseTurn},
        {T::TwinFound, &kServing, &L::RefuseTurn},
        {T::Started, &kHeld, &L::BothServe},
        {T::TwinLost, &kServing, &L::TurnDrop},
        {T::TwinGone, &kServing, &L::TurnDrop},
        {T::Ended, &kServing, &L::TurnDrop},
        {T::Idle, &kServing, &L::TurnDrop},
        {T::Grant, &kServing, &L::TurnDrop},
    };
    // Wants to serve, and holds while the twin serves or cannot be asked
    // (it runs, but its link is not there): until its turn ends, it is
    // found again, or its process ends.
    static constexpr Row kHeldRows[] = {
        {T::Ended, &kAsking, &L::AskTurn},
        {T::Idle, &kAsking, &L::AskTurn},
        {T::TwinFound, &kAsking, &L::AskTurn},
        {T::TwinGone, &kServing, &L::ServeAlone},
        {T::Ask, &kHeld, &L::GrantTurn},
        {T::AskAfter, &kHeld, &L::GrantTurn},
        {T::Leave, &kIdle, &L::LeaveWait},
        {T::TwinLost, &kHeld, &L::HoldForTwin},
        {T::Started, &kHeld, &L::TurnDrop},
        {T::Grant, &kHeld, &L::TurnDrop},
    };
};

constexpr TOF_State<L> KK_TurnStates::kIdle(kIdleRows, 0);
constexpr TOF_State<L> KK_TurnStates::kAsking(kAskingRows, 1);
constexpr TOF_State<L> KK_TurnStates::kServing(kServingRows, 2);
constexpr TOF_State<L> KK_TurnStates::kHeld(kHeldRows, 3);

namespace {

const TOF_State<L>* const kTurnStates[] = {&KK_TurnStates::kIdle, &KK_TurnStates::kAsking,
                                           &KK_TurnStates::kServing, &KK_TurnStates::kHeld};

bool TwinLifeLockHeld()
{
    if (!KK_Control::IsPairRole(gKKControl.role.load()))
        return false;
    return WB_LifeLock::HeldByOther(WB_RilkLifeName(BusNumber() == 2 ? 1 : 2));
}

// A note of the turn: its head, node, number and flag; `entries` pools
// follow (their bytes are the caller's).
OseBaseMessage* NewTurnNote(uint32_t node, uint8_t flag, uint32_t turn, uint16_t entries,
                            Sys_WriteCursor& out)
{
    const uint32_t size = KK_KovaLink::TWIN_TURN_COUNT_AT + 2 + KK_KovaLink::TWIN_TURN_ENTRY_SIZE * entries;
    OseBaseMessage* note = Sys::AllocMsg(size, KK_Sig::TwinTurn);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(note);
    std::memset(bytes + sizeof(OseBaseMessage), 0, size - sizeof(OseBaseMessage));
    out = Sys_WriteCursor(bytes + kNoteLengthAt, size - kNoteLengthAt);
    out.WriteU16LE(static_cast<uint16_t>(size));
    out.WriteU32LE(node);
    out.WriteU32LE(turn);
    out.Skip(kNoteFlagAt - KK_KovaLink::TWIN_TURN_NUMBER_AT - 4);
    out.WriteU8(flag);
    out.Skip(KK_KovaLink::TWIN_TURN_COUNT_AT - kNoteFlagAt - 1);
    out.WriteU16LE(entries);
    return note;
}

} // namespace

const TOF_State<KK_KovaLink>& KK_KovaLink::TurnTable(KK_TurnState state)
{
    return *kTurnStates[static_cast<uint16_t>(state) % TURN_STATE_COUNT];
}

KK_TurnState KK_KovaLink::GetTurn() const
{
    return static_cast<KK_TurnState>(iTurnMachine.current->GetNumber());
}

bool KK_KovaLink::TwinMayWrite()
{
    if (TwinLife life = gTwinLife.load())
        return life();
    return TwinLifeLockHeld();
}

bool KK_KovaLink::WantsToServe() const
{
    return IsConnected() && IsInConnectedState();
}

void KK_KovaLink::TriggerTurn(uint32_t signal, OseBaseMessage** note)
{
    iTurnMachine.current->Trigger(signal, note, iTurnMachine);
}

void KK_KovaLink::NoteServing()
{
    // What the link knows of the twin: a process found, lost, or ended.
    const uint32_t twin = gTwinProcessId.load();
    const KK_TurnState state = GetTurn();
    if (twin != iTwinSeen) {
        iTwinSeen = twin;
        iHadTwin = true;
        TriggerTurn(twin != 0 ? T::TwinFound : TwinMayWrite() ? T::TwinLost : T::TwinGone);
    } else if (twin == 0 && (state == KK_TurnState::Held || state == KK_TurnState::Asking) &&
               !TwinMayWrite()) {
        TriggerTurn(T::TwinGone);
    }
    // What the link wants.
    const bool wants = WantsToServe();
    if (wants && GetTurn() == KK_TurnState::Idle) {
        const uint32_t signal = twin != 0 ? T::WantTwin : TwinMayWrite() ? T::WantUnfound : T::WantAlone;
        if (signal == T::WantUnfound)
            iHadTwin = true;
        TriggerTurn(signal);
    }
    else if (!wants && GetTurn() != KK_TurnState::Idle)
        TriggerTurn(T::Leave);
    CheckTurnWait();
}

void KK_KovaLink::CheckTurnWait()
{
    // Asking waits for one round trip to the twin; holding for a twin that
    // runs but is not found waits for its link to come back. Either may
    // wait longer (the twin stopped, or given no processor): that is said
    // once, and the wait goes on (note 1).
    const KK_TurnState state = GetTurn();
    const bool waits = state == KK_TurnState::Asking || (state == KK_TurnState::Held && iTwinSeen == 0);
    if (!waits || iWaitLogged)
        return;
    const uint64_t waited = WB_WinTimerManager::Now() - iWaitFrom;
    if (waited < TURN_WAIT_LOG_MS)
        return;
    iWaitLogged = true;
    KO_LogTask::Instance().Log(
        KO_LogCategory::Error, "Writes held for the twin,",
        "node " + std::to_string(iNodeId) + ", for " + std::to_string(waited) + " ms: " +
            (state == KK_TurnState::Asking ? "the twin has not answered the ask for turn " + std::to_string(iAsked)
                                           : std::string("the twin runs but its link is not there")) +
            "; the writes wait for its word or its end");
}

void KK_KovaLink::StartWait()
{
    iWaitFrom = WB_WinTimerManager::Now();
    iWaitLogged = false;
}

void KK_KovaLink::TurnDrop(OseBaseMessage** note)
{
    Sys::FreeMsg(note);
}

void KK_KovaLink::AskTurn(OseBaseMessage** note)
{
    Sys::FreeMsg(note);
    iAsked = iTurn + 1;
    StartWait();
    TellTwinTurn(TURN_ASK, iAsked);
}

void KK_KovaLink::GrantTurn(OseBaseMessage** note)
{
    Sys::FreeMsg(note);
    iTurn = std::max(iTurn, iNoteTurn);
    TellTwinTurn(TURN_GRANT, iNoteTurn);
}

void KK_KovaLink::RefuseTurn(OseBaseMessage** note)
{
    Sys::FreeMsg(note);
    TellTwinTurn(TURN_STARTED, iTurn);
}

void KK_KovaLink::HoldForTwin(OseBaseMessage** note)
{
    Sys::FreeMsg(note);
    StartWait();
}

void KK_KovaLink::LeaveWait(OseBaseMessage** note)
{
    // A twin that granted the ask meanwhile holds until it hears this.
    Sys::FreeMsg(note);
    TellTwinTurn(TURN_IDLE, iTurn);
}

void KK_KovaLink::ServeGranted(OseBaseMessage** note)
{
    Sys::FreeMsg(note);
    iTurn = iAsked;
    StartServing(false);
}

void KK_KovaLink::ServeAlone(OseBaseMessage** note)
{
    Sys::FreeMsg(note);
    ++iTurn;
    StartServing(true);
}

void KK_KovaLink::StartServing(bool alone)
{
    iServeMark = ++gServeMarks;
    // Vantor writes each instance's pools in that instance's own cycle: a
    // twin that may have served the peer may have sent newer data than this
    // instance holds. One that ended may have served it unheard up to its
    // end: what the pools knew of the peer is stale.
    if (iHadTwin)
        iFreshFrom = Dictionary().WriteClock();
    if (alone)
        ForgetPeer();
    TellTwinTurn(TURN_STARTED, iTurn);
}

void KK_KovaLink::EndServing(OseBaseMessage** note)
{
    Sys::FreeMsg(note);
    iServeMark = ++gServeMarks;
    TellTwinTurn(TURN_ENDED, iTurn);
}

void KK_KovaLink::BothServe(OseBaseMessage** note)
{
    Sys::FreeMsg(note);
    KO_LogTask::Instance().Log(KO_LogCategory::Error, "Both links of a peer served,",
                               "node " + std::to_string(iNodeId) + ", turn " + std::to_string(iTurn) +
                                   " against the twin's " + std::to_string(iNoteTurn) +
                                   "; both end their turns and ask again");
    iServeMark = ++gServeMarks;
    StartWait();
    TellTwinTurn(TURN_ENDED, iTurn);
}

void KK_KovaLink::TellTwinTurn(uint8_t flag, uint32_t turn)
{
    // Only the end of a turn tells of the pools (what the peer took last):
    // a pool may be the source of several links' writes (a station's too),
    // and a note of another link that serves must not make the twin forget
    // where this link's peer stands (note 2).
    iTurnEntries.clear();
    iTurnEnding = flag == TURN_ENDED;
    if (iTurnEnding) {
        for (const KK_OrderQueue* queue : {&iClient, &iAnswer})
            for (const KK_OrderCell* cell = queue->Head(); cell; cell = cell->next)
                cell->order->ForEachCyclicSource(*this, &KK_KovaLink::NoteTurnSource);
    }
    const uint32_t twin = gTwinProcessId.load();
    if (twin == 0)
        return;
    Sys_WriteCursor out(nullptr, 0);
    OseBaseMessage* note = NewTurnNote(iNodeId, flag, turn, static_cast<uint16_t>(iTurnEntries.size()), out);
    for (const TurnEntry& e : iTurnEntries) {
        out.WriteU16LE(e.pool);
        out.WriteU8(e.known ? 1 : 0);
        out.Skip(1);
        out.WriteU32LE(e.taken);
    }
    NLH_HSRLinkHandler::SendToRemote(&note, twin);
}

void KK_KovaLink::NoteTurnSource(KK_KovaLink& link, uint16_t pool)
{
    for (const TurnEntry& e : link.iTurnEntries)
        if (e.pool == pool)
            return;
    TurnEntry entry{pool, false, 0};
    if (link.iTurnEnding)
        entry.known = link.Dictionary().EndTurn(pool, entry.taken);
    link.iTurnEntries.push_back(entry);
}

bool KK_KovaLink::TakeTwinTurn(OseBaseMessage** note, uint8_t& flag, uint32_t& turn)
{
    // The twin is another process: its note is checked like any input.
    uint16_t count = 0;
    uint32_t node = 0;
    Sys_ReadCursor in(Bytes(*note), (*note)->messageLength);
    const bool read = in.Skip(kNoteNodeAt) && in.ReadU32LE(node) && in.ReadU32LE(turn) &&
                      in.Skip(kNoteFlagAt - TWIN_TURN_NUMBER_AT - 4) && in.ReadU8(flag) &&
                      in.Skip(TWIN_TURN_COUNT_AT - kNoteFlagAt - 1) && in.ReadU16LE(count) &&
                      (*note)->messageLength == TWIN_TURN_COUNT_AT + 2 + TWIN_TURN_ENTRY_SIZE * count &&
                      flag <= TURN_GRANT;
    if (!read) {
        KO_LogTask::Instance().Log(KO_LogCategory::Error, "Twin note of a turn dropped,",
                                   "node " + std::to_string(iNodeId) + ", length " +
                                       std::to_string((*note)->messageLength));
        Sys::FreeMsg(note);
        return false;
    }
    // Only the end of the twin's turn tells of the peer: what it took last.
    const bool started = flag == TURN_STARTED;
    for (uint16_t i = 0; i < count && flag == TURN_ENDED; ++i) {
        uint16_t pool = 0;
        uint8_t known = 0;
        uint32_t taken = 0;
        in.ReadU16LE(pool);
        in.ReadU8(known);
        in.Skip(1);
        in.ReadU32LE(taken);
        Dictionary().NoteTwinTurn(pool, started, !started && known == 1, taken);
    }
    if (flag != TURN_ASK && flag != TURN_GRANT)
        iTurn = std::max(iTurn, turn);
    return true;
}

void KK_KovaLink::TakeTurnNote(OseBaseMessage** note)
{
    uint8_t flag = 0;
    uint32_t turn = 0;
    if (!TakeTwinTurn(note, flag, turn))
        return;
    // A grant counts only for the link's open ask; one for an ask given up
    // since (the link left, or asked again after the twin came back) is old.
    if (flag == TURN_GRANT && (GetTurn() != KK_TurnState::Asking || turn != iAsked)) {
        Sys::FreeMsg(note);
        return;
    }
    static constexpr uint32_t kBySignal[] = {T::Ended, T::Started, T::Idle, T::Ask, T::Grant};
    uint32_t signal = kBySignal[flag];
    // Asks that cross: instance 1's goes first.
    if (signal == T::Ask && BusNumber() == 1)
        signal = T::AskAfter;
    iNoteTurn = turn;
    TriggerTurn(signal, note);
}

void KK_KovaLink::AnswerTurnWithoutLink(OseBaseMessage** note)
{
    const uint8_t* bytes = Bytes(*note);
    uint32_t node = 0, turn = 0;
    std::memcpy(&node, bytes + kNoteNodeAt, 4);
    const bool ask = (*note)->messageLength >= TWIN_TURN_COUNT_AT + 2 && bytes[kNoteFlagAt] == TURN_ASK;
    if (ask)
        std::memcpy(&turn, bytes + TWIN_TURN_NUMBER_AT, 4);
    Sys::FreeMsg(note);
    const uint32_t twin = gTwinProcessId.load();
    if (!ask || twin == 0)
        return;
    Sys_WriteCursor out(nullptr, 0);
    OseBaseMessage* grant = NewTurnNote(node, TURN_GRANT, turn, 0, out);
    NLH_HSRLinkHandler::SendToRemote(&grant, twin);
}

// Notes
//
// 1. Only one link of the pair writes a pool of a peer at a time, at every
//    instant, and nothing but the twins' own word or the end of a process
//    moves the turn between them. A link that wants to serve asks its twin
//    (TURN_ASK with the next turn number) and serves once the twin grants
//    that number; the twin grants when it does not serve, and answers
//    TURN_STARTED when it does, and the asking link then holds until the
//    twin's turn ends (TURN_ENDED, with what the peer took last of each
//    pool). Asks that cross are settled by the instance: that of instance
//    1 is granted, that of instance 2 waits. A twin that cannot be asked
//    (its link lost, or not yet found) holds the turn it had for as long as
//    its process runs, which its life lock tells (WB_LifeLock: held while
//    the process exists, also while it is stopped or given no processor;
//    freed by the kernel at its end); only then does the link take the
//    turn alone, forget what it knew of the peer and wait for data written
//    from then on. So a stall of either process, however long, never makes
//    two writers: the stalled one goes on when it runs again, and its twin
//    waits for its word. A serving link never looks at a clock before it
//    sends, so there is no moment between a look and the send.
//
//    The waits have their bound in the log only: an ask unanswered or a
//    twin that runs but cannot be asked for TURN_WAIT_LOG_MS is said once
//    ("Writes held for the twin,"), and the writes wait on; ending the wait
//    by time would let a twin that is only late write beside this link.
//
// 2. A pool knows where the peer stands between two turns: the twin's note
//    of the end of its turn says which of vantor's writes the peer took
//    last, and the next turn goes on after it. The other notes (started,
//    idle, ask, grant) say nothing of the pools: a pool may be the source of
//    the cyclic writes of several links (a station's link reads the
//    controllers' output pools too), and a "started" of one of them,
//    answering an ask or telling a twin found again, came after the end of
//    the turn of the link whose peer the pool serves, and made the pool
//    forget what that peer took: the next turn started from the newest value
//    and the one between was lost. The turn itself holds the link while the
//    twin serves.
