#include "platform/rtl/wide_text.h"

#include <cstdint>

#include "platform/locale/code_page.h"

namespace {

constexpr char kUnknown = '?';
constexpr char32_t kInvalid = 0xFFFFFFFF;

bool IsContinuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// Decodes one well-formed UTF-8 sequence at text[at], following the Unicode table of
// well-formed byte sequences. Returns the code point and sets length, or returns kInvalid with
// length 1.
char32_t DecodeUtf8(std::string_view text, size_t at, size_t& length) {
  length = 1;
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  if (lead < 0x80) return lead;
  size_t count = 0;
  char32_t value = 0;
  uint8_t low = 0x80;  // allowed range of the second byte
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return kInvalid;
  }
  if (at + count > text.size()) return kInvalid;
  const uint8_t second = static_cast<uint8_t>(text[at + 1]);
  if (second < low || second > high) return kInvalid;
  value = (value << 6) | (second & 0x3F);
  for (size_t i = 2; i < count; ++i) {
    const uint8_t next = static_cast<uint8_t>(text[at + i]);
    if (!IsContinuation(next)) return kInvalid;
    value = (value << 6) | (next & 0x3F);
  }
  length = count;
  return value;
}

// The code page's byte for a code point, or false.
bool CodePointToAnsi(char32_t c, char& out) {
  uint8_t byte = 0;
  if (c > 0xFFFF || !WideCharToAnsi(static_cast<char16_t>(c), byte)) return false;
  out = static_cast<char>(byte);
  return true;
}

// Appends the UTF-8 form of a character of the Basic Multilingual Plane (every character of the
// code page is one).
void AppendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, AnsiCharToWide(static_cast<uint8_t>(c)));
  return out;
}

std::string Utf8ToAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    const char32_t c = DecodeUtf8(text, at, length);
    char byte = kUnknown;
    if (c != kInvalid && !CodePointToAnsi(c, byte)) byte = static_cast<char>(BestFitAnsiChar(c));
    out.push_back(byte);
    at += length;
  }
  return out;
}

WideString AnsiToWide(std::string_view text) {
  WideString result;
  result.reserve(text.size());
  for (char c : text) result.push_back(AnsiCharToWide(static_cast<uint8_t>(c)));
  return result;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A surrogate pair is one character beyond the code page: one "?".
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
      result.push_back(kUnknown);
      continue;
    }
    char byte = kUnknown;
    CodePointToAnsi(c, byte);  // surrogates are never in the code page
    result.push_back(byte);
  }
  return result;
}

bool TryUtf8ToAnsi(std::string_view text, std::string& result) {
  std::string converted;
  converted.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    const char32_t c = DecodeUtf8(text, at, length);
    char byte = 0;
    if (c == kInvalid || !CodePointToAnsi(c, byte)) return false;
    converted.push_back(byte);
    at += length;
  }
  result = std::move(converted);
  return true;
}
