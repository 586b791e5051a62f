// The status tag of a Quern4 module and its pool's error bits.
#include "DTS_EnControlTag.h"

#include "DTS_EnPool.h"
#include "DTS_Variant.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

// Turns each stored value into error bits of the parent pool, by comparing it with a reference
// that has to be set beforehand.
KO_INIT_GLOBAL_DATA

DTS_EnControlTag::DTS_EnControlTag(DTS_TagGroup* parent_p, const TOM_String& name,
                                   bool visibleByBrowser)
    : DTS_EnTag(parent_p, name, visibleByBrowser), iErrorCode(0)
{
    // Makes the variant valid, so that the VariantClear in SetReferenceValue or the destructor can
    // run on it.
    VariantInit(&iReferenceValue);
}

DTS_EnControlTag::~DTS_EnControlTag()
{
    VariantClear(&iReferenceValue);
}

TOM_String DTS_EnControlTag::Dump() const
{
    const TOM_String reference = DTS_DumpValueText(iReferenceValue);
    TOM_String own;
    own.Sprintf(" ,DTS_EnControlTag: iReference Value= %s, VT=%d, iErrorCode= %x",
                reference.toLatin1().constData(), static_cast<int>(iReferenceValue.vt),
                static_cast<unsigned>(iErrorCode));
    return DTS_EnTag::Dump() + own;
}

void DTS_EnControlTag::PutValue(const VARIANT* value)
{
    DTS_EnTag::PutValue(value);
    // The Quern4 builder puts control tags into module pools only.
    auto* pool_p = dynamic_cast<DTS_EnPool*>(Parent());
    KO_ASSERT(pool_p, kDtsAssertError);
    if (IsReferenceValue(Value())) { // the stored value: a reference is read through
        // A changed error word makes the pool refresh its tags and so re-enter PutValue; this
        // tag's bits are updated by then, so storing the same value again changes nothing.
        pool_p->ClearErrors(iErrorCode);
    } else {
        pool_p->AddErrors(iErrorCode);
    }
}

bool DTS_EnControlTag::IsReferenceValue(const VARIANT& value) const
{
    if (value.vt == VT_BOOL) {
        // A VT_I4 reference of 0x10000 has zero low bits and so matches VARIANT_FALSE.
        return (value.boolVal == 0) == (iReferenceValue.uiVal == 0);
    }
    return DTS_VariantEqual(value, iReferenceValue);
}

void DTS_EnControlTag::SetReferenceValue(const VARIANT* value)
{
    KO_ASSERT(value, kDtsAssertError);
    // Clearing comes first, so value must not point to iReferenceValue; the pool's bits stay as
    // they are until the next PutValue.
    VariantClear(&iReferenceValue);
    DTS_CopyOrError(&iReferenceValue, value);
}
