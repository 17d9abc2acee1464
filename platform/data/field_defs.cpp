#include "platform/data/field_defs.h"

#include "platform/data/collection_update.h"
#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/db_errors.h"
#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"

void TNamedItem::SetName(const std::string& Value) {
  if (name_ == Value) return;
  name_ = Value;
  Changed(false);
}

TDefCollection::TDefCollection(TDataSet* ADataSet, TPersistent* AOwner,
                               TCollectionItemClass ItemClass, std::string ItemKind)
    : TOwnedCollection(AOwner, std::move(ItemClass)),
      dataset_(ADataSet),
      item_kind_(std::move(ItemKind)) {}

TNamedItem* TDefCollection::Find(const std::string& AName) const {
  int32_t i = IndexOf(AName);
  return i < 0 ? nullptr : static_cast<TNamedItem*>(Items(i));
}

int32_t TDefCollection::IndexOf(const std::string& AName) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (AnsiCompareText(static_cast<TNamedItem*>(Items(i))->Name(), AName) == 0) return i;
  }
  return -1;
}

void TDefCollection::GetItemNames(std::vector<std::string>& List) const {
  for (int32_t i = 0; i < Count(); ++i) List.push_back(static_cast<TNamedItem*>(Items(i))->Name());
}

void TDefCollection::Update(TCollectionItem* Item) {
  (void)Item;
  if (dataset_ != nullptr && (dataset_->ComponentState() & csDestroying) == 0) {
    dataset_->DefChanged(this);
  }
}

void TDefCollection::SetItemName(TCollectionItem* Item) {
  auto* item = static_cast<TNamedItem*>(Item);
  if (dataset_ == nullptr || Owner() != dataset_ || !item->Name().empty()) return;
  item->SetName(dataset_->Name() + item_kind_ + IntToStr(item->ID() + 1));
}

// --- TFieldDef ---

TFieldDef::TFieldDef() = default;
TFieldDef::~TFieldDef() = default;

namespace {

int32_t DefaultDefSize(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return 20;
    case ftBytes:
    case ftVarBytes:
      return 16;
    case ftBCD:
      return 4;
    case ftArray:
      return 10;
    case ftGuid:
      return 38;
    default:
      return 0;
  }
}

}  // namespace

void TFieldDef::SetDataType(TFieldType Value) {
  data_type_ = Value;
  precision_ = 0;
  size_ = DefaultDefSize(Value);
  Changed(false);
}

void TFieldDef::SetSize(int32_t Value) {
  if (size_ == Value) return;
  size_ = Value;
  Changed(false);
}

void TFieldDef::SetPrecision(int32_t Value) {
  if (precision_ == Value) return;
  precision_ = Value;
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes Value) {
  if (attributes_ == Value) return;
  attributes_ = Value;
  Changed(false);
}

void TFieldDef::SetRequired(bool Value) {
  TFieldAttributes a = attributes_;
  if (Value) {
    a.Include(faRequired);
  } else {
    a.Exclude(faRequired);
  }
  SetAttributes(a);
}

int32_t TFieldDef::FieldNo() const {
  return field_no_ > 0 ? field_no_ : Index() + 1;
}

void TFieldDef::SetInternalCalcField(bool Value) {
  if (internal_calc_field_ == Value) return;
  internal_calc_field_ = Value;
  Changed(false);
}

TFieldDefs& TFieldDef::ChildDefs() {
  if (!child_defs_) {
    auto* parent = static_cast<TFieldDefs*>(Collection());
    child_defs_ =
        std::make_unique<TFieldDefs>(parent != nullptr ? parent->DataSet() : nullptr, this);
  }
  return *child_defs_;
}

int32_t TFieldDef::ChildCount() const {
  return child_defs_ ? child_defs_->Count() : 0;
}

TFieldDef* TFieldDef::ParentDef() const {
  auto* defs = static_cast<TFieldDefs*>(Collection());
  return defs != nullptr ? defs->ParentDef() : nullptr;
}

