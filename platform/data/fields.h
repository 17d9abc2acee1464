// The field class of each field type. Each class knows its type's native buffer form
// (native_forms.h), its size rules and the conversions between its value and strings,
// numbers, dates, Booleans and Variants.
//
// Ownership and failure rules are TField's (field.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/field.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/streams.h"

// Text of at most Size bytes, zero-terminated in the buffer. FixedChar marks a fixed-length
// column (the value is kept as written; consumers that care read the flag).
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* AOwner);
  int32_t DataSize() const override { return Size() + 1; }
  bool FixedChar() const { return fixedChar_; }
  void SetFixedChar(bool Value);

 protected:
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& Value) override;
  int32_t GetAsInteger() override;
  void SetAsIntegerValue(int32_t Value) override;
  int64_t GetAsLargeInt() override;
  void SetAsLargeIntValue(int64_t Value) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double Value) override;
  Currency GetAsCurrency() override;
  void SetAsCurrencyValue(Currency Value) override;
  bool GetAsBoolean() override;
  void SetAsBooleanValue(bool Value) override;
  double GetAsDateTime() override;
  void SetAsDateTimeValue(double Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  int32_t DefaultDisplayWidth() const override { return Size(); }
  void CheckTypeSize(int32_t Value) const override;
  // The stored text, false when null.
  bool GetValue(std::string& Value);

 private:
  bool fixedChar_ = false;
};

// A GUID as its 38-character text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* AOwner);

 protected:
  void SetAsStringValue(const std::string& Value) override;
  void CheckTypeSize(int32_t Value) const override;
};

// UTF-16 text of at most Size characters; strings convert through Windows-1252.
class TWideStringField : public TField {
 public:
  explicit TWideStringField(TComponent* AOwner);
  int32_t DataSize() const override { return Size() * 2 + 4; }
  std::u16string AsWideString();
  void SetAsWideString(const std::u16string& Value);

 protected:
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  int32_t DefaultDisplayWidth() const override { return Size(); }
  void CheckTypeSize(int32_t Value) const override;
};

// Common presentation of numbers: right-aligned, DisplayFormat and EditFormat patterns.
class TNumericField : public TField {
 public:
  explicit TNumericField(TComponent* AOwner);
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& Value);
  const std::string& EditFormat() const { return editFormat_; }
  void SetEditFormat(const std::string& Value);

 protected:
  // A whole-number field takes Text as its value, or is cleared by a blank one. Typed: a person
  // typed it, and only decimal digits are read (TryStrToTypedInt64), so that "$12" is refused
  // rather than taken as hexadecimal 18; texts the program wrote also read "$" and "0x".
  void SetWholeNumberText(const std::string& Text, bool Typed);

 private:
  std::string displayFormat_;
  std::string editFormat_;
};

// Whole numbers held in 16 or 32 bits; MinValue and MaxValue (both 0: the type's range) bound
// what may be written.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* AOwner);
  int32_t DataSize() const override { return 4; }
  int32_t MinValue() const { return minValue_; }
  void SetMinValue(int32_t Value) { minValue_ = Value; }
  int32_t MaxValue() const { return maxValue_; }
  void SetMaxValue(int32_t Value) { maxValue_ = Value; }

 protected:
  TIntegerField(TComponent* AOwner, TFieldType Type, int32_t TypeMin, int32_t TypeMax);
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& Value) override;
  void SetTextValue(const std::string& Value) override;
  int32_t GetAsInteger() override;
  void SetAsIntegerValue(int32_t Value) override;
  int64_t GetAsLargeInt() override;
  void SetAsLargeIntValue(int64_t Value) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::string GetText(bool DisplayText) override;
  // Reads the value in the buffer's width; false when null.
  virtual bool GetValue(int32_t& Value);
  virtual void StoreValue(int32_t Value);
  void CheckRange(int64_t Value) const;

 private:
  int32_t typeMin_;
  int32_t typeMax_;
  int32_t minValue_ = 0;
  int32_t maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* AOwner);
  int32_t DataSize() const override { return 2; }

 protected:
  bool GetValue(int32_t& Value) override;
  void StoreValue(int32_t Value) override;
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* AOwner);
  int32_t DataSize() const override { return 2; }

 protected:
  bool GetValue(int32_t& Value) override;
  void StoreValue(int32_t Value) override;
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* AOwner);
};

