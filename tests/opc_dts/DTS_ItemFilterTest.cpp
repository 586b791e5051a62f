// Item attachments (Enable, Disable, copies, destruction) and node filters.
#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "DTS_Item.h"
#include "DTS_KKLink.h"
#include "DTS_PropertyTag.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "DTS_TestTree.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The guard is declared before the tree. It is therefore constructed first and destroyed last, and
// covers the building and the tearing down of the nodes.
class DTS_ItemFilter : public testing::Test {
protected:
    KOC_DataTreeGuard guard;
    DTS_TestTree tree;
};

// An observer that counts its own detaches, as the OPC item does.
class CountingItem : public DTS_Item
{
public:
    using DTS_Item::DTS_Item;
    // Counts only calls that arrive through virtual dispatch, then lets the base class do the real
    // detaching. A count of 0 after a move would mean that Enable had bypassed the override.
    void Disable() override
    {
        ++disables;
        DTS_Item::Disable();
    }
    int disables = 0;
};

TEST_F(DTS_ItemFilter, disableOfADetachedItemChangesNothing)
{
    DTS_Item item;
    EXPECT_TRUE(item.IsChanged());
    item.SetChanged(false);
    // The mark is cleared first because a new item starts as changed. With no node to leave,
    // Disable must not set it again.
    item.Disable();
    EXPECT_FALSE(item.IsChanged());
    EXPECT_EQ(item.Element(), nullptr);
}

TEST_F(DTS_ItemFilter, disableDetachesAndMarksChanged)
{
    DTS_Item item(tree.tag1);
    item.SetChanged(false);
    // Losing the node counts as a change for the item, and both sides of the link are undone: the
    // item's element and the node's list with its count.
    item.Disable();
    EXPECT_EQ(item.Element(), nullptr);
    EXPECT_TRUE(item.IsChanged());
    EXPECT_EQ(tree.tag1->RefCount(), 0);
    EXPECT_TRUE(tree.tag1->Items().empty());
}

TEST_F(DTS_ItemFilter, enableOnTheSameNodeReattachesAtTheEnd)
{
    CountingItem first(tree.tag1);
    DTS_Item second(tree.tag1);
    first.SetChanged(false);
    // Enabling on the same node is not skipped. The item is detached and attached again, so the
    // order first, second becomes second, first, while the count stays at 2.
    first.Enable(tree.tag1);
    EXPECT_EQ(first.disables, 1); // through the virtual slot
    EXPECT_TRUE(first.IsChanged());
    EXPECT_EQ(tree.tag1->Items(), (std::vector<DTS_Item*>{&second, &first}));
    EXPECT_EQ(tree.tag1->RefCount(), 2);
}

TEST_F(DTS_ItemFilter, enableMovesTheItemToAnotherNode)
{
    CountingItem item(tree.tag1);
    // The old node is left through Disable before the new one is joined, so the item is never
    // listed at both.
    item.Enable(tree.tag2);
    EXPECT_EQ(item.disables, 1);
    EXPECT_EQ(item.Element(), tree.tag2);
    EXPECT_EQ(tree.tag1->RefCount(), 0);
    EXPECT_EQ(tree.tag2->Items(), std::vector<DTS_Item*>{&item});
}

TEST_F(DTS_ItemFilter, copiesAttachToTheSameNodeWithTheSameMark)
{
    DTS_Item original(tree.tag1);
    original.SetChanged(false);
    // The copy constructor takes over the mark together with the node, and the copy is counted as
    // an attachment of its own.
    DTS_Item copy(original);
    EXPECT_EQ(copy.Element(), tree.tag1);
    EXPECT_FALSE(copy.IsChanged());
    EXPECT_EQ(tree.tag1->RefCount(), 2);

    DTS_Item assigned(tree.tag2);
    // Assignment differs from copying: it moves an existing item to another node, so the mark is
    // set although the original's is clear. The item leaves tag2, and tag1 now counts original,
    // copy and assigned.
    assigned = original;
    EXPECT_EQ(assigned.Element(), tree.tag1);
    EXPECT_TRUE(assigned.IsChanged());
    EXPECT_EQ(tree.tag2->RefCount(), 0);
    EXPECT_EQ(tree.tag1->RefCount(), 3);
}

TEST_F(DTS_ItemFilter, destroyingAnItemDetachesIt)
{
    {
        // The inner scope ends the item's life while the node lives on. An entry left in the
        // node's list would point to a dead object.
        DTS_Item item(tree.tag1);
        EXPECT_EQ(tree.tag1->RefCount(), 1);
    }
    EXPECT_EQ(tree.tag1->RefCount(), 0);
    EXPECT_TRUE(tree.tag1->Items().empty());
}

