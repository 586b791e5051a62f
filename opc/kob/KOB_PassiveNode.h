// KOB_PassiveNode: the builder of the passive-node list. Its reading and
// writing are still to come: Build and Save log one Error line naming the file
// and refuse.
#ifndef KOB_PASSIVENODE_H
#define KOB_PASSIVENODE_H

#include "KOB_Builder.h"

class KOB_PassiveNode : public KOB_Builder
{
public:
    explicit KOB_PassiveNode(const TOM_String& fileName) : KOB_Builder(fileName) {}
    bool Build(DTS_TagGroup* hook_p, const TOM_String& selection) override;
    uint32_t FileType() const override { return kFileTypePassiveNode; }
    bool Save(DTS_TagGroup* hook_p) override;
};

#endif
