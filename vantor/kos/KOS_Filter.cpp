// The browse filter of the OPC server.
#include "KOS_Filter.h"

#include "Com_Opc.h"
#include "DTS_Tag.h"
#include "Sys_Assert.h"

// Turns the arguments of one browse into a yes or no for each data-tree node. They are fixed at
// construction, and Filter tests them itself without calling the base class.
KOS_Filter::KOS_Filter(uint32_t browseType, const TOM_String& criteria, VARTYPE dataType,
                       uint32_t accessRights)
    : DTS_Filter(TOM_String(), TOM_String()), iAccessRights(accessRights),
      iBrowseType(browseType), iDataType(dataType), iCriteria(criteria)
{
}

KOS_Filter::~KOS_Filter() = default;

bool KOS_Filter::Filter(DTS_TagBase* toFilter_p) const
{
    // The walks never offer a null node.
    KO_ASSERT(toFilter_p, kDtsAssertError);
    DTS_Tag* tag_p = toFilter_p->Tag();
    if (iBrowseType == OPC_BRANCH && toFilter_p->TagGroup() == nullptr)
        return false;
    if ((iBrowseType == OPC_LEAF || iBrowseType == OPC_FLAT) && tag_p == nullptr)
        return false;
    if (!iCriteria.isEmpty() && !NameMatches(toFilter_p->Name(), iCriteria))
        return false;
    // Groups without a tag pass on their name alone.
    if (tag_p == nullptr)
        return true;
    // One common bit is enough: asked 3 against rights 1 passes, asked 2 against 1 fails.
    if (iAccessRights != 0 && (tag_p->AccessRights() & iAccessRights) == 0)
        return false;
    return iDataType == VT_EMPTY || tag_p->CanonicalDataType() == iDataType;
}
