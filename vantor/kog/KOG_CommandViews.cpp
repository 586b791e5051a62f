// The overview and the detail view of the command interface: both follow
// the data tree, one entry is selected across them, the context menu
// follows the selection, and the small commands of help and the DCOM tool.
#include "KOG_CommandInterface.h"

#include <algorithm>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QStandardPaths>

#include "Brand_Kit.h"
#include "DTS_Filter.h"
#include "DTS_Tag.h"
#include "DTS_TagGroup.h"
#include "DW_MessageBox.h"
#include "DW_StackedDialog.h"
#include "EV_Context.h"
#include "IP_GuiInfo.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_ListView.h"
#include "KOG_MainWindow.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"
#include "WB_ChildProcess.h"
#include "WB_Help.h"

KO_INIT_GLOBAL_DATA

namespace {

constexpr int kErrViews = 0x6669;
// A detail view shows at most this many columns.
constexpr size_t kMaxDetailColumns = 9;
// Element type bits: no overview entry, no detail row.
constexpr uint32_t kNoOverViewEntry = 0x100;
constexpr uint32_t kNoDetailRow = 0x200;

DetailColumnList DetailColumns(uint32_t elementType)
{
    DetailColumnList columns;
    for (unsigned int position = 0;; ++position) {
        const DetailColumn column = IP_GuiInfo::DetailColumnAt(elementType, position);
        if (column == 0)
            break;
        columns.push_back(column);
    }
    // The column sets are the program's own.
    KO_ASSERT(columns.size() <= kMaxDetailColumns, kErrViews);
    return columns;
}

// The node's children in the group's order.
DTS_TagList ChildrenOf(DTS_TagGroup* group_p)
{
    DTS_TagList children;
    group_p->CollectNodes(children, DTS_Filter(TOM_String(), TOM_String()), false);
    return children;
}

KOG_ListViewItem* Entry(QTreeWidgetItem* item_p) { return dynamic_cast<KOG_ListViewItem*>(item_p); }

// The node's entry among the entries whose parent is `parent_p` (null: the
// top-level entries of `view_p`).
KOG_ListViewItem* EntryOf(DTS_TagBase* element_p, QTreeWidgetItem* parent_p, QTreeWidget* view_p)
{
    for (DTS_Item* item_p : element_p->Items()) {
        auto* context_p = dynamic_cast<KOG_Context*>(item_p);
        QTreeWidgetItem* entry_p = context_p != nullptr ? context_p->ListViewItem() : nullptr;
        if (entry_p == nullptr)
            continue;
        if (parent_p != nullptr ? entry_p->parent() == parent_p
                                : entry_p->parent() == nullptr && entry_p->treeWidget() == view_p)
            return Entry(entry_p);
    }
    return nullptr;
}

const TOM_String& NameOrError(const KOG_ListViewItem* item_p)
{
    const DTS_TagBase* element_p = item_p != nullptr ? item_p->Context().Element() : nullptr;
    return element_p != nullptr ? element_p->Name() : Txt::GuiNoElementName;
}

TOM_String CellText(const DTS_TagBase* element_p, DetailColumn column)
{
    TOM_String text;
    if (element_p == nullptr || !element_p->DetailText(column, text))
        return TOM_String();
    return text;
}

// The external DCOM configuration program; none on Linux.
QString& DComCommand()
{
    static QString* command = new QString;
    return *command;
}

// A detail column starts at its fixed width and widens to its widest text
// (the header and the cells the view lays out), so that no text is cut; it
// never becomes narrower than it was.
void WidenToText(QTreeWidget* view_p, int column)
{
    const int width = view_p->columnWidth(column);
    view_p->resizeColumnToContents(column);
    if (view_p->columnWidth(column) < width)
        view_p->setColumnWidth(column, width);
}

} // namespace

void KOG_CommandInterface::SetDComCommand(const QString& program) { DComCommand() = program; }

