// The semantic actions of the SQL dialect: while TxqParser reduces a statement they build the
// texts of its expressions (in the expression language, with field markers for column
// references) and record its parts in the statement analyser and its syntax lists.
//
// Texts follow these conventions: a column reference is a field marker (a backslash, "f", the
// name in double quotes); aggregates stand as "{Aggregate n}", select-list subqueries as
// "{Subquery n}", other subqueries as "(subquery n)"; every AND and OR pair is enclosed in
// parentheses, because the expression language puts AND and OR on one level.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sqlquery/syntax_lists.h"
#include "sqlquery/xq_parser.h"

namespace sqlquery {

class TSqlAnalizer;

// Bound to the root analyser of one statement; used for one parse. Semantic errors (duplicate
// field names, bad BLOB sub-types, unknown primary key fields) end the parse with their message;
// a parameter that does not exist raises the runtime's database error.
class TxqStatementActions : public TxqParseActions {
 public:
  explicit TxqStatementActions(TSqlAnalizer* Root);
  ~TxqStatementActions() override;

  void Reduce(TxqParser& Parser, TxqRule Rule) override;

 private:
  // A WHERE comparison of a field with constants, recorded once it is known to be a top-level AND
  // term of the WHERE.
  struct OptimizeCandidate {
    std::string field;
    std::string start;
    std::string end;
    TRelOperator relation;
  };
  // What a condition contributes when it stands as a top-level AND term of a WHERE.
  struct ConditionFacts {
    enum class Kind { kOther, kField, kLiteral } kind = Kind::kOther;
    std::vector<OptimizeCandidate> optimize;
    std::vector<std::pair<std::string, std::string>> equalities;
  };
  // One comparison of a join condition.
  struct JoinComparison {
    int id = 0;
    std::string op;
    std::string left;
    std::string right;
  };
  struct JoinFacts {
    std::vector<JoinComparison> top;
    std::optional<JoinComparison> first;
  };
  // The select-list column being built at one level of subquery nesting.
  struct ColumnContext {
    std::unique_ptr<TAggregateList> aggregates;
    std::vector<std::unique_ptr<TObject>> subqueries;
    std::string alias;
    int16_t cast_type = 0;
    int32_t cast_length = 0;
    bool aggregate_distinct = false;
  };

  // The actions of one part of the grammar: each answers whether `rule` is one of its part.
  bool ReduceSelect(TxqParser& P, TxqRule Rule);
  bool ReduceColumnExpr(TxqParser& P, TxqRule Rule);
  bool ReduceCondition(TxqParser& P, TxqRule Rule);
  bool ReduceJoin(TxqParser& P, TxqRule Rule);
  bool ReduceClauses(TxqParser& P, TxqRule Rule);
  bool ReduceDataChange(TxqParser& P, TxqRule Rule);
  bool ReduceDefinition(TxqParser& P, TxqRule Rule);

  void AddColumn(const std::string& Text, bool Transform);
  void AddAggregate(TxqParser& P, TAggregateKind Kind, const std::string& Argument);
  void OpenSubquery(TxqParser& P);
  void CloseSubquery();
  void AddTable(const std::string& Name, const std::string& Alias, bool Literal);
  void AddOrderItem(TOrderByList& List, const std::string& Text, bool Desc);
  void Comparison(TxqParser& P, const std::string& Op, TRelOperator Relation);
  void CommitWhere(const std::string& Text);
  void CommitOptimizeItem(const OptimizeCandidate& Candidate);
  void AddCreateField(TxqParser& P, TCreateTableItem& Item, const std::string& Name, bool Alter,
                      bool Drop);
  TInsertItem& CurrentInsert();
  TCreateTableItem& CurrentCreate();
  TCreateTableItem& CurrentAlter();

  ConditionFacts PopFacts();
  JoinFacts PopJoinFacts();
  void KeepJoinFirstOnly();
  ColumnContext& Context() { return contexts_.back(); }

  TSqlAnalizer* root_;
  TSqlAnalizer* current_;
  std::vector<ColumnContext> contexts_;
  std::vector<ConditionFacts> facts_;
  std::vector<JoinFacts> joinFacts_;
  std::vector<std::string> inValues_;
  int nextComparisonId_ = 0;
  int32_t insertCount_ = 0;
  int32_t createCount_ = 0;
  int32_t alterCount_ = 0;
  bool insertTableIsLiteral_ = false;
  int32_t fieldTypeCode_ = 0;
  int32_t fieldPrecision_ = 0;
  int32_t fieldScale_ = 0;
  int32_t fieldSize_ = 0;
  int32_t blobSubType_ = 0;
};

// Removes the first and the last character of a string literal and reads each doubled delimiter
// inside as one; any other text is returned unchanged.
std::string UnquoteLiteral(const std::string& Text);

}  // namespace sqlquery
