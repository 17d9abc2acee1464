/*
 * Runs ConvertFieldValue over pairs of field types and checks both the returned flag and the bytes
 * left in the buffer. The conversion works in place: TBuffer holds the stored source value,
 * Convert overwrites it with the target value, and the same buffer is then read as the target
 * type. Because the source is lost, tables of buffers are copied for each case. The failing cases
 * show that a refused value leaves a fixed fallback in the target, such as zero bytes, and not a
 * cut-off number.
 */
#include "tablestore/expr/value_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/bcd.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {
namespace {

// A conversion buffer of 513 bytes holding one stored value.
class TBuffer {
 public:
  // The whole buffer starts as zeros, so bytes behind a short value are known. A conversion to a
  // wider type or to text has room without growing it.
  TBuffer() : bytes_(kStringValueSize, 0) {}
  // Copies the terminator too. The text must be shorter than the buffer, as nothing here checks
  // the length.
  static TBuffer Text(const std::string& Value) {
    TBuffer buffer;
    std::memcpy(buffer.bytes_.data(), Value.c_str(), Value.size() + 1);
    return buffer;
  }
  // Writes T in little-endian order at the start of the buffer, so T must have the width of the
  // stored type: uint16_t for words and booleans, double for floats and timestamps.
  template <typename T>
  static TBuffer Of(T Value) {
    TBuffer buffer;
    WriteLE<T>(buffer.bytes_.data(), Value);
    return buffer;
  }
  static TBuffer Bcd(double Value, int32_t Scale) {
    TBcd bcd;
    EXPECT_TRUE(CurrencyToBcd(Currency::FromDouble(Value), bcd, 32, Scale));
    TBuffer buffer;
    const auto bytes = BcdToBytes(bcd);
    std::memcpy(buffer.bytes_.data(), bytes.data(), bytes.size());
    return buffer;
  }

  std::span<uint8_t> Span() { return bytes_; }
  // Reads up to the first zero byte, so it shows neither embedded zeros nor anything behind the
  // terminator.
  std::string AsText() const { return reinterpret_cast<const char*>(bytes_.data()); }
  template <typename T>
  T As() const {
    return ReadLE<T>(bytes_.data());
  }
  double BcdValue() const {
    return BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(bytes_.data(), kBcdSize)))
        .ToDouble();
  }
  const uint8_t* Data() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Puts the arguments in source-then-target order, whereas ConvertFieldValue takes the target
// scale, size and type last and in that order. Its third argument is 0 in each call made here, and
// ToScale only matters for decimal targets.
bool Convert(TBuffer& Buffer, uint8_t From, uint16_t FromSize, uint8_t To, uint16_t ToSize,
             uint8_t ToScale = 0) {
  return ConvertFieldValue(From, FromSize, 0, Buffer.Span(), ToScale, ToSize, To);
}

int32_t DayOf(int32_t Year, int32_t Month, int32_t Day) {
  return DateTimeToTimeStamp(EncodeDate(Year, Month, Day)).Date;
}

// The day number that a date has after its text could not be read. It is not 0, so a failed date
// differs from the zero fallback of numbers and times; a failed timestamp gets this day times
// 86400000.
constexpr int32_t kDayZero = 693594;

