// The pure reading of what the user typed into the integer and date boxes.
#include <string>
#include <vector>

#include "general/input_dialogs.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/numbers.h"

namespace general {

namespace {

// A field of a date entry: blank or 0 takes the default; anything but digits is no date.
int32_t FieldOrDefault(const std::string& Entry, const std::string& Field, int32_t DefaultValue) {
  const std::string text = Trim(Field);
  if (text.empty()) return DefaultValue;
  int32_t value = 0;
  if (text.find_first_not_of("0123456789") != std::string::npos || !TryStrToInt(text, value)) {
    throw EConvertError("'" + Entry + "' is not a valid date");
  }
  return value == 0 ? DefaultValue : value;
}

}  // namespace

bool ParseIntegerEntry(const std::string& Entry, int32_t& Value) {
  std::string text = Trim(Entry);
  for (;;) {
    std::string::size_type at = text.find(' ');
    if (at == std::string::npos) at = text.find(',');
    if (at == std::string::npos) break;
    text.erase(at, 1);
  }
  return TryStrToTypedInt(text, Value);
}

std::string RangePrompt(int32_t Minimum, int32_t Maximum) {
  return "Must be >=" + SpacedIntText(Minimum) + "and <=" + SpacedIntText(Maximum);
}

TDateTime ParseDateEntry(const std::string& Entry, TDateTime Current, bool DayFirst,
                         char Separator) {
  std::string text = Trim(Entry);
  if (text.empty()) return Date();
  // Up to three fields between slashes, or between the separators the box showed the date with
  // when the entry holds no slash; with neither the entry is no date.
  const char separator = text.find('/') == std::string::npos ? Separator : '/';
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type slash = text.find(separator, start);
    fields.push_back(text.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (fields.size() < 2 || fields.size() > 3) {
    throw EConvertError("'" + Entry + "' is not a valid date");
  }

  uint16_t y, m, d;
  DecodeDate(Current, y, m, d);
  const int32_t first = FieldOrDefault(Entry, fields[0], DayFirst ? d : m);
  const int32_t second = FieldOrDefault(Entry, fields[1], DayFirst ? m : d);
  int32_t year = y;
  if (fields.size() == 3 && !Trim(fields[2]).empty()) {
    // A year of one or two digits lies in this century, 0 and 00 included; four digits are the
    // year as written. Three digits or more than four are a slip of the keys, not a year.
    const std::string digits = Trim(fields[2]);
    if (digits.size() == 3 || digits.size() > 4) {
      throw EConvertError("'" + Entry + "' is not a valid date");
    }
    year = FieldOrDefault(Entry, digits, 0);
    if (digits.size() <= 2) year += 2000;
  }
  const int32_t month = DayFirst ? second : first;
  const int32_t day = DayFirst ? first : second;
  return EncodeDate(year, month, day);
}

}  // namespace general
