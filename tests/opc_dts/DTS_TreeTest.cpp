// Tree nodes and groups: adding, removing, renaming, item ids, walks, dumps
// and the destruction of subtrees.
#include "DTS_Filter.h"
#include "DTS_Item.h"
#include "DTS_Tag.h"
#include "DTS_TestTree.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Pins down how a node tree behaves when nodes are added, renamed, removed, looked up, listed and
// destroyed. Each test gets a freshly built small tree and changes or queries it through the
// groups, while attached items show through their changed flag whether a node reported a change.
// The tree lock is declared before the tree, so it is taken first and released last; the tree's
// destructor takes the lock again inside it. A node that a test takes out, or that a group
// refuses, belongs to the test and must be freed there, since the fixture deletes just what still
// hangs from the root.
class DTS_Tree : public testing::Test {
protected:
    KOC_DataTreeGuard guard;
    DTS_TestTree tree;
};

TEST_F(DTS_Tree, addToAUsedIndexChangesNothing)
{
    // Naming a parent in the constructor does not put the node into that group; the count stays at
    // 2 and the index at 0 until Add succeeds.
    auto* other = new DTS_TagBase(tree.poolA, "Other", true);
    EXPECT_EQ(tree.poolA->Add(1, other), DTS_TagGroup::TAG_ADD_INDEX_USED);
    EXPECT_EQ(tree.poolA->Child(1), tree.tag1);
    EXPECT_EQ(tree.poolA->Count(), 2u);
    EXPECT_EQ(other->Index(), 0u);
    delete other;
}

