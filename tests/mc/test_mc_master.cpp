// Master control's start of level 1: the Init requests go to the level-1
// tasks in their list order, one at a time, each after the one before
// confirmed; a refusal is reported and the walk goes on; a task without a
// thread ends it; a confirmation from another task stops the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "DD_DataDictionary.h"
#include "DiagSysLog.h"
#include "MC_BaseConfig.h"
#include "MC_Master.h"
#include "PG_FlashIf.h"
#include "PG_Msg.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_RilkTaskIds.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"

namespace {

constexpr uint32_t kInitSeen = 900100; // probe -> test: word 4 = its list index
constexpr uint32_t kRelease = 900101;  // test -> probe: answer the Init now
constexpr uint32_t kLevelDone = 900102; // probe -> test: word 4 = its list index, 20019 came

struct IndexMsg : OseBaseMessage
{
    uint32_t index;
    uint8_t poolPhase; // `phase` in the system pool when the Init came
};

constexpr uint16_t kPhaseRange = 12; // `phase` among the system pool's variables

uint8_t PoolPhase()
{
    uint8_t phase = 0xEE;
    EXPECT_TRUE(DD_DataDictionary::Instance().ReadRanges(&phase, DD_DataDictionary::SYS_POOL,
                                                         kPhaseRange, 1, 0));
    return phase;
}

// A level-1 task that holds its Init request until the test releases it,
// then confirms it (or refuses it).
class Level1Probe : public TOS_Task
{
public:
    Level1Probe(uint32_t index, uint32_t test, bool refuse)
        : iIndex(index), iTest(test), iRefuse(refuse)
    {
    }
    void Run() override
    {
        OseBaseMessage* pending = nullptr;
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            if (msg->sig_no == SysSig::InitRequest) {
                pending = msg;
                auto* seen = static_cast<IndexMsg*>(Sys::AllocMsg(sizeof(IndexMsg), kInitSeen));
                seen->index = iIndex;
                seen->poolPhase = PoolPhase();
                Sys::Send(&seen, Sys::CurrentThreadId(), iTest);
            } else if (msg->sig_no == kRelease && pending) {
                Sys::FreeMsg(&msg);
                if (iRefuse) {
                    OseBaseMessage* refused =
                        Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRefused);
                    Sys::Send(&refused, Sys::CurrentThreadId(), pending->sender);
                    Sys::FreeMsg(&pending);
                } else {
                    Init(&pending);
                }
            } else if (msg->sig_no == PG_MgrSig::Level1Complete) {
                Sys::FreeMsg(&msg);
                auto* done = static_cast<IndexMsg*>(Sys::AllocMsg(sizeof(IndexMsg), kLevelDone));
                done->index = iIndex;
                Sys::Send(&done, Sys::CurrentThreadId(), iTest);
            } else if (msg->sig_no == SysSig::ShutdownRequest) {
                Dispatch(&msg);
                return;
            } else {
                Dispatch(&msg);
            }
        }
    }

private:
    uint32_t iIndex;
    uint32_t iTest;
    bool iRefuse;
};

// Master control that ends after its Shutdown request.
class EndingMasterTask : public MC_MasterTask
{
public:
    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            bool last = msg->sig_no == SysSig::ShutdownRequest;
            Handle(&msg);
            if (last)
                return;
        }
    }
};

template <class Condition>
bool WaitFor(Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

OseBaseMessage* ReceiveWithin(const uint32_t* selection)
{
    if (!WB_WaitMessage(WB_WM_MESSAGE, WB_WM_MESSAGE, 10000))
        return nullptr;
    return Sys::Receive(selection);
}

void SendSignal(uint32_t sig, uint32_t to)
{
    OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), sig);
    Sys::Send(&msg, Sys::CurrentThreadId(), to);
}

