// Integer, large-integer, float, currency and BCD fields.
#include <cmath>
#include <cstring>

#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/format.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"

// --- TNumericField ---

TNumericField::TNumericField(TComponent* AOwner) : TField(AOwner) {
  SetAlignment(taRightJustify);
}

// Changing a format stores no data; PropertyChanged only announces that texts made by GetText may
// now look different.
void TNumericField::SetDisplayFormat(const std::string& Value) {
  displayFormat_ = Value;
  PropertyChanged(false);
}

void TNumericField::SetEditFormat(const std::string& Value) {
  editFormat_ = Value;
  PropertyChanged(false);
}

// Parses into 64 bits whatever the width of the field, then passes the number to
// SetAsLargeIntValue of the concrete field, so that its limits decide what is accepted. Typed only
// selects the parser: true for text entered by a user (SetTextValue), false for text set by code.
void TNumericField::SetWholeNumberText(const std::string& Text, bool Typed) {
  const auto value =
      ValueOfText<int64_t>(Text, Typed ? TryStrToTypedInt64 : TryStrToInt64, SInvalidIntegerValue);
  if (value) {
    SetAsLargeIntValue(*value);
  } else {
    // When ValueOfText gives no number the field becomes null, which is different from storing 0.
    Clear();
  }
}

namespace {

// The pattern that GetText uses: the display format for display texts, the edit format (or,
// without one, the display format) for edit texts.
const std::string& TextPattern(const TNumericField& Field, bool DisplayText) {
  if (DisplayText || Field.EditFormat().empty()) return Field.DisplayFormat();
  return Field.EditFormat();
}

}  // namespace

// --- TIntegerField and its 16-bit kinds ---

TIntegerField::TIntegerField(TComponent* AOwner)
    : TIntegerField(AOwner, ftInteger, INT32_MIN, INT32_MAX) {}

// TypeMin and TypeMax are the limits of the stored type. CheckRange falls back to them while the
// field has no limits of its own.
TIntegerField::TIntegerField(TComponent* AOwner, TFieldType Type, int32_t TypeMin, int32_t TypeMax)
    : TNumericField(AOwner), typeMin_(TypeMin), typeMax_(TypeMax) {
  SetDataType(Type);
}

// Returns false for a null field and leaves Value alone, so callers start it at 0 or test the
// result. The 16-bit kinds supply their own GetValue and StoreValue with a 2-byte buffer, while
// the rest of the class works with int32_t.
bool TIntegerField::GetValue(int32_t& Value) {
  uint8_t buffer[4];
  if (!GetData(buffer)) return false;
  Value = LoadLE<int32_t>(buffer);
  return true;
}

void TIntegerField::StoreValue(int32_t Value) {
  uint8_t buffer[4];
  StoreLE<int32_t>(buffer, Value);
  SetData(buffer);
}

// One non-zero limit is enough to put both own limits in force, replacing those of the type. With
// a maximum of 100 and the minimum left at 0 the range is 0 to 100, so -1 is refused. With both at
// 0 the type's limits apply.
void TIntegerField::CheckRange(int64_t Value) const {
  const bool own = minValue_ != 0 || maxValue_ != 0;
  const int64_t low = own ? minValue_ : typeMin_;
  const int64_t high = own ? maxValue_ : typeMax_;
  if (Value < low || Value > high) {
    DatabaseErrorFmt(SFieldRangeError,
                     {IntToStr(Value), DisplayName(), IntToStr(low), IntToStr(high)});
  }
}

std::string TIntegerField::GetAsString() {
  int32_t value = 0;
  return GetValue(value) ? IntToStr(value) : std::string();
}

void TIntegerField::SetAsStringValue(const std::string& Value) {
  SetWholeNumberText(Value, false);
}

void TIntegerField::SetTextValue(const std::string& Value) {
  SetWholeNumberText(Value, true);
}

int32_t TIntegerField::GetAsInteger() {
  int32_t value = 0;
  return GetValue(value) ? value : 0;
}

void TIntegerField::SetAsIntegerValue(int32_t Value) {
  CheckRange(Value);
  StoreValue(Value);
}

int64_t TIntegerField::GetAsLargeInt() {
  return GetAsInteger();
}

void TIntegerField::SetAsLargeIntValue(int64_t Value) {
  // The check must see the 64-bit value, before the cast: 4294967297 would be cut to 1 and then
  // pass.
  CheckRange(Value);
  StoreValue(static_cast<int32_t>(Value));
}

double TIntegerField::GetAsFloat() {
  return GetAsInteger();
}

