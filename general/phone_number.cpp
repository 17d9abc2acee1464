/*
 * Rewrites a typed number in place: trims it, unifies the separators, then maps letters to keypad
 * digits one character at a time. NormalizePhoneNumber adds the message on failure.
 */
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

bool Dialable(char C) {
  return std::strchr("#*,-", C) != nullptr || (C >= '0' && C <= '9');
}

void UnifySeparators(std::string& Number) {
  std::replace_if(
      Number.begin(), Number.end(), [](char C) { return C == ' ' || C == '.'; }, '-');
  if (!Number.empty() && Number.back() == '-') Number.pop_back();
  // Runs shrink one dash at a time: "555. 1234" became "555--1234" and ends as "555-1234".
  for (std::string::size_type at; (at = Number.find("--")) != std::string::npos;) {
    Number.erase(at, 1);
  }
}

}  // namespace

bool NormalizePhoneText(std::string& Number) {
  Number = Trim(Number);
  if (Number.empty()) return true;
  // Must come before the loop, which would reject spaces and dots.
  UnifySeparators(Number);
  for (char& c : Number) {
    if (Dialable(c)) continue;
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Earlier letters are already converted by now: "1a(b" is left as "12(b".
    if (upper < 'A' || upper > 'Z') return false;
    // For example 's' becomes 'S', index 18, digit '7'.
    c = kKeypad[upper - 'A'];
  }
  return true;
}

bool NormalizePhoneNumber(std::string& Number) {
  if (NormalizePhoneText(Number)) return true;
  LogAndShowError(Number + " is a bad number!");
  return false;
}

}  // namespace general
