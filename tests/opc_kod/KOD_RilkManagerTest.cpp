// The channel pair manager: its state table, the operator's commands and the
// connect requests, test mode, client writes, the write-order pass and the
// books of done and failed dynamic orders. Recorders stand in for the two
// channel tasks and behind the device task; the tree is the configuration
// manager's.
#include "KOD_RilkManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DTS_EnControlTag.h"
#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "DTS_Item.h"
#include "DTS_KKLink.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "DTS_TestLink.h"
#include "DTS_TestValues.h"
#include "KOA_RegistryInterface.h"
#include "KOD_DeviceSideSupport.h"
#include "KOD_DynOrderIdProvider.h"
#include "KOD_Messages.h"
#include "KOD_PoolUpdate.h"
#include "KOD_Signals.h"
#include "KOD_TestModeDevice.h"
#include "KOE_OrderMsg.h"
#include "KOS_MainTask.h"
#include "KO_Log.h"
#include "TXT_Catalogue.h"
#include "TaskTestSupport.h"

namespace {

using namespace kodtest;

constexpr uint32_t kOwnId = 107;
constexpr uint32_t kIp1 = 0x0A0B0C0D;
constexpr uint32_t kIp2 = 0x01020304;
// The server state each case starts from, which no action sets.
constexpr uint32_t kUntouched = KOS_MainTask::STATE_NO_CONFIG;

OseBaseMessage* Event(uint32_t signal, uint32_t size = sizeof(OseBaseMessage))
{
    return Sys::AllocMsg(size, signal);
}

OseBaseMessage* DynOrderDone(uint16_t orderId, uint8_t bus, uint32_t size = 20, uint8_t accepted = 1)
{
    OseBaseMessage* msg_p = Event(KOD_Sig::DynOrderDone, size);
    auto* bytes = reinterpret_cast<uint8_t*>(msg_p);
    bytes[16] = static_cast<uint8_t>(orderId);
    bytes[17] = static_cast<uint8_t>(orderId >> 8);
    if (size > 18)
        bytes[18] = bus;
    if (size > 19)
        bytes[19] = accepted;
    return msg_p;
}

struct Failure
{
    uint32_t linkId;
    uint16_t orderId;
    uint8_t cyclic;
    uint32_t kind;
    uint8_t bus = 1;
};

OseBaseMessage* OrderFailed(const Failure& f, uint32_t size = 28)
{
    OseBaseMessage* msg_p = Event(KOD_Sig::OrderFailed, size);
    uint8_t bytes[28] = {};
    std::memcpy(bytes + 16, &f.linkId, 4);
    std::memcpy(bytes + 20, &f.orderId, 2);
    bytes[22] = f.cyclic;
    bytes[23] = f.bus;
    std::memcpy(bytes + 24, &f.kind, 4);
    std::memcpy(reinterpret_cast<uint8_t*>(msg_p) + 16, bytes + 16, size - 16);
    return msg_p;
}

// The log's lines as "Category: text detail".
class LogLines
{
public:
    LogLines() { iBefore = KO_SetLogSink(&iSink); }
    ~LogLines() { KO_SetLogSink(iBefore); }
    std::vector<std::string> Take(const std::string& containing = "")
    {
        std::vector<std::string> lines;
        for (const KO_LogMemorySink::Line& line : iSink.Lines()) {
            std::string text = std::string(KO_LogCategoryName(line.category)) + ": " + line.text;
            if (!line.detail.empty())
                text += " " + line.detail;
            if (text.find(containing) != std::string::npos)
                lines.push_back(text);
        }
        iSink.Clear();
        return lines;
    }

private:
    KO_LogMemorySink iSink;
    KO_LogSink* iBefore;
};

//   Root ─ 107 Own ─ 107 Link (the own station, addresses kIp1, kIp2)
//        ─ 5 Res ─ 5 Link ─ 0 Out (write pool) ─ 1 W1, 2 W2
//                         └ 1 In ─ 1 R1
//        ─ 6 Xml ─ 6 Link (all-in-one file) ─ 0 Out ─ 1 X1
//        ─ 8 Rack ─ 8 Link ─ 3 Module ─ 1 Ready (control tag, reference 1)
class KOD_RilkManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartDeviceTasks();
        KOA_RegistryInterface::Instance().SetNodeid(kOwnId);
        KOA_RegistryInterface::Instance().SetChannels(3);
        BuildTree();
        Renew();
    }
    void TearDown() override
    {
        ParkChannelTasks();
        WaitForTask(gDeviceTaskId);
        iManager.reset();
        KOC_DataTreeGuard guard;
        DTS_Root* root = gConfigManagerTask.Root();
        DTS_TagList children;
        root->Collect(children, DTS_Filter(Txt::Empty, DTS_Filter::KIND_ANY), false);
        for (DTS_TagBase* child : children) {
            root->Remove(child);
            delete child;
        }
        KO_LogTask::Instance().SetDebugMode(false);
    }

    void BuildTree()
    {
        KOC_DataTreeGuard guard;
        DTS_Root* root = gConfigManagerTask.Root();
        auto* own = AddNode<DTS_Resource>(root, kOwnId, "Own");
        DTS_KKLink* ownLink = AddNode<DTS_KKLink>(own, kOwnId, "Link", false);
        ownLink->SetIp1(kIp1);
        ownLink->SetIp2(kIp2);
        link = MakeLink(5, "Res");
        outPool = MakePool(link, 0, "Out", DTS_EnPool::DIRECTION_WRITE);
        w1 = MakeWritableTag(outPool, 1, "W1");
        w2 = MakeWritableTag(outPool, 2, "W2");
        inPool = MakePool(link, 1, "In", DTS_EnPool::DIRECTION_READ);
        AddNode<DTS_EnTag>(inPool, 1, "R1");
        xmlLink = MakeLink(6, "Xml");
        xmlLink->SetAllXml(true);
        x1 = MakeWritableTag(MakePool(xmlLink, 0, "Out", DTS_EnPool::DIRECTION_WRITE), 1, "X1");
        DTS_KKLink* rackLink = MakeLink(8, "Rack");
        module = AddNode<DTS_Quern4Module>(rackLink, 3, "Module");
        ready = AddNode<DTS_EnControlTag>(module, 1, "Ready");
        Var one;
        SetI4(one, 1);
        ready->SetReferenceValue(&one.v);
        ready->SetErrorCode(DTS_EnPool::ERROR_NOT_READY);
        Var zero;
        SetI4(zero, 0);
        ready->PutValue(&zero.v);
        EXPECT_TRUE(ready->SetDDType(DTS_EnTag::DD_WORD, false));
        root->UpdateMaps();
    }
    DTS_KKLink* MakeLink(uint32_t id, const char* name)
    {
        auto* res = AddNode<DTS_Resource>(gConfigManagerTask.Root(), id, name);
        return AddNode<DTS_KKLink>(res, id, "Link", false);
    }
    DTS_EnPool* MakePool(DTS_KKLink* parent, uint32_t index, const char* name, uint32_t direction)
    {
        auto* pool = AddNode<DTS_EnPool>(parent, parent->LinkId() * 10 + index, name);
        pool->SetDirection(direction);
        pool->SetRemotePoolID(70 + index);
        return pool;
    }
    DTS_EnTag* MakeWritableTag(DTS_TagGroup* pool, uint32_t index, const char* name)
    {
        auto* tag = AddNode<DTS_EnTag>(pool, index, name);
        Var value;
        SetI4(value, 40 + static_cast<LONG>(index));
        tag->PutValue(&value.v);
        EXPECT_TRUE(tag->SetDDType(DTS_EnTag::DD_WORD, false));
        tag->SetAccessRights(DTS_Tag::RIGHTS_WRITE);
        return tag;
    }

    // A new manager, no channel online, its channels' tasks recorded.
    void Renew()
    {
        ParkChannelTasks();
        iManager.reset();
        iManager = std::make_unique<KOD_RilkManager>();
        ASSERT_TRUE(iManager->Initialize(&gConfigManagerTask));
        iManager->Channel(1).SetOwnTaskId(iChannel1.Id());
        iManager->Channel(2).SetOwnTaskId(iChannel2.Id());
        TakeAll();
    }
    void Feed(OseBaseMessage* msg_p)
    {
        iManager->PostMessage(&msg_p);
        EXPECT_EQ(msg_p, nullptr);
    }
    // What the device task passed on so far.
    std::vector<uint32_t> DeviceSignals()
    {
        WaitForTask(gDeviceTaskId);
        return iDeviceSide.TakeSignals();
    }
    // Drains every recorder and the log.
    void TakeAll()
    {
        DeviceSignals();
        iChannel1.Take();
        iChannel2.Take();
        iLog.Take();
    }
    // W1 written with the own link connected on the channels given; the
    // write order pass runs, and the id of the order it built comes back.
    uint16_t WriteW1Through(bool bus1, bool bus2)
    {
        {
            KOC_DataTreeGuard guard;
            link->SetConnectionState(bus1, 1);
            link->SetConnectionState(bus2, 2);
            link->RequestWrite(w1);
        }
        Feed(Event(KOD_Sig::WriteOrderPass));
        KOC_DataTreeGuard guard;
        return link->DynOrderIds().back();
    }
    // `from` took one message since: the delete-order of the own link's
    // order `order`; and `other` took the new order (143001).
    void ExpectDeleteOrderThenNewOrder(Recorder& from, uint16_t order, Recorder& other)
    {
        const std::vector<Bytes> taken = from.Take();
        ASSERT_EQ(taken.size(), 1u);
        KOE_DeleteOrder deletion;
        ASSERT_EQ(KOE_DecodeMsg(taken[0].data(), taken[0].size(), deletion), KOE_Decode::Ok);
        EXPECT_EQ(deletion, (KOE_DeleteOrder{5, order}));
        EXPECT_EQ(other.TakeSignals(), std::vector<uint32_t>{143001});
    }
    // The own link's order ids after one write order for W1.
    void OneOrderInUse()
    {
        KOC_DataTreeGuard guard;
        link->RequestWrite(w1);
        DTS_MsgList built;
        link->CreateWriteOrderMsgs(built);
        ASSERT_FALSE(link->DynOrderIds().empty());
    }

    Recorder iDeviceSide;
    Recorder iChannel1;
    Recorder iChannel2;
    DeviceRecorder iDevice{iDeviceSide};
    LogLines iLog;
    std::unique_ptr<KOD_RilkManager> iManager;
    DTS_KKLink* link = nullptr;
    DTS_KKLink* xmlLink = nullptr;
    DTS_EnPool* outPool = nullptr;
    DTS_EnPool* inPool = nullptr;
    DTS_EnTag* w1 = nullptr;
    DTS_EnTag* w2 = nullptr;
    DTS_EnTag* x1 = nullptr;
    DTS_Quern4Module* module = nullptr;
    DTS_EnControlTag* ready = nullptr;
};

