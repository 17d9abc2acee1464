/*
 * Converts integers and floating point values to text and back, and holds the rounding helpers.
 * Integer reading ends in ScanInteger, whose callers choose the limits; the Try functions report
 * bad text by returning false, and StrToInt, StrToInt64 and StrToFloat turn that into
 * EConvertError. Formatted float writing goes through FloatToStrF, which settles NaN and infinity,
 * then takes the decimal digits and hands them to DecimalToText for rounding and layout. Overloads
 * without a settings argument use the ones CurrentFormatSettings gives at the time of the call.
 */
#include "platform/rtl/numbers.h"

#include <cmath>
#include <limits>

#include "platform/rtl/decimal_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace {

int32_t Clamp(int32_t Value, int32_t Low, int32_t High) {
  return Value < Low ? Low : (Value > High ? High : Value);
}

// Digits is a minimum width, capped at 32: shorter texts get leading zeros, longer ones are never
// cut. The do loop runs once even for 0, which gives "0".
std::string HexText(uint64_t Value, int32_t Digits) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kHex[Value & 15]);
    Value >>= 4;
  } while (Value != 0);
  if (Digits > 32) Digits = 32;
  if (static_cast<int32_t>(text.size()) < Digits)
    text.insert(0, static_cast<size_t>(Digits) - text.size(), '0');
  return text;
}

