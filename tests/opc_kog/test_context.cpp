// The GUI's handle on a node: capabilities, help context, checked edits and
// selection of the node's entry.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include <type_traits>

#include "Brand_Kit.h"
#include "GuiDataTree.h"
#include "GuiTestApp.h"
#include "KOG_Context.h"
#include "KOG_ListView.h"

// Drives a GUI handle against nodes of a small test data tree and checks what it reports or
// changes. Each test starts with a fresh tree to which the fixture has added a counting node, so a
// test can tell whether an edit reached the node or was answered before it. Handles are tried both
// attached to a node and detached, where queries fall back to defaults and actions return false.
// Copying a handle is ruled out at compile time, so a change that makes it copyable stops the
// build.
static_assert(!std::is_copy_constructible_v<KOG_Context>);
static_assert(!std::is_copy_assignable_v<KOG_Context>);

namespace {

// A node that counts the changes it is asked to check or apply.
class CountingNode : public DTS_TagGroup
{
public:
    using DTS_TagGroup::DTS_TagGroup;
    int asked = 0;
    bool SetDetailText(DetailColumn column, const TOM_String& text, bool apply) override
    {
        // Counted before the base class decides, so refused edits count as well as accepted ones.
        ++asked;
        return DTS_TagGroup::SetDetailText(column, text, apply);
    }
};

class Context : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        // The guard is held until SetUp returns, so it covers both creating the node and adding it
        // to the tree.
        KOC_DataTreeGuard guard;
        iNode = new CountingNode(iTree.Root(), "Counted", true);
        iNode->SetElementType(0x0400201E);
        iTree.Root()->Add(50, iNode);
    }

    GuiDataTree iTree;
    CountingNode* iNode = nullptr;
};

TEST_F(Context, CapabilitiesComeFromTheElementTypesLowBits)
{
    struct Case
    {
        const char* node; // null: no node
        bool insert, update, remove, properties, help;
    };
    // Rows differ by single bits: 0x1D and 0x1C differ in bit 0, which goes with inserting, while
    // 0x1E and 0x1C differ in bit 1, which goes with updating.
    const Case cases[] = {
        {"Rack1", true, false, true, true, true},    // 0x1D
        {"BUSCOM1", false, true, true, true, true},  // 0x1E
        {"OPCServer", false, false, true, true, true}, // 0x1C
        {"PassiveVar", false, false, false, false, false},
        {nullptr, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node ? c.node : "no node");
        // A new context per row keeps one node's capabilities from leaking into the next; the null
        // row never calls Enable.
        KOG_Context context;
        if (c.node)
            context.Enable(iTree.Node(c.node));
        EXPECT_EQ(context.IsEnabled(), c.node != nullptr);
        EXPECT_EQ(context.CanInsert(), c.insert);
        EXPECT_EQ(context.CanUpdate(), c.update);
        EXPECT_EQ(context.CanRemove(), c.remove);
        EXPECT_EQ(context.HasProperties(), c.properties);
        EXPECT_EQ(context.HasContextHelp(), c.help);
        if (!c.node) {
            EXPECT_EQ(context.PropertyWidget(), nullptr);
        }
    }
}

TEST_F(Context, HelpContextIsTheNodesElseTheDefault)
{
    iNode->SetHelpContext("kos_help.chm::/buscom.htm");
    KOG_Context attached(iNode);
    EXPECT_EQ(attached.HelpContext(), "kos_help.chm::/buscom.htm");
    KOG_Context detached;
    EXPECT_EQ(detached.HelpContext(), IDS_HELP_DEFAULT_CONTEXT);
}

TEST_F(Context, CheckTextChecksAndCheckValueStores)
{
    KOG_Context context(iNode);
    struct Case
    {
        bool apply;
        const char* text;
        bool result;
        int asked;
        const char* nameAfter;
    };
    // The count separates two kinds of success: unchanged text returns true with 0 calls, while
    // "Renamed" returns true after 1 call to the node.
    const Case cases[] = {
        {false, "Counted", true, 0, "Counted"}, // the current text: the node is not asked
        {false, "BUSCOM1", false, 1, "Counted"}, // a sibling's name: refused
        {false, "", false, 1, "Counted"},
        {false, "Renamed", true, 1, "Counted"}, // accepted, not stored
        {true, "Counted", true, 0, "Counted"},
        {true, "BUSCOM1", false, 1, "Counted"},
        {true, "Renamed", true, 1, "Renamed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.apply ? "value " : "text ") + c.text);
        // Reset per row, so the expected count covers this row's call alone.
        iNode->asked = 0;
        bool result = c.apply ? context.CheckValue(DETAIL_NAME, c.text)
                              : context.CheckText(DETAIL_NAME, c.text);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(iNode->asked, c.asked);
        EXPECT_EQ(iNode->Name(), c.nameAfter);
        // An accepted value is stored in the node, so the name is put back; otherwise a later row
        // would not start from "Counted".
        if (c.apply && c.result) {
            KOC_DataTreeGuard guard;
            iNode->SetName("Counted");
        }
    }
    KOG_Context detached;
    EXPECT_FALSE(detached.CheckText(DETAIL_NAME, "Other"));
    EXPECT_FALSE(detached.CheckValue(DETAIL_NAME, "Other"));
}

TEST_F(Context, SelectInViewOpensSelectsAndScrollsToTheEntry)
{
    QTreeWidget tree;
    QTreeWidget other;
    tree.resize(200, 60);
    KOG_ListViewItem* rack = GuiDataTree::Fill(&tree, iTree.Node("Rack1"));
    GuiDataTree::Fill(&other, iTree.Node("BUSCOM1"));
    // Collapsing everything and making the rack current means the expanded parents and the new
    // current item checked below must come from SelectInView.
    tree.collapseAll();
    tree.setCurrentItem(rack);
    tree.show();

    // Another context of the node finds the entry's context.
    KOG_Context tag(iTree.Node("Tag1"));
    ASSERT_TRUE(tag.SelectInView(&tree));
    QTreeWidgetItem* entry = rack->child(0)->child(0);
    EXPECT_EQ(tree.currentItem(), entry);
    EXPECT_EQ(tree.selectedItems(), QList<QTreeWidgetItem*>{entry});
    EXPECT_TRUE(rack->isExpanded());
    EXPECT_TRUE(rack->child(0)->isExpanded());
    // Overlap is enough here: the entry may be partly cut off by the small viewport.
    EXPECT_TRUE(tree.viewport()->rect().intersects(tree.visualItemRect(entry)));

    // A node shown only in the other view, and a context without node.
    KOG_Context busCom(iTree.Node("BUSCOM1"));
    EXPECT_FALSE(busCom.SelectInView(&tree));
    KOG_Context detached;
    EXPECT_FALSE(detached.SelectInView(&tree));
    // The two refused calls must leave the earlier selection as it was.
    EXPECT_EQ(tree.currentItem(), entry);
    EXPECT_EQ(tree.selectedItems(), QList<QTreeWidgetItem*>{entry});
}

} // namespace
