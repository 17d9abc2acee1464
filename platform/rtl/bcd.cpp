/*
 * Converts packed decimal records to and from bytes, text, Currency and double, and compares them.
 * Conversions meet in TDecimalDigits, a digit string with an exponent: ToDecimal checks and
 * unpacks a record, Pack writes one with a given layout, and FromDecimal chooses the smallest
 * layout before calling Pack. Because ToDecimal validates first, reading an invalid record raises
 * EConvertError instead of giving a wrong number. The overloads without settings use the current
 * format settings.
 */
#include "platform/rtl/bcd.h"

#include <cmath>

#include "platform/rtl/decimal_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"

namespace {

// Writes one nibble and keeps its neighbour: even indexes go to the high half of a byte, odd ones
// to the low half, so index 3 is the low half of byte 1. Digit must be 0 to 9, as it is not
// masked.
void SetDigit(TBcd& Value, int32_t Index, int32_t Digit) {
  uint8_t& cell = Value.Fraction[static_cast<size_t>(Index / 2)];
  if (Index % 2 == 0) {
    cell = static_cast<uint8_t>((cell & 0x0F) | (Digit << 4));
  } else {
    cell = static_cast<uint8_t>((cell & 0xF0) | Digit);
  }
}

void CheckValid(const TBcd& Value) {
  if (!IsValidBcd(Value)) throw EConvertError("Invalid BCD value");
}

TDecimalDigits ToDecimal(const TBcd& Value) {
  CheckValid(Value);
  TDecimalDigits result;
  if (Value.IsEmpty()) return result;
  result.Negative = Value.IsNegative();
  // The exponent counts the digits before the decimal point, and each leading zero skipped below
  // lowers it by one. 0012.50 (precision 6, 2 places) starts at 4, ends at 2 with digits "1250",
  // and becomes "125" once trailing zeros are dropped.
  result.Exponent = Value.Precision - Value.Places();
  for (int32_t i = 0; i < Value.Precision; ++i) {
    char digit = static_cast<char>('0' + Value.Digit(i));
    if (digit == '0' && result.Digits.empty()) {
      --result.Exponent;
      continue;
    }
    result.Digits.push_back(digit);
  }
  // A record of zeros loses its sign and scale here, so a negative zero reads as plain zero.
  if (result.Digits.empty()) return TDecimalDigits();
  RoundDecimalDigits(result, static_cast<int32_t>(result.Digits.size()));  // drops trailing zeros
  return result;
}

// Lays out Digits in IntegerDigits + Places digits. The caller made sure they fit.
TBcd Pack(const TDecimalDigits& Digits, int32_t IntegerDigits, int32_t Places) {
  TBcd value;
  value.Precision = static_cast<uint8_t>(IntegerDigits + Places);
  value.SignSpecialPlaces = static_cast<uint8_t>(Places | (Digits.Negative ? 0x80 : 0));
  for (int32_t k = 0; k < value.Precision; ++k) {
    // Lines the digits up with the decimal point. Digits "125" with exponent 2, packed as 4 + 2,
    // start at index -2 and give 001250. Positions outside the digit string have to read as '0'
    // for this padding to work.
    int64_t index = static_cast<int64_t>(Digits.Exponent) - IntegerDigits + k;
    SetDigit(value, k, Digits.DigitAt(index) - '0');
  }
  return value;
}

// The fewest digits that hold the number exactly. With RoundToFit, places that do not fit are
// rounded away (half away from zero); otherwise they make the conversion fail.
bool FromDecimal(TDecimalDigits Digits, bool RoundToFit, TBcd& Value) {
  // Zero is stored as one digit 0, because a precision of 0 would mark the value as empty.
  if (Digits.IsZero()) {
    Value = Pack(Digits, 1, 0);
    return true;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    int32_t integer_digits = Digits.IntegerDigitCount();
    // Too many integer digits cannot be rounded away, so this fails even with RoundToFit.
    if (integer_digits > kMaxBcdDigits) return false;
    // Digits behind the decimal point: "125" with exponent 2 needs 1. For 1200, "12" with exponent
    // 4, the result is -2 and is raised to 0.
    int32_t places = static_cast<int32_t>(Digits.Digits.size()) - Digits.Exponent;
    if (places < 0) places = 0;
    int32_t allowed = kMaxBcdDigits - integer_digits;
    if (allowed > kMaxBcdPlaces) allowed = kMaxBcdPlaces;
    if (places <= allowed) {
      Value = Pack(Digits, integer_digits, places);
      if (Value.Precision == 0) Value = Pack(Digits, 1, 0);
      return true;
    }
    if (!RoundToFit) return false;
    // Rounding can carry into a new integer digit, so the layout is worked out once more.
    RoundDecimalDigits(Digits, Digits.Exponent + allowed);
    // Rounding can leave nothing: 1e-70 has its first digit beyond the 63 places a record can
    // hold.
    if (Digits.IsZero()) {
      Value = Pack(Digits, 1, 0);
      return true;
    }
  }
  return false;
}

[[noreturn]] void RaiseBadText(std::string_view Text) {
  throw EConvertError("'" + std::string(Text) + "' is not a valid BCD value");
}

}  // namespace

int32_t TBcd::Digit(int32_t Index) const {
  uint8_t cell = Fraction[static_cast<size_t>(Index / 2)];
  return Index % 2 == 0 ? cell >> 4 : cell & 0x0F;
}

std::array<uint8_t, kBcdSize> BcdToBytes(const TBcd& Value) {
  std::array<uint8_t, kBcdSize> bytes{};
  bytes[0] = Value.Precision;
  bytes[1] = Value.SignSpecialPlaces;
  for (size_t i = 0; i < Value.Fraction.size(); ++i) bytes[2 + i] = Value.Fraction[i];
  return bytes;
}

