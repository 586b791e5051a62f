// The acknowledged link: two handlers in this process over a scripted
// carrier (a list of copies the test can drop, repeat and reorder), with the
// timer manager's clock driven by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "DiagSysLog.h"
#include "NL_LinkTestSupport.h"
#include "NL_LinkHandler.h"
#include "NL_LinkMsg.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_ThreadQueue.h"
#include "WB_WinTimerManager.h"

using namespace NL_LinkMsg;

namespace {

using nltest::Carry;
using nltest::CountEvents;
using nltest::ScriptQueue;

constexpr uint32_t kUserSignal = 4711;
constexpr uint32_t kPayloadSize = 32; // the link fields and a u32 counter at 28

// Records what the link reports through its callbacks, so that a test can compare lists and
// counters afterwards. Each callback that gets a message has to dispose of it: most free it here,
// while DoRejected counts it and leaves the rest to the base class.
class TestHandler : public NL_LinkHandler
{
public:
    // In the initializers "queue" is the parameter, so the base class gets the pointer before the
    // member of the same name is set.
    TestHandler(ScriptQueue* queue, uint16_t linkId) : NL_LinkHandler(queue, linkId), queue(queue) {}
    void DoData(OseBaseMessage** msg) override
    {
        uint32_t value = 0;
        std::memcpy(&value, reinterpret_cast<uint8_t*>(*msg) + 28, 4);
        delivered.push_back(value);
        Sys::FreeMsg(msg);
    }
    void DoOpened(OseBaseMessage** msg) override
    {
        ++opened;
        Sys::FreeMsg(msg);
    }
    // Kept as 1 for a close asked for at this end and 0 for one by the partner; after a closes, a
    // holds {1} and b holds {0}.
    void DoLinkState(bool closedByUs) override { linkStates.push_back(closedByUs ? 1 : 0); }
    void DoLinkLost(OseBaseMessage** msg) override
    {
        ++lost;
        Sys::FreeMsg(msg);
    }
    void DoRejected(OseBaseMessage** msg) override
    {
        ++rejected;
        NL_LinkHandler::DoRejected(msg);
    }
    // The flag is true at the end that started the resync and false at the partner's end.
    void DoResync(bool startedHere, OseBaseMessage** msg) override
    {
        resyncs.push_back(startedHere);
        Sys::FreeMsg(msg);
    }
    // The same queue the base class works with, kept in its own type for the checks and for
    // finding the owner of a timer. After SetQueue has accepted another queue, the test must
    // update this pointer itself.
    ScriptQueue* queue;
    std::vector<uint32_t> delivered;
    std::vector<int> linkStates;
    std::vector<bool> resyncs;
    int opened = 0, lost = 0, rejected = 0;
};

// What end a proposes in its open request. With these defaults an unanswered message goes out 3
// times, once plus 2 resends, 15 ms apart.
struct OpenParams
{
    uint16_t window = 16, resendMs = 15, maxResends = 2, ackDelayMs = 7, batch = 4, tolerance = 5;
};

// Builds the local order to open, to be handed to HandleMessage. The same command arriving from
// the partner through HandleReceived is refused as a bad message.
OseBaseMessage* OpenRequest(const OpenParams& p)
{
    OseBaseMessage* msg = NL_AllocLinkMsg(0, CMD_OPEN_REQUEST, OPEN_SIZE);
    Put16(msg, OFS_WINDOW, p.window);
    Put16(msg, OFS_RESEND_MS, p.resendMs);
    Put16(msg, OFS_MAX_RESENDS, p.maxResends);
    Put16(msg, OFS_ACK_DELAY_MS, p.ackDelayMs);
    Put16(msg, OFS_ACK_BATCH, p.batch);
    Put16(msg, OFS_TOLERANCE, p.tolerance);
    return msg;
}

// Joins two handlers crosswise: what a sends waits in toB until it is carried to b, and what b
// sends waits in toA. Carrying and the clock are separate steps, so a test can let timers run
// while messages stand still, or deliver messages without any time passing.
class LinkPair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WB_WinTimerManager::SetClock(&nltest::DrivenClock);
        DiagSysLog::Instance().Clear();
    }
    void TearDown() override
    {
        // The handlers go first, so that whatever they still send or post while being destroyed is
        // freed by the lines after them.
        a.reset();
        b.reset();
        nltest::FreeAll(toB);
        nltest::FreeAll(toA);
        nltest::TakePosted([](OseBaseMessage* msg) { Sys::FreeMsg(&msg); });
        WB_WinTimerManager::SetClock(nullptr);
    }

    // The pool sizes bound the windows: the window is the smaller of the one asked and pool - 1,
    // and one less than that may be unacknowledged. The two link ids must agree, or b refuses the
    // open.
    void Make(uint32_t poolA, uint32_t poolB, uint16_t idA = 9, uint16_t idB = 9)
    {
        a = std::make_unique<TestHandler>(new ScriptQueue(poolA, toB), idA);
        b = std::make_unique<TestHandler>(new ScriptQueue(poolB, toA), idB);
    }

    // Carries everything on the carrier until it is quiet.
    void Pump()
    {
        // Loops because each delivery can put an answer on the other list. The clock does not move
        // here, so an acknowledgement that waits for its delay needs Advance and then another
        // Pump.
        while (!toA.empty() || !toB.empty()) {
            Carry(toB, *b);
            Carry(toA, *a);
        }
    }
    static void Drop(std::deque<OseBaseMessage*>& list) { nltest::FreeAll(list); }

    // Moves the clock on and hands the expiries to their handlers.
    void Advance(uint32_t ms)
    {
        // Goes one millisecond at a time, so that a timer started while handling an expiry can
        // itself expire within the same call. Nothing is carried: what the handlers send stays on
        // the lists.
        for (uint32_t i = 0; i < ms; ++i) {
            nltest::Tick();
            nltest::TakePosted([this](OseBaseMessage* msg) {
                // An expiry that is not a's is taken to be b's, so b must exist whenever one can
                // arrive.
                TestHandler* owner = a && a->queue->OwnsTimer(msg) ? a.get() : b.get();
                owner->HandleMessage(&msg);
            });
        }
    }

    void Open(const OpenParams& p)
    {
        OseBaseMessage* request = OpenRequest(p);
        a->HandleMessage(&request);
        Pump();
        // Longer than the default acknowledgement delay (7 ms) and resend time (15 ms), so what
        // the opening left to a timer is sent and the second Pump delivers it.
        Advance(20);
        Pump();
        ASSERT_EQ(a->GetState(), NL_LinkHandler::OPEN);
        ASSERT_EQ(b->GetState(), NL_LinkHandler::OPEN);
    }

    // Hands over the local command CMD_SEND; the link numbers the message and sends it as
    // CMD_DATA. Beyond the window it ends in DoRejected instead.
    void Send(TestHandler& from, uint32_t value)
    {
        OseBaseMessage* msg = NL_AllocLinkMsg(kUserSignal, CMD_SEND, kPayloadSize);
        std::memcpy(reinterpret_cast<uint8_t*>(msg) + 28, &value, 4);
        from.HandleMessage(&msg);
    }

    std::deque<OseBaseMessage*> toA, toB;
    std::unique_ptr<TestHandler> a, b;
};