TEST_F(DTS_Tree, addSetsIndexAndParentAndMarksBothSidesChanged)
{
    // Built without a parent, so the parent and index checked below can come from Add alone.
    auto* node = new DTS_TagBase(nullptr, "New", true);
    DTS_Item onNode(node);
    DTS_Item onGroup(tree.poolA);
    onNode.SetChanged(false);
    onGroup.SetChanged(false);
    ASSERT_EQ(tree.poolA->Add(7, node), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EQ(node->Index(), 7u);
    EXPECT_EQ(node->Parent(), tree.poolA);
    EXPECT_TRUE(onNode.IsChanged());
    EXPECT_TRUE(onGroup.IsChanged());
}

TEST_F(DTS_Tree, duplicateNamesAreAddedButRefusedByARename)
{
    auto* twin = new DTS_TagBase(tree.poolA, "Tag1", true);
    ASSERT_EQ(tree.poolA->Add(3, twin), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EQ(tree.poolA->FindByName("TAG1"), tree.tag1); // the lowest index wins

    // The comparison ignores case, and the last entry is the node's own current name: renaming a
    // node to itself is refused too.
    for (const char* name : {"Tag1", "tag1", "TAG1", "Tag2"}) {
        EXPECT_FALSE(tree.tag2->SetDetailText(DETAIL_NAME, name, true)) << name;
    }
    EXPECT_EQ(tree.tag2->Name(), QString("Tag2"));
}

TEST_F(DTS_Tree, renameChecksWithoutApplyAndRenamesWithApply)
{
    DTS_Item item(tree.tag2);
    item.SetChanged(false);
    // With the last argument false the name is merely judged: the answer is true, but name and
    // flag stay as they were.
    EXPECT_TRUE(tree.tag2->SetDetailText(DETAIL_NAME, "Speed", false));
    EXPECT_EQ(tree.tag2->Name(), QString("Tag2"));
    EXPECT_FALSE(item.IsChanged());

    EXPECT_TRUE(tree.tag2->SetDetailText(DETAIL_NAME, "Speed", true));
    EXPECT_EQ(tree.tag2->Name(), QString("Speed"));
    EXPECT_EQ(tree.tag2->ItemId(), QString("Res1.PoolA.Speed"));
    EXPECT_TRUE(item.IsChanged());

    // An empty name is refused, and a plain node takes no text for the description field.
    EXPECT_FALSE(tree.tag2->SetDetailText(DETAIL_NAME, "", true));
    EXPECT_FALSE(tree.tag2->SetDetailText(DETAIL_DESCRIPTION, "Other", true));
}

TEST_F(DTS_Tree, renamingAGroupRenamesItsPropertyContainer)
{
    // The container is an ordinary child under a reserved index. Its name is rebuilt from the
    // group's new name plus "_Properties", so the two stay in step.
    DTS_TestTree::AddGroup(tree.poolA, DTS_TagGroup::PROPERTY_CONTAINER_INDEX,
                           "PoolA_Properties", false);
    ASSERT_TRUE(tree.poolA->SetDetailText(DETAIL_NAME, "Inputs", true));
    EXPECT_EQ(tree.poolA->Name(), QString("Inputs"));
    EXPECT_EQ(tree.poolA->Child(DTS_TagGroup::PROPERTY_CONTAINER_INDEX)->Name(),
              QString("Inputs_Properties"));
}

TEST_F(DTS_Tree, removeOfANonChildIsRefused)
{
    // Both pools have a child at index 1, so Remove has to compare the node itself; going by index
    // would take out Tag1.
    EXPECT_FALSE(tree.poolA->Remove(tree.tagB));
    EXPECT_EQ(tree.poolA->Count(), 2u);
    EXPECT_EQ(tree.poolB->Child(1), tree.tagB);
}

TEST_F(DTS_Tree, removeTakesTheChildOutButKeepsItsParentAndIndex)
{
    DTS_Item onGroup(tree.poolA);
    onGroup.SetChanged(false);
    ASSERT_TRUE(tree.poolA->Remove(tree.tag1));
    // Remove hands the node to the caller, and deleting the root no longer reaches it.
    std::unique_ptr<DTS_TagBase> removed(tree.tag1);
    EXPECT_EQ(tree.poolA->Count(), 1u);
    EXPECT_EQ(tree.poolA->Child(1), nullptr);
    // The parent pointer outlives membership, so it does not prove that the group still holds the
    // node; the second Remove is refused although Parent() still names the pool.
    EXPECT_EQ(removed->Parent(), tree.poolA);
    EXPECT_EQ(removed->Index(), 1u);
    EXPECT_TRUE(onGroup.IsChanged());
    EXPECT_FALSE(tree.poolA->Remove(removed.get()));
}

// Child answers from what the group holds now, however the children were
// asked for, added and taken out before.
TEST_F(DTS_Tree, childAnswersTheIndexAfterEveryAddAndRemove)
{
    auto* first = new DTS_TagBase(nullptr, "First", true);
    auto* second = new DTS_TagBase(nullptr, "Second", true);
    ASSERT_EQ(tree.poolA->Add(5, first), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EQ(tree.poolA->Child(5), first);
    // Asking for 5, then 1, then 5 again shows that one lookup does not leak into the answer of
    // the next.
    EXPECT_EQ(tree.poolA->Child(1), tree.tag1);
    EXPECT_EQ(tree.poolA->Child(5), first);
    // Free indexes between, before and past the children.
    for (const uint32_t index : {0u, 3u, 6u, 0x10001u}) {
        // The children sit at 1, 2 and 5. 0x10001 has the same low 16 bits as 1, so an index cut
        // to 16 bits would wrongly find Tag1.
        EXPECT_EQ(tree.poolA->Child(index), nullptr) << index;
    }

    ASSERT_TRUE(tree.poolA->Remove(first));
    // Keeps the removed node alive to the end of the test, while its successor takes over index 5.
    std::unique_ptr<DTS_TagBase> firstRemoved(first);
    EXPECT_EQ(tree.poolA->Child(5), nullptr);
    ASSERT_EQ(tree.poolA->Add(5, second), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EQ(tree.poolA->Child(5), second);

    // Taking out another child leaves the answer for this one.
    EXPECT_EQ(tree.poolA->Child(5), second);
    ASSERT_TRUE(tree.poolA->Remove(tree.tag1));
    std::unique_ptr<DTS_TagBase> tag1Removed(tree.tag1);
    EXPECT_EQ(tree.poolA->Child(5), second);
    EXPECT_EQ(tree.poolA->Child(1), nullptr);
    ASSERT_TRUE(tree.poolA->Remove(second));
    std::unique_ptr<DTS_TagBase> secondRemoved(second);
    EXPECT_EQ(tree.poolA->Child(5), nullptr);
}

// A tag finds its property group through the container its group holds
// now: the group keeps that child at hand through every add and remove.
TEST_F(DTS_Tree, aTagsPropertyGroupFollowsTheContainerThroughAddsAndRemoves)
{
    constexpr uint32_t kContainer = DTS_TagGroup::PROPERTY_CONTAINER_INDEX;
    auto* tag = new DTS_Tag(tree.poolA, "Flow", true);
    ASSERT_EQ(tree.poolA->Add(3, tag), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EQ(tree.poolA->PropertyContainer(), nullptr);
    EXPECT_EQ(tag->PropertyGroup(), nullptr);

    auto container = std::make_unique<DTS_TagGroup>(tree.poolA, "PoolA_Properties", true);
    // The property group carries the same index, 3, and the same name as the tag it belongs to.
    DTS_TagGroup* group = DTS_TestTree::AddGroup(container.get(), 3, "Flow", true);
    ASSERT_EQ(tree.poolA->Add(kContainer, container.get()), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EQ(tree.poolA->PropertyContainer(), container.get());
    EXPECT_EQ(tag->PropertyGroup(), group);

    ASSERT_TRUE(tree.poolA->Remove(container.get()));
    EXPECT_EQ(tree.poolA->PropertyContainer(), nullptr);
    EXPECT_EQ(tag->PropertyGroup(), nullptr);

    // Under another index the group is an ordinary child.
    ASSERT_EQ(tree.poolA->Add(9, container.get()), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EQ(tree.poolA->PropertyContainer(), nullptr);
    EXPECT_EQ(tag->PropertyGroup(), nullptr);
    ASSERT_TRUE(tree.poolA->Remove(container.get()));

    // Another group's container is not this group's.
    ASSERT_EQ(tree.poolB->Add(kContainer, container.get()), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EQ(tree.poolA->PropertyContainer(), nullptr);
    EXPECT_EQ(tree.poolB->PropertyContainer(), container.get());
    ASSERT_TRUE(tree.poolB->Remove(container.get()));
    EXPECT_EQ(tree.poolB->PropertyContainer(), nullptr);

    ASSERT_EQ(tree.poolA->Add(kContainer, container.get()), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EQ(tag->PropertyGroup(), group);
    // Without the release, both this pointer and the pool would delete the container.
    container.release(); // the pool owns it again
}

TEST_F(DTS_Tree, itemIdsSkipInvisibleGroups)
{
    EXPECT_EQ(tree.tag1->ItemId(), QString("Res1.PoolA.Tag1"));
    EXPECT_EQ(tree.tagB->ItemId(), QString("Res1.TagB"));
    EXPECT_EQ(tree.poolB->ItemId(), QString("Res1.PoolB")); // its own flag is not consulted
    EXPECT_EQ(tree.res1->ItemId(), QString("Res1"));
}

TEST_F(DTS_Tree, collectNodesPassesThroughInvisibleGroups)
{
    const DTS_Filter any("", DTS_Filter::KIND_ANY);
    DTS_TagList flat;
    // A visible group is listed but not entered in a shallow walk, while an invisible one is
    // entered and not listed. So Link and PoolB give way to their contents, and TagB appears
    // beside PoolA.
    tree.res1->CollectNodes(flat, any, false);
    EXPECT_EQ(Names(flat), "PoolA TagB");

    DTS_TagList deep;
    tree.res1->CollectNodes(deep, any, true);
    EXPECT_EQ(Names(deep), "PoolA Tag1 Tag2 TagB");
}

TEST_F(DTS_Tree, collectWalksEveryNodeDepthFirst)
{
    DTS_TagList all;
    // Unlike CollectNodes, Collect ignores visibility: Link and PoolB are listed. The node the
    // walk starts from is left out.
    tree.root->Collect(all, DTS_Filter("", DTS_Filter::KIND_ANY), true);
    EXPECT_EQ(Names(all), "Res1 Link PoolA Tag1 Tag2 PoolB TagB Res2");

    DTS_TagList groups;
    // The filter decides what is listed, not where the walk goes: PoolA is found beneath Res1 and
    // Link, and the tags drop out.
    tree.root->Collect(groups, DTS_Filter("*", DTS_Filter::KIND_GROUP), true);
    EXPECT_EQ(Names(groups), "Res1 Link PoolA PoolB Res2");

    DTS_TagList children;
    tree.root->Collect(children, DTS_Filter("", DTS_Filter::KIND_ANY), false);
    EXPECT_EQ(Names(children), "Res1 Res2");
}

TEST_F(DTS_Tree, destroyingASubtreeDetachesItsItemsAndMarksThemChanged)
{
    DTS_Item onTag(tree.tag1);
    DTS_Item onHiddenTag(tree.tagB);
    DTS_Item onPool(tree.poolA);
    DTS_Item onRes(tree.res1);
    DTS_Item onOther(tree.res2);
    for (DTS_Item* item : {&onTag, &onHiddenTag, &onPool, &onRes, &onOther}) {
        item->SetChanged(false);
    }
    // Taken out before the delete, so the root does not keep a pointer to a destroyed child.
    // Afterwards the fixture's pointers into this subtree dangle, which is why the checks go
    // through the items.
    ASSERT_TRUE(tree.root->Remove(tree.res1));
    delete tree.res1;

    for (DTS_Item* item : {&onTag, &onHiddenTag, &onPool, &onRes}) {
        EXPECT_EQ(item->Element(), nullptr);
        EXPECT_TRUE(item->IsChanged());
    }
    EXPECT_EQ(onOther.Element(), tree.res2);
    EXPECT_EQ(tree.root->Count(), 1u);
}

TEST_F(DTS_Tree, dumpTexts)
{
    EXPECT_EQ(tree.tag2->Dump(), QString(" Name: Tag2 ,Parent: PoolA ,IsVisibleByBrowser: True ,iIndex: 2"));
    // Groups append their type name and a trailing blank, which plain nodes lack. The root shows
    // "none" for its null parent and index 0, as it was added to no group.
    EXPECT_EQ(tree.link->Dump(),
              QString(" Name: Link ,Parent: Res1 ,IsVisibleByBrowser: False ,iIndex: 5 ,DTS_TagGroup "));
    EXPECT_EQ(tree.root->Dump(),
              QString(" Name: Root ,Parent: none ,IsVisibleByBrowser: False ,iIndex: 0 ,DTS_TagGroup "));
}

TEST_F(DTS_Tree, detailTextOfTheBaseIsTheNameOnly)
{
    TOM_String text("stale");
    EXPECT_TRUE(tree.tag1->DetailText(DETAIL_NAME, text));
    EXPECT_EQ(text, TOM_String("Tag1"));
    // An unsupported field returns false and also empties the text, here the "Tag1" left by the
    // call before.
    EXPECT_FALSE(tree.tag1->DetailText(DETAIL_CONFIG_FILE, text));
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(DTS_Tree, settersNotifyTheAttachedItems)
{
    DTS_Item item(tree.res2);
    const std::function<void()> changes[] = {
        [&] { tree.res2->SetName("Res3"); },
        [&] { tree.res2->SetVisibleByBrowser(false); },
        [&] { tree.res2->SetElementType(0x1001019); },
        [&] { tree.res2->SetDescriptionFile("a.csv"); },
        [&] { tree.res2->SetPropertyFile("p.csv"); },
        [&] { tree.res2->SetUpdateFile("u.csv"); },
    };
    for (const auto& change : changes) {
        // Cleared before each setter, so that every one has to raise the flag by itself.
        item.SetChanged(false);
        change();
        EXPECT_TRUE(item.IsChanged());
    }
    item.SetChanged(false);
    // These two setters leave the flag down, so attached items do not learn of such a change.
    tree.res2->SetHelpContext("ctx");
    tree.res2->SetResourceKind(2);
    EXPECT_FALSE(item.IsChanged());
}

using DTS_TreeDeathTest = DTS_Tree;

// The suite name ends in DeathTest, which makes googletest run it ahead of the ordinary suites.
// Each EXPECT_EXIT statement runs in a child process, so the tree here stays intact, and the last
// argument is a pattern matched against the child's error output.
TEST_F(DTS_TreeDeathTest, nullChildrenAndUnattachedItemsStopTheProcess)
{
    EXPECT_EXIT(tree.poolA->Add(9, nullptr), testing::ExitedWithCode(0x66), "tagBase_p");
    EXPECT_EXIT(tree.poolA->Remove(nullptr), testing::ExitedWithCode(0x66), "tagBase_p");
    DTS_Item attached(tree.tag1);
    DTS_Item detached;
    // Tag1 has one item attached, so the count check passes and the search for the other item
    // fails. Tag2 has none, so the next line stops at the count check instead.
    EXPECT_EXIT(tree.tag1->ReleaseRef(&detached), testing::ExitedWithCode(0x66), "found");
    EXPECT_EXIT(tree.tag2->ReleaseRef(&detached), testing::ExitedWithCode(0x66), "iRefCount >= 0");
    auto* orphan = new DTS_TagBase(nullptr, "Orphan", true);
    // Even a check without applying needs a parent, so a node that has none cannot be asked about
    // a new name.
    EXPECT_EXIT(orphan->SetDetailText(DETAIL_NAME, "X", false), testing::ExitedWithCode(0x66),
                "Parent\\(\\)");
    delete orphan;
}

} // namespace
