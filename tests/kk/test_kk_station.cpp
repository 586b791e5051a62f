// Two bus instances of a redundant pair as processes of their own
// (kk_station), each with the real twin-link and KK control tasks: a
// download, a store and a restart give them their roles, they hunt each
// other's four KK tasks over the twin pipes and run in roles 4 and 8; the
// end of one stops the other, which hunts again and runs once a new twin
// is there. With the real protocol, primary and secondary tasks and a
// controller on both networks, one instance's link to it runs the orders,
// and the other's takes over when that process ends. Each test has a pipe
// folder of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "KKStationProcess.h"
#include "KK_ControllerPeer.h"
#include "KK_ControllerScript.h"
#include "KK_Fixture.h"
#include "KK_KovaProtoTask.h"
#include "KK_Signals.h"
#include "KOE_PadtMsg.h"
#include "KOE_Signals.h"
#include "Sys.h"
#include "Sys_Signals.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kConfirm = SysSig::InitConfirm, kRefused = SysSig::InitRefused;

class KkStationPair : public testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device random;
        iDir = fs::temp_directory_path() / ("kova-kkpair-" + std::to_string(random()));
        fs::create_directories(iDir / "pipes");
    }
    void TearDown() override
    {
        for (auto& station : iStations)
            if (station)
                station->Kill();
        iStations[0].reset();
        iStations[1].reset();
        std::error_code ignored;
        fs::remove_all(iDir, ignored);
    }

    // Starts bus instance `bus`, with the real protocol, primary and
    // secondary tasks on `address` when one is given.
    KKStationProcess& Start(uint8_t bus, const std::string& address = "")
    {
        auto& station = iStations[bus - 1];
        station.reset();
        station = std::make_unique<KKStationProcess>(
            KOVA_KK_STATION_PATH, bus, (iDir / "pipes").string(),
            (iDir / ("stderr-" + std::to_string(bus) + "-" + std::to_string(++iStarts))).string(), address);
        EXPECT_TRUE(station->Started());
        return *station;
    }

    template <class R>
    static bool Record(KKStationProcess& station, const R& record, uint32_t answer)
    {
        OseBaseMessage* block = KOE_Encode(record).release();
        block->sig_no = R::kRecordId;
        return Record(station, block, answer);
    }
    // Sends the record `block` to the control task: whether its answer is
    // `answer` and, for a result (25009), whether that result is "done".
    static bool Record(KKStationProcess& station, OseBaseMessage* block, uint32_t answer)
    {
        station.Send("KKKovaControlProcess", block);
        std::string line;
        if (!station.Take("answer " + std::to_string(answer) + " ", &line))
            return false;
        if (answer != KK_Sig::RecordResult)
            return true;
        // The result word at 36, host order: hex digits 40-47 of the bytes
        // from 16.
        const std::string hex = line.substr(line.rfind(' ') + 1);
        uint32_t result = 0;
        for (size_t i = 0; i < 4 && 40 + 2 * i + 2 <= hex.size(); ++i)
            result |= static_cast<uint32_t>(std::stoul(hex.substr(40 + 2 * i, 2), nullptr, 16)) << (8 * i);
        return result == KK_Sig::Done;
    }

    // A station's first life: nothing stored (101003), a download applied
    // in Unconfigured (the memory size, the own node's ident `ident`, whose
    // 51001 sets role 2, then what `more` sends), the store, and master
    // control's restart of the KK tasks: the stored configuration is there
    // (101002) and the role is the bus's (singleFlag 0).
    template <class More>
    static void Configure(KKStationProcess& station, uint32_t role, const KKC_CtrlIdent& ident, More more)
    {
        EXPECT_EQ(station.LifeCycle("init"),
                  (std::vector<uint32_t>{kRefused, kConfirm, kConfirm, kConfirm}));
        KKC_SetMemSize size;
        size.maxLinks = 4;
        size.maxOrders = 8;
        size.maxRanges = 8;
        ASSERT_TRUE(Record(station, size, KK_Sig::MemSizeDone));
        ASSERT_TRUE(Record(station, ident, KK_Sig::RecordResult));
        ASSERT_NO_FATAL_FAILURE(more());
        ASSERT_TRUE(station.WaitState("Unconfigured mode 1 role 2"));
        ASSERT_GT(station.Store(), 0u);
        EXPECT_EQ(station.LifeCycle("shutdown"), (std::vector<uint32_t>(4, SysSig::ShutdownConfirm)));
        EXPECT_EQ(station.LifeCycle("init"), (std::vector<uint32_t>(4, kConfirm)));
        ASSERT_TRUE(station.WaitState("Unconfigured mode 1 role " + std::to_string(role)));
    }
    static KKC_CtrlIdent Ident(uint32_t linkId, uint32_t tokengroup, uint32_t possiblerole)
    {
        KKC_CtrlIdent ident;
        ident.linkId = linkId;
        ident.name = "Station";
        ident.tokengroup = tokengroup;
        ident.mode = 1;
        ident.possiblerole = possiblerole;
        return ident;
    }
    // The own node 40 of token group 1 alone.
    static void Configure(KKStationProcess& station, uint32_t role)
    {
        Configure(station, role, Ident(40, 1, 3), [] {});
    }
    // Master control's 50004 once level 2 is complete.
    static void Level2(KKStationProcess& station)
    {
        station.Send("KKKovaControlProcess", Sys::AllocMsg(sizeof(OseBaseMessage), 50004));
    }
    // Every local KK task has got `signal`.
    static void Told(KKStationProcess& station, uint32_t signal)
    {
        for (const char* task : {"KKPrimaryProcess", "KKSecondaryProcess", "KKKovaProtoProcess"})
            EXPECT_TRUE(station.Take(std::string("got ") + task + " " + std::to_string(signal) + " "))
                << task << " " << signal;
    }

    fs::path iDir;
    std::unique_ptr<KKStationProcess> iStations[2];
    int iStarts = 0;
};

