// The expression parser of the query engine: turns a text of the expression language into a tree
// of TExpression nodes, resolving names to dataset fields, result columns, parameters, special
// functions, user functions and built-in functions.
//
// The texts come from the SQL parse actions (after the analyser has resolved field markers and
// parameters) or, for a filter, straight from the user. Number literals are read with the
// decimal separator in force; the query component sets "." while it parses and runs a statement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sqlquery/custom_parser.h"
#include "sqlquery/expr_scope.h"
#include "sqlquery/expression.h"
#include "sqlquery/owning_list.h"

class TDataSet;
class TField;

namespace sqlquery {

class TSqlAnalizer;

// One dataset an expression refers to, with the number of references to it.
class TReferencedDataSetItem {
 public:
  TReferencedDataSetItem(TDataSet* Dataset, int32_t Count) : DataSet(Dataset), RefCount(Count) {}
  TDataSet* DataSet;
  int32_t RefCount;
};

class TReferencedDatasetList : public TOwningList<TReferencedDataSetItem> {
 public:
  TReferencedDataSetItem* Add(TDataSet* Dataset, int32_t Count);
  // The position of `dataset`'s entry, -1 when absent.
  int32_t IndexOf(const TDataSet* Dataset) const;
};

// Parses expression texts for one purpose (a column, a condition, a join, a filter); each parse
// replaces the previous tree. Owns the tree and its working stacks; resolves names and parameters
// through the analyser's scope (TExprScope) alone. Not thread-safe. A failed parse
// raises EDataSetQueryError (syntax errors, unknown names, a text that is not one expression),
// EExpression (unknown datasets and fields, bad TRIM arguments) or the runtime's conversion
// errors; the tree is then empty.
class TExprParser : public TCustomParser {
 public:
  // `analizer` may be absent (a filter over `dataset`).
  TExprParser(TSqlAnalizer* Analizer, TDataSet* Dataset);
  ~TExprParser() override;

  // Parses `text` into Expression; an empty text does nothing at all.
  void ParseExpression(const std::string& Text);
  // The same, also for an empty text (which leaves no tree); true when the text refers to a field
  // of DefaultDataSet.
  bool ParseExpressionChecked(const std::string& Text);

  TExpression* Expression() const { return expression_.get(); }
  // Takes the tree out of the parser.
  TExpressionPtr ReleaseExpression() { return std::move(expression_); }

  TDataSet* DefaultDataSet() const { return defaultDataset_; }
  TSqlAnalizer* Analizer() const { return analizer_; }

  // What the last parse met.
  bool HasFunctions() const { return hasFunctions_; }
  TField* FirstField() const { return firstField_; }
  int32_t DefaultRefCount() const { return defaultRefCount_; }
  int32_t FieldCount() const { return fieldCount_; }
  // The first ten fields referenced, in order.
  const std::vector<TField*>& Fields() const { return fields_; }
  // Every QUALIFIER.NAME (upper case) resolved to a field, once each.
  const std::vector<std::string>& ReferencedNames() const { return referencedNames_; }
  // When set (owned by the caller), counts the references per dataset.
  void SetReferencedDatasets(TReferencedDatasetList* List) { referencedDatasets_ = List; }
  // While set, a name that SubqueryValueIndex takes for WHERE subquery n (where_subqueries.h) is
  // the node `make(n)` gives, when it gives one; a comparison tells such an operand it reads it.
  using TSubqueryValueMaker = std::function<TExpressionPtr(int32_t)>;
  void SetSubqueryValues(TSubqueryValueMaker Make) { subqueryValues_ = std::move(Make); }

 protected:
  void yyaction(int Rule) override;

 private:
  struct CaseFrame;

  void ResetBookkeeping();
  void Parse(const std::string& Text);
  void Push(TExpressionPtr Node, bool Complex);
  TExpressionPtr Pop();
  // The last `count` operands in source order; nothing when fewer are there or `count` is 0.
  TParameterListPtr PopOperands(int32_t Count);
  TParameterListPtr PopArguments();
  void PushConstant(int TokenRule);
  void PushParameter(const std::string& Name);
  void BuildUnary(ExprOperator Op);
  void BuildBinary(ExprOperator Op);
  void BuildRelational(ExprOperator Op);
  void BuildCast(ExprValueType Type);
  void BuildFunctionCast(ExprValueType Type);
  void BuildBetween(bool Negated);
  void BuildIn(bool Negated);
  void BuildLike(bool Negated);
  void BuildName();
  void StartCase();
  void AddWhenBranch();
  void FinishCase();
  TExpressionPtr ResolveName(const std::string& Qualifier, const std::string& Name,
                             const std::string& Written, TParameterListPtr& Params);
  TExpressionPtr ResolveField(const std::string& Qualifier, const std::string& Name);
  TExpressionPtr ResolveBuiltIn(const std::string& Name, TParameterListPtr& Params);
  TExpressionPtr ResolveUserFunction(const std::string& Name, TParameterListPtr& Params);
  void NoteField(TDataSet* Dataset, TField* Field);

  TSqlAnalizer* analizer_;
  // The analyser's scope, nullptr without an analyser.
  TExprScope* scope_;
  TDataSet* defaultDataset_;
  TExpressionPtr expression_;
  std::vector<TExpressionPtr> operands_;
  std::vector<int32_t> argCounts_;
  int32_t lastArgCount_ = 0;
  std::vector<std::string> qualifiers_;
  std::vector<std::string> identifiers_;
  std::vector<std::unique_ptr<CaseFrame>> caseFrames_;
  std::vector<std::string> referencedNames_;
  TReferencedDatasetList* referencedDatasets_ = nullptr;
  TSubqueryValueMaker subqueryValues_;
  bool isComplex_ = false;
  bool hasFunctions_ = false;
  TField* firstField_ = nullptr;
  int32_t defaultRefCount_ = 0;
  int32_t fieldCount_ = 0;
  std::vector<TField*> fields_;
};

// The text of a string literal of the expression language or the SQL dialect without its
// delimiters, each doubled delimiter read as one.
std::string LiteralText(const std::string& Literal);

// `value` as a string literal of the expression language: between `quote` characters, each
// `quote` inside doubled.
std::string QuoteLiteral(const std::string& Value, char Quote = '\'');

}  // namespace sqlquery
