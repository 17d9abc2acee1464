// WHERE conditions that hold "(subquery n)" placeholders: x IN, x NOT IN, x op ANY and x op ALL a
// subquery, answered for each record from the subqueries' rows read once per run.
//
// A record is accepted when, over the combinations of the WHERE subqueries' rows (subquery 0's
// rows outermost), the WHERE with each placeholder standing for the first column of its row
// holds for some combination (ANY) or for every one (ALL). That is SQL's answer as long as every
// placeholder's comparison is tested through AND and OR alone; under a NOT (or XOR, or a
// comparison of booleans) it is not, since NOT (x > ALL s) is x <= ANY s. There each comparison
// takes instead its own outcome over all of its subquery's rows, in SQL's three values (a NULL on
// either side makes it unknown: ALL is false at a false row, else unknown at a NULL, else true;
// ANY true at a true row, else unknown at a NULL, else false; such rows are found by searching the
// subquery's values sorted once, except where booleans are ordered), and the WHERE is tested once
// with each comparison answering that outcome; an unknown one answers what leaves the WHERE's
// outcome unknown rejected: true under a NOT, false elsewhere. A value stands as the literal it
// would be written as (texts quoted, numbers and booleans as their text, a NULL as the empty
// text); so an empty subquery accepts every record under ALL and none under ANY, and no
// comparison holds with a NULL.
//
// The WHERE is parsed once, each placeholder becoming a node that reads the value of the row in
// turn. When every placeholder is an operand of a comparison whose other side is a field, a
// constant, or operators and comparisons over these (but no other subquery's comparison), so that
// it reads the same for every row, the WHERE depends on a row only through whether that
// comparison holds; so of each subquery only its first row and, when there is one, a row that gives
// the comparison the other outcome are tried, the second one found by searching the subquery's
// values sorted once. The combinations are tried in the order the rows would be, so the outcome and
// the first error are those of the walk over every row. What cannot be proved to read as its
// literal (a text holding a quote or a control character, a number that is no number such as NAN)
// or a placeholder that is not a comparison's operand leaves the caller to its walk that writes
// each row into the text (except one inside an operator over it and constants, such as
// (subquery 0) + 1, which stands for the operator's value worked out once for each row, where each
// row's literal reads as the first one's: one type, no NULL, no negative number, and no row
// raising), except where a comparison takes its own outcome over its rows, which that walk cannot
// do: there the values are compared as they are (and a float that is no finite number raises).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sqlquery/expression.h"

namespace sqlquery {

class TExprParser;
class TResultSet;
class TxqField;

// The name a placeholder of WHERE subquery `index` is parsed as, and the number such a name
// stands for (-1 for any other name).
std::string SubqueryValueName(int32_t Index);
int32_t SubqueryValueIndex(const std::string& Name);

class TSubqueryComparison;

// The value of one WHERE subquery's row, as the placeholder of that subquery reads it: every read
// goes to the literal of the row in turn. The parser also makes one for an operator applied to a
// placeholder and constants (a derivation, such as (subquery 0) + 1), which reads that operator
// until the plan gives it the operator's value for each row.
class TSubqueryValueExpr : public TExpression {
 public:
  TSubqueryValueExpr(int32_t Index, const TExpression* Value) : index_(Index), value_(Value) {}
  // A derivation of `Base`'s values; `Base` (the placeholder itself) then names this node as the
  // outermost derivation of its values.
  TSubqueryValueExpr(TExpressionPtr Derivation, TSubqueryValueExpr& Base)
      : index_(Base.index_),
        value_(Derivation.get()),
        derivation_(std::move(Derivation)),
        base_(&Base) {
    Base.outer_ = this;
  }
  std::string GetMaxString() const override { return value_->GetMaxString(); }
  std::string GetAsString() const override { return value_->GetAsString(); }
  double GetAsFloat() const override { return value_->GetAsFloat(); }
  int32_t GetAsInteger() const override { return value_->GetAsInteger(); }
  bool GetAsBoolean() const override { return value_->GetAsBoolean(); }
  ExprValueType GetExprType() const override { return value_->GetExprType(); }
  bool GetIsNull() const override { return value_->GetIsNull(); }

