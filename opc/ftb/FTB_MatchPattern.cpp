// Wildcard matching in the syntax of OPC browse filter criteria.
#include "FTB_MatchPattern.h"

#include <cstddef>

namespace {

// Set bounds are compared as signed 8-bit values, as the original byte
// strings were; characters above 0x7F therefore sort below 0.
signed char Fold(char c, bool caseSensitive)
{
    if (!caseSensitive && c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    return static_cast<signed char>(c);
}

// Matches the set that opens at pattern[open] ('[') against c. On success
// stores the position behind the closing ']' in next.
bool MatchSet(std::string_view pattern, std::size_t open, signed char c, bool caseSensitive,
              std::size_t& next)
{
    std::size_t pos = open + 1;
    const bool negated = pos < pattern.size() && pattern[pos] == '!';
    if (negated) {
        ++pos;
    }
    signed char low = 0; // the previous element: a leading '-' ranges from 0
    bool hit = false;
    for (;;) {
        if (pos >= pattern.size()) {
            return false; // unclosed set (note 1)
        }
        if (pattern[pos] == ']') {
            break;
        }
        signed char element = Fold(pattern[pos], caseSensitive);
        if (pattern[pos] == '-') {
            // The upper bound is looked at, not consumed: it is the next element.
            if (pos + 1 >= pattern.size() || pattern[pos + 1] == ']') {
                return false; // dangling range
            }
            const signed char high = Fold(pattern[pos + 1], caseSensitive);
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
bool MatchOne(std::string_view pattern, std::size_t pos, char c, bool caseSensitive,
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

} // namespace

// Every element but '*' consumes exactly one text character, so it is enough
// to retry from the most recent '*' (note 2).
bool MatchPattern(std::string_view text, std::string_view pattern, bool caseSensitive)
{
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t starPattern = std::string_view::npos;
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
        if (starPattern == std::string_view::npos) {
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

// Notes
// 1. A set without its closing ']' never matches: the matcher never reads
//    past the end of the pattern, and false is what a dangling range gives.
// 2. The matcher gives the answers of the plain recursive reading of the
//    syntax (at a '*', try every rest of the text), but in time proportional
//    to text length times pattern length. Patterns come from OPC clients, so
//    a pattern such as "*a*a*a*a*b" must not cost exponential time.
