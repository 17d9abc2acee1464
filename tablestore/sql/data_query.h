// TDataQuery: one parsed SQL statement of the table store, or one SELECT that is part of another
// statement (an IN (SELECT ...) sub-query, the SELECT that feeds an INSERT, a UNION, INTERSECT or
// EXCEPT part).
//
// The statement object (TQueryStatement) makes the query, has it parse the statement text from
// the statement's tokenizer (ParseStatement and the clause parsers of select_parser.cpp,
// data_change_parser.cpp, definition_parser.cpp and maintenance_parser.cpp), runs the preparation
// pass (Prepare) and then executes it. The clauses are held as lists of the node objects of
// query_nodes.h and as expression trees; the options of the definition and maintenance statements
// are plain fields. The same object later carries the planner's state and the result of the
// execution; those steps add their members next to the ones declared here.
//
// Ownership: a query owns its node lists, its expression trees, its sub-queries and its set parts,
// and frees them in the order of its destructor, and its result cursor unless that is a source
// table's own cursor. `Statement` and `OuterQuery` are plain references. A query is used by the
// thread that uses its statement.
//
// Failures: every parse error is the engine error 11949 raised through the statement's parser or
// verifier, with the line and column of the offending token and a message ending in " in " + the
// statement's subject ("SELECT SQL statement"). Parsing stops at the first error; the query then
// holds what was built so far (all of it owned) and its statement discards it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/short_string.h"
#include "platform/rtl/string_list.h"
#include "tablestore/cursor/database_rights.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expr_links.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/expr/token_cache.h"
#include "tablestore/sql/in_value_set.h"
#include "tablestore/sql/query_nodes.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/index_descriptor.h"
#include "tablestore/storage/lib/memory_utils.h"

namespace tablestore {

class TDataCursor;
class TDataDirectory;
class TFilter;
struct TNewTableSettings;
struct TTableDefinition;
class TExpressionParser;
class TExpressionVerifier;
class TQueryStatement;

// SQL statement kinds.
enum : uint8_t {
  kStatementSelect = 1,
  kStatementInsert = 2,
  kStatementUpdate = 3,
  kStatementDelete = 4,
  kStatementCreateTable = 5,
  kStatementAlterTable = 6,
  kStatementEmptyTable = 7,
  kStatementOptimizeTable = 8,
  kStatementExportTable = 9,
  kStatementImportTable = 10,
  kStatementVerifyTable = 11,
  kStatementRepairTable = 12,
  kStatementUpgradeTable = 13,
  kStatementDropTable = 14,
  kStatementRenameTable = 15,
  kStatementCreateIndex = 16,
  kStatementDropIndex = 17,
  kStatementStartTransaction = 18,
  kStatementRollback = 19,
  kStatementCommit = 20,
};

// What a query is part of (`PartKind`).
enum : uint8_t {
  kPartStatement = 0,
  kPartInsertSource = 1,
  kPartSubQuery = 2,
};

// Set operations of a set part (`SetOperation`).
enum : uint8_t {
  kSetNone = 0,
  kSetUnion = 1,
  kSetUnionAll = 2,
  kSetIntersect = 3,
  kSetIntersectAll = 4,
  kSetExcept = 5,
  kSetExceptAll = 6,
};

// The right a statement of the kind needs on its database; -1 for the transaction statements,
// which need none.
int32_t StatementRight(uint8_t Kind);

// IN (SELECT ...) sub-queries may nest this deep; a deeper one is refused while it is read, long
// before the recursion of the parsers could exhaust the stack.
constexpr int32_t kMaxQueryNesting = 64;
// Rows of a definition: field descriptors of CREATE and ALTER TABLE, index slots 0 to 30.
constexpr int32_t kMaxFieldDescs = 1023;
constexpr int32_t kMaxIndexDescs = 31;
// Items of a select list (stars expanded), of ORDER BY and of GROUP BY. The parsers refuse the
// item past it as soon as they have read it, so that a long list costs no more than its first
// items; the preparation checks the select list again once its stars are expanded.
constexpr size_t kMaxSelectColumns = 1024;

class TDataQuery : public IExprQuery {
 public:
  explicit TDataQuery(TQueryStatement* Statement);
  ~TDataQuery() override;
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // ---- Parsing and preparation ----

