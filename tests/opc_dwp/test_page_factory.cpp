// The page factory of IP_GuiInfo on the sample text configuration: the page,
// help id and caption of each kind of node, the node-id and slot lists, and
// no page where a node has none.
#include <QString>

#include <algorithm>
#include <map>

#include "Brand_Kit.h"
#include "DTS_Filter.h"
#include "DTS_Quern4Module.h"
#include "DWO_OptionTab.h"
#include "DWP_Module.h"
#include "DWP_PageFixture.h"
#include "DWP_Subscriber.h"
#include "DWP_Tag.h"
#include "IP_GuiInfo.h"
#include "KOG_ComboBox.h"
#include "TXT_Catalogue.h"

namespace {

// The first node of each element type below the root, the root included.
std::map<uint32_t, DTS_TagBase*> NodesByType()
{
    // The guard is held until the return, so the root is read and the walk finishes under one
    // lock. The returned node pointers outlive it and hold only while the sample's tree keeps
    // those nodes.
    KOC_DataTreeGuard lock;
    std::map<uint32_t, DTS_TagBase*> nodes{{gConfigManagerTask.Root()->ElementType(), gConfigManagerTask.Root()}};
    DTS_TagList all;
    gConfigManagerTask.Root()->Collect(all, DTS_Filter(Txt::Empty, DTS_Filter::KIND_ANY), true);
    // emplace leaves an existing entry alone, so the order in which Collect lists the nodes
    // decides which one stands for a type, and the root entered above is never replaced.
    for (DTS_TagBase* node_p : all)
        nodes.emplace(node_p->ElementType(), node_p);
    return nodes;
}

// toUInt gives 0 for a text that is no number, so a blank or wrong entry arrives as 0 and upsets
// the checks of ExpectList.
std::vector<uint32_t> Numbers(const KOG_ComboBox* box)
{
    std::vector<uint32_t> numbers;
    for (int i = 0; i < box->count(); ++i)
        numbers.push_back(box->itemText(i).toUInt());
    return numbers;
}

// Ascending, each once, `own` among them, and all others in [first, last]
// but `gap` and not in `used`.
void ExpectList(const std::vector<uint32_t>& list, uint32_t own, uint32_t first, uint32_t last,
                std::pair<uint32_t, uint32_t> gap, const std::vector<uint32_t>& used)
{
    // The order is checked first because adjacent_find sees only neighbouring duplicates, which
    // finds them all just in a sorted list.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    EXPECT_EQ(std::count(list.begin(), list.end(), own), 1);
    // Starts at 1 for `own`, which the loop leaves out because it is normally in `used` as well.
    // For Plc (own 3, range 1 to 99, used 3, 5, 7 and 107) the loop counts 99 - 3 = 96 numbers, so
    // 97 entries are expected.
    size_t expected = 1;
    for (uint32_t n = first; n <= last; ++n) {
        // A gap of {1000, 0} excludes nothing, since no number is both at least 1000 and at most
        // 0.
        const bool offered = n != own && !(n >= gap.first && n <= gap.second) &&
                             std::find(used.begin(), used.end(), n) == used.end();
        expected += offered ? 1 : 0;
        if (offered) {
            EXPECT_EQ(std::count(list.begin(), list.end(), n), 1) << n;
        }
    }
    // With no duplicates, `own` present and every offered number found, an equal size leaves no
    // room for an entry that should not be there.
    EXPECT_EQ(list.size(), expected);
}

// The recorder is a member, so it exists before SetUp opens the sample and lasts until after
// TearDown.
class PageFactory : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        OpenSample();
    }
    // The network page warns when the PC has none of its addresses.
    BoxRecorder iBoxes;
};

} // namespace