using S = KOD_RilkManager;

// What an action does that the case can see.
enum class Effect
{
    Free,
    FirstOnline,
    LastOffline,
    Restart,
    WriteOrders,
    EnterTest,
    LeaveTest,
    OrderDone,
    OrderFailed
};

TEST_F(KOD_RilkManagerTest, everyStateAnswersEveryEventByItsRowAndFreesEventsWithoutOne)
{
    // The rows; every other (state, event) stays and frees.
    struct Row
    {
        uint16_t state;
        uint32_t event;
        uint16_t next;
        Effect effect;
    };
    const std::vector<Row> rows = {
        {S::STATE_NO_CHANNEL, 142204, S::STATE_CHANNEL_1, Effect::FirstOnline},
        {S::STATE_NO_CHANNEL, 142205, S::STATE_CHANNEL_2, Effect::FirstOnline},
        {S::STATE_NO_CHANNEL, 142208, S::STATE_TEST, Effect::EnterTest},
        {S::STATE_CHANNEL_1, 142205, S::STATE_BOTH, Effect::Free},
        {S::STATE_CHANNEL_1, 142201, S::STATE_NO_CHANNEL, Effect::LastOffline},
        {S::STATE_CHANNEL_1, 142202, S::STATE_CHANNEL_1, Effect::Free}, // its own bit only
        {S::STATE_CHANNEL_1, 142207, S::STATE_CHANNEL_1, Effect::Restart},
        {S::STATE_CHANNEL_1, 142220, S::STATE_CHANNEL_1, Effect::WriteOrders},
        {S::STATE_CHANNEL_1, 142208, S::STATE_TEST, Effect::EnterTest},
        {S::STATE_CHANNEL_2, 142204, S::STATE_BOTH, Effect::Free},
        {S::STATE_CHANNEL_2, 142202, S::STATE_NO_CHANNEL, Effect::LastOffline},
        {S::STATE_CHANNEL_2, 142201, S::STATE_CHANNEL_2, Effect::Free}, // its own bit only
        {S::STATE_CHANNEL_2, 142207, S::STATE_CHANNEL_2, Effect::Restart},
        {S::STATE_CHANNEL_2, 142220, S::STATE_CHANNEL_2, Effect::WriteOrders},
        {S::STATE_CHANNEL_2, 142208, S::STATE_TEST, Effect::EnterTest},
        {S::STATE_BOTH, 142201, S::STATE_CHANNEL_2, Effect::Free},
        {S::STATE_BOTH, 142202, S::STATE_CHANNEL_1, Effect::Free},
        {S::STATE_BOTH, 142207, S::STATE_BOTH, Effect::Restart},
        {S::STATE_BOTH, 142220, S::STATE_BOTH, Effect::WriteOrders},
        {S::STATE_BOTH, 142208, S::STATE_TEST, Effect::EnterTest},
        {S::STATE_TEST, 142209, S::STATE_NO_CHANNEL, Effect::LeaveTest},
        {S::STATE_TEST, 142208, S::STATE_TEST, Effect::EnterTest},
    };
    // How each state is reached from a new manager.
    const std::map<uint16_t, std::vector<uint32_t>> paths = {
        {S::STATE_NO_CHANNEL, {}},
        {S::STATE_CHANNEL_1, {142204}},
        {S::STATE_CHANNEL_2, {142205}},
        {S::STATE_BOTH, {142204, 142205}},
        {S::STATE_TEST, {142208}},
    };
    const uint32_t events[] = {142201, 142202, 142204, 142205, 142206, 142207, 142208,
                               142209, 142212, 142220, 142221, 142222, 142299};
    for (const auto& [state, path] : paths) {
        for (uint32_t event : events) {
            SCOPED_TRACE("state " + std::to_string(state) + ", event " + std::to_string(event));
            Renew();
            for (uint32_t step : path)
                Feed(Event(step));
            ASSERT_EQ(iManager->StateNumber(), state);
            OneOrderInUse();
            {
                KOC_DataTreeGuard guard;
                link->RequestWrite(w2);
            }
            const uint16_t order = link->DynOrderIds().front();
            gMainTask.SetStatus(kUntouched);
            TakeAll();

            uint16_t next = state;
            Effect effect = Effect::Free;
            for (const Row& row : rows) {
                if (row.state == state && row.event == event) {
                    next = row.next;
                    effect = row.effect;
                }
            }
            if (event == KOD_Sig::DynOrderDone)
                effect = Effect::OrderDone;
            if (event == KOD_Sig::OrderFailed)
                effect = Effect::OrderFailed;
            if (event == KOD_Sig::DynOrderDone)
                Feed(DynOrderDone(order, 1));
            else if (event == KOD_Sig::OrderFailed)
                Feed(OrderFailed({5, order, 0, 2}));
            else
                Feed(Event(event));

            EXPECT_EQ(iManager->StateNumber(), next);
            const std::vector<uint32_t> device = DeviceSignals();
            const std::vector<uint32_t> channel1 = iChannel1.TakeSignals();
            const std::vector<uint32_t> channel2 = iChannel2.TakeSignals();
            const std::vector<std::string> orderErrors = iLog.Take("Order error detected");
            const uint32_t status = gMainTask.GetStatus();
            const bool ordersKept = !link->DynOrderIds().empty();
            const bool writesPending = link->PendingWrites();
            switch (effect) {
            case Effect::Free:
            case Effect::OrderFailed:
                EXPECT_EQ(status, kUntouched);
                EXPECT_TRUE(device.empty() && channel1.empty() && channel2.empty());
                EXPECT_TRUE(ordersKept && writesPending);
                EXPECT_EQ(orderErrors.size(), effect == Effect::OrderFailed ? 1u : 0u);
                break;
            case Effect::OrderDone:
                EXPECT_EQ(status, kUntouched);
                EXPECT_TRUE(channel1.empty() && channel2.empty());
                EXPECT_FALSE(KOD_DynOrderIdProvider::Instance().IsUsed(order));
                break;
            case Effect::FirstOnline:
                EXPECT_EQ(status, KOS_MainTask::STATE_RUNNING);
                EXPECT_TRUE(device.empty() && channel1.empty() && channel2.empty());
                break;
            case Effect::LastOffline:
                EXPECT_EQ(status, KOS_MainTask::STATE_SUSPENDED);
                EXPECT_FALSE(ordersKept);
                break;
            case Effect::Restart:
                EXPECT_EQ(status, kUntouched);
                EXPECT_EQ(device, (std::vector<uint32_t>{142212, 142209, 142212, 142209}));
                EXPECT_EQ(channel1, (std::vector<uint32_t>{142103, 142100}));
                EXPECT_EQ(channel2, (std::vector<uint32_t>{142103, 142100}));
                break;
            case Effect::WriteOrders: {
                EXPECT_EQ(status, kUntouched);
                // The earlier order was built here, not given to a channel:
                // its delete-order goes to both; the new order to one.
                const bool toChannel2 = state == S::STATE_CHANNEL_2;
                EXPECT_EQ(toChannel2 ? channel2 : channel1, (std::vector<uint32_t>{143002, 143001}));
                EXPECT_EQ(toChannel2 ? channel1 : channel2, std::vector<uint32_t>{143002});
                EXPECT_FALSE(writesPending);
                break;
            }
            case Effect::EnterTest:
                EXPECT_EQ(status, KOS_MainTask::STATE_TEST);
                break;
            case Effect::LeaveTest:
                EXPECT_EQ(status, KOS_MainTask::STATE_SUSPENDED);
                break;
            }
        }
    }
}

