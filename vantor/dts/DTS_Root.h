// DTS_Root: the top node of the data tree. It holds the subscriber
// resources and two indexes over the whole tree, through which the
// communication link finds the node for a link or pool number that arrives
// from the communication process: the link map (link id to DTS_KKLink) and
// the pool map (low 16 bits of the pool id to DTS_EnPool).
//
// Callers hold the data-tree lock for every lookup, change and for the whole
// of an iteration.
#ifndef DTS_ROOT_H
#define DTS_ROOT_H

#include "DTS_TagGroup.h"

#include <cstdint>
#include <map>

class DTS_KKLink;
class DTS_EnPool;

class DTS_Root : public DTS_TagGroup
{
public:
    using LinkMap = std::map<uint32_t, DTS_KKLink*>;
    using PoolMap = std::map<uint32_t, DTS_EnPool*>;
    using LinkIterator = LinkMap::const_iterator;
    using PoolIterator = PoolMap::const_iterator;

    // Named "Root", invisible to the browser (item ids begin below it), no
    // parent, empty maps.
    DTS_Root();
    // Empties the maps, then destroys the tree.
    ~DTS_Root() override;

    // The group text and the sizes of both maps.
    TOM_String Dump() const override;
    // Column 5 is the configuration file of the settings; others as a node.
    bool DetailText(DetailColumn column, TOM_String& text) const override;
    // Column 5 is always allowed; applied, it sets the configuration file of
    // the settings. Others as a node.
    bool SetDetailText(DetailColumn column, const TOM_String& text, bool apply) override;

    // Exact lookups; null when the id is not registered.
    DTS_KKLink* FindLink(uint32_t linkId) const;
    DTS_EnPool* FindPool(uint32_t poolId) const;

    // Iteration in ascending id: First sets the iterator to the first entry;
    // Next gives the entry's node and moves on, or, at the end, gives null
    // and returns false.
    void FirstLink(LinkIterator& iterator) const;
    bool NextLink(LinkIterator& iterator, DTS_KKLink*& link_p) const;
    void FirstPool(PoolIterator& iterator) const;
    bool NextPool(PoolIterator& iterator, DTS_EnPool*& pool_p) const;

    // Store a node under its id, replacing an entry of that id; pools are
    // keyed by the low 16 bits of the id.
    void RegisterLink(uint32_t linkId, DTS_KKLink* link_p);
    void RegisterPool(uint32_t poolId, DTS_EnPool* pool_p);
    // Drop the entry of the id, if any.
    void UnregisterLink(uint32_t linkId);
    void UnregisterPool(uint32_t poolId);

    // Takes a child out of the root as a group does; the links and pools of
    // its subtree leave the maps with it (note 1 in DTS_Root.cpp).
    bool Remove(DTS_TagBase* child_p) override;
    // Drops every map entry whose node is `top` or lies below it.
    void ForgetSubtree(const DTS_TagBase* top_p);

    // Rebuilds both maps from the tree: every link under its index, every
    // pool under the low 16 bits of its index; where ids collide, the node
    // that comes later in the depth-first walk wins.
    void UpdateMaps();

    size_t LinkCount() const { return iLinkMap.size(); }
    size_t PoolCount() const { return iPoolMap.size(); }

    // The key of a pool id in the pool map.
    static uint32_t PoolKey(uint32_t poolId) { return poolId & 0xFFFFu; }

private:
    LinkMap iLinkMap;
    PoolMap iPoolMap;
};

#endif
