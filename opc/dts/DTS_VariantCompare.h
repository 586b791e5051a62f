// DTS_VariantEqual: whether two values count as equal for the data tree: a
// control tag compares its value with its reference, a property tag its
// value with its carrier's property.
#ifndef DTS_VARIANTCOMPARE_H
#define DTS_VARIANTCOMPARE_H

#include "Ole.h"

// The same object, or the same type and the same data: numbers by their
// width (8, 16, 32 bits; floats and doubles compare as numbers), texts by
// their bytes (a missing text is empty), interface pointers by address;
// empty and null values are equal; arrays and references never are; any
// other type by all bytes of the VARIANT.
bool DTS_VariantEqual(const VARIANT& a, const VARIANT& b);

#endif
