// KOG_ListView: the tree views of the operator window (the configuration
// tree, the detail views, the insert page's list): single selection, a
// focus-out signal and the developer keys Ctrl+Alt+Shift with D (debug log
// on), O (off), M (dump the current node), L (statistics window).
//
// KOG_ListViewItem: an entry that stands for a data-tree node. It is the
// node's GUI context and owns the node's detail view (a child of the main
// window's detail stack), which it deletes with itself.
#ifndef KOG_LISTVIEW_H
#define KOG_LISTVIEW_H

#include <QPointer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "KOG_Context.h"

class KOG_ListView : public QTreeWidget
{
    Q_OBJECT

public:
    explicit KOG_ListView(QWidget* parent);
    ~KOG_ListView() override;

    KOG_ListView(const KOG_ListView&) = delete;
    KOG_ListView& operator=(const KOG_ListView&) = delete;

    // The width that `item`'s cell in `column` needs to show its text whole,
    // measured as the view measures each cell when it fits a column to its
    // contents, but for this one cell alone.
    int CellWidth(const QTreeWidgetItem* item, int column) const;

Q_SIGNALS:
    // The view lost the keyboard focus.
    void SignalFocusOut(KOG_ListView* view);
    // Not emitted by the view itself.
    void SignalFocusOut();
    // Ctrl+Alt+Shift+L.
    void SignalCtrlAltShiftL();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void DumpCurrent();
};

class KOG_ListViewItem : public QTreeWidgetItem, public KOG_Context
{
public:
    // An entry for `element` (not null) at the end of `parent`, or after
    // `after`.
    KOG_ListViewItem(QTreeWidget* parent, DTS_TagBase* element);
    KOG_ListViewItem(QTreeWidgetItem* parent, DTS_TagBase* element);
    KOG_ListViewItem(QTreeWidgetItem* parent, QTreeWidgetItem* after, DTS_TagBase* element);
    KOG_ListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, DTS_TagBase* element);
    // Deletes the detail view, then detaches the context.
    ~KOG_ListViewItem() override;

    KOG_ListViewItem(const KOG_ListViewItem&) = delete;
    KOG_ListViewItem& operator=(const KOG_ListViewItem&) = delete;

    KOG_Context& Context() { return *this; }
    const KOG_Context& Context() const { return *this; }
    QTreeWidgetItem* ListViewItem() const override
    {
        return const_cast<KOG_ListViewItem*>(this);
    }

    // The node's detail view, or null; the entry owns the view it is given
    // (a view its parent deleted first is not deleted again). Kept beside
    // the entry, not in it: most entries never have one.
    QWidget* DetailView() const;
    void SetDetailView(QWidget* detailView);

    // Whether the entries of the node's children are built below this one.
    // The overview builds them when an entry is first opened (the top entry
    // at once) and keeps them from then on, so a plant of many thousand
    // tags costs entries only for the levels the operator has opened.
    bool ChildrenShown() const { return iChildrenShown; }
    void SetChildrenShown() { iChildrenShown = true; }

private:
    bool iChildrenShown = false;
};

#endif
