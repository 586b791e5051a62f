// The twin link's handlers of instance 1 and 2 in this process, over a
// scripted carrier, with the timer manager's clock driven by the test. The
// answers for "tasks" come to the test thread.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DiagSysLog.h"
#include "KO_Log.h"
#include "NL_LinkTestSupport.h"
#include "NLH_HSRLinkHandler.h"
#include "NL_LinkMsg.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_RilkTaskIds.h"
#include "WB_ThreadQueue.h"
#include "WB_WinTimerManager.h"

using namespace NL_LinkMsg;

namespace {

using nltest::Carry;
using nltest::CountEvents;
using nltest::ScriptQueue;

constexpr uint32_t kFound = 777001;
constexpr uint32_t kGone = 777002;
constexpr uint32_t kUser = 777003;

struct Answer
{
    uint32_t signal;
    uint32_t id;
};

class TwinPair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WB_WinTimerManager::SetClock(&nltest::DrivenClock);
        DiagSysLog::Instance().Clear();
        self = Sys::CurrentThreadId();
        gHSRLinkHandlerProcessId = self;
        q1 = new ScriptQueue(NLH_HSRLinkQueue::POOL_ELEMENTS, to2);
        q2 = new ScriptQueue(NLH_HSRLinkQueue::POOL_ELEMENTS, to1);
        one = std::make_unique<NLH_HSRLinkHandler>(1, self, q1);
        two = std::make_unique<NLH_HSRLinkHandler>(2, self, q2);
    }
    void TearDown() override
    {
        one.reset();
        two.reset();
        Drop();
        Drain();
        WB_WinTimerManager::SetClock(nullptr);
    }

    // Hands what the test thread received to its handler, keeping the
    // answers; carries the carrier's messages.
    void Drain()
    {
        nltest::TakePosted([this](OseBaseMessage* msg) {
            if (one && one->IsTimerOf(msg)) {
                one->Dispatch(&msg);
            } else if (two && two->IsTimerOf(msg)) {
                two->Dispatch(&msg);
            } else if (one && msg->sig_no == 0 && Command(msg) == CMD_OPEN_REQUEST) {
                one->Dispatch(&msg);
            } else if (msg->sig_no == kFound || msg->sig_no == kGone || msg->sig_no == kUser) {
                if (msg->sig_no == kUser && msg->messageLength >= 40 && Command(msg) == CMD_DATA) {
                    lastUserBody.assign(reinterpret_cast<uint8_t*>(msg) + 28,
                                        reinterpret_cast<uint8_t*>(msg) + 40);
                    userNumbers.push_back(Get32(msg, 28));
                } else if (msg->sig_no == kUser) {
                    one->Dispatch(&msg); // SendToRemote hands it to the link task
                    return;
                }
                answers.push_back({msg->sig_no, msg->messageLength >= 20 ? Get32(msg, 16) : 0});
                Sys::FreeMsg(&msg);
            } else {
                one->Dispatch(&msg);
            }
        });
    }
    void Drop()
    {
        nltest::FreeAll(to1);
        nltest::FreeAll(to2);
    }
    void Pump()
    {
        Drain();
        while (!to1.empty() || !to2.empty()) {
            Carry(to2, *two);
            Carry(to1, *one);
            Drain();
        }
    }
    void Advance(uint32_t ms, bool carry = true)
    {
        for (uint32_t i = 0; i < ms; ++i) {
            nltest::Tick();
            if (carry)
                Pump();
            else
                Drain();
        }
    }
    void Open()
    {
        one->Start();
        Pump();
        Advance(20);
        ASSERT_EQ(one->GetState(), NL_LinkHandler::OPEN);
        ASSERT_EQ(two->GetState(), NL_LinkHandler::OPEN);
    }

    static OseBaseMessage* Named(uint32_t signal, uint32_t word, const std::string& name)
    {
        OseBaseMessage* msg = Sys::AllocMsg(NLH_HSRLinkHandler::REGISTER_SIZE, signal);
        Put32(msg, 16, word);
        std::memcpy(reinterpret_cast<uint8_t*>(msg) + 28, name.data(), name.size());
        return msg;
    }
    void Register(NLH_HSRLinkHandler& h, uint32_t id, const std::string& name)
    {
        OseBaseMessage* msg = Named(NLH_Sig::Register, id, name);
        h.Dispatch(&msg);
    }
    void Hunt(NLH_HSRLinkHandler& h, const std::string& name)
    {
        OseBaseMessage* msg = Named(NLH_Sig::Hunt, kFound, name);
        msg->sender = self;
        h.Dispatch(&msg);
    }
    void Watch(NLH_HSRLinkHandler& h, uint32_t id)
    {
        OseBaseMessage* msg = Sys::AllocMsg(32, NLH_Sig::Watch);
        msg->sender = self;
        Put32(msg, 16, id);
        Put32(msg, 28, kGone);
        h.Dispatch(&msg);
    }
    uint32_t Answers(uint32_t signal, uint32_t id) const
    {
        uint32_t n = 0;
        for (const Answer& a : answers)
            n += a.signal == signal && a.id == id ? 1 : 0;
        return n;
    }

    uint32_t self = 0;
    std::deque<OseBaseMessage*> to1, to2;
    ScriptQueue* q1 = nullptr;
    ScriptQueue* q2 = nullptr;
    std::unique_ptr<NLH_HSRLinkHandler> one, two;
    std::vector<Answer> answers;
    std::vector<uint8_t> lastUserBody;
    std::vector<uint32_t> userNumbers; // the first word of each body that arrived
};

