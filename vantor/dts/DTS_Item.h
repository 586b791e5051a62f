// DTS_Item: the handle through which an observer (an OPC item, a GUI entry)
// attaches to one data-tree node. The node marks its items changed whenever
// it changes; the observer polls and clears the mark.
#ifndef DTS_ITEM_H
#define DTS_ITEM_H

class DTS_TagBase;

class DTS_Item
{
public:
    // Detached, changed.
    DTS_Item();
    // Attached to `element_p` (not null), changed.
    explicit DTS_Item(DTS_TagBase* element_p);
    // Attaches to the node of `other`, which must be attached, and takes over
    // its changed flag.
    DTS_Item(const DTS_Item& other);
    // Enable with the other's node, unless it is this item.
    DTS_Item& operator=(const DTS_Item& other);
    // Detaches under the data-tree lock: items are destroyed by their owners
    // on their own threads.
    virtual ~DTS_Item();

    // Attaches to `element_p` (not null), detaching first (through the
    // virtual Disable) when attached, even to the same node; changed.
    virtual void Enable(DTS_TagBase* element_p);
    // Detaches and marks changed; a detached item stays as it is.
    virtual void Disable();

    // The node, or null when detached.
    DTS_TagBase* Element() const { return iDTSElement_p; }
    bool IsChanged() const { return iChanged; }
    void SetChanged(bool changed) { iChanged = changed; }
    // The node's mark: changed, and the observer told (OnMarked).
    void MarkChanged()
    {
        iChanged = true;
        OnMarked();
    }

protected:
    // Called under the data-tree lock each time the node marks the item
    // changed: an observer that keeps a list of its changed items adds
    // this one.
    virtual void OnMarked() {}

private:
    DTS_TagBase* iDTSElement_p;
    bool iChanged;
};

#endif
