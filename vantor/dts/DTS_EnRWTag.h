// DTS_EnRWTag and DTS_EnRWWriteTag: the two halves of a bus-communication
// variable that is both read and written. The read/write tag sits in the
// link's read pool, is visible and is what clients use; it shows the value
// read back from the controller. The write tag sits in the link's write
// pool, invisible and write-only; a client write on the read/write tag is
// forwarded to it, and it raises the write request.
//
// A write tag has at most one read/write tag; a read/write tag has exactly
// one write tag, fixed at construction. Destroying the read/write tag
// unregisters it; destroying the write tag takes the read/write tag out of
// its pool and destroys it too. Callers hold the data-tree lock.
#ifndef DTS_ENRWTAG_H
#define DTS_ENRWTAG_H

#include "DTS_EnTag.h"

class DTS_EnRWWriteTag;

class DTS_EnRWTag : public DTS_EnTag
{
public:
    // Registers with `writeTag_p`, which must not be null and must not have
    // a read/write tag yet.
    DTS_EnRWTag(DTS_TagGroup* parent_p, const TOM_String& name, DTS_EnRWWriteTag* writeTag_p,
                bool visibleByBrowser);
    // Unregisters from the write tag.
    ~DTS_EnRWTag() override;

    // The text of DTS_EnTag and the write tag's pool and name.
    TOM_String Dump() const override;
    // A client write: unscaled with this tag's own scaling into this tag's
    // value type, then written to the write tag (its ItemSetValue, which
    // raises the write request); the write tag's answer. False, and nothing
    // happens, when the value does not unscale. This tag's own value,
    // quality and timestamp stay: they change when the value is read back.
    bool ItemSetValue(const VARIANT* value) override;
    // A write of raw bits goes to the write tag as it is.
    bool ItemSetRawValue(const VARIANT* raw) override;

    DTS_EnRWWriteTag* WriteTag() const { return iWriteTag_p; }

private:
    DTS_EnRWWriteTag* iWriteTag_p; // not owning
};

class DTS_EnRWWriteTag : public DTS_EnTag
{
public:
    // No read/write tag yet.
    DTS_EnRWWriteTag(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    // Takes the read/write tag out of its group and destroys it.
    ~DTS_EnRWWriteTag() override;

    // The text of DTS_EnTag and the read/write tag's pool and name.
    TOM_String Dump() const override;

    // Called only by the read/write tag's constructor and destructor. A
    // write tag takes one read/write tag; a second is an internal error.
    void RegisterRWTag(DTS_EnRWTag* rwTag_p);
    void UnregisterRWTag(DTS_EnRWTag* rwTag_p);

    DTS_EnRWTag* RWTag() const { return iRWTag_p; }

private:
    DTS_EnRWTag* iRWTag_p;
};

#endif
