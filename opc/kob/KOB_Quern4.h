// KOB_Quern4: the builder of the Quern4 module list. Its reading and writing
// are still to come: Build and Save log one Error line naming the file and
// refuse.
#ifndef KOB_QUERN4_H
#define KOB_QUERN4_H

#include "KOB_Builder.h"

class KOB_Quern4 : public KOB_Builder
{
public:
    explicit KOB_Quern4(const TOM_String& fileName) : KOB_Builder(fileName) {}
    bool Build(DTS_TagGroup* hook_p, const TOM_String& selection) override;
    uint32_t FileType() const override { return kFileTypeQuern4; }
    bool Save(DTS_TagGroup* hook_p) override;
};

#endif