  // Parses one statement, or one SELECT part, from the statement parser's current token; leaves
  // the first token after it current (the end of the text for a whole statement). Does nothing on
  // an executed query.
  void ParseStatement(TDataQuery* Outer);
  // The preparation pass: the sub-queries, then the set parts, then this query by its kind.
  void Prepare();
  // Runs the prepared statement once: the sub-queries and set parts first, then the work of the
  // kind, timed into ExecutionTime. Result receives a SELECT's result cursor, nil otherwise.
  void ExecuteStatement(TDataCursor*& Result);
  // For a server client's session, asks the session's right check for the right the kind needs
  // on Database (the check raises 11288 when the user lacks it); nothing for a local session or
  // the transaction statements.
  void CheckRights(TDataDirectory& Database) const;
  // The rights asked of the database of the target table (OpenTarget): those of the kind, and for
  // a SELECT, whose result is written INTO the table, the right to create tables too, as saving
  // a result asks (the table is made, or replaced).
  void CheckTargetRights(TDataDirectory& Database) const;
  // For a server client's session, raises as a missing right to update (11288) unless the user
  // may change the database's records: asked before what keeps every other user from writing
  // (a transaction, an exclusive open of a source or of a transfer's table), which a session, and
  // a dead one for hours, could otherwise hold with the right to read alone.
  void CheckMayHoldWriters(TDataDirectory& Database) const;
  // Releases the result: closes and frees the result cursor unless it is the source table's own
  // cursor, then gives back the database opened for the target or result table.
  void FreeResult();
  // The result cursor of a SELECT, or the cursor opened on the target of kinds 5 to 17; nil
  // before there is one. The query frees it with its result unless ResultIsSourceCursor, in
  // which case the cursor belongs to its source table.
  TDataCursor* GetResultCursor() const { return resultCursor_; }
  void SetResultCursor(TDataCursor* Cursor) { resultCursor_ = Cursor; }

  void AddSubQuery(std::unique_ptr<TDataQuery> Query);
  void AddSetPart(std::unique_ptr<TDataQuery> Query);
  TSourceTable* FirstSource() const { return Sources.empty() ? nullptr : Sources.front().get(); }

  // Raises 11950 through the statement (the database name in the context).
  [[noreturn]] void RaiseError(const std::string& Message) const;
  // Counts an open cursor of the preparation (a source's, a result's) in what the statement
  // holds (TQueryStatement::CountPrepared): the cursor with its key buffers, a definition of each
  // of its fields and its record buffers.
  void CountCursor(const TDataCursor& Cursor) const;
  // Raises 11950 naming the table as Written unless Name, the table name a statement ends up
  // with (a database written before it taken off), is a bare table name (client_paths.h).
  void RequireBareTableName(const std::string& Name, const std::string& Written) const;
  // The same once the table's database is open: for a server client's session the name must
  // also be one the client may use there, none of the table's files a symbolic link
  // (ConfinedClientTable, the check of the server's own requests).
  void RequireTableNameIn(const TDataDirectory& Database, const std::string& Name,
                          const std::string& Written) const;

  // ---- Sources and the join tree (query_sources.cpp, join_tree.cpp) ----
  // The preparation steps in the order a SELECT, UPDATE or DELETE calls them. Parse errors are
  // 11949 at the condition or table at fault; errors of the cursors pass on.

  // Opens every source in list order (join level = list position); the first one gives the
  // query its locale unless LOCALE was written.
  void OpenSources();
  // The LASTAUTOINC and IDENT_CURRENT tables, opened the same way.
  void OpenFunctionTables();
  void AllocSourceBuffers();
  // A chained join from every source to the next.
  void ChainSources();
  void AddJoinClauseJoins();
  // The source a JOIN ... ON condition joins to Joined; nil when there is none. A comparison
  // whose left column belongs to Joined has its operands exchanged.
  TSourceTable* FindJoinPartner(TExpToken* Condition, TSourceTable* Joined);
  void ConvertRightJoins();
  // Makes Source the root of its part of the tree (the join reaching it by Kind, else by a
  // chained join, turned round); 11950 "join optimization error" for a broken tree.
  void RerootJoins(uint8_t Kind, TSourceTable* Source);
  // Moves the join comparisons of the WHERE clause into joins and the conditions that need a
  // whole joined row into the join residual.
  void ExtractWhereJoins();
  void SortSources();
  void RenumberSources();
  // Also ends the tree's building: an outer join whose target drives an inner join becomes inner.
  void PruneJoins();
  void InnerJoinsRejectMissingRows();
  void VerifyWhere();
  void VerifyJoinResidual();
  void VerifyJoinConditions();
  // Inner joins hand their single-table conditions to the WHERE clause; conditions over several
  // tables that are no plain comparison become the target's record condition.
  void SplitJoinConditions();
  // The steps above for a SELECT with a canned result (the buffers to the split).
  void PlanSources();

  // The source of the correlation name (ignoring case); the first source for an empty name.
  TSourceTable* FindSource(std::string_view CorrelationName) const;
  // The source and field number of a column ("*" or empty: the source alone, FieldNo 0).
  bool FindColumnSource(std::string_view CorrelationName, std::string_view ColumnName,
                        TSourceTable*& Source, int16_t& FieldNo) const;
  // Binds every column of the tree to its source; true when two correlation names occur,
  // otherwise Name is the one name (empty without columns).
  bool ReferencesSeveralTables(TExpToken* Tree, std::string& Name) const;
  // The verifier's column resolver and the evaluator's column reader over the sources.
  static bool ResolveSourceColumn(void* Query, TExpToken* Node);
  static void ReadSourceColumn(void* Query, const void* Record, TExpToken* Result);

  // ---- Execution over the sources (where_placement.cpp, row_walk.cpp) ----