TEST_F(DTS_ItemFilter, notifyItemsSetsTheMarkOfEveryItemOfTheNode)
{
    DTS_Item a(tree.tag1), b(tree.tag1), other(tree.tag2);
    tree.tag1->NotifyItems(false);
    // The item on the other node is cleared by hand, so a notification that reached beyond tag1
    // would show in the last check.
    other.SetChanged(false);
    EXPECT_FALSE(a.IsChanged());
    EXPECT_FALSE(b.IsChanged());
    tree.tag1->NotifyItems(true);
    EXPECT_TRUE(a.IsChanged());
    EXPECT_TRUE(b.IsChanged());
    EXPECT_FALSE(other.IsChanged());
}

// A node class of its own kind, as tag and resource classes are.
class ResourceLike : public DTS_TagGroup
{
public:
    using DTS_TagGroup::DTS_TagGroup;
    // Adds one kind and passes the rest to the base class, so a resource still counts as a group.
    // Without that call it would drop out of the group row below.
    bool IsOfKind(uint32_t kind) const override
    {
        return kind == DTS_Filter::KIND_RESOURCE || DTS_TagGroup::IsOfKind(kind);
    }
};

TEST_F(DTS_ItemFilter, kindsSelectTheNodesOfTheirClass)
{
    auto* like = new ResourceLike(tree.root, "Res3", true);
    ASSERT_EQ(tree.root->Add(3, like), DTS_TagGroup::TAG_ADD_OK);

    struct Row {
        uint32_t kind;
        const char* passes;
    };
    // Res1 and Res2 are plain groups in spite of their names, so only Res3 passes as a resource.
    // The kind follows the class and not the name.
    for (const Row& row : std::vector<Row>{
             {DTS_Filter::KIND_ANY, "Res1 Link PoolA Tag1 Tag2 PoolB TagB Res2 Res3"},
             {DTS_Filter::KIND_GROUP, "Res1 Link PoolA PoolB Res2 Res3"},
             {DTS_Filter::KIND_RESOURCE, "Res3"},
             {DTS_Filter::KIND_TAG, ""},
             {DTS_Filter::KIND_EN_TAG, ""},
             {DTS_Filter::KIND_READABLE_TAG, ""},
             {DTS_Filter::KIND_PROPERTY_TAG, ""},
         }) {
        DTS_TagList list;
        tree.root->Collect(list, DTS_Filter("", row.kind), true);
        EXPECT_EQ(Names(list), row.passes) << "kind " << row.kind;
    }
}

// The kinds over the node classes of a configured tree.
TEST(DTS_FilterKinds, selectTheNodeClassesAndTheirSubclasses)
{
    KOC_DataTreeGuard guard;
    DTS_Root root;
    // Each node is constructed with its parent and then added to it under an index. Both steps are
    // needed for Collect to find it.
    auto add = [](DTS_TagGroup* parent, uint32_t index, DTS_TagBase* node) {
        EXPECT_EQ(parent->Add(index, node), DTS_TagGroup::TAG_ADD_OK) << node->Name().toStdString();
        return node;
    };
    auto* res = new DTS_Resource(&root, "Res", true);
    add(&root, 1, res);
    auto* link = new DTS_KKLink(res, "Link", true);
    add(res, 1, link);
    auto* pool = new DTS_EnPool(link, "Pool", true);
    add(link, 2, pool);
    auto* module = new DTS_Quern4Module(link, "Module", true);
    add(link, 3, module);
    auto* writeOnly = new DTS_EnTag(pool, "WriteOnly", true);
    writeOnly->SetAccessRights(DTS_Tag::RIGHTS_WRITE);
    add(pool, 1, writeOnly);
    auto* readOnly = new DTS_EnTag(pool, "ReadOnly", true);
    readOnly->SetAccessRights(DTS_Tag::RIGHTS_READ);
    add(pool, 2, readOnly);
    auto* plain = new DTS_Tag(module, "Plain", true);
    plain->SetAccessRights(DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE);
    add(module, 1, plain);
    auto* container = new DTS_TagGroup(module, "Module_Properties", false);
    add(module, DTS_TagGroup::PROPERTY_CONTAINER_INDEX, container);
    // This group has the same name as the tag in the module. In the group row "Plain" means this
    // node, and in the tag rows it means the tag.
    auto* group = new DTS_TagGroup(container, "Plain", false);
    add(container, 1, group);
    auto* property = new DTS_PropertyTag(group, "DESC", true);
    property->SetAccessRights(DTS_Tag::RIGHTS_READ);
    add(group, 101, property);

    struct Row {
        uint32_t kind;
        const char* passes;
    };
    // The names appear in tree order, a node before its children. The plain tag is readable and
    // writable but no process-image tag, so it is missing from both rows of that kind.
    for (const Row& row : std::vector<Row>{
             {DTS_Filter::KIND_GROUP, "Res Link Pool Module Module_Properties Plain"},
             {DTS_Filter::KIND_READABLE_TAG, "ReadOnly Plain DESC"},
             {DTS_Filter::KIND_WRITABLE_TAG, "WriteOnly Plain"},
             {DTS_Filter::KIND_TAG, "WriteOnly ReadOnly Plain DESC"},
             {DTS_Filter::KIND_EN_TAG, "WriteOnly ReadOnly"},
             {DTS_Filter::KIND_WRITABLE_EN_TAG, "WriteOnly"},
             {DTS_Filter::KIND_RESOURCE, "Res"},
             {DTS_Filter::KIND_KK_LINK, "Link"},
             {DTS_Filter::KIND_EN_POOL, "Pool Module"}, // a Quern4 module is a pool
             {DTS_Filter::KIND_PROPERTY_TAG, "DESC"},
         }) {
        DTS_TagList list;
        root.Collect(list, DTS_Filter("", row.kind), true);
        EXPECT_EQ(Names(list), row.passes) << "kind " << row.kind;
    }
}

