// DTS_EnPool: a data pool of a controller link (a Quern4 module is one),
// the group of the process-image tags exchanged in one block.
//
// Here is what the root's pool map needs of it: the kind and the pool id
// (the node's index; the root keys it by the low 16 bits). Direction, error
// bits and the tags' quality join this class.
#ifndef DTS_ENPOOL_H
#define DTS_ENPOOL_H

#include "DTS_TagGroup.h"

#include <cstdint>

class DTS_EnPool : public DTS_TagGroup
{
public:
    DTS_EnPool(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    ~DTS_EnPool() override;

    // Answers DTS_Filter::KIND_EN_POOL, and the group's kinds.
    bool IsOfKind(uint32_t kind) const override;

    // The local pool id.
    uint32_t LocalPoolId() const { return Index(); }
};

#endif
