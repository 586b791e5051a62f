// The GUI's handle on a data-tree node.
#include "KOG_Context.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <vector>

#include "Brand_Kit.h"
#include "IP_GuiInfo.h"
#include "Sys_Global.h"

// Answers the GUI's questions about one data-tree node and hands edited texts on to it. The node
// can go while its context lives on, so the methods that read it test Element() for null first and
// then return false or a default. The code here takes no data-tree lock itself.
KO_INIT_GLOBAL_DATA

KOG_Context::KOG_Context(DTS_TagBase* element) : DTS_Item(element) {}

// One shared bit is enough: a mask of 0x300 matches an element type of 0x100.
bool KOG_Context::Has(uint32_t capability) const
{
    return Element() != nullptr && (Element()->ElementType() & capability) != 0;
}

TOM_String KOG_Context::HelpContext() const
{
    if (Element() == nullptr)
        return TOM_String(IDS_HELP_DEFAULT_CONTEXT);
    return Element()->HelpContext();
}

bool KOG_Context::CheckOrApply(int column, const TOM_String& text, bool apply) const
{
    DTS_TagBase* element_p = Element();
    if (element_p == nullptr)
        return false;
    auto detail = static_cast<DetailColumn>(column);
    TOM_String current;
    // A column that yields no text counts as empty, so leaving it empty passes as unchanged.
    if (!element_p->DetailText(detail, current))
        current = TOM_String();
    // Only the very same text, letter case included, needs no verdict.
    if (static_cast<const QString&>(text) == static_cast<const QString&>(current))
        return true;
    // CheckText and CheckValue differ only in this flag; an unchanged text reaches the node from
    // neither.
    return element_p->SetDetailText(detail, text, apply);
}

bool KOG_Context::CheckText(int column, const TOM_String& text) const
{
    return CheckOrApply(column, text, false);
}

bool KOG_Context::CheckValue(int column, const TOM_String& text)
{
    return CheckOrApply(column, text, true);
}

bool KOG_Context::SelectInView(QTreeWidget* view) const
{
    if (Element() == nullptr || view == nullptr)
        return false;
    // A copy: the walk must not see the list change under it.
    std::vector<DTS_Item*> items = Element()->Items();
    QTreeWidgetItem* target_p = nullptr;
    for (DTS_Item* item_p : items) {
        auto* context_p = dynamic_cast<KOG_Context*>(item_p);
        QTreeWidgetItem* entry_p = context_p != nullptr ? context_p->ListViewItem() : nullptr;
        // A node can have entries in the overview and in a detail view at once, so the view
        // decides.
        if (entry_p != nullptr && entry_p->treeWidget() == view) {
            target_p = entry_p;
            break;
        }
    }
    // Overview entries are made only as their parents are opened; ShowPathTo creates those still
    // lacking.
    if (target_p == nullptr)
        return false;
    for (QTreeWidgetItem* parent_p = target_p->parent(); parent_p != nullptr;
         parent_p = parent_p->parent())
        parent_p->setExpanded(true);
    view->setCurrentItem(target_p);
    target_p->setSelected(true);
    view->scrollToItem(target_p);
    return true;
}

DW_DataWidget* KOG_Context::PropertyWidget()
{
    return IP_GuiInfo::CreatePropertyWidget(this);
}
