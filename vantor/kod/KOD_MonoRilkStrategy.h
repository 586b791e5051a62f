// KOD_MonoRilkStrategy: the device strategy of one network channel (bus
// number 1 or 2). It owns the duplex pipe to the channel's rilk process and
// is driven by the events that reach it through its channel task
// (KOD_RilkTask). The channel pair manager (KOD_RilkManager) holds two, one
// per bus number, and tells each its bus number and its partner's task.
//
// Every event of the channel runs through one state table of 21 states
// (PostMessage; docs/ARCHITECTURE.md shows it), whose states share rows by
// groups (the way online, the download, running, an online change): the
// channel checks that its server address is this host's,
// opens the pipe pair to its rilk, starts rilk when the pipes are missing,
// subscribes, takes its turn with the partner channel on the way to the
// running level 2, and after any failure closes down and starts over after
// a pause that grows while the same step keeps failing (note 9 of the .cpp).
// Only when rilk refuses a part of the configuration itself (a station, a
// pool, an order) does the pair stop instead, with a line that names it:
// the same configuration would be refused again (note 14).
//
// While the pipe stands the channel watches rilk's silence (note 15 in the
// source): nothing of rilk arriving within the data time-out takes the
// channel's values away (the other channel's or bad quality), and past
// SILENCE_END_MS the channel ends that rilk and starts over.
//
// The download: after the configuration start the channel fills its list of
// configuration messages (base records, then the pools, links and link
// orders of the tree, the times, the configuration end) and sends them one
// at a time, the next only after the answer to the one before; the step
// bound (and in an online change the configuration timer) runs from each
// request whose answer the channel waits for. Once online, each data update of rilk starts one cycle: a read
// request per input pool, the write data of each output pool, and the
// manager's write-order pass; the read responses bring the values into the
// tags, and the last one of a cycle lets rilk report the next update (the
// outstanding read counter).
//
// States:
//   18 detached (initial), 7 idle, 19 checking the address, 15 opening the
//   pipe, 16 starting rilk, 17 subscribing, 20 subscribed, 14 connecting to
//   the programming side, 11 configuration starting, 8 download sending,
//   13 download waiting, 12 stored, 10 partner raised, 9 waiting for level
//   2, 0 connected, 3 paused for an online change, 5 online opening,
//   2 online started, 1 online sending, 4 online waiting, 6 failed.
#ifndef KOD_MONORILKSTRATEGY_H
#define KOD_MONORILKSTRATEGY_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "KOD_DeviceStrategy.h"
#include "TOF_State.h"
#include "WB_DuplexPipe.h"
#include "WB_PipeFrame.h"
#include "WB_WinAppTimer.h"

struct KOD_TryConnect;
struct RangeDef;
class WB_ChildProcess;
class DTS_EnPool;
class DTS_KKLink;

class KOD_MonoRilkStrategy : public KOD_DeviceStrategy
{
public:
    // The channel's waits, in milliseconds; tests shorten them.
    struct Periods
    {
        uint32_t reconnect = 500;        // after a failure, to 142124
        // rilk not there yet: a subscription it was not ready for (142112),
        // and the pipes of a rilk just started (142124), are tried again
        // after this (note 16).
        uint32_t subscribeRepeat = 100;
        uint32_t stepBound = 30000;      // for a step of the way online (note 9)
        uint32_t longStepBound = 120000; // for the transfer to the redundant rilk and level 2
        uint32_t longestPause = 30000;   // the pause before starting over grows up to this
    };

    // The watch on rilk's silence (note 15): a rilk of which nothing arrived
    // for the data time-out (at least SILENCE_FLOOR_MS) has its values taken
    // away; one silent for SILENCE_END_MS (or the data time-out, if longer)
    // is ended. While it is silent the watch looks every SILENCE_POLL_MS
    // whether it is heard again.
    static constexpr uint32_t SILENCE_END_MS = 10000;
    static constexpr uint32_t SILENCE_FLOOR_MS = 1000;
    static constexpr uint32_t SILENCE_POLL_MS = 100;
    // The first bound of the watch, at the data time-out now.
    static uint32_t SilenceBound();

    // The steps of the way online, each a group of states (note 9).
    enum Step : uint8_t
    {
        STEP_NONE,
        STEP_OPEN_PIPES,
        STEP_START_RILK,
        STEP_SUBSCRIBE,
        STEP_DOWNLOAD,
        STEP_TRANSFER,
        STEP_LEVEL2,
    };
    static Step StepOf(uint16_t state);
    static const char* StepName(Step step);
    // The pause of the next start-over after one of `lastMs` (0: none yet):
    // the first, then twice the last, up to the longest.
    static uint32_t GrownPause(uint32_t lastMs, uint32_t firstMs, uint32_t longestMs);

