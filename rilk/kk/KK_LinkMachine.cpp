// A peer link's state machine: its 12 state tables, its turn (sending what
// is due, waiting for answers in mode 1), lost and found, the twin
// agreement, and the frames of the peer (answers to the link's orders and
// the peer's own requests).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "DD_DataDictionary.h"
#include "DiagSysLog.h"
#include "KK_Control.h"
#include "KK_Frames.h"
#include "KK_KovaLink.h"
#include "KK_KovaLink_internal.h"
#include "KK_MultiOrder.h"
#include "KK_Orders.h"
#include "KK_Signals.h"
#include "KO_Log.h"
#include "KOE_OrderMsg.h"
#include "KOE_Signals.h"
#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandler.h"
#include "Sys.h"
#include "Sys_ByteCursor.h"
#include "WB_Clock.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinAppTimer.h"

using namespace KK_LinkDetail;

// Runs a peer link as a table-driven state machine: a signal, or the type of a received frame,
// picks a row of the current state's table, and the row gives the next state and the action. A
// turn signal leads through BeginCycle to SendNext, which sends queued answers and then the link's
// own orders; the turn closes in EndNotice, which calls the turn-ended hook. In mode 1 each
// request that wants an answer suspends the turn until a frame or the reply timer resumes it; the
// other modes send everything and count missing answers in later turns. Actions trigger further
// signals from inside, so the code relies on the next state being current before its action runs.
// The cycle flags, the twin's process id and the reply timer are shared by the links, so one link
// at a time holds an open turn.
std::atomic<uint32_t> KK_KovaLink::gTwinProcessId{0};
KK_KovaLink::TurnEndedHook KK_KovaLink::gTurnEnded = nullptr;
void* KK_KovaLink::gTurnEndedContext = nullptr;
// Set by BeginCycle once there are orders to send. OnReplyTimeout reads it with iAwaitedId to tell
// a missing order answer from a missing probe answer, for which BeginWatchCycle leaves both clear.
uint8_t KK_KovaLink::gCycleBusy = 0;
// Set just before a turn ends within the call that began it; EndNotice consumes it. A turn that
// ends after a wait leaves it 0, which also sets the depth count back to 0.
uint8_t KK_KovaLink::gSyncDone = 0;
// Counts turn ends in a row that had gSyncDone set. The hook may start the next turn from inside
// EndNotice, so this count stands for the nesting of calls.
uint16_t KK_KovaLink::gSyncDepth = 0;

using L = KK_KovaLink;
using Row = TOF_Transition<KK_KovaLink>;

// The tables, each state's rows in the order of its listing. Rows marked
// (note 1) answer a probe answer outside a cycle.
struct KK_LinkStates
{
    // Declared ahead of the rows because each row stores the address of its next state, and the
    // tables refer to one another in circles. The definitions follow the tables, which they take
    // as arguments.
    static const TOF_State<L> kActive, kActiveCycle, kActiveLost, kStandbyLost, kStandby,
        kStopped, kWatchedActive, kWatchedActiveCycle, kWatchedActiveLost, kWatchedStandbyLost,
        kWatchedStandby, kWatchedStandbyCycle;

