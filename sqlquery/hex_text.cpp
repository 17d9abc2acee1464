#include "sqlquery/hex_text.h"

#include "platform/rtl/exceptions.h"

namespace sqlquery {
namespace {

[[noreturn]] void NotHexDigit(const std::string& shown) {
  throw EConvertError(shown + " is not a hex digit");
}

}  // namespace

std::string StringToHex(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  NotHexDigit(std::string(1, c));
}

int32_t HexToInt(const std::string& hex) {
  uint32_t value = 0;
  uint32_t weight = 1;
  for (auto it = hex.rbegin(); it != hex.rend(); ++it) {
    value += static_cast<uint32_t>(HexDigitValue(*it)) * weight;
    weight *= 16;
  }
  return static_cast<int32_t>(value);
}

std::string HexToString(const std::string& hex) {
  std::string text;
  text.reserve(hex.size() / 2 + 1);
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i + 1 == hex.size()) {
      HexDigitValue(hex[i]);
      NotHexDigit(std::string());
    }
    text += static_cast<char>(HexToInt(hex.substr(i, 2)));
  }
  return text;
}

}  // namespace sqlquery