    // The state numbers.
    static constexpr uint16_t STATE_CONNECTED = 0;
    static constexpr uint16_t STATE_ONLINE_SENDING = 1;
    static constexpr uint16_t STATE_ONLINE_STARTED = 2;
    static constexpr uint16_t STATE_PAUSED = 3;
    static constexpr uint16_t STATE_ONLINE_WAITING = 4;
    static constexpr uint16_t STATE_ONLINE_OPENING = 5;
    static constexpr uint16_t STATE_FAILED = 6;
    static constexpr uint16_t STATE_IDLE = 7;
    static constexpr uint16_t STATE_DOWNLOAD_SENDING = 8;
    static constexpr uint16_t STATE_LEVEL2_WAITING = 9;
    static constexpr uint16_t STATE_PARTNER_RAISED = 10;
    static constexpr uint16_t STATE_CONF_STARTING = 11;
    static constexpr uint16_t STATE_STORED = 12;
    static constexpr uint16_t STATE_DOWNLOAD_WAITING = 13;
    static constexpr uint16_t STATE_PROG_CONNECTING = 14;
    static constexpr uint16_t STATE_OPENING_PIPE = 15;
    static constexpr uint16_t STATE_STARTING_RILK = 16;
    static constexpr uint16_t STATE_SUBSCRIBING = 17;
    static constexpr uint16_t STATE_DETACHED = 18;
    static constexpr uint16_t STATE_CHECKING_ADDRESS = 19;
    static constexpr uint16_t STATE_SUBSCRIBED = 20;
    static constexpr uint16_t STATE_COUNT = 21;

    // Everything zero, the pipe closed, state 18.
    KOD_MonoRilkStrategy();
    // Frees the queued configuration messages.
    ~KOD_MonoRilkStrategy() override;

    // Binds the configuration manager (false when that fails), then posts
    // the attach event 142121 to the own task (set before).
    bool Initialize(KOC_ConfigManagerTask* configManager_p) override;
    // Closes the pipe when it is connected; stops and releases both timers.
    void Stop() override;
    // False: a channel takes no client writes of its own.
    bool WriteRequest(DTS_EnTag* tag_p) override;
    // Runs the message through the state table (the channel task's thread
    // only).
    void PostMessage(OseBaseMessage** message_pp) override;
    // Whether a timer expiry is of the current run of one of the channel's
    // timers; any other is stale (stopped or started again since) and the
    // channel task drops it (KOD_RilkTask).
    bool IsCurrentExpiry(const OseBaseMessage& msg) const;
    // 1 when the pipe is not connected, 2 when this channel does not lead
    // the pair, 3 when the tree's configuration is refused (logged, the pair
    // suspended), else 0: the records of the tree (NewConfiguration) or of
    // its removal (PreDeleteConfiguration) are queued and the online change
    // begins (142120 to the own task, 142190 to the partner's;
    // NewConfiguration also 142108 to the own task).
    static constexpr int kConfigurationRefused = 3;
    int NewConfiguration(DTS_TagGroup* group_p) override;
    int PreDeleteConfiguration(DTS_TagGroup* group_p) override;
    // 1 when the pipe is not connected, 2 when this channel does not lead
    // the pair. Otherwise, under the data-tree lock, looks up the own link:
    // missing, it logs "The Node Id for this OPC-Server not found !",
    // suspends both channels through the manager and answers 1; found, it
    // posts 142108 to the own task and answers 0.
    int StartOnlineConfiguration() override;

    // Takes the fields of a connect request: own link id, the own station's
    // addresses, the single and leading flags. False, with nothing taken,
    // for a bus number other than this channel's.
    bool TakeConnectRequest(const KOD_TryConnect& request);

    WB_DuplexPipe& Pipe() { return iPipe; }