    // Columns are the signal or frame type, the next state and the action. The peer is reachable
    // here and no turn is open: answers and requests are handled in place, and a turn signal moves
    // the link to the cycle state, where waiting is possible.
    static constexpr Row kActiveRows[] = {
        {KK_Sig::SendTurn, &kActiveCycle, &L::BeginCycle},
        {KK_Sig::SendTurnSingle, &kActiveCycle, &L::BeginCycle},
        {KK_Sig::TwinActiveBack, &kStandby, &L::YieldToTwin},
        {KK_Sig::TwinTakesOver, &kStandby, &L::StepBack},
        {KK_Sig::PeerLost, &kActiveLost, &L::EnterActiveLost},
        {KK_Sig::TwinState, &kActive, &L::NoteTwin},
        {KK_Sig::TwinQuery, &kActive, &L::AnswerTwinQuery},
        {KK_Sig::TwinActiveLost, &kActive, &L::TakeOver},
        {KK_Sig::TwinYields, &kActive, &L::NoteTwin},
        {KK_Sig::Reset, &kStopped, &L::Discard},
        {KK_Frame::Ack, &kActive, &L::OnAck},
        {KK_Frame::Data, &kActive, &L::OnData},
        {KK_Frame::MultiData, &kActive, &L::OnMultiData},
        {KK_Frame::MultiRead, &kActive, &L::OnMultiReadRequest},
        {KK_Frame::MultiWrite, &kActive, &L::OnMultiWriteRequest},
        {KK_Frame::ReadRequest, &kActive, &L::OnReadRequest},
        {KK_Frame::Probe, &kActive, &L::OnProbe},
        {KK_Frame::Write, &kActive, &L::OnWriteRequest},
        {KK_Frame::ProbeAnswer, &kActive, &L::ProbeSeen}, // note 1
    };
    // An open turn. There is no row for SendTurn or PeerLost: the turn ends through CycleDone,
    // LinkFailed, a probe answer, a twin note or Reset. Frames that can answer an own order use
    // the InCycle actions, which may send the next order; read requests and probes cannot, so they
    // use the plain handlers.
    static constexpr Row kActiveCycleRows[] = {
        {KK_Sig::LinkFailed, &kActiveLost, &L::EnterActiveLost},
        {KK_Sig::CycleDone, &kActive, &L::EndCycle},
        {KK_Sig::TwinActiveBack, &kStandby, &L::YieldToTwinInCycle},
        {KK_Sig::TwinTakesOver, &kStandby, &L::StepBackInCycle},
        {KK_Sig::ReplyTimeout, &kActiveCycle, &L::OnReplyTimeout},
        {KK_Frame::Ack, &kActiveCycle, &L::AckInCycle},
        {KK_Frame::Data, &kActiveCycle, &L::DataInCycle},
        {KK_Frame::MultiData, &kActiveCycle, &L::MultiDataInCycle},
        {KK_Frame::MultiWrite, &kActiveCycle, &L::MultiWriteInCycle},
        {KK_Frame::ProbeAnswer, &kActive, &L::ProbeAnswered},
        {KK_Frame::Write, &kActiveCycle, &L::WriteInCycle},
        {KK_Sig::TwinState, &kActiveCycle, &L::NoteTwin},
        {KK_Sig::TwinQuery, &kActiveCycle, &L::AnswerTwinQuery},
        {KK_Sig::TwinActiveLost, &kActiveCycle, &L::TakeOver},
        {KK_Sig::TwinYields, &kActiveCycle, &L::NoteTwin},
        {KK_Sig::Reset, &kStopped, &L::Discard},
        {KK_Frame::MultiRead, &kActiveCycle, &L::OnMultiReadRequest},
        {KK_Frame::ReadRequest, &kActiveCycle, &L::OnReadRequest},
        {KK_Frame::Probe, &kActiveCycle, &L::OnProbe},
    };
    // A frame of the peer brings the link back to Active, with one exception: a probe is answered
    // but leaves the link lost. Requests use the Back actions, so that they are served as well;
    // acknowledges and data count as a sign of life and their content is dropped.
    static constexpr Row kActiveLostRows[] = {
        {KK_Sig::SendTurn, &kActiveLost, &L::ProbeAndCallTwin},
        {KK_Sig::SendTurnSingle, &kActiveLost, &L::Probe},
        {KK_Sig::TwinActiveBack, &kStandbyLost, &L::YieldToTwin},
        {KK_Sig::TwinTakesOver, &kStandbyLost, &L::StepBack},
        {KK_Sig::PeerSeen, &kActive, &L::PeerBack},
        {KK_Frame::Ack, &kActive, &L::PeerBack},
        {KK_Frame::Data, &kActive, &L::PeerBack},
        {KK_Frame::MultiData, &kActive, &L::PeerBack},
        {KK_Frame::MultiRead, &kActive, &L::MultiReadRequestBack},
        {KK_Frame::MultiWrite, &kActive, &L::MultiWriteRequestBack},
        {KK_Frame::ProbeAnswer, &kActive, &L::PeerBack},
        {KK_Frame::ReadRequest, &kActive, &L::ReadRequestBack},
        {KK_Frame::Write, &kActive, &L::WriteRequestBack},
        {KK_Sig::TwinState, &kActiveLost, &L::NoteTwin},
        {KK_Sig::TwinQuery, &kActiveLost, &L::AnswerTwinQuery},
        {KK_Sig::TwinActiveLost, &kActiveLost, &L::TakeOver},
        {KK_Sig::TwinYields, &kActiveLost, &L::NoteTwin},
        {KK_Sig::Reset, &kStopped, &L::Discard},
        {KK_Frame::Probe, &kActiveLost, &L::OnProbe},
    };
    // PeerSeen or a probe answer leads to Standby; the other frames are handled but do not count
    // as the peer found again. An ordinary turn is skipped, while a single turn or a twin that
    // lost or yields the peer moves the link to the active side.
    static constexpr Row kStandbyLostRows[] = {
        {KK_Sig::SendTurn, &kStandbyLost, &L::SkipTurn},
        {KK_Sig::SendTurnSingle, &kActiveLost, &L::Probe},
        {KK_Sig::PeerSeen, &kStandby, &L::StandbyPeerBack},
        {KK_Sig::TwinActiveLost, &kActiveLost, &L::TakeOver},
        {KK_Sig::TwinYields, &kActiveLost, &L::TakeOverOnYield},
        {KK_Frame::ProbeAnswer, &kStandby, &L::StandbyPeerBack},
        {KK_Sig::TwinState, &kStandbyLost, &L::NoteTwin},
        {KK_Sig::TwinActiveBack, &kStandbyLost, &L::NoteTwin},
        {KK_Sig::TwinTakesOver, &kStandbyLost, &L::NoteTwin},
        {KK_Sig::TwinQuery, &kStandbyLost, &L::AnswerTwinQuery},
        {KK_Sig::Reset, &kStopped, &L::Discard},
        {KK_Frame::Ack, &kStandbyLost, &L::OnAck},
        {KK_Frame::Data, &kStandbyLost, &L::OnData},
        {KK_Frame::MultiData, &kStandbyLost, &L::OnMultiData},
        {KK_Frame::MultiRead, &kStandbyLost, &L::OnMultiReadRequest},
        {KK_Frame::MultiWrite, &kStandbyLost, &L::OnMultiWriteRequest},
        {KK_Frame::ReadRequest, &kStandbyLost, &L::OnReadRequest},
        {KK_Frame::Probe, &kStandbyLost, &L::OnProbe},
        {KK_Frame::Write, &kStandbyLost, &L::OnWriteRequest},
    };
    // Ordinary turns are skipped because the twin serves the peer. A single turn makes this link
    // serve: it goes to ActiveCycle, and CycleDone then leaves it in Active, not in Standby.
    static constexpr Row kStandbyRows[] = {
        {KK_Sig::SendTurn, &kStandby, &L::SkipTurn},
        {KK_Sig::SendTurnSingle, &kActiveCycle, &L::BeginCycle},
        {KK_Sig::PeerLost, &kStandbyLost, &L::EnterStandbyLost},
        {KK_Sig::TwinActiveLost, &kActive, &L::TakeOver},
        {KK_Sig::TwinYields, &kActive, &L::TakeOverOnYield},
        {KK_Sig::TwinState, &kStandby, &L::NoteTwin},
        {KK_Sig::TwinActiveBack, &kStandby, &L::NoteTwin},
        {KK_Sig::TwinTakesOver, &kStandby, &L::NoteTwin},
        {KK_Sig::TwinQuery, &kStandby, &L::AnswerTwinQuery},
        {KK_Sig::Reset, &kStopped, &L::Discard},
        {KK_Frame::Ack, &kStandby, &L::OnAck},
        {KK_Frame::Data, &kStandby, &L::OnData},
        {KK_Frame::MultiData, &kStandby, &L::OnMultiData},
        {KK_Frame::MultiRead, &kStandby, &L::OnMultiReadRequest},
        {KK_Frame::MultiWrite, &kStandby, &L::OnMultiWriteRequest},
        {KK_Frame::ReadRequest, &kStandby, &L::OnReadRequest},
        {KK_Frame::Probe, &kStandby, &L::OnProbe},
        {KK_Frame::Write, &kStandby, &L::OnWriteRequest},
        {KK_Frame::ProbeAnswer, &kStandby, &L::ProbeSeen}, // note 1
    };
    // The four start signals lead to lost states, so a started link has to hear from its peer
    // before it counts as connected. Frames that arrive while stopped are freed without being
    // handled or answered.
    static constexpr Row kStoppedRows[] = {
        {KK_Sig::SendTurn, &kStopped, &L::SkipTurn},
        {KK_Sig::SendTurnSingle, &kStopped, &L::SkipTurn},
        {KK_Sig::StartStandby, &kStandbyLost, &L::StartLink},
        {KK_Sig::StartActive, &kActiveLost, &L::StartLink},
        {KK_Sig::StartWatchedStandby, &kWatchedStandbyLost, &L::StartLink},
        {KK_Sig::StartWatchedActive, &kWatchedActiveLost, &L::StartLink},
        {KK_Frame::Ack, &kStopped, &L::Discard},
        {KK_Frame::Data, &kStopped, &L::Discard},
        {KK_Frame::MultiData, &kStopped, &L::Discard},
        {KK_Frame::MultiRead, &kStopped, &L::Discard},
        {KK_Frame::MultiWrite, &kStopped, &L::Discard},
        {KK_Frame::ReadRequest, &kStopped, &L::Discard},
        {KK_Frame::Probe, &kStopped, &L::Discard},
        {KK_Frame::Write, &kStopped, &L::Discard},
        {KK_Sig::Reset, &kStopped, &L::Discard},
    };
    // The watched states mirror the plain ones on the active side, with the same actions and
    // watched next states. A change to a row of the plain active tables usually needs its
    // counterpart here.
    static constexpr Row kWatchedActiveRows[] = {
        {KK_Sig::SendTurn, &kWatchedActiveCycle, &L::BeginCycle},
        {KK_Sig::SendTurnSingle, &kWatchedActiveCycle, &L::BeginCycle},
        {KK_Sig::TwinActiveBack, &kWatchedStandby, &L::YieldToTwin},
        {KK_Sig::TwinTakesOver, &kWatchedStandby, &L::StepBack},
        {KK_Sig::PeerLost, &kWatchedActiveLost, &L::EnterActiveLost},
        {KK_Sig::TwinState, &kWatchedActive, &L::NoteTwin},
        {KK_Sig::TwinQuery, &kWatchedActive, &L::AnswerTwinQuery},
        {KK_Sig::TwinActiveLost, &kWatchedActive, &L::TakeOver},
        {KK_Sig::TwinYields, &kWatchedActive, &L::NoteTwin},
        {KK_Sig::Reset, &kStopped, &L::Discard},
        {KK_Frame::Ack, &kWatchedActive, &L::OnAck},
        {KK_Frame::Data, &kWatchedActive, &L::OnData},
        {KK_Frame::MultiData, &kWatchedActive, &L::OnMultiData},
        {KK_Frame::MultiRead, &kWatchedActive, &L::OnMultiReadRequest},
        {KK_Frame::MultiWrite, &kWatchedActive, &L::OnMultiWriteRequest},
        {KK_Frame::ReadRequest, &kWatchedActive, &L::OnReadRequest},
        {KK_Frame::Probe, &kWatchedActive, &L::OnProbe},
        {KK_Frame::Write, &kWatchedActive, &L::OnWriteRequest},
        {KK_Frame::ProbeAnswer, &kWatchedActive, &L::ProbeSeen}, // note 1
    };
    static constexpr Row kWatchedActiveCycleRows[] = {
        {KK_Sig::LinkFailed, &kWatchedActiveLost, &L::EnterActiveLost},
        {KK_Sig::CycleDone, &kWatchedActive, &L::EndCycle},
        {KK_Sig::TwinActiveBack, &kWatchedStandby, &L::YieldToTwinInCycle},
        {KK_Sig::TwinTakesOver, &kWatchedStandby, &L::StepBackInCycle},
        {KK_Sig::ReplyTimeout, &kWatchedActiveCycle, &L::OnReplyTimeout},
        {KK_Frame::Ack, &kWatchedActiveCycle, &L::AckInCycle},
        {KK_Frame::Data, &kWatchedActiveCycle, &L::DataInCycle},
        {KK_Frame::MultiData, &kWatchedActiveCycle, &L::MultiDataInCycle},
        {KK_Frame::MultiWrite, &kWatchedActiveCycle, &L::MultiWriteInCycle},
        {KK_Frame::ProbeAnswer, &kWatchedActive, &L::ProbeAnswered},
        {KK_Frame::Write, &kWatchedActiveCycle, &L::WriteInCycle},
        {KK_Sig::TwinState, &kWatchedActiveCycle, &L::NoteTwin},
        {KK_Sig::TwinQuery, &kWatchedActiveCycle, &L::AnswerTwinQuery},
        {KK_Sig::TwinActiveLost, &kWatchedActiveCycle, &L::TakeOver},
        {KK_Sig::TwinYields, &kWatchedActiveCycle, &L::NoteTwin},
        {KK_Sig::Reset, &kStopped, &L::Discard},
        {KK_Frame::MultiRead, &kWatchedActiveCycle, &L::OnMultiReadRequest},
        {KK_Frame::ReadRequest, &kWatchedActiveCycle, &L::OnReadRequest},
        {KK_Frame::Probe, &kWatchedActiveCycle, &L::OnProbe},
    };
    static constexpr Row kWatchedActiveLostRows[] = {
        {KK_Sig::SendTurn, &kWatchedActiveLost, &L::ProbeAndCallTwin},
        {KK_Sig::SendTurnSingle, &kWatchedActiveLost, &L::Probe},
        {KK_Sig::TwinActiveBack, &kWatchedStandbyLost, &L::YieldToTwin},
        {KK_Sig::TwinTakesOver, &kWatchedStandbyLost, &L::StepBack},
        {KK_Sig::PeerSeen, &kWatchedActive, &L::PeerBack},
        {KK_Frame::Ack, &kWatchedActive, &L::PeerBack},
        {KK_Frame::Data, &kWatchedActive, &L::PeerBack},
        {KK_Frame::MultiData, &kWatchedActive, &L::PeerBack},
        {KK_Frame::MultiRead, &kWatchedActive, &L::MultiReadRequestBack},
        {KK_Frame::MultiWrite, &kWatchedActive, &L::MultiWriteRequestBack},
        {KK_Frame::ProbeAnswer, &kWatchedActive, &L::PeerBack},
        {KK_Frame::ReadRequest, &kWatchedActive, &L::ReadRequestBack},
        {KK_Frame::Write, &kWatchedActive, &L::WriteRequestBack},
        {KK_Sig::TwinState, &kWatchedActiveLost, &L::NoteTwin},
        {KK_Sig::TwinQuery, &kWatchedActiveLost, &L::AnswerTwinQuery},
        {KK_Sig::TwinActiveLost, &kWatchedActiveLost, &L::TakeOver},
        {KK_Sig::TwinYields, &kWatchedActiveLost, &L::NoteTwin},
        {KK_Sig::Reset, &kStopped, &L::Discard},
        {KK_Frame::Probe, &kWatchedActiveLost, &L::OnProbe},
    };
    // Unlike StandbyLost, an ordinary turn probes the peer here, so a watched standby link can
    // find its peer again by its own probes.
    static constexpr Row kWatchedStandbyLostRows[] = {
        {KK_Sig::SendTurn, &kWatchedStandbyLost, &L::Probe},
        {KK_Sig::SendTurnSingle, &kWatchedActiveLost, &L::Probe},
        {KK_Sig::PeerSeen, &kWatchedStandby, &L::StandbyPeerBack},
        {KK_Sig::TwinActiveLost, &kWatchedActiveLost, &L::TakeOver},
        {KK_Sig::TwinYields, &kWatchedActiveLost, &L::TakeOverOnYield},
        {KK_Frame::ProbeAnswer, &kWatchedStandby, &L::StandbyPeerBack},
        {KK_Sig::TwinState, &kWatchedStandbyLost, &L::NoteTwin},
        {KK_Sig::TwinActiveBack, &kWatchedStandbyLost, &L::NoteTwin},
        {KK_Sig::TwinTakesOver, &kWatchedStandbyLost, &L::NoteTwin},
        {KK_Sig::TwinQuery, &kWatchedStandbyLost, &L::AnswerTwinQuery},
        {KK_Sig::Reset, &kStopped, &L::Discard},
        {KK_Frame::Ack, &kWatchedStandbyLost, &L::OnAck},
        {KK_Frame::Data, &kWatchedStandbyLost, &L::OnData},
        {KK_Frame::MultiData, &kWatchedStandbyLost, &L::OnMultiData},
        {KK_Frame::MultiRead, &kWatchedStandbyLost, &L::OnMultiReadRequest},
        {KK_Frame::MultiWrite, &kWatchedStandbyLost, &L::OnMultiWriteRequest},
        {KK_Frame::ReadRequest, &kWatchedStandbyLost, &L::OnReadRequest},
        {KK_Frame::Probe, &kWatchedStandbyLost, &L::OnProbe},
        {KK_Frame::Write, &kWatchedStandbyLost, &L::OnWriteRequest},
    };
    // LinkFailed needs a row although no turn is open here: WatchTimeout raises it after the
    // ReplyTimeout row has already moved the link from the cycle state to this one. Without the
    // row, a third silent probe would not make the link lost.
    static constexpr Row kWatchedStandbyRows[] = {
        {KK_Sig::LinkFailed, &kWatchedStandbyLost, &L::WatchedStandbyFailed},
        {KK_Sig::SendTurn, &kWatchedStandbyCycle, &L::BeginWatchCycle},
        {KK_Sig::SendTurnSingle, &kWatchedActiveCycle, &L::BeginCycle},
        {KK_Sig::PeerLost, &kWatchedStandbyLost, &L::EnterStandbyLost},
        {KK_Sig::TwinActiveLost, &kWatchedActive, &L::TakeOver},
        {KK_Sig::TwinYields, &kWatchedActive, &L::TakeOverOnYield},
        {KK_Sig::TwinState, &kWatchedStandby, &L::NoteTwin},
        {KK_Sig::TwinActiveBack, &kWatchedStandby, &L::NoteTwin},
        {KK_Sig::TwinTakesOver, &kWatchedStandby, &L::NoteTwin},
        {KK_Sig::TwinQuery, &kWatchedStandby, &L::AnswerTwinQuery},
        {KK_Sig::Reset, &kStopped, &L::Discard},
        {KK_Frame::Ack, &kWatchedStandby, &L::OnAck},
        {KK_Frame::Data, &kWatchedStandby, &L::OnData},
        {KK_Frame::MultiData, &kWatchedStandby, &L::OnMultiData},
        {KK_Frame::MultiRead, &kWatchedStandby, &L::OnMultiReadRequest},
        {KK_Frame::MultiWrite, &kWatchedStandby, &L::OnMultiWriteRequest},
        {KK_Frame::ReadRequest, &kWatchedStandby, &L::OnReadRequest},
        {KK_Frame::Probe, &kWatchedStandby, &L::OnProbe},
        {KK_Frame::Write, &kWatchedStandby, &L::OnWriteRequest},
        {KK_Frame::ProbeAnswer, &kWatchedStandby, &L::ProbeSeen}, // note 1
    };
    // The open turn of a standby watcher, which consists of a probe at most. The first time-outs
    // return to WatchedStandby instead of staying here, since there is no further order to go on
    // with.
    static constexpr Row kWatchedStandbyCycleRows[] = {
        {KK_Sig::LinkFailed, &kWatchedStandbyLost, &L::WatchedStandbyFailed},
        {KK_Sig::CycleDone, &kWatchedStandby, &L::EndCycle},
        {KK_Sig::TwinActiveLost, &kWatchedActive, &L::TakeOverInCycle},
        {KK_Sig::TwinYields, &kWatchedActive, &L::TakeOverOnYieldInCycle},
        {KK_Sig::ReplyTimeout, &kWatchedStandby, &L::WatchTimeout},
        {KK_Frame::ProbeAnswer, &kWatchedStandby, &L::ProbeAnswered},
        {KK_Sig::TwinState, &kWatchedStandbyCycle, &L::NoteTwin},
        {KK_Sig::TwinActiveBack, &kWatchedStandbyCycle, &L::NoteTwin},
        {KK_Sig::TwinTakesOver, &kWatchedStandbyCycle, &L::NoteTwin},
        {KK_Sig::TwinQuery, &kWatchedStandbyCycle, &L::AnswerTwinQuery},
        {KK_Sig::Reset, &kStopped, &L::Discard},
        {KK_Frame::Ack, &kWatchedStandbyCycle, &L::OnAck},
        {KK_Frame::Data, &kWatchedStandbyCycle, &L::OnData},
        {KK_Frame::MultiData, &kWatchedStandbyCycle, &L::OnMultiData},
        {KK_Frame::MultiRead, &kWatchedStandbyCycle, &L::OnMultiReadRequest},
        {KK_Frame::MultiWrite, &kWatchedStandbyCycle, &L::OnMultiWriteRequest},
        {KK_Frame::ReadRequest, &kWatchedStandbyCycle, &L::OnReadRequest},
        {KK_Frame::Probe, &kWatchedStandbyCycle, &L::OnProbe},
        {KK_Frame::Write, &kWatchedStandbyCycle, &L::OnWriteRequest},
    };

