// The LALR(1) parser runtime shared by the query engine's two grammars.
//
// A concrete parser names its grammar's tables (see parser_resources.h) and supplies the semantic
// action of each rule; the runtime runs the parse over the tables with a stack of at most 1048
// entries, reading tokens from a TCustomLexer and skipping comments, blanks, tabs and newlines.
// Every semantic value is one text: a shifted token's value is its text, a reduction's value is
// the text of the rule's first symbol (empty for an empty rule) unless the action sets another.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "sqlquery/parser_resources.h"

namespace sqlquery {

class TCustomLexer;

// Token codes both grammars share.
inline constexpr int kEndOfText = 0;
inline constexpr int kErrorSymbol = 256;
inline constexpr int kIllegalToken = 292;
inline constexpr int kCommentToken = 293;
inline constexpr int kBlankToken = 294;
inline constexpr int kTabToken = 295;
inline constexpr int kNewlineToken = 296;

// The message of a parse that failed, with the line, the 0-based column and the text of the
// offending token: " %s at line : %d, Column: %d, token: %s".
std::string FormatParseError(const std::string& Message, int Line, int Column,
                             const std::string& Token);

// Not thread-safe; one parse at a time. The lexer is not owned. Exceptions from the lexer (fatal
// scanner errors, conversion errors of literals) and from the actions pass through yyparse.
class TCustomParser {
 public:
  // `prefix` names the grammar's tables among `resources`.
  TCustomParser(std::string Prefix, std::span<const TParserResource> Resources);
  virtual ~TCustomParser() = default;
  TCustomParser(const TCustomParser&) = delete;
  TCustomParser& operator=(const TCustomParser&) = delete;

  // Parses the lexer's text: 0 when it was accepted, 1 otherwise (ErrorMessage says why).
  virtual int yyparse();

  void SetLexer(TCustomLexer* Lexer) { lexer_ = Lexer; }
  TCustomLexer* Lexer() const { return lexer_; }

  const std::string& ErrorMessage() const { return errorMessage_; }
  void SetErrorMessage(std::string Message) { errorMessage_ = std::move(Message); }
  int ErrorCount() const { return errorCount_; }

  // The parse error message built from ErrorMessage and the lexer's position and token.
  std::string ParseErrorText() const;

  // For semantic actions: end the parse with result 1 (after setting a message), end it with
  // result 0, or start error recovery as if the lookahead were wrong.
  void Abort() { flag_ = ActionFlag::kAbort; }
  void Accept() { flag_ = ActionFlag::kAccept; }
  void Error() { flag_ = ActionFlag::kError; }

  // For semantic actions, while one runs: the number of symbols on the rule's right side, the
  // value of symbol `index` (1-based) among them, and the rule's own value.
  int RuleLength() const { return ruleLength_; }
  const std::string& RuleValue(int Index) const;
  void SetRuleValue(std::string Value) { yyval_ = std::move(Value); }
  const std::string& RuleResult() const { return yyval_; }

 protected:
  // The semantic action of `rule` (numbered from 1 as in the tables); the default sets nothing.
  virtual void yyaction(int Rule);

 private:
  enum class ActionFlag { kNone, kAccept, kAbort, kError };
  struct Tables;

  Tables LoadTables() const;
  int ReadToken();

  std::string prefix_;
  std::span<const TParserResource> resources_;
  TCustomLexer* lexer_ = nullptr;
  std::string errorMessage_;
  int errorCount_ = 0;
  ActionFlag flag_ = ActionFlag::kNone;
  // The parse stacks of states and of values, grown as deep as a parse needed them.
  std::vector<int> states_;
  std::vector<std::string> valueStack_;
  int stackTop_ = 0;
  int ruleLength_ = 0;
  std::string yyval_;
};

}  // namespace sqlquery
