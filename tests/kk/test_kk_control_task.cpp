// The control task on its own thread over a control object of the test's
// own: its Init and Shutdown, the 13 states and what each row sends, the
// hunt for the twin's four tasks, the records by state, the store into the
// process's flash image and the upload. The twin link is the stand-in task
// (it answers hunts for the names the test gives it and speaks for the
// twin), the primary, secondary and protocol tasks are recording stand-ins,
// and time is the timers' driven clock. The test thread plays master
// control and the programming side.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "KK_ControlTask.h"
#include "KK_FakeTwinLink.h"
#include "KK_Fixture.h"
#include "KOE_PadtMsg.h"
#include "PG_Msg.h"
#include "TaskTestSupport.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinAppTimer.h"

namespace {

using namespace kktest;
using KT = KK_ControlTask;
using Rec = KK_FakeTwinLink::Record;

constexpr uint32_t kMarker = 778402;
constexpr uint16_t kProbeWord = 0x7A7A;
constexpr uint32_t kStoreOffset = 0x40000;
// The twin's four tasks as the stand-in twin link finds them.
constexpr uint32_t kTwinControl = 0x7001, kTwinProto = 0x7002, kTwinPrimary = 0x7003,
                   kTwinSecondary = 0x7004;

uint32_t Word(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t v = 0;
    if (bytes.size() >= at + 4)
        std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
uint16_t Half(const std::vector<uint8_t>& bytes, size_t at)
{
    uint16_t v = 0;
    if (bytes.size() >= at + 2)
        std::memcpy(&v, bytes.data() + at, 2);
    return v;
}
std::string NameAt28(const Rec& r)
{
    return r.bytes.size() > 28 ? std::string(reinterpret_cast<const char*>(r.bytes.data() + 28)) : "";
}
std::vector<uint32_t> Signals(const std::vector<Rec>& records)
{
    std::vector<uint32_t> out;
    for (const Rec& r : records)
        out.push_back(r.signal);
    return out;
}

// A 40-byte request of the programming side (hdlcLen 40, `word` at 32).
OseBaseMessage* Request(uint32_t signal, uint16_t word = 0)
{
    OseBaseMessage* msg = Sys::AllocMsg(40, signal);
    const uint16_t length = 40;
    std::memcpy(reinterpret_cast<uint8_t*>(msg) + 26, &length, 2);
    std::memcpy(reinterpret_cast<uint8_t*>(msg) + 32, &word, 2);
    return msg;
}

class KkControlTask : public KkFixture
{
protected:
    PG_FlashIf& iFlash = PG_FlashIf::Instance();

    void SetUp() override
    {
        TaskTestClock::Install();
        iFlash.Close(0);
        iFlash.SetBufferCapacity(PG_FlashIf::BUFFER_SIZE);
        NothingStored();
    }
    void TearDown() override
    {
        if (iTask)
            iTask->SetAtShutdown(KT::AtShutdown::EndThread);
        TaskTestStopAll();
        iTask.reset();
        iTwin.reset();
        iPrimary.reset();
        iSecondary.reset();
        iProto.reset();
        for (uint32_t* id : {&gKKKovaControlProcessId, &gKKPrimaryProcessId, &gKKSecondaryProcessId,
                             &gKKKovaProtoProcessId, &gHSRLinkHandlerProcessId})
            *id = 0;
        KK_KovaLink::ForgetTwinForTest();
        iFlash.Close(0);
        NothingStored();
        TaskTestClock::Remove();
    }

    // Partition 2 unused: no stored configuration.
    void NothingStored()
    {
        ASSERT_TRUE(iFlash.SetBlock(2, kStoreOffset, 0x10000));
        const uint32_t lengths[2] = {0, 0};
        iFlash.BuildPartitionTable(lengths, 2);
    }

    // The tasks on bus `bus` with the control's role `role` (the stored
    // image, when there is one, sets it again at Init).
    void Start(uint8_t bus = 1, uint32_t role = 2)
    {
        Bus(bus);
        iKk->role = role;
        iTwin = std::make_unique<KK_FakeTwinLink>();
        iTwin->Add();
        for (auto [stand, name, id] :
             {std::tuple{&iPrimary, "KKPrimaryProcess", &gKKPrimaryProcessId},
              std::tuple{&iSecondary, "KKSecondaryProcess", &gKKSecondaryProcessId},
              std::tuple{&iProto, "KKKovaProtoProcess", &gKKKovaProtoProcessId}}) {
            *stand = std::make_unique<KK_FakeTwinLink>();
            (*stand)->Add(name, id);
        }
        iTask = std::make_unique<KT>(*iKk, KT::AtShutdown::EndThread);
        WB_TaskManager::AddTask(TOM_String(KT::NAME), iTask.get(), &gKKKovaControlProcessId, 0,
                                0x8000, true);
        WB_TaskManager::Start();
    }
    uint32_t Task() const { return iTask->GetThreadId(); }

    // Sends the framework request `signal` and returns the answer's signal.
    uint32_t Framework(uint32_t signal)
    {
        OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), signal);
        Sys::Send(&msg, Sys::CurrentThreadId(), Task());
        Answer a = Next();
        EXPECT_EQ(a.bytes.size(), 16u);
        return a.signal;
    }
    // Init on a task that has nothing stored, in its role.
    void Init(uint32_t expected = SysSig::InitRefused)
    {
        ASSERT_EQ(Framework(SysSig::InitRequest), expected);
    }

