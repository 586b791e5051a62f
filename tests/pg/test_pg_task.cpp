// The programming task's routing: every message reaches the state machine
// that serves it or is dropped, nothing is read past a block, requests for
// both instances travel to the partner and their answers come back to the
// requester, and the task registers with and leaves the twin link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandler.h"
#include "PG_Msg.h"
#include "PG_TestSupport.h"
#include "PG_Task.h"
#include "Sys_Signals.h"
#include "WB_WinAppTimer.h"
#include "WB_WinTimerManager.h"

using namespace pgtest;

namespace {

enum class To { Manager, BaseSystem, Object0, Object1, Object2, Freed, Answer82010 };

const char* Name(To to)
{
    static const char* names[] = {"manager", "base-system", "object 0", "object 1",
                                  "object 2", "freed", "answer 82010"};
    return names[static_cast<int>(to)];
}

uint32_t Word(const Received& r, size_t offset)
{
    uint32_t value = 0;
    if (offset + 4 <= r.bytes.size())
        std::memcpy(&value, r.bytes.data() + offset, 4);
    return value;
}

std::string Text(const Received& r, size_t offset)
{
    return std::string(reinterpret_cast<const char*>(r.bytes.data() + offset));
}

class PgRouting : public testing::Test
{
protected:
    void SetUp() override
    {
        MC_BaseConfig::Update([&](MC_BaseConfig& config) {
            iMono = config.monoFlag;
            iBus = config.busNumber;
            config.monoFlag = 1;
            config.busNumber = 1;
        });
        iSinks.Start();
    }
    void TearDown() override
    {
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.monoFlag = 1; });
        iSinks.StopAll();
        MC_BaseConfig::Update([&](MC_BaseConfig& config) {
            config.monoFlag = iMono;
            config.busNumber = iBus;
        });
    }

    // Routes `msg` on the test thread and frees what is left, as Run does.
    void Route(PG_Task& task, OseBaseMessage* msg)
    {
        task.Route(&msg);
        Sys::FreeMsg(&msg);
    }

    Sinks iSinks;
    uint8_t iMono = 0, iBus = 0;
};

