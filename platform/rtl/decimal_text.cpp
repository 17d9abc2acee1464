/*
 * Turns doubles, scaled integers and typed text into one decimal digit form, and turns that form
 * back into numbers or text. The readers build a TDecimalDigits, rounding works on its digits, and
 * the text writers read it through DigitAt, which supplies the zeros that are not stored. Trailing
 * zeros are stripped before a result is handed on, and later steps rely on this when they count
 * decimals or look for a nonzero remainder. The functions share no mutable state.
 */
#include "platform/rtl/decimal_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// Beyond these decimal exponents a value is surely outside double (or Currency) range; the bound
// keeps the point position of hostile texts within int32.
constexpr int64_t kExponentLimit = 100000000;

// Exponent stays as it is, because the point is counted from the front of Digits: 0.1200 x 10^2
// and 0.12 x 10^2 are both 12. When no digit is left, sign and exponent are cleared, so zero has
// one form.
void StripTrailingZeros(TDecimalDigits& Value) {
  size_t end = Value.Digits.find_last_not_of('0');
  Value.Digits.resize(end == std::string::npos ? 0 : end + 1);
  if (Value.Digits.empty()) {
    Value.Exponent = 0;
    Value.Negative = false;
  }
}

// Adds one unit at the last digit, carrying into a new leading digit when all were nines.
void IncrementLastDigit(TDecimalDigits& Value) {
  for (size_t i = Value.Digits.size(); i-- > 0;) {
    if (Value.Digits[i] != '9') {
      ++Value.Digits[i];
      return;
    }
    Value.Digits[i] = '0';
  }
  // All digits were nines: "999" with exponent 3 is now "000", and the new front digit makes it
  // "1000" with exponent 4, which is 1000.
  Value.Digits.insert(Value.Digits.begin(), '1');
  ++Value.Exponent;
}

int64_t ClampExponent(int64_t Exponent) {
  if (Exponent > kExponentLimit) return kExponentLimit;
  if (Exponent < -kExponentLimit) return -kExponentLimit;
  return Exponent;
}

}  // namespace

char TDecimalDigits::DigitAt(int64_t Index) const {
  if (Index < 0 || Index >= static_cast<int64_t>(Digits.size())) return '0';
  return Digits[static_cast<size_t>(Index)];
}

void RoundDecimalDigits(TDecimalDigits& Value, int32_t Count) {
  if (Value.IsZero()) return;
  if (Count >= static_cast<int32_t>(Value.Digits.size())) {
    StripTrailingZeros(Value);
    return;
  }
  // The value is under a tenth of the unit being rounded to, so it cannot round up.
  if (Count < 0) {
    Value.Digits.clear();
    StripTrailingZeros(Value);
    return;
  }
  // The first dropped digit decides alone, since five or more there is at least half. "1296" to 3
  // digits becomes "130", then "13" with the same exponent.
  bool round_up = Value.Digits[static_cast<size_t>(Count)] >= '5';
  Value.Digits.resize(static_cast<size_t>(Count));
  if (round_up) {
    if (Value.Digits.empty()) {
      Value.Digits = "1";
      ++Value.Exponent;
    } else {
      IncrementLastDigit(Value);
    }
  }
  StripTrailingZeros(Value);
}

namespace {

// The digits of a scientific text of to_chars, "-d.ddde-xxx".
TDecimalDigits ScientificDigits(std::string_view Text) {
  TDecimalDigits result;
  size_t pos = 0;
  if (Text[pos] == '-') {
    result.Negative = true;
    ++pos;
  }
  size_t e = Text.find('e');
  for (size_t i = pos; i < e; ++i) {
    if (Text[i] != '.') result.Digits.push_back(Text[i]);
  }
  // The text has one digit before its point while Digits starts after the point, hence the added
  // 1: "1.25e+01" gives "125" with exponent 2, that is 12.5.
  result.Exponent = std::atoi(std::string(Text.substr(e + 1)).c_str()) + 1;
  StripTrailingZeros(result);
  return result;
}

}  // namespace

