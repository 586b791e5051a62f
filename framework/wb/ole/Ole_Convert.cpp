// VariantChangeType(Ex): conversions between the automation value types by
// the English (United States) rules. The rules are listed in note 1 at the
// end of the file.
#include "Ole_Variant.h"

#include "Ole_Bstr.h"
#include "Ole_Error.h"
#include "Ole_SafeArray.h"
#include "Ole_Time.h"
#include "Ole_internal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

namespace {

typedef __int128 Wide;

constexpr LONGLONG kCyScale = 10000;

// ---------------------------------------------------------------------------
// The source value, read once.

enum class Kind { Empty, Null, Error, Integer, Real, Currency, Text };

struct Source {
    Kind kind = Kind::Empty;
    VARTYPE vt = VT_EMPTY;
    Wide integer = 0;      // Kind::Integer (VT_BOOL as -1/0)
    double real = 0.0;     // Kind::Real (VT_R4, VT_R8, VT_DATE)
    LONGLONG currency = 0; // Kind::Currency, scaled by 10000
    const OLECHAR* text = nullptr;  // Kind::Text
    size_t length = 0;
};

Source Load(const VARIANT& v)
{
    Source s;
    s.vt = v.vt;
    switch (v.vt) {
    case VT_EMPTY: s.kind = Kind::Empty; break;
    case VT_NULL: s.kind = Kind::Null; break;
    case VT_ERROR: s.kind = Kind::Error; break;
    case VT_I1: s.kind = Kind::Integer; s.integer = static_cast<signed char>(v.cVal); break;
    case VT_UI1: s.kind = Kind::Integer; s.integer = v.bVal; break;
    case VT_I2: s.kind = Kind::Integer; s.integer = v.iVal; break;
    case VT_UI2: s.kind = Kind::Integer; s.integer = v.uiVal; break;
    case VT_I4: s.kind = Kind::Integer; s.integer = v.lVal; break;
    case VT_INT: s.kind = Kind::Integer; s.integer = v.intVal; break;
    case VT_UI4: s.kind = Kind::Integer; s.integer = v.ulVal; break;
    case VT_UINT: s.kind = Kind::Integer; s.integer = v.uintVal; break;
    case VT_I8: s.kind = Kind::Integer; s.integer = v.llVal; break;
    case VT_UI8: s.kind = Kind::Integer; s.integer = v.ullVal; break;
    case VT_BOOL: s.kind = Kind::Integer; s.integer = v.boolVal; break;
    case VT_R4: s.kind = Kind::Real; s.real = v.fltVal; break;
    case VT_R8: s.kind = Kind::Real; s.real = v.dblVal; break;
    case VT_DATE: s.kind = Kind::Real; s.real = v.date; break;
    case VT_CY: s.kind = Kind::Currency; s.currency = v.cyVal.int64; break;
    case VT_BSTR:
        s.kind = Kind::Text;
        s.text = v.bstrVal != nullptr ? v.bstrVal : u"";
        s.length = SysStringLen(v.bstrVal);
        break;
    default: break;
    }
    return s;
}

// A by-value view of a VT_BYREF variant (nothing is copied or owned).
HRESULT Dereference(const VARIANT& ref, VARIANT& view)
{
    VariantInit(&view);
    const VARTYPE vt = ref.vt & ~VT_BYREF;
    if (ref.byref == nullptr) {
        return E_INVALIDARG;
    }
    view.vt = vt;
    if (vt & VT_ARRAY) {
        view.parray = *ref.pparray;
        return S_OK;
    }
    switch (vt) {
    case VT_I1:
    case VT_UI1: view.bVal = *ref.pbVal; break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: view.iVal = *ref.piVal; break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4: std::memcpy(&view.lVal, ref.byref, 4); break;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY: std::memcpy(&view.llVal, ref.byref, 8); break;
    case VT_BSTR: view.bstrVal = *ref.pbstrVal; break;
    case VT_VARIANT: {
        const VARIANT* inner = ref.pvarVal;
        if (inner->vt & VT_BYREF) {
            return DISP_E_TYPEMISMATCH;  // one level of reference only
        }
        std::memcpy(static_cast<void*>(&view), inner, sizeof(VARIANT));
        break;
    }
    default: return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Decimal text: sign, digits and a power of ten (see note 2).

struct Decimal {
    bool negative = false;
    std::string digits;     // no leading zeros; empty for zero
    LONGLONG exponent = 0;  // value = digits * 10^exponent
};

bool IsBlank(OLECHAR c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == 0xA0;
}

// The text without leading and trailing blanks, as ASCII; false when it
// holds a character outside ASCII (no number or date can contain one).
bool Trimmed(const Source& s, std::string& out)
{
    size_t begin = 0, end = s.length;
    while (begin < end && IsBlank(s.text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(s.text[end - 1])) {
        --end;
    }
    out.clear();
    for (size_t i = begin; i < end; ++i) {
        if (s.text[i] == 0 || s.text[i] > 0x7F) {
            return false;
        }
        out.push_back(static_cast<char>(s.text[i]));
    }
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// [+|-] digits with optional "," thousands groups, optional "." fraction,
// optional exponent "e"/"E" [+|-] digits. At least one mantissa digit.
bool ParseDecimal(const std::string& text, Decimal& d)
{
    size_t i = 0;
    const size_t n = text.size();
    d = Decimal{};
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        d.negative = text[i] == '-';
        ++i;
    }
    std::string mantissa;
    size_t group = 0;  // digits since the last ","
    bool grouped = false, anyDigit = false;
    for (; i < n && (IsDigit(text[i]) || text[i] == ','); ++i) {
        if (text[i] == ',') {
            // First group 1..3 digits, every later group exactly 3.
            if (group == 0 || group > 3 || (grouped && group != 3)) {
                return false;
            }
            grouped = true;
            group = 0;
            continue;
        }
        mantissa.push_back(text[i]);
        ++group;
        anyDigit = true;
    }
    if (grouped && group != 3) {
        return false;
    }
    LONGLONG fractionDigits = 0;
    if (i < n && text[i] == '.') {
        for (++i; i < n && IsDigit(text[i]); ++i) {
            mantissa.push_back(text[i]);
            ++fractionDigits;
            anyDigit = true;
        }
    }
    if (!anyDigit) {
        return false;
    }
    LONGLONG exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negExp = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            negExp = text[i] == '-';
            ++i;
        }
        if (i == n || !IsDigit(text[i])) {
            return false;
        }
        for (; i < n && IsDigit(text[i]); ++i) {
            if (exponent < 100000000) {  // beyond that only the sign matters
                exponent = exponent * 10 + (text[i] - '0');
            }
        }
        if (negExp) {
            exponent = -exponent;
        }
    }
    if (i != n) {
        return false;
    }
    const size_t firstNonZero = mantissa.find_first_not_of('0');
    d.digits = firstNonZero == std::string::npos ? std::string() : mantissa.substr(firstNonZero);
    d.exponent = exponent - fractionDigits;
    return true;
}

// A number text of the common plain form: [+|-] digits [. digits], 1 to 19
// digits in all, no thousands groups and no exponent (note 5).
struct PlainDecimal {
    bool negative = false;
    uint64_t digits = 0;  // all digits read as one integer
    int fraction = 0;     // how many of them stand after the point
};

// Reads `s`, blanks around it allowed as Trimmed allows them, as a plain
// decimal; false for every other text, which ParseDecimal then judges.
bool ReadPlain(const Source& s, PlainDecimal& d)
{
    size_t begin = 0, end = s.length;
    while (begin < end && IsBlank(s.text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(s.text[end - 1])) {
        --end;
    }
    size_t i = begin;
    d = PlainDecimal{};
    if (i < end && (s.text[i] == u'+' || s.text[i] == u'-')) {
        d.negative = s.text[i] == u'-';
        ++i;
    }
    int count = 0;
    bool point = false;
    for (; i < end; ++i) {
        const OLECHAR c = s.text[i];
        if (c >= u'0' && c <= u'9') {
            if (++count > 19) {
                return false;
            }
            d.digits = d.digits * 10 + static_cast<uint64_t>(c - u'0');
            d.fraction += point ? 1 : 0;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return count > 0;
}

// Rounds digits * 10^(exponent + scale) to an integer, half to even.
// Overflow when the magnitude reaches 10^30.
HRESULT DecimalToInteger(const Decimal& d, int scale, Wide& out)
{
    out = 0;
    if (d.digits.empty()) {
        return S_OK;
    }
    const LONGLONG exponent = d.exponent + scale;
    const LONGLONG intLength = static_cast<LONGLONG>(d.digits.size()) + exponent;
    if (intLength > 30) {
        return DISP_E_OVERFLOW;
    }
    unsigned __int128 value = 0;
    for (LONGLONG k = 0; k < intLength; ++k) {
        const char c = k < static_cast<LONGLONG>(d.digits.size()) ? d.digits[k] : '0';
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // The first dropped digit and whether any later one is non-zero.
    int dropped = 0;
    bool rest = false;
    if (intLength >= 0 && intLength < static_cast<LONGLONG>(d.digits.size())) {
        dropped = d.digits[intLength] - '0';
        rest = d.digits.find_first_not_of('0', intLength + 1) != std::string::npos;
    } else if (intLength < 0) {
        rest = true;  // below one tenth, non-zero
    }
    if (dropped > 5 || (dropped == 5 && (rest || (value & 1) != 0))) {
        ++value;
    }
    out = d.negative ? -static_cast<Wide>(value) : static_cast<Wide>(value);
    return S_OK;
}

// The integers that a double holds exactly (up to 2^53) and the powers of
// ten that it holds exactly.
constexpr uint64_t kExactDigits = uint64_t{1} << 53;
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Nearest double (or float) of the decimal; overflow when it is too large.
template <typename Real>
HRESULT DecimalToReal(const Decimal& d, Real& out)
{
    if (d.digits.empty()) {
        out = d.negative ? -Real(0) : Real(0);
        return S_OK;
    }
    const std::string text = d.digits + "e" + std::to_string(d.exponent);
    Real value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        if (static_cast<LONGLONG>(d.digits.size()) + d.exponent > 0) {
            return DISP_E_OVERFLOW;
        }
        value = 0;  // too small: rounds to zero
    } else if (result.ec != std::errc() || std::isinf(value)) {
        return DISP_E_OVERFLOW;
    }
    out = d.negative ? -value : value;
    return S_OK;
}

bool EqualsNoCase(const std::string& text, const char* word)
{
    size_t i = 0;
    for (; word[i] != 0; ++i) {
        if (i >= text.size()) {
            return false;
        }
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        char w = word[i];
        if (w >= 'A' && w <= 'Z') {
            w = static_cast<char>(w - 'A' + 'a');
        }
        if (c != w) {
            return false;
        }
    }
    return i == text.size();
}

// ---------------------------------------------------------------------------
// Dates as text (see note 3).

// A run of digits as a number; false when there is none or it is too long.
bool ReadNumber(const std::string& t, size_t& i, int maxDigits, int& value, int* digits = nullptr)
{
    const size_t start = i;
    value = 0;
    while (i < t.size() && IsDigit(t[i]) && static_cast<int>(i - start) < maxDigits) {
        value = value * 10 + (t[i] - '0');
        ++i;
    }
    if (digits != nullptr) {
        *digits = static_cast<int>(i - start);
    }
    return i > start && (i == t.size() || !IsDigit(t[i]));
}

void SkipBlanks(const std::string& t, size_t& i)
{
    while (i < t.size() && t[i] == ' ') {
        ++i;
    }
}

bool ParseDatePart(const std::string& t, size_t& i, SYSTEMTIME& st)
{
    int a = 0, b = 0, c = 0, aDigits = 0, cDigits = 0;
    const size_t start = i;
    if (!ReadNumber(t, i, 4, a, &aDigits) || i >= t.size() || (t[i] != '/' && t[i] != '-')) {
        i = start;
        return false;
    }
    const char sep = t[i++];
    if (!ReadNumber(t, i, 2, b) || i >= t.size() || t[i] != sep) {
        return false;
    }
    ++i;
    if (!ReadNumber(t, i, 4, c, &cDigits)) {
        return false;
    }
    int year = 0, month = 0, day = 0;
    if (sep == '-') {  // Y-M-D
        if (aDigits != 4) {
            return false;
        }
        year = a, month = b, day = c;
    } else {  // M/D/Y; two-digit years 00..29 are 2000..2029, 30..99 are 1930..1999
        month = a, day = b, year = c;
        if (aDigits > 2) {
            return false;
        }
        if (cDigits <= 2) {
            year += year < 30 ? 2000 : 1900;
        } else if (cDigits == 3) {
            return false;
        }
    }
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    return true;
}

bool ParseTimePart(const std::string& t, size_t& i, SYSTEMTIME& st)
{
    int hour = 0, minute = 0, second = 0, ms = 0;
    if (!ReadNumber(t, i, 2, hour) || i >= t.size() || t[i] != ':') {
        return false;
    }
    ++i;
    if (!ReadNumber(t, i, 2, minute)) {
        return false;
    }
    if (i < t.size() && t[i] == ':') {
        ++i;
        if (!ReadNumber(t, i, 2, second)) {
            return false;
        }
        if (i < t.size() && t[i] == '.') {
            ++i;
            int scale = 100, digits = 0;
            for (; i < t.size() && IsDigit(t[i]); ++i, ++digits) {
                ms += (t[i] - '0') * scale;  // milliseconds; later digits are dropped
                scale /= 10;
            }
            if (digits == 0) {
                return false;
            }
        }
    }
    SkipBlanks(t, i);
    if (i < t.size()) {
        const std::string rest = t.substr(i);
        const bool am = EqualsNoCase(rest, "AM"), pm = EqualsNoCase(rest, "PM");
        if (!am && !pm) {
            return false;
        }
        if (hour < 1 || hour > 12) {
            return false;
        }
        hour = hour % 12 + (pm ? 12 : 0);
        i = t.size();
    }
    if (hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    st.wMilliseconds = static_cast<WORD>(ms);
    return true;
}

HRESULT TextToDate(const Source& s, DATE& out)
{
    std::string t;
    if (!Trimmed(s, t) || t.empty()) {
        return DISP_E_TYPEMISMATCH;
    }
    SYSTEMTIME st{};
    size_t i = 0;
    const bool hasDate = ParseDatePart(t, i, st);
    if (hasDate) {
        if (i < t.size() && (t[i] == 'T' || t[i] == 't') && st.wYear != 0 && t.find('-') != std::string::npos) {
            ++i;  // ISO form 2003-03-05T14:07:09
        } else {
            SkipBlanks(t, i);
        }
    } else {
        i = 0;
    }
    SYSTEMTIME time{};
    const bool hasTime = i < t.size() && ParseTimePart(t, i, time);
    if ((!hasDate && !hasTime) || i != t.size()) {
        return DISP_E_TYPEMISMATCH;
    }
    if (!hasDate) {
        // A time alone is a time on day 0.
        out = ((time.wHour * 60.0 + time.wMinute) * 60.0 + time.wSecond + time.wMilliseconds / 1000.0) / 86400.0;
        return S_OK;
    }
    st.wHour = time.wHour;
    st.wMinute = time.wMinute;
    st.wSecond = time.wSecond;
    st.wMilliseconds = time.wMilliseconds;
    if (st.wYear < 100 || st.wYear > 9999) {
        return st.wMonth >= 1 && st.wMonth <= 12 ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
    }
    return SystemTimeToVariantTime(&st, &out) ? S_OK : DISP_E_TYPEMISMATCH;
}

HRESULT DateToText(DATE date, std::string& out)
{
    if (!(date >= kOleMinDate && date < kOleEndDate)) {
        return DISP_E_OVERFLOW;
    }
    // Rounded to whole seconds first, so 23:59:59.6 becomes the next midnight.
    double day = std::trunc(date);
    LONGLONG seconds = std::llround(std::fabs(date - day) * 86400.0);
    if (seconds >= 86400) {
        day += 1;
        seconds = 0;
    }
    SYSTEMTIME st{};
    const double whole = day >= 0 ? day + seconds / 86400.0 : day - seconds / 86400.0;
    if (!VariantTimeToSystemTime(whole, &st)) {
        return DISP_E_OVERFLOW;
    }
    char buffer[48];
    out.clear();
    if (day != 0) {
        std::snprintf(buffer, sizeof buffer, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
        out = buffer;
    }
    if (day == 0 || seconds != 0) {
        const unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        std::snprintf(buffer, sizeof buffer, "%u:%02u:%02u %s", hour12, st.wMinute, st.wSecond,
                      st.wHour < 12 ? "AM" : "PM");
        if (!out.empty()) {
            out += ' ';
        }
        out += buffer;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Numbers as text (see note 4).

// The value rounded to `precision` significant digits: the digits without
// trailing zeros and the power of ten of the first one (value = d.ddd * 10^e).
void RoundedDigits(double magnitude, int precision, std::string& digits, int& exponent)
{
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, precision - 1);
    const std::string text(buffer, result.ptr);  // "d.ddde+XX"
    const size_t e = text.find('e');
    digits.clear();
    for (size_t i = 0; i < e; ++i) {
        if (IsDigit(text[i])) {
            digits.push_back(text[i]);
        }
    }
    digits.erase(digits.find_last_not_of('0') + 1);
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
}

std::string RealToText(double value, int precision)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Infinity" : "Infinity";
    }
    if (value == 0) {
        return "0";  // also for -0
    }
    std::string digits;
    int exponent = 0;
    RoundedDigits(std::fabs(value), precision, digits, exponent);
    const int count = static_cast<int>(digits.size());
    std::string text = value < 0 ? "-" : "";
    // Plain below 10^precision while every digit fits in `precision` places
    // after the point; the exponent form otherwise (note 4).
    if (exponent >= precision || count - exponent - 1 > precision) {
        text += digits[0];
        if (count > 1) {
            text += '.';
            text.append(digits, 1);
        }
        char power[16];
        std::snprintf(power, sizeof power, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return text + power;
    }
    if (exponent < 0) {
        text += "0.";
        text.append(static_cast<size_t>(-exponent - 1), '0');
        return text + digits;
    }
    const int integerDigits = exponent + 1;
    if (count <= integerDigits) {
        return text + digits + std::string(static_cast<size_t>(integerDigits - count), '0');
    }
    return text + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

std::string IntegerToText(Wide value)
{
    char buffer[48];
    const bool negative = value < 0;
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value) : value;
    char* p = buffer + sizeof buffer;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        *--p = '-';
    }
    return std::string(p, buffer + sizeof buffer);
}

std::string CurrencyToText(LONGLONG scaled)
{
    const Wide value = scaled;
    const bool negative = value < 0;
    const Wide magnitude = negative ? -value : value;
    std::string text = IntegerToText(magnitude / kCyScale);
    int fraction = static_cast<int>(magnitude % kCyScale);
    if (fraction != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%04d", fraction);
        std::string f = digits;
        f.erase(f.find_last_not_of('0') + 1);
        text += f;
    }
    return negative ? "-" + text : text;
}

HRESULT MakeText(const std::string& ascii, VARIANT& out)
{
    std::u16string wide(ascii.begin(), ascii.end());
    out.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (out.bstrVal == nullptr) {
        return E_OUTOFMEMORY;
    }
    out.vt = VT_BSTR;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Targets.

struct Range {
    Wide low;
    Wide high;
};

bool IntegerRange(VARTYPE vt, Range& r)
{
    switch (vt) {
    case VT_I1: r = {-128, 127}; return true;
    case VT_UI1: r = {0, 255}; return true;
    case VT_I2: r = {-32768, 32767}; return true;
    case VT_UI2: r = {0, 65535}; return true;
    case VT_I4:
    case VT_INT: r = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}; return true;
    case VT_UI4:
    case VT_UINT: r = {0, std::numeric_limits<uint32_t>::max()}; return true;
    case VT_I8: r = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}; return true;
    case VT_UI8: r = {0, std::numeric_limits<uint64_t>::max()}; return true;
    default: return false;
    }
}

void StoreInteger(VARTYPE vt, Wide value, VARIANT& out)
{
    out.vt = vt;
    switch (vt) {
    case VT_I1: out.cVal = static_cast<CHAR>(value); break;
    case VT_UI1: out.bVal = static_cast<BYTE>(value); break;
    case VT_I2: out.iVal = static_cast<SHORT>(value); break;
    case VT_UI2: out.uiVal = static_cast<USHORT>(value); break;
    case VT_I4: out.lVal = static_cast<LONG>(value); break;
    case VT_INT: out.intVal = static_cast<INT>(value); break;
    case VT_UI4: out.ulVal = static_cast<ULONG>(value); break;
    case VT_UINT: out.uintVal = static_cast<UINT>(value); break;
    case VT_I8: out.llVal = static_cast<LONGLONG>(value); break;
    case VT_UI8: out.ullVal = static_cast<ULONGLONG>(value); break;
    default: break;
    }
}

// Rounds a double half to even into a wide integer; false for NaN and
// magnitudes of 2^100 and more.
bool RoundReal(double value, Wide& out)
{
    // Explicit, so a changed floating-point rounding mode cannot alter it.
    double rounded = std::floor(value);
    const double rest = value - rounded;  // exact for |value| < 2^52, 0 above
    if (rest > 0.5 || (rest == 0.5 && std::fmod(rounded, 2.0) != 0.0)) {
        rounded += 1.0;
    }
    if (!(std::fabs(rounded) < 1267650600228229401496703205376.0)) {  // 2^100
        return false;
    }
    out = static_cast<Wide>(rounded);
    return true;
}

// Rounds value / 10000 half to even.
Wide CurrencyToInteger(LONGLONG scaled)
{
    Wide q = scaled / kCyScale;
    const Wide r = scaled % kCyScale;  // same sign as scaled
    const Wide twice = 2 * (r < 0 ? -r : r);
    if (twice > kCyScale || (twice == kCyScale && (q & 1) != 0)) {
        q += scaled < 0 ? -1 : 1;
    }
    return q;
}

// Number text times 10^scale, rounded to an integer (see DecimalToInteger).
HRESULT TextToInteger(const Source& s, int scale, Wide& out)
{
    PlainDecimal plain;
    if (ReadPlain(s, plain) && plain.fraction <= scale) {
        // Exact: nothing to round, and at most 19 + scale digits.
        Wide value = plain.digits;
        for (int k = plain.fraction; k < scale; ++k) {
            value *= 10;
        }
        out = plain.negative ? -value : value;
        return S_OK;
    }
    std::string text;
    Decimal d;
    if (!Trimmed(s, text) || !ParseDecimal(text, d)) {
        return DISP_E_TYPEMISMATCH;
    }
    return DecimalToInteger(d, scale, out);
}

// The byte size of an integer type of at most four bytes and whether it is
// signed; false for other types.
bool SmallInteger(VARTYPE vt, int& size, bool& isSigned)
{
    switch (vt) {
    case VT_I1: size = 1, isSigned = true; return true;
    case VT_UI1: size = 1, isSigned = false; return true;
    case VT_I2: size = 2, isSigned = true; return true;
    case VT_UI2: size = 2, isSigned = false; return true;
    case VT_I4:
    case VT_INT: size = 4, isSigned = true; return true;
    case VT_UI4:
    case VT_UINT: size = 4, isSigned = false; return true;
    default: return false;
    }
}

// Between a signed and an unsigned integer of the same size (up to four
// bytes) the bits are kept: -1 as VT_UI4 is 4294967295 and back (note 1).
bool KeepsTheBits(VARTYPE from, VARTYPE to)
{
    int fromSize = 0, toSize = 0;
    bool fromSigned = false, toSigned = false;
    return SmallInteger(from, fromSize, fromSigned) && SmallInteger(to, toSize, toSigned) && fromSize == toSize &&
           fromSigned != toSigned;
}

HRESULT ToInteger(const Source& s, VARTYPE vt, VARIANT& out)
{
    Range range{};
    IntegerRange(vt, range);
    Wide value = 0;
    switch (s.kind) {
    case Kind::Empty: break;
    case Kind::Integer:
        value = s.integer;
        if (s.vt == VT_BOOL && range.low == 0) {
            value &= range.high;  // VARIANT_TRUE is all bits set, at any width
        }
        if (KeepsTheBits(s.vt, vt)) {
            StoreInteger(vt, value, out);  // the store keeps the low bits
            return S_OK;
        }
        break;
    case Kind::Real:
        if (!RoundReal(s.real, value)) {
            return DISP_E_OVERFLOW;
        }
        break;
    case Kind::Currency: value = CurrencyToInteger(s.currency); break;
    case Kind::Text: {
        const HRESULT hr = TextToInteger(s, 0, value);
        if (FAILED(hr)) {
            return hr;
        }
        break;
    }
    default: return DISP_E_TYPEMISMATCH;
    }
    if (value < range.low || value > range.high) {
        return DISP_E_OVERFLOW;
    }
    StoreInteger(vt, value, out);
    return S_OK;
}

HRESULT ToCurrency(const Source& s, VARIANT& out)
{
    Wide value = 0;
    switch (s.kind) {
    case Kind::Empty: break;
    case Kind::Integer: value = s.integer * kCyScale; break;
    case Kind::Real:
        if (!RoundReal(s.real * kCyScale, value)) {
            return DISP_E_OVERFLOW;
        }
        break;
    case Kind::Text: {
        const HRESULT hr = TextToInteger(s, 4, value);
        if (FAILED(hr)) {
            return hr;
        }
        break;
    }
    default: return DISP_E_TYPEMISMATCH;
    }
    if (value < std::numeric_limits<int64_t>::min() || value > std::numeric_limits<int64_t>::max()) {
        return DISP_E_OVERFLOW;
    }
    out.vt = VT_CY;
    out.cyVal.int64 = static_cast<LONGLONG>(value);
    return S_OK;
}

HRESULT ToReal(const Source& s, VARTYPE vt, VARIANT& out)
{
    double value = 0.0;
    switch (s.kind) {
    case Kind::Empty: break;
    case Kind::Integer: value = static_cast<double>(s.integer); break;
    case Kind::Real: value = s.real; break;
    case Kind::Currency: value = static_cast<double>(s.currency) / kCyScale; break;
    case Kind::Text: {
        if (vt == VT_DATE) {
            const HRESULT hr = TextToDate(s, value);
            if (FAILED(hr)) {
                return hr;
            }
            break;
        }
        PlainDecimal plain;
        if (vt == VT_R8 && ReadPlain(s, plain) && plain.digits <= kExactDigits &&
            plain.fraction < static_cast<int>(std::size(kExactPowers))) {
            // Both exact doubles: the quotient is the nearest double, as the
            // full way gives it.
            value = static_cast<double>(plain.digits) / kExactPowers[plain.fraction];
            value = plain.negative ? -value : value;
            break;
        }
        std::string text;
        Decimal d;
        if (!Trimmed(s, text) || !ParseDecimal(text, d)) {
            return DISP_E_TYPEMISMATCH;
        }
        if (vt == VT_R4) {
            float f = 0;
            const HRESULT hr = DecimalToReal(d, f);
            if (FAILED(hr)) {
                return hr;
            }
            out.vt = VT_R4;
            out.fltVal = f;
            return S_OK;
        }
        const HRESULT hr = DecimalToReal(d, value);
        if (FAILED(hr)) {
            return hr;
        }
        break;
    }
    default: return DISP_E_TYPEMISMATCH;
    }
    out.vt = vt;
    if (vt == VT_R4) {
        if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
            return DISP_E_OVERFLOW;
        }
        out.fltVal = static_cast<float>(value);
    } else if (vt == VT_DATE) {
        if (!(value >= kOleMinDate && value < kOleEndDate)) {
            return DISP_E_OVERFLOW;
        }
        out.date = value;
    } else {
        out.dblVal = value;
    }
    return S_OK;
}

HRESULT ToBool(const Source& s, VARIANT& out)
{
    bool value = false;
    switch (s.kind) {
    case Kind::Empty: break;
    case Kind::Integer: value = s.integer != 0; break;
    case Kind::Real: value = s.real != 0.0; break;  // NaN is true
    case Kind::Currency: value = s.currency != 0; break;
    case Kind::Text: {
        std::string text;
        Decimal d;
        if (!Trimmed(s, text)) {
            return DISP_E_TYPEMISMATCH;
        }
        if (EqualsNoCase(text, "True")) {
            value = true;
        } else if (EqualsNoCase(text, "False")) {
            value = false;
        } else if (ParseDecimal(text, d)) {
            value = !d.digits.empty();
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        break;
    }
    default: return DISP_E_TYPEMISMATCH;
    }
    out.vt = VT_BOOL;
    out.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ToText(const Source& s, USHORT flags, VARIANT& out)
{
    std::string text;
    switch (s.kind) {
    case Kind::Empty: break;
    case Kind::Integer:
        if (s.vt == VT_BOOL) {
            const bool alpha = (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) != 0;
            text = s.integer != 0 ? (alpha ? "True" : "-1") : (alpha ? "False" : "0");
        } else {
            text = IntegerToText(s.integer);
        }
        break;
    case Kind::Real:
        if (s.vt == VT_DATE) {
            const HRESULT hr = DateToText(s.real, text);
            if (FAILED(hr)) {
                return hr;
            }
        } else {
            text = RealToText(s.real, s.vt == VT_R4 ? 7 : 15);
        }
        break;
    case Kind::Currency: text = CurrencyToText(s.currency); break;
    default: return DISP_E_TYPEMISMATCH;
    }
    return MakeText(text, out);
}

// `s` as type `vt`, a value type other than its own.
HRESULT ConvertSource(const Source& s, VARTYPE vt, USHORT flags, VARIANT& out)
{
    if (s.kind == Kind::Text && vt != VT_EMPTY && vt != VT_BSTR && s.length > 4096) {
        return DISP_E_TYPEMISMATCH;  // no number or date is that long
    }
    switch (vt) {
    case VT_EMPTY: return S_OK;
    case VT_NULL:
        if (s.kind != Kind::Empty) {
            return DISP_E_TYPEMISMATCH;
        }
        out.vt = VT_NULL;
        return S_OK;
    case VT_ERROR:
        if (s.kind != Kind::Empty) {
            return DISP_E_TYPEMISMATCH;
        }
        out.vt = VT_ERROR;
        return S_OK;
    case VT_BOOL: return ToBool(s, out);
    case VT_R4:
    case VT_R8:
    case VT_DATE: return ToReal(s, vt, out);
    case VT_CY: return ToCurrency(s, out);
    case VT_BSTR: return ToText(s, flags, out);
    default: return ToInteger(s, vt, out);
    }
}

HRESULT Convert(const VARIANT& from, VARTYPE vt, USHORT flags, VARIANT& out)
{
    if (from.vt == vt) {
        return VariantCopy(&out, &from);
    }
    return ConvertSource(Load(from), vt, flags, out);
}

bool Converts(VARTYPE vt)
{
    return OleIsValueType(vt);
}

// Types that are valid but never convert (interfaces, arrays of elements).
bool KnownButNotConverted(VARTYPE vt)
{
    return OleIsArrayType(vt) || vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

// Puts `result` (owned) into `dest` in place of what it held; `result` is
// cleared when that fails.
HRESULT Replace(VARIANTARG* dest, VARIANT& result)
{
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) {
        VariantClear(&result);
        return cleared;
    }
    std::memcpy(static_cast<void*>(dest), &result, sizeof(VARIANT));
    return S_OK;
}

} // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags, VARTYPE vt)
{
    if (dest == nullptr || src == nullptr) {
        return E_INVALIDARG;
    }
    VARIANT view;
    if (src->vt & VT_BYREF) {
        const HRESULT hr = Dereference(*src, view);
        if (FAILED(hr)) {
            return hr;
        }
    } else {
        std::memcpy(static_cast<void*>(&view), src, sizeof(VARIANT));
    }
    const bool fromOk = Converts(view.vt) || KnownButNotConverted(view.vt);
    const bool toOk = Converts(vt) || KnownButNotConverted(vt);
    if (!fromOk || !toOk) {
        return DISP_E_BADVARTYPE;
    }
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = S_OK;
    if (view.vt == vt) {
        hr = VariantCopy(&result, &view);  // also arrays: the same type is a copy
    } else if (!Converts(view.vt) || !Converts(vt)) {
        hr = DISP_E_TYPEMISMATCH;
    } else {
        hr = Convert(view, vt, flags, result);
    }
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // The source is read completely; now dest (which may be src) can go.
    return Replace(dest, result);
}

HRESULT VariantChangeTextEx(VARIANTARG* dest, const OLECHAR* text, size_t length, LCID,
                            USHORT flags, VARTYPE vt)
{
    if (dest == nullptr || (text == nullptr && length != 0)) {
        return E_INVALIDARG;
    }
    if (!Converts(vt) && !KnownButNotConverted(vt)) {
        return DISP_E_BADVARTYPE;
    }
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = S_OK;
    if (vt == VT_BSTR) {
        result.bstrVal = length <= std::numeric_limits<UINT>::max()
                             ? SysAllocStringLen(text, static_cast<UINT>(length))
                             : nullptr;
        result.vt = VT_BSTR;
        hr = result.bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
    } else if (!Converts(vt)) {
        hr = DISP_E_TYPEMISMATCH;
    } else {
        Source s;
        s.kind = Kind::Text;
        s.vt = VT_BSTR;
        s.text = text != nullptr ? text : u"";
        s.length = length;
        hr = ConvertSource(s, vt, flags, result);
    }
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    return Replace(dest, result);
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt)
{
    return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}

// Note 1: the conversion rules.
// - Same type: a copy (strings and arrays copied). Target VT_EMPTY: always
//   succeeds and gives VT_EMPTY. VT_EMPTY converts to every value type as 0,
//   false, the empty text, date 0, VT_NULL or VT_ERROR 0.
// - VT_NULL and VT_ERROR carry no value: they convert to nothing but
//   VT_EMPTY (and themselves); anything else gives DISP_E_TYPEMISMATCH.
// - Integers (VT_I1 .. VT_UI8, VT_INT, VT_UINT), reals (VT_R4, VT_R8),
//   VT_DATE (its day count), VT_CY and VT_BOOL (VARIANT_TRUE is -1) convert
//   among each other. Reals round half to even to integers (2.5 -> 2,
//   3.5 -> 4, -2.5 -> -2); a value outside the target's range, NaN to an
//   integer, a double beyond the float range, or a date before 0100-01-01
//   or after 9999-12-31 gives DISP_E_OVERFLOW. To VT_BOOL every non-zero
//   value is VARIANT_TRUE. VT_BOOL to an unsigned type keeps all bits set
//   (VARIANT_TRUE to VT_UI1 is 255), as the system does.
// - A signed and an unsigned integer of the same size (VT_I1/VT_UI1,
//   VT_I2/VT_UI2, VT_I4 or VT_INT/VT_UI4 or VT_UINT) keep the bits in both
//   directions: -1 to VT_UI2 is 65535, 4294967295 to VT_I4 is -1, as the
//   system's VariantChangeType(Ex) does; clients without unsigned types
//   write unsigned tags this way, and the tag then judges the value. Other
//   sizes, VT_I8/VT_UI8 and text still check the target's range.
// - Text to number: blanks around the number are ignored; see note 2. Text
//   that is no number gives DISP_E_TYPEMISMATCH, a number out of range
//   DISP_E_OVERFLOW; integers round half to even from the exact decimal
//   value, not from a double. Text to VT_BOOL accepts "True" and "False" in
//   any case (with or without VARIANT_ALPHABOOL, as the system does) and
//   any number (non-zero is true). Text to VT_DATE: note 3.
// - Anything with a value to VT_BSTR: integers in decimal, reals and
//   dates as note 4 and note 3 say, VT_BOOL as "True"/"False" with
//   VARIANT_ALPHABOOL (or VARIANT_LOCALBOOL), else "-1"/"0".
// - Arrays (VT_ARRAY | element type) are copied by VariantCopy and freed by
//   VariantClear; converting one to another type, or a value to an array,
//   gives DISP_E_TYPEMISMATCH, as do interface pointers. VT_BYREF sources
//   are read through their reference. Unknown type codes give DISP_E_BADVARTYPE.
// - Every locale converts by the English (United States) rules: the system
//   passes 1033 everywhere it converts text.
//
// Note 2: number text is [+|-] digits [. digits] [e|E [+|-] digits], at least
// one digit. "," may group the integer digits in threes ("1,234,567"); a
// comma anywhere else ("1,5") is refused rather than dropped, so a number
// typed with a decimal comma is not read as a different value.
//
// Note 3: dates as text are "M/D/YYYY h:mm:ss AM" in the English (United
// States) form. A whole day gives the date alone, day 0 (1899-12-30) the time
// alone, both otherwise; seconds are rounded. Accepted as input: "M/D/YYYY"
// (two-digit years 00..29 are 2000..2029, 30..99 are 1930..1999) or
// "YYYY-MM-DD", optionally followed by a time "h:mm[:ss[.fff]]" with AM/PM
// (12-hour) or without (24-hour); a time alone gives day 0. An impossible
// date ("2/30/2003") gives DISP_E_TYPEMISMATCH.
//
// Note 4: reals as text show 15 significant digits for VT_R8 and 7 for
// VT_R4 (P below), as the system's default formatting does, so 0.1 + 0.2
// shows as "0.3" and not as the 17-digit round-trip form; trailing zeros are
// dropped. The value rounded to P digits is written plainly when it is below
// 10^P and all its digits fit in P places after the point, else in exponent
// form with at least two exponent digits:
//   VT_R8  5.6789e-5 -> "0.000056789"    1e-15 -> "0.000000000000001"
//          1e-16 -> "1E-16"   1.5e-15 -> "1.5E-15"   1/30 -> "3.33333333333333E-02"
//          999999999999999 -> "999999999999999"   1e15 -> "1E+15"
//   VT_R4  0.00005 -> "0.00005"   1e-7 -> "0.0000001"   1e-8 -> "1E-08"
//          1234567 -> "1234567"   12345678 -> "1.234568E+07"
// This is the rule of the system's number text, not the C "%G" one (which
// writes "5.6789E-05" and "0.0333333333333333"). Negative zero shows as "0".
//
// Note 5: the plain form. Most number texts are short plain decimals; they
// are read straight into an integer, without a copy of the text. An integer
// target takes them exactly; a VT_R8 target divides two exact doubles (at
// most 2^53 and a power of ten up to 10^22), and one IEEE division gives the
// nearest double, the same value the full way finds. Everything else (and
// VT_R4, where a double would round twice) goes the full way.
