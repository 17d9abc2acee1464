#include "sqlquery/params_as_fields.h"

#include "sqlquery/query_errors.h"

namespace sqlquery {

void TParamsAsFieldsItem::SetName(const std::string& Value) {
  const auto* collection = static_cast<const TParamsAsFields*>(Collection());
  if (collection != nullptr && collection->Find(Value) != nullptr) {
    throw EDataSetQueryError("ParamsAsFields: duplicate name");
  }
  name_ = Value;
}

void TParamsAsFieldsItem::Assign(TPersistent* Source) {
  // A copy takes the source's name as it is: a collection being copied item by item holds the
  // same unique names as its source.
  if (auto* item = dynamic_cast<TParamsAsFieldsItem*>(Source)) {
    name_ = item->Name();
    value_ = item->Value();
    return;
  }
  TCollectionItem::Assign(Source);
}

std::string TParamsAsFieldsItem::GetDisplayName() const {
  if (name_.empty() && value_.empty()) return TCollectionItem::GetDisplayName();
  return name_ + " - " + value_;
}

TParamsAsFields::TParamsAsFields(TPersistent* Owner)
    : TOwnedCollection(Owner, ItemClassOf<TParamsAsFieldsItem>()) {}

TParamsAsFieldsItem* TParamsAsFields::Find(const std::string& Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (Items(i)->Name() == Name) return Items(i);
  }
  return nullptr;
}

}  // namespace sqlquery
