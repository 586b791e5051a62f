// The channel pair manager.
#include "KOD_RilkManager.h"

#include <cstring>

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_Root.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceTask.h"
#include "KOD_Messages.h"
#include "KOD_DynOrderIdProvider.h"
#include "KOD_PoolUpdate.h"
#include "KOD_RilkTask.h"
#include "KOD_Signals.h"
#include "KOE_OrderMsg.h"
#include "KOS_MainTask.h"
#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

namespace {
constexpr int kKodAssertError = 0x6666;
// "Channels": both channels, master on channel 1 and slave on channel 2.
constexpr uint32_t kBothChannels = 3;
// An order failure is logged again each time it has repeated this often.
constexpr uint64_t kFailureLogInterval = 1000;
} // namespace

std::atomic<KOD_RilkManager*> KOD_RilkManager::iThis_p{nullptr};

// The state table. The actions are private; this friend names them.
struct KOD_RilkManagerTable
{
    using M = KOD_RilkManager;
    using State = TOF_State<M>;
    static constexpr auto Free = &M::Free;
    static constexpr auto FirstOnline = &M::DoFirstChannelOnline;
    static constexpr auto BothOnline = &M::DoBothChannelsOnline;
    static constexpr auto LastOffline = &M::DoLastChannelOffline;
    static constexpr auto ChannelOffline = &M::DoChannelOffline;
    static constexpr auto Restart = &M::DoRestart;
    static constexpr auto WriteOrders = &M::DoWriteOrderPass;
    static constexpr auto EnterTest = &M::DoEnterTestMode;
    static constexpr auto LeaveTest = &M::DoLeaveTestMode;
    static constexpr auto OrderDone = &M::DoDynOrderDone;
    static constexpr auto OrderFailed = &M::DoOrderFailed;
    static constexpr auto StartPairOver = &M::DoStartPairOver;
    static constexpr auto RunAgain = &M::DoRunAgain;
    static constexpr auto CancelRunAgain = &M::DoCancelRunAgain;
};

namespace {

using T = KOD_RilkManagerTable;
using State = T::State;
namespace S = KOD_Sig;

extern const State kNoChannel, kChannel1, kChannel2, kBoth, kTest;

// An offline report clears only its own channel's bit (note 2).
constexpr State::Row kNoChannelRows[] = {
    {S::Channel1Online, &kChannel1, T::FirstOnline},
    {S::Channel2Online, &kChannel2, T::FirstOnline},
    {S::EnterTestMode, &kTest, T::EnterTest},
    {S::DynOrderDone, &kNoChannel, T::OrderDone},
    {S::OrderFailed, &kNoChannel, T::OrderFailed},
    {S::StartPairOver, &kNoChannel, T::StartPairOver},
    {S::RunAgain, &kNoChannel, T::RunAgain},
    {S::CancelRunAgain, &kNoChannel, T::CancelRunAgain},
};
constexpr State::Row kChannel1Rows[] = {
    {S::Channel2Online, &kBoth, T::BothOnline},
    {S::Channel1Stopped, &kNoChannel, T::LastOffline},
    {S::Channel2Stopped, &kChannel1, T::Free},
    {S::Restart, &kChannel1, T::Restart},
    {S::WriteOrderPass, &kChannel1, T::WriteOrders},
    {S::EnterTestMode, &kTest, T::EnterTest},
    {S::DynOrderDone, &kChannel1, T::OrderDone},
    {S::OrderFailed, &kChannel1, T::OrderFailed},
    {S::StartPairOver, &kChannel1, T::StartPairOver},
    {S::RunAgain, &kChannel1, T::RunAgain},
    {S::CancelRunAgain, &kChannel1, T::CancelRunAgain},
};
constexpr State::Row kChannel2Rows[] = {
    {S::Channel1Online, &kBoth, T::BothOnline},
    {S::Channel2Stopped, &kNoChannel, T::LastOffline},
    {S::Channel1Stopped, &kChannel2, T::Free},
    {S::Restart, &kChannel2, T::Restart},
    {S::WriteOrderPass, &kChannel2, T::WriteOrders},
    {S::EnterTestMode, &kTest, T::EnterTest},
    {S::DynOrderDone, &kChannel2, T::OrderDone},
    {S::OrderFailed, &kChannel2, T::OrderFailed},
    {S::StartPairOver, &kChannel2, T::StartPairOver},
    {S::RunAgain, &kChannel2, T::RunAgain},
    {S::CancelRunAgain, &kChannel2, T::CancelRunAgain},
};
constexpr State::Row kBothRows[] = {
    {S::Channel1Stopped, &kChannel2, T::ChannelOffline},
    {S::Channel2Stopped, &kChannel1, T::ChannelOffline},
    {S::Restart, &kBoth, T::Restart},
    {S::WriteOrderPass, &kBoth, T::WriteOrders},
    {S::EnterTestMode, &kTest, T::EnterTest},
    {S::DynOrderDone, &kBoth, T::OrderDone},
    {S::OrderFailed, &kBoth, T::OrderFailed},
    {S::StartPairOver, &kBoth, T::StartPairOver},
    {S::RunAgain, &kBoth, T::RunAgain},
    {S::CancelRunAgain, &kBoth, T::CancelRunAgain},
};
constexpr State::Row kTestRows[] = {
    {S::LeaveTestMode, &kNoChannel, T::LeaveTest},
    {S::EnterTestMode, &kTest, T::EnterTest},
    {S::DynOrderDone, &kTest, T::OrderDone},
    {S::OrderFailed, &kTest, T::OrderFailed},
};

constexpr State kNoChannel(kNoChannelRows, KOD_RilkManager::STATE_NO_CHANNEL);
constexpr State kChannel1(kChannel1Rows, KOD_RilkManager::STATE_CHANNEL_1);
constexpr State kChannel2(kChannel2Rows, KOD_RilkManager::STATE_CHANNEL_2);
constexpr State kBoth(kBothRows, KOD_RilkManager::STATE_BOTH);
constexpr State kTest(kTestRows, KOD_RilkManager::STATE_TEST);

} // namespace

