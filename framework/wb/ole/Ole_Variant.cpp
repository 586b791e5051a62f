// VARIANT lifetime: init, clear and deep copy.
#include "Ole_Variant.h"

#include "Ole_Bstr.h"
#include "Ole_Error.h"
#include "Ole_SafeArray.h"
#include "Ole_internal.h"

#include <cstring>

namespace {

// Types this layer can copy and clear: values, arrays of array element
// types, and references (which are never owned).
bool IsManagedType(VARTYPE vt)
{
    if (vt & VT_BYREF) {
        return true;
    }
    return OleIsArrayType(vt) || OleIsValueType(vt);
}

} // namespace

bool OleIsValueType(VARTYPE vt)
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
    case VT_BSTR:
    case VT_ERROR:
    case VT_BOOL:
        return true;
    default:
        return false;
    }
}

void VariantInit(VARIANTARG* v)
{
    if (v != nullptr) {
        std::memset(static_cast<void*>(v), 0, sizeof(VARIANT));
    }
}

HRESULT VariantClear(VARIANTARG* v)
{
    if (v == nullptr) {
        return E_INVALIDARG;
    }
    if (!IsManagedType(v->vt)) {
        return DISP_E_BADVARTYPE;
    }
    if ((v->vt & VT_BYREF) == 0) {
        if (v->vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayDestroy(v->parray);
            if (FAILED(hr)) {
                return hr;
            }
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src)
{
    if (dest == nullptr || src == nullptr) {
        return E_INVALIDARG;
    }
    if (dest == src) {
        return S_OK;
    }
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) {
        return cleared;
    }
    if (!IsManagedType(src->vt)) {
        return DISP_E_BADVARTYPE;
    }
    VARIANT copy;
    std::memcpy(static_cast<void*>(&copy), src, sizeof(VARIANT));
    if ((src->vt & VT_BYREF) == 0) {
        if (src->vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
            if (FAILED(hr)) {
                return hr;
            }
        } else if (src->vt == VT_BSTR) {
            // A null string is copied as an empty one, not as null.
            copy.bstrVal = src->bstrVal != nullptr ? OleCopyBstr(src->bstrVal) : SysAllocStringLen(nullptr, 0);
            if (copy.bstrVal == nullptr) {
                return E_OUTOFMEMORY;
            }
        }
    }
    std::memcpy(static_cast<void*>(dest), &copy, sizeof(VARIANT));
    return S_OK;
}
