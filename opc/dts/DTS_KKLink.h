// DTS_KKLink: the node of one controller link, below its subscriber
// resource; its children are the data pools exchanged with the partner.
//
// Here is what the root's maps and a tag's link properties need of it: the
// kind, the link id (the node's index) and the connection state. The link
// parameters, the registration of pools on Add and Remove and the write
// orders join this class.
#ifndef DTS_KKLINK_H
#define DTS_KKLINK_H

#include "DTS_TagGroup.h"

#include <cstdint>

class DTS_KKLink : public DTS_TagGroup
{
public:
    // Bits of the connection state: connected on channel 1, on channel 2.
    static constexpr uint32_t CONNECTED_CHANNEL_1 = 1;
    static constexpr uint32_t CONNECTED_CHANNEL_2 = 2;

    // Not connected.
    DTS_KKLink(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    ~DTS_KKLink() override;

    // Answers DTS_Filter::KIND_KK_LINK, and the group's kinds.
    bool IsOfKind(uint32_t kind) const override;

    // The link id: the partner's node id, or a system/rack/slot id.
    uint32_t LinkId() const { return Index(); }

    // 0 to 3: the CONNECTED_CHANNEL_* bits of the channels that are up.
    uint32_t ConnectionState() const { return iConnectionState; }
    // The catalogue word for the connection state.
    const TOM_String& GetTextForConnectionState() const;

protected:
    uint32_t iConnectionState; // only 0 to 3
};

#endif
