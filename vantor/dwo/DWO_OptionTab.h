// DWO_OptionTab: the options of the server, one tab per group of settings:
// "Config &file" (the root's configuration file), "NE&VRO" (the network
// page, or its information page while an XML configuration set the
// network), "&Log" and "&Gui". Every opening builds the tabs anew.
#ifndef DWO_OPTIONTAB_H
#define DWO_OPTIONTAB_H

#include "DW_DataWidget.h"

class DWO_OptionTab : public DW_TabDataWidget
{
    Q_OBJECT

public:
    DWO_OptionTab();
    ~DWO_OptionTab() override;

    DWO_OptionTab(const DWO_OptionTab&) = delete;
    DWO_OptionTab& operator=(const DWO_OptionTab&) = delete;

protected:
    // Builds and fills the four tabs.
    void DoInitialize() override;
};

#endif
