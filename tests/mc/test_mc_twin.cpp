// Master control of bus 1 in the test process, with the real twin-link task,
// and a real rilk of bus 2 as its partner in the same pipe folder: they find
// each other, the loss of the partner is seen, and a restarted partner is
// found again.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "DD_DataDictionary.h"
#include "DiagEvents.h"
#include "McTestSupport.h"
#include "NLH_HSRLinkHandlerTask.h"
#include "WB_ChildProcess.h"
#include "WB_RilkProcess.h"
#include "WB_TickTask.h"
#include "WB_WinTimerManager.h"

namespace fs = std::filesystem;

namespace {

using namespace mctest;

// This test's own loopback addresses of bus 1 and bus 2.
const char kIp1[] = "127.32.7.1";
const char kIp2[] = "127.32.7.2";
constexpr uint16_t kPoolMono = 13, kPoolPartnerByte2 = 16;

uint32_t BusOne()
{
    return 1;
}

uint8_t PoolByte(uint16_t range)
{
    uint8_t value = 0xEE;
    DD_DataDictionary::Instance().ReadRanges(&value, DD_DataDictionary::SYS_POOL, range, 1, 0);
    return value;
}

size_t Reports(uint32_t event, uint32_t severity)
{
    size_t count = 0;
    for (const DiagRecord& record : DiagEvents(event))
        count += record.severity == severity;
    return count;
}

std::string Diagnosis()
{
    std::string text;
    for (const DiagRecord& record : DiagSysLog::Instance().Records())
        text += std::to_string(record.eventId) + "/" + std::to_string(record.severity) + "(" +
                std::to_string(record.param[1]) + ") ";
    return text;
}

class McTwin : public testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device random;
        iDir = fs::temp_directory_path() / ("kova-mc-twin-" + std::to_string(random()));
        fs::create_directories(iDir);
        setenv("KOVA_PIPE_DIR", iDir.c_str(), 1);
        MC_BaseConfig::LoadDefaults();
        MC_BaseConfig::Update([](MC_BaseConfig& config) {
            WB_ParseIpAddress(kIp1, config.ipAddress1);
            WB_ParseIpAddress(kIp2, config.ipAddress2);
            config.busNumber = 1;
            config.singleFlag = 0;
            config.autostartFlag = 0;
            config.partnerByte2 = 0x33; // the partner's byte replaces it
        });
        DiagSysLog::Instance().Clear();
        HwLeds::Clear(0xFF);
        iTest = Sys::CurrentThreadId();
    }
    void TearDown() override
    {
        // While the tasks stop and go, no timer falls due: the clock stands
        // still. The tick task stops first and the twin link next, so that
        // nothing of the partner reaches a task that has ended; the partner
        // ends last.
        WB_WinTimerManager::SetClock([] { return uint64_t{0}; });
        while (TOS_Task* task = WB_TaskManager::TakeNextTask()) {
            OseBaseMessage* request = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::ShutdownRequest);
            Sys::Send(&request, iTest, task->GetThreadId());
            OseBaseMessage* confirm = TaskTestReceiveSignal(SysSig::ShutdownConfirm);
            EXPECT_NE(confirm, nullptr);
            Sys::FreeMsg(&confirm);
            // The tick task takes requests for ever; once shut down it
            // processes no timer, and its thread is left to the process's end.
            if (task != &gTickTask)
                task->GetThreadHandle().Wait();
        }
        iLink.reset();
        iMaster.reset();
        WB_WinTimerManager::SetClock(nullptr);
        StopPartner();
        for (uint32_t i = 0; i < MC_Master::LEVEL1_COUNT; ++i)
            *MC_Master::Level1List()[i] = 0;
        gMCMasterControlProcessId = 0;
        MC_BaseConfig::LoadDefaults();
        unsetenv("KOVA_PIPE_DIR");
        std::error_code ignored;
        fs::remove_all(iDir, ignored);
    }

    // rilk of bus 2. Before bus 1 runs it is ready once it has created the
    // twin pipes; with bus 1 running, the pipes' names go as soon as bus 1
    // has connected, so the pairing itself shows that it is up.
    void StartPartner(bool waitForPipes)
    {
        std::error_code ignored;
        fs::remove(iDir / "KO_PIPE_BG1TOBG2", ignored);
        iPartner = std::make_unique<WB_ChildProcess>();
        ASSERT_EQ(iPartner->Start(KOVA_RILK_PATH, {kIp1, kIp2, "2"}), 0);
        if (!waitForPipes)
            return;
        int error = 0;
        ASSERT_EQ(iPartner->WaitForInputIdle([&] { return fs::exists(iDir / "KO_PIPE_BG1TOBG2"); },
                                             20000, error),
                  WB_ChildProcess::WAIT_READY)
            << error;
    }
    void StopPartner()
    {
        if (!iPartner || iPartner->HasEnded())
            return;
        kill(static_cast<pid_t>(iPartner->Pid()), SIGKILL);
        EXPECT_TRUE(WaitUntil([&] { return iPartner->HasEnded(); }));
    }

    // Recording tasks in the level-1 entries, master control, the real twin
    // link as the second level-1 task and the tick task (the tasks stop in
    // the reverse order).
    void Boot()
    {
        for (uint32_t i = 0; i < MC_Master::LEVEL1_COUNT; ++i) {
            if (i == 1)
                continue;
            iProbes.push_back(std::make_unique<McProbe>(kLevel1Names[i], iJournal, iTest));
            WB_TaskManager::AddTask(TOM_String(kLevel1Names[i]), iProbes.back().get(),
                                    MC_Master::Level1List()[i], 15, 0x4000, true);
        }
        iMaster = std::make_unique<EndingMasterTask>();
        WB_TaskManager::AddTask(TOM_String("MCMasterControlProcess"), iMaster.get(),
                                &gMCMasterControlProcessId, 15, 0x4000, true);
        iLink = std::make_unique<EndingTask<NLH_HSRLinkHandlerTask>>(&BusOne);
        WB_TaskManager::AddTask(TOM_String(kLevel1Names[1]), iLink.get(),
                                MC_Master::Level1List()[1], 15, 0x4000, true);
        WB_TaskManager::AddTask(TOM_String("TickTask"), &gTickTask, &gTickTaskId, 15, 0x4000, true);
        WB_TaskManager::Start();
        OseBaseMessage* start = Sys::AllocMsg(sizeof(OseBaseMessage), MCSig::Start);
        Sys::Send(&start, iTest, gMCMasterControlProcessId);
    }

    // The last LED byte that reached "OPCProcess".
    uint32_t LastLeds()
    {
        const std::vector<Seen> leds = iJournal.Of("OPCProcess", HwLedMsg::SIGNAL);
        return leds.empty() ? 0 : leds.back().Word(16);
    }
    bool WaitPaired(size_t count)
    {
        return WaitUntil([&] {
            return Reports(MCEvent::Redundant, DIAG_INFO) >= count && PoolByte(kPoolMono) == 0 &&
                   (LastLeds() & 0xC0) == 0x40;
        });
    }

    fs::path iDir;
    std::unique_ptr<WB_ChildProcess> iPartner;
    Journal iJournal;
    std::unique_ptr<EndingTask<NLH_HSRLinkHandlerTask>> iLink;
    std::vector<std::unique_ptr<McProbe>> iProbes;
    std::unique_ptr<EndingMasterTask> iMaster;
    uint32_t iTest = 0;
};

TEST_F(McTwin, ThePartnerIsFoundWatchedAndFoundAgainAfterItsRestart)
{
    StartPartner(true);
    Boot();
    ASSERT_TRUE(WaitPaired(1)) << Diagnosis();
    EXPECT_EQ(MC_BaseConfig::Get().monoFlag, 0);
    EXPECT_NE(iMaster->Master().GetPartner(), 0u);
    // The partner's byte arrived (10042) and is in the pool.
    EXPECT_TRUE(WaitUntil([] { return PoolByte(kPoolPartnerByte2) == 0xFF; }));

    // The partner ends: the watch reports it, and the instance runs alone.
    StopPartner();
    ASSERT_TRUE(WaitUntil([&] {
        return Reports(MCEvent::Mono, DIAG_INFO) == 1 && PoolByte(kPoolMono) == 1 &&
               (LastLeds() & 0xC0) == 0x80;
    }));
    EXPECT_EQ(iMaster->Master().GetPartner(), 0u);

    // Started again, it is found by the new hunt.
    StartPartner(false);
    ASSERT_TRUE(WaitPaired(2)) << Diagnosis();
    EXPECT_EQ(MC_BaseConfig::Get().monoFlag, 0);
}

} // namespace
