// The print filter page.
#include "LP_Selector.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "KOB_Printer.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

// Builds a page of four check boxes and turns their state into one print request. The constructor
// creates the boxes, DoInitialize sets the starting choice, and Save passes the four states on.
// The box pointers are the shared state, and both later steps assert them before use.
KO_INIT_GLOBAL_DATA

namespace {
constexpr int kErrSelector = 0x666C;
} // namespace

LP_Selector::LP_Selector()
{
    // Given the page as parent, the layout is installed on it and owned by it; the boxes belong to
    // the group box, so the destructor has nothing to delete.
    auto* grid_p = new QGridLayout(this);
    grid_p->setContentsMargins(5, 5, 5, 5);
    grid_p->setSpacing(10);
    // Row 1 and column 1 are the cell that takes the group box below, so these indexes must follow
    // any change there.
    grid_p->setRowMinimumHeight(1, 200);
    grid_p->setColumnMinimumWidth(1, 200);
    auto* group_p = new QGroupBox(Txt::PrintElementTypes, this);
    auto* strip_p = new QVBoxLayout(group_p);
    iSubscribers_p = new QCheckBox(Txt::PrintSubscriber, group_p);
    iModules_p = new QCheckBox(Txt::PrintQuern4Modules, group_p);
    iVariables_p = new QCheckBox(Txt::PrintVariables, group_p);
    iPropertes_p = new QCheckBox(Txt::PrintOpcProperties, group_p);
    for (QCheckBox* box_p : {iSubscribers_p, iModules_p, iVariables_p, iPropertes_p})
        strip_p->addWidget(box_p);
    grid_p->addWidget(group_p, 1, 1);
}

LP_Selector::~LP_Selector() = default;

void LP_Selector::DoInitialize()
{
    KO_ASSERT_AS(iSubscribers_p, "iSubscribers_p", kErrSelector);
    KO_ASSERT_AS(iModules_p, "iModules_p", kErrSelector);
    KO_ASSERT_AS(iVariables_p, "iVariables_p", kErrSelector);
    KO_ASSERT_AS(iPropertes_p, "iPropertes_p", kErrSelector);
    iSubscribers_p->setChecked(true);
    iModules_p->setChecked(true);
    iVariables_p->setChecked(true);
    iPropertes_p->setChecked(false);
}

// The flags are positional bools: two exchanged arguments would still compile but print the wrong
// kinds.
bool LP_Selector::Save()
{
    KO_ASSERT_AS(iSubscribers_p, "iSubscribers_p", kErrSelector);
    KO_ASSERT_AS(iModules_p, "iModules_p", kErrSelector);
    KO_ASSERT_AS(iVariables_p, "iVariables_p", kErrSelector);
    KO_ASSERT_AS(iPropertes_p, "iPropertes_p", kErrSelector);
    // The root always exists; an empty configuration prints its titles and
    // headings only.
    KOB_Printer::PrintRequest(iSubscribers_p->isChecked(), iModules_p->isChecked(), iVariables_p->isChecked(),
                              iPropertes_p->isChecked());
    return true;
}
