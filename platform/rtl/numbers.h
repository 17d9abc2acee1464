// Numbers to text and back, and the rounding helpers of the runtime.
//
// Text forms follow TFormatSettings: the short forms use the calling thread's settings
// (CurrentFormatSettings), the long forms take them explicitly. Every parse reports failure,
// either by EConvertError with the text in its message or by a false result of the Try form; a
// number is never guessed from a bad text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TFormatSettings;

// The layouts of FloatToStrF.
enum TFloatFormat {
  ffGeneral,   // shortest of fixed and exponent form, trailing zeros dropped
  ffExponent,  // "-d.dddE+dd": Precision digits, an exponent of at least Digits digits
  ffFixed,     // "-ddd.dd": Digits decimals
  ffNumber,    // "-d,ddd.dd": as ffFixed with thousand separators
  ffCurrency,  // as ffNumber, with the currency symbol placed by the settings
};

std::string IntToStr(int32_t Value);
std::string IntToStr(int64_t Value);

// Upper-case hexadecimal with at least Digits digits; a negative value shows its two's
// complement in 32 (int32_t) or 64 (int64_t) bits.
std::string IntToHex(int32_t Value, int32_t Digits);
std::string IntToHex(int64_t Value, int32_t Digits);

// Decimal with optional leading blanks and sign, or hexadecimal after "$" or "0x" (whose value
// may use all bits, so "$FFFFFFFF" is -1). A bad or out-of-range text raises EConvertError
// "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view Text);
int64_t StrToInt64(std::string_view Text);
int32_t StrToIntDef(std::string_view Text, int32_t Default);
bool TryStrToInt(std::string_view Text, int32_t& Value);
bool TryStrToInt64(std::string_view Text, int64_t& Value);

// A whole number as a person types it: decimal digits with an optional sign, blanks around
// allowed, within the range of the type. No hexadecimal: "$12" or "0x10" typed where a count or
// an amount is asked for is refused instead of being taken as 18 or 16, and "$FFFFFFFF" is not
// read as -1.
bool TryStrToTypedInt(std::string_view Text, int32_t& Value);
bool TryStrToTypedInt64(std::string_view Text, int64_t& Value);

// Reads "[blanks][sign]digits[<decimal separator>digits][E[sign]digits][blanks]". No thousand
// separators, no "INF" or "NAN". A bad text or a magnitude beyond double raises EConvertError
// "'<text>' is not a valid floating point value"; a magnitude below the smallest double is 0.
double StrToFloat(std::string_view Text);
double StrToFloat(std::string_view Text, const TFormatSettings& Settings);
bool TryStrToFloat(std::string_view Text, double& Value);
bool TryStrToFloat(std::string_view Text, double& Value, const TFormatSettings& Settings);

// General form with 15 significant digits: "12.5", "0.0001", "1E20", "1.5E-5", "-3".
std::string FloatToStr(double Value);
std::string FloatToStr(double Value, const TFormatSettings& Settings);

// Every digit the text needs to read back (StrToFloat) as exactly this double and no more, never
// an exponent: "0.30000000000000004", "100000000000000000000", "-0.00000015", "3". For a text
// that is read again as a number where no exponent may be written. NaN and infinities as
// FloatToStr.
std::string FloatToExactStr(double Value);
std::string FloatToExactStr(double Value, const TFormatSettings& Settings);

// Precision is the number of significant digits (1 to 18). Digits is the minimum number of
// exponent digits (0 to 4) for ffGeneral and ffExponent, the number of decimals (0 to 18) for the
// others. ffFixed, ffNumber and ffCurrency fall back to the general form when the value has more
// digits before the decimal point than Precision. NaN and infinities give "NAN", "INF", "-INF".
std::string FloatToStrF(double Value, TFloatFormat Format, int32_t Precision, int32_t Digits);
std::string FloatToStrF(double Value, TFloatFormat Format, int32_t Precision, int32_t Digits,
                        const TFormatSettings& Settings);

// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// A NaN, an infinity or a value beyond int64 raises EInvalidOp.
int64_t Round(double Value);
// The integer part, toward zero. Raises as Round.
int64_t Trunc(double Value);
// The fractional part, with the sign of the value.
double Frac(double Value);
// The integer part as a double, toward zero.
double Int(double Value);

// Number x Numerator / Denominator with a 64-bit intermediate, rounded half away from zero;
// -1 when Denominator is 0 or the result does not fit 32 bits.
int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator);
