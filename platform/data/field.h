// TField, the value of one column of a dataset's current record, and TFields, the ordered
// list of a dataset's fields.
//
// A field never holds a value of its own: every read asks its dataset (GetFieldData) for the
// field's bytes in the current record buffer, every write hands bytes to the dataset
// (SetFieldData), which validates them (Validate, OnValidate) and stores them. The bytes are
// the field type's native buffer form (native_forms.h). A field belongs to at most one
// dataset; it is a component whose owner frees it (default fields are owned by their
// dataset). Freeing a field of an open dataset closes the dataset first. Not thread-safe.
//
// Failures: reading or writing a value the field's type cannot take raises EDatabaseError
// (access and conversion messages of db_consts.h); a field without a dataset raises
// "Field '%s' has no dataset".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/variant.h"

class TDataSet;
class TField;
class TFields;
class TObjectField;

using TFieldNotifyEvent = std::function<void(TField*)>;

class TField : public TComponent {
 public:
  explicit TField(TComponent* AOwner);
  ~TField() override;

  // Identity and layout.
  TDataSet* DataSet() const { return dataset_; }
  // Moves the field into Value's field list (nil: out of any). The datasets must be closed.
  void SetDataSet(TDataSet* Value);
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& Value);
  // The name qualified by the parent object fields ("Address.City").
  std::string FullName() const;
  // The column number in the dataset (from the definition of the same name); -1 for
  // calculated and lookup fields, 0 while unbound.
  int32_t FieldNo() const { return fieldNo_; }
  TFieldType DataType() const { return dataType_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind Value);
  int32_t Size() const { return size_; }
  // Checks the size for the field's type ("Invalid field size") while the dataset is closed.
  void SetSize(int32_t Value);
  // Bytes of the native buffer form.
  virtual int32_t DataSize() const { return 0; }
  // Offset of a calculated or lookup field's has-value byte inside the calculated-fields area.
  int32_t Offset() const { return offset_; }
  // Position in the dataset's field list (or the parent's), reassignable.
  int32_t Index() const;
  void SetIndex(int32_t Value);
  TObjectField* ParentField() const { return parentField_; }
  void SetParentField(TObjectField* Value);

  // Presentation.
  std::string DisplayName() const;
  const std::string& DisplayLabel() const;
  void SetDisplayLabel(const std::string& Value);
  int32_t DisplayWidth() const;
  void SetDisplayWidth(int32_t Value);
  std::string DisplayText();
  std::string Text();
  // What a person typed into the field's editor: read as AsString reads a text, except that a
  // date and a whole number are read as typed (SetTextValue), so that a slip of the keys is
  // refused rather than taken as another date or a hexadecimal number. Texts the program wrote
  // go through SetAsString.
  void SetText(const std::string& Value);
  const std::string& EditMask() const { return editMask_; }
  void SetEditMask(const std::string& Value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment Value);
  bool Visible() const { return visible_; }
  void SetVisible(bool Value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value) { readOnly_ = Value; }
  bool Required() const { return required_; }
  void SetRequired(bool Value);
  const std::string& DefaultExpression() const { return defaultExpression_; }
  void SetDefaultExpression(const std::string& Value);
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& Value) { origin_ = Value; }
  TProviderFlags ProviderFlags() const { return providerFlags_; }
  void SetProviderFlags(TProviderFlags Value) { providerFlags_ = Value; }
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool Value) { transliterate_ = Value; }

  // What the field is.
  virtual bool IsBlob() const { return false; }
  bool Calculated() const { return fieldKind_ == fkCalculated; }
  bool Lookup() const { return fieldKind_ == fkLookup; }
  bool IsIndexField() const;
  // Not read-only, of a stored kind, and the dataset can be modified.
  bool CanModify() const;

  // Values of the current record.
  bool IsNull();
  virtual void Clear();
  Variant Value() { return GetAsVariant(); }
  void SetValue(const Variant& V) { SetAsVariant(V); }
  Variant AsVariant() { return GetAsVariant(); }
  void SetAsVariantValue(const Variant& V) { SetAsVariant(V); }
  std::string AsString() { return GetAsString(); }
  void SetAsString(const std::string& V) { SetAsStringValue(V); }
  int32_t AsInteger() { return GetAsInteger(); }
  void SetAsInteger(int32_t V) { SetAsIntegerValue(V); }
  int64_t AsLargeInt() { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t V) { SetAsLargeIntValue(V); }
  double AsFloat() { return GetAsFloat(); }
  void SetAsFloat(double V) { SetAsFloatValue(V); }
  Currency AsCurrency() { return GetAsCurrency(); }
  void SetAsCurrency(Currency V) { SetAsCurrencyValue(V); }
  bool AsBoolean() { return GetAsBoolean(); }
  void SetAsBoolean(bool V) { SetAsBooleanValue(V); }
  double AsDateTime() { return GetAsDateTime(); }
  void SetAsDateTime(double V) { SetAsDateTimeValue(V); }

  // The value as it was before editing began, and the value being written.
  Variant OldValue();
  Variant NewValue();
  void SetNewValue(const Variant& V);

  // From another field: its value (Null clears); anything else goes to the base.
  void Assign(TPersistent* Source) override;

  // The field's bytes in the current record: true when it has a value. Buffer nil asks only
  // whether it has one. NativeFormat false asks for the field-side form (dates as TDateTime,
  // BCD as Currency, wide strings as std::u16string) where the two differ.
  bool GetData(void* Buffer, bool NativeFormat = true);
  // Writes the bytes (nil: null) through the dataset, which validates them.
  void SetData(const void* Buffer, bool NativeFormat = true);
  // Runs OnValidate with Buffer as the field's value for the duration; datasets call it from
  // SetFieldData before they store a value.
  void Validate(const void* Buffer);

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

  // Lookup fields: the value of LookupResultField of the record of LookupDataSet whose
  // LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet() const { return lookupDataset_; }
  void SetLookupDataSet(TDataSet* Value);
  const std::string& KeyFields() const { return keyFields_; }
  void SetKeyFields(const std::string& Value);
  const std::string& LookupKeyFields() const { return lookupKeyFields_; }
  void SetLookupKeyFields(const std::string& Value);
  const std::string& LookupResultField() const { return lookupResultField_; }
  void SetLookupResultField(const std::string& Value);

 protected:
  friend class TDataSet;
  friend class TFields;
  friend class TObjectField;

  // Conversions each field class overrides for the types it accepts; the base raises the
  // access error naming the type.
  virtual std::string GetAsString();
  virtual void SetAsStringValue(const std::string& Value);
  virtual int32_t GetAsInteger();
  virtual void SetAsIntegerValue(int32_t Value);
  virtual int64_t GetAsLargeInt();
  virtual void SetAsLargeIntValue(int64_t Value);
  virtual double GetAsFloat();
  virtual void SetAsFloatValue(double Value);
  virtual Currency GetAsCurrency();
  virtual void SetAsCurrencyValue(Currency Value);
  virtual bool GetAsBoolean();
  virtual void SetAsBooleanValue(bool Value);
  virtual double GetAsDateTime();
  virtual void SetAsDateTimeValue(double Value);
  virtual Variant GetAsVariant();
  virtual void SetAsVariant(const Variant& Value);
  // Display (true) or edit text; the base gives AsString.
  virtual std::string GetText(bool DisplayText);
  // A text a person typed (SetText); the base reads it as SetAsStringValue does.
  virtual void SetTextValue(const std::string& Value);
  virtual int32_t DefaultDisplayWidth() const { return 10; }
  // Raises "Invalid field size" unless Value suits the type; the base wants 0.
  virtual void CheckTypeSize(int32_t Value) const;
  // Calls OnChange; datasets call it after the field's value changed.
  virtual void Change();
  void SetDataType(TFieldType Value) { dataType_ = Value; }
  void SetSizeUnchecked(int32_t Value) { size_ = Value; }
  // The field's dataset; raises "Field '%s' has no dataset" when it has none.
  TDataSet& RequireDataSet() const;
  // The value a text stands for, Parse being one of the runtime's TryStrTo... functions:
  // nothing for blank text; text that Parse refuses raises Pattern naming the text and the
  // field. Made for int32_t, int64_t, double and Currency.
  template <class T>
  std::optional<T> ValueOfText(const std::string& Text, bool (*Parse)(std::string_view, T&),
                               const char* Pattern) const;
  [[noreturn]] void AccessError(const char* TypeName) const;
  [[noreturn]] void ConvertError(const char* Pattern, const std::string& Text) const;
  // Asks the dataset for the lookup value and stores it (calculated-fields state).
  void CalcLookupValue();
  void CheckInactive() const;
  void PropertyChanged(bool Layout);
  // Tells the dataset whose field tree holds this field that a BLOB in it was written, so that
  // the next FreeFieldBuffers looks for written BLOBs.
  void NoteBlobWritten();
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // Takes the field out of its dataset's (or parent's) list; an open dataset closes, since
  // what it built on its fields may hold this one.
  void LeaveDataSet();

  TDataSet* dataset_ = nullptr;
  TObjectField* parentField_ = nullptr;
  std::string fieldName_;
  int32_t fieldNo_ = 0;
  TFieldType dataType_ = ftUnknown;
  TFieldKind fieldKind_ = fkData;
  int32_t size_ = 0;
  int32_t offset_ = 0;
  std::string displayLabel_;
  int32_t displayWidth_ = 0;
  std::string editMask_;
  TAlignment alignment_ = taLeftJustify;
  bool visible_ = true;
  bool readOnly_ = false;
  bool required_ = false;
  bool transliterate_ = true;
  std::string defaultExpression_;
  std::string origin_;
  TProviderFlags providerFlags_{pfInUpdate, pfInWhere};
  TDataSet* lookupDataset_ = nullptr;
  std::string keyFields_;
  std::string lookupKeyFields_;
  std::string lookupResultField_;
  // While Validate runs: the value being validated (nil: null).
  bool validating_ = false;
  const void* valueBuffer_ = nullptr;
};

