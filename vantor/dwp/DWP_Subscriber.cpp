/*
 * Edits a station's name, node id and three file names and, where enabled, its passive mode. The
 * maker shapes the page first by filling the id box, hiding rows and enabling the passive mode;
 * initialization then loads the node's values and connects the signals. Validate checks name and
 * files with warnings. Save compares the choices with the node's values, asks for confirmation if
 * a running server is affected, and applies the fields one by one.
 */
#include "DWP_Subscriber.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QPushButton>

#include "Brand_Kit.h"
#include "DW_MessageBox.h"
#include "KOG_ComboBox.h"
#include "KOG_LineEdit.h"
#include "KOS_MainTask.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"

namespace {

constexpr int kDwpAssertError = 0x6668;

// Kept as text because the token group is read from the node, compared and written back as text.
const TOM_String kTokengroupActive("1");
const TOM_String kTokengroupPassive("2");

} // namespace

DWP_Subscriber::DWP_Subscriber()
{
    // Of the 9 rows, 0 and 8 stretch and row 3 stays empty, setting the files apart from name and
    // node id.
    QGridLayout* grid = DWP_Fields::MakeGrid(this, 9);
    iNameEdit = new KOG_LineEdit(this);
    iNodeIdBox = new KOG_ComboBox(this);
    iDescFileEdit = new KOG_LineEdit(this);
    iPropFileEdit = new KOG_LineEdit(this);
    iUpdateFileEdit = new KOG_LineEdit(this);
    DWP_Fields::AddRow(grid, 1, Txt::PageSubscriberName, iNameEdit, false);
    DWP_Fields::AddRow(grid, 2, Txt::PageSubscriberNodeId, iNodeIdBox, false);
    iDescRow = DWP_Fields::AddRow(grid, 4, Txt::PageSubscriberDescriptionFile, iDescFileEdit, true);
    iPropRow = DWP_Fields::AddRow(grid, 5, Txt::PageSubscriberPropertyFile, iPropFileEdit, true);
    iUpdateRow = DWP_Fields::AddRow(grid, 6, Txt::PageSubscriberUpdateFile, iUpdateFileEdit, true);
    iPassiveCheck = new QCheckBox(Txt::PageSubscriberPassiveMode, this);
    grid->addWidget(iPassiveCheck, 7, 0, 1, 2);
    // Hidden until ShowPassiveMode is called, as the mode does not apply to every kind of station.
    iPassiveCheck->hide();
}

DWP_Subscriber::~DWP_Subscriber() = default;

// The node's own id must be among the entries. Otherwise ReadField leaves another entry selected,
// and Save would take that one as a changed id.
void DWP_Subscriber::InsertNodeId(const TOM_String& nodeId) { iNodeIdBox->addItem(nodeId); }

// Hiding affects only the widgets: the field is still loaded, checked by Validate and applied by
// Save with the text it holds.
void DWP_Subscriber::HideDescriptionFile() { iDescRow.SetVisible(false); }

void DWP_Subscriber::HidePropertyFile() { iPropRow.SetVisible(false); }

void DWP_Subscriber::HideUpdateFile() { iUpdateRow.SetVisible(false); }

void DWP_Subscriber::ShowPassiveMode()
{
    iPassiveCheck->show();
    // Without this flag Save neither compares nor writes the token group, whatever the hidden
    // check box says.
    iSavePassiveMode = true;
}

void DWP_Subscriber::SetConfirmText(const TOM_String& text) { iConfirmText = text; }

void DWP_Subscriber::DoInitialize()
{
    DWP_Fields::ReadField(iContext, iNameEdit, DETAIL_NAME);
    DWP_Fields::ReadField(iContext, iNodeIdBox, DETAIL_NODE_ID);
    DWP_Fields::ReadField(iContext, iDescFileEdit, DETAIL_DESCRIPTION_FILE);
    DWP_Fields::ReadField(iContext, iPropFileEdit, DETAIL_PROPERTY_FILE);
    DWP_Fields::ReadField(iContext, iUpdateFileEdit, DETAIL_UPDATE_FILE);
    // An empty or non-numeric token group counts as 0: passive.
    const uint32_t tokengroup = DWP_Fields::NodeText(iContext, DETAIL_TOKENGROUP_ID).toUInt();
    // Only group 1 clears the box: "1" gives active, while "2", "3" and an empty text all give
    // passive.
    iPassiveCheck->setChecked(tokengroup != 1);

    bool ok = true;
    // Leaving the name field checks it at once; the file fields are checked when Validate calls
    // their slots. All connections follow the loading above, so it does not mark the page dirty.
    ok &= bool(connect(iNameEdit, SIGNAL(SignalFocusOut()), this, SLOT(SlotValidateName())));
    ok &= bool(connect(iDescRow.search, SIGNAL(clicked()), this, SLOT(SlotSearchDescrFile())));
    ok &= bool(connect(iPropRow.search, SIGNAL(clicked()), this, SLOT(SlotSearchPropFile())));
    ok &= bool(connect(iUpdateRow.search, SIGNAL(clicked()), this, SLOT(SlotSearchUpdateFile())));
    for (KOG_LineEdit* edit_p : {iNameEdit, iDescFileEdit, iPropFileEdit, iUpdateFileEdit})
        ok &= bool(connect(edit_p, SIGNAL(textChanged(const QString&)), this, SLOT(SlotDirty(const QString&))));
    ok &= bool(connect(iNodeIdBox, SIGNAL(activated(int)), this, SLOT(SlotDirty(int))));
    ok &= bool(connect(iPassiveCheck, SIGNAL(stateChanged(int)), this, SLOT(SlotDirty(int))));
    KO_ASSERT(ok, kDwpAssertError);
}

