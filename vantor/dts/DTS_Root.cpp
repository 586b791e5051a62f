// The top node of the data tree and its link and pool maps.
#include "DTS_Root.h"

#include "DTS_EnPool.h"
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "KOA_RegistryInterface.h"
#include "Sys_Global.h"

#include <iterator>

KO_INIT_GLOBAL_DATA

DTS_Root::DTS_Root() : DTS_TagGroup(nullptr, "Root", false) {}

DTS_Root::~DTS_Root()
{
    iLinkMap.clear();
    iPoolMap.clear();
}

TOM_String DTS_Root::Dump() const
{
    TOM_String counts;
    counts.Sprintf(" ,DTS_Root: Count Elements in LinkMap %d, Count Elements in PoolMap %d",
                   static_cast<int>(iLinkMap.size()), static_cast<int>(iPoolMap.size()));
    return DTS_TagGroup::Dump() + counts;
}

bool DTS_Root::DetailText(DetailColumn column, TOM_String& text) const
{
    if (column == DETAIL_CONFIG_FILE) {
        text = KOA_RegistryInterface::Instance().Cfgfile();
        return true;
    }
    return DTS_TagGroup::DetailText(column, text);
}

bool DTS_Root::SetDetailText(DetailColumn column, const TOM_String& text, bool apply)
{
    if (column == DETAIL_CONFIG_FILE) {
        if (apply) {
            KOA_RegistryInterface::Instance().SetCfgfile(text);
        }
        return true;
    }
    return DTS_TagGroup::SetDetailText(column, text, apply);
}

DTS_KKLink* DTS_Root::FindLink(uint32_t linkId) const
{
    const auto entry = iLinkMap.find(linkId);
    return entry == iLinkMap.end() ? nullptr : entry->second;
}

DTS_EnPool* DTS_Root::FindPool(uint32_t poolId) const
{
    const auto entry = iPoolMap.find(poolId);
    return entry == iPoolMap.end() ? nullptr : entry->second;
}

void DTS_Root::FirstLink(LinkIterator& iterator) const
{
    iterator = iLinkMap.begin();
}

bool DTS_Root::NextLink(LinkIterator& iterator, DTS_KKLink*& link_p) const
{
    if (iterator == iLinkMap.end()) {
        link_p = nullptr;
        return false;
    }
    link_p = iterator->second;
    ++iterator;
    return true;
}

void DTS_Root::FirstPool(PoolIterator& iterator) const
{
    iterator = iPoolMap.begin();
}

bool DTS_Root::NextPool(PoolIterator& iterator, DTS_EnPool*& pool_p) const
{
    if (iterator == iPoolMap.end()) {
        pool_p = nullptr;
        return false;
    }
    pool_p = iterator->second;
    ++iterator;
    return true;
}

void DTS_Root::RegisterLink(uint32_t linkId, DTS_KKLink* link_p)
{
    iLinkMap[linkId] = link_p;
}

void DTS_Root::RegisterPool(uint32_t poolId, DTS_EnPool* pool_p)
{
    iPoolMap[PoolKey(poolId)] = pool_p;
}

void DTS_Root::UnregisterLink(uint32_t linkId)
{
    iLinkMap.erase(linkId);
}

void DTS_Root::UnregisterPool(uint32_t poolId)
{
    iPoolMap.erase(PoolKey(poolId));
}

bool DTS_Root::Remove(DTS_TagBase* child_p)
{
    if (!DTS_TagGroup::Remove(child_p)) {
        return false;
    }
    ForgetSubtree(child_p);
    return true;
}

namespace {

// True when `node_p` is `top_p` or one of its descendants. A removed node
// keeps its parent pointer, so a subtree that has just been taken out is
// still recognised.
bool IsWithin(const DTS_TagBase* node_p, const DTS_TagBase* top_p)
{
    for (; node_p != nullptr; node_p = node_p->Parent()) {
        if (node_p == top_p) {
            return true;
        }
    }
    return false;
}

template <class Map>
void EraseWithin(Map& map, const DTS_TagBase* top_p)
{
    for (auto entry = map.begin(); entry != map.end();) {
        entry = IsWithin(entry->second, top_p) ? map.erase(entry) : std::next(entry);
    }
}

} // namespace

void DTS_Root::ForgetSubtree(const DTS_TagBase* top_p)
{
    EraseWithin(iLinkMap, top_p);
    EraseWithin(iPoolMap, top_p);
}

void DTS_Root::UpdateMaps()
{
    iLinkMap.clear();
    iPoolMap.clear();
    DTS_TagList groups;
    Collect(groups, DTS_Filter("*", DTS_Filter::KIND_GROUP), true);
    for (DTS_TagBase* group_p : groups) {
        if (auto* link_p = dynamic_cast<DTS_KKLink*>(group_p)) {
            RegisterLink(link_p->Index(), link_p);
        } else if (auto* pool_p = dynamic_cast<DTS_EnPool*>(group_p)) {
            RegisterPool(pool_p->Index(), pool_p);
        }
    }
}

// Notes
// 1. The maps point into the tree. A subtree that leaves the root, or a link
//    that leaves its resource, takes its entries along, so that no lookup
//    finds a node that has been taken out and may be destroyed next.