// Golden connect request: 142100, thread ids, length 32, own id 107, the own
// station's two addresses as the link holds them, bus, single, leading, 0.
std::vector<uint8_t> Golden(uint8_t bus, uint8_t single, uint8_t leading)
{
    return {0x14, 0x2B, 0x02, 0x00,             // 142100
            0, 0, 0, 0, 0, 0, 0, 0,             // receiver, sender (not compared)
            0x20, 0x00, 0x00, 0x00,             // 32 bytes
            0x6B, 0x00, 0x00, 0x00,             // own link id 107
            0x0D, 0x0C, 0x0B, 0x0A,             // address on channel 1
            0x04, 0x03, 0x02, 0x01,             // address on channel 2
            bus,  single, leading, 0x00};
}

std::vector<uint8_t> WithoutThreadIds(std::vector<uint8_t> bytes)
{
    if (bytes.size() >= 12)
        std::fill(bytes.begin() + 4, bytes.begin() + 12, 0);
    return bytes;
}

TEST_F(KOD_RilkManagerTest, runSendsTheConnectRequestsOfTheChannelsSetting)
{
    KO_LogTask::Instance().SetDebugMode(true);
    struct Case
    {
        uint32_t channels;
        std::vector<std::vector<uint8_t>> toChannel1;
        std::vector<std::vector<uint8_t>> toChannel2;
        std::vector<std::string> debugLines;
    };
    const std::vector<Case> cases = {
        {1, {Golden(1, 1, 1)}, {}, {"Debug: Triggered Master Rilk for Normalmode, BgNummer: 1"}},
        {2, {}, {Golden(2, 1, 1)}, {"Debug: Triggered Master Rilk for Normalmode, BgNummer: 2"}},
        {3, {Golden(1, 0, 1)}, {Golden(2, 0, 0)},
         {"Debug: Triggered Master Rilk for Normalmode, BgNummer: 1",
          "Debug: Triggered Slave Rilk for Normalmode, BgNummer: 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Channels " + std::to_string(c.channels));
        KOA_RegistryInterface::Instance().SetChannels(c.channels);
        KOD_RilkManager::TriggerRun();
        // Test mode is left before the channels hear of the run.
        EXPECT_EQ(DeviceSignals(), (std::vector<uint32_t>{142212, 142209}));
        std::vector<std::vector<uint8_t>> got1;
        for (const Bytes& block : iChannel1.Take())
            got1.push_back(WithoutThreadIds(block));
        std::vector<std::vector<uint8_t>> got2;
        for (const Bytes& block : iChannel2.Take())
            got2.push_back(WithoutThreadIds(block));
        EXPECT_EQ(got1, c.toChannel1);
        EXPECT_EQ(got2, c.toChannel2);
        std::vector<std::string> expected = {"Info: Triggered for run mode."};
        expected.insert(expected.end(), c.debugLines.begin(), c.debugLines.end());
        EXPECT_EQ(iLog.Take("Triggered"), expected);
    }

    // Without the own station's link nothing is sent.
    KOA_RegistryInterface::Instance().SetNodeid(108);
    iLog.Take();
    KOD_RilkManager::TriggerRun();
    EXPECT_EQ(DeviceSignals(), (std::vector<uint32_t>{142212, 142209}));
    EXPECT_TRUE(iChannel1.Take().empty());
    EXPECT_TRUE(iChannel2.Take().empty());
    EXPECT_EQ(iLog.Take(), (std::vector<std::string>{
                               "Info: Triggered for run mode.",
                               "Error: OPC-Server for id(108) of this station not found."}));
}

TEST_F(KOD_RilkManagerTest, theOperatorsCommandsPostTheirEventsToTheDeviceTaskBeforeTheChannels)
{
    struct Case
    {
        void (*command)();
        std::vector<uint32_t> device;
        std::vector<uint32_t> channels;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {&KOD_RilkManager::TriggerSuspend, {142212, 142209}, {142103},
         {"Info: Triggered for suspended mode."}},
        {&KOD_RilkManager::TriggerTestMode, {142212, 142209, 142208}, {142103},
         {"Info: Triggered for test mode", "Info: Triggered for suspended mode."}},
        {&KOD_RilkManager::TriggerRestart, {142207}, {}, {}},
    };
    for (const Case& c : cases) {
        c.command();
        EXPECT_EQ(DeviceSignals(), c.device);
        EXPECT_EQ(iChannel1.TakeSignals(), c.channels);
        EXPECT_EQ(iChannel2.TakeSignals(), c.channels);
        EXPECT_EQ(iLog.Take("Triggered"), c.lines);
    }
}

// Seen from one queue that stands for the device task and both channel
// tasks: a command's event for the device task comes before its events for
// the channels, so whatever a channel answers reaches the device task later.
TEST_F(KOD_RilkManagerTest, aCommandPostsItsDeviceTaskEventBeforeItsChannelEvents)
{
    Recorder all;
    iManager->Channel(1).SetOwnTaskId(all.Id());
    iManager->Channel(2).SetOwnTaskId(all.Id());
    const uint32_t deviceTaskId = gDeviceTaskId;
    gDeviceTaskId = all.Id();
    struct Case
    {
        void (*command)();
        std::vector<uint32_t> order;
    };
    const std::vector<Case> cases = {
        {&KOD_RilkManager::TriggerRun, {142212, 142209, 142100, 142100}},
        {&KOD_RilkManager::TriggerSuspend, {142212, 142209, 142103, 142103}},
        {&KOD_RilkManager::TriggerTestMode, {142212, 142209, 142103, 142103, 142208}},
        {&KOD_RilkManager::TriggerRestart, {142207}},
    };
    for (const Case& c : cases) {
        c.command();
        EXPECT_EQ(all.TakeSignals(), c.order);
    }
    gDeviceTaskId = deviceTaskId;
}

TEST_F(KOD_RilkManagerTest, testModeGivesGoodQualityAndReferenceValuesAndLeavingItSuspends)
{
    for (const std::vector<uint32_t>& online :
         {std::vector<uint32_t>{}, {142204}, {142205}, {142204, 142205}}) {
        Renew();
        for (uint32_t event : online)
            Feed(Event(event));
        DTS_Item item;
        {
            KOC_DataTreeGuard guard;
            module->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
            inPool->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
            item.Enable(ready);
            item.SetChanged(false);
        }
        Feed(Event(KOD_Sig::EnterTestMode));
        EXPECT_EQ(iManager->StateNumber(), S::STATE_TEST);
        EXPECT_EQ(gMainTask.GetStatus(), KOS_MainTask::STATE_TEST);
        {
            KOC_DataTreeGuard guard;
            // Every error bit cleared, and the control tag in order.
            EXPECT_EQ(module->Errors(), 0u);
            EXPECT_EQ(ready->Value().vt, VT_I4);
            EXPECT_EQ(ready->Value().lVal, 1);
            EXPECT_EQ(inPool->Errors(), 0u);
            item.SetChanged(false);
        }
        // No client writes in test mode.
        EXPECT_FALSE(iManager->WriteRequest(w1));

        Feed(Event(KOD_Sig::LeaveTestMode));
        EXPECT_EQ(iManager->StateNumber(), S::STATE_NO_CHANNEL);
        EXPECT_EQ(gMainTask.GetStatus(), KOS_MainTask::STATE_SUSPENDED);
        KOC_DataTreeGuard guard;
        EXPECT_EQ(module->Errors() & DTS_EnPool::ERROR_NOT_CONNECTED,
                  DTS_EnPool::ERROR_NOT_CONNECTED);
        EXPECT_EQ(inPool->Errors(), DTS_EnPool::ERROR_NOT_CONNECTED);
        // The same value again, and the item saw a change.
        EXPECT_EQ(ready->Value().vt, VT_I4);
        EXPECT_EQ(ready->Value().lVal, 1);
        EXPECT_TRUE(item.IsChanged());
    }
}

TEST_F(KOD_RilkManagerTest, aClientWriteMarksItsTagAndLinkUnlessTheLinkIsOfTheAllInOneFile)
{
    gMainTask.SetStatus(KOS_MainTask::STATE_RUNNING);
    EXPECT_TRUE(iManager->WriteRequest(x1));
    EXPECT_TRUE(iManager->WriteRequest(w1));
    KOC_DataTreeGuard guard;
    EXPECT_FALSE(xmlLink->PendingWrites());
    EXPECT_EQ(x1->DynWriteOrderId(), DTS_EnTag::NO_WRITE_PENDING);
    EXPECT_TRUE(link->PendingWrites());
    EXPECT_EQ(w1->DynWriteOrderId(), DTS_EnTag::WRITE_REQUESTED);
}

// One client write is one delivery: the order goes to one channel, the one
// that reaches the controller now.
TEST_F(KOD_RilkManagerTest, theWriteOrderPassGivesEachOrderToOneChannelThatReachesTheController)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> online; // the channels' online reports
        uint32_t connected;           // the link's channels
        uint32_t answered;            // the channel whose rilk brought the read pool's data
        uint32_t to;
    };
    const Case cases[] = {
        {"channel 2 alone online", {142205}, 0, 0, 2},
        {"both, link connected on neither", {142204, 142205}, 0, 0, 1},
        {"both, link connected on 2 only", {142204, 142205}, 2, 0, 2},
        {"both, link on both, values from 2", {142204, 142205}, 3, 2, 2},
        {"both, link on both, values from 1", {142204, 142205}, 3, 1, 1},
        {"both, link on both, no values yet", {142204, 142205}, 3, 0, 1},
        {"channel 1 alone, values from 2 only", {142204}, 3, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Renew();
        for (uint32_t event : c.online)
            Feed(Event(event));
        {
            KOC_DataTreeGuard guard;
            // Each case from a link that was down on both channels: the
            // pool has no source left from the case before.
            for (uint32_t channel : {1u, 2u})
                link->SetConnectionState(false, channel);
            for (uint32_t channel : {1u, 2u})
                link->SetConnectionState((c.connected & channel) != 0, channel);
            if (c.answered != 0)
                inPool->ChannelAnswered(c.answered);
            link->RequestWrite(w1);
        }
        TakeAll();
        Feed(Event(KOD_Sig::WriteOrderPass));
        Recorder& chosen = c.to == 1 ? iChannel1 : iChannel2;
        Recorder& other = c.to == 1 ? iChannel2 : iChannel1;
        EXPECT_EQ(chosen.TakeSignals(), std::vector<uint32_t>{143001});
        EXPECT_TRUE(other.Take().empty());
        KOC_DataTreeGuard guard;
        EXPECT_FALSE(link->PendingWrites());
        link->RemoveAllDynWriteOrders();
    }
}

