// KK_KovaLink: one peer node of the controller network inside one bus
// instance: its name and node id, its two network addresses (one per
// network of the redundant pair), its limits and transfer mode, the data
// version it expects, and its two queues of orders (the client orders this
// station sends to the peer, the answer orders it owes the peer). Its
// stored record in the KK configuration is 60 bytes and the stored orders;
// the upload gives it back as one KKC_AddLink record and one
// KKC_AddLinkOrder record per client order.
//
// Addresses and limits are held for this bus instance: address 1 and the
// own limits belong to the own network. The stored record and the upload
// keep the arrangement of bus instance 1, so bus instance 2 exchanges the
// pairs when it reads and when it writes.
//
// The link runs as one state machine of 12 states (KK_LinkState) driven
// by the signals 55003-55023 and the order frames 51040-51048: in its turn
// it sends what is due (and in mode 1 waits for each answer on the one
// reply timer of the process), it declares the peer lost and found, serves
// the peer's requests from the data dictionary, and agrees with the twin
// link (the same peer in the other bus instance) which of the two is
// active. Every signal goes through Trigger; all links of a bus instance
// live in the protocol task's thread.
#ifndef KK_KOVA_LINK_H
#define KK_KOVA_LINK_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "KK_OrderBase.h"
#include "KK_OrderQueue.h"
#include "NL_NetAddress.h"
#include "NL_NetNode.h"
#include "Sys_SourceLog.h"
#include "TOF_State.h"
#include "WB_PipeFrame.h"

class DD_DataDictionary;
class NL_NetPort;
class PG_FlashIf;
struct OseBaseMessage;
struct KK_Route;

class KK_Control;
class WB_WinAppTimer;

// The link's states, numbered as their tables.
enum class KK_LinkState : uint16_t
{
    Active = 0,
    ActiveCycle = 1,
    ActiveLost = 2,
    StandbyLost = 3,
    Standby = 4,
    Stopped = 5,
    WatchedActive = 6,
    WatchedActiveCycle = 7,
    WatchedActiveLost = 8,
    WatchedStandbyLost = 9,
    WatchedStandby = 10,
    WatchedStandbyCycle = 11,
};

// The link's turn of writing the peer's pools, agreed with the twin link
// (KK_LinkTurn.cpp): it does not want to serve; it asked the twin for the
// turn; it serves; it wants to serve and holds while the twin serves or
// cannot be asked.
enum class KK_TurnState : uint16_t
{
    Idle = 0,
    Asking = 1,
    Serving = 2,
    Held = 3,
};

class KK_KovaLink
{
public:
    static constexpr uint32_t STATE_COUNT = 12;
    static constexpr uint32_t TURN_STATE_COUNT = 4;
    // A twin note: 37 bytes, node id at 28, active-set flag at 36.
    static constexpr uint32_t TWIN_NOTE_SIZE = 37;
    // A note of the turn (KK_Sig::TwinTurn) goes on behind it: u16 count at
    // 38, then per pool u16 pool, u8 known, one byte of nothing and the u32
    // number of vantor's write the peer took last (host order). At 32 the
    // u32 turn number it speaks of; at 36 what it says (TURN_*).
    static constexpr uint32_t TWIN_TURN_NUMBER_AT = 32;
    static constexpr uint32_t TWIN_TURN_COUNT_AT = 38;
    static constexpr uint32_t TWIN_TURN_ENTRY_SIZE = 8;
    // What a note of the turn says: the sender's turn ended (with what the
    // peer took), it serves under the turn number (also the answer to an
    // ask while it serves), it does not serve, it asks for the next turn,
    // it grants the turn asked for.
    static constexpr uint8_t TURN_ENDED = 0, TURN_STARTED = 1, TURN_IDLE = 2, TURN_ASK = 3,
                             TURN_GRANT = 4;
    // A wait of the turn (asking, held) longer than this is logged once;
    // the wait goes on, since only the twin's word or its end may end it.
    static constexpr uint64_t TURN_WAIT_LOG_MS = 3000;

    static constexpr uint32_t NAME_SIZE = 13;
    static constexpr uint32_t NO_NODE = 0xFFFFFFFFu;
    static constexpr uint32_t RECORD_SIZE = 60;
    static constexpr uint32_t TWIN_UNKNOWN = 3;

