// Test helpers: variants built from plain values, and their comparison.
#ifndef OLE_TEST_VALUES_H
#define OLE_TEST_VALUES_H

#include "wb/ole/Ole.h"

#include <cstring>
#include <ostream>
#include <string>

// A plain description of a variant value; MakeVariant turns it into a VARIANT
// whose unused bytes are zero.
struct Val {
    // A default Val describes an empty variant. The tag decides which of the three fields below
    // counts, and MakeVariant ignores the others.
    VARTYPE vt = VT_EMPTY;
    // Carries integers, booleans, error codes and VT_CY amounts. A VT_CY amount is a count of
    // ten-thousandths, so 12.5 is stored as 125000.
    LONGLONG i = 0;
    double d = 0.0;
    std::u16string s;

    static Val Of(VARTYPE vt, LONGLONG i = 0, double d = 0.0, std::u16string s = {})
    {
        Val v;
        v.vt = vt;
        v.i = i;
        v.d = d;
        v.s = std::move(s);
        return v;
    }

    static Val Empty() { return Of(VT_EMPTY); }
    static Val Null() { return Of(VT_NULL); }
    static Val Error(SCODE code) { return Of(VT_ERROR, code); }
    static Val Int(VARTYPE vt, LONGLONG v) { return Of(vt, v); }
    static Val I1(LONGLONG v) { return Of(VT_I1, v); }
    static Val UI1(LONGLONG v) { return Of(VT_UI1, v); }
    static Val I2(LONGLONG v) { return Of(VT_I2, v); }
    static Val UI2(LONGLONG v) { return Of(VT_UI2, v); }
    static Val I4(LONGLONG v) { return Of(VT_I4, v); }
    static Val UI4(LONGLONG v) { return Of(VT_UI4, v); }
    static Val I8(LONGLONG v) { return Of(VT_I8, v); }
    // Values above the signed range are kept as their bit pattern. The largest one becomes -1
    // here, and MakeVariant writes the same 64 bits back through llVal.
    static Val UI8(ULONGLONG v) { return Of(VT_UI8, static_cast<LONGLONG>(v)); }
    static Val Cy(LONGLONG scaled) { return Of(VT_CY, scaled); }
    // VARIANT_TRUE is -1, not 1, so a true value has all 16 bits set.
    static Val Bool(bool b) { return Of(VT_BOOL, b ? VARIANT_TRUE : VARIANT_FALSE); }
    static Val R4(float v) { return Of(VT_R4, 0, v); }
    static Val R8(double v) { return Of(VT_R8, 0, v); }
    static Val Date(double v) { return Of(VT_DATE, 0, v); }
    static Val Str(std::u16string text) { return Of(VT_BSTR, 0, 0.0, std::move(text)); }
};

// The caller clears the result.
inline VARIANT MakeVariant(const Val& val)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = val.vt;
    switch (val.vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(val.i); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(val.i); break;
    case VT_I2: v.iVal = static_cast<SHORT>(val.i); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(val.i); break;
    case VT_BOOL: v.boolVal = static_cast<VARIANT_BOOL>(val.i); break;
    case VT_I4: v.lVal = static_cast<LONG>(val.i); break;
    case VT_INT: v.intVal = static_cast<INT>(val.i); break;
    case VT_ERROR: v.scode = static_cast<SCODE>(val.i); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(val.i); break;
    case VT_UINT: v.uintVal = static_cast<UINT>(val.i); break;
    // These three types fill the same eight bytes, so one assignment serves signed, unsigned and
    // scaled values alike.
    case VT_I8:
    case VT_UI8:
    case VT_CY: v.llVal = val.i; break;
    case VT_R4: v.fltVal = static_cast<float>(val.d); break;
    case VT_R8: v.dblVal = val.d; break;
    case VT_DATE: v.date = val.d; break;
    // The length is passed explicitly, so a null character inside the text would not cut it short.
    // This is the one case that allocates, and the reason the result must be cleared.
    case VT_BSTR: v.bstrVal = SysAllocStringLen(val.s.data(), static_cast<UINT>(val.s.size())); break;
    // VT_EMPTY, VT_NULL and codes without a case get their tag only. Val::Int(99, 5) therefore
    // yields tag 99 and drops the 5.
    default: break;
    }
    return v;
}

inline std::u16string TextOf(BSTR b)
{
    // The length comes from the BSTR itself, and SysStringLen gives 0 for null. Null and empty
    // strings thus read the same, and SameVariant treats them as equal.
    return std::u16string(b == nullptr ? u"" : b, SysStringLen(b));
}

inline std::string Narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s) {
        // Test messages stay plain ASCII. A character outside the basic plane takes two units and
        // shows as two question marks.
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// Equal values; for types other than VT_BSTR all 16 bytes must agree, since
// some callers compare variants byte by byte.
inline bool SameVariant(const VARIANT& a, const VARIANT& b)
{
    if (a.vt != b.vt) {
        return false;
    }
    if (a.vt == VT_BSTR) {
        // Two equal strings normally sit at different addresses, so the text is compared and not
        // the pointer.
        return TextOf(a.bstrVal) == TextOf(b.bstrVal);
    }
    // Reals are compared by their bits here: 0.0 and -0.0 differ, while two NaNs with the same
    // bits agree.
    return std::memcmp(&a, &b, sizeof(VARIANT)) == 0;
}

inline std::string Describe(const VARIANT& v)
{
    std::string out = "vt=" + std::to_string(v.vt) + " ";
    switch (v.vt) {
    case VT_BSTR: return out + "\"" + Narrow(TextOf(v.bstrVal)) + "\"";
    case VT_R4: return out + std::to_string(v.fltVal);
    case VT_R8:
    case VT_DATE: {
        char buffer[40];
        // Seventeen significant digits tell any two different doubles apart, so a mismatch in the
        // last bit is visible in the message. A date is read through dblVal because it is a double
        // as well.
        std::snprintf(buffer, sizeof buffer, "%.17g", v.dblVal);
        return out + buffer;
    }
    default: return out + "bits=" + std::to_string(v.llVal);
    }
}

#endif
