// The reader of filter expressions and SQL text: a scanner that turns text into tokens with their
// line and column, and the recursive-descent grammar that builds TExpToken trees from them.
//
// Filters parse one expression per filter; the SQL layer walks whole statements with the same
// scanning operations and calls the grammar for every expression inside them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tablestore/expr/exp_token.h"
#include "tablestore/expr/expr_links.h"

namespace tablestore {

class TSafeObject;

// Token types of the scanner; any other value is a single character, its code being the type.
enum : uint8_t {
  kTokenEnd = 0,
  kTokenIdentifier = 1,
  kTokenBracketName = 2,
  kTokenString = 3,
  kTokenQuotedName = 4,
  kTokenCharCode = 5,
  kTokenInteger = 6,
  kTokenFloat = 7,
};

// Parser flags: which constructs one call admits.
enum : uint8_t {
  kParseAggregates = 1,
  kParseStar = 2,
  kParsePredicates = 4,
  kParseParameters = 8,
  kParseSubSelects = 16,
  kParseQualifiedNames = 32,
};

// A parser belongs to one cursor (its filters) or one SQL statement object and is used by one
// thread at a time. Every error is raised as the engine error ErrorCode with the database and
// table names, a message ending in " in " + Context, and the line and column where it stands.
// Nodes of an unfinished tree are back in the engine's pool when an error leaves the parser.
class TExpressionParser {
 public:
  explicit TExpressionParser(TSafeObject* Owner);
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  TSafeObject* Owner() const { return owner_; }

  // Set by the caller: 10051 for filters, 11949 for SQL; the names and the phrase placed after
  // " in " in every message ("filter expression" for filters).
  uint16_t ErrorCode = 0;
  std::string DatabaseName;
  std::string TableName;
  std::string Context;
  // The SQL query into which sub-selects are registered; nil outside SQL.
  IExprQuery* CurrentQuery = nullptr;
  // Asked every kCancelCheckStep scanned characters or tokens; true stops the parse with an error
  // ("Parsing cancelled"). Nil: never asked.
  std::function<bool()> CancelCheck;
  static constexpr int32_t kCancelCheckStep = 65536;
  // Asked with what the parse holds (Held) each time that has grown by kMemoryCheckStep since it
  // was last asked; it stops the parse by raising. Nil: never asked.
  std::function<void(int64_t Held)> MemoryCheck;
  static constexpr int64_t kMemoryCheckStep = 256 * 1024;

  // ---- What the parse holds ----
  // The bytes of the nodes the grammar made for the current text and of what the SQL layer built
  // around them (Charge), less what the grammar gave back while it went on; counted from
  // SetExpression. An estimate by the nodes' sizes, not a measure of the heap.
  int64_t Held() const { return held_; }
  // Counts Bytes more (fewer when negative); asks MemoryCheck when due.
  void Charge(int64_t Bytes);
  // What a node holds: itself, its value buffer and a text too long to stay within its string.
  static int64_t NodeBytes(const TExpToken& Node);

  // ---- Scanning ----
  // Releases the text and resets the scan state.
  void ClearText();
  // Takes a private copy of Text (up to its first zero byte) and starts scanning it; lines and
  // columns count from StartLine and StartColumn. The first token is read by NextToken.
  void SetExpression(std::string Text, int32_t StartLine, int32_t StartColumn);
  uint8_t NextToken();
  uint8_t TokenType() const { return tokenType_; }
  bool TokenIs(uint8_t Type) const { return tokenType_ == Type; }
  bool IsNameToken() const;
  bool IsStringToken() const { return tokenType_ == kTokenString; }
  // The current token is an identifier equal to Word, ignoring case.
  bool IsKeyword(const char* Word) const;
  bool SkipIf(uint8_t Type);
  void ExpectChar(uint8_t Type);
  void ExpectAndNext(uint8_t Type);
  void ExpectKeyword(const char* Word);

  // The current token without delimiters, doubled quotes undone.
  std::string TokenText() const;
  // The current token as written.
  std::string RawTokenText() const;
  // From the node start to the end of the current token.
  std::string NodeText() const;
  void MarkStart();
  // From the marked start to the end of the previous token, without line breaks.
  std::string TextSinceMark() const;
  void MarkNodeStart();
  int32_t Line() const { return line_; }
  int32_t TokenColumn() const;
  int32_t NodeColumn() const;
  // A node from the engine's pool carrying NodeText and the node start's line and column, counted
  // in what the parse holds.
  TExpToken* NewToken();

