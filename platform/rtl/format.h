// Format and FormatFloat: the printf-like formatter over a typed argument list, and the
// picture-string number formatter.
//
// Both also receive patterns that users type (the FORMAT and FORMATFLOAT functions of the SQL
// engines), so both read the pattern themselves, character by character: a bad directive, or a
// directive that does not fit its argument, raises EConvertError; nothing from the pattern ever
// reaches a C formatting routine. Widths and precisions are bounded so that a pattern cannot ask
// for an unbounded amount of memory.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/rtl/currency.h"

struct TFormatSettings;

// One argument of Format. Holds its value with its kind; built implicitly from the usual C++
// types, so a call reads Format("%d-%s", {5, "x"}).
class FormatArg {
 public:
  enum class Kind { Integer, Int64, Float, Currency, String, Char, Boolean };

  FormatArg(bool Value) : kind_(Kind::Boolean), int_(Value ? 1 : 0) {}
  FormatArg(char Value) : kind_(Kind::Char), text_(1, Value) {}
  // Integers of up to 32 bits are Integer arguments, wider ones Int64.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T Value)
      : kind_(sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>) ? Kind::Integer
                                                                       : Kind::Int64),
        int_(static_cast<int64_t>(Value)) {}
  FormatArg(double Value) : kind_(Kind::Float), float_(Value) {}
  FormatArg(float Value) : kind_(Kind::Float), float_(Value) {}
  FormatArg(Currency Value) : kind_(Kind::Currency), int_(Value.Raw()) {}
  FormatArg(const char* Value) : kind_(Kind::String), text_(Value) {}
  FormatArg(std::string_view Value) : kind_(Kind::String), text_(Value) {}
  FormatArg(const std::string& Value) : kind_(Kind::String), text_(Value) {}

  Kind kind() const { return kind_; }
  int64_t IntValue() const { return int_; }
  double FloatValue() const { return float_; }
  const std::string& TextValue() const { return text_; }

 private:
  Kind kind_;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;  // String and Char
};

// Formats Args by the directives of Pattern. A directive is
//   "%" [index ":"] ["-"] [width] ["." precision] type
// where index, width and precision are numbers or "*" (taken from the next argument, which must be
// an integer); "-" aligns left within the width. Types (either case):
//   d  decimal integer; precision is the minimum number of digits
//   u  as d, the value read unsigned
//   x  hexadecimal, upper case; precision is the minimum number of digits
//   e  exponent form, precision significant digits (default 15), three exponent digits
//   f  fixed, precision decimals (default 2)
//   g  general form, precision significant digits (default 15)
//   n  as f with thousand separators
//   m  currency, precision decimals (default the settings' CurrencyDecimals)
//   s  text; precision is the maximum number of characters
// "%%" writes "%". d, u and x take integers; e, f, g, n and m take floats and Currency; s takes
// texts and characters. Any other pattern or argument raises EConvertError.
std::string Format(std::string_view Pattern, std::initializer_list<FormatArg> Args);
std::string Format(std::string_view Pattern, std::span<const FormatArg> Args);
std::string Format(std::string_view Pattern, std::span<const FormatArg> Args,
                   const TFormatSettings& Settings);

// Formats Value by a picture of up to three sections separated by ";": for positive values, for
// negative values (written without an automatic "-") and for zero. A value that rounds to zero in
// its section uses the zero section. Within a section:
//   0  a digit, or "0" when there is none       #  a digit, or nothing
//   .  the decimal separator (first one only)   ,  thousand separators in the integer part
//   E+ E- e+ e-  exponent form, followed by up to four "0" giving the exponent's least digits
//   "..." '...'  literal text; any other character stands for itself
// An empty picture gives the general form with 15 digits. An unterminated quoted text raises
// EConvertError. NaN and infinities give "NAN", "INF", "-INF".
std::string FormatFloat(std::string_view Picture, double Value);
std::string FormatFloat(std::string_view Picture, double Value, const TFormatSettings& Settings);
