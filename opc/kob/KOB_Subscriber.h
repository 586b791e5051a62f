// KOB_Subscriber: the builder of the subscriber list (the resource list).
// Here: the making of one station (a resource with its link), which the
// insertion rules use too, and the edits of a loaded subscriber that the
// detail view asks for, a new node id and a new token group. Reading and
// writing the list are still to come: Build and Save log one Error line
// naming the file and refuse.
#ifndef KOB_SUBSCRIBER_H
#define KOB_SUBSCRIBER_H

#include "KOB_Builder.h"

#include <cstdint>

class DTS_KKLink;
class DTS_Resource;

class KOB_Subscriber : public KOB_Builder
{
public:
    explicit KOB_Subscriber(const TOM_String& fileName) : KOB_Builder(fileName) {}
    bool Build(DTS_TagGroup* hook_p, const TOM_String& selection) override;
    uint32_t FileType() const override { return kFileTypeSubscriber; }
    bool Save(DTS_TagGroup* hook_p) override;

    // Element types of the resources by station kind.
    static constexpr uint32_t kBuscomResourceType = 0x400201E;
    static constexpr uint32_t kQuern4RackType = 0x200301D;
    static constexpr uint32_t kOpcServerResourceType = 0x401C;
    static constexpr uint32_t kPassiveNodeType = 0x400500E;
    // Link parameters of a new station.
    static constexpr uint16_t kDefaultPort = 6010;
    static constexpr uint32_t kDefaultMode = 1;
    static constexpr uint32_t kDefaultTokengroup = 1;
    static constexpr uint32_t kRackTokengroup = 2;
    static constexpr uint32_t kDefaultPossibleRole = 14;

    // Makes the station `name` of kind `kind` (2 Buscom, 3 Quern4 rack, 5
    // OPC server, 6 passive node) below `root_p` (not null) under `nodeId`:
    // a visible DTS_Resource with the three file texts and the kind's
    // element type and help context, and below it, under the same id, the
    // invisible DTS_KKLink "Link" with the default addresses of the id,
    // ports 6010, mode 1 and the kind's token group (`tokengroup` for
    // Buscom and OPC server stations when not 0, else 1; 2 for the others),
    // possible role (14; 0 for racks and passive nodes) and rack flag.
    // `link_pp` receives the link when given. Null, and nothing changes,
    // when the root holds a child under `nodeId` already.
    static DTS_Resource* CreateSubscriber(DTS_TagGroup* root_p, const TOM_String& name,
                                          uint32_t nodeId, uint32_t kind,
                                          const TOM_String& descriptionFile,
                                          const TOM_String& propertyFile,
                                          const TOM_String& updateFile, uint32_t tokengroup,
                                          DTS_KKLink** link_pp = nullptr);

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
