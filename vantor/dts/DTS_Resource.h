// DTS_Resource: one subscriber resource, a partner node of the KK network as
// the configuration lists it (controller, Quern4 rack, OPC server, passive
// node). It is a child of the root, keyed by the partner's node id, and holds
// the link to that partner (DTS_KKLink) as its child; it keeps the root's
// link map current when links are added or removed, and answers the
// subscriber columns of the detail view, most of them from its link.
//
// Callers hold the data-tree lock.
#ifndef DTS_RESOURCE_H
#define DTS_RESOURCE_H

#include "DTS_TagGroup.h"

class DTS_KKLink;
class DTS_Root;

class DTS_Resource : public DTS_TagGroup
{
public:
    DTS_Resource(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    ~DTS_Resource() override;

    // Answers DTS_Filter::KIND_RESOURCE, and the group's kinds.
    bool IsOfKind(uint32_t kind) const override;

    // Columns 2 node id, 3 system id, 4 IP addresses, 9 token group and 10
    // connection state from the link (false without a link); 6, 7, 8 the
    // file texts; others as a node.
    bool DetailText(DetailColumn column, TOM_String& text) const override;
    // Column 2: a decimal node id of the station's kind that no sibling holds
    // and under which the link's pools can be numbered
    // (KOB_Subscriber::CanChangeNodeId); applied through KOB_Subscriber. Columns
    // 6, 7, 8: any text. Column 9: a decimal token group; applied through
    // KOB_Subscriber. Others as a node (the rename check).
    bool SetDetailText(DetailColumn column, const TOM_String& text, bool apply) override;

    // Enters the child; a link is registered in the root's link map.
    // TAG_ADD_NO_ROOT, and the child is not kept, when the resource's parent
    // is not the root.
    AddResult Add(uint32_t index, DTS_TagBase* child_p) override;
    // Takes the child out and drops a link from the root's link map. False,
    // and the child stays, when the resource's parent is not the root.
    bool Remove(DTS_TagBase* child_p) override;

    // The first child in index order that is a link; null when none.
    DTS_KKLink* Link() const;

private:
    DTS_Root* Root() const;
};

#endif
