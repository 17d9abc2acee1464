// The scanner runtime shared by the query engine's two scanners (the SQL dialect and the
// expression language).
//
// The text is read one line at a time into a pushed-back buffer; a concrete scanner matches its
// rules by hand over the bytes of the token being built (longest match, the lower rule number
// winning ties) and runs the token action of the rule that won. The runtime keeps the observable
// limits of a table-driven scanner: the line and column count (the column of a token is
// Column() - TokenLength() - 1, counted from 0), the match stack of 1024 entries that a token of
// 1024 identifier or digit characters overflows, and the fatal "LexLib: ..." errors.
//
// A match may read ahead past line ends (an unclosed comment or string is tried to the end of the
// text) before the surplus is given back; giving back the first byte of a line returns the line
// and column count to the end of the line before, so later tokens keep their true positions.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sqlquery {

// A fixed token text (an operator or a punctuation mark) and its token code.
struct TLexerSymbol {
  const char* Text;
  int Token;
};

// Owns its input text and its output and error texts; one scan runs at a time on one scanner.
// Fatal errors are written to the error text and raised as EDataSetQueryError with the same
// "LexLib: ..." message; the scan cannot go on after one.
class TCustomLexer {
 public:
  TCustomLexer() = default;
  virtual ~TCustomLexer() = default;
  TCustomLexer(const TCustomLexer&) = delete;
  TCustomLexer& operator=(const TCustomLexer&) = delete;

  // Returns the next token code, 0 at the end of the text.
  virtual int Scan();

  // The text to scan; replaces any previous text and restarts the line count.
  void SetInput(std::string Text);
  // Characters that no rule matched, and the fatal messages written so far.
  const std::string& Output() const { return output_; }
  const std::string& ErrorOutput() const { return error_; }

  int LineNumber() const { return lineNumber_; }
  int Column() const { return column_; }
  const std::string& CurrentLine() const { return currentLine_; }

  // The text matched for the last token, as written, and its length.
  const std::string& TokenText() const { return token_; }
  int TokenLength() const { return static_cast<int>(token_.size()); }
  // The semantic value handed to the parser: the token text unless the action converted it.
  const std::string& TokenValue() const { return value_; }

 protected:
  // Calls NoteMatch for every rule that matches a prefix of the input at the start of the token,
  // reading the input through TokenChar only as far as some rule can still match.
  virtual void Match() = 0;
  // The token action of `rule`, run on the winning match; returns a token through ReturnToken, or
  // returns nothing to skip the text.
  virtual void Action(int Rule) = 0;

  // Byte `index` of the token being matched, reading input as needed; 0 at the end of the text
  // (a NUL byte inside the text ends it too).
  char TokenChar(size_t Index);
  // Length of the text carried over from the previous token by KeepText; matching starts there.
  size_t PrefixLength() const { return prefixLength_; }
  // Records that `rule` matches the first `length` bytes of the token.
  void NoteMatch(int Rule, size_t Length);

  // Operations for token actions.
  void ReturnToken(int Code);
  void ReturnToken(int Code, std::string Value);
  // Keeps the current text as the start of the next token.
  void KeepText();
  // The next input character, left in the input; 0 at the end of the text.
  char PeekChar();
  // Keeps the first `count` bytes of the token and gives the rest back to the input.
  void GiveBack(size_t Count);
  [[noreturn]] void Fatal(const std::string& Message);

  // Lexical rules the engine's two languages share. Each checks the byte at `start` itself and
  // notes its matches under `rule`.
  // A letter or a byte 128-255, then letters, digits, '_' and bytes 128-255.
  void MatchIdentifier(size_t Start, int Rule);
  // `open`, then any bytes but `close`, those in `excluded` and NUL, then `close`.
  void MatchEnclosed(size_t Start, char Open, char Close, std::string_view Excluded, int Rule);
  // The two-byte `open`, a body without `excluded`, then the two-byte `close`.
  void MatchComment(size_t Start, std::string_view Open, std::string_view Close, char Excluded,
                    int Rule);
  // Numbers: digits (unsigned); digits '.' digits* and '.' digits [Ee][+-]digits and a sign,
  // digits, '.', digits (real); a sign and digits (signed).
  void MatchNumber(size_t Start, int RealRule, int UnsignedRule, int SignedRule);
  // '$' followed by hexadecimal digits.
  void MatchHex(size_t Start, int Rule);

  // Notes a match under `rule` for each of `symbols` that the input holds at `start`.
  void MatchSymbols(size_t Start, std::span<const TLexerSymbol> Symbols, int Rule);
  // The symbol whose text is the token text, nullptr when there is none.
  const TLexerSymbol* FindSymbol(std::span<const TLexerSymbol> Symbols) const;

  // Token actions the engine's two languages share.
  // After the closing `quote` of a literal: a quote right after it doubles it, so the text so far
  // starts the next match and the literal goes on as one token; else returns `token`.
  void EndQuoted(char Quote, int Token);
  // A '$' hexadecimal token: `number_token` carrying the decimal text of its 32-bit value, or
  // `illegal_token` when the value does not fit in 32 bits.
  void ReturnHex(int NumberToken, int IllegalToken);
  // A '#' date '#' token: the text between the '#'. A literal too short to hold a date with a
  // four-digit year (fewer than 10 characters with both '#') is refused: it returns
  // `illegal_token`, so that the statement fails instead of being read without the date, and
  // gives nothing.
  std::optional<std::string> DateLiteralText(int IllegalToken);

 private:
  // Takes the next byte; false with nothing left at all.
  bool ReadByte(char& C);
  void PushBack(char C);
  void LoadLine();
  void CutBack(size_t Length);
  void ResetAtEnd();

  std::string input_;
  size_t inputPos_ = 0;
  std::string output_;
  std::string error_;
  std::string currentLine_;
  int lineNumber_ = 0;
  int column_ = 0;
  // The next byte read starts a new line.
  bool atLineStart_ = true;
  // The column at the end of each line left so far, taken back when its line end is given back.
  std::vector<int> lineEndColumns_;
  std::string pushedBack_;  // a stack: the next byte is at the back
  std::string token_;
  std::string value_;
  // KeepText was called: the next token starts with the text matched so far.
  bool keepText_ = false;
  size_t prefixLength_ = 0;
  int matchCount_ = 0;
  int bestRule_ = -1;
  size_t bestLength_ = 0;
  bool done_ = false;
  int result_ = 0;
};

}  // namespace sqlquery
