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
  void SetName(const std::string& Value);
  const std::string& Value() const { return value_; }
  void SetValue(const std::string& Value) { value_ = Value; }

  // Copies Name and Value from another item (the name without the uniqueness check); other
  // sources go to the runtime's assignment.
  void Assign(TPersistent* Source) override;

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
  explicit TParamsAsFields(TPersistent* Owner);

  TParamsAsFieldsItem* Add() { return static_cast<TParamsAsFieldsItem*>(TCollection::Add()); }
  TParamsAsFieldsItem* Items(int32_t Index) const {
    return static_cast<TParamsAsFieldsItem*>(TCollection::Items(Index));
  }
  // The first item whose Name equals `name` exactly, or nullptr.
  TParamsAsFieldsItem* Find(const std::string& Name) const;
};

}  // namespace sqlquery