// A user message for the receiver registered on instance 2 (the test
// thread), numbered in its first word; as every task does, through the link
// task's queue.
void SendNumbered(uint32_t receiver, uint32_t number)
{
    OseBaseMessage* data = Sys::AllocMsg(40, kUser);
    NL_InitMsg(data, kUser, 0, 40);
    Put32(data, 28, number);
    NLH_HSRLinkHandler::SendToRemote(&data, receiver);
}

std::vector<uint32_t> Numbers(uint32_t count)
{
    std::vector<uint32_t> numbers(count);
    for (uint32_t i = 0; i < count; ++i)
        numbers[i] = i;
    return numbers;
}

TEST_F(TwinPair, OpensWithTheTwinParametersAndExchangesTheLists)
{
    Register(*one, 0x1111, "ENBG1/KKKovaProtoProcess");
    Open();
    // min(16, 15 - 1) = 14 negotiated, 13 unacknowledged allowed.
    EXPECT_EQ(q1->GetWindow(), 13);
    EXPECT_EQ(q2->GetWindow(), 13);
    EXPECT_EQ(q1->Count(NLH_Cmd::ListRequest), 1u);
    EXPECT_EQ(q2->Count(NLH_Cmd::ListRequest), 1u);
    EXPECT_EQ(two->RemoteCount(), 1u);
    EXPECT_EQ(one->RemoteCount(), 0u);
}

// Each instance says its version first on an open link; one that hears
// another version (or anything before a version) drops the link, with one
// line naming both versions, and the twin is not found: its registrations
// are not taken.
TEST_F(TwinPair, ATwinOfAnotherVersionIsRefusedWithBothVersionsNamed)
{
    Open();
    EXPECT_EQ(q1->Count(NLH_Cmd::Version), 1u);
    EXPECT_EQ(q2->Count(NLH_Cmd::Version), 1u);
    struct Case
    {
        const char* what;
        uint16_t command;
        uint32_t version;
        const char* detail;
    };
    const Case cases[] = {
        {"an older version", NLH_Cmd::Version, 2, "its version 2, this rilk's 3"},
        {"a registration before any version", NLH_Cmd::Registered, 0, "its version 0 (none said), this rilk's 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh instance 2 on a link that instance 1 opens anew.
        two.reset();
        Drop();
        q2 = new ScriptQueue(NLH_HSRLinkQueue::POOL_ELEMENTS, to1);
        two = std::make_unique<NLH_HSRLinkHandler>(2, self, q2);
        one->Reset();
        ASSERT_NO_FATAL_FAILURE(Open());
        // What instance 1 of the other version sends, in place of its own.
        OseBaseMessage* msg = Named(0, 0x2222, "ENBG1/KKKovaProtoProcess");
        NL_InitMsg(msg, 0, c.command, NLH_HSRLinkHandler::REGISTER_SIZE);
        Put32(msg, 16, 0x2222);
        Put32(msg, 28, c.version);
        if (c.command == NLH_Cmd::Version)
            Put16(msg, OFS_LENGTH, 32);
        KO_LogMemorySink log;
        KO_LogSink* before = KO_SetLogSink(&log);
        two->ForgetVersionForTest();
        ASSERT_TRUE(q1->Put(&msg));
        Pump();
        KO_SetLogSink(before);
        EXPECT_NE(two->GetState(), NL_LinkHandler::OPEN);
        EXPECT_EQ(two->RemoteCount(), 0u);
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].text, "Twin link refused: the other rilk speaks another version,");
        EXPECT_EQ(log.Lines()[0].detail, c.detail);
        EXPECT_EQ(CountEvents(NL_Event::TwinVersion), 1u);
        DiagSysLog::Instance().Clear();
    }
}