bool DWP_Subscriber::SlotValidateName()
{
    return DWP_Fields::CheckField(this, iContext, iNameEdit, DETAIL_NAME, Txt::PageNameNotValid);
}

bool DWP_Subscriber::SlotValidatePropFile()
{
    return DWP_Fields::CheckField(this, iContext, iPropFileEdit, DETAIL_PROPERTY_FILE,
                                  Txt::PagePropertyFilenameNotValid);
}

bool DWP_Subscriber::SlotValidateDescFile()
{
    return DWP_Fields::CheckField(this, iContext, iDescFileEdit, DETAIL_DESCRIPTION_FILE,
                                  Txt::PageDescriptionFilenameNotValid);
}

bool DWP_Subscriber::SlotValidateUpdateFile()
{
    return DWP_Fields::CheckField(this, iContext, iUpdateFileEdit, DETAIL_UPDATE_FILE,
                                  Txt::PageUpdateFilenameNotValid);
}

void DWP_Subscriber::SlotSearchDescrFile()
{
    DWP_Fields::SearchFile(this, iDescFileEdit, Txt::PageSubscriberDescriptionFileDialog);
}

void DWP_Subscriber::SlotSearchPropFile()
{
    DWP_Fields::SearchFile(this, iPropFileEdit, Txt::PageSubscriberPropertyFileDialog);
}

void DWP_Subscriber::SlotSearchUpdateFile()
{
    DWP_Fields::SearchFile(this, iUpdateFileEdit, Txt::PageSubscriberUpdateFileDialog);
}

bool DWP_Subscriber::Validate()
{
    // Each slot warns and restores the node's text by itself, so stopping at the first refusal
    // limits the user to one warning.
    return SlotValidateName() && SlotValidateDescFile() && SlotValidatePropFile() &&
           SlotValidateUpdateFile();
}

bool DWP_Subscriber::Save()
{
    const TOM_String tokengroup = DWP_Fields::NodeText(iContext, DETAIL_TOKENGROUP_ID);
    TOM_String newTokengroup = tokengroup;
    if (iSavePassiveMode)
        newTokengroup = iPassiveCheck->isChecked() ? kTokengroupPassive : kTokengroupActive;

    // This comparison needs the node's old values and so must come before the first ApplyField. A
    // server that is not running takes the changes without a question.
    if (gMainTask.GetStatus() == KOS_MainTask::STATE_RUNNING) {
        const bool nodeIdChanged =
            TOM_String(iNodeIdBox->currentText()) != DWP_Fields::NodeText(iContext, DETAIL_NODE_ID);
        // The texts are compared, not the modes: a node with group "3" loads as passive, Save
        // makes that "2", and this counts as a change even if the box was not touched.
        const bool tokengroupChanged = iSavePassiveMode && newTokengroup != tokengroup;
        if (nodeIdChanged || tokengroupChanged) {
            const int answer = DW_MessageBox::Warning(this, TOM_String(Brand_Kit::ProductName()), iConfirmText,
                                                      DW_MessageBox::BUTTON_OK | DW_MessageBox::BUTTON_CANCEL,
                                                      Txt::Empty);
            if (answer != DW_MessageBox::BUTTON_OK)
                return false;
        }
    }

    // The order matters, as a refusal skips all that follows but does not undo what came before.
    // If the description file is refused, name, node id and token group are already stored, while
    // the property and update files are not tried.
    bool ok = DWP_Fields::ApplyField(iContext, iNameEdit, DETAIL_NAME) &&
              DWP_Fields::ApplyField(iContext, iNodeIdBox, DETAIL_NODE_ID) &&
              (!iSavePassiveMode || iContext.CheckValue(DETAIL_TOKENGROUP_ID, newTokengroup)) &&
              DWP_Fields::ApplyField(iContext, iDescFileEdit, DETAIL_DESCRIPTION_FILE) &&
              DWP_Fields::ApplyField(iContext, iPropFileEdit, DETAIL_PROPERTY_FILE) &&
              DWP_Fields::ApplyField(iContext, iUpdateFileEdit, DETAIL_UPDATE_FILE);
    iDirty = !ok;
    // Sent whatever the result, because a failed save may still have changed the node in part.
    Q_EMIT SignalConfigChanged();
    return ok;
}
