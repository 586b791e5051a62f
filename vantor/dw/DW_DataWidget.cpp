// The page base and the tab page of the dialogs.
#include "DW_DataWidget.h"

#include <QGridLayout>
#include <QTabWidget>

#include "Brand_Kit.h"
#include "DW_MessageBox.h"
#include "KOC_ConfigManagerTask.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"
#include "WB_Help.h"

// Gives pages their shared state (context, help topic, dirty flag) and lets a tab page act for its
// child pages as if it were one page. Initialize attaches the context first and then calls
// DoInitialize, so a derived page can read its node while it fills its widgets. Editors report
// through SlotDirty, which sets a flag that nothing here clears. The tab page lists its pages in
// the order they were added and asks them in turn for IsDirty, Validate and Save.
KO_INIT_GLOBAL_DATA

namespace {
constexpr int kDwAssertError = 0x6668;
} // namespace

#define DW_ASSERT(cond) KO_ASSERT_AS((cond), #cond, kDwAssertError)

DW_DataWidget::DW_DataWidget() : QWidget(nullptr) {}

DW_DataWidget::~DW_DataWidget() = default;

bool DW_DataWidget::IsDirty() { return iDirty; }

void DW_DataWidget::ShowHelp() { WB_Help help(iHelpContext); }

void DW_DataWidget::Initialize(KOG_Context& context)
{
    {
        // The guard covers just the lookup of the element and the attaching of iContext; the inner
        // block ends it before DoInitialize, so the page is filled without this guard held.
        KOC_DataTreeGuard lock;
        if (DTS_TagBase* element_p = context.Element())
            iContext.Enable(element_p);
    }
    DoInitialize();
}

void DW_DataWidget::SetHelpContext(const TOM_String& helpContext) { iHelpContext = helpContext; }

void DW_DataWidget::ShowWarning(const TOM_String& text)
{
    DW_MessageBox::Warning(this, TOM_String(Brand_Kit::ProductName()), text, DW_MessageBox::BUTTON_OK,
                           Txt::Empty);
}

void DW_DataWidget::ShowInformation(const TOM_String& text)
{
    DW_MessageBox::Information(this, TOM_String(Brand_Kit::ProductName()), text, DW_MessageBox::BUTTON_OK,
                               Txt::Empty);
}

void DW_DataWidget::SlotDirty(const QString& text)
{
    KO_LogDebug(Txt::DlgDirty, TOM_String(text));
    iDirty = true;
}

void DW_DataWidget::SlotDirty(int value)
{
    KO_LogDebug(Txt::DlgDirty, TOM_String(QString::number(value)));
    iDirty = true;
}

void DW_DataWidget::SlotInvokeHelp() { ShowHelp(); }

DW_TabDataWidget::DW_TabDataWidget()
{
    iTabWidget = new QTabWidget(this);
    auto* layout_p = new QGridLayout(this);
    DW_ASSERT(layout_p);
    layout_p->setContentsMargins(0, 0, 0, 0);
    layout_p->addWidget(iTabWidget, 0, 0);
    layout_p->setRowStretch(0, 1);
    layout_p->setColumnStretch(0, 1);
}

DW_TabDataWidget::~DW_TabDataWidget()
{
    // The pages go with the tab widget.
    iPages.clear();
}

void DW_TabDataWidget::AddWidget(DW_DataWidget* add_p, const TOM_String& tabTitle)
{
    DW_ASSERT(add_p);
    DW_ASSERT(!tabTitle.isEmpty());
    iTabWidget->addTab(add_p, tabTitle);
    // The list borrows the page, since addTab has put it under the tab widget, which deletes it. A
    // page must therefore not be deleted on its own while this list is still used.
    iPages.push_back(add_p);
    // A connect by SIGNAL and SLOT text is checked at run time and gives false when a name does
    // not match, hence the assertion.
    const bool ok = connect(add_p, SIGNAL(SignalConfigChanged()), this, SLOT(SlotWidgetChangedConfig()));
    DW_ASSERT(ok);
}

bool DW_TabDataWidget::IsDirty()
{
    // The answer comes from the pages; the tab page's own iDirty is not read.
    for (DW_DataWidget* page_p : iPages)
        if (page_p->IsDirty())
            return true;
    return false;
}

bool DW_TabDataWidget::Validate()
{
    for (DW_DataWidget* page_p : iPages)
        if (!page_p->Validate())
            return false;
    return true;
}

bool DW_TabDataWidget::Save()
{
    // Pages before the failing one stay stored and later ones are not tried. Save does not call
    // Validate, so a caller that needs the check runs it first.
    for (DW_DataWidget* page_p : iPages)
        if (!page_p->Save())
            return false;
    return true;
}

void DW_TabDataWidget::ShowHelp()
{
    // Without a tab currentWidget is null, the cast gives null as well, and no help opens.
    if (auto* page_p = qobject_cast<DW_DataWidget*>(iTabWidget->currentWidget()))
        page_p->ShowHelp();
}

void DW_TabDataWidget::SlotInvokeHelp() { ShowHelp(); }

void DW_TabDataWidget::SlotWidgetChangedConfig() { Q_EMIT SignalConfigChanged(); }

void DW_TabDataWidget::DoInitialize() {}
