// String, GUID and wide-string fields.
#include <cmath>
#include <cstring>

#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/wide_text.h"

namespace {

// Upper limit of Size for both TStringField and TWideStringField.
constexpr int32_t kMaxStringSize = 8192;

}  // namespace

// --- TStringField ---

TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftString);
  SetSizeUnchecked(20);
}

void TStringField::SetFixedChar(bool Value) {
  fixedChar_ = Value;
  // The two kinds differ here only in data type; the size and the way values are read and written
  // stay the same.
  SetDataType(Value ? ftFixedChar : ftString);
}

void TStringField::CheckTypeSize(int32_t Value) const {
  if (Value < 1 || Value > kMaxStringSize) DatabaseError(SInvalidFieldSize);
}

bool TStringField::GetValue(std::string& Value) {
  // One byte more than the data, all zero, so the text has a terminator even when it fills the
  // whole field.
  std::vector<char> buffer(static_cast<size_t>(DataSize()) + 1, '\0');
  if (!GetData(buffer.data())) return false;
  buffer.back() = '\0';
  // Translation works in place on the terminated buffer, with false for reading and true for
  // writing. Empty text needs none.
  if (Transliterate() && buffer[0] != '\0')
    DataSet()->Translate(buffer.data(), buffer.data(), false);
  // The value ends at the first zero byte or after Size() bytes, whichever comes first.
  Value.assign(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(Size())));
  return true;
}

std::string TStringField::GetAsString() {
  std::string value;
  return GetValue(value) ? value : std::string();
}

void TStringField::SetAsStringValue(const std::string& Value) {
  // The value goes through a zero-filled buffer of the field's size; most fields are short, so
  // the buffer is on the stack and a write costs no allocation.
  constexpr size_t kInlineSize = 256;
  const size_t size = static_cast<size_t>(DataSize());
  char inlineBuffer[kInlineSize];
  std::vector<char> heapBuffer;
  char* buffer = inlineBuffer;
  if (size > kInlineSize) {
    heapBuffer.assign(size, '\0');
    buffer = heapBuffer.data();
  } else {
    // The bytes behind a short text must be zero, because GetValue finds the end of the text by
    // them.
    std::memset(buffer, 0, size);
  }
  // Longer values are cut without an error: with a Size of 20, a text of 25 bytes keeps its first
  // 20.
  const size_t n = std::min(Value.size(), static_cast<size_t>(Size()));
  std::memcpy(buffer, Value.data(), n);
  if (Transliterate() && n > 0) RequireDataSet().Translate(buffer, buffer, true);
  SetData(buffer);
}

int32_t TStringField::GetAsInteger() {
  // GetAsString gives empty text for null, and value_or supplies 0 when ValueOfText finds no
  // value. The other numeric and date getters work the same way.
  return ValueOfText<int32_t>(GetAsString(), TryStrToInt, SInvalidIntegerValue).value_or(0);
}

void TStringField::SetAsIntegerValue(int32_t Value) {
  SetAsStringValue(IntToStr(Value));
}

int64_t TStringField::GetAsLargeInt() {
  return ValueOfText<int64_t>(GetAsString(), TryStrToInt64, SInvalidIntegerValue).value_or(0);
}

void TStringField::SetAsLargeIntValue(int64_t Value) {
  SetAsStringValue(IntToStr(Value));
}

double TStringField::GetAsFloat() {
  return ValueOfText<double>(GetAsString(), TryStrToFloat, SInvalidFloatValue).value_or(0);
}

void TStringField::SetAsFloatValue(double Value) {
  SetAsStringValue(FloatToStr(Value));
}

Currency TStringField::GetAsCurrency() {
  return ValueOfText<Currency>(GetAsString(), TryStrToCurr, SInvalidFloatValue)
      .value_or(Currency());
}

void TStringField::SetAsCurrencyValue(Currency Value) {
  SetAsStringValue(CurrToStr(Value));
}

bool TStringField::GetAsBoolean() {
  std::string text = Trim(GetAsString());
  if (text.empty()) return false;
  // Only the first letter after trimming counts, in either case: "yes" and "T" give true, "no"
  // gives false, while "1" raises an error. Null and blank texts were already answered with false.
  switch (UpperCase(text.substr(0, 1))[0]) {
    case 'T':
    case 'Y':
      return true;
    case 'F':
    case 'N':
      return false;
    default:
      ConvertError(SInvalidBoolValue, text);
  }
}

void TStringField::SetAsBooleanValue(bool Value) {
  SetAsStringValue(Value ? "True" : "False");
}

double TStringField::GetAsDateTime() {
  return ValueOfText<double>(GetAsString(), TryStrToDateTime, SInvalidDateTimeValue).value_or(0);
}

void TStringField::SetAsDateTimeValue(double Value) {
  SetAsStringValue(DateTimeToStr(Value));
}

Variant TStringField::GetAsVariant() {
  std::string value;
  if (!GetValue(value)) return Variant::Null();
  return Variant(value);
}

void TStringField::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    Clear();
  } else {
    SetAsStringValue(VarToStr(Value));
  }
}

// --- TGuidField ---

TGuidField::TGuidField(TComponent* AOwner) : TStringField(AOwner) {
  // Runs after the TStringField constructor and replaces its type and its size of 20. The 38
  // characters are 32 hex digits, 4 dashes and 2 braces.
  SetDataType(ftGuid);
  SetSizeUnchecked(38);
}

void TGuidField::CheckTypeSize(int32_t Value) const {
  if (Value != 38) DatabaseError(SInvalidFieldSize);
}

void TGuidField::SetAsStringValue(const std::string& Value) {
  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": anything else would store a value no reader can use.
  bool ok = Value.size() == 38 && Value.front() == '{' && Value.back() == '}';
  for (size_t i = 1; ok && i < 37; ++i) {
    // Position 0 is the brace, so the first group of 8 digits fills 1 to 8 and the dash follows at
    // 9; groups of 4 put the next ones at 14, 19 and 24.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    ok = dash ? Value[i] == '-' : std::isxdigit(static_cast<unsigned char>(Value[i])) != 0;
  }
  // Empty text is refused too, so this setter cannot make the field null; a Null variant does so
  // through SetAsVariant, which calls Clear.
  if (!ok) ConvertError(SInvalidGuidValue, Value);
  TStringField::SetAsStringValue(Value);
}

// --- TWideStringField ---

TWideStringField::TWideStringField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftWideString);
  SetSizeUnchecked(20);
}

void TWideStringField::CheckTypeSize(int32_t Value) const {
  if (Value < 1 || Value > kMaxStringSize) DatabaseError(SInvalidFieldSize);
}

std::u16string TWideStringField::AsWideString() {
  std::u16string value;
  // GetData fills a std::u16string directly here, not a byte buffer, and SetAsWideString hands one
  // over with the same false flag. Both sides must agree on that form.
  if (!GetData(&value, false)) return std::u16string();
  return value;
}

void TWideStringField::SetAsWideString(const std::u16string& Value) {
  SetData(&Value, false);
}

std::string TWideStringField::GetAsString() {
  return WideToAnsi(AsWideString());
}

void TWideStringField::SetAsStringValue(const std::string& Value) {
  SetAsWideString(AnsiToWide(Value));
}

Variant TWideStringField::GetAsVariant() {
  std::u16string value;
  // Reads the data itself instead of calling AsWideString, which returns an empty string for null
  // and would hide the difference from an empty value.
  if (!GetData(&value, false)) return Variant::Null();
  return Variant(value);
}

void TWideStringField::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    Clear();
  } else {
    SetAsWideString(VarToWideStr(Value));
  }
}
