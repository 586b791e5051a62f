// The wildcard matcher against a table of texts and patterns.
#include "FTB_MatchPattern.h"

#include <gtest/gtest.h>

#include <QString>

#include <random>
#include <string>

namespace {

struct Case {
    const char* text;
    const char* pattern;
    bool caseSensitive;
    bool matches;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case; without
// it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << '"' << c.text << "\" ~ \"" << c.pattern << "\" case=" << c.caseSensitive;
}

class MatchPatternTable : public testing::TestWithParam<Case> {};

TEST_P(MatchPatternTable, answersAsTheSyntaxSays)
{
    const Case& c = GetParam();
    EXPECT_EQ(MatchPattern(c.text, c.pattern, c.caseSensitive), c.matches);
}

// The long run of 'a' has no 'b' to end on, so a matcher that retries every '*' would take
// exponential time. In "[-a]" the range runs from 0 to 'a' (0x61): '!' (0x21) is inside, 'b'
// (0x62) is not. 0xE9 is -23 as a signed byte and so lies below a range that starts at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchPatternTable,
    testing::Values(
        // '*' and the ends of text and pattern
        Case{"AB1", "A*", false, true}, Case{"A", "A*", false, true},
        Case{"", "*", false, true}, Case{"", "", false, true}, Case{"x", "", false, false},
        Case{"", "?", false, false}, Case{"abc", "a*c", true, true},
        Case{"abcbc", "*bc", true, true}, Case{"abcb", "*bc", true, false},
        Case{"aXbYc", "a*b*c", true, true}, Case{"ab", "a**b", true, true},
        Case{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*a*b", true, false},
        // '?' and '#'
        Case{"ab", "a?", true, true}, Case{"a", "a?", true, false},
        Case{"T7", "T#", false, true}, Case{"TX", "T#", false, false}, Case{"T", "T#", false, false},
        // letter case
        Case{"abc", "ABC", false, true}, Case{"abc", "ABC", true, false},
        Case{"lX", "[K-M]x", false, true}, Case{"lX", "[K-M]x", true, false},
        // sets, ranges and negation
        Case{"b", "[abc]", true, true}, Case{"d", "[abc]", true, false},
        Case{"5A", "[!0-9]*", false, false}, Case{"A5", "[!0-9]*", false, true},
        Case{"x", "[a-]", true, false}, Case{"a", "[a-]", true, true},
        Case{"!", "[-a]", true, true},  // a leading '-' ranges from character 0
        Case{"b", "[-a]", true, false}, Case{"q", "[!]", true, true}, Case{"q", "[]", true, false},
        Case{"\xE9", "[-z]", true, false}, // bytes above 0x7F compare as negative values
        Case{"ax", "[a-c]x", true, true}, Case{"cx", "[a-c]x", true, true},
        Case{"dx", "[a-c]x", true, false},
        // unclosed sets never match and never read past the pattern
        Case{"a", "[a", true, false}, Case{"a", "[a-", true, false}, Case{"b", "[!a", true, false},
        Case{"a", "*[", true, false},
        // the characters of the syntax as plain text
        Case{"a.b", "a.b", true, true}, Case{"a*b", "a[*]b", true, true}));

// The syntax read literally: at a '*' try every rest of the text. Slow, but
// plainly right; the matcher must agree with it on every input.
bool Reference(const char* t, const char* te, const char* p, const char* pe, bool cs)
{
    // Folds only the ASCII letters a to z. The cast makes bytes above 0x7F negative even where
    // plain char is unsigned, so ranges compare alike on every platform.
    auto up = [cs](char c) {
        return static_cast<signed char>(!cs && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    };
    if (p == pe) {
        return t == te;
    }
    if (*p == '*') {
        // `s <= te` includes the empty rest, so '*' may stand for nothing or for the whole text.
        // For "abcbc" and "*bc" the try at offset 1 leaves "bc" over and fails; the one at offset
        // 3 succeeds.
        for (const char* s = t; s <= te; ++s) {
            if (Reference(s, te, p + 1, pe, cs)) {
                return true;
            }
        }
        return false;
    }
    // Must come after the '*' case, which can still match a text that is used up, and before the
    // first read of `*t`.
    if (t == te) {
        return false;
    }
    if (*p == '?') {
        return Reference(t + 1, te, p + 1, pe, cs);
    }
    if (*p == '#') {
        return *t >= '0' && *t <= '9' && Reference(t + 1, te, p + 1, pe, cs);
    }
    if (*p != '[') {
        return up(*p) == up(*t) && Reference(t + 1, te, p + 1, pe, cs);
    }
    const signed char c = up(*t);
    ++p;
    // '!' negates only right after the '['. So "[!]" has no members and accepts any one character,
    // while "[]" accepts none.
    const bool negated = p < pe && *p == '!';
    p += negated ? 1 : 0;
    // The lower end for a following '-', which is the member read last, or 0 when the set begins
    // with '-'.
    signed char l = 0;
    for (;; ++p) {
        if (p == pe) {
            return false;
        }
        // Reached only if no member was hit, so a plain set fails here and a negated one goes on.
        if (*p == ']') {
            return negated && Reference(t + 1, te, p + 1, pe, cs);
        }
        signed char e = up(*p);
        bool hit = false;
        // A '-' without an upper end fails the whole match, negated or not. "[a-]" still accepts
        // 'a', because that member is hit before the '-' is read.
        if (*p == '-') {
            if (p + 1 == pe || p[1] == ']') {
                return false;
            }
            // `p` stays on the '-', so the upper end is read once more as a member in the next
            // round. That is harmless, and it leaves `l` ready for a chained range such as
            // "[a-c-e]".
            e = up(p[1]);
            hit = l <= c && c <= e;
        }
        l = e;
        hit = hit || c == e;
        if (hit && negated) {
            return false;
        }
        if (hit) {
            // A hit counts only if the set is closed: "[a" does not match "a". The next ']' ends
            // the set, whatever stands before it.
            while (p < pe && *p != ']') {
                ++p;
            }
            return p < pe && Reference(t + 1, te, p + 1, pe, cs);
        }
    }
}

// A text of up to `maxLen` characters drawn from `alphabet`.
std::string Draw(std::mt19937& rng, const std::string& alphabet, int maxLen)
{
    std::string s(std::uniform_int_distribution<int>(0, maxLen)(rng), ' ');
    for (char& c : s) {
        // Both bounds of the distribution are included, hence size() - 1; an empty alphabet would
        // wrap around and must not be passed.
        c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    }
    return s;
}

TEST(MatchPattern, agreesWithTheLiteralReadingOnRandomInputs)
{
    // A fixed seed repeats the same inputs with the same standard library, so a reported mismatch
    // can be run again.
    std::mt19937 rng(20261212);
    const std::string textChars = "aAbB1-!";
    const std::string patternChars = "aAbB1-!*?#[]";
    auto draw = [&rng](const std::string& alphabet, int maxLen) {
        return Draw(rng, alphabet, maxLen);
    };
    for (int i = 0; i < 50000; ++i) {
        // Short texts and patterns keep the recursion of Reference cheap, and the few characters
        // make matches frequent enough to test both answers.
        const std::string text = draw(textChars, 6);
        const std::string pattern = draw(patternChars, 7);
        // Odd rounds respect letter case and even ones ignore it, 25000 of each.
        const bool cs = (i & 1) != 0;
        ASSERT_EQ(MatchPattern(text, pattern, cs),
                  Reference(text.data(), text.data() + text.size(), pattern.data(),
                            pattern.data() + pattern.size(), cs))
            << '"' << text << "\" ~ \"" << pattern << "\" case=" << cs;
    }
}

// The UTF-16 form answers for Latin-1 texts as the 8-bit form does.
TEST(MatchPattern, utf16AgreesWithBytesOnLatin1)
{
    std::mt19937 rng(20261213);
    const std::string textChars = "aAbB1-!\xE9\xC9\xFF";
    const std::string patternChars = "aAbB1-!*?#[]\xE9\x80";
    auto draw = [&rng](const std::string& alphabet, int maxLen) {
        return Draw(rng, alphabet, maxLen);
    };
    auto wide = [](const std::string& bytes) {
        std::u16string units;
        for (char c : bytes) {
            // The step through unsigned char is needed where char is signed: 0xE9 would otherwise
            // widen to 0xFFE9 and not to 0x00E9.
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        }
        return units;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string text = draw(textChars, 6);
        const std::string pattern = draw(patternChars, 7);
        const bool cs = (i & 1) != 0;
        // The 8-bit form is the measure here, after the test above has held it against Reference.
        ASSERT_EQ(MatchPattern(wide(text), wide(pattern), cs), MatchPattern(text, pattern, cs))
            << '"' << text << "\" ~ \"" << pattern << "\" case=" << cs;
    }
}

// A unit beyond Latin-1 is itself, never a "?" that matches any.
TEST(MatchPattern, utf16KeepsUnitsBeyondLatin1)
{
    struct Wide {
        const char16_t* text;
        const char16_t* pattern;
        bool matches;
    };
    // All rows ignore letter case, yet U+0101 does not match its capital U+0100, so folding does
    // not reach beyond Latin-1 there. U+0100 lies between 'a' and U+0200 and is not cut down to
    // 0xFF. U+0660 is a digit in Unicode, but '#' does not take it.
    const Wide cases[] = {
        {u"Ab\u0100", u"Ab\u0100", true},  {u"AbX", u"Ab\u0100", false},
        {u"Ab?", u"Ab\u0100", false},       {u"Ab\u0100", u"Ab?", true},
        {u"Ab\u0100", u"*", true},          {u"\u0101", u"\u0100", false},
        {u"\u0100", u"[a-\u0200]", true},   {u"\u0100", u"[!\u0100]", false},
        {u"\u0100", u"[\xFF]", false},      {u"\u0660", u"#", false},
    };
    for (const Wide& c : cases) {
        EXPECT_EQ(MatchPattern(c.text, c.pattern, false), c.matches)
            << QString::fromUtf16(c.text).toStdString() << " ~ "
            << QString::fromUtf16(c.pattern).toStdString();
    }
}

} // namespace
