// KOG_Context: the GUI's handle on one data-tree node. It is attached to the
// node like every other item (DTS_Item); the tree entry that shows the node
// (KOG_ListViewItem) is one. Through it the GUI asks what may be done with
// the node, which help page belongs to it, checks and applies texts of its
// detail columns and selects its entry in a tree view.
#ifndef KOG_CONTEXT_H
#define KOG_CONTEXT_H

#include "DTS_Item.h"
#include "DTS_TagBase.h"
#include "TOM_String.h"

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class DW_DataWidget;

class KOG_Context : public DTS_Item
{
public:
    // The low bits of the node's element type.
    enum ContextCapability : uint32_t {
        CAN_INSERT = 0x01,
        CAN_UPDATE = 0x02,
        CAN_REMOVE = 0x04,
        HAS_PROPERTIES = 0x08,
        HAS_CONTEXT_HELP = 0x10,
    };

    // Attached to `element` (not null).
    explicit KOG_Context(DTS_TagBase* element);
    // No node.
    KOG_Context() = default;
    // The item part detaches under the data-tree lock.
    ~KOG_Context() override = default;

    KOG_Context(const KOG_Context&) = delete;
    KOG_Context& operator=(const KOG_Context&) = delete;

    // Attached to a node.
    bool IsEnabled() const { return Element() != nullptr; }

    // What may be done with the node; all false without a node.
    bool CanInsert() const { return Has(CAN_INSERT); }
    bool CanUpdate() const { return Has(CAN_UPDATE); }
    bool CanRemove() const { return Has(CAN_REMOVE); }
    bool HasProperties() const { return Has(HAS_PROPERTIES); }
    bool HasContextHelp() const { return Has(HAS_CONTEXT_HELP); }

    // The node's help context, else the product's default one.
    TOM_String HelpContext() const;

    // Checks a detail-column text without storing it: true for the node's
    // current text (the node is not asked), else the node's verdict.
    // False without a node.
    bool CheckText(int column, const TOM_String& text) const;
    // Stores a detail-column text as CheckText checks it.
    bool CheckValue(int column, const TOM_String& text);

    // Finds the node's entry in `view` (of this or another context of the
    // node), opens its ancestors, selects it and scrolls to it; false when
    // the node has no entry there.
    bool SelectInView(QTreeWidget* view) const;

    // The node's property page (IP_GuiInfo::CreatePropertyWidget), owned by
    // the caller; null without a node or for a kind of node without one.
    DW_DataWidget* PropertyWidget();

    // The tree entry that is this context, or null.
    virtual QTreeWidgetItem* ListViewItem() const { return nullptr; }

private:
    bool Has(uint32_t capability) const;
    bool CheckOrApply(int column, const TOM_String& text, bool apply) const;
};

#endif
