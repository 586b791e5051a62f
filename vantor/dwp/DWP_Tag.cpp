/*
 * Shows two line edits, a value and a description, and moves their text between the page and
 * iContext through the DWP_Fields helpers. DoInitialize loads the edits and connects their
 * signals: leaving an edit checks its field, a changed text reaches SlotDirty. Validate and Save
 * take the value first and the description second, and leave the value out when the page was built
 * to hide it.
 */
#include "DWP_Tag.h"

#include <QGridLayout>

#include "KOG_LineEdit.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"

namespace {
constexpr int kDwpAssertError = 0x6668;
} // namespace

DWP_Tag::DWP_Tag(bool hideValue) : iHideValue(hideValue)
{
    QGridLayout* grid = DWP_Fields::MakeGrid(this, 4);
    iValueEdit = new KOG_LineEdit(this);
    iDescriptionEdit = new KOG_LineEdit(this);
    iValueRow = DWP_Fields::AddRow(grid, 1, Txt::PageTagValue, iValueEdit, false);
    DWP_Fields::AddRow(grid, 2, Txt::PageTagDescription, iDescriptionEdit, false);
    if (iHideValue)
        iValueRow.SetVisible(false);
}

DWP_Tag::~DWP_Tag() = default;

void DWP_Tag::DoInitialize()
{
    // Both edits are filled before textChanged is connected, so loading them does not reach
    // SlotDirty.
    DWP_Fields::ReadField(iContext, iValueEdit, DETAIL_VALUE);
    DWP_Fields::ReadField(iContext, iDescriptionEdit, DETAIL_DESCRIPTION);
    bool ok = true;
    ok &= bool(connect(iValueEdit, SIGNAL(SignalFocusOut()), this, SLOT(SlotValidateValue())));
    ok &= bool(connect(iDescriptionEdit, SIGNAL(SignalFocusOut()), this, SLOT(SlotValidateDescription())));
    for (KOG_LineEdit* edit_p : {iValueEdit, iDescriptionEdit})
        ok &= bool(connect(edit_p, SIGNAL(textChanged(const QString&)), this, SLOT(SlotDirty(const QString&))));
    KO_ASSERT(ok, kDwpAssertError);
}

bool DWP_Tag::SlotValidateValue()
{
    return DWP_Fields::CheckField(this, iContext, iValueEdit, DETAIL_VALUE, Txt::PageValueNotValid);
}

bool DWP_Tag::SlotValidateDescription()
{
    return DWP_Fields::CheckField(this, iContext, iDescriptionEdit, DETAIL_DESCRIPTION,
                                  Txt::PageDescriptionNotValid);
}

bool DWP_Tag::Validate()
{
    return (iHideValue || SlotValidateValue()) && SlotValidateDescription();
}

bool DWP_Tag::Save()
{
    // A value already applied is not taken back when the description is then refused.
    const bool ok = (iHideValue || DWP_Fields::ApplyField(iContext, iValueEdit, DETAIL_VALUE)) &&
                    DWP_Fields::ApplyField(iContext, iDescriptionEdit, DETAIL_DESCRIPTION);
    // Cleared only on success: a failed save must still be offered again.
    iDirty = !ok;
    Q_EMIT SignalConfigChanged();
    return ok;
}