class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* AOwner);
  int32_t DataSize() const override { return 8; }
  int64_t MinValue() const { return minValue_; }
  void SetMinValue(int64_t Value) { minValue_ = Value; }
  int64_t MaxValue() const { return maxValue_; }
  void SetMaxValue(int64_t Value) { maxValue_ = Value; }

 protected:
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& Value) override;
  void SetTextValue(const std::string& Value) override;
  int32_t GetAsInteger() override;
  void SetAsIntegerValue(int32_t Value) override;
  int64_t GetAsLargeInt() override;
  void SetAsLargeIntValue(int64_t Value) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::string GetText(bool DisplayText) override;
  int32_t DefaultDisplayWidth() const override { return 15; }
  bool GetValue(int64_t& Value);

 private:
  int64_t minValue_ = 0;
  int64_t maxValue_ = 0;
};

// An 8-byte double. Currency marks money (the money columns are float-valued currency
// fields); Precision is the significant digits of the general text form.
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* AOwner);
  int32_t DataSize() const override { return 8; }
  bool Currency() const { return currency_; }
  void SetCurrency(bool Value);
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t Value);
  double MinValue() const { return minValue_; }
  void SetMinValue(double Value) { minValue_ = Value; }
  double MaxValue() const { return maxValue_; }
  void SetMaxValue(double Value) { maxValue_ = Value; }

 protected:
  TFloatField(TComponent* AOwner, TFieldType Type);
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& Value) override;
  int32_t GetAsInteger() override;
  void SetAsIntegerValue(int32_t Value) override;
  int64_t GetAsLargeInt() override;
  void SetAsLargeIntValue(int64_t Value) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double Value) override;
  ::Currency GetAsCurrency() override;
  void SetAsCurrencyValue(::Currency Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::string GetText(bool DisplayText) override;
  bool GetValue(double& Value);

 private:
  bool currency_ = false;
  int32_t precision_ = 15;
  double minValue_ = 0;
  double maxValue_ = 0;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* AOwner);
};

// A packed decimal (TBcd in the buffer); the field-side form is Currency. Size is the number of
// decimals (at most 4 reach Currency), Precision the total digits (0: up to 32).
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* AOwner);
  int32_t DataSize() const override { return static_cast<int32_t>(kBcdSize); }
  bool Currency() const { return currency_; }
  void SetCurrency(bool Value);
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t Value);
  ::Currency MinValue() const { return minValue_; }
  void SetMinValue(::Currency Value) { minValue_ = Value; }
  ::Currency MaxValue() const { return maxValue_; }
  void SetMaxValue(::Currency Value) { maxValue_ = Value; }

 protected:
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& Value) override;
  int32_t GetAsInteger() override;
  void SetAsIntegerValue(int32_t Value) override;
  int64_t GetAsLargeInt() override;
  void SetAsLargeIntValue(int64_t Value) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double Value) override;
  ::Currency GetAsCurrency() override;
  void SetAsCurrencyValue(::Currency Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::string GetText(bool DisplayText) override;
  void CheckTypeSize(int32_t Value) const override;
  bool GetValue(::Currency& Value);

 private:
  bool currency_ = false;
  int32_t precision_ = 0;
  ::Currency minValue_;
  ::Currency maxValue_;
};

// A 16-bit word, 0 false and any other value true (written as 0xFFFF). DisplayValues gives the
// texts for true and false ("True;False" by default).
class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* AOwner);
  int32_t DataSize() const override { return 2; }
  const std::string& DisplayValues() const { return displayValues_; }
  void SetDisplayValues(const std::string& Value);

 protected:
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& Value) override;
  int32_t GetAsInteger() override;
  void SetAsIntegerValue(int32_t Value) override;
  bool GetAsBoolean() override;
  void SetAsBooleanValue(bool Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::string GetText(bool DisplayText) override;
  int32_t DefaultDisplayWidth() const override;

 private:
  std::string displayValues_;
  std::string trueText_ = "True";
  std::string falseText_ = "False";
};