  // Drops every join filter and every filter of every source cursor; the WHERE residual empty.
  void ResetFilters();
  // Gives back what the source cursors' lookups kept during a row walk (a column's sorted
  // values among it), once the walk is over.
  void ForgetLookups();
  void RefreshSources();
  void RefreshFunctionTables();
  // Places the WHERE conditions as filters: pass 1 the index-answered ones, pass 0 the rest.
  void ApplyWhere(uint8_t Pass);
  bool JoinReorderWanted();
  // Makes the candidate with the fewest filtered records the driving table; returns the previous
  // driving table.
  TSourceTable* ReorderJoins();
  int32_t JoinOptimizationScore();
  // The driving-table choice: reorders, and puts the old root back when the join filters
  // become less optimisable. Nothing with NOJOINOPTIMIZE or one source.
  void ChooseDrivingTable();
  // The whole per-execution sequence before the row walk: reset, re-verification with
  // parameters, refresh, pass 1, the driving-table choice (unless NoReorder), pass 0.
  void PrepareRowWalk(bool NoReorder);
  // The row walk: true while the sources hold a combination.
  bool FirstRow();
  bool NextRow();
  bool LastRow();
  bool NextRowAfterDelete();
  bool JoinResidualHolds();
  bool WhereResidualHolds();
  // Evaluates a condition over the sources' current rows: true when it is TRUE.
  bool ResidualHoldsFor(const TExpToken* Tree);
  // Builds the join's filter on its target from the owner's current row, or looks the target's
  // rows up with it (a keyed condition on a local table).
  void ApplyJoinFilter(TJoin& Join);
  // The target's rows that the join's tree selects, for its walk to read.
  void LookUpJoinRows(TJoin& Join);
  TSourceTable* DrivingSource() const { return FirstSource(); }
  // The join that reaches Source: one of a kind other than chained, else a chained one; nil for
  // a root.
  TJoin* ReachingJoin(const TSourceTable* Source) const;
  // Whether Ancestor lies on the way from Source up to its root (Source itself excluded).
  bool IsAncestor(const TSourceTable* Ancestor, const TSourceTable* Source) const;
  // Whether a left outer join lies on the way from the root down to Source: a condition placed
  // in a join below it would act before the outer join instead of on its rows.
  bool BelowOuterJoin(const TSourceTable* Source) const;
  // Whether the join's condition reads its owner and its target only.
  bool ReadsOnlyItsTables(const TJoin& Join) const;

  // ---- SELECT results (select_prepare.cpp, select_rows.cpp, set_operations.cpp) ----

  void PrepareSelect();
  void PrepareSelectList();
  // The item of the result name or column name (ignoring case), aggregate items only when
  // allowed; nil when none.
  TResultField* FindResultColumn(bool AggregatesAllowed, std::string_view CorrelationName,
                                 std::string_view Name) const;
  // The result name: the alias (its last 60 characters), else the kind's prefix + the column
  // name, else the kind's fixed name; made unique against the other items, RecordID and
  // RecordHash by "_" + a counter.
  std::string MakeResultColumnName(const TResultField& Item, std::string_view Alias,
                                   std::string_view ColumnName) const;
  void CheckOrderBy();
  void CheckGroupBy();
  void CheckDistinct();
  void MatchOrderByIndex();
  // An IN sub-query answers only whether its column holds a value: DISTINCT, and a GROUP BY
  // whose groups keep each value exactly, are dropped (once checked), as they change nothing of
  // that, and the sub-query may then read its source directly instead of filling a result table.
  void KeepOnlyInValues();
  bool CanBeLive() const;
  bool IsWholeTableAggregate() const;
  bool CanUseAggregateIndex();
  void OpenTarget();
  // A free name for a temporary result table in the target database, without its extension.
  std::string FreeTempResultName() const;
  void CreateResultTable();
  void ExecuteSelect();
  // True when the row count reaches MaxRowCount, or TOP where reading may stop early.
  bool RowLimitReached(int32_t Count) const;
  void CombineSetParts();
  // Copies the executed SELECT's result (a live result: the source table through its filtered
  // cursor) with its indexes into TableName of the database named (empty: the statement's); the
  // copy replaces a table of the name only once complete. 11950 when there is no SELECT result.
  void SaveResult(const std::string& DatabaseName, const std::string& TableName,
                  bool HasProgressHandler);
  // The result's record size, and the work columns and intersect mark placed after the items.
  int32_t ResultRecordSize() const;
  // Puts into Row's RecordHash the digest of its visible columns: the work columns and the
  // intersect mark after the items count as NULL, so that rows compare by what they show.
  void SetVisibleRowHash(std::vector<uint8_t>& Row);
  int16_t IntersectMarkNo = 0;

