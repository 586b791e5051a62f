// TOM_String: case-blind equality and search, edits and their edges,
// placeholders, bounded and fixed formats, Latin-1 narrowing and the
// conversions to UTF-16 buffers, task memory and BSTR.
#include "TOM_String.h"

#include "../support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <string>

namespace {

// Gives the text as UTF-8 bytes, so expected values for non-ASCII letters are written as UTF-8:
// the Latin-1 input \xC4 comes back as \xC3\x84.
std::string Text(const QString& s)
{
    return s.toStdString();
}

// --- equality and search ----------------------------------------------------

struct EqualityCase {
    const char* left;
    const char* right;
    bool equal;
};

class TomStringEquality : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(TomStringEquality, comparesWithCaseIgnored)
{
    const EqualityCase& c = GetParam();
    const TOM_String left(c.left);
    const TOM_String right(c.right);
    // Both operand orders are tried because the comparison must be symmetric, whichever side holds
    // the longer or the empty text.
    EXPECT_EQ(left == right, c.equal);
    EXPECT_EQ(right == left, c.equal);
    // Inequality has to be the exact opposite of equality: falling back to QString's
    // case-sensitive operator would make "abc" and "ABC" equal and unequal at once.
    EXPECT_EQ(left != right, !c.equal);
    // Against narrow text the comparison ignores case as well.
    EXPECT_EQ(left == c.right, c.equal);
    EXPECT_EQ(c.right == left, c.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TomStringEquality,
    ::testing::Values(EqualityCase{"abc", "ABC", true}, EqualityCase{"abc", "abcd", false},
                      EqualityCase{"", "", true}, EqualityCase{"", "a", false},
                      EqualityCase{"KK Link", "kk lINK", true}, EqualityCase{"abc", "abd", false},
                      // Latin-1 letters fold too: A and a with diaeresis.
                      EqualityCase{"\xC4rger", "\xE4RGER", true}));

// Every node of the data tree holds several strings: one adds nothing to the
// text's own pointer and length.
TEST(TomString, isNoLargerThanItsQString)
{
    // Adding a data member or a first virtual function to TOM_String would make it larger than its
    // base and fail here.
    EXPECT_EQ(sizeof(TOM_String), sizeof(QString));
}

TEST(TomString, baseComparisonStaysCaseSensitive)
{
    const TOM_String a("abc");
    const TOM_String b("ABC");
    EXPECT_TRUE(a == b);
    // The static type of the operands chooses the comparison: the same two objects are equal as
    // TOM_String but differ once seen as QString, so code that takes a const QString& compares
    // with case.
    EXPECT_FALSE(static_cast<const QString&>(a) == static_cast<const QString&>(b));
}

TEST(TomString, findIgnoresCaseAndStartsAtFrom)
{
    const TOM_String text("KK link 3, LINK 4");
    EXPECT_EQ(text.Find("LINK", 0), 3);
    // Starting at 4 is one past the l of the match at 3, so the search goes on to the second one
    // at 11. Starting at 12 skips that one too and finds nothing.
    EXPECT_EQ(text.Find("link", 4), 11);
    EXPECT_EQ(text.Find("Link", 12), -1);
    EXPECT_EQ(text.Find("node", 0), -1);
    EXPECT_EQ(text.Find("kk"), 0);
    // Every position is at or after a negative start: the search covers the
    // whole text, not its end.
    EXPECT_EQ(text.Find("kk", -1), 0);
    // QString's own indexOf counts a negative start from the end of the text; passing -5 straight
    // on would begin at 12 and miss both matches.
    EXPECT_EQ(text.Find("LINK", -5), 3);
    EXPECT_EQ(text.Find("4", -100), 16);
    // A start beyond the end is allowed and simply finds nothing.
    EXPECT_EQ(text.Find("x", 100), -1);
}

// --- editing and extraction -------------------------------------------------

struct RangeCase {
    int index;
    int len;
    const char* mid;     // Mid(index, len) of "abcdef"
    const char* remove;  // "abcdef" after Remove(index, len)
};

// Mid and Remove share one table because they must agree on the range: what Mid returns is exactly
// what Remove takes out.
class TomStringRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(TomStringRange, midAndRemoveKeepToTheText)
{
    const RangeCase& c = GetParam();
    const TOM_String text("abcdef");
    EXPECT_EQ(Text(text.Mid(c.index, c.len)), c.mid);
    // Remove edits in place, so it works on a copy; the returned reference to the same object lets
    // calls be chained.
    TOM_String edited(text);
    EXPECT_EQ(&edited.Remove(c.index, c.len), &edited);
    EXPECT_EQ(Text(edited), c.remove);
}

// An index below 0 or at or past the end selects nothing, and so does a length of 0 or less. This
// is stricter than QString::mid, which would give "ab" for -1, 3 and read a length of -1 as up to
// the end. A length that is too large is cut to what remains: 2, 100 takes the four characters
// "cdef".
INSTANTIATE_TEST_SUITE_P(Cases, TomStringRange,
                         ::testing::Values(RangeCase{-1, 3, "", "abcdef"},
                                           RangeCase{2, 0, "", "abcdef"},
                                           RangeCase{2, -1, "", "abcdef"},
                                           RangeCase{0, 0, "", "abcdef"},
                                           RangeCase{2, 100, "cdef", "ab"},
                                           RangeCase{1, 2, "bc", "adef"},
                                           RangeCase{0, 6, "abcdef", ""},
                                           RangeCase{6, 1, "", "abcdef"},
                                           RangeCase{10, 2, "", "abcdef"}));

TEST(TomString, trimmRemovesOuterWhiteSpaceOnly)
{
    TOM_String text(" \t a  b \r\n");
    EXPECT_EQ(&text.Trimm(TOM_String::TRIMM_ALL), &text);
    // The two spaces between a and b stay; only the runs at both ends go, tabs and line ends
    // included.
    EXPECT_EQ(Text(text), "a  b");
    TOM_String blank("   ");
    EXPECT_TRUE(blank.Trimm(TOM_String::TRIMM_ALL).isEmpty());
}

TEST(TomString, lowerAndUpperChangeTheWholeText)
{
    TOM_String text("Abc \xC4x1");
    EXPECT_EQ(Text(text.Lower()), "abc \xC3\xA4x1");  // std::string in UTF-8
    EXPECT_EQ(Text(text.Upper()), "ABC \xC3\x84X1");
}

TEST(TomString, removeAndReplaceCharTouchEveryOccurrence)
{
    TOM_String text(",,a,b,,c,");
    EXPECT_EQ(Text(text.RemoveChar(',')), "abc");
    TOM_String path("C:\\kova\\\\cfg");
    // The literal holds one backslash after the colon and two before cfg. Each is replaced on its
    // own, so the double one becomes a double slash and is not merged.
    EXPECT_EQ(Text(path.ReplaceChar('\\', '/')), "C:/kova//cfg");
    // The literal is split because a hex escape takes in as many hex digits as follow: written in
    // one piece, the b would become part of the escape.
    TOM_String latin1("a\xB0" "b\xB0");
    EXPECT_EQ(Text(latin1.RemoveChar('\xB0')), "ab");
    // Only the exact character goes: no case folding here.
    TOM_String cased("aAa");
    EXPECT_EQ(Text(cased.RemoveChar('a')), "A");
}

// --- Latin-1 narrowing --------------------------------------------------------

TEST(TomString, charactersAboveLatin1BecomeQuestionMarks)
{
    const QString wide = QStringLiteral(u"A\u0100b \u20AC ");
    // A TOM_String made from a QString keeps its wide characters; the narrowing comes with the
    // operation, here Lower. U+0100 and U+20AC lie above 0xFF and turn into one question mark
    // each.
    EXPECT_EQ(Text(TOM_String(wide).Lower()), "a?b ? ");
    EXPECT_EQ(Text(TOM_String(wide).Trimm(TOM_String::TRIMM_ALL)), "A?b ?");
    EXPECT_EQ(Text(TOM_String(wide) + "x"), "A?b ? x");
    EXPECT_EQ(Text("x" + TOM_String(wide)), "xA?b ? ");
    EXPECT_EQ(Text(TOM_String(wide).Mid(0, 3)), "A?b");
    // Here the constructor from wide text narrows by itself. U+00FF is the last character that
    // survives; U+0100 gives one question mark and the emoji two, since it is a surrogate pair of
    // two UTF-16 units.
    EXPECT_EQ(Text(TOM_String(u"\u00FF\u0100\U0001F600")), "\xC3\xBF???");
}

TEST(TomString, latin1FormEndsAtTheFirstNul)
{
    // The explicit length keeps the NUL and what follows it inside the QString, which the size of
    // 5 confirms.
    const TOM_String withNul(QString::fromLatin1("ab\0cd", 5));
    ASSERT_EQ(withNul.size(), 5);
    // The x is lost as well: the cut at the NUL applies to the joined text, not to each operand,
    // which would have given "abx".
    EXPECT_EQ(Text(withNul + TOM_String("x")), "ab");
    EXPECT_EQ(Text(withNul.Mid(0, 5)), "ab");
}

TEST(TomString, concatenationJoinsTexts)
{
    const TOM_String a("Node ");
    const TOM_String b("12");
    EXPECT_EQ(Text(a + b), "Node 12");
    EXPECT_EQ(Text(a + "x"), "Node x");
    EXPECT_EQ(Text("x" + b), "x12");
    EXPECT_EQ(Text(TOM_String() + TOM_String()), "");
}

// --- construction -------------------------------------------------------------

TEST(TomString, numberConstructorsWriteTheirFormats)
{
    // Written as a subtraction because 2147483648 does not fit an int before the minus sign is
    // applied.
    EXPECT_EQ(Text(TOM_String(int32_t{-2147483647 - 1})), "-2147483648");
    EXPECT_EQ(Text(TOM_String(int16_t{-32768})), "-32768");
    // The second argument is the number base, and digits above 9 come out as lower-case letters;
    // base 36 reaches z for 35.
    EXPECT_EQ(Text(TOM_String(uint32_t{0xC0A80022u}, 16)), "c0a80022");
    EXPECT_EQ(Text(TOM_String(uint32_t{4294967295u})), "4294967295");
    EXPECT_EQ(Text(TOM_String(uint16_t{5}, 2)), "101");
    EXPECT_EQ(Text(TOM_String(uint64_t{18446744073709551615ull}, 16)), "ffffffffffffffff");
    EXPECT_EQ(Text(TOM_String(uint64_t{35}, 36)), "z");
    // Doubles are written with six significant digits, without trailing zeros, and in exponent
    // form when large, as "%g" does.
    EXPECT_EQ(Text(TOM_String(3.14159265)), "3.14159");
    EXPECT_EQ(Text(TOM_String(1e20)), "1e+20");
    EXPECT_EQ(Text(TOM_String(0.5)), "0.5");
    EXPECT_EQ(Text(TOM_String(-0.0001)), "-0.0001");
}

TEST(TomString, textConstructorsReadLatin1AndWideText)
{
    EXPECT_EQ(Text(TOM_String("gr\xFC\xDF")), "gr\xC3\xBC\xC3\x9F");
    // A null pointer counts as empty text. The cast is needed to choose between the narrow and the
    // wide constructor.
    EXPECT_TRUE(TOM_String(static_cast<const char*>(nullptr)).isEmpty());
    EXPECT_EQ(Text(TOM_String(u"wide")), "wide");
    EXPECT_TRUE(TOM_String(static_cast<const OLECHAR*>(nullptr)).isEmpty());
}

TEST(TomString, copiesShareTheTextAndSelfAssignmentKeepsIt)
{
    TOM_String a("shared text");
    TOM_String b(a);
    // Equal addresses show that the copy shares QString's buffer. Reading through constData
    // matters, since a non-const data() would detach the text and give it a buffer of its own.
    EXPECT_EQ(a.constData(), b.constData());
    TOM_String& alias = a;
    a = alias;
    EXPECT_EQ(Text(a), "shared text");
    // Clearing one holder must leave the shared text of the other alone.
    a.Clear();
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(Text(b), "shared text");
}

// --- placeholders ---------------------------------------------------------------

TEST(TomStringArg, replacesNumberedPlaceholders)
{
    EXPECT_EQ(Text(TOM_String::Arg("Remove Item, ServerH= @@1, ClientH= @@2 refc=@@3", 7, 12, 1)),
              "Remove Item, ServerH= 7, ClientH= 12 refc=1");
    // The number in the placeholder picks the argument, not its place in the text, so the reversed
    // order yields "dcba".
    EXPECT_EQ(Text(TOM_String::Arg("@@4@@3@@2@@1", "a", "b", "c", "d")), "dcba");
    EXPECT_EQ(Text(TOM_String::Arg("@@1 and @@1", "x")), "x and x");
}

TEST(TomStringArg, omittedArgumentsAreEmpty)
{
    EXPECT_EQ(Text(TOM_String::Arg("@@1 :: @@2", "x")), "x :: ");
    EXPECT_EQ(Text(TOM_String::Arg("[@@1|@@2|@@3|@@4]")), "[|||]");
    EXPECT_TRUE(TOM_String::Empty().isEmpty());
}

// There is one pass per number, lowest first. "<@@1>" becomes "<@@2>" in the first pass and
// "<two>" in the second; in "<@@2>" the first pass finds nothing, and the "@@1" that the second
// brings in arrives too late for it.
TEST(TomStringArg, passesRunInPlaceholderOrder)
{
    // An "@@2" brought in by a1 is replaced by the second pass ...
    EXPECT_EQ(Text(TOM_String::Arg("<@@1>", "@@2", "two")), "<two>");
    // ... while an "@@1" brought in by a2 stays.
    EXPECT_EQ(Text(TOM_String::Arg("<@@2>", "one", "@@1")), "<@@1>");
    // A value is not searched again for its own placeholder.
    EXPECT_EQ(Text(TOM_String::Arg("@@1", "@@1")), "@@1");
}

TEST(TomStringArg, knowsOnlyFourLiteralPlaceholders)
{
    // Only one digit belongs to a placeholder: "@@10" is "@@1" followed by a 0, and "@@5" is plain
    // text.
    EXPECT_EQ(Text(TOM_String::Arg("@@10 @@5", "A")), "A0 @@5");
    // The match begins at the second @, the first place where "@@1" stands complete, so the outer
    // signs remain.
    EXPECT_EQ(Text(TOM_String::Arg("@@@1@", "x")), "@x@");
    // Arguments are inserted as they are: no references, no pattern characters.
    EXPECT_EQ(Text(TOM_String::Arg("@@1", "C:\\1\\$1 .*")), "C:\\1\\$1 .*");
    EXPECT_EQ(Text(TOM_String::Arg("@@ 1 @1 @@x", "A")), "@@ 1 @1 @@x");
}

// --- bounded and fixed formats ---------------------------------------------------

TEST(TomStringFormat, sprintfFormatsAndReplacesTheText)
{
    TOM_String text("old");
    EXPECT_EQ(&text.Sprintf("%s=%d (%04X)", "count", -3, 255), &text);
    EXPECT_EQ(Text(text), "count=-3 (00FF)");
    text.Sprintf("%s", "");
    EXPECT_TRUE(text.isEmpty());
}

TEST(TomStringFormat, sprintfCutsAt512Characters)
{
    const std::string long600(600, 'x');
    TOM_String text;
    text.Sprintf("%s", long600.c_str());
    // Longer output is cut without an error: of the 600 characters the first 512 are kept.
    EXPECT_EQ(text.size(), TOM_String::kSprintfMax);
    EXPECT_EQ(Text(text), long600.substr(0, 512));

    // The limit itself must fit without loss, so the terminating NUL may not take one of the 512
    // places. With the "!" as character 513, only that one is dropped.
    const std::string exact(512, 'y');
    text.Sprintf("%s", exact.c_str());
    EXPECT_EQ(Text(text), exact);
    text.Sprintf("%s!", exact.c_str());
    EXPECT_EQ(Text(text), exact);
}

TEST(TomStringFormat, dateTimePutsTheMonthFirst)
{
    TOM_String text;
    // The arguments run day, month, year, then hour to milliseconds, while the text puts the month
    // before the day: 5, 3 becomes "03/05".
    EXPECT_EQ(Text(text.FormatDateTime(5, 3, 2003, 14, 7, 9, 42)), "03/05/2003 14:07:09.042");
    EXPECT_EQ(Text(text.FormatDateTime(31, 12, 999, 0, 0, 0, 0)), "12/31/0999 00:00:00.000");
    // The year is padded to at least four digits but not cut to four, so the largest 16-bit value
    // shows all five.
    EXPECT_EQ(Text(text.FormatDateTime(1, 1, 65535, 23, 59, 59, 999)), "01/01/65535 23:59:59.999");
}

TEST(TomStringFormat, netAddrWritesMostSignificantByteFirst)
{
    TOM_String text;
    // The bytes are taken by value from the top: C0 is 192, A8 is 168, 00 is 0 and 22 is 34. An
    // address still in network byte order would come out reversed on a little-endian machine.
    EXPECT_EQ(Text(text.FormatNetAddr(0xC0A80022u)), "192.168.0.34");
    EXPECT_EQ(Text(text.FormatNetAddr(0u)), "0.0.0.0");
    EXPECT_EQ(Text(text.FormatNetAddr(0xFFFFFFFFu)), "255.255.255.255");
    EXPECT_EQ(Text(text.FormatNetAddr(0x7F000001u)), "127.0.0.1");
}

// The process's time zone set for one test, restored afterwards.
class TomStringFileTime : public ::testing::Test {
protected:
    void UseZone(const char* tz) { iTimeZone.Use(tz); }
    // The FILETIME of a UTC instant given as milliseconds since 1970.
    static FILETIME FromUtcMs(qint64 ms)
    {
        // A FILETIME counts 100-nanosecond ticks since 1601. The sum moves the start from 1970 to
        // 1601 in milliseconds, and each millisecond is 10000 ticks. Adding before the cast to
        // unsigned keeps instants between 1601 and 1970 valid.
        return TicksToFileTime(static_cast<ULONGLONG>(ms + 11644473600000LL) * 10000u);
    }