  // ---- Errors ----
  [[noreturn]] void RaiseExpected(const std::string& What, bool AtNode) const;
  [[noreturn]] void RaiseCharExpected(uint8_t Character) const;
  [[noreturn]] void RaiseInvalidExpression(bool AtNode) const;
  // Asks CancelCheck; raises when it says stop.
  void PollCancel();

  // ---- Grammar ----
  // Each starts at the current token, leaves the first token after what it read current and
  // returns the tree it built.
  TExpToken* ParseExpression(uint8_t Flags);
  TExpToken* ParseAnd(uint8_t Flags);
  TExpToken* ParseNot(uint8_t Flags);
  TExpToken* ParsePredicate(uint8_t Flags);
  TExpToken* ParseAdditive(uint8_t Flags);
  TExpToken* ParseMultiplicative(uint8_t Flags);
  TExpToken* ParseUnary(uint8_t Flags);
  TExpToken* ParsePrimary(uint8_t Flags);
  // Reads an SQL type name into the node's data type and sub-type, its length or precision into
  // argument slot 1 and its scale into slot 2. False, reading nothing, when the current token is no
  // type name and Optional is set; otherwise an unknown word raises "SQL data type" expected.
  bool ParseDataType(TExpToken* Node, uint8_t Flags, bool Optional);

  // The argument syntax of a built-in function (expression_grammar.cpp).
  struct TFunctionSyntax;

 private:
  class TNesting;
  class TListReader;

  // The character at Position; zero at the end of the text and past it.
  char At(int32_t Position) const {
    return static_cast<size_t>(Position) < text_.size() ? text_[static_cast<size_t>(Position)]
                                                         : '\0';
  }
  bool AtLineBreak(int32_t Position) const;
  // Moves past one line break at the scan position, counting the line.
  void SkipLineBreak();
  void SkipBlanksAndComments();
  void ScanQuoted(char Closing, bool Doubling);
  void ScanNumber();
  [[noreturn]] void RaiseError(const std::string& Message, int32_t Line, int32_t Column) const;
  [[noreturn]] void RaiseTooDeep(const TExpToken* Node) const;

  // The height of the tree a grammar level returned last; trees taller than the nesting limit are
  // refused while they are built.
  void SetHeight(int32_t Height, const TExpToken* Node);

  TExpToken* NewOperator(uint8_t Kind, uint8_t Code, uint8_t DataType);
  TExpToken* ParseComparison(TExpToken* Left, uint8_t Flags);
  // The rest of a predicate whose node holds the left operand as its first argument.
  TExpToken* ParseBetween(TExpToken* Node, uint8_t Flags);
  TExpToken* ParseLike(TExpToken* Node, uint8_t Flags);
  TExpToken* ParseIn(TExpToken* Node, uint8_t Flags);
  TExpToken* ParseIsNull(TExpToken* Left, uint8_t Flags);
  TExpToken* ParseNotPredicate(TExpToken* Left, uint8_t Flags);
  void ParseSubSelect(TExpToken* Node);
  TExpToken* ParseIdentifier(uint8_t Flags);
  TExpToken* ParseColumn(uint8_t Flags);
  TExpToken* ParseConstant();
  TExpToken* ParseCharCode();
  TExpToken* ParseNumber();
  TExpToken* ParseParameter(uint8_t Flags);
  TExpToken* ParseFunction(const TFunctionSyntax& Syntax, uint8_t Flags);
  TExpToken* ParseCustomFunction(uint8_t Flags, uint8_t ResultType, uint8_t ResultSubType,
                                 int32_t ParameterCount);
  void ParseFunctionArguments(const TFunctionSyntax& Syntax, TExpToken* Node, uint8_t Flags);
  // Passes the separator word or a comma, else raises "Word or ," expected.
  void ExpectSeparator(const char* Word);
  void SkipEmptyParentheses();

  TSafeObject* owner_;
  std::string text_;
  int32_t scan_ = 0;
  // Characters and tokens scanned since CancelCheck was last asked.
  int32_t sinceCancelCheck_ = 0;
  int32_t tokenStart_ = 0;
  uint8_t tokenType_ = kTokenEnd;
  int32_t previousEnd_ = 0;
  int32_t markedStart_ = -1;
  int32_t nodeStart_ = -1;
  int32_t nodeLine_ = 0;
  int32_t nodeLineStart_ = 0;
  int32_t nodeColumnBase_ = 1;
  int32_t line_ = 0;
  int32_t lineStart_ = 0;
  int32_t columnBase_ = 1;
  int32_t height_ = 0;
  int32_t nesting_ = 0;
  int64_t held_ = 0;
  // What the parse held when MemoryCheck was last asked.
  int64_t heldChecked_ = 0;
};

}  // namespace tablestore
