// Definitions of a dataset's columns: TNamedItem (an item with a name), TDefCollection (a
// collection of named definitions that tells its dataset when it changes and names unnamed
// items), TFieldDef and TFieldDefs.
//
// The collections belong to their dataset; items belong to their collection (an object
// definition's ChildDefs belong to it). Not thread-safe. Misuse raises EDatabaseError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"

class TDataSet;
class TField;
class TFieldDefs;

// The ";"-separated names of a field list, trimmed, empty entries skipped.
std::vector<std::string> SplitFieldNames(const std::string& Names);

// A collection item with a Name.
class TNamedItem : public TCollectionItem {
 public:
  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& Value);

 protected:
  std::string GetDisplayName() const override { return name_; }

 private:
  std::string name_;
};

// A collection of named definitions of one dataset. Every change outside an update bracket
// reaches the dataset's DefChanged; an item that joins without a name gets the dataset's name,
// the item kind and a number ("Table1FieldDef1") when the owner is the dataset.
class TDefCollection : public TOwnedCollection {
 public:
  TDefCollection(TDataSet* ADataSet, TPersistent* AOwner, TCollectionItemClass ItemClass,
                 std::string ItemKind);

  TDataSet* DataSet() const { return dataset_; }
  // Whether the definitions reflect the dataset's source (see TFieldDefs::Update).
  bool Updated() const { return updated_; }
  void SetUpdated(bool Value) { updated_ = Value; }
  // The item of that name (ignoring case), nil when none.
  TNamedItem* Find(const std::string& AName) const;
  int32_t IndexOf(const std::string& AName) const;
  void GetItemNames(std::vector<std::string>& List) const;

 protected:
  void Update(TCollectionItem* Item) override;
  void SetItemName(TCollectionItem* Item) override;

 private:
  TDataSet* dataset_;
  std::string itemKind_;
  bool updated_ = false;
};

// One column: its name, type, size (string and byte lengths, BCD decimals, array element
// count), precision, attributes and number. An ADT or array definition holds its children
// in ChildDefs.
class TFieldDef : public TNamedItem {
 public:
  TFieldDef();
  ~TFieldDef() override;

  TFieldType DataType() const { return dataType_; }
  // Stores the type and gives Size the type's default (20 for strings, 16 for bytes, 4 for
  // BCD, 10 for arrays, 38 for a GUID, 0 otherwise).
  void SetDataType(TFieldType Value);
  int32_t Size() const { return size_; }
  void SetSize(int32_t Value);
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t Value);
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes Value);
  bool Required() const { return attributes_.Contains(faRequired); }
  void SetRequired(bool Value);
  // The number given, or else the position among its siblings + 1.
  int32_t FieldNo() const;
  void SetFieldNo(int32_t Value) { fieldNo_ = Value; }
  bool InternalCalcField() const { return internalCalcField_; }
  void SetInternalCalcField(bool Value);
  TFieldDefs& ChildDefs();
  bool HasChildDefs() const { return childDefs_ != nullptr && ChildCount() > 0; }
  TFieldDef* ParentDef() const;
  // The field object this definition makes; its size and attributes are taken over.
  TField* CreateField(TComponent* Owner, TField* ParentField = nullptr,
                      const std::string& FieldName = std::string());
  void Assign(TPersistent* Source) override;

 private:
  int32_t ChildCount() const;

  TFieldType dataType_ = ftUnknown;
  int32_t size_ = 0;
  int32_t precision_ = 0;
  TFieldAttributes attributes_;
  int32_t fieldNo_ = 0;
  bool internalCalcField_ = false;
  std::unique_ptr<TFieldDefs> childDefs_;
};

// One definition of the flattened list (TDataSet::FieldDefList).
struct TFieldDefListEntry {
  TFieldDef* Def = nullptr;
  std::string FullName;
  int32_t FieldNo = 0;
};

class TFieldDefs : public TDefCollection {
 public:
  // ADataSet: the dataset whose columns these are; AParent: the object definition whose
  // children they are (nil at the top).
  explicit TFieldDefs(TDataSet* ADataSet, TFieldDef* AParent = nullptr);

  TFieldDef* Items(int32_t Index) const;
  TFieldDef* AddFieldDef();
  // An empty name raises "Field name missing"; a name already present "Duplicate field name
  // '%s'".
  TFieldDef* Add(const std::string& Name, TFieldType DataType, int32_t Size = 0,
                 bool Required = false);
  // The definition of that name, raising "Field '%s' not found".
  TFieldDef* Find(const std::string& Name) const;
  TFieldDef* ParentDef() const { return parentDef_; }
  // Brings the definitions up to date when they are out of date (the dataset's
  // InitFieldDefs), then marks them up to date.
  void Update();
  void Assign(TPersistent* Source) override;

 protected:
  // The collection's change notification keeps its meaning beside Update().
  using TDefCollection::Update;

 private:
  TFieldDef* parentDef_;
};