    // Indexed by the value of KK_LinkState, which is how StateTable finds a table.
    static const TOF_State<L>* const kAll[KK_KovaLink::STATE_COUNT];
};

// The second argument is what GetState casts back to KK_LinkState. It has to equal both the
// enumerator's value and the table's place in kAll; with a wrong number the machine would run one
// state's table while the queries report another.
const TOF_State<L> KK_LinkStates::kActive(kActiveRows, 0);
const TOF_State<L> KK_LinkStates::kActiveCycle(kActiveCycleRows, 1);
const TOF_State<L> KK_LinkStates::kActiveLost(kActiveLostRows, 2);
const TOF_State<L> KK_LinkStates::kStandbyLost(kStandbyLostRows, 3);
const TOF_State<L> KK_LinkStates::kStandby(kStandbyRows, 4);
const TOF_State<L> KK_LinkStates::kStopped(kStoppedRows, 5);
const TOF_State<L> KK_LinkStates::kWatchedActive(kWatchedActiveRows, 6);
const TOF_State<L> KK_LinkStates::kWatchedActiveCycle(kWatchedActiveCycleRows, 7);
const TOF_State<L> KK_LinkStates::kWatchedActiveLost(kWatchedActiveLostRows, 8);
const TOF_State<L> KK_LinkStates::kWatchedStandbyLost(kWatchedStandbyLostRows, 9);
const TOF_State<L> KK_LinkStates::kWatchedStandby(kWatchedStandbyRows, 10);
const TOF_State<L> KK_LinkStates::kWatchedStandbyCycle(kWatchedStandbyCycleRows, 11);
// The order follows the numbers given above, 0 for kActive up to 11 for kWatchedStandbyCycle. A
// new state needs its table, its number and its place here together.
const TOF_State<L>* const KK_LinkStates::kAll[KK_KovaLink::STATE_COUNT] = {
    &kActive,         &kActiveCycle,        &kActiveLost,        &kStandbyLost,
    &kStandby,        &kStopped,            &kWatchedActive,     &kWatchedActiveCycle,
    &kWatchedActiveLost, &kWatchedStandbyLost, &kWatchedStandby, &kWatchedStandbyCycle,
};

namespace {


// Source lines of the reports (the first report value).
constexpr uint32_t kLineCycleLimit = 1224;
// Fixed values, so a report keeps its first number when lines of this file move. The report of a
// dropped answer copy in TakesAnswer is the exception and passes __LINE__.
constexpr uint32_t kLineReadVersion = 1475;
constexpr uint32_t kLineReadNoRoom = 1521;
constexpr uint32_t kLineRangesNoRoom = 1536;
constexpr uint32_t kLineReadKindQueued = 1543;
constexpr uint32_t kLineReadTwice = 1551;
constexpr uint32_t kLineWriteAnswerRefused = 1626;
constexpr uint32_t kLineWriteAnswerUnknown = 1638;
constexpr uint32_t kLineWriteRefused = 1665;
constexpr uint32_t kLineWriteRangesRefused = 1677;
constexpr uint32_t kLineWriteKind = 1683;
constexpr uint32_t kLineWriteVersion = 1730;
constexpr uint32_t kLineAckNoRoom = 1744;
constexpr uint32_t kLineDataUnknown = 1874;
constexpr uint32_t kLineDataRefused = 1880;
constexpr uint32_t kLineAckUnknown = 1962;
constexpr uint32_t kLineNoReply = 2036;
constexpr uint32_t kLineReplyLimit = 2059;
constexpr uint32_t kLineProbeNoBlock = 2519;
constexpr uint32_t kLineProbeNoRoom = 2538;
constexpr uint32_t kLinePeerBack = 2697;
constexpr uint32_t kLineStandbyBack = 2725;
[[maybe_unused]] constexpr uint32_t kLineReadRefused = 2812;
constexpr uint32_t kLineReadLength = 2835;
constexpr uint32_t kLineReadKind = 2843;
constexpr uint32_t kLineMultiAnswerRefused = 3986;
constexpr uint32_t kLineMultiAnswerUnknown = 4000;
constexpr uint32_t kLineMultiWriteKind = 4091;
constexpr uint32_t kLineMultiReadVersion = 4367;
constexpr uint32_t kLineMultiDataUnknown = 4504;
constexpr uint32_t kLineMultiDataRefused = 4511;


// The largest data answer: one body less the data frame's own fields.
constexpr uint32_t kMaxDataAnswer = MsgHead::kMaxBody - 8;

// A 51041 request's status: written, refused, unknown kind, other data
// version.
constexpr uint16_t kStatusWritten = 0;
// Covers both data the dictionary does not take and a write frame that could not be decoded.
constexpr uint16_t kStatusRefused = 2;
constexpr uint16_t kStatusBadKind = 3;
// Also the status with which read and multi read requests of another major version are refused in
// mode 1.
constexpr uint16_t kStatusVersion = 7;

// One timer for all links, made on first use. A second link that started it would disturb the wait
// of the first, which is why waiting is tied to the one open turn.
WB_WinAppTimer& ReplyTimer()
{
    // Never destroyed: it outlives every link; StopReplyTimer disarms it.
    static WB_WinAppTimer* timer = new WB_WinAppTimer();
    return *timer;
}

// Tests the bit of value 2, so modes 2 and 3 give true and modes 0, 1 and 4 give false. While it
// is true no twin notes go out, the twin's flag is disregarded and IsConnected reports true in any
// state.
bool AloneOrStopped()
{
    return (gKKControl.operatingMode.load() & 2u) != 0;
}


void Report(uint32_t event, uint32_t severity, uint32_t line, uint32_t a = 0, uint32_t b = 0,
            uint32_t c = 0)
{
    DiagSysLog::Report(event, severity, line, a, b, c);
}

} // namespace

// Engine

const TOF_State<KK_KovaLink>& KK_KovaLink::StateTable(KK_LinkState state)
{
    // The modulo keeps a value past the last state inside the array: 12 would give kAll[0], the
    // Active table, instead of a read behind its end.
    return *KK_LinkStates::kAll[static_cast<uint16_t>(state) % STATE_COUNT];
}

KK_LinkState KK_KovaLink::GetState() const
{
    return static_cast<KK_LinkState>(iMachine.current->GetNumber());
}

void KK_KovaLink::SetStateForTest(KK_LinkState state)
{
    // Serving is looked at on both sides of the change, as in Trigger, so a jump made by a test is
    // noticed like a real transition. No action runs, and counters, timer and cycle flags stay as
    // they were.
    NoteServing();
    iMachine.current = &StateTable(state);
    NoteServing();
}

bool KK_KovaLink::IsStopped() const
{
    return GetState() == KK_LinkState::Stopped;
}

// The single entry for signals and frames, and re-entrant: actions call it again for CycleDone,
// LinkFailed or Reset. The message passes to the action, which frees it, so a caller must not use
// it afterwards.
void KK_KovaLink::Trigger(uint32_t signal, OseBaseMessage** msg)
{
    if (gSpy)
        gSpy(*this, signal);
    // The operating mode and the twin change outside the machine: serving
    // is looked at before the signal too.
    NoteServing();
    // A twin's turn note has no row in the tables; it is taken in whatever state the link is and
    // changes none.
    if (signal == KK_Sig::TwinTurn)
        TakeTurnNote(msg);
    else
        iMachine.current->Trigger(signal, msg, iMachine);
    NoteServing();
}

void KK_KovaLink::ForgetTurnSource(KK_KovaLink& link, uint16_t pool)
{
    link.Dictionary().ForgetPeer(pool);
}

// Goes through the cyclic sources of the link's own orders and has the dictionary forget this peer
// for each pool they name. ForgetTurnSource is the callback that ForEachCyclicSource is handed for
// that.
void KK_KovaLink::ForgetPeer()
{
    for (const KK_OrderCell* cell = iClient.Head(); cell; cell = cell->next)
        cell->order->ForEachCyclicSource(*this, &KK_KovaLink::ForgetTurnSource);
}