  int32_t Index() const { return index_; }
  void SetValue(const TExpression* Value) { value_ = Value; }
  // The operator a derivation applies, nullptr for the placeholder itself.
  const TExpression* Derivation() const { return derivation_.get(); }
  // The outermost derivation of this placeholder's values, nullptr when there is none.
  TSubqueryValueExpr* Outer() const { return outer_; }
  // The placeholder whose values this node reads or derives from.
  TSubqueryValueExpr& Base() { return base_ != nullptr ? *base_ : *this; }
  // The comparison this node is an operand of (set by the parser), and its side there.
  TSubqueryComparison* Comparison() const { return comparison_; }
  bool OnLeft() const { return onLeft_; }
  void SetComparison(TSubqueryComparison* Comparison, bool OnLeft) {
    comparison_ = Comparison;
    onLeft_ = OnLeft;
  }

 private:
  int32_t index_;
  const TExpression* value_;
  TExpressionPtr derivation_;
  TSubqueryValueExpr* base_ = nullptr;
  TSubqueryValueExpr* outer_ = nullptr;
  TSubqueryComparison* comparison_ = nullptr;
  bool onLeft_ = false;
};

// A comparison with a WHERE subquery's value as an operand (the parser makes it for one). It
// compares as any comparison does, unless an outcome is pinned: then it answers that outcome, the
// one the comparison has over all of the subquery's rows at once.
class TSubqueryComparison : public TRelationalOp {
 public:
  using TRelationalOp::TRelationalOp;
  bool GetAsBoolean() const override { return pinned_ >= 0 ? pinned_ == 1 : Compare(); }
  // The comparison of the operands as they read now, whatever is pinned.
  bool Compare() const { return TRelationalOp::GetAsBoolean(); }
  void Pin(bool Outcome) { pinned_ = Outcome ? 1 : 0; }
  void Unpin() { pinned_ = -1; }

  // Where the comparison stands in the WHERE: +1 under an even number of NOTs through AND and OR
  // only, -1 under an odd number, 0 anywhere else (under XOR, in a comparison of booleans or an
  // argument of a function).
  int8_t Polarity = 0;

 private:
  int8_t pinned_ = -1;
};

// The literal the walk over rows writes for `column`'s current value, as the expression parser
// reads it back; nullptr when that reading is not certain to be this one.
TExpressionPtr SubqueryValueLiteral(TxqField& Column);

// The WHERE subqueries of one run: their rows' values and the WHERE parsed over them.
class TWhereSubqueryPlan {
 public:
  // `rows`: the result of each WHERE subquery in order (nullptr counts as no rows). `all`: the
  // subqueries decide by ALL.
  TWhereSubqueryPlan(const std::vector<TResultSet*>& Rows, bool All);
  ~TWhereSubqueryPlan();
  TWhereSubqueryPlan(const TWhereSubqueryPlan&) = delete;
  TWhereSubqueryPlan& operator=(const TWhereSubqueryPlan&) = delete;

  // Parses `where_text` through `parser` with the placeholders as value nodes. False when the
  // plan cannot serve (the caller then writes every row into the text).
  bool Prepare(TExprParser& Parser, const std::string& WhereText);
  // Whether the current record (and the current records of the other tables) is accepted.
  bool Accept();
  // Some comparison stands under a NOT, XOR or comparison: its outcome is taken over all of its
  // subquery's rows, which the walk that writes each row into the text cannot do.
  bool ByComparison() const { return byComparison_; }
  // How many subquery rows the records were tested with one by one so far: the rows tried in
  // the combinations, and the rows a comparison under a NOT was compared with where no search of
  // the sorted values could serve. A search finds its rows without counting.
  int64_t ValuesTried() const { return valuesTried_; }

 private:
  struct Subquery;
  // The rows of subquery `index` to try for the current record, in the order the walk meets
  // their outcomes; false when they cannot be found by searching.
  bool RowsToTry(Subquery& Item, std::vector<int32_t>& Rows);
  // Gives `place`, a derivation of `item`'s values, the derivation's value for each row as the
  // values of `item`; false when that value could differ from what the walk computes from each
  // row's literal, or when a row raises.
  bool Derive(Subquery& Item, TSubqueryValueExpr& Base, TSubqueryValueExpr& Place);
  bool Combine(const std::vector<std::vector<int32_t>>* Lists);
  bool AcceptByComparison();
  void UnpinAll();

  bool all_;
  // Some subquery has no rows: every record gets the outcome of an empty walk.
  bool empty_ = false;
  // Every subquery's placeholder appears at most once, in a comparison with a field or constant.
  bool searchable_ = false;
  bool byComparison_ = false;
  std::vector<std::unique_ptr<Subquery>> subqueries_;
  const TExpression* where_ = nullptr;
  std::vector<std::vector<int32_t>> lists_;
  int64_t valuesTried_ = 0;
};

}  // namespace sqlquery
