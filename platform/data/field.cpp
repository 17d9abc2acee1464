/*
 * Gives fields their place in a dataset, their presentation properties and their access to values.
 * A field is listed either by its dataset or by a parent object field, and the setters for name,
 * kind, size and lookup keys call CheckInactive before changing anything. Reads go through GetData
 * and writes through SetData to the dataset, except that during OnValidate reads come from the
 * value being validated. Many typed accessors here just raise an access error, leaving the
 * conversion to field classes that support it. TFields, at the end, is the ordered list of fields.
 */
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
  // Kept in a local because dataset_ is cleared before the dataset may have to close.
  TDataSet* dataset = dataset_;
  if (parentField_ != nullptr) {
    parentField_->fields_.Remove(this);
    parentField_ = nullptr;
  } else if (dataset_ != nullptr) {
    dataset_->RemoveField(this);
  }
  dataset_ = nullptr;
  // A dataset that is itself being destroyed is not closed from here.
  if (dataset == nullptr || !dataset->Active() || (dataset->ComponentState() & csDestroying) != 0) {
    return;
  }
  // The links, the descendant's field lists and the calculated-fields layout of an open dataset
  // still count on the field: the dataset closes (the field is out of its list by now).
  try {
    dataset->Close();
  } catch (...) {
    // The destructor calls this method, and an exception leaving a destructor would end the
    // program, so a failing Close is reported and goes no further.
    HandleCurrentApplicationException();
  }
}

// --- Identity and layout ---

void TField::CheckInactive() const {
  if (dataset_ != nullptr) dataset_->CheckInactive();
}

void TField::SetDataSet(TDataSet* Value) {
  // A nested field given its own dataset goes on: it leaves its parent and moves to the dataset's
  // top-level list.
  if (Value == dataset_ && parentField_ == nullptr) return;
  // Both datasets are checked before the field leaves its list, so a refusal by either leaves it
  // where it was.
  CheckInactive();
  if (Value != nullptr) Value->CheckInactive();
  if (parentField_ != nullptr) {
    parentField_->fields_.Remove(this);
    parentField_ = nullptr;
  } else if (dataset_ != nullptr) {
    dataset_->RemoveField(this);
  }
  dataset_ = Value;
  if (dataset_ != nullptr) dataset_->AddField(this);
}

void TField::SetParentField(TObjectField* Value) {
  if (Value == parentField_) return;
  CheckInactive();
  if (parentField_ != nullptr) {
    parentField_->fields_.Remove(this);
  } else if (dataset_ != nullptr) {
    dataset_->RemoveField(this);
  }
  parentField_ = Value;
  // A nested field takes its parent's dataset. With a null parent it ends up with no dataset; it
  // does not return to the top-level list.
  dataset_ = Value != nullptr ? Value->DataSet() : nullptr;
  if (Value != nullptr) Value->fields_.Add(this);
  // A written BLOB may come along into the new parent's tree.
  NoteBlobWritten();
}

// Setting the property to false leaves the dataset's flag raised, as other fields may still be
// required.
void TField::SetRequired(bool Value) {
  required_ = Value;
  // The dataset checks its required fields again on the next post.
  if (Value && dataset_ != nullptr) dataset_->requiredFields_ = true;
}

void TField::SetDefaultExpression(const std::string& Value) {
  defaultExpression_ = Value;
  if (!Value.empty() && dataset_ != nullptr) dataset_->defaultExpressions_ = true;
}

void TField::NoteBlobWritten() {
  // The dataset that walks this field is the one whose list holds the top of its tree.
  const TField* top = this;
  while (top->parentField_ != nullptr) top = top->parentField_;
  if (top->dataset_ != nullptr) top->dataset_->blobsWritten_ = true;
}

void TField::SetFieldName(const std::string& Value) {
  CheckInactive();
  fieldName_ = Value;
  PropertyChanged(true);
}

// Joins the names from the top of the tree down. An array's own name is left out for its elements:
// element E of array A inside object O is "O.E", and just "E" when A is at the top.
std::string TField::FullName() const {
  if (parentField_ == nullptr) return fieldName_;
  if (parentField_->DataType() == ftArray) {
    TObjectField* above = parentField_->ParentField();
    return above != nullptr ? above->FullName() + "." + fieldName_ : fieldName_;
  }
  return parentField_->FullName() + "." + fieldName_;
}

void TField::SetFieldKind(TFieldKind Value) {
  if (fieldKind_ == Value) return;
  CheckInactive();
  fieldKind_ = Value;
  PropertyChanged(true);
}

void TField::SetSize(int32_t Value) {
  CheckInactive();
  // Raises before size_ is stored, so a refused size leaves the old one.
  CheckTypeSize(Value);
  size_ = Value;
}

