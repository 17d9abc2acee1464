#include "general/phone_number.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "general/messages.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"

namespace general {

namespace {

// Digits of the letters A to Z on the standard telephone keypad.
constexpr char kKeypad[] = "22233344455566677778889999";

bool Dialable(char c) {
  return std::strchr("#*,-", c) != nullptr || (c >= '0' && c <= '9');
}

void UnifySeparators(std::string& number) {
  std::replace_if(
      number.begin(), number.end(), [](char c) { return c == ' ' || c == '.'; }, '-');
  if (!number.empty() && number.back() == '-') number.pop_back();
  for (std::string::size_type at; (at = number.find("--")) != std::string::npos;) {
    number.erase(at, 1);
  }
}

}  // namespace

bool NormalizePhoneText(std::string& number) {
  number = Trim(number);
  if (number.empty()) return true;
  UnifySeparators(number);
  for (char& c : number) {
    if (Dialable(c)) continue;
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper < 'A' || upper > 'Z') return false;
    c = kKeypad[upper - 'A'];
  }
  return true;
}

bool NormalizePhoneNumber(std::string& number) {
  if (NormalizePhoneText(number)) return true;
  LogAndShowError(number + " is a bad number!");
  return false;
}

}  // namespace general
