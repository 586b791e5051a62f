// KOB_AllXml: the builder of the all-in-one XML configuration file. Its
// reading and writing are still to come: Build and Save log one Error line
// naming the file and refuse.
#ifndef KOB_ALLXML_H
#define KOB_ALLXML_H

#include "KOB_Builder.h"

class KOB_AllXml : public KOB_Builder
{
public:
    explicit KOB_AllXml(const TOM_String& fileName) : KOB_Builder(fileName) {}
    bool Build(DTS_TagGroup* hook_p, const TOM_String& selection) override;
    uint32_t FileType() const override { return kFileTypeAllXml; }
    bool Save(DTS_TagGroup* hook_p) override;
};

#endif
