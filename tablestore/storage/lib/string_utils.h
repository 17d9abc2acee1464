// Text routines of the table store: splitting and cutting strings, the null-terminated string
// operations behind the text functions of filter and SQL expressions, the SQL LIKE matcher and
// the wildcard matcher of name lists, quote and line-break cleaning, the file-name and path
// routines with which the engine builds table, backup and configuration file names, and the
// character classes of identifiers.
//
// Paths are the system's: "\" between the parts, and "/" taken as its equal wherever a part ends.
// Stateless free functions, safe from any thread. Nothing here raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TStrings;

namespace tablestore {

// ---- Strings --------------------------------------------------------------------------------

// When Delimiter occurs in Text: the part before its first occurrence goes to First and Text keeps
// what follows it; otherwise all of Text goes to First and Text becomes empty.
void SplitFirst(std::string& Text, const std::string& Delimiter, std::string& First);
// Clears the list and adds the pieces of Text between single spaces ("a  b" gives a, an empty
// piece and b; an empty text gives none).
void SplitToStringList(const std::string& Text, TStrings& List);
// Text with Pad put in front until it is Width characters long.
std::string PadTextLeft(const std::string& Text, int32_t Width, char Pad);
// The first / last Count characters (all of them when the text is shorter, none for a count
// below 1), and Count characters from the 1-based Start.
std::string LeftChars(const std::string& Text, int32_t Count);
std::string RightChars(const std::string& Text, int32_t Count);
std::string MidChars(const std::string& Text, int32_t Start, int32_t Count);
// 1-based position of the first / last occurrence of Sub in Text; 0 when none or Sub is empty.
int32_t PosOf(const std::string& Sub, const std::string& Text);
int32_t LastPos(const std::string& Sub, const std::string& Text);
// Text without any CR or LF.
std::string RemoveLineBreaks(const std::string& Text);
// Every doubled Quote becomes one, working from the end of the text. For "'" and '"' only that
// character is undoubled; for any other argument both kinds are.
std::string UndoubleQuotes(char Quote, const std::string& Text);

// ---- Null-terminated strings of the expression text functions -------------------------------
// Targets are sized by the caller: the result's length plus the terminator.

// Remove the leading / trailing / leading and trailing run of C, in place.
void TrimCharLeft(char* Text, char C);
void TrimCharRight(char* Text, char C);
void TrimCharBoth(char* Text, char C);
// The first / last N characters of Text (all of them when it is shorter, none when N < 1).
void PCharLeft(const char* Text, int32_t N, char* Target);
void PCharRight(const char* Text, int32_t N, char* Target);
// Text N times in a row (empty when N < 1).
void PCharRepeat(const char* Text, int32_t N, char* Target);
// 1-based position of the first occurrence of Sub in Text; 0 when none or Sub is empty.
int32_t PCharPos(const char* Sub, const char* Text);
// Non-overlapping occurrences of Sub in Text, counted left to right; 0 for an empty Sub.
int32_t PCharOccurs(const char* Sub, const char* Text);
// Length of Text once every occurrence of Search is replaced by Replacement.
int32_t ReplacedLength(const char* Search, const char* Replacement, const char* Text);
// Text with every non-overlapping occurrence of Search, found left to right, replaced; a plain
// copy when Search is empty or equals Replacement.
void PCharReplace(const char* Search, const char* Replacement, const char* Text, char* Target);

// ---- Patterns -------------------------------------------------------------------------------

// True when the whole Text matches the SQL LIKE Pattern: "%" any run of characters, "_" one
// character, Escape (0 for none) takes the next pattern character literally, other characters are
// compared one at a time under the locale with case respected. A rest of the pattern made only of
// "%" matches whatever text is left. On a mismatch the walk goes back to the last "%" met.
bool MatchLikePattern(uint32_t LocaleId, const char* Text, const char* Pattern, char Escape);
// True when the whole Text matches Pattern, in which "*" stands for any run of characters and
// every other character ("?" included) for itself, compared ignoring case under the user's
// locale. A rest of the pattern made only of "*" matches whatever text is left.
bool MatchesWildcard(const std::string& Text, const std::string& Pattern);

// ---- Paths and file names -------------------------------------------------------------------

// Every "/" replaced by "\".
std::string NormalizePathDelimiters(const std::string& Path);
// The trimmed path ending in a delimiter ("\" appended), unless it is empty.
std::string AddTrailingBackslash(const std::string& Path);
// The trimmed path without one trailing / leading delimiter.
std::string RemoveTrailingBackslash(const std::string& Path);
std::string RemoveLeadingBackslash(const std::string& Path);
// The trimmed path without any leading / trailing delimiters.
std::string StripLeadingBackslashes(const std::string& Path);
std::string StripTrailingBackslashes(const std::string& Path);
// The trimmed name without leading and trailing delimiters.
std::string TrimBackslashes(const std::string& Name);
// Name without its extension (from its last "." when that follows the last delimiter). With an
// expected extension (".dat"), only when the name's extension equals it ignoring case; otherwise
// the name is returned unchanged.
std::string RemoveFileExt(const std::string& Name, const std::string& ExpectedExt);
// The trimmed name with its extension replaced by NewExt when it equals ExpectedExt ignoring case,
// else with NewExt appended.
std::string ForceFileExt(const std::string& Name, const std::string& ExpectedExt,
                         const std::string& NewExt);
// The file-name part of the path (after the last delimiter or ":") through RemoveFileExt.
std::string ExtractFileBaseName(const std::string& Path, const std::string& ExpectedExt);
// True when the name holds ":" or a delimiter: a path rather than a bare table or database name.
bool HasPathInfo(const std::string& Name);
// True for the in-memory database: the name without surrounding delimiters is "Memory", case
// ignored.
bool IsMemoryDatabase(const std::string& Name);

// ---- Character classes of identifiers -------------------------------------------------------

// "A" to "Z", "_", "a" to "z" and the codes 128 to 254.
bool IsIdentStartChar(char C);
bool IsDigitChar(char C);
bool IsIdentChar(char C);
// "!", "$" and "@", allowed inside identifiers after the first character.
bool IsIdentExtraChar(char C);
// The codes 42 to 47, 58 to 62, 92 and 96.
bool IsSymbolChar(char C);

}  // namespace tablestore