// What a message reaches, for every signal group, its edges and its
// neighbours, and what the machine that takes it sends. The rows run in
// order on one task: the machines keep their states from row to row (object
// 0 is started by the 25000 row and refuses the configuration message of a
// later row as busy).
TEST_F(PgRouting, EachMessageReachesItsMachine)
{
    constexpr uint32_t kNoId = 0xFFFFFFFF;
    enum class Sent { Nothing, Answer, ToMasterControl };
    struct Row
    {
        uint32_t signal;
        uint32_t length;
        uint16_t confNo;
        uint32_t confMsgId;
        To to;
        Sent sent;
        uint32_t sentSignal;
    };
    const Row rows[] = {
        {20000, 16, 0, kNoId, To::Manager, Sent::Nothing, 0},
        {20064, 16, 0, kNoId, To::Manager, Sent::Nothing, 0},
        {19999, 36, 0, kNoId, To::Freed, Sent::Nothing, 0},
        {20065, 36, 0, kNoId, To::Freed, Sent::Nothing, 0},
        {23000, 16, 0, kNoId, To::BaseSystem, Sent::Nothing, 0},
        {23010, 16, 0, kNoId, To::BaseSystem, Sent::Nothing, 0},
        {22999, 16, 0, kNoId, To::Freed, Sent::Nothing, 0},
        {25000, 36, 0, kNoId, To::Object0, Sent::ToMasterControl, 10036}, // started
        {25013, 36, 1, kNoId, To::Object1, Sent::Nothing, 0}, // no result: 82010 to nobody
        {25027, 36, 2, kNoId, To::Object2, Sent::Nothing, 0},
        {25000, 36, 3, kNoId, To::Freed, Sent::Nothing, 0}, // not an object: a warning, no stop
        {25027, 36, 0xFFFF, kNoId, To::Freed, Sent::Nothing, 0},
        {25000, 33, 0, kNoId, To::Freed, Sent::Nothing, 0},      // confNo not within the block
        {25028, 36, 0, kNoId, To::Freed, Sent::Nothing, 0},
        {82000, 36, 0, kNoId, To::Manager, Sent::Nothing, 0},    // not started: no open yet
        {82028, 36, 0, kNoId, To::Manager, Sent::Nothing, 0},
        {82029, 36, 0, kNoId, To::Freed, Sent::Nothing, 0},
        {82000, 35, 0, kNoId, To::Freed, Sent::Nothing, 0},      // shorter than the head
        {82100, 36, 0, kNoId, To::BaseSystem, Sent::Answer, 82104}, // no length announced
        {82112, 36, 0, kNoId, To::BaseSystem, Sent::Nothing, 0},
        {82113, 36, 0, kNoId, To::Freed, Sent::Nothing, 0},
        {82200, 40, 0, 11000, To::Object0, Sent::Answer, 82010}, // object 0 is busy
        {82207, 40, 0, 11012, To::Object0, Sent::Nothing, 0},
        {82203, 40, 0, 41000, To::Object1, Sent::Nothing, 0},
        {82203, 40, 0, 41004, To::Object1, Sent::Nothing, 0},
        {82203, 44, 0, 51000, To::Object2, Sent::Nothing, 0},
        {82203, 40, 0, 51009, To::Object2, Sent::Nothing, 0},
        {82203, 40, 0, 10999, To::Freed, Sent::Nothing, 0},
        {82203, 40, 0, 11013, To::Freed, Sent::Nothing, 0},
        {82203, 40, 0, 41006, To::Freed, Sent::Nothing, 0},
        {82203, 40, 0, 41005, To::Freed, Sent::Answer, 82010}, // the twin's bundle, from a tool
        {82203, 40, 0, 51010, To::Freed, Sent::Nothing, 0},
        {82203, 40, 0, 60500, To::Freed, Sent::Answer, 82010}, // no object takes them
        {82203, 40, 0, 60502, To::Freed, Sent::Answer, 82010},
        {82200, 36, 0, kNoId, To::Freed, Sent::Answer, 82010}, // no confMsgId
        {82207, 39, 0, kNoId, To::Freed, Sent::Answer, 82010},
        {82208, 40, 0, 11000, To::Freed, Sent::Nothing, 0},
        {92000, 36, 0, kNoId, To::Freed, Sent::Nothing, 0},
        {100000 - 1, 36, 0, kNoId, To::Freed, Sent::Nothing, 0},
        {101005, 16, 0, kNoId, To::Freed, Sent::Nothing, 0},
    };
    PG_Task task;
    RouteLog log(task);
    const PG_Task::Target targets[] = {PG_Task::Target::Manager, PG_Task::Target::BaseSystem,
                                       PG_Task::Target::Object0, PG_Task::Target::Object1,
                                       PG_Task::Target::Object2};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.signal << " length " << row.length << " confNo "
                                        << row.confNo << " id " << row.confMsgId << " -> "
                                        << Name(row.to));
        const uint16_t flags = PG_Route::FromPipe | PG_Route::Local;
        OseBaseMessage* msg = Padt(row.signal, row.length, flags, 77, 0x4242);
        if (row.length >= sizeof(PG_PadtMsg))
            static_cast<PG_PadtMsg*>(msg)->confNo = row.confNo;
        else if (row.length >= 34)
            std::memcpy(reinterpret_cast<uint8_t*>(msg) + 32, &row.confNo, 2);
        if (row.confMsgId != kNoId) {
            ASSERT_TRUE(PG_WriteConfMsgId(msg, row.confMsgId));
        }

        size_t before[5];
        for (int i = 0; i < 5; ++i)
            before[i] = log.Count(targets[i]);
        Route(task, msg);
        for (int i = 0; i < 5; ++i) {
            const bool reached = i == static_cast<int>(row.to);
            EXPECT_EQ(log.Count(targets[i]) - before[i], reached ? 1u : 0u) << "target " << i;
        }
        const std::vector<Received> sent = iSinks.Drain();
        if (row.sent == Sent::Nothing) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Signal(), row.sentSignal);
        if (row.sent == Sent::ToMasterControl) {
            EXPECT_EQ(sent[0].from, gMCMasterControlProcessId);
            EXPECT_EQ(sent[0].Padt().confNo, row.confNo);
            continue;
        }
        const Received& answer = sent[0];
        EXPECT_EQ(answer.from, gOPCProcessId);
        // The routing answers with a new head; a machine answers the block itself.
        EXPECT_EQ(answer.bytes.size(), row.to == To::Freed ? 36u : row.length);
        EXPECT_EQ(answer.Padt().command, 1);
        EXPECT_EQ(answer.Padt().remotePid, 0x4242u);
        EXPECT_EQ(answer.Padt().requestTag, 77);
        EXPECT_EQ(answer.Padt().routeFlags, PG_Route::Answer | flags);
    }
    EXPECT_EQ(task.PendingCount(), 0u);
}

