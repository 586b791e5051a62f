// The configuration manager task: the hand-over of the device strategy and
// the configuration requests, run through its Dispatch on the test thread,
// with a fake strategy and a recorder of the GUI's feedback events.
#include "KOC_ConfigManagerTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <atomic>
#include <future>
#include <optional>
#include <vector>

#include "Brand_Kit.h"
#include "DTS_Item.h"
#include "EV_Events.h"
#include "KOC_ConfigStrategy.h"
#include "KOC_Messages.h"
#include "KOD_DeviceStrategy.h"
#include "KOG_CommandInterface.h"
#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_WinAppTimer.h"
#include "../support/QtTestApplication.h"

namespace {

// One feedback event as the GUI would see it. In the case table {3, 7, "A"} is the event number of
// an insert, the status its strategy returned and the name the request carried.
struct Feedback
{
    int32_t number;
    int32_t value;
    QString text;
    // Lets EXPECT_EQ compare whole vectors, so a missing, extra or reordered feedback fails too.
    bool operator==(const Feedback&) const = default;
};

// The GUI's side: records every EV_Feedback in arrival order.
class FeedbackRecorder : public KOG_CommandInterface
{
public:
    // Looked at only for events that are not EV_Feedback, so it cannot hide a feedback, whatever
    // number that has.
    static constexpr int32_t kSentinel = 999;

    // Everything posted before the call, once delivered.
    std::vector<Feedback> Take()
    {
        QtTestApplication<QCoreApplication>("test_opc_koc");
        // Must be reset before the post: a flag left from an earlier call would end the wait
        // before anything was delivered.
        iSentinelSeen = false;
        KOG_CommandInterface::PostEvent(new EV_BaseEvent(kSentinel));
        QDeadlineTimer deadline(10000);
        // Bounded by the ten-second deadline, so a sentinel that never arrives fails the test
        // instead of hanging it.
        while (!iSentinelSeen && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(iSentinelSeen);
        // Hands the record out and leaves it empty, so the next call gives only what came later.
        return std::exchange(iFeedback, {});
    }

protected:
    void HandleEvent(QEvent* event) override
    {
        // The feedback test comes first. Whatever fails it is cast unchecked, so an event posted
        // here must derive from EV_BaseEvent.
        if (auto* feedback_p = dynamic_cast<EV_Feedback*>(event))
            iFeedback.push_back({feedback_p->GetEventNumber(), feedback_p->GetValue(),
                                 feedback_p->GetText()});
        else if (static_cast<EV_BaseEvent*>(event)->GetEventNumber() == kSentinel)
            iSentinelSeen = true;
    }

private:
    std::vector<Feedback> iFeedback;
    bool iSentinelSeen = false;
};

// A strategy that answers a chosen status and notes what it was asked.
class FakeConfigStrategy : public KOC_ConfigStrategy
{
public:
    // These are static because the task deletes each strategy with its request, before the test
    // can look at the object. The count shows that deletion.
    static inline std::atomic<int> sLiving{0};
    static inline std::vector<std::string> sCalls;
    // Empty until an insert has run, which tells "never probed" apart from "probed and found
    // locked".
    static inline std::optional<bool> sLockFreeForOthers;

    explicit FakeConfigStrategy(int status) : iStatus(status) { ++sLiving; }
    ~FakeConfigStrategy() override { --sLiving; }

    int Update(const TOM_String& name) override { return Note("Update", name); }
    int Add(const TOM_String& name) override { return Note("Add", name); }
    int Remove(const TOM_String& name) override { return Note("Remove", name); }
    int Insert(DTS_TagBase* node_p, const TOM_String& name) override
    {
        EXPECT_NE(node_p, nullptr);
        // Another thread must not get the tree while an insert runs.
        sLockFreeForOthers = std::async(std::launch::async, [] {
                                 // Tried on a second thread because a try_lock by the thread that
                                 // already holds the lock would prove nothing: it succeeds on a
                                 // recursive mutex and is undefined on a plain one. The get()
                                 // below waits for the result while the insert is still running.
                                 auto& lock = KOC_ConfigManagerTask::DataTreeLock();
                                 bool free = lock.try_lock();
                                 if (free)
                                     lock.unlock();
                                 return free;
                             }).get();
        return Note("Insert", name);
    }

private:
    // Records the call as, for example, "Insert A" and returns the chosen status, which the test
    // then expects as the feedback's value. It also checks that the task bound the strategy to a
    // configuration manager before using it.
    int Note(const char* operation, const TOM_String& name)
    {
        EXPECT_EQ(ConfigManager() != nullptr, true) << "not initialised before " << operation;
        sCalls.push_back(std::string(operation) + " " + name.toStdString());
        return iStatus;
    }
    int iStatus;
};

class FakeDeviceStrategy : public KOD_DeviceStrategy
{
public:
    static inline std::atomic<int> sLiving{0};
    explicit FakeDeviceStrategy(bool initializes) : iInitializes(initializes) { ++sLiving; }
    ~FakeDeviceStrategy() override { --sLiving; }
    bool Initialize(KOC_ConfigManagerTask* task_p) override
    {
        // The base call runs whatever the result will be, so ConfigManager() is set even when
        // false is returned.
        KOD_DeviceStrategy::Initialize(task_p);
        return iInitializes;
    }
    bool WriteRequest(DTS_EnTag*) override { return true; }
    void PostMessage(OseBaseMessage** message_pp) override { Sys::FreeMsg(message_pp); }
    int NewConfiguration(DTS_TagGroup*) override { return 0; }
    int PreDeleteConfiguration(DTS_TagGroup*) override { return 0; }
    int StartOnlineConfiguration() override { return 0; }

private:
    bool iInitializes;
};

class ConfigManagerTask : public testing::Test
{
protected:
    void SetUp() override
    {
        // Static records outlive a test and would otherwise carry its calls into the next one.
        FakeConfigStrategy::sCalls.clear();
        FakeConfigStrategy::sLockFreeForOthers.reset();
        iPreviousLog = KO_SetLogSink(&iLog);
        KO_LogTask::Instance().SetDebugMode(true);
    }
    void TearDown() override
    {
        KO_LogTask::Instance().SetDebugMode(false);
        // Done while iLog still exists: the members are destroyed after TearDown, and iTask after
        // iLog, so nothing may log into the sink by then.
        KO_SetLogSink(iPreviousLog);
        // iTask is still alive here, so a zero count means the strategies went with their requests
        // and not with the task.
        EXPECT_EQ(FakeConfigStrategy::sLiving, 0);
    }

