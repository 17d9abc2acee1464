/*
 * Maps case, trims, compares, searches, replaces and quotes byte strings. Work that depends on the
 * locale goes through two helpers that pass LOCALE_USER_DEFAULT to the locale functions, so its
 * results change with that setting. The plain forms use local ASCII helpers and one byte
 * comparison instead. Inputs are views and results new strings, so arguments are not modified.
 */
#include "platform/rtl/ansi_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/locale/locale.h"

namespace {

// Upper and lower ASCII letters lie 32 apart ("a" is 97, "A" is 65). Other bytes, accented letters
// included, pass through unchanged.
char AsciiUpper(char C) {
  return C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C;
}
char AsciiLower(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C;
}

bool IsTrimmed(char C) {
  // The cast matters where char is signed: 0xE4 would be -28 there and accented letters would be
  // trimmed as if they were blanks.
  return static_cast<unsigned char>(C) <= 32;
}

std::string MapUnderDefaultLocale(std::string_view S, uint32_t MapFlags) {
  std::string result(S);
  // The user's default locale always exists, so the mapping cannot fail.
  LCMapStringA(LOCALE_USER_DEFAULT, MapFlags, result);
  return result;
}

// CompareStringA's result as -1, 0 or 1.
int CompareUnderDefaultLocale(std::string_view S1, std::string_view S2, uint32_t Flags) {
  // The CSTR results are 1, 2 and 3 for less, equal and greater, so subtracting CSTR_EQUAL gives
  // -1, 0 and 1.
  return CompareStringA(LOCALE_USER_DEFAULT, Flags, S1, S2) - CSTR_EQUAL;
}

// Byte comparison with a mapping applied to each byte first.
template <typename Map>
int CompareBytes(std::string_view S1, std::string_view S2, Map MapByte) {
  const size_t common = std::min(S1.size(), S2.size());
  for (size_t i = 0; i < common; ++i) {
    int c1 = static_cast<unsigned char>(MapByte(S1[i]));
    int c2 = static_cast<unsigned char>(MapByte(S2[i]));
    // Bytes compare as unsigned values, so 0xE9 (233) comes after "z" (122) with a result of 111.
    // If the common part is equal, the lengths decide: "ab" against "abc" gives -1.
    if (c1 != c2) return c1 - c2;
  }
  // Texts longer than 2 GB are beyond any caller; the difference is clamped to stay an int.
  const int64_t difference = static_cast<int64_t>(S1.size()) - static_cast<int64_t>(S2.size());
  return static_cast<int>(std::clamp<int64_t>(difference, INT32_MIN, INT32_MAX));
}

}  // namespace

std::string UpperCase(std::string_view S) {
  std::string result(S);
  std::transform(result.begin(), result.end(), result.begin(), AsciiUpper);
  return result;
}

std::string LowerCase(std::string_view S) {
  std::string result(S);
  std::transform(result.begin(), result.end(), result.begin(), AsciiLower);
  return result;
}

std::string AnsiUpperCase(std::string_view S) {
  return MapUnderDefaultLocale(S, LCMAP_UPPERCASE);
}

std::string AnsiLowerCase(std::string_view S) {
  return MapUnderDefaultLocale(S, LCMAP_LOWERCASE);
}

std::string Trim(std::string_view S) {
  // The string returned by TrimLeft lives until the end of this full expression, so TrimRight may
  // read it through a view. Keeping that view in a variable would leave it dangling.
  return TrimRight(TrimLeft(S));
}

std::string TrimLeft(std::string_view S) {
  size_t start = 0;
  while (start < S.size() && IsTrimmed(S[start])) ++start;
  return std::string(S.substr(start));
}

std::string TrimRight(std::string_view S) {
  size_t end = S.size();
  while (end > 0 && IsTrimmed(S[end - 1])) --end;
  return std::string(S.substr(0, end));
}

int AnsiCompareStr(std::string_view S1, std::string_view S2) {
  return CompareUnderDefaultLocale(S1, S2, 0);
}

int AnsiCompareText(std::string_view S1, std::string_view S2) {
  return CompareUnderDefaultLocale(S1, S2, NORM_IGNORECASE);
}