TEST_F(DTS_ItemFilter, namePatternsIgnoreLetterCaseAndUseWildcards)
{
    struct Row {
        const char* pattern;
        const char* passes;
    };
    // A pattern must cover the whole name: "tag#" needs a digit at the end and so leaves out TagB,
    // and "res[!1]" takes any last character but 1.
    for (const Row& row : std::vector<Row>{
             {"", "Res1 Link PoolA Tag1 Tag2 PoolB TagB Res2"},
             {"*", "Res1 Link PoolA Tag1 Tag2 PoolB TagB Res2"},
             {"tag#", "Tag1 Tag2"},
             {"POOL?", "PoolA PoolB"},
             {"res[!1]", "Res2"},
             {"Tag1", "Tag1"},
         }) {
        DTS_TagList list;
        tree.root->Collect(list, DTS_Filter(row.pattern, TOM_String()), true);
        EXPECT_EQ(Names(list), row.passes) << "pattern " << row.pattern;
    }
}

TEST_F(DTS_ItemFilter, anExcludedNodeIsTheOnlyOneRefused)
{
    // Built from a node, the filter passes everything except that node.
    DTS_Filter excluding(tree.tag1);
    EXPECT_FALSE(excluding.Filter(tree.tag1));
    // The cast gives the pool the same pointer type as the tags, which the initializer list needs.
    for (DTS_TagBase* node : {tree.tag2, tree.tagB, static_cast<DTS_TagBase*>(tree.poolA)}) {
        EXPECT_TRUE(excluding.Filter(node));
    }
    // A copy carries the excluded node, whatever pattern and kind it had.
    DTS_Filter copy("NoSuchName", DTS_Filter::KIND_PROPERTY_TAG);
    // Assignment must replace the pattern and the kind as well. If either stayed, poolA would be
    // refused.
    copy = excluding;
    EXPECT_TRUE(copy.Filter(tree.poolA));
    EXPECT_FALSE(copy.Filter(tree.tag1));
}

using DTS_ItemFilterDeathTest = DTS_ItemFilter;

TEST_F(DTS_ItemFilterDeathTest, misuseStopsTheProcess)
{
    // Each statement runs in a child process, so the tree of this test survives. The last argument
    // is matched against the error output: an empty pattern accepts any text, the others require
    // the name of the offending pointer.
    EXPECT_EXIT(DTS_Filter("", 11).Filter(tree.tag1), testing::ExitedWithCode(0x66), "");
    EXPECT_EXIT(DTS_Filter("", 0u).Filter(nullptr), testing::ExitedWithCode(0x66), "toFilter_p");
    EXPECT_EXIT(DTS_Item(nullptr), testing::ExitedWithCode(0x66), "element_p");
    DTS_Item detached;
    // A copy attaches to the node of its source, so a detached item cannot be copied.
    EXPECT_EXIT(DTS_Item copy(detached), testing::ExitedWithCode(0x66), "iDTSElement_p");
    EXPECT_EXIT(detached.Enable(nullptr), testing::ExitedWithCode(0x66), "element_p");
}

} // namespace