    // The hand-over as main sends it; answers the signal of the first
    // message that reaches the test thread after it.
    uint32_t HandOver(bool initializes)
    {
        auto* msg_p = static_cast<KOC_TakeDeviceStrategyMsg*>(
            Sys::AllocMsg(sizeof(KOC_TakeDeviceStrategyMsg), KOC_Sig::TakeDeviceStrategy));
        msg_p->deviceStrategy_p = new FakeDeviceStrategy(initializes);
        return DispatchAndTakeAnswer(msg_p);
    }

    // Tells an answer from silence without waiting. The marker is queued after Dispatch returns,
    // so receiving it first means no answer was sent. If an answer came first, the marker is taken
    // too, leaving the queue empty for the next call. It allows for one answer at most.
    uint32_t DispatchAndTakeAnswer(OseBaseMessage* msg_p)
    {
        // The answer is expected in this thread's own queue, where Receive looks for it.
        msg_p->sender = Sys::CurrentThreadId();
        iTask.Dispatch(&msg_p);
        EXPECT_EQ(msg_p, nullptr);
        // Whatever the task answered is in the queue before this.
        OseBaseMessage* marker_p = Sys::AllocMsg(sizeof(OseBaseMessage), kMarker);
        Sys::Send(&marker_p, Sys::CurrentThreadId(), Sys::CurrentThreadId());
        OseBaseMessage* answer_p = Sys::Receive();
        uint32_t signal = answer_p->sig_no;
        Sys::FreeMsg(&answer_p);
        if (signal != kMarker) {
            OseBaseMessage* rest_p = Sys::Receive();
            Sys::FreeMsg(&rest_p);
        }
        return signal;
    }

    // A configuration request with its own name and strategy; an insert
    // with `node_p` also carries an item reference to that node.
    void Request(uint32_t signal, int status, DTS_TagBase* node_p = nullptr)
    {
        // The size must follow the signal, because an insert's item_p lies in the larger message
        // type and is written through that type below.
        uint32_t size = signal == KOC_Sig::ConfigurationInsert ? sizeof(KOC_ConfigInsertMsg)
                                                               : sizeof(KOC_ConfigMsg);
        auto* msg_p = static_cast<KOC_ConfigMsg*>(Sys::AllocMsg(size, signal));
        msg_p->name_p = new TOM_String("A");
        msg_p->configStrategy_p = new FakeConfigStrategy(status);
        if (node_p != nullptr)
            static_cast<KOC_ConfigInsertMsg*>(msg_p)->item_p = new DTS_Item(node_p);
        // Configuration requests report through GUI feedback only, so the marker has to be the
        // first message received.
        EXPECT_EQ(DispatchAndTakeAnswer(msg_p), kMarker);
    }

