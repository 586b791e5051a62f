// TOM_String: construction, comparison, editing, formatting and the
// conversions to and from OLE text and VARIANT values.
#include "TOM_String.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Sys_Assert.h"
#include "Sys_Program.h"

namespace {

// Locale and flags of every VARIANT conversion here: English (United States)
// number and date texts, "True"/"False" for booleans, no user overrides.
constexpr LCID kVariantLocale = LOCALE_EN_US;
constexpr unsigned short kVariantFlags = VARIANT_ALPHABOOL | VARIANT_NOUSEROVERRIDE;

// The text shown for a VARIANT that a conversion cannot render.
const char* const kNotShown = "?";

} // namespace

TOM_String::TOM_String(const char* text) : QString(text ? QString::fromLatin1(text) : QString()) {}

TOM_String::TOM_String(const OLECHAR* text)
    : QString(text ? QString::fromUtf16(text) : QString())
{
    MakeLatin1();
}

TOM_String::TOM_String(int32_t number) : QString(QString::number(number)) {}

TOM_String::TOM_String(int16_t number) : QString(QString::number(number)) {}

TOM_String::TOM_String(uint32_t number, int base) : TOM_String(static_cast<uint64_t>(number), base)
{
}

TOM_String::TOM_String(uint16_t number, int base) : TOM_String(static_cast<uint64_t>(number), base)
{
}

TOM_String::TOM_String(uint64_t number, int base)
{
    // Callers pass a base they chose; the digit conversion has no other
    // (and does not stop on one by itself).
    KO_ASSERT(base >= 2 && base <= 36, kErrNumberBase);
    QString::operator=(QString::number(static_cast<qulonglong>(number), base));
}

TOM_String::TOM_String(double number) : QString(QString::number(number, 'g', 6)) {}

TOM_String::~TOM_String() = default;

void TOM_String::Clear()
{
    clear();
}

const TOM_String& TOM_String::Empty()
{
    static const TOM_String empty;
    return empty;
}

// ---------------------------------------------------------------------------
// Latin-1 form (note 1)

void TOM_String::MakeLatin1()
{
    const QChar* chars = constData();
    const qsizetype length = size();
    qsizetype end = length;
    bool wide = false;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = chars[i].unicode();
        if (unit == 0) {
            end = i;
            break;
        }
        wide = wide || unit > 0xFF;
    }
    if (end < length) {
        truncate(end);
    }
    if (wide) {
        QChar* out = data();
        for (qsizetype i = 0; i < end; ++i) {
            if (out[i].unicode() > 0xFF) {
                out[i] = QLatin1Char('?');
            }
        }
    }
}

TOM_String operator+(const TOM_String& left, const TOM_String& right)
{
    TOM_String joined(left);
    joined.append(right);
    joined.MakeLatin1();
    return joined;
}

TOM_String operator+(const TOM_String& left, const char* right)
{
    return left + TOM_String(right);
}

TOM_String operator+(const char* left, const TOM_String& right)
{
    return TOM_String(left) + right;
}

// ---------------------------------------------------------------------------
// Comparison and search

bool TOM_String::operator==(const TOM_String& other) const
{
    return size() == other.size() && QString::compare(other, Qt::CaseInsensitive) == 0;
}

int TOM_String::Find(const TOM_String& text, int from) const
{
    // A negative start lies before the text, so the search covers all of it
    // (QString would count a negative start back from the end).
    return static_cast<int>(indexOf(text, from < 0 ? 0 : from, Qt::CaseInsensitive));
}

// ---------------------------------------------------------------------------
// Editing and extraction

TOM_String& TOM_String::Remove(int index, int len)
{
    if (index < 0 || len <= 0) {
        return *this;
    }
    remove(index, len);
    MakeLatin1();
    return *this;
}

TOM_String& TOM_String::Lower()
{
    QString::operator=(toLower());
    MakeLatin1();
    return *this;
}

TOM_String& TOM_String::Upper()
{
    QString::operator=(toUpper());
    MakeLatin1();
    return *this;
}

TOM_String& TOM_String::Trimm(int trimm)
{
    // Callers pass the one mode there is; anything else is a coding error.
    KO_ASSERT(trimm == TRIMM_ALL, kErrTrimmMode);
    QString::operator=(trimmed());
    MakeLatin1();
    return *this;
}

bool TOM_String::ScanDecimal(long long& number) const
{
    auto isBlank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    const QStringView text(*this);
    qsizetype pos = 0;
    while (pos < text.size() && isBlank(text[pos].unicode())) {
        ++pos;
    }
    const bool negative = pos < text.size() && text[pos] == u'-';
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) {
        ++pos;
    }
    if (pos >= text.size() || !isDigit(text[pos].unicode())) {
        return false;
    }
    long long value = 0;
    for (; pos < text.size() && isDigit(text[pos].unicode()); ++pos) {
        if (value <= std::numeric_limits<int>::max()) {
            value = value * 10 + (text[pos].unicode() - u'0');
        }
    }
    number = negative ? -value : value;
    return true;
}