// The bundle of data dictionary records (41005) reaches the data
// dictionary's object only as a message of the partner's transfer: over
// the twin link, as an answer. From a tool, also a tool's request that the
// partner passes on, it is refused (82010 for a request) and goes nowhere.
TEST_F(PgRouting, ABundleOfDataDictionaryRecordsIsTakenOnlyFromTheTwinsTransfer)
{
    struct Row
    {
        const char* name;
        uint32_t* sender;
        uint16_t flags;
        bool taken;
        bool refused; // answered 82010
    };
    const uint16_t passedOn = PG_Route::BothInstances | PG_Route::SeenFirst;
    const Row rows[] = {
        {"the twin's transfer", &gHSRLinkHandlerProcessId, PG_Route::Answer, true, false},
        // Its 82010 goes back to the partner, which this task does not know.
        {"a tool's request passed on by the twin", &gHSRLinkHandlerProcessId, passedOn, false, false},
        {"a tool over the pipe", &gOPCProcessId, PG_Route::FromPipe | PG_Route::Local, false, true},
        {"a tool over the link", &gPGLinkHandlerProcessId, PG_Route::Local, false, true},
        {"an answer over the link", &gPGLinkHandlerProcessId, PG_Route::Answer, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PG_Task task;
        RouteLog log(task);
        OseBaseMessage* msg = Padt(PG_Padt::ConfMsg, 40, row.flags, 5, 0x4242);
        ASSERT_TRUE(PG_WriteConfMsgId(msg, PG_ConfMsgId::DataDictionaryBundle));
        msg->sender = *row.sender;
        Route(task, msg);
        EXPECT_EQ(log.Count(PG_Task::Target::Object1), row.taken ? 1u : 0u);
        const std::vector<Received> sent = iSinks.Drain();
        const bool refused = sent.size() == 1 && sent[0].Signal() == PG_Sig::ConfigurationNok;
        EXPECT_EQ(refused, row.refused) << sent.size();
    }
}

// An answer that the task dispatches is never answered again: a short
// configuration answer is dropped.
TEST_F(PgRouting, ShortConfigurationAnswerIsDroppedNotAnswered)
{
    PG_Task task;
    Route(task, Padt(82200, 36, PG_Route::Answer | PG_Route::Local, 1, 2));
    EXPECT_TRUE(iSinks.Drain().empty());
}

// Timer expiries reach the manager or the base-system object by their user
// signal while their run is current; stale runs, other user signals and
// expiries that name no timer are dropped.
TEST_F(PgRouting, TimerExpiriesReachTheirOwnerWhileCurrent)
{
    PG_Task task;
    RouteLog log(task);
    const uint32_t self = Sys::CurrentThreadId();
    task.Manager().Timer().Create(self);
    task.BaseSystemObject().Timer().Create(self);

    static uint64_t now = 1000;
    WB_WinTimerManager::SetClock([] { return now; });
    auto expire = [&](WB_WinAppTimer& timer, uint32_t userSignal) {
        timer.Start(1, false, userSignal, 0, 0);
        ++now;
        WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
        manager.Lock();
        manager.ProcessDueTimers();
        manager.Unlock();
        OseBaseMessage* expiry = Next();
        EXPECT_NE(expiry, nullptr);
        return expiry;
    };

    OseBaseMessage* expiry = expire(task.Manager().Timer(), PG_Sig::ManagerTimer);
    Route(task, expiry);
    EXPECT_EQ(log.Signals(PG_Task::Target::Manager), std::vector<uint32_t>{SysSig::TimerExpiry});

    expiry = expire(task.BaseSystemObject().Timer(), PG_Sig::BaseSystemTimer);
    Route(task, expiry);
    EXPECT_EQ(log.Signals(PG_Task::Target::BaseSystem),
              std::vector<uint32_t>{SysSig::TimerExpiry});

    // Stale: the timer started again before its expiry is handled.
    expiry = expire(task.Manager().Timer(), PG_Sig::ManagerTimer);
    task.Manager().Timer().Start(600000, false, PG_Sig::ManagerTimer, 0, 0);
    Route(task, expiry);
    task.Manager().Timer().Stop();
    // Another user signal on a current run.
    expiry = expire(task.Manager().Timer(), 21001);
    Route(task, expiry);
    // A current expiry whose timer word is cleared, and one cut short.
    expiry = expire(task.Manager().Timer(), PG_Sig::ManagerTimer);
    reinterpret_cast<WB_TimerExpiryMsg*>(expiry)->timer = 0;
    Route(task, expiry);
    Route(task, Padt(SysSig::TimerExpiry, 24));
    EXPECT_EQ(log.Count(PG_Task::Target::Manager), 1u);
    EXPECT_EQ(log.Count(PG_Task::Target::BaseSystem), 1u);
    task.Manager().Timer().Release();
    task.BaseSystemObject().Timer().Release();
    WB_WinTimerManager::SetClock(nullptr);
    EXPECT_TRUE(iSinks.Drain().empty());
}

// The network rule: how a request is marked, whether it is forwarded, and
// where the answer of RouteAnswer goes.
TEST_F(PgRouting, NetworkRuleAndRouteAnswer)
{
    constexpr uint32_t kPartner = 0x5150;
    enum class Via { Manager, OPC, Link, HSR, Freed };
    struct Row
    {
        const char* what;
        bool answer; // handed to RouteAnswer, else routed as a request
        uint16_t flagsIn;
        bool partner;
        Via via;
        uint32_t signalOut;
        uint16_t flagsOut;
        uint32_t remotePidOut;
    };
    const Row rows[] = {
        {"pipe request for both, partner known", false, 0x0102, true, Via::HSR, 82003, 0x0302, kPartner},
        {"pipe request for both, no partner", false, 0x0102, false, Via::OPC, 82015, 0x8102, 0x77},
        {"link request for both, no partner", false, 0x0002, false, Via::Link, 82015, 0x8002, 0x77},
        {"request for both seen by the partner", false, 0x0202, true, Via::Manager, 82003, 0x0602, 0x77},
        {"local pipe request", false, 0x0101, true, Via::Manager, 82003, 0x0301, 0x77},
        {"both and local: never forwarded", false, 0x0003, true, Via::Manager, 82003, 0x0203, 0x77},
        {"answer to the pipe", true, 0x0301, false, Via::OPC, 82005, 0x8101, 0x77},
        {"answer to the link", true, 0x0201, false, Via::Link, 82005, 0x8001, 0x77},
        {"answer to the partner", true, 0x0602, true, Via::HSR, 82005, 0x8202, kPartner},
        {"answer to the partner while none is known", true, 0x0602, false, Via::Freed, 0, 0, 0},
        {"answer of a request seen by none", true, 0x0000, true, Via::HSR, 82005, 0x8000, kPartner},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PG_Task task;
        RouteLog log(task);
        task.SetPartnerId(row.partner ? kPartner : 0);
        // 82003 before an open: the manager takes it without an answer.
        OseBaseMessage* msg = Padt(row.answer ? 82005 : 82003, 36, row.flagsIn, 9, 0x77);
        if (row.answer)
            static_cast<PG_PadtMsg*>(msg)->command = 1; // as the machines build their answers
        if (row.answer)
            task.RouteAnswer(&msg);
        else
            task.Route(&msg);
        EXPECT_EQ(log.Count(PG_Task::Target::Manager), row.via == Via::Manager ? 1u : 0u);
        if (row.via == Via::Manager) {
            ASSERT_EQ(log.All().size(), 1u);
            EXPECT_EQ(log.All()[0].routeFlags, row.flagsOut);
        }
        Sys::FreeMsg(&msg);
        const std::vector<Received> sent = iSinks.Drain();
        if (row.via == Via::Manager || row.via == Via::Freed) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        const uint32_t receiver = row.via == Via::OPC    ? gOPCProcessId
                                  : row.via == Via::Link ? gPGLinkHandlerProcessId
                                                         : gHSRLinkHandlerProcessId;
        EXPECT_EQ(sent[0].from, receiver);
        EXPECT_EQ(sent[0].Signal(), row.signalOut);
        EXPECT_EQ(sent[0].Padt().routeFlags, row.flagsOut);
        EXPECT_EQ(sent[0].Padt().remotePid, row.remotePidOut);
        EXPECT_EQ(sent[0].Padt().requestTag, 9);
        EXPECT_EQ(sent[0].Padt().command, 1);
        if (row.signalOut == PG_Sig::NoPartner) {
            EXPECT_EQ(sent[0].bytes.size(), 36u);
            EXPECT_EQ(sent[0].Padt().hdlcLen, 36);
        }
    }
}

// Two instances: requests for both go to the partner, which runs them and
// answers; each answer reaches its own requester with the remotePid and
// requestTag its request carried on arrival, though two are pending at once.
TEST_F(PgRouting, AnswersThroughThePartnerKeepTheirRequester)
{
    PG_Task first, second;
    RouteLog firstLog(first), secondLog(second);
    secondLog.KeepCopies();
    first.SetPartnerId(0xB0B);
    second.SetPartnerId(0xA0A);

    // A pipe request and a link request with the same tag, both pending.
    OseBaseMessage* pipe = Padt(82003, 40, PG_Route::FromPipe | PG_Route::BothInstances, 5, 0x1111);
    OseBaseMessage* link = Padt(82016, 36, PG_Route::BothInstances, 5, 0x2222);
    Route(first, pipe);
    Route(first, link);
    EXPECT_EQ(first.PendingCount(), 2u);
    EXPECT_EQ(firstLog.Count(PG_Task::Target::Manager), 0u);
    std::vector<Received> forwarded = iSinks.Drain();
    ASSERT_EQ(forwarded.size(), 2u);

    // The partner runs them (its manager gets each) and answers the link
    // request first: the test answers the blocks as its manager reached them.
    for (const Received& r : forwarded) {
        EXPECT_EQ(r.from, gHSRLinkHandlerProcessId);
        EXPECT_EQ(r.Padt().remotePid, 0xB0Bu);
        OseBaseMessage* msg = Sys::AllocMsg(static_cast<uint32_t>(r.bytes.size()), 0);
        std::memcpy(msg, r.bytes.data(), r.bytes.size());
        Route(second, msg);
    }
    EXPECT_EQ(secondLog.Signals(PG_Task::Target::Manager), (std::vector<uint32_t>{82003, 82016}));
    ASSERT_EQ(secondLog.Kept().size(), 2u);
    std::vector<OseBaseMessage*> atSecond;
    for (const std::vector<uint8_t>& bytes : secondLog.Kept()) {
        OseBaseMessage* msg = Sys::AllocMsg(static_cast<uint32_t>(bytes.size()), 0);
        std::memcpy(msg, bytes.data(), bytes.size());
        atSecond.push_back(msg);
    }
    for (OseBaseMessage* request : {atSecond[1], atSecond[0]}) {
        request->sig_no = request->sig_no == 82003 ? 82005 : 82019;
        static_cast<PG_PadtMsg*>(request)->command = 1;
        second.RouteAnswer(&request);
    }
    std::vector<Received> answers = iSinks.Drain();
    ASSERT_EQ(answers.size(), 2u);
    for (const Received& r : answers) {
        EXPECT_EQ(r.from, gHSRLinkHandlerProcessId);
        EXPECT_EQ(r.Padt().remotePid, 0xA0Au);
        OseBaseMessage* msg = Sys::AllocMsg(static_cast<uint32_t>(r.bytes.size()), 0);
        std::memcpy(msg, r.bytes.data(), r.bytes.size());
        Route(first, msg);
    }
    std::vector<Received> back = iSinks.Drain();
    ASSERT_EQ(back.size(), 2u);
    // Two sinks: their order is not fixed.
    if (back[0].from != gPGLinkHandlerProcessId)
        std::swap(back[0], back[1]);
    EXPECT_EQ(back[0].Signal(), 82019u);
    EXPECT_EQ(back[0].from, gPGLinkHandlerProcessId);
    EXPECT_EQ(back[0].Padt().remotePid, 0x2222u);
    EXPECT_EQ(back[0].Padt().routeFlags, PG_Route::Answer | PG_Route::BothInstances);
    EXPECT_EQ(back[1].Signal(), 82005u);
    EXPECT_EQ(back[1].from, gOPCProcessId);
    EXPECT_EQ(back[1].Padt().remotePid, 0x1111u);
    EXPECT_EQ(back[1].bytes.size(), 40u);
    EXPECT_EQ(back[1].Padt().routeFlags,
              PG_Route::Answer | PG_Route::FromPipe | PG_Route::BothInstances);
    for (const Received& r : back) {
        EXPECT_EQ(r.Padt().requestTag, 5);
        EXPECT_EQ(r.Padt().command, 1);
    }
    EXPECT_EQ(first.PendingCount(), 0u);
}

// A second request under a key still pending is answered 82015 at once; a
// pending request is answered 82015 when the partner goes (the twin link
// dropped it or its answer), and a late answer then reaches nobody.
TEST_F(PgRouting, PendingForwardsAreKeyedAndAnsweredWhenThePartnerGoes)
{
    PG_Task task;
    task.SetPartnerId(0xB0B);
    const uint16_t both = PG_Route::FromPipe | PG_Route::BothInstances;
    Route(task, Padt(82003, 36, both, 5, 0x1111));
    Route(task, Padt(82004, 36, both, 5, 0x3333));
    std::vector<Received> sent = iSinks.Drain();
    ASSERT_EQ(sent.size(), 2u);
    if (sent[0].from != gHSRLinkHandlerProcessId)
        std::swap(sent[0], sent[1]);
    EXPECT_EQ(sent[0].from, gHSRLinkHandlerProcessId);
    EXPECT_EQ(sent[1].from, gOPCProcessId);
    EXPECT_EQ(sent[1].Signal(), PG_Sig::NoPartner);
    EXPECT_EQ(sent[1].Padt().remotePid, 0x3333u);
    EXPECT_EQ(task.PendingCount(), 1u);

    // The table holds MAX_PENDING; one more is answered at once.
    for (uint16_t tag = 100; tag < 100 + PG_Task::MAX_PENDING; ++tag)
        Route(task, Padt(82003, 36, both, tag, tag));
    sent = iSinks.Drain();
    ASSERT_EQ(sent.size(), PG_Task::MAX_PENDING);
    std::vector<uint16_t> refused;
    for (const Received& r : sent) {
        if (r.Signal() == PG_Sig::NoPartner)
            refused.push_back(r.Padt().requestTag);
    }
    EXPECT_EQ(refused, std::vector<uint16_t>{100 + PG_Task::MAX_PENDING - 1});

    task.SetPartnerId(0);
    EXPECT_EQ(task.PendingCount(), 0u);
    sent = iSinks.Drain();
    std::vector<std::pair<uint16_t, uint32_t>> answered;
    for (const Received& r : sent) {
        EXPECT_EQ(r.from, gOPCProcessId);
        EXPECT_EQ(r.Signal(), PG_Sig::NoPartner);
        EXPECT_EQ(r.Padt().routeFlags, PG_Route::Answer | both);
        answered.emplace_back(r.Padt().requestTag, r.Padt().remotePid);
    }
    std::vector<std::pair<uint16_t, uint32_t>> pending = {{5, 0x1111}};
    for (uint16_t tag = 100; tag < 100 + PG_Task::MAX_PENDING - 1; ++tag)
        pending.emplace_back(tag, tag);
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, pending);
    Route(task, Padt(82005, 36, PG_Route::Answer | PG_Route::SeenFirst | both, 5, 0xA0A));
    EXPECT_TRUE(iSinks.Drain().empty());
}

