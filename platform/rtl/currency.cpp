/*
 * Does fixed-point arithmetic on amounts held as an int64_t count of 1/kScale units, and converts
 * them to and from text. The operators compute in __int128 and come back through ToRaw, which
 * raises EOverflow when the result does not fit. Text is turned into decimal digits and then into
 * an integer with four decimals, with no double in between.
 */
#include "platform/rtl/currency.h"

#include <cmath>

#include "platform/rtl/decimal_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace {

[[noreturn]] void RaiseOverflow() {
  throw EOverflow("Floating point overflow");
}

int64_t ToRaw(__int128 Value) {
  if (Value > INT64_MAX || Value < INT64_MIN) RaiseOverflow();
  return static_cast<int64_t>(Value);
}

// Numerator / Denominator rounded to the nearest integer, half to even.
__int128 DivideRoundingHalfEven(__int128 Numerator, __int128 Denominator) {
  if (Denominator < 0) {
    Numerator = -Numerator;
    Denominator = -Denominator;
  }
  __int128 quotient = Numerator / Denominator;
  __int128 remainder = Numerator % Denominator;
  __int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
  // Comparing twice the remainder with the divisor avoids fractions. 25 / 10 leaves 2 remainder 5,
  // a tie on an even quotient, and stays 2; 35 / 10 goes from 3 to 4, and -35 / 10 from -3 to -4.
  if (twice > Denominator || (twice == Denominator && (quotient & 1) != 0)) {
    quotient += Numerator < 0 ? -1 : 1;
  }
  return quotient;
}

}  // namespace

Currency Currency::FromInt64(int64_t Units) {
  return Currency(ToRaw(static_cast<__int128>(Units) * kScale));
}

Currency Currency::FromDouble(double Value) {
  if (std::isnan(Value)) throw EInvalidOp("Invalid floating point operation");
  // The scaling is done in extended precision so that the product is exact for every amount that
  // Currency can hold, and the rounding mode in force (to nearest, ties to even) decides halves.
  long double scaled = std::nearbyint(static_cast<long double>(Value) * kScale);
  // The lower bound is itself an int64_t value, while the upper is one past the largest, hence >=
  // and <. Infinities fail here too, before a cast that would be undefined.
  if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L)) RaiseOverflow();
  return Currency(static_cast<int64_t>(scaled));
}

Currency Currency::operator-() const {
  // Widened first because the lowest int64_t has no positive counterpart; it raises EOverflow.
  return Currency(ToRaw(-static_cast<__int128>(raw_)));
}

Currency Currency::operator+(Currency Other) const {
  return Currency(ToRaw(static_cast<__int128>(raw_) + Other.raw_));
}

Currency Currency::operator-(Currency Other) const {
  return Currency(ToRaw(static_cast<__int128>(raw_) - Other.raw_));
}

Currency Currency::operator*(Currency Other) const {
  // The product of two raw values carries the scale twice, so one factor is divided out.
  return Currency(ToRaw(DivideRoundingHalfEven(static_cast<__int128>(raw_) * Other.raw_, kScale)));
}

Currency Currency::operator/(Currency Other) const {
  if (Other.raw_ == 0) throw EZeroDivide("Floating point division by zero");
  // Dividing raw values cancels the scale, so it is multiplied in first, which also keeps the
  // decimals.
  return Currency(ToRaw(DivideRoundingHalfEven(static_cast<__int128>(raw_) * kScale, Other.raw_)));
}

std::string CurrToStr(Currency Value) {
  return CurrToStr(Value, *CurrentFormatSettings());
}

std::string CurrToStr(Currency Value, const TFormatSettings& Settings) {
  return PlainDecimalText(ScaledIntToDecimal(Value.Raw(), 4), Settings.DecimalSeparator);
}

Currency StrToCurr(std::string_view Text) {
  return StrToCurr(Text, *CurrentFormatSettings());
}

Currency StrToCurr(std::string_view Text, const TFormatSettings& Settings) {
  Currency value;
  if (!TryStrToCurr(Text, value, Settings)) {
    throw EConvertError("'" + std::string(Text) + "' is not a valid floating point value");
  }
  return value;
}

bool TryStrToCurr(std::string_view Text, Currency& Value) {
  return TryStrToCurr(Text, Value, *CurrentFormatSettings());
}

bool TryStrToCurr(std::string_view Text, Currency& Value, const TFormatSettings& Settings) {
  TDecimalDigits digits;
  int64_t raw = 0;
  if (!ScanDecimalText(Text, Settings.DecimalSeparator, digits)) return false;
  if (!DecimalToScaledInt(digits, 4, raw)) return false;
  // Value is written only on success; after a failure the caller's amount is unchanged.
  Value = Currency::FromRaw(raw);
  return true;
}

bool TryStrToTypedCurr(std::string_view Text, Currency& Value) {
  return TryStrToTypedCurr(Text, Value, *CurrentFormatSettings());
}

bool TryStrToTypedCurr(std::string_view Text, Currency& Value, const TFormatSettings& Settings) {
  TDecimalDigits digits;
  int64_t raw = 0;
  // The scan must succeed before digits is converted, so the order of the two calls matters.
  if (!ScanTypedDecimal(Text, Settings.DecimalSeparator, kKeptFloatDigits, 4, digits) ||
      !DecimalToScaledInt(digits, 4, raw)) {
    return false;
  }
  Value = Currency::FromRaw(raw);
  return true;
}