void KOG_CommandInterface::ConfigChanged()
{
    if (!iMainWindow)
        return;
    KOC_DataTreeGuard lock;
    KOG_ListView* overView_p = iMainWindow->OverView();
    // The root always exists; after a close it is empty and alone.
    DTS_TagBase* root_p = gConfigManagerTask.Root();
    auto* top_p = Entry(overView_p->topLevelItem(0));
    if (top_p == nullptr) {
        top_p = new KOG_ListViewItem(overView_p, root_p);
        KO_ASSERT(top_p != nullptr, kErrViews);
    } else if (top_p->Context().Element() != root_p) {
        top_p->Context().Enable(root_p);
    }
    top_p->setText(0, root_p->Name());
    top_p->Context().SetChanged(true);
    top_p->SetChildrenShown();
    CheckDTSInLevel(top_p);
    if (iCurrentOverViewItem_p == nullptr) {
        iCurrentOverViewItem_p = top_p;
        overView_p->setCurrentItem(top_p);
    }
    CheckDetailView(iCurrentOverViewItem_p);
    SlotOverViewSelectionChanged(iCurrentOverViewItem_p);
    overView_p->viewport()->update();
    if (iCurrentContextItem_p == nullptr && iCurrentOverViewItem_p != nullptr) {
        iCurrentOverViewItem_p->setSelected(true);
        iCurrentContextItem_p = iCurrentOverViewItem_p;
    }
    iMainWindow->SetSaveEnabled(KOA_RegistryInterface::Instance().AllowSave() &&
                                KOA_RegistryInterface::ParametrizeAllowed());
}

void KOG_CommandInterface::CheckDTSInLevel(KOG_ListViewItem* parent_p)
{
    KO_ASSERT(parent_p != nullptr, kErrViews);
    // Entries of gone elements go first; their destructors clear the
    // current pointers that point into them (ForgetItem).
    for (int i = parent_p->childCount() - 1; i >= 0; --i) {
        auto* child_p = Entry(parent_p->child(i));
        if (child_p == nullptr || child_p->Context().Element() == nullptr)
            delete parent_p->child(i);
    }
    DTS_TagBase* element_p = parent_p->Context().Element();
    // Only entries of existing elements are left.
    KO_ASSERT(element_p != nullptr, kErrViews);
    DTS_TagGroup* group_p = element_p->TagGroup();
    if (group_p == nullptr)
        return;
    const DTS_TagList children = ChildrenOf(group_p);
    if (!parent_p->ChildrenShown()) {
        // Its entries come when it is opened; until then it shows whether
        // there is anything to open.
        const bool any = std::any_of(children.begin(), children.end(), [](const DTS_TagBase* child_p) {
            return (child_p->ElementType() & kNoOverViewEntry) == 0;
        });
        parent_p->setChildIndicatorPolicy(any ? QTreeWidgetItem::ShowIndicator
                                              : QTreeWidgetItem::DontShowIndicator);
        return;
    }
    for (DTS_TagBase* child_p : children) {
        KOG_ListViewItem* entry_p = EntryOf(child_p, parent_p, nullptr);
        if (entry_p != nullptr) {
            if (entry_p->text(0) != static_cast<const QString&>(child_p->Name()))
                entry_p->setText(0, child_p->Name());
        } else if ((child_p->ElementType() & kNoOverViewEntry) == 0) {
            entry_p = new KOG_ListViewItem(parent_p, child_p);
            KO_ASSERT(entry_p != nullptr, kErrViews);
            entry_p->setText(0, child_p->Name());
        }
    }
    for (int i = 0; i < parent_p->childCount(); ++i)
        CheckDTSInLevel(Entry(parent_p->child(i)));
}

void KOG_CommandInterface::ShowChildren(QTreeWidgetItem* item)
{
    auto* entry_p = Entry(item);
    if (entry_p == nullptr || entry_p->ChildrenShown() || !iMainWindow ||
        entry_p->treeWidget() != iMainWindow->OverView())
        return;
    KOC_DataTreeGuard lock;
    // An entry whose node is gone waits for the next ConfigChanged to go.
    if (entry_p->Context().Element() == nullptr)
        return;
    entry_p->SetChildrenShown();
    entry_p->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    CheckDTSInLevel(entry_p);
}

