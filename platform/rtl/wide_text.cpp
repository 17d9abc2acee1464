#include "platform/rtl/wide_text.h"

#include <cstdint>

#include "platform/locale/code_page.h"

namespace {

constexpr char kUnknown = '?';
constexpr char32_t kInvalid = 0xFFFFFFFF;

bool IsContinuation(uint8_t Byte) {
  return (Byte & 0xC0) == 0x80;
}

// Decodes one well-formed UTF-8 sequence at Text[At], following the Unicode table of
// well-formed byte sequences. Returns the code point and sets Length, or returns kInvalid with
// Length 1.
char32_t DecodeUtf8(std::string_view Text, size_t At, size_t& Length) {
  Length = 1;
  const uint8_t lead = static_cast<uint8_t>(Text[At]);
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
  if (At + count > Text.size()) return kInvalid;
  const uint8_t second = static_cast<uint8_t>(Text[At + 1]);
  if (second < low || second > high) return kInvalid;
  value = (value << 6) | (second & 0x3F);
  for (size_t i = 2; i < count; ++i) {
    const uint8_t next = static_cast<uint8_t>(Text[At + i]);
    if (!IsContinuation(next)) return kInvalid;
    value = (value << 6) | (next & 0x3F);
  }
  Length = count;
  return value;
}

// The code page's byte for a code point, or false.
bool CodePointToAnsi(char32_t C, char& Out) {
  uint8_t byte = 0;
  if (C > 0xFFFF || !WideCharToAnsi(static_cast<char16_t>(C), byte)) return false;
  Out = static_cast<char>(byte);
  return true;
}

// Appends the UTF-8 form of a character of the Basic Multilingual Plane (every character of the
// code page is one).
void AppendUtf8(std::string& Out, char16_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

}  // namespace

std::string AnsiToUtf8(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) AppendUtf8(out, AnsiCharToWide(static_cast<uint8_t>(c)));
  return out;
}

std::string Utf8ToAnsi(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t at = 0; at < Text.size();) {
    size_t length = 1;
    const char32_t c = DecodeUtf8(Text, at, length);
    char byte = kUnknown;
    if (c != kInvalid && !CodePointToAnsi(c, byte)) byte = static_cast<char>(BestFitAnsiChar(c));
    out.push_back(byte);
    at += length;
  }
  return out;
}

WideString AnsiToWide(std::string_view Text) {
  WideString result;
  result.reserve(Text.size());
  for (char c : Text) result.push_back(AnsiCharToWide(static_cast<uint8_t>(c)));
  return result;
}

std::string WideToAnsi(std::u16string_view Text) {
  std::string result;
  result.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    // A surrogate pair is one character beyond the code page: one "?".
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
        Text[i + 1] <= 0xDFFF) {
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

bool TryUtf8ToAnsi(std::string_view Text, std::string& Result) {
  std::string converted;
  converted.reserve(Text.size());
  for (size_t at = 0; at < Text.size();) {
    size_t length = 1;
    const char32_t c = DecodeUtf8(Text, at, length);
    char byte = 0;
    if (c == kInvalid || !CodePointToAnsi(c, byte)) return false;
    converted.push_back(byte);
    at += length;
  }
  Result = std::move(converted);
  return true;
}
