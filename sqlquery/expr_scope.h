// The scope of a statement's expressions: what the expression parser may ask of the statement it
// parses for, to resolve names (tables, fields, the result columns a join builds) and parameters.
// The statement analyser implements it; the parser and the parameter nodes know nothing else of
// the analyser.
#pragma once

#include <optional>
#include <string>

class TDataSet;
class TParam;

namespace sqlquery {

class TCustomDataSetQuery;
class TExprParser;
class TSqlAnalizer;
class TxqField;

// Names and parameters of one statement. Called on the statement's thread during a parse (and,
// for TExplicitParamExpr, its evaluation); lookups raise nothing, they answer "none". Not owned by
// the parsers that use it: it outlives them.
class TExprScope {
 public:
  // The query component the statement runs for: its user-function events and its master data
  // source; nullptr when there is none (no parameter can then be used).
  virtual TCustomDataSetQuery* QueryComponent() const = 0;
  // The expression text of the parameter `Name` offered as a field (its field reference already
  // resolved), or nothing when no parameter of that name is offered as a field.
  virtual std::optional<std::string> ParamFieldText(const std::string& Name) = 0;
  // The query parameter `Name`, nullptr when there is none.
  virtual TParam* FindParam(const std::string& Name) = 0;
  // The dataset of the FROM table named or aliased `Name` (brackets and case ignored), nullptr
  // when none.
  virtual TDataSet* FindTableDataSet(const std::string& Name) = 0;
  // The column of the result being built that holds `Name` (QUALIFIER.NAME) when `Parser` is the
  // WHERE evaluated over the rows the joins make; nullptr for every other parse.
  virtual TxqField* JoinedRowColumn(const TExprParser& Parser, const std::string& Name) = 0;

 protected:
  ~TExprScope() = default;
};

// The scope `Analizer` offers its expressions; nullptr for nullptr. The parser is given the
// analyser (the name callers know it by) and keeps only its scope.
TExprScope* ExprScopeOf(TSqlAnalizer* Analizer);

}  // namespace sqlquery
