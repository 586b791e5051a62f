// The module, root and tag pages on the sample text configuration: what each
// shows, what its checks refuse and what Save hands the tree or the
// settings.
#include <QPushButton>
#include <QTest>

#include "Brand_Kit.h"
#include "DTS_Filter.h"
#include "DTS_PropertyTag.h"
#include "DTS_Quern4Module.h"
#include "DTS_Tag.h"
#include "DWP_Module.h"
#include "DWP_PageFixture.h"
#include "DWP_Root.h"
#include "DWP_Tag.h"
#include "GuiTestSupport.h"
#include "IP_ConfigInfo.h"
#include "KOA_RegistryInterface.h"
#include "KOC_Quern4Info.h"
#include "KOG_ComboBox.h"
#include "KOG_LineEdit.h"
#include "TXT_Catalogue.h"

namespace {

using Strings = std::vector<std::string>;

// Leads the text of a recorded box, whose parts are joined with '|', as in the comparisons with
// `boxes.seen` below.
const std::string kProduct = Brand_Kit::ProductName();

// The node named `name` anywhere below the root.
DTS_TagBase* Node(const char* name)
{
    // The first match in the order of Collect wins when several nodes share a name; a name that is
    // not there gives null, which the tests assert against before using the node.
    DTS_TagList nodes;
    gConfigManagerTask.Root()->Collect(nodes, DTS_Filter(Txt::Empty, DTS_Filter::KIND_ANY), true);
    for (DTS_TagBase* node_p : nodes)
        if (node_p->Name() == QString(name))
            return node_p;
    return nullptr;
}

// The module page as the factory configures it.
std::unique_ptr<DWP_Module> MakeModulePage(DTS_TagBase* module_p)
{
    // Types and slots go in before Show ties the page to its node, so that the node's own values
    // are already among the entries to select from.
    auto page = std::make_unique<DWP_Module>();
    unsigned short types = KOC_Quern4Info::GetModuleIterator();
    while (const KOC_Quern4Info::ModuleInfo* info_p = KOC_Quern4Info::GetNextModule(types))
        page->InsertModuleType(TOM_String(info_p->type));
    TOM_String own;
    module_p->DetailText(DETAIL_SLOT, own);
    // The module's own slot is occupied, by itself, so it is added by hand to the free ones;
    // otherwise the box could lack the slot the module has now.
    std::vector<uint32_t> slotNumbers{own.toUInt()};
    uint32_t iterator = IP_ConfigInfo::GetIterator();
    // The loop has no step of its own: each call moves the iterator on and writes the next free
    // slot to `slot`, and false ends it.
    for (uint32_t slot = 0; IP_ConfigInfo::GetNextFreeSlotNo(iterator, module_p->Parent(), slot);)
        slotNumbers.push_back(slot);
    // unique drops only neighbouring duplicates, hence the sort before it. The sort also gives the
    // box its ascending order.
    std::sort(slotNumbers.begin(), slotNumbers.end());
    slotNumbers.erase(std::unique(slotNumbers.begin(), slotNumbers.end()), slotNumbers.end());
    for (uint32_t slot : slotNumbers)
        page->InsertSlotNumber(TOM_String(QString::number(slot)));
    return page;
}

class PropertyPages : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        OpenSample();
    }
};

} // namespace

