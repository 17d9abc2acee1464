/*
 * Converts a stored value from one data type to another inside a single buffer. ConvertFieldValue
 * checks the buffer, settles equal types and untyped or byte sources itself, and passes the other
 * pairs to ConvertPair, which chooses a converter by source type. Source and target share the same
 * bytes, so a converter must have read its source into locals before it writes. Numbers travel as
 * a TNumber between ReadNumber and PutNumber. A helper reports a bad value by throwing, which ends
 * as the target's zero value, while a plain false from ConvertPair means an unsupported pair and
 * ends as zeroed bytes.
 */
#include "tablestore/expr/value_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/rtl/bcd.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/numbers.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/date_time_utils.h"
#include "tablestore/storage/lib/numeric_utils.h"

namespace tablestore {

namespace {

// A conversion that cannot be made; caught inside ConvertFieldValue and turned into false.
class EConversionFailed : public Exception {
 public:
  EConversionFailed() : Exception("Conversion failed") {}
};

[[noreturn]] void Fail() {
  throw EConversionFailed();
}

// A numeric value on its way between two types.
struct TNumber {
  // Kind tells which one of the three fields below holds the value; the others keep their
  // defaults. Integers are kept apart from doubles because a double cannot hold every 64-bit
  // integer: 9007199254740993 would come out as 9007199254740992 in a text or largeint target.
  enum class TKind : uint8_t { kInteger, kFloat, kCurrency } Kind = TKind::kInteger;
  int64_t Integer = 0;
  double Float = 0;
  Currency Amount;
};

bool IsNumberTarget(uint8_t Type) {
  return IsIntType(Type) || Type == kTypeFloat || Type == kTypeBcd || Type == kTypeBoolean;
}

std::string SourceText(const uint8_t* Buffer, uint16_t Size) {
  const auto* text = reinterpret_cast<const char*>(Buffer);
  // Copied out because the target is written over these bytes. A text that fills its field without
  // a zero ends at Size.
  return std::string(text, strnlen(text, Size));
}

void PutText(std::span<uint8_t> Buffer, const std::string& Text) {
  // The limit is the whole conversion buffer, not the declared target size, and the terminator
  // counts: a text of 63 characters just fits in 64 bytes.
  if (Text.size() + 1 > Buffer.size()) Fail();
  std::memcpy(Buffer.data(), Text.c_str(), Text.size() + 1);
}

// Stores an integer in an integer target; a value outside the target's range fails.
void PutInteger(uint8_t* Buffer, uint8_t Type, int64_t Value) {
  // The range is tested on the 64-bit value before the cast, which would otherwise wrap: -1 would
  // be stored in a word as 65535, and 40000 in a smallint as -25536.
  switch (Type) {
    case kTypeSmallInt:
      if (Value < INT16_MIN || Value > INT16_MAX) Fail();
      WriteLE<int16_t>(Buffer, static_cast<int16_t>(Value));
      break;
    case kTypeWord:
      if (Value < 0 || Value > UINT16_MAX) Fail();
      WriteLE<uint16_t>(Buffer, static_cast<uint16_t>(Value));
      break;
    case kTypeInteger:
      if (Value < INT32_MIN || Value > INT32_MAX) Fail();
      WriteLE<int32_t>(Buffer, static_cast<int32_t>(Value));
      break;
    case kTypeLargeInt:
      WriteLE<int64_t>(Buffer, Value);
      break;
    default:
      Fail();
  }
}

void PutBcd(uint8_t* Buffer, Currency Amount, uint8_t Scale) {
  TBcd value;
  // Precision is fixed at 32 digits, so the scale is capped there too.
  if (!CurrencyToBcd(Amount, value, 32, std::min<int32_t>(Scale, 32))) Fail();
  const auto bytes = BcdToBytes(value);
  std::memcpy(Buffer, bytes.data(), bytes.size());
}

Currency ReadBcd(const uint8_t* Buffer) {
  return BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(Buffer, kBcdSize)));
}

TNumber ReadNumber(const uint8_t* Buffer, uint8_t Type) {
  TNumber number;
  switch (Type) {
    case kTypeBoolean:
      // Any non-zero word counts as true and becomes 1, so that 1 and 0xFFFF convert to the same
      // number.
      number.Integer = ReadLE<uint16_t>(Buffer) != 0 ? 1 : 0;
      break;
    case kTypeSmallInt:
      number.Integer = ReadLE<int16_t>(Buffer);
      break;
    case kTypeWord:
      number.Integer = ReadLE<uint16_t>(Buffer);
      break;
    case kTypeInteger:
      number.Integer = ReadLE<int32_t>(Buffer);
      break;
    case kTypeLargeInt:
      number.Integer = ReadLE<int64_t>(Buffer);
      break;
    case kTypeFloat:
      number.Kind = TNumber::TKind::kFloat;
      number.Float = ReadLE<double>(Buffer);
      break;
    case kTypeBcd:
      number.Kind = TNumber::TKind::kCurrency;
      // A BCD passes through Currency, whose range and decimals therefore bound what can be
      // converted, even from BCD to float or text.
      number.Amount = ReadBcd(Buffer);
      break;
    default:
      Fail();
  }
  return number;
}

