// The Add and Remove of the groups whose children the root indexes:
// resources (links in the link map) and links (pools in the pool map).
#ifndef DTS_ROOTMAPS_INTERNAL_H
#define DTS_ROOTMAPS_INTERNAL_H

#include "DTS_Root.h"
#include "DTS_TagGroup.h"
#include "Sys_Assert.h"

// How one kind of child is kept in the root's maps.
template <class Child>
struct DTS_RootMap {
    Child* (DTS_Root::*find)(uint32_t) const;
    void (DTS_Root::*enter)(uint32_t, Child*);
    uint32_t (*key)(uint32_t); // the map's key of an index
};

// The group's Add; then, below the root, a child of the kind is entered in
// its map (and returned through `entered_p`); not below the root the add is
// undone and the result is TAG_ADD_NO_ROOT.
template <class Child>
DTS_TagGroup::AddResult DTS_AddIndexed(DTS_TagGroup& group, DTS_Root* root_p, uint32_t index,
                                       DTS_TagBase* child_p, const DTS_RootMap<Child>& map,
                                       Child*& entered_p)
{
    entered_p = nullptr;
    const DTS_TagGroup::AddResult result = group.DTS_TagGroup::Add(index, child_p);
    if (result != DTS_TagGroup::TAG_ADD_OK) {
        return result;
    }
    if (root_p == nullptr) {
        group.DTS_TagGroup::Remove(child_p);
        return DTS_TagGroup::TAG_ADD_NO_ROOT;
    }
    // Only the kind the map holds is entered; a property container is not.
    entered_p = dynamic_cast<Child*>(child_p);
    if (entered_p != nullptr) {
        (root_p->*map.enter)(index, entered_p);
    }
    return DTS_TagGroup::TAG_ADD_OK;
}

// The group's Remove; then, below the root, a child of the kind leaves its
// map when the entry is its own; not below the root the child goes back
// under its whole index and the result is false.
template <class Child>
bool DTS_RemoveIndexed(DTS_TagGroup& group, DTS_Root* root_p, DTS_TagBase* child_p,
                       const DTS_RootMap<Child>& map)
{
    if (!group.DTS_TagGroup::Remove(child_p)) {
        return false;
    }
    if (root_p == nullptr) {
        const DTS_TagGroup::AddResult readded = group.DTS_TagGroup::Add(child_p->Index(), child_p);
        // The index was the child's a moment ago.
        KO_ASSERT(readded == DTS_TagGroup::TAG_ADD_OK, kDtsAssertError);
        return false;
    }
    // The child's entry, and those of the pools below a link, go with it.
    root_p->ForgetSubtree(child_p);
    return true;
}

#endif
