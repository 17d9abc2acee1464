// Text routines of the runtime over Windows-1252 strings (one character is one byte).
//
// The "Ansi" forms follow the user's default locale (platform/locale): case mapping through its
// case table and comparison through its collation. The plain forms (UpperCase, CompareText...)
// know only the ASCII letters and compare bytes. Positions and counts are 1-based character
// positions, as the system's code uses them. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// ASCII case mapping: only "a"-"z" and "A"-"Z" change.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// Case mapping under the user's default locale (accented letters too); the length never changes.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);

// Remove leading and/or trailing characters whose code is 32 or less (blanks and controls).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Comparison under the user's default locale: -1, 0 or 1. AnsiCompareText ignores case.
int AnsiCompareStr(std::string_view s1, std::string_view s2);
int AnsiCompareText(std::string_view s1, std::string_view s2);

// Byte comparison: the difference of the first differing bytes (as unsigned values), or of the
// lengths when one text is a prefix of the other; 0 when equal. CompareText first upper-cases the
// ASCII letters. SameText is CompareText == 0.
int CompareStr(std::string_view s1, std::string_view s2);
int CompareText(std::string_view s1, std::string_view s2);
bool SameText(std::string_view s1, std::string_view s2);

// 1-based position of the first occurrence of substr in s; 0 when there is none or substr is
// empty.
int Pos(std::string_view substr, std::string_view s);

// count characters of s from position index (1-based). An index below 1 counts from the first
// character, one past the end gives an empty text; a negative count gives an empty text; a count
// reaching past the end stops there.
std::string Copy(std::string_view s, int64_t index, int64_t count);

// Flags of StringReplace: rfReplaceAll replaces every occurrence (else only the first);
// rfIgnoreCase finds the old pattern ignoring case under the user's default locale.
enum TReplaceFlag : uint8_t { rfReplaceAll = 1, rfIgnoreCase = 2 };
using TReplaceFlags = uint8_t;

// s with oldPattern replaced by newPattern; an empty oldPattern changes nothing. Replaced text
// is not searched again.
std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, TReplaceFlags flags);

// s between single quotes, each quote inside doubled: O'Neil gives 'O''Neil'.
std::string QuotedStr(std::string_view s);
// The same with a chosen quote character.
std::string AnsiQuotedStr(std::string_view s, char quote);
// The reverse of AnsiQuotedStr: when s is exactly one quoted text (starts and ends with the quote,
// every quote inside doubled) the text inside with the doubled quotes made single; any other s
// is returned unchanged.
std::string AnsiDequotedStr(std::string_view s, char quote);