TEST_F(LinkPair, WindowAllowsOneLessThanNegotiatedAndRefusesTheNext)
{
    Make(16, 16);
    OpenParams p;
    p.window = 8;
    Open(p);
    // The window is min(8, 16 - 1) = 8, so 7 may be pending: values 0 to 6 go out and value 7 is
    // rejected.
    for (uint32_t i = 0; i < 8; ++i)
        Send(*a, i);
    EXPECT_EQ(a->queue->PendingCount(), 7u);
    EXPECT_EQ(a->rejected, 1);
    EXPECT_EQ(toB.size(), 7u);
    Pump();
    // More than the 7 ms acknowledgement delay and less than the 15 ms resend time, so messages
    // short of a full batch are acknowledged without a resend.
    Advance(10);
    Pump();
    EXPECT_EQ(b->delivered, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(a->queue->PendingCount(), 0u);
}

TEST_F(LinkPair, NegotiatedWindowAndBatch)
{
    // window asked, pool elements, negotiated window less 1, batch used
    struct Case { uint16_t window; uint32_t pool; uint16_t allowed; uint16_t batch; };
    // The last case is bounded by the pool: min(16, 15 - 1) = 14, less 1 is 13. The batches fit
    // the smaller of the 4 asked and the window less 4: 0, 4, 2 and 4.
    for (const Case& c : {Case{4, 16, 3, 0}, Case{8, 16, 7, 4}, Case{6, 16, 5, 2}, Case{16, 15, 13, 4}}) {
        SCOPED_TRACE(c.window);
        Make(c.pool, 16);
        OpenParams p;
        p.window = c.window;
        Open(p);
        EXPECT_EQ(a->queue->GetWindow(), c.allowed);
        EXPECT_EQ(b->queue->GetBatch(), c.batch);
        // With batch 0 every received message is acknowledged at once.
        Send(*a, 1);
        // One step instead of Pump, so that an immediate acknowledgement is still on toA to be
        // looked at.
        Carry(toB, *b);
        bool ackedAtOnce = !toA.empty() && Command(toA.front()) == CMD_ACK;
        EXPECT_EQ(ackedAtOnce, c.batch == 0);
        Advance(10);
        Pump();
        EXPECT_EQ(a->queue->PendingCount(), 0u);
        a.reset();
        b.reset();
    }
}

TEST_F(LinkPair, RepeatedDataIsAcknowledgedAgainNotDelivered)
{
    Make(16, 16);
    OpenParams p;
    // A window of 4 brings the batch down to 0, so b acknowledges without waiting for the clock.
    p.window = 4;
    Open(p);
    Send(*a, 7);
    // Copied before Carry takes the original off the list.
    OseBaseMessage* repeat = Copy(toB.front());
    Carry(toB, *b);
    EXPECT_EQ(toA.size(), 1u);
    b->HandleReceived(&repeat);
    ASSERT_EQ(toA.size(), 2u);
    // The repeat must be acknowledged too: had the first acknowledgement been lost, a would
    // otherwise go on resending until it gave up the link.
    EXPECT_EQ(Command(toA.back()), CMD_ACK);
    EXPECT_EQ(Ack(toA.back()), a->queue->GetLastSent());
    EXPECT_EQ(b->delivered, std::vector<uint32_t>{7});
    Pump();
}

TEST_F(LinkPair, LateAcknowledgementWithinToleranceIsIgnoredBeyondItResyncs)
{
    Make(16, 16);
    OpenParams p;
    p.tolerance = 5;
    Open(p);
    for (uint32_t i = 0; i < 10; ++i)
        Send(*a, i);
    Pump();
    Advance(10);
    Pump();
    uint16_t last = a->queue->GetLastAcked();
    ASSERT_EQ(last, a->queue->GetLastSent());
    // Late acknowledgements count while something is pending.
    Send(*a, 10);
    // The message leaves the carrier but stays pending in a's queue, and toB is empty, so what
    // appears there later was caused by the acknowledgements below.
    Drop(toB);
    // With a tolerance of 5, an acknowledgement 3 behind the last one is ignored and one 6 behind
    // starts a resync. The cast keeps the subtraction within 16 bits, as sequence numbers wrap.
    for (uint16_t behind : {3, 6}) {
        OseBaseMessage* ack = NL_AllocLinkMsg(0, CMD_ACK, CONTROL_SIZE);
        Put16(ack, OFS_ACK, static_cast<uint16_t>(last - behind));
        a->HandleReceived(&ack);
        if (behind == 3) {
            EXPECT_EQ(CountEvents(NL_Event::AckTooLate), 0u);
            EXPECT_EQ(a->GetState(), NL_LinkHandler::OPEN);
            EXPECT_TRUE(toB.empty());
        }
    }
    EXPECT_EQ(CountEvents(NL_Event::AckTooLate), 1u);
    EXPECT_EQ(CountEvents(NL_Event::AckFailOpen), 1u);
    EXPECT_EQ(a->GetState(), NL_LinkHandler::RESYNCING);
    ASSERT_EQ(toB.size(), 1u);
    EXPECT_EQ(Command(toB.front()), CMD_RESYNC);
    EXPECT_EQ(a->resyncs, std::vector<bool>{true});
    // The resync completes, and data flows again in order.
    Pump();
    Advance(10);
    Pump();
    EXPECT_EQ(a->GetState(), NL_LinkHandler::OPEN);
    EXPECT_EQ(b->GetState(), NL_LinkHandler::OPEN);
    EXPECT_EQ(b->resyncs, std::vector<bool>{false});
    Send(*a, 99);
    Send(*b, 98);
    Pump();
    EXPECT_EQ(b->delivered.back(), 99u);
    EXPECT_EQ(a->delivered, std::vector<uint32_t>{98});
}

TEST_F(LinkPair, ExhaustedResendsLoseTheLink)
{
    Make(16, 16);
    OpenParams p;
    p.maxResends = 3;
    Open(p);
    Send(*a, 1);
    uint16_t sequence = a->queue->GetLastSent();
    // Each round discards what was sent and waits one resend time, so b never answers. The limit
    // of 10 rounds ends the loop if the loss is not reported.
    for (int i = 0; i < 10 && a->lost == 0; ++i) {
        Drop(toB);
        Advance(15);
    }
    Drop(toB);
    // The first send plus the 3 resends.
    EXPECT_EQ(a->queue->SendsOf(CMD_DATA, sequence), 4u);
    EXPECT_EQ(a->lost, 1);
    // The partner stays silent, and nothing more is sent.
    Advance(100);
    EXPECT_TRUE(toB.empty());
}

TEST_F(LinkPair, SequenceNumbersWrapAndStayInOrder)
{
    Make(16, 16);
    OpenParams p;
    p.window = 4; // every message acknowledged at once
    Open(p);
    // More messages than there are 16-bit numbers, so the numbering wraps whatever number it
    // starts from.
    constexpr uint32_t count = 0x10000 + 40;
    for (uint32_t i = 0; i < count; ++i) {
        Send(*a, i);
        Pump();
    }
    ASSERT_EQ(b->delivered.size(), count);
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(b->delivered[i], i);
    EXPECT_EQ(a->queue->PendingCount(), 0u);
    EXPECT_EQ(a->GetState(), NL_LinkHandler::OPEN);
    EXPECT_EQ(CountEvents(NL_Event::AckTooLate) + CountEvents(NL_Event::AckNoPending), 0u);
}

TEST_F(LinkPair, LossyCarrierDeliversEveryMessageOnceInOrder)
{
    Make(16, 16);
    OpenParams p;
    // Plenty of resends, so that a run of dropped messages does not count as a lost link.
    p.maxResends = 60;
    Open(p);
    // A fixed seed makes a run repeatable.
    std::mt19937 random(29);
    std::uniform_int_distribution<int> percent(0, 99);
    // Of 100 rolls, 0 to 19 drop the message, 20 to 24 double it and the rest pass it on
    // unchanged.
    auto shake = [&](std::deque<OseBaseMessage*>& list) {
        std::deque<OseBaseMessage*> out;
        for (OseBaseMessage* msg : list) {
            int roll = percent(random);
            if (roll < 20) {
                Sys::FreeMsg(&msg);
                continue;
            }
            if (roll < 25)
                out.push_back(Copy(msg));
            out.push_back(msg);
        }
        // Swapping with the next neighbour while walking forward can carry one message back by
        // several places.
        for (size_t i = 1; i < out.size(); ++i)
            if (percent(random) < 15)
                std::swap(out[i - 1], out[i]);
        list = std::move(out);
    };
    constexpr uint32_t count = 1000;
    uint32_t next = 0;
    // Ends when both directions have delivered all; the bound on rounds keeps a stalled link from
    // hanging the test.
    for (int round = 0; round < 100000 && a->delivered.size() + b->delivered.size() < 2 * count; ++round) {
        // Sends only while both ends have room, so nothing is rejected and both directions carry
        // the same counters.
        while (next < count && a->queue->PendingCount() < a->queue->GetWindow() &&
               b->queue->PendingCount() < b->queue->GetWindow()) {
            Send(*a, next);
            Send(*b, next);
            ++next;
        }
        shake(toB);
        shake(toA);
        Carry(toB, *b);
        Carry(toA, *a);
        // The 7 ms acknowledgement delay spans three rounds and the 15 ms resend time five, so
        // resends mix with late and reordered messages.
        Advance(3);
    }
    EXPECT_EQ(a->lost + b->lost, 0);
    // The sizes must hold before the loop below may index both lists.
    ASSERT_EQ(b->delivered.size(), count);
    ASSERT_EQ(a->delivered.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(b->delivered[i], i);
        ASSERT_EQ(a->delivered[i], i);
    }
}

TEST_F(LinkPair, DifferentWindowsEachSideKeepsItsOwn)
{
    Make(16, 6); // bounds 15 and 5
    OpenParams p;
    p.window = 16;
    Open(p);
    EXPECT_EQ(a->queue->GetWindow(), 14);
    EXPECT_EQ(b->queue->GetWindow(), 4);
    // Nothing is carried in between, so no acknowledgement frees a place: a has room for 14 and
    // takes all 10, b has room for 4 and rejects 6.
    for (uint32_t i = 0; i < 10; ++i) {
        Send(*a, i);
        Send(*b, i);
    }
    EXPECT_EQ(b->rejected, 6);
    Pump();
    Advance(10);
    Pump();
    EXPECT_EQ(b->delivered.size(), 10u);
    EXPECT_EQ(a->delivered.size(), 4u);
}

TEST_F(LinkPair, CloseLocallyAndByThePartner)
{
    Make(16, 16);
    Open(OpenParams{});
    OseBaseMessage* close = NL_AllocLinkMsg(0, CMD_CLOSE_REQUEST, CONTROL_SIZE);
    a->HandleMessage(&close);
    EXPECT_EQ(a->GetState(), NL_LinkHandler::CLOSING);
    Pump();
    EXPECT_EQ(a->GetState(), NL_LinkHandler::CLOSED);
    EXPECT_EQ(b->GetState(), NL_LinkHandler::CLOSED);
    EXPECT_EQ(a->linkStates, std::vector<int>{1});
    EXPECT_EQ(b->linkStates, std::vector<int>{0});
    // Over three resend times: a timer left running after the close would show up on the carrier.
    Advance(50);
    EXPECT_TRUE(toA.empty() && toB.empty());
}

TEST_F(LinkPair, OpenWithAnotherLinkIdIsRefused)
{
    Make(16, 16, 9, 10);
    OseBaseMessage* request = OpenRequest(OpenParams{});
    a->HandleMessage(&request);
    Carry(toB, *b);
    EXPECT_EQ(CountEvents(NL_Event::LinkIdMismatch), 1u);
    EXPECT_EQ(b->GetState(), NL_LinkHandler::CLOSED);
    EXPECT_TRUE(toA.empty());
}

TEST_F(LinkPair, PartnerReopensWhileClosingOrResyncing)
{
    for (uint32_t state : {NL_LinkHandler::CLOSING, NL_LinkHandler::RESYNCING}) {
        SCOPED_TRACE(state);
        Make(16, 16);
        Open(OpenParams{});
        if (state == NL_LinkHandler::CLOSING) {
            OseBaseMessage* close = NL_AllocLinkMsg(0, CMD_CLOSE_REQUEST, CONTROL_SIZE);
            b->HandleMessage(&close);
        } else {
            // An acknowledgement counts only while something is pending, so b sends a message that
            // is lost on the way. The number 0x7000 is meant to lie beyond the tolerance, which
            // the state check below confirms.
            Send(*b, 1);
            Drop(toA);
            OseBaseMessage* ack = NL_AllocLinkMsg(0, CMD_ACK, CONTROL_SIZE);
            Put16(ack, OFS_ACK, 0x7000);
            b->HandleReceived(&ack);
        }
        ASSERT_EQ(b->GetState(), state);
        // What b sent about its close or resync never arrives, as the old a is gone.
        Drop(toA);
        // a has restarted: a new handler opens again.
        a = std::make_unique<TestHandler>(new ScriptQueue(16, toB), 9);
        OseBaseMessage* request = OpenRequest(OpenParams{});
        a->HandleMessage(&request);
        Pump();
        Advance(10);
        Pump();
        EXPECT_EQ(CountEvents(NL_Event::DataNotOpen), 1u);
        EXPECT_EQ(a->GetState(), NL_LinkHandler::OPEN);
        EXPECT_EQ(b->GetState(), NL_LinkHandler::OPEN);
        Send(*a, 5);
        Pump();
        EXPECT_EQ(b->delivered, std::vector<uint32_t>{5});
        a.reset();
        b.reset();
        // The DataNotOpen count above is exact, so the log must be empty before the second state
        // is tried.
        DiagSysLog::Instance().Clear();
    }
}

TEST_F(LinkPair, MalformedMessagesAreDroppedAndTheLinkStays)
{
    Make(16, 16);
    Open(OpenParams{});
    // "block" is the size allocated and "length" the size the message claims; the two differ where
    // the claim itself is under test.
    struct Case { const char* what; uint32_t block; uint16_t command; uint16_t length; uint32_t signal = kUserSignal; };
    const Case cases[] = {
        {"shorter than 28", 20, CMD_DATA, 20},
        {"length beyond the block", 28, CMD_DATA, 40},
        {"length below 28", 32, CMD_DATA, 24},
        {"open shorter than 42", 40, CMD_OPEN, 40},
        {"user command from the partner", 28, CMD_SEND, 28},
        {"open request from the partner", 42, CMD_OPEN_REQUEST, 42},
        {"close request from the partner", 28, CMD_CLOSE_REQUEST, 28},
        {"unknown command", 28, 9, 28},
        {"a timer's signal and size from the partner", 36, 9, 36, SysSig::TimerExpiry},
    };
    uint32_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OseBaseMessage* msg = Sys::AllocMsg(c.block, c.signal);
        // A block below 28 bytes has no room for the link fields, so they are left unwritten.
        if (c.block >= 28) {
            Put16(msg, OFS_COMMAND, c.command);
            Put16(msg, OFS_LENGTH, c.length);
            // Carries the number b expects next, so the message is judged by its form and not
            // taken for a repeat or a gap.
            Put16(msg, OFS_SEQUENCE, static_cast<uint16_t>(b->GetLastReceived() + 1));
        }
        b->HandleReceived(&msg);
        EXPECT_EQ(CountEvents(NL_Event::BadMessage), ++expected);
        EXPECT_EQ(b->GetState(), NL_LinkHandler::OPEN);
        EXPECT_TRUE(b->delivered.empty());
    }
    // This message bears the number the refused ones used; its delivery shows that they did not
    // advance b's count.
    Send(*a, 3);
    Pump();
    EXPECT_EQ(b->delivered, std::vector<uint32_t>{3});
}

} // namespace

namespace {

TEST_F(LinkPair, TheQueueIsReplacedOnlyWhileClosed)
{
    Make(16, 16);
    Open(OpenParams{});
    auto* spare = new ScriptQueue(6, toB);
    // A refused queue stays with the caller, which offers the same one again after the Reset.
    EXPECT_FALSE(a->SetQueue(spare));
    a->Reset();
    EXPECT_EQ(a->GetState(), NL_LinkHandler::CLOSED);
    ASSERT_TRUE(a->SetQueue(spare));
    // Without this, Advance would ask the old queue whose timer has expired.
    a->queue = spare;
    Drop(toA);
    // Reset closed a without telling the partner, so b has to be closed separately before the new
    // opening.
    b->Reset();
    // The new queue's pool bounds the window of the next opening.
    Open(OpenParams{});
    // min(16, 6 - 1) = 5, less 1.
    EXPECT_EQ(a->queue->GetWindow(), 4);
}

} // namespace
