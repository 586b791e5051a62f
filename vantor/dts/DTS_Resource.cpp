// A subscriber resource: its link and the subscriber columns.
#include "DTS_Resource.h"

#include "DTS_EnPool.h"
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_Root.h"
#include "DTS_RootMaps_internal.h"
#include "DTS_Text_internal.h"
#include "IP_ConfigInfo.h"
#include "KOB_BuildStrategy.h"
#include "KOB_Subscriber.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

DTS_Resource::DTS_Resource(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser)
    : DTS_TagGroup(parent_p, name, visibleByBrowser)
{
}

DTS_Resource::~DTS_Resource() = default;

bool DTS_Resource::IsOfKind(uint32_t kind) const
{
    return kind == DTS_Filter::KIND_RESOURCE || DTS_TagGroup::IsOfKind(kind);
}

DTS_KKLink* DTS_Resource::Link() const
{
    DTS_TagList links;
    Collect(links, DTS_Filter(TOM_String(), DTS_Filter::KIND_KK_LINK), false);
    return links.empty() ? nullptr : static_cast<DTS_KKLink*>(links.front());
}

DTS_Root* DTS_Resource::Root() const
{
    return dynamic_cast<DTS_Root*>(Parent());
}

bool DTS_Resource::DetailText(DetailColumn column, TOM_String& text) const
{
    switch (column) {
    case DETAIL_NODE_ID:
    case DETAIL_SYSTEM_ID:
    case DETAIL_IP_ADDRESSES:
    case DETAIL_TOKENGROUP_ID:
    case DETAIL_CONNECTION_STATE: {
        const DTS_KKLink* link_p = Link();
        if (link_p == nullptr) {
            text.Clear();
            return false; // the builders make a resource together with its link
        }
        if (column == DETAIL_NODE_ID) {
            text = TOM_String(link_p->LinkId());
            return true;
        }
        if (column == DETAIL_IP_ADDRESSES) {
            text = TOM_String::Arg("@@1 , @@2", IP_ConfigInfo::TextForNetIp(link_p->Ip1()),
                                   IP_ConfigInfo::TextForNetIp(link_p->Ip2()));
            return true;
        }
        return link_p->DetailText(column, text);
    }
    case DETAIL_DESCRIPTION_FILE:
        text = DescriptionFile();
        return true;
    case DETAIL_PROPERTY_FILE:
        text = PropertyFile();
        return true;
    case DETAIL_UPDATE_FILE:
        text = UpdateFile();
        return true;
    default:
        return DTS_TagBase::DetailText(column, text);
    }
}

bool DTS_Resource::SetDetailText(DetailColumn column, const TOM_String& text, bool apply)
{
    uint32_t number = 0;
    switch (column) {
    case DETAIL_NODE_ID: {
        // A resource sits below the root.
        KO_ASSERT(Parent(), kDtsAssertError);
        // The id must fit the station's kind, be free, and number the pools
        // of the link (note 1).
        if (!DTS_ParseDecimal(text, number) || !KOB_Subscriber::CanChangeNodeId(this, number)) {
            return false;
        }
        if (apply) {
            const bool bOk = KOB_Subscriber::ChangeNodeId(this, number);
            KO_ASSERT(bOk, kDtsAssertError);
            NotifyItems(true);
        }
        return true;
    }
    case DETAIL_DESCRIPTION_FILE:
    case DETAIL_PROPERTY_FILE:
    case DETAIL_UPDATE_FILE:
        if (apply) {
            if (column == DETAIL_DESCRIPTION_FILE) {
                SetDescriptionFile(text);
            } else if (column == DETAIL_PROPERTY_FILE) {
                SetPropertyFile(text);
            } else {
                SetUpdateFile(text);
            }
        }
        return true;
    case DETAIL_TOKENGROUP_ID:
        if (!DTS_ParseDecimal(text, number)) {
            return false;
        }
        if (!apply) {
            return true;
        }
        NotifyItems(true);
        return KOB_Subscriber::ChangeTokengroup(this, number);
    default:
        return DTS_TagBase::SetDetailText(column, text, apply);
    }
}

namespace {

uint32_t LinkMapKey(uint32_t index)
{
    return index;
}

const DTS_RootMap<DTS_KKLink> kLinkMap{&DTS_Root::FindLink, &DTS_Root::RegisterLink, &LinkMapKey};

} // namespace

DTS_TagGroup::AddResult DTS_Resource::Add(uint32_t index, DTS_TagBase* child_p)
{
    DTS_KKLink* link_p = nullptr;
    return DTS_AddIndexed(*this, Root(), index, child_p, kLinkMap, link_p);
}

bool DTS_Resource::Remove(DTS_TagBase* child_p)
{
    return DTS_RemoveIndexed(*this, Root(), child_p, kLinkMap);
}

// Notes
// 1. A pool's local id is formed from the node id and its remote pool id
//    (KOB_BuildStrategy::CreateLocalPoolId), which holds only for node ids
//    below 127. A node id that the operator types is checked here, before
//    the change, so that it cannot stop the program in the middle of it.