KOD_RilkManager::KOD_RilkManager() : iMachine{this, &kNoChannel} {}

KOD_RilkManager::~KOD_RilkManager()
{
    KOD_RilkManager* self = this;
    iThis_p.compare_exchange_strong(self, nullptr);
}

bool KOD_RilkManager::Initialize(KOC_ConfigManagerTask* configManager_p)
{
    KOD_DeviceStrategy::Initialize(configManager_p);
    if (iRunAgainTimer.GetTargetTask() == 0 && gDeviceTaskId != 0)
        iRunAgainTimer.Create(gDeviceTaskId);
    gRilkDriverTask1.SetRilkDriver(&iChannel1);
    gRilkDriverTask2.SetRilkDriver(&iChannel2);
    iChannel1.SetBusNumber(1);
    iChannel1.SetPartnerTaskId(gRilkDriverTask2.GetThreadId());
    iChannel1.Initialize(configManager_p);
    iChannel2.SetBusNumber(2);
    iChannel2.SetPartnerTaskId(gRilkDriverTask1.GetThreadId());
    iChannel2.Initialize(configManager_p);
    iThis_p.store(this);
    return true;
}

void KOD_RilkManager::Stop()
{
    KO_LogInfo(Txt::ComServerShutdown, Txt::Empty);
    iRunAgainTimer.Release();
    iChannel1.Stop();
    iChannel2.Stop();
    KOD_RilkManager* self = this;
    iThis_p.compare_exchange_strong(self, nullptr);
}

bool KOD_RilkManager::WriteRequest(DTS_EnTag* tag_p)
{
    if (gMainTask.GetStatus() == KOS_MainTask::STATE_TEST)
        return false;
    KOC_DataTreeGuard guard;
    DTS_TagGroup* pool_p = tag_p != nullptr ? tag_p->Parent() : nullptr;
    auto* link_p = dynamic_cast<DTS_KKLink*>(pool_p != nullptr ? pool_p->Parent() : nullptr);
    // Every EnTag lies in a pool of a link; one that does not cannot be
    // written to a controller.
    if (link_p == nullptr)
        return false;
    if (!link_p->IsAllXml())
        link_p->RequestWrite(tag_p);
    return true;
}

void KOD_RilkManager::PostMessage(OseBaseMessage** message_pp)
{
    if (message_pp == nullptr || *message_pp == nullptr)
        return;
    iMachine.current->Trigger((*message_pp)->sig_no, message_pp, iMachine);
}