// Init registers the task with the twin link and hunts the partner under the
// other bus digit; Shutdown leaves; an instance that runs alone sends neither.
TEST_F(PgRouting, InitAndShutdownTalkToTheTwinLink)
{
    struct Row
    {
        uint8_t mono;
        uint8_t bus;
        const char* own;
        const char* partner;
    };
    const Row rows[] = {{0, 1, "ENBG1/PGProgrammingProcess", "ENBG2/PGProgrammingProcess"},
                        {0, 2, "ENBG2/PGProgrammingProcess", "ENBG1/PGProgrammingProcess"},
                        {1, 1, nullptr, nullptr}};
    const uint32_t self = Sys::CurrentThreadId();
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mono " << int(row.mono) << " bus " << int(row.bus));
        MC_BaseConfig::Update([&](MC_BaseConfig& config) {
            config.monoFlag = row.mono;
            config.busNumber = row.bus;
        });
        PG_Task task;
        auto request = [self](uint32_t signal) {
            OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), signal);
            msg->sender = self;
            return msg;
        };
        // The confirmations come to the test thread straight, the rest
        // through the twin link's sink: their order is not fixed.
        auto split = [](std::vector<Received> all, std::vector<Received>& twin) {
            std::vector<Received> direct;
            for (Received& r : all)
                (r.from == gHSRLinkHandlerProcessId ? twin : direct).push_back(std::move(r));
            return direct;
        };
        Route(task, request(SysSig::InitRequest));
        std::vector<Received> twin;
        std::vector<Received> direct = split(iSinks.Drain(), twin);
        ASSERT_EQ(direct.size(), 1u);
        EXPECT_EQ(direct[0].Signal(), SysSig::InitConfirm);
        EXPECT_EQ(task.GetState(), TOS_Task::STATE_INITIALISED);
        ASSERT_EQ(twin.size(), row.own ? 2u : 0u);
        if (row.own) {
            EXPECT_EQ(twin[0].Signal(), NLH_Sig::Register);
            ASSERT_EQ(twin[0].bytes.size(), 69u);
            EXPECT_EQ(Word(twin[0], 16), self);
            EXPECT_EQ(Text(twin[0], 28), row.own);
            EXPECT_EQ(twin[0].bytes[68], 0);
            EXPECT_EQ(twin[1].Signal(), NLH_Sig::Hunt);
            ASSERT_EQ(twin[1].bytes.size(), 69u);
            EXPECT_EQ(Word(twin[1], 16), PG_Sig::PartnerFound);
            EXPECT_EQ(Text(twin[1], 28), row.partner);
        }
        Route(task, request(SysSig::ShutdownRequest));
        twin.clear();
        direct = split(iSinks.Drain(), twin);
        ASSERT_EQ(direct.size(), 1u);
        EXPECT_EQ(direct[0].Signal(), SysSig::ShutdownConfirm);
        ASSERT_EQ(twin.size(), row.own ? 1u : 0u);
        if (row.own) {
            EXPECT_EQ(twin[0].Signal(), NLH_Sig::Deregister);
            ASSERT_EQ(twin[0].bytes.size(), 28u);
            EXPECT_EQ(Word(twin[0], 16), self);
            EXPECT_EQ(Word(twin[0], 24), 0u);
        }
    }
}

