// A client write to a link that is not from the all-in-one file, on the
// road of its dynamic write order: vantor's device side (the channel pair
// manager, its two channels, the channel and device tasks) runs in the test
// process on a tree built here, starts the built rilk on each bus, and the
// simulator (in process, on the network) plays the controller. The pair
// runs on 127.48.1.0/24 and 127.48.2.0/24.
//
// Seen on the way: what the manager posts to each channel task (a recorder
// stands in front of each task and passes everything on), what rilk reports
// to the manager, and what the controller reports as written.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DTS_EnPool.h"
#include "DiagReading.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_TestLink.h"
#include "KOA_RegistryInterface.h"
#include "KOB_Builder.h"
#include "KOD_DeviceSideSupport.h"
#include "KOD_DynOrderIdProvider.h"
#include "KOD_RilkManager.h"
#include "KOD_Signals.h"
#include "KOD_TestTree.h"
#include "KOE_OrderMsg.h"
#include "KOE_Signals.h"
#include "KO_Log.h"
#include "KS_Network.h"
#include "KS_Plant.h"
#include "KS_Simulator.h"
#include "WB_IpAddress.h"

namespace {

using namespace kodtest;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kStation = 110;
constexpr uint32_t kController = 1;
constexpr uint16_t kOutputs = 2; // the controller's pool the write goes to
constexpr uint32_t kUnknownOrder = 55001; // rilk's report of an order a link does not hold

// 127.48.<bus>.<node>, network order.
uint32_t Address(int bus, uint8_t node)
{
    return uint32_t{127} | uint32_t{48} << 8 | uint32_t{static_cast<uint8_t>(bus)} << 16 | uint32_t{node} << 24;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One message on the road, in the order the test's taps saw them.
struct Seen
{
    uint32_t signal = 0;
    int channel = 0; // the channel task it went to; 0: the manager
    Bytes bytes;
};

class Road
{
public:
    void Add(uint32_t signal, int channel, const OseBaseMessage* msg_p)
    {
        std::lock_guard<std::mutex> guard(iLock);
        iSeen.push_back(Seen{signal, channel, BlockBytes(msg_p)});
    }
    std::vector<Seen> SoFar() const
    {
        std::lock_guard<std::mutex> guard(iLock);
        return iSeen;
    }

private:
    mutable std::mutex iLock;
    std::vector<Seen> iSeen;
};

// The channel pair manager as vantor runs it, noting each order report of
// rilk before it takes it, and whether the order id of the first done report
// was in use (held by the tag) when it came.
class NotingManager : public KOD_RilkManager
{
public:
    NotingManager(Road& road, const DTS_EnTag*& tag) : iRoad(road), iTag(tag) {}
    void PostMessage(OseBaseMessage** message_pp) override
    {
        const OseBaseMessage* msg_p = message_pp != nullptr ? *message_pp : nullptr;
        if (msg_p != nullptr && (msg_p->sig_no == KOD_Sig::DynOrderDone || msg_p->sig_no == KOD_Sig::OrderFailed))
            iRoad.Add(msg_p->sig_no, 0, msg_p);
        KOD_DynOrderDone report;
        if (msg_p != nullptr && msg_p->sig_no == KOD_Sig::DynOrderDone && heldWhenFirstDone < 0 &&
            KOE_DecodeMsg(reinterpret_cast<const uint8_t*>(msg_p), msg_p->messageLength, report) == KOE_Decode::Ok) {
            KOC_DataTreeGuard guard;
            heldWhenFirstDone = KOD_DynOrderIdProvider::Instance().IsUsed(report.orderId) &&
                                iTag->DynWriteOrderId() == report.orderId;
        }
        KOD_RilkManager::PostMessage(message_pp);
    }

    // -1 before the first done report; then 1 when the tag held its id.
    std::atomic<int> heldWhenFirstDone{-1};

private:
    Road& iRoad;
    const DTS_EnTag*& iTag;
};

//   Root ─ 110 Station (OPC station) ─ 110 Link (possible role 12: its own
//        │                            primary delivers the token)
//        └ 1 Controller ─ 1 Link ─ 1 Inputs (read, remote pool 1) ─ 0 Counter
//                                └ 2 Outputs (write, remote pool 2) ─ 0 Setpoint
// The tags in network order, as a KOVA controller holds them. Each test runs
// in a folder of its own, where rilk writes its error log.
class DynOrderRoad : public testing::Test
{
protected:
    void SetUp() override
    {
        StartDeviceTasks();
        // The debug lines name the started rilk processes.
        iDebugBefore = KO_LogTask::Instance().GetDebugMode();
        KO_LogTask::Instance().SetDebugMode(true);
        iSinkBefore = KO_SetLogSink(&iLog);
        std::string pattern = testing::TempDir() + "kova-dynorder-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        iWorkDir = pattern;
        iDirBefore = std::filesystem::current_path();
        std::filesystem::current_path(iWorkDir);

        KOC_DataTreeGuard guard;
        DTS_Root* root = gConfigManagerTask.Root();
        auto* station = AddNode<DTS_Resource>(root, kStation, "Station");
        station->SetResourceKind(KOB_Builder::kFileTypeOpcServer);
        KOD_SetTestLink(AddNode<DTS_KKLink>(station, kStation, "Link", false), Address(1, 100), Address(2, 100),
                        12);
        auto* controller = AddNode<DTS_Resource>(root, kController, "Controller");
        iLink = AddNode<DTS_KKLink>(controller, kController, "Link", false);
        KOD_SetTestLink(iLink, Address(1, kController), Address(2, kController), 255);
        // Reply times that hold in the sanitizer build on a loaded machine.
        for (auto set : {&DTS_KKLink::SetTimeout, &DTS_KKLink::SetRedTimeout})
            (iLink->*set)(200);
        for (auto set : {&DTS_KKLink::SetErrorTimeout, &DTS_KKLink::SetRedErrorTimeout})
            (iLink->*set)(100);
        auto* inputs = AddNode<DTS_EnPool>(iLink, 1, "Inputs");
        inputs->SetDirection(DTS_EnPool::DIRECTION_READ);
        inputs->SetRemotePoolID(1);
        iCounter = AddEnTag(inputs, 0, "Counter", DTS_EnTag::DD_DWORD, VT_UI4);
        iCounter->SetAccessRights(1);
        iCounter->SetBigEndian(true);
        auto* outputs = AddNode<DTS_EnPool>(iLink, 2, "Outputs");
        outputs->SetDirection(DTS_EnPool::DIRECTION_WRITE);
        outputs->SetRemotePoolID(kOutputs);
        DTS_EnTag* setpoint = AddEnTag(outputs, 0, "Setpoint", DTS_EnTag::DD_WORD, VT_UI2);
        setpoint->SetAccessRights(DTS_Tag::RIGHTS_WRITE);
        setpoint->SetBigEndian(true);
        iSetpoint = setpoint;
        root->UpdateMaps();
    }
    void TearDown() override
    {
        // What the channels, the controller and both rilk saw, for a failed
        // test's reader.
        if (HasFailure()) {
            for (const auto& line : iLog.Lines())
                std::cerr << "log: " << line.text << " | " << line.detail << "\n";
            for (const std::string& line : Reports())
                std::cerr << "kksim: " << line << "\n";
            std::ifstream errors(iWorkDir + "/error.log");
            for (std::string line; std::getline(errors, line);)
                std::cerr << "rilk error.log: " << line << "\n";
            for (int bus : {1, 2}) {
                std::cerr << "rilk of bus " << bus << " reported:";
                for (const DiagRecord& r : ReadDiagnosis(WB_NetToHost(Address(bus, 50)), WB_NetToHost(Address(bus, 100))))
                    std::cerr << " " << r.eventId << "/" << r.severity << "(" << r.param[0] << "," << r.param[1] << ","
                              << r.param[2] << "," << r.param[3] << ")";
                std::cerr << "\n";
            }
        }
        // A rilk that a failed test left behind waits for its pipes for
        // ever, on the addresses of the next run.
        for (const int pid : RilkPids())
            kill(pid, SIGKILL);
        if (iNet)
            iNet->Stop();
        ParkChannelTasks();
        WaitForTask(gDeviceTaskId);
        {
            KOC_DataTreeGuard guard;
            if (gConfigManagerTask.GetDeviceStrategy() == iManager.get())
                gConfigManagerTask.SetDeviceStrategy(nullptr);
        }
        iManager.reset();
        KOD_ClearTestTree();
        std::filesystem::current_path(iDirBefore);
        std::filesystem::remove_all(iWorkDir);
        KO_SetLogSink(iSinkBefore);
        KO_LogTask::Instance().SetDebugMode(iDebugBefore);
    }

    // The pids of the rilk processes the channels started.
    std::vector<int> RilkPids() const
    {
        std::vector<int> pids;
        for (const auto& line : iLog.Lines()) {
            if (line.text != "Process ID:")
                continue;
            std::ifstream commandLine("/proc/" + line.detail + "/cmdline");
            std::string program;
            std::getline(commandLine, program, '\0');
            if (program == KOVA_RILK_PATH)
                pids.push_back(std::stoi(line.detail));
        }
        return pids;
    }
    std::vector<std::string> Reports() const
    {
        std::lock_guard<std::mutex> guard(iReportLock);
        return iReports;
    }
    int CountLines(const std::string& text) const
    {
        int count = 0;
        for (const auto& line : iLog.Lines())
            count += line.text == text ? 1 : 0;
        return count;
    }

    // The simulator playing the tree's controller, its image counting.
    void StartController()
    {
        KS_Plant plant;
        std::string error;
        {
            KOC_DataTreeGuard guard;
            ASSERT_TRUE(KS_PlantFromTree(*gConfigManagerTask.Root(), plant, error)) << error;
        }
        iSim = std::make_unique<KS_Simulator>(std::move(plant), KS_Route::LonePrimary, [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(iReportLock);
            iReports.push_back(line);
        });
        iNet = std::make_unique<KS_Network>(*iSim, KS_Network::Options{50, 100});
        ASSERT_TRUE(iNet->Start(error)) << error;
    }

    // vantor's device side with both channels, each behind a tap, started
    // as the operator's run command starts it.
    void StartDeviceSide()
    {
        iManager = std::make_unique<NotingManager>(iRoad, iSetpoint);
        KOD_MonoRilkStrategy::Periods periods;
        periods.reconnect = 30;
        periods.subscribeRepeat = 40;
        for (uint32_t bus : {1u, 2u})
            iManager->Channel(bus).SetPeriods(periods);
        {
            KOC_DataTreeGuard guard;
            gConfigManagerTask.SetDeviceStrategy(iManager.get());
        }
        ASSERT_TRUE(iManager->Initialize(&gConfigManagerTask));
        // The channels bind their pipes and timers to their own tasks first.
        for (uint32_t bus : {1u, 2u}) {
            const uint32_t task = bus == 1 ? gRilkDriverTask1Id : gRilkDriverTask2Id;
            ASSERT_TRUE(WaitUntil([&] {
                WaitForTask(task);
                return iManager->Channel(bus).StateNumber() == KOD_MonoRilkStrategy::STATE_IDLE;
            }, 20000));
            // Every message for the channel's task passes the tap first; those
            // for rilk are noted.
            const int channel = static_cast<int>(bus);
            iTaps[bus - 1] = std::make_unique<Recorder>(task, [this, channel](const OseBaseMessage& msg) {
                if (KOD_Sig::IsForRilk(msg.sig_no))
                    iRoad.Add(msg.sig_no, channel, &msg);
            });
            iManager->Channel(bus).SetOwnTaskId(iTaps[bus - 1]->Id());
        }
        KOD_RilkManager::TriggerRun();
    }

    // The messages of the road with `signal`.
    std::vector<Seen> Of(uint32_t signal) const
    {
        std::vector<Seen> found;
        for (const Seen& seen : iRoad.SoFar())
            if (seen.signal == signal)
                found.push_back(seen);
        return found;
    }
    std::vector<std::string> Written() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : Reports())
            if (line.rfind("write ", 0) == 0)
                lines.push_back(line);
        return lines;
    }
    uint32_t Counter() const
    {
        KOC_DataTreeGuard guard;
        return iCounter->Value().ulVal;
    }
    uint32_t ConnectionState() const
    {
        KOC_DataTreeGuard guard;
        return iLink->ConnectionState();
    }