TEST_F(PropertyPages, TheModulePageListsTheCatalogueAndTheFreeSlotsWithItsOwn)
{
    DTS_TagBase* module_p = Node("03_70510");
    ASSERT_NE(module_p, nullptr);
    DWP_Module* page = Show(MakeModulePage(module_p), module_p, "Properties for 03_70510");
    EXPECT_FALSE(page->TypeBox()->isEnabled());
    // A second walk through the catalogue gives the expected count, so the test needs no change
    // when a module type is added.
    int catalogue = 0;
    unsigned short types = KOC_Quern4Info::GetModuleIterator();
    while (KOC_Quern4Info::GetNextModule(types) != nullptr)
        ++catalogue;
    EXPECT_EQ(page->TypeBox()->count(), catalogue);
    EXPECT_EQ(page->TypeBox()->currentText().toStdString(), "70510");
    EXPECT_EQ(page->SlotBox()->currentText().toStdString(), "3");
    EXPECT_EQ(page->SlotBox()->count(), 20); // 1-21 without 9, the other module's
    EXPECT_EQ(page->SlotBox()->findText("9"), -1);
    EXPECT_EQ(page->PropertyFileEdit()->text().toStdString(), "inputs_prop.txt");
    EXPECT_TRUE(page->Validate());
    EXPECT_FALSE(SaveScreenshot(iDialog.get(), "page-module").isEmpty());

    // Its own slot chosen again: nothing is written.
    page->SlotBox()->SetCurrentText(TOM_String("3"));
    EXPECT_TRUE(page->Save());
    // Save succeeds here, yet the simulated device must not have been called for a choice equal to
    // the stored slot.
    EXPECT_TRUE(iDevice.calls.empty());
    EXPECT_EQ(Text(module_p, DETAIL_SLOT), "3");
}

TEST_F(PropertyPages, AnOccupiedSlotIsRefusedAtSaveWhileNameAndPropertyFileAreApplied)
{
    DTS_TagBase* module_p = Node("03_70510");
    ASSERT_NE(module_p, nullptr);
    DWP_Module* page = Show(MakeModulePage(module_p), module_p, "Properties for 03_70510");
    // Slot 9 was taken by "Limits" after the page was filled.
    page->InsertSlotNumber(TOM_String("9"));
    page->NameEdit()->setText("Inputs");
    page->PropertyFileEdit()->setText("other_prop.txt");
    // The choice succeeds only because "9" was inserted above; the page as filled had no such
    // entry.
    ASSERT_TRUE(page->SlotBox()->SetCurrentText(TOM_String("9")));
    // A refused slot does not undo the other columns: the name and the property file stay applied,
    // while the slot remains 3 and the page dirty, so that Save can be tried again with another
    // slot.
    EXPECT_FALSE(page->Save());
    EXPECT_TRUE(page->IsDirty());
    EXPECT_EQ(module_p->Name().toStdString(), "Inputs");
    EXPECT_EQ(Text(module_p, DETAIL_SLOT), "3");
    EXPECT_EQ(Text(module_p, DETAIL_PROPERTY_FILE), "other_prop.txt");

    // A free slot moves the module.
    ASSERT_TRUE(page->SlotBox()->SetCurrentText(TOM_String("12")));
    EXPECT_TRUE(page->Save());
    EXPECT_FALSE(page->IsDirty());
    EXPECT_EQ(Text(module_p, DETAIL_SLOT), "12");

    // Created only now, so `seen` holds nothing from the two saves above.
    BoxRecorder boxes;
    // Differs from the other module's name "Limits" in letter case alone and is still refused, so
    // names are compared without regard to case.
    page->NameEdit()->setText("limits");
    EXPECT_FALSE(page->Validate());
    EXPECT_EQ(boxes.seen, (Strings{kProduct + "|Name not valid.|1"}));
    // The text put back is the node's present name, the one the first Save applied, and not
    // "03_70510" with which the page was opened.
    EXPECT_EQ(page->NameEdit()->text().toStdString(), "Inputs");
}

TEST_F(PropertyPages, TheRootPageStoresAnyFileNameAndWritesNothingForTheStoredOne)
{
    struct Case
    {
        const char* typed;
        bool writes;
    };
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    // The rows share one settings object, so each round first stores "stored.txt" again; without
    // that, a row would start from the name the row before it saved.
    for (const Case& c : {Case{"plant.txt", true}, Case{"", true}, Case{"stored.txt", false}}) {
        SCOPED_TRACE(c.typed);
        settings.SetCfgfile(TOM_String("stored.txt"));
        // Show takes over the page and hands back a plain pointer for the checks; the test never
        // deletes it.
        DWP_Root* page = Show(std::make_unique<DWP_Root>(), Root(), "Options  - [ Root ]");
        EXPECT_EQ(page->FileEdit()->text().toStdString(), "stored.txt");
        page->FileEdit()->setText(c.typed);
        EXPECT_TRUE(page->Validate());
        EXPECT_TRUE(page->Save());
        EXPECT_FALSE(page->IsDirty());
        EXPECT_EQ(settings.Cfgfile().toStdString(), c.writes ? c.typed : "stored.txt");
    }
    // Taken after the loop, so it pictures the page of the last row.
    SaveScreenshot(iDialog.get(), "page-root");
}

