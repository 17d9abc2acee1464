// National-language services, the lowest layer of the system.
//
// Holds the built-in table of locales (identified by a 32-bit locale id, LCID), the user's default
// locale, locale-aware comparison of Windows-1252 and UTF-16 text with the flags the system was
// written against, case mapping and the lead-byte test of a code page. Comparison runs on ICU
// collators chosen from the table; a locale id of 0 ("ANSI Standard") means no locale: text
// compares as bytes (or UTF-16 code units).
//
// Every function may be called from any thread. The table never changes after it is built; the
// user's default locale is one atomic value; collators are built once per locale and flag set and
// shared. Nothing here throws for bad input: like the platform it stands in for, a function
// reports failure through its result (0, false or nullptr), and callers raise their own errors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A locale id: sort id in bits 16-19, language id in the low 16 bits (primary language in bits
// 0-9, sub-language in bits 10-15).
using LCID = uint32_t;

// No locale: byte order, and the fixed Windows-1252 case table.
constexpr LCID LOCALE_ANSI_STANDARD = 0x0000;
// Stands for the user's default locale wherever a locale id is accepted.
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_ENGLISH_US = 0x0409;
// German (Germany) with the phone-book sort order: "ä" sorts as "ae".
constexpr LCID LOCALE_GERMAN_PHONE_BOOK = 0x10407;

// The system's code page: every std::string of text is Windows-1252 bytes.
constexpr uint32_t SYSTEM_ANSI_CODE_PAGE = 1252;

// Comparison flags, with the values the system's code and stored settings use.
constexpr uint32_t NORM_IGNORECASE = 0x0001;
constexpr uint32_t NORM_IGNORENONSPACE = 0x0002;
// Without it ("word sort") the hyphen and the apostrophe are passed over, so that "coop" and
// "co-op" sort side by side; with it they sort as symbols, before digits and letters.
constexpr uint32_t SORT_STRINGSORT = 0x1000;

// Results of CompareStringA / CompareStringW; 0 means the comparison failed.
constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;

// Case-mapping flags of LCMapStringA (exactly one of them).
constexpr uint32_t LCMAP_LOWERCASE = 0x0100;
constexpr uint32_t LCMAP_UPPERCASE = 0x0200;

// A length limit meaning "the whole text".
constexpr size_t WHOLE_TEXT = static_cast<size_t>(-1);

// One locale of the table. Texts are Windows-1252 (characters the code page lacks are written
// without their accent, or as "?"). Date and time formats use the locale pattern letters: d dd
// ddd dddd (day), M MM MMM MMMM (month), yy yyyy (year), h hh (12-hour), H HH (24-hour), mm
// (minutes), ss (seconds), tt (AM/PM text), and 'quoted' literals.
struct LocaleInfo {
  LCID Id = 0;
  std::string Name;          // display name, e.g. "English (United States)"
  std::string Abbreviation;  // three letters, e.g. "ENU"
  uint32_t AnsiCodePage = SYSTEM_ANSI_CODE_PAGE;

  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char ListSeparator = ',';
  std::string CurrencyString;  // currency symbol
  // Positive currency form: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  uint8_t CurrencyFormat = 0;
  // Negative currency form, 0 to 15: 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$",
  // 6 "1-$", 7 "1$-", 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $",
  // 14 "($ 1)", 15 "(1 $)".
  uint8_t NegCurrFormat = 0;
  uint8_t CurrencyDecimals = 2;

  char DateSeparator = '/';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeFormat;        // the locale's long time pattern, e.g. "h:mm:ss tt"
  bool HourLeadingZero = false;  // hours written with two digits
  bool TwentyFourHourClock = false;
  std::string TimeAMString;  // empty for a locale on the 24-hour clock without one
  std::string TimePMString;

  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  // Sunday first (index 0 is Sunday).
  std::array<std::string, 7> ShortDayNames;
  std::array<std::string, 7> LongDayNames;
};

// The entry of a locale id, or nullptr when the table has none. LOCALE_USER_DEFAULT gives the
// entry of the user's default locale (whose Id is that locale's real id). Entries live for the
// whole process.
const LocaleInfo* FindLocaleInfo(LCID Locale);

// True for a locale of the table that a table or a setting may name: the real locales, with
// their alternate sort orders (0x10407). False for 0 ("ANSI Standard" is no locale) and for
// LOCALE_USER_DEFAULT, which is only a stand-in for another id.
bool IsValidLocale(LCID Locale);

// The real locales of the table in ascending id order, without alternate sort orders (so without
// 0x10407) and without 0.
std::vector<LCID> EnumSystemLocales();

// The user's default locale. At start it follows the environment (LC_ALL, LC_COLLATE, LANG, as
// "de_DE.UTF-8"), and is English (United States) when that names no locale of the table.
LCID GetUserDefaultLCID();

// Makes a valid locale (IsValidLocale) the user's default; returns false and changes nothing for
// any other id. Tests fix the default with it.
bool SetUserDefaultLCID(LCID Locale);

// Compares two texts under a locale: CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN for A
// against B, or 0 when the locale is unknown, the flags hold a bit other than NORM_IGNORECASE,
// NORM_IGNORENONSPACE and SORT_STRINGSORT, or a text is too long to compare. Each text is cut to
// at most MaxLength characters first. Under locale 0 the texts compare as unsigned bytes (a text
// that is a prefix of the other comes first), after upper-casing through the fixed Windows-1252
// table when NORM_IGNORECASE is given; the other flags have no effect there.
int CompareStringA(LCID Locale, uint32_t Flags, std::string_view A, std::string_view B,
                   size_t MaxLength = WHOLE_TEXT);

// The same for UTF-16 text. Under locale 0 the texts compare as code units, after Unicode's
// simple upper-casing of each character when NORM_IGNORECASE is given.
int CompareStringW(LCID Locale, uint32_t Flags, std::u16string_view A, std::u16string_view B,
                   size_t MaxLength = WHOLE_TEXT);

// The Windows-1252 characters that stand before the last character of a contraction of the
// locale's collation (characters sorting as one unit, as "ch" in Czech or "aa" in Danish), each
// once, in code order. A text that ends with one of them may sort differently once more text
// follows it, so a prefix ending so does not bound the texts that begin with it. Empty for
// locale 0, an unknown locale, and a collation without contractions among these characters.
std::string CollationContractionLeads(LCID Locale);

// Maps text to upper (LCMAP_UPPERCASE) or lower (LCMAP_LOWERCASE) case in place under a locale;
// each character keeps its place, so the length never changes ("ß" stays "ß"). Returns false and
// leaves the text unchanged when the locale is unknown or the flags are not exactly one of the
// two. Locale 0 uses the fixed Windows-1252 table; the locales of the table have no
// language-specific casing and map the same way.
// Takes any writable characters: a std::string, or a key or record buffer.
bool LCMapStringA(LCID Locale, uint32_t MapFlags, std::span<char> Text);

// The fixed Windows-1252 case table: letters a-z, the accented letters, "š", "œ", "ž" and "ÿ" and
// their capitals; every other byte maps to itself.
char CharUpperA(char C);
char CharLowerA(char C);
void CharUpperA(std::span<char> Text);
void CharLowerA(std::span<char> Text);

// True when the byte starts a double-byte character in the code page. Always false for the
// single-byte pages (among them every page of the table); the double-byte pages 932, 936, 949
// and 950 have their lead-byte ranges; an unknown page gives false.
bool IsDBCSLeadByteEx(uint32_t CodePage, uint8_t Byte);
// The same for the system's code page (Windows-1252): always false.
bool IsDBCSLeadByte(uint8_t Byte);