class McLevel1 : public testing::Test
{
protected:
    void SetUp() override
    {
        MC_BaseConfig::LoadDefaults();
        DiagSysLog::Instance().Clear();
        iMaster = std::make_unique<EndingMasterTask>();
        WB_TaskManager::AddTask(TOM_String("MCMasterControlProcess"), iMaster.get(),
                                &gMCMasterControlProcessId, 15, 0x4000, true);
    }
    void TearDown() override
    {
        static const uint32_t kConfirm[] = {1, SysSig::ShutdownConfirm};
        while (TOS_Task* task = WB_TaskManager::TakeNextTask()) {
            SendSignal(SysSig::ShutdownRequest, task->GetThreadId());
            OseBaseMessage* confirm = ReceiveWithin(kConfirm);
            EXPECT_NE(confirm, nullptr);
            Sys::FreeMsg(&confirm);
            task->GetThreadHandle().Wait();
        }
        for (uint32_t i = 0; i < MC_Master::LEVEL1_COUNT; ++i)
            *MC_Master::Level1List()[i] = 0;
        gMCMasterControlProcessId = 0;
    }

    // Registers probes for the first `count` level-1 entries, in reverse, so
    // that the start order is not the list order.
    void AddProbes(uint32_t count, uint32_t refusing = ~0u)
    {
        for (uint32_t i = count; i-- > 0;) {
            iProbes.push_back(
                std::make_unique<Level1Probe>(i, Sys::CurrentThreadId(), i == refusing));
            WB_TaskManager::AddTask(TOM_String("Level1Probe"), iProbes.back().get(),
                                    MC_Master::Level1List()[i], 15, 0x4000, true);
        }
    }

    // Starts level 1 and releases each Init as it comes; true when they came
    // in list order, one at a time.
    void RunLevel1(uint32_t count)
    {
        SendSignal(MCSig::Start, gMCMasterControlProcessId);
        static const uint32_t kSeen[] = {1, kInitSeen};
        for (uint32_t expected = 0; expected < count; ++expected) {
            OseBaseMessage* seen = ReceiveWithin(kSeen);
            ASSERT_NE(seen, nullptr) << expected;
            EXPECT_EQ(static_cast<IndexMsg*>(seen)->index, expected);
            // The base configuration was tested before level 1 started.
            EXPECT_EQ(static_cast<IndexMsg*>(seen)->poolPhase, 8);
            Sys::FreeMsg(&seen);
            // The next one is asked only after this one answered.
            WB_Msg early;
            EXPECT_FALSE(WB_PeekMessage(early, WB_WM_MESSAGE, WB_WM_MESSAGE, false));
            EXPECT_NE(MC_BaseConfig::Get().phase, MC_BaseConfig::PHASE_LEVEL1);
            SendSignal(kRelease, *MC_Master::Level1List()[expected]);
        }
        EXPECT_TRUE(WaitFor([] { return MC_BaseConfig::Get().phase == 1; }));
        EXPECT_TRUE(WaitFor([] { return PoolPhase() == 1; }));
    }

    std::unique_ptr<EndingMasterTask> iMaster;
    std::vector<std::unique_ptr<Level1Probe>> iProbes;
};

TEST_F(McLevel1, InitGoesToTheLevelOneTasksOneAtATimeInListOrder)
{
    AddProbes(MC_Master::LEVEL1_COUNT, 3);
    WB_TaskManager::Start();
    RunLevel1(MC_Master::LEVEL1_COUNT);

    // The refusal of the fourth ("DDDataDictionaryProcess") is reported.
    uint32_t refusing = gDDDataDictionaryProcessId;
    bool reported = false;
    for (const DiagRecord& record : DiagSysLog::Instance().Records()) {
        reported = reported || (record.eventId == MCEvent::Init1Refused &&
                                record.severity == DIAG_ERR && record.param[1] == refusing);
    }
    EXPECT_TRUE(reported);

    // Level 1 complete: "PGProgrammingProcess" (the fifth entry) is told so.
    static const uint32_t kDone[] = {1, kLevelDone};
    OseBaseMessage* done = ReceiveWithin(kDone);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(static_cast<IndexMsg*>(done)->index, 4u);
    Sys::FreeMsg(&done);
}