bool TOM_String::ParseUnsigned(uint32_t& number) const
{
    if (isEmpty()) {
        return false;
    }
    uint64_t value = 0;
    for (const QChar c : *this) {
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c.unicode() - u'0');
        if (value > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
    }
    number = static_cast<uint32_t>(value);
    return true;
}

TOM_String& TOM_String::RemoveChar(char c)
{
    remove(QChar(QLatin1Char(c)));
    return *this;
}

TOM_String& TOM_String::ReplaceChar(char from, char to)
{
    replace(QChar(QLatin1Char(from)), QChar(QLatin1Char(to)));
    return *this;
}

TOM_String TOM_String::Mid(int index, int len) const
{
    if (index < 0 || len <= 0) {
        return TOM_String();
    }
    TOM_String part(mid(index, len));
    part.MakeLatin1();
    return part;
}

// ---------------------------------------------------------------------------
// Formatting

TOM_String& TOM_String::Sprintf(const char* format, ...)
{
    clear();
    if (format == nullptr) {
        return *this;
    }
    // One more than the limit, so that an overlong result is cut, not unterminated.
    char buffer[kSprintfMax + 1];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    buffer[kSprintfMax] = '\0';
    if (written >= 0) {
        QString::operator=(QString::fromLatin1(buffer));
    }
    return *this;
}

TOM_String TOM_String::Arg(const TOM_String& pattern, const TOM_String& a1, const TOM_String& a2,
                           const TOM_String& a3, const TOM_String& a4)
{
    // Each pass replaces one placeholder over the text of the pass before
    // (note 2), so an "@@2" brought in by a1 is replaced as well.
    TOM_String text(pattern);
    text.replace(QLatin1String("@@1"), a1, Qt::CaseSensitive);
    text.replace(QLatin1String("@@2"), a2, Qt::CaseSensitive);
    text.replace(QLatin1String("@@3"), a3, Qt::CaseSensitive);
    text.replace(QLatin1String("@@4"), a4, Qt::CaseSensitive);
    return text;
}

TOM_String& TOM_String::FormatDateTime(uint16_t day, uint16_t month, uint16_t year, uint16_t hour,
                                       uint16_t minute, uint16_t second, uint16_t milliSecond)
{
    return Sprintf("%02d/%02d/%04d %02d:%02d:%02d.%03d", month, day, year, hour, minute, second,
                   milliSecond);
}

TOM_String& TOM_String::FormatFileTime(const FILETIME& fileTime)
{
    FILETIME local{};
    SYSTEMTIME fields{};
    if (!FileTimeToLocalFileTime(&fileTime, &local) || !FileTimeToSystemTime(&local, &fields)) {
        // Beyond the calendar's range: there are no fields to show.
        QString::operator=(QString::fromLatin1(kNotShown));
        return *this;
    }
    return FormatDateTime(fields.wDay, fields.wMonth, fields.wYear, fields.wHour, fields.wMinute,
                          fields.wSecond, fields.wMilliseconds);
}

TOM_String& TOM_String::FormatNetAddr(uint32_t address)
{
    const auto byte = [address](int shift) { return static_cast<int>((address >> shift) & 0xFF); };
    return Sprintf("%01d.%01d.%01d.%01d", byte(24), byte(16), byte(8), byte(0));
}

// ---------------------------------------------------------------------------
// Conversions out

void TOM_String::FillWide(OLECHAR* toFill_p) const
{
    // The caller owns a buffer of length() + 1 characters.
    KO_ASSERT(toFill_p, kErrFillWideNull);
    std::memcpy(toFill_p, utf16(), static_cast<size_t>(size()) * sizeof(OLECHAR));
    toFill_p[size()] = 0;
}

LPOLESTR TOM_String::ToCoTaskMem() const
{
    auto* copy = static_cast<LPOLESTR>(
        CoTaskMemAlloc((static_cast<size_t>(size()) + 1) * sizeof(OLECHAR)));
    if (copy != nullptr) {
        FillWide(copy);
    }
    return copy;
}

BSTR TOM_String::ToBSTR() const
{
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(utf16()), static_cast<UINT>(size()));
}

// ---------------------------------------------------------------------------
// VARIANT conversions (vantor only, note 3)

bool TOM_String::ToVariant(VARTYPE type, VARIANT* destination) const
{
    KO_ASSERT(!KoIsRilk(), kErrVariantInRilk);
    if (destination == nullptr) {
        return false;
    }
    if (type != VT_BSTR) {
        // Read in place (note 4): a number, date or truth value is the text
        // before the first NUL, and a character beyond Latin-1 fails it as
        // its "?" would.
        // The texts are short: a plain walk finds the end sooner than the
        // library's search gets going.
        const auto* text = reinterpret_cast<const OLECHAR*>(utf16());
        const auto length = static_cast<size_t>(std::find(text, text + size(), u'\0') - text);
        return SUCCEEDED(VariantChangeTextEx(destination, text, length, kVariantLocale,
                                             kVariantFlags, type));
    }
    TOM_String latin1(*this);
    latin1.MakeLatin1();
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = latin1.ToBSTR();
    if (text.bstrVal == nullptr) {
        return false;
    }
    // Text to text: the new string itself is the result, not a copy of it.
    if (FAILED(VariantClear(destination))) {
        VariantClear(&text);
        return false;
    }
    *destination = text;
    return true;
}

