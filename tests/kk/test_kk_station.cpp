// Two bus instances of a redundant pair as processes of their own
// (kk_station), each with the real twin-link and KK control tasks: a
// download, a store and a restart give them their roles, they hunt each
// other's four KK tasks over the twin pipes and run in roles 4 and 8; the
// end of one stops the other, which hunts again and runs once a new twin
// is there. Each test has a pipe folder of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "KKStationProcess.h"
#include "KK_Signals.h"
#include "KOE_PadtMsg.h"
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

    KKStationProcess& Start(uint8_t bus)
    {
        auto& station = iStations[bus - 1];
        station.reset();
        station = std::make_unique<KKStationProcess>(
            KOVA_KK_STATION_PATH, bus, (iDir / "pipes").string(),
            (iDir / ("stderr-" + std::to_string(bus) + "-" + std::to_string(++iStarts))).string());
        EXPECT_TRUE(station->Started());
        return *station;
    }

    template <class R>
    static bool Record(KKStationProcess& station, const R& record, uint32_t answer)
    {
        OseBaseMessage* block = KOE_Encode(record).release();
        block->sig_no = R::kRecordId;
        station.Send("KKKovaControlProcess", block);
        return station.Take("answer " + std::to_string(answer) + " ");
    }

    // A station's first life: nothing stored (101003), a download applied
    // in Unconfigured (51001 sets role 2), the store, and master control's
    // restart of the KK tasks: the stored configuration is there (101002)
    // and the role is the bus's (singleFlag 0).
    static void Configure(KKStationProcess& station, uint32_t role)
    {
        EXPECT_EQ(station.LifeCycle("init"),
                  (std::vector<uint32_t>{kRefused, kConfirm, kConfirm, kConfirm}));
        KKC_SetMemSize size;
        size.maxLinks = 4;
        size.maxOrders = 8;
        size.maxRanges = 8;
        ASSERT_TRUE(Record(station, size, KK_Sig::MemSizeDone));
        KKC_CtrlIdent ident;
        ident.linkId = 40;
        ident.name = "Station";
        ident.tokengroup = 1;
        ident.mode = 1;
        ident.possiblerole = 3;
        ASSERT_TRUE(Record(station, ident, KK_Sig::RecordResult));
        ASSERT_TRUE(station.WaitState("Unconfigured mode 1 role 2"));
        ASSERT_GT(station.Store(), 0u);
        EXPECT_EQ(station.LifeCycle("shutdown"), (std::vector<uint32_t>(4, SysSig::ShutdownConfirm)));
        EXPECT_EQ(station.LifeCycle("init"), (std::vector<uint32_t>(4, kConfirm)));
        ASSERT_TRUE(station.WaitState("Unconfigured mode 1 role " + std::to_string(role)));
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

} // namespace