    // The current state's number; read it on the channel task, or after
    // waiting for the task.
    uint16_t StateNumber() const;
    // Puts the machine into state `number` (below STATE_COUNT) without
    // running a row: for tests that start in a given state.
    void SetStateNumber(uint16_t number);
    // Before Initialize.
    void SetPeriods(const Periods& periods) { iPeriods = periods; }
    // The outstanding read counter.
    uint16_t ReadCount() const { return iReadCount; }
    void SetReadCount(uint16_t count) { iReadCount = count; }
    // The configuration messages waiting to be sent.
    size_t ConfMsgCount() const;
    // Appends a configuration message (under the data-tree lock).
    void QueueConfMsg(WB_MsgPtr msg);
    // The bytes of every configuration message waiting, in order (tests).
    std::vector<std::vector<uint8_t>> ConfMsgBytes() const;
    // The download list of a configuration start: the base records, the
    // records of the tree (NewConfiguration) and the configuration end.
    // False, with nothing queued, when the own link is not in the tree or
    // the tree's configuration is refused.
    bool FillConfMsgList();

    // The read ranges of a link's read pools, as its read orders carry
    // them. False when a range of a Quern4 rack holds more than 950 bytes
    // (logged).
    static bool LinkOrderRanges(DTS_KKLink& link, std::vector<RangeDef>& ranges);

    uint8_t BusNumber() const { return iBusNumber.load(); }
    void SetBusNumber(uint8_t busNumber) { iBusNumber.store(busNumber); }
    uint32_t OwnTaskId() const { return iOwnTaskId.load(); }
    void SetOwnTaskId(uint32_t taskId) { iOwnTaskId.store(taskId); }
    uint32_t PartnerTaskId() const { return iPartnerTaskId.load(); }
    void SetPartnerTaskId(uint32_t taskId) { iPartnerTaskId.store(taskId); }
    uint32_t OwnLinkId() const { return iOwnLinkId.load(); }
    uint32_t Ip1() const { return iIp1.load(); }
    uint32_t Ip2() const { return iIp2.load(); }
    bool IsSingle() const { return iSingle.load() != 0; }
    bool IsLeading() const { return iLeading.load() != 0; }

private:
    friend struct KOD_MonoRilkTable;

    // 0 when the configuration may go to rilk from here, else 1 or 2 as
    // NewConfiguration answers.
    int CheckConfigurationChannel() const;
    // The online change begins: 142120 into the own machine (posted when
    // the caller is not the channel task), 142190 to the partner.
    void EnterOnlineChange();
    // A 16-byte event to the own task, to the partner's, to the device task.
    void PostToOwnTask(uint32_t event) const;
    void PostToPartner(uint32_t event) const;
    void PostToDeviceTask(uint32_t event) const;
    // Feeds a 16-byte event straight into the own machine.
    void Trigger(uint32_t event);
    // Runs an event through the table; a change of state arms or stops the
    // step timer (note 9).
    void Run(uint32_t event, OseBaseMessage** msg_pp);
    void StateChanged();
    // The step timer armed for the bound of `step` in `state`, or stopped;
    // either shows the partner where this channel is (iWayShown).
    void ArmStepBound(Step step, uint16_t state);
    void StopStepBound();
    // The strategy that the partner task drives; null without one.
    const KOD_MonoRilkStrategy* Partner() const;
    // Subscribed, this channel waits on its partner while the partner is
    // still on the run of its way online that it was on when this channel
    // subscribed, in a state other than Subscribed (note 12).
    bool WaitsOnPartner() const;
    // The bound of a step: the long one for the transfer and level 2.
    uint32_t StepBound(Step step) const;
    // The pause before this channel alone tries again: the first pause,
    // doubled with each try since the channel was last online, up to the
    // longest.
    uint32_t NextPause();
    // Whether the partner channel is online (its bit in the own link).
    bool PartnerOnline() const;
    // After a failure or an overrun, this channel starts over alone while
    // its partner is online (or without a manager); otherwise the pair
    // does, after the manager's pause (KOD_RilkManager note 5).
    bool StartsOverAlone() const;
    void StartOver();
    // Closes the link; the next try after `pauseMs`.
    void StartOverAlone(uint32_t pauseMs);
    // Closes the link; both channels suspended, then run again after the
    // pair's pause (the manager's).
    void StartPairOver();
    // The part of the configuration that the last record sent carries (a
    // station, a pool or an order, with its station), as the log names it;
    // empty for a record of no such part (note 14).
    TOM_String RefusedElement() const;
    // Sends a programming message over the pipe.
    void SendPadt(WB_MsgPtr msg);
    void SendControl(uint32_t command, bool forPartner);
    // The reconnect timer: 142124 after `periodMs`.
    void StartReconnect(uint32_t periodMs);
    // Opens the pipe pair to rilk (once opened, the pipe posts 142111
    // itself, note 3): 0, or the system error.
    int OpenPipes();
    // The pipes of the rilk just started: opened now, else tried again
    // after the repeat period while that rilk runs (note 16).
    void OpenStartedPipes();
    // Read counter 0 and 143101 on the pipe.
    void RestartUpdating();
    void FreeConfMsgList();
    // Sends the first queued configuration message and starts the
    // configuration timer.
    void SendConfMessage();
    // Sends a request of the download whose answer the channel waits for,
    // and starts the configuration timer.
    void SendAwaited(WB_MsgPtr msg);
    void StartConfigTimer();
    // A send of the download that failed: the link is as good as lost.
    void SendFailed();
    // Suspends the pair through the manager (this channel alone without
    // one).
    void SuspendChannels();
    // One read response fewer outstanding; 143101 once none is.
    void CountDownRead();
    // Sends a message of the runtime cycle to rilk; false, with a debug
    // line, when the pipe did not take it.
    bool SendToRilk(WB_MsgPtr msg);
    // The write data of one output pool (`number` and `flags`: the record's,
    // KOE_WriteRecord).
    static WB_MsgPtr EncodeWriteData(uint16_t poolId, uint16_t firstDescriptor,
                                     const std::vector<uint8_t>& bytes, uint32_t number,
                                     uint16_t flags = 0);

