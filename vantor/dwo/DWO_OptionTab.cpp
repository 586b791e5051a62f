/*
 * Builds the option dialog's pages when it is initialized. A table pairs each page with its
 * context, tab title and help id, and one loop takes them all through the same steps: initialize,
 * name, set the help, add. Only the configuration file page gets the root node's context; the
 * others share an empty one.
 */
#include "DWO_OptionTab.h"

#include <memory>

#include "Brand_Kit.h"
#include "DTS_Root.h"
#include "DWO_FreeNevro.h"
#include "DWO_LogFile.h"
#include "DWO_Nevro.h"
#include "DWO_Window.h"
#include "DWP_Root.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_Context.h"
#include "TXT_Catalogue.h"

DWO_OptionTab::DWO_OptionTab() = default;

DWO_OptionTab::~DWO_OptionTab() = default;

void DWO_OptionTab::DoInitialize()
{
    // The configuration manager's root always exists; without a
    // configuration it is empty.
    DTS_Root* root_p = gConfigManagerTask.Root();
    std::unique_ptr<KOG_Context> rootContext =
        root_p != nullptr ? std::make_unique<KOG_Context>(root_p) : std::make_unique<KOG_Context>();
    KOG_Context noNode;

    DW_DataWidget* network_p = nullptr;
    // AutoConfig decides which network page is built, so just one of the two exists, and both
    // kinds go under the same title and help id.
    if (KOA_RegistryInterface::Instance().AutoConfig())
        network_p = new DWO_Nevro();
    else
        network_p = new DWO_FreeNevro();
    struct Tab
    {
        DW_DataWidget* page;
        KOG_Context* context;
        const TOM_String* text;
        const char* help;
    };
    const Tab tabs[] = {
        {new DWP_Root(), rootContext.get(), &Txt::OptTabConfigFile, IDS_HELP_DIALOG_ROOT},
        {network_p, &noNode, &Txt::OptTabNevro, IDS_HELP_DIALOG_NEVRO},
        {new DWO_LogFile(), &noNode, &Txt::OptTabLog, IDS_HELP_DIALOG_LOGFILES},
        {new DWO_Window(), &noNode, &Txt::OptTabGui, IDS_HELP_DIALOG_WINDOW},
    };
    bool first = true;
    // Pages are added in table order, and the flag lets only the first entry, the configuration
    // file page, be shown explicitly.
    for (const Tab& tab : tabs) {
        tab.page->Initialize(*tab.context);
        tab.page->setObjectName(*tab.text);
        tab.page->SetHelpContext(TOM_String(tab.help));
        AddWidget(tab.page, *tab.text);
        if (first)
            tab.page->show();
        first = false;
    }
}
