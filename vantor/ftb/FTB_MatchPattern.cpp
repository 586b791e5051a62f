// Wildcard matching in the syntax of OPC browse filter criteria.
#include "FTB_MatchPattern.h"

#include <cstddef>

namespace {

// Characters are compared as keys: a Latin-1 character as a signed 8-bit
// value, as the original byte strings were (so characters above 0x7F sort
// below 0), a UTF-16 unit beyond Latin-1 as itself (note 3).
int Fold(char c, bool caseSensitive)
{
    if (!caseSensitive && c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    return static_cast<signed char>(c);
}

int Fold(char16_t c, bool caseSensitive)
{
    return c < 0x100 ? Fold(static_cast<char>(c), caseSensitive) : static_cast<int>(c);
}

// Matches the set that opens at pattern[open] ('[') against c. On success
// stores the position behind the closing ']' in next.
template <class Char>
bool MatchSet(std::basic_string_view<Char> pattern, std::size_t open, int c, bool caseSensitive,
              std::size_t& next)
{
    std::size_t pos = open + 1;
    const bool negated = pos < pattern.size() && pattern[pos] == '!';
    if (negated) {
        ++pos;
    }
    int low = 0; // the previous element: a leading '-' ranges from 0
    bool hit = false;
    for (;;) {
        if (pos >= pattern.size()) {
            return false; // unclosed set (note 1)
        }
        if (pattern[pos] == ']') {
            break;
        }
        int element = Fold(pattern[pos], caseSensitive);
        if (pattern[pos] == '-') {
            // The upper bound is looked at, not consumed: it is the next element.
            if (pos + 1 >= pattern.size() || pattern[pos + 1] == ']') {
                return false; // dangling range
            }
            const int high = Fold(pattern[pos + 1], caseSensitive);
            if (low <= c && c <= high) {
                hit = true;
            }
            element = high;
        }
        low = element;
        if (c == element) {
            hit = true;
        }
        if (hit && !negated) {
            // Skip to the closing ']'; an unclosed set still fails.
            while (pos < pattern.size() && pattern[pos] != ']') {
                ++pos;
            }
            if (pos >= pattern.size()) {
                return false;
            }
            break;
        }
        if (hit && negated) {
            return false;
        }
        ++pos;
    }
    if (!negated && !hit) {
        return false; // reached ']' without a hit
    }
    next = pos + 1;
    return true;
}

// Matches the one-character element at pattern[pos] (anything but '*')
// against the text character c. On success stores the next pattern position.
template <class Char>
bool MatchOne(std::basic_string_view<Char> pattern, std::size_t pos, Char c, bool caseSensitive,
              std::size_t& next)
{
    switch (pattern[pos]) {
    case '?':
        next = pos + 1;
        return true;
    case '#':
        next = pos + 1;
        return c >= '0' && c <= '9';
    case '[':
        return MatchSet(pattern, pos, Fold(c, caseSensitive), caseSensitive, next);
    default:
        next = pos + 1;
        return Fold(pattern[pos], caseSensitive) == Fold(c, caseSensitive);
    }
}

// Every element but '*' consumes exactly one text character, so it is enough
// to retry from the most recent '*' (note 2).
template <class Char>
bool Match(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern,
           bool caseSensitive)
{
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t starPattern = std::basic_string_view<Char>::npos;
    std::size_t starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starText = t;
            continue;
        }
        std::size_t next = 0;
        if (p < pattern.size() && MatchOne(pattern, p, text[t], caseSensitive, next)) {
            p = next;
            ++t;
            continue;
        }
        if (starPattern == std::basic_string_view<Char>::npos) {
            return false;
        }
        p = starPattern + 1;
        t = ++starText;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace

bool MatchPattern(std::string_view text, std::string_view pattern, bool caseSensitive)
{
    return Match(text, pattern, caseSensitive);
}

bool MatchPattern(std::u16string_view text, std::u16string_view pattern, bool caseSensitive)
{
    return Match(text, pattern, caseSensitive);
}

// Notes
// 1. A set without its closing ']' never matches: the matcher never reads
//    past the end of the pattern, and false is what a dangling range gives.
// 2. The matcher gives the answers of the plain recursive reading of the
//    syntax (at a '*', try every rest of the text), but in time proportional
//    to text length times pattern length. Patterns come from OPC clients, so
//    a pattern such as "*a*a*a*a*b" must not cost exponential time.
// 3. The UTF-16 form answers for Latin-1 texts exactly as the 8-bit form
//    does for their bytes. A unit beyond Latin-1 matches only itself, '?',
//    a '*' run, or a set whose range spans it: it is not folded to "?" on
//    the way, which would let a client's "Ab\u0100" match "AbX".
