// FILETIME, SYSTEMTIME and DATE conversions, local time and time-zone bias.
// Zones are given as POSIX TZ rules, so the tests need no time-zone files.
#include "OleTestValues.h"

#include "../support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// 2003-03-05 14:07:09.042 UTC, a Wednesday.
constexpr ULONGLONG kMarch5Ticks = 126913468290420000ull;

// Leaves wDayOfWeek at zero, which is Sunday. The conversions below still accept such fields for
// other weekdays, so the weekday plays no part as input.
SYSTEMTIME Fields(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0)
{
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

// Leaves out wDayOfWeek, because Fields never sets it. Tests that care about the weekday check it
// on its own.
bool SameFields(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

TEST(OleTime, FileTimeAndCalendarFieldsAgree)
{
    const FILETIME ft = TicksToFileTime(kMarch5Ticks);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_TRUE(SameFields(st, Fields(2003, 3, 5, 14, 7, 9, 42)));
    EXPECT_EQ(st.wDayOfWeek, 3) << "Wednesday";

    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
    EXPECT_EQ(FileTimeToTicks(back), kMarch5Ticks);

    // Zero ticks are the start of 1601, the earliest time a FILETIME can name.
    const FILETIME origin{0, 0};
    ASSERT_TRUE(FileTimeToSystemTime(&origin, &st));
    EXPECT_TRUE(SameFields(st, Fields(1601, 1, 1)));
    EXPECT_EQ(st.wDayOfWeek, 1) << "Monday";
}

TEST(OleTime, ImpossibleFieldsAndFileTimesAreRefused)
{
    FILETIME ft{};
    // Each entry breaks one limit: 2003 is no leap year, month 13, day 0, a year before 1601, hour
    // 24, minute 60 and millisecond 1000. None may be carried over into the next larger field.
    for (const SYSTEMTIME& bad : {Fields(2003, 2, 29), Fields(2003, 13, 1), Fields(2003, 1, 0), Fields(1600, 12, 31),
                                  Fields(2003, 1, 1, 24), Fields(2003, 1, 1, 0, 60), Fields(2003, 1, 1, 0, 0, 0, 1000)}) {
        EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    }
    // February 29 itself is allowed when the year has one, so the refusal above must come from the
    // year and not from the day alone.
    const SYSTEMTIME leap = Fields(2004, 2, 29);
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
    // With the top bit set, the 64-bit count would be negative when read as signed.
    const FILETIME topBit{0, 0x80000000u};
    SYSTEMTIME st{};
    EXPECT_FALSE(FileTimeToSystemTime(&topBit, &st));
}

struct DateCase {
    double date;
    SYSTEMTIME fields;
};

TEST(OleTime, DatesAndCalendarFieldsAgree)
{
    // A DATE counts days from 1899-12-30, with the time of day as the fraction. For -1.25 the
    // whole part -1 gives December 29, and the fraction 0.25 counts forward from midnight to
    // 06:00. The last two rows are the first and last days of the accepted range.
    const DateCase cases[] = {
        {0.0, Fields(1899, 12, 30)},
        {2.0, Fields(1900, 1, 1)},
        {37685.5, Fields(2003, 3, 5, 12)},
        {-1.25, Fields(1899, 12, 29, 6)},  // the day counts down, the time forward
        {-0.5, Fields(1899, 12, 30, 12)},
        {2958465.0, Fields(9999, 12, 31)},
        {-657434.0, Fields(100, 1, 1)},
    };
    for (const DateCase& c : cases) {
        SYSTEMTIME st{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &st)) << c.date;
        EXPECT_TRUE(SameFields(st, c.fields)) << c.date;
        // Starts at a value no case expects, so a call that reports success without writing a
        // result is noticed.
        DATE back = 99;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.fields, &back));
        // Both -0.5 and 0.5 mean noon on 1899-12-30. The fields cannot tell them apart, and the
        // way back gives the positive one.
        EXPECT_DOUBLE_EQ(back, c.date == -0.5 ? 0.5 : c.date) << "the sign of day 0 is lost";
    }
    SYSTEMTIME st{};
    // One day beyond either end of the range is refused: 2958465 is still 9999-12-31 and -657434
    // is still 0100-01-01.
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &st));
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &st));
    const SYSTEMTIME tooEarly = Fields(99, 12, 31);
    DATE d = 0;
    EXPECT_FALSE(SystemTimeToVariantTime(&tooEarly, &d));
}

