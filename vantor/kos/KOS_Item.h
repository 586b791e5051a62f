// KOS_Item: one item of an OPC group, the client's view of one data-tree
// tag. As a DTS_Item it is attached to the tag, which marks it changed when
// its value or quality changes and disables it when the tag goes; as an
// OPCItemBase it keeps the client's side (active flag, client handle,
// requested type) and the cache of the value the group last took from the
// tag. The group creates, owns and destroys its items; their memory comes
// from the items' pool (note 3 in the source).
//
// The fields are guarded by the group's item lock; the link to the tag and
// every read of the tag by the data-tree lock, taken inside the item lock.
#ifndef KOS_ITEM_H
#define KOS_ITEM_H

#include <cstddef>
#include <new>

#include "DTS_Item.h"
#include "FTB_OPCGroupBase.h"

class DTS_Tag;

class KOS_Item : public DTS_Item, public OPCItemBase
{
public:
    // Attached to `tag_p` (not null), to be sent, stamped now; counted.
    explicit KOS_Item(DTS_Tag* tag_p);
    // Detaches under the data-tree lock, off its group's list of marked
    // items; uncounted.
    ~KOS_Item() override;

    // Items live in the items' pool; the virtual destructor hands delete
    // the size of the class. The nothrow form answers null when the pool
    // cannot grow.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* item_p, std::size_t size);
    static void operator delete(void* item_p, const std::nothrow_t&) noexcept;

    // Attaches to `element_p` (not null) when it is a tag; another node
    // leaves the item as it is. Marks the item changed either way.
    void Enable(DTS_TagBase* element_p) override;
    // The tag goes (the data tree calls it under its lock): quality config
    // error (0x0004), stamped now, to be sent once more, then detached.
    void Disable() override;

    // Takes value, quality and time from the tag when they are to be sent
    // (see note 1 in the source); returns the send flag. Under the item
    // lock; takes the data-tree lock.
    bool RefreshFromTag(float percentDeadband);
    // The same, the caller holding the data-tree lock (a whole group's
    // items under one hold).
    bool RefreshFromTreeLocked(float percentDeadband);
    // A client's write: converted to the tag's canonical type and handed to
    // the tag (a controller tag requests the write from the device side).
    // S_OK; OPC_E_BADTYPE when it does not convert; OPC_E_RANGE when the
    // tag refuses it; KOS_E_* when the tag's quality is not good or the
    // item is detached, and then nothing reaches the tree.
    HRESULT WriteValue(const VARIANT& value);

    // Answers from the tag under the data-tree lock; neutral answers (0,
    // VT_EMPTY, empty, false) when detached.
    DWORD AccessRights();
    VARTYPE CanonicalDataType();
    void ItemId(TOM_String& itemId);
    bool CanConvertTo(VARTYPE type);
    DWORD EuType();
    // VT_ARRAY|VT_R8 {Low EU, High EU} for an analog tag, else VT_EMPTY.
    // `out` is initialised here.
    void EuInfo(VARIANT* out);

    // The tag, or null when detached; under the data-tree lock.
    DTS_Tag* Tag() const;

    // Items made from a tag and alive in the process.
    static uint32_t LiveCount() { return OPCItemBase::LiveCount(); }

    // The read refreshes an item outside the cycle and lists it for that.
    using OPCItemBase::MarkForCycle;

protected:
    // The tag's mark puts the item on its group's list for the next cycle.
    void OnMarked() override;

private:
    // The analog value of the last report: the deadband's reference.
    double iLastReported = 0.0;
};

#endif