TEST_F(PropertyPages, TheTagPagesHideTheVariablesValueAndRefuseAValueThatDoesNotConvert)
{
    DTS_TagBase* variable_p = Node("Temperature");
    ASSERT_NE(variable_p, nullptr);
    ASSERT_NE(variable_p->Tag(), nullptr);
    // The property is not searched by name but looked up by its number under the variable's tag,
    // so the variable must have one, as asserted above.
    DTS_TagBase* property_p = variable_p->Tag()->FindPropertyTag(102);
    ASSERT_NE(property_p, nullptr);
    // The mask keeps the digit that tells the kind: 0x1000B019 & 0xF000 is 0xB000. Variables and
    // properties share the page class, and the flag given to DWP_Tag below makes the difference.
    EXPECT_EQ(variable_p->ElementType() & 0xF000, 0xB000u);
    EXPECT_EQ(property_p->ElementType() & 0xF000, 0xC000u);

    // The variable: only the description is shown and written.
    DWP_Tag* page = Show(std::make_unique<DWP_Tag>(true), variable_p, "Properties for Temperature");
    // isVisible() is meaningful here because Show has put the page on display; for a page that was
    // only created it would be false for both fields.
    EXPECT_FALSE(page->ValueEdit()->isVisible());
    EXPECT_TRUE(page->DescriptionEdit()->isVisible());
    SaveScreenshot(iDialog.get(), "page-tag-variable");
    page->DescriptionEdit()->setText("Oven");
    EXPECT_TRUE(page->Validate());
    EXPECT_TRUE(page->Save());
    EXPECT_EQ(Text(variable_p, DETAIL_DESCRIPTION), "Oven");

    // The property: a value that is no number is refused and put back.
    BoxRecorder boxes;
    // Read from the node beforehand, so the later checks hold for whatever number the sample
    // contains.
    const std::string value = Text(property_p, DETAIL_VALUE);
    DWP_Tag* shown = Show(std::make_unique<DWP_Tag>(false), property_p, "Properties for 102");
    EXPECT_TRUE(shown->ValueEdit()->isVisible());
    EXPECT_EQ(shown->ValueEdit()->text().toStdString(), value);
    SaveScreenshot(iDialog.get(), "page-tag-property");
    shown->ValueEdit()->setText("hot");
    EXPECT_FALSE(shown->Validate());
    EXPECT_EQ(boxes.seen, (Strings{kProduct + "|Value not valid.|1"}));
    // Validate has already replaced "hot" with the stored value, which is why the next step has to
    // type it again.
    EXPECT_EQ(shown->ValueEdit()->text().toStdString(), value);

    // Refused at Save: the description is not applied and the page stays dirty.
    shown->ValueEdit()->setText("hot");
    shown->DescriptionEdit()->setText("High");
    // Save checks the value itself, with no Validate before it. Unlike the module page, which
    // keeps the name although the slot is refused, this page applies nothing of the description.
    EXPECT_FALSE(shown->Save());
    EXPECT_TRUE(shown->IsDirty());
    EXPECT_NE(Text(property_p, DETAIL_DESCRIPTION), "High");

    // An unchanged value writes only the description.
    shown->ValueEdit()->setText(QString::fromStdString(value));
    // Cleared so that the check at the end sees only calls made by the Save that follows.
    iDevice.calls.clear();
    EXPECT_TRUE(shown->Save());
    EXPECT_FALSE(shown->IsDirty());
    EXPECT_EQ(Text(property_p, DETAIL_VALUE), value);
    // "High" was still in its field from the refused Save, so the second attempt stores it without
    // new typing.
    EXPECT_EQ(Text(property_p, DETAIL_DESCRIPTION), "High");
    EXPECT_TRUE(iDevice.calls.empty());
}