int KOD_RilkManager::NewConfiguration(DTS_TagGroup* group_p)
{
    iChannel1.NewConfiguration(group_p);
    iChannel2.NewConfiguration(group_p);
    return 0;
}

int KOD_RilkManager::PreDeleteConfiguration(DTS_TagGroup* group_p)
{
    iChannel1.PreDeleteConfiguration(group_p);
    iChannel2.PreDeleteConfiguration(group_p);
    return 0;
}

int KOD_RilkManager::StartOnlineConfiguration()
{
    iChannel1.StartOnlineConfiguration();
    iChannel2.StartOnlineConfiguration();
    return 0;
}

uint16_t KOD_RilkManager::StateNumber() const
{
    return iMachine.current->GetNumber();
}

KOD_MonoRilkStrategy& KOD_RilkManager::Channel(uint32_t busNumber)
{
    return busNumber == 1 ? iChannel1 : iChannel2;
}

KOD_RilkManager& KOD_RilkManager::This()
{
    KOD_RilkManager* manager_p = iThis_p.load();
    // The commands come after main handed the manager over.
    KO_ASSERT_AS(manager_p, "iThis_p", kKodAssertError);
    return *manager_p;
}

void KOD_RilkManager::PostToDeviceTask(uint32_t event)
{
    KOD_PostEvent(event, gDeviceTaskId);
}

void KOD_RilkManager::TriggerRun()
{
    KOD_RilkManager& manager = This();
    KO_LogInfo(Txt::ComRunMode, Txt::Empty);
    PostToDeviceTask(KOD_Sig::CancelRunAgain);
    PostToDeviceTask(KOD_Sig::LeaveTestMode);
    manager.SendConnectRequests();
}

void KOD_RilkManager::TriggerSuspend()
{
    This();
    KO_LogInfo(Txt::ComSuspendedMode, Txt::Empty);
    PostToDeviceTask(KOD_Sig::CancelRunAgain);
    PostToDeviceTask(KOD_Sig::LeaveTestMode);
    SendEventToBothChannels(KOD_Sig::Suspend);
}

void KOD_RilkManager::TriggerTestMode()
{
    This();
    KO_LogInfo(Txt::ComTestMode, Txt::Empty);
    TriggerSuspend();
    PostToDeviceTask(KOD_Sig::EnterTestMode);
}

void KOD_RilkManager::TriggerRestart()
{
    This();
    PostToDeviceTask(KOD_Sig::Restart);
}

void KOD_RilkManager::StartPairOver(uint8_t busNumber, uint32_t firstPauseMs, uint32_t longestPauseMs)
{
    This();
    KOD_StartOver request;
    request.busNumber = busNumber;
    request.firstPauseMs = firstPauseMs;
    request.longestPauseMs = longestPauseMs;
    OseBaseMessage* msg_p = KOD_Encode(request).release();
    Sys::Send(&msg_p, Sys::CurrentThreadId(), gDeviceTaskId);
}

void KOD_RilkManager::SendToBothChannels(OseBaseMessage** msg_pp)
{
    KOD_RilkManager& manager = This();
    // Callers hand over a whole block.
    KO_ASSERT_AS(msg_pp && *msg_pp, "pMsg", kKodAssertError);
    const uint32_t length = (*msg_pp)->messageLength;
    OseBaseMessage* copy_p = Sys::AllocMsgForFill(length);
    std::memcpy(copy_p, *msg_pp, length);
    Sys::Send(msg_pp, Sys::CurrentThreadId(), manager.iChannel1.OwnTaskId());
    Sys::Send(&copy_p, Sys::CurrentThreadId(), manager.iChannel2.OwnTaskId());
}

void KOD_RilkManager::SendEventToBothChannels(uint32_t event)
{
    KOD_RilkManager& manager = This();
    KOD_PostEvent(event, manager.iChannel1.OwnTaskId());
    KOD_PostEvent(event, manager.iChannel2.OwnTaskId());
}

