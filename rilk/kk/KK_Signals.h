// The signals, answers and diagnosis events of the controller network's
// configuration: the records 51000-51009 that vantor downloads, the answers
// to the programming side, the signals the control object sends to the
// other KK tasks, the control task's machine, the link's start signals,
// and the event ids (module 5).
#ifndef KK_SIGNALS_H
#define KK_SIGNALS_H

#include <cstdint>

namespace KK_Sig {
// Configuration records (the record id is the block's signal).
constexpr uint32_t SetMemSize = 51000;
constexpr uint32_t CtrlIdent = 51001;
constexpr uint32_t CtrlDataVersion = 51002;
constexpr uint32_t CtrlTimes = 51003;
constexpr uint32_t AddLink = 51004;
constexpr uint32_t DeleteLink = 51005;
constexpr uint32_t LinkDataVersion = 51006;
constexpr uint32_t AddLinkOrder = 51007;
constexpr uint32_t DelOneOrder = 51008;
constexpr uint32_t DelAllOrder = 51009;

// Answers to the programming side.
constexpr uint32_t MemSizeDone = 25006;     // 51000 applied
constexpr uint32_t MemSizeDefaults = 25007; // 51000 fell back to 8, 16, 4
constexpr uint32_t RecordResult = 25009;    // u32 at 36: Done or Failed
constexpr uint32_t UploadEnd = 25016;
constexpr uint32_t UploadFirst = 25017;
constexpr uint32_t UploadRecord = 25018;
constexpr uint32_t UploadNothing = 25027;
constexpr uint32_t Done = 82009;
constexpr uint32_t Failed = 82010;

// Signals among the KK tasks.
constexpr uint32_t Start = 50004;      // to the primary and secondary task after a deletion
constexpr uint32_t DeleteLinkFwd = 50007; // 51005 relabelled for the primary task
constexpr uint32_t UploadStart = 50030;
constexpr uint32_t UploadNext = 50031;

// The link's start signals and its reset.
constexpr uint32_t StartStandby = 55003;
constexpr uint32_t StartActive = 55004;
constexpr uint32_t StartWatchedStandby = 55005;
constexpr uint32_t StartWatchedActive = 55006;
constexpr uint32_t Reset = 55016;

// The link's turn, liveness and cycle signals.
constexpr uint32_t SendTurn = 55007;
constexpr uint32_t SendTurnSingle = 55008;
constexpr uint32_t PeerSeen = 55009;
constexpr uint32_t PeerLost = 55010;
constexpr uint32_t CycleDone = 55011;
constexpr uint32_t ReplyTimeout = 55012;
constexpr uint32_t LinkFailed = 55013;
// The twin notes (55014 tells the twin that the standby link has its peer
// again; the twin has no row for it).
constexpr uint32_t StandbyBack = 55014;
constexpr uint32_t TwinState = 55018;
constexpr uint32_t TwinActiveLost = 55019;
constexpr uint32_t TwinActiveBack = 55020;
constexpr uint32_t TwinYields = 55021;
constexpr uint32_t TwinTakesOver = 55022;
constexpr uint32_t TwinQuery = 55023;
// A note of the turn of writing the peer's pools (KK_KovaLink::TellTwinTurn);
// it drives the link's turn machine, not its protocol machine.
constexpr uint32_t TwinTurn = 55017;
// The end of a link's turn, to the protocol.
constexpr uint32_t TurnEnded = 54034;
} // namespace KK_Sig

// The signals of a link's turn machine (KK_LinkTurn.cpp). None crosses a
// queue: the link makes them from what it sees before and after each of its
// signals, and from the twin's notes of the turn (KK_Sig::TwinTurn).
namespace KK_TurnSig {
// The link wants to serve the peer, and the twin can write it neither now
// nor later (the plant runs no pair, or the twin's process ended); the twin
// is found (its notes reach it); the twin runs but is not found.
constexpr uint32_t WantAlone = 55101;
constexpr uint32_t WantTwin = 55102;
constexpr uint32_t WantUnfound = 55103;
// The link no longer wants to serve.
constexpr uint32_t Leave = 55104;
// A twin process found (a new one, or the same after its link came back);
// the twin lost but its process runs; the twin's process ended.
constexpr uint32_t TwinFound = 55105;
constexpr uint32_t TwinLost = 55106;
constexpr uint32_t TwinGone = 55107;
// The twin's notes, by what they say (KK_KovaLink::TURN_*). An ask comes as
// Ask when it goes before this link's own (the twin is instance 1), as
// AskAfter when this link's own goes first (the twin is instance 2).
constexpr uint32_t Ended = 55110;
constexpr uint32_t Started = 55111;
constexpr uint32_t Idle = 55112;
constexpr uint32_t Ask = 55113;
constexpr uint32_t Grant = 55114;
constexpr uint32_t AskAfter = 55115;
} // namespace KK_TurnSig