  // ---- IExprQuery ----
  void AddSubQuery(IExprQuery* SubQuery) override;
  void ParseStatement(IExprQuery* Enclosing, TExpressionParser& Parser) override;
  // The sub-query column of an IN is bound once the sub-query has a result; false before.
  bool ResolveColumn(TExpToken* Node) override;
  // Answers from the values read when this sub-query was last executed (ReadInValues).
  bool SubQueryContains(const TExpToken& Value) override;
  // A table of LASTAUTOINC or IDENT_CURRENT, added to `FunctionTables`.
  IExprSourceLink* AddSourceTable(const std::string& TableName) override;

  // ---- The statement ----
  TQueryStatement* Statement;
  TDataQuery* OuterQuery = nullptr;
  std::vector<std::unique_ptr<TDataQuery>> SubQueries;  // IN sub-queries, INSERT's SELECT
  std::vector<std::unique_ptr<TDataQuery>> SetParts;    // UNION, INTERSECT, EXCEPT parts
  // The database opened for the target or result table: one reference of its session, given
  // back by FreeResult.
  TDataDirectory* TargetDatabase = nullptr;
  bool Executed = false;
  uint8_t StatementKind = 0;
  bool IndexNoCase = false;  // CREATE NOCASE INDEX
  bool IndexUnique = false;  // CREATE UNIQUE INDEX
  bool Parenthesized = false;
  double ExecutionTime = 0;
  bool RequestLive = false;  // false with INTO; true for parts and every other kind
  int32_t RowsAffected = 0;
  int32_t MaxRowCount = -1;

  // ---- SELECT ----
  bool Distinct = false;
  bool HasAvgOrStdDev = false;
  bool HasRunningSum = false;
  bool HasCalculatedColumns = false;
  bool HasBlobExpression = false;  // prepare
  bool HasJoinResidual = false;    // prepare
  bool HasWhereResidual = false;   // prepare
  bool HasJoins = false;           // more than one source (comma or JOIN)
  bool NoJoinOptimize = false;
  bool HasWhere = false;
  bool HasHaving = false;
  bool HasOrderBy = false;
  bool OrderByIndexed = false;  // prepare, with the index's number
  uint8_t OrderByIndexNo = 0;
  bool OrderByHasExpression = false;  // prepare
  std::vector<std::unique_ptr<TOrderByField>> OrderBy;
  bool OrderByNoCase = false;
  bool HasGroupBy = false;
  std::vector<std::unique_ptr<TGroupByField>> GroupBy;
  bool WholeTableAggregate = false;  // prepare
  bool AggregateIndexUsed = false;   // prepare, with the index's number
  uint8_t AggregateIndexNo = 0;
  bool HavingPresent = false;
  // The memory the rows of the groups being totalled may take before they are written to the
  // result table during the walk (ProduceGroups).
  size_t GroupRowsMemory = size_t{32} << 20;
  bool ResultIsLive = false;          // prepare
  bool ResultIsSourceCursor = false;  // prepare
  uint8_t PartKind = kPartStatement;
  uint8_t SetOperation = kSetNone;

  // ---- Definition and maintenance ----
  ShortString<> TableName;  // INTO table; the target of kinds 5 to 17
  ShortString<> NewTableName;
  bool Exclusive = false;  // EXPORT / IMPORT ... EXCLUSIVE
  ShortString<> IndexName;
  ShortString<> FileName;
  char Delimiter = ',';
  bool WithHeaders = false;
  std::unique_ptr<TStringList> Columns;  // COLUMNS (...); nil: all columns
  ShortString<> DateFormat;
  ShortString<> TimeFormat;
  char DecimalSeparator = '.';
  bool ForceIndexRebuild = false;
  bool HasBlobColumns = false;  // prepare

  // ---- Clauses ----
  std::vector<std::unique_ptr<TSourceTable>> Sources;  // FROM order; the changed table first
  std::vector<std::unique_ptr<TSourceTable>> FunctionTables;
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;  // nil without TEXT INDEX
  TExpressionHolder Where;
  TExpressionHolder Having;
  TExpressionHolder JoinResidual;   // prepare
  TExpressionHolder WhereResidual;  // prepare

  // ---- Table options ----
  bool Encrypted = false;
  ShortString<> Password;
  uint32_t LocaleId = 0;
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  ShortString<> Description;
  int16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  int32_t LastAutoInc = -1;
  bool NoBackup = false;
  int32_t CommitInterval = 0;
  bool Flush = false;
  // Options written; ALTER TABLE keeps the table's own value of each one not given.
  bool EncryptedGiven = false;
  bool LocaleGiven = false;
  bool IndexPageSizeGiven = false;
  bool BlobBlockSizeGiven = false;
  bool DescriptionGiven = false;
  bool UserMajorVersionGiven = false;
  bool UserMinorVersionGiven = false;
  bool CommitIntervalGiven = false;
  int32_t Top = -1;
  bool IfExists = false;
  bool IfNotExists = false;
  TStringList StopWords;
  bool StopWordsGiven = false;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
  bool SelectAll = false;
  std::unique_ptr<TStringList> TransactionTables;  // START TRANSACTION WITH; nil: all tables