bool KOD_RilkManager::SendConnectRequests()
{
    const KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    const uint32_t channels = settings.Channels();
    // A value of a channel that goes down stays good no longer than rilk's
    // data dictionary would keep it.
    DTS_EnPool::SetHoldBound(settings.DdTimeout());
    KOD_TryConnect request;
    request.ownLinkId = settings.Nodeid();
    bool found = false;
    {
        KOC_DataTreeGuard guard;
        const DTS_Root* root_p = TreeRoot();
        if (const DTS_KKLink* link_p = root_p ? root_p->FindLink(request.ownLinkId) : nullptr) {
            request.ip1 = link_p->Ip1();
            request.ip2 = link_p->Ip2();
            found = true;
        }
    }
    if (!found) {
        KO_LogError(TOM_String::Arg(Txt::ComServerIdNotFound, TOM_String(request.ownLinkId)),
                    Txt::Empty);
        return false;
    }
    const bool both = channels == kBothChannels;
    const uint8_t master = channels % 2 == 1 ? 1 : 2;
    request.busNumber = master;
    request.single = both ? 0 : 1;
    request.leading = 1;
    OseBaseMessage* msg_p = KOD_Encode(request).release();
    Sys::Send(&msg_p, Sys::CurrentThreadId(), Channel(master).OwnTaskId());
    KO_LogDebug(Txt::ComMasterRun, TOM_String(static_cast<uint32_t>(master)));
    if (both) {
        const uint8_t slave = 2;
        request.busNumber = slave;
        request.single = 0;
        request.leading = 0;
        msg_p = KOD_Encode(request).release();
        Sys::Send(&msg_p, Sys::CurrentThreadId(), Channel(slave).OwnTaskId());
        KO_LogDebug(Txt::ComSlaveRun, TOM_String(static_cast<uint32_t>(slave)));
    }
    return true;
}

void KOD_RilkManager::Free(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
}

void KOD_RilkManager::DoFirstChannelOnline(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    gMainTask.SetStatus(KOS_MainTask::STATE_RUNNING);
    // With one channel, the pair is online (note 5).
    if (KOA_RegistryInterface::Instance().Channels() != kBothChannels)
        iPairPause = 0;
}

void KOD_RilkManager::DoBothChannelsOnline(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    // The next start-over waits the first pause again (note 5).
    iPairPause = 0;
}

void KOD_RilkManager::DoLastChannelOffline(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
    iOrderChannels.clear();
    iFailedChannels.clear();
    KOC_DataTreeGuard guard;
    const DTS_Root* root_p = TreeRoot();
    if (root_p == nullptr)
        return;
    DTS_Root::LinkIterator iterator;
    DTS_KKLink* link_p = nullptr;
    for (root_p->FirstLink(iterator); root_p->NextLink(iterator, link_p);)
        link_p->RemoveAllDynWriteOrders();
}

void KOD_RilkManager::DoChannelOffline(OseBaseMessage** msg_pp)
{
    const uint32_t channel = (*msg_pp)->sig_no == KOD_Sig::Channel1Stopped ? 1 : 2;
    Sys::FreeMsg(msg_pp);
    // The orders the channel held go to the other one (note 4).
    std::vector<uint16_t> held;
    for (const auto& [orderId, holder] : iOrderChannels) {
        if (holder.channel == channel)
            held.push_back(orderId);
    }
    KOC_DataTreeGuard guard;
    for (const uint16_t orderId : held)
        OrderNotTaken(orderId, channel);
}

void KOD_RilkManager::DoRestart(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    TriggerSuspend();
    TriggerRun();
}

void KOD_RilkManager::DoWriteOrderPass(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    DTS_MsgList orders;
    std::vector<uint32_t> channels; // the channel of each order's link
    {
        KOC_DataTreeGuard guard;
        const DTS_Root* root_p = TreeRoot();
        if (root_p == nullptr)
            return;
        MoveLateOrders();
        DTS_Root::LinkIterator iterator;
        DTS_KKLink* link_p = nullptr;
        for (root_p->FirstLink(iterator); root_p->NextLink(iterator, link_p);) {
            if (!link_p->PendingWrites())
                continue;
            link_p->CreateWriteOrderMsgs(orders);
            channels.resize(orders.size(), OrderChannel(*link_p));
        }
    }
    // Sent once the tree is free again (note 3).
    for (size_t i = 0; i < orders.size(); ++i) {
        OseBaseMessage* order_p = orders[i].release();
        SendOrder(&order_p, channels[i]);
    }
}

uint32_t KOD_RilkManager::OnlineChannels() const
{
    switch (StateNumber()) {
    case STATE_CHANNEL_1:
        return 1;
    case STATE_CHANNEL_2:
        return 2;
    case STATE_BOTH:
        return 3;
    default:
        return 0;
    }
}

