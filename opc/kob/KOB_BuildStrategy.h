// KOB_BuildStrategy: the build strategy of the configuration. Here: the
// rename of a data-tree node that the detail view asks for.
#ifndef KOB_BUILDSTRATEGY_H
#define KOB_BUILDSTRATEGY_H

#include "TOM_String.h"

class DTS_TagBase;

class KOB_BuildStrategy
{
public:
    // Renames `element_p` (not null, with a parent) to `newName` (not
    // empty) under the data-tree lock, together with the groups that hold
    // its OPC item properties. False, and nothing changes, when a child of
    // the parent (the element itself included) has that name in any letter
    // case.
    static bool ChangeName(DTS_TagBase* element_p, const TOM_String& newName);
};

#endif