  // ---- Definitions built by the preparation of CREATE TABLE, CREATE INDEX, ALTER TABLE ----
  std::vector<FieldDescriptor> FieldDescs;  // at most kMaxFieldDescs
  uint8_t IndexCount = 0;                   // secondary indexes
  std::vector<IndexDescriptor> IndexDescs;  // slot 0 the primary index; at most kMaxIndexDescs
  std::unique_ptr<IndexDescriptor> TextIndexDesc;

  // ---- Definition builders (definition_builders.cpp) ----
  // Each frees the previous definitions, locates the target (OpenTarget) and fills FieldDescs,
  // IndexDescs with IndexCount, and TextIndexDesc. Errors are 11949 at the column or clause at
  // fault; a cursor the builder opened is closed again on every path.

  // Columns numbered by position, the primary key in slot 0 (the RecordID index without one),
  // the TEXT INDEX columns in the full-text descriptor.
  void BuildCreateTable();
  // The index of CREATE INDEX in slot 0, its columns found among the open table's fields.
  void BuildCreateIndex();
  // The table's current definition changed by the column and primary-key actions in order;
  // options not written keep the table's values. Nothing when IF EXISTS finds no table.
  void BuildAlterTable();

 private:
  // ---- Definition builders (definition_builders.cpp) ----
  void FreeDefinitions();
  void FillIndexDescriptor(const TCreateIndex& Index, const std::vector<FieldDescriptor>& Fields,
                           IndexDescriptor& Descriptor) const;
  void FillIndexFields(const TCreateIndex& Index, const std::vector<FieldDescriptor>& Fields,
                       bool WithDescending, IndexDescriptor& Descriptor) const;
  void FillTextIndexDescriptor(const std::vector<FieldDescriptor>& Fields);
  void BuildAlteredDefinition(TDataCursor& Cursor);
  // One ADD, REDEFINE or DROP of a column; Largest is the largest field number given out.
  void AlterColumn(const TCreateField& Field, int16_t& Largest);

  // ---- Definition and maintenance statements (definition_statements.cpp) ----
  // The cursor hooks that forward to the statement's callbacks.
  enum : uint8_t {
    kRelayProgress = 1,
    kRelaySteppedProgress = 2,
    kRelayDataLost = 4,
    kRelayLog = 8,
  };
  void InstallRelays(TDataCursor& Cursor, uint8_t Relays);
  // The cursor the preparation made on the target; 11950 when there is none.
  TDataCursor& TargetCursor() const;
  // IF EXISTS was written and the target table does not exist.
  bool TargetMissing() const;
  // The closed cursor set to open exclusively, as neither a temporary table nor an SQL result.
  void PrepareExclusiveWork(TDataCursor& Cursor) const;
  // Work on the target's cursor, closed and prepared for exclusive work with Relays installed,
  // unless IF EXISTS finds no table; the cursor is closed and its relays taken off afterwards,
  // also when Work raises.
  void WorkOnTarget(uint8_t Relays, const std::function<void(TDataCursor&)>& Work);
  // EXPORT or IMPORT: Transfer on the target's cursor, opened (exclusively with EXCLUSIVE) with
  // the progress relay, given the checked file and the fields; its count becomes RowsAffected.
  // Nothing when IF EXISTS finds no table; the cursor is closed afterwards.
  void TransferOnTarget(
      const std::function<int32_t(TDataCursor&, const std::string&,
                                  const std::vector<FieldDescriptor>&)>& Transfer);
  TNewTableSettings NewTableSettings(bool WithTextParams) const;
  std::array<IndexDescriptor, 32> IndexSlots() const;
  // The file of EXPORT or IMPORT; for a server client's session inside the database's directory
  // (11950 for an absolute path, a drive or "..").
  std::string TransferFileName() const;
  // The COLUMNS list, or every field of the cursor, as names for the table layer.
  std::vector<FieldDescriptor> TransferFields(const TDataCursor& Cursor) const;

  TDataCursor* resultCursor_ = nullptr;
  // The correlation names of the sources before the last one checked, each with the first source
  // of the name, so that a long FROM list checks each name in a few comparisons.
  struct TCorrelationOrder {
    bool operator()(const std::string& A, const std::string& B) const {
      return AnsiCompareText(A, B) < 0;
    }
  };
  std::map<std::string, const TSourceTable*, TCorrelationOrder> correlationNames_;
  size_t notedSources_ = 0;

  TExpressionParser& Parser() const;
  TExpressionVerifier& Verifier() const;
  // The subject of every later error: Keywords upper-cased + " SQL statement".
  void SetSubject(const std::string& Keywords);
  // Reads the statement keywords and sets the kind; the current token is the first keyword.
  void ReadKeywords();
  void ParseClauses();
  bool IsTopQuery() const { return PartKind == kPartStatement && SetOperation == kSetNone; }
  bool IsSetPart() const { return SetOperation != kSetNone; }
  // A new part of this query (set part or INSERT source) parsed as the parser's current query.
  void ParsePart(TDataQuery& Part);