void TIntegerField::SetAsFloatValue(double Value) {
  // NaN, infinities and numbers beyond 64 bits have no whole-number result, so they must be
  // refused before Round. The bound 9.0e18 lies just below 2^63 (about 9.22e18); the narrower
  // limits of the field are checked afterwards by SetAsLargeIntValue.
  if (!std::isfinite(Value) || std::fabs(Value) > 9.0e18) {
    ConvertError(SInvalidIntegerValue, FloatToStr(Value));
  }
  SetAsLargeIntValue(Round(Value));
}

Variant TIntegerField::GetAsVariant() {
  int32_t value = 0;
  if (!GetValue(value)) return Variant::Null();
  return Variant(value);
}

void TIntegerField::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    Clear();
  } else {
    SetAsLargeIntValue(Value.AsInt64());
  }
}

std::string TIntegerField::GetText(bool DisplayText) {
  int32_t value = 0;
  if (!GetValue(value)) return std::string();
  const std::string& pattern = TextPattern(*this, DisplayText);
  // The conversion to double for FormatFloat loses nothing, since a double holds each 32-bit
  // integer exactly.
  return pattern.empty() ? IntToStr(value) : FormatFloat(pattern, value);
}

TSmallintField::TSmallintField(TComponent* AOwner)
    : TIntegerField(AOwner, ftSmallint, INT16_MIN, INT16_MAX) {}

bool TSmallintField::GetValue(int32_t& Value) {
  uint8_t buffer[2];
  if (!GetData(buffer)) return false;
  // Loading as a signed type extends the sign: the bytes FF FF become -1 here, but 65535 in
  // TWordField.
  Value = LoadLE<int16_t>(buffer);
  return true;
}

void TSmallintField::StoreValue(int32_t Value) {
  uint8_t buffer[2];
  StoreLE<int16_t>(buffer, static_cast<int16_t>(Value));
  SetData(buffer);
}

TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner, ftWord, 0, UINT16_MAX) {}

bool TWordField::GetValue(int32_t& Value) {
  uint8_t buffer[2];
  if (!GetData(buffer)) return false;
  // The unsigned load keeps values from 32768 up positive when they are widened to int32_t.
  Value = LoadLE<uint16_t>(buffer);
  return true;
}

void TWordField::StoreValue(int32_t Value) {
  uint8_t buffer[2];
  StoreLE<uint16_t>(buffer, static_cast<uint16_t>(Value));
  SetData(buffer);
}

TAutoIncField::TAutoIncField(TComponent* AOwner)
    : TIntegerField(AOwner, ftAutoInc, INT32_MIN, INT32_MAX) {}

// --- TLargeintField ---

TLargeintField::TLargeintField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftLargeint);
}

bool TLargeintField::GetValue(int64_t& Value) {
  uint8_t buffer[8];
  if (!GetData(buffer)) return false;
  Value = LoadLE<int64_t>(buffer);
  return true;
}

std::string TLargeintField::GetAsString() {
  int64_t value = 0;
  return GetValue(value) ? IntToStr(value) : std::string();
}

void TLargeintField::SetAsStringValue(const std::string& Value) {
  SetWholeNumberText(Value, false);
}

void TLargeintField::SetTextValue(const std::string& Value) {
  SetWholeNumberText(Value, true);
}

int32_t TLargeintField::GetAsInteger() {
  const int64_t value = GetAsLargeInt();
  // A value that does not fit raises an error instead of losing its high bits. Null arrives here
  // as 0 and passes.
  if (value < INT32_MIN || value > INT32_MAX) ConvertError(SInvalidIntegerValue, IntToStr(value));
  return static_cast<int32_t>(value);
}

void TLargeintField::SetAsIntegerValue(int32_t Value) {
  SetAsLargeIntValue(Value);
}

int64_t TLargeintField::GetAsLargeInt() {
  int64_t value = 0;
  return GetValue(value) ? value : 0;
}

// Every setter of this class ends here, so this is the one place where the limits are enforced.
// There is no type range to fall back on because each int64_t fits the storage; with both limits
// at 0 nothing is checked.
void TLargeintField::SetAsLargeIntValue(int64_t Value) {
  if ((minValue_ != 0 || maxValue_ != 0) && (Value < minValue_ || Value > maxValue_)) {
    DatabaseErrorFmt(SFieldRangeError,
                     {IntToStr(Value), DisplayName(), IntToStr(minValue_), IntToStr(maxValue_)});
  }
  uint8_t buffer[8];
  StoreLE<int64_t>(buffer, Value);
  SetData(buffer);
}

double TLargeintField::GetAsFloat() {
  return static_cast<double>(GetAsLargeInt());
}

