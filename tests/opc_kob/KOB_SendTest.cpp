// The operator's requests on their way: the senders hand them to the real
// configuration manager task on its own thread, which runs them in the order
// sent and answers each with its feedback.
#include "DTS_Item.h"
#include "KOB_BuildStrategy.h"
#include "KOB_TestFixture.h"
#include "KOC_Messages.h"
#include "Sys.h"
#include "WB_TaskManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <string>
#include <thread>
#include <vector>

namespace {

using Answer = FeedbackRecorder::Feedback;

// The device strategy that main hands over, kept by the task until a test
// installs its own; reachable from here for the life of the process.
DTS_FakeDeviceStrategy* gHandedOver = nullptr;

// Starts the task's thread once per process and hands it a device strategy,
// as main does, so that it serves configuration requests.
void StartConfigManagerTask()
{
    static const bool started = [] {
        WB_TaskManager::AddTask("ConfigManagerTask", &gConfigManagerTask, &gConfigManagerTaskId, 0,
                                65536, true);
        WB_TaskManager::Start();
        auto* msg_p = static_cast<KOC_TakeDeviceStrategyMsg*>(
            Sys::AllocMsg(sizeof(KOC_TakeDeviceStrategyMsg), KOC_Sig::TakeDeviceStrategy));
        msg_p->deviceStrategy_p = gHandedOver = new DTS_FakeDeviceStrategy;
        Sys::Send(&msg_p, Sys::CurrentThreadId(), gConfigManagerTaskId);
        static const uint32_t kTaken[] = {1, KOC_Sig::DeviceStrategyTaken};
        OseBaseMessage* answer_p = Sys::Receive(kTaken);
        Sys::FreeMsg(&answer_p);
        return true;
    }();
    EXPECT_TRUE(started);
    EXPECT_TRUE(gConfigManagerTask.HasTakenDeviceStrategy());
}

class SendTest : public RunningConfiguration
{
protected:
    void SetUp() override
    {
        RunningConfiguration::SetUp();
        StartConfigManagerTask();
        gConfigManagerTask.SetDeviceStrategy(&iDevice);
        const std::thread::id testThread = std::this_thread::get_id();
        iDevice.onCall = [this, testThread](const std::string&, DTS_TagGroup*) {
            iCallsOnTestThread += std::this_thread::get_id() == testThread ? 1 : 0;
        };
    }
    void TearDown() override
    {
        iDevice.onCall = nullptr;
        RunningConfiguration::TearDown();
    }

    // The feedback of `count` requests, once all have arrived.
    std::vector<Answer> WaitForFeedback(size_t count)
    {
        QDeadlineTimer deadline(20000);
        while (iWindow.received.size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_EQ(iWindow.received.size(), count);
        return iWindow.received;
    }

    int iCallsOnTestThread = 0;
};

// The senders return while the test holds the tree: the task waits for it,
// then runs the requests one by one in the order sent.
TEST_F(SendTest, requestsRunOnTheTaskThreadInTheOrderSent)
{
    {
        KOC_DataTreeGuard guard;
        const DTS_Item rack(iRack_p);
        KOB_BuildStrategy::SendInsert("70520", rack);
        KOB_BuildStrategy::SendRemove("Rack1.03_70510");
        KOB_BuildStrategy::SendUpdate("Nothing");
        KOB_BuildStrategy::SendRemove("Nothing");
        KOB_BuildStrategy::SendInsert("Nothing", rack);
        KOB_BuildStrategy::SendInsert("OPC Server", DTS_Item(Root()));
        EXPECT_EQ(iRack_p->Link()->Count(), 1u);
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(iWindow.received.empty());
    }
    const std::vector<Answer> expected = {
        {3, 0, "70520"},   {5, 0, "Rack1.03_70510"}, {4, 4, "Nothing"},
        {5, 4, "Nothing"}, {3, 2, "Nothing"},        {3, 0, "OPC Server"},
    };
    EXPECT_EQ(WaitForFeedback(expected.size()), expected);
    KOC_DataTreeGuard guard;
    EXPECT_NE(iRack_p->Link()->FindByName("01_70520"), nullptr);
    EXPECT_EQ(iRack_p->Link()->FindByName("03_70510"), nullptr);
    EXPECT_NE(Root()->FindByName("OPC Server108"), nullptr);
    EXPECT_EQ(iDevice.named, (std::vector<std::string>{"predelete Rack1", "online", "new Rack1",
                                                       "predelete Rack1", "online", "new Rack1",
                                                       "new OPC Server108"}));
    EXPECT_EQ(iCallsOnTestThread, 0);
}

// An insert whose node is gone by the time it runs: the item travels
// detached and the task answers 2; nothing is made.
TEST_F(SendTest, anInsertBelowARemovedNodeIsAnsweredWithTwo)
{
    DTS_Tag* other_p = nullptr;
    {
        KOC_DataTreeGuard guard;
        other_p = iModule_p->Child(42)->Tag();
        ASSERT_NE(other_p, nullptr);
        // Removed before the send: the page's item is detached already.
        DTS_Item stale(iTag_p);
        ASSERT_EQ(iStrategy.Remove(iTag_p->ItemId()), 0);
        ASSERT_EQ(stale.Element(), nullptr);
        KOB_BuildStrategy::SendInsert("UNIT", stale);
        // Removed after the send, before the insert runs.
        const DTS_Item item(other_p);
        KOB_BuildStrategy::SendRemove(other_p->ItemId());
        KOB_BuildStrategy::SendInsert("UNIT", item);
    }
    const std::vector<Answer> expected = {
        {3, 2, "UNIT"}, {5, 0, "Rack1.03_70510.d22"}, {3, 2, "UNIT"}};
    EXPECT_EQ(WaitForFeedback(expected.size()), expected);
    KOC_DataTreeGuard guard;
    EXPECT_EQ(iModule_p->Child(42), nullptr);
    EXPECT_EQ(iModule_p->Child(41), nullptr);
}

} // namespace
