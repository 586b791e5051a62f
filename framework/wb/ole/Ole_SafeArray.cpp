// One-dimensional SAFEARRAY. The element type is kept in a hidden word in
// front of the public structure (as the original keeps it), so the public
// fields stay those that callers know.
#include "Ole_SafeArray.h"

#include "Ole_Bstr.h"
#include "Ole_Error.h"
#include "Ole_internal.h"
#include "Ole_Variant.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Creates, copies, reads, writes and destroys one-dimensional arrays whose header and element
// block are two separate heap allocations. SafeArrayCreate fixes the element size and the
// ownership flags, and the later functions branch on those flags: strings, variants, or plain
// bytes moved with memcpy. Element access goes through a bounds check that turns an index into an
// address. Lock and access calls share one counter, which must be back at zero before
// SafeArrayDestroy will release anything. The hidden type word sits before the pointer callers
// hold, so that pointer must come from SafeArrayCreate.
struct ArrayBlock {
    VARTYPE vt;
    SAFEARRAY sa;
};

ArrayBlock* BlockOf(SAFEARRAY* psa)
{
    // offsetof is used rather than the size of vt because padding aligns the SAFEARRAY, making the
    // gap wider than the two bytes of vt.
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(psa) - offsetof(ArrayBlock, sa));
}

// The switch doubles as the list of accepted types: 0 means "not an element type" to
// SafeArrayCreate and OleIsArrayElementType. A type added here without an ownership flag is copied
// and freed as plain bytes.
ULONG ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
        return 8;
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

// Frees what the elements own (strings, variants) and zeroes them.
void ReleaseElements(SAFEARRAY* psa)
{
    // The count comes from the bound, so elements never written are visited too; they are still
    // zero, that is null strings or VT_EMPTY variants.
    const ULONG n = psa->rgsabound[0].cElements;
    if (psa->fFeatures & FADF_BSTR) {
        auto* items = static_cast<BSTR*>(psa->pvData);
        for (ULONG i = 0; i < n; ++i) {
            SysFreeString(items[i]);
            items[i] = nullptr;
        }
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* items = static_cast<VARIANT*>(psa->pvData);
        for (ULONG i = 0; i < n; ++i) {
            VariantClear(&items[i]);
        }
    }
}

// The element address for an index, or null outside the bounds.
void* ElementAt(SAFEARRAY* psa, const LONG* rgIndices)
{
    // Widened to 64 bits because the difference of two LONGs can overflow. With lower bound -2,
    // five elements and index 1, the offset is 3, which for 4-byte elements is byte 12; index 3
    // gives offset 5 and is rejected.
    const LONGLONG offset = static_cast<LONGLONG>(rgIndices[0]) - psa->rgsabound[0].lLbound;
    if (offset < 0 || offset >= static_cast<LONGLONG>(psa->rgsabound[0].cElements)) {
        return nullptr;
    }
    return static_cast<char*>(psa->pvData) + offset * psa->cbElements;
}

} // namespace

ULONG Ole_ElementSize(VARTYPE vt) { return ElementSize(vt); }

bool OleIsArrayElementType(VARTYPE vt)
{
    return ElementSize(vt) != 0;
}