// Takes ownership of the frame. Without a readable head there is no type to look up, so such a
// frame is freed here and does not reach the tables.
void KK_KovaLink::TriggerFrame(OseBaseMessage** frame)
{
    MsgHead head;
    if (!frame || !*frame ||
        KK_DecodeHead(Bytes(*frame), (*frame)->messageLength, head) != KOE_Decode::Ok) {
        Sys::FreeMsg(frame);
        return;
    }
    // The frame type is used directly as the signal. Frame types and signal numbers therefore
    // share one number space and must not overlap.
    Trigger(head.frameType, frame);
}

// Hands a twin's note to the link whose node id it carries. It returns false for a note that is
// null, too short or without a link, and the note is consumed in every case.
bool KK_KovaLink::RouteTwinNote(KK_Control& control, OseBaseMessage** note)
{
    if (!note || !*note || (*note)->messageLength < TWIN_NOTE_SIZE) {
        Sys::FreeMsg(note);
        return false;
    }
    uint32_t nodeId = 0;
    // Copied bytewise, since the field need not be aligned for a 32-bit read. NotifyTwin writes it
    // the same way, in the machine's own byte order.
    std::memcpy(&nodeId, Bytes(*note) + kNoteNodeAt, 4);
    // Held until the function returns, so it covers the action started by Trigger as well as the
    // lookup. Code reached from there runs under this read guard.
    auto guard = control.ReadGuard();
    KK_KovaLink* link = control.FindLink(nodeId);
    if (!link) {
        // A turn note is answered even when the link is unknown here; other notes for an unknown
        // node are just freed.
        if ((*note)->sig_no == KK_Sig::TwinTurn)
            AnswerTurnWithoutLink(note);
        Sys::FreeMsg(note);
        return false;
    }
    link->Trigger((*note)->sig_no, note);
    return true;
}

// Queries

bool KK_KovaLink::IsInActiveSet() const
{
    // These are the states in which the peer is reachable, standby ones included; NotifyTwin sends
    // the result to the twin as its flag. IsInConnectedState describes the same seven states by
    // listing the other five, so a new state has to be considered in both.
    switch (GetState()) {
    case KK_LinkState::Active:
    case KK_LinkState::ActiveCycle:
    case KK_LinkState::Standby:
    case KK_LinkState::WatchedActive:
    case KK_LinkState::WatchedActiveCycle:
    case KK_LinkState::WatchedStandby:
    case KK_LinkState::WatchedStandbyCycle:
        return true;
    default:
        return false;
    }
}

bool KK_KovaLink::IsInConnectedState() const
{
    switch (GetState()) {
    case KK_LinkState::Stopped:
    case KK_LinkState::ActiveLost:
    case KK_LinkState::StandbyLost:
    case KK_LinkState::WatchedActiveLost:
    case KK_LinkState::WatchedStandbyLost:
        return false;
    default:
        return true;
    }
}

bool KK_KovaLink::IsConnected() const
{
    // Without a running twin agreement the link counts as connected whatever its state, even when
    // it is stopped or lost.
    if (AloneOrStopped())
        return true;
    switch (GetState()) {
    case KK_LinkState::Active:
    case KK_LinkState::ActiveCycle:
    case KK_LinkState::WatchedActive:
    case KK_LinkState::WatchedActiveCycle:
        return true;
    case KK_LinkState::WatchedActiveLost:
        // A lost watched link on the active side still counts as connected unless the twin's last
        // note said that it reaches the peer. A plain ActiveLost link has no such exception and
        // falls to false.
        return iTwinFlag != 1;
    default:
        return false;
    }
}

bool KK_KovaLink::IsTwinActive() const
{
    // The flag 1 is what a twin sends from a state of IsInActiveSet, so it means that the twin
    // reaches the peer, possibly as standby.
    return !AloneOrStopped() && iTwinFlag == 1;
}

// The same number is used in two ways: in mode 1 as the wait for a probe's answer in milliseconds,
// in the other modes as a count of turns or probes. It depends on the state, so the value can
// change when the link becomes lost or comes back.
uint32_t KK_KovaLink::Limit() const
{
    switch (GetState()) {
    case KK_LinkState::ActiveLost:
    case KK_LinkState::StandbyLost:
    case KK_LinkState::WatchedActiveLost:
    case KK_LinkState::WatchedStandbyLost:
        return iStandbyLimit;
    default:
        return iOwnLimit;
    }
}

void KK_KovaLink::PeerLost()
{
    // Has rows in the four states that are reachable and outside a cycle. A link in an open turn
    // is lost through LinkFailed instead.
    Trigger(KK_Sig::PeerLost);
}

void KK_KovaLink::PeerEchoed()
{
    // Cleared before the signal because PeerSeen has rows in the four lost states alone. For a
    // link that is already up, this reset is what the echo brings about.
    iRetryCounter = 0;
    Trigger(KK_Sig::PeerSeen);
}

// Messages out: the twin, vantor, the protocol

void KK_KovaLink::NotifyTwin(uint32_t signal) const
{
    const uint32_t twin = gTwinProcessId.load();
    // Nothing is sent without a twin, so callers need not check for one before they notify.
    if (AloneOrStopped() || twin == 0)
        return;
    OseBaseMessage* note = Sys::AllocMsg(TWIN_NOTE_SIZE, signal);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(note);
    // The part behind the message head is cleared first; bytes that are not set below would
    // otherwise carry old memory contents to the twin.
    std::memset(bytes + sizeof(OseBaseMessage), 0, TWIN_NOTE_SIZE - sizeof(OseBaseMessage));
    const uint16_t length = TWIN_NOTE_SIZE;
    std::memcpy(bytes + kNoteLengthAt, &length, 2);
    std::memcpy(bytes + kNoteNodeAt, &iNodeId, 4);
    // Taken from the current state, so an action that notifies tells the twin about the state just
    // entered: after EnterStandbyLost the flag is 0, after StandbyPeerBack it is 1.
    bytes[kNoteFlagAt] = IsInActiveSet() ? 1 : 0;
    NLH_HSRLinkHandler::SendToRemote(&note, twin);
}

void KK_KovaLink::MarkTakeOver()
{
    // Only a twin that runs beside this instance can have served the peer.
    if (!AloneOrStopped() && gTwinProcessId.load() != 0)
        iFreshFrom = Dictionary().WriteClock();
}

void KK_KovaLink::StoreTwinFlag(const OseBaseMessage* note)
{
    // A missing or short note leaves the last known flag in place.
    if (note && note->messageLength >= TWIN_NOTE_SIZE)
        iTwinFlag = Bytes(note)[kNoteFlagAt];
}

void KK_KovaLink::SendToOpc(WB_MsgPtr block) const
{
    if (!block || gOPCProcessId == 0)
        return;
    // release() gives up the ownership held by the WB_MsgPtr; otherwise the message would be freed
    // at the end of the function although it has been sent.
    OseBaseMessage* msg = block.release();
    Sys::Send(&msg, Sys::CurrentThreadId(), gOPCProcessId);
}

void KK_KovaLink::ReportLinkState(uint32_t signal) const
{
    SendToOpc(KOE_Encode(KOD_LinkState{signal, iNodeId}));
}

void KK_KovaLink::ReportOrderFailed(uint16_t orderId, const KK_OrderBase* order) const
{
    KOD_OrderFailed failed;
    failed.linkId = iNodeId;
    failed.orderId = orderId;
    failed.cyclic = order && order->IsCyclic() ? 1 : 0;
    failed.busNumber = BusNumber();
    // Without an order the report still goes out, as not cyclic and with the kind 0xFFFF.
    failed.kind = order ? order->GetKind() : 0xFFFF;
    SendToOpc(KOE_Encode(failed));
}

void KK_KovaLink::ReportRefusedRead(uint16_t orderId)
{
    // The order stays and is sent again; vantor learns that its data did
    // not come, so that the values it holds are not shown as current.
    if (KK_OrderBase* order = iClient.Find(orderId)) {
        // A refusal is an answer all the same, so it ends the run of misses. An id that is no
        // longer queued changes nothing and is not reported to the OPC side.
        order->SetMisses(0);
        ReportOrderFailed(orderId, order);
    }
}

// Each turn must end here once, since the hook is what lets the turn go on elsewhere. With turns
// that end at once, the first and second call the hook directly at depths 0 and 1; the third finds
// depth 2, posts TurnEnded and starts again from 0. Without a protocol task id there is nowhere to
// post, so the hook is called directly at any depth.
void KK_KovaLink::EndNotice()
{
    if (gSyncDone) {
        gSyncDone = 0;
        const uint16_t depth = gSyncDepth;
        gSyncDepth = static_cast<uint16_t>(depth + 1);
        if (depth > 1 && depth < 0xFFFF && gKKKovaProtoProcessId != 0) {
            // The third turn end in a row without waiting goes through the
            // protocol task's queue, which bounds the recursion.
            gSyncDepth = 0;
            OseBaseMessage* posted = Sys::AllocMsg(sizeof(OseBaseMessage), KK_Sig::TurnEnded);
            Sys::Send(&posted, Sys::CurrentThreadId(), gKKKovaProtoProcessId);
            return;
        }
    } else {
        gSyncDepth = 0;
    }
    if (gTurnEnded)
        gTurnEnded(gTurnEndedContext);
}

// The reply timer

void KK_KovaLink::BindReplyTimer(uint32_t taskId)
{
    WB_WinAppTimer& timer = ReplyTimer();
    // A timer that is already bound is released first, so that its time-outs go to the new task
    // and not to the former one.
    if (timer.GetTargetTask() != 0)
        timer.Release();
    timer.Create(taskId);
}

bool KK_KovaLink::IsReplyTimeout(const OseBaseMessage* msg)
{
    return ReplyTimer().IsOwnTimeout(msg);
}

void KK_KovaLink::StopReplyTimer()
{
    // A target task of 0 means that the timer was never created; this makes the call allowed for
    // links that never waited.
    if (ReplyTimer().GetTargetTask() != 0)
        ReplyTimer().Stop();
}

void KK_KovaLink::StartReplyTimer(uint32_t ms)
{
    WB_WinAppTimer& timer = ReplyTimer();
    // If no task was bound before, the calling thread becomes the receiver, so that thread must be
    // one that handles ReplyTimeout. The node id in the message names the link that waits.
    if (timer.GetTargetTask() == 0)
        timer.Create(Sys::CurrentThreadId());
    timer.Start(ms, false, KK_Sig::ReplyTimeout, iNodeId, 0);
}

// The turn

