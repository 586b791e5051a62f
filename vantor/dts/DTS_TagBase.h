// DTS_TagBase: the base of every node of the data tree (name, parent,
// browser visibility, index, attached items, element type, help context),
// the detail-column codes and the node list of the tree walks.
//
// The tree has no lock of its own: every caller holds the data-tree lock of
// the configuration manager (KOC_ConfigManagerTask) for the whole of a read
// or change. Only the destructor of DTS_Item takes it itself.
#ifndef DTS_TAGBASE_H
#define DTS_TAGBASE_H

#include "TOM_String.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DTS_TagBase;
class DTS_TagGroup;
class DTS_Tag;
class DTS_EnTag;
class DTS_Item;

// Code of a detail column of the operator window's detail view.
enum DetailColumn : uint32_t {
    DETAIL_NAME = 1,
    DETAIL_NODE_ID = 2,
    DETAIL_SYSTEM_ID = 3,
    DETAIL_IP_ADDRESSES = 4,
    DETAIL_CONFIG_FILE = 5, // answered by the root only; no title
    DETAIL_DESCRIPTION_FILE = 6,
    DETAIL_PROPERTY_FILE = 7,
    DETAIL_UPDATE_FILE = 8,
    DETAIL_TOKENGROUP_ID = 9,
    DETAIL_CONNECTION_STATE = 10,
    DETAIL_MODULE_TYPE = 11,
    DETAIL_SLOT = 12,
    DETAIL_VALUE = 13,
    DETAIL_QUALITY = 14,
    DETAIL_TIMESTAMP = 15,
    DETAIL_DATA_TYPE = 16,
    DETAIL_RIGHTS = 17,
    DETAIL_DESCRIPTION = 18,
    DETAIL_SYMBOLIC_NAME = 19,
    DETAIL_PID = 20,
    DETAIL_ITEM_ID = 21,
    DETAIL_CARRIER_NAME = 22,     // property nodes; no title
    DETAIL_CARRIER_ITEM_ID = 23,  // property nodes; no title
    DETAIL_MESSAGE_TIMESTAMP = 24, // message view
    DETAIL_MESSAGE_KIND = 25,      // message view
    DETAIL_MESSAGE = 26,           // message view
};

// Nodes collected by the tree walks, in walk order; not owning.
using DTS_TagList = std::vector<DTS_TagBase*>;

class DTS_TagBase
{
public:
    // Index 0, no items, element type 0, empty help context. The node joins
    // its parent only through DTS_TagGroup::Add.
    DTS_TagBase(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    // Detaches every item still attached (DTS_Item::Disable), so that no
    // item keeps a pointer to a destroyed node. The node must no longer be
    // held by a group (an internal error otherwise): a group takes out each
    // child before destroying it, and other owners take the node out with
    // DTS_TagGroup::Remove first.
    virtual ~DTS_TagBase();

    DTS_TagBase(const DTS_TagBase&) = delete;
    DTS_TagBase& operator=(const DTS_TagBase&) = delete;

    // Nodes of every class live in the tree's node pool (DTS_NodePool); the
    // virtual destructor hands delete the size of the node's own class.
    static void* operator new(std::size_t size);
    static void operator delete(void* node_p, std::size_t size);

    // The node seen as a group, a tag or a tag of the communication process;
    // null unless the node is one.
    virtual DTS_TagGroup* TagGroup();
    virtual DTS_Tag* Tag();
    virtual DTS_EnTag* EnTag();

    // Debug text of the node; each class appends its own part to its base's.
    virtual TOM_String Dump() const;

    // Sets the changed flag of the attached items to `changed`. Classes that
    // have observers beyond their own items (a tag's properties) extend it.
    virtual void NotifyItems(bool changed);

    // The text of one detail column; false (and an empty text) when the node
    // has none. The base answers DETAIL_NAME only.
    virtual bool DetailText(DetailColumn column, TOM_String& text) const;

    // Checks and, with apply, carries out a change of one detail column;
    // true when the change is allowed. The base allows a rename (DETAIL_NAME)
    // to a non-empty name that no child of the parent has yet (the node's
    // own name included); the rename itself goes through
    // KOB_BuildStrategy::ChangeName. The node must have a parent.
    virtual bool SetDetailText(DetailColumn column, const TOM_String& text, bool apply);

    // Whether the node is of a DTS_Filter kind (1..10). The base answers
    // groups (1), tags (4) and tags of the communication process (5) through
    // TagGroup, Tag and EnTag; each node class adds the kinds it stands for
    // and asks its base for the others (note 1 in the source).
    virtual bool IsOfKind(uint32_t kind) const;

    // The OPC item id: the names of the visible ancestors from the top down
    // and the node's own name, joined by "." (the node's own visibility is
    // not consulted).
    TOM_String ItemId() const;
    // The item id's length in UTF-16 units, and the id written at the end of
    // `text`: for a list of many ids in one block of text.
    size_t ItemIdLength() const;
    void AppendItemId(std::u16string& text) const;

    // Setters that notify the attached items. Name and visibility also keep
    // the name index of the groups above current (DTS_TagGroup).
    void SetName(const TOM_String& name);
    void SetVisibleByBrowser(bool visible);
    void SetElementType(uint32_t elementType);

    const TOM_String& Name() const { return iName; }
    bool IsVisibleByBrowser() const { return iIsVisibleByBrowser; }
    uint32_t Index() const { return iIndex; }
    DTS_TagGroup* Parent() const { return iParent_p; }
    uint32_t ElementType() const { return iElementType; }
    int32_t RefCount() const { return iRefCount; }

    // Help context of the node; setting it notifies nobody. The few texts
    // in use are kept once for every node (note 3 in the source).
    void SetHelpContext(const TOM_String& helpContext);
    const TOM_String& HelpContext() const { return *iHelpContext_p; }

    // Stores the parent (DTS_TagGroup::Add); the parent must not be null.
    void SetParent(DTS_TagGroup* parent_p);

    // The attached items in the order of attachment.
    const std::vector<DTS_Item*>& Items() const { return iItems; }

    // Attach and detach an item; called only by DTS_Item.
    void AddRef(DTS_Item* item_p);
    void ReleaseRef(DTS_Item* item_p);

    // Sets the changed flag of the node's own items only: the non-virtual
    // twin of the base NotifyItems, for derived NotifyItems to call. Most
    // nodes have no items, and every setter marks them: the test is inline.
    void MarkItemsChanged(bool changed)
    {
        if (!iItems.empty()) {
            MarkEachItem(changed);
        }
    }

    // Whether a group holds the node now (between Add and Remove). The
    // parent pointer alone does not tell: it stays set after Remove.
    bool IsInGroup() const { return iInGroup; }

protected:
    // Detaches every attached item (DTS_Item::Disable). Classes whose
    // destruction must first let go of their observers call it early.
    void DetachItems();

private:
    friend class DTS_TagGroup; // sets the index and keeps its name index when it adds the node

    // MarkItemsChanged with items attached.
    void MarkEachItem(bool changed);

    // The index first, in the node's first cache line: walks over many
    // nodes read it (note 1 in DTS_EnTag.h).
    uint32_t iIndex;
    bool iIsVisibleByBrowser;
    bool iInGroup; // held by a group now (note 2 in the source)
    TOM_String iName;
    DTS_TagGroup* iParent_p;
    std::vector<DTS_Item*> iItems;
    uint32_t iElementType;
    int32_t iRefCount;
    const TOM_String* iHelpContext_p; // never null
};

// The exit code of a failed check of the data tree.
constexpr int kDtsAssertError = 0x6666;

#endif