    void Send(OseBaseMessage* msg) { Sys::Send(&msg, Sys::CurrentThreadId(), Task()); }
    void Signal(uint32_t signal, uint32_t length = 16) { Send(Sys::AllocMsg(length, signal)); }
    // A message of the twin instance (through the stand-in twin link).
    void FromTwin(uint32_t signal, uint32_t length, uint32_t at = 0, uint32_t value = 0)
    {
        OseBaseMessage* msg = Sys::AllocMsg(length, signal);
        if (at + 4 <= length)
            std::memcpy(reinterpret_cast<uint8_t*>(msg) + at, &value, 4);
        iTwin->Inject(&msg, Task());
    }
    void TwinMode(uint32_t signal, uint16_t mode)
    {
        FromTwin(signal, KT::TWIN_MODE_SIZE, KT::TWIN_MODE_AT, mode);
    }
    void HuntAnswer(uint32_t signal, uint32_t id) { FromTwin(signal, 69, KT::FOUND_ID_AT, id); }

    // The next message of the test thread.
    Answer Next()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !WB_WaitMessage(WB_WM_TIMER, WB_WM_SOCKET_DIRECT,
                                                     static_cast<uint32_t>(left.count()))) {
                ADD_FAILURE() << "no message";
                return {};
            }
            OseBaseMessage* msg = Sys::Receive();
            const auto* bytes = reinterpret_cast<const uint8_t*>(msg);
            Answer a{msg->sig_no, std::vector<uint8_t>(bytes, bytes + msg->messageLength)};
            Sys::FreeMsg(&msg);
            return a;
        }
    }
    // Returns once the task has served what was sent to it before, with what
    // it answered this thread meanwhile: an upload step without a start is
    // answered 25027 with the requester's word (no upload may run).
    std::vector<Answer> Served()
    {
        Send(Request(KK_Sig::UploadNext, kProbeWord));
        std::vector<Answer> before;
        for (;;) {
            Answer a = Next();
            if (a.signal == 0)
                return before;
            if (a.signal == KK_Sig::UploadNothing && Half(a.bytes, 32) == kProbeWord)
                return before;
            before.push_back(a);
        }
    }
    // What reached a stand-in up to now (call after Served).
    static std::vector<Rec> Got(KK_FakeTwinLink& stand)
    {
        stand.SendMarker(kMarker);
        std::vector<Rec> records;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stand.TakeUpTo(kMarker, records)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the stand-in took no marker";
                break;
            }
            std::this_thread::yield();
        }
        return records;
    }
    // The signals each local task got, the same for all three.
    std::vector<uint32_t> Told()
    {
        std::vector<uint32_t> primary = Signals(Got(*iPrimary));
        EXPECT_EQ(Signals(Got(*iSecondary)), primary);
        EXPECT_EQ(Signals(Got(*iProto)), primary);
        return primary;
    }
    uint16_t State() { return iTask->GetState(); }
    uint32_t Mode() { return iKk->operatingMode.load(); }

    // The twin link answers the hunts for all four tasks of bus `bus`.
    void TwinThere(char bus)
    {
        const std::string prefix = std::string("ENBG") + bus + "/";
        iTwin->AnswerHunt(prefix + "KKKovaControlProcess", kTwinControl);
        iTwin->AnswerHunt(prefix + "KKKovaProtoProcess", kTwinProto);
        iTwin->AnswerHunt(prefix + "KKPrimaryProcess", kTwinPrimary);
        iTwin->AnswerHunt(prefix + "KKSecondaryProcess", kTwinSecondary);
    }
    // Role 4 on bus 1 with the twin found and its mode exchanged: Running4.
    void Running4()
    {
        Start(1, 4);
        TwinThere('2');
        Init();
        Signal(KK_CtrlSig::Start);
        Served();
        // The stand-in answers the hunts; the last answer sends the watch
        // and the report.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (iKk->twinFound.load() != KT::ALL_FOUND && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        Served();
        ASSERT_EQ(iKk->twinFound.load(), KT::ALL_FOUND);
        TwinMode(KK_CtrlSig::TwinAnswer, 8);
        Served();
        ASSERT_EQ(State(), KT::RUNNING4);
        Got(*iTwin);
        Told();
    }

    // Configures through the task: budget, own node (role 2), times, links.
    void Configure(const std::vector<uint32_t>& links)
    {
        KKC_SetMemSize size;
        size.maxLinks = 10;
        size.maxOrders = 40;
        size.maxRanges = 20;
        KKC_CtrlIdent ident;
        ident.linkId = 50;
        ident.name = "OwnStation12";
        ident.tokengroup = 2;
        ident.mode = 1;
        ident.possiblerole = 3;
        KKC_CtrlTimes times;
        times.interTokenTime = 15;
        times.tokenAliveTime = 16;
        std::vector<OseBaseMessage*> records = {Record(size), Record(ident), Record(times)};
        for (uint32_t id : links)
            records.push_back(Record(LinkRecord(id)));
        for (OseBaseMessage* record : records) {
            const uint32_t signal = record->sig_no;
            Send(record);
            Answer a = Next();
            if (signal == KK_Sig::SetMemSize)
                EXPECT_EQ(a.signal, KK_Sig::MemSizeDone);
            else
                EXPECT_EQ(a.U32Host(36), KK_Sig::Done) << signal;
        }
    }
    // Stores through the task into block 2 and makes it partition 2.
    void StoreAndCommit()
    {
        ASSERT_EQ(iFlash.OpenAt(kStoreOffset, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
        Send(Request(KK_CtrlSig::StoreRequest, 0x1234));
        Answer done = Next();
        ASSERT_EQ(done.signal, PG_ObjSig::StoreDone);
        EXPECT_EQ(Half(done.bytes, 32), 0x1234);
        const uint32_t written = iFlash.GetRWCounter();
        iFlash.Close(0);
        const uint32_t lengths[3] = {0, 0, written};
        iFlash.BuildPartitionTable(lengths, 3);
    }

    std::unique_ptr<KK_FakeTwinLink> iTwin, iPrimary, iSecondary, iProto;
    std::unique_ptr<KT> iTask;
};

TEST_F(KkControlTask, InitWithNothingStoredRefusesAndRunsUnconfigured)
{
    Start();
    Init(SysSig::InitRefused);
    EXPECT_EQ(State(), KT::UNCONFIGURED);
    EXPECT_FALSE(iKk->configLoaded.load());
    EXPECT_EQ(Mode(), 1u);
    EXPECT_STREQ(iTask->OwnName(0), "ENBG1/KKKovaControlProcess");
    EXPECT_STREQ(iTask->OwnName(3), "ENBG1/KKKovaProtoProcess");
    // The start-up learnt the local tasks.
    EXPECT_EQ(iKk->primaryTask.load(), gKKPrimaryProcessId);
    EXPECT_EQ(iKk->protoTask.load(), gKKKovaProtoProcessId);
    // Records are applied here: the links and orders are made by this task.
    Configure({5, 9});
    EXPECT_EQ(LinkIds(), (std::vector<uint32_t>{5, 9}));
    EXPECT_EQ(iKk->role.load(), 2u);
    EXPECT_TRUE(Signals(Got(*iProto)).empty());
}

// After a download and a store, the task's restart rebuilds the links and
// takes the role from the base configuration (singleFlag 0): 4 on bus 1, 8
// on bus 2; without a twin the hunt ends in the role's stopped state.
TEST_F(KkControlTask, StoreAndRestartBringTheLinksBackInTheBusRole)
{
    struct Case
    {
        uint8_t bus;
        uint32_t role;
        uint16_t stopped;
        char twinDigit;
    };
    for (const Case& c : {Case{1, 4, KT::STOPPED6, '2'}, Case{2, 8, KT::STOPPED10, '1'}}) {
        SCOPED_TRACE(c.bus);
        Start(c.bus);
        Init(SysSig::InitRefused);
        Configure({7, 3});
        ASSERT_EQ(iKk->role.load(), 2u); // 51001
        ASSERT_NO_FATAL_FAILURE(StoreAndCommit());

        iTask->SetAtShutdown(KT::AtShutdown::KeepThread);
        ASSERT_EQ(Framework(SysSig::ShutdownRequest), SysSig::ShutdownConfirm);
        Served();
        EXPECT_TRUE(LinkIds().empty());
        ASSERT_EQ(Framework(SysSig::InitRequest), SysSig::InitConfirm);
        EXPECT_TRUE(iKk->configLoaded.load());
        EXPECT_EQ(LinkIds(), (std::vector<uint32_t>{3, 7}));
        EXPECT_EQ(iKk->GetMaxLinks(), 10u);
        EXPECT_EQ(iKk->role.load(), c.role);
        EXPECT_EQ(iKk->busInstance.load(), c.bus);

        Signal(KK_CtrlSig::Start);
        Served();
        EXPECT_EQ(State(), KT::HUNTING);
        std::vector<Rec> twin = Got(*iTwin);
        ASSERT_EQ(Signals(twin), (std::vector<uint32_t>{81001, 81000, 81004, 81004, 81004, 81004}));
        EXPECT_EQ(NameAt28(twin[1]), std::string("ENBG") + char('0' + c.bus) + "/KKKovaControlProcess");
        EXPECT_EQ(NameAt28(twin[2]), std::string("ENBG") + c.twinDigit + "/KKKovaControlProcess");
        TaskTestClock::Advance(KT::HUNT_MS);
        Served();
        EXPECT_EQ(State(), c.stopped);
        EXPECT_EQ(Mode(), c.role + 2);
        EXPECT_EQ(Told(), (std::vector<uint32_t>{KK_CtrlSig::Start}));
        TearDown();
        SetUp();
        iKk->ClearLinks();
    }
}

TEST_F(KkControlTask, RoleTwoGoesToStopped2AtOnceAndLeavesItOnlyByReset)
{
    Start(1, 2);
    Init();
    Signal(KK_CtrlSig::Start);
    Served();
    EXPECT_EQ(State(), KT::STOPPED2);
    EXPECT_EQ(Mode(), 2u);
    EXPECT_EQ(Events(KK_CtrlEvent::ModeEntered).size(), 1u);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{KK_CtrlSig::Start}));
    EXPECT_TRUE(Got(*iTwin).empty()); // no registration, no hunt
    EXPECT_FALSE(iTask->IsHuntTimerRunning());

    for (uint32_t signal : {50000u, 50001u, 50004u, 50012u, 50013u, 50026u, 50035u, 50036u, 50037u})
        Signal(signal);
    Served();
    EXPECT_EQ(State(), KT::STOPPED2);
    EXPECT_TRUE(Told().empty());

    Signal(KK_CtrlSig::Reset);
    Served();
    EXPECT_EQ(State(), KT::UNCONFIGURED);
    EXPECT_EQ(Mode(), 1u);
    EXPECT_EQ(Signals(Got(*iTwin)), (std::vector<uint32_t>{81001}));
    EXPECT_EQ(Events(KK_CtrlEvent::NetDown).size(), 1u);
    EXPECT_EQ(iKk->primaryTask.load(), 0u);
    EXPECT_EQ(iKk->protoTask.load(), 0u);
}

