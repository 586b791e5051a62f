// KOB_BuildStrategy: the build strategy of the configuration. Here: the
// edits of a loaded configuration that the detail view asks for (rename,
// re-index) and the numbering of pools.
#ifndef KOB_BUILDSTRATEGY_H
#define KOB_BUILDSTRATEGY_H

#include "TOM_String.h"

#include <cstdint>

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

    // Moves `element_p` (not null, with a parent) to `newIndex` in its
    // parent under the data-tree lock, a tag together with its property
    // group. False, and nothing changes, when the parent holds a child under
    // that index (the element itself included).
    static bool ChangeIndex(DTS_TagBase* element_p, uint32_t newIndex);

    // Link ids and remote pool ids that local pool ids are formed from.
    // Event number of the feedback that tells the operator window the tree
    // was changed by the build strategy (text: the item id).
    static constexpr int32_t kFeedbackTreeChanged = 2;
    static constexpr uint32_t maxCountOfLinks = 127;
    static constexpr uint32_t maxCountOfPools = 22;
    // The local pool id of a pool: remotePoolId + 22 x linkId. A link id of
    // 127 or more or a remote pool id of 22 or more is an internal error;
    // IsLocalPoolIdValid tells beforehand.
    static uint32_t CreateLocalPoolId(uint32_t linkId, uint32_t remotePoolId);
    static bool IsLocalPoolIdValid(uint32_t linkId, uint32_t remotePoolId)
    {
        return linkId < maxCountOfLinks && remotePoolId < maxCountOfPools;
    }
};

#endif
