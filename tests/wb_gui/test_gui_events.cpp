// The custom events of the GUI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "DTS_TagGroup.h"
#include "EV_Context.h"
#include "EV_Events.h"
#include "KOC_ConfigManagerTask.h"
#include "OseBaseMessage.h"

namespace {

TEST(GuiEvents, LedStateBitsNameTheLeds)
{
    struct Case
    {
        uint32_t state;
        bool primary, secondary, redundant, mono;
    };
    // 0xC4 sets bits 2, 6 and 7, which between them give primary, redundant and mono; 0x20 is bit
    // 5, the secondary. 0x3B is bit 5 plus the four bits without an LED, so it reads like 0x20.
    // 0x1C4 adds bit 8 to 0xC4 and changes nothing.
    const Case cases[] = {
        {0xC4, true, false, true, true},
        {0x20, false, true, false, false},
        {0x3B, false, true, false, false},   // bits 0, 1, 3, 4 name no LED
        {0x1C4, true, false, true, true},    // only the low byte counts
        {0xFFFFFF00, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EV_RilkLed led(2, c.state);
        EXPECT_EQ(led.type(), QEvent::User);
        EXPECT_EQ(led.GetEventNumber(), 11);
        EXPECT_EQ(led.GetBgNumber(), 2u);
        EXPECT_EQ(led.IsPrimary(), c.primary);
        EXPECT_EQ(led.IsSecondary(), c.secondary);
        EXPECT_EQ(led.IsRedundant(), c.redundant);
        EXPECT_EQ(led.IsMono(), c.mono);
    }
}

// A token-times report: head, then minimum, maximum and mean.
std::unique_ptr<uint8_t[]> Report(uint32_t length, uint32_t minimum, uint32_t maximum,
                                  uint32_t mean)
{
    // 28 bytes are a head of 16 and three 32-bit times. The block has this size whatever `length`
    // says, so a test can claim a shorter report without anything being read out of bounds.
    auto block = std::make_unique<uint8_t[]>(28);
    OseBaseMessage head{142161, 1, 2, length};
    memcpy(block.get(), &head, sizeof head);
    uint32_t times[3] = {minimum, maximum, mean};
    memcpy(block.get() + 16, times, sizeof times);
    return block;
}

TEST(GuiEvents, TokenTimesOutliveTheirReport)
{
    auto report = Report(28, 12, 345, 67);
    EV_RilkTokenTimes times(1, reinterpret_cast<const OseBaseMessage*>(report.get()));
    // The report is freed before the first getter is called, so the event must have copied the
    // three times while it was constructed.
    report.reset();
    EXPECT_EQ(times.GetEventNumber(), 10);
    EXPECT_EQ(times.GetBgNumber(), 1u);
    EXPECT_EQ(times.GetMinimum(), 12u);
    EXPECT_EQ(times.GetMaximum(), 345u);
    EXPECT_EQ(times.GetMean(), 67u);
}

TEST(GuiEvents, TokenTimesOfAShortOrMissingReportAreZero)
{
    // A length of 20 covers the head and the minimum, yet the minimum reads 0 too: a report counts
    // as a whole or not at all. The times are present in memory, so the zeros come from heeding
    // the length field.
    auto report = Report(20, 12, 345, 67);
    EV_RilkTokenTimes shortReport(2, reinterpret_cast<const OseBaseMessage*>(report.get()));
    EV_RilkTokenTimes none(2, nullptr);
    for (const EV_RilkTokenTimes* times : {&shortReport, &none}) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(times->GetTime(i), 0u);
    }
}

TEST(GuiEvents, FeedbackCarriesNumberValueAndText)
{
    EV_Feedback feedback(7, 5, "Testmode");
    EXPECT_EQ(feedback.type(), QEvent::User);
    EXPECT_EQ(feedback.GetEventNumber(), 7);
    EXPECT_EQ(feedback.GetValue(), 5);
    EXPECT_EQ(feedback.GetText(), "Testmode");
}

class GuiContextEvent : public testing::Test
{
protected:
    ~GuiContextEvent() override
    {
        // The tree is changed under its lock here as well.
        KOC_DataTreeGuard guard;
        delete iRoot;
    }