TDecimalDigits FloatToDecimal(double Value, int32_t Precision, int32_t Decimals) {
  if (Value == 0 || !std::isfinite(Value)) return TDecimalDigits();
  if (Precision < 1) Precision = 1;
  if (Precision > kMaxFloatDigits) Precision = kMaxFloatDigits;

  // "d.ddddddddddddddddde-xxx": 18 significant digits, correctly rounded.
  char buffer[48];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::scientific,
                               kMaxFloatDigits - 1);
  TDecimalDigits result =
      ScientificDigits(std::string_view(buffer, static_cast<size_t>(written.ptr - buffer)));

  int32_t count = Precision;
  // Exponent + Decimals is the digit count that leaves the wanted decimals. 1234.567 with 2
  // decimals keeps 4 + 2 = 6 digits, 1234.57; 0.006 keeps -2 + 2 = 0 digits and rounds up to 0.01.
  if (Decimals >= 0 && result.Exponent + Decimals < count) count = result.Exponent + Decimals;
  RoundDecimalDigits(result, count);
  return result;
}

TDecimalDigits FloatToShortestDecimal(double Value) {
  if (Value == 0 || !std::isfinite(Value)) return TDecimalDigits();
  // Without a precision to_chars writes the fewest digits that read back as the same double.
  char buffer[48];
  auto written =
      std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::scientific);
  return ScientificDigits(std::string_view(buffer, static_cast<size_t>(written.ptr - buffer)));
}

TDecimalDigits ScaledIntToDecimal(int64_t Value, int32_t Scale) {
  TDecimalDigits result;
  if (Value == 0) return result;
  result.Negative = Value < 0;
  // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude does not
  // fit int64_t.
  uint64_t magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  result.Digits = std::to_string(magnitude);
  // Taken before the zeros are stripped, while the size still covers the whole magnitude: 50000 at
  // Scale 4 has exponent 1 and ends as "5", the number 5.
  result.Exponent = static_cast<int32_t>(result.Digits.size()) - Scale;
  StripTrailingZeros(result);
  return result;
}

bool ScanDecimalText(std::string_view Text, char DecimalSeparator, TDecimalDigits& Result) {
  Result = TDecimalDigits();
  size_t pos = 0;
  size_t n = Text.size();
  while (pos < n && Text[pos] == ' ') ++pos;
  if (pos < n && (Text[pos] == '+' || Text[pos] == '-')) {
    Result.Negative = Text[pos] == '-';
    ++pos;
  }
  bool any_digit = false;
  bool seen_point = false;
  int64_t point = 0;  // digits kept before the decimal point
  for (; pos < n; ++pos) {
    char c = Text[pos];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      // Leading zeros are not stored; after the point each one moves the point left instead, so
      // "0.0012" gives "12" with point -2.
      if (c == '0' && Result.Digits.empty()) {
        if (seen_point) point = ClampExponent(point - 1);
        continue;
      }
      Result.Digits.push_back(c);
      if (!seen_point) point = ClampExponent(point + 1);
    } else if (c == DecimalSeparator && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!any_digit) return false;
  int64_t exponent = 0;
  if (pos < n && (Text[pos] == 'E' || Text[pos] == 'e')) {
    ++pos;
    bool negative_exponent = false;
    if (pos < n && (Text[pos] == '+' || Text[pos] == '-')) {
      negative_exponent = Text[pos] == '-';
      ++pos;
    }
    size_t first = pos;
    for (; pos < n && Text[pos] >= '0' && Text[pos] <= '9'; ++pos) {
      // Clamping at each step keeps the product within int64_t however many digits follow.
      exponent = ClampExponent(exponent * 10 + (Text[pos] - '0'));
    }
    if (pos == first) return false;
    if (negative_exponent) exponent = -exponent;
  }
  while (pos < n && Text[pos] == ' ') ++pos;
  if (pos != n) return false;
  bool negative = Result.Negative;
  Result.Exponent = static_cast<int32_t>(ClampExponent(point + exponent));
  StripTrailingZeros(Result);
  if (!Result.IsZero()) Result.Negative = negative;
  return true;
}

bool ScanTypedDecimal(std::string_view Text, char DecimalSeparator, int32_t MaxDigits,
                      int32_t MaxDecimals, TDecimalDigits& Result) {
  if (!ScanDecimalText(Text, DecimalSeparator, Result)) return false;
  const int64_t digits = static_cast<int64_t>(Result.Digits.size());
  // 12.5 has 3 digits and exponent 2, so 1 decimal; 1200 has 2 digits and exponent 4, and the
  // resulting -2 passes every limit.
  const int64_t decimals = digits - Result.Exponent;
  return (MaxDigits < 0 || digits <= MaxDigits) && (MaxDecimals < 0 || decimals <= MaxDecimals);
}

