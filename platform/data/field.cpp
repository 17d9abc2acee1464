#include "platform/data/field.h"

#include <algorithm>
#include <cstring>

#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/db_errors.h"
#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

TField::~TField() {
  Destroying();
  LeaveDataSet();
}

void TField::LeaveDataSet() {
  TDataSet* dataset = dataset_;
  if (parent_field_ != nullptr) {
    parent_field_->fields_.Remove(this);
    parent_field_ = nullptr;
  } else if (dataset_ != nullptr) {
    dataset_->RemoveField(this);
  }
  dataset_ = nullptr;
  if (dataset == nullptr || !dataset->Active() || (dataset->ComponentState() & csDestroying) != 0) {
    return;
  }
  // The links, the descendant's field lists and the calculated-fields layout of an open dataset
  // still count on the field: the dataset closes (the field is out of its list by now).
  try {
    dataset->Close();
  } catch (...) {
    HandleCurrentApplicationException();
  }
}

// --- Identity and layout ---

void TField::CheckInactive() const {
  if (dataset_ != nullptr) dataset_->CheckInactive();
}

void TField::SetDataSet(TDataSet* Value) {
  if (Value == dataset_ && parent_field_ == nullptr) return;
  CheckInactive();
  if (Value != nullptr) Value->CheckInactive();
  if (parent_field_ != nullptr) {
    parent_field_->fields_.Remove(this);
    parent_field_ = nullptr;
  } else if (dataset_ != nullptr) {
    dataset_->RemoveField(this);
  }
  dataset_ = Value;
  if (dataset_ != nullptr) dataset_->AddField(this);
}

void TField::SetParentField(TObjectField* Value) {
  if (Value == parent_field_) return;
  CheckInactive();
  if (parent_field_ != nullptr) {
    parent_field_->fields_.Remove(this);
  } else if (dataset_ != nullptr) {
    dataset_->RemoveField(this);
  }
  parent_field_ = Value;
  dataset_ = Value != nullptr ? Value->DataSet() : nullptr;
  if (Value != nullptr) Value->fields_.Add(this);
  // A written BLOB may come along into the new parent's tree.
  NoteBlobWritten();
}

void TField::SetRequired(bool Value) {
  required_ = Value;
  // The dataset checks its required fields again on the next post.
  if (Value && dataset_ != nullptr) dataset_->required_fields_ = true;
}

void TField::SetDefaultExpression(const std::string& Value) {
  default_expression_ = Value;
  if (!Value.empty() && dataset_ != nullptr) dataset_->default_expressions_ = true;
}

void TField::NoteBlobWritten() {
  // The dataset that walks this field is the one whose list holds the top of its tree.
  const TField* top = this;
  while (top->parent_field_ != nullptr) top = top->parent_field_;
  if (top->dataset_ != nullptr) top->dataset_->blobs_written_ = true;
}

void TField::SetFieldName(const std::string& Value) {
  CheckInactive();
  field_name_ = Value;
  PropertyChanged(true);
}

std::string TField::FullName() const {
  if (parent_field_ == nullptr) return field_name_;
  if (parent_field_->DataType() == ftArray) {
    TObjectField* above = parent_field_->ParentField();
    return above != nullptr ? above->FullName() + "." + field_name_ : field_name_;
  }
  return parent_field_->FullName() + "." + field_name_;
}

void TField::SetFieldKind(TFieldKind Value) {
  if (field_kind_ == Value) return;
  CheckInactive();
  field_kind_ = Value;
  PropertyChanged(true);
}

void TField::SetSize(int32_t Value) {
  CheckInactive();
  CheckTypeSize(Value);
  size_ = Value;
}

void TField::CheckTypeSize(int32_t Value) const {
  if (Value != 0) DatabaseError(SInvalidFieldSize);
}

int32_t TField::Index() const {
  if (parent_field_ != nullptr) return parent_field_->fields_.IndexOf(this);
  return dataset_ != nullptr ? dataset_->fields_.IndexOf(this) : -1;
}

void TField::SetIndex(int32_t Value) {
  TFields* list = parent_field_ != nullptr ? &parent_field_->fields_
                                           : (dataset_ != nullptr ? &dataset_->fields_ : nullptr);
  if (list == nullptr) return;
  Value = std::clamp(Value, 0, list->Count() - 1);
  if (Value == Index()) return;
  list->Move(this, Value);
  if (dataset_ != nullptr) dataset_->FieldListChanged();
}

// --- Presentation ---

std::string TField::DisplayName() const {
  return display_label_.empty() ? field_name_ : display_label_;
}

const std::string& TField::DisplayLabel() const {
  return display_label_.empty() ? field_name_ : display_label_;
}

