// Decimal digit strings: the common ground of every number-to-text and text-to-number routine.
//
// A number is held as its sign, its significant decimal digits and the position of the decimal
// point, so that rounding to a number of digits or decimals is done once, on decimal digits, the
// way the system has always rounded text output: half away from zero. Floating-point values are
// first written with 18 significant digits (the precision the system's conversions carry) and
// rounded from there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/numbers.h"

// Value = (Negative ? -1 : 1) x 0.Digits x 10^Exponent. Digits holds '0'..'9' without leading
// zeros; an empty Digits is zero (Exponent is then 0).
struct TDecimalDigits {
  bool Negative = false;
  int32_t Exponent = 0;
  std::string Digits;

  bool IsZero() const { return Digits.empty(); }
  // The number of digits left of the decimal point (0 for values below 1).
  int32_t IntegerDigitCount() const { return Exponent > 0 ? Exponent : 0; }
  // Digit at position Index counted from the first significant digit; '0' past the end.
  char DigitAt(int64_t Index) const;
};

// The most significant digits a floating-point value is written with.
constexpr int32_t kMaxFloatDigits = 18;

// Rounds to at most Count significant digits, half away from zero; drops trailing zeros.
// Count <= 0 rounds to the digit position before the first digit (so 0.6 kept to 0 digits
// becomes 1 at the next position, and 0.4 becomes zero).
void RoundDecimalDigits(TDecimalDigits& Value, int32_t Count);

// The digits of a finite double, rounded to Precision significant digits (clamped to 1..18) and to
// no more than Decimals digits after the decimal point (Decimals < 0: no such limit).
TDecimalDigits FloatToDecimal(double Value, int32_t Precision, int32_t Decimals = -1);

// The fewest significant digits of a finite double that read back (DecimalToFloat) as exactly
// that double; none for zero.
TDecimalDigits FloatToShortestDecimal(double Value);

// The exact digits of an integer scaled by 10^-Scale (a Currency value is Scale 4).
TDecimalDigits ScaledIntToDecimal(int64_t Value, int32_t Scale);

// Reads "[blanks][+|-]digits[<sep>digits][(E|e)[+|-]digits][blanks]" with at least one mantissa
// digit and the given decimal separator. False on any other text (nothing is thrown). Exponents
// are bounded so that a long text cannot overflow the point position.
bool ScanDecimalText(std::string_view Text, char DecimalSeparator, TDecimalDigits& Result);

// The significant digits a floating-point value keeps and writes back: a number typed with more
// would be stored as another number (twenty nines come back as 1E20).
constexpr int32_t kKeptFloatDigits = 15;

// A number as a person typed it, for a value that keeps it only as typed: read as
// ScanDecimalText reads it, but false when it carries more than MaxDigits significant digits or
// more than MaxDecimals digits after the decimal point (trailing zeros not counted; a negative
// limit is none), so that what the value cannot keep is refused instead of rounded away.
bool ScanTypedDecimal(std::string_view Text, char DecimalSeparator, int32_t MaxDigits,
                      int32_t MaxDecimals, TDecimalDigits& Result);

// The double nearest to the digits. False when the magnitude is beyond the range of double;
// magnitudes below the smallest double give zero.
bool DecimalToFloat(const TDecimalDigits& Value, double& Result);

// The value x 10^Scale as an integer, rounded half to even at the last kept digit (the platform's
// rounding into Currency). False when it does not fit 64 bits.
bool DecimalToScaledInt(const TDecimalDigits& Value, int32_t Scale, int64_t& Result);

// "ddd", with ThousandSeparator between groups of three when it is not '\0'; "0" for no digits.
std::string IntegerPartText(const TDecimalDigits& Value, char ThousandSeparator);

// Exactly Count digits after the decimal point, padded with zeros.
std::string FractionPartText(const TDecimalDigits& Value, int32_t Count);

// "-ddd.ddd": every significant digit, no exponent, no thousand separators, the decimal separator
// only when decimals follow.
std::string PlainDecimalText(const TDecimalDigits& Value, char DecimalSeparator);

// Writes exact (or 18-digit) Value in one of the FloatToStrF layouts, rounding it as that layout
// asks; Precision and Digits as for FloatToStrF (clamped to their ranges).
std::string DecimalToText(TDecimalDigits Value, TFloatFormat Format, int32_t Precision,
                          int32_t Digits, const TFormatSettings& Settings);
