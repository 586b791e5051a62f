// The link table: the index with its odd-step probing, the ascending list,
// adding a node twice, deleting with the full rebuild, and the miss that
// ends at the first empty slot against the walk of size - 1 probes.
#include <random>

#include "KK_Fixture.h"

namespace {

using namespace kktest;
using KkIndex = KkFixture;

TEST_F(KkIndex, TheStartTableHoldsThirteenSlotsAndProbesWithGrowingOddSteps)
{
    ASSERT_EQ(iKk->GetIndexSize(), 13u);
    ASSERT_TRUE(AddLink(5));
    ASSERT_TRUE(AddLink(18)); // home slot 5 is taken: 5 + 1
    ASSERT_TRUE(AddLink(31)); // 5, 6 taken: 6 + 3
    EXPECT_EQ(iKk->SlotOf(5), 5u);
    EXPECT_EQ(iKk->SlotOf(18), 6u);
    EXPECT_EQ(iKk->SlotOf(31), 9u);
    EXPECT_EQ(iKk->FindLink(18)->GetNodeId(), 18u);
    // An absent id answers the null slot, by both walks.
    for (uint32_t absent : {44u, 6u, 0u, 0xFFFFFFFFu}) {
        EXPECT_EQ(iKk->FindLink(absent), nullptr) << absent;
        EXPECT_EQ(iKk->FindLinkFullWalk(absent), nullptr) << absent;
    }
}

TEST_F(KkIndex, ATableOfSizeZeroAnswersEveryLookupWithTheNullSlot)
{
    ASSERT_FALSE(iKk->AssignRessources(0, 16, 4));
    EXPECT_EQ(iKk->GetIndexSize(), 0u);
    for (uint32_t id : {0u, 1u, 5u, 0xFFFFFFFFu}) {
        EXPECT_EQ(iKk->FindLink(id), nullptr);
        EXPECT_EQ(iKk->FindLinkFullWalk(id), nullptr);
    }
    EXPECT_FALSE(AddLink(5));
}

TEST_F(KkIndex, AfterADeletionTheLinksBehindTheDeletedOneAreFoundAgain)
{
    for (uint32_t id : {5u, 18u, 31u})
        ASSERT_TRUE(AddLink(id));
    ASSERT_TRUE(iKk->DeleteLink(5));
    // The rebuild puts 18 on its home slot's first free place again.
    EXPECT_EQ(iKk->SlotOf(18), 5u);
    EXPECT_EQ(iKk->FindLink(18)->GetNodeId(), 18u);
    EXPECT_EQ(iKk->FindLink(31)->GetNodeId(), 31u);
    EXPECT_EQ(iKk->FindLink(5), nullptr);
    EXPECT_EQ(LinkIds(), (std::vector<uint32_t>{18, 31}));
    // An unknown node: false and a warning.
    DiagSysLog::Instance().Clear();
    EXPECT_FALSE(iKk->DeleteLink(5));
    ASSERT_EQ(Events(KK_Event::LinkUnknown).size(), 1u);
    EXPECT_EQ(Events(KK_Event::LinkUnknown)[0].severity, DIAG_WARN);
}

TEST_F(KkIndex, LinksStandInAscendingNodeOrderAndANodeAddedTwiceChangesNothing)
{
    for (uint32_t id : {7u, 3u, 5u})
        ASSERT_TRUE(AddLink(id));
    EXPECT_EQ(LinkIds(), (std::vector<uint32_t>{3, 5, 7}));
    const std::vector<uint32_t> free = iKk->FreeCounts();
    const uint32_t slot = iKk->SlotOf(5);
    DiagSysLog::Instance().Clear();
    EXPECT_FALSE(AddLink(5));
    ASSERT_EQ(Events(KK_Event::LinkExists).size(), 1u);
    EXPECT_EQ(Events(KK_Event::LinkExists)[0].severity, DIAG_WARN);
    EXPECT_EQ(Events(KK_Event::LinkExists)[0].param[1], 5u);
    EXPECT_EQ(LinkIds(), (std::vector<uint32_t>{3, 5, 7}));
    EXPECT_EQ(iKk->FreeCounts(), free);
    EXPECT_EQ(iKk->SlotOf(5), slot);
    EXPECT_EQ(iKk->GetLinkCount(), 3u);
}

TEST_F(KkIndex, AFullBudgetRefusesTheNextLink)
{
    for (uint32_t id = 1; id <= KK_Control::DEFAULT_LINKS; ++id)
        ASSERT_TRUE(AddLink(id));
    DiagSysLog::Instance().Clear();
    EXPECT_FALSE(AddLink(200));
    EXPECT_EQ(Events(KK_Event::LinkNoRoom).size(), 1u);
    for (uint32_t id = 1; id <= KK_Control::DEFAULT_LINKS; ++id)
        EXPECT_NE(iKk->FindLink(id), nullptr) << id;
}

// The odd steps from one home slot reach the squares modulo the size
// only: in 13 slots the eighth node of one home slot finds no place, and
// the link is taken out again.
TEST_F(KkIndex, ANodeWhoseProbesFindNoSlotIsNotAdded)
{
    for (uint32_t k = 1; k <= 7; ++k)
        ASSERT_TRUE(AddLink(k * 13)) << k;
    DiagSysLog::Instance().Clear();
    EXPECT_FALSE(AddLink(8 * 13));
    EXPECT_EQ(Events(KK_Event::LinkNoRoom).size(), 1u);
    EXPECT_EQ(iKk->GetLinkCount(), 7u);
    EXPECT_EQ(iKk->FindLink(8 * 13), nullptr);
}

// Random tables with random deletions: the miss that ends at the first
// empty slot answers as the full walk for present and absent ids alike.
TEST_F(KkIndex, TheShortMissAnswersAsTheFullWalkOverRandomTables)
{
    std::mt19937 random(33);
    for (uint32_t round = 0; round < 20; ++round) {
        const uint32_t maxLinks = 8 + round * 6;
        ASSERT_TRUE(iKk->AssignRessources(maxLinks, 16, 4));
        std::uniform_int_distribution<uint32_t> ids(1, 3 * maxLinks);
        std::vector<uint32_t> added;
        while (added.size() < maxLinks) {
            const uint32_t id = ids(random);
            if (iKk->FindLink(id))
                continue;
            KK_KovaLink link;
            link.SetIdent(id, "r", 0, 1, 8);
            ASSERT_TRUE(iKk->AddLink(link));
            added.push_back(id);
        }
        for (uint32_t k = 0; k < maxLinks / 3; ++k)
            ASSERT_TRUE(iKk->DeleteLink(added[random() % added.size()]) || true);
        for (uint32_t id = 0; id <= 3 * maxLinks + 5; ++id)
            ASSERT_EQ(iKk->FindLink(id), iKk->FindLinkFullWalk(id)) << "round " << round << " id " << id;
    }
}

// Deleting a link gives back its orders, their list cells and their ranges.
TEST_F(KkIndex, DeletingALinkGivesEveryBlockBack)
{
    ASSERT_TRUE(iKk->AssignRessources(8, 16, 8));
    ASSERT_TRUE(iDd->Allocate(3, 32, 256));
    ASSERT_TRUE(iDd->AddPool(1, "P", 64, 8, 1));
    for (uint16_t r = 0; r < 4; ++r)
        ASSERT_TRUE(iDd->AddDescriptor(1, r, 19, 4, "abcd"));
    ASSERT_TRUE(AddLink(4));
    const std::vector<uint32_t> before = iKk->FreeCounts();
    const uint32_t links = KK_KovaLink::GetLinkCount();
    ASSERT_TRUE(AddLink(9));
    ASSERT_EQ(Result(OrderRecord({
                  {9, 300, 2, 0, 1, {{1, 0, 4, 1, 0}}},
                  {9, 301, 2, 0, 2, {{1, 1, 8, 2, 0}}},
                  {9, 302, 2, 0, 3, {{1, 0, 4, 1, 0}, {1, 2, 4, 1, 0}, {1, 3, 4, 1, 0}}},
                  {9, 303, 0, 0, 8, {{1, 0, 0, 2, 5}, {1, 3, 0, 1, 5}}},
                  {9, 304, 0, 0, 9, {{1, 0, 0, 1, 5}}},
              })),
              KK_Sig::Done);
    EXPECT_NE(iKk->FreeCounts(), before);
    ASSERT_TRUE(iKk->DeleteLink(9));
    EXPECT_EQ(iKk->FreeCounts(), before);
    EXPECT_EQ(KK_KovaLink::GetLinkCount(), links);
}

} // namespace