    // A link without a peer: node id NO_NODE, mode 1, twin flag 3, limits
    // 20/20/10/10, possiblerole 8, state Stopped.
    KK_KovaLink();
    ~KK_KovaLink();
    KK_KovaLink(const KK_KovaLink&) = delete;
    KK_KovaLink& operator=(const KK_KovaLink&) = delete;
    // Copies the record, the limits and counters and moves both queues
    // (their orders change hands, never their number of owners).
    KK_KovaLink& operator=(KK_KovaLink&& other) noexcept;
    // Copies the record, the limits and counters; the queues stay.
    void CopyRecord(const KK_KovaLink& other);

    // The identity of the record 51001 / 51004: name up to 12 characters
    // (to the first NUL).
    void SetIdent(uint32_t nodeId, const char* name, uint32_t tokengroup, uint32_t mode,
                  uint32_t possiblerole);
    void SetDataVersion(uint16_t major, uint16_t minor)
    {
        iMajorVer = major;
        iMinorVer = minor;
    }
    // Both addresses and the protocol task's port; the port is bound to
    // address 1 and opened.
    void SetAddresses(NL_NetPort* taskPort, const NL_NetAddress& address1,
                      const NL_NetAddress& address2);
    void SetLimits(uint32_t ownLimit, uint32_t standbyLimit, uint32_t otherOwnLimit,
                   uint32_t otherStandbyLimit);
    // Exchanges address 1 with address 2 and each limit with its other-bus
    // counterpart; the port is bound to the new address 1.
    void ExchangeBuses();

    // The stored record: its size, its bytes (in the arrangement of bus
    // instance 1), and its reading from the open partition. InitFlash
    // answers Broken when the record is cut short or holds an order kind it
    // cannot read; orders that find no room are reported and left out.
    uint32_t GetFlashSize() const;
    void Serialize(Sys_WriteCursor& out, bool busTwo) const;
    KK_Load InitFlash(PG_FlashIf& flash, const KK_OrderPools& pools, bool busTwo,
                      NL_NetPort* taskPort);

    // One step of the upload to the sender of `request`: the first call
    // sends the KKC_AddLink record, each further call one client order;
    // the call after the last order sends nothing, answers true and starts
    // over.
    bool Upload(const OseBaseMessage& request, bool busTwo);

    // Appends to the client (true) or the answer queue; the new count. A
    // queue without room deletes the order and reports 55003.
    uint32_t AddOrder(KK_OrderBase* order, bool toClientQueue);
    // Deletes the first order with this id; 55001 when there is none.
    bool RemoveOrder(uint16_t orderId, bool fromClientQueue);
    KK_OrderBase* FindClientOrder(uint16_t orderId) const { return iClient.Find(orderId); }
    KK_OrderBase* FindAnswerOrder(uint16_t orderId) const { return iAnswer.Find(orderId); }
    // Deletes every client order.
    void ClearClientOrders() { iClient.Clear(); }
    // The order-list pool of both queues.
    void SetOrderPool(TOM_FixMemoryBase* pool);
    // The pools the answer orders owed to the peer are made from.
    void SetAnswerPools(const KK_OrderPools& pools) { iPools = pools; }
    const KK_OrderQueue& ClientQueue() const { return iClient; }
    const KK_OrderQueue& AnswerQueue() const { return iAnswer; }