// Role 4: the registration and four hunts; an early report of the twin
// changes nothing; the last answer brings one watch and one 50024; then the
// twin's 50023 or 50024 runs the network in mode 4.
TEST_F(KkControlTask, RoleFourHuntsTheTwinsTasksAndRunsWhenTheModesAreExchanged)
{
    for (uint32_t twinSignal : {KK_CtrlSig::TwinAnswer, KK_CtrlSig::TwinReport}) {
        SCOPED_TRACE(twinSignal);
        Start(1, 4);
        iTwin->AnswerHunt("ENBG2/KKKovaControlProcess", kTwinControl);
        iTwin->AnswerHunt("ENBG2/KKPrimaryProcess", kTwinPrimary);
        iTwin->AnswerHunt("ENBG2/KKSecondaryProcess", kTwinSecondary);
        Init();
        Signal(KK_CtrlSig::Start);
        Served();
        EXPECT_EQ(State(), KT::HUNTING);
        EXPECT_TRUE(iTask->IsHuntTimerRunning());
        std::vector<Rec> twin = Got(*iTwin);
        ASSERT_EQ(Signals(twin), (std::vector<uint32_t>{81000, 81004, 81004, 81004, 81004}));
        EXPECT_EQ(twin[0].bytes.size(), 69u);
        EXPECT_EQ(twin[0].processId, Task());
        const std::vector<std::pair<std::string, uint32_t>> hunts = {
            {"ENBG2/KKKovaControlProcess", 50019},
            {"ENBG2/KKKovaProtoProcess", 50022},
            {"ENBG2/KKPrimaryProcess", 50020},
            {"ENBG2/KKSecondaryProcess", 50021}};
        for (size_t i = 0; i < hunts.size(); ++i) {
            EXPECT_EQ(NameAt28(twin[i + 1]), hunts[i].first);
            EXPECT_EQ(twin[i + 1].processId, hunts[i].second);
        }
        // The stand-in has answered three hunts before it took the marker.
        TwinMode(KK_CtrlSig::TwinReport, 8);
        Served();
        EXPECT_EQ(iKk->twinFound.load(), 0x0D);
        EXPECT_EQ(State(), KT::HUNTING);
        EXPECT_TRUE(Got(*iTwin).empty());

        HuntAnswer(KK_CtrlSig::FoundProto, kTwinProto);
        Served();
        EXPECT_EQ(iKk->twinFound.load(), 0x0F);
        EXPECT_EQ(iKk->twinControl.load(), kTwinControl);
        EXPECT_EQ(iKk->twinProto.load(), kTwinProto);
        EXPECT_EQ(iKk->twinPrimary.load(), kTwinPrimary);
        EXPECT_EQ(iKk->twinSecondary.load(), kTwinSecondary);
        EXPECT_EQ(KK_KovaLink::GetTwinProcess(), kTwinProto);
        twin = Got(*iTwin);
        ASSERT_EQ(Signals(twin), (std::vector<uint32_t>{81002, 50024}));
        EXPECT_EQ(twin[0].bytes.size(), 32u);
        EXPECT_EQ(twin[0].processId, kTwinControl);
        EXPECT_EQ(Word(twin[0].bytes, 28), 50000u);
        EXPECT_EQ(twin[1].bytes.size(), 30u);
        EXPECT_EQ(twin[1].processId, kTwinControl);
        EXPECT_EQ(twin[1].command, 1);
        EXPECT_EQ(Half(twin[1].bytes, 26), 30); // the link's length word
        EXPECT_EQ(Half(twin[1].bytes, 28), 1);
        EXPECT_EQ(State(), KT::HUNTING);

        TwinMode(twinSignal, 8);
        Served();
        EXPECT_EQ(State(), KT::RUNNING4);
        EXPECT_EQ(Mode(), 4u);
        EXPECT_FALSE(iTask->IsHuntTimerRunning());
        EXPECT_EQ(Told(), (std::vector<uint32_t>{KK_CtrlSig::Start}));
        twin = Got(*iTwin);
        if (twinSignal == KK_CtrlSig::TwinReport) {
            // The report is answered with the mode now taken.
            ASSERT_EQ(Signals(twin), (std::vector<uint32_t>{50023}));
            EXPECT_EQ(Half(twin[0].bytes, 28), 4);
            EXPECT_EQ(twin[0].processId, kTwinControl);
        } else {
            EXPECT_TRUE(twin.empty());
        }
        // The hunt timer is stopped: its time passes without effect.
        TaskTestClock::Advance(KT::HUNT_MS);
        Served();
        EXPECT_EQ(State(), KT::RUNNING4);
        TearDown();
        SetUp();
    }
}