TField* TFieldDef::CreateField(TComponent* Owner, TField* ParentField,
                               const std::string& FieldName) {
  auto* defs = static_cast<TFieldDefs*>(Collection());
  TDataSet* dataset = defs != nullptr ? defs->DataSet() : nullptr;
  TFieldClass make =
      dataset != nullptr ? dataset->GetFieldClass(data_type_) : DefaultFieldClass(data_type_);
  std::string name = FieldName.empty() ? Name() : FieldName;
  if (make == nullptr) DatabaseErrorFmt(SUnknownFieldType, {name});
  std::unique_ptr<TField> field(make(nullptr));
  field->SetFieldName(name);
  field->SetSize(size_);
  field->SetRequired(Required());
  field->SetReadOnly(attributes_.Contains(faReadonly));
  if (internal_calc_field_) field->SetFieldKind(fkInternalCalc);
  if (auto* f = dynamic_cast<TBCDField*>(field.get())) f->SetPrecision(precision_);
  if (auto* f = dynamic_cast<TFloatField*>(field.get()); f != nullptr && precision_ > 0) {
    f->SetPrecision(precision_);
  }
  if (ParentField != nullptr) {
    field->SetParentField(static_cast<TObjectField*>(ParentField));
  } else if (dataset != nullptr) {
    field->SetDataSet(dataset);
  }
  TField* result = field.release();
  if (Owner != nullptr) Owner->InsertComponent(result);
  if (auto* object = dynamic_cast<TObjectField*>(result); object != nullptr && child_defs_) {
    if (data_type_ == ftArray && child_defs_->Count() > 0) {
      TFieldDef* element = child_defs_->Items(0);
      for (int32_t i = 0; i < size_; ++i) {
        element->CreateField(Owner, object, name + "[" + IntToStr(i) + "]");
      }
    } else {
      for (int32_t i = 0; i < child_defs_->Count(); ++i) {
        child_defs_->Items(i)->CreateField(Owner, object);
      }
    }
  }
  return result;
}

void TFieldDef::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TFieldDef*>(Source);
  if (src == nullptr) {
    TNamedItem::Assign(Source);
    return;
  }
  auto copy = [&] {
    SetName(src->Name());
    data_type_ = src->data_type_;
    size_ = src->size_;
    precision_ = src->precision_;
    attributes_ = src->attributes_;
    field_no_ = src->field_no_;
    internal_calc_field_ = src->internal_calc_field_;
    if (src->HasChildDefs()) {
      ChildDefs().Assign(src->child_defs_.get());
    } else if (child_defs_) {
      child_defs_->Clear();
    }
    Changed(false);
  };
  WithinItemUpdate(*this, copy);
}

// --- TFieldDefs ---

TFieldDefs::TFieldDefs(TDataSet* ADataSet, TFieldDef* AParent)
    : TDefCollection(ADataSet, AParent != nullptr ? static_cast<TPersistent*>(AParent) : ADataSet,
                     ItemClassOf<TFieldDef>(), "FieldDef"),
      parent_def_(AParent) {}

TFieldDef* TFieldDefs::Items(int32_t Index) const {
  return static_cast<TFieldDef*>(TCollection::Items(Index));
}

TFieldDef* TFieldDefs::AddFieldDef() {
  return static_cast<TFieldDef*>(TCollection::Add());
}

TFieldDef* TFieldDefs::Add(const std::string& Name, TFieldType DataType, int32_t Size,
                           bool Required) {
  if (Name.empty()) DatabaseError(SFieldNameMissing, DataSet());
  if (IndexOf(Name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {Name}, DataSet());
  return AddFilledItem<TFieldDef>(*this, [&](TFieldDef* def) {
    def->SetName(Name);
    def->SetDataType(DataType);
    def->SetSize(Size);
    def->SetRequired(Required);
  });
}

TFieldDef* TFieldDefs::Find(const std::string& Name) const {
  auto* def = static_cast<TFieldDef*>(TDefCollection::Find(Name));
  if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {Name}, DataSet());
  return def;
}

void TFieldDefs::Update() {
  if (Updated() || DataSet() == nullptr || parent_def_ != nullptr) return;
  DataSet()->InitFieldDefs();
  SetUpdated(true);
}

void TFieldDefs::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TFieldDefs*>(Source);
  if (src == nullptr) {
    TDefCollection::Assign(Source);
    return;
  }
  WithinUpdate(*this, [&] {
    Clear();
    for (int32_t i = 0; i < src->Count(); ++i) AddFieldDef()->Assign(src->Items(i));
  });
}
