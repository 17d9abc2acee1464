// The nodes of a parsed SQL statement: one small object per select item, ORDER BY and GROUP BY
// item, target column and value of INSERT and UPDATE, column and index definition of CREATE and
// ALTER TABLE, JOIN ... ON clause and source table.
//
// The parsers fill the fields marked "parse"; the fields marked "prepare" belong to the
// preparation and execution of the statement (SELECT planning and results, data change,
// definition) and stay at their defaults until those steps fill them.
//
// Ownership: every node belongs to the list of the TDataQuery that made it and is freed with it;
// `Query` is a plain back reference. A node owns the expression trees it holds (TExpressionHolder,
// nodes from the engine's pool); `Source` and `Table` are references to a TSourceTable owned by
// the query's `Sources` list. Nodes are used by the thread that uses their statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/short_string.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expr_links.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/index_descriptor.h"

namespace tablestore {

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TFilter;
class TSourceTable;

// Aggregate kinds of a select item (`TResultField::AggregateKind`).
enum : uint8_t {
  kAggregateNone = 0,
  kAggregateSum = 1,
  kAggregateRunSum = 2,
  kAggregateMin = 3,
  kAggregateMax = 4,
  kAggregateAvg = 5,
  kAggregateStdDev = 6,
  kAggregateCount = 8,
};

// Join kinds of a JOIN ... ON clause (`TJoinExpression::JoinKind`) and of the planner's joins
// (`TJoin::JoinKind`); a right outer join exists only until the planner turns it round.
enum : uint8_t {
  kJoinChained = 0,
  kJoinInner = 1,
  kJoinLeft = 2,
  kJoinRight = 3,
};

// One select item.
class TResultField {
 public:
  explicit TResultField(TDataQuery* Query) : Query(Query) {}

  // Sets the column name and, while the result name is empty, the result name too (not for "*").
  void SetColumnName(std::string_view Name);

  TDataQuery* Query;
  TSourceTable* Source = nullptr;  // prepare
  ShortString<> ColumnName;        // parse: the column read (or the aggregate's column)
  int16_t SourceFieldNo = 0;       // prepare
  ShortString<> Qualifier;         // parse: the correlation name written before the column
  uint8_t SourceType = 0;          // prepare: the type of the value the item reads
  uint8_t SourceSubType = 0;
  int16_t SourceSize = 0;
  uint8_t SourceScale = 0;
  ShortString<> ResultName;    // parse (alias or column name), prepare (built names)
  bool NameFromColumn = true;  // parse: false when an alias is written
  int16_t ResultFieldNo = 0;   // prepare
  uint8_t ResultType = 0;      // prepare: the type of the result column
  uint8_t ResultSubType = 0;
  int16_t ResultSize = 0;
  uint8_t ResultScale = 0;
  bool Calculated = false;                 // parse: the item (or the aggregate's argument) is an
                                           // expression
  uint8_t AggregateKind = kAggregateNone;  // parse
  int16_t CountColumnNo = 0;               // prepare: work columns of AVG and STDDEV
  int16_t SumColumnNo = 0;
  bool CountAll = false;         // prepare: the item is COUNT(*)
  ShortString<> Text;            // parse: the item as written, without its alias
  TExpressionHolder Expression;  // parse
  TExpressionHolder Alias;       // parse: the AS name, a column-name token
};

// One ORDER BY item: a column, or the ordinal position of a select item.
class TOrderByField {
 public:
  explicit TOrderByField(TDataQuery* Query) : Query(Query) {}

  TDataQuery* Query;
  ShortString<> ColumnName;  // parse
  ShortString<> Qualifier;   // parse
  int16_t Position = 0;      // parse: 1-based select-item number when a number is written
  bool Descending = false;   // parse
  ShortString<> Text;        // parse: the column or number as written
  TExpressionHolder Item;    // parse: column reference or integer constant
};

// One GROUP BY item: [correlation .] column, or the ordinal position of a select item.
class TGroupByField {
 public:
  explicit TGroupByField(TDataQuery* Query) : Query(Query) {}

  TDataQuery* Query;
  ShortString<> ColumnName;  // parse
  ShortString<> Qualifier;   // parse
  int16_t Position = 0;      // parse
  // parse: a column reference (text, line and column of the item) or the integer constant;
  // the grouping steps of the preparation bind and use it.
  TExpressionHolder Expression;
};

// One target column of INSERT or of UPDATE ... SET.
class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery* Query) : Query(Query) {}

  TDataQuery* Query;
  TSourceTable* Source = nullptr;  // prepare
  ShortString<> ColumnName;        // parse ("*" for all columns of an INSERT)
  int16_t SourceFieldNo = 0;       // prepare
  ShortString<> Qualifier;         // parse: always empty
  uint8_t SourceType = 0;          // prepare
  uint8_t SourceSubType = 0;
  int16_t SourceSize = 0;
  uint8_t SourceScale = 0;
  ShortString<> Text;        // parse
  TExpressionHolder Column;  // parse: the column-name token (none for "*")
};

