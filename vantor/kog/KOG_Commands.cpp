// The operator's configuration and mode commands: new, open, save, save as,
// options, properties, insert, update, remove, the three modes, hiding and
// the close of the window. Every question is a Warning box over the main
// window with the product's name as caption.
#include "KOG_CommandInterface.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>

#include "Brand_Kit.h"
#include "DWA_Insert.h"
#include "DW_DataWidget.h"
#include "DW_FileDialog.h"
#include "DW_MessageBox.h"
#include "DW_StackedDialog.h"
#include "KOA_RegistryInterface.h"
#include "KOB_BuildStrategy.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_Context.h"
#include "KOG_ListView.h"
#include "KOG_MainWindow.h"
#include "KOS_Server.h"
#include "LP_Selector.h"
#include "KO_Log.h"
#include "SW_Statistics.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

namespace {

constexpr int kErrCommands = 0x666B;

} // namespace

int KOG_CommandInterface::Ask(const TOM_String& text, int buttons, const char* helpContext)
{
    return DW_MessageBox::Warning(iMainWindow.get(), TOM_String(Brand_Kit::ProductName()), text, buttons,
                                  TOM_String(helpContext));
}

TOM_String KOG_CommandInterface::CurrentName() const
{
    KOC_DataTreeGuard lock;
    const DTS_TagBase* element_p =
        iCurrentContextItem_p != nullptr ? iCurrentContextItem_p->Context().Element() : nullptr;
    return element_p != nullptr ? element_p->Name() : Txt::GuiNoElementName;
}

bool KOG_CommandInterface::CloseDialogs()
{
    KO_ASSERT(iPropertyDialog_p != nullptr && iInsertDialog_p != nullptr, kErrCommands);
    if (!iPropertyDialog_p->close())
        return false;
    iInsertDialog_p->close();
    if (iStatistics_p != nullptr)
        iStatistics_p->close();
    if (iPrintDialog_p != nullptr)
        iPrintDialog_p->close();
    return true;
}

bool KOG_CommandInterface::SaveAs(const TOM_String& target)
{
    if (!KOB_BuildStrategy::Save(target)) {
        Ask(Txt::GuiSaveError, DW_MessageBox::BUTTON_OK, "");
        return false;
    }
    KO_LogInfo(Txt::GuiSaveSuccessful, Txt::Empty);
    iDirty = false;
    return true;
}

bool KOG_CommandInterface::SlotNew()
{
    if (!CloseDialogs())
        return false;
    if (iDirty) {
        const int answer = Ask(Txt::GuiSaveChanges,
                               DW_MessageBox::BUTTON_YES | DW_MessageBox::BUTTON_NO | DW_MessageBox::BUTTON_CANCEL, "");
        if (answer != DW_MessageBox::BUTTON_YES && answer != DW_MessageBox::BUTTON_NO)
            return false;
        // A failed save keeps the configuration and its changes (note 1).
        if (answer == DW_MessageBox::BUTTON_YES && !SaveAs(TOM_String()))
            return false;
    }
    KOB_BuildStrategy::Close();
    iDirty = false;
    iCurrentContextItem_p = nullptr;
    iCurrentOverViewItem_p = nullptr;
    return true;
}

void KOG_CommandInterface::SlotOpen()
{
    const TOM_String fileName = DW_FileDialog::OpenFileName(
        iMainWindow.get(), Txt::GuiOpenConfiguration, KOA_RegistryInterface::Instance().Cfgfile(), TOM_String());
    if (fileName.isEmpty() || !SlotNew())
        return;
    KO_LogInfo(Txt::GuiStartOpening, Txt::Empty);
    if (KOB_BuildStrategy::Open(fileName)) {
        KO_LogInfo(Txt::GuiOpenSuccessful, Txt::Empty);
        KOA_RegistryInterface::Instance().SetCfgfile(fileName);
    } else {
        Ask(Txt::GuiOpenError, DW_MessageBox::BUTTON_OK, "");
        KO_LogError(Txt::GuiOpenError, Txt::Empty);
    }
    iDirty = false;
}