void KOG_CommandInterface::ShowPathTo(DTS_TagBase* element_p)
{
    if (!iMainWindow)
        return;
    KOC_DataTreeGuard lock;
    // A node the browser does not see has no entry: its children show at
    // its parent's level (ChildrenOf).
    std::vector<DTS_TagBase*> path;
    for (DTS_TagBase* node_p = element_p; node_p != nullptr; node_p = node_p->Parent())
        if (path.empty() || node_p->IsVisibleByBrowser() || node_p->Parent() == nullptr)
            path.push_back(node_p);
    auto* entry_p = Entry(iMainWindow->OverView()->topLevelItem(0));
    // The path runs from the root, the top entry's node, down to the element.
    if (entry_p == nullptr || path.back() != entry_p->Context().Element())
        return;
    for (auto node = path.rbegin() + 1; node != path.rend() && entry_p != nullptr; ++node) {
        ShowChildren(entry_p);
        entry_p = EntryOf(*node, entry_p, nullptr);
    }
}

KOG_ListView* KOG_CommandInterface::NewDetailView(const DetailColumnList& columns)
{
    auto* view_p = new KOG_ListView(nullptr);
    KO_ASSERT(view_p != nullptr, kErrViews);
    view_p->setRootIsDecorated(false);
    // Rows are one text line each. With uniform heights the view finds a
    // changed cell's place at once; otherwise it sums the heights of the
    // rows above it for every changed cell, and the refresh, which holds the
    // data-tree lock, grows with the view's length times the changed rows.
    view_p->setUniformRowHeights(true);
    view_p->setColumnCount(static_cast<int>(columns.size()));
    QStringList headers;
    for (DetailColumn column : columns)
        headers << IP_GuiInfo::DetailHeader(column);
    view_p->setHeaderLabels(headers);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        view_p->setColumnWidth(i, IP_GuiInfo::ColumnWidth(columns[i]));
        view_p->headerItem()->setTextAlignment(i, Qt::Alignment::fromInt(IP_GuiInfo::ColumnAlign(columns[i])) | Qt::AlignVCenter);
    }
    iMainWindow->TakeNewDetailView(view_p);
    return view_p;
}

void KOG_CommandInterface::CheckDetailView(KOG_ListViewItem* item_p)
{
    KO_ASSERT(item_p != nullptr, kErrViews);
    DTS_TagBase* element_p = item_p->Context().Element();
    if (element_p == nullptr)
        return;
    const DetailColumnList columns = DetailColumns(element_p->ElementType());
    auto* view_p = qobject_cast<KOG_ListView*>(item_p->DetailView());
    bool fits = view_p != nullptr && view_p->columnCount() == static_cast<int>(columns.size());
    for (size_t i = 0; fits && i < columns.size(); ++i)
        fits = view_p->headerItem()->text(static_cast<int>(i)) ==
               static_cast<const QString&>(IP_GuiInfo::DetailHeader(columns[i]));
    if (!fits) {
        view_p = NewDetailView(columns);
        // The old view goes with its rows (ForgetItem clears what pointed there).
        item_p->SetDetailView(view_p);
    }

    DTS_TagGroup* source_p = element_p->TagGroup();
    if (source_p == nullptr) {
        auto* tag_p = dynamic_cast<DTS_Tag*>(element_p);
        source_p = tag_p != nullptr ? tag_p->PropertyGroup() : nullptr;
    }
    if (source_p == nullptr)
        return;
    for (int i = view_p->topLevelItemCount() - 1; i >= 0; --i) {
        auto* row_p = Entry(view_p->topLevelItem(i));
        if (row_p == nullptr || row_p->Context().Element() == nullptr)
            delete view_p->topLevelItem(i);
    }
    for (DTS_TagBase* child_p : ChildrenOf(source_p)) {
        if ((child_p->ElementType() & kNoDetailRow) != 0 || EntryOf(child_p, nullptr, view_p) != nullptr)
            continue;
        auto* row_p = new KOG_ListViewItem(view_p, child_p);
        KO_ASSERT(row_p != nullptr, kErrViews);
        for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
            row_p->setText(c, CellText(child_p, columns[c]));
            row_p->setTextAlignment(c, Qt::Alignment::fromInt(IP_GuiInfo::ColumnAlign(columns[c])) | Qt::AlignVCenter);
        }
        row_p->Context().SetChanged(false);
    }
    for (int c = 0; c < static_cast<int>(columns.size()); ++c)
        WidenToText(view_p, c);
}