    KO_LogMemorySink iLog;
    KO_LogSink* iSinkBefore = nullptr;
    bool iDebugBefore = false;
    PipeFolder iPipes;
    std::string iWorkDir;
    std::filesystem::path iDirBefore;
    DTS_KKLink* iLink = nullptr;
    DTS_EnTag* iCounter = nullptr;
    const DTS_EnTag* iSetpoint = nullptr;
    Road iRoad;
    mutable std::mutex iReportLock;
    std::vector<std::string> iReports;
    std::unique_ptr<KS_Simulator> iSim;
    std::unique_ptr<KS_Network> iNet;
    std::unique_ptr<NotingManager> iManager;
    std::unique_ptr<Recorder> iTaps[2];
};

TEST_F(DynOrderRoad, aClientWriteGoesToOneChannelAndReachesTheControllerOnce)
{
    // The built rilk, this station's node id, both channels.
    const std::filesystem::path rilk(KOVA_RILK_PATH);
    RilkSettings settings(rilk.parent_path().string(), rilk.filename().string());
    KOA_RegistryInterface::Instance().SetNodeid(kStation);
    KOA_RegistryInterface::Instance().SetChannels(3);
    ASSERT_NO_FATAL_FAILURE(StartController());
    ASSERT_NO_FATAL_FAILURE(StartDeviceSide());

    // Both channels online, the controller's link up on both, its values
    // arriving.
    ASSERT_TRUE(WaitUntil([&] { return iManager->StateNumber() == KOD_RilkManager::STATE_BOTH; }, 120000))
        << "manager state " << iManager->StateNumber();
    ASSERT_TRUE(WaitUntil([&] { return ConnectionState() == 3u && Counter() != 0; }, 60000))
        << "connection state " << ConnectionState() << ", counter " << Counter();

    // The client's write.
    {
        KOC_DataTreeGuard guard;
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_UI2;
        value.uiVal = 0x1234;
        ASSERT_TRUE(const_cast<DTS_EnTag*>(iSetpoint)->ItemSetValue(&value));
    }

    // It leaves as one add-order message, to one channel.
    ASSERT_TRUE(WaitUntil([&] { return !Of(KOE_Sig::AddOrder).empty(); }, 20000));
    KOE_AddOrder order;
    {
        const std::vector<Seen> added = Of(KOE_Sig::AddOrder);
        ASSERT_EQ(KOE_DecodeMsg(added[0].bytes.data(), added[0].bytes.size(), order), KOE_Decode::Ok);
    }
    EXPECT_EQ(order.record.linkId, kController);
    EXPECT_EQ(order.values, (Bytes{0x12, 0x34}));

    // The controller gets it in network order, and the rilk that sent it
    // reports it done; the manager releases the id.
    ASSERT_TRUE(WaitUntil([&] { return !Written().empty(); }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return !Of(KOD_Sig::DynOrderDone).empty(); }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return iManager->heldWhenFirstDone >= 0; }, 20000));
    WaitForTask(gDeviceTaskId);
    // When the channel it went to held it past the delivery time (the link
    // there was the one of the pair that does not send), it went to the
    // other channel under a new id, and the first channel got its
    // delete-order.
    const std::vector<Seen> added = Of(KOE_Sig::AddOrder);
    ASSERT_LE(added.size(), 2u);
    if (added.size() == 2) {
        EXPECT_NE(added[1].channel, added[0].channel);
        const std::vector<Seen> deleted = Of(KOE_Sig::DeleteOrder);
        ASSERT_EQ(deleted.size(), 1u);
        EXPECT_EQ(deleted[0].channel, added[0].channel);
        KOE_DeleteOrder deletion;
        ASSERT_EQ(KOE_DecodeMsg(deleted[0].bytes.data(), deleted[0].bytes.size(), deletion), KOE_Decode::Ok);
        EXPECT_EQ(deletion, (KOE_DeleteOrder{kController, order.record.orderId}));
        ASSERT_EQ(KOE_DecodeMsg(added[1].bytes.data(), added[1].bytes.size(), order), KOE_Decode::Ok);
    } else {
        EXPECT_TRUE(Of(KOE_Sig::DeleteOrder).empty());
    }
    const uint16_t id = order.record.orderId;
    KOD_DynOrderDone first;
    const std::vector<Seen> firstDone = Of(KOD_Sig::DynOrderDone);
    ASSERT_EQ(KOE_DecodeMsg(firstDone[0].bytes.data(), firstDone[0].bytes.size(), first), KOE_Decode::Ok);
    EXPECT_EQ(first.orderId, id);
    EXPECT_EQ(first.accepted, 1);
    EXPECT_EQ(static_cast<int>(first.busNumber), added.back().channel);
    // The tag held the id until the report; then it was released.
    EXPECT_EQ(iManager->heldWhenFirstDone, 1);
    {
        KOC_DataTreeGuard guard;
        EXPECT_FALSE(KOD_DynOrderIdProvider::Instance().IsUsed(id));
        EXPECT_EQ(iSetpoint->DynWriteOrderId(), 0);
    }

    // Later turns carry the controller's values again.
    uint32_t last = Counter();
    int reads = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const uint32_t now = Counter();
        reads += now != last ? 1 : 0;
        last = now;
        return reads >= 2;
    }, 20000));

    // One client write, one delivery: the controller got it once (on
    // either bus), and one report came.
    const std::vector<std::string> written = Written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].rfind("write 1 2 0 2 1234 1 ", 0) == 0 || written[0].rfind("write 1 2 0 2 1234 2 ", 0) == 0)
        << written[0];
    EXPECT_EQ(Of(KOD_Sig::DynOrderDone).size(), 1u);
    EXPECT_EQ(Of(KOE_Sig::AddOrder).size(), added.size());
    // Neither rilk was asked to drop an order it does not hold.
    for (int bus : {1, 2}) {
        for (const DiagRecord& record : ReadDiagnosis(WB_NetToHost(Address(bus, 50)), WB_NetToHost(Address(bus, 100))))
            EXPECT_FALSE(record.eventId == kUnknownOrder && record.severity == DIAG_ERR)
                << "rilk of bus " << bus << ": order " << record.param[2] << " of node " << record.param[1];
    }

    // Closed: each rilk ends with its pipe.
    const std::vector<int> pids = RilkPids();
    EXPECT_EQ(pids.size(), 2u);
    KOD_RilkManager::TriggerSuspend();
    for (const int pid : pids)
        EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 60000))
            << "rilk " << pid;
}

} // namespace
