// The statement syntax lists: what the SQL parser records of a statement (select-list columns
// with their aggregates, FROM tables, ORDER BY and GROUP BY entries, UPDATE assignments, INSERT
// statements, CREATE and ALTER TABLE definitions, WHERE comparisons an index may serve, the SET
// RANGE clause), held by the statement analyser.
//
// Every list owns its items (clearing or destroying it frees them) and each item knows the list
// that made it. Items are numbered from 0 in statement order; a bad index raises the runtime's list
// index error, except in TCreateFields. The lists belong to one analyser on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "sqlquery/custom_parser.h"
#include "sqlquery/owning_list.h"
#include "sqlquery/sparse_lists.h"

class TDataSet;

namespace sqlquery {

class TxqSortList;

// A list that owns items of type Item, each made with the list as its owner.
template <class List, class Item>
class TSyntaxList : public TOwningList<Item> {
 public:
  // Makes a new item owned by the list, appends it and returns it.
  Item* Add() { return TOwningList<Item>::Add(std::make_unique<Item>(static_cast<List*>(this))); }
  // Replaces the items by copies of `Source`'s, each owned by this list; an item copies what the
  // parser and the resolution record of it (its Assign), not what a run compiles or accumulates.
  void Assign(const List& Source) {
    if (&Source == this) return;
    this->Clear();
    for (int32_t i = 0; i < Source.Count(); ++i) Add()->Assign(*Source.Items(i));
  }
};

// Aggregate kinds of TAggregateItem.
enum TAggregateKind : uint8_t { akSum, akAvg, akStDev, akMin, akMax, akCount };

class TAggregateList;

// One aggregate of a select-list column, with one accumulator per result row (the row number is
// the index).
class TAggregateItem {
 public:
  explicit TAggregateItem(TAggregateList* Owner);
  TAggregateList* Owner() const { return owner_; }
  // Copies text, column, kind and DISTINCT; the accumulators stay as they are.
  void Assign(const TAggregateItem& Source);

  // The aggregate's argument as written.
  std::string AggregateStr;
  // The result column that holds the argument's value for each row.
  int32_t ColIndex = 0;
  TAggregateKind Aggregate = akSum;
  bool IsDistinct = false;

  TAggSparseList& Accumulators() { return *accumulators_; }
  // Puts `accumulators` in place of the current ones.
  void ReplaceAccumulators(std::unique_ptr<TAggSparseList> Accumulators);

 private:
  TAggregateList* owner_;
  std::unique_ptr<TAggSparseList> accumulators_;
};

// Assign copies each aggregate's text, column, kind and DISTINCT, with empty accumulators.
class TAggregateList : public TSyntaxList<TAggregateList, TAggregateItem> {};

class TColumnList;

// A select-list or TRANSFORM column.
class TColumnItem {
 public:
  explicit TColumnItem(TColumnList* Owner);
  ~TColumnItem();
  TColumnList* Owner() const { return owner_; }
  // Copies the texts, the alias flags, the cast and the aggregates (with empty accumulators); the
  // compiled expression and the subqueries are not copied.
  void Assign(const TColumnItem& Source);

  // The expression as written, aggregates replaced by "{Aggregate %d}" and select-list subqueries
  // by "{Subquery %d}".
  std::string ColumnExpr;
  std::string Title;
  bool HasAlias = false;
  bool IsTemporary = false;
  // Type word code of a CAST around the whole column, 0 for none, and its length (1 or more).
  int16_t CastType = 0;
  int16_t CastLength = 1;

  // The compiled expression (an expression parser), absent until the analyser compiles
  // ColumnExpr; freed with the item while OwnsResolved is set.
  TCustomParser* Resolved() const { return resolved_; }
  void SetResolved(TCustomParser* Parser, bool Owns = true);
  bool OwnsResolved() const { return ownsResolved_; }
  void SetOwnsResolved(bool Owns) { ownsResolved_ = Owns; }

  TAggregateList& AggregateList() { return *aggregates_; }
  // Puts `aggregates` in place of the column's aggregate list.
  void ReplaceAggregateList(std::unique_ptr<TAggregateList> Aggregates);
  // The sub-analysers of the column's select-list subqueries, freed with the item.
  std::vector<std::unique_ptr<TObject>>& SubqueryList() { return subqueries_; }
  const std::vector<std::unique_ptr<TObject>>& SubqueryList() const { return subqueries_; }