void KOG_CommandInterface::SlotSave()
{
    KO_LogInfo(Txt::GuiStartSaving, Txt::Empty);
    QCoreApplication::processEvents();
    SaveAs(TOM_String());
}

void KOG_CommandInterface::SlotSaveAs()
{
    const TOM_String folder = DW_FileDialog::BrowseForFolder(iMainWindow.get(), Txt::GuiSaveFolder);
    if (folder.isEmpty())
        return;
    KO_LogInfo(Txt::GuiStartSavingInto, folder);
    QCoreApplication::processEvents();
    // The list takes a name ending in the separator as its folder.
    SaveAs(TOM_String(folder + QStringLiteral("/")));
}

void KOG_CommandInterface::SlotPrint()
{
    if (iPrintDialog_p == nullptr) {
        iPrintDialog_p = new DW_StackedDialog(iMainWindow.get());
        iPrintDialog_p->Initialize();
    }
    auto* page_p = new LP_Selector;
    KOG_Context none;
    page_p->Initialize(none);
    page_p->SetHelpContext(TOM_String(IDS_HELP_DIALOG_PRINT));
    page_p->setObjectName(Txt::PrintFilterCaption);
    ShowPage(iPrintDialog_p, page_p);
}

void KOG_CommandInterface::ShowPage(DW_StackedDialog* dialog_p, DW_DataWidget* page_p)
{
    if (page_p == nullptr)
        return;
    dialog_p->Take(page_p);
    dialog_p->show();
}

void KOG_CommandInterface::SlotOptions()
{
    KO_ASSERT(iPropertyDialog_p != nullptr, kErrCommands);
    DW_DataWidget* page_p = nullptr;
    {
        KOC_DataTreeGuard lock;
        KOG_Context root(gConfigManagerTask.Root());
        page_p = root.PropertyWidget();
    }
    ShowPage(iPropertyDialog_p, page_p);
}

void KOG_CommandInterface::SlotProperties()
{
    KO_ASSERT(iCurrentContextItem_p != nullptr && iPropertyDialog_p != nullptr, kErrCommands);
    ShowPage(iPropertyDialog_p, iCurrentContextItem_p->Context().PropertyWidget());
}

void KOG_CommandInterface::SlotInsert()
{
    if (iCurrentContextItem_p == nullptr) {
        KO_LogDebug(Txt::GuiInsertWithoutItem, Txt::Empty);
        return;
    }
    KO_ASSERT(iInsertDialog_p != nullptr, kErrCommands);
    auto* page_p = new DWA_Insert;
    page_p->Initialize(iCurrentContextItem_p->Context());
    page_p->SetHelpContext(TOM_String(IDS_HELP_DIALOG_INSERT));
    page_p->setObjectName(Txt::GuiSelectInsertTarget + CurrentName());
    KO_ASSERT(connect(this, SIGNAL(SignalConfigChanged()), page_p, SLOT(SlotConfigChanged())), kErrCommands);
    ShowPage(iInsertDialog_p, page_p);
}

void KOG_CommandInterface::SlotUpdate()
{
    KO_ASSERT(iCurrentContextItem_p != nullptr, kErrCommands);
    if (Ask(Txt::GuiConfirmUpdate + CurrentName(),
            DW_MessageBox::BUTTON_YES | DW_MessageBox::BUTTON_NO | DW_MessageBox::BUTTON_HELP,
            IDS_HELP_DIALOG_UPDATE) != DW_MessageBox::BUTTON_YES)
        return;
    TOM_String name;
    {
        KOC_DataTreeGuard lock;
        const DTS_TagBase* element_p = iCurrentContextItem_p->Context().Element();
        // The root (no parent) is updated under the empty name; a context
        // whose element went meanwhile sends its name "Error", which finds
        // nothing.
        if (element_p == nullptr)
            name = Txt::GuiNoElementName;
        else if (element_p->Parent() != nullptr)
            name = element_p->Name();
    }
    KOB_BuildStrategy::SendUpdate(name);
}

