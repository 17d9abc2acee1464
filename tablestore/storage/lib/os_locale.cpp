// Locale ids and locale-aware comparison and case mapping of the operating-system layer, over
// the platform's locale services.
#include <cstring>
#include <string>
#include <string_view>

#include "platform/locale/locale.h"
#include "platform/rtl/ansi_text.h"
#include "tablestore/storage/lib/numeric_utils.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

// Sort by whole strings, passing over non-spacing marks.
constexpr uint32_t kCompareFlags = SORT_STRINGSORT | NORM_IGNORENONSPACE;

// Byte comparison of two null-terminated texts over at most Limit bytes, the terminator taking
// part: stops at the first difference or at a terminator both texts share.
int CompareThroughTerminator(const char* A, const char* B, size_t Limit) {
  for (size_t i = 0; i < Limit; ++i) {
    const auto a = static_cast<unsigned char>(A[i]);
    const auto b = static_cast<unsigned char>(B[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) break;
  }
  return 0;
}

int CompareWithoutLocale(const char* A, const char* B, bool IgnoreCase, size_t N) {
  const size_t limit = N == 0 ? std::strlen(A) + 1 : N;
  if (!IgnoreCase) return CompareThroughTerminator(A, B, limit);
  std::string a(A), b(B);
  CharUpperA(a);
  CharUpperA(b);
  return CompareThroughTerminator(a.c_str(), b.c_str(), limit);
}

// The platform's result 1, 2 or 3 as -1, 0 or 1; Fallback for a failed comparison.
int ComparisonResult(int PlatformResult, int Fallback) {
  return PlatformResult == 0 ? Fallback : PlatformResult - CSTR_EQUAL;
}

void MapCase(uint32_t LocaleId, char* Text, uint32_t MapFlag) {
  if (Text == nullptr) return;
  std::string text(Text);
  if (LocaleId == 0 || !LCMapStringA(LocaleId, MapFlag, text)) {
    // Without a locale, or with one the system does not know: the fixed Windows-1252 table.
    if (MapFlag == LCMAP_UPPERCASE) {
      CharUpperA(text);
    } else {
      CharLowerA(text);
    }
  }
  std::memcpy(Text, text.data(), text.size());
}

}  // namespace

uint32_t MakeLocaleId(uint16_t LanguageId, uint16_t SortId) {
  return uint32_t{SortId} << 16 | LanguageId;
}

uint16_t MakeLanguageId(uint8_t PrimaryLanguage, uint8_t SubLanguage) {
  return static_cast<uint16_t>(((uint32_t{SubLanguage} << 10) & 0x3FFFF) | PrimaryLanguage);
}

uint16_t PrimaryLanguageId(uint16_t LanguageId) {
  return LanguageId & 0x3FF;
}

uint16_t SubLanguageId(uint16_t LanguageId) {
  return (LanguageId >> 10) & 0x3F;
}

bool OsIsValidLocale(uint32_t LocaleId) {
  return IsValidLocale(LocaleId);
}

int LocaleCompare(uint32_t LocaleId, const char* A, const char* B, bool IgnoreCase, size_t N) {
  const char* a = A != nullptr ? A : "";
  const char* b = B != nullptr ? B : "";
  if (LocaleId == 0) return CompareWithoutLocale(a, b, IgnoreCase, N);
  const uint32_t flags = kCompareFlags | (IgnoreCase ? NORM_IGNORECASE : 0);
  const int result = CompareStringA(LocaleId, flags, a, b, N == 0 ? WHOLE_TEXT : N);
  if (result == 0) return CompareWithoutLocale(a, b, IgnoreCase, N);
  return ComparisonResult(result, 0);
}

int LocaleCompareChar(uint32_t LocaleId, char A, char B) {
  const auto bytes = SignOf(int32_t{static_cast<unsigned char>(A)} - static_cast<unsigned char>(B));
  if (LocaleId == 0) return bytes;
  return ComparisonResult(
      CompareStringA(LocaleId, kCompareFlags, std::string_view(&A, 1), std::string_view(&B, 1)),
      bytes);
}

void LocaleUpperCase(uint32_t LocaleId, char* Text) {
  MapCase(LocaleId, Text, LCMAP_UPPERCASE);
}

void LocaleLowerCase(uint32_t LocaleId, char* Text) {
  MapCase(LocaleId, Text, LCMAP_LOWERCASE);
}

int CompareShortText(const std::string& A, const std::string& B) {
  return SignOf(AnsiCompareText(A, B));
}

}  // namespace tablestore