// Text is checked against the range of the target: 65535 fits a word but 70000 does not fit a
// smallint, and 2147483648 is one above the largest integer. A refused text stores 0.
TEST(ConvertFieldValueTest, StringsToNumbers) {
  const struct {
    const char* text;
    uint8_t type;
    uint16_t size;
    bool ok;
    int64_t value;
  } cases[] = {
      {"123", kTypeInteger, 4, true, 123},
      {"-32768", kTypeSmallInt, 2, true, -32768},
      {"70000", kTypeSmallInt, 2, false, 0},
      {"65535", kTypeWord, 2, true, 65535},
      {"-1", kTypeWord, 2, false, 0},
      {"2147483648", kTypeInteger, 4, false, 0},
      {"9223372036854775807", kTypeLargeInt, 8, true, INT64_MAX},
      {"abc", kTypeInteger, 4, false, 0},
  };
  for (const auto& c : cases) {
    TBuffer buffer = TBuffer::Text(c.text);
    EXPECT_EQ(Convert(buffer, kTypeString, 21, c.type, c.size), c.ok) << c.text;
    // Reads only as many bytes as the target type has. A wider read would mix in leftover
    // characters of the source text, which shared the same buffer.
    const int64_t value = c.type == kTypeSmallInt  ? buffer.As<int16_t>()
                          : c.type == kTypeWord    ? buffer.As<uint16_t>()
                          : c.type == kTypeInteger ? buffer.As<int32_t>()
                                                   : buffer.As<int64_t>();
    EXPECT_EQ(value, c.value) << c.text;
  }
  TBuffer number = TBuffer::Text("12.5");
  EXPECT_TRUE(Convert(number, kTypeString, 21, kTypeFloat, 8));
  EXPECT_DOUBLE_EQ(number.As<double>(), 12.5);
  // Text with more decimals than the target scale is accepted and rounded: 12.3456 at scale 2
  // becomes 12.35.
  TBuffer amount = TBuffer::Text("12.3456");
  EXPECT_TRUE(Convert(amount, kTypeString, 21, kTypeBcd, 34, 2));
  EXPECT_DOUBLE_EQ(amount.BcdValue(), 12.35);
}

TEST(ConvertFieldValueTest, StringsToBooleansDatesAndTimes) {
  TBuffer truth = TBuffer::Text("true");
  EXPECT_TRUE(Convert(truth, kTypeString, 5, kTypeBoolean, 2));
  EXPECT_EQ(truth.As<uint16_t>(), 1);
  // Other words for truth are refused, and the target is then false.
  TBuffer yes = TBuffer::Text("yes");
  EXPECT_FALSE(Convert(yes, kTypeString, 5, kTypeBoolean, 2));
  EXPECT_EQ(yes.As<uint16_t>(), 0);

  TBuffer date = TBuffer::Text("2003-06-30");
  EXPECT_TRUE(Convert(date, kTypeString, 11, kTypeDate, 4));
  EXPECT_EQ(date.As<int32_t>(), DayOf(2003, 6, 30));
  TBuffer badDate = TBuffer::Text("2003-13-01");
  EXPECT_FALSE(Convert(badDate, kTypeString, 11, kTypeDate, 4));
  EXPECT_EQ(badDate.As<int32_t>(), kDayZero);
  // The digits after the point are a count of milliseconds and not a decimal fraction, so ".5"
  // means 5 ms, not 500. The result is 37805 seconds * 1000 + 5 = 37805005.
  TBuffer time = TBuffer::Text("10:30:05.5");
  EXPECT_TRUE(Convert(time, kTypeString, 11, kTypeTime, 4));
  EXPECT_EQ(time.As<int32_t>(), (10 * 3600 + 30 * 60 + 5) * 1000 + 5);
  // Hour 25 is out of range. A failed time falls back to 0, which is also the stored form of
  // midnight, so only the returned flag tells them apart.
  TBuffer badTime = TBuffer::Text("25:00");
  EXPECT_FALSE(Convert(badTime, kTypeString, 11, kTypeTime, 4));
  EXPECT_EQ(badTime.As<int32_t>(), 0);
  // The seconds may be left out, and 10:30 then adds 10.5 hours of milliseconds to the day.
  TBuffer stamp = TBuffer::Text("2003-06-30 10:30");
  EXPECT_TRUE(Convert(stamp, kTypeString, 21, kTypeTimestamp, 8));
  EXPECT_DOUBLE_EQ(stamp.As<double>(), DayOf(2003, 6, 30) * 86400000.0 + 10.5 * 3600000);
  TBuffer badStamp = TBuffer::Text("x");
  EXPECT_FALSE(Convert(badStamp, kTypeString, 21, kTypeTimestamp, 8));
  EXPECT_DOUBLE_EQ(badStamp.As<double>(), kDayZero * 86400000.0);
}