bool IsZero(const TNumber& Number) {
  switch (Number.Kind) {
    case TNumber::TKind::kInteger:
      return Number.Integer == 0;
    case TNumber::TKind::kFloat:
      return Number.Float == 0.0;
    case TNumber::TKind::kCurrency:
      return Number.Amount.Raw() == 0;
  }
  return true;
}

// The number as each kind of target reads it: a double, a Currency, or a whole number cut
// toward zero.
double NumberAsFloat(const TNumber& Number) {
  switch (Number.Kind) {
    case TNumber::TKind::kInteger:
      return static_cast<double>(Number.Integer);
    case TNumber::TKind::kFloat:
      return Number.Float;
    case TNumber::TKind::kCurrency:
      return Number.Amount.ToDouble();
  }
  return 0;
}

Currency NumberAsCurrency(const TNumber& Number) {
  switch (Number.Kind) {
    case TNumber::TKind::kInteger:
      return Currency::FromInt64(Number.Integer);
    case TNumber::TKind::kFloat:
      return Currency::FromDouble(Number.Float);
    case TNumber::TKind::kCurrency:
      return Number.Amount;
  }
  return Currency();
}

int64_t NumberTruncated(const TNumber& Number) {
  switch (Number.Kind) {
    case TNumber::TKind::kInteger:
      return Number.Integer;
    case TNumber::TKind::kFloat:
      return Trunc(Number.Float);
    case TNumber::TKind::kCurrency:
      // Integer division drops the decimals toward zero, so -2.5 gives -2, not -3.
      return Number.Amount.Raw() / Currency::kScale;
  }
  return 0;
}

void PutNumber(std::span<uint8_t> Buffer, uint8_t SourceType, const TNumber& Number,
               uint8_t TargetType, uint8_t TargetScale) {
  uint8_t* target = Buffer.data();
  switch (TargetType) {
    case kTypeBoolean:
      // The test looks at the number before any truncation, so 0.25 becomes true. True is written
      // here as 0xFFFF, whereas ConvertString writes 1; readers must accept both.
      WriteLE<uint16_t>(target, IsZero(Number) ? 0 : 0xFFFF);
      return;
    case kTypeFloat:
      WriteLE<double>(target, NumberAsFloat(Number));
      return;
    case kTypeBcd:
      PutBcd(target, NumberAsCurrency(Number), TargetScale);
      return;
    case kTypeString:
      switch (Number.Kind) {
        case TNumber::TKind::kInteger:
          // ReadNumber has already turned a boolean into the integer 0 or 1, so only the source
          // type can still tell it from a number and select the boolean's text.
          PutText(Buffer, SourceType == kTypeBoolean ? BooleanToText(Number.Integer != 0)
                                                     : IntToStr(Number.Integer));
          break;
        case TNumber::TKind::kFloat:
          PutText(Buffer, FloatToCanonicalText(Number.Float));
          break;
        case TNumber::TKind::kCurrency:
          PutText(Buffer, CurrToStr(Number.Amount));
          break;
      }
      return;
    default:
      // Decimals are cut first and the range is checked afterwards: 32767.9 goes into a smallint
      // as 32767, while 32768.0 fails. For a word, -0.5 becomes 0 and -1.0 fails.
      PutInteger(target, TargetType, NumberTruncated(Number));
      return;
  }
}

// The stored value of date-time 0 (1899-12-30 00:00) in a date, time or timestamp.
void PutZeroValue(std::span<uint8_t> Buffer, uint8_t Type, uint16_t Size) {
  switch (Type) {
    case kTypeDate:
      // Stored days are not counted from 1899-12-30, so a plain zero would not mean that date.
      WriteLE<int32_t>(Buffer.data(), DateDelta);
      break;
    case kTypeTime:
      WriteLE<int32_t>(Buffer.data(), 0);
      break;
    case kTypeTimestamp:
      WriteLE<double>(Buffer.data(), static_cast<double>(DateDelta) * MSecsPerDay);
      break;
    case kTypeString:
      // The terminator alone makes the text empty; the bytes after it keep their old contents.
      Buffer[0] = 0;
      break;
    case kTypeBcd:
      PutBcd(Buffer.data(), Currency(), 0);
      break;
    default:
      std::memset(Buffer.data(), 0, std::min<size_t>(Size, Buffer.size()));
      break;
  }
}

