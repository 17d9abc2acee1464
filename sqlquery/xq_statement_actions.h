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
  explicit TxqStatementActions(TSqlAnalizer* root);
  ~TxqStatementActions() override;

  void Reduce(TxqParser& parser, TxqRule rule) override;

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
  bool ReduceSelect(TxqParser& p, TxqRule rule);
  bool ReduceColumnExpr(TxqParser& p, TxqRule rule);
  bool ReduceCondition(TxqParser& p, TxqRule rule);
  bool ReduceJoin(TxqParser& p, TxqRule rule);
  bool ReduceClauses(TxqParser& p, TxqRule rule);
  bool ReduceDataChange(TxqParser& p, TxqRule rule);
  bool ReduceDefinition(TxqParser& p, TxqRule rule);

  void AddColumn(const std::string& text, bool transform);
  void AddAggregate(TxqParser& p, TAggregateKind kind, const std::string& argument);
  void OpenSubquery(TxqParser& p);
  void CloseSubquery();
  void AddTable(const std::string& name, const std::string& alias, bool literal);
  void AddOrderItem(TOrderByList& list, const std::string& text, bool desc);
  void Comparison(TxqParser& p, const std::string& op, TRelOperator relation);
  void CommitWhere(const std::string& text);
  void CommitOptimizeItem(const OptimizeCandidate& candidate);
  void AddCreateField(TxqParser& p, TCreateTableItem& item, const std::string& name, bool alter,
                      bool drop);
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
  std::vector<JoinFacts> join_facts_;
  std::vector<std::string> in_values_;
  int next_comparison_id_ = 0;
  int32_t insert_count_ = 0;
  int32_t create_count_ = 0;
  int32_t alter_count_ = 0;
  bool insert_table_is_literal_ = false;
  int32_t field_type_code_ = 0;
  int32_t field_precision_ = 0;
  int32_t field_scale_ = 0;
  int32_t field_size_ = 0;
  int32_t blob_sub_type_ = 0;
};

// Removes the first and the last character of a string literal and reads each doubled delimiter
// inside as one; any other text is returned unchanged.
std::string UnquoteLiteral(const std::string& text);

}  // namespace sqlquery
