// rilk's start-up in-process: the command line, the global set-up that runs
// before main, the main window, the orderly stop of the tasks, and the
// out-of-memory exit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "MC_BaseConfig.h"
#include "PG_FlashIf.h"
#include "Sys.h"
#include "Sys_Global.h"
#include "Sys_Signals.h"
#include "TOM_VarMemory.h"
#include "TOS_Task.h"
#include "WB_RilkCommandLine.h"
#include "WB_RilkMain.h"
#include "WB_RilkOs.h"
#include "WB_RilkProcess.h"
#include "WB_RilkStop.h"
#include "WB_RilkTasks.h"
#include "WB_TaskManager.h"

namespace {

// Like every unit of rilk, this one calls the global-data hook during its
// static initialisation; the global set-up has run when it returns.
const bool gGlobalData = InitGlobalData();
const uint8_t gPhaseBeforeMain = MC_BaseConfig::Get().phase;

TEST(RilkCommandLine, ChecksEveryWord)
{
    struct Case
    {
        std::vector<const char*> words;
        int result;
        uint32_t own; // host order, when the result is 0
    };
    const Case cases[] = {
        {{"10.0.0.1", "10.0.0.2", "2"}, 0, 0x0A000002},
        {{"10.0.0.1", "10.0.0.2", "1"}, 0, 0x0A000001},
        {{"10.0.0.1", "10.0.0.2", "1", "ignored", "too"}, 0, 0x0A000001},
        {{}, 5, 0},
        {{"10.0.0.1"}, 5, 0},
        {{"10.0.0.1", "10.0.0.2"}, 5, 0},
        {{"", "10.0.0.2", "1"}, 5, 0},
        {{"10.0.0.1", "10.0.0.2", ""}, 5, 0},
        {{"10.0.0.1", "10.0.0.256", "1"}, 5, 0},
        {{"10.0.0", "10.0.0.2", "1"}, 5, 0},
        {{"10.0.0.1.5", "10.0.0.2", "1"}, 5, 0},
        {{"0x0a.0.0.1", "10.0.0.2", "1"}, 5, 0},
        {{" 10.0.0.1", "10.0.0.2", "1"}, 5, 0},
        {{"localhost", "10.0.0.2", "1"}, 5, 0},
        {{"10.0.0.1", "10.0.0.2", "3"}, 6, 0},
        {{"10.0.0.1", "10.0.0.2", "0"}, 6, 0},
        {{"10.0.0.1", "10.0.0.2", "x"}, 6, 0},
        {{"10.0.0.1", "10.0.0.2", "65537"}, 6, 0},
        {{"10.0.0.1", "10.0.0.2", "01"}, 6, 0},
        {{"10.0.0.1", "10.0.0.2", "1 "}, 6, 0},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"rilk"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        std::string shown;
        for (const char* w : c.words)
            shown += std::string("'") + w + "' ";
        SCOPED_TRACE(shown);
        WB_RilkCommandLine commandLine;
        ASSERT_EQ(commandLine.Parse(static_cast<int>(argv.size()), argv.data()), c.result);
        if (c.result == 0) {
            EXPECT_EQ(WB_NetToHost(commandLine.ipAddress1), 0x0A000001u);
            EXPECT_EQ(WB_NetToHost(commandLine.ipAddress2), 0x0A000002u);
            EXPECT_EQ(commandLine.OwnIpAddress(), c.own);
        }
    }
}

TEST(RilkGlobalSetUp, RunsBeforeMain)
{
    EXPECT_TRUE(gGlobalData);
    EXPECT_EQ(gPhaseBeforeMain, MC_BaseConfig::PHASE_DEFAULTS);
    const MC_BaseConfig config = MC_BaseConfig::Get();
    EXPECT_STREQ(config.moduleIdent, "Invalid");
    EXPECT_EQ(config.interfaceVersion, 5);
    EXPECT_EQ(config.recordSize, 56);
    // The erased image has no stored base configuration.
    PG_FlashIf& flash = PG_FlashIf::Instance();
    EXPECT_FALSE(flash.IsBaseConfValid());
    EXPECT_FALSE(flash.IsPatchDataValid());
    EXPECT_EQ(flash.GetImageEnd()[0], 0xFFFFFFFFu);
    // The erased image's base configuration block is the default block table.
    EXPECT_EQ(flash.GetBlockOffset(1), 0x10000u);
    EXPECT_EQ(flash.GetBlockOffset(PG_FlashIf::FL_SYSTEM_BLOCK), 0x1EFE67u);
    // The process's variable memory.
    TOM_VarMemory& memory = WB_GetVarMemory();
    EXPECT_EQ(memory.GetSize(), 0x1E00000u - 8);
    EXPECT_EQ(memory.GetOwnerTag(), 10000u);
    void* block = memory.Alloc(100);
    EXPECT_NE(block, nullptr);
    memory.Free(block);
}

// The data dictionary task and the KK control task both take their tables
// from the process's memory, and a download's start resets both at once:
// blocks taken and given back on two threads at the same time stay whole,
// and the memory ends as it began.
TEST(RilkVarMemory, TwoTasksTakeAndGiveBackBlocksAtTheSameTime)
{
    TOM_VarMemory& memory = WB_GetVarMemory();
    const uint32_t usedBefore = memory.GetUsedBytes();
    std::atomic<int> damaged{0};
    auto task = [&](uint8_t mark) {
        std::vector<uint8_t*> blocks;
        for (int round = 0; round < 2000; ++round) {
            const uint32_t size = 16 + static_cast<uint32_t>(round % 7) * 40;
            auto* block = static_cast<uint8_t*>(memory.Alloc(size));
            if (!block) {
                ++damaged;
                return;
            }
            std::memset(block, mark, size);
            blocks.push_back(block);
            if (blocks.size() == 3 || round % 5 == 0) {
                for (uint8_t* taken : blocks) {
                    if (taken[0] != mark || taken[15] != mark)
                        ++damaged;
                    memory.Free(taken);
                }
                blocks.clear();
            }
        }
        for (uint8_t* taken : blocks)
            memory.Free(taken);
    };
    std::thread dictionary(task, uint8_t{0xDD});
    std::thread control(task, uint8_t{0xCC});
    dictionary.join();
    control.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(memory.GetUsedBytes(), usedBefore);
}

TEST(RilkMainWindow, PaintIsAnsweredAndOtherMessagesGoToTheDefault)
{
    EXPECT_EQ(WB_RilkMainWindowProc(nullptr, WB_WM_PAINT, 0, 0), 0);
    EXPECT_EQ(WB_RilkMainWindowProc(nullptr, 0x0200, 1, 2), 0);
}

TEST(RilkTaskTable, ListsTheThirteenTasksInOrder)
{
    const char* const names[] = {"TickTask",
                                 "PGFlashProcess",
                                 "PGProgrammingProcess",
                                 "PGLinkHandlerProcess",
                                 "MCMasterControlProcess",
                                 "DiagnoseProcess",
                                 "DDDataDictionaryProcess",
                                 "KKKovaProtoProcess",
                                 "KKKovaControlProcess",
                                 "KKPrimaryProcess",
                                 "KKSecondaryProcess",
                                 "HSRLinkHandlerProcess",
                                 "OPCProcess"};
    const WB_RilkTaskEntry* table = WB_RilkTaskTable();
    for (uint32_t i = 0; i < WB_RILK_TASK_COUNT; ++i) {
        EXPECT_STREQ(table[i].name, names[i]);
        EXPECT_EQ(table[i].priority, i == 1 ? -15 : 15) << names[i];
        EXPECT_NE(table[i].task, nullptr);
        EXPECT_NE(table[i].threadId, nullptr);
    }
}

// Confirms its shutdown (unless silent), notes the order, and ends; a silent
// task ends on a second request.
class StopProbe : public TOS_Task
{
public:
    StopProbe(std::vector<std::string>& order, std::mutex& lock, bool silent)
        : iOrder(order), iLock(lock), iSilent(silent)
    {
    }
    void Run() override
    {
        for (bool ignored = false;;) {
            OseBaseMessage* msg = Sys::Receive();
            if (msg->sig_no != SysSig::ShutdownRequest) {
                Dispatch(&msg);
                continue;
            }
            if (iSilent && !ignored) {
                ignored = true;
                Sys::FreeMsg(&msg);
                continue;
            }
            TOM_String name;
            GetName(name);
            {
                std::lock_guard<std::mutex> guard(iLock);
                iOrder.push_back(name.toStdString());
            }
            Dispatch(&msg);
            return;
        }
    }

private:
    std::vector<std::string>& iOrder;
    std::mutex& iLock;
    bool iSilent;
};

// The task named first (master control in rilk) stops before the others.
TEST(RilkStop, TasksStopInTheReverseOfTheStartOrderAndSilentOnesAreNamed)
{
    std::vector<std::string> order;
    std::mutex lock;
    struct Probe
    {
        const char* name;
        int32_t priority;
        bool silent;
    };
    // Start order: Low last (lowest priority), the others as registered.
    const Probe probes[] = {{"First", 5, false}, {"Low", -5, false}, {"Silent", 5, true},
                            {"Last", 5, false}};
    std::vector<std::unique_ptr<StopProbe>> tasks;
    std::vector<std::unique_ptr<uint32_t>> ids;
    for (const Probe& p : probes) {
        tasks.push_back(std::make_unique<StopProbe>(order, lock, p.silent));
        ids.push_back(std::make_unique<uint32_t>(0));
        WB_TaskManager::AddTask(TOM_String(p.name), tasks.back().get(), ids.back().get(),
                                p.priority, 0x4000, true);
    }
    WB_TaskManager::Start();

    testing::internal::CaptureStderr();
    EXPECT_EQ(WB_RilkStopTasks(200, *ids[0]), 1u);
    std::string named = testing::internal::GetCapturedStderr();
    EXPECT_EQ(named, "rilk: task Silent did not confirm its shutdown\n");
    EXPECT_EQ(order, (std::vector<std::string>{"First", "Low", "Last"}));
    EXPECT_EQ(WB_TaskManager::TakeNextTask(), nullptr);

    // The silent one ends on a second request; its late confirmation is dropped.
    OseBaseMessage* again = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::ShutdownRequest);
    Sys::Send(&again, Sys::CurrentThreadId(), *ids[2]);
    for (auto& task : tasks)
        task->GetThreadHandle().Wait();
    EXPECT_EQ(order.back(), "Silent");
}

TEST(RilkOutOfMemoryDeathTest, TheNewHandlerFreesTheReserveAndEndsWithMinusOne)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_TRUE(WB_RilkHasMemoryReserve());
    EXPECT_EXIT(
        {
            WB_RilkInstallNewHandler();
            std::new_handler handler = std::get_new_handler();
            handler();
        },
        testing::ExitedWithCode(255), "^Rilk: Out of Memory. Terminating\n$");
}

} // namespace