    // The station this process is on the network (class-wide): its own
    // node id, the source of every frame, and its own data version major,
    // which requests and answers of peers must carry.
    static void SetStation(uint32_t ownNodeId, uint16_t ownMajor)
    {
        gOwnNodeId.store(ownNodeId);
        gOwnMajor.store(ownMajor);
    }
    static uint32_t GetOwnNodeId() { return gOwnNodeId.load(); }
    static uint16_t GetOwnMajor() { return gOwnMajor.load(); }
    // The dictionary the link's orders read and write (the process's one
    // unless set).
    void SetDictionary(DD_DataDictionary* dictionary) { iDictionary_p = dictionary; }
    DD_DataDictionary& Dictionary() const;
    // The write clock (DD_DataDictionary::WriteClock) when the link last
    // took the peer over from a twin that may have served it; 0 before.
    // Vantor writes each bus instance's pools in that instance's own cycle,
    // so the twin may have written newer data than this instance holds: the
    // link's cyclic writes wait until their pools are written after the
    // take-over, and no value the peer got comes back after a later one.
    uint64_t FreshFrom() const { return iFreshFrom; }
    // Tells the pools that the link's cyclic writes read which turn of
    // serving the peer it is in (DD_Pool::ReadToSend): a new mark, unique
    // in the process, each time the link starts to serve the peer anew.
    uint64_t ServeMark() const { return iServeMark; }
    // Only one link of the pair writes a pool of a peer at a time: the one
    // that holds the turn (KK_TurnState::Serving). The turn passes between
    // the twins only by their word (an ask answered by a grant, or the end
    // of the holder's turn) or by the end of the twin's process (its life
    // lock freed), never by how long the twin was silent: a twin that is
    // stopped or gets no processor keeps its turn until it answers (note 1
    // in KK_LinkTurn.cpp).
    bool Serves() const { return GetTurn() == KK_TurnState::Serving; }
    KK_TurnState GetTurn() const;
    // The turn number the link last knew of (its own or the twin's).
    uint32_t GetTurnNumber() const { return iTurn; }
    // Whether the twin process may still write the peer: the plant runs a
    // pair and the twin holds its life lock (also while it is stopped).
    // Tests put a stand-in in its place.
    using TwinLife = bool (*)();
    static void SetTwinLifeForTest(TwinLife life) { gTwinLife.store(life); }
    static bool TwinMayWrite();
    // Source and destination of the link's frames.
    KK_Route Route() const;
    // Sends a frame block through the port to address 1; false (the block
    // freed) when the port is not open.
    bool SendFrame(WB_MsgPtr frame);
    // Sends one of the protocol's frames (length: its block bytes) to the
    // peer's protocol address at UDP port 6005 through the protocol task's
    // port (KK_Control::GetProtoPort); the block is freed and *frame
    // cleared in any case. False when the frame could not go: no block, a
    // length beyond it, no address, or no open protocol port.
    bool SendOnPort(OseBaseMessage** frame, uint32_t length);
    // Tests: sees every frame SendFrame gets, before the port.
    using FrameSpy = void (*)(const KK_KovaLink& link, const OseBaseMessage& frame);
    static void SetFrameSpy(FrameSpy spy) { gFrameSpy.store(spy); }

    // Runs a signal through the link's state machine (the message, if
    // any, is consumed). A received order frame goes in with its frame
    // type as signal.
    void Trigger(uint32_t signal, OseBaseMessage** msg = nullptr);
    // A received order frame of this link's peer: triggered with its frame
    // type (a block too short for a head is freed).
    void TriggerFrame(OseBaseMessage** frame);
    // A twin note from the other instance: to the link of its node, which
    // the caller finds under the control's ReadGuard. A note shorter than
    // 37 bytes or for a node without a link is freed; false then.
    static bool RouteTwinNote(KK_Control& control, OseBaseMessage** note);

    KK_LinkState GetState() const;
    // Tests: puts the machine into a state without running an action.
    void SetStateForTest(KK_LinkState state);
    // The table of a state (tests walk its rows).
    static const TOF_State<KK_KovaLink>& StateTable(KK_LinkState state);
    static const TOF_State<KK_KovaLink>& TurnTable(KK_TurnState state);

    // The active-set states: Active, ActiveCycle, Standby and the watched
    // Active, ActiveCycle, Standby, StandbyCycle.
    bool IsInActiveSet() const;
    // For the protocol: whether the peer counts as connected.
    bool IsConnected() const;
    // For the protocol's walks: whether the link is in a connected state
    // (every state but Stopped and the four lost states).
    bool IsInConnectedState() const;
    // For the protocol and the routing: whether the twin link says it is
    // in the active set.
    bool IsTwinActive() const;
    // The protocol's notice that the peer left the ring.
    void PeerLost();
    // The protocol's notice that the peer echoed a token: the retry counter
    // cleared, then PeerSeen (55009).
    void PeerEchoed();
    // 142222 for the order (or for an unknown one when null).
    void ReportOrderFailed(uint16_t orderId, const KK_OrderBase* order) const;
    // A data answer refused by the peer: 142222 for the order when the
    // client queue holds it; as an answer, it clears the order's count of
    // time-outs.
    void ReportRefusedRead(uint16_t orderId);
    // A twin note with this signal, when the twin is known and the
    // instance does not run alone.
    void NotifyTwin(uint32_t signal) const;

