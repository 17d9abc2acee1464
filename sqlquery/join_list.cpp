#include "sqlquery/join_list.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <typeinfo>

#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/query_nodes.h"
#include "sqlquery/sort_list.h"
#include "sqlquery/sql_analizer.h"

namespace sqlquery {
namespace {

[[noreturn]] void InvalidJoin() {
  throw EDataSetQueryError("Invalid field or table name in join clause");
}

// Splits "TABLE.FIELD" at its first full stop; the table part without brackets.
void SplitReference(const std::string& Reference, std::string& Table, std::string& Field) {
  const size_t dot = Reference.find('.');
  if (dot == std::string::npos) {
    Table.clear();
    Field = StripBrackets(Reference);
  } else {
    Table = StripBrackets(Reference.substr(0, dot));
    Field = StripBrackets(Reference.substr(dot + 1));
  }
}

// Whether a reference's table part names the table: its whole name or its whole alias.
bool NamesTable(const std::string& TablePart, const TTableItem& Table) {
  return SameText(TablePart, StripBrackets(Table.TableName)) ||
         SameText(TablePart, StripBrackets(Table.Alias));
}

// The two sides of the key column `left` = `right` of join k (which joins table k + 1): the
// table part of each reference (the first table when it has none), and its field.
struct KeySides {
  std::string joinedField;
  std::string otherTable;
  std::string otherField;
};

KeySides SidesOf(TTableList& Tables, int32_t K, const std::string& Left, const std::string& Right) {
  if (K + 1 >= Tables.Count()) InvalidJoin();
  const TTableItem& joined_table = *Tables.Items(K + 1);
  std::string left_table, left_field, right_table, right_field;
  SplitReference(UpperCase(Left), left_table, left_field);
  SplitReference(UpperCase(Right), right_table, right_field);
  const std::string first = StripBrackets(UpperCase(Tables.Items(0)->TableName));
  if (left_table.empty()) left_table = first;
  if (right_table.empty()) right_table = first;
  if (NamesTable(left_table, joined_table)) return {left_field, right_table, right_field};
  if (NamesTable(right_table, joined_table)) return {right_field, left_table, left_field};
  InvalidJoin();
}

// The joined table's field of a key column of join k.
TField* JoinedKeyField(TTableList& Tables, int32_t K, const std::string& Left,
                       const std::string& Right) {
  TField* field =
      Tables.Items(K + 1)->DataSet->FindField(SidesOf(Tables, K, Left, Right).joinedField);
  if (field == nullptr) InvalidJoin();
  return field;
}

// The field of a key column of join k in a table before the joined one.
TField* OtherKeyField(TTableList& Tables, int32_t K, const std::string& Left,
                      const std::string& Right) {
  const KeySides sides = SidesOf(Tables, K, Left, Right);
  for (int32_t t = 0; t <= K; ++t) {
    TTableItem& table = *Tables.Items(t);
    if (!NamesTable(sides.otherTable, table)) continue;
    if (TField* field = table.DataSet->FindField(sides.otherField)) return field;
  }
  InvalidJoin();
}

// The key of `field`'s current value in the type of the key index.
Variant KeyOf(TField& Field, ExprValueType Type) {
  switch (Type) {
    case evString:
      return Variant(Field.AsString());
    case evFloat:
      return Variant(Field.AsFloat());
    case evInteger:
      return Variant(Field.AsInteger());
    default:
      return Variant(Field.AsBoolean());
  }
}

// Appends to `key` the value of each field in the type its column compares in, as bytes that are
// equal exactly when the values are: a text by its length and bytes, a number by its bits (a
// zero of either sign as +0), a boolean as one byte. False when a field is null (or stands at a
// missing partner) or a number is no number: such a key equals no other.
bool AppendKey(TCustomDataSetQuery& Query, const std::vector<TField*>& Fields,
               const std::vector<uint8_t>& Types, std::string& Key) {
  Key.clear();
  for (size_t i = 0; i < Fields.size(); ++i) {
    TField& field = *Fields[i];
    if (Query.IsNullDataSet(field.DataSet()) || field.IsNull()) return false;
    switch (static_cast<ExprValueType>(Types[i])) {
      case evString: {
        const std::string text = field.AsString();
        const auto size = static_cast<uint32_t>(text.size());
        Key.append(reinterpret_cast<const char*>(&size), sizeof size);
        Key += text;
        break;
      }
      case evFloat: {
        double value = field.AsFloat();
        if (value != value) return false;
        if (value == 0) value = 0;
        Key.append(reinterpret_cast<const char*>(&value), sizeof value);
        break;
      }
      case evInteger: {
        const int32_t value = field.AsInteger();
        Key.append(reinterpret_cast<const char*>(&value), sizeof value);
        break;
      }
      default:
        Key.push_back(field.AsBoolean() ? '\1' : '\0');
        break;
    }
  }
  return true;
}

// Puts `dataset` into the query's null datasets unless it is there; true when this put it there.
bool PutNull(TCustomDataSetQuery& Query, TDataSet* Dataset) {
  if (Query.IsNullDataSet(Dataset)) return false;
  Query.NullDataSets().push_back(Dataset);
  return true;
}

void TakeNull(TCustomDataSetQuery& Query, TDataSet* Dataset) {
  std::vector<TDataSet*>& list = Query.NullDataSets();
  list.erase(std::remove(list.begin(), list.end(), Dataset), list.end());
}

}  // namespace

void TIntegerKeyPlaces::Build(const std::vector<int32_t>& Sorted) {
  Clear();
  if (Sorted.empty()) return;
  size_t capacity = 2;
  uint32_t bits = 1;
  while (capacity * 3 < Sorted.size() * 4) {
    capacity *= 2;
    ++bits;
  }
  places_.assign(capacity, -1);
  mask_ = capacity - 1;
  shift_ = 64 - bits;
  for (size_t place = 0; place < Sorted.size(); ++place) {
    const int32_t key = Sorted[place];
    if (place > 0 && Sorted[place - 1] == key) continue;
    size_t at = Slot(key);
    while (places_[at] >= 0) at = (at + 1) & mask_;
    places_[at] = static_cast<int32_t>(place);
  }
}

TJOINOnItem::TJOINOnItem(TJOINOnList* Owner)
    : owner_(Owner), sortList_(std::make_unique<TMemSortList>(true)) {}

TJOINOnItem::~TJOINOnItem() = default;

void TJOINOnItem::Assign(const TJOINOnItem& Source) {
  JoinKind = Source.JoinKind;
  JoinExpression = Source.JoinExpression;
  LeftRef = Source.LeftRef;
  RightRef = Source.RightRef;
  MoreKeys = Source.MoreKeys;
  KeyComparisonOnly = Source.KeyComparisonOnly;
}

TJOINOnItem* TJOINOnList::Add() {
  return TOwningList<TJOINOnItem>::Add(std::make_unique<TJOINOnItem>(this));
}

void TJOINOnList::Assign(const TJOINOnList& Source) {
  if (&Source == this) return;
  Clear();
  for (int32_t i = 0; i < Source.Count(); ++i) Add()->Assign(*Source.Items(i));
}

void TJOINOnList::PrepareJoins() {
  for (int32_t k = 0; k < Count(); ++k) PrepareJoin(k);
}

void TJOINOnList::PrepareJoin(int32_t K) {
  TJOINOnItem& item = *Items(K);
  TTableList& tables = analizer_->Tables;
  if (item.JoinKind == jkRight || item.JoinKind == jkRightOuter || item.JoinKind == jkFullOuter) {
    throw EDataSetQueryError("RIGHT and FULL joins are not supported");
  }
  if (item.LeftRef.empty() || item.RightRef.empty()) {
    throw EDataSetQueryError(
        "Join condition not supported: it must begin with an equality of two fields joined to "
        "the rest by AND");
  }
  const std::string joined_field_name = SidesOf(tables, K, item.LeftRef, item.RightRef).joinedField;
  item.parser_ = std::make_unique<TExprParser>(analizer_, analizer_->MainDataSet);
  try {
    item.parser_->ParseExpression(item.JoinExpression);
  } catch (...) {
    item.parser_.reset();
    throw;
  }
  TDataSet* joined = tables.Items(K + 1)->DataSet;
  item.joinedField_ = joined->FindField(joined_field_name);
  if (item.joinedField_ == nullptr) InvalidJoin();
  const ExprValueType key_type = FieldTypeToExprType(item.joinedField_->DataType());
  TMemSortList& keys = *item.sortList_;
  keys.Clear();
  keys.SetBookmarkDataSet(joined);
  keys.AddField(key_type, std::max<int32_t>(item.joinedField_->Size(), 1), false);
  item.integerKeys_.clear();
  item.integerHandles_.clear();
  item.keyPlaces_.Clear();
  item.keyJoinedFields_.clear();
  item.keyOtherFields_.clear();
  item.keyTypes_.clear();
  item.groupHandles_.clear();
  item.groups_.clear();
  if (!item.MoreKeys.empty()) {
    PrepareCompositeKey(K);
    item.otherField_ = item.keyOtherFields_.front();
    item.keyDecides_ = item.KeyComparisonOnly;
    for (size_t i = 0; i < item.keyTypes_.size(); ++i) {
      if (FieldTypeToExprType(item.keyOtherFields_[i]->DataType()) != item.keyTypes_[i]) {
        item.keyDecides_ = false;
      }
    }
    item.otherReadsAsBytes_ = false;
  } else {
    PrepareSingleKey(K, key_type);
  }
  int32_t uses = 0;
  for (int32_t t = 0; t < tables.Count(); ++t) {
    if (tables.Items(t)->DataSet == joined) ++uses;
  }
  item.readInPlace_ = uses == 1;
}

void TJOINOnList::PrepareSingleKey(int32_t K, uint8_t KeyType) {
  TJOINOnItem& item = *Items(K);
  TTableList& tables = analizer_->Tables;
  TDataSet* joined = tables.Items(K + 1)->DataSet;
  TMemSortList& keys = *item.sortList_;
  const auto key_type = static_cast<ExprValueType>(KeyType);
  joined->First();
  // One bookmark buffer for every record: the key index keeps its own copy of the bytes.
  TBookmark mark;
  while (!joined->Eof()) {
    // A record whose key is null, or a float that is no number, equals nothing (as a comparison
    // with it is false); it never becomes a candidate, nor upsets the order of the others.
    if (!item.joinedField_->IsNull() &&
        !(key_type == evFloat && std::isnan(item.joinedField_->AsFloat()))) {
      keys.Insert();
      joined->CopyBookmark(mark);
      keys.SetSourceRecno(keys.AddBookmark(mark));
      TSrtField& key = *keys.Fields().Items(0);
      switch (key_type) {
        case evString:
          key.SetAsString(item.joinedField_->AsString());
          break;
        case evFloat:
          key.SetAsFloat(item.joinedField_->AsFloat());
          break;
        case evInteger:
          key.SetAsInteger(item.joinedField_->AsInteger());
          break;
        default:
          key.SetAsBoolean(item.joinedField_->AsBoolean());
          break;
      }
    }
    joined->Next();
  }
  keys.Sort();
  // Whole-number keys are also kept in one array in the list's order, searched without making
  // each probe the list's current record.
  if (key_type == evInteger) {
    const int32_t count = keys.GetRecordCount();
    item.integerKeys_.reserve(static_cast<size_t>(count));
    item.integerHandles_.reserve(static_cast<size_t>(count));
    TSrtField& key = *keys.Fields().Items(0);
    for (int32_t n = 1; n <= count; ++n) {
      keys.SetRecNo(n);
      item.integerKeys_.push_back(key.GetAsInteger());
      item.integerHandles_.push_back(keys.GetSourceRecno());
    }
    item.keyPlaces_.Build(item.integerKeys_);
  }
  item.otherField_ = OtherKeyField(tables, K, item.LeftRef, item.RightRef);
  item.keyDecides_ =
      item.KeyComparisonOnly && FieldTypeToExprType(item.otherField_->DataType()) == key_type;
  // A plain 32-bit integer field's stored bytes are its whole-number value.
  item.otherReadsAsBytes_ = item.otherField_->DataType() == ftInteger &&
                            typeid(*item.otherField_) == typeid(TIntegerField);
}

void TJOINOnList::PrepareCompositeKey(int32_t K) {
  TJOINOnItem& item = *Items(K);
  TTableList& tables = analizer_->Tables;
  TDataSet* joined = tables.Items(K + 1)->DataSet;
  item.keyJoinedFields_.push_back(item.joinedField_);
  item.keyOtherFields_.push_back(OtherKeyField(tables, K, item.LeftRef, item.RightRef));
  for (const auto& [left, right] : item.MoreKeys) {
    item.keyJoinedFields_.push_back(JoinedKeyField(tables, K, left, right));
    item.keyOtherFields_.push_back(OtherKeyField(tables, K, left, right));
  }
  for (TField* field : item.keyJoinedFields_) {
    item.keyTypes_.push_back(FieldTypeToExprType(field->DataType()));
  }
  // Each key's records in the table's order, as a search of a list sorted by key would meet
  // them; the bookmarks are kept by the key index under their handles.
  TCustomDataSetQuery& query = *analizer_->Query;
  TMemSortList& keys = *item.sortList_;
  std::unordered_map<std::string, int32_t> group_of;
  std::vector<std::vector<int32_t>> groups;
  std::string key;
  TBookmark mark;
  for (joined->First(); !joined->Eof(); joined->Next()) {
    if (!AppendKey(query, item.keyJoinedFields_, item.keyTypes_, key)) continue;
    joined->CopyBookmark(mark);
    const auto [at, added] = group_of.try_emplace(key, static_cast<int32_t>(groups.size()));
    if (added) groups.emplace_back();
    groups[static_cast<size_t>(at->second)].push_back(keys.AddBookmark(mark));
  }
  std::vector<int32_t> starts;
  starts.reserve(groups.size());
  for (const std::vector<int32_t>& group : groups) {
    starts.push_back(static_cast<int32_t>(item.groupHandles_.size()));
    item.groupHandles_.insert(item.groupHandles_.end(), group.begin(), group.end());
  }
  // Each key moves from one map to the other, so that no key is held twice.
  item.groups_.reserve(group_of.size());
  while (!group_of.empty()) {
    auto node = group_of.extract(group_of.begin());
    const auto place = static_cast<size_t>(node.mapped());
    item.groups_.emplace(std::move(node.key()),
                         std::make_pair(starts[place], static_cast<int32_t>(groups[place].size())));
  }
  ++CompositeKeysGrouped;
}

void TJOINOnList::DoJoins() {
  TCustomDataSetQuery& query = *analizer_->Query;
  query.NullDataSets().clear();
  const int32_t added = JoinRows(0);
  if (analizer_->WhereOnMainOnly || added == 0 || analizer_->WhereText.empty()) return;
  TResultSet& rows = *analizer_->ResultSet;
  const int32_t count = rows.GetRecordCount();
  for (int32_t row = count; row > count - added; --row) {
    rows.SetRecNo(row);
    if (!analizer_->JoinedRowAccepted()) {
      rows.Delete();
      analizer_->Columns.DeleteAggregateRow(row);
    }
  }
}

int32_t TJOINOnList::JoinRows(int32_t K) {
  TJOINOnItem& item = *Items(K);
  const bool more = K + 1 < Count();
  TCustomDataSetQuery& query = *analizer_->Query;
  TField* other = item.otherField_;
  // A whole-number key of a plain integer field is read once, telling null and value at once.
  std::optional<int32_t> key;
  bool other_null = other == nullptr || query.IsNullDataSet(other->DataSet());
  if (!other_null && !item.integerKeys_.empty() && item.otherReadsAsBytes_) {
    uint8_t bytes[sizeof(int32_t)];
    other_null = !other->GetData(bytes);
    if (!other_null) key = LoadLE<int32_t>(bytes);
  } else if (!other_null) {
    other_null = other->IsNull();
  }
  if (item.JoinKind != jkLeftOuter) return other_null ? 0 : InnerCandidates(K, more, key);
  TDataSet* joined = analizer_->Tables.Items(K + 1)->DataSet;
  int32_t added = 0;
  if (!other_null) {
    added = InnerCandidates(K, more, key);
    if (added == 0 && more) added = WithNullPartner(joined, K, more);
  } else if (more) {
    added = WithNullPartner(joined, K, more);
  }
  if (added == 0) added = AddWithNullTables(K);
  return added;
}

int32_t TJOINOnList::InnerCandidates(int32_t K, bool More, std::optional<int32_t> Key) {
  TJOINOnItem& item = *Items(K);
  TMemSortList& keys = *item.sortList_;
  TDataSet* joined = analizer_->Tables.Items(K + 1)->DataSet;
  // The candidates are read where they lie when the joined table can read a record by its
  // bookmark: nothing after the walk looks at where the table stands, unless a WHERE over the
  // joined rows is tested after them or the table is joined twice.
  const bool read_in_place =
      item.readInPlace_ && (analizer_->WhereOnMainOnly || analizer_->WhereText.empty());
  TBookmarkReadScope read(joined);
  int32_t added = 0;
  // The candidate whose bookmark the key list holds under this handle.
  const auto visit = [&](int32_t Handle) {
    const THeldBookmark bookmark = keys.FindBookmark(Handle);
    if (bookmark.Empty()) return;
    if (!read_in_place || !read.Open(bookmark)) joined->GotoBookmark(bookmark);
    if (!item.keyDecides_ && !item.parser_->Expression()->GetAsBoolean()) return;
    if (More) {
      added += JoinRows(K + 1);
    } else {
      analizer_->AddResultRow(analizer_->MainDataSet);
      ++added;
    }
  };
  if (!item.keyTypes_.empty()) {
    // A key of several columns: the records of the group of an equal key.
    if (!AppendKey(*analizer_->Query, item.keyOtherFields_, item.keyTypes_, item.probe_)) {
      return added;
    }
    const auto group = item.groups_.find(item.probe_);
    if (group == item.groups_.end()) return added;
    const auto [start, count] = group->second;
    for (int32_t at = start; at < start + count; ++at) {
      visit(item.groupHandles_[static_cast<size_t>(at)]);
    }
    return added;
  }
  // A float that is no number equals no key, as the comparison with it is false: it is neither
  // searched for nor read as a whole number (which it cannot be).
  if (FieldTypeToExprType(item.otherField_->DataType()) == evFloat &&
      std::isnan(item.otherField_->AsFloat())) {
    return added;
  }
  if (!item.integerKeys_.empty()) {
    // The records of an equal key, in the list's order, as Filter lists them.
    const int32_t wanted = Key ? *Key : item.otherField_->AsInteger();
    const std::vector<int32_t>& sorted = item.integerKeys_;
    const int32_t first = item.keyPlaces_.FirstPlace(sorted, wanted);
    if (first < 0) return added;
    for (auto at = static_cast<size_t>(first); at < sorted.size() && sorted[at] == wanted; ++at) {
      visit(item.integerHandles_[at]);
    }
    return added;
  }
  keys.Filter(KeyOf(*item.otherField_, keys.Fields().Items(0)->DataType()));
  for (keys.FilterFirst(); !keys.FilterEof(); keys.FilterNext()) visit(keys.GetSourceRecno());
  return added;
}

int32_t TJOINOnList::WithNullPartner(TDataSet* Dataset, int32_t K, bool More) {
  (void)More;
  TCustomDataSetQuery& query = *analizer_->Query;
  const bool put = PutNull(query, Dataset);
  int32_t added = 0;
  try {
    added = JoinRows(K + 1);
  } catch (...) {
    if (put) TakeNull(query, Dataset);
    throw;
  }
  if (put) TakeNull(query, Dataset);
  return added;
}

// One result row with the joined table and every later one standing at a missing partner.
int32_t TJOINOnList::AddWithNullTables(int32_t K) {
  TCustomDataSetQuery& query = *analizer_->Query;
  std::vector<TDataSet*> put;
  for (int32_t t = K + 1; t < analizer_->Tables.Count(); ++t) {
    TDataSet* dataset = analizer_->Tables.Items(t)->DataSet;
    if (PutNull(query, dataset)) put.push_back(dataset);
  }
  try {
    analizer_->AddResultRow(analizer_->MainDataSet);
  } catch (...) {
    for (TDataSet* dataset : put) TakeNull(query, dataset);
    throw;
  }
  for (TDataSet* dataset : put) TakeNull(query, dataset);
  return 1;
}

}  // namespace sqlquery