TEST_F(TwinPair, HuntIsAnsweredByALaterRegistrationOrList)
{
    Open();
    Hunt(*two, "ENBG1/KKPrimaryProcess");
    Hunt(*two, "ENBG1/KKSecondaryProcess");
    Pump();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(two->HuntCount(), 2u);
    Register(*one, 0x2222, "ENBG1/KKPrimaryProcess");
    Pump();
    EXPECT_EQ(Answers(kFound, 0x2222), 1u);
    // A name registered while the link was down arrives with the list of
    // the next opening.
    one->Reset();
    two->Reset();
    Register(*one, 0x3333, "ENBG1/KKSecondaryProcess");
    Drop();
    one->Start();
    Pump();
    Advance(20);
    EXPECT_EQ(Answers(kFound, 0x3333), 1u);
    EXPECT_EQ(two->HuntCount(), 0u);
}

TEST_F(TwinPair, WatchIsAnsweredAtOnceForAnUnknownIdElseWhenTheProcessGoes)
{
    Open();
    Watch(*two, 0x4444);
    EXPECT_EQ(Answers(kGone, 0x4444), 0u);
    Drain();
    EXPECT_EQ(Answers(kGone, 0x4444), 1u);
    Register(*one, 0x5555, "ENBG1/A");
    Register(*one, 0x6666, "ENBG1/B");
    Pump();
    Watch(*two, 0x5555);
    Watch(*two, 0x6666);
    Drain();
    EXPECT_EQ(two->WatchCount(), 2u);
    for (uint32_t signal : {NLH_Sig::Deregister, NLH_Sig::ProcessEnded}) {
        OseBaseMessage* msg = Sys::AllocMsg(28, signal);
        Put32(msg, 16, signal == NLH_Sig::Deregister ? 0x5555 : 0x6666);
        one->Dispatch(&msg);
    }
    Pump();
    EXPECT_EQ(Answers(kGone, 0x5555), 1u);
    EXPECT_EQ(Answers(kGone, 0x6666), 1u);
    EXPECT_EQ(two->RemoteCount(), 0u);
}

TEST_F(TwinPair, TwentyThreeProcessesTravelInThreeLists)
{
    for (uint32_t i = 0; i < 23; ++i)
        Register(*one, 0x100 + i, "ENBG1/P" + std::to_string(i));
    Open();
    std::vector<uint16_t> lengths;
    for (const auto& s : q1->sent)
        if (s.command == NLH_Cmd::List)
            lengths.push_back(s.length);
    EXPECT_EQ(lengths, (std::vector<uint16_t>{486, 486, 171}));
    EXPECT_EQ(two->RemoteCount(), 23u);
}

TEST_F(TwinPair, KeepAliveWhileIdleAndUserDataPostponesIt)
{
    Open();
    Register(*two, self, "ENBG2/Receiver");
    Pump();
    // From one keep-alive to the next.
    uint32_t start = q1->Count(NLH_Cmd::KeepAlive);
    for (int i = 0; i < 250 && q1->Count(NLH_Cmd::KeepAlive) == start; ++i)
        Advance(1);
    start = q1->Count(NLH_Cmd::KeepAlive);
    Advance(199);
    EXPECT_EQ(q1->Count(NLH_Cmd::KeepAlive), start);
    Advance(1);
    EXPECT_EQ(q1->Count(NLH_Cmd::KeepAlive), start + 1);
    Advance(100);
    // User data restarts the 200 ms.
    OseBaseMessage* data = Sys::AllocMsg(40, kUser);
    NL_InitMsg(data, kUser, 0, 40);
    std::memcpy(reinterpret_cast<uint8_t*>(data) + 28, "body-123456", 12);
    NLH_HSRLinkHandler::SendToRemote(&data, self);
    ASSERT_EQ(data, nullptr);
    Pump();
    ASSERT_EQ(Answers(kUser, self), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lastUserBody.data())), "body-123456");
    Advance(199);
    EXPECT_EQ(q1->Count(NLH_Cmd::KeepAlive), start + 1);
    Advance(1);
    EXPECT_EQ(q1->Count(NLH_Cmd::KeepAlive), start + 2);
    // With id 0 the message is freed.
    OseBaseMessage* nowhere = Sys::AllocMsg(40, kUser);
    NLH_HSRLinkHandler::SendToRemote(&nowhere, 0);
    EXPECT_EQ(nowhere, nullptr);
    Pump();
    EXPECT_EQ(Answers(kUser, self), 1u);
}

