// DWP_Root: the page of the configuration file that the server loads (the
// root node's file name, the setting "Cfgfile"); the first tab of the
// options.
#ifndef DWP_ROOT_H
#define DWP_ROOT_H

#include "DWP_Fields.h"
#include "DW_DataWidget.h"

class KOG_LineEdit;

class DWP_Root : public DW_DataWidget
{
    Q_OBJECT

public:
    DWP_Root();
    ~DWP_Root() override;

    DWP_Root(const DWP_Root&) = delete;
    DWP_Root& operator=(const DWP_Root&) = delete;

    // The root's verdict on the field, without a box.
    bool Validate() override;
    // Stores the field's name (the stored name itself is not written again);
    // the page stays dirty when that fails.
    bool Save() override;

    KOG_LineEdit* FileEdit() const { return iFileEdit; }
    const DWP_Fields::Row& FileRow() const { return iFileRow; }

public Q_SLOTS:
    bool SlotValidateSubscriberFile();
    // Always false.
    bool SlotSearchSubscriberFile();

protected:
    void DoInitialize() override;

private:
    KOG_LineEdit* iFileEdit = nullptr;
    DWP_Fields::Row iFileRow;
};

#endif
