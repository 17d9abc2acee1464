// The expression parser of the query engine: turns a text of the expression language into a tree
// of TExpression nodes, resolving names to dataset fields, result columns, parameters, special
// functions, user functions and built-in functions.
//
// The texts come from the SQL parse actions (after the analyser has resolved field markers and
// parameters) or, for a filter, straight from the user. Number literals are read with the
// decimal separator in force; the query component sets "." while it parses and runs a statement.
#pragma once

#include <cstdint>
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
  TReferencedDataSetItem(TDataSet* dataset, int32_t count) : DataSet(dataset), RefCount(count) {}
  TDataSet* DataSet;
  int32_t RefCount;
};

class TReferencedDatasetList : public TOwningList<TReferencedDataSetItem> {
 public:
  TReferencedDataSetItem* Add(TDataSet* dataset, int32_t count);
  // The position of `dataset`'s entry, -1 when absent.
  int32_t IndexOf(const TDataSet* dataset) const;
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
  TExprParser(TSqlAnalizer* analizer, TDataSet* dataset);
  ~TExprParser() override;

  // Parses `text` into Expression; an empty text does nothing at all.
  void ParseExpression(const std::string& text);
  // The same, also for an empty text (which leaves no tree); true when the text refers to a field
  // of DefaultDataSet.
  bool ParseExpressionChecked(const std::string& text);

  TExpression* Expression() const { return expression_.get(); }
  // Takes the tree out of the parser.
  TExpressionPtr ReleaseExpression() { return std::move(expression_); }

  TDataSet* DefaultDataSet() const { return default_dataset_; }
  TSqlAnalizer* Analizer() const { return analizer_; }

  // What the last parse met.
  bool HasFunctions() const { return has_functions_; }
  TField* FirstField() const { return first_field_; }
  int32_t DefaultRefCount() const { return default_ref_count_; }
  int32_t FieldCount() const { return field_count_; }
  // The first ten fields referenced, in order.
  const std::vector<TField*>& Fields() const { return fields_; }
  // Every QUALIFIER.NAME (upper case) resolved to a field, once each.
  const std::vector<std::string>& ReferencedNames() const { return referenced_names_; }
  // When set (owned by the caller), counts the references per dataset.
  void SetReferencedDatasets(TReferencedDatasetList* list) { referenced_datasets_ = list; }

 protected:
  void yyaction(int rule) override;

 private:
  struct CaseFrame;

  void ResetBookkeeping();
  void Parse(const std::string& text);
  void Push(TExpressionPtr node, bool complex);
  TExpressionPtr Pop();
  // The last `count` operands in source order; nothing when fewer are there or `count` is 0.
  TParameterListPtr PopOperands(int32_t count);
  TParameterListPtr PopArguments();
  void PushConstant(int token_rule);
  void PushParameter(const std::string& name);
  void BuildUnary(ExprOperator op);
  void BuildBinary(ExprOperator op);
  void BuildRelational(ExprOperator op);
  void BuildCast(ExprValueType type);
  void BuildFunctionCast(ExprValueType type);
  void BuildBetween(bool negated);
  void BuildIn(bool negated);
  void BuildLike(bool negated);
  void BuildName();
  void StartCase();
  void AddWhenBranch();
  void FinishCase();
  TExpressionPtr ResolveName(const std::string& qualifier, const std::string& name,
                             const std::string& written, TParameterListPtr& params);
  TExpressionPtr ResolveField(const std::string& qualifier, const std::string& name);
  TExpressionPtr ResolveBuiltIn(const std::string& name, TParameterListPtr& params);
  TExpressionPtr ResolveUserFunction(const std::string& name, TParameterListPtr& params);
  void NoteField(TDataSet* dataset, TField* field);

  TSqlAnalizer* analizer_;
  // The analyser's scope, nullptr without an analyser.
  TExprScope* scope_;
  TDataSet* default_dataset_;
  TExpressionPtr expression_;
  std::vector<TExpressionPtr> operands_;
  std::vector<int32_t> arg_counts_;
  int32_t last_arg_count_ = 0;
  std::vector<std::string> qualifiers_;
  std::vector<std::string> identifiers_;
  std::vector<std::unique_ptr<CaseFrame>> case_frames_;
  std::vector<std::string> referenced_names_;
  TReferencedDatasetList* referenced_datasets_ = nullptr;
  bool is_complex_ = false;
  bool has_functions_ = false;
  TField* first_field_ = nullptr;
  int32_t default_ref_count_ = 0;
  int32_t field_count_ = 0;
  std::vector<TField*> fields_;
};

// The text of a string literal of the expression language or the SQL dialect without its
// delimiters, each doubled delimiter read as one.
std::string LiteralText(const std::string& literal);

// `value` as a string literal of the expression language: between `quote` characters, each
// `quote` inside doubled.
std::string QuoteLiteral(const std::string& value, char quote = '\'');

}  // namespace sqlquery
