/*
 * Translates field values between the form a field works with and the bytes kept in a dataset's
 * buffer. Dates and times go through TTimeStamp, a day number plus milliseconds, in both
 * directions. ConvertToNative and ConvertFromNative mirror each other case by case, and types
 * without a case of their own are copied byte for byte.
 */
#include "platform/data/native_forms.h"

#include <algorithm>
#include <span>

#include "platform/rtl/bcd.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

// The types listed here are those with their own case in both conversion switches; the three lists
// have to change together.
bool HasFieldSideForm(TFieldType Type) {
  switch (Type) {
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBCD:
    case ftWideString:
      return true;
    default:
      return false;
  }
}

int32_t DateTimeToNativeDate(double Value) {
  return DateTimeToTimeStamp(Value).Date;
}

int32_t DateTimeToNativeTime(double Value) {
  return DateTimeToTimeStamp(Value).Time;
}

double DateTimeToNativeDateTime(double Value) {
  // For 1.5, noon on 31 December 1899, the stamp holds day 693595 and 43,200,000 ms, which gives
  // 59,926,651,200,000.
  return TimeStampToMSecs(DateTimeToTimeStamp(Value));
}

double NativeDateToDateTime(int32_t Value) {
  TTimeStamp stamp;
  stamp.Date = Value;
  // A stored date has no time part, so the result is midnight of that day.
  stamp.Time = 0;
  return TimeStampToDateTime(stamp);
}

double NativeTimeToDateTime(int32_t Value) {
  // A time of day stands on the platform's day zero (30 December 1899).
  TTimeStamp stamp;
  stamp.Date = DateDelta;
  stamp.Time = Value;
  return TimeStampToDateTime(stamp);
}

double NativeDateTimeToDateTime(double Value) {
  return TimeStampToDateTime(MSecsToTimeStamp(Value));
}

void ConvertToNative(TFieldType Type, int32_t Size, const void* Source, void* Dest) {
  switch (Type) {
    case ftDate:
      StoreLE<int32_t>(Dest, DateTimeToNativeDate(*static_cast<const double*>(Source)));
      break;
    case ftTime:
      StoreLE<int32_t>(Dest, DateTimeToNativeTime(*static_cast<const double*>(Source)));
      break;
    case ftDateTime:
      StoreLE<double>(Dest, DateTimeToNativeDateTime(*static_cast<const double*>(Source)));
      break;
    case ftBCD: {
      TBcd bcd;
      // Size serves here as the number of decimals, held within 0 to 32 of the 32 digits allowed.
      if (!CurrencyToBcd(*static_cast<const Currency*>(Source), bcd, 32, std::clamp(Size, 0, 32))) {
        throw EConvertError("The amount does not fit the BCD field");
      }
      const auto bytes = BcdToBytes(bcd);
      std::memcpy(Dest, bytes.data(), bytes.size());
      break;
    }
    case ftWideString: {
      const auto& text = *static_cast<const std::u16string*>(Source);
      // The cut keeps the write inside the Size * 2 + 4 bytes of the native form. With Size 5, a
      // text of 8 characters stores the count 10 and 5 characters, 14 bytes in all.
      const size_t chars = std::min(text.size(), static_cast<size_t>(std::max(Size, 0)));
      auto* out = static_cast<uint8_t*>(Dest);
      StoreLE<uint32_t>(out, static_cast<uint32_t>(chars * 2));
      for (size_t i = 0; i < chars; ++i) StoreLE<uint16_t>(out + 4 + i * 2, text[i]);
      break;
    }
    default:
      // Source must be readable for the full native size, for a string Size + 1 bytes however
      // short the text is. Types of native size 0 copy nothing.
      std::memcpy(Dest, Source, static_cast<size_t>(NativeDataSize(Type, Size)));
      break;
  }
}

// Dest must point to a live object of the field-side type; for ftWideString that is a constructed
// std::u16string, because the text is assigned to it.
void ConvertFromNative(TFieldType Type, int32_t Size, const void* Source, void* Dest) {
  switch (Type) {
    case ftDate:
      *static_cast<double*>(Dest) = NativeDateToDateTime(LoadLE<int32_t>(Source));
      break;
    case ftTime:
      *static_cast<double*>(Dest) = NativeTimeToDateTime(LoadLE<int32_t>(Source));
      break;
    case ftDateTime:
      *static_cast<double*>(Dest) = NativeDateTimeToDateTime(LoadLE<double>(Source));
      break;
    case ftBCD: {
      // BcdFromBytes checks the record: a damaged buffer raises instead of giving a wrong amount.
      const auto* bytes = static_cast<const uint8_t*>(Source);
      *static_cast<Currency*>(Dest) = BcdToCurrency(BcdFromBytes(std::span(bytes, kBcdSize)));
      break;
    }
    case ftWideString: {
      const auto* in = static_cast<const uint8_t*>(Source);
      // The count comes from a buffer: never read beyond the field's declared capacity.
      const size_t capacity = static_cast<size_t>(std::max(Size, 0)) * 2;
      // Clearing the lowest bit drops half a character: with Size 5 the capacity is 10, so a count
      // of 7 becomes 6 bytes, or 3 characters, and a count of 400 becomes 10.
      const size_t bytes = std::min<size_t>(LoadLE<uint32_t>(in), capacity) & ~size_t{1};
      std::u16string text(bytes / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i) text[i] = LoadLE<uint16_t>(in + 4 + i * 2);
      *static_cast<std::u16string*>(Dest) = std::move(text);
      break;
    }
    default:
      std::memcpy(Dest, Source, static_cast<size_t>(NativeDataSize(Type, Size)));
      break;
  }
}
