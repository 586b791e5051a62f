// The node of one controller link.
#include "DTS_KKLink.h"

#include "DTS_Filter.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

// Makes a link node recognisable to DTS_Filter, which asks IsOfKind, and puts its connection bits
// into words. A new link starts at state 0 and so reads as not connected until a channel bit is
// set.
KO_INIT_GLOBAL_DATA

DTS_KKLink::DTS_KKLink(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser)
    : DTS_TagGroup(parent_p, name, visibleByBrowser), iConnectionState(0)
{
}

DTS_KKLink::~DTS_KKLink() = default;

bool DTS_KKLink::IsOfKind(uint32_t kind) const
{
    return kind == DTS_Filter::KIND_KK_LINK || DTS_TagGroup::IsOfKind(kind);
}

const TOM_String& DTS_KKLink::GetTextForConnectionState() const
{
    switch (iConnectionState) {
    case 0:
        return Txt::LinkNotConnected;
    case CONNECTED_CHANNEL_1:
        return Txt::LinkConnectedOnChannelOne;
    case CONNECTED_CHANNEL_2:
        return Txt::LinkConnectedOnChannelTwo;
    // Both bits set give 1 | 2 = 3, the highest of the four valid states.
    case CONNECTED_CHANNEL_1 | CONNECTED_CHANNEL_2:
        return Txt::LinkConnectedOnBothChannels;
    default:
        // The state holds channel bits only.
        KO_ASSERT(0, kDtsAssertError);
        return Txt::LinkNotConnected;
    }
}
