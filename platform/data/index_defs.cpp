/*
 * Holds the index definitions of a dataset and picks an index that can serve a given field list.
 * Setters write one value and then call Changed(false). Lookups by field list first run Update,
 * which has the dataset refill the definitions when they are out of date, and then hand options
 * and field lists to IndexForFields, which works on positions and knows nothing of the collection.
 * Lookups by name do not refresh first.
 */
#include "platform/data/index_defs.h"

#include <vector>

#include "platform/data/collection_update.h"
#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/ansi_text.h"

std::string TIndexDef::Fields() const {
  // The stored text is only hidden, not cleared, so it shows again once ixExpression is removed
  // from the options.
  return options_.Contains(ixExpression) ? std::string() : fields_;
}

void TIndexDef::SetFields(const std::string& Value) {
  fields_ = Value;
  Changed(false);
}

void TIndexDef::SetExpression(const std::string& Value) {
  expression_ = Value;
  Changed(false);
}

void TIndexDef::SetDescFields(const std::string& Value) {
  descFields_ = Value;
  Changed(false);
}

void TIndexDef::SetCaseInsFields(const std::string& Value) {
  caseInsFields_ = Value;
  Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions Value) {
  options_ = Value;
  Changed(false);
}

void TIndexDef::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TIndexDef*>(Source);
  if (src == nullptr) {
    TNamedItem::Assign(Source);
    return;
  }
  // The members are copied directly, so a field text hidden by ixExpression comes across too, and
  // one Changed call covers them all.
  SetName(src->Name());
  fields_ = src->fields_;
  expression_ = src->expression_;
  descFields_ = src->descFields_;
  caseInsFields_ = src->caseInsFields_;
  options_ = src->options_;
  Changed(false);
}

TIndexDefs::TIndexDefs(TDataSet* ADataSet)
    : TDefCollection(ADataSet, ADataSet, ItemClassOf<TIndexDef>(), "IndexDef") {}

TIndexDef* TIndexDefs::Items(int32_t Index) const {
  return static_cast<TIndexDef*>(TCollection::Items(Index));
}

TIndexDef* TIndexDefs::AddIndexDef() {
  return static_cast<TIndexDef*>(TCollection::Add());
}

TIndexDef* TIndexDefs::Add(const std::string& Name, const std::string& Fields,
                           TIndexOptions Options) {
  // The name is checked before an item is created, so a duplicate leaves the collection as it was.
  if (IndexOf(Name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {Name}, DataSet());
  return AddFilledItem<TIndexDef>(*this, [&](TIndexDef* Def) {
    Def->SetName(Name);
    if (Options.Contains(ixExpression)) {
      Def->SetExpression(Fields);
    } else {
      Def->SetFields(Fields);
    }
    Def->SetOptions(Options);
  });
}

TIndexDef* TIndexDefs::Find(const std::string& Name) const {
  auto* def = static_cast<TIndexDef*>(TDefCollection::Find(Name));
  if (def == nullptr) DatabaseErrorFmt(SIndexNotFound, {Name}, DataSet());
  return def;
}

int32_t IndexForFields(int32_t Count, const std::function<TIndexFieldsInfo(int32_t)>& Describe,
                       const std::string& Fields, bool CaseInsensitive) {
  // Both passes below read this copy, so Describe runs once per index.
  std::vector<TIndexFieldsInfo> infos;
  infos.reserve(static_cast<size_t>(Count > 0 ? Count : 0));
  for (int32_t i = 0; i < Count; ++i) infos.push_back(Describe(i));
  auto eligible = [&](const TIndexFieldsInfo& Info) {
    const TIndexOptions o = Info.Options;
    if (o.Contains(ixDescending) || o.Contains(ixExpression)) return false;
    return !CaseInsensitive || o.Contains(ixCaseInsensitive);
  };
  // The exact pass must finish first: for "A", an index over "A" at position 3 wins over one on
  // "A;B" at position 0.
  for (int32_t i = 0; i < Count; ++i) {
    const TIndexFieldsInfo& info = infos[static_cast<size_t>(i)];
    if (eligible(info) && AnsiCompareText(info.Fields, Fields) == 0) return i;
  }
  const size_t len = Fields.size();
  for (int32_t i = 0; i < Count; ++i) {
    const TIndexFieldsInfo& info = infos[static_cast<size_t>(i)];
    if (!eligible(info)) continue;
    const std::string& own = info.Fields;
    if (own.size() < len || AnsiCompareText(own.substr(0, len), Fields) != 0) continue;
    // The match must end at a field boundary. "Name" has length 4, so "Name;City" qualifies
    // through the ";" at position 4, while "NameEx" has "E" there and is passed over.
    if (own.size() == len || own[len] == ';') return i;
  }
  return -1;
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& Fields, bool CaseInsensitive) {
  // Must come before Count and Items are read, since a refresh can change both.
  Update();
  const int32_t found = IndexForFields(
      Count(),
      [&](int32_t Index) {
        const TIndexDef* def = Items(Index);
        return TIndexFieldsInfo{def->Options(), def->Fields()};
      },
      Fields, CaseInsensitive);
  return found < 0 ? nullptr : Items(found);
}

TIndexDef* TIndexDefs::FindIndexForFields(const std::string& Fields) {
  TIndexDef* def = GetIndexForFields(Fields, false);
  if (def == nullptr) DatabaseErrorFmt(SNoIndexForFields, {Fields}, DataSet());
  return def;
}

void TIndexDefs::Update() {
  if (Updated() || DataSet() == nullptr) return;
  // The flag is set only after this call returns; if it raises, the definitions stay out of date
  // and the next call tries again.
  DataSet()->UpdateIndexDefs();
  SetUpdated(true);
}
