// The one wildcard matcher of the server: OPC browse-filter syntax over
// 8-bit (Latin-1) or UTF-16 texts. Used by the browse filter, the data-tree filter and the
// configuration builders. Stateless; callable from any thread.
#ifndef FTB_MATCHPATTERN_H
#define FTB_MATCHPATTERN_H

#include <string_view>

// True when the whole text matches the whole pattern:
//   '?'        any one character
//   '*'        any run of characters, the empty run included
//   '#'        one decimal digit
//   '[...]'    one character of a set; "a-z" is a range, a leading '!'
//              negates the set, a leading '-' ranges from character 0
//   other      that character
// With caseSensitive false, letters are compared in upper case (C locale).
// A set that is not closed by ']' matches nothing (see note 1 in the source).
bool MatchPattern(std::string_view text, std::string_view pattern, bool caseSensitive);
// The same over UTF-16: a Latin-1 unit answers as its byte does above, a
// unit beyond Latin-1 is compared as itself and sorts above every Latin-1
// character in a set's range.
bool MatchPattern(std::u16string_view text, std::u16string_view pattern, bool caseSensitive);

#endif