namespace {

// The first two elements of a VT_ARRAY|VT_I4 value as "first :: second";
// "?" when there is no array or it holds fewer than two 32-bit elements.
TOM_String ArrayPairText(SAFEARRAY* array)
{
    LONG lower = 0;
    LONG first = 0;
    LONG second = 0;
    if (array == nullptr || SafeArrayGetElemsize(array) != sizeof(LONG) ||
        FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        lower == std::numeric_limits<LONG>::max()) {
        return TOM_String(kNotShown);
    }
    const LONG indices[2] = {lower, lower + 1};
    if (FAILED(SafeArrayGetElement(array, &indices[0], &first)) ||
        FAILED(SafeArrayGetElement(array, &indices[1], &second))) {
        return TOM_String(kNotShown);
    }
    return TOM_String::Arg("@@1 :: @@2", TOM_String(first), TOM_String(second));
}

} // namespace

TOM_String& TOM_String::FromVariant(const VARIANT& value)
{
    KO_ASSERT(!KoIsRilk(), kErrVariantInRilk);
    if (value.vt == (VT_ARRAY | VT_I4)) {
        *this = ArrayPairText(value.parray);
        return *this;
    }
    VARIANT text;
    VariantInit(&text);
    const HRESULT result =
        VariantChangeTypeEx(&text, &value, kVariantLocale, kVariantFlags, VT_BSTR);
    if (SUCCEEDED(result) && text.vt == VT_BSTR) {
        *this = TOM_String(static_cast<const OLECHAR*>(text.bstrVal));
    } else {
        *this = TOM_String(kNotShown);
    }
    VariantClear(&text);
    return *this;
}

TOM_String TOM_String::FromVariantValue(const VARIANT& value, int base, int width)
{
    KO_ASSERT(!KoIsRilk(), kErrVariantInRilk);
    TOM_String text;
    switch (value.vt) {
    case VT_I1:
    case VT_UI1:
        text = TOM_String(static_cast<uint32_t>(value.bVal), base);
        break;
    case VT_I2:
    case VT_UI2:
        text = TOM_String(static_cast<uint32_t>(value.uiVal), base);
        break;
    case VT_I4:
    case VT_UI4:
        text = TOM_String(static_cast<uint32_t>(value.ulVal), base);
        break;
    default:
        return TOM_String(kNotShown);
    }
    if (text.size() < width) {
        text.prepend(QString(width - text.size(), QLatin1Char('0')));
    }
    return text;
}

bool TOM_String::ToVariantValue(VARIANT* value, int base, bool isUnsigned) const
{
    if (value == nullptr) {
        return false;
    }
    VARTYPE type = value->vt;
    if (isUnsigned) {
        switch (type) {
        case VT_I2: type = VT_UI2; break;
        case VT_I4: type = VT_UI4; break;
        case VT_I1: type = VT_UI1; break;
        default: break;
        }
    }
    bool ok = false;
    switch (type) {
    case VT_I2: {
        const short number = toShort(&ok, base);
        if (ok) value->iVal = number;
        break;
    }
    case VT_I4: {
        const int number = toInt(&ok, base);
        if (ok) value->lVal = number;
        break;
    }
    case VT_UI2: {
        const ushort number = toUShort(&ok, base);
        if (ok) value->uiVal = number;
        break;
    }
    case VT_UI4: {
        const uint number = toUInt(&ok, base);
        if (ok) value->ulVal = number;
        break;
    }
    case VT_UI1: {
        const uint number = toUInt(&ok, base);
        ok = ok && number <= 0xFF;
        if (ok) value->bVal = static_cast<BYTE>(number);
        break;
    }
    case VT_I1: {
        const int number = toInt(&ok, base);
        ok = ok && number >= -128 && number <= 127;
        if (ok) value->cVal = static_cast<CHAR>(number);
        break;
    }
    default:
        break;
    }
    return ok;
}

// Note 1, the Latin-1 form. The type carries Latin-1 text: the operations
// that say so rebuild their result from its Latin-1 form, in which every
// character above U+00FF is "?" and the text ends at the first NUL. The
// conversion runs in place and copies nothing when the text already is
// Latin-1, which is the common case.
//
// Note 2, placeholders. "@@1".."@@4" are plain texts without any pattern
// character, so a literal, case-sensitive search finds exactly the matches a
// regular expression of the same text would, without compiling anything or
// sharing compiled state between threads. The replacement is literal too: a
// backslash or "@@" in an argument is never read as a reference. There are
// four placeholders; "@@10" is "@@1" followed by "0".
//
// Note 3, the rilk build. rilk has no use for VARIANT values; there
// ToVariant, FromVariant and FromVariantValue stop the process through the
// framework's assertion. One library serves both programs, so the check is
// made when called.
//
// Note 4, text to a value. The conversion reads the characters in place
// rather than a BSTR copy of the Latin-1 form: no number, date or truth
// value holds a character above U+007F other than the no-break space
// (U+00A0, a blank there), which Latin-1 keeps, so both readings agree on
// every text.
