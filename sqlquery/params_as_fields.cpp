#include "sqlquery/params_as_fields.h"

#include "sqlquery/query_errors.h"

namespace sqlquery {

void TParamsAsFieldsItem::SetName(const std::string& value) {
  const auto* collection = static_cast<const TParamsAsFields*>(Collection());
  if (collection != nullptr && collection->Find(value) != nullptr) {
    throw EDataSetQueryError("ParamsAsFields: duplicate name");
  }
  name_ = value;
}

void TParamsAsFieldsItem::Assign(TPersistent* source) {
  // A copy takes the source's name as it is: a collection being copied item by item holds the
  // same unique names as its source.
  if (auto* item = dynamic_cast<TParamsAsFieldsItem*>(source)) {
    name_ = item->Name();
    value_ = item->Value();
    return;
  }
  TCollectionItem::Assign(source);
}

std::string TParamsAsFieldsItem::GetDisplayName() const {
  if (name_.empty() && value_.empty()) return TCollectionItem::GetDisplayName();
  return name_ + " - " + value_;
}

TParamsAsFields::TParamsAsFields(TPersistent* owner)
    : TOwnedCollection(owner, ItemClassOf<TParamsAsFieldsItem>()) {}

TParamsAsFieldsItem* TParamsAsFields::Find(const std::string& name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (Items(i)->Name() == name) return Items(i);
  }
  return nullptr;
}

}  // namespace sqlquery
