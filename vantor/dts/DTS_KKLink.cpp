// The node of one controller link: parameters, connection state, pools.
#include "DTS_KKLink.h"

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "DTS_Root.h"
#include "DTS_RootMaps_internal.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_DynOrderIdProvider.h"
#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

void DTS_MsgDeleter::operator()(OseBaseMessage* msg_p) const
{
    Sys::FreeMsg(&msg_p);
}

DTS_KKLink::DTS_KKLink(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser)
    : DTS_TagGroup(parent_p, name, visibleByBrowser),
      iTokengroup(0),
      iPossibleRole(0),
      iMode(0),
      iIp1(0),
      iIp2(0),
      iPort1(0),
      iPort2(0),
      iMajorVersion(1),
      iMinorVersion(1),
      iTimeout(KOA_RegistryInterface::Instance().LinkTimeout()),
      iErrorTimeout(KOA_RegistryInterface::Instance().ErrorLinkTimeout()),
      iRedTimeout(iTimeout),
      iRedErrorTimeout(iErrorTimeout),
      iConnectionState(0),
      iPendingWrites(false),
      iAllXml(false),
      iQuern4Rack(false)
{
}

DTS_KKLink::~DTS_KKLink()
{
    ClearMultiOrders();
    // Nobody can remove these orders once the link is gone (note 1).
    for (const uint16_t id : iDynOrderIds) {
        KOD_DynOrderIdProvider::Instance().Release(id);
    }
    iDynOrderIds.clear();
}

bool DTS_KKLink::IsOfKind(uint32_t kind) const
{
    return kind == DTS_Filter::KIND_KK_LINK || DTS_TagGroup::IsOfKind(kind);
}

TOM_String DTS_KKLink::Dump() const
{
    TOM_String own;
    own.Sprintf(", LinkId: %d, iTokengroup: %d ...", static_cast<int>(LinkId()),
                static_cast<int>(iTokengroup));
    TOM_String text = DTS_TagGroup::Dump() + " ,DTS_KKLink " + own;
    if (gConfigManagerTask.Root()->FindLink(LinkId()) == nullptr) {
        text += " Not in Map !";
    }
    return text;
}

bool DTS_KKLink::DetailText(DetailColumn column, TOM_String& text) const
{
    switch (column) {
    case DETAIL_SYSTEM_ID: {
        const uint32_t id = LinkId();
        if (id <= kMaxNodeId) {
            text = TOM_String(id);
        } else {
            // System in the high 16 bits, rack in bits 7 to 15, slot in bits 0 to 6.
            text = TOM_String(QStringLiteral("%1.%2.%3")
                                  .arg(id >> 16)
                                  .arg((id >> 7) & 0x1FFu)
                                  .arg(id & 0x7Fu));
        }
        return true;
    }
    case DETAIL_TOKENGROUP_ID:
        text = TOM_String(iTokengroup);
        return true;
    case DETAIL_CONNECTION_STATE:
        text = GetTextForConnectionState();
        return true;
    default:
        return DTS_TagGroup::DetailText(column, text);
    }
}

DTS_Root* DTS_KKLink::Root() const
{
    const DTS_TagGroup* resource_p = Parent();
    return resource_p != nullptr ? dynamic_cast<DTS_Root*>(resource_p->Parent()) : nullptr;
}

namespace {

uint32_t PoolMapKey(uint32_t index)
{
    return DTS_Root::PoolKey(index);
}

const DTS_RootMap<DTS_EnPool> kPoolMap{&DTS_Root::FindPool, &DTS_Root::RegisterPool, &PoolMapKey};

} // namespace

DTS_TagGroup::AddResult DTS_KKLink::Add(uint32_t index, DTS_TagBase* child_p)
{
    DTS_EnPool* pool_p = nullptr;
    const AddResult result = DTS_AddIndexed(*this, Root(), index, child_p, kPoolMap, pool_p);
    if (pool_p != nullptr) {
        UpdateNotConnectedBits();
    }
    return result;
}

bool DTS_KKLink::Remove(DTS_TagBase* child_p)
{
    return DTS_RemoveIndexed(*this, Root(), child_p, kPoolMap);
}

void DTS_KKLink::UpdateNotConnectedBits()
{
    DTS_TagList groups;
    Collect(groups, DTS_Filter("*", DTS_Filter::KIND_GROUP), true);
    for (DTS_TagBase* group_p : groups) {
        if (auto* pool_p = dynamic_cast<DTS_EnPool*>(group_p)) {
            pool_p->SetChannels(iConnectionState);
            if (iConnectionState == 0) {
                pool_p->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
            } else {
                pool_p->ClearErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
            }
        }
    }
}

void DTS_KKLink::SetConnectionState(bool connected, uint32_t channel)
{
    // The channel strategies have bus numbers 1 and 2 only.
    KO_ASSERT(channel == 1 || channel == 2, kDtsAssertError);
    const uint32_t state = connected ? (iConnectionState | channel) : (iConnectionState & ~channel);
    if (state == iConnectionState) {
        return;
    }
    iConnectionState = state;
    TOM_String id;
    TOM_String stateText;
    DetailText(DETAIL_SYSTEM_ID, id);
    DetailText(DETAIL_CONNECTION_STATE, stateText);
    DTS_TagGroup* resource_p = Parent();
    KO_LogInfo(TOM_String::Arg(Txt::LinkStateChange, resource_p ? resource_p->Name() : Name(), id,
                               stateText),
               TOM_String());
    if (resource_p != nullptr) {
        resource_p->NotifyItems(true);
    }
    UpdateNotConnectedBits();
    DTS_TagList properties;
    Collect(properties, DTS_Filter("*", DTS_Filter::KIND_PROPERTY_TAG), true);
    for (DTS_TagBase* property_p : properties) {
        if (property_p->Index() >= kFirstLinkStateProperty &&
            property_p->Index() <= kLastLinkStateProperty) {
            property_p->NotifyItems(true);
        }
    }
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
    case CONNECTED_CHANNEL_1 | CONNECTED_CHANNEL_2:
        return Txt::LinkConnectedOnBothChannels;
    default:
        // The state holds channel bits only.
        KO_ASSERT(0, kDtsAssertError);
        return Txt::LinkNotConnected;
    }
}

void DTS_KKLink::RequestWrite(DTS_EnTag* tag_p)
{
    KO_ASSERT(tag_p, kDtsAssertError);
    tag_p->SetDynWriteOrderId(DTS_EnTag::WRITE_REQUESTED);
    iPendingWrites = true;
}

void DTS_KKLink::AddMultiOrder(OseBaseMessage** order_pp)
{
    // The builder hands over a block it made.
    KO_ASSERT(order_pp && *order_pp, kDtsAssertError);
    iMultiOrders.emplace_back(*order_pp);
    *order_pp = nullptr;
}

void DTS_KKLink::ClearMultiOrders()
{
    iMultiOrders.clear();
}

// Notes
// 1. The communication link finds the link of a finished order by the id's
//    link id in the tree. After the link is destroyed that finds nothing, or
//    a new link of the same id that does not hold the order; the id would
//    stay bound for good, and once every id is bound no client write could
//    reach any partner. So the link gives its ids back when it goes.
