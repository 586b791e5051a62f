// Value helpers: equality, copies, dump texts.
#include "DTS_Variant.h"

#include "Sys_Global.h"

#include <cstring>

KO_INIT_GLOBAL_DATA

bool DTS_VariantEqual(const VARIANT& a, const VARIANT& b)
{
    if (&a == &b) {
        return true;
    }
    if (a.vt != b.vt) {
        return false;
    }
    switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_I1:
    case VT_UI1:
        return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return a.uiVal == b.uiVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        return a.ulVal == b.ulVal;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return a.punkVal == b.punkVal; // the whole pointer
    case VT_R4:
        return a.fltVal == b.fltVal;
    case VT_R8:
    case VT_DATE:
        return a.dblVal == b.dblVal;
    case VT_BSTR: {
        const UINT length = SysStringByteLen(a.bstrVal);
        return length == SysStringByteLen(b.bstrVal) &&
               (length == 0 || std::memcmp(a.bstrVal, b.bstrVal, length) == 0);
    }
    default:
        if ((a.vt & (VT_ARRAY | VT_BYREF)) != 0) {
            return false;
        }
        return std::memcmp(&a, &b, sizeof(VARIANT)) == 0;
    }
}

HRESULT DTS_CopyInd(VARIANT* dest, const VARIANT* src)
{
    if ((src->vt & VT_BYREF) == 0) {
        return VariantCopy(dest, src);
    }
    if (src->byref == nullptr) {
        return E_INVALIDARG;
    }
    // A conversion to the referenced type reads through the reference and
    // copies what it finds (strings and arrays included).
    VARTYPE type = static_cast<VARTYPE>(src->vt & ~VT_BYREF);
    if (type == VT_VARIANT) {
        type = src->pvarVal->vt;
    }
    return VariantChangeTypeEx(dest, src, LOCALE_EN_US, 0, type);
}

void DTS_CopyOrError(VARIANT* dest, const VARIANT* src)
{
    if (dest == src) {
        return; // a value changed in place (DTS_EnTag's time arrays)
    }
    // A value that owns nothing in place of one that owns nothing (as every
    // number a controller sends) is its bytes: the generic copy would come
    // to the same.
    if (VariantOwnsNothing(src->vt) && VariantOwnsNothing(dest->vt)) {
        *dest = *src;
        return;
    }
    const HRESULT result = DTS_CopyInd(dest, src);
    if (FAILED(result)) {
        VariantClear(dest);
        VariantInit(dest);
        dest->vt = VT_ERROR;
        dest->scode = result;
    }
}

TOM_String DTS_DumpValueText(const VARIANT& value)
{
    TOM_String text;
    switch (value.vt) {
    case VT_EMPTY:
        text = "Invalid";
        break;
    case VT_I2:
    case VT_BOOL:
        text.Sprintf("%d", static_cast<int>(value.iVal));
        break;
    case VT_I4:
        text.Sprintf("%d", static_cast<int>(value.lVal));
        break;
    case VT_UI1:
        text.Sprintf("%d", static_cast<int>(value.bVal));
        break;
    case VT_R4:
        text.Sprintf("%f", static_cast<double>(value.fltVal));
        break;
    case VT_R8:
        text.Sprintf("%f", value.dblVal);
        break;
    default:
        text = "any";
        break;
    }
    return text;
}

// Notes
// 1. Clients may hand a value by reference (VT_BYREF): a pointer into their
//    own memory, valid only for the call. The tree keeps values long after
//    the call (and shows them in the window and to other clients), so it
//    keeps what the reference points to, never the pointer.
