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
    return VariantOwnsNothing(vt) || vt == VT_BSTR;
}

HRESULT OleVariantClearOwned(VARIANTARG* v)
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

HRESULT OleVariantCopyOwned(VARIANTARG* dest, const VARIANTARG* src)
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
