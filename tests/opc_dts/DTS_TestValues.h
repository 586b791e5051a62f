// VARIANT helpers for the data-tree tests: an owning wrapper, makers of the
// value types the tags carry, and a readable text of a value.
#ifndef DTS_TESTVALUES_H
#define DTS_TESTVALUES_H

#include "Ole.h"
#include "TOM_String.h"

#include <initializer_list>
#include <string>

// Owns one VARIANT and clears it at the end of the scope.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

inline void SetI2(Var& var, SHORT value)
{
    VariantClear(&var.v);
    var.v.vt = VT_I2;
    var.v.iVal = value;
}

inline void SetI4(Var& var, LONG value)
{
    VariantClear(&var.v);
    var.v.vt = VT_I4;
    var.v.lVal = value;
}

inline void SetUI1(Var& var, BYTE value)
{
    VariantClear(&var.v);
    var.v.vt = VT_UI1;
    var.v.bVal = value;
}

inline void SetR8(Var& var, double value)
{
    VariantClear(&var.v);
    var.v.vt = VT_R8;
    var.v.dblVal = value;
}

inline void SetText(Var& var, const char* text)
{
    VariantClear(&var.v);
    var.v.vt = VT_BSTR;
    var.v.bstrVal = TOM_String(text).ToBSTR();
}

// VT_ARRAY|VT_I4 with the given elements; `withArray` false leaves the array out.
inline void SetI4Array(Var& var, std::initializer_list<LONG> elements, bool withArray = true)
{
    VariantClear(&var.v);
    var.v.vt = VT_ARRAY | VT_I4;
    var.v.parray = nullptr;
    if (!withArray) {
        return;
    }
    var.v.parray = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(elements.size()));
    LONG index = 0;
    for (LONG element : elements) {
        SafeArrayPutElement(var.v.parray, &index, &element);
        ++index;
    }
}

// The elements of a VT_ARRAY|VT_I4 value.
inline std::string ArrayText(const VARIANT& value)
{
    std::string text;
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(value.parray, 1, &lower);
    SafeArrayGetUBound(value.parray, 1, &upper);
    for (LONG index = lower; index <= upper; ++index) {
        LONG element = 0;
        SafeArrayGetElement(value.parray, &index, &element);
        text += (text.empty() ? "" : " ") + std::to_string(element);
    }
    return text;
}

// The value as the detail view shows it.
inline std::string Text(const VARIANT& value)
{
    TOM_String text;
    text.FromVariant(value);
    return text.toStdString();
}

#endif
