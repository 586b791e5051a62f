// DWP_Module: the property page of a Quern4 module: name, module type (shown
// only), slot and property file.
//
// The maker fills the boxes before Initialize: InsertModuleType with each
// type of the module catalogue, InsertSlotNumber with the rack's free slots
// and the module's own, ascending.
#ifndef DWP_MODULE_H
#define DWP_MODULE_H

#include "DWP_Fields.h"
#include "DW_DataWidget.h"

class KOG_ComboBox;
class KOG_LineEdit;

class DWP_Module : public DW_DataWidget
{
    Q_OBJECT

public:
    DWP_Module();
    ~DWP_Module() override;

    DWP_Module(const DWP_Module&) = delete;
    DWP_Module& operator=(const DWP_Module&) = delete;

    void InsertModuleType(const TOM_String& type);
    void InsertSlotNumber(const TOM_String& slot);

    // Name, type, slot, property file, up to the first refusal.
    bool Validate() override;
    // Applies name, slot and property file, each of them even after a
    // refusal; true when all three were applied. The type is never written.
    bool Save() override;

    KOG_LineEdit* NameEdit() const { return iNameEdit; }
    KOG_ComboBox* TypeBox() const { return iTypeBox; }
    KOG_ComboBox* SlotBox() const { return iSlotBox; }
    KOG_LineEdit* PropertyFileEdit() const { return iPropFileEdit; }
    const DWP_Fields::Row& PropertyFileRow() const { return iPropRow; }

protected Q_SLOTS:
    bool SlotValidateName();
    bool SlotValidateType();
    bool SlotValidateSlotNo();
    bool SlotValidatePropFile();
    void SlotSearchPropFile();

protected:
    void DoInitialize() override;

private:
    KOG_LineEdit* iNameEdit = nullptr;
    KOG_ComboBox* iTypeBox = nullptr;
    KOG_ComboBox* iSlotBox = nullptr;
    KOG_LineEdit* iPropFileEdit = nullptr;
    DWP_Fields::Row iPropRow;
};

#endif
