// KOD_RilkManager: the channel pair manager, the device strategy that main
// hands to the configuration manager. It owns the strategies of the two
// network channels, starts the master channel (and the slave, with
// "Channels" 3) on the operator's run command, carries suspend, test mode
// and restart to the channels, sets the OPC server state from what the
// channels report, turns pending client writes into write orders for both
// channels and keeps the books of done and failed dynamic orders.
//
// Its state table runs on the device task only: the channels' reports reach
// it there, and the operator's commands (any thread) post their events to
// the device task rather than running the table themselves (note 1).
//
// States, one online bit per channel and the test mode:
//   0 no channel online, 1 channel 1 only, 2 channel 2 only, 3 both, 4 test
#ifndef KOD_RILKMANAGER_H
#define KOD_RILKMANAGER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>

#include "KOD_DeviceStrategy.h"
#include "KOD_MonoRilkStrategy.h"
#include "TOF_State.h"
#include "WB_WinAppTimer.h"

class DTS_KKLink;

class KOD_RilkManager : public KOD_DeviceStrategy
{
public:
    static constexpr uint16_t STATE_NO_CHANNEL = 0;
    static constexpr uint16_t STATE_CHANNEL_1 = 1;
    static constexpr uint16_t STATE_CHANNEL_2 = 2;
    static constexpr uint16_t STATE_BOTH = 3;
    static constexpr uint16_t STATE_TEST = 4;

    // No channel online, an empty order-failure table.
    KOD_RilkManager();
    ~KOD_RilkManager() override;

    // Binds the configuration manager, binds channel 1 to task 1 and
    // channel 2 to task 2, initialises both with their bus number and the
    // other channel's task as partner, and becomes the manager of the
    // process. True.
    bool Initialize(KOC_ConfigManagerTask* configManager_p) override;
    // Logs "Server shutdown.", stops channel 1, then channel 2, and is no
    // longer the manager of the process.
    void Stop() override;
    // Refused while the server is in test mode; a write to a link of the
    // all-in-one file is accepted as it is; any other marks the tag and its
    // link for the next write-order pass.
    bool WriteRequest(DTS_EnTag* tag_p) override;
    // Runs the message through the state table in the calling thread (the
    // device task).
    void PostMessage(OseBaseMessage** message_pp) override;
    // Forwarded to channel 1, then channel 2; 0.
    int NewConfiguration(DTS_TagGroup* group_p) override;
    int PreDeleteConfiguration(DTS_TagGroup* group_p) override;
    int StartOnlineConfiguration() override;

    // The operator's commands; any thread, once a manager is initialised.
    // Run: logs "Triggered for run mode.", cancels a waiting run of a
    // start-over (142212), leaves test mode, and posts the connect requests
    // to the master channel and, with "Channels" 3, to the slave channel;
    // without the own station's link it logs the error and sends nothing.
    static void TriggerRun();
    // Logs "Triggered for suspended mode.", cancels a waiting run, leaves
    // test mode and suspends both channels.
    static void TriggerSuspend();
    // Logs "Triggered for test mode", suspends as TriggerSuspend, then
    // enters test mode.
    static void TriggerTestMode();
    // Suspends and runs again, when a channel is online.
    static void TriggerRestart();
    // A channel that cannot come online without its partner: both channels
    // are suspended and run again after the pair's pause, unless a command
    // comes first (note 5). The pause is `firstPauseMs` at the first
    // start-over since both channels were last online, and doubles with each
    // one after, up to `longestPauseMs`. Any thread.
    static void StartPairOver(uint8_t busNumber, uint32_t firstPauseMs, uint32_t longestPauseMs);
    // Posts the message to channel 1's task and a byte copy to channel 2's;
    // clears the caller's pointer.
    static void SendToBothChannels(OseBaseMessage** msg_pp);
    // Posts a 16-byte event to each channel task.
    static void SendEventToBothChannels(uint32_t event);

    // Whether a manager is the process's device side (Initialize to Stop).
    static bool IsActive() { return iThis_p.load() != nullptr; }

