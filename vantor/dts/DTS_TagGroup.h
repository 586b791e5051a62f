// DTS_TagGroup: a data-tree node with children keyed by index. The group
// owns its children and destroys them with itself.
#ifndef DTS_TAGGROUP_H
#define DTS_TAGGROUP_H

#include "DTS_NameIndex.h"
#include "DTS_NodePool.h"
#include "DTS_TagBase.h"

#include <QStringView>

#include <cstdint>
#include <map>

class DTS_Filter;

class DTS_TagGroup : public DTS_TagBase
{
public:
    // Result of Add.
    enum AddResult : uint32_t {
        TAG_ADD_OK = 0,
        TAG_ADD_INDEX_USED = 1, // the index holds a child already; nothing changed
        TAG_ADD_NO_ROOT = 2,    // resources and links only: the group is not below the root
    };

    // The children by index; the entries live in the tree's node pool.
    using ChildMap = std::map<uint32_t, DTS_TagBase*, std::less<uint32_t>,
                              DTS_NodeAllocator<std::pair<const uint32_t, DTS_TagBase*>>>;

    // In a group that holds tags, the index of the property container: the
    // group whose children are the property groups of those tags.
    static constexpr uint32_t PROPERTY_CONTAINER_INDEX = 0x10000;

    // Empty, no file texts, resource kind 0.
    DTS_TagGroup(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    // Destroys the whole subtree: children in ascending index order, each
    // subtree depth first.
    ~DTS_TagGroup() override;

    DTS_TagGroup* TagGroup() override;
    TOM_String Dump() const override;

    // Enters `child_p` (not null) under `index`, sets its index and parent
    // and marks the items of both changed. Names are not compared: two
    // children may have the same name (renames are checked instead).
    virtual AddResult Add(uint32_t index, DTS_TagBase* child_p);
    // Takes `child_p` (not null) out of the group without destroying it; its
    // parent and index stay as they were. False when it is not a child.
    virtual bool Remove(DTS_TagBase* child_p);

    // Number of children.
    uint32_t Count() const { return static_cast<uint32_t>(iChildren.size()); }
    // The children by index, in ascending order.
    const ChildMap& Children() const { return iChildren; }
    // The child under `index`, or null.
    DTS_TagBase* Child(uint32_t index) const;
    // Child(PROPERTY_CONTAINER_INDEX), without a lookup: every change of a
    // tag's value asks for its properties.
    DTS_TagBase* PropertyContainer() const { return iPropertyContainer_p; }
    // The first child, in index order, whose name equals `name` with letter
    // case ignored; null when none.
    DTS_TagBase* FindByName(const TOM_String& name) const;

    // Appends to `list` every descendant, in depth-first pre-order, that the
    // filter passes; only children when not recursive. Always true.
    bool Collect(DTS_TagList& list, const DTS_Filter& filter, bool recurse) const;
    // The browser walk: like Collect, but only nodes visible by the browser
    // are tested, and invisible groups are entered even when not recursive,
    // so that their visible descendants count as children of this group.
    bool CollectNodes(DTS_TagList& list, const DTS_Filter& filter, bool recurse) const;
    // The browser walk without recursion for the nodes named `name`, letter
    // case ignored and no wildcards: one component of an item id. The nodes
    // come from the name index; several come out in walk order.
    void CollectNodesNamed(DTS_TagList& list, const TOM_String& name) const;
    // The one node of that walk whose name, case-folded (FoldName), is
    // `foldedName`; null when there is none or more than one. Past the
    // first lookup, does not depend on the number of children (note 2 in
    // the source).
    DTS_TagBase* FindBrowsable(QStringView foldedName) const;

    // Writes the case-folded form of `name` to `out`, which holds
    // name.size() characters: the form in which names are compared with
    // letter case ignored, as TOM_String's equality compares them.
    static void FoldName(QStringView name, char16_t* out);
    static QString FoldedName(QStringView name);
    // Whether `name` folds to `folded`.
    static bool NameFoldsTo(QStringView name, QStringView folded);

    // File texts of resources (detail columns 6, 7, 8); setters notify.
    void SetDescriptionFile(const TOM_String& file);
    void SetPropertyFile(const TOM_String& file);
    void SetUpdateFile(const TOM_String& file);
    const TOM_String& DescriptionFile() const { return iDescriptionFile; }
    const TOM_String& PropertyFile() const { return iPropertyFile; }
    const TOM_String& UpdateFile() const { return iUpdateFile; }

    // Kind of resource, set by the builders; no notification.
    void SetResourceKind(uint32_t kind) { iResourceKind = kind; }
    uint32_t ResourceKind() const { return iResourceKind; }

private:
    friend class DTS_TagBase; // keeps the name index current on rename and visibility change

    using NameIndex = DTS_NameIndex;

    // The hash of a case-folded name in the name index.
    static uint32_t NameHash(QStringView folded);
    // The hash of `name` once folded.
    static uint32_t FoldedNameHash(QStringView name);
    // The one node under `folded` in the name index, counted: `count` is
    // 0, 1 or 2 (two or more).
    DTS_TagBase* FindInIndex(QStringView folded, int& count) const;
    // Enters (add) or takes out (not add) what `child_p` brings into the
    // name indexes built so far: itself when visible, else, when it is a
    // group, the nodes of its browser walk. Starts at this group and goes up
    // while the group is invisible and held by a group.
    void IndexUp(DTS_TagBase* child_p, bool add);
    // The name index, built by the browser walk when no lookup built it yet.
    const NameIndex& BuiltNameIndex() const;
    // Calls `visit` for each node of the browser walk without recursion.
    template <class Visit>
    void ForEachBrowsable(Visit&& visit) const;
    // Takes the entry of `node_p` under `hash` out of this group's index.
    void EraseFromIndex(uint32_t hash, const DTS_TagBase* node_p);
    // The group above whose name index holds this group's entries too.
    DTS_TagGroup* NextIndexUp() const;
    // Re-keys `node_p` under its new name in the indexes that hold it.
    static void RenameInIndex(DTS_TagBase* node_p, const TOM_String& newName);

    // Children in ascending index order (note 1 in the source).
    ChildMap iChildren;
    // Case-folded name to node, for every node of the browser walk without
    // recursion, once a lookup has built it (note 2 in the source).
    mutable NameIndex iNameIndex;
    mutable bool iNameIndexBuilt = false;
    DTS_TagBase* iPropertyContainer_p = nullptr; // the child under PROPERTY_CONTAINER_INDEX
    // The entry last added or found by Child, or null: a tag asks its
    // parent's property container for its property group again and again
    // (note 3 in the source).
    mutable const ChildMap::value_type* iLastChild_p = nullptr;
    TOM_String iDescriptionFile;
    TOM_String iPropertyFile;
    TOM_String iUpdateFile;
    uint32_t iResourceKind;
};

#endif