  // ---- Shared reading routines (data_query.cpp) ----
  std::string ReadTableName();
  void ExpectStatementEnd();
  int32_t CountOpenParens();
  bool ParseIfExists();
  bool ParseIfNotExists();
  // An integer token within Min..Max; anything else raises "Integer" expected at the token.
  int64_t ReadInteger(int64_t Min, int64_t Max);
  // Passes the keyword, which is required; raises "What" expected otherwise.
  void RequireKeyword(const char* Word);
  bool SkipKeyword(const char* Word);
  bool IsAnyKeyword(std::span<const char* const> Words) const;
  // A new source with the next number; with a position, the current token's.
  TSourceTable& NewSource(bool WithPosition);
  // A node of the query, counted in what its statement's parse holds.
  template <typename TNode>
  std::unique_ptr<TNode> NewNode() {
    CountParsed(static_cast<int64_t>(sizeof(TNode)));
    return std::make_unique<TNode>(this);
  }
  // Counts Bytes in what the statement's parse holds (TExpressionParser::Charge); a name added to
  // a list of names counts as NameBytes.
  void CountParsed(int64_t Bytes) const;
  static int64_t NameBytes(const std::string& Name);
  // [AS name | plain name not among StopWords] [EXCLUSIVE]; EXCLUSIVE after an AS name only
  // when ExclusiveAfterAs.
  void ParseCorrelation(TSourceTable& Source, std::span<const char* const> StopWords,
                        bool ExclusiveAfterAs);
  // Raises the duplicate-name error when another source has Source's correlation name (ignoring
  // case), at the first such source; Source is the last source read.
  void CheckCorrelationName(const TSourceTable& Source);
  // One FROM item: counted "(", the table, its correlation, its joins.
  void ParseSourceItem(std::span<const char* const> StopWords, bool ExclusiveAfterAs,
                       bool WithPosition);
  void ParseJoins(int32_t& OpenParens, bool WithPosition);
  void ParseWhere();
  void ParseLocale();
  void ParseEncrypted();

  // ---- SELECT (select_parser.cpp) ----
  void ParseSelect();
  void ParseSelectItem();
  void ParseInto();
  void ParseFrom();
  void ParseGroupBy();
  void ParseGroupByItem();
  void ParseHaving();
  void ParseOrderBy();
  void ParseOrderByItem();
  // The select-item number of a GROUP BY or ORDER BY constant: an integer from 1 to 32767.
  int16_t ReadPosition(const TExpToken& Node) const;
  void ParseSelectOptions();
  void ParseTop();
  void ParseNoJoinOptimize();
  void ParseSetOperations();

  // ---- INSERT, UPDATE, DELETE (data_change_parser.cpp) ----
  void ParseInsert();
  void ParseUpdate();
  void ParseUpdateFrom(const std::string& WrittenName);
  void ParseDelete();
  void ParseUpdateColumn();
  void ParseUpdateValue(uint8_t Flags);
  void ParseCommitInterval();
  void ParseCommitOptions();

  // ---- Definitions (definition_parser.cpp) ----
  void ParseCreateTable();
  void ParseAlterTable();
  void ParseAlterAction();
  void ParseCreateIndex();
  void ParseColumnDefinition(TCreateField& Field, bool TypeRequired, bool NewName);
  void ParseColumnOptions(TCreateField& Field);
  std::string ParseColumnValue(const char* What);
  void ParseIndexFlags(TCreateIndex& Index);
  void ParseIndexColumns(TCreateIndex& Index);
  void ParseIndexColumn(TCreateIndex& Index);
  void ParseIndexCompression(TCreateIndex& Index);
  void ParsePrimaryKey(TCreateIndex& Index);
  void ParseTableOptions(bool WithNoBackup);
  void ParseTextIndex();
  std::string ParseTextValue();

