// The simulator against the station side: the real protocol task on its
// own thread with port 6010 of 127.45.<test>.1, a link configured through
// the control object's records with a multi read and a multi write order,
// and the simulator on the network (KS_Network) playing that link's
// controller at 127.45.<test>.2 (protocol port 6005, order port 6012). The
// twin link, "OPCProcess" and "KKPrimaryProcess" are the recording stand-in
// tasks; the test answers the primary's round as the primary task does.
// Time is the timers' driven clock; the simulator runs on the real one.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "KK_ControllerPeer.h"
#include "KK_FakeTwinLink.h"
#include "KK_KovaProto.h"
#include "KK_KovaProtoTask.h"
#include "KK_ProtoFixture.h"
#include "KOE_Signals.h"
#include "KS_Network.h"
#include "KS_SmallPlant.h"
#include "KS_TestSupport.h"
#include "TaskTestSupport.h"
#include "WB_WinAppTimer.h"

namespace {

using namespace kkproto;

constexpr uint32_t kController = 9;
constexpr uint16_t kOrderPort = 6012;

// The controller's input image the tests set.
const std::vector<uint8_t> kImage = {0x00, 0x00, 0x01, 0x2C, 0x41, 0x20, 0x00, 0x00, 0x05, 0x06, 0x07};

class KsStation : public KkFixture
{
protected:
    void TearDown() override
    {
        if (iNet)
            iNet->Stop();
        TaskTestStopAll();
        iNet.reset();
        iSim.reset();
        iTask.reset();
        iProto.reset();
        iOpc.reset();
        iTwin.reset();
        iPrimary.reset();
        gKKKovaProtoProcessId = 0;
        gHSRLinkHandlerProcessId = 0;
        gKKPrimaryProcessId = 0;
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.ipAddress1 = 0; });
        KK_Control::SetProtoPort(nullptr);
        KK_KovaLink::SetStation(0, 0);
        WB_WinTimerManager::SetClock(nullptr);
        gOPCProcessId = 0;
    }

    // The tasks and the simulator of test `test`; the station's own link
    // takes `ownRole`.
    void Start(uint8_t test, KS_Route route, uint32_t ownRole)
    {
        KKC_CtrlIdent own;
        own.linkId = kOwn;
        own.name = "Station";
        own.tokengroup = 3;
        own.mode = 1;
        own.possiblerole = ownRole;
        ASSERT_EQ(Result(Record(own)), KK_Sig::Done);
        KKC_CtrlTimes times;
        times.interTokenTime = 600;
        times.tokenAliveTime = 180;
        ASSERT_EQ(Result(Record(times)), KK_Sig::Done);
        iKk->operatingMode = 2;

        // The station's process image.
        ASSERT_TRUE(iDd->Allocate(3, 64, 512));
        ASSERT_TRUE(iDd->AddPool(1, "In", 64, 16, 1));
        for (uint16_t r = 0; r < 4; ++r)
            ASSERT_TRUE(iDd->AddDescriptor(1, r, 16, kSmallPlantRanges[r], "\0\0\0\0"));
        ASSERT_TRUE(iDd->AddPool(2, "Out", 16, 4, 1));
        ASSERT_TRUE(iDd->AddDescriptor(2, 0, 16, 2, "\0\0"));

        WB_WinTimerManager::SetClock(DrivenClock);
        MC_BaseConfig::Update([&](MC_BaseConfig& config) {
            config.ipAddress1 = kstest::Loopback(test, 1);
            config.busNumber = 1;
        });
        iTwin = std::make_unique<KK_FakeTwinLink>();
        iTwin->Add();
        iOpc = std::make_unique<KK_FakeTwinLink>();
        iOpc->Add("OPCProcess", &gOPCProcessId);
        iPrimary = std::make_unique<KK_FakeTwinLink>();
        iPrimary->Add("KKPrimaryProcess", &gKKPrimaryProcessId);
        iProto = std::make_unique<KK_KovaProto>(*iKk);
        iTask = std::make_unique<KK_KovaProtoTask>(*iProto, KK_KovaProtoTask::AtShutdown::EndThread);
        WB_TaskManager::AddTask(TOM_String(KK_KovaProtoTask::NAME), iTask.get(), &gKKKovaProtoProcessId, 0,
                                0x8000, true);
        WB_TaskManager::Start();

        iSim = std::make_unique<KS_Simulator>(
            SmallPlant(kOwn, kstest::Loopback(test, 1), kController, kstest::Loopback(test, 2), kOrderPort, 7, 9), route, [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(iReportLock);
            iReports.push_back(line);
        });
        iNet = std::make_unique<KS_Network>(*iSim, KS_Network::Options{0, 50});
        std::string error;
        ASSERT_TRUE(iNet->Start(error)) << error;

        OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
        Sys::Send(&init, Sys::CurrentThreadId(), iTask->GetThreadId());
        OseBaseMessage* confirm = TaskTestReceiveSignal(SysSig::InitConfirm);
        ASSERT_NE(confirm, nullptr);
        Sys::FreeMsg(&confirm);
        // The link after the task's Init: its order port is the task's
        // port, opened there.
        KKC_AddLink link = Link(kController, 3, route == KS_Route::LonePrimary ? 12 : 8, kstest::Loopback(test, 2));
        link.port1 = kOrderPort;
        link.timeout = 200;
        link.errortimeout = 100;
        ASSERT_TRUE(Add(link));
        // A cyclic multi read of the 8 and the 3 bytes, a cyclic multi
        // write of the setpoint.
        ASSERT_EQ(Result(OrderRecord({{kController, 1, 0, 0, 9, {{1, 0, 0, 2, 1}, {1, 2, 0, 2, 1}}},
                                      {kController, 2, 0, 0, 8, {{2, 0, 0, 1, 2}}}})),
                  KK_Sig::Done);

    }
    bool Add(const KKC_AddLink& record) { return Result(Record(record)) == KK_Sig::Done; }

    void ToTask(OseBaseMessage* msg) { Sys::Send(&msg, Sys::CurrentThreadId(), iTask->GetThreadId()); }
    void ToTask(WB_MsgPtr msg) { ToTask(msg.release()); }
    // The primary's round: 54012 once, then 54025 with generation
    // `generation` addressed to this station.
    void Deliver(uint32_t generation, bool setActive)
    {
        if (setActive)
            ToTask(Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::SetActive));
        KK_Deliver deliver;
        deliver.record.generation = generation;
        deliver.record.addressee = kOwn;
        deliver.lastSender = kOwn;
        ToTask(KK_Encode(deliver));
    }
    template <class Done>
    static bool Until(Done done, int seconds = 10)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    static size_t Count(KK_FakeTwinLink& task, uint32_t signal)
    {
        size_t n = 0;
        for (const auto& r : task.Records())
            n += r.signal == signal ? 1 : 0;
        return n;
    }
    // The controller's input image kImage, and the station's setpoint 1234.
    void SetImages()
    {
        ASSERT_TRUE(iSim->SetValue(kController, 1, 0, {0x00, 0x00, 0x01, 0x2C}));
        ASSERT_TRUE(iSim->SetValue(kController, 1, 1, {0x41, 0x20, 0x00, 0x00}));
        ASSERT_TRUE(iSim->SetValue(kController, 1, 2, {0x05, 0x06}));
        ASSERT_TRUE(iSim->SetValue(kController, 1, 3, {0x07}));
        const uint8_t setpoint[] = {0x12, 0x34};
        ASSERT_TRUE(iDd->Write(setpoint, 2, 0, 2));
    }
    // Both images crossed: the station holds the controller's, the
    // controller reported the setpoint.
    bool Carried()
    {
        const std::vector<std::string> reports = Reports();
        return StationPool1() == kImage &&
               std::any_of(reports.begin(), reports.end(),
                           [](const std::string& line) { return line.rfind("write 9 2 0 2 1234 1 ", 0) == 0; });
    }
    std::vector<uint8_t> StationPool1()
    {
        std::vector<uint8_t> bytes(11);
        EXPECT_TRUE(iDd->ReadRanges(bytes.data(), 1, 0, 4, 0xFFFFFFFFu));
        return bytes;
    }
    // The diagnosis events so far, for a failure's message.
    static std::string Events()
    {
        std::string text;
        for (const DiagRecord& r : DiagSysLog::Instance().Records())
            text += " " + std::to_string(r.eventId) + "(" + std::to_string(r.param[1]) + "," +
                    std::to_string(r.param[2]) + "," + std::to_string(r.param[3]) + ")";
        return text;
    }
    std::vector<std::string> Reports()
    {
        std::lock_guard<std::mutex> lock(iReportLock);
        return iReports;
    }

    std::unique_ptr<KK_FakeTwinLink> iTwin;
    std::unique_ptr<KK_FakeTwinLink> iOpc;
    std::unique_ptr<KK_FakeTwinLink> iPrimary;
    std::unique_ptr<KK_KovaProto> iProto;
    std::unique_ptr<KK_KovaProtoTask> iTask;
    std::unique_ptr<KS_Simulator> iSim;
    std::unique_ptr<KS_Network> iNet;
    std::mutex iReportLock;
    std::vector<std::string> iReports;
};

