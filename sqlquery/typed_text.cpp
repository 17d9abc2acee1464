/*
 * Turns texts into numbers and Booleans, raising EDataSetQueryError with the offending text when
 * one does not convert.
 */
#include "sqlquery/typed_text.h"

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/query_errors.h"

namespace sqlquery {
namespace {

// Word is cut to the length of Text before comparing: "tr" matches "TR" of TRUE, while "TRUEX" is
// too long.
bool StartOf(const std::string& Text, const char* Word) {
  return Text.size() <= std::char_traits<char>::length(Word) &&
         SameText(Text, std::string(Word).substr(0, Text.size()));
}

}  // namespace

double ParseFloatValue(const std::string& Text) {
  double value = 0;
  if (!TryStrToFloat(Text, value)) {
    throw EDataSetQueryError("Invalid floating point value " + Text);
  }
  return value;
}

int32_t ParseIntegerValue(const std::string& Text) {
  int32_t value = 0;
  if (!TryStrToInt(Text, value)) throw EDataSetQueryError("Invalid integer value " + Text);
  return value;
}

bool ParseBooleanValue(const std::string& Text) {
  // An empty text would match the start of either word, so false must be decided first.
  if (Text.empty() || StartOf(Text, "FALSE")) return false;
  if (StartOf(Text, "TRUE")) return true;
  throw EDataSetQueryError("Invalid boolean value " + Text);
}

std::string BooleanLetter(bool Value) {
  return Value ? "T" : "F";
}

}  // namespace sqlquery
