// Value helpers: equality, copies, dump texts.
#include "DTS_Variant.h"

#include "Sys_Global.h"

#include <cstring>

// Compares two VARIANTs, copies one so that a failure turns into a value, and renders one as a
// short text. The functions share no state and need no order of calls. Comparing and rendering
// pick the union member by vt, so vt must match what the VARIANT really holds.
KO_INIT_GLOBAL_DATA

bool DTS_VariantEqual(const VARIANT& a, const VARIANT& b)
{
    if (&a == &b) {
        return true;
    }
    // Nothing is converted: 5 as VT_I2 and 5 as VT_I4 are unequal.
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
        // SysStringByteLen gives 0 for a null BSTR, so null equals an empty text and memcmp is not
        // reached with a null pointer.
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

void DTS_CopyOrError(VARIANT* dest, const VARIANT* src)
{
    // VariantCopy clears dest before it copies, so dest must already be an initialised VARIANT. On
    // failure the HRESULT itself becomes the value, marked by VT_ERROR.
    const HRESULT result = VariantCopy(dest, src);
    if (FAILED(result)) {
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
        // VARIANT_TRUE is -1, so a true VT_BOOL gives -1 here, not 1.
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