TEST_F(KkStationPair, TheTwinsHuntEachOtherRunInTheirRolesAndTheSurvivorHuntsAgain)
{
    KKStationProcess& one = Start(1);
    KKStationProcess& two = Start(2);
    ASSERT_NO_FATAL_FAILURE(Configure(one, 4));
    ASSERT_NO_FATAL_FAILURE(Configure(two, 8));
    Level2(one);
    Level2(two);
    // Whichever finds the other's four tasks first reports its mode; the
    // other answers with its own, and both run.
    ASSERT_TRUE(one.WaitState("Running4 mode 4 role 4 found f"));
    ASSERT_TRUE(two.WaitState("Running8 mode 8 role 8 found f"));
    Told(one, 50004);
    Told(two, 50004);

    // Bus 2 ends: the watch stops bus 1, which tells its tasks and hunts
    // again.
    one.Forget("state ");
    one.Forget("got ");
    two.Kill();
    ASSERT_TRUE(one.WaitState("Stopped6 mode 6 role 4 found 0"));
    Told(one, 50000);

    // A new bus 2 answers the hunts: the twins exchange their modes again;
    // bus 1 runs (50001 to its tasks), bus 2 runs in its role.
    KKStationProcess& again = Start(2);
    ASSERT_NO_FATAL_FAILURE(Configure(again, 8));
    Level2(again);
    ASSERT_TRUE(again.WaitState("Running8 mode 8 role 8 found f"));
    ASSERT_TRUE(one.WaitState("Running4 mode 4 role 4 found f"));
    Told(one, 50001);
}

// A station without a twin: the hunt ends after 50 ms in the role's stopped
// state, the lone station of the token passing.
TEST_F(KkStationPair, AStationWithoutItsTwinStopsInItsRole)
{
    KKStationProcess& two = Start(2);
    ASSERT_NO_FATAL_FAILURE(Configure(two, 8));
    Level2(two);
    ASSERT_TRUE(two.WaitState("Stopped10 mode 10 role 8 found 0"));
    Told(two, 50004);
}


// The pair with the real protocol, primary and secondary tasks, each
// instance on a network of its own (bus n: the station, node 5, at
// 127.39.n.1) and one controller, node 2, on both (127.39.n.2): a scripted
// peer per network in this process that answers as a controller does. The
// controller's link of each instance has a cyclic read of pool 1.
class KkStationRing : public KkStationPair
{
protected:
    static constexpr uint8_t kNet = 39;
    static constexpr uint32_t kStation = 5;
    static constexpr uint8_t kController = 2;
    static constexpr uint32_t kTokenLoss = 300;