// The control task's machine (the local tasks get 50000, 50001, 50004 and
// 50005 from it; the twin's control task 50023 and 50024).
namespace KK_CtrlSig {
constexpr uint32_t First = 50000;
constexpr uint32_t Stop = 50000;     // also to the local tasks
constexpr uint32_t Run = 50001;      // also to the local tasks
constexpr uint32_t Nothing = 50003;
constexpr uint32_t Start = 50004;    // to the local tasks: a new mode
constexpr uint32_t ShutDown = 50005; // to the local tasks
constexpr uint32_t Reset = 50006;
constexpr uint32_t EnterStopped2 = 50012;
constexpr uint32_t EnterStopped6 = 50013;
constexpr uint32_t EnterStopped10 = 50014;
constexpr uint32_t EnterStopped42 = 50015;
constexpr uint32_t EnterStopped82 = 50016;
constexpr uint32_t Startup = 50018;
constexpr uint32_t FoundControl = 50019;
constexpr uint32_t FoundPrimary = 50020;
constexpr uint32_t FoundSecondary = 50021;
constexpr uint32_t FoundProto = 50022;
constexpr uint32_t TwinAnswer = 50023;
constexpr uint32_t TwinReport = 50024;
constexpr uint32_t HuntTimeout = 50025;
constexpr uint32_t EnterRunning4 = 50026;
constexpr uint32_t EnterRunning8 = 50027;
constexpr uint32_t EnterRunning40 = 50028;
constexpr uint32_t EnterRunning80 = 50029;
constexpr uint32_t UploadStart = 50030;
constexpr uint32_t UploadNext = 50031;
constexpr uint32_t BudgetReset = 50032;
constexpr uint32_t StoreRequest = 50033;
constexpr uint32_t StoreRetry = 50034; // the flash task freed a buffer: a waiting store goes on
constexpr uint32_t NetShutDown = 50035;
constexpr uint32_t StopByRole = 50036;
constexpr uint32_t Hunt = 50037;
constexpr uint32_t Nothing2 = 50038;
constexpr uint32_t StoreBound = 50039; // timer id: a store waited for a buffer past its bound
constexpr uint32_t Last = 50039;
} // namespace KK_CtrlSig

namespace KK_CtrlEvent {
constexpr uint32_t ModeEntered = 50200; // INFO: a running or stopped mode taken
constexpr uint32_t NetDown = 50201;     // INFO: shut down or reset
constexpr uint32_t StoreNoBuffer = 50202; // WARN: no buffer within the bound: requests, bound ms; the store fails
} // namespace KK_CtrlEvent

// Diagnosis events (severity and the reporting line go with each report).
namespace KK_Event {
constexpr uint32_t LinkExists = 50100;    // WARN: a node id configured twice
constexpr uint32_t LinkUnknown = 50101;   // WARN: deletion of an unknown link; ERR: bad stored image
constexpr uint32_t OrderLink = 50102;     // ERR: an order for an unknown link
constexpr uint32_t LinkNoRoom = 50103;    // ERR: no link block or no index slot
constexpr uint32_t IndexNoSlot = 50104;   // WARN: a link without a slot after a rebuild
constexpr uint32_t OrderNoRoom = 50105;   // ERR: no order-list entry left
constexpr uint32_t BadRecord = 50106;     // WARN: a record refused unread (note 1 of KK_Control.cpp)
constexpr uint32_t NoUpload = 50107;      // WARN: an upload step without an upload started
constexpr uint32_t OrderNotFound = 55001; // ERR: RemoveOrder of an order not in the queue
constexpr uint32_t OrderNotMade = 55003;  // ERR: an order that cannot be queued or made
constexpr uint32_t LinkBack = 55001;      // WARN: the peer answers again (lines 2697, 2725)
constexpr uint32_t NoReply = 55002;       // WARN: a reply time-out, sent again
constexpr uint32_t LinkLimit = 55004;     // WARN: limit reached; ERR: a request of an unknown kind
constexpr uint32_t PeerRefused = 55005;   // ERR: the peer refused a request of the link
constexpr uint32_t PeerVersion = 55006;   // WARN: a request of another data version; ERR: a request twice
constexpr uint32_t NoAnswerBlock = 55007; // ERR: no block for a probe answer
constexpr uint32_t WriteRefused = 55008;  // WARN: a peer's write refused
constexpr uint32_t ReadLength = 55009;    // WARN: a peer's read of a length that does not fit
constexpr uint32_t AnswerRefused = 55010; // WARN: the answer to a write order refused
constexpr uint32_t ReadRefused = 55011;   // WARN: a peer's read refused by the dictionary
constexpr uint32_t AnswerCopy = 55012;    // WARN: answers without an open request dropped (node, order, count)
constexpr uint32_t StretchNoRoom = 55071; // WARN: a multi order's stretch refused
} // namespace KK_Event

#endif