TEST_F(TwinPair, WatchdogAnswersTheWatchesAndWaitsForTheNextOpen)
{
    Register(*one, 0x5151, "ENBG1/A");
    Open();
    Watch(*two, 0x5151);
    Drain();
    EXPECT_EQ(two->WatchCount(), 1u);
    // The last message from instance 1, then silence.
    Register(*one, 0x5252, "ENBG1/B");
    Pump();
    Advance(299, false);
    EXPECT_EQ(CountEvents(NL_Event::TwinWatchdog), 0u);
    Advance(1, false);
    EXPECT_EQ(CountEvents(NL_Event::TwinWatchdog), 1u);
    EXPECT_EQ(two->GetState(), NL_LinkHandler::CLOSED);
    EXPECT_EQ(Answers(kGone, 0x5151), 1u);
    EXPECT_EQ(two->RemoteCount(), 0u);
    // Instance 1 comes back and opens anew.
    Drop();
    one = std::make_unique<NLH_HSRLinkHandler>(1, self, q1 = new ScriptQueue(NLH_HSRLinkQueue::POOL_ELEMENTS, to2));
    Open();
}

// Instance 2's watchdog takes instance 1 for silent only when nothing of it
// reached this end in the period: a stall of instance 2's own process
// (stopped, or not scheduled) fires the watchdog before the pipe is read,
// and what instance 1 sent meanwhile still waits there. Whatever the stall's
// length, a keep-alive waiting keeps the link; a silent instance 1 loses it.
TEST_F(TwinPair, TheWatchdogCountsWhatInstance1SentThoughNotYetRead)
{
    for (uint64_t stallMs : {100, 300, 450, 600, 1000, 3000}) {
        for (const bool twinSentMeanwhile : {true, false}) {
            SCOPED_TRACE(std::to_string(stallMs) + " ms, " + (twinSentMeanwhile ? "a keep-alive waits" : "silent"));
            DiagSysLog::Instance().Clear();
            Drop();
            one = std::make_unique<NLH_HSRLinkHandler>(1, self, q1 = new ScriptQueue(NLH_HSRLinkQueue::POOL_ELEMENTS, to2));
            two = std::make_unique<NLH_HSRLinkHandler>(2, self, q2 = new ScriptQueue(NLH_HSRLinkQueue::POOL_ELEMENTS, to1));
            q2->inbound = &to2;
            Open();
            Pump();
            // Instance 2's process stands still: the clock runs on and
            // instance 1 sends (or not); then every due timer fires before
            // the pipe is read.
            if (twinSentMeanwhile) {
                Register(*one, 0x5353, "ENBG1/C");
                Drain();
            } else {
                one->Reset();
                Drop();
            }
            nltest::Now() += stallMs;
            Advance(1, false);
            EXPECT_EQ(two->GetState() == NL_LinkHandler::OPEN, twinSentMeanwhile || stallMs < NLH_HSRLinkHandler::WATCHDOG_MS);
            // Then what waited on the pipe is read.
            if (twinSentMeanwhile)
                Pump();
            else
                Drop();
            Advance(NLH_HSRLinkHandler::WATCHDOG_MS, twinSentMeanwhile);
            if (!twinSentMeanwhile)
                Drop();
            EXPECT_EQ(two->GetState() == NL_LinkHandler::OPEN, twinSentMeanwhile);
            EXPECT_EQ(CountEvents(NL_Event::TwinWatchdog), twinSentMeanwhile ? 0u : 1u);
        }
    }
}

