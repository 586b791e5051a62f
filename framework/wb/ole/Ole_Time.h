// Time values: FILETIME (100 ns ticks since 1601-01-01 UTC), SYSTEMTIME
// (calendar fields), DATE (see Ole_Types.h), the conversions between them,
// local time and the time-zone bias. Local time follows the C library (TZ).
#ifndef OLE_TIME_H
#define OLE_TIME_H

#include "Ole_Types.h"

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8, "FILETIME is 8 bytes");

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1..12
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;        // 1..31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Windows-style bias in minutes: UTC = local time + bias (Central Europe: -60).
struct TIME_ZONE_INFORMATION {
    LONG Bias;  // standard-time bias
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;  // not filled: the C library keeps the rules
    LONG StandardBias;        // 0
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;  // not filled
    LONG DaylightBias;        // extra bias in daylight-saving time (usually -60), 0 without
};

constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;
constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;    // the zone has no daylight-saving time
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;   // standard time now
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;   // daylight-saving time now

// The FILETIME as one 64-bit count and back.
ULONGLONG FileTimeToTicks(const FILETIME& ft);
FILETIME TicksToFileTime(ULONGLONG ticks);

// Calendar conversions; FALSE (0) for fields out of range (year 1601..30827)
// or a FILETIME beyond that range. wDayOfWeek is ignored on input and set on output.
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);

// DATE <-> calendar fields, milliseconds kept (rounded to the nearest
// millisecond). Valid years 100..9999; FALSE outside.
INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* st);
INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date);

// UTC <-> local time with the offset in force at that instant.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

// The current time.
void GetSystemTimeAsFileTime(FILETIME* ft);  // UTC
void GetSystemTime(SYSTEMTIME* st);          // UTC
void GetLocalTime(SYSTEMTIME* st);           // local

// The machine's time zone; returns one of the TIME_ZONE_ID_* values.
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* tzi);
// The bias now, daylight-saving time included (UTC = local + bias), in minutes.
LONG GetCurrentTimeZoneBias();

#endif
