// DWP_Subscriber: the property page of a station (BUSCOM resource, Quern4
// rack, OPC server, passive node): name, node id, the three files and, for a
// BUSCOM resource, the passive mode (token group 2; 1 is active).
//
// The maker configures the page for the node's kind, in this order: the
// constructor, InsertNodeId for each id offered, the Hide/Show operations,
// SetConfirmText; then Initialize with the node's context.
#ifndef DWP_SUBSCRIBER_H
#define DWP_SUBSCRIBER_H

#include "DWP_Fields.h"
#include "DW_DataWidget.h"

class QCheckBox;
class QGridLayout;
class KOG_ComboBox;
class KOG_LineEdit;

class DWP_Subscriber : public DW_DataWidget
{
    Q_OBJECT

public:
    DWP_Subscriber();
    ~DWP_Subscriber() override;

    DWP_Subscriber(const DWP_Subscriber&) = delete;
    DWP_Subscriber& operator=(const DWP_Subscriber&) = delete;

    // Appends an entry to the node-id box.
    void InsertNodeId(const TOM_String& nodeId);
    void HideDescriptionFile();
    void HidePropertyFile();
    void HideUpdateFile();
    // Shows "Passive Mode"; Save then writes the token group.
    void ShowPassiveMode();
    // The question asked before a running server's node id or passive mode
    // changes.
    void SetConfirmText(const TOM_String& text);

    // Each field's check in order, up to the first refusal.
    bool Validate() override;
    // Applies name, node id, token group (with the passive mode), the three
    // files, up to the first refusal; true when all were applied. While the
    // server runs, a changed node id or token group is confirmed first
    // (Cancel: false, nothing written).
    bool Save() override;

    KOG_LineEdit* NameEdit() const { return iNameEdit; }
    KOG_ComboBox* NodeIdBox() const { return iNodeIdBox; }
    KOG_LineEdit* DescriptionFileEdit() const { return iDescFileEdit; }
    KOG_LineEdit* PropertyFileEdit() const { return iPropFileEdit; }
    KOG_LineEdit* UpdateFileEdit() const { return iUpdateFileEdit; }
    QCheckBox* PassiveModeCheck() const { return iPassiveCheck; }
    const DWP_Fields::Row& DescriptionFileRow() const { return iDescRow; }
    const DWP_Fields::Row& PropertyFileRow() const { return iPropRow; }
    const DWP_Fields::Row& UpdateFileRow() const { return iUpdateRow; }

protected Q_SLOTS:
    bool SlotValidateName();
    bool SlotValidatePropFile();
    bool SlotValidateDescFile();
    bool SlotValidateUpdateFile();
    void SlotSearchDescrFile();
    void SlotSearchPropFile();
    void SlotSearchUpdateFile();

protected:
    void DoInitialize() override;

private:
    KOG_LineEdit* iNameEdit = nullptr;
    KOG_ComboBox* iNodeIdBox = nullptr;
    KOG_LineEdit* iDescFileEdit = nullptr;
    KOG_LineEdit* iPropFileEdit = nullptr;
    KOG_LineEdit* iUpdateFileEdit = nullptr;
    QCheckBox* iPassiveCheck = nullptr;
    DWP_Fields::Row iDescRow;
    DWP_Fields::Row iPropRow;
    DWP_Fields::Row iUpdateRow;
    bool iSavePassiveMode = false;
    TOM_String iConfirmText;
};

#endif
