// TOM_String: the string type of vantor and rilk. A QString that carries
// Latin-1 text and adds the programs' conventions: equality and search that
// ignore case, the numbered placeholders "@@1".."@@4", fixed number, date and
// address formats, a bounded printf-style formatter, and the conversions to
// and from UTF-16 buffers, task memory, BSTR and VARIANT. See note 1 at the
// end of TOM_String.cpp for what "through Latin-1" means.
#ifndef TOM_STRING_H
#define TOM_STRING_H

#include <QString>

#include <cstdint>

#include "Ole.h"

class TOM_String : public QString
{
public:
    // The only trimming mode: white space off both ends.
    static constexpr int TRIMM_ALL = 2;

    // Exit codes of the framework stop raised by a misuse of this type.
    static constexpr int kErrTrimmMode = 0x66A1;
    static constexpr int kErrFillWideNull = 0x66A2;
    static constexpr int kErrVariantInRilk = 0x66A3;
    static constexpr int kErrNumberBase = 0x66A4;

    TOM_String() = default;
    // NUL-terminated 8-bit text, read as Latin-1; null gives an empty string.
    TOM_String(const char* text);
    // NUL-terminated UTF-16 text, through Latin-1; null gives an empty string.
    TOM_String(const OLECHAR* text);
    // Adopts a QString's text as it is.
    explicit TOM_String(const QString& text) : QString(text) {}
    TOM_String(const TOM_String& other) = default;
    TOM_String(TOM_String&& other) noexcept = default;
    // Signed decimal.
    TOM_String(int32_t number);
    TOM_String(int16_t number);
    // Unsigned in `base` (2..36), lower-case digits, no prefix. Another base
    // stops the process.
    TOM_String(uint32_t number, int base = 10);
    TOM_String(uint16_t number, int base = 10);
    TOM_String(uint64_t number, int base = 10);
    // Format "g", precision 6.
    TOM_String(double number);
    // Not virtual: nothing derives from this type, and a table pointer would
    // add 8 bytes to every string that a node of the data tree holds.
    ~TOM_String();

    TOM_String& operator=(const TOM_String& other) = default;
    TOM_String& operator=(TOM_String&& other) noexcept = default;

    // Makes the string empty.
    void Clear();

    // True when both texts have the same length and agree character by
    // character with case ignored. There is no case-sensitive equality on
    // this type; compare the QString bases for that.
    bool operator==(const TOM_String& other) const;
    bool operator==(const char* other) const { return *this == TOM_String(other); }
    bool operator!=(const TOM_String& other) const { return !(*this == other); }
    bool operator!=(const char* other) const { return !(*this == other); }

    // Position of the first occurrence of `text` at or after `from`, case
    // ignored; -1 when there is none.
    int Find(const TOM_String& text, int from = 0) const;

    // Editing in place; each returns the string itself.
    // Removes `len` characters from `index`; nothing for a negative index or len <= 0.
    TOM_String& Remove(int index, int len);
    TOM_String& Lower();
    TOM_String& Upper();
    // White space off both ends (inner runs stay). `trimm` must be TRIMM_ALL.
    TOM_String& Trimm(int trimm);
    // Removes every occurrence of the Latin-1 character `c`.
    TOM_String& RemoveChar(char c);
    // Replaces every occurrence of one Latin-1 character by another.
    TOM_String& ReplaceChar(char from, char to);

    // At most `len` characters from `index`; empty for a negative index or len <= 0.
    TOM_String Mid(int index, int len) const;

    // Reads a decimal number from the start of the text as sscanf "%d"
    // does: leading white space, an optional sign, then digits; what
    // follows the digits is not read. False when no digit comes. A number
    // beyond the int range is clamped beyond it (never wraps), so a range
    // check after the call refuses it.
    bool ScanDecimal(long long& number) const;
    // The whole text as an unsigned decimal number: a non-empty run of
    // digits only (no sign, no blanks) that fits 32 bits.
    bool ParseUnsigned(uint32_t& number) const;

    // printf-style formatting, cut to the first kSprintfMax characters.
    static constexpr int kSprintfMax = 512;
    TOM_String& Sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The shared empty string, default of the omitted placeholder arguments.
    static const TOM_String& Empty();

    // `pattern` with every "@@1" replaced by a1, then every "@@2" by a2, then
    // "@@3" by a3, then "@@4" by a4. An omitted argument removes its placeholder.
    static TOM_String Arg(const TOM_String& pattern, const TOM_String& a1 = Empty(),
                          const TOM_String& a2 = Empty(), const TOM_String& a3 = Empty(),
                          const TOM_String& a4 = Empty());

    // "MM/DD/YYYY hh:mm:ss.mmm": the month comes first in the text.
    TOM_String& FormatDateTime(uint16_t day, uint16_t month, uint16_t year, uint16_t hour,
                               uint16_t minute, uint16_t second, uint16_t milliSecond);
    // A UTC file time shown in local time as FormatDateTime does.
    TOM_String& FormatFileTime(const FILETIME& fileTime);
    // Dotted decimal, most significant byte first.
    TOM_String& FormatNetAddr(uint32_t address);

    // Copies the UTF-16 text and a terminating NUL into `toFill_p`, which
    // holds at least length() + 1 characters. A null buffer stops the process.
    void FillWide(OLECHAR* toFill_p) const;
    // A NUL-terminated UTF-16 copy in task memory (CoTaskMemFree); null when
    // out of memory.
    LPOLESTR ToCoTaskMem() const;
    // A BSTR copy (SysFreeString); null when out of memory.
    BSTR ToBSTR() const;

    // VARIANT conversions, with locale 1033 so that number and date texts do
    // not depend on the machine. In rilk they stop the process.
    // Converts the text into `destination` as type `type`; true on success.
    bool ToVariant(VARTYPE type, VARIANT* destination) const;
    // Sets the text from `value`; "?" for what cannot be shown.
    TOM_String& FromVariant(const VARIANT& value);
    // Raw display of an integer value, unsigned at its own width in `base`,
    // zero-filled in front to `width` characters; "?" for other types.
    static TOM_String FromVariantValue(const VARIANT& value, int base, int width);

    // Parses the text in `base` into the value field of `value`, whose type
    // the caller has set and which stays as it is. With `isUnsigned` the
    // signed integer types are read as their unsigned partners. False for a
    // type that is no integer or text that is no number in range; the value
    // is then left unchanged.
    bool ToVariantValue(VARIANT* value, int base, bool isUnsigned) const;

private:
    // Replaces the text by its Latin-1 form.
    void MakeLatin1();

    friend TOM_String operator+(const TOM_String& left, const TOM_String& right);
};

TOM_String operator+(const TOM_String& left, const TOM_String& right);
TOM_String operator+(const TOM_String& left, const char* right);
TOM_String operator+(const char* left, const TOM_String& right);

#endif
