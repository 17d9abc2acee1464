// The parser of the query engine's SQL dialect.
//
// TxqParser runs the SQL grammar (xqyacc.y) over a TxqLexer. It accepts or rejects the statement
// text; what a statement records while its rules are reduced is the business of a
// TxqParseActions object, which receives every reduction by its rule number (TxqRule, whose names
// say each alternative's sides).
#pragma once

#include "sqlquery/custom_parser.h"
#include "sqlquery/xqyacc_tables.h"

namespace sqlquery {

class TxqParser;

// The semantic actions of the SQL grammar. Reduce runs once per reduction, before the rule's
// symbols leave the stack: it reads them with parser.RuleValue and may set the rule's value,
// set an error message and abort the parse.
class TxqParseActions {
 public:
  virtual ~TxqParseActions() = default;
  virtual void Reduce(TxqParser& Parser, TxqRule Rule) = 0;
};

// Neither the lexer nor the actions are owned. Without actions every rule keeps the default value
// (the text of its first symbol).
class TxqParser : public TCustomParser {
 public:
  explicit TxqParser(TxqParseActions* Actions = nullptr);

  TxqParseActions* Actions() const { return actions_; }
  void SetActions(TxqParseActions* Actions) { actions_ = Actions; }

 protected:
  void yyaction(int Rule) override;

 private:
  TxqParseActions* actions_;
};

}  // namespace sqlquery
