// Date, time and date-time fields.
#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/datetime.h"

TDateTimeField::TDateTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftDateTime) {}

// TDateField and TTimeField pass their own type here and bring their own FormatValue and
// ParseText; reading, writing and null handling are shared.
TDateTimeField::TDateTimeField(TComponent* AOwner, TFieldType Type) : TField(AOwner) {
  SetDataType(Type);
}

void TDateTimeField::SetDisplayFormat(const std::string& Value) {
  displayFormat_ = Value;
  PropertyChanged(false);
}

// Returns false when the field is null. Otherwise Value is a day count whose fraction is the time
// of day: 1.5 is one day and 12 hours.
bool TDateTimeField::GetValue(double& Value) {
  return GetData(&Value, false);
}

std::string TDateTimeField::FormatValue(double Value, bool DisplayText) const {
  // The display format serves display text only; GetAsString and text for editing keep the
  // standard form whatever format is set.
  if (DisplayText && !displayFormat_.empty()) return FormatDateTime(displayFormat_, Value);
  return DateTimeToStr(Value);
}

// Typed is true for text arriving through SetTextValue and false for SetAsStringValue, so entered
// text and program text can be read by different rules.
double TDateTimeField::ParseText(const std::string& Text, bool Typed) const {
  return Typed ? StrToTypedDateTime(Text) : StrToDateTime(Text);
}

std::string TDateTimeField::GetAsString() {
  double value = 0;
  return GetValue(value) ? FormatValue(value, false) : std::string();
}

std::string TDateTimeField::GetText(bool DisplayText) {
  double value = 0;
  return GetValue(value) ? FormatValue(value, DisplayText) : std::string();
}

void TDateTimeField::SetAsStringValue(const std::string& Value) {
  SetValueOfText(Value, false);
}

void TDateTimeField::SetTextValue(const std::string& Value) {
  SetValueOfText(Value, true);
}

void TDateTimeField::SetValueOfText(const std::string& Text, bool Typed) {
  const std::string text = Trim(Text);
  // Blank text means null, not a conversion error: "   " clears the field.
  if (text.empty()) {
    Clear();
    return;
  }
  SetAsDateTimeValue(ParseText(text, Typed));
}

double TDateTimeField::GetAsFloat() {
  return GetAsDateTime();
}

void TDateTimeField::SetAsFloatValue(double Value) {
  SetAsDateTimeValue(Value);
}

// A null field reads as 0, the same as a stored day count of 0; IsNull or GetAsVariant tells the
// two apart.
double TDateTimeField::GetAsDateTime() {
  double value = 0;
  return GetValue(value) ? value : 0;
}

void TDateTimeField::SetAsDateTimeValue(double Value) {
  SetData(&Value, false);
}

Variant TDateTimeField::GetAsVariant() {
  double value = 0;
  if (!GetValue(value)) return Variant::Null();
  // Builds a date-time variant, so the value does not pass for a plain number as the result of
  // GetAsFloat does.
  return Variant::FromDateTime(value);
}

void TDateTimeField::SetAsVariant(const Variant& Value) {
  // Null and Empty variants both clear the field, and neither reaches AsDateTime.
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    Clear();
  } else {
    SetAsDateTimeValue(Value.AsDateTime());
  }
}

TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner, ftDate) {}

std::string TDateField::FormatValue(double Value, bool DisplayText) const {
  if (DisplayText && !DisplayFormat().empty()) return FormatDateTime(DisplayFormat(), Value);
  // Drops any time of day from the text, though the stored value may still carry one.
  return DateToStr(Value);
}

double TDateField::ParseText(const std::string& Text, bool Typed) const {
  return Typed ? StrToTypedDate(Text) : StrToDate(Text);
}

TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftTime) {}

std::string TTimeField::FormatValue(double Value, bool DisplayText) const {
  if (DisplayText && !DisplayFormat().empty()) return FormatDateTime(DisplayFormat(), Value);
  // Shows only the fraction of the day: 0.25 is six in the morning.
  return TimeToStr(Value);
}

// A time has no year to mistype: typed or not, it is read alike.
double TTimeField::ParseText(const std::string& Text, bool Typed) const {
  (void)Typed;
  return StrToTime(Text);
}