void KOG_CommandInterface::UpdateDetailView()
{
    if (iCurrentOverViewItem_p == nullptr)
        return;
    KOC_DataTreeGuard lock;
    auto* view_p = qobject_cast<KOG_ListView*>(iCurrentOverViewItem_p->DetailView());
    DTS_TagBase* element_p = iCurrentOverViewItem_p->Context().Element();
    if (view_p == nullptr || element_p == nullptr)
        return;
    const DetailColumnList columns = DetailColumns(element_p->ElementType());
    const int count = std::min(static_cast<int>(columns.size()), view_p->columnCount());
    // The widest of each column's changed texts, and the width of each text
    // measured in this refresh (note 1).
    std::vector<int> widest(static_cast<size_t>(count), 0);
    std::vector<QHash<QString, int>> widths(static_cast<size_t>(count));
    for (int i = 0, rows = view_p->topLevelItemCount(); i < rows; ++i) {
        auto* row_p = static_cast<KOG_ListViewItem*>(view_p->topLevelItem(i));
        if (!row_p->Context().IsChanged())
            continue;
        row_p->Context().SetChanged(false);
        const DTS_TagBase* rowElement_p = row_p->Context().Element();
        for (int c = 0; c < count; ++c) {
            const TOM_String text = CellText(rowElement_p, columns[c]);
            if (row_p->text(c) == static_cast<const QString&>(text))
                continue;
            row_p->setText(c, text);
            const size_t column = static_cast<size_t>(c);
            auto width = widths[column].find(text);
            if (width == widths[column].end())
                width = widths[column].insert(text, view_p->CellWidth(row_p, c));
            widest[column] = std::max(widest[column], *width);
        }
    }
    for (int c = 0; c < count; ++c)
        if (widest[static_cast<size_t>(c)] > view_p->columnWidth(c))
            view_p->setColumnWidth(c, widest[static_cast<size_t>(c)]);
}

void KOG_CommandInterface::SlotOverViewSelectionChanged(QTreeWidgetItem* item)
{
    auto* item_p = Entry(item);
    KO_ASSERT(item_p != nullptr, kErrViews);
    KOC_DataTreeGuard lock;
    KOG_ListViewItem* previous_p = iCurrentOverViewItem_p != item_p ? iCurrentOverViewItem_p : nullptr;
    iCurrentOverViewItem_p = item_p;
    if (item_p->DetailView() == nullptr)
        CheckDetailView(item_p);
    if (QWidget* view_p = item_p->DetailView()) {
        UpdateDetailView();
        iMainWindow->RaiseDetailView(view_p);
    }
    if (previous_p == nullptr || previous_p->DetailView() == nullptr)
        return;
    QWidget* oldView_p = previous_p->DetailView();
    if (iCurrentContextItem_p != nullptr && iCurrentContextItem_p->treeWidget() == oldView_p) {
        KO_LogDebug(Txt::GuiClearContextPointer, NameOrError(iCurrentContextItem_p));
        iCurrentContextItem_p = nullptr;
    }
    KO_LogDebug(Txt::GuiDeleteDetailView, TOM_String());
    oldView_p->hide();
    previous_p->SetDetailView(nullptr);
}

void KOG_CommandInterface::SlotCurrentItemChanged(QTreeWidgetItem* item)
{
    auto* item_p = Entry(item);
    if (item_p == nullptr) {
        KO_LogDebug(Txt::GuiNoItemNoChange, Txt::GuiSlotCurrentItemChanged);
        return;
    }
    KOG_ListViewItem* previous_p = iCurrentContextItem_p;
    iCurrentContextItem_p = item_p;
    {
        KOC_DataTreeGuard lock;
        KO_LogDebug(Txt::GuiCurrentItem, NameOrError(item_p));
    }
    if (previous_p == item_p) {
        KO_LogDebug(Txt::GuiSameItems, Txt::GuiSlotCurrentItemChanged);
        return;
    }
    if (previous_p != nullptr && previous_p->treeWidget() != item_p->treeWidget()) {
        KO_LogDebug(Txt::GuiInterView, TOM_String());
        previous_p->setSelected(false);
    }
    if (iMainWindow) {
        KOC_DataTreeGuard lock;
        iMainWindow->SetContextValues(item_p->Context());
    }
    // The menu exists from Initialize on.
    KO_ASSERT(iElementsContextMenu_p != nullptr, kErrViews);
    const KOG_Context& context = item_p->Context();
    for (QAction* action_p : iElementsContextMenu_p->actions()) {
        switch (action_p->data().toInt()) {
        case KOG_MainWindow::ID_CONTEXT_HELP: action_p->setEnabled(context.HasContextHelp()); break;
        case KOG_MainWindow::ID_INSERT: action_p->setEnabled(context.CanInsert()); break;
        case KOG_MainWindow::ID_UPDATE: action_p->setEnabled(context.CanUpdate()); break;
        case KOG_MainWindow::ID_REMOVE: action_p->setEnabled(context.CanRemove()); break;
        case KOG_MainWindow::ID_PROPERTIES: action_p->setEnabled(context.HasProperties()); break;
        default: break;
        }
    }
    // Open dialogs follow the selection.
    if (iInsertDialog_p != nullptr && iInsertDialog_p->isVisible())
        SlotInsert();
    if (iPropertyDialog_p != nullptr && iPropertyDialog_p->isVisible())
        SlotProperties();
}

