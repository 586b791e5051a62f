// The application object of the operator GUI's tests and the switch that
// allows editing, set for the life of a value.
#ifndef OPC_KOG_GUI_TEST_APP_H
#define OPC_KOG_GUI_TEST_APP_H

#include <QApplication>

#include "KOA_RegistryInterface.h"
#include "../support/QtTestApplication.h"

inline QApplication& GuiTestApplication()
{
    return QtTestApplication<QApplication>("test_opc_kog_gui");
}

// Makes Brand_Kit::ParametrizeAllowed() read `allowed` while it lives.
class EditingSwitch
{
public:
    explicit EditingSwitch(bool allowed)
    {
        iPrevious = KOA_RegistryInterface::SetParametrizeAllowedSource(
            allowed ? +[] { return true; } : +[] { return false; });
    }
    ~EditingSwitch() { KOA_RegistryInterface::SetParametrizeAllowedSource(iPrevious); }
    EditingSwitch(const EditingSwitch&) = delete;
    EditingSwitch& operator=(const EditingSwitch&) = delete;

private:
    KOA_RegistryInterface::ParametrizeAllowedSource iPrevious = nullptr;
};

#endif
