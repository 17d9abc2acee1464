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
std::string UpperCase(std::string_view S);
std::string LowerCase(std::string_view S);

// Case mapping under the user's default locale (accented letters too); the length never changes.
std::string AnsiUpperCase(std::string_view S);
std::string AnsiLowerCase(std::string_view S);

// Remove leading and/or trailing characters whose code is 32 or less (blanks and controls).
std::string Trim(std::string_view S);
std::string TrimLeft(std::string_view S);
std::string TrimRight(std::string_view S);

// Comparison under the user's default locale: -1, 0 or 1. AnsiCompareText ignores case.
int AnsiCompareStr(std::string_view S1, std::string_view S2);
int AnsiCompareText(std::string_view S1, std::string_view S2);

// Byte comparison: the difference of the first differing bytes (as unsigned values), or of the
// lengths when one text is a prefix of the other; 0 when equal. CompareText first upper-cases the
// ASCII letters. SameText is CompareText == 0.
int CompareStr(std::string_view S1, std::string_view S2);
int CompareText(std::string_view S1, std::string_view S2);
bool SameText(std::string_view S1, std::string_view S2);

// 1-based position of the first occurrence of substr in s; 0 when there is none or substr is
// empty.
int Pos(std::string_view Substr, std::string_view S);

// count characters of s from position index (1-based). An index below 1 counts from the first
// character, one past the end gives an empty text; a negative count gives an empty text; a count
// reaching past the end stops there.
std::string Copy(std::string_view S, int64_t Index, int64_t Count);

// Flags of StringReplace: rfReplaceAll replaces every occurrence (else only the first);
// rfIgnoreCase finds the old pattern ignoring case under the user's default locale.
enum TReplaceFlag : uint8_t { rfReplaceAll = 1, rfIgnoreCase = 2 };
using TReplaceFlags = uint8_t;

// S with OldPattern replaced by NewPattern; an empty OldPattern changes nothing. Replaced text
// is not searched again.
std::string StringReplace(std::string_view S, std::string_view OldPattern,
                          std::string_view NewPattern, TReplaceFlags Flags);

// s between single quotes, each quote inside doubled: O'Neil gives 'O''Neil'.
std::string QuotedStr(std::string_view S);
// The same with a chosen quote character.
std::string AnsiQuotedStr(std::string_view S, char Quote);
// The reverse of AnsiQuotedStr: when s is exactly one quoted text (starts and ends with the quote,
// every quote inside doubled) the text inside with the doubled quotes made single; any other s
// is returned unchanged.
std::string AnsiDequotedStr(std::string_view S, char Quote);

// True when Text holds a control character (below 32, or 127): such a text may not stand in a
// mail header or command, where it could start a line of its own, nor in a file name a client
// gives (the system ends a path at a NUL).
bool HasControlCharacter(std::string_view Text);
