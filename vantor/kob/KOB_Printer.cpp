// The configuration report: the four tables of the data tree.
#include "KOB_Printer.h"

#include "Brand_Kit.h"
#include "DTS_Filter.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "DTS_Tag.h"
#include "IP_GuiInfo.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KO_Log.h"
#include "LP_TableSection.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"
#include "WB_LocalTime.h"

#include <memory>

// Turns nodes of the data tree into table sections of a print job. Each table method takes the
// data-tree guard, adds a title section, lets Objects gather the nodes of one kind, writes a row
// for each node it accepts and hands the finished table to iPrintSet. Sections are therefore added
// in the order of the calls. PrintRequest runs the full sequence on a printer of its own: set-up,
// the chosen tables, then Print. AddAll does only the table step, so its caller has to call
// SetupPrinter and Print itself.
KO_INIT_GLOBAL_DATA

namespace {

constexpr int kKobAssertError = 0x6666;
// Bits 12-15 of the element type of a static property.
constexpr uint32_t kStaticMask = 0xF000;
constexpr uint32_t kStaticBits = 0xC000;

// The root itself when it passes the filter, then its descendants that do
// (only its children unless `recurse`), in tree order.
DTS_TagList Objects(DTS_TagBase* root_p, uint32_t kind, bool recurse)
{
    KO_ASSERT_AS(root_p, "hook_p", kKobAssertError);
    const DTS_Filter filter(Txt::Empty, kind);
    DTS_TagList objects;
    if (filter.Filter(root_p)) {
        objects.push_back(root_p);
    }
    // A root that is no group has no descendants, so the list then holds the root alone or
    // nothing.
    if (const DTS_TagGroup* group_p = root_p->TagGroup()) {
        group_p->Collect(objects, filter, recurse);
    }
    return objects;
}

// A table with its headings and the stretch of the columns marked.
std::unique_ptr<LP_TableSection> Table(std::initializer_list<std::pair<TOM_String, bool>> columns)
{
    auto table = std::make_unique<LP_TableSection>();
    int column = 0;
    for (const auto& [heading, stretch] : columns) {
        table->SetTitleCell(heading, column);
        if (stretch) {
            table->SetStretch(column, 1);
        }
        ++column;
    }
    // Row fills the line that is already open and then opens the next, so the first one must be
    // opened here. One line is thus left open after the last row.
    table->AddLine();
    return table;
}

TOM_String Detail(const DTS_TagBase* node_p, DetailColumn column)
{
    TOM_String text;
    node_p->DetailText(column, text);
    return text;
}

// Fills the last line with `cells` and starts the next.
void Row(LP_TableSection& table, std::initializer_list<TOM_String> cells)
{
    // Cells are placed by position alone: the first goes under heading 0, the second under heading
    // 1. A caller must keep them in the order of the headings it gave to Table.
    int column = 0;
    for (const TOM_String& cell : cells) {
        table.SetCell(cell, column++);
    }
    table.AddLine();
}

} // namespace

KOB_Printer::KOB_Printer() = default;

KOB_Printer::~KOB_Printer() = default;

bool KOB_Printer::SetupPrinter(QWidget* parent_p)
{
    SYSTEMTIME now;
    WB_GetLocalTime(now);
    TOM_String date;
    date.FormatDateTime(now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute, now.wSecond,
                        now.wMilliseconds);
    // The header has three lines: product and report title, subscriber list file, and time. The
    // time is taken when the set-up starts, not when the job is printed.
    iPrintSet.SetHeaderText(TOM_String(Brand_Kit::ProductName()) + " " + Txt::RptConfiguration +
                            "\n" + Txt::RptSubscriberListFile +
                            KOA_RegistryInterface::Instance().Cfgfile() + "\n" + date);
    return iPrintSet.Setup(parent_p);
}

void KOB_Printer::AddTitle(const TOM_String& text)
{
    auto title = std::make_unique<LP_TableSection>();
    title->SetTitleCell(text, 0);
    // A title is a table section with one heading cell and no lines. The release passes the
    // section to the print set, and this method must not use it afterwards.
    iPrintSet.AddSection(title.release());
}

void KOB_Printer::AddSubscribers(DTS_TagBase* root_p)
{
    // Held until the method returns, because the collected node pointers are usable only while the
    // tree cannot change under them.
    KOC_DataTreeGuard guard;
    AddTitle(Txt::RptSubscribers);
    // Read once and kept, since headings and rows must agree: four columns with the two file
    // names, or three with the IP addresses.
    const bool files = KOA_RegistryInterface::Instance().AutoConfig();
    std::unique_ptr<LP_TableSection> table;
    if (files) {
        table = Table({{IP_GuiInfo::DetailHeader(DETAIL_NAME), true},
                       {IP_GuiInfo::DetailHeader(DETAIL_NODE_ID), false},
                       {IP_GuiInfo::DetailHeader(DETAIL_DESCRIPTION_FILE), true},
                       {IP_GuiInfo::DetailHeader(DETAIL_PROPERTY_FILE), true}});
    } else {
        table = Table({{IP_GuiInfo::DetailHeader(DETAIL_NAME), true},
                       {IP_GuiInfo::DetailHeader(DETAIL_NODE_ID), false},
                       {IP_GuiInfo::DetailHeader(DETAIL_IP_ADDRESSES), true}});
    }
    // Without recursion this looks at the root and its direct children only, unlike the other
    // three tables, which walk the whole tree below the root.
    for (DTS_TagBase* node_p : Objects(root_p, DTS_Filter::KIND_RESOURCE, false)) {
        if (dynamic_cast<DTS_Resource*>(node_p) == nullptr) {
            continue;
        }
        if (files) {
            Row(*table, {Detail(node_p, DETAIL_NAME), Detail(node_p, DETAIL_NODE_ID),
                         Detail(node_p, DETAIL_DESCRIPTION_FILE),
                         Detail(node_p, DETAIL_PROPERTY_FILE)});
        } else {
            Row(*table, {Detail(node_p, DETAIL_NAME), Detail(node_p, DETAIL_NODE_ID),
                         Detail(node_p, DETAIL_IP_ADDRESSES)});
        }
    }
    iPrintSet.AddSection(table.release());
}

