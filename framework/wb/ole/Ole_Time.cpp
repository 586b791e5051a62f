// FILETIME, SYSTEMTIME and DATE conversions, local time and the time zone.
// Calendar arithmetic is proleptic Gregorian on day numbers (note 1); local
// time comes from the C library, so it follows TZ and the system's zone rules.
#include "Ole_Time.h"

#include "Ole_internal.h"

#include <cmath>
#include <ctime>

namespace {

constexpr LONGLONG kTicksPerMs = 10000;
constexpr LONGLONG kMsPerDay = 86400000;
constexpr LONGLONG kTicksPerSecond = 10000000;
constexpr LONGLONG kTicksPerDay = kMsPerDay * kTicksPerMs;
// Day numbers relative to 1970-01-01.
constexpr LONGLONG kDayFileTimeEpoch = -134774;  // 1601-01-01
constexpr LONGLONG kDayDateEpoch = -25569;       // 1899-12-30
constexpr LONGLONG kUnixEpochTicks = -kDayFileTimeEpoch * kTicksPerDay;
// FILETIMEs with the top bit set are rejected, as the system does.
constexpr ULONGLONG kMaxFileTimeTicks = 0x7FFFFFFFFFFFFFFFull;

LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

void CivilFromDays(LONGLONG z, LONGLONG& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<LONGLONG>(yoe) + era * 400 + (m <= 2);
}

unsigned DaysInMonth(LONGLONG y, unsigned m)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

bool ValidFields(const SYSTEMTIME& st, int minYear, int maxYear)
{
    return st.wYear >= minYear && st.wYear <= maxYear && st.wMonth >= 1 && st.wMonth <= 12 &&
           st.wDay >= 1 && st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 &&
           st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

// Fills st from a day number (since 1970) and the milliseconds of that day.
void FillFields(LONGLONG day, LONGLONG msOfDay, SYSTEMTIME* st)
{
    LONGLONG y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(day, y, m, d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>(((day % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    st->wHour = static_cast<WORD>(msOfDay / 3600000);
    st->wMinute = static_cast<WORD>(msOfDay / 60000 % 60);
    st->wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
    st->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
}

LONGLONG MsOfDay(const SYSTEMTIME& st)
{
    return ((st.wHour * 60LL + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
}

// Seconds east of UTC in force at the Unix time t; false when the C library
// cannot place t.
bool UtcOffsetAt(time_t t, long& offset, int* isDst = nullptr, const char** zone = nullptr)
{
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) {
        return false;
    }
    offset = local.tm_gmtoff;
    if (isDst != nullptr) {
        *isDst = local.tm_isdst;
    }
    if (zone != nullptr) {
        *zone = local.tm_zone;
    }
    return true;
}

time_t UnixSecondsOf(LONGLONG ticks)
{
    LONGLONG rel = ticks - kUnixEpochTicks;
    LONGLONG secs = rel / kTicksPerSecond;
    if (rel % kTicksPerSecond < 0) {
        --secs;
    }
    return static_cast<time_t>(secs);
}

// ticks + offsetSeconds; false when the result leaves 0 .. kMaxFileTimeTicks.
bool AddSeconds(LONGLONG ticks, long offsetSeconds, LONGLONG& out)
{
    return !__builtin_add_overflow(ticks, static_cast<LONGLONG>(offsetSeconds) * kTicksPerSecond, &out) &&
           out >= 0;
}

bool ShiftTicks(const FILETIME* in, FILETIME* out, long offsetSeconds)
{
    const ULONGLONG ticks = FileTimeToTicks(*in);
    LONGLONG shifted = 0;
    if (ticks > kMaxFileTimeTicks || !AddSeconds(static_cast<LONGLONG>(ticks), offsetSeconds, shifted)) {
        return false;
    }
    *out = TicksToFileTime(static_cast<ULONGLONG>(shifted));
    return true;
}

void CopyName(const char* zone, WCHAR* out)
{
    int i = 0;
    for (; zone != nullptr && zone[i] != 0 && i < 31; ++i) {
        out[i] = static_cast<WCHAR>(static_cast<unsigned char>(zone[i]));
    }
    out[i] = 0;
}

} // namespace

ULONGLONG FileTimeToTicks(const FILETIME& ft)
{
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME TicksToFileTime(ULONGLONG ticks)
{
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st)
{
    if (ft == nullptr || st == nullptr) {
        return 0;
    }
    const ULONGLONG ticks = FileTimeToTicks(*ft);
    if (ticks > kMaxFileTimeTicks) {
        return 0;
    }
    const LONGLONG day = static_cast<LONGLONG>(ticks / kTicksPerDay) + kDayFileTimeEpoch;
    FillFields(day, static_cast<LONGLONG>(ticks % kTicksPerDay) / kTicksPerMs, st);
    return 1;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft)
{
    if (st == nullptr || ft == nullptr || !ValidFields(*st, 1601, 30827)) {
        return 0;
    }
    const LONGLONG day = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kDayFileTimeEpoch;
    *ft = TicksToFileTime(static_cast<ULONGLONG>(day * kTicksPerDay + MsOfDay(*st) * kTicksPerMs));
    return 1;
}

INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* st)
{
    if (st == nullptr || !(date >= kOleMinDate && date < kOleEndDate)) {
        return 0;
    }
    LONGLONG day = static_cast<LONGLONG>(std::trunc(date));
    LONGLONG ms = std::llround(std::fabs(date - static_cast<double>(day)) * kMsPerDay);
    if (ms >= kMsPerDay) {  // rounded up to the next midnight
        ++day;
        ms = 0;
    }
    const LONGLONG unixDay = day + kDayDateEpoch;
    FillFields(unixDay, ms, st);
    if (st->wYear > 9999) {
        return 0;
    }
    return 1;
}

INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date)
{
    if (st == nullptr || date == nullptr || !ValidFields(*st, 100, 9999)) {
        return 0;
    }
    const LONGLONG day = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kDayDateEpoch;
    const double time = static_cast<double>(MsOfDay(*st)) / static_cast<double>(kMsPerDay);
    // Before 1899-12-30 the day counts down while the time still counts forward.
    *date = day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
    return 1;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local)
{
    if (utc == nullptr || local == nullptr || FileTimeToTicks(*utc) > kMaxFileTimeTicks) {
        return 0;
    }
    long offset = 0;
    if (!UtcOffsetAt(UnixSecondsOf(static_cast<LONGLONG>(FileTimeToTicks(*utc))), offset)) {
        return 0;
    }
    return ShiftTicks(utc, local, offset) ? 1 : 0;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc)
{
    if (local == nullptr || utc == nullptr) {
        return 0;
    }
    // Guess with the offset at the local reading taken as UTC, then correct
    // with the offset at the guessed instant.
    if (FileTimeToTicks(*local) > kMaxFileTimeTicks) {
        return 0;
    }
    const LONGLONG ticks = static_cast<LONGLONG>(FileTimeToTicks(*local));
    long offset = 0;
    LONGLONG guess = 0;
    if (!UtcOffsetAt(UnixSecondsOf(ticks), offset) || !AddSeconds(ticks, -offset, guess) ||
        !UtcOffsetAt(UnixSecondsOf(guess), offset)) {
        return 0;
    }
    return ShiftTicks(local, utc, -offset) ? 1 : 0;
}

void GetSystemTimeAsFileTime(FILETIME* ft)
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const LONGLONG ticks = kUnixEpochTicks + static_cast<LONGLONG>(now.tv_sec) * kTicksPerSecond +
                           now.tv_nsec / 100;
    *ft = TicksToFileTime(static_cast<ULONGLONG>(ticks));
}

void GetSystemTime(SYSTEMTIME* st)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    FileTimeToSystemTime(&now, st);
}

void GetLocalTime(SYSTEMTIME* st)
{
    FILETIME now, local;
    GetSystemTimeAsFileTime(&now);
    if (!FileTimeToLocalFileTime(&now, &local)) {
        local = now;
    }
    FileTimeToSystemTime(&local, st);
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* tzi)
{
    if (tzi == nullptr) {
        return TIME_ZONE_ID_INVALID;
    }
    *tzi = TIME_ZONE_INFORMATION{};
    // Standard and daylight offsets from mid-winter and mid-summer of this
    // year; whichever is marked daylight-saving is the daylight one.
    const time_t now = time(nullptr);
    struct tm nowTm {};
    if (localtime_r(&now, &nowTm) == nullptr) {
        return TIME_ZONE_ID_INVALID;
    }
    const LONGLONG year = nowTm.tm_year + 1900LL;
    const time_t jan = static_cast<time_t>(DaysFromCivil(year, 1, 15) * 86400);
    const time_t jul = static_cast<time_t>(DaysFromCivil(year, 7, 15) * 86400);
    long offJan = 0, offJul = 0;
    int dstJan = 0, dstJul = 0;
    const char* zoneJan = nullptr;
    const char* zoneJul = nullptr;
    if (!UtcOffsetAt(jan, offJan, &dstJan, &zoneJan) || !UtcOffsetAt(jul, offJul, &dstJul, &zoneJul)) {
        return TIME_ZONE_ID_INVALID;
    }
    const bool hasDst = (dstJan > 0) != (dstJul > 0);
    const bool janIsDst = hasDst && dstJan > 0;
    const long standard = janIsDst ? offJul : offJan;
    const long daylight = janIsDst ? offJan : offJul;
    tzi->Bias = static_cast<LONG>(-standard / 60);
    CopyName(janIsDst ? zoneJul : zoneJan, tzi->StandardName);
    if (!hasDst) {
        CopyName(zoneJan, tzi->DaylightName);
        return TIME_ZONE_ID_UNKNOWN;
    }
    tzi->DaylightBias = static_cast<LONG>(-(daylight - standard) / 60);
    CopyName(janIsDst ? zoneJan : zoneJul, tzi->DaylightName);
    return nowTm.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

LONG GetCurrentTimeZoneBias()
{
    long offset = 0;
    if (!UtcOffsetAt(time(nullptr), offset)) {
        return 0;
    }
    return static_cast<LONG>(-offset / 60);
}

// Note 1: day numbers count from 1970-01-01 with the proleptic Gregorian
// calendar (the well-known days-from-civil algorithm), valid for every year
// either type can hold. FILETIME counts from 1601-01-01 (day -134774), DATE
// from 1899-12-30 (day -25569). DATE conversions keep milliseconds where the
// original rounded to whole seconds: a timestamp shown as a DATE keeps its
// sub-second part.
