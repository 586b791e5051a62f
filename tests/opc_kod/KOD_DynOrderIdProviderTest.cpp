// The ids of the dynamic write orders: round-robin allocation over the 4000
// ids from 32768, release, the owners' links, and the count in use.
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_DynOrderIdProvider.h"
#include "KO_Log.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// These tests drive the id provider through its public calls and check the ids handed out, the
// count in use and the highest count. Each test makes its own provider, so the first id is 32769
// every time. Allocation moves on from the id given last, so a released id is reached again only
// after the round has passed the others. One test also hangs nodes into the global configuration
// tree, to follow an id to its owner's link, and takes them out again.
TEST(KOD_DynOrderIdProvider, idsGoRoundFrom32769AndAReleasedIdComesBackOnlyAfterTheWrap)
{
    KOD_DynOrderIdProvider provider;
    uint16_t id = 0;
    ASSERT_TRUE(provider.Allocate(id, 7));
    EXPECT_EQ(id, 32769);
    provider.Release(id);
    ASSERT_TRUE(provider.Allocate(id, 7));
    EXPECT_EQ(id, 32770);

    std::set<uint16_t> ids{id};
    uint16_t last = 0;
    // Runs until the provider refuses: 32771 to 36767, then 32768 and 32769. With 32770 already in
    // the set that makes 4000, and a failed insert would reveal an id given twice.
    while (provider.Allocate(last, 8)) {
        EXPECT_TRUE(ids.insert(last).second) << last;
    }
    // 32769 was free again and is reached last, after 32768 at the wrap.
    EXPECT_EQ(ids.size(), 4000u);
    EXPECT_EQ(*ids.begin(), 32768);
    EXPECT_EQ(*ids.rbegin(), 36767);
    EXPECT_EQ(provider.OrderCounter(), 4000);

    // Full: no id, and `id` untouched.
    uint16_t none = 1;
    EXPECT_FALSE(provider.Allocate(none, 9));
    EXPECT_EQ(none, 1);

    // One release is found within one round.
    provider.Release(33000);
    EXPECT_EQ(provider.OrderCounter(), 3999);
    ASSERT_TRUE(provider.Allocate(id, 9));
    EXPECT_EQ(id, 33000);
    uint32_t owner = 0;
    ASSERT_TRUE(provider.LinkIdOf(33000, owner));
    EXPECT_EQ(owner, 9u);
}

TEST(KOD_DynOrderIdProvider, releasingAFreeIdOrANumberThatIsNoDynamicIdChangesNothing)
{
    KOD_DynOrderIdProvider provider;
    uint16_t id = 0;
    ASSERT_TRUE(provider.Allocate(id, 7));
    // Numbers around the ends of the range may come from the communication process.
    for (uint16_t number : {uint16_t{0}, uint16_t{1}, uint16_t{32767}, uint16_t{32768},
                            uint16_t{36768}, uint16_t{65535}}) {
        provider.Release(number);
        EXPECT_FALSE(provider.IsUsed(number)) << number;
        EXPECT_EQ(provider.OrderCounter(), 1) << number;
    }
    EXPECT_TRUE(provider.IsUsed(id));
    provider.Release(id);
    // The second release must not count down again, or the counter would fall below zero.
    provider.Release(id);
    EXPECT_FALSE(provider.IsUsed(id));
    EXPECT_EQ(provider.OrderCounter(), 0);
}

TEST(KOD_DynOrderIdProvider, theHighestCountIsLoggedOnlyWhenANewMaximumIsReached)
{
    KOD_DynOrderIdProvider provider;
    KO_LogMemorySink sink;
    KO_LogSink* previous = KO_SetLogSink(&sink);
    KO_LogTask::Instance().SetDebugMode(true);
    uint16_t a = 0;
    uint16_t b = 0;
    provider.Allocate(a, 1);
    provider.Allocate(b, 1);
    provider.Release(a);
    provider.Allocate(a, 1); // two in use again: no new maximum
    // The count runs 1, 2, 1, 2, 3, so only this allocation sets a new maximum after the second.
    provider.Allocate(a, 1);
    KO_LogTask::Instance().SetDebugMode(false);
    // The sink is a local object, so the previous one must be back before it goes out of scope.
    KO_SetLogSink(previous);

    std::vector<std::string> lines;
    for (const auto& line : sink.Lines()) {
        EXPECT_EQ(line.category, KO_LogCategory::Debug);
        lines.push_back(line.text + line.detail);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"New dyn. Order max value: 1",
                                               "New dyn. Order max value: 2",
                                               "New dyn. Order max value: 3"}));
    EXPECT_EQ(provider.MaxOrderCounter(), 3);
}

TEST(KOD_DynOrderIdProvider, theOwnerIsFoundInTheProcessTreeWhileItKnowsTheLink)
{
    KOC_DataTreeGuard guard;
    DTS_Root* root = gConfigManagerTask.Root();
    auto* res = new DTS_Resource(root, "OwnerRes", true);
    ASSERT_EQ(root->Add(4242, res), DTS_TagGroup::TAG_ADD_OK);
    auto* link = new DTS_KKLink(res, "Link", false);
    ASSERT_EQ(res->Add(4242, link), DTS_TagGroup::TAG_ADD_OK);

    KOD_DynOrderIdProvider provider;
    uint16_t owned = 0;
    uint16_t orphan = 0;
    ASSERT_TRUE(provider.Allocate(owned, 4242));
    ASSERT_TRUE(provider.Allocate(orphan, 4343)); // a link id the tree does not know

    DTS_KKLink* found = nullptr;
    EXPECT_TRUE(provider.FindLink(found, owned));
    EXPECT_EQ(found, link);
    // Three ways to fail: an allocated id with an unknown link, 32771 which was never allocated,
    // and a number outside the range.
    for (uint16_t id : {orphan, static_cast<uint16_t>(orphan + 1), uint16_t{5}}) {
        // Set to a real link first, so that the null afterwards proves the failed search cleared
        // it.
        found = link;
        EXPECT_FALSE(provider.FindLink(found, id)) << id;
        EXPECT_EQ(found, nullptr);
    }

    ASSERT_TRUE(res->Remove(link));
    delete link;
    // The id is still allocated to 4242, yet the search must not return the deleted link.
    EXPECT_FALSE(provider.FindLink(found, owned));
    ASSERT_TRUE(root->Remove(res));
    delete res;
}

TEST(KOD_DynOrderIdProvider, aNegativeCountStopsTheProgram)
{
    KOD_DynOrderIdProvider provider;
    // The statement runs in a child process, so its exit with 0x66 leaves the test program
    // running.
    EXPECT_EXIT(provider.SetOrderCounter(-1), testing::ExitedWithCode(0x66), "count >= 0");
}

} // namespace
