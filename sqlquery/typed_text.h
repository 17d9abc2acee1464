// Texts written into the typed values of sort keys and result columns: the conversions and the
// messages shared by both.
#pragma once

#include <cstdint>
#include <string>

namespace sqlquery {

// The text read as a floating-point number under the settings in force; EDataSetQueryError
// "Invalid floating point value %s" when it is none (the empty text included).
double ParseFloatValue(const std::string& text);

// The text read as a 32-bit integer; EDataSetQueryError "Invalid integer value %s" otherwise.
int32_t ParseIntegerValue(const std::string& text);

// The empty text is false; a text that matches the start of "FALSE" or "TRUE" (as many
// characters as it has, case ignored) is false or true; EDataSetQueryError
// "Invalid boolean value %s" otherwise.
bool ParseBooleanValue(const std::string& text);

// "T" or "F": the first letter of "TRUE" or "FALSE".
std::string BooleanLetter(bool value);

}  // namespace sqlquery