// One value of INSERT ... VALUES or of UPDATE ... SET.
class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery* Query) : Query(Query) {}

  TDataQuery* Query;
  ShortString<> Text;            // parse
  TExpressionHolder Expression;  // parse
};

// One column definition of CREATE TABLE, or one column action of ALTER TABLE.
class TCreateField {
 public:
  explicit TCreateField(TDataQuery* Query) : Query(Query) {}

  TDataQuery* Query;
  ShortString<> ColumnName;  // parse
  ShortString<> NewName;     // parse: REDEFINE old new
  int16_t FieldNo = 0;       // prepare: assigned by the definition builder
  uint8_t DataType = 0;      // parse; 0 when no type was written
  uint8_t SubType = 0;
  int16_t Size = 0;      // string length without the terminator, or the bytes length
  uint8_t Decimals = 0;  // BCD scale
  ShortString<> Description;
  bool DescriptionGiven = false;
  bool Required = false;
  bool RequiredGiven = false;
  uint8_t CharCase = kCharCaseNoChange;
  bool CharCaseGiven = false;
  uint8_t Compression = 0;
  bool CompressionGiven = false;
  ShortString<> MinText;
  bool MinGiven = false;
  ShortString<> MaxText;
  bool MaxGiven = false;
  ShortString<> DefaultText;
  bool DefaultGiven = false;
  bool IsAdd = false;
  bool IsRedefine = false;
  bool IsDrop = false;
  uint16_t Position = 0;        // AT n; 0 = at the end
  ShortString<> Definition;     // the definition as written
  TExpressionHolder NameToken;  // carries the type written after the name
  TExpressionHolder NewNameToken;
  bool IfExists = false;
  bool IfNotExists = false;
};

class TCreateIndexField;

// One index definition: a primary key, the index of CREATE INDEX, the columns of TEXT INDEX, or
// one index action of ALTER TABLE.
class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery* Query) : Query(Query) {}

  TDataQuery* Query;
  ShortString<> IndexName;
  std::vector<std::unique_ptr<TCreateIndexField>> Columns;  // owned
  bool Unique = false;
  bool NoCase = false;
  uint8_t Compression = kKeyCompressionNone;
  bool IsAdd = false;
  bool IsRedefine = false;
  bool IsDrop = false;
  // Where the clause began, for the errors of the definition builders.
  int32_t Line = 0;
  int32_t Column = 0;
};

// One column of an index definition.
class TCreateIndexField {
 public:
  explicit TCreateIndexField(TDataQuery* Query) : Query(Query) {}

  TDataQuery* Query;
  ShortString<> ColumnName;
  bool Descending = false;
  ShortString<> Text;
  TExpressionHolder Column;  // the column-name token
};

// One JOIN ... ON clause.
class TJoinExpression {
 public:
  explicit TJoinExpression(TDataQuery* Query) : Query(Query) {}

  TDataQuery* Query;
  uint8_t JoinKind = kJoinInner;
  TSourceTable* Table = nullptr;  // the joined source
  TExpressionHolder Condition;    // the ON tree
};

// One edge of the join tree: the owner (outer source) drives the target (inner source). The
// condition is tested through a filter on the target's cursor in which the owner's side is
// folded to constants (TDataQuery::ApplyJoinFilter), or, for a condition of comparisons of
// target columns with the owner's side on a local table, through a lookup of the target's
// records with that tree (TDataCursor::LookupRecords). Owned by its owner's `Joins`; the filter
// belongs to the target's cursor, which frees it when filters are reset or the cursor closes.
class TJoin {
 public:
  TJoin(TSourceTable* Owner, uint8_t JoinKind, TExpToken* Condition, TSourceTable* Target)
      : Owner(Owner), JoinKind(JoinKind), Target(Target), Condition(Condition) {}

  // A comparison of a target column with the owner's side, kept in the filter's tree from one
  // owner row to the next: only its constant (the comparison's right operand) is made again.
  struct TKey {
    const TExpToken* TargetSide;  // in Condition
    const TExpToken* OwnerSide;   // in Condition
    TExpToken* Comparison;        // in the filter's tree, which owns it
  };