    // Class-wide: the process id of the twin's protocol task (0 unknown:
    // no note goes out).
    static void SetTwinProcess(uint32_t processId) { gTwinProcessId.store(processId); }
    static uint32_t GetTwinProcess() { return gTwinProcessId.load(); }
    static void ForgetTwinForTest() { gTwinProcessId.store(0); }
    // Class-wide: the protocol's machine, triggered with the end of a
    // turn (54034) on the same call stack; the posted 54034 goes to the
    // protocol task (gKKKovaProtoProcessId).
    using TurnEndedHook = void (*)(void* context);
    static void SetProtocol(TurnEndedHook hook, void* context)
    {
        gTurnEnded = hook;
        gTurnEndedContext = context;
    }
    // The one reply timer of the process: bound to the task whose queue
    // gets its expiries (the protocol task), and whether an expiry is its
    // current one; the node id of the waiting link is its user word 1.
    static void BindReplyTimer(uint32_t taskId);
    static bool IsReplyTimeout(const OseBaseMessage* msg);
    static void StopReplyTimer();
    // Class-wide cycle words.
    static bool IsCycleBusy() { return gCycleBusy != 0; }
    static uint16_t GetSyncDepth() { return gSyncDepth; }
    static void ResetCycleWords()
    {
        gCycleBusy = 0;
        gSyncDone = 0;
        gSyncDepth = 0;
    }
    // Tests: sees every signal Trigger gets.
    using TriggerSpy = void (*)(const KK_KovaLink& link, uint32_t signal);
    static void SetTriggerSpy(TriggerSpy spy) { gSpy = spy; }
    // Links in existence.
    static uint32_t GetLinkCount() { return gLinkCount.load(); }
    // Answers dropped because no request of their order was open for them
    // (copies the network delivered late; note 1 of KK_OrderBase.h), all
    // links together.
    static uint64_t AnswerCopies() { return gAnswerCopies.Total(); }

    uint32_t GetNodeId() const { return iNodeId; }
    const char* GetName() const { return iName; }
    const NL_NetAddress& GetAddress1() const { return iAddress1; }
    const NL_NetAddress& GetAddress2() const { return iAddress2; }
    uint32_t GetTokenGroup() const { return iTokenGroup; }
    uint16_t GetMajorVer() const { return iMajorVer; }
    uint16_t GetMinorVer() const { return iMinorVer; }
    uint32_t GetPossibleRole() const { return iPossibleRole; }
    uint32_t GetMode() const { return iMode; }
    uint32_t GetOwnLimit() const { return iOwnLimit; }
    uint32_t GetStandbyLimit() const { return iStandbyLimit; }
    uint32_t GetOtherOwnLimit() const { return iOtherOwnLimit; }
    uint32_t GetOtherStandbyLimit() const { return iOtherStandbyLimit; }
    uint16_t GetProbeDivider() const { return iProbeDivider; }
    uint16_t GetRetryCounter() const { return iRetryCounter; }
    uint16_t GetAwaitedId() const { return iAwaitedId; }
    uint16_t GetSentCount() const { return iSentCount; }
    uint32_t GetTwinFlag() const { return iTwinFlag; }
    // Tests: the counters as a scene needs them.
    void SetCountersForTest(uint16_t retry, uint16_t divider, uint16_t sent)
    {
        iRetryCounter = retry;
        iProbeDivider = divider;
        iSentCount = sent;
    }
    const NL_NetNode& GetPort() const { return iPort; }
    bool IsStopped() const;

private:
    void BindPort(NL_NetPort* taskPort);
    friend struct KK_LinkStates;
    friend struct KK_TurnStates;