    using MsgList = std::vector<WB_MsgPtr>;
    // Queues the records of the tree below `group_p` as NewConfiguration
    // answers, without its signals.
    int AppendTreeRecords(DTS_TagGroup* group_p);
    // The records of the tree below `group_p` for a download: false, with
    // nothing added, when a pool or a range does not fit its record
    // (logged).
    bool BuildTreeRecords(const DTS_TagGroup& group, MsgList& list) const;
    void ConstructAddPoolMsg(DTS_EnPool& pool, MsgList& list) const;
    void ConstructAddLinkMsg(const DTS_KKLink& link, MsgList& list) const;
    bool ConstructAddLinkOrderMsg(DTS_KKLink& link, MsgList& list) const;
    void AddKKTimeMsg(const DTS_TagGroup& group, MsgList& list) const;

    // Actions of the state table; each consumes the message.
    void Free(OseBaseMessage** msg_pp);
    void DoAttach(OseBaseMessage** msg_pp);
    void DoSuspend(OseBaseMessage** msg_pp);
    void DoConnectionLost(OseBaseMessage** msg_pp);
    void MessageName(OseBaseMessage** msg_pp);
    void DoTryConnect(OseBaseMessage** msg_pp);
    void DoOpenPipe(OseBaseMessage** msg_pp);
    void DoCreateRilk(OseBaseMessage** msg_pp);
    void DoOpenStartedPipe(OseBaseMessage** msg_pp);
    void DoSubscribe(OseBaseMessage** msg_pp);
    void DoSubscribeNotReady(OseBaseMessage** msg_pp);
    void DoSubscribeOk(OseBaseMessage** msg_pp);
    void DoSubscribeNok(OseBaseMessage** msg_pp);
    void DoStartInitConf(OseBaseMessage** msg_pp);
    void DoInitConfStoreOk(OseBaseMessage** msg_pp);
    void DoSendRedRL2(OseBaseMessage** msg_pp);
    void DoSendOwnRL2(OseBaseMessage** msg_pp);
    void DoTransmitToRedFailed(OseBaseMessage** msg_pp);
    void DoPartnerLevel2(OseBaseMessage** msg_pp);
    void DoPartnerRejected(OseBaseMessage** msg_pp);
    void DoReachLevel2(OseBaseMessage** msg_pp);
    void DoReadCountRelease(OseBaseMessage** msg_pp);
    void DoStartOnlineConfiguration(OseBaseMessage** msg_pp);
    void DoSendStartOnlineConfiguration(OseBaseMessage** msg_pp);
    void DoOnlineStartOk(OseBaseMessage** msg_pp);
    void DoConnectedStoreOk(OseBaseMessage** msg_pp);
    void ConfigTimeout(OseBaseMessage** msg_pp);
    void DoRaisePartner(OseBaseMessage** msg_pp);
    void DoPartnerInitConf(OseBaseMessage** msg_pp);
    // The configuration download and the runtime reports.
    void DoConfigureStart(OseBaseMessage** msg_pp);
    void DoConfigurStartOk(OseBaseMessage** msg_pp);
    void DoConfOk(OseBaseMessage** msg_pp);
    void DoReadResponse(OseBaseMessage** msg_pp);
    void DoUpdate(OseBaseMessage** msg_pp);
    void DoUpdateRelease(OseBaseMessage** msg_pp);
    void DoDDTimeout(OseBaseMessage** msg_pp);
    void DoLedInfo(OseBaseMessage** msg_pp);
    void DoTokenTimes(OseBaseMessage** msg_pp);
    void DoLinkActive(OseBaseMessage** msg_pp);
    void DoLinkDead(OseBaseMessage** msg_pp);
    void DoStepOverdue(OseBaseMessage** msg_pp);
    void DoSubscribedOverdue(OseBaseMessage** msg_pp);
    void DoStartOver(OseBaseMessage** msg_pp);
    void DoHoldCheck(OseBaseMessage** msg_pp);
    void DoPipeOpened(OseBaseMessage** msg_pp);
    void DoSilenceCheck(OseBaseMessage** msg_pp);
    // The watch on rilk's silence, from the pipe's opening to its close.
    void StartWatch();
    void StopWatch();
    // Compares what arrived of rilk with the bounds and arms the watch
    // for the next one.
    void CheckSilence();
    // Past the last bound: rilk is ended and the channel starts over.
    void EndSilentRilk(uint64_t silentMs, uint32_t boundMs);
    // Once this channel's links went down: the hold timer runs until the
    // first held pool's values outlive the hold bound (DTS_EnPool).
    void CheckHolds();
    // A link report: the debug line, then the channel's bit of the link.
    void LinkReport(OseBaseMessage** msg_pp, bool active);
    // Closes the link to rilk: the device task hears of it, the channel's
    // bit is cleared in every link, rilk is told, the pipe closed.
    void CloseRilk();