TEST_F(KOD_RilkManagerTest, aRewrittenTagReplacesItsOrderOnTheChannelThatHoldsIt)
{
    Feed(Event(142204));
    Feed(Event(142205));
    {
        KOC_DataTreeGuard guard;
        link->SetConnectionState(true, 2);
        link->RequestWrite(w1);
    }
    Feed(Event(KOD_Sig::WriteOrderPass));
    uint16_t first = 0;
    {
        KOC_DataTreeGuard guard;
        first = link->DynOrderIds().back();
        link->RequestWrite(w1);
        // The next order's channel changed meanwhile.
        link->SetConnectionState(true, 1);
        link->SetConnectionState(false, 2);
    }
    TakeAll();
    Feed(Event(KOD_Sig::WriteOrderPass));
    // First the earlier order goes where it is, then the new one comes.
    ASSERT_NO_FATAL_FAILURE(ExpectDeleteOrderThenNewOrder(iChannel2, first, iChannel1));
}

// A channel that cannot deliver an order hands it to the other channel,
// once: went offline, refused or failed it, or reported it not accepted.
TEST_F(KOD_RilkManagerTest, anOrderTheChannelCannotDeliverGoesToTheOtherChannelOnceThenIsDropped)
{
    enum class Loss { Offline, Failed, NotAccepted, FailedThenNotAccepted };
    struct Case
    {
        const char* what;
        Loss loss;
    };
    const Case cases[] = {
        {"channel went offline", Loss::Offline},
        {"order failed", Loss::Failed},
        {"done, not accepted", Loss::NotAccepted},
        {"failed, then done not accepted", Loss::FailedThenNotAccepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Renew();
        Feed(Event(142204));
        Feed(Event(142205));
        uint16_t order = WriteW1Through(true, true);
        TakeAll();
        const auto lose = [&](uint8_t bus) {
            switch (c.loss) {
            case Loss::Offline:
                Feed(Event(bus == 1 ? 142201 : 142202));
                break;
            case Loss::Failed:
                Feed(OrderFailed({5, order, 0, 0xFFFF, bus}));
                break;
            case Loss::NotAccepted:
                Feed(DynOrderDone(order, bus, 20, 0));
                break;
            case Loss::FailedThenNotAccepted:
                Feed(OrderFailed({5, order, 0, 0xFFFF, bus}));
                Feed(DynOrderDone(order, bus, 20, 0));
                break;
            }
        };
        lose(1);
        {
            KOC_DataTreeGuard guard;
            EXPECT_TRUE(link->PendingWrites());
            EXPECT_EQ(w1->DynWriteOrderId(), order);
        }
        Feed(Event(KOD_Sig::WriteOrderPass));
        // Channel 1 dropped the order: no delete-order goes to it; the other
        // channel gets the tag's value under a new id.
        EXPECT_TRUE(iChannel1.Take().empty());
        const std::vector<Bytes> to2 = iChannel2.Take();
        ASSERT_EQ(to2.size(), 1u);
        KOE_AddOrder moved;
        ASSERT_EQ(KOE_DecodeMsg(to2[0].data(), to2[0].size(), moved), KOE_Decode::Ok);
        EXPECT_NE(moved.record.orderId, order);
        EXPECT_EQ(moved.values, (Bytes{41, 0})); // W1 holds 41, little-endian
        EXPECT_FALSE(KOD_DynOrderIdProvider::Instance().IsUsed(order));
        if (c.loss == Loss::Offline)
            continue;
        // The other channel cannot either: the order is dropped, as a single
        // channel drops it.
        order = moved.record.orderId;
        lose(2);
        KOC_DataTreeGuard guard;
        EXPECT_FALSE(link->PendingWrites());
        EXPECT_EQ(w1->DynWriteOrderId(), 0);
        EXPECT_FALSE(KOD_DynOrderIdProvider::Instance().IsUsed(order));
    }
}

// The link of the pair that does not send holds an order without a word: it
// goes to the other channel after the delivery time, and is deleted where
// it was; with no other channel it waits.
TEST_F(KOD_RilkManagerTest, anOrderWithoutAnswerInTheDeliveryTimeMovesToTheOtherChannel)
{
    for (const bool both : {true, false}) {
        SCOPED_TRACE(both ? "both channels online" : "channel 1 alone");
        Renew();
        iManager->SetDeliveryTime(std::chrono::milliseconds(50));
        Feed(Event(142204));
        if (both)
            Feed(Event(142205));
        {
            KOC_DataTreeGuard guard;
            link->RemoveAllDynWriteOrders();
        }
        const uint16_t order = WriteW1Through(true, true);
        EXPECT_EQ(iChannel1.TakeSignals(), std::vector<uint32_t>{143001});
        // Within the time nothing moves.
        Feed(Event(KOD_Sig::WriteOrderPass));
        EXPECT_TRUE(iChannel1.Take().empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Feed(Event(KOD_Sig::WriteOrderPass));
        if (!both) {
            EXPECT_TRUE(iChannel1.Take().empty());
            KOC_DataTreeGuard guard;
            EXPECT_EQ(w1->DynWriteOrderId(), order);
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectDeleteOrderThenNewOrder(iChannel1, order, iChannel2));
        KOC_DataTreeGuard guard;
        EXPECT_NE(w1->DynWriteOrderId(), order);
        EXPECT_FALSE(KOD_DynOrderIdProvider::Instance().IsUsed(order));
    }
}

TEST_F(KOD_RilkManagerTest, aDoneOrderIsReleasedAndNoChannelGetsADeleteOrder)
{
    Feed(Event(142204));
    Feed(Event(142205));
    for (uint8_t bus : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE("bus " + std::to_string(bus));
        {
            KOC_DataTreeGuard guard;
            link->SetConnectionState(true, bus);
            link->SetConnectionState(false, bus == 1 ? 2 : 1);
            link->RequestWrite(w1);
        }
        Feed(Event(KOD_Sig::WriteOrderPass));
        uint16_t order = 0;
        {
            KOC_DataTreeGuard guard;
            order = link->DynOrderIds().back();
            ASSERT_EQ(w1->DynWriteOrderId(), order);
        }
        TakeAll();
        Feed(DynOrderDone(order, bus));
        EXPECT_TRUE(iChannel1.Take().empty());
        EXPECT_TRUE(iChannel2.Take().empty());
        EXPECT_FALSE(KOD_DynOrderIdProvider::Instance().IsUsed(order));
        KOC_DataTreeGuard guard;
        EXPECT_EQ(w1->DynWriteOrderId(), 0);
        EXPECT_FALSE(link->PendingWrites());
    }

    // An id not in use, and one whose link is gone, are only freed.
    uint16_t orphan = 0;
    {
        KOC_DataTreeGuard guard;
        ASSERT_TRUE(KOD_DynOrderIdProvider::Instance().Allocate(orphan, 99));
    }
    TakeAll();
    Feed(DynOrderDone(orphan, 1));
    Feed(DynOrderDone(static_cast<uint16_t>(orphan + 1), 1));
    Feed(DynOrderDone(7, 2));
    EXPECT_TRUE(iChannel1.Take().empty());
    EXPECT_TRUE(iChannel2.Take().empty());
    KOC_DataTreeGuard guard;
    EXPECT_TRUE(KOD_DynOrderIdProvider::Instance().IsUsed(orphan));
    KOD_DynOrderIdProvider::Instance().Release(orphan);
}

TEST_F(KOD_RilkManagerTest, shortReportsOfRilkAreLoggedAndDropped)
{
    OneOrderInUse();
    const uint16_t order = link->DynOrderIds().back();
    TakeAll();
    Feed(DynOrderDone(order, 1, 19));
    Feed(OrderFailed({5, order, 0, 2}, 27));
    EXPECT_TRUE(iChannel2.Take().empty());
    EXPECT_TRUE(KOD_DynOrderIdProvider::Instance().IsUsed(order));
    EXPECT_EQ(iLog.Take(),
              (std::vector<std::string>{
                  "Error: Report from RILK too short, dropped. Event: 142221, length: 19",
                  "Error: Report from RILK too short, dropped. Event: 142222, length: 27"}));
}

TEST_F(KOD_RilkManagerTest, aRepeatedOrderFailureIsCountedInThousandsAndAChangedOneStartsOver)
{
    const Failure first{5, 32800, 1, 2};
    for (int i = 0; i < 2000; ++i)
        Feed(OrderFailed(first));
    EXPECT_EQ(iLog.Take(),
              (std::vector<std::string>{
                  "Error: Order error detected for link id = 5 "
                  "Order id = 32800, type = 2, cyclic = 1.",
                  "Error: Order error ( Link Id=5, Order Id=32800 ) 1000 times occurred.",
                  "Error: Order error ( Link Id=5, Order Id=32800 ) 2000 times occurred."}));

    // Any field changed: the full line, and the count from 1 again.
    const std::vector<Failure> changed = {
        {6, 32800, 1, 2}, {6, 32800, 0, 2}, {6, 32800, 0, 3}, {6, 32801, 0, 3}};
    for (const Failure& f : changed) {
        for (int i = 0; i < 1000; ++i)
            Feed(OrderFailed(f));
        const std::vector<std::string> lines = iLog.Take();
        ASSERT_EQ(lines.size(), 2u);
        const std::string link = std::to_string(f.linkId);
        const std::string order = std::to_string(f.orderId);
        EXPECT_EQ(lines[0], "Error: Order error detected for link id = " + link + " Order id = " +
                                order + ", type = " + std::to_string(f.kind) +
                                ", cyclic = " + std::to_string(f.cyclic) + ".");
        EXPECT_EQ(lines[1], "Error: Order error ( Link Id=" + link + ", Order Id=" + order +
                                " ) 1000 times occurred.");
    }
}

// kksim refusing the controller's orders: its read order fails on the
// channel, so the link's input pool is no longer good (communication
// failure); a write order's failure, or one of another channel's link,
// leaves it. The next answer with data makes it good again.
TEST_F(KOD_RilkManagerTest, aFailedReadOrderTurnsTheLinksInputPoolBadUntilItsNextAnswer)
{
    constexpr uint32_t kMultiRead = 9, kMultiWrite = 8, kRead = 1;
    DTS_Tag* r1 = nullptr;
    {
        KOC_DataTreeGuard guard;
        ASSERT_TRUE(KOD_PoolUpdate::LinkState(*gConfigManagerTask.Root(), 5, true, 1));
        inPool->ChannelAnswered(1);
        r1 = inPool->EnTags().front();
        ASSERT_EQ(r1->Quality(), 0xC0);
    }
    Feed(OrderFailed({5, 11, 1, kMultiWrite}));
    Feed(OrderFailed({6, 11, 1, kMultiRead}));
    {
        KOC_DataTreeGuard guard;
        EXPECT_EQ(r1->Quality(), 0xC0);
    }
    for (uint32_t kind : {kMultiRead, kRead}) {
        Feed(OrderFailed({5, 11, 1, kind}));
        KOC_DataTreeGuard guard;
        EXPECT_EQ(r1->Quality(), 0x18);
        EXPECT_EQ(outPool->Errors() & DTS_EnPool::ERROR_NO_ANSWER, 0u);
        inPool->ChannelAnswered(1);
        EXPECT_EQ(r1->Quality(), 0xC0);
    }
}

TEST_F(KOD_RilkManagerTest, stopLogsTheShutdownAndTheManagerIsNoLongerTheProcesss)
{
    EXPECT_TRUE(KOD_RilkManager::IsActive());
    iManager->Stop();
    EXPECT_FALSE(KOD_RilkManager::IsActive());
    EXPECT_EQ(iLog.Take(), std::vector<std::string>{"Info: Server shutdown."});
}

// The device task runs the table while another thread gives the operator's
// commands and the channels report: the state and the server state always
// agree.
TEST_F(KOD_RilkManagerTest, commandsFromAnotherThreadAndChannelReportsMeetOnlyOnTheDeviceTask)
{
    {
        KOC_DataTreeGuard guard;
        gConfigManagerTask.SetDeviceStrategy(iManager.get());
    }
    iManager->Channel(1).SetOwnTaskId(iChannel1.Id());
    iManager->Channel(2).SetOwnTaskId(iChannel2.Id());
    std::atomic<bool> done{false};
    std::thread operatorThread([&done] {
        void (*const commands[])() = {
            &KOD_RilkManager::TriggerRun, &KOD_RilkManager::TriggerSuspend,
            &KOD_RilkManager::TriggerTestMode, &KOD_RilkManager::TriggerRestart};
        for (int i = 0; i < 400; ++i)
            commands[i % 4]();
        done.store(true);
    });
    const uint32_t reports[] = {142204, 142205, 142201, 142202, 142205, 142202, 142204, 142201};
    for (int i = 0; !done.load() || i < 400; ++i) {
        OseBaseMessage* msg_p = Event(reports[i % 8]);
        Sys::Send(&msg_p, Sys::CurrentThreadId(), gDeviceTaskId);
    }
    operatorThread.join();
    WaitForTask(gDeviceTaskId);
    WaitForTask(gDeviceTaskId);
    const uint16_t state = iManager->StateNumber();
    const uint32_t status = gMainTask.GetStatus();
    if (state == S::STATE_TEST)
        EXPECT_EQ(status, KOS_MainTask::STATE_TEST);
    else if (state == S::STATE_NO_CHANNEL)
        EXPECT_EQ(status, KOS_MainTask::STATE_SUSPENDED);
    else
        EXPECT_EQ(status, KOS_MainTask::STATE_RUNNING);
    {
        KOC_DataTreeGuard guard;
        gConfigManagerTask.SetDeviceStrategy(&iDevice);
    }
}

// A channel that asks the pair to start over: both channels are suspended
// once, however many ask in the same moment, and run again after the pause;
// a command that comes within the pause holds, and no run follows.
TEST_F(KOD_RilkManagerTest, aStartOverSuspendsThePairOnceAndRunsItAfterThePauseUnlessACommandComes)
{
    {
        KOC_DataTreeGuard guard;
        gConfigManagerTask.SetDeviceStrategy(iManager.get());
    }
    // Handed over, the manager binds the real channel tasks: the recorders
    // stand in for them again.
    iManager->Channel(1).SetOwnTaskId(iChannel1.Id());
    iManager->Channel(2).SetOwnTaskId(iChannel2.Id());
    TakeAll();
    LogLines log;
    auto signalsWithin = [](Recorder& channel, uint32_t signal, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::vector<uint32_t> seen;
        while (std::chrono::steady_clock::now() < deadline) {
            for (uint32_t s : channel.TakeSignals())
                seen.push_back(s);
            if (std::count(seen.begin(), seen.end(), signal) != 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return seen;
    };

    KOD_RilkManager::StartPairOver(1, 300, 30000);
    KOD_RilkManager::StartPairOver(2, 300, 30000);
    WaitForTask(gDeviceTaskId);
    EXPECT_EQ(iChannel1.TakeSignals(), std::vector<uint32_t>{KOD_Sig::Suspend});
    EXPECT_EQ(iChannel2.TakeSignals(), std::vector<uint32_t>{KOD_Sig::Suspend});
    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "Info: Channel 1 asks both channels to start over: run again in 0.3 s.",
                              "Info: Triggered for suspended mode."}));
    // After the pause: the connect requests of "Channels" 3.
    EXPECT_EQ(signalsWithin(iChannel1, KOD_Sig::TryConnect, 10000), std::vector<uint32_t>{KOD_Sig::TryConnect});
    EXPECT_EQ(signalsWithin(iChannel2, KOD_Sig::TryConnect, 10000), std::vector<uint32_t>{KOD_Sig::TryConnect});
    EXPECT_EQ(log.Take("Triggered"), std::vector<std::string>{"Info: Triggered for run mode."});

    // The operator suspends within the pause: the pair stays suspended.
    KOD_RilkManager::StartPairOver(2, 300, 30000);
    WaitForTask(gDeviceTaskId);
    KOD_RilkManager::TriggerSuspend();
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    WaitForTask(gDeviceTaskId);
    EXPECT_EQ(iChannel1.TakeSignals(), (std::vector<uint32_t>{KOD_Sig::Suspend, KOD_Sig::Suspend}));
    EXPECT_EQ(iChannel2.TakeSignals(), (std::vector<uint32_t>{KOD_Sig::Suspend, KOD_Sig::Suspend}));
    EXPECT_TRUE(log.Take("run mode").empty());
    {
        KOC_DataTreeGuard guard;
        gConfigManagerTask.SetDeviceStrategy(&iDevice);
    }
}

// A pair whose leading channel fails in turn at two steps of its way online
// (its rilk refuses the transfer to the other rilk, then a record of the
// download overruns its bound) waits twice as long before each start as before the
// last, up to the longest pause. One channel online does not end the
// growth; both online do, and the next start-over waits the first pause.
TEST_F(KOD_RilkManagerTest, aPairThatFailsInTurnAtTwoStepsWaitsTwiceAsLongBeforeEachStart)
{
    {
        KOC_DataTreeGuard guard;
        gConfigManagerTask.SetDeviceStrategy(iManager.get());
    }
    iManager->Channel(1).SetOwnTaskId(iChannel1.Id());
    iManager->Channel(2).SetOwnTaskId(iChannel2.Id());
    struct DrivenClock
    {
        DrivenClock() { TaskTestClock::Install(); }
        ~DrivenClock() { TaskTestClock::Remove(); }
    } clock;
    TakeAll();
    using M = KOD_MonoRilkStrategy;
    M& leading = iManager->Channel(1);
    int round = 0;
    // The leading channel fails at its next step; answers the pause after
    // which the pair's connect requests go out (0 for none within 60 s).
    auto failAndWait = [&]() -> uint64_t {
        const bool transfer = round++ % 2 == 0;
        leading.SetStateNumber(transfer ? M::STATE_STORED : M::STATE_DOWNLOAD_WAITING);
        OseBaseMessage* msg_p = Event(transfer ? KOD_Sig::PgTransmitToRedNok : KOD_Sig::StepOverdue);
        leading.PostMessage(&msg_p);
        WaitForTask(gDeviceTaskId);
        EXPECT_EQ(iChannel2.TakeSignals(), std::vector<uint32_t>{KOD_Sig::Suspend});
        for (uint64_t waited = 0; waited < 60000; waited += 100) {
            const std::vector<uint32_t> seen = iChannel1.TakeSignals();
            if (std::count(seen.begin(), seen.end(), KOD_Sig::TryConnect) != 0) {
                iChannel2.Take();
                return waited;
            }
            TaskTestClock::Advance(100);
            WaitForTask(gDeviceTaskId);
        }
        return 0;
    };
    auto reportOnline = [](uint32_t event) {
        KOD_PostEvent(event, gDeviceTaskId);
        WaitForTask(gDeviceTaskId);
    };

    std::vector<uint64_t> pauses;
    for (int i = 0; i < 8; ++i)
        pauses.push_back(failAndWait());
    EXPECT_EQ(pauses, (std::vector<uint64_t>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(iLog.Take("asks both channels").back(),
              "Info: Channel 1 asks both channels to start over: run again in 30 s.");

    reportOnline(KOD_Sig::Channel1Online);
    EXPECT_EQ(failAndWait(), 30000u);
    reportOnline(KOD_Sig::Channel1Online);
    reportOnline(KOD_Sig::Channel2Online);
    EXPECT_EQ(failAndWait(), 500u);
    {
        KOC_DataTreeGuard guard;
        gConfigManagerTask.SetDeviceStrategy(&iDevice);
    }
}

// The test-support build's device side: without controllers, every new
// configuration reads good and every write is accepted.
TEST(KOD_TestModeDevice, aNewConfigurationReadsGoodAndWritesAreAccepted)
{
    KOC_ConfigManagerTask task;
    KOD_TestModeDevice device;
    ASSERT_TRUE(device.Initialize(&task));
    DTS_EnPool* pool;
    DTS_EnTag* tag;
    {
        KOC_DataTreeGuard guard;
        auto* res = AddNode<DTS_Resource>(task.Root(), 5, "Res");
        auto* link = AddNode<DTS_KKLink>(res, 5, "Link", false);
        pool = AddNode<DTS_EnPool>(link, 111, "Pool");
        tag = AddNode<DTS_EnTag>(pool, 1, "W");
        task.Root()->UpdateMaps();
        pool->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
        ASSERT_NE(tag->Quality(), 0xC0);
    }
    EXPECT_EQ(device.NewConfiguration(task.Root()), 0);
    KOC_DataTreeGuard guard;
    EXPECT_EQ(pool->Errors(), 0u);
    EXPECT_EQ(tag->Quality(), 0xC0);
    EXPECT_TRUE(device.WriteRequest(tag));
}

} // namespace
