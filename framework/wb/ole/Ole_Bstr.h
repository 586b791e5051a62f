// BSTR: length-prefixed, zero-terminated UTF-16 text. The pointer points at
// the first character; the 32-bit byte length is stored in the four bytes in
// front of it. A null BSTR counts as the empty string everywhere.
#ifndef OLE_BSTR_H
#define OLE_BSTR_H

#include "Ole_Types.h"

// A copy of the zero-terminated text; null for a null text or no memory.
BSTR SysAllocString(LPCOLESTR text);
// `length` characters copied from `text` (embedded zeros kept); a null text
// gives `length` zero characters. Null when memory is exhausted.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `length` bytes copied from `bytes` (null: zero bytes), followed by a zero character.
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
// Replaces *bstr by a copy of `text` (which may point into *bstr). FALSE on no memory
// (then *bstr is unchanged).
INT SysReAllocString(BSTR* bstr, LPCOLESTR text);
// The same with `length` characters; when `text` points into *bstr, characters
// beyond the end of *bstr are zero rather than read.
INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
// Frees the string; null is allowed.
void SysFreeString(BSTR bstr);
// Characters (byte length / 2); 0 for null.
UINT SysStringLen(BSTR bstr);
// Bytes without the terminating zero; 0 for null.
UINT SysStringByteLen(BSTR bstr);

#endif
