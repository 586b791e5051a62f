// Details shared by the sources of this library only.
#ifndef OLE_INTERNAL_H
#define OLE_INTERNAL_H

#include "Ole_Types.h"

// DATE range: 0100-01-01 .. 9999-12-31 23:59:59 (the end is 10000-01-01, excluded).
constexpr double kOleMinDate = -657434.0;
constexpr double kOleEndDate = 2958466.0;

// Element types a SAFEARRAY can hold (see SafeArrayCreate).
bool OleIsArrayElementType(VARTYPE vt);
// VT_ARRAY with such an element type and no other flag.
bool OleIsArrayType(VARTYPE vt);
// Value types a VARIANT holds by value and this layer copies and converts:
// VT_EMPTY, VT_NULL, the integers, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR,
// VT_ERROR, VT_BOOL.
bool OleIsValueType(VARTYPE vt);
// A copy of the BSTR at its byte length (embedded zeros and an odd byte
// length kept); null for a null BSTR and when memory is exhausted.
BSTR OleCopyBstr(BSTR bstr);

#endif