void KOG_CommandInterface::SlotRemove()
{
    KO_ASSERT(iCurrentContextItem_p != nullptr, kErrCommands);
    if (Ask(Txt::GuiConfirmRemove + CurrentName(),
            DW_MessageBox::BUTTON_YES | DW_MessageBox::BUTTON_NO | DW_MessageBox::BUTTON_HELP,
            IDS_HELP_DIALOG_REMOVE) != DW_MessageBox::BUTTON_YES)
        return;
    TOM_String itemId;
    {
        KOC_DataTreeGuard lock;
        const DTS_TagBase* element_p = iCurrentContextItem_p->Context().Element();
        // Remove is offered only for elements below the root; one that went
        // while the question was open is not sent.
        if (element_p == nullptr || element_p->Parent() == nullptr)
            return;
        itemId = element_p->ItemId();
    }
    KOB_BuildStrategy::SendRemove(itemId);
    SlotSetDirty();
}

void KOG_CommandInterface::SlotTestMode()
{
    if (Ask(Txt::GuiConfirmTestMode, DW_MessageBox::BUTTON_YES | DW_MessageBox::BUTTON_NO, "") ==
        DW_MessageBox::BUTTON_YES)
        ModeCommands().TriggerTestMode();
}

void KOG_CommandInterface::SlotRun()
{
    if (Ask(Txt::GuiConfirmConnect, DW_MessageBox::BUTTON_YES | DW_MessageBox::BUTTON_NO, "") ==
        DW_MessageBox::BUTTON_YES)
        ModeCommands().TriggerRun();
}

void KOG_CommandInterface::SlotSuspend()
{
    if (Ask(Txt::GuiConfirmDisconnect, DW_MessageBox::BUTTON_YES | DW_MessageBox::BUTTON_NO, "") ==
        DW_MessageBox::BUTTON_YES)
        ModeCommands().TriggerSuspend();
}

void KOG_CommandInterface::SlotHide()
{
    if (!CloseDialogs())
        return;
    if (iMainWindow)
        iMainWindow->hide();
    if (iUpdateTimer != nullptr)
        iUpdateTimer->stop();
    if (iCheckupTimer != nullptr)
        iCheckupTimer->stop();
}

void KOG_CommandInterface::SlotWantToQuit(QCloseEvent* e)
{
    KO_ASSERT(e != nullptr, kErrCommands);
    // With clients connected and nobody to ask (a hidden window, no display)
    // the window stays: the clients go on being served (note 2).
    if (KOS_Server::LiveCount() != 0 &&
        (!DW_MessageBox::CanBeAnswered(iMainWindow.get()) ||
         Ask(Txt::GuiExitWithClients, DW_MessageBox::BUTTON_YES | DW_MessageBox::BUTTON_NO, "") !=
             DW_MessageBox::BUTTON_YES)) {
        e->ignore();
        return;
    }
    if (!SlotNew()) {
        e->ignore();
        return;
    }
    e->accept();
    QCoreApplication::quit();
}

void KOG_CommandInterface::SlotSetDirty()
{
    KO_LogDebug(Txt::GuiDirty, Txt::Empty);
    iDirty = true;
}

// Notes
//
// 1. After "Save changes ?" Yes a failed save says so and keeps the
//    configuration open: closing it would lose the changes the operator
//    just asked to keep. New, Open and Quit all end there.
//
// 2. A server started by a client runs with its window hidden, often with
//    no display at all. Its last client's release closes the window; a client
//    that came in the meantime is served, and its own release closes the
//    window again. A question there would wait for ever for an answer.