void TLargeintField::SetAsFloatValue(double Value) {
  // Same guard as in TIntegerField, with a bound closer to 2^63: Round needs a finite number that
  // fits 64 bits.
  if (!std::isfinite(Value) || std::fabs(Value) > 9.2e18) {
    ConvertError(SInvalidIntegerValue, FloatToStr(Value));
  }
  SetAsLargeIntValue(Round(Value));
}

Variant TLargeintField::GetAsVariant() {
  int64_t value = 0;
  if (!GetValue(value)) return Variant::Null();
  return Variant(value);
}

void TLargeintField::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    Clear();
  } else {
    SetAsLargeIntValue(Value.AsInt64());
  }
}

std::string TLargeintField::GetText(bool DisplayText) {
  int64_t value = 0;
  if (!GetValue(value)) return std::string();
  const std::string& pattern = TextPattern(*this, DisplayText);
  // Without a pattern the digits come straight from the integer. A pattern goes through a double,
  // which is exact for whole numbers up to 2^53 (9007199254740992).
  return pattern.empty() ? IntToStr(value) : FormatFloat(pattern, static_cast<double>(value));
}

// --- TFloatField and TCurrencyField ---

TFloatField::TFloatField(TComponent* AOwner) : TFloatField(AOwner, ftFloat) {}

TFloatField::TFloatField(TComponent* AOwner, TFieldType Type) : TNumericField(AOwner) {
  SetDataType(Type);
}

void TFloatField::SetCurrency(bool Value) {
  currency_ = Value;
  PropertyChanged(false);
}

void TFloatField::SetPrecision(int32_t Value) {
  // Values outside 2 to 15 are moved to the nearest end: 0 becomes 2 and 20 becomes 15, the number
  // of decimal digits a double reliably carries.
  if (Value < 2) Value = 2;
  if (Value > 15) Value = 15;
  precision_ = Value;
  PropertyChanged(false);
}

bool TFloatField::GetValue(double& Value) {
  uint8_t buffer[8];
  if (!GetData(buffer)) return false;
  Value = LoadLE<double>(buffer);
  return true;
}

std::string TFloatField::GetAsString() {
  double value = 0;
  // Uses precision_ but neither the patterns nor currency_; those affect only GetText.
  return GetValue(value) ? FloatToStrF(value, ffGeneral, precision_, 0) : std::string();
}

void TFloatField::SetAsStringValue(const std::string& Value) {
  const auto value = ValueOfText<double>(Value, TryStrToFloat, SInvalidFloatValue);
  if (value) {
    SetAsFloatValue(*value);
  } else {
    Clear();
  }
}

int32_t TFloatField::GetAsInteger() {
  const double value = GetAsFloat();
  // The comparison is written in the negative so that NaN, for which any "less than" is false,
  // also ends in the error. 2147483648 is 2^31.
  if (!(std::fabs(value) < 2147483648.0)) ConvertError(SInvalidIntegerValue, FloatToStr(value));
  return static_cast<int32_t>(Round(value));
}

void TFloatField::SetAsIntegerValue(int32_t Value) {
  SetAsFloatValue(Value);
}

int64_t TFloatField::GetAsLargeInt() {
  const double value = GetAsFloat();
  if (!(std::fabs(value) < 9.2e18)) ConvertError(SInvalidIntegerValue, FloatToStr(value));
  return Round(value);
}

void TFloatField::SetAsLargeIntValue(int64_t Value) {
  SetAsFloatValue(static_cast<double>(Value));
}

double TFloatField::GetAsFloat() {
  double value = 0;
  return GetValue(value) ? value : 0;
}

// The other setters of this class pass through here, so the checks hold for text, integers,
// currency and variants alike. The test for finite values must stay separate from the limits: NaN
// compares false with both and would be accepted by them.
void TFloatField::SetAsFloatValue(double Value) {
  if (!std::isfinite(Value)) ConvertError(SInvalidFloatValue, FloatToStr(Value));
  if ((minValue_ != 0 || maxValue_ != 0) && (Value < minValue_ || Value > maxValue_)) {
    DatabaseErrorFmt(SFieldRangeError, {FloatToStr(Value), DisplayName(), FloatToStr(minValue_),
                                        FloatToStr(maxValue_)});
  }
  uint8_t buffer[8];
  StoreLE<double>(buffer, Value);
  SetData(buffer);
}

::Currency TFloatField::GetAsCurrency() {
  return ::Currency::FromDouble(GetAsFloat());
}

void TFloatField::SetAsCurrencyValue(::Currency Value) {
  SetAsFloatValue(Value.ToDouble());
}

Variant TFloatField::GetAsVariant() {
  double value = 0;
  if (!GetValue(value)) return Variant::Null();
  return Variant(value);
}

