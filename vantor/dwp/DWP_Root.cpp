/*
 * Edits one text, the configuration file name held by the root node. Initialization loads it and
 * connects the signals, the search button can replace it, and Save passes it to the node, whose
 * verdict decides whether the page stays dirty.
 */
#include "DWP_Root.h"

#include <QGridLayout>
#include <QPushButton>

#include "KOG_LineEdit.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"

namespace {
constexpr int kDwpAssertError = 0x6668;
} // namespace

DWP_Root::DWP_Root()
{
    QGridLayout* grid = DWP_Fields::MakeGrid(this, 3);
    iFileEdit = new KOG_LineEdit(this);
    iFileRow = DWP_Fields::AddRow(grid, 1, Txt::PageRootSubscriberFile, iFileEdit, true);
}

DWP_Root::~DWP_Root() = default;

void DWP_Root::DoInitialize()
{
    // Loaded before textChanged is connected, so that filling the field does not count as an edit.
    DWP_Fields::ReadField(iContext, iFileEdit, DETAIL_CONFIG_FILE);
    bool ok = true;
    ok &= bool(connect(iFileEdit, SIGNAL(SignalFocusOut()), this, SLOT(SlotValidateSubscriberFile())));
    ok &= bool(connect(iFileRow.search, SIGNAL(clicked()), this, SLOT(SlotSearchSubscriberFile())));
    ok &= bool(connect(iFileEdit, SIGNAL(textChanged(const QString&)), this, SLOT(SlotDirty(const QString&))));
    KO_ASSERT(ok, kDwpAssertError);
}

bool DWP_Root::SlotValidateSubscriberFile()
{
    return DWP_Fields::CheckField(this, iContext, iFileEdit, DETAIL_CONFIG_FILE,
                                  Txt::PageSubscriberFilenameNotValid);
}

bool DWP_Root::SlotSearchSubscriberFile()
{
    DWP_Fields::SearchFile(this, iFileEdit, Txt::PageRootSubscriberFileDialog);
    return false;
}

bool DWP_Root::Validate()
{
    // Asks the node directly instead of using CheckField, so a refused name stays in the field for
    // correction; leaving the field, in contrast, warns and restores the node's text.
    return iContext.CheckText(DETAIL_CONFIG_FILE, DWP_Fields::FieldText(iFileEdit));
}

bool DWP_Root::Save()
{
    // Cleared only on success: a failed save must still be offered again.
    const bool ok = DWP_Fields::ApplyField(iContext, iFileEdit, DETAIL_CONFIG_FILE);
    iDirty = !ok;
    return ok;
}
