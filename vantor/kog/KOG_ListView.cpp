// The tree views of the operator window and their entries.
#include "KOG_ListView.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyleOptionViewItem>

#include <unordered_map>

#include "DTS_TagGroup.h"
#include "KOG_CommandInterface.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

namespace {

constexpr int kKogAssertError = 0x6668;

// The detail views of the entries that have one (those the user opened), by
// entry: the overview holds an entry for every element of the tree, and few
// of them ever get a view. The GUI thread alone makes, changes and deletes
// entries. Never destroyed: an entry may outlive the statics at the end.
std::unordered_map<const KOG_ListViewItem*, QPointer<QWidget>>& DetailViews()
{
    static auto* views = new std::unordered_map<const KOG_ListViewItem*, QPointer<QWidget>>();
    return *views;
}

} // namespace

KOG_ListView::KOG_ListView(QWidget* parent) : QTreeWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
}

KOG_ListView::~KOG_ListView() = default;

int KOG_ListView::CellWidth(const QTreeWidgetItem* item, int column) const
{
    ensurePolished();
    const QModelIndex index = indexFromItem(item, column);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int width = itemDelegateForIndex(index)->sizeHint(option, index).width();
    // The column that draws the tree takes the cell's indentation as well.
    const int treeColumn = treePosition() >= 0 ? treePosition() : header()->logicalIndex(0);
    if (column == treeColumn) {
        int level = rootIsDecorated() ? 1 : 0;
        for (const QTreeWidgetItem* parent_p = item->parent(); parent_p != nullptr; parent_p = parent_p->parent())
            ++level;
        width += level * indentation();
    }
    return width;
}

void KOG_ListView::focusOutEvent(QFocusEvent* e)
{
    QTreeWidget::focusOutEvent(e);
    emit SignalFocusOut(this);
}

void KOG_ListView::resizeEvent(QResizeEvent* e)
{
    KO_ASSERT_AS(e != nullptr, "e_p", kKogAssertError);
    QTreeWidget::resizeEvent(e);
}

void KOG_ListView::keyPressEvent(QKeyEvent* e)
{
    QTreeWidget::keyPressEvent(e);
    const Qt::KeyboardModifiers developer =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    if (e->modifiers() != developer || QApplication::mouseButtons() != Qt::NoButton)
        return;
    switch (e->key()) {
    case Qt::Key_D:
        KO_LogTask::Instance().SetDebugMode(true);
        KO_LogDebug(Txt::TreeDebugInfoOn, TOM_String());
        break;
    case Qt::Key_O:
        KO_LogDebug(Txt::TreeDebugInfoOff, TOM_String());
        KO_LogTask::Instance().SetDebugMode(false);
        break;
    case Qt::Key_M:
        DumpCurrent();
        break;
    case Qt::Key_L:
        KO_LogInfo(Txt::TreeStartStatistics, TOM_String());
        emit SignalCtrlAltShiftL();
        break;
    default:
        break;
    }
}

void KOG_ListView::DumpCurrent()
{
    auto* item_p = dynamic_cast<KOG_ListViewItem*>(currentItem());
    // An entry whose node was deleted has a detached context: nothing to dump.
    DTS_TagBase* element_p = item_p != nullptr ? item_p->Context().Element() : nullptr;
    if (element_p == nullptr) {
        KO_LogDebug(Txt::TreeNoInfoProvided, TOM_String());
        return;
    }
    if (item_p->Context().IsChanged()) {
        KO_LogDebug(Txt::TreeItemIsDirty, TOM_String());
        return;
    }
    KO_LogDebug(Txt::TreeTagDump, element_p->Dump());
    // The root has no parent: its line has an empty detail.
    DTS_TagGroup* parent_p = element_p->Parent();
    KO_LogDebug(Txt::TreeParentDump, parent_p != nullptr ? parent_p->Dump() : TOM_String());
}

KOG_ListViewItem::KOG_ListViewItem(QTreeWidget* parent, DTS_TagBase* element)
    : QTreeWidgetItem(parent), KOG_Context(element)
{
}

KOG_ListViewItem::KOG_ListViewItem(QTreeWidgetItem* parent, DTS_TagBase* element)
    : QTreeWidgetItem(parent), KOG_Context(element)
{
}

KOG_ListViewItem::KOG_ListViewItem(QTreeWidgetItem* parent, QTreeWidgetItem* after,
                                   DTS_TagBase* element)
    : QTreeWidgetItem(parent, after), KOG_Context(element)
{
}

KOG_ListViewItem::KOG_ListViewItem(QTreeWidget* parent, QTreeWidgetItem* after,
                                   DTS_TagBase* element)
    : QTreeWidgetItem(parent, after), KOG_Context(element)
{
}

KOG_ListViewItem::~KOG_ListViewItem()
{
    // Whatever points at this entry forgets it; the entries of the detail
    // view and the children below tell the same in their own destructors.
    KOG_CommandInterface::ForgetItem(this);
    SetDetailView(nullptr);
}

QWidget* KOG_ListViewItem::DetailView() const
{
    const auto found = DetailViews().find(this);
    return found != DetailViews().end() ? found->second.data() : nullptr;
}

void KOG_ListViewItem::SetDetailView(QWidget* detailView)
{
    auto& views = DetailViews();
    const auto found = views.find(this);
    QWidget* old_p = found != views.end() ? found->second.data() : nullptr;
    if (detailView != nullptr)
        views[this] = detailView;
    else if (found != views.end())
        views.erase(found);
    if (old_p != detailView)
        delete old_p;
}
