// The query component's parameters that expressions see as fields: a collection of name and value
// texts, the names unique within it.
#pragma once

#include <string>

#include "platform/rtl/classes.h"

namespace sqlquery {

class TParamsAsFields;

// One parameter offered as a field. Not thread-safe, like its collection.
class TParamsAsFieldsItem : public TCollectionItem {
 public:
  const std::string& Name() const { return name_; }
  // Raises EDataSetQueryError "ParamsAsFields: duplicate name" when an item of the collection,
  // this one included, already carries `value` (compared exactly); the name is then unchanged.
  void SetName(const std::string& value);
  const std::string& Value() const { return value_; }
  void SetValue(const std::string& value) { value_ = value; }

  // Copies Name and Value from another item (the name without the uniqueness check); other
  // sources go to the runtime's assignment.
  void Assign(TPersistent* source) override;

 protected:
  // Name, " - " and Value; the runtime's default when both are empty.
  std::string GetDisplayName() const override;

 private:
  std::string name_;
  std::string value_;
};

// Owned by the query component (its owner); owns its items.
class TParamsAsFields : public TOwnedCollection {
 public:
  explicit TParamsAsFields(TPersistent* owner);

  TParamsAsFieldsItem* Add() { return static_cast<TParamsAsFieldsItem*>(TCollection::Add()); }
  TParamsAsFieldsItem* Items(int32_t index) const {
    return static_cast<TParamsAsFieldsItem*>(TCollection::Items(index));
  }
  // The first item whose Name equals `name` exactly, or nullptr.
  TParamsAsFieldsItem* Find(const std::string& name) const;
};

}  // namespace sqlquery
