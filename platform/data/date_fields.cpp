// Date, time and date-time fields.
#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/datetime.h"

TDateTimeField::TDateTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftDateTime) {}

TDateTimeField::TDateTimeField(TComponent* AOwner, TFieldType Type) : TField(AOwner) {
  SetDataType(Type);
}

void TDateTimeField::SetDisplayFormat(const std::string& Value) {
  displayFormat_ = Value;
  PropertyChanged(false);
}

bool TDateTimeField::GetValue(double& Value) {
  return GetData(&Value, false);
}

std::string TDateTimeField::FormatValue(double Value, bool DisplayText) const {
  if (DisplayText && !displayFormat_.empty()) return FormatDateTime(displayFormat_, Value);
  return DateTimeToStr(Value);
}

double TDateTimeField::ParseText(const std::string& Text) const {
  return StrToDateTime(Text);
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
  std::string text = Trim(Value);
  if (text.empty()) {
    Clear();
    return;
  }
  SetAsDateTimeValue(ParseText(text));
}

double TDateTimeField::GetAsFloat() {
  return GetAsDateTime();
}

void TDateTimeField::SetAsFloatValue(double Value) {
  SetAsDateTimeValue(Value);
}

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
  return Variant::FromDateTime(value);
}

void TDateTimeField::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    Clear();
  } else {
    SetAsDateTimeValue(Value.AsDateTime());
  }
}

TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner, ftDate) {}

std::string TDateField::FormatValue(double Value, bool DisplayText) const {
  if (DisplayText && !DisplayFormat().empty()) return FormatDateTime(DisplayFormat(), Value);
  return DateToStr(Value);
}

double TDateField::ParseText(const std::string& Text) const {
  return StrToDate(Text);
}

TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftTime) {}

std::string TTimeField::FormatValue(double Value, bool DisplayText) const {
  if (DisplayText && !DisplayFormat().empty()) return FormatDateTime(DisplayFormat(), Value);
  return TimeToStr(Value);
}

double TTimeField::ParseText(const std::string& Text) const {
  return StrToTime(Text);
}