TEST_F(TwinPair, BadMessagesFromTheOtherInstanceAreDroppedAndTheLinkStays)
{
    Register(*two, self, "ENBG2/Receiver");
    Open();
    auto make = [](uint16_t command, uint16_t length) {
        OseBaseMessage* msg = Sys::AllocMsg(length, 0);
        NL_InitMsg(msg, 0, command, length);
        return msg;
    };
    struct Case { const char* what; OseBaseMessage* msg; };
    std::vector<Case> cases;
    {
        OseBaseMessage* m = make(NLH_Cmd::List, 36);
        cases.push_back({"list of 0 entries", m});
        m = make(NLH_Cmd::List, 36 + 45 * 11);
        Put32(m, 28, 11);
        cases.push_back({"list of 11 entries", m});
        m = make(NLH_Cmd::List, 36 + 45);
        Put32(m, 28, 2);
        cases.push_back({"list shorter than its count", m});
        m = make(NLH_Cmd::Registered, 60);
        Put32(m, 16, 9);
        cases.push_back({"registration shorter than 69", m});
        m = make(NLH_Cmd::Registered, 69);
        Put32(m, 16, 9);
        std::memset(reinterpret_cast<uint8_t*>(m) + 28, 'x', 41);
        cases.push_back({"name without terminator", m});
        m = make(CMD_DATA, 40);
        Put32(m, 16, 0);
        cases.push_back({"message for id 0", m});
        m = make(CMD_DATA, 40);
        Put32(m, 16, 0x9999);
        cases.push_back({"message for a task not of this instance", m});
        m = make(140, 28);
        cases.push_back({"unknown command", m});
    }
    uint32_t expected = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbered as instance 1 numbers its messages.
        ASSERT_TRUE(q1->Put(&c.msg));
        Pump();
        EXPECT_EQ(CountEvents(NL_Event::BadMessage), ++expected);
        EXPECT_EQ(two->GetState(), NL_LinkHandler::OPEN);
        EXPECT_EQ(one->GetState(), NL_LinkHandler::OPEN);
        Advance(10);
    }
    EXPECT_EQ(two->RemoteCount(), 0u);
    EXPECT_TRUE(answers.empty());
}

