// The property pages of the data-tree nodes, chosen by bits 12-15 of the
// element type.
#include "IP_GuiInfo.h"

#include <QString>

#include <set>

#include "Brand_Kit.h"
#include "DTS_Quern4Module.h"
#include "DWO_OptionTab.h"
#include "DWP_Module.h"
#include "DWP_Subscriber.h"
#include "DWP_Tag.h"
#include "IP_ConfigInfo.h"
#include "KOC_ConfigManagerTask.h"
#include "KOC_Quern4Info.h"
#include "KOG_Context.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

// Builds the property page for a data-tree element and fills its choice lists.
// CreatePropertyWidget picks the page by the element's kind; station kinds go through StationPage
// to CreateSubscriberWidget, and modules through CreateModuleWidget. Both list builders collect
// numbers in a set, which sorts them and drops duplicates, before passing them to the page.
// Initialisation and the caption come last and are common to all kinds that have a page.
KO_INIT_GLOBAL_DATA

namespace {

constexpr int kErrPage = 0x6667;

// The caption's type word of a tag page.
const TOM_String& TagTypeWord(uint32_t elementType)
{
    // Each constant is a mask whose bits must all be set; further bits do not matter. The variable
    // mask is tested first and wins if both fit. It contains all bits of kind 0xB000, two of which
    // 0xC000 lacks, so a 0xC000 page can only get the OPC property word or the empty text.
    constexpr uint32_t kVariable = 0x1000B019;
    constexpr uint32_t kOpcProperty = 0x011C;
    if ((elementType & kVariable) == kVariable)
        return Txt::TypeVariable;
    if ((elementType & kOpcProperty) == kOpcProperty)
        return Txt::TypeOpcProperty;
    return Txt::Empty;
}

// A station page as every station kind has it: help id and the question
// before a change while the server runs.
DWP_Subscriber* StationPage(KOG_Context* context_p, IP_GuiInfo::NodeIdIterator next, const char* helpId)
{
    // `next` is passed on and called without a null check, so each station kind must supply a
    // walk.
    DWP_Subscriber* page_p = IP_GuiInfo::CreateSubscriberWidget(context_p, next);
    page_p->SetHelpContext(TOM_String(helpId));
    page_p->SetConfirmText(Txt::CfgChangeWhileRunning);
    return page_p;
}

} // namespace

DW_DataWidget* IP_GuiInfo::CreatePropertyWidget(KOG_Context* context_p)
{
    KOC_DataTreeGuard lock;
    DTS_TagBase* element_p = context_p != nullptr ? context_p->Element() : nullptr;
    // Without a context or element the type stays 0, whose kind takes the default branch and
    // returns null. That is why the code after the switch can dereference context_p and element_p
    // unchecked.
    const uint32_t elementType = element_p != nullptr ? element_p->ElementType() : 0;
    DW_DataWidget* propertyWidget_p = nullptr;
    // The common start of the caption. The cases append their type word to it, except the options
    // page, which replaces it.
    TOM_String caption(Txt::PageTitlePropertiesFor);
    // Only bits 12-15 choose the case: 0x1000B019 gives 0xB000.
    switch (PageKind(elementType)) {
    case 0x1000:
        propertyWidget_p = new DWO_OptionTab;
        caption = Txt::PageTitleOptions;
        break;
    // The station cases keep a DWP_Subscriber pointer for the show and hide calls, then store it
    // in the general pointer used after the switch.
    case 0x2000: {
        DWP_Subscriber* page_p = StationPage(context_p, &IP_ConfigInfo::GetNextFreeBuscomNodeId,
                                             IDS_HELP_DIALOG_RESOURCE_BUSCOM);
        page_p->ShowPassiveMode();
        propertyWidget_p = page_p;
        caption += Txt::TypeBuscomResource;
        break;
    }
    case 0x3000: {
        DWP_Subscriber* page_p = StationPage(context_p, &IP_ConfigInfo::GetNextFreeQuern4NodeId,
                                             IDS_HELP_DIALOG_RESOURCE_QUERN4);
        page_p->HidePropertyFile();
        page_p->HideUpdateFile();
        propertyWidget_p = page_p;
        caption += Txt::TypeQuern4Rack;
        break;
    }
    case 0x4000: {
        DWP_Subscriber* page_p = StationPage(context_p, &IP_ConfigInfo::GetNextFreeOPCServerNodeId,
                                             IDS_HELP_DIALOG_RESOURCE_OPC);
        page_p->HideDescriptionFile();
        page_p->HidePropertyFile();
        page_p->HideUpdateFile();
        propertyWidget_p = page_p;
        caption += Txt::TypeOpcServer;
        break;
    }
    // Draws its node ids from the same walk as the Quern4 rack, but hides only the property file
    // and leaves the update file alone.
    case 0x5000: {
        DWP_Subscriber* page_p = StationPage(context_p, &IP_ConfigInfo::GetNextFreeQuern4NodeId, "");
        page_p->HidePropertyFile();
        propertyWidget_p = page_p;
        caption += Txt::TypePassiveNode;
        break;
    }
    case 0xA000:
        propertyWidget_p = CreateModuleWidget(context_p);
        propertyWidget_p->SetHelpContext(TOM_String(IDS_HELP_DIALOG_MODULE_QUERN4));
        caption += Txt::TypeQuern4Module;
        break;
    // Both tag kinds share one page class; the flag, true for 0xB000, selects the page's mode and
    // its help id.
    case 0xB000:
    case 0xC000: {
        const bool dynamic = PageKind(elementType) == 0xB000;
        propertyWidget_p = new DWP_Tag(dynamic);
        propertyWidget_p->SetHelpContext(TOM_String(dynamic ? IDS_HELP_DIALOG_VARIABLE_DYN_VALUE
                                                            : IDS_HELP_DIALOG_VARIABLE_STAT_VALUE));
        caption += TagTypeWord(elementType);
        break;
    }
    default:
        // No page for this kind, nor for a context without element.
        return nullptr;
    }
    // A page the factory asked for exists.
    KO_ASSERT_AS(propertyWidget_p, "propertyWidget_p", kErrPage);
    // Runs after the switch, when the choice lists are filled and the show and hide calls are
    // done.
    propertyWidget_p->Initialize(*context_p);
    // Names from the configuration are plain text; the dialog shows the
    // object name as its title.
    caption += QStringLiteral(" - [ ") + element_p->Name() + QStringLiteral(" ]");
    propertyWidget_p->setObjectName(caption);
    return propertyWidget_p;
}