    void SetUp() override
    {
        KkStationPair::SetUp();
        WB_GetCurrentThreadId();
        for (uint8_t bus : {1, 2}) {
            auto& peer = iControllers[bus - 1];
            peer = std::make_unique<kkpeer::KK_PeerTask>(
                kkpeer::Loopback(bus, kController, KK_ProtoFrame::ControllerPort, kNet),
                kkpeer::Loopback(bus, 1, KK_KovaProtoTask::PORT, kNet), Sys::CurrentThreadId());
            peer->SetScript([](const std::vector<uint8_t>& f) {
                return kkpeer::ControllerAnswer(f, kController, kStation);
            });
            WB_TaskManager::AddTask(TOM_String(("Controller" + std::to_string(bus)).c_str()), peer.get(),
                                    &iControllerIds[bus - 1], 0, 0x4000, true);
        }
        WB_TaskManager::Start();
        for (auto& peer : iControllers) {
            OseBaseMessage* ask = Sys::AllocMsg(sizeof(OseBaseMessage), kkpeer::kAskOpened);
            Sys::Send(&ask, Sys::CurrentThreadId(), peer->GetThreadId());
            OseBaseMessage* opened = kkpeer::ReceiveSignal(kkpeer::kOpened);
            ASSERT_NE(opened, nullptr);
            Sys::FreeMsg(&opened);
        }
    }
    void TearDown() override
    {
        KkStationPair::TearDown();
        TaskTestStopAll();
        for (auto& peer : iControllers)
            peer.reset();
    }

    static std::string Address(uint8_t bus, uint8_t node)
    {
        return "127." + std::to_string(kNet) + "." + std::to_string(bus) + "." + std::to_string(node);
    }

    // Configure with the own node in token group 3 (class word 12), the
    // token-loss period kTokenLoss and the controller's link with its read.
    static void ConfigureRing(KKStationProcess& station, uint32_t role)
    {
        Configure(station, role, Ident(kStation, 3, 12), [&] {
            KKC_CtrlTimes times;
            times.linkTimeout = times.redTimeout = 200;
            times.linkErrorTimeout = times.redErrorTimeout = 100;
            times.interTokenTime = kTokenLoss;
            times.tokenAliveTime = 180;
            ASSERT_TRUE(Record(station, times, KK_Sig::RecordResult));
            KKC_AddLink link = kktest::LinkRecord(kController);
            link.ip1 = kkpeer::Loopback(1, kController, 0, kNet).address;
            link.ip2 = kkpeer::Loopback(2, kController, 0, kNet).address;
            link.port1 = link.port2 = KK_ProtoFrame::ControllerPort;
            link.mode = 1;
            link.timeout = link.redtimeout = 200;
            link.errortimeout = link.rederrortimeout = 100;
            ASSERT_TRUE(Record(station, link, KK_Sig::RecordResult));
            // A cyclic read of the 4 bytes of pool 1, range 0.
            const std::vector<uint8_t> order =
                kktest::OrderRecordBytes({{kController, 1, 1, 0, 1, {{1, 0, 4, 0, 0}}}});
            OseBaseMessage* block = Sys::AllocMsg(static_cast<uint32_t>(order.size()), KK_Sig::AddLinkOrder);
            std::memcpy(reinterpret_cast<uint8_t*>(block) + 16, order.data() + 16, order.size() - 16);
            ASSERT_TRUE(Record(station, block, KK_Sig::RecordResult));
        });
    }

    // The line of a report `signal` to the OPC task.
    static std::string ToOpc(uint32_t signal) { return "got OPCProcess " + std::to_string(signal) + " "; }
    // How many frames of type `type` the controller got on bus `bus`'s
    // network.
    size_t At(int bus, uint32_t type) { return kkpeer::CountFrames(iControllers[bus - 1]->Received(), type); }
    uint32_t LastGeneration(int bus)
    {
        const auto generations = kkpeer::StartupGenerations(iControllers[bus - 1]->Received());
        return generations.empty() ? 0 : generations.back();
    }
    // Whether `done` holds within 20 seconds (asked every millisecond).
    template <class Done>
    static bool Within(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The bus of the station that reports a line beginning with `prefix`
    // first, 0 for none within 20 seconds.
    int FirstToReport(const std::string& prefix)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
            for (int bus : {1, 2})
                if (iStations[bus - 1]->Take(prefix, nullptr, 10))
                    return bus;
        return 0;
    }

