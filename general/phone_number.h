// Turns a phone number as the user typed it into the characters a modem dials: separators
// become "-", letters become their keypad digits.
#pragma once

#include <string>

namespace general {

// Normalises the number in place. True when every character is dialable afterwards; on the
// first character that is not, the number keeps the form it had reached, the message
// number + " is a bad number!" is logged and shown, and the result is false.
bool NormalizePhoneNumber(std::string& Number);

// The normalising without the message: the same rules and the same result.
bool NormalizePhoneText(std::string& Number);

}  // namespace general