void TFloatField::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    Clear();
  } else {
    SetAsFloatValue(Value.AsDouble());
  }
}

// A pattern takes precedence over currency_, and currency_ over the general form with precision_
// digits. In currency mode the number of decimals is read from the current format settings at each
// call, and edit texts get the fixed form instead of the currency form.
std::string TFloatField::GetText(bool DisplayText) {
  double value = 0;
  if (!GetValue(value)) return std::string();
  const std::string& pattern = TextPattern(*this, DisplayText);
  if (!pattern.empty()) return FormatFloat(pattern, value);
  if (!currency_) return FloatToStrF(value, ffGeneral, precision_, 0);
  const int32_t decimals = CurrentFormatSettings()->CurrencyDecimals;
  return DisplayText ? FloatToStrF(value, ffCurrency, precision_, decimals)
                     : FloatToStrF(value, ffFixed, precision_, decimals);
}

// Stores a double just as TFloatField does; only the data type and the initial currency_ flag
// differ.
TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner, ftCurrency) {
  SetCurrency(true);
}

// --- TBCDField ---

TBCDField::TBCDField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftBCD);
  SetSizeUnchecked(4);
}

void TBCDField::SetCurrency(bool Value) {
  currency_ = Value;
  PropertyChanged(false);
}

void TBCDField::SetPrecision(int32_t Value) {
  // Out-of-range values fall back to 0 instead of the nearest end as in TFloatField: 40 gives 0,
  // not 32.
  if (Value < 0 || Value > 32) Value = 0;
  precision_ = Value;
  PropertyChanged(false);
}

void TBCDField::CheckTypeSize(int32_t Value) const {
  if (Value < 0 || Value > 32) DatabaseError(SInvalidFieldSize);
}

// The buffer is the ::Currency object itself, not little-endian bytes as in the fields above, and
// the false argument goes with that. SetAsCurrencyValue passes the same flag to SetData; the two
// must stay in step, or a value would be written in one form and read in another.
bool TBCDField::GetValue(::Currency& Value) {
  return GetData(&Value, false);
}

std::string TBCDField::GetAsString() {
  ::Currency value;
  return GetValue(value) ? CurrToStr(value) : std::string();
}

void TBCDField::SetAsStringValue(const std::string& Value) {
  const auto value = ValueOfText<::Currency>(Value, TryStrToCurr, SInvalidFloatValue);
  if (value) {
    SetAsCurrencyValue(*value);
  } else {
    Clear();
  }
}

int32_t TBCDField::GetAsInteger() {
  const int64_t value = GetAsLargeInt();
  // The check follows the rounding in GetAsLargeInt: 2147483647.6 is rounded to 2147483648 first
  // and is then refused.
  if (value < INT32_MIN || value > INT32_MAX) ConvertError(SInvalidIntegerValue, IntToStr(value));
  return static_cast<int32_t>(value);
}

void TBCDField::SetAsIntegerValue(int32_t Value) {
  SetAsCurrencyValue(::Currency::FromInt64(Value));
}

int64_t TBCDField::GetAsLargeInt() {
  ::Currency value;
  if (!GetValue(value)) return 0;
  return Round(value.ToDouble());
}

void TBCDField::SetAsLargeIntValue(int64_t Value) {
  SetAsCurrencyValue(::Currency::FromInt64(Value));
}

double TBCDField::GetAsFloat() {
  ::Currency value;
  return GetValue(value) ? value.ToDouble() : 0;
}

void TBCDField::SetAsFloatValue(double Value) {
  // Must come before FromDouble, since NaN and infinities have no currency equivalent.
  if (!std::isfinite(Value)) ConvertError(SInvalidFloatValue, FloatToStr(Value));
  SetAsCurrencyValue(::Currency::FromDouble(Value));
}

::Currency TBCDField::GetAsCurrency() {
  ::Currency value;
  return GetValue(value) ? value : ::Currency();
}

void TBCDField::SetAsCurrencyValue(::Currency Value) {
  // A default ::Currency is zero, so this is the same rule as in the other numeric fields: one
  // non-zero limit activates both. All setters of this class reach this check.
  if ((minValue_ != ::Currency() || maxValue_ != ::Currency()) &&
      (Value < minValue_ || Value > maxValue_)) {
    DatabaseErrorFmt(SFieldRangeError,
                     {CurrToStr(Value), DisplayName(), CurrToStr(minValue_), CurrToStr(maxValue_)});
  }
  SetData(&Value, false);
}

Variant TBCDField::GetAsVariant() {
  ::Currency value;
  if (!GetValue(value)) return Variant::Null();
  return Variant(value);
}