TEST_F(PageFactory, EachKindOfNodeGetsItsPageHelpIdAndCaption)
{
    const std::map<uint32_t, DTS_TagBase*> nodes = NodesByType();
    // TAG_HIDDEN and TAG_SHOWN expect the same page class and differ only in whether the value
    // field is hidden.
    enum Page { NONE, OPTIONS, SUBSCRIBER, MODULE, TAG_HIDDEN, TAG_SHOWN };
    struct Case
    {
        uint32_t elementType;
        Page page;
        const char* help;
        std::string prefix; // the caption before " - [ name ]"
    };
    // The element type must match in full, not just its kind digit. A prefix that ends in a blank
    // gives two blanks in the caption: "Options " and the root's name make "Options  - [ Root ]".
    const Case cases[] = {
        {0x01001019, OPTIONS, "", "Options "},
        {0x0400201E, SUBSCRIBER, IDS_HELP_DIALOG_RESOURCE_BUSCOM, "Properties for BUSCOM Resource"},
        {0x0200301D, SUBSCRIBER, IDS_HELP_DIALOG_RESOURCE_QUERN4, "Properties for Quern4 Rack"},
        {0x0000401C, SUBSCRIBER, IDS_HELP_DIALOG_RESOURCE_OPC, "Properties for OPC-Server"},
        {0x0400500E, SUBSCRIBER, "", "Properties for Passive Node"},
        {0x0400A01C, MODULE, IDS_HELP_DIALOG_MODULE_QUERN4, "Properties for Quern4 Module"},
        {0x1000B019, TAG_HIDDEN, IDS_HELP_DIALOG_VARIABLE_DYN_VALUE, "Properties for Variable"},
        {0x0000B000, TAG_HIDDEN, IDS_HELP_DIALOG_VARIABLE_DYN_VALUE, "Properties for "},
        {0x0000B11C, TAG_HIDDEN, IDS_HELP_DIALOG_VARIABLE_DYN_VALUE, "Properties for OPC-Property"},
        {0x0000C11C, TAG_SHOWN, IDS_HELP_DIALOG_VARIABLE_STAT_VALUE, "Properties for OPC-Property"},
        {0x04000300, NONE, "", ""},
        {0x08000300, NONE, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.elementType);
        auto found = nodes.find(c.elementType);
        // Reported without ending the test, so the remaining rows still run.
        if (found == nodes.end()) {
            ADD_FAILURE() << "the sample has no node of this type";
            continue;
        }
        // Declared before the page, so the page is destroyed first and its context is still there
        // at that moment.
        KOG_Context context(found->second);
        std::unique_ptr<DW_DataWidget> page(context.PropertyWidget());
        switch (c.page) {
        // This `continue` goes to the next row of the loop, past the checks below that use the
        // page; the other cases leave the switch with `break`.
        case NONE: EXPECT_EQ(page, nullptr); continue;
        case OPTIONS: EXPECT_NE(dynamic_cast<DWO_OptionTab*>(page.get()), nullptr); break;
        case SUBSCRIBER: EXPECT_NE(dynamic_cast<DWP_Subscriber*>(page.get()), nullptr); break;
        case MODULE: EXPECT_NE(dynamic_cast<DWP_Module*>(page.get()), nullptr); break;
        case TAG_HIDDEN:
        case TAG_SHOWN: {
            auto* tag_p = dynamic_cast<DWP_Tag*>(page.get());
            ASSERT_NE(tag_p, nullptr);
            // The page is created but not shown here, so isVisible() would be false in both cases;
            // isHidden() tells the field's own state.
            EXPECT_EQ(tag_p->ValueRow().field->isHidden(), c.page == TAG_HIDDEN);
            break;
        }
        }
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->HelpContext().toStdString(), c.help);
        EXPECT_EQ(page->objectName().toStdString(),
                  c.prefix + " - [ " + found->second->Name().toStdString() + " ]");
        EXPECT_EQ(page->Context().Element(), found->second);
    }
}

TEST_F(PageFactory, NoPageWithoutANodeOrForANodeOfKindZero)
{
    KOG_Context none;
    EXPECT_EQ(none.PropertyWidget(), nullptr);
    EXPECT_EQ(IP_GuiInfo::CreatePropertyWidget(nullptr), nullptr);
    // A node of the XML configuration's kinds: no page, whatever its name.
    auto* tag_p = new DTS_TagGroup(nullptr, "a<b>&\"c\" - [ x ]", true);
    // The kind digit, the one under 0xF000, is 0 here. 0x1000B019 has the same upper half but kind
    // 0xB000, and it does get a page.
    tag_p->SetElementType(0x10000000);
    KOG_Context context(tag_p);
    EXPECT_EQ(context.PropertyWidget(), nullptr);
    // The context stays in scope until the end of the test and so outlives the node, which has no
    // parent and is deleted by hand; it is disabled before the node goes.
    context.Disable();
    delete tag_p;
}

TEST_F(PageFactory, NodeIdsAndSlotsHoldTheOwnOnceAmongTheFreeOnesAscending)
{
    const std::map<uint32_t, DTS_TagBase*> nodes = NodesByType();
    // Node ids the sample's stations use: Plc 3, Rack1 5, Pump 7, Panel 107.
    const std::vector<uint32_t> used{3, 5, 7, 107};
    struct Case
    {
        const char* station;
        uint32_t first, last;
        std::pair<uint32_t, uint32_t> gap;
    };
    // Rack1 and Pump leave out 107 to 120, the range Panel's kind draws from. That gives Rack1 127
    // - 14 - 3 = 110 free ids and its own, 111 in all; Panel gets 13 and its own.
    const Case cases[] = {
        {"Plc", 1, 99, {1000, 0}},
        {"Rack1", 0, 126, {107, 120}},
        {"Pump", 0, 126, {107, 120}},
        {"Panel", 107, 120, {1000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        DTS_Resource* station_p = Station(c.station);
        ASSERT_NE(station_p, nullptr);
        KOG_Context context(station_p);
        std::unique_ptr<DW_DataWidget> page(context.PropertyWidget());
        auto* subscriber_p = dynamic_cast<DWP_Subscriber*>(page.get());
        ASSERT_NE(subscriber_p, nullptr);
        ExpectList(Numbers(subscriber_p->NodeIdBox()), station_p->Index(), c.first, c.last, c.gap, used);
    }

    auto module = nodes.find(0x0400A01C);
    ASSERT_NE(module, nodes.end());
    auto* module_p = dynamic_cast<DTS_Quern4Module*>(module->second);
    ASSERT_NE(module_p, nullptr);
    std::vector<uint32_t> occupied;
    // The children include the module itself, so its own slot lands in `occupied` too; ExpectList
    // counts that one apart. Children of other classes fail the cast and are passed over.
    for (const auto& [index, sibling_p] : module_p->Parent()->Children())
        if (auto* q_p = dynamic_cast<DTS_Quern4Module*>(sibling_p))
            occupied.push_back(q_p->Slot());
    KOG_Context context(module_p);
    std::unique_ptr<DW_DataWidget> page(context.PropertyWidget());
    auto* modulePage_p = dynamic_cast<DWP_Module*>(page.get());
    ASSERT_NE(modulePage_p, nullptr);
    ExpectList(Numbers(modulePage_p->SlotBox()), module_p->Slot(), 1, 21, {1000, 0}, occupied);
    EXPECT_GT(modulePage_p->TypeBox()->count(), 1);
}