// A value outside the target's range is refused and not wrapped: word 40000 would otherwise turn
// into smallint -25536, and smallint -1 into word 65535. NaN and infinity are refused for integers
// as well. The decimal target has its own limit, which 1e15 already exceeds.
TEST(ConvertFieldValueTest, NarrowingNeverStoresADifferentNumber) {
  const struct {
    const char* name;
    TBuffer source;
    uint8_t from, to;
    uint16_t toSize;
    bool ok;
  } cases[] = {
      {"word 40000 to smallint", TBuffer::Of<uint16_t>(40000), kTypeWord, kTypeSmallInt, 2, false},
      {"smallint -1 to word", TBuffer::Of<int16_t>(-1), kTypeSmallInt, kTypeWord, 2, false},
      {"smallint 7 to word", TBuffer::Of<int16_t>(7), kTypeSmallInt, kTypeWord, 2, true},
      {"integer 70000 to smallint", TBuffer::Of<int32_t>(70000), kTypeInteger, kTypeSmallInt, 2,
       false},
      {"largeint 3e9 to integer", TBuffer::Of<int64_t>(3000000000LL), kTypeLargeInt, kTypeInteger,
       4, false},
      {"float 3e9 to integer", TBuffer::Of<double>(3e9), kTypeFloat, kTypeInteger, 4, false},
      {"float 1e30 to largeint", TBuffer::Of<double>(1e30), kTypeFloat, kTypeLargeInt, 8, false},
      {"float NaN to integer", TBuffer::Of<double>(std::nan("")), kTypeFloat, kTypeInteger, 4,
       false},
      {"float infinity to largeint", TBuffer::Of<double>(HUGE_VAL), kTypeFloat, kTypeLargeInt, 8,
       false},
      {"float 1e20 to BCD", TBuffer::Of<double>(1e20), kTypeFloat, kTypeBcd, 34, false},
      {"largeint 1e15 to BCD", TBuffer::Of<int64_t>(1000000000000000LL), kTypeLargeInt, kTypeBcd,
       34, false},
      {"BCD 70000 to smallint", TBuffer::Bcd(70000, 0), kTypeBcd, kTypeSmallInt, 2, false},
  };
  // Taken by value because the conversion overwrites the buffer, and the table is const.
  for (auto c : cases) {
    EXPECT_EQ(Convert(c.source, c.from, 8, c.to, c.toSize), c.ok) << c.name;
    if (!c.ok) {
      // The zero check covers the bytes of the target type only. It is skipped for decimals, where
      // these cases check just the returned flag.
      for (int32_t i = 0; i < c.toSize && c.to != kTypeBcd; ++i) {
        EXPECT_EQ(c.source.Data()[i], 0) << c.name;
      }
    }
  }
  // The table checks only the flag for the one row that succeeds, so its stored value is checked
  // here.
  TBuffer fits = TBuffer::Of<int16_t>(7);
  Convert(fits, kTypeSmallInt, 2, kTypeWord, 2);
  EXPECT_EQ(fits.As<uint16_t>(), 7);
}