// The base accepts only 0, meaning the type has no size to set.
void TField::CheckTypeSize(int32_t Value) const {
  if (Value != 0) DatabaseError(SInvalidFieldSize);
}

int32_t TField::Index() const {
  if (parentField_ != nullptr) return parentField_->fields_.IndexOf(this);
  return dataset_ != nullptr ? dataset_->fields_.IndexOf(this) : -1;
}

void TField::SetIndex(int32_t Value) {
  TFields* list = parentField_ != nullptr ? &parentField_->fields_
                                          : (dataset_ != nullptr ? &dataset_->fields_ : nullptr);
  if (list == nullptr) return;
  // Positions out of range go to the nearest end: in a list of 3, -5 becomes 0 and 9 becomes 2.
  // The field is itself in the list, so the upper bound is at least 0.
  Value = std::clamp(Value, 0, list->Count() - 1);
  if (Value == Index()) return;
  list->Move(this, Value);
  if (dataset_ != nullptr) dataset_->FieldListChanged();
}

// --- Presentation ---

std::string TField::DisplayName() const {
  return displayLabel_.empty() ? fieldName_ : displayLabel_;
}

const std::string& TField::DisplayLabel() const {
  return displayLabel_.empty() ? fieldName_ : displayLabel_;
}

void TField::SetDisplayLabel(const std::string& Value) {
  // A label equal to the field name is stored as empty, so the label follows a later change of the
  // name.
  displayLabel_ = Value == fieldName_ ? std::string() : Value;
  PropertyChanged(false);
}

int32_t TField::DisplayWidth() const {
  // Zero or a negative width means "not set" and gives the type's default.
  return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth();
}

void TField::SetDisplayWidth(int32_t Value) {
  displayWidth_ = Value;
  PropertyChanged(true);
}

std::string TField::DisplayText() {
  return GetText(true);
}

std::string TField::Text() {
  return GetText(false);
}

void TField::SetText(const std::string& Value) {
  SetTextValue(Value);
}

void TField::SetTextValue(const std::string& Value) {
  SetAsStringValue(Value);
}