uint32_t KOD_RilkManager::OrderChannel(DTS_KKLink& link) const
{
    const uint32_t online = OnlineChannels();
    const auto failed = iFailedChannels.find(link.LinkId());
    uint32_t candidates = online & ~(failed != iFailedChannels.end() ? failed->second : 0);
    if (candidates == 0)
        candidates = online;
    if ((candidates & link.ConnectionState()) != 0)
        candidates &= link.ConnectionState();
    // The channel whose rilk brings the link's values reaches the
    // controller now.
    DTS_TagList pools;
    link.Collect(pools, DTS_Filter("*", DTS_Filter::KIND_EN_POOL), true);
    for (DTS_TagBase* node_p : pools) {
        const auto* pool_p = dynamic_cast<const DTS_EnPool*>(node_p);
        if (pool_p != nullptr && pool_p->Direction() == DTS_EnPool::DIRECTION_READ &&
            (pool_p->SourceChannel() & candidates) != 0)
            return pool_p->SourceChannel();
    }
    return candidates & -candidates; // the lowest
}

void KOD_RilkManager::SendOrder(OseBaseMessage** msg_pp, uint32_t channel)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(*msg_pp);
    if ((*msg_pp)->sig_no == KOE_Sig::AddOrder) {
        KOE_AddOrder order;
        if (KOE_DecodeMsg(bytes, (*msg_pp)->messageLength, order) == KOE_Decode::Ok)
            iOrderChannels[order.record.orderId] = Held{channel, std::chrono::steady_clock::now()};
        Sys::Send(msg_pp, Sys::CurrentThreadId(), Channel(channel).OwnTaskId());
        return;
    }
    KOE_DeleteOrder deletion;
    const auto holder = KOE_DecodeMsg(bytes, (*msg_pp)->messageLength, deletion) == KOE_Decode::Ok
                            ? iOrderChannels.find(deletion.orderId)
                            : iOrderChannels.end();
    if (holder == iOrderChannels.end()) {
        SendToBothChannels(msg_pp);
        return;
    }
    const uint32_t to = holder->second.channel;
    iOrderChannels.erase(holder);
    if (to == 0)
        Sys::FreeMsg(msg_pp);
    else
        Sys::Send(msg_pp, Sys::CurrentThreadId(), Channel(to).OwnTaskId());
}

void KOD_RilkManager::MoveLateOrders()
{
    const auto now = std::chrono::steady_clock::now();
    KOD_DynOrderIdProvider& provider = KOD_DynOrderIdProvider::Instance();
    for (auto& [orderId, held] : iOrderChannels) {
        DTS_KKLink* link_p = nullptr;
        if (held.channel == 0 || now - held.since < iDeliveryTime || !provider.IsUsed(orderId) ||
            !provider.FindLink(link_p, orderId))
            continue;
        uint32_t& failed = iFailedChannels[link_p->LinkId()];
        if ((OnlineChannels() & ~(failed | held.channel)) == 0)
            continue; // no other channel: it waits where it is
        // Its link builds it anew for the other channel; the delete-order of
        // this one goes to the channel that holds it.
        failed |= held.channel;
        held.since = now;
        link_p->SetPendingWrites(true);
    }
}

bool KOD_RilkManager::OrderNotTaken(uint16_t orderId, uint32_t channel)
{
    const auto held = iOrderChannels.find(orderId);
    if (held == iOrderChannels.end() || held->second.channel != channel)
        return false;
    // The channel has dropped it (or is gone): a delete goes nowhere.
    held->second.channel = 0;
    KOD_DynOrderIdProvider& provider = KOD_DynOrderIdProvider::Instance();
    DTS_KKLink* link_p = nullptr;
    if (!provider.IsUsed(orderId) || !provider.FindLink(link_p, orderId))
        return true;
    uint32_t& failed = iFailedChannels[link_p->LinkId()];
    failed |= channel;
    if ((OnlineChannels() & ~failed) != 0) {
        // Its tags keep the order id and are written again under a new one.
        link_p->SetPendingWrites(true);
    } else {
        iOrderChannels.erase(orderId);
        iFailedChannels.erase(link_p->LinkId());
        link_p->RemoveDynWriteOrder(orderId);
    }
    return true;
}