    DTS_TagGroup* iRoot = new DTS_TagGroup(nullptr, "Root", false);
    // Must stay below iRoot: members are initialised in the order of declaration, and AddNode
    // already uses the root.
    DTS_TagBase* iNode = AddNode();

    DTS_TagBase* AddNode()
    {
        auto* node = new DTS_TagBase(iRoot, "Res1", true);
        EXPECT_EQ(iRoot->Add(1, node), DTS_TagGroup::TAG_ADD_OK);
        return node;
    }
};

TEST_F(GuiContextEvent, AttachesItsOwnContextToTheCreatorsElementAndDetachesAtTheEnd)
{
    KOG_Context creator;
    // Enable attaches the creator's context as the first item of the node; the event's own becomes
    // the second.
    creator.Enable(iNode);
    auto event = std::make_unique<EV_Context>(12, creator);
    EXPECT_EQ(event->GetEventNumber(), 12);
    EXPECT_EQ(event->GetContext().Element(), iNode);
    ASSERT_EQ(iNode->Items().size(), 2u);
    EXPECT_EQ(iNode->Items()[1], &event->GetContext());

    // The event's context stays valid when the creator lets go first.
    creator.Disable();
    EXPECT_EQ(iNode->Items().size(), 1u);
    // Destroying the event detaches its context, which leaves the node without items.
    event.reset();
    EXPECT_TRUE(iNode->Items().empty());
}

// Runs `work` on another thread while this thread holds the data-tree lock,
// gives the other thread many chances to get through, and then, still under
// the lock, counts the items attached to `node`. The work finishes after the
// lock is let go.
size_t ItemsWhileTheTreeIsLocked(const DTS_TagBase* node, const std::function<void()>& work)
{
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    // Declared outside the locked block, because it has to be joined after the lock is let go.
    std::thread sender;
    size_t items = 0;
    {
        KOC_DataTreeGuard guard;
        sender = std::thread([&] {
            started = true;
            work();
            finished = true;
        });
        // Without this wait the items could be counted before the other thread had even begun, and
        // the test would prove nothing.
        while (!started)
            std::this_thread::yield();
        // The number of tries is bounded because work that rightly waits for the lock cannot
        // finish in here. Work that ignores the lock ends the loop early and shows in the count.
        for (int i = 0; i < 20000 && !finished; ++i)
            std::this_thread::yield();
        items = node->Items().size();
    }
    // Joining while the guard is held would be a deadlock: the work waits for the lock that this
    // thread has.
    sender.join();
    return items;
}

TEST_F(GuiContextEvent, AttachesAndDetachesOnlyUnderTheTreeLock)
{
    KOG_Context creator;
    creator.Enable(iNode);
    std::unique_ptr<EV_Context> event;

    // 1 is the creator's context alone: the event's constructor is still waiting to attach its
    // own.
    EXPECT_EQ(ItemsWhileTheTreeIsLocked(
                  iNode, [&] { event = std::make_unique<EV_Context>(12, creator); }),
              1u);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(iNode->Items().size(), 2u);

    // 2 means that the destructor has not yet detached, although it was started.
    EXPECT_EQ(ItemsWhileTheTreeIsLocked(iNode, [&] { event.reset(); }), 2u);
    EXPECT_EQ(iNode->Items().size(), 1u);
}

TEST_F(GuiContextEvent, DetachedCreatorGivesADetachedContext)
{
    // Never enabled, so it has no element to pass on to the event's context.
    KOG_Context creator;
    EV_Context event(12, creator);
    EXPECT_EQ(event.GetContext().Element(), nullptr);
}

} // namespace