// Master control tells the task when the partner is found (20059) and lost
// (20060), before level 1 is complete too; whichever of Init and 20059 comes
// first registers and hunts, and neither sends a second hunt while one is
// open. The signals of the twin link, in order, per step.
TEST_F(PgRouting, ThePartnerFoundOrLostByMasterControlRegistersHuntsAndLeavesOnce)
{
    const uint32_t self = Sys::CurrentThreadId();
    auto bare = [self](uint32_t signal, uint32_t size = sizeof(OseBaseMessage)) {
        OseBaseMessage* msg = Sys::AllocMsg(size, signal);
        msg->sender = self;
        return msg;
    };
    constexpr uint32_t kPartner = 0x6161;
    auto huntAnswer = [&] {
        OseBaseMessage* msg = bare(PG_Sig::PartnerFound, 20);
        std::memcpy(reinterpret_cast<uint8_t*>(msg) + 16, &kPartner, 4);
        return msg;
    };
    struct Step
    {
        const char* what;
        uint8_t mono; // set before the step, as master control does
        std::function<OseBaseMessage*()> msg;
        std::vector<uint32_t> twin;
    };
    const auto init = [&] { return bare(SysSig::InitRequest); };
    const auto found = [&] { return bare(PG_MgrSig::RegisterAndHunt); };
    const auto lost = [&] { return bare(PG_MgrSig::PartnerGone); };
    const uint32_t reg = NLH_Sig::Register, hunt = NLH_Sig::Hunt;
    const std::vector<std::vector<Step>> orders = {
        {{"Init alone", 1, init, {}},
         {"found in Start", 0, found, {reg, hunt}},
         {"found again", 0, found, {}},
         {"hunt answered", 0, huntAnswer, {NLH_Sig::Watch, PG_MgrSig::StateAsk}},
         {"lost", 1, lost, {NLH_Sig::Deregister}},
         {"found after the loss", 0, found, {reg, hunt}}},
        {{"found before Init", 0, found, {reg, hunt}},
         {"Init of a pair", 0, init, {}},
         {"level 1 complete", 0, [&] { return bare(PG_MgrSig::Level1Complete); }, {}},
         {"found in Closed", 0, found, {}}},
    };
    for (const std::vector<Step>& steps : orders) {
        PG_Task task;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.monoFlag = step.mono; });
            Route(task, step.msg());
            std::vector<uint32_t> twin;
            for (const Received& r : iSinks.Drain()) {
                if (r.from == gHSRLinkHandlerProcessId)
                    twin.push_back(r.Signal());
            }
            EXPECT_EQ(twin, step.twin);
        }
    }
}