TEST(ConvertFieldValueTest, NumbersBetweenTypes) {
  // Floats and decimals lose their fraction toward zero when they become integers: 2.9 gives 2 and
  // -2.9 gives -2, where rounding down would give -3.
  TBuffer positive = TBuffer::Of<double>(2.9);
  EXPECT_TRUE(Convert(positive, kTypeFloat, 8, kTypeInteger, 4));
  EXPECT_EQ(positive.As<int32_t>(), 2);
  TBuffer negative = TBuffer::Of<double>(-2.9);
  EXPECT_TRUE(Convert(negative, kTypeFloat, 8, kTypeInteger, 4));
  EXPECT_EQ(negative.As<int32_t>(), -2);
  // A number that is not zero becomes a boolean with all bits set, while the text "true" becomes
  // 1. Code reading booleans must therefore test for non-zero or use NormalizeBoolean, and not
  // compare with 1.
  TBuffer five = TBuffer::Of<int32_t>(5);
  EXPECT_TRUE(Convert(five, kTypeInteger, 4, kTypeBoolean, 2));
  EXPECT_EQ(five.As<uint16_t>(), 0xFFFF);
  // A word has to be widened without a sign: all 16 bits set means 65535 here, not -1.
  TBuffer word = TBuffer::Of<uint16_t>(65535);
  EXPECT_TRUE(Convert(word, kTypeWord, 2, kTypeLargeInt, 8));
  EXPECT_EQ(word.As<int64_t>(), 65535);
  TBuffer small = TBuffer::Of<int16_t>(-5);
  EXPECT_TRUE(Convert(small, kTypeSmallInt, 2, kTypeString, 10));
  EXPECT_EQ(small.AsText(), "-5");
  TBuffer toBcd = TBuffer::Of<int32_t>(5);
  EXPECT_TRUE(Convert(toBcd, kTypeInteger, 4, kTypeBcd, 34, 2));
  EXPECT_DOUBLE_EQ(toBcd.BcdValue(), 5);
  // 0.03125 lies exactly between 0.0312 and 0.0313 and is exact in binary, so it is a true tie.
  // The even last digit wins and gives 0.0312.
  TBuffer half = TBuffer::Of<double>(0.03125);
  EXPECT_TRUE(Convert(half, kTypeFloat, 8, kTypeBcd, 34, 4));
  EXPECT_DOUBLE_EQ(half.BcdValue(), 0.0312) << "ties go to the even amount";
  TBuffer bcd = TBuffer::Bcd(-12.75, 2);
  EXPECT_TRUE(Convert(bcd, kTypeBcd, 34, kTypeInteger, 4));
  EXPECT_EQ(bcd.As<int32_t>(), -12);
  // Any non-zero word counts as true in a boolean source, not just 1 or 0xFFFF.
  TBuffer truth = TBuffer::Of<uint16_t>(7);
  EXPECT_TRUE(Convert(truth, kTypeBoolean, 2, kTypeString, 10));
  EXPECT_EQ(truth.AsText(), "True");
  TBuffer one = TBuffer::Of<uint16_t>(1);
  EXPECT_TRUE(Convert(one, kTypeBoolean, 2, kTypeFloat, 8));
  EXPECT_DOUBLE_EQ(one.As<double>(), 1.0);
}

// Decimals are written with the separator of the thread's format settings, floats with a point
// whatever those settings say. Code that reads such texts back cannot treat the two alike.
TEST(ConvertFieldValueTest, TextsOfNumbersFollowTheirSeparators) {
  TFormatSettings comma = GetFormatSettings();
  comma.DecimalSeparator = ',';
  // The object has to stay in scope for the conversions below, which pick up the comma from the
  // current thread's settings.
  const TThreadFormatSettings scope(comma);
  TBuffer bcd = TBuffer::Bcd(12.5, 2);
  EXPECT_TRUE(Convert(bcd, kTypeBcd, 34, kTypeString, 20));
  EXPECT_EQ(bcd.AsText(), "12,5");
  TBuffer number = TBuffer::Of<double>(12.5);
  EXPECT_TRUE(Convert(number, kTypeFloat, 8, kTypeString, 20));
  EXPECT_EQ(number.AsText(), "12.5");
}