    ScopedTimeZone iTimeZone;
};

TEST_F(TomStringFileTime, showsLocalTimeMonthFirst)
{
    const QDateTime utc(QDate(2003, 3, 5), QTime(19, 7, 9, 42), QTimeZone::utc());
    const FILETIME ft = FromUtcMs(utc.toMSecsSinceEpoch());
    TOM_String text;
    UseZone("UTC0");
    EXPECT_EQ(Text(text.FormatFileTime(ft)), "03/05/2003 19:07:09.042");
    // In a POSIX zone string a positive number lies west of Greenwich, so EST5 is five hours
    // behind UTC, without summer time: the same instant moves from 19:07 to 14:07.
    UseZone("EST5");
    EXPECT_EQ(Text(text.FormatFileTime(ft)), "03/05/2003 14:07:09.042");
}

TEST_F(TomStringFileTime, outOfRangeTimeShowsQuestionMark)
{
    UseZone("UTC0");
    TOM_String text("old");
    // A time that can't be shown replaces the old text too, so no stale value is left standing.
    EXPECT_EQ(Text(text.FormatFileTime(FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu})), "?");
}

// --- conversions out ------------------------------------------------------------------

TEST(TomStringOut, fillWideCopiesTextAndNul)
{
    const TOM_String text(QStringLiteral(u"ab\u20AC"));  // kept as held: no narrowing here
    // Three characters, their NUL and one spare place: FillWide gets no buffer size, so the caller
    // must provide room for the length plus one.
    OLECHAR buffer[5] = {u'#', u'#', u'#', u'#', u'#'};
    text.FillWide(buffer);
    // The explicit length of 4 brings the NUL into the comparison; the untouched "#" after it
    // shows that nothing was written beyond.
    EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"ab\u20AC\0", 4));
    EXPECT_EQ(buffer[4], u'#');
}