void KOD_RilkManager::DoStartPairOver(OseBaseMessage** msg_pp)
{
    KOD_StartOver request;
    const bool decoded = KOD_DecodeMsg(**msg_pp, request) == KOE_Decode::Ok;
    Sys::FreeMsg(msg_pp);
    // Both channels may ask at once: the pair starts over once (note 5).
    if (!decoded || iRunAgainTimer.IsRunning())
        return;
    iPairPause = KOD_MonoRilkStrategy::GrownPause(iPairPause, request.firstPauseMs, request.longestPauseMs);
    KO_LogInfo(TOM_String::Arg(Txt::ComPairStartsOver, TOM_String(static_cast<uint32_t>(request.busNumber)),
                               KOD_SecondsText(iPairPause)),
               Txt::Empty);
    KO_LogInfo(Txt::ComSuspendedMode, Txt::Empty);
    SendEventToBothChannels(KOD_Sig::Suspend);
    if (iRunAgainTimer.GetTargetTask() != 0)
        iRunAgainTimer.Start(iPairPause, false, KOD_Sig::RunAgain, 0, 0);
}

void KOD_RilkManager::DoRunAgain(OseBaseMessage** msg_pp)
{
    const bool own = iRunAgainTimer.IsOwnExpiry(*msg_pp);
    Sys::FreeMsg(msg_pp);
    if (!own)
        return;
    iRunAgainTimer.Stop();
    TriggerRun();
}

void KOD_RilkManager::DoCancelRunAgain(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    // A run or suspend command came: the pair does what it says.
    iRunAgainTimer.Stop();
}

void KOD_RilkManager::DoEnterTestMode(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    gMainTask.SetStatus(KOS_MainTask::STATE_TEST);
    KOC_DataTreeGuard guard;
    const DTS_Root* root_p = TreeRoot();
    // The configuration manager owns a root for its whole life.
    KO_ASSERT_AS(root_p, "pRoot", kKodAssertError);
    KOD_PoolUpdate::EnterTestMode(*root_p);
    KOD_PoolUpdate::ControlTagsToReference(*root_p);
}

void KOD_RilkManager::DoLeaveTestMode(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    {
        KOC_DataTreeGuard guard;
        const DTS_Root* root_p = TreeRoot();
        // The configuration manager owns a root for its whole life.
        KO_ASSERT_AS(root_p, "pRoot", kKodAssertError);
        KOD_PoolUpdate::LeaveTestMode(*root_p);
        KOD_PoolUpdate::RepeatControlTagValues(*root_p);
    }
    gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
}

void KOD_RilkManager::DoDynOrderDone(OseBaseMessage** msg_pp)
{
    // The table gives this action its own event only.
    KO_ASSERT_AS(msg_pp && *msg_pp && (*msg_pp)->sig_no == KOD_Sig::DynOrderDone,
                 "TOF_MsgAvail( msg_pp )", kKodAssertError);
    KOD_DynOrderDone report;
    const bool decoded = KOD_Decoded(**msg_pp, report);
    Sys::FreeMsg(msg_pp);
    if (!decoded)
        return;
    // The reporting channel has dropped the order, which no other channel
    // holds (note 4).
    KOC_DataTreeGuard guard;
    if (report.accepted == 0 && iOrderChannels.count(report.orderId) != 0) {
        // Refused: written again on the other channel, unless its failure
        // report came first and did so.
        OrderNotTaken(report.orderId, report.busNumber);
        return;
    }
    KOD_DynOrderIdProvider& provider = KOD_DynOrderIdProvider::Instance();
    DTS_KKLink* link_p = nullptr;
    if (provider.IsUsed(report.orderId) && provider.FindLink(link_p, report.orderId)) {
        iOrderChannels.erase(report.orderId);
        iFailedChannels.erase(link_p->LinkId());
        link_p->RemoveDynWriteOrder(report.orderId);
    }
}

