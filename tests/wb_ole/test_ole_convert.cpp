// VariantChangeTypeEx over the conversion matrix: one row per conversion
// with the source value, the target type, the expected result code and value.
#include "OleTestValues.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <limits>
#include <vector>

namespace {

// VARIANT_ALPHABOOL decides how a boolean is written: with it true becomes "True", without it
// "-1", and the table has rows for both. VARIANT_NOUSEROVERRIDE asks for the standard settings of
// the locale, not those a user has changed.
constexpr USHORT kAlpha = VARIANT_ALPHABOOL | VARIANT_NOUSEROVERRIDE;  // the flags the strings use

// The rows are aggregates, so the order of the fields is the order of the values in kRows. A row
// serves the table test below, and if its source is a string, VariantChangeTextEx as well.
struct Row {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Held as a Val and not as a VARIANT, so copying a row copies plain data and never leaves two
    // rows owning one BSTR. The tests build a fresh variant from it whenever they need one.
    Val from;
    // Not always a valid scalar type: some rows ask for an array, a reference or the unknown code
    // 99 to pin down the error returned.
    VARTYPE to;
    USHORT flags;
    // For reals and text the range is judged after rounding, which decides rows near a limit.
    // 2147483647.5 rounds to the even 2147483648 and overflows VT_I4, while -2147483648.5 rounds
    // to the even -2147483648 and still fits.
    HRESULT result;
    Val expected;  // only looked at when the result succeeds
};

// GoogleTest prints a parameter through this operator when a test fails. Without it the message
// would show the raw bytes of the row.
std::ostream& operator<<(std::ostream& os, const Row& row)
{
    return os << row.name;
}

// Fills the expected column of rows that must fail. It has to stand above kRows, because objects
// in one source file are initialised from top to bottom and the rows copy it.
const Val kNone = Val::Empty();
// 2003-03-05 is day 37685; 14:07:09 is 50829 seconds into the day.
constexpr double kMarch5 = 37685.0;
// 14 * 3600 + 7 * 60 + 9 gives the 50829 seconds, so the value is about 37685.5883: whole days
// before the point, the time of day after it. Rows that expect this date compare all its bits, so
// parsing the text must arrive at exactly this double.
constexpr double kMarch5At140709 = 37685.0 + 50829.0 / 86400.0;

// Some expected values need working out. 1.23456 as VT_CY is 12345.6 ten-thousandths, which rounds
// to 12346. The date -1.25 is day -1, 12/29/1899, with the quarter day counted forward from its
// midnight, hence 6 AM and not 6 PM. 1/30 cut to 15 significant digits is 0.0333333333333333,
// which needs 16 places after the point, so it appears as 3.33333333333333E-02. 86399.6 seconds
// round to 86400, so that date moves to the next day and its text shows no time.
const std::vector<Row> kRows = {
    // Empty gives zero of every scalar type.
    {"EmptyToI1", Val::Empty(), VT_I1, 0, S_OK, Val::I1(0)},
    {"EmptyToUI1", Val::Empty(), VT_UI1, 0, S_OK, Val::UI1(0)},
    {"EmptyToI2", Val::Empty(), VT_I2, 0, S_OK, Val::I2(0)},
    {"EmptyToUI2", Val::Empty(), VT_UI2, 0, S_OK, Val::UI2(0)},
    {"EmptyToI4", Val::Empty(), VT_I4, 0, S_OK, Val::I4(0)},
    {"EmptyToUI4", Val::Empty(), VT_UI4, 0, S_OK, Val::UI4(0)},
    {"EmptyToInt", Val::Empty(), VT_INT, 0, S_OK, Val::Int(VT_INT, 0)},
    {"EmptyToUInt", Val::Empty(), VT_UINT, 0, S_OK, Val::Int(VT_UINT, 0)},
    {"EmptyToI8", Val::Empty(), VT_I8, 0, S_OK, Val::I8(0)},
    {"EmptyToUI8", Val::Empty(), VT_UI8, 0, S_OK, Val::UI8(0)},
    {"EmptyToR4", Val::Empty(), VT_R4, 0, S_OK, Val::R4(0)},
    {"EmptyToR8", Val::Empty(), VT_R8, 0, S_OK, Val::R8(0)},
    {"EmptyToCy", Val::Empty(), VT_CY, 0, S_OK, Val::Cy(0)},
    {"EmptyToDate", Val::Empty(), VT_DATE, 0, S_OK, Val::Date(0)},
    {"EmptyToBool", Val::Empty(), VT_BOOL, kAlpha, S_OK, Val::Bool(false)},
    {"EmptyToBstr", Val::Empty(), VT_BSTR, kAlpha, S_OK, Val::Str(u"")},

    // Text to integers: blanks trimmed, ranges checked, halves rounded to even.
    {"TextToI4", Val::Str(u"42"), VT_I4, kAlpha, S_OK, Val::I4(42)},
    {"TextWithBlanksToI4", Val::Str(u" \t-17  "), VT_I4, kAlpha, S_OK, Val::I4(-17)},
    {"TextPlusSignToI4", Val::Str(u"+8"), VT_I4, kAlpha, S_OK, Val::I4(8)},
    {"TextGroupedToI4", Val::Str(u"1,234,567"), VT_I4, kAlpha, S_OK, Val::I4(1234567)},
    {"TextBadGroupToI4", Val::Str(u"1,5"), VT_I4, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextAbcToI4", Val::Str(u"abc"), VT_I4, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextEmptyToI4", Val::Str(u""), VT_I4, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextBlanksToI4", Val::Str(u"   "), VT_I4, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextTrailingJunkToI4", Val::Str(u"12x"), VT_I4, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextTwoPointsToI4", Val::Str(u"1.5.2"), VT_I4, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextHalfDownToEven", Val::Str(u"2.5"), VT_I4, kAlpha, S_OK, Val::I4(2)},
    {"TextHalfUpToEven", Val::Str(u"3.5"), VT_I4, kAlpha, S_OK, Val::I4(4)},
    {"TextNegativeHalfToEven", Val::Str(u"-2.5"), VT_I4, kAlpha, S_OK, Val::I4(-2)},
    {"TextAboveHalfRoundsUp", Val::Str(u"2.5000000000000000001"), VT_I4, kAlpha, S_OK, Val::I4(3)},
    {"TextBelowHalfRoundsDown", Val::Str(u"2.4999"), VT_I4, kAlpha, S_OK, Val::I4(2)},
    {"TextSmallFractionToZero", Val::Str(u"0.04"), VT_I4, kAlpha, S_OK, Val::I4(0)},
    {"TextExponentToI4", Val::Str(u"1.5e3"), VT_I4, kAlpha, S_OK, Val::I4(1500)},
    {"TextHugeExponentToI4", Val::Str(u"1e100"), VT_I4, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextI4Max", Val::Str(u"2147483647"), VT_I4, kAlpha, S_OK, Val::I4(2147483647)},
    {"TextI4Min", Val::Str(u"-2147483648"), VT_I4, kAlpha, S_OK, Val::I4(-2147483648LL)},
    {"TextI4AboveMax", Val::Str(u"2147483648"), VT_I4, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextI4RoundsAboveMax", Val::Str(u"2147483647.5"), VT_I4, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextI1Min", Val::Str(u"-128"), VT_I1, kAlpha, S_OK, Val::I1(-128)},
    {"TextI1AboveMax", Val::Str(u"128"), VT_I1, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextUI1Max", Val::Str(u"255"), VT_UI1, kAlpha, S_OK, Val::UI1(255)},
    {"TextUI1AboveMax", Val::Str(u"256"), VT_UI1, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextUI1Negative", Val::Str(u"-1"), VT_UI1, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextI2Max", Val::Str(u"32767"), VT_I2, kAlpha, S_OK, Val::I2(32767)},
    {"TextI2BelowMin", Val::Str(u"-32769"), VT_I2, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextUI2Max", Val::Str(u"65535"), VT_UI2, kAlpha, S_OK, Val::UI2(65535)},
    {"TextUI2AboveMax", Val::Str(u"65536"), VT_UI2, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextUI4Max", Val::Str(u"4294967295"), VT_UI4, kAlpha, S_OK, Val::UI4(4294967295LL)},
    {"TextUI4AboveMax", Val::Str(u"4294967296"), VT_UI4, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextToInt", Val::Str(u"-5"), VT_INT, kAlpha, S_OK, Val::Int(VT_INT, -5)},
    {"TextToUInt", Val::Str(u"5"), VT_UINT, kAlpha, S_OK, Val::Int(VT_UINT, 5)},
    {"TextUIntNegative", Val::Str(u"-5"), VT_UINT, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextI8Max", Val::Str(u"9223372036854775807"), VT_I8, kAlpha, S_OK,
     Val::I8(std::numeric_limits<LONGLONG>::max())},
    {"TextI8Min", Val::Str(u"-9223372036854775808"), VT_I8, kAlpha, S_OK,
     Val::I8(std::numeric_limits<LONGLONG>::min())},
    {"TextI8AboveMax", Val::Str(u"9223372036854775808"), VT_I8, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextUI8Max", Val::Str(u"18446744073709551615"), VT_UI8, kAlpha, S_OK,
     Val::UI8(std::numeric_limits<ULONGLONG>::max())},
    {"TextUI8AboveMax", Val::Str(u"18446744073709551616"), VT_UI8, kAlpha, DISP_E_OVERFLOW, kNone},

    // Text to reals: "." is the decimal point whatever the process locale.
    {"TextToR8", Val::Str(u"3.25"), VT_R8, kAlpha, S_OK, Val::R8(3.25)},
    {"TextFractionOnlyToR8", Val::Str(u"-.5"), VT_R8, kAlpha, S_OK, Val::R8(-0.5)},
    {"TextGroupedToR8", Val::Str(u"12,345.5"), VT_R8, kAlpha, S_OK, Val::R8(12345.5)},
    {"TextExponentToR8", Val::Str(u"1E-7"), VT_R8, kAlpha, S_OK, Val::R8(1e-7)},
    {"TextR8Large", Val::Str(u"1e308"), VT_R8, kAlpha, S_OK, Val::R8(1e308)},
    {"TextR8Overflow", Val::Str(u"1e309"), VT_R8, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextR8Underflow", Val::Str(u"1e-400"), VT_R8, kAlpha, S_OK, Val::R8(0)},
    {"TextAbcToR8", Val::Str(u"abc"), VT_R8, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextDecimalCommaToR8", Val::Str(u"3,25"), VT_R8, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextInfinityToR8", Val::Str(u"inf"), VT_R8, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextToR4", Val::Str(u"0.1"), VT_R4, kAlpha, S_OK, Val::R4(0.1f)},
    {"TextPlainToCy", Val::Str(u" -1.2345 "), VT_CY, kAlpha, S_OK, Val::Cy(-12345)},
    {"TextWholeToCy", Val::Str(u"7"), VT_CY, kAlpha, S_OK, Val::Cy(70000)},
    {"TextHalfToCyEven", Val::Str(u"0.00005"), VT_CY, kAlpha, S_OK, Val::Cy(0)},
    {"TextPointOnlyToR8", Val::Str(u"."), VT_R8, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextSignOnlyToR8", Val::Str(u"-"), VT_R8, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextTrailingPointToR8", Val::Str(u"5."), VT_R8, kAlpha, S_OK, Val::R8(5)},
    {"TextNoBreakSpaceToR8", Val::Str(u"\u00A04.5\u00A0"), VT_R8, kAlpha, S_OK, Val::R8(4.5)},
    {"TextR4Max", Val::Str(u"3.4e38"), VT_R4, kAlpha, S_OK, Val::R4(3.4e38f)},
    {"TextR4Overflow", Val::Str(u"3.5e38"), VT_R4, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextToCy", Val::Str(u"1.23456"), VT_CY, kAlpha, S_OK, Val::Cy(12346)},
    {"TextAbcToCy", Val::Str(u"abc"), VT_CY, kAlpha, DISP_E_TYPEMISMATCH, kNone},

    // Text to boolean.
    {"TextTrueToBool", Val::Str(u"True"), VT_BOOL, kAlpha, S_OK, Val::Bool(true)},
    {"TextFalseAnyCaseToBool", Val::Str(u" fALSE "), VT_BOOL, kAlpha, S_OK, Val::Bool(false)},
    {"TextTrueUpperToBool", Val::Str(u"TRUE"), VT_BOOL, kAlpha, S_OK, Val::Bool(true)},
    {"TextZeroToBool", Val::Str(u"0"), VT_BOOL, kAlpha, S_OK, Val::Bool(false)},
    {"TextMinusOneToBool", Val::Str(u"-1"), VT_BOOL, kAlpha, S_OK, Val::Bool(true)},
    {"TextNumberToBool", Val::Str(u"2.5"), VT_BOOL, 0, S_OK, Val::Bool(true)},
    {"TextYesToBool", Val::Str(u"yes"), VT_BOOL, kAlpha, DISP_E_TYPEMISMATCH, kNone},

    // Text to date, en-US.
    {"TextDateOnly", Val::Str(u"3/5/2003"), VT_DATE, kAlpha, S_OK, Val::Date(kMarch5)},
    {"TextDateTimePm", Val::Str(u"3/5/2003 2:07:09 PM"), VT_DATE, kAlpha, S_OK, Val::Date(kMarch5At140709)},
    {"TextDateTime24h", Val::Str(u"03/05/2003 14:07:09"), VT_DATE, kAlpha, S_OK, Val::Date(kMarch5At140709)},
    {"TextIsoDateTime", Val::Str(u"2003-03-05 14:07:09"), VT_DATE, kAlpha, S_OK, Val::Date(kMarch5At140709)},
    {"TextTimeOnlyNoon", Val::Str(u"12:00:00 PM"), VT_DATE, kAlpha, S_OK, Val::Date(0.5)},
    {"TextMidnightAm", Val::Str(u"12:00 AM"), VT_DATE, kAlpha, S_OK, Val::Date(0)},
    {"TextBeforeEpoch", Val::Str(u"12/29/1899 6:00:00 AM"), VT_DATE, kAlpha, S_OK, Val::Date(-1.25)},
    {"TextImpossibleDate", Val::Str(u"2/30/2003"), VT_DATE, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextBadHour", Val::Str(u"3/5/2003 13:00 PM"), VT_DATE, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"TextAbcToDate", Val::Str(u"abc"), VT_DATE, kAlpha, DISP_E_TYPEMISMATCH, kNone},

    // Anything to text.
    {"I4ToText", Val::I4(-42), VT_BSTR, kAlpha, S_OK, Val::Str(u"-42")},
    {"I1ToText", Val::I1(-128), VT_BSTR, kAlpha, S_OK, Val::Str(u"-128")},
    {"UI1ToText", Val::UI1(255), VT_BSTR, kAlpha, S_OK, Val::Str(u"255")},
    {"UI4ToText", Val::UI4(4294967295LL), VT_BSTR, kAlpha, S_OK, Val::Str(u"4294967295")},
    {"I8MinToText", Val::I8(std::numeric_limits<LONGLONG>::min()), VT_BSTR, kAlpha, S_OK,
     Val::Str(u"-9223372036854775808")},
    {"UI8MaxToText", Val::UI8(std::numeric_limits<ULONGLONG>::max()), VT_BSTR, kAlpha, S_OK,
     Val::Str(u"18446744073709551615")},
    {"R8HalfToText", Val::R8(2.5), VT_BSTR, kAlpha, S_OK, Val::Str(u"2.5")},
    {"R8TenthToText", Val::R8(0.1), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.1")},
    {"R8SumShowsFifteenDigits", Val::R8(0.1 + 0.2), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.3")},
    {"R8ThirdToText", Val::R8(1.0 / 3.0), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.333333333333333")},
    {"R8LargeToText", Val::R8(1e20), VT_BSTR, kAlpha, S_OK, Val::Str(u"1E+20")},
    {"R8LongToText", Val::R8(123456789012345678.0), VT_BSTR, kAlpha, S_OK, Val::Str(u"1.23456789012346E+17")},
    {"R8NegativeZeroToText", Val::R8(-0.0), VT_BSTR, kAlpha, S_OK, Val::Str(u"0")},
    {"R4TenthToText", Val::R4(0.1f), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.1")},

    // Reals as text at the edges of the plain form: plain while every digit
    // fits in 15 places after the point (7 for VT_R4), below 10^15 (10^7).
    {"R8SmallToTextPlain", Val::R8(5.6789e-5), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.000056789")},
    {"R8SmallNegativeToTextPlain", Val::R8(-5.6789e-5), VT_BSTR, kAlpha, S_OK, Val::Str(u"-0.000056789")},
    {"R8TenThousandthToText", Val::R8(0.0001), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.0001")},
    {"R8FifteenPlacesToText", Val::R8(1e-15), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.000000000000001")},
    {"R8SixteenPlacesToText", Val::R8(1e-16), VT_BSTR, kAlpha, S_OK, Val::Str(u"1E-16")},
    {"R8TwoDigitsInFifteenPlaces", Val::R8(1.5e-14), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.000000000000015")},
    {"R8TwoDigitsNeedSixteenPlaces", Val::R8(1.5e-15), VT_BSTR, kAlpha, S_OK, Val::Str(u"1.5E-15")},
    {"R8ThirtiethNeedsSixteenPlaces", Val::R8(1.0 / 30.0), VT_BSTR, kAlpha, S_OK,
     Val::Str(u"3.33333333333333E-02")},
    {"R8MinuteOfADayToText", Val::R8(1.0 / 1440.0), VT_BSTR, kAlpha, S_OK, Val::Str(u"6.94444444444444E-04")},
    {"R8VerySmallToText", Val::R8(1e-20), VT_BSTR, kAlpha, S_OK, Val::Str(u"1E-20")},
    {"R8RoundsUpToAPlainPower", Val::R8(9.999999999999999e-5), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.0001")},
    {"R8SmallestToText", Val::R8(std::numeric_limits<double>::denorm_min()), VT_BSTR, kAlpha, S_OK,
     Val::Str(u"4.94065645841247E-324")},
    {"R8FifteenIntegerDigitsToText", Val::R8(999999999999999.0), VT_BSTR, kAlpha, S_OK,
     Val::Str(u"999999999999999")},
    {"R8RoundsToSixteenIntegerDigits", Val::R8(999999999999999.9), VT_BSTR, kAlpha, S_OK, Val::Str(u"1E+15")},
    {"R8IntegerAndFractionToText", Val::R8(-1234.5678), VT_BSTR, kAlpha, S_OK, Val::Str(u"-1234.5678")},
    {"R8LargestToText", Val::R8(std::numeric_limits<double>::max()), VT_BSTR, kAlpha, S_OK,
     Val::Str(u"1.79769313486232E+308")},
    {"R4SmallToTextPlain", Val::R4(0.00005f), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.00005")},
    {"R4SevenPlacesToText", Val::R4(1e-7f), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.0000001")},
    {"R4EightPlacesToText", Val::R4(1e-8f), VT_BSTR, kAlpha, S_OK, Val::Str(u"1E-08")},
    {"R4TwoDigitsInSevenPlaces", Val::R4(1.5e-6f), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.0000015")},
    {"R4TwoDigitsNeedEightPlaces", Val::R4(1.5e-7f), VT_BSTR, kAlpha, S_OK, Val::Str(u"1.5E-07")},
    {"R4ThirdToText", Val::R4(1.0f / 3.0f), VT_BSTR, kAlpha, S_OK, Val::Str(u"0.3333333")},
    // The float nearest 1/30 is 0.033333335.
    {"R4ThirtiethToText", Val::R4(1.0f / 30.0f), VT_BSTR, kAlpha, S_OK, Val::Str(u"3.333334E-02")},
    {"R4SevenIntegerDigitsToText", Val::R4(1234567.0f), VT_BSTR, kAlpha, S_OK, Val::Str(u"1234567")},
    {"R4EightIntegerDigitsToText", Val::R4(12345678.0f), VT_BSTR, kAlpha, S_OK, Val::Str(u"1.234568E+07")},
    {"CyToText", Val::Cy(125000), VT_BSTR, kAlpha, S_OK, Val::Str(u"12.5")},
    {"BoolTrueToTextAlpha", Val::Bool(true), VT_BSTR, kAlpha, S_OK, Val::Str(u"True")},
    {"BoolFalseToTextAlpha", Val::Bool(false), VT_BSTR, kAlpha, S_OK, Val::Str(u"False")},
    {"BoolTrueToTextNumeric", Val::Bool(true), VT_BSTR, 0, S_OK, Val::Str(u"-1")},
    {"BoolFalseToTextNumeric", Val::Bool(false), VT_BSTR, 0, S_OK, Val::Str(u"0")},
    {"DateOnlyToText", Val::Date(kMarch5), VT_BSTR, kAlpha, S_OK, Val::Str(u"3/5/2003")},
    {"DateTimeToText", Val::Date(kMarch5At140709), VT_BSTR, kAlpha, S_OK, Val::Str(u"3/5/2003 2:07:09 PM")},
    {"DateMorningToText", Val::Date(kMarch5 + 0.25), VT_BSTR, kAlpha, S_OK, Val::Str(u"3/5/2003 6:00:00 AM")},
    {"DateTimeOnlyToText", Val::Date(0.5), VT_BSTR, kAlpha, S_OK, Val::Str(u"12:00:00 PM")},
    {"DateBeforeEpochToText", Val::Date(-1.25), VT_BSTR, kAlpha, S_OK, Val::Str(u"12/29/1899 6:00:00 AM")},
    {"DateRoundsToNextDay", Val::Date(kMarch5 + 86399.6 / 86400.0), VT_BSTR, kAlpha, S_OK,
     Val::Str(u"3/6/2003")},
    {"DateOutOfRangeToText", Val::Date(3e6), VT_BSTR, kAlpha, DISP_E_OVERFLOW, kNone},
    {"TextToText", Val::Str(u"same"), VT_BSTR, kAlpha, S_OK, Val::Str(u"same")},

    // Reals to integers: round half to even, range checked after rounding.
    {"R8HalfDownToEven", Val::R8(2.5), VT_I4, 0, S_OK, Val::I4(2)},
    {"R8HalfUpToEven", Val::R8(3.5), VT_I4, 0, S_OK, Val::I4(4)},
    {"R8NegativeHalfToEven", Val::R8(-2.5), VT_I4, 0, S_OK, Val::I4(-2)},
    {"R8NegativeHalfUpToEven", Val::R8(-3.5), VT_I2, 0, S_OK, Val::I2(-4)},
    {"R8BelowHalf", Val::R8(2.4999), VT_I4, 0, S_OK, Val::I4(2)},
    {"R8I4Limit", Val::R8(2147483647.4), VT_I4, 0, S_OK, Val::I4(2147483647)},
    {"R8RoundsBeyondI4", Val::R8(2147483647.5), VT_I4, 0, DISP_E_OVERFLOW, kNone},
    {"R8I4MinHalfToEven", Val::R8(-2147483648.5), VT_I4, 0, S_OK, Val::I4(-2147483648LL)},
    {"R8NanToI4", Val::R8(std::nan("")), VT_I4, 0, DISP_E_OVERFLOW, kNone},
    {"R8TooLargeForUI1", Val::R8(300), VT_UI1, 0, DISP_E_OVERFLOW, kNone},
    {"R8SmallNegativeToUI1", Val::R8(-0.4), VT_UI1, 0, S_OK, Val::UI1(0)},
    {"R8TooLargeForI8", Val::R8(9223372036854775808.0), VT_I8, 0, DISP_E_OVERFLOW, kNone},
    {"R8ToUI8", Val::R8(1e19), VT_UI8, 0, S_OK, Val::UI8(10000000000000000000ULL)},
    {"R4HalfToI2", Val::R4(2.5f), VT_I2, 0, S_OK, Val::I2(2)},
    {"DateToI4", Val::Date(2.5), VT_I4, 0, S_OK, Val::I4(2)},
    {"CyHalfToI4", Val::Cy(25000), VT_I4, 0, S_OK, Val::I4(2)},
    {"CyHalfUpToI4", Val::Cy(35000), VT_I4, 0, S_OK, Val::I4(4)},
    {"CyNegativeToI4", Val::Cy(-25001), VT_I4, 0, S_OK, Val::I4(-3)},

    // Integers among each other, with range checks.
    {"I4ToI2", Val::I4(-300), VT_I2, 0, S_OK, Val::I2(-300)},
    {"I4TooLargeForI2", Val::I4(70000), VT_I2, 0, DISP_E_OVERFLOW, kNone},
    {"I4ToUI1", Val::I4(255), VT_UI1, 0, S_OK, Val::UI1(255)},
    {"I4TooLargeForUI1", Val::I4(256), VT_UI1, 0, DISP_E_OVERFLOW, kNone},
    {"I4NegativeToUI2", Val::I4(-1), VT_UI2, 0, DISP_E_OVERFLOW, kNone},
    {"UI4TooLargeForI2", Val::UI4(65535), VT_I2, 0, DISP_E_OVERFLOW, kNone},
    {"UI8TooLargeForI8", Val::UI8(std::numeric_limits<ULONGLONG>::max()), VT_I8, 0, DISP_E_OVERFLOW, kNone},
    {"I8NegativeToUI8", Val::I8(-1), VT_UI8, 0, DISP_E_OVERFLOW, kNone},

    // Signed and unsigned of the same size keep the bits, both ways (clients
    // without unsigned types write unsigned tags like this).
    {"I1NegativeToUI1", Val::I1(-1), VT_UI1, 0, S_OK, Val::UI1(255)},
    {"UI1HighToI1", Val::UI1(128), VT_I1, 0, S_OK, Val::I1(-128)},
    {"I2NegativeToUI2", Val::I2(-1), VT_UI2, 0, S_OK, Val::UI2(65535)},
    {"UI2HighToI2", Val::UI2(65535), VT_I2, 0, S_OK, Val::I2(-1)},
    {"I4NegativeToUI4", Val::I4(-1), VT_UI4, 0, S_OK, Val::UI4(4294967295LL)},
    {"UI4HighToI4", Val::UI4(4294967295LL), VT_I4, 0, S_OK, Val::I4(-1)},
    {"IntNegativeToUInt", Val::Int(VT_INT, -1), VT_UINT, 0, S_OK, Val::Int(VT_UINT, 4294967295LL)},
    {"UIntHighToInt", Val::Int(VT_UINT, 4294967295LL), VT_INT, 0, S_OK, Val::Int(VT_INT, -1)},
    {"I4NegativeToUInt", Val::I4(-2), VT_UINT, 0, S_OK, Val::Int(VT_UINT, 4294967294LL)},
    {"UI4HighToInt", Val::UI4(2147483648LL), VT_INT, 0, S_OK, Val::Int(VT_INT, -2147483648LL)},
    {"I4PositiveToUI4", Val::I4(7), VT_UI4, 0, S_OK, Val::UI4(7)},
    // Other sizes, and text, are still judged by the range of the target.
    {"I1NegativeToUI2", Val::I1(-1), VT_UI2, 0, DISP_E_OVERFLOW, kNone},
    {"UI1HighToI2", Val::UI1(255), VT_I2, 0, S_OK, Val::I2(255)},
    {"UI2HighToI1", Val::UI2(65535), VT_I1, 0, DISP_E_OVERFLOW, kNone},
    {"TextNegativeToUI4", Val::Str(u"-1"), VT_UI4, kAlpha, DISP_E_OVERFLOW, kNone},
    {"I1ToI8", Val::I1(-5), VT_I8, 0, S_OK, Val::I8(-5)},
    {"UI2ToI4", Val::UI2(65535), VT_I4, 0, S_OK, Val::I4(65535)},
    {"I2ToInt", Val::I2(-7), VT_INT, 0, S_OK, Val::Int(VT_INT, -7)},
    {"I4ToUInt", Val::I4(7), VT_UINT, 0, S_OK, Val::Int(VT_UINT, 7)},
    {"I4ToCy", Val::I4(-3), VT_CY, 0, S_OK, Val::Cy(-30000)},
    {"I8TooLargeForCy", Val::I8(1000000000000000LL), VT_CY, 0, DISP_E_OVERFLOW, kNone},

    // Integers and reals.
    {"I4ToR8", Val::I4(-7), VT_R8, 0, S_OK, Val::R8(-7)},
    {"I8ToR8", Val::I8(1LL << 53), VT_R8, 0, S_OK, Val::R8(9007199254740992.0)},
    {"UI8ToR4", Val::UI8(1ULL << 40), VT_R4, 0, S_OK, Val::R4(1099511627776.0f)},
    {"R8ToR4", Val::R8(0.1), VT_R4, 0, S_OK, Val::R4(0.1f)},
    {"R8TooLargeForR4", Val::R8(1e39), VT_R4, 0, DISP_E_OVERFLOW, kNone},
    {"R4ToR8", Val::R4(0.5f), VT_R8, 0, S_OK, Val::R8(0.5)},
    {"R8ToCy", Val::R8(1.23456), VT_CY, 0, S_OK, Val::Cy(12346)},
    {"CyToR8", Val::Cy(-12500), VT_R8, 0, S_OK, Val::R8(-1.25)},
    {"R8ToDate", Val::R8(kMarch5At140709), VT_DATE, 0, S_OK, Val::Date(kMarch5At140709)},
    {"R8TooLargeForDate", Val::R8(1e7), VT_DATE, 0, DISP_E_OVERFLOW, kNone},
    {"R8TooSmallForDate", Val::R8(-700000), VT_DATE, 0, DISP_E_OVERFLOW, kNone},
    {"DateToR8", Val::Date(-1.25), VT_R8, 0, S_OK, Val::R8(-1.25)},
    {"I4ToDate", Val::I4(2), VT_DATE, 0, S_OK, Val::Date(2)},

    // Booleans and numbers.
    {"I4ToBoolTrue", Val::I4(5), VT_BOOL, 0, S_OK, Val::Bool(true)},
    {"I4ToBoolFalse", Val::I4(0), VT_BOOL, 0, S_OK, Val::Bool(false)},
    {"R8FractionToBool", Val::R8(0.25), VT_BOOL, 0, S_OK, Val::Bool(true)},
    {"DateToBool", Val::Date(0), VT_BOOL, 0, S_OK, Val::Bool(false)},
    {"BoolTrueToI4", Val::Bool(true), VT_I4, 0, S_OK, Val::I4(-1)},
    {"BoolTrueToI2", Val::Bool(true), VT_I2, 0, S_OK, Val::I2(-1)},
    {"BoolFalseToI4", Val::Bool(false), VT_I4, 0, S_OK, Val::I4(0)},
    {"BoolTrueToUI1", Val::Bool(true), VT_UI1, 0, S_OK, Val::UI1(255)},
    {"BoolTrueToUI2", Val::Bool(true), VT_UI2, 0, S_OK, Val::UI2(65535)},
    {"BoolTrueToR8", Val::Bool(true), VT_R8, 0, S_OK, Val::R8(-1)},

    // Null and error carry no value; anything may become empty.
    {"NullToI4", Val::Null(), VT_I4, 0, DISP_E_TYPEMISMATCH, kNone},
    {"NullToBstr", Val::Null(), VT_BSTR, kAlpha, DISP_E_TYPEMISMATCH, kNone},
    {"NullToEmpty", Val::Null(), VT_EMPTY, 0, S_OK, Val::Empty()},
    {"ErrorToI4", Val::Error(OPC_E_BADTYPE), VT_I4, 0, DISP_E_TYPEMISMATCH, kNone},
    {"ErrorToError", Val::Error(OPC_E_BADTYPE), VT_ERROR, 0, S_OK, Val::Error(OPC_E_BADTYPE)},
    {"I4ToError", Val::I4(5), VT_ERROR, 0, DISP_E_TYPEMISMATCH, kNone},
    {"I4ToEmpty", Val::I4(5), VT_EMPTY, 0, S_OK, Val::Empty()},
    {"TextToEmpty", Val::Str(u"x"), VT_EMPTY, 0, S_OK, Val::Empty()},
    {"I4ToI4", Val::I4(5), VT_I4, 0, S_OK, Val::I4(5)},

    // Type codes: arrays do not convert, unknown codes are refused.
    {"I4ToArray", Val::I4(5), VT_ARRAY | VT_I4, 0, DISP_E_TYPEMISMATCH, kNone},
    {"I4ToUnknownType", Val::I4(5), 99, 0, DISP_E_BADVARTYPE, kNone},
    {"UnknownTypeToI4", Val::Int(99, 5), VT_I4, 0, DISP_E_BADVARTYPE, kNone},
    {"I4ToByRef", Val::I4(5), VT_BYREF | VT_I4, 0, DISP_E_BADVARTYPE, kNone},
};

// The fixture has no state of its own. Taking the row as a parameter makes each row a separate
// test, so one failing conversion neither hides nor stops the others.
class VariantChangeTypeExTable : public ::testing::TestWithParam<Row> {};

// Converts into an empty destination, then checks the result code, the value or the untouched
// destination, and finally the source. It uses EXPECT throughout, so a mismatch still reaches the
// clearing at the end.
TEST_P(VariantChangeTypeExTable, ConvertsAsTheRowSays)
{
    const Row& row = GetParam();
    VARIANT src = MakeVariant(row.from);
    VARIANT dest;
    // The destination must be a valid variant before the call, since a successful conversion
    // releases what it held. The check for failed conversions below also counts on it starting as
    // VT_EMPTY.
    VariantInit(&dest);
    const HRESULT hr = VariantChangeTypeEx(&dest, &src, LOCALE_EN_US, row.flags, row.to);
    // The code is printed in hexadecimal, the form in which HRESULT values are usually listed.
    EXPECT_EQ(hr, row.result) << std::hex << "got 0x" << hr;
    // The value is compared only if success was both expected and obtained. After an expected
    // failure the row holds just kNone, and after an unexpected one the destination has no result
    // to compare.
    if (SUCCEEDED(row.result) && SUCCEEDED(hr)) {
        // The expected value goes through MakeVariant like the source, so it can be held against
        // the result byte by byte.
        VARIANT expected = MakeVariant(row.expected);
        EXPECT_TRUE(SameVariant(dest, expected)) << "got " << Describe(dest) << ", expected " << Describe(expected);
        VariantClear(&expected);
    }
    // This looks at the code actually returned, not the one in the row, so an unexpected failure
    // must leave the destination alone too.
    if (FAILED(hr)) {
        EXPECT_EQ(dest.vt, VT_EMPTY) << "a failed conversion leaves the destination as it was";
    }
    // The source is never changed.
    VARIANT again = MakeVariant(row.from);
    // The source is compared with a second variant built from the same row, for strings by text
    // and for the other types by all bytes. Sources with the unknown code 99 are left out of this
    // comparison.
    EXPECT_TRUE(row.from.vt == 99 || SameVariant(src, again));
    VariantClear(&again);
    VariantClear(&dest);
    // VariantClear rejects a tag it does not know, so S_OK can be demanded only for the real
    // types. Skipping the call leaks nothing, because MakeVariant allocates for VT_BSTR alone.
    if (row.from.vt != 99) {
        EXPECT_EQ(VariantClear(&src), S_OK);
    }
}

// The lambda names the tests after their rows instead of numbering them, so a single row can be
// picked with a filter such as Matrix/VariantChangeTypeExTable.ConvertsAsTheRowSays/TextToI4.
INSTANTIATE_TEST_SUITE_P(Matrix, VariantChangeTypeExTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The conversion of a text held in no BSTR answers every text row as the
// conversion of the BSTR does.
TEST(VariantChangeTextEx, AnswersEveryTextRowOfTheMatrix)
{
    for (const Row& row : kRows) {
        // Only rows that start from a string have a text to hand over. The new text rows added to
        // kRows are picked up here without further work.
        if (row.from.vt != VT_BSTR) {
            continue;
        }
        // All text rows run inside this one test, so the trace is what tells which row a failure
        // belongs to.
        SCOPED_TRACE(row.name);
        VARIANT dest;
        VariantInit(&dest);
        // A reference is enough, as kRows outlives the loop and the pointer passed below stays
        // valid during the call.
        const std::u16string& text = row.from.s;
        // Pointer and length stand in for the BSTR. No length is stored in front of these
        // characters, so it has to come from the argument, counted in characters and not in bytes.
        const HRESULT hr = VariantChangeTextEx(&dest, reinterpret_cast<const OLECHAR*>(text.data()),
                                               text.size(), LOCALE_EN_US, row.flags, row.to);
        EXPECT_EQ(hr, row.result) << std::hex << "got 0x" << hr;
        if (SUCCEEDED(row.result) && SUCCEEDED(hr)) {
            VARIANT expected = MakeVariant(row.expected);
            EXPECT_TRUE(SameVariant(dest, expected)) << "got " << Describe(dest);
            VariantClear(&expected);
        } else {
            // Also reached when the two codes disagree. A conversion that succeeds where the row
            // expects failure is then normally reported twice, once for the code and once for the
            // filled destination.
            EXPECT_EQ(dest.vt, VT_EMPTY);
        }
        // Done in each round, since rows with VT_BSTR as the target leave a newly allocated string
        // in dest.
        VariantClear(&dest);
    }
}

// Plain decimals, short and long, near the largest exact integer of a double
// and with many places after the point: each becomes the double nearest to
// its value, the one std::from_chars gives, sign and all.
TEST(VariantChangeType, PlainDecimalsBecomeTheNearestDouble)
{
    // Several of these are exact ties. Above 2^53, which is 9007199254740992, doubles are 2 apart,
    // so ...993 lies midway between ...992 and ...994 and goes to ...992, whose last mantissa bit
    // is even. Just below 2^53 they are 1 apart, so 9007199254740991.5 goes up to ...992, and
    // 4503599627370497.5 likewise goes to the even ...498.
    std::vector<std::string> texts = {
        "9007199254740992",     "9007199254740993",   "-9007199254740993", "900719925474099.3",
        "9007199254740991.5",   "1234567890123456789", "12345678901234567890",
        "0.0000000000000000000001", "0.00000000000000000000001", "000000000000000000.5",
        "-0",                   "-0.000",             "0.1",              "123.456",
        "4503599627370497.5",   "0.30000000000000004", "1797693134862315.7"};
    // The fixed seed gives the same texts on each run, so a failure can be repeated. The code
    // below takes plain remainders because the standard fixes the output of this engine, but not
    // that of its distributions.
    std::mt19937_64 random(64);
    // 21 lengths with 40 texts each add 840 random decimals to the fixed ones. The longest no
    // longer fit a 64-bit integer, whose largest value has 20 digits, so the digits cannot simply
    // be gathered in one.
    for (int digits = 1; digits <= 21; ++digits) {
        for (int round = 0; round < 40; ++round) {
            std::string text = random() % 2 != 0 ? "-" : "";
            // The position runs from 0 to digits inclusive. 0 puts the point in front of the first
            // digit, as in ".407"; a position equal to digits is never reached by the loop below
            // and gives a whole number.
            const int point = static_cast<int>(random() % static_cast<uint64_t>(digits + 1));
            for (int i = 0; i < digits; ++i) {
                // The point goes in before digit i. With the digits 4, 0, 7 and point 1 the text
                // becomes "4.07". It always has a digit after it, so no text ends in a point.
                text += i == point ? "." : "";
                text += static_cast<char>('0' + random() % 10);
            }
            texts.push_back(text);
        }
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        double nearest = 0;
        // The sign is skipped here and applied after parsing, so from_chars sees only digits and a
        // point.
        const char* begin = text.data() + (text[0] == '-' ? 1 : 0);
        // from_chars leaves its output unchanged on failure, so going on would compare against the
        // initial 0. The ASSERT stops the test instead.
        ASSERT_EQ(std::from_chars(begin, text.data() + text.size(), nearest).ec, std::errc());
        // For "-0" and "-0.000" the negation turns 0.0 into -0.0, which the conversion is expected
        // to return as well.
        nearest = text[0] == '-' ? -nearest : nearest;
        // Copying char by char into UTF-16 is correct because these texts hold only ASCII
        // characters.
        VARIANT src = MakeVariant(Val::Str(std::u16string(text.begin(), text.end())));
        VARIANT dest;
        VariantInit(&dest);
        ASSERT_EQ(VariantChangeTypeEx(&dest, &src, LOCALE_EN_US, 0, VT_R8), S_OK);
        ASSERT_EQ(dest.vt, VT_R8);
        // The bits are compared because == treats 0.0 and -0.0 as equal and would let a lost sign
        // pass.
        EXPECT_EQ(std::bit_cast<uint64_t>(dest.dblVal), std::bit_cast<uint64_t>(nearest))
            << dest.dblVal << " against " << nearest;
        // Only the source owns memory; dest holds a plain double at this point.
        VariantClear(&src);
    }
}

// ---------------------------------------------------------------------------

TEST(VariantChangeType, InPlaceConversionFreesTheOldString)
{
    VARIANT v = MakeVariant(Val::Str(u" 17 "));
    // Source and destination are the same variant, so the text has to be read before its string is
    // released, and the number stored only after that.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I2), S_OK);
    EXPECT_EQ(v.vt, VT_I2);
    EXPECT_EQ(v.iVal, 17);
    // Now the other way round, from a number to a new string. The blanks of the first text are
    // gone, because this one is written from the value 17.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(TextOf(v.bstrVal), u"17");
    VariantClear(&v);
}

TEST(VariantChangeType, FailedInPlaceConversionKeepsTheValue)
{
    VARIANT v = MakeVariant(Val::Str(u"abc"));
    // The old value may be released only once the conversion has succeeded. Clearing the
    // destination first would destroy the source here and leave nothing to keep.
    EXPECT_EQ(VariantChangeTypeEx(&v, &v, LOCALE_EN_US, kAlpha, VT_R8), DISP_E_TYPEMISMATCH);
    // An ASSERT, because bstrVal may be read as a string only while the tag says VT_BSTR.
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(TextOf(v.bstrVal), u"abc");
    VariantClear(&v);
}

TEST(VariantChangeType, FailedConversionLeavesAnOccupiedDestinationAlone)
{
    VARIANT dest = MakeVariant(Val::Str(u"kept"));
    VARIANT src = MakeVariant(Val::I4(70000));
    // 70000 is above 32767, the largest VT_I2, so the call fails after reading a valid source. The
    // string already in dest has to survive that.
    EXPECT_EQ(VariantChangeType(&dest, &src, 0, VT_I2), DISP_E_OVERFLOW);
    EXPECT_EQ(TextOf(dest.bstrVal), u"kept");
    // A successful one replaces (and frees) the old string.
    EXPECT_EQ(VariantChangeType(&dest, &src, 0, VT_R8), S_OK);
    EXPECT_EQ(dest.vt, VT_R8);
    // Exact comparison is fine, since a double holds 70000 without rounding.
    EXPECT_EQ(dest.dblVal, 70000.0);
    // src needs no clearing, as a VT_I4 variant owns no memory.
    VariantClear(&dest);
}

TEST(VariantChangeType, ReadsAReferenceThroughItsPointer)
{
    LONG value = -9;
    VARIANT ref;
    VariantInit(&ref);
    // VT_BYREF means that the variant holds the address of a LONG and not the number itself. The
    // variable belongs to the test and must live until the conversion is done, and ref has nothing
    // to release.
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &value;
    VARIANT dest;
    VariantInit(&dest);
    ASSERT_EQ(VariantChangeTypeEx(&dest, &ref, LOCALE_EN_US, kAlpha, VT_BSTR), S_OK);
    // The text shows the value behind the pointer, -9, which proves that the address was followed
    // and not converted.
    EXPECT_EQ(TextOf(dest.bstrVal), u"-9");
    VariantClear(&dest);
}

TEST(VariantChangeType, EveryLocaleUsesTheEnglishRules)
{
    VARIANT src = MakeVariant(Val::Str(u"1,234.5"));
    VARIANT dest;
    VariantInit(&dest);
    // German writes this number as 1.234,5, with comma and point in each other's place. Success
    // with 1234.5 shows that the comma still separates groups and the point still marks the
    // decimals under another locale id.
    ASSERT_EQ(VariantChangeTypeEx(&dest, &src, 1031 /* German */, 0, VT_R8), S_OK);
    EXPECT_EQ(dest.dblVal, 1234.5);
    VariantClear(&src);
}

TEST(VariantChangeType, RealsSurviveTheTripThroughText)
{
    // The text carries at most 15 significant digits, so these values are chosen to be recoverable
    // from that many. A value such as 0.1 + 0.2 would not do: it is written as "0.3" and comes
    // back as a different double.
    for (double value : {0.1, -123.456, 1e-7, 6.02214076e23, 2147483647.0, 1.0 / 1024}) {
        VARIANT v = MakeVariant(Val::R8(value));
        ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
        // Reads back the string that the line before wrote into the same variant. If this fails,
        // the message shows that text.
        ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK) << Describe(v);
        // Exact equality is intended, not closeness: the parser must find the same double again.
        EXPECT_EQ(v.dblVal, value);
    }
}

TEST(VariantChangeType, DatesSurviveTheTripThroughTextToTheSecond)
{
    // The values cover a date with a time, a date alone, a negative date, noon on 12/31/9999, and
    // 1:01:01 on the first day of 2100. In -400.75 the fraction again counts forward, so the time
    // is 6 PM on day -400.
    for (double value : {kMarch5At140709, 1.0, -400.75, 2958465.5, 73051.0 + 3661.0 / 86400.0}) {
        VARIANT v = MakeVariant(Val::Date(value));
        ASSERT_EQ(VariantChangeTypeEx(&v, &v, LOCALE_EN_US, kAlpha, VT_BSTR), S_OK);
        // Copied out now because the next conversion replaces the string in v, and the messages
        // below still need it.
        const std::string text = Narrow(TextOf(v.bstrVal));
        ASSERT_EQ(VariantChangeTypeEx(&v, &v, LOCALE_EN_US, kAlpha, VT_DATE), S_OK) << text;
        // The text resolves whole seconds only, so half a second, written as a fraction of a day,
        // is the most that rounding may shift the value.
        EXPECT_NEAR(v.date, value, 0.5 / 86400.0) << text;
    }
}

TEST(VariantChangeType, ArraysAreRefusedButCopiedToTheirOwnType)
{
    VARIANT arr;
    VariantInit(&arr);
    arr.vt = VT_ARRAY | VT_BSTR;
    // A vector with lower bound 0 and two elements. Only element 1 is filled below, and element 0
    // stays a null string.
    arr.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG index = 1;
    BSTR text = SysAllocString(u"two");
    // SafeArrayPutElement stores its own copy of a BSTR, so the test still owns text and frees it
    // right after. The index goes in by address, because the function expects one LONG per
    // dimension.
    ASSERT_EQ(SafeArrayPutElement(arr.parray, &index, text), S_OK);
    SysFreeString(text);

    VARIANT dest;
    VariantInit(&dest);
    // VT_EMPTY is refused as well, although the table shows numbers, text and null becoming empty.
    // The casts give the list a single element type, since combining flags with | yields an int.
    for (VARTYPE to : {VARTYPE(VT_BSTR), VARTYPE(VT_I4), VARTYPE(VT_ARRAY | VT_I4), VARTYPE(VT_EMPTY)}) {
        EXPECT_EQ(VariantChangeTypeEx(&dest, &arr, LOCALE_EN_US, kAlpha, to), DISP_E_TYPEMISMATCH) << to;
        // Checked in each round, which also makes sure that the next target starts from an empty
        // destination.
        EXPECT_EQ(dest.vt, VT_EMPTY);
    }
    // The requested type equals the array's own, so this is a copy and not a conversion, and it is
    // allowed.
    ASSERT_EQ(VariantChangeType(&dest, &arr, 0, VT_ARRAY | VT_BSTR), S_OK);
    // The copy must be an array of its own. With a shared pointer the two VariantClear calls at
    // the end would release the same array twice, so the test stops here if they match.
    ASSERT_NE(dest.parray, arr.parray);
    BSTR got = nullptr;
    // Fetching a BSTR element allocates a new string for the caller, which is why got is freed
    // separately from the array.
    ASSERT_EQ(SafeArrayGetElement(dest.parray, &index, &got), S_OK);
    EXPECT_EQ(TextOf(got), u"two");
    SysFreeString(got);
    // Both calls must return S_OK: each variant owns its array and releases it together with the
    // strings inside.
    EXPECT_EQ(VariantClear(&dest), S_OK);
    EXPECT_EQ(VariantClear(&arr), S_OK);
}

} // namespace
