// The dialog frame of the pages.
#include "DW_StackedDialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>

#include "Brand_Kit.h"
#include "DW_DataWidget.h"
#include "DW_MessageBox.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

// Run by KO_INIT_GLOBAL_DATA before the code below; the assertions of this dialog all go through
// DW_ASSERT.
KO_INIT_GLOBAL_DATA

namespace {
constexpr int kDwAssertError = 0x6668;
} // namespace

// A macro, since #cond passes the condition's text along with its value: DW_ASSERT(bOk) hands over
// "bOk".
#define DW_ASSERT(cond) KO_ASSERT_AS((cond), #cond, kDwAssertError)

DW_StackedDialog::DW_StackedDialog(QWidget* parent) : QDialog(parent)
{
    auto* mainGrid_p = new QGridLayout(this);
    DW_ASSERT(mainGrid_p);
    mainGrid_p->setContentsMargins(5, 5, 5, 5);
    mainGrid_p->setSpacing(10);
    // Made in the grid's order, so that Tab follows it.
    iWidgetStack = new QStackedWidget(this);
    // The stack spans columns 1 to 4, one for each button in row 2; row 1 alone stretches, so
    // extra height goes to the page.
    mainGrid_p->addWidget(iWidgetStack, 1, 1, 1, 4);
    mainGrid_p->setRowMinimumHeight(1, 270);
    mainGrid_p->setRowStretch(1, 1);
    iOkButton = new QPushButton(Txt::ButtonOk, this);
    iOkButton->setDefault(true);
    iCancelButton = new QPushButton(Txt::ButtonCancel, this);
    iApplyButton = new QPushButton(Txt::ButtonApply, this);
    iHelpButton = new QPushButton(Txt::ButtonHelp, this);
    int column = 1;
    for (QPushButton* button : {iOkButton, iCancelButton, iApplyButton, iHelpButton}) {
        mainGrid_p->addWidget(button, 2, column);
        mainGrid_p->setColumnStretch(column, 1);
        ++column;
    }
    // Columns 0 and 5 stay empty, as row 0 does.
    mainGrid_p->setColumnStretch(5, 0);
    setWindowIcon(QPixmap(Brand_Kit::Icon()));
}

DW_StackedDialog::~DW_StackedDialog() = default;

// A second call would connect the buttons twice, and one click on Apply would then save twice.
void DW_StackedDialog::Initialize()
{
    bool bOk = connect(iOkButton, SIGNAL(clicked()), this, SLOT(SlotOk()));
    DW_ASSERT(bOk);
    bOk = connect(iApplyButton, SIGNAL(clicked()), this, SLOT(SlotApply()));
    DW_ASSERT(bOk);
    bOk = connect(iCancelButton, SIGNAL(clicked()), this, SLOT(close()));
    DW_ASSERT(bOk);
    bOk = connect(iHelpButton, SIGNAL(clicked()), this, SLOT(SlotHelp()));
    DW_ASSERT(bOk);
}

DW_DataWidget* DW_StackedDialog::CurrentPage() const
{
    // Null for an empty stack, and also for a current widget that is not a DW_DataWidget.
    return qobject_cast<DW_DataWidget*>(iWidgetStack->currentWidget());
}

void DW_StackedDialog::Take(DW_DataWidget* new_p)
{
    DW_ASSERT(new_p);
    DW_DataWidget* old_p = CurrentPage();
    // An empty stack would make the new page current at once.
    iWidgetStack->addWidget(new_p);
    if (old_p != nullptr) {
        // AskToSave works on CurrentPage(), so it must run while the old page is still current;
        // adding to a filled stack does not change the current page.
        if (!AskToSave()) {
            delete new_p;
            return;
        }
        iWidgetStack->setCurrentWidget(new_p);
        old_p->hide();
        // Deleting a page also takes it out of the stack, which leaves new_p alone in it.
        delete old_p;
    }
    new_p->show();
    iWidgetStack->setCurrentWidget(new_p);
    // Set after the question, so that a message about the old page still has that page's name as
    // its caption.
    setWindowTitle(new_p->objectName());
    // The connection ends when the page is deleted; nothing has to be disconnected in Take or
    // closeEvent.
    const bool ok = connect(new_p, SIGNAL(SignalConfigChanged()), this, SLOT(SlotWidgetChangedConfig()));
    DW_ASSERT(ok);
}

bool DW_StackedDialog::AskToSave()
{
    DW_DataWidget* page_p = CurrentPage();
    if (page_p == nullptr || !page_p->IsDirty())
        return true;
    const TOM_String text(Txt::DlgSavePrefix + page_p->objectName() + Txt::DlgSaveSuffix);
    const int answer = DW_MessageBox::Warning(this, TOM_String(windowTitle()), text,
                                              DW_MessageBox::BUTTON_YES | DW_MessageBox::BUTTON_NO, Txt::Empty);
    // Yes makes the outcome depend on Save, so a failed save keeps the old page; after another
    // answer the changes are given up.
    if (answer == DW_MessageBox::BUTTON_YES)
        return Save();
    return true;
}

bool DW_StackedDialog::Save()
{
    DW_DataWidget* visibleWidget_p = CurrentPage();
    DW_ASSERT(visibleWidget_p);
    // Save of the page is not reached when Validate returns false.
    const bool saved = visibleWidget_p->Validate() && visibleWidget_p->Save();
    if (!saved)
        DW_MessageBox::Information(this, TOM_String(windowTitle()), Txt::DlgSavingAborted,
                                   DW_MessageBox::BUTTON_OK, Txt::Empty);
    return saved;
}

void DW_StackedDialog::SlotOk()
{
    Save();
    // hide() and not close(), because closeEvent deletes the page.
    hide();
}

void DW_StackedDialog::SlotApply() { Save(); }

void DW_StackedDialog::SlotHelp()
{
    if (DW_DataWidget* page_p = CurrentPage())
        page_p->ShowHelp();
}

void DW_StackedDialog::SlotWidgetChangedConfig() { Q_EMIT SignalConfigChanged(); }

// Goes through close() so that Escape reaches closeEvent and the page is deleted.
void DW_StackedDialog::reject() { close(); }

void DW_StackedDialog::closeEvent(QCloseEvent* e)
{
    // Must come first: QDialog::closeEvent calls reject() on a visible dialog, and reject() here
    // calls close() again.
    hide();
    // Deleting the current page removes it from the stack and makes another one current; the loop
    // ends with null, when the stack is empty.
    while (QWidget* page_p = iWidgetStack->currentWidget())
        delete page_p;
    DW_ASSERT(e);
    e->accept();
    QDialog::closeEvent(e);
}