// A restarted partner gets the requests of the instance that runs on
// before it can serve them: in Start (level 1 not yet complete, the partner
// known or only hunted) and in the states of an opening. The asker waits
// for the answer with no time limit, so each request is refused to the
// partner (20004, 20040, 20048 with the own state byte), the state stays,
// and nothing goes to the own master control.
TEST_F(PgRouting, RequestsOfThePartnerBeforeTheInstanceCanServeThemAreRefused)
{
    const uint32_t self = Sys::CurrentThreadId();
    constexpr uint32_t kPartner = 0x7171;
    auto bare = [self](uint32_t signal, uint32_t size = sizeof(OseBaseMessage)) {
        OseBaseMessage* msg = Sys::AllocMsg(size, signal);
        msg->sender = self;
        return msg;
    };
    auto withWord = [&](uint32_t signal, uint32_t size, uint32_t offset, uint32_t word) {
        OseBaseMessage* msg = size >= sizeof(PG_PadtMsg) ? Padt(signal, size) : bare(signal, size);
        msg->sender = self;
        if (offset + 4 <= size)
            std::memcpy(reinterpret_cast<uint8_t*>(msg) + offset, &word, 4);
        return msg;
    };
    const auto huntAnswer = [&] { return withWord(PG_Sig::PartnerFound, 20, 16, kPartner); };
    const auto partnerIdle = [&] { return withWord(PG_MgrSig::StateAnswer, 36, 28, 0); };
    const auto level1 = [&] { return bare(PG_MgrSig::Level1Complete); };
    struct Case
    {
        const char* what;
        std::vector<std::function<OseBaseMessage*()>> before;
        uint16_t state;
    };
    const Case cases[] = {
        {"Start, the partner hunted", {huntAnswer}, PG_Manager::START},
        {"Start, the partner known", {huntAnswer, partnerIdle}, PG_Manager::START},
        {"PartnerOpening",
         {level1, huntAnswer, partnerIdle, [&] { return Padt(PG_MgrSig::PartnerOpen, 28); }},
         PG_Manager::PARTNER_OPENING},
        {"OpenRequested",
         {level1, huntAnswer, partnerIdle,
          [&] {
              return Padt(PG_Padt::Open, 36, PG_Route::FromPipe | PG_Route::Local, 7, 0x4242);
          }},
         PG_Manager::OPEN_REQUESTED},
    };
    struct Asked
    {
        uint32_t signal, size, refusal;
    };
    const Asked asked[] = {
        {PG_MgrSig::PartnerOpen, 28, PG_MgrSig::PartnerOpenRefused},
        {PG_MgrSig::TransmitWanted, 28, PG_MgrSig::TransmitBusy},
        {PG_MgrSig::CheckData, PG_Manager::CHECK_SIZE, PG_MgrSig::PartnerBusy},
        {PG_MgrSig::CheckDataTransmit, PG_Manager::CHECK_SIZE, PG_MgrSig::PartnerBusy},
    };
    MC_BaseConfig::Update([](MC_BaseConfig& config) { config.busNumber = 2; });
    const uint8_t phase = MC_BaseConfig::Get().phase;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MC_BaseConfig::Update([](MC_BaseConfig& config) { config.monoFlag = 0; });
        PG_Task task;
        for (const auto& msg : c.before)
            Route(task, msg());
        ASSERT_EQ(task.Manager().GetStateNumber(), c.state);
        iSinks.Drain();
        for (const Asked& a : asked) {
            SCOPED_TRACE(a.signal);
            Route(task, withWord(a.signal, a.size, 28, 0x31));
            const std::vector<Received> sent = iSinks.Drain();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].from, gHSRLinkHandlerProcessId);
            EXPECT_EQ(sent[0].Signal(), a.refusal);
            EXPECT_EQ(Word(sent[0], 16), kPartner) << "to the partner";
            if (a.refusal == PG_MgrSig::PartnerBusy) {
                ASSERT_EQ(sent[0].bytes.size(), 32u);
                EXPECT_EQ(Word(sent[0], 28), phase) << "the own state byte";
            }
            EXPECT_EQ(task.Manager().GetStateNumber(), c.state);
        }
        // No deregistration.
        MC_BaseConfig::Update([](MC_BaseConfig& config) { config.monoFlag = 1; });
    }
}

