// DTS_EnControlTag: a status tag of a Quern4 module ("Signature",
// "NoResponse", "CommError", "Ready"). It carries a reference value, the
// value that means the module is in order, and the error bits it owns in its
// pool's error word: every time its value is stored, the bits are cleared
// when the value counts as the reference and set otherwise. The pool's error
// word decides the quality of all tags of the module (DTS_EnPool).
//
// The tag's parent is always a pool (a DTS_Quern4Module). Callers hold the
// data-tree lock.
#ifndef DTS_ENCONTROLTAG_H
#define DTS_ENCONTROLTAG_H

#include "DTS_EnTag.h"

#include <cstdint>

class DTS_EnControlTag : public DTS_EnTag
{
public:
    // Reference VT_EMPTY, no error bits.
    DTS_EnControlTag(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    ~DTS_EnControlTag() override;

    // The text of DTS_EnTag, the reference and the error bits.
    TOM_String Dump() const override;
    // Stores the value as a tag does (items marked, timestamp kept), then
    // clears or sets the tag's bits in the pool's error word. Read responses
    // and the pool's quality refresh store through it.
    void PutValue(const VARIANT* value) override;

    // Whether `value` counts as the reference: a boolean is compared by
    // being zero with the low 16 bits of the reference, whatever the
    // reference's type (a VT_I4 1 matches VARIANT_TRUE); any other value by
    // DTS_VariantEqual.
    virtual bool IsReferenceValue(const VARIANT& value) const;

    // Set by the builder: a copy of the catalogue record's default value
    // (VT_ERROR with the failure code when the copy fails), and the record's
    // status mask.
    void SetReferenceValue(const VARIANT* value);
    const VARIANT& ReferenceValue() const { return iReferenceValue; }
    uint32_t ErrorCode() const { return iErrorCode; }
    void SetErrorCode(uint32_t errorCode) { iErrorCode = errorCode; }

private:
    VARIANT iReferenceValue;
    uint32_t iErrorCode;
};

#endif