    WB_DuplexPipe iPipe;
    // Under the data-tree lock.
    std::deque<WB_MsgPtr> iConfMsgList;
    // Counted down by the channel's task, read by others (ReadCount).
    std::atomic<uint16_t> iReadCount{0};
    // The client writes (DTS_EnPool::WriteCount) whose images the last
    // update handed on; kUpdatingAnew until the first update after a
    // (re)start of updating.
    static constexpr uint64_t kUpdatingAnew = UINT64_MAX;
    std::atomic<uint64_t> iWritesSent{kUpdatingAnew};
    // The values of an output pool on their way into its write data.
    std::vector<uint8_t> iStreamBuffer;
    WB_WinAppTimer iConfigTimer;
    // Written by the threads that bind and connect the channel, read by its
    // task and by the configuration manager.
    std::atomic<uint32_t> iOwnLinkId{0};
    std::atomic<uint8_t> iBusNumber{0};
    std::atomic<uint32_t> iIp1{0};
    std::atomic<uint32_t> iIp2{0};
    std::atomic<uint32_t> iOwnTaskId{0};
    std::atomic<uint32_t> iPartnerTaskId{0};
    std::atomic<uint8_t> iSingle{0};
    std::atomic<uint8_t> iLeading{0};
    // The leading channel's rilk was started anew while its partner runs at
    // level 2: it joins the running partner as the other channel does (its
    // configuration comes from the partner), rather than downloading one
    // that the running partner would refuse to take.
    bool iJoining = false;
    WB_WinAppTimer iReconnectTimer;
    // The bound of the current step of the way online, the step the
    // channel was last on, and the pause of its last try alone.
    WB_WinAppTimer iStepTimer;
    // Written by the channel task, read by the partner's (WaitsOnPartner):
    // the low byte is the state whose bound runs, kOffTheWay while none
    // does; above it the run, counted up each time a bound is armed after
    // none ran. iPartnerRun is the partner's run when this channel
    // subscribed.
    static constexpr uint32_t kOffTheWay = 0xFF;
    std::atomic<uint32_t> iWayShown{kOffTheWay};
    uint32_t iPartnerRun = 0;
    Step iStep = STEP_NONE;
    uint32_t iPause = 0;
    WB_WinAppTimer iHoldTimer;
    // The watch on rilk's silence: since when it runs, and whether the
    // channel's values were taken away for it.
    WB_WinAppTimer iSilenceTimer;
    uint64_t iWatchFrom = 0;
    bool iSilent = false;
    // The rilk this channel started last (the one it can end).
    std::unique_ptr<WB_ChildProcess> iRilk;
    uint32_t iLastConfMsgId = 0;
    // The bytes of the last configuration message sent.
    std::vector<uint8_t> iLastConfMsg;
    Periods iPeriods;
    TOF_Machine<KOD_MonoRilkStrategy> iMachine;
};

#endif