bool DecimalToFloat(const TDecimalDigits& Value, double& Result) {
  if (Value.IsZero()) {
    Result = 0.0;
    return true;
  }
  // Doubles end near 1.8E308 and 4.9E-324, so beyond 400 either way the answer is known without
  // parsing.
  if (Value.Exponent > 400) return false;
  if (Value.Exponent < -400) {
    Result = Value.Negative ? -0.0 : 0.0;
    return true;
  }
  std::string text = "0." + Value.Digits + "e" + std::to_string(Value.Exponent);
  double magnitude = 0;
  auto parsed = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // from_chars reports too large and too small alike and leaves magnitude untouched, so the sign
  // of Exponent tells them apart.
  if (parsed.ec == std::errc::result_out_of_range) {
    if (Value.Exponent > 0) return false;
    magnitude = 0.0;
  } else if (parsed.ec != std::errc()) {
    return false;
  }
  Result = Value.Negative ? -magnitude : magnitude;
  return true;
}

bool DecimalToScaledInt(const TDecimalDigits& Value, int32_t Scale, int64_t& Result) {
  Result = 0;
  if (Value.IsZero()) return true;
  int64_t integer_digits = static_cast<int64_t>(Value.Exponent) + Scale;
  // Twenty integer digits mean at least 10^19, too much for int64_t; nineteen may fit and are
  // checked against the limit below.
  if (integer_digits > 19) return false;
  unsigned __int128 magnitude = 0;
  for (int64_t i = 0; i < integer_digits; ++i)
    magnitude = magnitude * 10 + (Value.DigitAt(i) - '0');

  // Half to even on the first dropped digit and everything after it.
  int64_t first_dropped = integer_digits < 0 ? -1 : integer_digits;
  char dropped = integer_digits < 0 ? '0' : Value.DigitAt(first_dropped);
  // No trailing zeros are stored, so a digit past the dropped one means a nonzero rest. At Scale
  // 4, 0.00025 gives 2 (tie, already even), 0.00015 gives 2 (tie, odd goes up) and 0.000251 gives
  // 3.
  bool rest_nonzero = static_cast<int64_t>(Value.Digits.size()) > first_dropped + 1;
  if (dropped > '5' || (dropped == '5' && (rest_nonzero || (magnitude & 1) != 0))) ++magnitude;

  unsigned __int128 limit = Value.Negative ? (static_cast<unsigned __int128>(1) << 63)
                                           : (static_cast<unsigned __int128>(1) << 63) - 1;
  if (magnitude > limit) return false;
  uint64_t bits = static_cast<uint64_t>(magnitude);
  Result = Value.Negative ? static_cast<int64_t>(0 - bits) : static_cast<int64_t>(bits);
  return true;
}

std::string IntegerPartText(const TDecimalDigits& Value, char ThousandSeparator) {
  int32_t count = Value.IntegerDigitCount();
  if (count == 0) return "0";
  std::string text;
  text.reserve(static_cast<size_t>(count) + static_cast<size_t>(count) / 3);
  for (int32_t i = 0; i < count; ++i) {
    if (ThousandSeparator != '\0' && i > 0 && (count - i) % 3 == 0)
      text.push_back(ThousandSeparator);
    text.push_back(Value.DigitAt(i));
  }
  return text;
}

std::string FractionPartText(const TDecimalDigits& Value, int32_t Count) {
  std::string text;
  text.reserve(static_cast<size_t>(Count > 0 ? Count : 0));
  // Starts at position Exponent, the first decimal: 0.05 to 3 places reads positions -1, 0 and 1,
  // giving "050". Digits past Count are cut, not rounded.
  for (int32_t i = 0; i < Count; ++i)
    text.push_back(Value.DigitAt(static_cast<int64_t>(Value.Exponent) + i));
  return text;
}

std::string PlainDecimalText(const TDecimalDigits& Value, char DecimalSeparator) {
  std::string text = Value.Negative ? "-" : "";
  text += IntegerPartText(Value, '\0');
  int32_t decimals = static_cast<int32_t>(Value.Digits.size()) - Value.Exponent;
  if (decimals > 0) {
    text.push_back(DecimalSeparator);
    text += FractionPartText(Value, decimals);
  }
  return text;
}
