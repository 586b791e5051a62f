// Edits of a loaded configuration: local pool ids, re-indexing, renames.
#include "DTS_Tag.h"
#include "DTS_TagGroup.h"
#include "EV_Events.h"
#include "KOB_BuildStrategy.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_CommandInterface.h"
#include "KOB_TestFixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(KOB_BuildStrategy, localPoolIdsAreTheRemoteIdPlus22TimesTheLinkId)
{
    EXPECT_EQ(KOB_BuildStrategy::CreateLocalPoolId(0, 0), 0u);
    EXPECT_EQ(KOB_BuildStrategy::CreateLocalPoolId(1, 1), 23u);
    EXPECT_EQ(KOB_BuildStrategy::CreateLocalPoolId(5, 3), 113u);
    EXPECT_EQ(KOB_BuildStrategy::CreateLocalPoolId(126, 21), 2793u);
    EXPECT_TRUE(KOB_BuildStrategy::IsLocalPoolIdValid(126, 21));
    EXPECT_FALSE(KOB_BuildStrategy::IsLocalPoolIdValid(127, 0));
    EXPECT_FALSE(KOB_BuildStrategy::IsLocalPoolIdValid(0, 22));
}

// A tag moves together with its property group, which is keyed by the tag's
// index in the property container.
TEST(KOB_BuildStrategy, changeIndexMovesATagWithItsPropertyGroup)
{
    KOC_DataTreeGuard guard;
    DTS_TagGroup pool(nullptr, "Pool", true);
    auto* tag = new DTS_Tag(&pool, "Level", true);
    ASSERT_EQ(pool.Add(4, tag), DTS_TagGroup::TAG_ADD_OK);
    auto* blocker = new DTS_Tag(&pool, "Other", true);
    ASSERT_EQ(pool.Add(6, blocker), DTS_TagGroup::TAG_ADD_OK);
    auto* container = new DTS_TagGroup(&pool, "Pool_Properties", false);
    ASSERT_EQ(pool.Add(DTS_TagGroup::PROPERTY_CONTAINER_INDEX, container), DTS_TagGroup::TAG_ADD_OK);
    auto* properties = new DTS_TagGroup(container, "Level", false);
    ASSERT_EQ(container->Add(4, properties), DTS_TagGroup::TAG_ADD_OK);
    ASSERT_EQ(tag->PropertyGroup(), properties);

    EXPECT_FALSE(KOB_BuildStrategy::ChangeIndex(tag, 6)); // taken
    EXPECT_FALSE(KOB_BuildStrategy::ChangeIndex(tag, 4)); // its own
    EXPECT_EQ(tag->Index(), 4u);

    ASSERT_TRUE(KOB_BuildStrategy::ChangeIndex(tag, 5));
    EXPECT_EQ(pool.Child(5), tag);
    EXPECT_EQ(pool.Child(4), nullptr);
    EXPECT_EQ(container->Child(5), properties);
    EXPECT_EQ(container->Child(4), nullptr);
    EXPECT_EQ(tag->PropertyGroup(), properties);
}

