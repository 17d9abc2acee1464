#include "sqlquery/typed_text.h"

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/query_errors.h"

namespace sqlquery {
namespace {

bool StartOf(const std::string& text, const char* word) {
  return text.size() <= std::char_traits<char>::length(word) &&
         SameText(text, std::string(word).substr(0, text.size()));
}

}  // namespace

double ParseFloatValue(const std::string& text) {
  double value = 0;
  if (!TryStrToFloat(text, value)) {
    throw EDataSetQueryError("Invalid floating point value " + text);
  }
  return value;
}

int32_t ParseIntegerValue(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) throw EDataSetQueryError("Invalid integer value " + text);
  return value;
}

bool ParseBooleanValue(const std::string& text) {
  if (text.empty() || StartOf(text, "FALSE")) return false;
  if (StartOf(text, "TRUE")) return true;
  throw EDataSetQueryError("Invalid boolean value " + text);
}

std::string BooleanLetter(bool value) {
  return value ? "T" : "F";
}

}  // namespace sqlquery