DWP_Module* IP_GuiInfo::CreateModuleWidget(KOG_Context* context_p)
{
    auto* module_p = new DWP_Module;
    KO_ASSERT_AS(module_p, "module_p", kErrPage);
    // The iterator is a plain number that GetNextModule advances; the walk ends at the first null
    // entry.
    unsigned short types = KOC_Quern4Info::GetModuleIterator();
    while (const KOC_Quern4Info::ModuleInfo* info_p = KOC_Quern4Info::GetNextModule(types))
        module_p->InsertModuleType(TOM_String(info_p->type));

    KOC_DataTreeGuard lock;
    DTS_TagBase* element_p = context_p != nullptr ? context_p->Element() : nullptr;
    std::set<uint32_t> freeSlots;
    if (element_p != nullptr) {
        // An element without a parent has no rack to search, so at most its own slot is offered.
        // Without any element the page lists module types but no slots.
        if (element_p->Parent() != nullptr) {
            uint32_t iterator = IP_ConfigInfo::GetIterator();
            // The loop has no step of its own: each call advances the iterator and fills `slot`,
            // and false ends the walk.
            for (uint32_t slot = 0;
                 IP_ConfigInfo::GetNextFreeSlotNo(iterator, element_p->Parent(), slot);)
                freeSlots.insert(slot);
        }
        // The module occupies its own slot, so it is added to the free ones; otherwise the page
        // could not offer the present setting. Free slots 2 and 5 with own slot 3 give 2, 3, 5.
        if (auto* quern4_p = dynamic_cast<DTS_Quern4Module*>(element_p))
            freeSlots.insert(quern4_p->Slot());
    }
    for (uint32_t slot : freeSlots)
        module_p->InsertSlotNumber(TOM_String(QString::number(slot)));
    return module_p;
}

DWP_Subscriber* IP_GuiInfo::CreateSubscriberWidget(KOG_Context* context_p, NodeIdIterator next)
{
    auto* s_p = new DWP_Subscriber;
    KO_ASSERT_AS(s_p, "s_p", kErrPage);
    KOC_DataTreeGuard lock;
    std::set<uint32_t> ids;
    uint32_t iterator = IP_ConfigInfo::GetIterator();
    // `next` advances the iterator and fills `id` until it returns false, so the body only
    // collects.
    for (uint32_t id = 0; next(iterator, id);)
        ids.insert(id);
    // The station's own id, which the walk skips as taken.
    if (context_p != nullptr && context_p->Element() != nullptr)
        ids.insert(context_p->Element()->Index());
    // The set yields ascending ids: free ids 4 and 7 with own id 5 are inserted as 4, 5, 7.
    for (uint32_t id : ids)
        s_p->InsertNodeId(TOM_String(QString::number(id)));
    return s_p;
}