  // Gives the column its title: the alias when there is one (a top-level column holding
  // subqueries and no alias takes the alias "Subquery"); else the expression without field
  // markers, or for a column with aggregates "SUM OF ", "AVG OF ", "STDEV OF ", "MIN OF " or
  // "MAX OF " and the first aggregate's argument without markers, or "COUNT(*)".
  void AssignTitle(const std::string& Alias, bool TopLevel);

 private:
  void FreeResolved();

  TColumnList* owner_;
  TCustomParser* resolved_ = nullptr;
  bool ownsResolved_ = true;
  std::unique_ptr<TAggregateList> aggregates_;
  std::vector<std::unique_ptr<TObject>> subqueries_;
};

class TColumnList : public TSyntaxList<TColumnList, TColumnItem> {
 public:
  // Removes result row `row`'s accumulator from every aggregate of every column, so that
  // accumulator i keeps matching result row i.
  void DeleteAggregateRow(int32_t Row);
  // After the result rows were sorted through `sort_list`, rebuilds every aggregate's
  // accumulators so that row j holds what row k held, k being the source row of sorted row j.
  void ReorderAggregates(TxqSortList& SortList);
};

class TTableList;

// A FROM-clause table.
class TTableItem {
 public:
  explicit TTableItem(TTableList* Owner) : owner_(Owner) {}
  TTableList* Owner() const { return owner_; }
  void Assign(const TTableItem& Source) {
    TableName = Source.TableName;
    Alias = Source.Alias;
    DataSet = Source.DataSet;
    IsFullPath = Source.IsFullPath;
    NumSubquery = Source.NumSubquery;
  }

  // The name; a name written as a string literal is kept without its quotes.
  std::string TableName;
  std::string Alias;
  TDataSet* DataSet = nullptr;
  // The name was written as a string literal (a file path).
  bool IsFullPath = false;
  // The sub-analyser that makes this table when it is a derived table, -1 otherwise.
  int32_t NumSubquery = -1;

 private:
  TTableList* owner_;
};

class TTableList : public TSyntaxList<TTableList, TTableItem> {};

class TOrderByList;

// An ORDER BY or GROUP BY entry.
class TOrderByItem {
 public:
  explicit TOrderByItem(TOrderByList* Owner) : owner_(Owner) {}
  TOrderByList* Owner() const { return owner_; }
  void Assign(const TOrderByItem& Source) {
    ColIndex = Source.ColIndex;
    FieldName = Source.FieldName;
    Desc = Source.Desc;
  }

  // The 0-based select-list column when written as a number, -1 when written as a name.
  int32_t ColIndex = -1;
  std::string FieldName;
  bool Desc = false;

 private:
  TOrderByList* owner_;
};

class TOrderByList : public TSyntaxList<TOrderByList, TOrderByItem> {};

class TUpdateList;

// One SET assignment of UPDATE.
class TUpdateItem {
 public:
  explicit TUpdateItem(TUpdateList* Owner) : owner_(Owner) {}
  TUpdateList* Owner() const { return owner_; }
  // Copies the target and the text; the compiled expression is not copied.
  void Assign(const TUpdateItem& Source) {
    ColName = Source.ColName;
    ColExpr = Source.ColExpr;
  }

  std::string ColName;
  std::string ColExpr;
  // The compiled value expression, owned; absent until compiled.
  std::unique_ptr<TCustomParser> Resolved;

 private:
  TUpdateList* owner_;
};

class TUpdateList : public TSyntaxList<TUpdateList, TUpdateItem> {};

// Relations of TWhereOptimizeItem.
enum TRelOperator : uint8_t {
  roEqualOrRange,
  roGreater,
  roGreaterOrEqual,
  roLess,
  roLessOrEqual,
  roNotEqual,
};

class TWhereOptimizeList;

// A WHERE comparison of a field with constants that an index or a range may serve.
class TWhereOptimizeItem {
 public:
  explicit TWhereOptimizeItem(TWhereOptimizeList* Owner) : owner_(Owner) {}
  TWhereOptimizeList* Owner() const { return owner_; }
  void Assign(const TWhereOptimizeItem& Source) {
    DataSet = Source.DataSet;
    FieldName = Source.FieldName;
    RangeStart = Source.RangeStart;
    RangeEnd = Source.RangeEnd;
    RelOperator = Source.RelOperator;
    CanOptimize = Source.CanOptimize;
  }