bool OleIsArrayType(VARTYPE vt)
{
    // Outside the type mask exactly the VT_ARRAY bit may be set: 0x2008 (array of VT_BSTR) passes,
    // while 0x0008 and the by-reference 0x6008 do not. A bare 0x2000 fails as well, since VT_EMPTY
    // has no element size.
    return (vt & ~VT_TYPEMASK) == VT_ARRAY && OleIsArrayElementType(vt & VT_TYPEMASK);
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds)
{
    const ULONG size = ElementSize(vt);
    if (cDims != 1 || bounds == nullptr || size == 0) {
        return nullptr;
    }
    // The braces zero the whole block, so the lock count starts at 0.
    auto* block = new (std::nothrow) ArrayBlock{};
    if (block == nullptr) {
        return nullptr;
    }
    block->vt = vt;
    SAFEARRAY* psa = &block->sa;
    psa->cDims = 1;
    // These bits decide ownership from here on and must agree with vt: VT_BSTR gives 0x0180,
    // VT_VARIANT 0x0880, any other type 0x0080.
    psa->fFeatures = FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : 0) | (vt == VT_VARIANT ? FADF_VARIANT : 0);
    psa->cbElements = size;
    psa->rgsabound[0] = bounds[0];
    // Zeroed elements are valid: null strings and VT_EMPTY variants.
    psa->pvData = std::calloc(bounds[0].cElements == 0 ? 1 : bounds[0].cElements, size);
    if (psa->pvData == nullptr) {
        delete block;
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    const SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (psa == nullptr) {
        return S_OK;
    }
    // Tested before anything is released, so a refused destroy leaves the array whole;
    // OleVariantClearOwned passes this error on and keeps its variant unchanged.
    if (psa->cLocks != 0) {
        return DISP_E_ARRAYISLOCKED;
    }
    ReleaseElements(psa);
    std::free(psa->pvData);
    delete BlockOf(psa);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (ppsaOut == nullptr) {
        return E_INVALIDARG;
    }
    *ppsaOut = nullptr;
    if (psa == nullptr) {
        return S_OK;
    }
    // The copy takes the same bounds, including the lower one, but starts unlocked even when the
    // source is locked.
    SAFEARRAY* copy = SafeArrayCreate(BlockOf(psa)->vt, 1, psa->rgsabound);
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    const ULONG n = psa->rgsabound[0].cElements;
    if (psa->fFeatures & FADF_BSTR) {
        auto* from = static_cast<BSTR*>(psa->pvData);
        auto* to = static_cast<BSTR*>(copy->pvData);
        for (ULONG i = 0; i < n; ++i) {
            // A null string stays null in the copy, so a null result means failure only when the
            // source was not null. Destroying the half-filled copy works because the slots not yet
            // reached are still zero.
            if (from[i] != nullptr && (to[i] = OleCopyBstr(from[i])) == nullptr) {
                SafeArrayDestroy(copy);
                return E_OUTOFMEMORY;
            }
        }
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* from = static_cast<VARIANT*>(psa->pvData);
        auto* to = static_cast<VARIANT*>(copy->pvData);
        for (ULONG i = 0; i < n; ++i) {
            // Unlike the string branch, VariantCopy turns a null VT_BSTR inside a variant into an
            // empty string.
            const HRESULT hr = VariantCopy(&to[i], &from[i]);
            if (FAILED(hr)) {
                SafeArrayDestroy(copy);
                return hr;
            }
        }
    } else {
        std::memcpy(copy->pvData, psa->pvData, static_cast<size_t>(n) * psa->cbElements);
    }
    *ppsaOut = copy;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa == nullptr ? 0 : psa->cDims;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa == nullptr ? 0 : psa->cbElements;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (psa == nullptr || pvt == nullptr) {
        return E_INVALIDARG;
    }
    *pvt = BlockOf(psa)->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (psa == nullptr || plLbound == nullptr) {
        return E_INVALIDARG;
    }
    if (nDim != 1) {
        return DISP_E_BADINDEX;
    }
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

// The bound is inclusive: lower bound 5 with 3 elements gives 7. An empty array gives one less
// than its lower bound, so 0 yields -1 and a loop from lower to upper runs zero times.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (psa == nullptr || plUbound == nullptr) {
        return E_INVALIDARG;
    }
    if (nDim != 1) {
        return DISP_E_BADINDEX;
    }
    *plUbound = static_cast<LONG>(static_cast<LONGLONG>(psa->rgsabound[0].lLbound) +
                                  psa->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    // Locks nest by counting. They hold off SafeArrayDestroy, but SafeArrayGetElement and
    // SafeArrayPutElement do not look at the counter.
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    // The counter is unsigned, so decrementing it at 0 would wrap to a huge value and the array
    // could then not be destroyed.
    if (psa->cLocks == 0) {
        return E_UNEXPECTED;
    }
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (psa == nullptr || ppvData == nullptr) {
        return E_INVALIDARG;
    }
    // Each successful call needs its own SafeArrayUnaccessData, which simply drops this lock.
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    return SafeArrayUnlock(psa);
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv)
{
    if (psa == nullptr || rgIndices == nullptr || pv == nullptr) {
        return E_INVALIDARG;
    }
    void* element = ElementAt(psa, rgIndices);
    if (element == nullptr) {
        return DISP_E_BADINDEX;
    }
    if (psa->fFeatures & FADF_BSTR) {
        const BSTR from = *static_cast<BSTR*>(element);
        const BSTR copy = OleCopyBstr(from);
        if (from != nullptr && copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(pv) = copy;
        return S_OK;
    }
    if (psa->fFeatures & FADF_VARIANT) {
        auto* out = static_cast<VARIANT*>(pv);
        // The caller's VARIANT may be uninitialised, and VariantCopy clears its target first, so
        // stray bytes could be taken for an owned pointer. A value the caller still holds there is
        // overwritten, not freed.
        VariantInit(out);
        return VariantCopy(out, static_cast<VARIANT*>(element));
    }
    std::memcpy(pv, element, psa->cbElements);
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv)
{
    if (psa == nullptr || rgIndices == nullptr) {
        return E_INVALIDARG;
    }
    void* element = ElementAt(psa, rgIndices);
    if (element == nullptr) {
        return DISP_E_BADINDEX;
    }
    if (psa->fFeatures & FADF_BSTR) {
        // pv is the BSTR itself; a null BSTR stores an empty element.
        const auto from = static_cast<BSTR>(pv);
        // Copied before the old string is freed, so running out of memory leaves the element as it
        // was, and passing the element's own string still works.
        const BSTR copy = OleCopyBstr(from);
        if (from != nullptr && copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        SysFreeString(*static_cast<BSTR*>(element));
        *static_cast<BSTR*>(element) = copy;
        return S_OK;
    }
    // Checked only after the string branch, where a null pv is a legitimate value.
    if (pv == nullptr) {
        return E_INVALIDARG;
    }
    if (psa->fFeatures & FADF_VARIANT) {
        // VariantCopy clears the element before duplicating, so if the duplication fails the old
        // value is gone and the element is VT_EMPTY.
        return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
    }
    std::memcpy(element, pv, psa->cbElements);
    return S_OK;
}