void KOG_CommandInterface::SlotShowElementsContextMenu(const QPoint& position)
{
    auto* view_p = qobject_cast<QTreeWidget*>(sender());
    if (view_p == nullptr && iMainWindow)
        view_p = iMainWindow->OverView();
    if (view_p == nullptr)
        return;
    ShowContextMenu(view_p, view_p->itemAt(position), view_p->viewport()->mapToGlobal(position));
}

void KOG_CommandInterface::ShowContextMenu(QTreeWidget* view_p, QTreeWidgetItem* item_p, const QPoint& global)
{
    if (item_p == nullptr) {
        // Empty space: the menu of the overview's current entry.
        item_p = iMainWindow->OverView()->currentItem();
        KO_ASSERT(item_p != nullptr, kErrViews);
        item_p->setSelected(true);
        SlotCurrentItemChanged(item_p);
    } else if (!item_p->isSelected()) {
        view_p->setCurrentItem(item_p);
        item_p->setSelected(true);
        // The entry may have been current in its view already.
        if (iCurrentContextItem_p != item_p)
            SlotCurrentItemChanged(item_p);
    }
    KO_ASSERT(iElementsContextMenu_p != nullptr, kErrViews);
    iElementsContextMenu_p->popup(global);
}

void KOG_CommandInterface::SlotDetails(QTreeWidgetItem* item)
{
    auto* item_p = Entry(item);
    if (item_p == nullptr)
        return;
    KOC_DataTreeGuard lock;
    if (item_p->Context().Element() != nullptr)
        PostEvent(new EV_Context(kEventContext, item_p->Context()));
}

void KOG_CommandInterface::SlotContextHelp()
{
    KO_ASSERT(iCurrentContextItem_p != nullptr, kErrViews);
    TOM_String page;
    {
        KOC_DataTreeGuard lock;
        page = iCurrentContextItem_p->Context().HelpContext();
    }
    WB_Help help(page);
}

void KOG_CommandInterface::SlotOnlineHelp() { WB_Help help{TOM_String(IDS_HELP_MAIN)}; }

void KOG_CommandInterface::SlotDCom()
{
    // The tool runs on by itself, in a session of its own, like every
    // program this process starts; a bare name is looked up in the PATH.
    const QString& command = DComCommand();
    const QString program = command.isEmpty() ? QString() : QStandardPaths::findExecutable(command);
    if (!program.isEmpty()) {
        WB_ChildProcess tool;
        WB_ChildProcess::Options options;
        options.ownSession = true;
        if (tool.Start(program.toStdString(), {}, options) == 0)
            return;
    }
    DW_MessageBox::Information(iMainWindow.get(), TOM_String(Brand_Kit::ProductName()),
                               Txt::GuiDcomConfigFailed, DW_MessageBox::BUTTON_OK, Txt::Empty);
}

// Notes
// 1. A refresh widens a column to the texts it changed, measured cell by
//    cell, and to nothing else: the header and the other cells fitted when
//    they were filled or last changed, and a column never narrows. Fitting
//    the whole column instead lays out the texts of a thousand rows around
//    the visible ones for each column with a change, some 10 ms for a long
//    view, all under the data-tree lock that the OPC threads wait for; and
//    it misses a changed cell outside those rows. The rows of a detail view
//    are made alike (CheckDetailView: the view's font, one alignment per
//    column, no icon), so a cell's width follows from its column and text,
//    and each text is measured once per refresh: the tags that one update
//    of a controller changed mostly share their time stamp, often a value.
