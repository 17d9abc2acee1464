/*
 * Judges an unfinished date by listing what it could still turn into: the text is cut at the
 * separators, each part is matched to day, month or year, and its possible values are collected
 * and filtered. The date passes when some remaining day and month fit together, or when either of
 * them is still open. A number is judged in one pass from left to right, and passes when the scan
 * reaches the end of the text.
 */
#include "platform/rtl/partial_input.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"

namespace {

enum class TPart { Day, Month, Year };

std::string_view Trimmed(std::string_view Text) {
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.front()))) {
    Text.remove_prefix(1);
  }
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back()))) {
    Text.remove_suffix(1);
  }
  return Text;
}

// True for an empty text too, so a part without digits gets past this check and DateTextPossible
// decides on it separately.
bool AllDigits(std::string_view Text) {
  return std::all_of(Text.begin(), Text.end(),
                     [](char C) { return std::isdigit(static_cast<unsigned char>(C)) != 0; });
}

// The order of the parts, from the first letter of d, M or y in the format.
std::vector<TPart> PartOrder(const std::string& Format) {
  for (char c : Format) {
    switch (std::toupper(static_cast<unsigned char>(c))) {
      case 'Y':
        return {TPart::Year, TPart::Month, TPart::Day};
      case 'D':
        return {TPart::Day, TPart::Month, TPart::Year};
      case 'M':
        return {TPart::Month, TPart::Day, TPart::Year};
      default:
        break;
    }
  }
  return {TPart::Month, TPart::Day, TPart::Year};
}

int MaxDigits(TPart Part) {
  return Part == TPart::Year ? 4 : 2;
}

// The values a part may end with: what is typed, and when it is unfinished every longer number
// it begins. An empty list stands for any value.
std::vector<int> Candidates(std::string_view Digits, bool Finished, int MaxLength) {
  if (Digits.empty()) return {};
  // Cannot overflow: the caller has already limited the part to digits, four at most.
  int typed = std::stoi(std::string(Digits));
  std::vector<int> values = {typed};
  if (Finished) return values;
  int low = typed;
  int count = 1;
  // Each further digit widens the range tenfold: "3" with MaxLength 2 gives 3 and 30 to 39.
  for (std::size_t length = Digits.size(); length < static_cast<std::size_t>(MaxLength); ++length) {
    low *= 10;
    count *= 10;
    for (int k = 0; k < count; ++k) values.push_back(low + k);
  }
  return values;
}

// Month must be 1 to 12, as it indexes the table; the range filter in DateTextPossible ensures
// that.
int DaysIn(int Month, bool LeapPossible) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && LeapPossible ? 29 : kDays[Month - 1];
}

}  // namespace

bool DateTextPossible(std::string_view Text, const TFormatSettings& Settings,
                      bool EmptyPartsAllowed) {
  Text = Trimmed(Text);
  if (Text.empty()) return true;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t at = Text.find(Settings.DateSeparator, start);
    // A separator at the end of the text yields an empty last part, so "12/" counts as two parts.
    parts.push_back(Text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  // Also keeps order[i] below within its three entries.
  if (parts.size() > 3) return false;
  const std::vector<TPart> order = PartOrder(Settings.ShortDateFormat);
  std::vector<int> days, months;
  bool anyDay = true, anyMonth = true, leapPossible = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view digits = Trimmed(parts[i]);
    const TPart part = order[i];
    const bool last = i + 1 == parts.size();
    if (!AllDigits(digits) || digits.size() > static_cast<std::size_t>(MaxDigits(part))) {
      return false;
    }
    if (digits.empty() && !last && !EmptyPartsAllowed) return false;
    // A part that is followed by a separator or has its full length cannot grow: "1" before a
    // separator is 1, while a trailing "1" may still become 10 to 19.
    const bool finished = !last || digits.size() == static_cast<std::size_t>(MaxDigits(part));
    std::vector<int> values = Candidates(digits, finished, MaxDigits(part));
    if (part == TPart::Year) {
      // A shorter year leaves leapPossible true, so the 29th of February stays acceptable until
      // four digits settle it.
      if (finished && digits.size() == 4) leapPossible = IsLeapYear(values[0]);
      continue;
    }
    // A 0 of the date box takes the default, as an empty part does.
    const bool any = digits.empty() || (EmptyPartsAllowed &&
                                        std::find(values.begin(), values.end(), 0) != values.end());
    const int highest = part == TPart::Month ? 12 : 31;
    values.erase(std::remove_if(values.begin(), values.end(),
                                [highest](int V) { return V < 1 || V > highest; }),
                 values.end());
    // Nothing in range is left, as for month "13", or for "00" when a zero does not stand for a
    // default.
    if (!any && values.empty()) return false;
    if (part == TPart::Month) {
      anyMonth = any;
      months = values;
    } else {
      anyDay = any;
      days = values;
    }
  }
  // A part not reached yet also counts as open, since both flags start out true.
  if (anyDay || anyMonth) return true;
  // One fitting pair is enough: month 2 with a trailing "3" passes through day 3, while month 2
  // with "30" fails, as 30 exceeds 29.
  for (int month : months) {
    for (int day : days) {
      if (day <= DaysIn(month, leapPossible)) return true;
    }
  }
  return false;
}

bool NumberTextPossible(std::string_view Text, const TFormatSettings& Settings, bool Integer) {
  Text = Trimmed(Text);
  std::size_t at = 0;
  auto digits = [&] {
    std::size_t from = at;
    while (at < Text.size() && std::isdigit(static_cast<unsigned char>(Text[at]))) ++at;
    return at - from;
  };
  if (at < Text.size() && (Text[at] == '+' || Text[at] == '-')) ++at;
  std::size_t whole = digits();
  // A sign alone or an empty text passes, since digits may follow; a decimal separator stops the
  // scan early and fails here.
  if (Integer) return at == Text.size();
  std::size_t fraction = 0;
  if (at < Text.size() && Text[at] == Settings.DecimalSeparator) {
    ++at;
    fraction = digits();
  }
  // An exponent needs a digit before it: "1e" and "1e+" pass as unfinished, "e5" does not.
  if (at < Text.size() && (Text[at] == 'e' || Text[at] == 'E') && whole + fraction > 0) {
    ++at;
    if (at < Text.size() && (Text[at] == '+' || Text[at] == '-')) ++at;
    digits();
  }
  return at == Text.size();
}
