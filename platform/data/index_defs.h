// Index definitions of a dataset: TIndexDef and TIndexDefs.
//
// The collection belongs to its dataset, which brings it up to date through UpdateIndexDefs.
// Not thread-safe. Misuse raises EDatabaseError.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/data/field_defs.h"

// The choice of an index for a field list, shared by every collection of index definitions:
// among Count indexes, each told by Describe (its options and field list), the first over
// exactly Fields (compared ignoring case), else the first whose field list begins with Fields
// followed by ";" or its end. Descending and expression indexes never qualify, and with
// CaseInsensitive only case-insensitive ones do. The position, or -1 when none.
struct TIndexFieldsInfo {
  TIndexOptions Options;
  std::string Fields;
};
int32_t IndexForFields(int32_t Count, const std::function<TIndexFieldsInfo(int32_t)>& Describe,
                       const std::string& Fields, bool CaseInsensitive);

class TIndexDef : public TNamedItem {
 public:
  // Field names separated by ";"; empty while ixExpression is set (the text is then the
  // Expression).
  std::string Fields() const;
  void SetFields(const std::string& Value);
  const std::string& Expression() const { return expression_; }
  void SetExpression(const std::string& Value);
  // The fields sorted descending (";"-separated).
  const std::string& DescFields() const { return descFields_; }
  void SetDescFields(const std::string& Value);
  // The fields compared ignoring case (";"-separated).
  const std::string& CaseInsFields() const { return caseInsFields_; }
  void SetCaseInsFields(const std::string& Value);
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions Value);
  void Assign(TPersistent* Source) override;

 private:
  std::string fields_;
  std::string expression_;
  std::string descFields_;
  std::string caseInsFields_;
  TIndexOptions options_;
};

class TIndexDefs : public TDefCollection {
 public:
  explicit TIndexDefs(TDataSet* ADataSet);

  TIndexDef* Items(int32_t Index) const;
  TIndexDef* AddIndexDef();
  // A name already present raises "Duplicate index name '%s'".
  TIndexDef* Add(const std::string& Name, const std::string& Fields, TIndexOptions Options);
  // The definition of that name, raising "Index '%s' not found".
  TIndexDef* Find(const std::string& Name) const;
  // The index over exactly Fields (compared ignoring case), else the first whose field list
  // begins with Fields followed by ";" or its end; descending and expression indexes never
  // qualify, and with CaseInsensitive only case-insensitive ones do. Nil when none.
  TIndexDef* GetIndexForFields(const std::string& Fields, bool CaseInsensitive);
  // As GetIndexForFields (not case-insensitive), raising "No index for fields '%s'".
  TIndexDef* FindIndexForFields(const std::string& Fields);
  // Brings the definitions up to date through the dataset's UpdateIndexDefs when out of date.
  void Update();

 protected:
  // The collection's change notification keeps its meaning beside Update().
  using TDefCollection::Update;
};