void KOB_Printer::AddModules(DTS_TagBase* root_p)
{
    KOC_DataTreeGuard guard;
    AddTitle(Txt::RptQuern4Modules);
    auto table = Table({{Txt::RptModuleName, true},
                        {Txt::RptModuleType, false},
                        {Txt::RptModuleSlot, false},
                        {Txt::RptModulePropertyFile, true}});
    for (DTS_TagBase* node_p : Objects(root_p, DTS_Filter::KIND_EN_POOL, true)) {
        // The filter selects by kind only. A pool that is not a DTS_Quern4Module gets no row.
        const auto* module_p = dynamic_cast<const DTS_Quern4Module*>(node_p);
        if (module_p == nullptr) {
            continue;
        }
        Row(*table, {module_p->ItemId(), module_p->ModuleType(),
                     TOM_String(static_cast<uint32_t>(module_p->Slot())), module_p->PropertyFile()});
    }
    iPrintSet.AddSection(table.release());
}

void KOB_Printer::AddEnTags(DTS_TagBase* root_p)
{
    KOC_DataTreeGuard guard;
    AddTitle(Txt::RptVariables);
    auto table = Table({{Txt::RptVariableName, true},
                        {Txt::RptVariableDataType, false},
                        {Txt::RptVariableRights, false},
                        {Txt::RptVariableDescription, true}});
    // Objects tests the root as well, so a root that is itself a variable gets a row of its own.
    for (DTS_TagBase* node_p : Objects(root_p, DTS_Filter::KIND_EN_TAG, true)) {
        // The filter passes tags of the communication process only.
        KO_ASSERT_AS(node_p->EnTag(), "(*i)->EnTag()", kKobAssertError);
        Row(*table, {node_p->ItemId(), Detail(node_p, DETAIL_DATA_TYPE),
                     Detail(node_p, DETAIL_RIGHTS), node_p->Tag()->Description()});
    }
    iPrintSet.AddSection(table.release());
}

void KOB_Printer::AddProperties(DTS_TagBase* root_p)
{
    KOC_DataTreeGuard guard;
    AddTitle(Txt::RptProperties);
    auto table = Table({{Txt::RptPropertyVariable, true},
                        {Txt::RptPropertyProperty, false},
                        {Txt::RptPropertyValue, true},
                        {Txt::RptPropertyDescription, true},
                        {Txt::RptPropertyDataType, false},
                        {Txt::RptPropertyPid, false}});
    for (DTS_TagBase* node_p : Objects(root_p, DTS_Filter::KIND_PROPERTY_TAG, true)) {
        // The filter passes property tags only.
        KO_ASSERT_AS(node_p->Tag(), "(*i)->Tag()", kKobAssertError);
        // Static properties print their value, the others a fixed text in its place. With the
        // types that KOB_Properties sets, 0xC11C & 0xF000 gives 0xC000, which is static, while
        // 0xB11C gives 0xB000, which is not. KOB_Properties::Save tests the same four bits to
        // decide whether to write a value.
        const bool isStatic = (node_p->ElementType() & kStaticMask) == kStaticBits;
        // A property node made by KOB_Properties is named after its catalogue entry, so the same
        // name recurs on tag after tag; the carrier's item id tells the rows apart.
        Row(*table, {Detail(node_p, DETAIL_CARRIER_ITEM_ID), node_p->Name(),
                     isStatic ? Detail(node_p, DETAIL_VALUE) : Txt::RptDynamic,
                     node_p->Tag()->Description(), Detail(node_p, DETAIL_DATA_TYPE),
                     Detail(node_p, DETAIL_PID)});
    }
    iPrintSet.AddSection(table.release());
}

void KOB_Printer::AddAll()
{
    DTS_Root* root_p = gConfigManagerTask.Root();
    KO_ASSERT_AS(root_p, "root_p", kKobAssertError);
    AddSubscribers(root_p);
    AddModules(root_p);
    AddEnTags(root_p);
    AddProperties(root_p);
}

bool KOB_Printer::Print()
{
    return iPrintSet.Print();
}

bool KOB_Printer::PrintRequest(bool subscribers, bool modules, bool variables, bool properties)
{
    KOB_Printer printer;
    // A cancel returns false just as a failed print does; only the failure leaves an error in the
    // log.
    if (!printer.SetupPrinter(nullptr)) {
        return false;
    }
    KO_LogInfo(Txt::PrintStart, Txt::Empty);
    DTS_Root* root_p = gConfigManagerTask.Root();
    // The choices are independent of each other. With none set, no section is added, yet Print is
    // still called.
    if (subscribers) {
        printer.AddSubscribers(root_p);
    }
    if (modules) {
        printer.AddModules(root_p);
    }
    if (variables) {
        printer.AddEnTags(root_p);
    }
    if (properties) {
        printer.AddProperties(root_p);
    }
    if (!printer.Print()) {
        KO_LogError(Txt::PrintFailed, Txt::Empty);
        return false;
    }
    KO_LogInfo(Txt::PrintDone, Txt::Empty);
    return true;
}
