// Basic automation types: the fixed-width integer names, characters and
// strings of OLE text (UTF-16 in char16_t, since wchar_t is 32-bit here),
// VARTYPE, VARIANT_BOOL, DATE, SCODE/HRESULT and LCID.
#ifndef OLE_TYPES_H
#define OLE_TYPES_H

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef char CHAR;
typedef float FLOAT;
typedef double DOUBLE;
typedef int32_t BOOL;
// Some C libraries define these as macros; theirs then serve.
#ifndef TRUE
constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
constexpr BOOL FALSE = 0;
#endif
typedef void* PVOID;
typedef void* LPVOID;

// OLE text: UTF-16 code units.
typedef char16_t OLECHAR;
typedef char16_t WCHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

// A BSTR points behind a 32-bit byte-length prefix at zero-terminated UTF-16
// text (see Ole_Bstr.h). A null BSTR counts as the empty string.
typedef OLECHAR* BSTR;

typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef int32_t SCODE;
typedef int32_t HRESULT;
typedef uint32_t LCID;

// Days since 1899-12-30 00:00; the fraction is the time of day. For negative
// dates the fraction still counts forward from midnight (-1.25 is 1899-12-29 06:00).
typedef double DATE;

// Currency: a 64-bit integer scaled by 10000.
struct CY {
    LONGLONG int64;
};

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Locale identifiers. Every conversion in this layer uses the English (United
// States) rules whatever locale is passed (see Ole_Variant.h).
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_EN_US = 1033;

#endif