    // The actions of the state tables (each consumes its message).
    void Discard(OseBaseMessage** msg);
    void BeginCycle(OseBaseMessage** msg);
    void BeginWatchCycle(OseBaseMessage** msg);
    void Probe(OseBaseMessage** msg);
    void ProbeAndCallTwin(OseBaseMessage** msg);
    void SkipTurn(OseBaseMessage** msg);
    void EndCycle(OseBaseMessage** msg);
    void OnReplyTimeout(OseBaseMessage** msg);
    void WatchTimeout(OseBaseMessage** msg);
    void ProbeAnswered(OseBaseMessage** msg);
    void StartLink(OseBaseMessage** msg);
    void EnterActiveLost(OseBaseMessage** msg);
    void EnterStandbyLost(OseBaseMessage** msg);
    void WatchedStandbyFailed(OseBaseMessage** msg);
    void PeerBack(OseBaseMessage** msg);
    void StandbyPeerBack(OseBaseMessage** msg);
    void NoteTwin(OseBaseMessage** msg);
    void AnswerTwinQuery(OseBaseMessage** msg);
    void YieldToTwin(OseBaseMessage** msg);
    void YieldToTwinInCycle(OseBaseMessage** msg);
    void StepBack(OseBaseMessage** msg);
    void StepBackInCycle(OseBaseMessage** msg);
    void TakeOver(OseBaseMessage** msg);
    void TakeOverInCycle(OseBaseMessage** msg);
    void TakeOverOnYield(OseBaseMessage** msg);
    void TakeOverOnYieldInCycle(OseBaseMessage** msg);
    void OnAck(OseBaseMessage** msg);
    void OnData(OseBaseMessage** msg);
    void OnMultiData(OseBaseMessage** msg);
    void OnReadRequest(OseBaseMessage** msg);
    void OnWriteRequest(OseBaseMessage** msg);
    void OnMultiWriteRequest(OseBaseMessage** msg);
    void OnMultiReadRequest(OseBaseMessage** msg);
    void OnProbe(OseBaseMessage** msg);
    void ProbeSeen(OseBaseMessage** msg);
    // The answer frames in a cycle state: the answer, then the next order
    // when it was the awaited one.
    void AckInCycle(OseBaseMessage** msg);
    void DataInCycle(OseBaseMessage** msg);
    void MultiDataInCycle(OseBaseMessage** msg);
    void WriteInCycle(OseBaseMessage** msg);
    void MultiWriteInCycle(OseBaseMessage** msg);
    // The request frames in the lost active states: served, then PeerBack.
    void ReadRequestBack(OseBaseMessage** msg);
    void WriteRequestBack(OseBaseMessage** msg);
    void MultiReadRequestBack(OseBaseMessage** msg);
    void MultiWriteRequestBack(OseBaseMessage** msg);

    // The steps the actions share.
    void SendNext();
    void SendProbe();
    void EndNotice();
    void FlushAnswers();
    void ServeQueued(KK_OrderBase* order, uint32_t line);
    void TakeClientAnswer(uint16_t orderId, OseBaseMessage** msg, uint32_t notFoundLine);
    // Whether the received frame answers the open request of `order`: it
    // closes the request then; else the frame is freed as a copy, counted
    // and logged (at most once a minute per peer, also in the diagnosis).
    bool TakesAnswer(KK_OrderBase& order, OseBaseMessage** msg);
    // A 51041 or 51046 that answers one of the link's write orders.
    void TakeWriteAnswer(uint16_t orderId, uint16_t answerWord, OseBaseMessage** msg,
                         uint32_t notFoundLine, uint32_t refusedLine);
    // A write request (51040 or 51045) that does not decode: freed, and
    // refused where its fixed part (up to and with the answer word at
    // answerOffset) arrived and it is not itself an answer.
    void RefuseUndecodedWrite(OseBaseMessage** msg, uint32_t answerOffset);
    void ContinueIfAwaited(uint16_t orderId);
    void StoreTwinFlag(const OseBaseMessage* note);
    void SendToOpc(WB_MsgPtr block) const;
    void ReportLinkState(uint32_t signal) const;
    uint32_t Limit() const;
    bool HasOwnAddress() const { return iAddress1.address != 0; }
    bool HasOtherAddress() const { return iAddress2.address != 0; }
    void StartReplyTimer(uint32_t ms);
    // Keeps the write clock for FreshFrom when a twin runs beside.
    void MarkTakeOver();
    // The turn's machine (KK_LinkTurn.cpp): the link's wish to serve (a
    // connected state of a connected link) and what it knows of the twin
    // are looked at before and after every signal and turned into the
    // turn's signals (KK_TurnSig); a note of the turn goes in with the
    // signal of what it says.
    void NoteServing();
    void TriggerTurn(uint32_t signal, OseBaseMessage** note = nullptr);
    bool WantsToServe() const;
    // The turn's actions.
    void TurnDrop(OseBaseMessage** note);
    void AskTurn(OseBaseMessage** note);
    void GrantTurn(OseBaseMessage** note);
    void RefuseTurn(OseBaseMessage** note);
    void ServeGranted(OseBaseMessage** note);
    void ServeAlone(OseBaseMessage** note);
    void EndServing(OseBaseMessage** note);
    void LeaveWait(OseBaseMessage** note);
    void HoldForTwin(OseBaseMessage** note);
    void BothServe(OseBaseMessage** note);
    // Entering and leaving the serving state: a new serve mark, the
    // fresh-data mark, the twin told.
    void StartServing(bool alone);
    // A wait of the turn begins now; CheckTurnWait logs one that passed
    // TURN_WAIT_LOG_MS, once a wait.
    void StartWait();
    void CheckTurnWait();
    // Tells the twin (a note of the turn; `flag` TURN_*, `turn` its number):
    // with TURN_ENDED what the peer took last of each pool of the link's
    // cyclic writes (DD_DataDictionary::EndTurn), so that a turn of the
    // twin goes on after it. TakeTwinTurn: the pools' part of the twin's
    // note; false when the note breaks its layout (freed, logged).
    void TellTwinTurn(uint8_t flag, uint32_t turn);
    bool TakeTwinTurn(OseBaseMessage** note, uint8_t& flag, uint32_t& turn);
    // A note of the turn from the twin into the turn's machine.
    void TakeTurnNote(OseBaseMessage** note);
    // A note of the turn for a node this instance has no link for: an ask
    // is granted (nothing here writes that peer), the rest is dropped.
    static void AnswerTurnWithoutLink(OseBaseMessage** note);
    static void NoteTurnSource(KK_KovaLink& link, uint16_t pool);
    static void ForgetTurnSource(KK_KovaLink& link, uint16_t pool);
    // Nothing is known of the peer any more in the pools of the cyclic
    // writes (DD_DataDictionary::ForgetPeer).
    void ForgetPeer();
    KK_OrderPools AnswerPools() const;