  TDataSet* DataSet = nullptr;
  std::string FieldName;
  std::string RangeStart;
  std::string RangeEnd;
  TRelOperator RelOperator = roEqualOrRange;
  bool CanOptimize = false;

 private:
  TWhereOptimizeList* owner_;
};

class TWhereOptimizeList : public TSyntaxList<TWhereOptimizeList, TWhereOptimizeItem> {};

class TCreateFields;

// A column definition of CREATE TABLE, or an ADD or DROP of ALTER TABLE.
class TCreateField {
 public:
  explicit TCreateField(TCreateFields* Owner) : owner_(Owner) {}
  TCreateFields* Owner() const { return owner_; }
  void Assign(const TCreateField& Source) {
    FieldName = Source.FieldName;
    FieldType = Source.FieldType;
    Precision = Source.Precision;
    Scale = Source.Scale;
    Size = Source.Size;
    BlobType = Source.BlobType;
    MustDrop = Source.MustDrop;
  }

  std::string FieldName;
  // Type word code: CHAR, INTEGER, BOOLEAN, DATE, TIME, DATETIME, FLOAT, SMALLINT, MONEY, AUTOINC
  // or BLOB.
  int32_t FieldType = 0;
  int32_t Precision = 0;
  int32_t Scale = 0;
  int32_t Size = 0;
  int32_t BlobType = 0;
  bool MustDrop = false;

 private:
  TCreateFields* owner_;
};

class TCreateFields : public TSyntaxList<TCreateFields, TCreateField> {
 public:
  // The field at `index`, nullptr outside 0..Count-1.
  TCreateField* Items(int32_t Index) const;
  TCreateField* AddField(const std::string& Name, int32_t FieldType, bool MustDrop,
                         int32_t BlobType, int32_t Size, int32_t Scale, int32_t Precision);
};

class TCreateTableList;

// One CREATE TABLE or ALTER TABLE.
class TCreateTableItem {
 public:
  explicit TCreateTableItem(TCreateTableList* Owner) : owner_(Owner) {}
  TCreateTableList* Owner() const { return owner_; }
  void Assign(const TCreateTableItem& Source) {
    Fields.Assign(Source.Fields);
    TableName = Source.TableName;
    PrimaryKey = Source.PrimaryKey;
  }

  TCreateFields Fields;
  std::string TableName;
  std::vector<std::string> PrimaryKey;

 private:
  TCreateTableList* owner_;
};

class TCreateTableList : public TSyntaxList<TCreateTableList, TCreateTableItem> {};

class TInsertList;

// One INSERT statement.
class TInsertItem {
 public:
  explicit TInsertItem(TInsertList* Owner) : owner_(Owner) {}
  TInsertList* Owner() const { return owner_; }
  // Copies the target, the field names and the value texts; the compiled values are not copied.
  void Assign(const TInsertItem& Source) {
    TableName = Source.TableName;
    IsFullPath = Source.IsFullPath;
    FieldNames = Source.FieldNames;
    ExprList = Source.ExprList;
    DataSet = Source.DataSet;
  }

  std::string TableName;
  bool IsFullPath = false;
  std::vector<std::string> FieldNames;
  // The values as written.
  std::vector<std::string> ExprList;
  // One compiled expression per value, owned; absent for a value written as NULL.
  std::vector<std::unique_ptr<TCustomParser>> ResolvedExprs;
  TDataSet* DataSet = nullptr;

 private:
  TInsertList* owner_;
};

class TInsertList : public TSyntaxList<TInsertList, TInsertItem> {};

// The SET RANGE FOR FIELDS ... FROM ... TO ... USING INDEX ... clause.
struct TUserDefinedRange {
  std::vector<std::string> ForFields;
  std::vector<std::string> StartValues;
  std::vector<std::string> EndValues;
  std::string UsingIndex;
};

// The alias of a table named by its file: the file name of `path` without folder and extension.
std::string FileTableAlias(const std::string& Path);

// The text with every field marker (a backslash, "f", a double quote, the name and a double
// quote) replaced by the name; a marker without its closing quote is left as it is.
std::string StripFieldMarkers(const std::string& Text);

}  // namespace sqlquery