void TBCDField::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    Clear();
  } else {
    SetAsCurrencyValue(Value.AsCurrency());
  }
}

// Follows the same order as TFloatField::GetText: pattern, then currency_, then plain text. The
// plain form uses CurrToStr and needs no double, and the currency forms ask for 18 digits
// regardless of precision_.
std::string TBCDField::GetText(bool DisplayText) {
  ::Currency value;
  if (!GetValue(value)) return std::string();
  const std::string& pattern = TextPattern(*this, DisplayText);
  if (!pattern.empty()) return FormatFloat(pattern, value.ToDouble());
  if (!currency_) return CurrToStr(value);
  const int32_t decimals = CurrentFormatSettings()->CurrencyDecimals;
  return DisplayText ? FloatToStrF(value.ToDouble(), ffCurrency, 18, decimals)
                     : FloatToStrF(value.ToDouble(), ffFixed, 18, decimals);
}

// --- TBooleanField ---

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftBoolean);
}

void TBooleanField::SetDisplayValues(const std::string& Value) {
  // "Yes;No": the text for true, then the one for false (empty: "True" and "False").
  displayValues_ = Value;
  if (Value.empty()) {
    trueText_ = "True";
    falseText_ = "False";
  } else {
    // Only the first semicolon separates, so "A;B;C" gives "A" and "B;C". Without one, find
    // returns npos: substr(0, npos) takes the whole text for true and the text for false is empty.
    const size_t semi = Value.find(';');
    trueText_ = Value.substr(0, semi);
    falseText_ = semi == std::string::npos ? std::string() : Value.substr(semi + 1);
  }
  // Passes true, unlike the format setters above; the new texts also change the result of
  // DefaultDisplayWidth.
  PropertyChanged(true);
}

namespace {

// The result tells null from a stored value, which goes into Value. Callers that must show null as
// empty text or a Null variant use this instead of GetAsBoolean, where null and false look the
// same.
bool ReadBoolean(TField& Field, bool& Value) {
  uint8_t buffer[2];
  if (!Field.GetData(buffer)) return false;
  // Any non-zero pair of bytes counts as true, not just the 0xFFFF that SetAsBooleanValue writes.
  Value = LoadLE<uint16_t>(buffer) != 0;
  return true;
}

}  // namespace

bool TBooleanField::GetAsBoolean() {
  bool value = false;
  return ReadBoolean(*this, value) && value;
}

void TBooleanField::SetAsBooleanValue(bool Value) {
  uint8_t buffer[2];
  StoreLE<uint16_t>(buffer, Value ? 0xFFFF : 0);
  SetData(buffer);
}

std::string TBooleanField::GetAsString() {
  bool value = false;
  if (!ReadBoolean(*this, value)) return std::string();
  return value ? trueText_ : falseText_;
}

void TBooleanField::SetAsStringValue(const std::string& Value) {
  std::string text = Trim(Value);
  if (text.empty()) {
    Clear();
    return;
  }
  // The text, or the beginning of it, of either value ("T" for "True"), ignoring case.
  auto matches = [&](const std::string& Word) {
    // Longer input cannot match: "Nope" fails against "No". As text is never empty here, an empty
    // falseText_ matches nothing, and false cannot then be entered as text.
    return text.size() <= Word.size() && AnsiCompareText(Word.substr(0, text.size()), text) == 0;
  };
  // The text for true is tried first and wins when both begin alike: with "On;Off" the input "o"
  // gives true and "of" gives false.
  if (matches(trueText_)) {
    SetAsBooleanValue(true);
  } else if (matches(falseText_)) {
    SetAsBooleanValue(false);
  } else {
    ConvertError(SInvalidBoolValue, Value);
  }
}

int32_t TBooleanField::GetAsInteger() {
  return GetAsBoolean() ? 1 : 0;
}

void TBooleanField::SetAsIntegerValue(int32_t Value) {
  SetAsBooleanValue(Value != 0);
}

Variant TBooleanField::GetAsVariant() {
  bool value = false;
  if (!ReadBoolean(*this, value)) return Variant::Null();
  return Variant(value);
}

void TBooleanField::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    Clear();
  } else {
    SetAsBooleanValue(Value.AsBoolean());
  }
}

std::string TBooleanField::GetText(bool DisplayText) {
  (void)DisplayText;
  return GetAsString();
}

int32_t TBooleanField::DefaultDisplayWidth() const {
  // The longer text sets the width, counted in bytes: "Yes;No" gives 3.
  return static_cast<int32_t>(std::max(trueText_.size(), falseText_.size()));
}
