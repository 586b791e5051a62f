/*
 * Shows two check boxes that mirror two switches of the registry settings. Initialization reads
 * the switches into the boxes and then watches the boxes for changes; Save requests the tray
 * icon's new state and writes both switches back.
 */
#include "DWO_Window.h"

#include <QCheckBox>
#include <QGridLayout>

#include "KOA_RegistryInterface.h"
#include "KO_TrayRequests.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"

namespace {
constexpr int kDwoAssertError = 0x6668;
} // namespace

DWO_Window::DWO_Window()
{
    auto* layout_p = new QGridLayout(this);
    layout_p->setContentsMargins(5, 5, 5, 5);
    layout_p->setSpacing(10);
    layout_p->setColumnMinimumWidth(0, 20);
    iShowWindowCheck = new QCheckBox(Txt::OptShowWindows, this);
    iShowIconCheck = new QCheckBox(Txt::OptShowIcon, this);
    layout_p->addWidget(iShowWindowCheck, 1, 1);
    layout_p->addWidget(iShowIconCheck, 2, 1);
    // The empty rows 0 and 3 take equal stretch, which keeps the two boxes vertically centred.
    layout_p->setRowStretch(0, 50);
    layout_p->setRowStretch(3, 50);
}

DWO_Window::~DWO_Window() = default;

void DWO_Window::DoInitialize()
{
    const KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    iShowWindowCheck->setChecked(settings.Showwindow() != 0);
    iShowIconCheck->setChecked(settings.Showicon() != 0);
    // Connected after the boxes are filled, so loading a stored 1 does not mark the page dirty.
    // The &= does not short-circuit: every connect runs even if an earlier one failed.
    bool ok = true;
    ok &= bool(connect(iShowWindowCheck, SIGNAL(stateChanged(int)), this, SLOT(SlotDirty(int))));
    ok &= bool(connect(iShowIconCheck, SIGNAL(stateChanged(int)), this, SLOT(SlotDirty(int))));
    KO_ASSERT(ok, kDwoAssertError);
}

bool DWO_Window::Validate() { return true; }

bool DWO_Window::Save()
{
    const uint32_t showWindow = iShowWindowCheck->isChecked() ? 1 : 0;
    const uint32_t showIcon = iShowIconCheck->isChecked() ? 1 : 0;
    if (showIcon != 0)
        KO_TrayRequests::ShowTaskBarIcon();
    else
        KO_TrayRequests::HideTaskBarIcon();
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetShowwindow(showWindow);
    settings.SetShowicon(showIcon);
    iDirty = false;
    return true;
}
