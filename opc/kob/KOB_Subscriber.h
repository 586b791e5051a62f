// KOB_Subscriber: the builder of the subscriber list. Here: the edits of a
// loaded subscriber that the detail view asks for, a new node id and a new
// token group.
#ifndef KOB_SUBSCRIBER_H
#define KOB_SUBSCRIBER_H

#include <cstdint>

class DTS_Resource;

class KOB_Subscriber
{
public:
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