// A renamed tag takes its property group along; a refused name changes
// nothing. Item ids follow the new names at once.
TEST(KOB_BuildStrategy, changeNameRenamesATagWithItsPropertyGroup)
{
    KOC_DataTreeGuard guard;
    DTS_TagGroup root(nullptr, "Root", false);
    auto* pool = new DTS_TagGroup(&root, "Pool", true);
    ASSERT_EQ(root.Add(1, pool), DTS_TagGroup::TAG_ADD_OK);
    auto* tag = new DTS_Tag(pool, "Level", true);
    ASSERT_EQ(pool->Add(4, tag), DTS_TagGroup::TAG_ADD_OK);
    auto* other = new DTS_Tag(pool, "Flow", true);
    ASSERT_EQ(pool->Add(5, other), DTS_TagGroup::TAG_ADD_OK);
    auto* container = new DTS_TagGroup(pool, "Pool_Properties", true);
    ASSERT_EQ(pool->Add(DTS_TagGroup::PROPERTY_CONTAINER_INDEX, container), DTS_TagGroup::TAG_ADD_OK);
    auto* properties = new DTS_TagGroup(container, "Level", true);
    ASSERT_EQ(container->Add(4, properties), DTS_TagGroup::TAG_ADD_OK);
    auto* unit = new DTS_Tag(properties, "UNIT", true);
    ASSERT_EQ(properties->Add(100, unit), DTS_TagGroup::TAG_ADD_OK);

    for (const char* taken : {"FLOW", "level", "pool_properties"}) {
        EXPECT_FALSE(KOB_BuildStrategy::ChangeName(tag, taken)) << taken;
    }
    EXPECT_EQ(tag->Name(), QString("Level"));
    EXPECT_EQ(properties->Name(), QString("Level"));

    ASSERT_TRUE(KOB_BuildStrategy::ChangeName(tag, "Height"));
    EXPECT_EQ(tag->Name(), QString("Height"));
    EXPECT_EQ(properties->Name(), QString("Height"));
    EXPECT_EQ(container->Name(), QString("Pool_Properties"));
    EXPECT_EQ(KOC_ConfigManagerTask::GetTagBaseByItemId("Pool.Pool_Properties.Height.UNIT", &root), unit);
    EXPECT_EQ(KOC_ConfigManagerTask::GetTagBaseByItemId("Pool.Height", &root), tag);
    EXPECT_EQ(KOC_ConfigManagerTask::GetTagBaseByItemId("Pool.Level", &root), nullptr);

    // The group's container follows the group.
    ASSERT_TRUE(KOB_BuildStrategy::ChangeName(pool, "Inputs"));
    EXPECT_EQ(container->Name(), QString("Inputs_Properties"));
    EXPECT_EQ(KOC_ConfigManagerTask::GetTagBaseByItemId("Inputs.Inputs_Properties.Height.UNIT", &root), unit);
}

// An empty name is no rename the callers may ask for; the report names the
// condition as the system words it.
TEST(KOB_BuildStrategyDeathTest, anEmptyNameStopsTheProgram)
{
    // Other tests leave threads behind (the operator window's receiver):
    // the child starts afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KOC_DataTreeGuard guard;
    DTS_TagGroup root(nullptr, "Root", false);
    auto* tag = new DTS_Tag(&root, "Level", true);
    ASSERT_EQ(root.Add(4, tag), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EXIT(KOB_BuildStrategy::ChangeName(tag, ""), testing::ExitedWithCode(0x66),
                "!newName\\.IsEmpty\\(\\)");
}

TEST(KOB_BuildStrategy, aRenameTellsTheOperatorWindowTheNewItemId)
{
    TestApplication();
    FeedbackRecorder window;
    {
        KOC_DataTreeGuard guard;
        DTS_TagGroup root(nullptr, "Root", false);
        auto* pool = new DTS_TagGroup(&root, "Pool", true);
        ASSERT_EQ(root.Add(1, pool), DTS_TagGroup::TAG_ADD_OK);
        auto* tag = new DTS_Tag(pool, "Level", true);
        ASSERT_EQ(pool->Add(4, tag), DTS_TagGroup::TAG_ADD_OK);
        auto* other = new DTS_Tag(pool, "Flow", true);
        ASSERT_EQ(pool->Add(5, other), DTS_TagGroup::TAG_ADD_OK);

        EXPECT_FALSE(KOB_BuildStrategy::ChangeName(tag, "flow"));
        ASSERT_TRUE(KOB_BuildStrategy::ChangeName(tag, "Height"));
    }
    QCoreApplication::sendPostedEvents();
    // A refused rename reports nothing; the done one its new item id.
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].number, KOB_BuildStrategy::kFeedbackTreeChanged);
    EXPECT_EQ(window.received[0].number, 2);
    EXPECT_EQ(window.received[0].value, 0);
    EXPECT_EQ(window.received[0].text, QString("Pool.Height"));
}

} // namespace