std::mutex gSentLock;
std::string gSent;
void Spy(const KK_KovaLink&, const OseBaseMessage& frame)
{
    MsgHead head;
    MsgHead::Read(reinterpret_cast<const uint8_t*>(&frame), frame.messageLength, head);
    std::lock_guard<std::mutex> lock(gSentLock);
    gSent += " " + std::to_string(head.frameType);
}


TEST_F(KsStation, theLonePrimaryRouteCarriesValuesBothWays)
{
    ASSERT_NO_FATAL_FAILURE(Start(1, KS_Route::LonePrimary, 12));
    KK_KovaLink::SetFrameSpy(Spy);
    ASSERT_NO_FATAL_FAILURE(SetImages());

    // The start request is answered "started": the primary is told.
    ToTask(Sys::AllocMsg(sizeof(OseBaseMessage), KK_Sig::Start));
    ASSERT_TRUE(Until([&] { return Count(*iPrimary, KK_TwinSignal::PrimaryStart) >= 1; }));
    ASSERT_TRUE(Until([&] { return iProto->GetState() == 5; }));

    // Token rounds until the controller's image is the station's and the
    // setpoint reached the controller: the echo of 51001 brings the link
    // alive, its turns carry the multi read and the multi write.
    bool carried = false;
    for (uint32_t generation = 1; generation <= 20 && !carried; ++generation) {
        Deliver(generation, generation == 1);
        ASSERT_TRUE(Until([&] { return Count(*iOpc, KOE_Sig::DataUpdate) >= generation; }))
            << "round " << generation << ", state " << iProto->GetState() << ", reports " << Reports().size()
            << (Reports().empty() ? "" : ": " + Reports().back()) << ", events " << Events() << ", sent" << gSent;
        ASSERT_TRUE(Until([&] { return iProto->GetState() == 5; }));
        carried = Carried();
    }
    EXPECT_TRUE(carried);
    EXPECT_EQ(StationPool1(), kImage);
    EXPECT_TRUE(iKk->FindLink(kController)->IsInConnectedState());
    for (const std::string& line : Reports())
        EXPECT_EQ(line.rfind("bad", 0), std::string::npos) << line;
}

} // namespace

namespace {

TEST_F(KsStation, theRingRouteCarriesValuesWithTheTokenOfTheRingsPrimary)
{
    ASSERT_NO_FATAL_FAILURE(Start(2, KS_Route::Ring, 8));
    KK_KovaLink::SetFrameSpy(Spy);
    ASSERT_NO_FATAL_FAILURE(SetImages());
    ToTask(Sys::AllocMsg(sizeof(OseBaseMessage), KK_Sig::Start));
    // The simulated ring's primary hands the station its token every 50 ms.
    const bool carried = Until([&] { return Carried(); });
    EXPECT_TRUE(carried) << "state " << iProto->GetState() << ", events " << Events() << ", sent" << gSent
                         << ", updates " << Count(*iOpc, KOE_Sig::DataUpdate) << ", primary "
                         << Count(*iPrimary, KK_TwinSignal::PrimaryStart);
}

} // namespace