// The task on its own thread takes bad input and goes on.
TEST(PgTaskThread, BadInputIsAnsweredOrDroppedAndTheTaskGoesOn)
{
    MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.monoFlag = 1; });
    Sinks sinks;
    EndingPgTask task;
    uint32_t pgId = 0;
    sinks.Add("PGProgrammingProcess", &task, &pgId);
    sinks.Start();
    auto post = [&](OseBaseMessage* msg) { Sys::Send(&msg, Sys::CurrentThreadId(), pgId); };
    post(Padt(25000, 36, 0, 0, 0));
    OseBaseMessage* bad = Padt(25000, 36);
    static_cast<PG_PadtMsg*>(bad)->confNo = 7;
    post(bad);
    post(Padt(82000, 20));
    post(Padt(82200, 38, PG_Route::FromPipe | PG_Route::Local, 3, 0x99));
    // Drain's markers pass the sinks only; wait for the two messages: the
    // start of object 0 to master control, the answer to the pipe, in either
    // order (two sinks pass them on).
    OseBaseMessage* got[2] = {Next(), Next()};
    ASSERT_NE(got[0], nullptr);
    ASSERT_NE(got[1], nullptr);
    if (got[0]->sender != gOPCProcessId)
        std::swap(got[0], got[1]);
    OseBaseMessage* answer = got[0];
    EXPECT_EQ(got[1]->sig_no, 10036u);
    EXPECT_EQ(got[1]->sender, gMCMasterControlProcessId);
    Sys::FreeMsg(&got[1]);
    EXPECT_EQ(answer->sig_no, PG_Sig::ConfigurationNok);
    EXPECT_EQ(answer->sender, gOPCProcessId);
    EXPECT_EQ(static_cast<PG_PadtMsg*>(answer)->remotePid, 0x99u);
    Sys::FreeMsg(&answer);
    // The good 25000 started object 0 (its start went to master control).
    EXPECT_EQ(task.ConfObject(0).GetStateNumber(), 1u);
    sinks.StopAll();
}

} // namespace