// What comes from the twin is checked before a field is read: a short hunt
// answer or one without a thread finds nothing, a short mode report runs
// nothing; and an expiry of no current run does not end the hunt.
TEST_F(KkControlTask, ShortOrEmptyTwinMessagesAndStaleExpiriesChangeNothing)
{
    Start(1, 4);
    Init();
    Signal(KK_CtrlSig::Start);
    Served();
    Got(*iTwin);
    HuntAnswer(KK_CtrlSig::FoundControl, 0);
    FromTwin(KK_CtrlSig::FoundProto, 19, 16, 0);
    Served();
    EXPECT_EQ(iKk->twinFound.load(), 0);
    for (auto [signal, id] : {std::pair{50019u, kTwinControl}, {50020u, kTwinPrimary},
                              {50021u, kTwinSecondary}, {50022u, kTwinProto}})
        HuntAnswer(signal, id);
    Served();
    ASSERT_EQ(iKk->twinFound.load(), 0x0F);
    FromTwin(KK_CtrlSig::TwinAnswer, 29);
    FromTwin(KK_CtrlSig::TwinReport, 16);
    // A timer expiry of another timer naming the hunt's signal.
    WB_TimerExpiryMsg stale{};
    stale.timerId = KK_CtrlSig::HuntTimeout;
    stale.timer = 0xFFFFFF;
    OseBaseMessage* expiry = Sys::AllocMsg(sizeof stale, SysSig::TimerExpiry);
    std::memcpy(reinterpret_cast<uint8_t*>(expiry) + 16, reinterpret_cast<uint8_t*>(&stale) + 16,
                sizeof stale - 16);
    Send(expiry);
    Served();
    EXPECT_EQ(State(), KT::HUNTING);
    EXPECT_EQ(Signals(Got(*iTwin)), (std::vector<uint32_t>{81002, 50024}));
    TaskTestClock::Advance(KT::HUNT_MS);
    Served();
    EXPECT_EQ(State(), KT::STOPPED6);
}

