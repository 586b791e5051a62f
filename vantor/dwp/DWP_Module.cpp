/*
 * Edits the name, slot and property file of a module and displays its type. The boxes are filled
 * by the maker, then initialization selects the node's values and connects the signals. Leaving a
 * field runs its check, Validate runs the same checks in sequence, and Save hands the texts to the
 * node.
 */
#include "DWP_Module.h"

#include <QGridLayout>
#include <QPushButton>

#include "KOG_ComboBox.h"
#include "KOG_LineEdit.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"

namespace {
constexpr int kDwpAssertError = 0x6668;
} // namespace

DWP_Module::DWP_Module()
{
    // Of the 6 rows, 1 to 4 hold fields; 0 and 5 are the stretching margins.
    QGridLayout* grid = DWP_Fields::MakeGrid(this, 6);
    iNameEdit = new KOG_LineEdit(this);
    iTypeBox = new KOG_ComboBox(this);
    iSlotBox = new KOG_ComboBox(this);
    iPropFileEdit = new KOG_LineEdit(this);
    DWP_Fields::AddRow(grid, 1, Txt::PageModuleName, iNameEdit, false);
    DWP_Fields::AddRow(grid, 2, Txt::PageModuleType, iTypeBox, false);
    DWP_Fields::AddRow(grid, 3, Txt::PageModuleSlotNumber, iSlotBox, false);
    iPropRow = DWP_Fields::AddRow(grid, 4, Txt::PageModulePropertyFile, iPropFileEdit, true);
    iTypeBox->setEnabled(false);
}

DWP_Module::~DWP_Module() = default;

// Entries must be there before Initialize, because ReadField can only select a text that the box
// already offers.
void DWP_Module::InsertModuleType(const TOM_String& type) { iTypeBox->addItem(type); }

void DWP_Module::InsertSlotNumber(const TOM_String& slot) { iSlotBox->addItem(slot); }

void DWP_Module::DoInitialize()
{
    // The fields are filled before textChanged is connected, so loading the node's texts leaves
    // the page clean.
    DWP_Fields::ReadField(iContext, iNameEdit, DETAIL_NAME);
    DWP_Fields::ReadField(iContext, iTypeBox, DETAIL_MODULE_TYPE);
    DWP_Fields::ReadField(iContext, iSlotBox, DETAIL_SLOT);
    DWP_Fields::ReadField(iContext, iPropFileEdit, DETAIL_PROPERTY_FILE);

    bool ok = true;
    ok &= bool(connect(iNameEdit, SIGNAL(SignalFocusOut()), this, SLOT(SlotValidateName())));
    ok &= bool(connect(iTypeBox, SIGNAL(SignalFocusOut()), this, SLOT(SlotValidateType())));
    ok &= bool(connect(iSlotBox, SIGNAL(SignalFocusOut()), this, SLOT(SlotValidateSlotNo())));
    ok &= bool(connect(iPropFileEdit, SIGNAL(SignalFocusOut()), this, SLOT(SlotValidatePropFile())));
    ok &= bool(connect(iPropRow.search, SIGNAL(clicked()), this, SLOT(SlotSearchPropFile())));
    for (KOG_LineEdit* edit_p : {iNameEdit, iPropFileEdit})
        ok &= bool(connect(edit_p, SIGNAL(textChanged(const QString&)), this, SLOT(SlotDirty(const QString&))));
    // Qt emits activated only for a choice by the user, so a box that CheckField sets back does
    // not mark the page dirty.
    for (KOG_ComboBox* box_p : {iTypeBox, iSlotBox})
        ok &= bool(connect(box_p, SIGNAL(activated(int)), this, SLOT(SlotDirty(int))));
    KO_ASSERT(ok, kDwpAssertError);
}

bool DWP_Module::SlotValidateName()
{
    return DWP_Fields::CheckField(this, iContext, iNameEdit, DETAIL_NAME, Txt::PageNameNotValid);
}

bool DWP_Module::SlotValidateType()
{
    return DWP_Fields::CheckField(this, iContext, iTypeBox, DETAIL_MODULE_TYPE, Txt::PageTypeNotValid);
}

bool DWP_Module::SlotValidateSlotNo()
{
    return DWP_Fields::CheckField(this, iContext, iSlotBox, DETAIL_SLOT, Txt::PageSlotNumberNotValid);
}

bool DWP_Module::SlotValidatePropFile()
{
    return DWP_Fields::CheckField(this, iContext, iPropFileEdit, DETAIL_PROPERTY_FILE,
                                  Txt::PagePropertyFilenameNotValid);
}

void DWP_Module::SlotSearchPropFile()
{
    DWP_Fields::SearchFile(this, iPropFileEdit, Txt::PageModulePropertyFileDialog);
}

bool DWP_Module::Validate()
{
    // The && stops at the first refusal, so the user gets at most one warning per call.
    return SlotValidateName() && SlotValidateType() && SlotValidateSlotNo() && SlotValidatePropFile();
}

bool DWP_Module::Save()
{
    // Each result is taken on its own before they are combined, so a refusal does not keep the
    // later fields from being applied. If only the slot is refused, name and property file are
    // stored, the page stays dirty and the result is false.
    const bool nameOk = DWP_Fields::ApplyField(iContext, iNameEdit, DETAIL_NAME);
    const bool slotOk = DWP_Fields::ApplyField(iContext, iSlotBox, DETAIL_SLOT);
    const bool fileOk = DWP_Fields::ApplyField(iContext, iPropFileEdit, DETAIL_PROPERTY_FILE);
    const bool ok = nameOk && slotOk && fileOk;
    iDirty = !ok;
    // Sent after a refusal too, since other fields may have been stored.
    Q_EMIT SignalConfigChanged();
    return ok;
}