// Before level 1 the base configuration is checked: on the fresh image both
// the base configuration and the patch data are invalid, and the image-end
// record's words 0, 4 and 3 are reported.
TEST_F(McLevel1, TheStartChecksTheBaseConfigurationFirst)
{
    AddProbes(1);
    WB_TaskManager::Start();
    RunLevel1(1);
    const uint32_t* end = gPGFlashIf().GetImageEnd();
    struct Expected
    {
        uint32_t eventId, p2, p3, p4;
    };
    const Expected expected[] = {{MCEvent::BaseConfInvalid, 0, 0, 0},
                                 {MCEvent::PatchDataInvalid, 0, 0, 0},
                                 {MCEvent::HistoryError, end[0], end[4], end[3]}};
    std::vector<Expected> warnings;
    for (const DiagRecord& record : DiagSysLog::Instance().Records()) {
        if (record.severity == DIAG_WARN && record.eventId >= 10003 && record.eventId <= 10005)
            warnings.push_back({record.eventId, record.param[1], record.param[2], record.param[3]});
    }
    ASSERT_EQ(warnings.size(), std::size(expected));
    for (size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(warnings[i].eventId, expected[i].eventId) << i;
        EXPECT_EQ(warnings[i].p2, expected[i].p2) << i;
        EXPECT_EQ(warnings[i].p3, expected[i].p3) << i;
        EXPECT_EQ(warnings[i].p4, expected[i].p4) << i;
    }
}

TEST_F(McLevel1, ATaskWithoutAThreadEndsTheWalk)
{
    AddProbes(3); // "PGFlashProcess" and the rest do not run
    WB_TaskManager::Start();
    RunLevel1(3);
}

TEST(McLevel1Death, AConfirmationFromAnotherTaskStops)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(
        {
            MC_BaseConfig::LoadDefaults();
            gDiagnoseProcessId = Sys::CurrentThreadId();
            MC_MasterTask master;
            OseBaseMessage* start = Sys::AllocMsg(sizeof(OseBaseMessage), MCSig::Start);
            master.Handle(&start);
            OseBaseMessage* confirm = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitConfirm);
            confirm->sender = gDiagnoseProcessId + 1000;
            master.Handle(&confirm);
        },
        testing::ExitedWithCode(10004 & 0xFF), "Condition: \\(INIT1_WRONG_SENDER\\)");
}

// The system pool holds the global record's 18 values packed, the addresses
// as held (network order) and the 16-bit words big-endian.
TEST(McSysPool, TheGlobalRecordIsWrittenInNetworkOrder)
{
    MC_BaseConfig::LoadDefaults();
    const uint8_t address[4] = {192, 168, 7, 1};
    MC_BaseConfig::Update([&](MC_BaseConfig& config) {
        std::memcpy(&config.ipAddress1, address, 4);
        config.gateway2 = 0;
        config.interfaceVersion = 0x0102;
        config.recordSize = 0x0304;
        config.configWord = 0xA0B1;
        config.busNumber = 2;
        config.phase = 0x40;
        config.monoFlag = 1;
        config.singleFlag = 0;
        config.partnerByte1 = 0x11;
        config.partnerByte2 = 0x22;
        config.autostartFlag = 1;
    });
    MC_Master::UpdateSysPool();

    DD_DataDictionary& dd = DD_DataDictionary::Instance();
    const uint16_t length = dd.GetRangesLength(DD_DataDictionary::SYS_POOL, 0, 18);
    ASSERT_EQ(length, 75);
    std::vector<uint8_t> pool(length);
    ASSERT_TRUE(dd.ReadRanges(pool.data(), DD_DataDictionary::SYS_POOL, 0, 18, 0));
    EXPECT_EQ(std::vector<uint8_t>(pool.begin(), pool.begin() + 4),
              std::vector<uint8_t>(address, address + 4));
    EXPECT_EQ(std::vector<uint8_t>(pool.begin() + 20, pool.begin() + 30),
              (std::vector<uint8_t>{0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB1}));
    const MC_BaseConfig config = MC_BaseConfig::Get();
    EXPECT_EQ(0, std::memcmp(pool.data() + 30, config.moduleIdent, 32));
    EXPECT_EQ(pool[62], 2);
    EXPECT_EQ(0, std::memcmp(pool.data() + 63, config.stationAddress, 6));
    EXPECT_EQ(std::vector<uint8_t>(pool.begin() + 69, pool.end()),
              (std::vector<uint8_t>{0x40, 1, 0, 0x11, 0x22, 1}));
    MC_BaseConfig::LoadDefaults();
}