// The tasks of a busy instance hand the link task more messages at once
// than the window holds, and the acknowledgements of the other instance
// wait in the link task's queue behind them: the messages beyond the window
// wait, in order, and the link stays. Only a backlog past its bound drops
// the link, with WARN 80012.
TEST_F(TwinPair, ABurstBeyondTheWindowWaitsForTheAcknowledgements)
{
    Register(*two, self, "ENBG2/Receiver");
    Open();
    const uint32_t opens = q1->Count(CMD_OPEN);
    struct Case
    {
        const char* what;
        uint32_t burst;
        bool kept;
    };
    const Case cases[] = {
        {"a burst of 200", 200, true},
        {"a burst that fills the window and the backlog", 13 + NLH_HSRLinkHandler::BACKLOG_LIMIT, true},
        {"one more than that", 13 + NLH_HSRLinkHandler::BACKLOG_LIMIT + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        userNumbers.clear();
        for (uint32_t i = 0; i < c.burst; ++i)
            SendNumbered(self, i);
        Drain(); // the whole burst reaches instance 1 before any acknowledgement
        if (c.kept) {
            EXPECT_EQ(one->BacklogCount(), c.burst - 13);
            Pump();
            Advance(20);
            EXPECT_EQ(CountEvents(NL_Event::TwinRefused), 0u);
            EXPECT_EQ(userNumbers, Numbers(c.burst));
            EXPECT_EQ(one->BacklogCount(), 0u);
            EXPECT_EQ(q1->Count(CMD_OPEN), opens);
            EXPECT_EQ(one->GetState(), NL_LinkHandler::OPEN);
            EXPECT_EQ(two->GetState(), NL_LinkHandler::OPEN);
        } else {
            EXPECT_EQ(CountEvents(NL_Event::TwinRefused), 1u);
            EXPECT_EQ(one->BacklogCount(), 0u);
            EXPECT_NE(one->GetState(), NL_LinkHandler::OPEN);
            // Instance 1 opens anew.
            Pump();
            Advance(20);
            EXPECT_EQ(q1->Count(CMD_OPEN), opens + 1);
            EXPECT_EQ(one->GetState(), NL_LinkHandler::OPEN);
        }
    }
}

// Instance 2 does not run for 250 ms (a loaded machine; its watchdog is
// 300 ms): instance 1 resends as negotiated, keeps the link through the
// silence, and the message arrives once. Silent for LOSS_MS, the link is
// lost with WARN 80014 and instance 1 opens it again.
TEST_F(TwinPair, TheOtherInstanceSlowerThanTheResendsKeepsTheLinkUpToItsBound)
{
    Register(*two, self, "ENBG2/Receiver");
    Open();
    const uint32_t opens = q1->Count(CMD_OPEN);
    SendNumbered(self, 7);
    Drain();
    const uint16_t sequence = q1->GetLastSent();
    Advance(250, false);
    EXPECT_EQ(q1->SendsOf(CMD_DATA, sequence), 3u); // sent, then resent twice
    EXPECT_EQ(one->GetState(), NL_LinkHandler::OPEN);
    Pump();
    Advance(20);
    EXPECT_EQ(userNumbers, std::vector<uint32_t>{7});
    EXPECT_EQ(q1->Count(CMD_OPEN), opens);
    EXPECT_EQ(CountEvents(NL_Event::TwinLost), 0u);
    EXPECT_EQ(CountEvents(NL_Event::TwinResync), 0u);
    EXPECT_EQ(one->GetState(), NL_LinkHandler::OPEN);
    EXPECT_EQ(two->GetState(), NL_LinkHandler::OPEN);

    SendNumbered(self, 8);
    Drain();
    Advance(NLH_HSRLinkHandler::LOSS_MS - 1, false);
    EXPECT_EQ(CountEvents(NL_Event::TwinLost), 0u);
    EXPECT_EQ(one->GetState(), NL_LinkHandler::OPEN);
    Advance(NLH_HSRLinkHandler::OPEN_RESEND_MS, false);
    EXPECT_EQ(CountEvents(NL_Event::TwinLost), 1u);
    EXPECT_EQ(q1->Count(CMD_OPEN), opens + 1);
}

// Instance 1 starts before instance 2 and tries the open again and again
// until instance 2 answers. Each loss of the link is logged once (WARN
// 80014): the tries that follow it are not, until the link has opened.
TEST_F(TwinPair, ALossIsLoggedOnceNotAtEveryTryToOpenAgain)
{
    Register(*two, self, "ENBG2/Receiver");
    one->Start();
    Advance(2000, false); // instance 2 has not started: nothing reaches it
    EXPECT_GE(q1->Count(CMD_OPEN), 10u);
    EXPECT_EQ(CountEvents(NL_Event::TwinLost), 1u);
    Drop(); // the tries went to no process
    Advance(100);
    ASSERT_EQ(one->GetState(), NL_LinkHandler::OPEN);
    ASSERT_EQ(two->GetState(), NL_LinkHandler::OPEN);

    for (uint32_t loss = 2; loss <= 3; ++loss) {
        SCOPED_TRACE("loss " + std::to_string(loss));
        SendNumbered(self, loss);
        Drain();
        const uint32_t opens = q1->Count(CMD_OPEN);
        Advance(NLH_HSRLinkHandler::LOSS_MS + 1000, false); // instance 2 stands still
        EXPECT_GE(q1->Count(CMD_OPEN), opens + 10);
        EXPECT_EQ(CountEvents(NL_Event::TwinLost), loss);
        Drop();
        Advance(100);
        ASSERT_EQ(one->GetState(), NL_LinkHandler::OPEN);
    }
}

TEST_F(TwinPair, AFullHuntListDropsTheHunt)
{
    for (uint32_t i = 0; i < NLH_HSRLinkHandler::HUNT_POOL - 1; ++i)
        Hunt(*two, "ENBG1/Absent");
    EXPECT_EQ(two->HuntCount(), NLH_HSRLinkHandler::HUNT_POOL - 1);
    EXPECT_EQ(CountEvents(NL_Event::BadMessage), 0u);
    Hunt(*two, "ENBG1/Absent");
    EXPECT_EQ(CountEvents(NL_Event::BadMessage), 1u);
    EXPECT_EQ(two->HuntCount(), NLH_HSRLinkHandler::HUNT_POOL - 1);
}

} // namespace

namespace {

TEST(NLHProcessName, TheDigitOfTheInstanceMeantReplacesTheStar)
{
    char name[NLH_ProcessName::MAX_LENGTH + 1];
    ASSERT_TRUE(NLH_ProcessName::Resolve(NLH_ProcessName::KovaProto, 2, name));
    EXPECT_STREQ(name, "ENBG2/KKKovaProtoProcess");
    ASSERT_TRUE(NLH_ProcessName::Resolve(NLH_ProcessName::MasterControl, 1, name));
    EXPECT_STREQ(name, "ENBG1/MCMasterControlProcess");
    EXPECT_TRUE(NLH_ProcessName::Resolve(std::string(40, 'x').c_str(), 1, name));
    EXPECT_FALSE(NLH_ProcessName::Resolve(std::string(41, 'x').c_str(), 1, name));
}

} // namespace
