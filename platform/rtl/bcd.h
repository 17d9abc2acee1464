// TBcd: the packed decimal number of 34 bytes that BCD fields store.
//
// Byte 0 is the precision (the number of digits held, 1 to 64; 0 marks an empty value), byte 1
// the sign (bit 7, set when negative) and the number of decimal places (bits 0-5; bit 6 is never
// set), and bytes 2-33 the digits, two a byte, the first digit in the high nibble of byte 2.
// Value = the first Precision digits with the decimal point before the last Places of them.
//
// Records read from files are untrusted: BcdFromBytes checks every field and raises
// EConvertError for a record that is not a valid number. Conversions raise EConvertError for a
// bad text and EOverflow for a value beyond the target's range.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/rtl/currency.h"

struct TFormatSettings;

constexpr size_t kBcdSize = 34;
constexpr int32_t kMaxBcdDigits = 64;
constexpr int32_t kMaxBcdPlaces = 63;

struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  std::array<uint8_t, 32> Fraction{};

  bool IsEmpty() const { return Precision == 0; }
  bool IsNegative() const { return (SignSpecialPlaces & 0x80) != 0; }
  int32_t Places() const { return SignSpecialPlaces & 0x3F; }
  // The digit at Index (0 = first), 0 to 9 for a valid record.
  int32_t Digit(int32_t Index) const;
};

// The 34 bytes of the stored form.
std::array<uint8_t, kBcdSize> BcdToBytes(const TBcd& Value);
// Reads the stored form; raises EConvertError when fewer than 34 bytes are given or the record is
// not valid (IsValidBcd).
TBcd BcdFromBytes(std::span<const uint8_t> Bytes);
// Precision at most 64, places at most the precision, bit 6 clear, every digit 0 to 9.
bool IsValidBcd(const TBcd& Value);

// Fills Value with Precision digits of which Decimals are places (the integer part padded with
// zeros), the amount rounded half away from zero to Decimals places. False, with Value
// unchanged, when the integer part needs more than Precision - Decimals digits; EConvertError when
// Precision is not 1 to 64 or Decimals not 0 to min(Precision, 63).
bool CurrencyToBcd(Currency Amount, TBcd& Value, int32_t Precision = 32, int32_t Decimals = 4);
// The amount, rounded half to even to four decimals; 0 for an empty value. EOverflow beyond the
// range of Currency, EConvertError for an invalid record.
Currency BcdToCurrency(const TBcd& Value);

// "-123.45": the settings' decimal separator, no trailing zeros after it; "0" for zero and for an
// empty value.
std::string BcdToStr(const TBcd& Value);
std::string BcdToStr(const TBcd& Value, const TFormatSettings& Settings);
// Reads a decimal number (sign, settings' decimal separator, optional exponent, blanks around)
// exactly, holding its significant digits; EConvertError "'<text>' is not a valid BCD value" for
// a bad text or one that needs more than 64 digits or 63 places.
TBcd StrToBcd(std::string_view Text);
TBcd StrToBcd(std::string_view Text, const TFormatSettings& Settings);
bool TryStrToBcd(std::string_view Text, TBcd& Value);
bool TryStrToBcd(std::string_view Text, TBcd& Value, const TFormatSettings& Settings);

// The double's 15 significant digits (places beyond 63 are rounded away); EConvertError for NaN
// and infinities.
TBcd DoubleToBcd(double Value);
double BcdToDouble(const TBcd& Value);

// -1, 0 or 1 as A is below, equal to or above B by value (1.50 equals 1.5; empty counts as 0).
int32_t BcdCompare(const TBcd& A, const TBcd& B);

// The record's number of digits and of decimal places.
int32_t BcdPrecision(const TBcd& Value);
int32_t BcdScale(const TBcd& Value);