TDateTime DayToDateTime(int32_t Day) {
  return TimeStampToDateTime(TTimeStamp{0, Day});
}

TTimeStamp ReadTimestamp(const uint8_t* Buffer) {
  // Rounding to whole milliseconds comes before the sign test, so a tiny negative such as -0.4 is
  // accepted as 0. The finite test is needed as well, because a NaN compares false with everything
  // and would pass the sign test.
  const double milliseconds = std::round(ReadLE<double>(Buffer));
  if (!std::isfinite(milliseconds) || milliseconds < 0) Fail();
  return MSecsToTimeStamp(milliseconds);
}

int32_t ReadTimeOfDay(const uint8_t* Buffer) {
  const int32_t milliseconds = ReadLE<int32_t>(Buffer);
  // A full day is already out of range: 86399999 is the last accepted value.
  if (milliseconds < 0 || milliseconds >= MSecsPerDay) Fail();
  return milliseconds;
}

// The conversions of a string source; false for an unsupported target.
bool ConvertString(std::span<uint8_t> Buffer, uint16_t SourceSize, uint8_t TargetType,
                   uint16_t TargetSize, uint8_t TargetScale) {
  uint8_t* target = Buffer.data();
  if (TargetType == kTypeBytes || TargetType == kTypeVarBytes) {
    // The text zero-padded to the source size; the target takes what fits of it.
    const size_t length = strnlen(reinterpret_cast<const char*>(target), SourceSize);
    // Clears whatever followed the terminator, which would otherwise become part of the bytes
    // value. With "abc", a source size of 10 and a target size of 6, bytes 3 to 9 are zeroed. The
    // length never exceeds SourceSize, so the subtraction cannot wrap, and the buffer check in
    // ConvertFieldValue covers the larger size.
    std::memset(target + length, 0, std::max<size_t>(SourceSize, TargetSize) - length);
    return true;
  }
  const std::string text = SourceText(target, SourceSize);
  switch (TargetType) {
    case kTypeDate:
      WriteLE<int32_t>(target, DateTimeToTimeStamp(CanonicalTextToDate(text)).Date);
      return true;
    case kTypeTime:
      WriteLE<int32_t>(target, DateTimeToTimeStamp(CanonicalTextToTime(text)).Time);
      return true;
    case kTypeTimestamp:
      WriteLE<double>(target, TimeStampToMSecs(DateTimeToTimeStamp(CanonicalTextToDateTime(text))));
      return true;
    case kTypeBoolean:
      WriteLE<uint16_t>(target, TextToBoolean(text) ? 1 : 0);
      return true;
    case kTypeSmallInt:
    case kTypeWord:
    case kTypeInteger:
      // Parsing and range are separate checks: "70000" is a readable integer but fails for a word
      // in PutInteger.
      PutInteger(target, TargetType, StrToInt(text));
      return true;
    case kTypeLargeInt:
      PutInteger(target, TargetType, StrToInt64(text));
      return true;
    case kTypeFloat:
      WriteLE<double>(target, CanonicalTextToFloat(text));
      return true;
    case kTypeBcd:
      PutBcd(target, StrToCurr(text), TargetScale);
      return true;
    default:
      return false;
  }
}

bool ConvertDate(std::span<uint8_t> Buffer, uint8_t TargetType) {
  const int32_t day = ReadLE<int32_t>(Buffer.data());
  switch (TargetType) {
    case kTypeString:
      PutText(Buffer, DateToCanonicalText(DayToDateTime(day)));
      return true;
    case kTypeTimestamp:
      // The cast comes first so that the product is computed as a double; in 32 bits it would
      // overflow from day 25 on.
      WriteLE<double>(Buffer.data(), static_cast<double>(day) * MSecsPerDay);
      return true;
    default:
      return false;
  }
}

bool ConvertTime(std::span<uint8_t> Buffer, uint8_t TargetType) {
  switch (TargetType) {
    case kTypeString: {
      const int32_t milliseconds = ReadTimeOfDay(Buffer.data());
      // The time is passed as a fraction of a day, so 43200000 gives 0.5, noon. Without the cast
      // the integer division would always give 0.
      PutText(Buffer, TimeToCanonicalText(static_cast<double>(milliseconds) / MSecsPerDay, true));
      return true;
    }
    case kTypeTimestamp: {
      const int32_t milliseconds = ReadTimeOfDay(Buffer.data());
      // A time carries no date, so the current one is added: the same stored time converts to a
      // different timestamp on another day.
      const int32_t today = DateTimeToTimeStamp(Date()).Date;
      WriteLE<double>(Buffer.data(), TimeStampToMSecs(TTimeStamp{milliseconds, today}));
      return true;
    }
    default:
      return false;
  }
}