// The hunt timer's own expiry, queued while the task was on its way to
// reset and hunt again, belongs to a run that ended: the new hunt goes on
// until its own time is up. The timers' lock, held by the test, keeps the
// task from releasing the timer until the old run's expiry is queued
// behind the reset and the new start.
TEST_F(KkControlTask, AnExpiryOfTheHuntBeforeARestartDoesNotEndTheNewHunt)
{
    Start(1, 4);
    Init();
    Signal(KK_CtrlSig::Start);
    Served();
    ASSERT_EQ(State(), KT::HUNTING);
    ASSERT_TRUE(iTask->IsHuntTimerRunning());
    WB_WinTimerManager& timers = WB_WinTimerManager::Instance();
    timers.Lock();
    Signal(KK_CtrlSig::Reset);
    Signal(KK_CtrlSig::Start);
    TaskTestClock::Now() += KT::HUNT_MS;
    timers.ProcessDueTimers();
    timers.Unlock();
    Served();
    EXPECT_EQ(State(), KT::HUNTING);
    EXPECT_TRUE(iTask->IsHuntTimerRunning());
    TaskTestClock::Advance(KT::HUNT_MS - 1);
    Served();
    EXPECT_EQ(State(), KT::HUNTING);
    TaskTestClock::Advance(1);
    Served();
    EXPECT_EQ(State(), KT::STOPPED6);
}

TEST_F(KkControlTask, HuntTimeOutEndsInStopped6)
{
    Start(1, 4);
    Init();
    Signal(KK_CtrlSig::Start);
    Served();
    TaskTestClock::Advance(KT::HUNT_MS - 1);
    Served();
    EXPECT_EQ(State(), KT::HUNTING);
    TaskTestClock::Advance(1);
    Served();
    EXPECT_EQ(State(), KT::STOPPED6);
    EXPECT_EQ(Mode(), 6u);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{KK_CtrlSig::Start}));
}

