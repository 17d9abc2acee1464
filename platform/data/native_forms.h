// The native buffer form of each field type: the bytes a dataset and its fields exchange
// through GetFieldData and SetFieldData, written down in one place.
//
//   ftString, ftFixedChar  Size bytes of text and a zero byte (DataSize Size + 1)
//   ftGuid                 38 characters "{...}" and a zero byte (DataSize 39)
//   ftWideString           uint32 byte count, then that many bytes of UTF-16 (DataSize Size*2 + 4)
//   ftSmallint, ftWord     int16, uint16
//   ftInteger, ftAutoInc   int32
//   ftLargeint             int64
//   ftBoolean              uint16: 0 false, any other value true; true is written as 0xFFFF
//   ftFloat, ftCurrency    double (a currency field holds a double, not the Currency class)
//   ftBCD                  TBcd, the 34-byte packed decimal
//   ftDate                 int32 day number, 0001-01-01 = 1
//   ftTime                 int32 milliseconds since midnight
//   ftDateTime             double: day number * 86,400,000 + milliseconds
//   ftBytes                Size bytes
//   ftVarBytes             uint16 length, then up to Size bytes (DataSize Size + 2)
//   BLOB family, ADT, Array  nothing in the buffer (DataSize 0; BLOBs travel through streams)
// All integers and doubles are little-endian.
//
// Who converts: a field reads and writes the native form, except the types whose field-side
// form differs, which it exchanges with NativeFormat false: ftDate, ftTime, ftDateTime as a
// TDateTime double; ftBCD as Currency; ftWideString as a std::u16string object. The dataset's
// DataConvert turns one form into the other (ConvertToNative/ConvertFromNative below); a
// descendant whose buffers already hold another form for a type (for instance BCD kept as
// Currency) overrides DataConvert, or answers GetFieldData/SetFieldData with NativeFormat false
// itself, and says so there.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/data/db_types.h"
#include "platform/rtl/bcd.h"

// Bytes of a type's native form for a declared Size (inline: every field write asks).
inline int32_t NativeDataSize(TFieldType Type, int32_t Size) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
      return Size + 1;
    case ftGuid:
      return 39;
    case ftWideString:
      return Size * 2 + 4;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return 8;
    case ftBCD:
      return static_cast<int32_t>(kBcdSize);
    case ftBytes:
      return Size;
    case ftVarBytes:
      return Size + 2;
    default:
      return 0;
  }
}

// True when the type's field-side form differs from its native form.
bool HasFieldSideForm(TFieldType Type);

// Field-side form -> native form (Source and Dest as described above). Size is the field's
// declared size (wide strings are cut to Size characters). A date or time outside the
// platform's range raises EConvertError.
void ConvertToNative(TFieldType Type, int32_t Size, const void* Source, void* Dest);
// Native form -> field-side form. A wide-string byte count is bounded by Size characters.
void ConvertFromNative(TFieldType Type, int32_t Size, const void* Source, void* Dest);

// TDateTime (days since 1899-12-30, the time of day as fraction) and the native forms.
int32_t DateTimeToNativeDate(double Value);
int32_t DateTimeToNativeTime(double Value);
double DateTimeToNativeDateTime(double Value);
double NativeDateToDateTime(int32_t Value);
double NativeTimeToDateTime(int32_t Value);
double NativeDateTimeToDateTime(double Value);

// Little-endian loads and stores of the native integer and double forms.
template <class T>
inline T LoadLE(const void* Src) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, Src, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
  }
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

template <class T>
inline void StoreLE(void* Dest, T Value) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, &Value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
  }
  std::memcpy(Dest, b, sizeof(T));
}
