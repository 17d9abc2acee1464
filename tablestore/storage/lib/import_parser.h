// TImportParser: cuts the text of a delimited import file into tokens (quoted fields, unquoted
// runs, field delimiters and line ends) for the table import.
//
// The import makes one parser, points it at a window of the file's text held in memory, reads
// tokens line by line and converts each field. The parser keeps the line number and the start of
// the current line, so that every error it raises names the line and the column of the
// offending token. The text is the caller's and must outlive the parser's use of it; its end, or
// a zero byte in it, is the end of the text. Not thread-safe; one import uses one parser.
//
// Errors are raised as engine errors (the parser's ErrorCode, the composed message, its table
// name, the line and the column) through the engine object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tablestore {

class IDataCursor;
class TDataEngine;

// Token kinds besides the delimiters (a delimiter, line feed or carriage return is its own
// character code).
constexpr uint8_t kTokenEndOfText = 0;
constexpr uint8_t kTokenRun = 1;
constexpr uint8_t kTokenSingleQuoted = 3;
constexpr uint8_t kTokenDoubleQuoted = 4;
constexpr uint8_t kTokenLineFeed = 10;
constexpr uint8_t kTokenCarriageReturn = 13;

class TImportParser {
 public:
  TImportParser(TDataEngine& Engine, IDataCursor* Cursor);

  IDataCursor* Cursor() const { return cursor_; }
  char Delimiter = ',';
  // The engine error raised on a syntax error (the import sets 11309 STORE_IMPORTERROR).
  uint16_t ErrorCode = 0;
  // The table named in the error context.
  std::string TableName;
  // The words that end every message after " in " (the import sets "import data").
  std::string ContextText;

  // Starts reading Text: every position at its start, kind 0, line 1.
  void SetText(std::string_view Text);
  // Reads the next token and returns its kind.
  uint8_t NextToken();
  uint8_t TokenKind() const { return kind_; }
  // The current token's kind equals Kind (a delimiter, CR or LF given as its character code).
  bool TokenIs(uint8_t Kind) const { return kind_ == Kind; }
  // The text of a quoted token between its quotes with doubled quotes of its kind made single;
  // of any other token its characters with doubled quotes of both kinds made single.
  std::string TokenText() const;
  // The characters from the token's start to the scan position, unchanged.
  std::string RawTokenText() const;
  // Counts a line; the line starts at the scan position.
  void NextLine();
  int32_t Line() const { return line_; }
  // Token start less line start, plus 1.
  int32_t Column() const;

  // "Missing <c> in <context>" at the end of the text or of a line, else "Expected <c> but
  // instead found <raw token> in <context>".
  [[noreturn]] void RaiseExpected(char Expected);
  // "Invalid expression <raw token> found in <context>".
  [[noreturn]] void RaiseInvalidExpression();
  // "<message> in <context>".
  [[noreturn]] void RaiseError(const std::string& Message);

 private:
  // The character at a position; 0 at and beyond the end of the text.
  char At(size_t Position) const { return Position < text_.size() ? text_[Position] : '\0'; }
  bool IsDelimiterChar(char C) const;
  void ReadQuoted(char Quote, uint8_t Kind);

  TDataEngine& engine_;
  IDataCursor* cursor_;
  std::string_view text_;
  size_t scan_ = 0;
  size_t tokenStart_ = 0;
  size_t tokenEnd_ = 0;
  uint8_t kind_ = kTokenEndOfText;
  int32_t line_ = 0;
  size_t lineStart_ = 0;
};

}  // namespace tablestore