    char iName[NAME_SIZE] = {};
    uint32_t iNodeId = NO_NODE;
    NL_NetAddress iAddress1;
    NL_NetAddress iAddress2;
    uint32_t iTokenGroup = 0;
    uint16_t iMajorVer = 0;
    uint16_t iMinorVer = 0;
    uint32_t iPossibleRole = 8;
    uint32_t iTwinFlag = TWIN_UNKNOWN;
    KK_OrderQueue iClient;
    KK_OrderQueue iAnswer;
    uint64_t iFreshFrom = 0;
    uint64_t iServeMark = ++gServeMarks;
    // The turn: its machine, the newest turn number known, the number of
    // the link's open ask, the twin process the link last looked at (and
    // whether it ever saw one: a twin may have served the peer), and when
    // the current wait of the turn began (driven clock, ms) and whether it
    // was logged.
    TOF_Machine<KK_KovaLink> iTurnMachine;
    uint32_t iTurn = 0;
    uint32_t iAsked = 0;
    // The turn number of the twin's note being handled.
    uint32_t iNoteTurn = 0;
    uint32_t iTwinSeen = 0;
    bool iHadTwin = false;
    uint64_t iWaitFrom = 0;
    bool iWaitLogged = false;
    // The pools of a turn's note (TellTwinTurn), kept for their storage.
    struct TurnEntry
    {
        uint16_t pool;
        bool known;
        uint32_t taken;
    };
    std::vector<TurnEntry> iTurnEntries;
    bool iTurnEnding = false;
    uint32_t iOwnLimit = 20;
    uint32_t iOtherOwnLimit = 20;
    uint32_t iStandbyLimit = 10;
    uint32_t iOtherStandbyLimit = 10;
    uint32_t iMode = 1;
    uint16_t iRetryCounter = 0;
    uint16_t iProbeDivider = 0;
    uint16_t iAwaitedId = 0;
    uint16_t iSentCount = 0;
    NL_NetNode iPort;
    uint32_t iProtocolAddress = 0;
    TOF_Machine<KK_KovaLink> iMachine;
    // The upload walk over the client queue.
    // (a count, so that a queue change between two steps leaves nothing
    // dangling).
    bool iUploadStarted = false;
    uint32_t iUploadSent = 0;

    DD_DataDictionary* iDictionary_p = nullptr;
    KK_OrderPools iPools;

    static std::atomic<uint32_t> gLinkCount;
    // The account of answer copies; the links live in the protocol task.
    static inline Sys_SourceLog gAnswerCopies;
    static inline std::atomic<uint64_t> gServeMarks{0};
    static TriggerSpy gSpy;
    static std::atomic<uint32_t> gOwnNodeId;
    static std::atomic<uint16_t> gOwnMajor;
    static std::atomic<FrameSpy> gFrameSpy;
    static std::atomic<uint32_t> gTwinProcessId;
    static inline std::atomic<TwinLife> gTwinLife{nullptr};
    static TurnEndedHook gTurnEnded;
    static void* gTurnEndedContext;
    static uint8_t gCycleBusy;
    static uint8_t gSyncDone;
    static uint16_t gSyncDepth;
};

#endif
