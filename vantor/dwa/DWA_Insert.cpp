// The insert page.
#include "DWA_Insert.h"

#include <QGridLayout>
#include <QStringList>

#include "IP_ConfigInfo.h"
#include "KOB_BuildStrategy.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_ListView.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

namespace {
constexpr int kErrInsert = 0x666A;
} // namespace

DWA_Insert::DWA_Insert()
{
    iListView = new KOG_ListView(this);
    auto* mainGrid_p = new QGridLayout(this);
    KO_ASSERT_AS(mainGrid_p, "mainGrid_p", kErrInsert);
    mainGrid_p->setContentsMargins(5, 5, 5, 5);
    mainGrid_p->setSpacing(10);
    mainGrid_p->addWidget(iListView, 1, 1);
    iListView->setRootIsDecorated(false);
    iListView->setColumnCount(2);
    // Placeholders until SlotConfigChanged has read the caption from the element.
    iListView->setHeaderLabels({QString(), QString()});
    iListView->setColumnWidth(0, 150);
    iListView->setColumnWidth(1, 250);
}

DWA_Insert::~DWA_Insert() = default;

void DWA_Insert::DoInitialize()
{
    SlotConfigChanged();
    // The signal also carries the column, which the lambda leaves out; `this` as context ends the
    // connection with the page.
    const bool ok = static_cast<bool>(connect(iListView, &QTreeWidget::itemDoubleClicked, this,
                                              [this](QTreeWidgetItem* item) { SlotListDoubleClick(item); }));
    KO_ASSERT_AS(ok, "ok", kErrInsert);
    if (iListView->topLevelItemCount() > 0)
        iListView->setCurrentItem(iListView->topLevelItem(0));
}

// Remembers the chosen kind by its text, rebuilds the list and chooses that kind again. With "B"
// chosen, a new list A, B, C selects B; a new list A, C falls back to A.
void DWA_Insert::SlotConfigChanged()
{
    QTreeWidgetItem* selected_p = iListView->currentItem();
    // The text is copied before clear(), which deletes the items and leaves selected_p dangling.
    const QString remembered = selected_p != nullptr && selected_p->isSelected() ? selected_p->text(0) : QString();
    iListView->clear();
    QStringList insertTexts;
    QStringList descrTexts;
    TOM_String caption;
    {
        // The element is used only inside this block, while the guard lives; the list is filled
        // from the copied texts. Without an element the list stays empty, so Validate fails.
        KOC_DataTreeGuard lock;
        DTS_TagBase* element_p = Context().Element();
        if (element_p == nullptr)
            return;
        IP_ConfigInfo::Insertables(element_p, insertTexts, descrTexts, caption);
    }
    // One description per kind.
    KO_ASSERT_AS(insertTexts.count() == descrTexts.count(), "insertTexts.count() == descrTexts.count()",
                 kErrInsert);
    iListView->setHeaderLabels({caption, Txt::ColDescription});
    QTreeWidgetItem* again_p = nullptr;
    for (qsizetype i = 0; i < insertTexts.count(); ++i) {
        auto* entry_p = new QTreeWidgetItem(iListView, QStringList{insertTexts[i], descrTexts[i]});
        if (again_p == nullptr && !remembered.isEmpty() && insertTexts[i] == remembered)
            again_p = entry_p;
    }
    if (again_p == nullptr)
        again_p = iListView->topLevelItem(0);
    // Still null when the element takes no kinds and the list is empty.
    if (again_p != nullptr) {
        iListView->setCurrentItem(again_p);
        // Validate asks for an entry that is both current and selected; Qt keeps these two states
        // apart.
        again_p->setSelected(true);
    }
}

bool DWA_Insert::Validate()
{
    QTreeWidgetItem* selected_p = iListView->currentItem();
    return selected_p != nullptr && selected_p->isSelected() && Context().Element() != nullptr;
}

bool DWA_Insert::Save()
{
    // Checked here as well, because a double click calls Save directly and not through
    // DW_StackedDialog::Save. It also ensures that currentItem() below is not null.
    if (!Validate())
        return false;
    KOB_BuildStrategy::SendInsert(TOM_String(iListView->currentItem()->text(0)), Context());
    Q_EMIT SignalConfigChanged();
    return true;
}

// The item is not needed: the click has already made it current, and Save reads the current entry.
void DWA_Insert::SlotListDoubleClick(QTreeWidgetItem*) { Save(); }
