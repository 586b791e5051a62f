// Edits of a loaded configuration: local pool ids, re-indexing, renames.
#include "DTS_KKLink.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "DTS_Tag.h"
#include "DTS_TagGroup.h"
#include "EV_Events.h"
#include "KOB_BuildStrategy.h"
#include "KOB_Quern4.h"
#include "KOB_Subscriber.h"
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
// index in the property container; its resource leaves the running
// configuration and comes back, and the window learns the tag's item id.
TEST_F(BuilderTest, changeIndexMovesATagWithItsPropertyGroup)
{
    KOC_DataTreeGuard guard;
    DTS_Resource* rack_p = KOB_Subscriber::CreateSubscriber(
        Root(), "Rack1", 5, KOB_Builder::kFileTypeQuern4, "", "", "", 0);
    ASSERT_NE(rack_p, nullptr);
    KOB_Quern4 builder;
    DTS_Quern4Module* module_p = builder.AddQuern4Module(rack_p->Link(), 3, "70510", "", "");
    ASSERT_NE(module_p, nullptr);
    DTS_Tag* tag_p = module_p->Child(41)->Tag(); // "z22"
    ASSERT_NE(tag_p, nullptr);
    DTS_TagGroup* properties_p = tag_p->PropertyGroup();
    ASSERT_NE(properties_p, nullptr);
    DTS_TagGroup* container_p = properties_p->Parent();
    Reset();

    EXPECT_FALSE(KOB_BuildStrategy::ChangeIndex(tag_p, 42)); // taken
    EXPECT_FALSE(KOB_BuildStrategy::ChangeIndex(tag_p, 41)); // its own
    EXPECT_EQ(tag_p->Index(), 41u);
    EXPECT_TRUE(iDevice.calls.empty());

    ASSERT_TRUE(KOB_BuildStrategy::ChangeIndex(tag_p, 60));
    EXPECT_EQ(module_p->Child(60), tag_p);
    EXPECT_EQ(module_p->Child(41), nullptr);
    EXPECT_EQ(container_p->Child(60), properties_p);
    EXPECT_EQ(container_p->Child(41), nullptr);
    EXPECT_EQ(tag_p->PropertyGroup(), properties_p);
    EXPECT_EQ(Root()->Child(5), rack_p);
    EXPECT_EQ(Root()->FindLink(5), rack_p->Link());
    EXPECT_EQ(iDevice.named, (std::vector<std::string>{"predelete Rack1", "online", "new Rack1"}));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(iWindow.received.size(), 1u);
    EXPECT_EQ(iWindow.received[0].number, 2);
    EXPECT_EQ(iWindow.received[0].value, 0);
    EXPECT_EQ(iWindow.received[0].text, tag_p->ItemId());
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
