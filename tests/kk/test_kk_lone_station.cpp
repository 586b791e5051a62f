// A station alone on its network with the real KK tasks of one bus
// instance (protocol, primary and secondary side) at 127.24.<test>.1 and
// one controller at 127.24.<test>.2 that answers start requests with
// "started" (51024), echoes start-up frames, answers probes and read
// requests. The test plays the control task: it sets the operating mode
// and sends 50004 to the three tasks. The station becomes token holder
// through its own primary side, and every token-loss period a new
// generation reaches the controller. The configuration is there before the
// tasks start, as a stored one is: the link's orders go out through the
// protocol task's port all the same.
#include "DD_DataDictionary.h"
#include "KK_ControllerScript.h"
#include "KK_KovaProto.h"
#include "KK_KovaProtoTask.h"
#include "KK_PairFixture.h"
#include "KK_Primary.h"
#include "KK_PrimaryTask.h"
#include "KK_Secondary.h"
#include "KK_SecondaryTask.h"
#include "KOE_Signals.h"

namespace {

using namespace kkpair;

constexpr uint8_t kController = 2;

class KkLoneStation : public KkPair, public ::testing::WithParamInterface<uint32_t>
{
protected:
    void TearDown() override
    {
        KkPair::TearDown();
        iPrimaryTask.reset();
        iSecondaryTask.reset();
        iPrimary.reset();
        iSecondary.reset();
        iProto.reset();
    }

    void Start(uint8_t test)
    {
        KKC_CtrlTimes times;
        times.interTokenTime = 600;
        times.tokenAliveTime = 180;
        ASSERT_EQ(Result(Record(times)), KK_Sig::Done);
        ASSERT_TRUE(KkFixture::iTest.AddSmallPool());
        Prepare(test);
        // The link and its order are there before the tasks start, as a
        // stored configuration is.
        ASSERT_TRUE(Add(Link(kController, 3, 12, kkpeer::Loopback(test, kController, 0, kPairNet).address)));
        // A cyclic read of 4 bytes of pool 1, range 0.
        ASSERT_EQ(Result(OrderRecord({{kController, 1, 1, 0, 1, {{1, 0, 4, 0, 0}}}})), KK_Sig::Done);
        iProto = std::make_unique<KK_KovaProto>(*iKk);
        iPrimary = std::make_unique<KK_Primary>(*iKk);
        iSecondary = std::make_unique<KK_Secondary>(*iKk);
        auto proto = std::make_unique<KK_KovaProtoTask>(*iProto, KK_KovaProtoTask::AtShutdown::EndThread);
        iPrimaryTask = std::make_unique<KK_PrimaryTask>(*iPrimary, KK_PrimaryTask::AtShutdown::EndThread);
        iSecondaryTask =
            std::make_unique<KK_SecondaryTask>(*iSecondary, KK_SecondaryTask::AtShutdown::EndThread);
        WB_TaskManager::AddTask(TOM_String(KK_KovaProtoTask::NAME), proto.get(), &gKKKovaProtoProcessId,
                                0, 0x8000, true);
        WB_TaskManager::AddTask(TOM_String(KK_PrimaryTask::NAME), iPrimaryTask.get(),
                                &gKKPrimaryProcessId, 0, 0x8000, true);
        WB_TaskManager::AddTask(TOM_String(KK_SecondaryTask::NAME), iSecondaryTask.get(),
                                &gKKSecondaryProcessId, 0, 0x8000, true);
        Node(kController, KK_ProtoFrame::ControllerPort, KK_KovaProtoTask::PORT)
            .SetScript([](const std::vector<uint8_t>& f) {
                return kkpeer::ControllerAnswer(f, kController, kOwn);
            });
        iTask = std::move(proto);
        ASSERT_NO_FATAL_FAILURE(StartAndInit(*iTask));
        for (TOS_Task* task : {static_cast<TOS_Task*>(iPrimaryTask.get()),
                               static_cast<TOS_Task*>(iSecondaryTask.get())}) {
            OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
            Sys::Send(&init, Sys::CurrentThreadId(), task->GetThreadId());
            OseBaseMessage* confirm = TaskTestReceiveSignal(SysSig::InitConfirm);
            ASSERT_NE(confirm, nullptr);
            Sys::FreeMsg(&confirm);
        }
    }