void KK_KovaLink::SendNext()
{
    // Goes on from the cursors of the two queues, the peer's answers before the link's own orders,
    // and is called again after each answer in mode 1. It must not reset the cursors: a resumed
    // turn would then start over with the orders it has already sent. When both queues are
    // through, CycleDone ends the turn.
    iAwaitedId = 0;
    for (KK_OrderQueue* queue : {&iAnswer, &iClient}) {
        while (KK_OrderBase* order = queue->AtCursor()) {
            // The cycle modes wait for no answer: a cyclic order that went
            // out the limit's number of times without one loses the link
            // (note 4).
            const bool counted = iMode != 1 && queue == &iClient && order->IsCyclic();
            // The misses are kept in a byte and stop at 255, so a larger limit is cut to 255, or
            // it could never be reached. With a limit of 3 an unanswered order goes out three
            // times, and the link fails when the order comes up a fourth time.
            if (counted && order->GetMisses() >= std::min<uint32_t>(Limit(), UINT8_MAX)) {
                Report(KK_Event::LinkLimit, DIAG_WARN, kLineReplyLimit, iNodeId, order->GetId(),
                       order->GetMisses());
                // Set before the trigger, because the lost action ends the turn and EndNotice
                // reads the flag there.
                gSyncDone = 1;
                Trigger(KK_Sig::LinkFailed);
                return;
            }
            const int result = order->Execute(*this, 0);
            // 1 means the order is finished and leaves the queue. 2 and 3 mean that a request went
            // out which wants an answer; with other results the order stays queued and the turn
            // simply moves on.
            if (result == 1) {
                queue->RemoveAtCursor();
                continue;
            }
            // Moved on before the wait, so that the next call begins with the following order.
            // Otherwise an answer or a time-out in mode 1 would lead to the same order being sent
            // again.
            queue->Advance();
            if (result != 2 && result != 3)
                continue;
            iAwaitedId = order->GetId();
            // Opens the order for exactly one answer. TakesAnswer clears the mark when the answer
            // comes and drops whatever arrives without it.
            order->SetAsked(true);
            if (iMode == 1) {
                StartReplyTimer(iOwnLimit);
                // The turn stays open here. AckInCycle and its siblings, or OnReplyTimeout, call
                // SendNext again.
                return;
            }
            // The number of requests still without an answer in the cycle modes. Each accepted
            // answer lowers it, and BeginCycle looks at what remains in the next turn.
            ++iSentCount;
            if (counted && order->GetMisses() < UINT8_MAX)
                order->SetMisses(static_cast<uint8_t>(order->GetMisses() + 1));
        }
    }
    Trigger(KK_Sig::CycleDone);
}

// Sends each queued answer once and removes it whatever Execute returns, unlike SendNext, which
// keeps an order that is not finished. The cursor is reset before and after, so the queue is left
// ready for a new turn.
void KK_KovaLink::FlushAnswers()
{
    iAnswer.ResetCursor();
    while (KK_OrderBase* order = iAnswer.AtCursor()) {
        order->Execute(*this, 0);
        iAnswer.RemoveAtCursor();
    }
    iAnswer.ResetCursor();
}

void KK_KovaLink::SendProbe()
{
    KK_ShortFrame probe;
    probe.type = KK_Frame::Probe;
    probe.id = KK_Frame::OwnProbeId;
    SendFrame(KK_Encode(Route(), probe));
}

// Decides what a turn does: give the link up, stay silent, repeat owed answers, probe, or send.
// For mode 2 and a limit of 3: if an answer is missing, the next turn sets the counter to 1 and
// flushes, the two after it raise it to 2 and 3 while sending as usual, and the one after that
// fails the link. A frame from the peer clears the counter in between.
void KK_KovaLink::BeginCycle(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // Alone, what the twin once said no longer holds. With a twin the query goes out each turn
    // until one of its notes brings the flag.
    if (AloneOrStopped())
        iTwinFlag = TWIN_UNKNOWN;
    else if (iTwinFlag == TWIN_UNKNOWN)
        NotifyTwin(KK_Sig::TwinQuery);
    // Mode 1 has its time-outs for this, handled in OnReplyTimeout.
    if (iMode != 1) {
        const uint32_t limit = Limit();
        if (iRetryCounter >= limit) {
            Report(KK_Event::LinkLimit, DIAG_WARN, kLineCycleLimit, iNodeId, iRetryCounter);
            // The turn ends inside this call, and the lost action reaches EndNotice, so the flag
            // has to be set first.
            gSyncDone = 1;
            Trigger(KK_Sig::LinkFailed);
            return;
        }
        if (iRetryCounter > 0) {
            ++iRetryCounter;
            // While answers are missing, mode 3 counts turns without sending anything new; the
            // other cycle modes continue below with a normal turn.
            if (iMode == 3) {
                gSyncDone = 1;
                Trigger(KK_Sig::CycleDone);
                return;
            }
        } else if (iSentCount > 0) {
            // Answers of the last turn are missing: what is owed goes out
            // once more, and this turn sends nothing else.
            iRetryCounter = 1;
            FlushAnswers();
            gSyncDone = 1;
            Trigger(KK_Sig::CycleDone);
            return;
        }
    }
    // A standby link given a single turn serves from here on.
    NoteServing();
    iAnswer.ResetCursor();
    iClient.ResetCursor();
    // With nothing queued there is no order whose answer would show that the peer is alive, so the
    // turn serves for watching it with probes.
    if (iAnswer.GetCount() == 0 && iClient.GetCount() == 0) {
        BeginWatchCycle(nullptr);
        return;
    }
    iSentCount = 0;
    iAwaitedId = 0;
    // Must stand before SendNext, which can run to the end of the turn and have EndCycle clear it
    // again. Set afterwards, it would mark a finished turn as busy.
    gCycleBusy = 1;
    SendNext();
}

// Counts turns and sends a probe when the period is full: every 5th call in mode 1, every limit
// times 5 in the other modes, so every 20th for a limit of 4. Turns in between end at once. It is
// reached from BeginCycle without queued orders and directly from a watched standby link's turn.
void KK_KovaLink::BeginWatchCycle(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    const uint32_t limit = Limit();
    const uint32_t period = iMode == 1 ? 5 : limit * 5;
    ++iProbeDivider;
    if (iProbeDivider >= period) {
        iProbeDivider = 0;
        SendProbe();
        const KK_LinkState state = GetState();
        const bool active = state == KK_LinkState::Active || state == KK_LinkState::ActiveCycle ||
                            state == KK_LinkState::WatchedActive ||
                            state == KK_LinkState::WatchedActiveCycle;
        // Of the states that get here, the one not counted as active is WatchedStandbyCycle. Such
        // a link on bus 2 repeats with each probe that it leaves the peer to the twin.
        if (BusNumber() == 2 && !active &&
            (iTwinFlag == 1 || state != KK_LinkState::WatchedActiveLost))
            NotifyTwin(KK_Sig::TwinYields);
        if (iMode == 1) {
            // The turn stays open with gCycleBusy and iAwaitedId untouched. ProbeAnswered, a
            // time-out or a twin note ends the wait.
            StartReplyTimer(limit);
            return;
        }
        // Probes without an answer count towards the limit in the cycle modes. On a standby
        // watcher the counter rises by one per probe, so a limit of 3 fails at the fourth; on an
        // active link BeginCycle also raises it in every turn after the first unanswered probe.
        if (iRetryCounter >= limit) {
            gSyncDone = 1;
            Trigger(KK_Sig::LinkFailed);
            return;
        }
        ++iRetryCounter;
    }
    gSyncDone = 1;
    Trigger(KK_Sig::CycleDone);
}

// The turn of a lost link. Nothing is waited for: an answer arrives later as a frame and finds its
// row in the lost state. EndNotice is called directly because the lost states have no row for
// CycleDone.
void KK_KovaLink::Probe(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    uint32_t period = 5;
    if (iMode != 1) {
        iSentCount = 0;
        // Requests that arrive while the link is lost still queue their answers in the cycle
        // modes, and this is where they go out. Mode 1 answers at once and queues none.
        FlushAnswers();
        // In a lost state Limit() gives the standby limit, so the probe period here can differ
        // from that of a connected link.
        period = Limit() * 5;
    }
    ++iProbeDivider;
    if (iProbeDivider >= period) {
        iProbeDivider = 0;
        SendProbe();
    }
    gSyncDone = 1;
    gCycleBusy = 0;
    iAwaitedId = 0;
    EndNotice();
}

void KK_KovaLink::ProbeAndCallTwin(OseBaseMessage** msg)
{
    // The divider passes through 1 once in a probe period, so the twin is asked to take over once
    // per period and not in every turn.
    if (iProbeDivider == 1)
        NotifyTwin(KK_Sig::TwinActiveLost);
    Probe(msg);
}

// A turn that sends nothing must still be ended with a notice; otherwise whoever gave it would
// wait for its end.
void KK_KovaLink::SkipTurn(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    gSyncDone = 1;
    gCycleBusy = 0;
    iAwaitedId = 0;
    EndNotice();
}

void KK_KovaLink::EndCycle(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    gCycleBusy = 0;
    iAwaitedId = 0;
    EndNotice();
}

// Three time-outs in a row lose the link: the first sets the counter to 1, the second to 2, the
// third finds 2 and fails. Before that, the turn is not given up but goes on with the order after
// the silent one.
void KK_KovaLink::OnReplyTimeout(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // False after a probe, as no order is awaited then. Only the counter is raised in that case,
    // and SendNext goes on with whatever is queued.
    const bool awaited = gCycleBusy && iAwaitedId != 0;
    KK_OrderBase* clientOrder = awaited ? iClient.Find(iAwaitedId) : nullptr;
    // An answer to another order clears the retry counter, so a cyclic
    // order's own time-outs in a row count as well (note 4).
    const uint8_t misses = clientOrder && clientOrder->IsCyclic() ? clientOrder->GetMisses() : 0;
    if (iRetryCounter >= 2 || misses >= 2) {
        Report(KK_Event::LinkLimit, DIAG_WARN, kLineReplyLimit, iNodeId, iAwaitedId,
               std::max<uint32_t>(iRetryCounter, misses));
        Trigger(KK_Sig::LinkFailed);
        return;
    }
    ++iRetryCounter;
    Report(KK_Event::NoReply, DIAG_WARN, kLineNoReply, iNodeId, iAwaitedId, iRetryCounter);
    if (awaited) {
        const bool client = clientOrder != nullptr;
        // The id may belong to either queue; the client queue is asked first, and the result also
        // tells RemoveOrder which queue is meant.
        KK_OrderBase* order = client ? clientOrder : iAnswer.Find(iAwaitedId);
        if (order && !order->IsCyclic()) {
            // An order sent once leaves with its failure told (note 2).
            if (client) {
                ReportOrderFailed(iAwaitedId, order);
                if (order->GetKind() == KK_OrderKind::MultiWrite && gOPCProcessId != 0)
                    SendToOpc(KOE_Encode(KOD_DynOrderDone{iAwaitedId, BusNumber(), 0}));
            }
            // Comes after the failure reports, which still read the order.
            RemoveOrder(iAwaitedId, client);
        } else if (client) {
            // The order is cyclic here and stays queued. Its misses were 0 or 1 at this point, so
            // the value becomes 2 at most.
            clientOrder->SetMisses(static_cast<uint8_t>(misses + 1));
        }
    }
    SendNext();
}

