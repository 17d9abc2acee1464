/*
 * Converts and rounds numbers for stored fields and their texts. Floating-point rounding and
 * truncation share one routine that works on decimal digits, while Currency values are shifted by
 * powers of ten and cut to whole units. Text conversions go through the platform's
 * locale-dependent routines, swapping the decimal separator before parsing or after formatting.
 * Most checks simply run the matching parser and report whether it raised. The import and export
 * conversions work in place: text and stored value share one buffer, so the source is copied out
 * before the result is written over it.
 */
#include "tablestore/storage/lib/numeric_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/date_time_utils.h"

namespace tablestore {

namespace {

constexpr int32_t kMaxFloatDecimals = 20;
constexpr int32_t kMaxCurrencyDecimals = 4;
constexpr int32_t kBcdPrecision = 32;

char LocaleDecimalSeparator() {
  return CurrentFormatSettings()->DecimalSeparator;
}

std::string ReplaceChar(std::string Text, char From, char To) {
  std::replace(Text.begin(), Text.end(), From, To);
  return Text;
}

// The whole units of a Currency value, cut toward zero.
Currency CurrencyIntPart(Currency Value) {
  // Integer division drops the fraction toward zero for both signs, so 2.7 gives 2 and -2.7 gives
  // -2.
  return Currency::FromRaw(Value.Raw() / Currency::kScale * Currency::kScale);
}

// Significant digits of a float as the system shows it (its general float text).
constexpr int32_t kShownDigits = 15;

// Value cut toward zero, or rounded half away from zero, to N decimals of the decimal number it
// is shown as (15 significant digits): stepping in binary fractions would round an amount such as
// 2.375 or 1.005 the wrong way and cut 0.29 to 0.28. A value that has no digit beyond the N-th
// decimal comes back unchanged. NaN and infinities raise EInvalidOp.
double ShownToDecimals(double Value, int32_t N, bool Round) {
  if (!std::isfinite(Value)) throw EInvalidOp("Invalid floating point operation");
  // "d.dddddddddddddde-xx": the digits, most significant first, and the power of ten of the
  // first one.
  char text[32];
  // Precision 14 puts 14 digits after the point, 15 with the leading one. The longest text, with a
  // three-digit exponent, takes 21 characters, so the array has room. The sign is left out here
  // and put back when the result is assembled.
  const auto written = std::to_chars(text, text + sizeof(text), std::fabs(Value),
                                     std::chars_format::scientific, kShownDigits - 1);
  const std::string_view shown(text, static_cast<size_t>(written.ptr - text));
  const size_t exponentAt = shown.find('e');
  std::string digits =
      std::string(shown.substr(0, 1)) + std::string(shown.substr(2, exponentAt - 2));
  int32_t exponent = 0;
  // from_chars accepts a leading minus but no plus, so a plus is skipped along with the 'e'.
  std::from_chars(shown.data() + exponentAt + (shown[exponentAt + 1] == '+' ? 2 : 1),
                  shown.data() + shown.size(), exponent);
  // The digits standing at 10^-N or above.
  const int32_t kept = exponent + N + 1;
  if (kept >= static_cast<int32_t>(digits.size())) return Value;
  // The first dropped digit decides. For 0.007 at two decimals the exponent is -3 and kept is 0,
  // so the 7 rounds up to 0.01. A negative kept means the value is below a tenth of a step, which
  // can never round up.
  const bool up = Round && kept >= 0 && digits[static_cast<size_t>(kept)] >= '5';
  digits.resize(static_cast<size_t>(std::max(kept, 0)));
  if (up) {
    // Carries through trailing nines: 9.996 at two decimals keeps 999, which turns to 000 with i
    // at 0, and the inserted 1 makes it 1000, read back as 10.
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(0, 1, '1');
    } else {
      ++digits[i - 1];
    }
  }
  // Also covers an empty digit string, which could not be read back, and gives a plain 0 rather
  // than a negative zero for a small negative value.
  if (digits.find_first_not_of('0') == std::string::npos) return 0;
  // The kept digits are a whole number of 10^-N steps; reading them back gives the nearest float.
  const std::string result = (Value < 0 ? "-" : "") + digits + "e-" + std::to_string(N);
  double rounded = 0;
  std::from_chars(result.data(), result.data() + result.size(), rounded);
  return rounded;
}

void RequireRoom(std::span<uint8_t> Buffer, size_t Size) {
  if (Buffer.size() < Size) throw ERangeError("Value buffer too small");
}

// Runs Check and reports whether it went through without raising.
template <typename TCheck>
bool Succeeds(TCheck&& Check) {
  // Only Exception and its descendants count as failure; anything else thrown passes through to
  // the caller.
  try {
    Check();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

void RaiseConvertError(std::string_view Pattern, std::initializer_list<FormatArg> Args) {
  throw EConvertError(Format(Pattern, Args));
}

// ---- Numbers ------------------------------------------------------------------------------------

int32_t NextAutoInc(int32_t Value) {
  // The test comes before the addition because signed overflow is undefined.
  return Value == INT32_MAX ? 1 : Value + 1;
}

int32_t Negate(int32_t Value) {
  if (Value == INT32_MIN) throw EIntOverflow("Integer overflow");
  return -Value;
}

double TruncateToDecimals(double Value, int32_t N) {
  if (Value == 0) return 0;
  N = std::clamp(N, 0, kMaxFloatDecimals);
  double power = 1;
  for (int32_t i = 0; i < N; ++i) power *= 10;
  // A scaled value beyond the 64-bit range is refused, as the platform's truncation refused it.
  if (!(std::fabs(Value * power) < 9223372036854775808.0)) {
    // NaN ends here too, because the comparison is negated. At two decimals the limit is about
    // 9.2e16; RoundToDecimals has no such limit.
    throw EInvalidOp("Invalid floating point operation");
  }
  return ShownToDecimals(Value, N, false);
}

double RoundToDecimals(double Value, int32_t N) {
  if (Value == 0) return 0;
  return ShownToDecimals(Value, std::clamp(N, 0, kMaxFloatDecimals), true);
}

Currency TruncateCurrency(Currency Value, int32_t N) {
  if (Value.Raw() == 0) return Value;
  N = std::clamp(N, 0, kMaxCurrencyDecimals);
  if (N == 0) return CurrencyIntPart(Value);
  int64_t power = 1;
  for (int32_t i = 0; i < N; ++i) power *= 10;
  const Currency scale = Currency::FromInt64(power);
  // 12.3456 at two decimals becomes 1234.56, is cut to 1234 and divided back to 12.34.
  return CurrencyIntPart(Value * scale) / scale;
}

Currency RoundCurrency(Currency Value, int32_t N) {
  if (Value.Raw() == 0) return Value;
  // Beyond four decimals the step computed below would fall under the smallest Currency amount,
  // 0.0001, and could no longer serve as a divisor.
  N = std::clamp(N, 0, kMaxCurrencyDecimals);
  const Currency half = Currency::FromRaw(Currency::kScale / 2);
  const bool positive = Value.Raw() > 0;
  if (N == 0) return CurrencyIntPart(positive ? Value + half : Value - half);
  Currency step = Currency::FromInt64(1);
  const Currency tenth = Currency::FromRaw(Currency::kScale / 10);
  for (int32_t i = 0; i < N; ++i) step = step * tenth;
  // At two decimals the step is 0.01, so 12.345 scales to 1234.5; adding a half and cutting gives
  // 1235, hence 12.35. A negative value subtracts the half, so it moves away from zero in the same
  // way.
  const Currency scaled = Value / step;
  return CurrencyIntPart(positive ? scaled + half : scaled - half) * step;
}

Currency PackedDecimalToCurrency(int64_t Value) {
  // Working on the text avoids negating the value, which would overflow for the smallest 64-bit
  // integer.
  std::string digits = std::to_string(Value);
  const bool negative = digits.front() == '-';
  if (negative) digits.erase(0, 1);
  const size_t decimals = static_cast<size_t>(digits.back() - '0');
  digits.pop_back();
  // Pads when there are fewer digits than decimals: 53 leaves the digit 5 with three decimals,
  // becoming 005 and then 0.005.
  if (digits.size() < decimals) digits.insert(0, decimals - digits.size(), '0');
  if (decimals > 0) {
    digits.insert(digits.size() - decimals, ".");
    if (digits.front() == '.') digits.insert(0, "0");
  }
  // Reached for the value 0, whose only digit was taken as the count of decimals.
  if (digits.empty()) digits = "0";
  if (negative) digits.insert(0, "-");
  // Local settings keep the parse independent of the calling thread's decimal separator.
  TFormatSettings settings;
  settings.DecimalSeparator = '.';
  return StrToCurr(digits, settings);
}

// ---- Canonical texts ----------------------------------------------------------------------------

std::string BooleanToText(bool Value) {
  return Value ? "True" : "False";
}

bool TextToBoolean(std::string_view Text) {
  if (SameText(Text, "TRUE")) return true;
  if (SameText(Text, "FALSE")) return false;
  RaiseConvertError("'%s' is not a valid boolean", {Text});
}

std::string FloatToCanonicalText(double Value) {
  return ReplaceChar(FloatToStr(Value), LocaleDecimalSeparator(), '.');
}

double CanonicalTextToFloat(std::string_view Text) {
  // Only points are replaced, so a text already written with the locale's own separator is
  // accepted as well.
  return StrToFloat(ReplaceChar(std::string(Text), '.', LocaleDecimalSeparator()));
}

std::string CurrencyToCanonicalText(Currency Value) {
  return ReplaceChar(CurrToStr(Value), LocaleDecimalSeparator(), '.');
}

Currency CanonicalTextToCurrency(std::string_view Text) {
  return StrToCurr(ReplaceChar(std::string(Text), '.', LocaleDecimalSeparator()));
}

// ---- Text checks --------------------------------------------------------------------------------

bool IsIntegerText(std::string_view Text) {
  int32_t value = 0;
  return TryStrToInt(Text, value);
}

bool IsWordText(std::string_view Text) {
  int32_t value = 0;
  // Parsing into 32 bits first lets a text such as 70000 convert and then fail the range test.
  return TryStrToInt(Text, value) && value >= 0 && value <= 65535;
}

bool IsSmallIntText(std::string_view Text) {
  int32_t value = 0;
  return TryStrToInt(Text, value) && value >= -32768 && value <= 32767;
}

bool IsLargeIntText(std::string_view Text) {
  int64_t value = 0;
  return TryStrToInt64(Text, value);
}

bool IsBooleanText(std::string_view Text) {
  return Succeeds([&] { TextToBoolean(Text); });
}

bool IsFloatText(std::string_view Text) {
  return Succeeds([&] { CanonicalTextToFloat(Text); });
}

bool IsCurrencyText(std::string_view Text) {
  return Succeeds([&] { CanonicalTextToCurrency(Text); });
}

bool IsCanonicalDateText(std::string_view Text) {
  return Succeeds([&] { CanonicalTextToDate(Text); });
}

bool IsCanonicalTimeText(std::string_view Text) {
  return Succeeds([&] { CanonicalTextToTime(Text); });
}

bool IsCanonicalDateTimeText(std::string_view Text) {
  return Succeeds([&] { CanonicalTextToDateTime(Text); });
}

bool IsDateText(std::string_view Text) {
  TDateTime value = 0;
  return TryStrToDate(Text, value);
}

bool IsTimeText(std::string_view Text) {
  TDateTime value = 0;
  return TryStrToTime(Text, value);
}

bool IsDateTimeText(std::string_view Text) {
  TDateTime value = 0;
  return TryStrToDateTime(Text, value);
}

// ---- Number texts of delimited import and export ------------------------------------------------

bool TextToNumberValue(std::span<uint8_t> Buffer, uint8_t FieldType, int32_t Scale,
                       char Separator) {
  if (FieldType == kFieldTypeFloat) {
    // Stands outside Succeeds, so a short buffer raises to the caller instead of being reported as
    // a bad text.
    RequireRoom(Buffer, sizeof(double));
    const std::string text = ReplaceChar(BufferText(Buffer), Separator, LocaleDecimalSeparator());
    double value = 0;
    const bool ok = TryStrToFloat(text, value);
    // The value is written on failure too, so the buffer never keeps the text where a double is
    // expected.
    WriteLE<double>(Buffer.data(), ok ? value : 0.0);
    return ok;
  }
  if (FieldType == kFieldTypeBcd) {
    RequireRoom(Buffer, kBcdSize);
    const std::string text = ReplaceChar(BufferText(Buffer), Separator, LocaleDecimalSeparator());
    TBcd bcd;
    Currency amount;
    const bool ok = Succeeds([&] {
      if (!TryStrToCurr(text, amount) || !::CurrencyToBcd(amount, bcd, kBcdPrecision, Scale))
        throw EConvertError(text);
    });
    if (!ok) {
      // Discards whatever the failed conversion left, then builds a zero. Scale is limited to 0 to
      // 32 for it, so an out-of-range Scale does not reach this second conversion.
      bcd = TBcd();
      Succeeds([&] {
        ::CurrencyToBcd(Currency(), bcd, kBcdPrecision, std::clamp(Scale, 0, kBcdPrecision));
      });
    }
    const auto bytes = BcdToBytes(bcd);
    std::memcpy(Buffer.data(), bytes.data(), bytes.size());
    return ok;
  }
  return true;
}

bool NumberValueToText(std::span<uint8_t> Buffer, uint8_t FieldType, char Separator) {
  if (FieldType != kFieldTypeFloat && FieldType != kFieldTypeBcd) return true;
  RequireRoom(Buffer, FieldType == kFieldTypeFloat ? sizeof(double) : kBcdSize);
  // The text is built apart from Buffer, which still holds the value being read.
  std::string text;
  const bool converted = Succeeds([&] {
    text = FieldType == kFieldTypeFloat
               ? FloatToStr(ReadLE<double>(Buffer.data()))
               : CurrToStr(::BcdToCurrency(BcdFromBytes(Buffer.first(kBcdSize))));
  });
  if (converted && PutBufferText(Buffer, ReplaceChar(text, LocaleDecimalSeparator(), Separator)))
    return true;
  // Replaces the binary value with an empty text, so that a caller ignoring the result does not
  // read its bytes as characters.
  PutBufferText(Buffer, std::string());
  return false;
}

}  // namespace tablestore
