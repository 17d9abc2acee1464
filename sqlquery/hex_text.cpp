/*
 * Turns bytes into hexadecimal digits and back; each digit read goes through HexDigitValue, which
 * throws on a bad one, so no partly decoded value is returned.
 */
#include "sqlquery/hex_text.h"

#include "platform/rtl/exceptions.h"

namespace sqlquery {
namespace {

[[noreturn]] void NotHexDigit(const std::string& Shown) {
  throw EConvertError(Shown + " is not a hex digit");
}

}  // namespace

std::string StringToHex(const std::string& Text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(Text.size() * 2);
  for (char c : Text) {
    // Unsigned first: a negative char would index outside kDigits.
    const unsigned char byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

int HexDigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  NotHexDigit(std::string(1, C));
}

int32_t HexToInt(const std::string& Hex) {
  uint32_t value = 0;
  uint32_t weight = 1;
  // Runs from the last digit: "1F" is 15 + 1 * 16 = 31. After eight digits weight has wrapped to
  // 0, but later ones are still checked.
  for (auto it = Hex.rbegin(); it != Hex.rend(); ++it) {
    value += static_cast<uint32_t>(HexDigitValue(*it)) * weight;
    weight *= 16;
  }
  return static_cast<int32_t>(value);
}

std::string HexToString(const std::string& Hex) {
  std::string text;
  text.reserve(Hex.size() / 2 + 1);
  for (size_t i = 0; i < Hex.size(); i += 2) {
    if (i + 1 == Hex.size()) {
      // A bad last character is named before the missing digit is reported.
      HexDigitValue(Hex[i]);
      NotHexDigit(std::string());
    }
    text += static_cast<char>(HexToInt(Hex.substr(i, 2)));
  }
  return text;
}

}  // namespace sqlquery