// The row has already moved the link to WatchedStandby when this runs, so LinkFailed is looked up
// in that table. The first and second time-outs end the turn and raise the counter; the third
// loses the link.
void KK_KovaLink::WatchTimeout(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iRetryCounter >= 2) {
        Trigger(KK_Sig::LinkFailed);
        return;
    }
    ++iRetryCounter;
    gCycleBusy = 0;
    iAwaitedId = 0;
    EndNotice();
}

// The row leaves the cycle state, so the turn has to be closed here. The timer is stopped as well,
// or its time-out would still arrive after the turn is over.
void KK_KovaLink::ProbeAnswered(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    gCycleBusy = 0;
    iAwaitedId = 0;
    iRetryCounter = 0;
    if (iMode == 1)
        StopReplyTimer();
    // gSyncDone is not set: the turn ended after a wait, which starts the count of immediate turn
    // ends at 0 again.
    EndNotice();
}

void KK_KovaLink::ProbeSeen(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iMode != 1)
        iRetryCounter = 0;
}

// Runs in the lost state that the start signal chose. Without an own address the link cannot talk
// to the peer, so Reset takes it back to Stopped straight away.
void KK_KovaLink::StartLink(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iTwinFlag = TWIN_UNKNOWN;
    iRetryCounter = 0;
    iSentCount = 0;
    if (!HasOwnAddress())
        Trigger(KK_Sig::Reset);
}

void KK_KovaLink::Discard(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

// Lost and found

void KK_KovaLink::EnterActiveLost(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // The peer found again starts every order's count afresh.
    for (const KK_OrderCell* cell = iClient.Head(); cell; cell = cell->next)
        cell->order->SetMisses(0);
    iAwaitedId = 0;
    gCycleBusy = 0;
    // The twin is called at once; ProbeAndCallTwin repeats the call during the following turns for
    // as long as the link stays lost.
    if (HasOtherAddress())
        NotifyTwin(KK_Sig::TwinActiveLost);
    EndNotice();
    ReportLinkState(KOE_Sig::LinkDead);
}

// PeerLost reaches a standby link outside a turn, so no turn has to be ended here.
// WatchedStandbyFailed makes the same reports for a failed probe and closes the turn that sent it.
void KK_KovaLink::EnterStandbyLost(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    NotifyTwin(KK_Sig::TwinState);
    ReportLinkState(KOE_Sig::LinkDeadStandby);
}

void KK_KovaLink::WatchedStandbyFailed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    NotifyTwin(KK_Sig::TwinState);
    ReportLinkState(KOE_Sig::LinkDeadStandby);
    gCycleBusy = 0;
    iAwaitedId = 0;
    EndNotice();
}

// Takes the frame as a sign of life and frees it unread. The counters are cleared because requests
// from before the loss will get no more answers that count.
void KK_KovaLink::PeerBack(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iRetryCounter = 0;
    iSentCount = 0;
    // While the peer was lost the twin may have taken it over.
    MarkTakeOver();
    Report(KK_Event::LinkBack, DIAG_WARN, kLinePeerBack, iNodeId);
    // An active twin reacts to this note with YieldToTwin, so the side that has the peer back
    // becomes the serving one again.
    NotifyTwin(KK_Sig::TwinActiveBack);
    ReportLinkState(KOE_Sig::LinkActive);
}

// No take-over mark here, as the link remains standby and does not begin to serve the peer.
void KK_KovaLink::StandbyPeerBack(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iRetryCounter = 0;
    iSentCount = 0;
    Report(KK_Event::LinkBack, DIAG_WARN, kLineStandbyBack, iNodeId);
    NotifyTwin(KK_Sig::StandbyBack);
    ReportLinkState(KOE_Sig::LinkActiveStandby);
}

void KK_KovaLink::ReadRequestBack(OseBaseMessage** msg)
{
    // The request is served first, since PeerBack frees the frame it is given. For the two write
    // variants this also puts the peer's data into the dictionary before MarkTakeOver reads the
    // write clock.
    OnReadRequest(msg);
    PeerBack(nullptr);
}

void KK_KovaLink::WriteRequestBack(OseBaseMessage** msg)
{
    OnWriteRequest(msg);
    PeerBack(nullptr);
}

void KK_KovaLink::MultiReadRequestBack(OseBaseMessage** msg)
{
    OnMultiReadRequest(msg);
    PeerBack(nullptr);
}

void KK_KovaLink::MultiWriteRequestBack(OseBaseMessage** msg)
{
    OnMultiWriteRequest(msg);
    PeerBack(nullptr);
}

// The twin agreement

void KK_KovaLink::NoteTwin(OseBaseMessage** msg)
{
    StoreTwinFlag(msg ? *msg : nullptr);
    Sys::FreeMsg(msg);
}

void KK_KovaLink::AnswerTwinQuery(OseBaseMessage** msg)
{
    // A query carries the asking side's own flag, so it is stored before the reply goes out.
    NoteTwin(msg);
    NotifyTwin(KK_Sig::TwinState);
}

// Answers a twin that has the peer back. TwinYields lets a standby twin take over; an active one
// just notes it.
void KK_KovaLink::YieldToTwin(OseBaseMessage** msg)
{
    NoteTwin(msg);
    NotifyTwin(KK_Sig::TwinYields);
}

void KK_KovaLink::YieldToTwinInCycle(OseBaseMessage** msg)
{
    NoteTwin(msg);
    iAwaitedId = 0;
    gCycleBusy = 0;
    // The wait belongs to a turn that ends here. A later time-out would find no row in the standby
    // state.
    StopReplyTimer();
    NotifyTwin(KK_Sig::TwinYields);
    EndNotice();
}

// The twin has already taken over when this note comes, so the reply is a plain state and no
// invitation to take over.
void KK_KovaLink::StepBack(OseBaseMessage** msg)
{
    NoteTwin(msg);
    NotifyTwin(KK_Sig::TwinState);
}

void KK_KovaLink::StepBackInCycle(OseBaseMessage** msg)
{
    NoteTwin(msg);
    StopReplyTimer();
    NotifyTwin(KK_Sig::TwinState);
    EndNotice();
}

// Used when the twin has lost the peer, by a standby link that becomes active and by an active one
// that confirms its role. TwinTakesOver makes a twin on the active side step back, so that two
// sides do not serve the peer together.
void KK_KovaLink::TakeOver(OseBaseMessage** msg)
{
    NoteTwin(msg);
    if (HasOwnAddress()) {
        iRetryCounter = 0;
        MarkTakeOver();
        NotifyTwin(KK_Sig::TwinTakesOver);
    } else {
        // Without an own address this side cannot reach the peer. It hands the role back and
        // stops, although the row had already moved it to an active state.
        NotifyTwin(KK_Sig::TwinYields);
        Trigger(KK_Sig::Reset);
    }
}

void KK_KovaLink::TakeOverInCycle(OseBaseMessage** msg)
{
    // The timer belongs to the probe of the watch turn, which the take-over cuts short; EndNotice
    // below then ends that turn.
    StopReplyTimer();
    TakeOver(msg);
    EndNotice();
}

// Differs from TakeOver in the reply: the twin has given the peer up by itself, so it needs the
// new state and no request to step back.
void KK_KovaLink::TakeOverOnYield(OseBaseMessage** msg)
{
    NoteTwin(msg);
    if (HasOwnAddress()) {
        iRetryCounter = 0;
        MarkTakeOver();
        NotifyTwin(KK_Sig::TwinState);
    } else {
        NotifyTwin(KK_Sig::TwinYields);
        Trigger(KK_Sig::Reset);
    }
}

void KK_KovaLink::TakeOverOnYieldInCycle(OseBaseMessage** msg)
{
    StopReplyTimer();
    TakeOverOnYield(msg);
    EndNotice();
}

// Answers to the link's own orders

bool KK_KovaLink::TakesAnswer(KK_OrderBase& order, OseBaseMessage** msg)
{
    MsgHead head;
    KK_DecodeHead(Bytes(*msg), (*msg)->messageLength, head);
    if (order.IsAsked() && order.AnsweredBy(head.frameType)) {
        order.SetAsked(false);
        return true;
    }
    Sys::FreeMsg(msg);
    const Sys_SourceLog::Note note =
        gAnswerCopies.Drop(iAddress1, "Answer without an open request dropped,",
                           "node " + std::to_string(iNodeId) + ", order " + std::to_string(order.GetId()) +
                               ", type " + std::to_string(head.frameType));
    // The log decides which drops are reported and how many came since the last report; that count
    // is cut to 32 bits for the report value.
    if (note.log)
        Report(KK_Event::AnswerCopy, DIAG_WARN, __LINE__, iNodeId, order.GetId(),
               static_cast<uint32_t>(std::min<uint64_t>(note.since, UINT32_MAX)));
    return false;
}

// Finishes an own order with its answer. A cyclic order stays queued for its next turn; any other
// is removed once answered, even if its answer was not accepted.
void KK_KovaLink::TakeClientAnswer(uint16_t orderId, OseBaseMessage** msg, uint32_t notFoundLine)
{
    KK_OrderBase* order = iClient.Find(orderId);
    if (!order) {
        Report(KK_Event::OrderNotFound, DIAG_ERR, notFoundLine, iNodeId, orderId);
        Sys::FreeMsg(msg);
        return;
    }
    // Stands before the counters, so that a duplicate cannot lower the number of open requests a
    // second time.
    if (!TakesAnswer(*order, msg))
        return;
    // Mode 1 does not count its requests, so the number can be 0 here and must not wrap below it.
    if (iSentCount > 0)
        --iSentCount;
    order->SetMisses(0);
    if (!order->TakeAnswer(*this, msg))
        ReportOrderFailed(orderId, order);
    Sys::FreeMsg(msg);
    // Last step, because the reports and the answer above still use the order.
    if (!order->IsCyclic())
        RemoveOrder(orderId, true);
}

// The counterpart of TakeClientAnswer for own writes, whose answers come in write frames with a
// non-zero answer word. A refusal is also reported with that word.
void KK_KovaLink::TakeWriteAnswer(uint16_t orderId, uint16_t answerWord, OseBaseMessage** msg,
                                  uint32_t notFoundLine, uint32_t refusedLine)
{
    KK_OrderBase* order = iClient.Find(orderId);
    if (!order) {
        Report(KK_Event::OrderNotFound, DIAG_ERR, notFoundLine, iNodeId, orderId, answerWord);
        Sys::FreeMsg(msg);
        return;
    }
    if (!TakesAnswer(*order, msg))
        return;
    if (iSentCount > 0)
        --iSentCount;
    order->SetMisses(0);
    if (!order->TakeAnswer(*this, msg)) {
        Report(KK_Event::AnswerRefused, DIAG_WARN, refusedLine, iNodeId, answerWord);
        ReportOrderFailed(orderId, order);
    }
    Sys::FreeMsg(msg);
    if (!order->IsCyclic())
        RemoveOrder(orderId, true);
}

void KK_KovaLink::OnAck(OseBaseMessage** msg)
{
    // A frame that reached this handler came from the peer, so it clears the counter even when its
    // body cannot be decoded. The other frame handlers begin in the same way.
    iRetryCounter = 0;
    KK_ShortFrame ack;
    if (KK_Decode(Bytes(*msg), (*msg)->messageLength, ack) != KOE_Decode::Ok) {
        Sys::FreeMsg(msg);
        return;
    }
    TakeClientAnswer(ack.id, msg, kLineAckUnknown);
}

