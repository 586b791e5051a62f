// KOS_Filter: the browse filter of BrowseOPCItemIDs, a data-tree filter
// that passes the nodes of one browse type whose names match the client's
// criteria, and tags of the asked data type and access rights.
#ifndef KOS_FILTER_H
#define KOS_FILTER_H

#include "DTS_Filter.h"
#include "wb/ole/Ole.h"

class KOS_Filter : public DTS_Filter
{
public:
    // `browseType` OPC_BRANCH, OPC_LEAF or OPC_FLAT (another value sets no
    // condition on the kind of node); `criteria` a wildcard pattern of the
    // node's own name (empty: any); `dataType` the canonical type a tag must
    // have (VT_EMPTY: any); `accessRights` bits of which a tag must have one
    // (0: any).
    KOS_Filter(uint32_t browseType, const TOM_String& criteria, VARTYPE dataType,
               uint32_t accessRights);
    KOS_Filter(const KOS_Filter&) = default;
    KOS_Filter& operator=(const KOS_Filter&) = default;
    ~KOS_Filter() override;

    // The conditions in order, the first failing one rejects: the kind
    // (a group for OPC_BRANCH, a tag for OPC_LEAF and OPC_FLAT), the name,
    // then for a tag its access rights and its canonical data type.
    // Under the data-tree lock.
    bool Filter(DTS_TagBase* toFilter_p) const override;

    uint32_t BrowseType() const { return iBrowseType; }

private:
    uint32_t iAccessRights;
    uint32_t iBrowseType;
    VARTYPE iDataType;
    TOM_String iCriteria;
};

#endif