  TSourceTable* Owner;
  uint8_t JoinKind;
  TSourceTable* Target;
  TExpressionHolder Condition;
  TFilter* Filter = nullptr;
  // With Filter, its tree and the comparisons to refresh in it for a new owner row; empty when
  // the condition has another form and its filter tree is built anew for each owner row.
  TExpToken* FilterTree = nullptr;
  std::vector<TKey> Keys;
  // The owner's values for Keys while they are made, before they go into the tree.
  std::vector<TExpressionHolder> KeyValues;
  // The tree of a join that looks its target's rows up (FilterTree points at it, Filter is nil).
  TExpressionHolder LookupTree;
  // For such a join whose keys' owner sides are all plain columns: where each column's value
  // lies in its source's row. Their bytes name the owner row's keys (KeyBytes), under which the
  // target's cursor keeps what they found; empty when an owner side is anything else.
  struct TOwnerColumn {
    const TSourceTable* Source;
    size_t Offset;  // of the presence byte
    size_t Size;    // of the value
    bool Text;      // read up to its terminating zero
  };
  std::vector<TOwnerColumn> OwnerColumns;
  std::string KeyBytes;
};

// A table a statement reads or changes: a FROM or JOIN table, the target of INSERT, UPDATE and
// DELETE (always `Number` 1), or a table named by LASTAUTOINC and IDENT_CURRENT. The parsers set
// the naming fields; the preparation opens the table (its database reference and cursor are the
// source's own and given back when it is freed), gives it a record buffer, joins and a record
// condition, and the row walk moves its cursor.
class TSourceTable : public IExprSourceLink {
 public:
  explicit TSourceTable(TDataQuery* Query) : Query(Query) {}
  // Frees the joins and the record condition, closes and frees the cursor, then gives back the
  // database.
  ~TSourceTable() override;
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  // The naming rules: "/" becomes "\"; the table name is the file-name part without the engine's
  // data-file extension; a path names the database ("Memory" for the in-memory database, the
  // path itself otherwise, a server database's name for a remote client's session on a server);
  // without a path the statement's database is meant; an empty correlation name becomes the table
  // name. Setting the same name again changes nothing.
  void SetTableName(std::string_view Name);
  // Sets the correlation name when it differs.
  void SetCorrelationName(std::string_view Name);

  // Opens the database (a server client's through the session's path and rights hooks, with the
  // read right checked) and the cursor: an SQL source, exclusive when asked. Failures of the
  // database, the rights or the table pass on and leave nothing open.
  void Open();
  // The source's cursor for the full-text functions and LASTAUTOINC; nil until it is opened.
  IExprCursor* LinkedCursor() override;
  // Appends a join to Target, or merges into the join to Target whose kind is chained or the
  // same: that join takes the kind and the condition is ANDed to its own. Takes the condition.
  TJoin* AddJoin(uint8_t Kind, TExpToken* Condition, TSourceTable* Target);

  // ---- The row walk (row_walk.cpp) ----
  // The next / prior record that is not deleted and passes the record condition; false at the
  // end (AtEnd / AtFirst set, the buffer cleared by the cursor).
  bool NextValid();
  bool PriorValid();
  // The first (last) combination of this source and its joins' targets; a left outer join
  // gives its owner's row with an all-NULL target when nothing matches.
  bool First(uint8_t Kind);
  bool Last(uint8_t Kind);
  bool Next();
  bool NextAfterDelete();

  TDataQuery* Query;
  int16_t Number = 0;  // 1-based position in the order the tables were written
  int32_t Line = 0;    // where the table name stood (0 for DELETE's sources)
  int32_t Column = 0;
  ShortString<> DatabaseName;
  ShortString<> TableName;
  ShortString<> WrittenName;  // the name as written, database and extension included
  ShortString<> CorrelationName;
  bool Exclusive = false;

  TDataDirectory* Database = nullptr;  // prepare: one reference of the session
  TDataCursor* Cursor = nullptr;       // prepare: owned
  int16_t JoinLevel = 0;               // prepare: place in the nested loop, 1 the driving table
  int32_t RecordSize = 0;
  std::vector<uint8_t> RecordBuffer;
  std::vector<std::unique_ptr<TJoin>> Joins;  // the joins this source drives, in order
  bool AtFirst = false;
  bool AtEnd = false;
  TExpressionHolder RecordCondition;  // tested on every record read; nil without one
  // The target of a join that looks its rows up reads the slots found for the owner's row,
  // forward only, instead of moving its cursor through a filter.
  bool LookedUp = false;
  std::vector<int32_t> LookupSlots;
  size_t LookupNext = 0;

 private:
  // The next record of the cursor, or of the slots looked up, into the buffer; false at the end.
  bool ReadNext();
  bool OpenJoins();
  bool NextInJoins(int32_t Index);
  bool FirstCombination(uint8_t Kind, bool Backwards);
};

}  // namespace tablestore