TEST(ConvertFieldValueTest, DatesAndTimes) {
  const int32_t day = DayOf(2003, 6, 30);
  TBuffer date = TBuffer::Of<int32_t>(day);
  EXPECT_TRUE(Convert(date, kTypeDate, 4, kTypeString, 11));
  EXPECT_EQ(date.AsText(), "2003-06-30");
  TBuffer toStamp = TBuffer::Of<int32_t>(day);
  EXPECT_TRUE(Convert(toStamp, kTypeDate, 4, kTypeTimestamp, 8));
  EXPECT_DOUBLE_EQ(toStamp.As<double>(), day * 86400000.0);

  // 10:30 plus 500 ms is written as "10:30": with zero seconds the text leaves out the seconds and
  // the milliseconds too, so this conversion loses them.
  TBuffer time = TBuffer::Of<int32_t>((10 * 60 + 30) * 60000 + 500);
  EXPECT_TRUE(Convert(time, kTypeTime, 4, kTypeString, 20));
  EXPECT_EQ(time.AsText(), "10:30");
  // Milliseconds are written without leading zeros, so 50 ms appears as ".50". This matches the
  // reading of text times, where the digits after the point are a plain count.
  TBuffer withSeconds = TBuffer::Of<int32_t>(((10 * 60 + 30) * 60 + 5) * 1000 + 50);
  EXPECT_TRUE(Convert(withSeconds, kTypeTime, 4, kTypeString, 20));
  EXPECT_EQ(withSeconds.AsText(), "10:30:05.50");
  {
    // A time has no date of its own, so a conversion to a timestamp takes the current day from the
    // clock. The clock is fixed to make that day known; its 15:00 must not show up in the result,
    // which keeps 8:00.
    const TScopedClock clock(EncodeDate(2010, 2, 3) + EncodeTime(15, 0, 0, 0));
    TBuffer morning = TBuffer::Of<int32_t>(8 * 3600000);
    EXPECT_TRUE(Convert(morning, kTypeTime, 4, kTypeTimestamp, 8));
    EXPECT_DOUBLE_EQ(morning.As<double>(), DayOf(2010, 2, 3) * 86400000.0 + 8 * 3600000.0);
  }

  // The extra 0.4 ms is a part that the targets below cannot hold. The text, the date and the time
  // must each drop it and still succeed.
  const double moment = day * 86400000.0 + 10.5 * 3600000 + 0.4;
  TBuffer stampText = TBuffer::Of<double>(moment);
  EXPECT_TRUE(Convert(stampText, kTypeTimestamp, 8, kTypeString, 30));
  EXPECT_EQ(stampText.AsText(), "2003-06-30 10:30");
  TBuffer stampDate = TBuffer::Of<double>(moment);
  EXPECT_TRUE(Convert(stampDate, kTypeTimestamp, 8, kTypeDate, 4));
  EXPECT_EQ(stampDate.As<int32_t>(), day);
  TBuffer stampTime = TBuffer::Of<double>(moment);
  EXPECT_TRUE(Convert(stampTime, kTypeTimestamp, 8, kTypeTime, 4));
  EXPECT_EQ(stampTime.As<int32_t>(), static_cast<int32_t>(10.5 * 3600000));
  // A timestamp below zero has no day to convert to, so the conversion reports failure. Only the
  // flag is checked.
  TBuffer negative = TBuffer::Of<double>(-5.0);
  EXPECT_FALSE(Convert(negative, kTypeTimestamp, 8, kTypeDate, 4));
  // Day number 0 is not a date that can be written out. The conversion fails and leaves an empty
  // text, not the old bytes.
  TBuffer badDay = TBuffer::Of<int32_t>(0);
  EXPECT_FALSE(Convert(badDay, kTypeDate, 4, kTypeString, 11));
  EXPECT_EQ(badDay.AsText(), "");
}

// A pair of types without a conversion returns false and clears the target, so the source bytes
// cannot be taken for a value of the new type. For example the day number 730000 is not passed on
// as a float.
TEST(ConvertFieldValueTest, UnsupportedPairsZeroTheTarget) {
  const struct {
    const char* name;
    TBuffer source;
    uint8_t from, to;
  } cases[] = {
      {"date to float", TBuffer::Of<int32_t>(730000), kTypeDate, kTypeFloat},
      {"float to date", TBuffer::Of<double>(730000.0), kTypeFloat, kTypeDate},
      {"BCD to date", TBuffer::Bcd(5, 0), kTypeBcd, kTypeDate},
      {"date to boolean", TBuffer::Of<int32_t>(730000), kTypeDate, kTypeBoolean},
      {"time to integer", TBuffer::Of<int32_t>(5000), kTypeTime, kTypeInteger},
      {"bytes to BLOB", TBuffer::Text("abc"), kTypeBytes, kTypeBlob},
  };
  // Source and target sizes are both given as 8 for each pair, which is why exactly 8 bytes must
  // be zero afterwards.
  for (auto c : cases) {
    EXPECT_FALSE(Convert(c.source, c.from, 8, c.to, 8)) << c.name;
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(c.source.Data()[i], 0) << c.name;
  }
}