  // ---- Result helpers ----
  void ExpandStar(size_t& Index);
  void TypeSelectItem(TResultField& Item);
  void CheckSetPartColumns();
  void CheckPositions(bool GroupBy);
  void PrepareLiveResult();
  // Installs the live result's fields on the source's cursor: one per select item, a plain
  // column as its source field (origin, result name and number), an expression as a computed
  // field of the item's type that the cursor evaluates per record.
  void SetLiveFieldDefinitions();
  // The computed fields of a live result evaluate fresh copies of their items.
  void RefreshLiveExpressions();
  void PrepareCannedResult();
  void BuildResultDefinition(TTableDefinition& Definition);
  void EmptyResult();
  // Walks the joined rows with progress, and for each that passes the residual conditions fills
  // Row with its result columns and hands it to Take; Take returning false ends the walk. Source
  // BLOBs are released after every row, also when the walk ends by an exception.
  void WalkResultRows(std::vector<uint8_t>& Row,
                      const std::function<bool(std::vector<uint8_t>&)>& Take);
  void ProduceRows(bool DistinctRows);
  // Puts the primary keys of the rows ProduceRows appended into the result's index; a failure
  // empties the result and passes on.
  void IndexDeferredRows();
  void ProduceGroups();
  void ProduceAggregateRow();
  bool ProduceAggregateShortcut(std::vector<uint8_t>& Row);
  // Finds, once per walk, where each select item's value lies (columnFills_).
  void PlanResultColumns();
  // Whether a plain column's value goes into the result field To as the bytes it has in From.
  static bool TakesValueUnchanged(const TDataCursor& Result, const FieldDescriptor& From,
                                  const FieldDescriptor& To);
  // The columns of a walked row: each plain column straight from its source row's slot, the
  // other items by FillResultColumn.
  void FillRowColumns(std::vector<uint8_t>& Row);
  void FillResultColumns(std::vector<uint8_t>& Row, bool AggregatesOnly);
  // One item that is no expression: a column, an aggregate's first value, COUNT(*) or a BLOB.
  void FillResultColumn(std::vector<uint8_t>& Row, const TResultField& Item);
  void FillExpressionColumns(std::vector<uint8_t>& Row);
  void StoreAggregateFirstValue(const TResultField& Item, std::vector<uint8_t>& Row,
                                const uint8_t* Value, bool IsNull, uint8_t ValueType,
                                uint8_t ValueScale);
  void Accumulate(const std::vector<uint8_t>& Row, std::vector<uint8_t>& Group);
  // Finds in the result table where each aggregate keeps its total and its work columns, for
  // Accumulate: once per execution rather than for every row.
  void FindTotalPlaces();
  void FinishAverages(std::vector<uint8_t>& Row);
  bool HavingHolds(const std::vector<uint8_t>& Row);
  void FinishGroups();
  void ReportProgress(int32_t Percent, bool& Abort);
  void DeleteRowsFromEnd(int32_t Keep);
  void ReleaseSourceBlobs();
  void CopyPartRows(TDataQuery& Part);
  void CopyBlob(TDataCursor& From, int32_t FromField, std::vector<uint8_t>& FromRecord,
                bool FromTableField, int32_t ToField, std::vector<uint8_t>& Row);
  static void ReadResultColumn(void* Query, const void* Record, TExpToken* Result);
  static bool ResolveResultColumn(void* Query, TExpToken* Node);
  void VerifyHaving();
  void BindHavingAggregates(TExpToken*& Slot);
  int32_t primaryKeyCount_ = 0;  // key fields of the result's primary index before RecordID
  // An IN sub-query: its column as IN binds it (ResolveColumn), and its values read once per
  // execution from its result (ReadInValues), which SubQueryContains answers from.
  void BindInColumn(TExpToken& Node) const;
  void ReadInValues();
  TInValueSet inValues_;
  // The nodes of the evaluations that run once per row: the residual conditions, the values a
  // change stores and a result's calculated columns.
  TTokenCache rowTokens_;
  bool progressDone_ = false;
  int32_t lastPercent_ = 0;
  bool aborted_ = false;
  const std::vector<uint8_t>* resultRow_ = nullptr;
  std::vector<uint8_t> hashScratch_;  // SetVisibleRowHash's copy of a row
  // StoreValues' work area for one value, kept from row to row; zero past valueReached_.
  std::vector<uint8_t> valueScratch_;
  size_t valueReached_ = 0;
  // Whether the last verification of an INSERT's values succeeded over literals and parameters
  // only, and the statement's count of parameter bindings that changed what verifying reads or
  // sets (TQueryStatement::ParamShapeChanges) when it did: under the same count the parameters
  // are bound as it left them, so they would verify the same.
  bool valuesVerified_ = false;
  uint64_t verifiedShapeChanges_ = 0;
  // VerifyValues unless valuesVerified_ and the statement's count is still verifiedShapeChanges_.
  void VerifyBoundValues();
  std::array<uint8_t, 1024> columnValue_{};  // FillResultColumn's buffer, zeros between calls
  // A select item that is no expression, as a walk's rows fill it: a plain column goes from
  // Size bytes at From (its presence byte, then its value) of its source's row to the result
  // field To; the other items (To nil) are read through their cursors. A value of a fixed size
  // that the result field takes unchanged (Raw) is copied to the result row at To's offset.
  struct TColumnFill {
    const TResultField* Item = nullptr;
    size_t From = 0;
    size_t Size = 0;
    const FieldDescriptor* To = nullptr;
    bool Raw = false;
  };
  std::vector<TColumnFill> columnFills_;
  // A column of a result row: its presence byte at Offset, then its value of Size bytes (Size 0:
  // no such column).
  struct TColumnPlace {
    size_t Offset = 0;
    size_t Size = 0;
  };
  // Per result field, where its aggregate keeps its total, its count and its sum.
  struct TTotalPlaces {
    TColumnPlace Total, Count, Sum;
  };
  std::vector<TTotalPlaces> totalPlaces_;
  size_t totalRowSize_ = 0;  // the result's record size the places were found for

