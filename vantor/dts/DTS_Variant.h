// Value helpers of the data tree: whether two values count as equal (a
// control tag against its reference, a property tag against its carrier's
// property), a copy that records its failure, and the short text of a value
// in the debug dumps.
#ifndef DTS_VARIANT_H
#define DTS_VARIANT_H

#include "Ole.h"
#include "TOM_String.h"

// The same object, or the same type and the same data: numbers by their
// width (8, 16, 32 bits; floats and doubles compare as numbers), texts by
// their bytes (a missing text is empty), interface pointers by address;
// empty and null values are equal; arrays and references never are; any
// other type by all bytes of the VARIANT.
bool DTS_VariantEqual(const VARIANT& a, const VARIANT& b);

// dest := a copy of src, with what a reference (VT_BYREF) points to copied in
// place of the pointer, so that the copy lives on when the memory behind the
// reference is gone (note 1 in the source). A reference to a VARIANT gives a
// copy of that VARIANT; one that points to a reference again is
// DISP_E_TYPEMISMATCH, a null reference E_INVALIDARG. On failure dest is
// unchanged.
HRESULT DTS_CopyInd(VARIANT* dest, const VARIANT* src);

// dest := a copy of src as by DTS_CopyInd (what dest held is freed); a
// failed copy leaves VT_ERROR with the failure code. Nothing when dest is
// src.
void DTS_CopyOrError(VARIANT* dest, const VARIANT* src);

// "Invalid" for VT_EMPTY, the number for VT_I2, VT_I4, VT_BOOL, VT_UI1
// ("%d"), VT_R4 and VT_R8 ("%f"), "any" for every other type.
TOM_String DTS_DumpValueText(const VARIANT& value);

#endif