TEST(ConvertFieldValueTest, SameTypesBytesAndUntypedValues) {
  // A string size includes the terminator, so a target of size 3 keeps two characters of "123".
  // Cutting the text still counts as success.
  TBuffer text = TBuffer::Text("123");
  EXPECT_TRUE(Convert(text, kTypeString, 10, kTypeString, 3));
  EXPECT_EQ(text.AsText(), "12");
  // Equal types are passed through untouched, even though the target scale is 4 and the value has
  // scale 2. The record is not rescaled.
  TBuffer bcd = TBuffer::Bcd(1.25, 2);
  const TBuffer before = bcd;
  EXPECT_TRUE(Convert(bcd, kTypeBcd, 34, kTypeBcd, 34, 4));
  EXPECT_EQ(std::memcmp(bcd.Data(), before.Data(), kBcdSize), 0);
  TBuffer bytes = TBuffer::Text("abc");
  EXPECT_TRUE(Convert(bytes, kTypeBytes, 5, kTypeString, 3));
  EXPECT_EQ(bytes.AsText(), "ab");
  // An 'x' is placed behind the terminator of "ab". Bytes have no terminator, so everything after
  // the text must be cleared, or this leftover would become part of the value.
  TBuffer padded = TBuffer::Text("ab");
  padded.Span()[4] = 'x';
  EXPECT_TRUE(Convert(padded, kTypeString, 5, kTypeBytes, 8));
  for (int32_t i = 2; i < 8; ++i) EXPECT_EQ(padded.Data()[i], 0) << i;
  // A BLOB read as another type reports success and keeps its bytes, so the flag alone does not
  // prove that an integer is now stored.
  TBuffer blob = TBuffer::Text("abc");
  EXPECT_TRUE(Convert(blob, kTypeBlob, 4, kTypeInteger, 4));
  EXPECT_EQ(blob.AsText(), "abc");
  // A date, time, timestamp or number read as bytes keeps the bytes it is stored in.
  const struct {
    const char* name;
    TBuffer source;
    uint8_t from;
    uint16_t size;
  } kept[] = {
      {"date", TBuffer::Of<int32_t>(730000), kTypeDate, 4},
      {"time", TBuffer::Of<int32_t>(5000), kTypeTime, 4},
      {"timestamp", TBuffer::Of<double>(63000000000000.0), kTypeTimestamp, 8},
      {"boolean", TBuffer::Of<uint16_t>(1), kTypeBoolean, 2},
      {"integer", TBuffer::Of<int32_t>(-7), kTypeInteger, 4},
      {"largeint", TBuffer::Of<int64_t>(1234567890123), kTypeLargeInt, 8},
      {"float", TBuffer::Of<double>(2.5), kTypeFloat, 8},
      {"BCD", TBuffer::Bcd(1.25, 2), kTypeBcd, 34},
  };
  for (auto c : kept) {
    for (const uint8_t to : {kTypeBytes, kTypeVarBytes}) {
      // Works on a copy so that the source stays available as the expected bytes and for the
      // second target type.
      TBuffer converted = c.source;
      EXPECT_TRUE(Convert(converted, c.from, c.size, to, c.size)) << c.name;
      EXPECT_EQ(std::memcmp(converted.Data(), c.source.Data(), c.size), 0) << c.name;
    }
  }
  // A source without a type has nothing to convert from, yet the call reports success and not an
  // error.
  TBuffer untyped = TBuffer::Text("abc");
  EXPECT_TRUE(Convert(untyped, kTypeUnknown, 0, kTypeInteger, 4));

  // The target size of 20 is larger than the 10-byte buffer. This raises an exception and does not
  // return false, because the caller broke a precondition and the value is not at fault.
  std::vector<uint8_t> small(10, 0);
  EXPECT_THROW(ConvertFieldValue(kTypeInteger, 4, 0, small, 0, 20, kTypeString), ERangeError);
  EXPECT_EQ(NormalizeBoolean(0), 0);
  EXPECT_EQ(NormalizeBoolean(1), 1);
  // 0xFFFF, the word that a number converted to a boolean leaves, is brought back to 1.
  EXPECT_EQ(NormalizeBoolean(0xFFFF), 1);
}

}  // namespace
}  // namespace tablestore
