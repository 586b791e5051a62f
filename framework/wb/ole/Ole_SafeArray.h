// One-dimensional SAFEARRAY of automation values. An array of VT_BSTR owns
// its strings and an array of VT_VARIANT its variants: destroying the array
// frees them, copying the array copies them, and Get/PutElement hand out and
// take copies.
#ifndef OLE_SAFEARRAY_H
#define OLE_SAFEARRAY_H

#include "Ole_Types.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;      // always 1 here
    USHORT fFeatures;  // FADF_* bits
    ULONG cbElements;  // bytes of one element
    ULONG cLocks;      // outstanding SafeArrayLock / SafeArrayAccessData
    PVOID pvData;      // the elements
    SAFEARRAYBOUND rgsabound[1];
};

constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_VARIANT = 0x0800;

// Element types accepted: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT,
// VT_UINT, VT_I8, VT_UI8, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR,
// VT_BSTR, VT_VARIANT. Elements start zeroed. Null for another type, a
// dimension count other than 1, or no memory.
// The bytes of one element of type `vt` in an array (a string's pointer,
// a whole VARIANT); 0 for a type no array takes.
ULONG Ole_ElementSize(VARTYPE vt);

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the elements and the array. DISP_E_ARRAYISLOCKED while locked; S_OK for null.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// A deep copy into *ppsaOut (null for a null array).
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// nDim is 1-based; DISP_E_BADINDEX for another dimension.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);

HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);  // E_UNEXPECTED when not locked
// Locks the array and gives the element block.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

// rgIndices points at one index. GetElement copies the element into pv (a new
// BSTR or VARIANT copy for those types: the caller frees it); PutElement
// copies pv into the element (a BSTR element takes a copy of the BSTR that pv
// is, a VARIANT element a copy of the VARIANT pv points at) and frees the old
// one. DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);

#endif