void TField::SetDisplayLabel(const std::string& Value) {
  display_label_ = Value == field_name_ ? std::string() : Value;
  PropertyChanged(false);
}

int32_t TField::DisplayWidth() const {
  return display_width_ > 0 ? display_width_ : DefaultDisplayWidth();
}

void TField::SetDisplayWidth(int32_t Value) {
  display_width_ = Value;
  PropertyChanged(true);
}

std::string TField::DisplayText() {
  return GetText(true);
}

std::string TField::Text() {
  return GetText(false);
}

void TField::SetText(const std::string& Value) {
  SetAsStringValue(Value);
}

void TField::SetEditMask(const std::string& Value) {
  edit_mask_ = Value;
  PropertyChanged(false);
}

void TField::SetAlignment(TAlignment Value) {
  alignment_ = Value;
  PropertyChanged(false);
}

void TField::SetVisible(bool Value) {
  visible_ = Value;
  PropertyChanged(true);
}

void TField::PropertyChanged(bool Layout) {
  if (dataset_ == nullptr || !dataset_->Active()) return;
  dataset_->DataEvent(Layout ? deLayoutChange : deDataSetChange, 0);
}

bool TField::IsIndexField() const {
  return dataset_ != nullptr && field_kind_ == fkData &&
         dataset_->GetIsIndexField(const_cast<TField*>(this));
}

bool TField::CanModify() const {
  if (read_only_ || dataset_ == nullptr) return false;
  if (field_kind_ != fkData && field_kind_ != fkInternalCalc) return false;
  return dataset_->CanModify();
}

// --- Values ---

TDataSet& TField::RequireDataSet() const {
  if (dataset_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  return *dataset_;
}

bool TField::GetData(void* Buffer, bool NativeFormat) {
  TDataSet& dataset = RequireDataSet();
  if (validating_) {
    // OnValidate reads the value being validated, not the stored one.
    if (value_buffer_ == nullptr) return false;
    if (Buffer != nullptr) {
      if (NativeFormat || DataSize() == 0) {
        std::memcpy(Buffer, value_buffer_, static_cast<size_t>(DataSize()));
      } else {
        dataset.DataConvert(this, value_buffer_, Buffer, false);
      }
    }
    return true;
  }
  return dataset.GetFieldData(this, Buffer, NativeFormat);
}

void TField::SetData(const void* Buffer, bool NativeFormat) {
  RequireDataSet().SetFieldData(this, Buffer, NativeFormat);
}

void TField::Validate(const void* Buffer) {
  if (!OnValidate) return;
  // The handler may read the new value; a nested Validate keeps the outer one's state.
  const bool was_validating = validating_;
  const void* was_buffer = value_buffer_;
  validating_ = true;
  value_buffer_ = Buffer;
  try {
    OnValidate(this);
  } catch (...) {
    validating_ = was_validating;
    value_buffer_ = was_buffer;
    throw;
  }
  validating_ = was_validating;
  value_buffer_ = was_buffer;
}

bool TField::IsNull() {
  return !GetData(nullptr);
}

void TField::Clear() {
  SetData(nullptr);
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

Variant TField::OldValue() {
  return RequireDataSet().GetStateFieldValue(dsOldValue, this);
}

Variant TField::NewValue() {
  return RequireDataSet().GetStateFieldValue(dsNewValue, this);
}

void TField::SetNewValue(const Variant& V) {
  RequireDataSet().SetStateFieldValue(dsNewValue, this, V);
}

void TField::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    Clear();
    return;
  }
  if (auto* field = dynamic_cast<TField*>(Source)) {
    Variant v = field->AsVariant();
    if (VarIsNull(v) || VarIsEmpty(v)) {
      Clear();
    } else {
      SetValue(v);
    }
    return;
  }
  TComponent::Assign(Source);
}

// --- Conversions the base refuses ---

void TField::AccessError(const char* TypeName) const {
  DatabaseErrorFmt(SFieldAccessError, {DisplayName(), TypeName});
}

void TField::ConvertError(const char* Pattern, const std::string& Text) const {
  DatabaseErrorFmt(Pattern, {Text, DisplayName()});
}

template <class T>
std::optional<T> TField::ValueOfText(const std::string& Text, bool (*Parse)(std::string_view, T&),
                                     const char* Pattern) const {
  const std::string trimmed = Trim(Text);
  if (trimmed.empty()) return std::nullopt;
  T value{};
  if (!Parse(trimmed, value)) ConvertError(Pattern, Text);
  return value;
}

template std::optional<int32_t> TField::ValueOfText(const std::string&,
                                                    bool (*)(std::string_view, int32_t&),
                                                    const char*) const;
template std::optional<int64_t> TField::ValueOfText(const std::string&,
                                                    bool (*)(std::string_view, int64_t&),
                                                    const char*) const;
