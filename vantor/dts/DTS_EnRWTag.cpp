// The read/write tag pair of a bus-communication variable.
#include "DTS_EnRWTag.h"

#include "DTS_TagGroup.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

// Joins two tags so that a write on the readable one is carried out by its partner, whose
// inherited DTS_EnTag code converts, range-checks and stores the value and calls the device
// strategy. Each tag holds a plain pointer to the other, set in the read/write tag's constructor
// and cleared from its destructor. Either tag may therefore be destroyed first.
KO_INIT_GLOBAL_DATA

namespace {

// "<pool>/<tag>" of a tag of the pair.
TOM_String PoolAndName(const DTS_TagBase& tag)
{
    // A tag without a parent gives an empty pool part: tag T prints as "/T".
    const DTS_TagGroup* parent_p = tag.Parent();
    return (parent_p != nullptr ? parent_p->Name() : TOM_String()) + "/" + tag.Name();
}

} // namespace

DTS_EnRWTag::DTS_EnRWTag(DTS_TagGroup* parent_p, const TOM_String& name,
                         DTS_EnRWWriteTag* writeTag_p, bool visibleByBrowser)
    : DTS_EnTag(parent_p, name, visibleByBrowser), iWriteTag_p(writeTag_p)
{
    // The builder makes the write tag first.
    KO_ASSERT(writeTag_p, kDtsAssertError);
    iWriteTag_p->RegisterRWTag(this);
}

DTS_EnRWTag::~DTS_EnRWTag()
{
    if (iWriteTag_p != nullptr) {
        iWriteTag_p->UnregisterRWTag(this);
    }
    iWriteTag_p = nullptr;
}

TOM_String DTS_EnRWTag::Dump() const
{
    // Set for the whole life of the tag.
    KO_ASSERT(iWriteTag_p, kDtsAssertError);
    return DTS_EnTag::Dump() + " ,DTS_EnTag " + "iWriteTag_p (Parent/Tag): " +
           PoolAndName(*iWriteTag_p);
}

bool DTS_EnRWTag::ItemSetValue(const VARIANT* value)
{
    KO_ASSERT(iWriteTag_p, kDtsAssertError);
    KO_ASSERT(value, kDtsAssertError);
    VARIANT raw;
    VariantInit(&raw);
    if (!UnscaleValue(value, &raw)) {
        return false;
    }
    // The write tag unscales this value again with its own scaling, so a scaling set there would
    // apply on top of this one. It works on a VARIANT of its own, hence raw is still cleared here.
    const bool written = iWriteTag_p->ItemSetValue(&raw);
    VariantClear(&raw);
    return written;
}

bool DTS_EnRWTag::ItemSetRawValue(const VARIANT* raw)
{
    KO_ASSERT(iWriteTag_p, kDtsAssertError);
    return iWriteTag_p->ItemSetRawValue(raw);
}

DTS_EnRWWriteTag::DTS_EnRWWriteTag(DTS_TagGroup* parent_p, const TOM_String& name,
                                   bool visibleByBrowser)
    : DTS_EnTag(parent_p, name, visibleByBrowser), iRWTag_p(nullptr)
{
}

DTS_EnRWWriteTag::~DTS_EnRWWriteTag()
{
    if (iRWTag_p != nullptr) {
        // Remove comes before delete, so the group never holds a destroyed child. The delete calls
        // back into UnregisterRWTag on this object, whose members are still alive in the
        // destructor body.
        DTS_EnRWTag* rwTag_p = iRWTag_p;
        DTS_TagGroup* group_p = rwTag_p->Parent();
        // The read/write tag sits in its pool while it is registered.
        const bool bOk = group_p != nullptr && group_p->Remove(rwTag_p);
        KO_ASSERT(bOk, kDtsAssertError);
        delete rwTag_p; // unregisters itself
    }
    iRWTag_p = nullptr;
}

TOM_String DTS_EnRWWriteTag::Dump() const
{
    if (iRWTag_p == nullptr) {
        return DTS_EnTag::Dump() + " DTS_EnRWWriteTag ";
    }
    return DTS_EnTag::Dump() + " ,DTS_EnRWWriteTag " + "iRWTag_p (Parent/Tag): " +
           PoolAndName(*iRWTag_p);
}

void DTS_EnRWWriteTag::RegisterRWTag(DTS_EnRWTag* rwTag_p)
{
    KO_ASSERT(rwTag_p, kDtsAssertError);
    // One read/write tag per write tag.
    KO_ASSERT(iRWTag_p == 0, kDtsAssertError);
    iRWTag_p = rwTag_p;
}

void DTS_EnRWWriteTag::UnregisterRWTag(DTS_EnRWTag* rwTag_p)
{
    KO_ASSERT(rwTag_p, kDtsAssertError);
    iRWTag_p = nullptr;
}
