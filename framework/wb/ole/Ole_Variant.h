// VARIANT: a 16-byte tagged automation value, its VARTYPE codes, lifetime
// (VariantInit/Clear/Copy) and type conversion (VariantChangeType[Ex]).
#ifndef OLE_VARIANT_H
#define OLE_VARIANT_H

#include "Ole_Error.h"
#include "Ole_Types.h"

#include <cstring>

struct SAFEARRAY;
// Interface pointers may sit in a VARIANT; this layer never owns them.
class IUnknown;
struct IDispatch;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_TYPEMASK = 0x0FFF,
};

// The layout is fixed at 16 bytes: some code compares two VARIANTs byte by
// byte, so every function here keeps the reserved words and unused value
// bytes zero.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
    };
};
static_assert(sizeof(VARIANT) == 16, "VARIANT is 16 bytes");

typedef VARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;

// Flags of VariantChangeType(Ex).
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;      // bool <-> "True"/"False" instead of "-1"/"0"
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04; // no user locale overrides (always so here)
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// Makes the variant VT_EMPTY with all 16 bytes zero; it owned nothing before.
// A number, a date, a flag or an error code (and VT_EMPTY, VT_NULL): a
// value whose VARIANT owns nothing, so that copying or clearing it is
// copying or zeroing its bytes.
inline bool VariantOwnsNothing(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_ERROR:
    case VT_BOOL:
        return true;
    default:
        return false;
    }
}

// Makes the variant VT_EMPTY (all bytes zero); null is left alone.
inline void VariantInit(VARIANTARG* v)
{
    if (v != nullptr)
        std::memset(static_cast<void*>(v), 0, sizeof(VARIANT));
}

// The rest of VariantClear and VariantCopy: variants that own something,
// null pointers and types this layer does not know. The two calls below
// handle plain numbers, the values of nearly every update and read, where
// they are made, without a call into the library.
HRESULT OleVariantClearOwned(VARIANTARG* v);
HRESULT OleVariantCopyOwned(VARIANTARG* dest, const VARIANTARG* src);

// Frees what the variant owns (BSTR, SAFEARRAY) and makes it VT_EMPTY.
// DISP_E_BADVARTYPE (variant unchanged) for a type this layer does not know,
// and for VT_UNKNOWN/VT_DISPATCH, whose references it cannot release;
// E_INVALIDARG for null.
inline HRESULT VariantClear(VARIANTARG* v)
{
    if (v != nullptr && VariantOwnsNothing(v->vt)) {
        VariantInit(v);
        return S_OK;
    }
    return OleVariantClearOwned(v);
}
// Clears dest, then makes it a deep copy of src (strings and arrays copied;
// VT_BYREF copies the reference; a null VT_BSTR becomes an empty string, not
// null). dest == src does nothing. When dest cannot
// be cleared its result is returned and dest is unchanged; when the copy
// fails dest is VT_EMPTY and the result is E_OUTOFMEMORY or DISP_E_BADVARTYPE.
inline HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src)
{
    // A number over a number: nothing to free, nothing to duplicate.
    if (dest != nullptr && src != nullptr && VariantOwnsNothing(dest->vt) &&
        VariantOwnsNothing(src->vt)) {
        std::memmove(static_cast<void*>(dest), src, sizeof(VARIANT));
        return S_OK;
    }
    return OleVariantCopyOwned(dest, src);
}

// Converts src to type vt into dest (dest may equal src). On success dest
// was cleared and holds the new value; on failure dest is unchanged. Every
// locale converts by the English (United States) rules (LCID 1033): "." is
// the decimal point, "," groups thousands, dates are "M/D/YYYY h:mm:ss AM".
// Results: DISP_E_TYPEMISMATCH for a text that is no number/date or a pair of
// types that do not convert, DISP_E_OVERFLOW for a value out of the target's
// range, DISP_E_BADVARTYPE for an unknown type code, E_OUTOFMEMORY.
// The conversion rules are listed in note 1 of Ole_Convert.cpp.
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags,
                            VARTYPE vt);
// The same with the user's default locale (the same rules).
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt);
// VariantChangeTypeEx of a VT_BSTR that holds the `length` characters at
// `text` (null only when `length` is 0), without making that BSTR: the same
// result and the same value in `dest`.
HRESULT VariantChangeTextEx(VARIANTARG* dest, const OLECHAR* text, size_t length, LCID lcid,
                            USHORT flags, VARTYPE vt);

#endif
