// GUID, IID, CLSID: 128-bit identifiers with equality and their registry text
// form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex, 38 characters).
#ifndef OLE_GUID_H
#define OLE_GUID_H

#include "Ole_Types.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

typedef GUID IID;
typedef GUID CLSID;
typedef GUID CATID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

bool IsEqualGUID(REFGUID a, REFGUID b);
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
bool operator==(const GUID& a, const GUID& b);
bool operator!=(const GUID& a, const GUID& b);
// Byte-wise order, so GUIDs can key ordered containers.
bool operator<(const GUID& a, const GUID& b);

// Writes the braced text and a terminating zero into `text` (at least 39
// characters). Returns the characters written including the zero, or 0 when
// the buffer is too small or null.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int maxChars);

// The braced text in task memory (CoTaskMemAlloc); the caller frees it.
// E_POINTER for a null out pointer, E_OUTOFMEMORY when the allocation fails.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);

// Parses the braced text (hex digits in either case). CO_E_CLASSSTRING when
// the text is not of that form; E_INVALIDARG for a null argument.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

#endif
