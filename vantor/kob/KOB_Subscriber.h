// KOB_Subscriber: the builder of the subscriber list (the resource list),
// the top of a text configuration: one line per station with its name, node
// id, description file (the station's own list, whose type decides the
// station's kind), property list, update file and token group. Build reads
// the stations into the root and has each station's lists built below its
// link; Save writes the list and the stations' lists back. It also makes one
// station (a resource with its link), which the insertion rules use too, and
// carries out the edits of the detail view, a new node id and a new token
// group.
#ifndef KOB_SUBSCRIBER_H
#define KOB_SUBSCRIBER_H

#include "KOB_Builder.h"

#include <cstdint>

class DTS_KKLink;
class DTS_Root;
class DTS_Resource;

class KOB_Subscriber : public KOB_Builder
{
public:
    // `fileName` is the list to read; for Save the folder to write into, or
    // empty for the folder of the configured list ("Cfgfile").
    explicit KOB_Subscriber(const TOM_String& fileName) : KOB_Builder(fileName) {}
    ~KOB_Subscriber() override;

    // Reads the list into the root `hook_p` (a DTS_Root), taking the
    // stations whose name matches `selection` ("*": all; letter case
    // ignored). The list's folder becomes the current folder, so that
    // relative names resolve there. Stops at the first bad line, reported;
    // the stations of earlier lines stay. On success the server options
    // are reset and the root is a text configuration's.
    bool Build(DTS_TagGroup* hook_p, const TOM_String& selection) override;
    uint32_t FileType() const override { return kFileTypeSubscriber; }
    // Writes the stations of the root `hook_p` into "<root name>.txt" in
    // the builder's folder, each station's lists beside it. False when a
    // list cannot be written.
    bool Save(DTS_TagGroup* hook_p) override;

    // Why `nodeId` is no node id for a station of `kind`: the message, or
    // an empty text when it is one. `read` tells whether the text read as
    // a number at all.
    static const TOM_String& NodeIdError(uint32_t kind, bool read, long long nodeId);
    // Whether the resource (not null, below the root) can take `nodeId`:
    // one of its kind, held by no other child of the root, and one under
    // which the pools of its link can be numbered.
    static bool CanChangeNodeId(const DTS_Resource* resource_p, uint32_t nodeId);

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
    // under the data-tree lock; the resource leaves the running
    // configuration before and comes back after. False, and nothing
    // changes, when CanChangeNodeId refuses the id.
    static bool ChangeNodeId(DTS_Resource* resource_p, uint32_t nodeId);
    // Sets the token group of the resource's link under the data-tree lock,
    // telling the device side before and after. False when the resource has
    // no link.
    static bool ChangeTokengroup(DTS_Resource* resource_p, uint32_t tokengroup);

private:
    // One line of the list (fields trimmed): true when it was built or
    // skipped; false after its error is reported.
    bool AddEntry(const TOM_String fields[]);

    DTS_Root* iHook_p = nullptr;
};

#endif
