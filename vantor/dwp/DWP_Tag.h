// DWP_Tag: the property page of a tag: its value (hidden for a process
// variable, shown for an OPC property) and its description.
#ifndef DWP_TAG_H
#define DWP_TAG_H

#include "DWP_Fields.h"
#include "DW_DataWidget.h"

class KOG_LineEdit;

class DWP_Tag : public DW_DataWidget
{
    Q_OBJECT

public:
    // `hideValue`: the value row is not shown, checked or written.
    explicit DWP_Tag(bool hideValue);
    ~DWP_Tag() override;

    DWP_Tag(const DWP_Tag&) = delete;
    DWP_Tag& operator=(const DWP_Tag&) = delete;

    // The value (when shown), then the description.
    bool Validate() override;
    // Applies the value (when shown) and then, unless it was refused, the
    // description; true when all were applied. The page stays dirty after a
    // refusal.
    bool Save() override;

    KOG_LineEdit* ValueEdit() const { return iValueEdit; }
    KOG_LineEdit* DescriptionEdit() const { return iDescriptionEdit; }
    const DWP_Fields::Row& ValueRow() const { return iValueRow; }

protected Q_SLOTS:
    bool SlotValidateValue();
    bool SlotValidateDescription();

protected:
    void DoInitialize() override;

private:
    bool iHideValue;
    KOG_LineEdit* iValueEdit = nullptr;
    KOG_LineEdit* iDescriptionEdit = nullptr;
    DWP_Fields::Row iValueRow;
};

#endif