// Running4: the twin's end stops it and hunts again; a second stop is
// ignored; run returns to Running4.
TEST_F(KkControlTask, RunningStopsOnceAndRunsAgain)
{
    ASSERT_NO_FATAL_FAILURE(Running4());
    // The twin instance is gone: its tasks are found no more.
    for (const char* name : {"ENBG2/KKKovaControlProcess", "ENBG2/KKKovaProtoProcess",
                             "ENBG2/KKPrimaryProcess", "ENBG2/KKSecondaryProcess"})
        iTwin->AnswerHunt(name, 0);
    // The watch's answer when the twin's control task ends.
    FromTwin(KK_CtrlSig::Stop, 32, 16, kTwinControl);
    Served();
    EXPECT_EQ(State(), KT::STOPPED6);
    EXPECT_EQ(Mode(), 6u);
    EXPECT_EQ(iKk->twinFound.load(), 0);
    EXPECT_EQ(iKk->twinControl.load(), 0u);
    EXPECT_EQ(KK_KovaLink::GetTwinProcess(), 0u);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{KK_CtrlSig::Stop}));
    // The hunts go out again, without a new registration or hunt timer.
    EXPECT_EQ(Signals(Got(*iTwin)), (std::vector<uint32_t>{81004, 81004, 81004, 81004}));
    EXPECT_FALSE(iTask->IsHuntTimerRunning());

    // Lost again while stopped: the local tasks are not told twice; the
    // hunt starts over.
    Signal(KK_CtrlSig::Stop);
    Served();
    EXPECT_EQ(State(), KT::STOPPED6);
    EXPECT_TRUE(Told().empty());
    EXPECT_EQ(Signals(Got(*iTwin)), (std::vector<uint32_t>{81004, 81004, 81004, 81004}));

    // The twin is back: the watch and the report, then its answer runs.
    for (auto [signal, id] : {std::pair{50019u, kTwinControl}, {50020u, kTwinPrimary},
                              {50021u, kTwinSecondary}, {50022u, kTwinProto}})
        HuntAnswer(signal, id);
    Served();
    EXPECT_EQ(Signals(Got(*iTwin)), (std::vector<uint32_t>{81002, 50024}));
    TwinMode(KK_CtrlSig::TwinAnswer, 8);
    Served();
    EXPECT_EQ(State(), KT::RUNNING4);
    EXPECT_EQ(Mode(), 4u);
    EXPECT_EQ(Told(), (std::vector<uint32_t>{KK_CtrlSig::Run}));
}

// The twin comes back and goes again before the modes are exchanged: the
// report (or its answer) is lost with the twin link, whose watch tells it.
// A stopped instance hunts its twin again, so that the next report runs it,
// in every stopped state a running one stops to.
TEST_F(KkControlTask, AStoppedInstanceWhoseTwinGoesAgainBeforeTheAnswerHuntsAgain)
{
    struct Case
    {
        uint32_t role;
        uint16_t running, stopped;
    };
    for (const Case& c : {Case{4, KT::RUNNING4, KT::STOPPED6}, Case{8, KT::RUNNING8, KT::STOPPED10},
                          Case{0x40, KT::RUNNING40, KT::STOPPED42},
                          Case{0x80, KT::RUNNING80, KT::STOPPED82}}) {
        SCOPED_TRACE(c.role);
        Start(1, c.role);
        Init();
        Signal(KK_CtrlSig::Start);
        Served();
        for (auto [signal, id] : {std::pair{50019u, kTwinControl}, {50020u, kTwinPrimary},
                                  {50021u, kTwinSecondary}, {50022u, kTwinProto}})
            HuntAnswer(signal, id);
        Served();
        TwinMode(KK_CtrlSig::TwinAnswer, c.role == 4 ? 8 : 4);
        Served();
        ASSERT_EQ(State(), c.running);
        for (const char* name : {"ENBG2/KKKovaControlProcess", "ENBG2/KKKovaProtoProcess",
                                 "ENBG2/KKPrimaryProcess", "ENBG2/KKSecondaryProcess"})
            iTwin->AnswerHunt(name, 0);
        FromTwin(KK_CtrlSig::Stop, 32, 16, kTwinControl);
        Served();
        ASSERT_EQ(State(), c.stopped);
        Told();
        Got(*iTwin);

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            for (auto [signal, id] : {std::pair{50019u, kTwinControl}, {50020u, kTwinPrimary},
                                      {50021u, kTwinSecondary}, {50022u, kTwinProto}})
                HuntAnswer(signal, id);
            Served();
            EXPECT_EQ(Signals(Got(*iTwin)), (std::vector<uint32_t>{81002, 50024}));
            if (round == 1)
                break;
            // The report is lost; the watch tells that the twin went.
            FromTwin(KK_CtrlSig::Stop, 32, 16, kTwinControl);
            Served();
            EXPECT_EQ(State(), c.stopped);
            EXPECT_EQ(iKk->twinFound.load(), 0);
            EXPECT_EQ(Signals(Got(*iTwin)), (std::vector<uint32_t>{81004, 81004, 81004, 81004}));
            EXPECT_TRUE(Told().empty());
        }
        TwinMode(KK_CtrlSig::TwinAnswer, c.role == 4 ? 8 : 4);
        Served();
        EXPECT_EQ(State(), c.running);
        EXPECT_EQ(Told(), (std::vector<uint32_t>{KK_CtrlSig::Run}));
        TearDown();
        SetUp();
    }
}