TEST(OleTime, FileTimeSurvivesTheTripThroughDateToTheMillisecond)
{
    for (ULONGLONG ticks : {kMarch5Ticks, ULONGLONG(0x01D0000000000000ull), ULONGLONG(94354848000000000ull) /* 1900-01-01 */}) {
        // A tick is 100 ns, so 10000 ticks make one millisecond. SYSTEMTIME holds nothing finer,
        // and the exact comparison at the end needs the remainder cut off first.
        const FILETIME ft = TicksToFileTime(ticks - ticks % 10000);
        SYSTEMTIME st{};
        DATE date = 0;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
        SYSTEMTIME st2{};
        FILETIME back{};
        // A DATE is a double, so most times of day are stored slightly off. The way back has to
        // round to the nearest millisecond, since cutting off could land one too low.
        ASSERT_TRUE(VariantTimeToSystemTime(date, &st2));
        ASSERT_TRUE(SystemTimeToFileTime(&st2, &back));
        EXPECT_EQ(FileTimeToTicks(back), FileTimeToTicks(ft));
    }
}

TEST(OleTime, CurrentTimeIsTheSystemClock)
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // Ten million ticks make a second, and 11644473600 seconds lie between the starts of 1601 and
    // 1970. This brings the file time to the scale of time().
    const LONGLONG unixSeconds = static_cast<LONGLONG>(FileTimeToTicks(now) / 10000000) - 11644473600LL;
    // The two clocks are read one after the other, so a few seconds of difference are allowed.
    EXPECT_LE(std::llabs(unixSeconds - static_cast<LONGLONG>(time(nullptr))), 5);
    SYSTEMTIME st{};
    GetSystemTime(&st);
    EXPECT_GE(st.wYear, 2020);
}

// Runs each case under its own TZ and restores the previous one.
class OleLocalTime : public ::testing::Test {
protected:
    void Zone(const char* rule) { timeZone.Use(rule); }
    // Gives the offset of local time from UTC in minutes, positive to the east, and checks on the
    // way that the local time converts back to the same instant.
    static LONGLONG LocalMinusUtcMinutes(const SYSTEMTIME& utc)
    {
        FILETIME ft{}, local{}, back{};
        EXPECT_TRUE(SystemTimeToFileTime(&utc, &ft));
        EXPECT_TRUE(FileTimeToLocalFileTime(&ft, &local));
        EXPECT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(FileTimeToTicks(back), FileTimeToTicks(ft)) << "back to UTC";
        // The casts come before the subtraction, because west of UTC the difference is negative
        // and would wrap around if unsigned. One minute is 600000000 ticks.
        return (static_cast<LONGLONG>(FileTimeToTicks(local)) - static_cast<LONGLONG>(FileTimeToTicks(ft))) / 600000000;
    }

    ScopedTimeZone timeZone;
};

TEST_F(OleLocalTime, UsesTheOffsetInForceAtThatInstant)
{
    // POSIX offsets count westward, so CET-1 is one hour ahead of UTC. Daylight time begins on the
    // last Sunday of March at 02:00 local, which in 2003 is March 30 at 01:00 UTC; the last two
    // checks stand on either side of it.
    Zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(LocalMinusUtcMinutes(Fields(2003, 1, 15, 12)), 60);
    EXPECT_EQ(LocalMinusUtcMinutes(Fields(2003, 7, 15, 12)), 120);
    EXPECT_EQ(LocalMinusUtcMinutes(Fields(2003, 3, 30, 0, 59, 59)), 60) << "last second of standard time";
    EXPECT_EQ(LocalMinusUtcMinutes(Fields(2003, 3, 30, 1)), 120) << "first second of daylight time";
}