void TField::SetEditMask(const std::string& Value) {
  editMask_ = Value;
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

// Layout tells listeners to lay out again; without it they hear of a data change only. A closed
// dataset sends nothing.
void TField::PropertyChanged(bool Layout) {
  if (dataset_ == nullptr || !dataset_->Active()) return;
  dataset_->DataEvent(Layout ? deLayoutChange : deDataSetChange, 0);
}

bool TField::IsIndexField() const {
  return dataset_ != nullptr && fieldKind_ == fkData &&
         dataset_->GetIsIndexField(const_cast<TField*>(this));
}

// Calculated, lookup and aggregate fields are refused here; for the two remaining kinds the
// dataset has the last word.
bool TField::CanModify() const {
  if (readOnly_ || dataset_ == nullptr) return false;
  if (fieldKind_ != fkData && fieldKind_ != fkInternalCalc) return false;
  return dataset_->CanModify();
}

// --- Values ---

TDataSet& TField::RequireDataSet() const {
  if (dataset_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  return *dataset_;
}

// Returns false for a null value. Buffer may be null when the caller wants to know only whether
// there is a value, as IsNull does.
bool TField::GetData(void* Buffer, bool NativeFormat) {
  TDataSet& dataset = RequireDataSet();
  if (validating_) {
    // OnValidate reads the value being validated, not the stored one.
    if (valueBuffer_ == nullptr) return false;
    if (Buffer != nullptr) {
      if (NativeFormat || DataSize() == 0) {
        std::memcpy(Buffer, valueBuffer_, static_cast<size_t>(DataSize()));
      } else {
        dataset.DataConvert(this, valueBuffer_, Buffer, false);
      }
    }
    return true;
  }
  return dataset.GetFieldData(this, Buffer, NativeFormat);
}

void TField::SetData(const void* Buffer, bool NativeFormat) {
  RequireDataSet().SetFieldData(this, Buffer, NativeFormat);
}

// Buffer holds the new value, or is null when the new value is null; GetData then reports null to
// the handler.
void TField::Validate(const void* Buffer) {
  if (!OnValidate) return;
  // The handler may read the new value; a nested Validate keeps the outer one's state.
  const bool wasValidating = validating_;
  const void* wasBuffer = valueBuffer_;
  validating_ = true;
  valueBuffer_ = Buffer;
  try {
    // An exception from the handler passes on to the caller, which is how a handler refuses a
    // value.
    OnValidate(this);
  } catch (...) {
    // Without this, later reads would still go to valueBuffer_ instead of the dataset, even after
    // that buffer is gone.
    validating_ = wasValidating;
    valueBuffer_ = wasBuffer;
    throw;
  }
  validating_ = wasValidating;
  valueBuffer_ = wasBuffer;
}

bool TField::IsNull() {
  return !GetData(nullptr);
}

// A null buffer stands for the null value, the counterpart of the test in IsNull.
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
    // Null and Empty sources clear the field, so SetValue gets only real values.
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
  // Throws, which is why the getters below that call it have no return statement.
  DatabaseErrorFmt(SFieldAccessError, {DisplayName(), TypeName});
}

void TField::ConvertError(const char* Pattern, const std::string& Text) const {
  DatabaseErrorFmt(Pattern, {Text, DisplayName()});
}

// Blank text gives nullopt, so the caller can tell "no value" from a parsed 0. Parse sees the
// trimmed text, while the error message quotes the text as it was given.
template <class T>
std::optional<T> TField::ValueOfText(const std::string& Text, bool (*Parse)(std::string_view, T&),
                                     const char* Pattern) const {
  const std::string trimmed = Trim(Text);
  if (trimmed.empty()) return std::nullopt;
  T value{};
  if (!Parse(trimmed, value)) ConvertError(Pattern, Text);
  return value;
}

// The template's body is in this source file, so other sources can link only to the types
// instantiated here. A field class with a new value type needs another such line.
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
// Falls back on the 32-bit getter, so a field class that supplies GetAsInteger can be read as a
// 64-bit value too.
int64_t TField::GetAsLargeInt() {
  return GetAsInteger();
}
void TField::SetAsLargeIntValue(int64_t Value) {
  // The value must fit the 32-bit setter: 2147483647 passes, 2147483648 raises instead of being
  // cut.
  if (Value < INT32_MIN || Value > INT32_MAX) AccessError("LargeInt");
  SetAsIntegerValue(static_cast<int32_t>(Value));
}
double TField::GetAsFloat() {
  AccessError("Float");
}
void TField::SetAsFloatValue(double) {
  AccessError("Float");
}
// Currency goes through the float accessors, so a class that supports only floats handles it,
// within the precision of a double.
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

// The base shows the same text for display and for editing; TDateTimeField is one class that tells
// them apart.
std::string TField::GetText(bool DisplayText) {
  (void)DisplayText;
  return GetAsString();
}

// --- Lookup fields ---

void TField::SetLookupDataSet(TDataSet* Value) {
  if (Value == lookupDataset_) return;
  CheckInactive();
  if (lookupDataset_ != nullptr) RemoveFreeNotification(lookupDataset_);
  lookupDataset_ = Value;
  // Asks to be told when the lookup dataset is freed; Notification then clears the pointer, which
  // would otherwise dangle.
  if (lookupDataset_ != nullptr) FreeNotification(lookupDataset_);
}

void TField::SetKeyFields(const std::string& Value) {
  CheckInactive();
  keyFields_ = Value;
}

void TField::SetLookupKeyFields(const std::string& Value) {
  CheckInactive();
  lookupKeyFields_ = Value;
}

void TField::SetLookupResultField(const std::string& Value) {
  CheckInactive();
  lookupResultField_ = Value;
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == lookupDataset_) lookupDataset_ = nullptr;
}

// Fills a lookup field from the current record: reads the key from this field's dataset, finds it
// in the lookup dataset and stores the result field's value.
void TField::CalcLookupValue() {
  if (lookupDataset_ == nullptr || keyFields_.empty() || lookupKeyFields_.empty() ||
      lookupResultField_.empty()) {
    DatabaseErrorFmt(SLookupInfoError, {DisplayName()});
  }
  // A closed lookup dataset is not an error; the field is simply null until it opens and the value
  // is calculated again.
  if (!lookupDataset_->Active()) {
    Clear();
    return;
  }
  Variant key = dataset_->FieldValues(keyFields_);
  Variant value = lookupDataset_->Lookup(lookupKeyFields_, key, lookupResultField_);
  // Lookup returns Null when no record matches, so a missing key and a null result both clear the
  // field.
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

// Ignores case and returns the first match, or null when there is none; FieldByName raises
// instead.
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

// Does not look for duplicates; the field's setters remove it from its old list before adding it
// to a new one.
void TFields::Add(TField* Field) {
  list_.push_back(Field);
}

void TFields::Remove(TField* Field) {
  // A field that is not in the list leaves it unchanged.
  list_.erase(std::remove(list_.begin(), list_.end(), Field), list_.end());
}

// NewIndex counts after the field is taken out, so it is the final position: moving A to 2 in A,
// B, C gives B, C, A. It must lie between 0 and Count() - 1, which SetIndex ensures.
void TFields::Move(TField* Field, int32_t NewIndex) {
  Remove(Field);
  list_.insert(list_.begin() + NewIndex, Field);
}
