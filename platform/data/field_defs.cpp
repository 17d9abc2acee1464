/*
 * Keeps a dataset's column definitions and turns them into field objects. Setters that alter a
 * definition call Changed, and the collection's Update passes the change on to the dataset's
 * DefChanged. Definitions nest: an object or array definition holds its own child collection, and
 * both CreateField and Assign walk that tree recursively. The definitions are filled from the
 * dataset by TFieldDefs::Update, which does its work only while they are marked out of date.
 */
#include "platform/data/field_defs.h"

#include "platform/data/collection_update.h"
#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/db_errors.h"
#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"

// The comparison is exact, so a change of letter case alone is stored and reported, although
// lookups ignore case.
void TNamedItem::SetName(const std::string& Value) {
  if (name_ == Value) return;
  name_ = Value;
  Changed(false);
}

TDefCollection::TDefCollection(TDataSet* ADataSet, TPersistent* AOwner,
                               TCollectionItemClass ItemClass, std::string ItemKind)
    : TOwnedCollection(AOwner, std::move(ItemClass)),
      dataset_(ADataSet),
      itemKind_(std::move(ItemKind)) {}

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

// Item is ignored because the dataset is told only which collection changed. A dataset already
// being destroyed is not called.
void TDefCollection::Update(TCollectionItem* Item) {
  (void)Item;
  if (dataset_ != nullptr && (dataset_->ComponentState() & csDestroying) == 0) {
    dataset_->DefChanged(this);
  }
}

// Child definitions are owned by their parent definition, not by the dataset, so they stay unnamed
// here. The number comes from the item's ID, not its position: ID 4 gives "Table1FieldDef5".
void TDefCollection::SetItemName(TCollectionItem* Item) {
  auto* item = static_cast<TNamedItem*>(Item);
  if (dataset_ == nullptr || Owner() != dataset_ || !item->Name().empty()) return;
  item->SetName(dataset_->Name() + itemKind_ + IntToStr(item->ID() + 1));
}

// --- TFieldDef ---

TFieldDef::TFieldDef() = default;
TFieldDef::~TFieldDef() = default;