void KK_KovaLink::OnData(OseBaseMessage** msg)
{
    iRetryCounter = 0;
    KK_DataFrame data;
    if (KK_Decode(Bytes(*msg), (*msg)->messageLength, data) != KOE_Decode::Ok) {
        Sys::FreeMsg(msg);
        return;
    }
    if (data.status != 0) {
        // A refusal answers the request as data would.
        KK_OrderBase* order = iClient.Find(data.orderId);
        // A refusal for an id that is no longer queued skips this check and is still reported; a
        // copy of a refusal already taken is freed and logged by TakesAnswer.
        if (order && !TakesAnswer(*order, msg))
            return;
        Report(KK_Event::PeerRefused, DIAG_ERR, kLineDataRefused, iNodeId, data.status);
        Sys::FreeMsg(msg);
        ReportRefusedRead(data.orderId);
        return;
    }
    TakeClientAnswer(data.orderId, msg, kLineDataUnknown);
}

void KK_KovaLink::OnMultiData(OseBaseMessage** msg)
{
    iRetryCounter = 0;
    KK_MultiFrame data;
    if (KK_Decode(Bytes(*msg), (*msg)->messageLength, data) != KOE_Decode::Ok) {
        Sys::FreeMsg(msg);
        return;
    }
    if (data.status != 0) {
        // A refusal answers the request as data would.
        KK_OrderBase* order = iClient.Find(data.orderId);
        if (order && !TakesAnswer(*order, msg))
            return;
        Report(KK_Event::PeerRefused, DIAG_ERR, kLineMultiDataRefused, iNodeId, data.status);
        Sys::FreeMsg(msg);
        ReportRefusedRead(data.orderId);
        return;
    }
    TakeClientAnswer(data.orderId, msg, kLineMultiDataUnknown);
}