// Stopped10 and Stopped82 take the shut-down (to Idle) and the stop by
// role (freed); Stopped6 and Stopped42 have rows for neither.
TEST_F(KkControlTask, OnlyStopped10And82TakeShutDownAndStopByRole)
{
    struct Case
    {
        uint32_t role;
        uint16_t stopped;
        bool takes;
    };
    for (const Case& c : {Case{4, KT::STOPPED6, false}, Case{8, KT::STOPPED10, true},
                          Case{0x40, KT::STOPPED42, false}, Case{0x80, KT::STOPPED82, true}}) {
        SCOPED_TRACE(c.role);
        Start(1, c.role);
        Init();
        Signal(KK_CtrlSig::Start);
        Served();
        TaskTestClock::Advance(KT::HUNT_MS);
        Served();
        ASSERT_EQ(State(), c.stopped);
        EXPECT_EQ(Mode(), c.role + 2);
        Told();
        const size_t downEvents = Events(KK_CtrlEvent::NetDown).size();

        Signal(KK_CtrlSig::StopByRole);
        Served();
        EXPECT_EQ(State(), c.stopped);
        Signal(KK_CtrlSig::NetShutDown);
        Served();
        if (c.takes) {
            EXPECT_EQ(State(), KT::IDLE);
            EXPECT_EQ(Mode(), 1u);
            EXPECT_EQ(Told(), (std::vector<uint32_t>{KK_CtrlSig::ShutDown}));
            EXPECT_EQ(Events(KK_CtrlEvent::NetDown).size(), downEvents + 1);
            // From Idle, run by role enters the role's running state.
            Signal(KK_CtrlSig::Run);
            Served();
            EXPECT_EQ(State(), c.role == 8 ? KT::RUNNING8 : KT::RUNNING80);
            EXPECT_EQ(Mode(), c.role);
        } else {
            EXPECT_EQ(State(), c.stopped);
            EXPECT_TRUE(Told().empty());
        }
        TearDown();
        SetUp();
    }
}