TEST(TomStringOut, coTaskMemAndBstrAreOwnedCopies)
{
    const TOM_String text("OPC item");
    // The caller owns both results, and each goes back through its own function: CoTaskMemFree
    // here, SysFreeString for the BSTR. The two are not interchangeable.
    LPOLESTR copy = text.ToCoTaskMem();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), u"OPC item");
    CoTaskMemFree(copy);

    BSTR bstr = text.ToBSTR();
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringLen(bstr), 8u);
    EXPECT_EQ(std::u16string(bstr), u"OPC item");
    SysFreeString(bstr);

    LPOLESTR empty = TOM_String().ToCoTaskMem();
    // Empty text still gives an allocated block that holds just the NUL, so callers get a readable
    // string and must free it as well.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    CoTaskMemFree(empty);
}

// A leading decimal number as "%d" reads it; a huge one never wraps into range.
TEST(TomString, scanDecimalReadsALeadingNumberWithoutWrapping)
{
    struct Row {
        const char* text;
        bool read;
        long long number;
    };
    // White space and one sign may come before the digits, and whatever follows them is ignored. A
    // sign without a digit right after it reads nothing. 4294967297 is 2^32 + 1 and would turn
    // into 1 if it were cut to 32 bits.
    const Row rows[] = {
        {"7", true, 7},           {" \t+7x", true, 7},         {"-12", true, -12},
        {"007", true, 7},         {"", false, 0},               {"x7", false, 0},
        {"-", false, 0},          {"+ 1", false, 0},            {"4294967297", true, 4294967297LL},
    };
    for (const Row& row : rows) {
        long long number = -99;
        EXPECT_EQ(TOM_String(row.text).ScanDecimal(number), row.read) << row.text;
        if (row.read) {
            EXPECT_EQ(number, row.number) << row.text;
        }
    }
    long long huge = 0;
    // Far more digits than a long long can hold still count as read; the result must stay beyond
    // the 32-bit range on the side of its sign, so that a caller's range check rejects it.
    ASSERT_TRUE(TOM_String(std::string(3000, '9').c_str()).ScanDecimal(huge));
    EXPECT_GT(huge, 4294967295LL);
    ASSERT_TRUE(TOM_String(("-" + std::string(40, '9')).c_str()).ScanDecimal(huge));
    EXPECT_LT(huge, -4294967295LL);
}

// The whole text as an unsigned number: digits only, within 32 bits.
TEST(TomString, parseUnsignedTakesOnlyAWholeRunOfDigits)
{
    struct Row {
        const char* text;
        bool read;
        uint32_t number;
    };
    // 4294967295 is the largest 32-bit value and one more is refused. Signs, blanks and trailing
    // characters are refused too, unlike in ScanDecimal.
    const Row rows[] = {{"0", true, 0},           {"4294967295", true, 4294967295u},
                        {"4294967296", false, 0}, {"", false, 0},
                        {"+1", false, 0},         {" 1", false, 0},
                        {"1x", false, 0},         {"-1", false, 0}};
    for (const Row& row : rows) {
        uint32_t number = 7;
        EXPECT_EQ(TOM_String(row.text).ParseUnsigned(number), row.read) << row.text;
        // A failed parse leaves the caller's variable as it was, which the preset 7 shows.
        EXPECT_EQ(number, row.read ? row.number : 7u) << row.text;
    }
}

}  // namespace