template std::optional<double> TField::ValueOfText(const std::string&,
                                                   bool (*)(std::string_view, double&),
                                                   const char*) const;
template std::optional<Currency> TField::ValueOfText(const std::string&,
                                                     bool (*)(std::string_view, Currency&),
                                                     const char*) const;

std::string TField::GetAsString() {
  AccessError("String");
}
void TField::SetAsStringValue(const std::string&) {
  AccessError("String");
}
int32_t TField::GetAsInteger() {
  AccessError("Integer");
}
void TField::SetAsIntegerValue(int32_t) {
  AccessError("Integer");
}
int64_t TField::GetAsLargeInt() {
  return GetAsInteger();
}
void TField::SetAsLargeIntValue(int64_t Value) {
  if (Value < INT32_MIN || Value > INT32_MAX) AccessError("LargeInt");
  SetAsIntegerValue(static_cast<int32_t>(Value));
}
double TField::GetAsFloat() {
  AccessError("Float");
}
void TField::SetAsFloatValue(double) {
  AccessError("Float");
}
Currency TField::GetAsCurrency() {
  return Currency::FromDouble(GetAsFloat());
}
void TField::SetAsCurrencyValue(Currency Value) {
  SetAsFloatValue(Value.ToDouble());
}
bool TField::GetAsBoolean() {
  AccessError("Boolean");
}
void TField::SetAsBooleanValue(bool) {
  AccessError("Boolean");
}
double TField::GetAsDateTime() {
  AccessError("DateTime");
}
void TField::SetAsDateTimeValue(double) {
  AccessError("DateTime");
}
Variant TField::GetAsVariant() {
  AccessError("Variant");
}
void TField::SetAsVariant(const Variant&) {
  AccessError("Variant");
}

std::string TField::GetText(bool DisplayText) {
  (void)DisplayText;
  return GetAsString();
}

// --- Lookup fields ---

void TField::SetLookupDataSet(TDataSet* Value) {
  if (Value == lookup_dataset_) return;
  CheckInactive();
  if (lookup_dataset_ != nullptr) RemoveFreeNotification(lookup_dataset_);
  lookup_dataset_ = Value;
  if (lookup_dataset_ != nullptr) FreeNotification(lookup_dataset_);
}

void TField::SetKeyFields(const std::string& Value) {
  CheckInactive();
  key_fields_ = Value;
}

void TField::SetLookupKeyFields(const std::string& Value) {
  CheckInactive();
  lookup_key_fields_ = Value;
}

void TField::SetLookupResultField(const std::string& Value) {
  CheckInactive();
  lookup_result_field_ = Value;
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == lookup_dataset_) lookup_dataset_ = nullptr;
}

void TField::CalcLookupValue() {
  if (lookup_dataset_ == nullptr || key_fields_.empty() || lookup_key_fields_.empty() ||
      lookup_result_field_.empty()) {
    DatabaseErrorFmt(SLookupInfoError, {DisplayName()});
  }
  if (!lookup_dataset_->Active()) {
    Clear();
    return;
  }
  Variant key = dataset_->FieldValues(key_fields_);
  Variant value = lookup_dataset_->Lookup(lookup_key_fields_, key, lookup_result_field_);
  if (VarIsNull(value) || VarIsEmpty(value)) {
    Clear();
  } else {
    SetValue(value);
  }
}

// --- TFields ---

TField* TFields::Fields(int32_t Index) const {
  if (Index < 0 || Index >= Count()) DatabaseError(SFieldIndexError, dataset_);
  return list_[static_cast<size_t>(Index)];
}

TField* TFields::FindField(const std::string& FieldName) const {
  for (TField* field : list_) {
    if (AnsiCompareText(field->FieldName(), FieldName) == 0) return field;
  }
  return nullptr;
}

TField* TFields::FieldByName(const std::string& FieldName) const {
  TField* field = FindField(FieldName);
  if (field == nullptr) DatabaseErrorFmt(SFieldNotFound, {FieldName}, dataset_);
  return field;
}

TField* TFields::FieldByNumber(int32_t FieldNo) const {
  for (TField* field : list_) {
    if (field->FieldNo() == FieldNo) return field;
  }
  return nullptr;
}

int32_t TFields::IndexOf(const TField* Field) const {
  auto it = std::find(list_.begin(), list_.end(), Field);
  return it == list_.end() ? -1 : static_cast<int32_t>(it - list_.begin());
}

void TFields::Add(TField* Field) {
  list_.push_back(Field);
}

void TFields::Remove(TField* Field) {
  list_.erase(std::remove(list_.begin(), list_.end(), Field), list_.end());
}

void TFields::Move(TField* Field, int32_t NewIndex) {
  Remove(Field);
  list_.insert(list_.begin() + NewIndex, Field);
}