    // The generations of the start-up frames the controller got, in order.
    std::vector<uint32_t> Generations()
    {
        return kkpeer::StartupGenerations(iNodes.at(kController)->Received());
    }
    bool GenerationReaches(uint32_t generation)
    {
        return Until([&] {
            const auto g = Generations();
            return !g.empty() && g.back() >= generation;
        });
    }
    size_t Count(KK_FakeTwinLink& task, uint32_t signal)
    {
        size_t n = 0;
        for (const auto& r : task.Records())
            n += r.signal == signal ? 1 : 0;
        return n;
    }
    // The control task's start: the mode, then 50004 to the three tasks in
    // the control task's order. The protocol's start waits until both sides
    // have taken theirs: the controller's answer may come back at once, and
    // a primary side still off would drop the protocol's news of it.
    void ControlStarts(uint32_t mode)
    {
        iKk->operatingMode = mode;
        Signal(iPrimaryTask->GetThreadId(), KK_Sig::Start);
        Signal(iSecondaryTask->GetThreadId(), KK_Sig::Start);
        ASSERT_TRUE(Until([&] {
            return iPrimary->GetState() != KK_Primary::Off && iSecondary->GetState() != KK_Secondary::Off;
        }));
        Signal(iTask->GetThreadId(), KK_Sig::Start);
    }

    std::unique_ptr<KK_KovaProto> iProto;
    std::unique_ptr<KK_Primary> iPrimary;
    std::unique_ptr<KK_Secondary> iSecondary;
    std::unique_ptr<KK_PrimaryTask> iPrimaryTask;
    std::unique_ptr<KK_SecondaryTask> iSecondaryTask;
};

// Operating mode 2, or 6 or 10 as a single channel's download leaves bus
// instance 1 or 2 after the hunt.
INSTANTIATE_TEST_SUITE_P(Modes, KkLoneStation, ::testing::Values(2u, 6u, 10u));

TEST_P(KkLoneStation, BecomesTokenHolderThroughItsOwnPrimaryAndEachTokenLossPeriodBringsANewGeneration)
{
    ASSERT_NO_FATAL_FAILURE(Start(static_cast<uint8_t>(100 + GetParam())));
    ASSERT_NO_FATAL_FAILURE(ControlStarts(GetParam()));

    // The start request is answered "started", no other node: the protocol
    // tells the primary side, which runs a round (no candidate: Primary).
    ASSERT_TRUE(ReachesAt(kController, KK_ProtoFrame::StartRequest, 1));
    ASSERT_TRUE(Until([&] { return iPrimary->GetState() == KK_Primary::Primary; }));
    EXPECT_EQ(iPrimary->GetGeneration(), 1u);
    EXPECT_EQ(iSecondary->GetState(), KK_Secondary::Idle);
    // The hold: the controller gets the token and echoes it; the release
    // posts the data update.
    ASSERT_TRUE(GenerationReaches(1));
    EXPECT_EQ(Generations().front(), 1u);
    ASSERT_TRUE(Until([&] { return Count(*iOpc, KOE_Sig::DataUpdate) >= 1; }));
    ASSERT_TRUE(Until([&] { return Count(*iOpc, KOE_Sig::LinkActive) >= 1; }));

    // Each token-loss period a new generation through the primary.
    for (uint32_t generation = 2; generation <= 4; ++generation) {
        for (int step = 0; step < 6; ++step) {
            AdvanceDrivenClock(100);
            ServedAt(KK_ProtoFrame::PrimaryPort);
        }
        ASSERT_TRUE(GenerationReaches(generation)) << generation;
        ASSERT_TRUE(Until([&] { return Count(*iOpc, KOE_Sig::DataUpdate) >= generation; }));
    }
    EXPECT_EQ(iPrimary->GetState(), KK_Primary::Primary);
    // From the second hold on the link's read runs and its answer lands in
    // the pool.
    ASSERT_TRUE(ReachesAt(kController, KK_Frame::ReadRequest, 1));
    char value[5] = {};
    ASSERT_TRUE(Until([&] {
        return KkFixture::iTest.dictionary->Read(value, 1, 0, 4, 0) && std::string(value) == "WXYZ";
    }));
    // No twin signal at all outside operatingMode 1.
    for (const auto& r : At(*iTwin))
        EXPECT_NE(r.command, 1) << r.signal;
}

} // namespace