// The requests master control answers by itself: the answer goes to the
// request's sender, copies its word at 32 and carries the code at 36 in host
// order. A base configuration is taken only once master control started,
// and never its bus number: the record names bus 2 (as the partner's
// does, which a transmit brings), and the instance stays bus 1.
TEST(McRequests, AnswersGoToTheSenderWithTheRequestsReference)
{
    struct Case
    {
        uint32_t signal;
        bool started;
        uint32_t answer, code;
        bool taken; // the record's addresses are the instance's afterwards
    };
    const Case cases[] = {
        {11005, true, 25006, 0, false},
        {11009, true, 25013, 82010, false},
        {11009, false, 25013, 82010, false},
        {11000, false, 25009, 82010, false},
        {11000, true, 25009, 82009, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        MC_BaseConfig::LoadDefaults();
        MC_MasterTask master;
        if (c.started) {
            // No level-1 task runs: the walk ends at once.
            OseBaseMessage* start = Sys::AllocMsg(sizeof(OseBaseMessage), MCSig::Start);
            master.Handle(&start);
        }
        const uint8_t ip1[4] = {10, 0, 0, 1}, ip2[4] = {10, 0, 0, 2};
        uint32_t net1, net2;
        std::memcpy(&net1, ip1, 4);
        std::memcpy(&net2, ip2, 4);
        OseBaseMessage* request = MC_BaseConfig::BuildCommandLineRecord(net1, net2, 2, 0);
        request->sig_no = c.signal;
        request->sender = Sys::CurrentThreadId();
        const uint16_t reference = 0x4711;
        std::memcpy(reinterpret_cast<uint8_t*>(request) + 32, &reference, 2);
        master.Handle(&request);
        EXPECT_EQ(request, nullptr);

        OseBaseMessage* answer = ReceiveWithin(nullptr);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->sig_no, c.answer);
        EXPECT_EQ(answer->messageLength, 40u);
        uint16_t copied = 0;
        uint32_t code = 0;
        std::memcpy(&copied, reinterpret_cast<uint8_t*>(answer) + 32, 2);
        std::memcpy(&code, reinterpret_cast<uint8_t*>(answer) + 36, 4);
        EXPECT_EQ(copied, reference);
        EXPECT_EQ(code, c.code);
        Sys::FreeMsg(&answer);
        EXPECT_EQ(MC_BaseConfig::Get().ipAddress1 == net1, c.taken);
        EXPECT_EQ(MC_BaseConfig::Get().busNumber, 1);
    }
    MC_BaseConfig::LoadDefaults();
}

TEST(McLevel1Death, TheStopEventEndsTheProcessWithMinusOne)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(
        {
            MC_BaseConfig::LoadDefaults();
            MC_MasterTask master;
            OseBaseMessage* stop = Sys::AllocMsg(sizeof(OseBaseMessage), MCSig::StopProcess);
            master.Handle(&stop);
            std::fprintf(stderr, "no stop\n");
        },
        testing::ExitedWithCode(255), "");
}

// Address assignment is not supported: without an own address the process
// ends with exit code 1 before any task is started.
TEST(McLevel1Death, AnOwnAddressOfZeroEndsTheProcess)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(
        {
            MC_BaseConfig::LoadDefaults();
            MC_BaseConfig::Update([&](MC_BaseConfig& config) {
                config.busNumber = 2;
                config.ipAddress2 = 0;
            });
            gDiagnoseProcessId = Sys::CurrentThreadId();
            MC_MasterTask master;
            OseBaseMessage* start = Sys::AllocMsg(sizeof(OseBaseMessage), MCSig::Start);
            master.Handle(&start);
            std::fprintf(stderr, "no stop\n");
        },
        testing::ExitedWithCode(1), "");
}

} // namespace