namespace {

int32_t DefaultDefSize(TFieldType Type) {
  switch (Type) {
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

// Resets size and precision even when the type stays the same, so call this before SetSize and
// SetPrecision.
void TFieldDef::SetDataType(TFieldType Value) {
  dataType_ = Value;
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

// Edits a copy of the set so that SetAttributes can compare old with new and report only a real
// change.
void TFieldDef::SetRequired(bool Value) {
  TFieldAttributes a = attributes_;
  if (Value) {
    a.Include(faRequired);
  } else {
    a.Exclude(faRequired);
  }
  SetAttributes(a);
}

// Zero or less counts as no number given. The fallback follows the item's position, so it shifts
// when siblings are moved or removed.
int32_t TFieldDef::FieldNo() const {
  return fieldNo_ > 0 ? fieldNo_ : Index() + 1;
}

void TFieldDef::SetInternalCalcField(bool Value) {
  if (internalCalcField_ == Value) return;
  internalCalcField_ = Value;
  Changed(false);
}

// The child collection is created on first use and takes its dataset from the collection this
// definition is in at that moment, or nil when it is in none.
TFieldDefs& TFieldDef::ChildDefs() {
  if (!childDefs_) {
    auto* parent = static_cast<TFieldDefs*>(Collection());
    childDefs_ =
        std::make_unique<TFieldDefs>(parent != nullptr ? parent->DataSet() : nullptr, this);
  }
  return *childDefs_;
}

int32_t TFieldDef::ChildCount() const {
  return childDefs_ ? childDefs_->Count() : 0;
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
      dataset != nullptr ? dataset->GetFieldClass(dataType_) : DefaultFieldClass(dataType_);
  std::string name = FieldName.empty() ? Name() : FieldName;
  if (make == nullptr) DatabaseErrorFmt(SUnknownFieldType, {name});
  // The field starts without an owner, and the smart pointer frees it if one of the following
  // setters raises, for instance on a size the type refuses.
  std::unique_ptr<TField> field(make(nullptr));
  field->SetFieldName(name);
  field->SetSize(size_);
  field->SetRequired(Required());
  field->SetReadOnly(attributes_.Contains(faReadonly));
  if (internalCalcField_) field->SetFieldKind(fkInternalCalc);
  if (auto* f = dynamic_cast<TBCDField*>(field.get())) f->SetPrecision(precision_);
  // A float field keeps its own precision when the definition gives none, whereas a BCD field
  // above takes even 0.
  if (auto* f = dynamic_cast<TFloatField*>(field.get()); f != nullptr && precision_ > 0) {
    f->SetPrecision(precision_);
  }
  // A nested field joins its parent's list instead of the dataset's.
  if (ParentField != nullptr) {
    field->SetParentField(static_cast<TObjectField*>(ParentField));
  } else if (dataset != nullptr) {
    field->SetDataSet(dataset);
  }
  // From here the Owner is responsible for the field; without an Owner, the caller must free it.
  TField* result = field.release();
  if (Owner != nullptr) Owner->InsertComponent(result);
  if (auto* object = dynamic_cast<TObjectField*>(result); object != nullptr && childDefs_) {
    // An array repeats its first child definition once per element: size 3 and name "Phones" make
    // "Phones[0]" to "Phones[2]". Other object types make one field per child, under the child's
    // own name.
    if (dataType_ == ftArray && childDefs_->Count() > 0) {
      TFieldDef* element = childDefs_->Items(0);
      for (int32_t i = 0; i < size_; ++i) {
        element->CreateField(Owner, object, name + "[" + IntToStr(i) + "]");
      }
    } else {
      for (int32_t i = 0; i < childDefs_->Count(); ++i) {
        childDefs_->Items(i)->CreateField(Owner, object);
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
  // Members are copied directly because SetDataType would reset the size and precision. An unset
  // number is copied as 0, so the copy is numbered by its own position.
  auto copy = [&] {
    SetName(src->Name());
    dataType_ = src->dataType_;
    size_ = src->size_;
    precision_ = src->precision_;
    attributes_ = src->attributes_;
    fieldNo_ = src->fieldNo_;
    internalCalcField_ = src->internalCalcField_;
    if (src->HasChildDefs()) {
      ChildDefs().Assign(src->childDefs_.get());
    } else if (childDefs_) {
      // Drops children left from the earlier content when the source has none.
      childDefs_->Clear();
    }
    Changed(false);
  };
  WithinItemUpdate(*this, copy);
}

// --- TFieldDefs ---

TFieldDefs::TFieldDefs(TDataSet* ADataSet, TFieldDef* AParent)
    : TDefCollection(ADataSet, AParent != nullptr ? static_cast<TPersistent*>(AParent) : ADataSet,
                     ItemClassOf<TFieldDef>(), "FieldDef"),
      parentDef_(AParent) {}

TFieldDef* TFieldDefs::Items(int32_t Index) const {
  return static_cast<TFieldDef*>(TCollection::Items(Index));
}

TFieldDef* TFieldDefs::AddFieldDef() {
  return static_cast<TFieldDef*>(TCollection::Add());
}

TFieldDef* TFieldDefs::Add(const std::string& Name, TFieldType DataType, int32_t Size,
                           bool Required) {
  // Both checks run before an item is created, so a refused call leaves the collection as it was.
  // Names differing only in case count as duplicates.
  if (Name.empty()) DatabaseError(SFieldNameMissing, DataSet());
  if (IndexOf(Name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {Name}, DataSet());
  return AddFilledItem<TFieldDef>(*this, [&](TFieldDef* Def) {
    Def->SetName(Name);
    // The type must precede the size, which it overwrites. The Size argument then stands even when
    // it is 0, so a string added without a size gets 0, not 20.
    Def->SetDataType(DataType);
    Def->SetSize(Size);
    Def->SetRequired(Required);
  });
}

// Unlike the base version it hides, this raises instead of returning nil; use IndexOf to test
// whether a name exists.
TFieldDef* TFieldDefs::Find(const std::string& Name) const {
  auto* def = static_cast<TFieldDef*>(TDefCollection::Find(Name));
  if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {Name}, DataSet());
  return def;
}

// Child collections are skipped, since only the top one is filled from the dataset. The mark is
// set last, so if InitFieldDefs raises, the next call tries again.
void TFieldDefs::Update() {
  if (Updated() || DataSet() == nullptr || parentDef_ != nullptr) return;
  DataSet()->InitFieldDefs();
  SetUpdated(true);
}

// Replaces the whole content. Each item's Assign comes back here for its children, so the full
// tree is copied.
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