    // The state number (0 to 4); read it on the device task, or after
    // waiting for the device task.
    uint16_t StateNumber() const;
    KOD_MonoRilkStrategy& Channel(uint32_t busNumber);

    // How long a channel may hold a dynamic order without an answer before
    // the order goes to the other channel (note 4 in the source).
    static constexpr std::chrono::milliseconds kDeliveryTime{3000};
    void SetDeliveryTime(std::chrono::milliseconds time) { iDeliveryTime = time; }

private:
    friend struct KOD_RilkManagerTable;

    // One entry of the order-failure table.
    struct OrderFailure
    {
        uint64_t count = 0;
        uint32_t linkId = 0;
        uint16_t orderId = 0;
        uint8_t cyclic = 0;
        uint32_t kind = 0;
    };

    static KOD_RilkManager& This();
    // A 16-byte event to the device task.
    static void PostToDeviceTask(uint32_t event);
    // Posts the connect requests of "Channels"; false when the own station's
    // link is missing.
    bool SendConnectRequests();

    // Actions of the state table; each consumes the message.
    void Free(OseBaseMessage** msg_pp);
    void DoFirstChannelOnline(OseBaseMessage** msg_pp);
    void DoBothChannelsOnline(OseBaseMessage** msg_pp);
    void DoLastChannelOffline(OseBaseMessage** msg_pp);
    void DoRestart(OseBaseMessage** msg_pp);
    void DoWriteOrderPass(OseBaseMessage** msg_pp);
    void DoEnterTestMode(OseBaseMessage** msg_pp);
    void DoLeaveTestMode(OseBaseMessage** msg_pp);
    void DoChannelOffline(OseBaseMessage** msg_pp);
    void DoDynOrderDone(OseBaseMessage** msg_pp);
    void DoOrderFailed(OseBaseMessage** msg_pp);
    void DoStartPairOver(OseBaseMessage** msg_pp);
    void DoRunAgain(OseBaseMessage** msg_pp);
    void DoCancelRunAgain(OseBaseMessage** msg_pp);

    // The channels online in the current state (bit 1 channel 1, bit 2
    // channel 2).
    uint32_t OnlineChannels() const;
    // The channel that gets the link's next dynamic orders (note 4).
    uint32_t OrderChannel(DTS_KKLink& link) const;
    // Sends a message the link built to its channel: an add-order to
    // `channel`, whose order it is from now on; a delete-order to the channel
    // that holds the order, or to both when no channel was given it here.
    void SendOrder(OseBaseMessage** msg_pp, uint32_t channel);
    // The order `orderId` is no longer held by `channel`, which could not
    // deliver it: its link builds it anew for the other channel, once; when
    // both have failed it, it is dropped. Under the data tree's lock. False
    // when the order is not one that channel holds.
    bool OrderNotTaken(uint16_t orderId, uint32_t channel);
    // Orders held longer than the delivery time without an answer go to the
    // other channel, when it can take them. Under the data tree's lock.
    void MoveLateOrders();

    static std::atomic<KOD_RilkManager*> iThis_p;

    KOD_MonoRilkStrategy iChannel1;
    KOD_MonoRilkStrategy iChannel2;
    std::map<uint16_t, OrderFailure> iOrderFailures;
    // The channel that holds each dynamic order sent (0: none, its delete
    // goes nowhere) and since when, and per link the channels that failed
    // its orders since one was done.
    struct Held
    {
        uint32_t channel = 0;
        std::chrono::steady_clock::time_point since;
    };
    std::map<uint16_t, Held> iOrderChannels;
    std::map<uint32_t, uint32_t> iFailedChannels;
    std::chrono::milliseconds iDeliveryTime = kDeliveryTime;
    // Runs the pair again after a start-over's pause (note 5); the last
    // pause, 0 while none was taken since both channels were online.
    WB_WinAppTimer iRunAgainTimer;
    uint32_t iPairPause = 0;
    TOF_Machine<KOD_RilkManager> iMachine;
};

#endif