// The order id at byte 36 of a frame, 0 when the frame is too short.
static uint16_t FrameOrderId(const OseBaseMessage* msg)
{
    // Read from the raw frame because the InCycle actions need the id after their handler has
    // freed the message. The bytes are big-endian: 0x01 0x2C gives 300. The result 0 matches no
    // awaited order.
    if (!msg || msg->messageLength < KK_FRAME_HEAD_SIZE + 2)
        return 0;
    const uint8_t* b = Bytes(msg) + KK_FRAME_HEAD_SIZE;
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

// Where the answer word of a write (51040) and of a multi write (51045) stands.
static constexpr uint32_t kWriteAnswerAt = 50;
static constexpr uint32_t kMultiWriteAnswerAt = 48;

// A 16-bit word of the frame body, 0 past the frame's end.
static uint16_t FrameWord(const OseBaseMessage* msg, uint32_t at)
{
    // A frame must hold both bytes of the word: the answer word at 50 needs at least 52 bytes.
    // Since 0 marks a request, a shorter frame is not taken for an answer.
    if (!msg || msg->messageLength < at + 2)
        return 0;
    const uint8_t* b = Bytes(msg) + at;
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

// Resumes a turn of mode 1 when the awaited order has been dealt with. An order sent once is gone
// from the queue by then and a cyclic one has its asked mark cleared; both pass the check below.
void KK_KovaLink::ContinueIfAwaited(uint16_t orderId)
{
    if (iAwaitedId == 0 || orderId != iAwaitedId)
        return;
    // A frame that did not answer the awaited request (a copy, another
    // type) leaves it open.
    if (const KK_OrderBase* order = iClient.Find(orderId); order && order->IsAsked())
        return;
    StopReplyTimer();
    SendNext();
}

void KK_KovaLink::AckInCycle(OseBaseMessage** msg)
{
    // The id has to be read before the handler, which consumes the frame.
    const uint16_t id = FrameOrderId(*msg);
    OnAck(msg);
    ContinueIfAwaited(id);
}

void KK_KovaLink::DataInCycle(OseBaseMessage** msg)
{
    const uint16_t id = FrameOrderId(*msg);
    OnData(msg);
    ContinueIfAwaited(id);
}

void KK_KovaLink::MultiDataInCycle(OseBaseMessage** msg)
{
    const uint16_t id = FrameOrderId(*msg);
    OnMultiData(msg);
    ContinueIfAwaited(id);
}

void KK_KovaLink::WriteInCycle(OseBaseMessage** msg)
{
    const uint16_t id = FrameOrderId(*msg);
    // A write frame is either the peer's request or the answer to an own write. A request may
    // carry the same id as the awaited order, so only a frame with an answer word may move the
    // turn on.
    const bool answer = FrameWord(*msg, kWriteAnswerAt) != 0;
    OnWriteRequest(msg);
    if (answer)
        ContinueIfAwaited(id);
}

void KK_KovaLink::MultiWriteInCycle(OseBaseMessage** msg)
{
    const uint16_t id = FrameOrderId(*msg);
    const bool answer = FrameWord(*msg, kMultiWriteAnswerAt) != 0;
    OnMultiWriteRequest(msg);
    if (answer)
        ContinueIfAwaited(id);
}

// The peer's requests

void KK_KovaLink::ServeQueued(KK_OrderBase* order, uint32_t line)
{
    // Made by the caller; null when the order pool had no room.
    if (!order) {
        Report(KK_Event::OrderNotMade, DIAG_ERR, line, iNodeId);
        return;
    }
    // false puts it into the answer queue. It goes out in the link's next turn, before the own
    // orders.
    AddOrder(order, false);
}

// In mode 1 the answer, or a refusal, leaves at once. The other modes queue an answer for the next
// turn and send nothing back for a request they do not accept.
void KK_KovaLink::OnReadRequest(OseBaseMessage** msg)
{
    iRetryCounter = 0;
    KK_ReadRequestFrame request;
    const KOE_Decode decoded = KK_Decode(Bytes(*msg), (*msg)->messageLength, request);
    Sys::FreeMsg(msg);
    if (decoded != KOE_Decode::Ok)
        return;
    // Decides how lengthOrCount is read: as a number of bytes for the two byte kinds, otherwise as
    // a number of ranges whose length the dictionary has to supply.
    const bool bytes = request.kind == KK_TransferKind::BytesCyclic ||
                       request.kind == KK_TransferKind::BytesOnce;
    const bool known = KK_TransferKind::IsValid(request.kind);
    // The four zero bytes give the refusal a data part of length 4; the status tells the peer that
    // they are not data.
    auto refuse = [&](uint16_t status) {
        uint8_t nothing[4] = {};
        SendFrame(KK_Encode(Route(), KK_DataFrame{status, request.orderId, 0, KK_Bytes{nothing, 4}}));
    };
    if (request.major != GetOwnMajor()) {
        Report(KK_Event::PeerVersion, DIAG_WARN, kLineReadVersion, iNodeId, request.kind,
               request.major);
        if (iMode == 1)
            refuse(kStatusVersion);
        return;
    }
    if (iMode == 1) {
        if (!known) {
            Report(KK_Event::LinkLimit, DIAG_ERR, kLineReadKind, iNodeId, request.kind);
            refuse(1);
            return;
        }
        // The answer must fit one body (note 3).
        const uint32_t length =
            bytes ? request.lengthOrCount
                  : Dictionary().GetRangesLength(request.pool, request.range, request.lengthOrCount);
        // A length of 0 leaves nothing to answer with. With a 1024-byte body the limit is 1016, so
        // a request for 1016 bytes is served and one for 1017 is refused.
        if (length == 0 || length > kMaxDataAnswer) {
            Report(KK_Event::ReadLength, DIAG_WARN, kLineReadLength, iNodeId, request.orderId,
                   length);
            refuse(1);
            return;
        }
        // Lives on the stack, as it is sent before the function returns and does not need the
        // order pool.
        KK_DataOrder answer(request.orderId, request.pool, request.range,
                            bytes ? uint16_t{0} : request.lengthOrCount,
                            bytes ? request.lengthOrCount : uint16_t{0}, bytes ? 1u : 0u);
        answer.SendAnswer(*this, true);
        return;
    }
    // The earlier request with this id is still waiting for its turn. One answer will serve, and a
    // second entry with the same id could not be told apart by Find.
    if (iAnswer.Find(request.orderId)) {
        Report(KK_Event::PeerVersion, DIAG_ERR, kLineReadTwice, iNodeId, request.orderId);
        return;
    }
    if (!known) {
        Report(KK_Event::LinkLimit, DIAG_ERR, kLineReadKindQueued, iNodeId, request.kind);
        return;
    }
    KK_DataOrder* order = nullptr;
    if (iPools.orders)
        order = bytes ? KK_OrderBase::Make<KK_DataOrder>(*iPools.orders, request.orderId,
                                                          request.pool, request.range, uint16_t{0},
                                                          request.lengthOrCount, uint32_t{1})
                      : KK_OrderBase::Make<KK_DataOrder>(*iPools.orders, request.orderId,
                                                          request.pool, request.range,
                                                          request.lengthOrCount, uint16_t{0},
                                                          uint32_t{0});
    // Without a pool, or with a full one, the order is null here and ServeQueued reports it.
    ServeQueued(order, bytes ? kLineReadNoRoom : kLineRangesNoRoom);
}

// The acknowledge of a peer's write (51041, 51046): in mode 1 at once, by
// the first client order that may answer and has data due, or by 51040;
// else queued.
static void AnswerWrite(KK_KovaLink& link, KK_OrderQueue& client, KK_OrderQueue& answers,
                        const KK_OrderPools& pools, uint16_t requestId, uint16_t status,
                        uint32_t mode)
{
    if (mode == 1) {
        // An order with data can stand for a plain acknowledge after a successful write. Any other
        // status has to reach the peer, so it goes straight to KK_AckOrder.
        if (status == kStatusWritten) {
            for (const KK_OrderCell* cell = client.Head(); cell; cell = cell->next) {
                KK_OrderBase* order = cell->order;
                if (!order->CanAnswer())
                    continue;
                const int result = order->Execute(link, requestId);
                // CanAnswer is asked again to learn whether Execute really sent something: an
                // order that still may answer has not used its chance, and the search goes on with
                // the next one.
                if (order->CanAnswer())
                    continue; // nothing went out: its data are not due yet
                // Removing the order also takes away its cell, so the loop must not continue after
                // this; the return below ensures that.
                if (result == 1)
                    link.RemoveOrder(order->GetId(), true);
                return;
            }
        }
        KK_AckOrder ack(requestId, status);
        ack.Execute(link, 0);
        return;
    }
    // An acknowledge for this id is already queued, so a repeated write does not lead to a second
    // one.
    if (answers.Find(requestId))
        return;
    KK_AckOrder* ack = pools.orders ? KK_OrderBase::Make<KK_AckOrder>(*pools.orders, requestId, status)
                                    : nullptr;
    if (!ack) {
        Report(KK_Event::OrderNotMade, DIAG_ERR, kLineAckNoRoom, link.GetNodeId(), requestId);
        return;
    }
    link.AddOrder(ack, false);
}

// Gives the peer a refusal where possible, so that its write does not stay without an answer. An
// answer frame is dropped silently: acknowledging an acknowledge would make no sense to the peer.
void KK_KovaLink::RefuseUndecodedWrite(OseBaseMessage** msg, uint32_t answerOffset)
{
    // A write whose data run past the datagram or the body: its fixed part
    // is read only where the datagram holds it.
    const uint16_t id = FrameOrderId(*msg);
    const bool answer = FrameWord(*msg, answerOffset) != 0;
    // The answer word and four bytes after it must be present: 56 bytes for a write, 54 for a
    // multi write. In a shorter frame the id and the answer word cannot be relied on.
    const bool fixedPart = (*msg)->messageLength >= answerOffset + 6;
    Sys::FreeMsg(msg);
    if (fixedPart && !answer) {
        Report(KK_Event::WriteRefused, DIAG_WARN, kLineWriteRefused, iNodeId, id);
        AnswerWrite(*this, iClient, iAnswer, iPools, id, kStatusRefused, iMode);
    }
}

// Handles both uses of the frame. With an answer word it completes an own write; without one the
// data go into the dictionary, and the outcome is acknowledged through AnswerWrite.
void KK_KovaLink::OnWriteRequest(OseBaseMessage** msg)
{
    iRetryCounter = 0;
    KK_WriteFrame write;
    if (KK_Decode(Bytes(*msg), (*msg)->messageLength, write) != KOE_Decode::Ok) {
        RefuseUndecodedWrite(msg, kWriteAnswerAt);
        return;
    }
    if (write.answerWord != 0) {
        TakeWriteAnswer(write.orderId, write.answerWord, msg, kLineWriteAnswerUnknown,
                        kLineWriteAnswerRefused);
        return;
    }
    // A request that arrives with a status of its own is not written; that status goes back in the
    // acknowledge.
    uint16_t status = write.status;
    if (status == 0 && write.major != GetOwnMajor()) {
        status = kStatusVersion;
        if (iMode != 1)
            Report(KK_Event::PeerVersion, DIAG_WARN, kLineWriteVersion, iNodeId, write.kind,
                   write.major);
    } else if (status == 0) {
        DD_DataDictionary& dd = Dictionary();
        if (write.kind == KK_TransferKind::BytesCyclic || write.kind == KK_TransferKind::BytesOnce) {
            if (!dd.Write(write.data.data, write.destPool, write.destRange, write.data.length)) {
                status = kStatusRefused;
                Report(KK_Event::WriteRefused, DIAG_WARN, kLineWriteRefused, iNodeId, write.orderId);
            }
        } else if (KK_TransferKind::IsValid(write.kind)) {
            const uint16_t needed =
                dd.GetRangesLength(write.destPool, write.destRange, write.rangeCount);
            // Checked before WriteRanges, which takes no data length: ranges of 10 bytes with 8
            // bytes of data are refused and not read past the end. Surplus data are accepted, and
            // 0 means there is nothing to write to.
            if (needed == 0 || needed > write.data.length ||
                !dd.WriteRanges(write.data.data, write.destPool, write.destRange, write.rangeCount)) {
                status = kStatusRefused;
                Report(KK_Event::WriteRefused, DIAG_WARN, kLineWriteRangesRefused, iNodeId,
                       write.orderId);
            }
        } else {
            status = kStatusBadKind;
            Report(KK_Event::LinkLimit, DIAG_ERR, kLineWriteKind, iNodeId, write.kind);
        }
    }
    // Freed after the dictionary has taken the data, since write.data is a pointer with a length
    // and not a store of its own.
    Sys::FreeMsg(msg);
    // Follows the write, so the status is the real outcome and an own order that answers in its
    // place sends the dictionary as it stands afterwards.
    AnswerWrite(*this, iClient, iAnswer, iPools, write.orderId, status, iMode);
}

void KK_KovaLink::OnMultiWriteRequest(OseBaseMessage** msg)
{
    iRetryCounter = 0;
    KK_MultiFrame write;
    write.type = KK_Frame::MultiWrite;
    if (KK_Decode(Bytes(*msg), (*msg)->messageLength, write) != KOE_Decode::Ok) {
        RefuseUndecodedWrite(msg, kMultiWriteAnswerAt);
        return;
    }
    if (write.answerWord != 0) {
        TakeWriteAnswer(write.orderId, write.answerWord, msg, kLineMultiAnswerUnknown,
                        kLineMultiAnswerRefused);
        return;
    }
    uint16_t status = write.status;
    if (status == 0 && write.major != GetOwnMajor()) {
        status = kStatusVersion;
    } else if (status == 0 && !KK_TransferKind::IsValid(write.kind)) {
        status = kStatusBadKind;
        Report(KK_Event::LinkLimit, DIAG_ERR, kLineMultiWriteKind, iNodeId, write.kind);
    } else if (status == 0) {
        DD_DataDictionary& dd = Dictionary();
        // Stretches are written in order up to the first one refused, and those before it stay
        // written. Of three stretches with a bad second one, the first is written, the third is
        // not, and the whole frame is acknowledged as refused.
        for (uint16_t i = 0; i < write.count && status == 0; ++i) {
            const KK_FrameStretch& s = write.stretches[i];
            const uint16_t needed = dd.GetRangesLength(s.pool, s.firstRange, s.rangeCount);
            if (needed == 0 || needed > s.data.length ||
                !dd.WriteRanges(s.data.data, s.pool, s.firstRange, s.rangeCount))
                status = kStatusRefused;
        }
        if (status != 0)
            Report(KK_Event::WriteRefused, DIAG_WARN, kLineWriteRangesRefused, iNodeId,
                   write.orderId);
    }
    Sys::FreeMsg(msg);
    AnswerWrite(*this, iClient, iAnswer, iPools, write.orderId, status, iMode);
}

void KK_KovaLink::OnMultiReadRequest(OseBaseMessage** msg)
{
    iRetryCounter = 0;
    KK_MultiFrame request;
    request.type = KK_Frame::MultiRead;
    const KOE_Decode decoded = KK_Decode(Bytes(*msg), (*msg)->messageLength, request);
    Sys::FreeMsg(msg);
    if (decoded != KOE_Decode::Ok)
        return;
    // Answers with a multi data frame without stretches that carries the request's id and the
    // status. Used in mode 1; the other modes report and stay silent.
    auto refuse = [&](uint16_t status) {
        KK_MultiFrame answer;
        answer.type = KK_Frame::MultiData;
        answer.orderId = request.orderId;
        answer.status = status;
        answer.major = iMajorVer;
        answer.minor = iMinorVer;
        SendFrame(KK_Encode(Route(), answer));
    };
    if (request.major != GetOwnMajor()) {
        Report(KK_Event::PeerVersion, DIAG_WARN, kLineMultiReadVersion, iNodeId, request.kind,
               request.major);
        if (iMode == 1)
            refuse(kStatusVersion);
        return;
    }
    // The stretch entries come from a pool in every mode, while the order itself needs one only if
    // it is queued; in mode 1 it lives on the stack.
    if (!iPools.multiEntries || (iMode != 1 && !iPools.orders)) {
        Report(KK_Event::OrderNotMade, DIAG_ERR, kLineReadNoRoom, iNodeId, request.orderId);
        if (iMode == 1)
            refuse(1);
        return;
    }
    if (iMode != 1 && iAnswer.Find(request.orderId)) {
        Report(KK_Event::PeerVersion, DIAG_ERR, kLineReadTwice, iNodeId, request.orderId);
        return;
    }
    // Copies pools and ranges, not data. It returns false when a stretch finds no room, and the
    // caller must then give up the whole answer, as a partial one would leave out stretches the
    // peer asked for.
    auto fill = [&](KK_MultiDataOrder& answer) {
        for (uint16_t i = 0; i < request.count; ++i) {
            const KK_FrameStretch& s = request.stretches[i];
            if (!answer.Stretches().Append(KK_Stretch{s.pool, s.secondPool, s.firstRange,
                                                      s.rangeCount, 0}))
                return false;
        }
        return true;
    };
    if (iMode == 1) {
        KK_MultiDataOrder answer(request.orderId, *iPools.multiEntries);
        if (fill(answer))
            answer.Execute(*this, 0);
        else
            refuse(1);
        return;
    }
    KK_MultiDataOrder* order =
        KK_OrderBase::Make<KK_MultiDataOrder>(*iPools.orders, request.orderId, *iPools.multiEntries);
    if (order && !fill(*order)) {
        // Set to null after the delete, so that ServeQueued reports the missing room instead of
        // queueing a freed order.
        delete order;
        order = nullptr;
    }
    ServeQueued(order, kLineRangesNoRoom);
}

void KK_KovaLink::OnProbe(OseBaseMessage** msg)
{
    iRetryCounter = 0;
    KK_ShortFrame probe;
    probe.type = KK_Frame::Probe;
    const KOE_Decode decoded = KK_Decode(Bytes(*msg), (*msg)->messageLength, probe);
    Sys::FreeMsg(msg);
    if (decoded != KOE_Decode::Ok)
        return;
    // Answered in place, and no turn is needed for it. In the lost states the probe clears the
    // counter and gets its answer without bringing the link back.
    if (iMode == 1) {
        KK_ProbeAnswerOrder answer(probe.id);
        if (answer.Execute(*this, 0) != 1)
            Report(KK_Event::NoAnswerBlock, DIAG_ERR, kLineProbeNoBlock, iNodeId, probe.id);
        return;
    }
    // Probes that repeat an id before the next turn share one queued answer, so they cannot fill
    // the pool.
    if (iAnswer.Find(probe.id))
        return;
    KK_ProbeAnswerOrder* order =
        iPools.orders ? KK_OrderBase::Make<KK_ProbeAnswerOrder>(*iPools.orders, probe.id) : nullptr;
    if (!order) {
        Report(KK_Event::OrderNotMade, DIAG_ERR, kLineProbeNoRoom, iNodeId, probe.id);
        return;
    }
    AddOrder(order, false);
}

// Notes
// 1. A probe answer that arrives outside a cycle (modes 2 and 3 end their
//    turn before it comes) found no row and never cleared the retry
//    counter, so a controller that answered every probe but had nothing
//    else to say was declared lost about one limit of turns after each
//    probe. It clears the counter now, with no other effect; mode 1 gets
//    its answer in the cycle state.
// 2. An order sent once that times out left its queue silently, while
//    vantor kept its id allocated and the copy on the other channel could
//    run as a stale write after a take-over. It now sends 142222, and a
//    multi write also the refused 142221 its answer would have given.
// 3. A read request asking for more than one body would have built an
//    answer past the 1024-byte body; it is refused with status 1 and data
//    length 4, as a read the dictionary refuses.
// 4. The retry counter alone lost the link only when no answer came at all:
//    any answer clears it. A peer that answered the other orders of a turn
//    but never one of them (a request lost at the same place in every turn)
//    kept the link up, and that order's values were held as current without
//    end. Each cyclic order of the client queue now counts its own misses in
//    a row: in mode 1 its time-outs, the third of which loses the link as
//    the counter's would; in the cycle modes, which wait for no answer, the
//    times it went out, and it loses the link instead of going out once more
//    than the limit (55004 with its id and count). An answer to the order,
//    or the link lost, starts the count afresh.