// A store that finds the buffers full goes on as soon as the flash task
// frees one, while the clock stands still: each requester is answered once
// it completes, and its bound is stopped then. Small buffers make it wait
// several times.
TEST_F(KkControlTask, AStoreGoesOnWhenTheFlashTaskFreesABufferAndAnswersEveryRequester)
{
    Start();
    Init();
    Configure({4});
    iFlash.SetBufferCapacity(16);
    ASSERT_EQ(iFlash.OpenAt(kStoreOffset, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    Send(Request(KK_CtrlSig::StoreRequest, 11));
    Send(Request(KK_CtrlSig::StoreRequest, 12));
    std::vector<Answer> answers = Served();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(iTask->PendingStores(), 2u);
    EXPECT_TRUE(iTask->IsStoreTimerRunning());
    int burns = 0;
    while (answers.empty() && burns < 100) {
        ASSERT_GT(iFlash.BurnFullBuffers(), 0u) << "the store stopped with no buffer full";
        ++burns;
        answers = Served();
    }
    EXPECT_GE(burns, 2);
    ASSERT_EQ(answers.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(answers[i].signal, PG_ObjSig::StoreDone);
        EXPECT_EQ(answers[i].bytes.size(), 40u);
        EXPECT_EQ(Half(answers[i].bytes, 32), 11 + i);
    }
    EXPECT_EQ(iTask->PendingStores(), 0u);
    EXPECT_FALSE(iTask->IsStoreTimerRunning());
    EXPECT_EQ(iFlash.GetRWCounter(), iKk->GetFlashSize());
    iFlash.Close(0);
    // A store with room answers at once, and nothing follows.
    iFlash.SetBufferCapacity(PG_FlashIf::BUFFER_SIZE);
    ASSERT_EQ(iFlash.OpenAt(kStoreOffset, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    Send(Request(KK_CtrlSig::StoreRequest, 13));
    answers = Served();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Half(answers[0].bytes, 32), 13);
    TaskTestClock::Advance(PG_FlashIf::BUFFER_WAIT_MS);
    EXPECT_TRUE(Served().empty());
}

// A store that never gets a buffer (here: nothing is open to store into)
// fails on its bound: every requester is answered 25012, with a warning.
TEST_F(KkControlTask, AStoreThatNeverGetsABufferFailsOnItsBound)
{
    Start();
    Init();
    Configure({4});
    const size_t warnedBefore = Events(KK_CtrlEvent::StoreNoBuffer).size();
    Send(Request(KK_CtrlSig::StoreRequest, 21));
    Send(Request(KK_CtrlSig::StoreRequest, 22));
    EXPECT_TRUE(Served().empty());
    TaskTestClock::Advance(PG_FlashIf::BUFFER_WAIT_MS - 1);
    EXPECT_TRUE(Served().empty());
    EXPECT_EQ(Events(KK_CtrlEvent::StoreNoBuffer).size(), warnedBefore);
    TaskTestClock::Advance(1);
    const std::vector<Answer> answers = Served();
    ASSERT_EQ(answers.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(answers[i].signal, PG_ObjSig::StoreFailed);
        EXPECT_EQ(Half(answers[i].bytes, 32), 21 + i);
    }
    const std::vector<DiagRecord> events = Events(KK_CtrlEvent::StoreNoBuffer);
    ASSERT_EQ(events.size(), warnedBefore + 1);
    EXPECT_EQ(events.back().severity, DIAG_WARN);
    EXPECT_EQ(events.back().param[1], 2u);
    EXPECT_EQ(events.back().param[2], PG_FlashIf::BUFFER_WAIT_MS);
    EXPECT_EQ(iTask->PendingStores(), 0u);
    EXPECT_FALSE(iTask->IsStoreTimerRunning());

    // The next store begins the image again.
    ASSERT_EQ(iFlash.OpenAt(kStoreOffset, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    Send(Request(KK_CtrlSig::StoreRequest, 23));
    const std::vector<Answer> done = Served();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].signal, PG_ObjSig::StoreDone);
    EXPECT_EQ(iFlash.GetRWCounter(), iKk->GetFlashSize());
}

TEST_F(KkControlTask, UploadGoesRecordByRecordAndNothingStoredAnswers25027)
{
    Start();
    Init();
    Send(Request(KK_CtrlSig::UploadStart, 5));
    Answer none = Next();
    EXPECT_EQ(none.signal, KK_Sig::UploadNothing);
    EXPECT_EQ(Half(none.bytes, 32), 5);

    Configure({6, 2});
    Signal(KK_CtrlSig::Start); // role 2 from 51001: Stopped2
    Served();
    ASSERT_EQ(State(), KT::STOPPED2);
    Send(Request(KK_CtrlSig::UploadStart, 5));
    EXPECT_EQ(Next().signal, KK_Sig::UploadFirst);
    std::vector<uint32_t> records;
    for (int i = 0; i < 50; ++i) {
        Send(Request(KK_CtrlSig::UploadNext, 5));
        Answer a = Next();
        if (a.signal != KK_Sig::UploadRecord) {
            EXPECT_EQ(a.signal, KK_Sig::UploadEnd);
            break;
        }
        records.push_back(a.U32Host(36));
    }
    // Own node, data version, times, then each link's records.
    ASSERT_GE(records.size(), 5u);
    EXPECT_EQ(records[0], KK_Sig::CtrlIdent);
    EXPECT_EQ(records[1], KK_Sig::CtrlDataVersion);
    EXPECT_EQ(records[2], KK_Sig::CtrlTimes);
    EXPECT_EQ(std::count(records.begin(), records.end(), KK_Sig::AddLink), 2);
}

// Records by state: in Unconfigured 51004 and 51007 are made here; outside
// it they go to the protocol task unchanged, 51008 always does, and 51005
// always goes to the primary task as 50007; each keeps its sender.
TEST_F(KkControlTask, RecordsGoToTheirTasksByStateWithTheirSender)
{
    Start();
    Init();
    Configure({4});
    auto forwarded = [&](OseBaseMessage* record, KK_FakeTwinLink& to, uint32_t signal) {
        const uint32_t length = record->messageLength;
        Send(record);
        EXPECT_TRUE(Served().empty());
        std::vector<Rec> got = Got(to);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].signal, signal);
        EXPECT_EQ(got[0].bytes.size(), length);
        EXPECT_EQ(Word(got[0].bytes, 8), Sys::CurrentThreadId());
    };
    // Unconfigured: the order is made here and answered to this thread.
    Send(OrderRecord({{4, 801, 21, 22, 1, {{1, 2, 8, 0, 0}}}}));
    std::vector<Answer> made = Served();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].U32Host(36), KK_Sig::Done);
    EXPECT_TRUE(Got(*iProto).empty());
    forwarded(RawRecord(KK_Sig::DelOneOrder, OrderRecordBytes({})), *iProto, 51008);
    forwarded(Record(KKC_DeleteLink{}), *iPrimary, 50007);

    Signal(KK_CtrlSig::Start);
    Served();
    ASSERT_EQ(State(), KT::STOPPED2);
    Told();
    forwarded(Record(LinkRecord(8)), *iProto, 51004);
    forwarded(OrderRecord({{4, 802, 21, 22, 1, {{1, 2, 8, 0, 0}}}}), *iProto, 51007);
    EXPECT_EQ(LinkIds(), (std::vector<uint32_t>{4}));

    // Just above the two ranges: the framework frees them.
    Signal(KK_CtrlSig::Last + 1);
    Signal(51010, 40);
    EXPECT_TRUE(Served().empty());
    EXPECT_EQ(State(), KT::STOPPED2);
    EXPECT_TRUE(Told().empty());
}

TEST_F(KkControlTask, ShutdownAfterALargeBudgetLeavesEightSixteenFour)
{
    Start();
    Init();
    KKC_SetMemSize size;
    size.maxLinks = 126;
    size.maxOrders = 2376;
    size.maxRanges = 9504;
    Send(Record(size));
    ASSERT_EQ(Next().signal, KK_Sig::MemSizeDone);
    ASSERT_EQ(iKk->GetMaxLinks(), 126u);
    iTask->SetAtShutdown(KT::AtShutdown::KeepThread);
    ASSERT_EQ(Framework(SysSig::ShutdownRequest), SysSig::ShutdownConfirm);
    Served(); // the budget is set after the confirmation
    EXPECT_EQ(iKk->GetMaxLinks(), 8u);
    EXPECT_EQ(iKk->GetMaxOrders(), 16u);
    EXPECT_EQ(iKk->GetMaxRanges(), 4u);
    EXPECT_EQ(State(), KT::UNCONFIGURED);
}

} // namespace
