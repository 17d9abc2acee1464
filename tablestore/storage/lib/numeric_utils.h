// The numeric routines shared by the engine, the expression evaluator and SQL: the next
// auto-increment value, rounding and truncation to a number of decimals for floating-point and
// Currency values, the packed decimals of older table formats, BCD and Currency, the canonical
// texts of Boolean, floating-point and Currency values (always "." as the decimal point), checks
// whether a text converts to a type, and the number texts of delimited import and export, whose
// decimal separator the user chooses.
//
// Canonical parsers raise EConvertError; the checks and the import and export conversions catch
// every failure and report false. Stateless; safe from any thread (the locale's separators are
// those of the calling thread's format settings).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/rtl/bcd.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/format.h"

namespace tablestore {

// Raises EConvertError with Pattern filled from Args (Format).
[[noreturn]] void RaiseConvertError(std::string_view Pattern,
                                    std::initializer_list<FormatArg> Args);

// ---- Numbers ------------------------------------------------------------------------------------

// Value + 1; 2147483647 is followed by 1.
int32_t NextAutoInc(int32_t Value);
// -Value; EIntOverflow for the one value whose negative does not fit, -2147483648.
int32_t Negate(int32_t Value);
// -1, 0 or 1 for a negative, zero or positive value: turns a difference or a platform comparison
// result into a comparison result.
inline int32_t SignOf(int32_t Value) {
  return Value < 0 ? -1 : (Value > 0 ? 1 : 0);
}

// Cut toward zero / rounded half away from zero to N decimals (N limited to 0 to 20); 0 stays 0.
// Both work on the decimal number the value is shown as (15 significant digits), so that 2.375
// rounds to 2.38 and 0.29 cuts to 0.29 at two decimals; a value without digits beyond the N-th
// decimal is returned unchanged. Truncation raises EInvalidOp when the value times 10^N does not
// fit a 64-bit integer; NaN and infinities raise EInvalidOp.
double TruncateToDecimals(double Value, int32_t N);
double RoundToDecimals(double Value, int32_t N);
// The same in Currency arithmetic, N limited to 0 to 4. EOverflow beyond the range of Currency.
Currency TruncateCurrency(Currency Value, int32_t N);
Currency RoundCurrency(Currency Value, int32_t N);

// The Currency value of a packed decimal of the older table formats: its last decimal digit
// tells how many of the digits before it are decimals (123452 stands for 123.45). EConvertError
// when the value is beyond the range of Currency.
Currency PackedDecimalToCurrency(int64_t Value);
// BCD and Currency convert through the platform's CurrencyToBcd (precision 32, the field's
// decimals) and BcdToCurrency (0 for an empty BCD).

// ---- Canonical texts ----------------------------------------------------------------------------

// "True" or "False".
std::string BooleanToText(bool Value);
// "TRUE" or "FALSE" in any letter case; "'<text>' is not a valid boolean" otherwise.
bool TextToBoolean(std::string_view Text);
// The general form (15 significant digits) with "." as the decimal point.
std::string FloatToCanonicalText(double Value);
// Every "." taken as the decimal point, then the platform's conversion.
double CanonicalTextToFloat(std::string_view Text);
std::string CurrencyToCanonicalText(Currency Value);
Currency CanonicalTextToCurrency(std::string_view Text);

// ---- Text checks (never raise) ------------------------------------------------------------------

bool IsIntegerText(std::string_view Text);
// A 32-bit integer text from 0 to 65535 / from -32768 to 32767.
bool IsWordText(std::string_view Text);
bool IsSmallIntText(std::string_view Text);
bool IsLargeIntText(std::string_view Text);
bool IsBooleanText(std::string_view Text);
bool IsFloatText(std::string_view Text);
bool IsCurrencyText(std::string_view Text);
// Accepted by CanonicalTextToDate, CanonicalTextToTime, CanonicalTextToDateTime.
bool IsCanonicalDateText(std::string_view Text);
bool IsCanonicalTimeText(std::string_view Text);
bool IsCanonicalDateTimeText(std::string_view Text);
// Accepted by the platform's conversions with the user's formats (StrToDate, StrToTime,
// StrToDateTime).
bool IsDateText(std::string_view Text);
bool IsTimeText(std::string_view Text);
bool IsDateTimeText(std::string_view Text);

// ---- Number texts of delimited import and export ------------------------------------------------
//
// Buffer holds a null-terminated text (read up to 255 characters, never past the buffer) or the
// stored value of the field type (8 bytes of a float, the 34-byte BCD record). A buffer too small
// for the stored value raises ERangeError.

// Type 7 (float): every Separator in the text is taken as the decimal point and the value stored
// as a double; type 8 (BCD): the same read as Currency and stored as a BCD of Scale places.
// True on success; on a bad text the value 0 is stored and the result is false. Other types:
// nothing, true.
bool TextToNumberValue(std::span<uint8_t> Buffer, uint8_t FieldType, int32_t Scale, char Separator);
// Type 7: the double as text (general form); type 8: the BCD as Currency text; both with
// Separator as the decimal point, replacing the buffer's contents. True on success; on failure
// (a BCD record that is no valid number, a text too long for the buffer) the text is empty and
// the result false. Other types: nothing, true.
bool NumberValueToText(std::span<uint8_t> Buffer, uint8_t FieldType, char Separator);

}  // namespace tablestore