int CompareStr(std::string_view S1, std::string_view S2) {
  return CompareBytes(S1, S2, [](char C) { return C; });
}

int CompareText(std::string_view S1, std::string_view S2) {
  // Folding to upper case also fixes the order against the signs between the two alphabets: "a"
  // becomes 65 and sorts before "_" (95).
  return CompareBytes(S1, S2, AsciiUpper);
}

bool SameText(std::string_view S1, std::string_view S2) {
  return CompareText(S1, S2) == 0;
}

int Pos(std::string_view Substr, std::string_view S) {
  // find would report an empty pattern at offset 0, which would come out as position 1.
  if (Substr.empty()) return 0;
  size_t at = S.find(Substr);
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

std::string Copy(std::string_view S, int64_t Index, int64_t Count) {
  // Raising the index does not shorten the count: Copy("abc", -1, 2) gives "ab".
  if (Index < 1) Index = 1;
  const int64_t length = static_cast<int64_t>(S.size());
  if (Index > length || Count <= 0) return std::string();
  // The characters from Index to the end, both included: "hello" from 4 leaves 2, so a count of 10
  // yields "lo". Limiting the count this way avoids computing Index + Count, which could overflow.
  const int64_t available = length - Index + 1;
  return std::string(
      S.substr(static_cast<size_t>(Index - 1), static_cast<size_t>(std::min(Count, available))));
}

std::string StringReplace(std::string_view S, std::string_view OldPattern,
                          std::string_view NewPattern, TReplaceFlags Flags) {
  if (OldPattern.empty()) return std::string(S);
  // Searching ignoring case runs on upper-cased copies; the mapping keeps every length, so
  // positions found in the copies are positions in the originals.
  const bool ignoreCase = (Flags & rfIgnoreCase) != 0;
  const std::string searchIn = ignoreCase ? AnsiUpperCase(S) : std::string(S);
  const std::string pattern = ignoreCase ? AnsiUpperCase(OldPattern) : std::string(OldPattern);
  std::string result;
  size_t from = 0;
  while (from <= searchIn.size()) {
    size_t at = searchIn.find(pattern, from);
    if (at == std::string::npos) break;
    // Taken from S and not from searchIn, so the text between matches keeps its original case.
    result.append(S.substr(from, at - from));
    result.append(NewPattern);
    // Continues behind the match in the source, so inserted text is never searched. Replacing
    // every "aa" in "aaa" by "b" gives "ba": from becomes 2, nothing more is found, and the last
    // "a" is appended after the loop.
    from = at + pattern.size();
    if ((Flags & rfReplaceAll) == 0) break;
  }
  result.append(S.substr(std::min(from, S.size())));
  return result;
}

std::string QuotedStr(std::string_view S) {
  return AnsiQuotedStr(S, '\'');
}

std::string AnsiQuotedStr(std::string_view S, char Quote) {
  std::string result;
  result.reserve(S.size() + 2);
  result.push_back(Quote);
  for (char c : S) {
    result.push_back(c);
    if (c == Quote) result.push_back(Quote);
  }
  result.push_back(Quote);
  return result;
}

std::string AnsiDequotedStr(std::string_view S, char Quote) {
  // A lone quote character is both front and back of its text, so the length test is needed to
  // keep it from passing as a quoted text.
  if (S.size() < 2 || S.front() != Quote || S.back() != Quote) return std::string(S);
  std::string result;
  const std::string_view inside = S.substr(1, S.size() - 2);
  for (size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] == Quote) {
      // Inside the quotes a quote must be doubled; a single one ends the text early, so s is not
      // one quoted text.
      if (i + 1 >= inside.size() || inside[i + 1] != Quote) return std::string(S);
      // Skips the first quote of the pair; the second is appended below, so a doubled quote yields
      // one.
      ++i;
    }
    result.push_back(inside[i]);
  }
  return result;
}

bool HasControlCharacter(std::string_view Text) {
  for (char c : Text) {
    // Without the cast, bytes from 128 up would be negative where char is signed and would count
    // as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return true;
  }
  return false;
}