  // ---- Planning helpers ----
  // Extraction of the WHERE clause (Slot holds the node; consumed nodes leave it nil).
  bool ExtractJoin(TExpToken*& Slot);
  bool ExtractComparison(TExpToken*& Slot);
  void AddToJoinResidual(TExpToken*& Slot);
  bool SplitJoinCondition(TJoin& Join, TExpToken*& Slot);
  void MoveToRecordCondition(TJoin& Join, TExpToken*& Slot);
  void MoveToWhere(TExpToken*& Slot);
  // A WHERE comparison between two tables that no join of the JOIN clauses links directly; its
  // condition is owned until it is placed.
  struct TJoinTerm {
    TSourceTable* A;
    TSourceTable* B;
    TExpressionHolder Condition;
  };
  std::vector<TJoinTerm> joinTerms_;
  // Builds the tree from the parts the JOIN clauses made, outward from the first source's part:
  // a comparison that reaches the root of a part outside the tree joins that part below its
  // other table; one between two tables of the tree narrows the join of the lower one, or is
  // tested on each joined row. Parts no comparison reaches join as cross products. Every source
  // stays reachable from the first source's part and no cycle forms, whatever the order of the
  // comparisons or of the FROM list.
  void PlaceJoinTerms();
  // Comparisons of an inner join that read a table the walk does not reach before the join's
  // target go to the join residual.
  void MoveForeignJoinComparisons();
  TJoin* InnerJoinTargeting(TSourceTable* Target) const;
  TJoin* JoinTargeting(TSourceTable* Target, uint8_t Kind) const;
  bool IsLeftJoinTarget(const TSourceTable* Source) const;
  void VerifyCondition(TExpToken* Tree);
  void ApplyTree(uint8_t Pass, TExpToken* Node);
  void ApplyCondition(uint8_t Pass, const TExpToken* Condition, TSourceTable* Source);
  TSourceTable* SourceNamed(const std::string& Name) const;
  // The filter tree of a join condition for the owner's current row; with Keys, the comparisons
  // of a keyed condition (KeyedJoinCondition) are noted there as they are built.
  TExpToken* BuildJoinFilter(TJoin& Join, const TExpToken* Node,
                             std::vector<TJoin::TKey>* Keys = nullptr);
  // Whether the condition is an AND of comparisons of a target column (plain or under UPPER or
  // LOWER) with the owner's side, and of conditions on the target alone: its filter tree then
  // changes from one owner row to the next only in the constants of those comparisons.
  bool KeyedJoinCondition(const TJoin& Join, const TExpToken* Node) const;

  // ---- INSERT, UPDATE and DELETE (data_change.cpp, data_change_rows.cpp) ----
  // The preparation and the per-execution work of the three data-changing kinds. Parse errors
  // are 11949 at the column or value at fault; errors of the table layer pass on after the
  // statement's own transaction was rolled back.
  void PrepareDataChange();
  void ExecuteDataChange();
  // The table the statement changes: the source written first. Nil before the sources exist.
  TSourceTable* ChangeTarget() const;
  // The SELECT that feeds an INSERT; nil for INSERT ... VALUES and the other kinds.
  TDataQuery* InsertSource() const;
  // Every query below this one (sub-queries, set parts, theirs in turn) that reads the changed
  // table gets a canned result, so that the statement reads the rows as they were before it.
  void CanQueriesReadingTarget();
  // One value per item of the INSERT's SELECT: a copy of the item for a live SELECT, else a
  // reference to the item's result column.
  void TakeValuesFromSelect();
  // Binds each target column to its field of the changed table ("*" allowed: every field that
  // is not hidden) and checks that the columns and the values pair up.
  void BindUpdateColumns(bool AllowStar);
  // Verifies the values and checks that each fits its column.
  void VerifyValues();
  void InsertValues();
  void InsertFromSelect();
  void UpdateRows();
  void DeleteRows();
  // Evaluates each value (against Record through Reader) and stores it into the target's
  // record buffer Buffer.
  void StoreValues(std::vector<uint8_t>& Buffer, bool Update, const void* Record, void* ReaderData,
                   TColumnCallback Reader);

  // ---- Definition and maintenance statements, kinds 5 to 17 (definition_statements.cpp) ----
  // The preparation of every such kind, and one operation per kind.
  void PrepareDefinition();
  void ExecuteCreateTable();
  void ExecuteAlterTable();
  void ExecuteEmptyTable();
  void ExecuteOptimizeTable();
  void ExecuteExportTable();
  void ExecuteImportTable();
  void ExecuteVerifyTable();
  void ExecuteRepairTable();
  void ExecuteUpgradeTable();
  void ExecuteDropTable();
  void ExecuteRenameTable();
  void ExecuteCreateIndex();
  void ExecuteDropIndex();

  // ---- Execution (query_execution.cpp) ----
  void ExecuteStartTransaction();
  void ExecuteRollback();
  void ExecuteCommit();

  // ---- Maintenance and transactions (maintenance_parser.cpp) ----
  void ParseTableStatement();
  void ParseOptimizeTable();
  void ParseTransferTable();
  void ParseTransferOptions();
  char ParseCharValue();
  void ParseRenameTable();
  void ParseDropIndex();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommit();
};

}  // namespace tablestore
