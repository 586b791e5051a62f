// A data tree for the GUI tests: one node of each element type the builders
// give, under a root group, and the filling of a tree view from it.
#ifndef GUI_DATA_TREE_H
#define GUI_DATA_TREE_H

#include <QTreeWidget>

#include <map>
#include <string>

#include "DTS_TagGroup.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_ListView.h"

class GuiDataTree
{
public:
    GuiDataTree()
    {
        KOC_DataTreeGuard guard;
        iRoot = new DTS_TagGroup(nullptr, "Configuration", false);
        iRoot->SetElementType(0x01001019); // root of a text configuration
        DTS_TagGroup* rack = Add(iRoot, 1, "Rack1", 0x0200301D);
        DTS_TagGroup* module = Add(rack, 3, "Module3", 0x0400A01C);
        Add(module, 1, "Tag1", 0x1000B019);
        Add(iRoot, 2, "BUSCOM1", 0x0400201E);
        DTS_TagGroup* passive = Add(iRoot, 3, "Passive1", 0x0400500E);
        Add(passive, 1, "PassiveVar", 0x0000B000);
        Add(iRoot, 4, "OPCServer", 0x0000401C);
        DTS_TagGroup* properties = Add(iRoot, 5, "Properties", 0x08000300);
        DTS_TagGroup* group = Add(properties, 1, "PropGroup", 0x04000300);
        Add(group, 1, "OpcProp", 0x0000B11C);
        Add(group, 2, "OtherProp", 0x0000C11C);
        DTS_TagGroup* xml = Add(iRoot, 6, "XmlRoot", 0x20001008);
        DTS_TagGroup* link = Add(xml, 1, "Link", 0x40000000);
        DTS_TagGroup* pool = Add(link, 1, "Pool", 0x04000000);
        DTS_TagGroup* tag = Add(pool, 1, "XmlTag", 0x10000000);
        Add(tag, 1, "XmlProp", 0x00000100);
    }
    ~GuiDataTree()
    {
        KOC_DataTreeGuard guard;
        delete iRoot;
    }
    GuiDataTree(const GuiDataTree&) = delete;
    GuiDataTree& operator=(const GuiDataTree&) = delete;

    DTS_TagGroup* Root() const { return iRoot; }
    // The node of `name` (one of those above).
    DTS_TagGroup* Node(const std::string& name) const { return iNodes.at(name); }

    // Fills `view` with an entry for every node, named as the node, opened;
    // answers the root's entry.
    static KOG_ListViewItem* Fill(QTreeWidget* view, DTS_TagBase* node)
    {
        auto* item = new KOG_ListViewItem(view, node);
        FillBelow(item, node);
        return item;
    }

private:
    DTS_TagGroup* Add(DTS_TagGroup* parent, uint32_t index, const char* name, uint32_t type)
    {
        auto* node = new DTS_TagGroup(parent, name, true);
        node->SetElementType(type);
        parent->Add(index, node);
        iNodes[name] = node;
        return node;
    }

    static void FillBelow(KOG_ListViewItem* item, DTS_TagBase* node)
    {
        item->setText(0, node->Name());
        item->setExpanded(true);
        if (DTS_TagGroup* group = node->TagGroup()) {
            for (const auto& [index, child] : group->Children())
                FillBelow(new KOG_ListViewItem(item, child), child);
        }
    }

    DTS_TagGroup* iRoot = nullptr;
    std::map<std::string, DTS_TagGroup*> iNodes;
};

#endif
