// KOB_Buscom: the builder of the bus-communication variable list. Its reading
// and writing are still to come: Build and Save log one Error line naming the
// file and refuse.
#ifndef KOB_BUSCOM_H
#define KOB_BUSCOM_H

#include "KOB_Builder.h"

class KOB_Buscom : public KOB_Builder
{
public:
    explicit KOB_Buscom(const TOM_String& fileName) : KOB_Builder(fileName) {}
    bool Build(DTS_TagGroup* hook_p, const TOM_String& selection) override;
    uint32_t FileType() const override { return kFileTypeBuscom; }
    bool Save(DTS_TagGroup* hook_p) override;
};

#endif