// Reads an integer whose magnitude may reach Limit (decimal) or whose hexadecimal value may use
// all of HexBits bits. The result is the two's-complement value in 64 bits.
bool ScanInteger(std::string_view Text, uint64_t PositiveLimit, int HexBits, int64_t& Value) {
  // Accepts leading blanks, one sign, then "$" or "0x" for hexadecimal. Nothing may follow the
  // digits, not even a blank, so "12 " fails. Value is set only on success.
  size_t pos = 0;
  size_t n = Text.size();
  while (pos < n && Text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < n && (Text[pos] == '+' || Text[pos] == '-')) {
    negative = Text[pos] == '-';
    ++pos;
  }
  bool hex = false;
  if (pos < n && Text[pos] == '$') {
    hex = true;
    ++pos;
  } else if (pos + 1 < n && Text[pos] == '0' && (Text[pos + 1] == 'x' || Text[pos + 1] == 'X')) {
    hex = true;
    pos += 2;
  }
  // Refuses text that ends before its first digit: "", "-", "$" and "0x".
  if (pos == n) return false;
  uint64_t magnitude = 0;
  if (hex) {
    // 64 bits need their own case because shifting a 64-bit value by 64 is undefined.
    uint64_t hex_limit = HexBits == 64 ? UINT64_MAX : (uint64_t{1} << HexBits) - 1;
    for (; pos < n; ++pos) {
      char c = Text[pos];
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else
        return false;
      // Tests for overflow before multiplying, so magnitude never passes hex_limit. With 32 bits,
      // "$100000000" stops at its last zero: 0x10000000 exceeds 0xFFFFFFFF / 16, which is
      // 0x0FFFFFFF.
      if (magnitude > (hex_limit - static_cast<uint64_t>(digit)) / 16) return false;
      magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
    }
    // The hexadecimal value is a bit pattern of HexBits bits: sign-extend it.
    if (HexBits < 64 && (magnitude >> (HexBits - 1)) != 0) magnitude |= ~hex_limit;
    Value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    if (HexBits < 64) {
      // The negated pattern is again read within HexBits bits.
      uint64_t bits = static_cast<uint64_t>(Value) & hex_limit;
      // Keeps the result in the signed range of HexBits. For "-$80000000" in 32 bits the negation
      // gives +2147483648, which has bit 31 set and so becomes -2147483648 again.
      if ((bits >> (HexBits - 1)) != 0) bits |= ~hex_limit;
      Value = static_cast<int64_t>(bits);
    }
    return true;
  }
  // Two's complement holds one more negative value: 2147483648 is accepted after "-" but refused
  // without it.
  uint64_t limit = negative ? PositiveLimit + 1 : PositiveLimit;
  for (; pos < n; ++pos) {
    char c = Text[pos];
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Same test as for hexadecimal. With limit 2147483647 and magnitude 214748364, a digit 7
    // passes, as (limit - 7) / 10 is 214748364; a digit 8 gives 214748363 and fails.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negates while still unsigned, since the magnitude of the lowest int64_t has no positive signed
  // counterpart.
  Value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

[[noreturn]] void RaiseBadInteger(std::string_view Text) {
  throw EConvertError("'" + std::string(Text) + "' is not a valid integer value");
}

[[noreturn]] void RaiseInvalidOp() {
  throw EInvalidOp("Invalid floating point operation");
}

// The value written with its exponent: "d[.ddd]E[+|-]xx".
std::string ExponentText(const TDecimalDigits& Value, int32_t MantissaDigits, bool KeepZeros,
                         bool PlusSign, int32_t ExponentDigits, char DecimalSeparator) {
  std::string text = Value.Negative ? "-" : "";
  text.push_back(Value.DigitAt(0));
  // MantissaDigits counts only with KeepZeros, which writes that many digits in all; otherwise the
  // digits held decide the length.
  int32_t decimals = KeepZeros ? MantissaDigits - 1 : static_cast<int32_t>(Value.Digits.size()) - 1;
  if (decimals > 0) {
    text.push_back(DecimalSeparator);
    for (int32_t i = 1; i <= decimals; ++i) text.push_back(Value.DigitAt(i));
  }
  // Value.Exponent counts the digits before the decimal point, while this form shows one there:
  // 1234.5 has Exponent 4 and is written with E3. Zero always shows exponent 0.
  int32_t exponent = Value.IsZero() ? 0 : Value.Exponent - 1;
  text.push_back('E');
  if (exponent < 0)
    text.push_back('-');
  else if (PlusSign)
    text.push_back('+');
  std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
  if (static_cast<int32_t>(digits.size()) < ExponentDigits) {
    digits.insert(0, static_cast<size_t>(ExponentDigits) - digits.size(), '0');
  }
  return text + digits;
}

std::string GeneralText(TDecimalDigits Value, int32_t Precision, int32_t ExponentDigits,
                        char DecimalSeparator) {
  // Rounds first, because a carry can raise the exponent that the choice of form below depends on.
  RoundDecimalDigits(Value, Precision);
  // Returns before any sign is written, so negative zero is also "0".
  if (Value.IsZero()) return "0";
  // Plain form reaches down to 0.0001 (Exponent -3); 0.00001 (Exponent -4) becomes "1E-5". Numbers
  // with more integer digits than Precision also take the exponent form.
  if (Value.Exponent > Precision || Value.Exponent < -3) {
    return ExponentText(Value, 0, false, false, ExponentDigits, DecimalSeparator);
  }
  return PlainDecimalText(Value, DecimalSeparator);
}

// The currency symbol placed around an amount by the settings' positive or negative layout;
// '$' marks the symbol and '1' the amount in the layout texts.
std::string PlaceCurrency(const std::string& Amount, bool Negative,
                          const TFormatSettings& Settings) {
  // The settings index these tables, so the order of the entries matters; an index past the end
  // uses entry 0. Amount must come without a sign, as the negative layouts supply it: entry 8
  // turns 5 with the symbol EUR into "-5 EUR".
  static const char* const kPositive[] = {"$1", "1$", "$ 1", "1 $"};
  static const char* const kNegative[] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                          "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                          "$ -1", "1- $", "($ 1)", "(1 $)"};
  const char* layout = Negative
                           ? kNegative[Settings.NegCurrFormat < 16 ? Settings.NegCurrFormat : 0]
                           : kPositive[Settings.CurrencyFormat < 4 ? Settings.CurrencyFormat : 0];
  std::string text;
  for (const char* p = layout; *p != '\0'; ++p) {
    if (*p == '$')
      text += Settings.CurrencyString;
    else if (*p == '1')
      text += Amount;
    else
      text.push_back(*p);
  }
  return text;
}

}  // namespace

std::string DecimalToText(TDecimalDigits Value, TFloatFormat Format, int32_t Precision,
                          int32_t Digits, const TFormatSettings& Settings) {
  // Precision is the number of significant digits. Digits depends on the format: the least number
  // of exponent digits (0 to 4) for ffGeneral and ffExponent, the number of decimals for the
  // others.
  Precision = Clamp(Precision, 1, kMaxFloatDigits);
  if (Format == ffGeneral || Format == ffExponent) {
    Digits = Clamp(Digits, 0, 4);
    if (Format == ffGeneral)
      return GeneralText(Value, Precision, Digits, Settings.DecimalSeparator);
    RoundDecimalDigits(Value, Precision);
    return ExponentText(Value, Precision, true, true, Digits, Settings.DecimalSeparator);
  }
  Digits = Clamp(Digits, 0, kMaxFloatDigits);
  // This copy only decides whether the number fits in Precision digits. Value stays unrounded,
  // because rounding it twice could change the last decimal.
  TDecimalDigits rounded = Value;
  RoundDecimalDigits(rounded, Precision);
  // Too many integer digits for the precision: 12346 with Precision 4 has Exponent 5 and comes out
  // as "1.235E4", whatever decimals were asked for.
  if (rounded.Exponent > Precision)
    return GeneralText(Value, Precision, 0, Settings.DecimalSeparator);
  // Turns decimals into a count of significant digits, at most Precision: 123.456 has Exponent 3,
  // so two decimals mean five digits, 123.46.
  RoundDecimalDigits(Value,
                     Value.Exponent + Digits < Precision ? Value.Exponent + Digits : Precision);
  char thousands = Format == ffFixed ? '\0' : Settings.ThousandSeparator;
  std::string amount = IntegerPartText(Value, thousands);
  if (Digits > 0) {
    amount.push_back(Settings.DecimalSeparator);
    amount += FractionPartText(Value, Digits);
  }
  if (Format == ffCurrency) return PlaceCurrency(amount, Value.Negative, Settings);
  return Value.Negative ? "-" + amount : amount;
}

std::string IntToStr(int32_t Value) {
  return std::to_string(Value);
}
std::string IntToStr(int64_t Value) {
  return std::to_string(Value);
}

std::string IntToHex(int32_t Value, int32_t Digits) {
  // The cast to uint32_t keeps a negative value at eight digits: -1 gives "FFFFFFFF". Widened
  // directly to 64 bits it would give sixteen.
  return HexText(static_cast<uint32_t>(Value), Digits);
}

std::string IntToHex(int64_t Value, int32_t Digits) {
  return HexText(static_cast<uint64_t>(Value), Digits);
}

int32_t StrToInt(std::string_view Text) {
  int32_t value = 0;
  if (!TryStrToInt(Text, value)) RaiseBadInteger(Text);
  return value;
}

int64_t StrToInt64(std::string_view Text) {
  int64_t value = 0;
  if (!TryStrToInt64(Text, value)) RaiseBadInteger(Text);
  return value;
}

// Default also replaces numbers that are well formed but outside the 32-bit range.
int32_t StrToIntDef(std::string_view Text, int32_t Default) {
  int32_t value = 0;
  return TryStrToInt(Text, value) ? value : Default;
}

bool TryStrToInt(std::string_view Text, int32_t& Value) {
  int64_t wide = 0;
  if (!ScanInteger(Text, INT32_MAX, 32, wide)) return false;
  // Loses nothing: the decimal limit and the sign extension in ScanInteger keep wide within 32
  // bits.
  Value = static_cast<int32_t>(wide);
  return true;
}

bool TryStrToInt64(std::string_view Text, int64_t& Value) {
  return ScanInteger(Text, INT64_MAX, 64, Value);
}

bool TryStrToTypedInt(std::string_view Text, int32_t& Value) {
  int64_t wide = 0;
  // The 64-bit reader accepts larger numbers, so the range is tested here before narrowing.
  if (!TryStrToTypedInt64(Text, wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
  Value = static_cast<int32_t>(wide);
  return true;
}

bool TryStrToTypedInt64(std::string_view Text, int64_t& Value) {
  while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
  while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
  // Only the check drops the sign; ScanInteger still gets it with Text. Demanding plain digits
  // after it shuts out the "$" and "0x" forms that ScanInteger would take, while blanks at both
  // ends have already been removed.
  std::string_view digits = Text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  return ScanInteger(Text, INT64_MAX, 64, Value);
}

double StrToFloat(std::string_view Text) {
  return StrToFloat(Text, *CurrentFormatSettings());
}

double StrToFloat(std::string_view Text, const TFormatSettings& Settings) {
  double value = 0;
  if (!TryStrToFloat(Text, value, Settings)) {
    throw EConvertError("'" + std::string(Text) + "' is not a valid floating point value");
  }
  return value;
}

bool TryStrToFloat(std::string_view Text, double& Value) {
  return TryStrToFloat(Text, Value, *CurrentFormatSettings());
}

bool TryStrToFloat(std::string_view Text, double& Value, const TFormatSettings& Settings) {
  TDecimalDigits digits;
  return ScanDecimalText(Text, Settings.DecimalSeparator, digits) && DecimalToFloat(digits, Value);
}

std::string FloatToStr(double Value) {
  return FloatToStr(Value, *CurrentFormatSettings());
}

std::string FloatToStr(double Value, const TFormatSettings& Settings) {
  // Fifteen significant digits can be too few to tell neighbouring doubles apart, so reading the
  // text back may give a slightly different value.
  return FloatToStrF(Value, ffGeneral, 15, 0, Settings);
}

std::string FloatToExactStr(double Value) {
  return FloatToExactStr(Value, *CurrentFormatSettings());
}

std::string FloatToExactStr(double Value, const TFormatSettings& Settings) {
  // NaN and infinity have no digits to lay out; FloatToStr returns their fixed texts.
  if (!std::isfinite(Value)) return FloatToStr(Value, Settings);
  const TDecimalDigits digits = FloatToShortestDecimal(Value);
  if (digits.IsZero()) return "0";
  // Skips GeneralText, so neither the 15-digit rounding nor the switch to exponent form applies.
  return PlainDecimalText(digits, Settings.DecimalSeparator);
}

std::string FloatToStrF(double Value, TFloatFormat Format, int32_t Precision, int32_t Digits) {
  return FloatToStrF(Value, Format, Precision, Digits, *CurrentFormatSettings());
}

std::string FloatToStrF(double Value, TFloatFormat Format, int32_t Precision, int32_t Digits,
                        const TFormatSettings& Settings) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
  return DecimalToText(FloatToDecimal(Value, kMaxFloatDigits), Format, Precision, Digits, Settings);
}

int64_t Round(double Value) {
  // Follows the current floating point rounding mode; the default one takes halves to the even
  // neighbour, so 2.5 gives 2 and 3.5 gives 4.
  double rounded = std::nearbyint(Value);
  // Written as a negated range test so that NaN, which fails every comparison, raises too. The
  // upper bound is excluded because 2^63 is one more than int64_t holds.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) RaiseInvalidOp();
  return static_cast<int64_t>(rounded);
}

int64_t Trunc(double Value) {
  double truncated = std::trunc(Value);
  if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) RaiseInvalidOp();
  return static_cast<int64_t>(truncated);
}

double Frac(double Value) {
  // The fraction keeps the sign of Value: -2.5 gives -0.5.
  return Value - std::trunc(Value);
}

double Int(double Value) {
  // Stays a double, so it has no range limit such as Trunc has.
  return std::trunc(Value);
}

int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator) {
  // -1 also stands for a result outside 32 bits, so callers cannot tell either case from a true
  // quotient of -1.
  if (Denominator == 0) return -1;
  int64_t product = static_cast<int64_t>(Number) * Numerator;
  int64_t quotient = product / Denominator;
  int64_t remainder = product % Denominator;
  int64_t twice = (remainder < 0 ? -remainder : remainder) * 2;
  int64_t divisor = Denominator < 0 ? -static_cast<int64_t>(Denominator) : Denominator;
  // Rounds halves away from zero: 5 * 1 / 2 has quotient 2 and remainder 1, and twice 1 reaches 2,
  // giving 3. The direction comes from the operands because the quotient may be 0: -1 * 1 / 2
  // gives -1.
  if (twice >= divisor) quotient += ((product < 0) != (Denominator < 0)) ? -1 : 1;
  if (quotient < INT32_MIN || quotient > INT32_MAX) return -1;
  return static_cast<int32_t>(quotient);
}
