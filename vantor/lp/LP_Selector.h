// LP_Selector: the page of the print dialog: the operator checks which kinds
// of configuration elements the report holds (subscribers, Quern4 modules
// and variables at first, OPC properties not), and confirming the dialog
// sets up the printer and prints them.
#ifndef LP_SELECTOR_H
#define LP_SELECTOR_H

#include "DW_DataWidget.h"

class QCheckBox;

class LP_Selector : public DW_DataWidget
{
    Q_OBJECT

public:
    LP_Selector();
    ~LP_Selector() override;

    LP_Selector(const LP_Selector&) = delete;
    LP_Selector& operator=(const LP_Selector&) = delete;

    bool Validate() override { return true; }
    // Prints the checked kinds through the report (KOB_Printer): nothing when
    // the printer set-up is cancelled. True in every case.
    bool Save() override;

    QCheckBox* Subscribers() const { return iSubscribers_p; }
    QCheckBox* Modules() const { return iModules_p; }
    QCheckBox* Variables() const { return iVariables_p; }
    QCheckBox* Properties() const { return iPropertes_p; }

protected:
    void DoInitialize() override;

private:
    QCheckBox* iSubscribers_p = nullptr;
    QCheckBox* iModules_p = nullptr;
    QCheckBox* iVariables_p = nullptr;
    QCheckBox* iPropertes_p = nullptr;
};

#endif