    // Has to differ from every signal the task may answer with, or an answer would be mistaken for
    // silence.
    static constexpr uint32_t kMarker = 77777;
    KOC_ConfigManagerTask iTask;
    FeedbackRecorder iGui;
    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousLog = nullptr;
};

TEST_F(ConfigManagerTask, theRootHasItsElementTypeFromConstructionOn)
{
    EXPECT_EQ(iTask.Root()->ElementType(), 0x1001019u);
    EXPECT_EQ(gConfigManagerTask.Root()->ElementType(), 0x1001019u);
    EXPECT_FALSE(iTask.HasTakenDeviceStrategy());
}

// Each round needs a fresh task, since a task that already has a strategy drops a second
// hand-over. The raw strategy pointer is kept only for comparison; the task owns the object.
TEST_F(ConfigManagerTask, theHandOverIsAnsweredOnceAndBindsTheStrategyEvenWhenItsInitializeFails)
{
    for (bool initializes : {true, false}) {
        SCOPED_TRACE(initializes);
        KOC_ConfigManagerTask task;
        auto* msg_p = static_cast<KOC_TakeDeviceStrategyMsg*>(
            Sys::AllocMsg(sizeof(KOC_TakeDeviceStrategyMsg), KOC_Sig::TakeDeviceStrategy));
        auto* strategy_p = new FakeDeviceStrategy(initializes);
        msg_p->deviceStrategy_p = strategy_p;
        msg_p->sender = Sys::CurrentThreadId();
        OseBaseMessage* base_p = msg_p;
        // Drops the lines of the previous round, so the exact comparison below covers this
        // hand-over alone.
        iLog.Clear();
        task.Dispatch(&base_p);
        OseBaseMessage* answer_p = Sys::Receive();
        EXPECT_EQ(answer_p->sig_no, KOC_Sig::DeviceStrategyTaken);
        Sys::FreeMsg(&answer_p);

        EXPECT_EQ(task.GetDeviceStrategy(), strategy_p);
        EXPECT_EQ(strategy_p->ConfigManager(), &task);
        EXPECT_EQ(task.Root()->HelpContext(), TOM_String(IDS_HELP_CONTEXT_ROOT));
        EXPECT_TRUE(task.HasTakenDeviceStrategy());
        std::vector<std::string> lines;
        for (const auto& line : iLog.Lines())
            lines.push_back(line.text);
        std::vector<std::string> expected;
        if (!initializes)
            expected.push_back("Initialize of NEVRO-driver failed, switched into test mode.");
        expected.push_back("DeviceStrategy initialized");
        EXPECT_EQ(lines, expected);
    }
    EXPECT_EQ(FakeDeviceStrategy::sLiving, 0); // each task deleted its own
}

// Runs the same table twice: before the hand-over a request leaves no feedback, no call and no
// living strategy; after it, each gives exactly one feedback.
TEST_F(ConfigManagerTask, requestsAreDroppedBeforeTheHandOverAndFedBackAfterIt)
{
    struct Case
    {
        uint32_t signal;
        bool withNode;
        int status;
        Feedback feedback;
        const char* call; // null: the strategy is not asked
    };
    // The third row is an insert without an item: the task itself answers 2, although the strategy
    // would have returned 0, and never calls it.
    const Case cases[] = {
        {KOC_Sig::ConfigurationAdd, false, 0, {1, 0, "A"}, "Add A"},
        {KOC_Sig::ConfigurationInsert, true, 7, {3, 7, "A"}, "Insert A"},
        {KOC_Sig::ConfigurationInsert, false, 0, {3, 2, "A"}, nullptr},
        {KOC_Sig::ConfigurationUpdate, false, 4, {4, 4, "A"}, "Update A"},
        {KOC_Sig::ConfigurationRemove, false, 0, {5, 0, "A"}, "Remove A"},
    };
    for (const Case& c : cases) {
        Request(c.signal, c.status, c.withNode ? iTask.Root() : nullptr);
    }
    EXPECT_TRUE(iGui.Take().empty());
    EXPECT_TRUE(FakeConfigStrategy::sCalls.empty());
    EXPECT_EQ(FakeConfigStrategy::sLiving, 0);

    ASSERT_EQ(HandOver(true), KOC_Sig::DeviceStrategyTaken);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        FakeConfigStrategy::sCalls.clear();
        Request(c.signal, c.status, c.withNode ? iTask.Root() : nullptr);
        EXPECT_EQ(iGui.Take(), std::vector<Feedback>{c.feedback});
        std::vector<std::string> calls;
        if (c.call != nullptr)
            calls.push_back(c.call);
        EXPECT_EQ(FakeConfigStrategy::sCalls, calls);
        EXPECT_EQ(FakeConfigStrategy::sLiving, 0);
    }
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE(FakeConfigStrategy::sLockFreeForOthers.has_value());
    EXPECT_FALSE(*FakeConfigStrategy::sLockFreeForOthers);

    // A second hand-over is dropped: no answer, the first strategy stays.
    KOD_DeviceStrategy* first_p = iTask.GetDeviceStrategy();
    EXPECT_EQ(HandOver(true), kMarker);
    EXPECT_EQ(iTask.GetDeviceStrategy(), first_p);
    // One living strategy means the refused one was deleted and not leaked.
    EXPECT_EQ(FakeDeviceStrategy::sLiving, 1);
}

TEST_F(ConfigManagerTask, anApplicationTimerIsDispatchedByItsFifthWord)
{
    OseBaseMessage* msg_p = Sys::AllocMsg(sizeof(WB_TimerExpiryMsg), SysSig::TimerExpiry);
    // The expiry carries InitRequest as its timer id, and the task answers InitConfirm, as it
    // would to that signal itself: the id, not TimerExpiry, selects the handling.
    reinterpret_cast<WB_TimerExpiryMsg*>(msg_p)->timerId = SysSig::InitRequest;
    EXPECT_EQ(DispatchAndTakeAnswer(msg_p), SysSig::InitConfirm);
}

} // namespace
