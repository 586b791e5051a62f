// KOD_MonoRilkStrategy: the device strategy of one network channel (bus
// number 1 or 2). It owns the duplex pipe to the channel's rilk process and
// is driven by the events that reach it through its channel task
// (KOD_RilkTask). The channel pair manager (KOD_RilkManager) holds two, one
// per bus number, and tells each its bus number and its partner's task.
//
// The channel's state machine is not here yet: PostMessage frees what it is
// given. What is here: the fields that the manager and the channel task use,
// the start (Initialize posts the attach event to the own task), the stop,
// and the start of an online reconfiguration.
#ifndef KOD_MONORILKSTRATEGY_H
#define KOD_MONORILKSTRATEGY_H

#include <atomic>
#include <cstdint>

#include "KOD_DeviceStrategy.h"
#include "WB_DuplexPipe.h"

struct KOD_TryConnect;

class KOD_MonoRilkStrategy : public KOD_DeviceStrategy
{
public:
    // Everything zero, the pipe closed.
    KOD_MonoRilkStrategy();
    ~KOD_MonoRilkStrategy() override;

    // Binds the configuration manager (false when that fails), then posts
    // the attach event 142121 to the own task (set before).
    bool Initialize(KOC_ConfigManagerTask* configManager_p) override;
    // Closes the pipe when it is connected.
    void Stop() override;
    // False: a channel takes no client writes of its own.
    bool WriteRequest(DTS_EnTag* tag_p) override;
    // Frees the message (the channel's state machine takes it later).
    void PostMessage(OseBaseMessage** message_pp) override;
    // 1 when the pipe is not connected, 2 when this channel does not lead
    // the pair, else 0.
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
    // 0 when the configuration may go to rilk from here, else 1 or 2 as
    // NewConfiguration answers.
    int CheckConfigurationChannel() const;
    // A 16-byte event to the own task.
    void PostToOwnTask(uint32_t event) const;

    WB_DuplexPipe iPipe;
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
};

#endif