TEST_F(OleLocalTime, FileTimesThatLeaveTheRangeWhenShiftedAreRefused)
{
    struct EdgeCase {
        const char* rule;
        FILETIME time;
    };
    const EdgeCase cases[] = {
        {"JST-9", FILETIME{0xFFFFFFFFu, 0x7FFFFFFFu}},  // the last file time, moved east
        {"EST5", FILETIME{0u, 0u}},                     // the first file time, moved west
        {"JST-9", FILETIME{0u, 0x80000000u}},           // top bit set
        {"EST5", FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}},
    };
    for (const EdgeCase& c : cases) {
        Zone(c.rule);
        // A recognisable start value, 0x100000001 as ticks, shows that a refused conversion leaves
        // the output alone.
        FILETIME out{1u, 1u};
        EXPECT_FALSE(FileTimeToLocalFileTime(&c.time, &out)) << c.rule;
        EXPECT_EQ(FileTimeToTicks(out), 0x100000001u) << c.rule;
    }
    // Back to UTC, the same ends fail the other way round.
    Zone("EST5");
    // The direction is reversed here: EST5 adds five hours on the way to UTC and passes the last
    // file time, while JST-9 subtracts nine and falls below zero.
    FILETIME out{};
    const FILETIME last{0xFFFFFFFFu, 0x7FFFFFFFu};
    EXPECT_FALSE(LocalFileTimeToFileTime(&last, &out));
    const FILETIME topBit{0u, 0x80000000u};
    EXPECT_FALSE(LocalFileTimeToFileTime(&topBit, &out));
    Zone("JST-9");
    const FILETIME first{0u, 0u};
    EXPECT_FALSE(LocalFileTimeToFileTime(&first, &out));
}

TEST_F(OleLocalTime, BiasFollowsTheWindowsSign)
{
    struct ZoneCase {
        const char* rule;
        LONG bias;
        LONG daylightBias;
        bool hasDaylight;
        const char16_t* standardName;
    };
    // Bias is what must be added to local time to get UTC, so it has the same sign as the POSIX
    // offset: EST5 gives 300 and -5:30 gives -(5 * 60 + 30) = -330. DaylightBias is added on top
    // of it while daylight time is in force.
    const ZoneCase cases[] = {
        {"UTC0", 0, 0, false, u"UTC"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, true, u"CET"},
        {"EST5EDT,M3.2.0,M11.1.0", 300, -60, true, u"EST"},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, true, u"AEST"},  // daylight time in January
        {"<+0530>-5:30", -330, 0, false, u"+0530"},
    };
    for (const ZoneCase& c : cases) {
        Zone(c.rule);
        TIME_ZONE_INFORMATION tzi{};
        const DWORD id = GetTimeZoneInformation(&tzi);
        EXPECT_EQ(tzi.Bias, c.bias) << c.rule;
        EXPECT_EQ(tzi.DaylightBias, c.daylightBias) << c.rule;
        EXPECT_EQ(std::u16string(tzi.StandardName), c.standardName) << c.rule;
        if (c.hasDaylight) {
            // The result depends on the date of the run, so either id is accepted, but the current
            // bias must match it. For EST5EDT that is 300 in winter and 300 - 60 = 240 in summer.
            EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT) << c.rule;
            const LONG now = GetCurrentTimeZoneBias();
            EXPECT_EQ(now, id == TIME_ZONE_ID_DAYLIGHT ? c.bias + c.daylightBias : c.bias) << c.rule;
        } else {
            EXPECT_EQ(id, TIME_ZONE_ID_UNKNOWN) << c.rule;
            EXPECT_EQ(GetCurrentTimeZoneBias(), c.bias) << c.rule;
        }
    }
}

TEST_F(OleLocalTime, LocalClockIsUtcShiftedByTheZone)
{
    // A zone without a daylight rule keeps the expected 180 minutes true on every date.
    Zone("<+03>-3");
    SYSTEMTIME utc{}, local{};
    // UTC is read first. The local reading is then a little late, and the division drops the
    // excess; in the other order the result could come out as 179.
    GetSystemTime(&utc);
    GetLocalTime(&local);
    FILETIME a{}, b{};
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &a));
    ASSERT_TRUE(SystemTimeToFileTime(&local, &b));
    const LONGLONG minutes =
        (static_cast<LONGLONG>(FileTimeToTicks(b)) - static_cast<LONGLONG>(FileTimeToTicks(a))) / 600000000;
    EXPECT_EQ(minutes, 180);
}

} // namespace
