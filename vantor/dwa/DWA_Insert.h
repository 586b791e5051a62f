// DWA_Insert: the page on which the operator chooses the kind of object to
// insert below the element of its context: a list of the kinds the element
// takes, each with its description. OK, Apply or a double click sends the
// insertion to the configuration manager task; the list follows every
// configuration change and keeps the chosen kind while it is offered.
#ifndef DWA_INSERT_H
#define DWA_INSERT_H

#include "DW_DataWidget.h"

class KOG_ListView;
class QTreeWidgetItem;

class DWA_Insert : public DW_DataWidget
{
    Q_OBJECT

public:
    DWA_Insert();
    ~DWA_Insert() override;

    DWA_Insert(const DWA_Insert&) = delete;
    DWA_Insert& operator=(const DWA_Insert&) = delete;

    // A kind is chosen and the context has an element.
    bool Validate() override;
    // Sends the insertion of the chosen kind below the context's element and
    // tells the dialog that the configuration changed; false, and nothing is
    // sent, when Validate fails.
    bool Save() override;

    KOG_ListView* ListView() const { return iListView; }

public Q_SLOTS:
    // Rebuilds the list for the element as it is now.
    void SlotConfigChanged();

protected Q_SLOTS:
    // Inserts the chosen kind; the dialog stays open.
    void SlotListDoubleClick(QTreeWidgetItem* item);

protected:
    void DoInitialize() override;

private:
    KOG_ListView* iListView = nullptr;
};

#endif
