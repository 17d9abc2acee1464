#include "platform/rtl/ansi_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/locale/locale.h"

namespace {

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string MapUnderDefaultLocale(std::string_view s, uint32_t mapFlags) {
  std::string result(s);
  // The user's default locale always exists, so the mapping cannot fail.
  LCMapStringA(LOCALE_USER_DEFAULT, mapFlags, result);
  return result;
}

// CompareStringA's result as -1, 0 or 1.
int CompareUnderDefaultLocale(std::string_view s1, std::string_view s2, uint32_t flags) {
  return CompareStringA(LOCALE_USER_DEFAULT, flags, s1, s2) - CSTR_EQUAL;
}

// Byte comparison with a mapping applied to each byte first.
template <typename Map>
int CompareBytes(std::string_view s1, std::string_view s2, Map map) {
  const size_t common = std::min(s1.size(), s2.size());
  for (size_t i = 0; i < common; ++i) {
    int c1 = static_cast<unsigned char>(map(s1[i]));
    int c2 = static_cast<unsigned char>(map(s2[i]));
    if (c1 != c2) return c1 - c2;
  }
  // Texts longer than 2 GB are beyond any caller; the difference is clamped to stay an int.
  const int64_t difference = static_cast<int64_t>(s1.size()) - static_cast<int64_t>(s2.size());
  return static_cast<int>(std::clamp<int64_t>(difference, INT32_MIN, INT32_MAX));
}

}  // namespace

std::string UpperCase(std::string_view s) {
  std::string result(s);
  std::transform(result.begin(), result.end(), result.begin(), AsciiUpper);
  return result;
}

std::string LowerCase(std::string_view s) {
  std::string result(s);
  std::transform(result.begin(), result.end(), result.begin(), AsciiLower);
  return result;
}

std::string AnsiUpperCase(std::string_view s) {
  return MapUnderDefaultLocale(s, LCMAP_UPPERCASE);
}

std::string AnsiLowerCase(std::string_view s) {
  return MapUnderDefaultLocale(s, LCMAP_LOWERCASE);
}

std::string Trim(std::string_view s) {
  return TrimRight(TrimLeft(s));
}

std::string TrimLeft(std::string_view s) {
  size_t start = 0;
  while (start < s.size() && IsTrimmed(s[start])) ++start;
  return std::string(s.substr(start));
}

std::string TrimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && IsTrimmed(s[end - 1])) --end;
  return std::string(s.substr(0, end));
}

int AnsiCompareStr(std::string_view s1, std::string_view s2) {
  return CompareUnderDefaultLocale(s1, s2, 0);
}

int AnsiCompareText(std::string_view s1, std::string_view s2) {
  return CompareUnderDefaultLocale(s1, s2, NORM_IGNORECASE);
}

int CompareStr(std::string_view s1, std::string_view s2) {
  return CompareBytes(s1, s2, [](char c) { return c; });
}

int CompareText(std::string_view s1, std::string_view s2) {
  return CompareBytes(s1, s2, AsciiUpper);
}

bool SameText(std::string_view s1, std::string_view s2) {
  return CompareText(s1, s2) == 0;
}

int Pos(std::string_view substr, std::string_view s) {
  if (substr.empty()) return 0;
  size_t at = s.find(substr);
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

std::string Copy(std::string_view s, int64_t index, int64_t count) {
  if (index < 1) index = 1;
  const int64_t length = static_cast<int64_t>(s.size());
  if (index > length || count <= 0) return std::string();
  const int64_t available = length - index + 1;
  return std::string(
      s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(std::min(count, available))));
}

std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, TReplaceFlags flags) {
  if (oldPattern.empty()) return std::string(s);
  // Searching ignoring case runs on upper-cased copies; the mapping keeps every length, so
  // positions found in the copies are positions in the originals.
  const bool ignoreCase = (flags & rfIgnoreCase) != 0;
  const std::string searchIn = ignoreCase ? AnsiUpperCase(s) : std::string(s);
  const std::string pattern = ignoreCase ? AnsiUpperCase(oldPattern) : std::string(oldPattern);
  std::string result;
  size_t from = 0;
  while (from <= searchIn.size()) {
    size_t at = searchIn.find(pattern, from);
    if (at == std::string::npos) break;
    result.append(s.substr(from, at - from));
    result.append(newPattern);
    from = at + pattern.size();
    if ((flags & rfReplaceAll) == 0) break;
  }
  result.append(s.substr(std::min(from, s.size())));
  return result;
}

std::string QuotedStr(std::string_view s) {
  return AnsiQuotedStr(s, '\'');
}

std::string AnsiQuotedStr(std::string_view s, char quote) {
  std::string result;
  result.reserve(s.size() + 2);
  result.push_back(quote);
  for (char c : s) {
    result.push_back(c);
    if (c == quote) result.push_back(quote);
  }
  result.push_back(quote);
  return result;
}

std::string AnsiDequotedStr(std::string_view s, char quote) {
  if (s.size() < 2 || s.front() != quote || s.back() != quote) return std::string(s);
  std::string result;
  const std::string_view inside = s.substr(1, s.size() - 2);
  for (size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] == quote) {
      // Inside the quotes a quote must be doubled; a single one ends the text early, so s is not
      // one quoted text.
      if (i + 1 >= inside.size() || inside[i + 1] != quote) return std::string(s);
      ++i;
    }
    result.push_back(inside[i]);
  }
  return result;
}