TBcd BcdFromBytes(std::span<const uint8_t> Bytes) {
  // Must come before the indexing below. A longer span is accepted and only its first 34 bytes are
  // read.
  if (Bytes.size() < kBcdSize) throw EConvertError("Invalid BCD value");
  TBcd value;
  value.Precision = Bytes[0];
  value.SignSpecialPlaces = Bytes[1];
  for (size_t i = 0; i < value.Fraction.size(); ++i) value.Fraction[i] = Bytes[2 + i];
  CheckValid(value);
  return value;
}

bool IsValidBcd(const TBcd& Value) {
  // Limiting the precision first also keeps Digit within the array: 64 digits fill exactly the 32
  // bytes of Fraction.
  if (Value.Precision > kMaxBcdDigits || (Value.SignSpecialPlaces & 0x40) != 0) return false;
  if (Value.Places() > Value.Precision) return false;
  // Only the digits covered by Precision are checked; nibbles behind them may hold anything.
  for (int32_t i = 0; i < Value.Precision; ++i) {
    if (Value.Digit(i) > 9) return false;
  }
  return true;
}

bool CurrencyToBcd(Currency Amount, TBcd& Value, int32_t Precision, int32_t Decimals) {
  if (Precision < 1 || Precision > kMaxBcdDigits || Decimals < 0 || Decimals > Precision ||
      Decimals > kMaxBcdPlaces) {
    throw EConvertError("Invalid BCD precision " + std::to_string(Precision) + " or scale " +
                        std::to_string(Decimals));
  }
  TDecimalDigits digits = ScaledIntToDecimal(Amount.Raw(), 4);
  RoundDecimalDigits(digits, digits.Exponent + Decimals);
  // Tested after rounding, which can add an integer digit: 9.995 with precision 3 and 2 decimals
  // becomes 10.00, needs two integer digits where one is available, and returns false.
  if (digits.IntegerDigitCount() > Precision - Decimals) return false;
  Value = Pack(digits, Precision - Decimals, Decimals);
  return true;
}

Currency BcdToCurrency(const TBcd& Value) {
  int64_t raw = 0;
  // The target is a 64-bit integer counting ten-thousandths, so a record with many integer digits
  // can exceed it.
  if (!DecimalToScaledInt(ToDecimal(Value), 4, raw)) throw EOverflow("BCD overflow");
  return Currency::FromRaw(raw);
}

std::string BcdToStr(const TBcd& Value) {
  return BcdToStr(Value, *CurrentFormatSettings());
}

std::string BcdToStr(const TBcd& Value, const TFormatSettings& Settings) {
  return PlainDecimalText(ToDecimal(Value), Settings.DecimalSeparator);
}

TBcd StrToBcd(std::string_view Text) {
  return StrToBcd(Text, *CurrentFormatSettings());
}

TBcd StrToBcd(std::string_view Text, const TFormatSettings& Settings) {
  TBcd value;
  if (!TryStrToBcd(Text, value, Settings)) RaiseBadText(Text);
  return value;
}

bool TryStrToBcd(std::string_view Text, TBcd& Value) {
  return TryStrToBcd(Text, Value, *CurrentFormatSettings());
}

bool TryStrToBcd(std::string_view Text, TBcd& Value, const TFormatSettings& Settings) {
  TDecimalDigits digits;
  // The text is scanned into a local, and FromDecimal assigns Value only when it succeeds, so a
  // failure leaves the caller's Value unchanged. Passing false refuses a number that does not fit
  // instead of silently rounding it.
  return ScanDecimalText(Text, Settings.DecimalSeparator, digits) &&
         FromDecimal(digits, false, Value);
}

TBcd DoubleToBcd(double Value) {
  if (!std::isfinite(Value)) {
    // Default settings keep the message independent of the current format settings.
    throw EConvertError("'" + FloatToStr(Value, TFormatSettings()) + "' is not a valid BCD value");
  }
  TBcd result;
  // Rounding is allowed here, so only the integer part can fail: 1e70 needs 71 digits and raises
  // EOverflow.
  if (!FromDecimal(FloatToDecimal(Value, 15), true, result)) throw EOverflow("BCD overflow");
  return result;
}

double BcdToDouble(const TBcd& Value) {
  double result = 0;
  DecimalToFloat(ToDecimal(Value), result);  // at most 64 digits: always within double's range
  return result;
}

int32_t BcdCompare(const TBcd& A, const TBcd& B) {
  TDecimalDigits a = ToDecimal(A);
  TDecimalDigits b = ToDecimal(B);
  auto sign = [](const TDecimalDigits& D) { return D.IsZero() ? 0 : (D.Negative ? -1 : 1); };
  if (sign(a) != sign(b)) return sign(a) < sign(b) ? -1 : 1;
  if (sign(a) == 0) return 0;
  int32_t magnitude = 0;
  // ToDecimal strips zeros at both ends, so a larger exponent means a larger magnitude, and with
  // equal exponents the digit strings compare as text: "125" is below "13", as 1.25 is below 1.3.
  if (a.Exponent != b.Exponent) {
    magnitude = a.Exponent < b.Exponent ? -1 : 1;
  } else if (a.Digits != b.Digits) {
    magnitude = a.Digits < b.Digits ? -1 : 1;
  }
  // For negative numbers the order turns round: -2 against -1 has magnitude 1 and gives -1.
  return sign(a) * magnitude;
}

int32_t BcdPrecision(const TBcd& Value) {
  return Value.Precision;
}

int32_t BcdScale(const TBcd& Value) {
  return Value.Places();
}
