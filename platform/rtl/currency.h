// Currency: the exact money type of the application's arithmetic.
//
// A signed 64-bit integer holding the amount times 10,000 (four decimal places). Sums and
// differences are exact; products and quotients are computed exactly and rounded to four
// decimals half to even, which is also how a floating-point value is rounded into Currency.
// Every result outside the range raises EOverflow; dividing by zero raises EZeroDivide; a NaN
// converted to Currency raises EInvalidOp. Nothing ever wraps silently.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

struct TFormatSettings;

class Currency {
 public:
  static constexpr int64_t kScale = 10000;

  constexpr Currency() = default;

  // The amount whose scaled integer is Raw (Raw 15000 is 1.5).
  static constexpr Currency FromRaw(int64_t Raw) { return Currency(Raw); }
  // A whole number of units; beyond +-922,337,203,685,477 raises EOverflow.
  static Currency FromInt64(int64_t Units);
  // The double rounded to four decimals, half to even.
  static Currency FromDouble(double Value);

  constexpr int64_t Raw() const { return raw_; }
  double ToDouble() const { return static_cast<double>(raw_) / kScale; }

  Currency operator-() const;
  Currency operator+(Currency Other) const;
  Currency operator-(Currency Other) const;
  Currency operator*(Currency Other) const;
  Currency operator/(Currency Other) const;
  Currency& operator+=(Currency Other) { return *this = *this + Other; }
  Currency& operator-=(Currency Other) { return *this = *this - Other; }
  Currency& operator*=(Currency Other) { return *this = *this * Other; }
  Currency& operator/=(Currency Other) { return *this = *this / Other; }

  constexpr auto operator<=>(const Currency&) const = default;

 private:
  constexpr explicit Currency(int64_t Raw) : raw_(Raw) {}
  int64_t raw_ = 0;
};

// The largest and smallest amounts: 922337203685477.5807 and -922337203685477.5808.
constexpr Currency kMaxCurrency = Currency::FromRaw(INT64_MAX);
constexpr Currency kMinCurrency = Currency::FromRaw(INT64_MIN);

// The amount in general form: up to four decimals, trailing zeros dropped, the settings' decimal
// separator, a leading "-" when negative ("-12.5", "3", "0.0001").
std::string CurrToStr(Currency Value);
std::string CurrToStr(Currency Value, const TFormatSettings& Settings);

// Reads an amount written with the settings' decimal separator, an optional sign and exponent and
// surrounding blanks; more than four decimals are rounded half to even. A bad text raises
// EConvertError "'<text>' is not a valid floating point value"; an amount out of range raises
// EConvertError too.
Currency StrToCurr(std::string_view Text);
Currency StrToCurr(std::string_view Text, const TFormatSettings& Settings);
bool TryStrToCurr(std::string_view Text, Currency& Value);
bool TryStrToCurr(std::string_view Text, Currency& Value, const TFormatSettings& Settings);

// An amount as a person types it (an answer to a question for an amount): read as TryStrToCurr
// reads it, but refused where money would not keep it as typed: more than four decimals
// (1.23456 is not taken as 1.2346), more significant digits than a floating-point value keeps
// (kKeptFloatDigits; the datasets hold amounts as doubles), or an amount beyond the range.
bool TryStrToTypedCurr(std::string_view Text, Currency& Value);
bool TryStrToTypedCurr(std::string_view Text, Currency& Value, const TFormatSettings& Settings);