// Date, time or date and time; the field-side form is TDateTime (days since 1899-12-30).
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* AOwner);
  int32_t DataSize() const override { return 8; }
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& Value);

 protected:
  TDateTimeField(TComponent* AOwner, TFieldType Type);
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& Value) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double Value) override;
  double GetAsDateTime() override;
  void SetAsDateTimeValue(double Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::string GetText(bool DisplayText) override;
  void SetTextValue(const std::string& Value) override;
  int32_t DefaultDisplayWidth() const override { return 18; }
  bool GetValue(double& Value);
  // The text of a value in the display format, or the type's default form.
  virtual std::string FormatValue(double Value, bool DisplayText) const;
  // The value of a text in the format settings in force; Typed: a person typed it, and a year
  // that is not written in one, two or four digits is refused (TryStrToTypedDate).
  virtual double ParseText(const std::string& Text, bool Typed) const;

 private:
  // A blank text clears the field.
  void SetValueOfText(const std::string& Text, bool Typed);

  std::string displayFormat_;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* AOwner);
  int32_t DataSize() const override { return 4; }

 protected:
  std::string FormatValue(double Value, bool DisplayText) const override;
  double ParseText(const std::string& Text, bool Typed) const override;
  int32_t DefaultDisplayWidth() const override { return 10; }
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* AOwner);
  int32_t DataSize() const override { return 4; }

 protected:
  std::string FormatValue(double Value, bool DisplayText) const override;
  double ParseText(const std::string& Text, bool Typed) const override;
  int32_t DefaultDisplayWidth() const override { return 10; }
};

// Size raw bytes. The value is a Variant byte array; as a string the bytes themselves.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* AOwner);
  int32_t DataSize() const override { return Size(); }

 protected:
  TBytesField(TComponent* AOwner, TFieldType Type);
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  void CheckTypeSize(int32_t Value) const override;
  // The stored bytes, false when null.
  virtual bool GetBytes(std::vector<uint8_t>& Bytes);
  virtual void SetBytes(const std::vector<uint8_t>& Bytes);
};

// At most Size bytes behind a 16-bit length.
class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* AOwner);
  int32_t DataSize() const override { return Size() + 2; }

 protected:
  bool GetBytes(std::vector<uint8_t>& Bytes) override;
  void SetBytes(const std::vector<uint8_t>& Bytes) override;
};

// A BLOB: its value lives outside the record buffer and travels through the dataset's BLOB
// streams. BlobType is the field type the value has (Blob, FmtMemo, the OLE kinds...).
// Modified tells that a value was written since the record was fetched.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* AOwner);
  bool IsBlob() const override { return true; }
  TFieldType BlobType() const { return DataType(); }
  void SetBlobType(TFieldType Value);
  bool Modified() const { return modified_; }
  void SetModified(bool Value) {
    modified_ = Value;
    if (Value) NoteBlobWritten();
  }
  int32_t BlobSize();
  void Clear() override;
  // The whole value from Stream's start, replacing the field's value.
  void LoadFromStream(TStream& Stream);
  // Writes the whole value to Stream at its position.
  void SaveToStream(TStream& Stream);

 protected:
  TBlobField(TComponent* AOwner, TFieldType Type);
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::string GetText(bool DisplayText) override;
  void CheckTypeSize(int32_t Value) const override;
  // The dataset's stream on this field, raising when the dataset gives none.
  std::unique_ptr<TStream> OpenStream(TBlobStreamMode Mode);
  // The whole value.
  std::string ReadAll();
  void WriteAll(const std::string& Bytes);

 private:
  bool modified_ = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* AOwner);
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* AOwner);
};

// A field made of child fields (ADT: named children; Array: Size elements of one type). The
// children are fields of the same dataset; their values are the object's value (a Variant
// array).
class TObjectField : public TField {
 public:
  int32_t FieldCount() const { return fields_.Count(); }
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  ~TObjectField() override;

 protected:
  TObjectField(TComponent* AOwner, TFieldType Type);
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::string GetAsString() override;

 private:
  friend class TField;
  friend class TDataSet;
  TFields fields_;
};

class TADTField : public TObjectField {
 public:
  explicit TADTField(TComponent* AOwner);
};

// Size is the number of elements.
class TArrayField : public TObjectField {
 public:
  explicit TArrayField(TComponent* AOwner);

 protected:
  void CheckTypeSize(int32_t Value) const override;
};

// The class the framework makes for a field type; nil for the types that have none (Unknown,
// Cursor, Reference, DataSet, Variant, Interface, IDispatch).
TFieldClass DefaultFieldClass(TFieldType Type);
