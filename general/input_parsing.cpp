// The pure reading of what the user typed into the integer and date boxes.
#include <string>

#include "general/input_dialogs.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/numbers.h"

namespace general {

namespace {

// An integer field of a date entry; a missing, zero or non-numeric field takes the default.
int32_t FieldOrDefault(const std::string& Field, int32_t DefaultValue) {
  int32_t value = 0;
  if (!TryStrToInt(Trim(Field), value) || value == 0) return DefaultValue;
  return value;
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
  return TryStrToInt(text, Value);
}

std::string RangePrompt(int32_t Minimum, int32_t Maximum) {
  return "Must be >=" + SpacedIntText(Minimum) + "and <=" + SpacedIntText(Maximum);
}

TDateTime ParseDateEntry(const std::string& Entry, TDateTime Current, bool DayFirst) {
  std::string text = Trim(Entry);
  if (text.empty()) return Date();
  std::string::size_type slash = text.find('/');
  if (slash == std::string::npos) return Current;

  uint16_t y, m, d;
  DecodeDate(Current, y, m, d);
  int32_t first_default = DayFirst ? d : m;
  int32_t second_default = DayFirst ? m : d;

  int32_t first = FieldOrDefault(text.substr(0, slash), first_default);
  std::string rest = text.substr(slash + 1);
  std::string::size_type next = rest.find('/');
  std::string second_text = Trim(rest.substr(0, next));
  second_text = second_text.substr(0, second_text.find('/'));
  int32_t second = FieldOrDefault(second_text, second_default);

  int32_t year = y;
  if (next != std::string::npos && next + 1 < rest.size()) {
    int32_t typed = 0;
    if (TryStrToInt(Trim(rest.substr(next + 1)), typed)) year = typed;
    if (year < 100) year += 2000;
  }
  int32_t month = DayFirst ? second : first;
  int32_t day = DayFirst ? first : second;
  return EncodeDate(year, month, day);
}

}  // namespace general