    // For a failure's message: the frame types the controller got on bus
    // `bus`'s network, and the station's diagnosis events.
    std::string Trace(int bus)
    {
        std::string out = "\nframes on network " + std::to_string(bus) + ":";
        for (const auto& f : iControllers[bus - 1]->Received()) {
            MsgHead head;
            if (KK_DecodeHead(f.data(), f.size(), head) == KOE_Decode::Ok)
                out += " " + std::to_string(head.frameType);
        }
        return out;
    }
    std::string Events(int bus)
    {
        std::string out = "\nevents of bus " + std::to_string(bus) + ":\n";
        iStations[bus - 1]->Command("events");
        std::string line;
        while (iStations[bus - 1]->Take("event", &line, 5000) && line != "events end")
            out += line + "\n";
        return out;
    }
    std::unique_ptr<kkpeer::KK_PeerTask> iControllers[2];
    uint32_t iControllerIds[2] = {};
};

TEST_F(KkStationRing, OneInstanceRunsTheControllersOrdersAndTheOtherTakesOverWhenItsProcessEnds)
{
    Start(1, Address(1, 1));
    Start(2, Address(2, 1));
    ASSERT_NO_FATAL_FAILURE(ConfigureRing(*iStations[0], 4));
    ASSERT_NO_FATAL_FAILURE(ConfigureRing(*iStations[1], 8));
    Level2(*iStations[0]);
    Level2(*iStations[1]);
    ASSERT_TRUE(iStations[0]->WaitState("Running4 mode 4 role 4 found f"));
    ASSERT_TRUE(iStations[1]->WaitState("Running8 mode 8 role 8 found f"));

    // Each instance delivers tokens to itself through its own primary: a
    // new generation every token-loss period on both networks.
    for (int bus : {1, 2})
        ASSERT_TRUE(Within([&] { return LastGeneration(bus) >= 3; })) << bus;

    // One link of the controller becomes active, the other standby.
    const int active = FirstToReport(ToOpc(KOE_Sig::LinkActive));
    ASSERT_NE(active, 0);
    const int standby = 3 - active;
    if (!iStations[standby - 1]->Take(ToOpc(KOE_Sig::LinkActiveStandby))) {
        for (int bus : {1, 2}) {
            std::string all, line;
            while (iStations[bus - 1]->Take("", &line, 0))
                all += line + "\n";
            ADD_FAILURE() << "bus " << bus << " lines:\n" << all;
        }
        FAIL() << Trace(1) << Trace(2) << Events(1) << Events(2);
    }
    // The active one runs the read; the standby one has only probed.
    const size_t reads = At(active, KK_Frame::ReadRequest);
    const size_t probes = At(standby, KK_Frame::Probe);
    ASSERT_TRUE(Within([&] {
        return At(active, KK_Frame::ReadRequest) >= reads + 3 && At(standby, KK_Frame::Probe) >= probes + 2;
    })) << Trace(1) << Trace(2) << Events(1) << Events(2);
    EXPECT_EQ(At(standby, KK_Frame::ReadRequest), 0u) << Trace(standby);
    EXPECT_EQ(iStations[standby - 1]->Peer().CountUnread(ToOpc(KOE_Sig::LinkActive)), 0);

    // The active one's process ends: the other goes to its stopped mode (6
    // on bus 1, 10 on bus 2), its link becomes active and runs the read.
    iStations[active - 1]->Kill();
    KKStationProcess& survivor = *iStations[standby - 1];
    ASSERT_TRUE(survivor.WaitState(standby == 1 ? "Stopped6 mode 6" : "Stopped10 mode 10"));
    const size_t taken = At(standby, KK_Frame::ReadRequest);
    const uint32_t generation = LastGeneration(standby);
    ASSERT_TRUE(Within([&] {
        return At(standby, KK_Frame::ReadRequest) >= taken + 3 && LastGeneration(standby) >= generation + 2;
    })) << Trace(standby) << Events(standby);
}

} // namespace