bool ConvertTimestamp(std::span<uint8_t> Buffer, uint8_t TargetType) {
  switch (TargetType) {
    case kTypeString:
      PutText(Buffer,
              DateTimeToCanonicalText(TimeStampToDateTime(ReadTimestamp(Buffer.data())), true));
      return true;
    case kTypeDate:
      // The argument is evaluated before the write, so the 8-byte timestamp is fully read before
      // its first 4 bytes are replaced.
      WriteLE<int32_t>(Buffer.data(), ReadTimestamp(Buffer.data()).Date);
      return true;
    case kTypeTime:
      WriteLE<int32_t>(Buffer.data(), ReadTimestamp(Buffer.data()).Time);
      return true;
    default:
      return false;
  }
}

// The conversion of a pair of different types; false for an unsupported pair. Failures of a
// supported pair raise.
bool ConvertPair(uint8_t SourceType, uint16_t SourceSize, std::span<uint8_t> Buffer,
                 uint8_t TargetScale, uint16_t TargetSize, uint8_t TargetType) {
  // Strings branch off before the shared bytes rule below, because their bytes form needs the zero
  // padding done in ConvertString.
  if (SourceType == kTypeString) {
    return ConvertString(Buffer, SourceSize, TargetType, TargetSize, TargetScale);
  }
  // A date, time, timestamp or number read as bytes keeps its stored bytes.
  const bool bytes_target = TargetType == kTypeBytes || TargetType == kTypeVarBytes;
  switch (SourceType) {
    case kTypeDate:
      return bytes_target || ConvertDate(Buffer, TargetType);
    case kTypeTime:
      return bytes_target || ConvertTime(Buffer, TargetType);
    case kTypeTimestamp:
      return bytes_target || ConvertTimestamp(Buffer, TargetType);
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt:
    case kTypeFloat:
    case kTypeBcd:
      if (bytes_target) return true;
      // Refuses a target such as a date here, as unsupported. Left to PutNumber, it would throw in
      // PutInteger and the caller would store 1899-12-30 instead of zeroed bytes.
      if (!IsNumberTarget(TargetType) && TargetType != kTypeString) return false;
      PutNumber(Buffer, SourceType, ReadNumber(Buffer.data(), SourceType), TargetType, TargetScale);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ConvertFieldValue(uint8_t SourceType, uint16_t SourceSize, uint8_t SourceScale,
                       std::span<uint8_t> Buffer, uint8_t TargetScale, uint16_t TargetSize,
                       uint8_t TargetType) {
  (void)SourceScale;
  // Even a 4-byte integer can turn into a longer text, so the room for text is required whatever
  // the two sizes are.
  const size_t needed =
      std::max<size_t>({SourceSize, TargetSize, static_cast<size_t>(kConversionTextRoom)});
  // Thrown outside the try block below, so this error reaches the caller instead of becoming
  // false.
  if (Buffer.size() < needed) throw ERangeError("Conversion buffer too small");

  if (SourceType == TargetType) {
    // Only a string is cut when the types are equal: with a target size of 5, "abcdefgh" becomes
    // "abcd". The test for a size above 0 keeps the index from wrapping.
    if (SourceType == kTypeString && SourceSize > TargetSize && TargetSize > 0) {
      Buffer[TargetSize - 1] = 0;
    }
    return true;
  }
  if (SourceType == kTypeUnknown || SourceType == kTypeBlob) return true;
  if (SourceType == kTypeBytes || SourceType == kTypeVarBytes) {
    if (TargetType == kTypeBlob) {
      std::memset(Buffer.data(), 0, TargetSize);
      return false;
    }
    // The bytes are not interpreted. When they are cut, the last one kept is zeroed: from 8 bytes
    // to 4, bytes 0 to 2 survive and byte 3 becomes 0.
    if (SourceSize > TargetSize && TargetSize > 0) Buffer[TargetSize - 1] = 0;
    return true;
  }
  try {
    if (ConvertPair(SourceType, SourceSize, Buffer, TargetScale, TargetSize, TargetType)) {
      return true;
    }
  } catch (const Exception&) {
    // PutZeroValue can itself throw, through PutBcd, so it gets its own guard and falls back to
    // zeroed bytes.
    try {
      PutZeroValue(Buffer, TargetType, TargetSize);
    } catch (const Exception&) {
      std::memset(Buffer.data(), 0, TargetSize);
    }
    return false;
  }
  // An unsupported pair has written nothing yet, so the source bytes are still there and would be
  // taken for a target value.
  std::memset(Buffer.data(), 0, TargetSize);
  return false;
}

}  // namespace tablestore