void KOD_RilkManager::DoOrderFailed(OseBaseMessage** msg_pp)
{
    // The table gives this action its own event only.
    KO_ASSERT_AS(msg_pp && *msg_pp && (*msg_pp)->sig_no == KOD_Sig::OrderFailed,
                 "TOF_MsgAvail( msg_pp )", kKodAssertError);
    KOD_OrderFailed report;
    const bool decoded = KOD_Decoded(**msg_pp, report);
    Sys::FreeMsg(msg_pp);
    if (!decoded)
        return;
    // A read order that fails leaves the link's input pools without current
    // values on that channel.
    if (KOE_IsReadOrderKind(report.kind) && (report.busNumber == 1 || report.busNumber == 2)) {
        KOC_DataTreeGuard guard;
        if (const DTS_Root* root_p = TreeRoot())
            KOD_PoolUpdate::ReadFailed(*root_p, report.linkId, report.busNumber);
    }
    {
        // A dynamic order the channel refused goes to the other (note 4).
        KOC_DataTreeGuard guard;
        OrderNotTaken(report.orderId, report.busNumber);
    }
    auto [at, added] = iOrderFailures.try_emplace(report.orderId);
    OrderFailure& entry = at->second;
    if (!added && entry.linkId == report.linkId && entry.orderId == report.orderId &&
        entry.cyclic == report.cyclic && entry.kind == report.kind) {
        ++entry.count;
        if (entry.count % kFailureLogInterval == 0) {
            KO_LogError(TOM_String::Arg(Txt::ComOrderErrorCount, TOM_String(entry.linkId),
                                        TOM_String(entry.orderId), TOM_String(entry.count)),
                        Txt::Empty);
        }
        return;
    }
    entry = OrderFailure{1, report.linkId, report.orderId, report.cyclic, report.kind};
    const TOM_String details =
        TOM_String::Arg(Txt::ComOrderDetails, TOM_String(entry.orderId), TOM_String(entry.kind),
                        TOM_String(static_cast<uint32_t>(entry.cyclic)));
    KO_LogError(TOM_String::Arg(Txt::ComOrderError, TOM_String(entry.linkId), details), Txt::Empty);
}

// Notes
// 1. The table is the manager's only state and the device task its only
//    runner: reports arrive there from the channel tasks, and the commands
//    of the GUI thread or of a channel post their events (leave test mode,
//    restart, enter test mode) there instead of running the table on their
//    own thread, so the state and the server state never change from two
//    threads at once. A command posts its device-task event before its
//    channel events, so whatever a channel reports in answer arrives at the
//    device task after it.
// 2. A channel that reconnects reports "offline" on every failed attempt.
//    Each state holds the online bit of each channel, and an offline report
//    clears only its own channel's bit: a healthy channel beside a
//    reconnecting one keeps the server running and its write orders. The
//    server is suspended and every dynamic order dropped only when the last
//    online channel goes.
// 3. The data tree builds the orders under its lock; posting them waits for
//    nothing, but the channel tasks need the tree too, so they are posted
//    after it is released, in the order the tree built them.
// 4. Both rilk hold a link to each controller, one on each bus; an order
//    given to both may leave on both while their links settle which of them
//    is active, and the controller would take one client write twice. So
//    each dynamic order goes to one channel: among the channels online, one
//    on which the link is connected, preferably the one whose rilk brings
//    the link's values (the source of its read pools), which reaches the
//    controller now. When that channel cannot deliver it (it goes offline,
//    or it reports the order failed or refused), the link writes its tags
//    again under a new order id for the other channel; when that one fails
//    too, the order is dropped, as a single channel drops it. The channel
//    that reports an order done or failed has dropped it, so no delete-order
//    follows. The links of the pair settle which of them sends, and change
//    it, without telling vantor: an order given to the link that does not
//    send stays in its queue. So an order without an answer after the
//    delivery time goes to the other channel too, and the channel that
//    holds it gets its delete-order.
// 5. A channel whose way online fails while its partner is not online (both
//    rilk gone, a failed transfer to the redundant rilk, a step that overran
//    its bound) cannot come online alone: the two channels go through their
//    hand-over in a fixed order. So the pair starts over: both channels are
//    suspended at once and run again after the pair's pause. The pause
//    belongs to the pair, not to a channel or a step: a pair whose channels
//    fail in turn, or fail at one step and then at another (a transfer
//    refused, then a download that overran), would otherwise start over at
//    the first pause for ever, each time with a whole download. It starts
//    at the channel's first pause and doubles with each start-over up to
//    the longest, until both channels (with one channel configured: that
//    one) are online again. Both channels may ask in the same moment; a
//    start-over that is waiting takes no second one. A run or
//    suspend command (each posts 142212 first) cancels the waiting run, so
//    the operator's suspend holds.
