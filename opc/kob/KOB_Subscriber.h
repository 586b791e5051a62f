// KOB_Subscriber: the builder of the subscriber list (the resource list).
// Here: the edits of a loaded subscriber that the detail view asks for, a
// new node id and a new token group. Reading and writing the list are still
// to come: Build and Save log one Error line naming the file and refuse.
#ifndef KOB_SUBSCRIBER_H
#define KOB_SUBSCRIBER_H

#include "KOB_Builder.h"

#include <cstdint>

class DTS_Resource;

class KOB_Subscriber : public KOB_Builder
{
public:
    explicit KOB_Subscriber(const TOM_String& fileName) : KOB_Builder(fileName) {}
    bool Build(DTS_TagGroup* hook_p, const TOM_String& selection) override;
    uint32_t FileType() const override { return kFileTypeSubscriber; }
    bool Save(DTS_TagGroup* hook_p) override;

    // Gives the resource (not null, below the root, with its link) and its
    // link the node id `nodeId`, the link the default addresses of that id
    // and every pool of the link the local pool id formed from it, all
    // under the data-tree lock; the root's maps are rebuilt. The caller has
    // checked that no other resource holds the id and that the pools can be
    // numbered under it. True.
    static bool ChangeNodeId(DTS_Resource* resource_p, uint32_t nodeId);
    // Sets the token group of the resource's link under the data-tree lock,
    // telling the device side before and after. False when the resource has
    // no link.
    static bool ChangeTokengroup(DTS_Resource* resource_p, uint32_t tokengroup);
};

#endif