// Makes a field of a given class (GetFieldClass hands these out).
using TFieldClass = TField* (*)(TComponent* AOwner);

template <class F>
TField* MakeField(TComponent* AOwner) {
  return new F(AOwner);
}

// The ordered fields of a dataset or of an object field. The list does not own the fields.
class TFields {
 public:
  explicit TFields(TDataSet* ADataSet) : dataset_(ADataSet) {}

  int32_t Count() const { return static_cast<int32_t>(list_.size()); }
  // A bad index raises "Field index out of range".
  TField* Fields(int32_t Index) const;
  TField* operator[](int32_t Index) const { return Fields(Index); }
  // The field of that name (ignoring case), nil when none.
  TField* FindField(const std::string& FieldName) const;
  // As FindField, raising "Field '%s' not found".
  TField* FieldByName(const std::string& FieldName) const;
  // The field with that column number, nil when none.
  TField* FieldByNumber(int32_t FieldNo) const;
  int32_t IndexOf(const TField* Field) const;
  TDataSet* DataSet() const { return dataset_; }

  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  friend class TField;
  friend class TDataSet;
  friend class TObjectField;
  void Add(TField* Field);
  void Remove(TField* Field);
  void Move(TField* Field, int32_t NewIndex);
  void Clear() { list_.clear(); }

  TDataSet* dataset_;
  std::vector<TField*> list_;
};
