// DWO_Window: the option page of the operator window's two switches: the
// window shown at start ("Showwindow") and the tray icon ("Showicon"), the
// latter applied at once on every save.
#ifndef DWO_WINDOW_H
#define DWO_WINDOW_H

#include "DW_DataWidget.h"

class QCheckBox;

class DWO_Window : public DW_DataWidget
{
    Q_OBJECT

public:
    DWO_Window();
    ~DWO_Window() override;

    DWO_Window(const DWO_Window&) = delete;
    DWO_Window& operator=(const DWO_Window&) = delete;

    bool Validate() override;
    // Asks the log task to show or hide the tray icon, then stores both
    // switches.
    bool Save() override;

    QCheckBox* ShowWindowCheck() const { return iShowWindowCheck; }
    QCheckBox* ShowIconCheck() const { return iShowIconCheck; }

protected:
    void DoInitialize() override;

private:
    QCheckBox* iShowWindowCheck = nullptr;
    QCheckBox* iShowIconCheck = nullptr;
};

#endif
