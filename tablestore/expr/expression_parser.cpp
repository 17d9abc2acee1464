// The scanner half of TExpressionParser: tokens, blanks and comments, positions and the three
// errors. The grammar is in expression_grammar.cpp.
#include "tablestore/expr/expression_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// Splits a text into tokens one at a time, keeping a single current token as the range from
// tokenStart_ to scan_ in text_. SetExpression loads the text without reading a token, so
// NextToken must run before the current token is tested or its text is taken. The token tests, the
// text getters and the error methods work from that range, while line_, lineStart_ and columnBase_
// follow the scan to give positions. Two separate marks, one for nodes and one for plain text,
// remember earlier starts so that a longer stretch can be cut out later. Long scans and growing
// trees report to the caller's callbacks, which may stop the parse.
bool IsBlank(char C) {
  const auto code = static_cast<uint8_t>(C);
  return code >= 1 && code <= 32;
}

bool IsExponent(char C) {
  return C == 'E' || C == 'e';
}

}  // namespace

TExpressionParser::TExpressionParser(TSafeObject* Owner) : owner_(Owner) {
  ClearText();
}

// Swapping with an empty string gives the buffer back, which clear() need not do. The marks become
// -1 rather than 0, because 0 is a valid start and the text getters take a negative mark as unset.
void TExpressionParser::ClearText() {
  std::string().swap(text_);
  scan_ = tokenStart_ = previousEnd_ = lineStart_ = nodeLineStart_ = 0;
  markedStart_ = nodeStart_ = -1;
  tokenType_ = kTokenEnd;
  line_ = nodeLine_ = 0;
  columnBase_ = nodeColumnBase_ = 1;
  height_ = nesting_ = 0;
  held_ = heldChecked_ = 0;
}

void TExpressionParser::SetExpression(std::string Text, int32_t StartLine, int32_t StartColumn) {
  ClearText();
  // The text ends at its first zero; it is taken over, not copied (nor grown: the scanner reads
  // zeros past its end).
  Text.resize(std::strlen(Text.c_str()));
  text_ = std::move(Text);
  line_ = nodeLine_ = StartLine;
  columnBase_ = nodeColumnBase_ = StartColumn;
}

bool TExpressionParser::AtLineBreak(int32_t Position) const {
  return At(Position) == '\n' || At(Position) == '\r';
}

// Expects the scan to stand on a line break. A "\r\n" pair counts as one line, a lone "\r" or "\n"
// as one each. The caller's start column applies to the first line of the text, so from here on
// columns count from 1.
void TExpressionParser::SkipLineBreak() {
  if (At(scan_) == '\r') {
    ++scan_;
    if (At(scan_) == '\n') ++scan_;
  } else {
    ++scan_;
  }
  if (line_ < std::numeric_limits<int32_t>::max()) ++line_;
  columnBase_ = 1;
  lineStart_ = scan_;
}

void TExpressionParser::PollCancel() {
  sinceCancelCheck_ = 0;
  if (CancelCheck && CancelCheck()) RaiseError("Parsing cancelled in " + Context, line_, 1);
}

void TExpressionParser::SkipBlanksAndComments() {
  for (;;) {
    const char c = At(scan_);
    // A long run of blanks or a long comment is asked about on its way.
    if ((scan_ & (kCancelCheckStep - 1)) == 0) PollCancel();
    if (IsBlank(c)) {
      if (AtLineBreak(scan_)) {
        SkipLineBreak();
      } else {
        ++scan_;
      }
    } else if (c == '-' && At(scan_ + 1) == '-') {
      scan_ += 2;
      while (At(scan_) != '\0' && !AtLineBreak(scan_)) ++scan_;
    } else if (c == '/' && At(scan_ + 1) == '*') {
      scan_ += 2;
      for (;;) {
        if ((scan_ & (kCancelCheckStep - 1)) == 0) PollCancel();
        if (At(scan_) == '\0') {
          // Moves the token to the end of the text, so that RaiseCharExpected finds the zero there
          // and reports the closing "/" as missing at that position.
          tokenStart_ = scan_;
          RaiseCharExpected('/');
        }
        if (At(scan_) == '*' && At(scan_ + 1) == '/') {
          scan_ += 2;
          break;
        }
        if (AtLineBreak(scan_)) {
          SkipLineBreak();
        } else {
          ++scan_;
        }
      }
    } else {
      return;
    }
  }
}

// Starts on the opening delimiter and ends just past the closing one. With Doubling, two closing
// characters in a row belong to the content: in 'it''s' the second quote is followed by a third,
// so both are passed and the last one closes. Without it, the first closing character ends the
// token. A quoted token cannot run over a line break.
void TExpressionParser::ScanQuoted(char Closing, bool Doubling) {
  ++scan_;
  for (;;) {
    if ((scan_ & (kCancelCheckStep - 1)) == 0) PollCancel();
    const char c = At(scan_);
    if (c == '\0' || AtLineBreak(scan_)) {
      // The reported token stops before the last character read.
      scan_ = std::max(scan_ - 1, tokenStart_ + 1);
      RaiseCharExpected(static_cast<uint8_t>(Closing));
    }
    ++scan_;
    if (c == Closing) {
      if (!Doubling || At(scan_) != Closing) return;
      ++scan_;
    }
  }
}

void TExpressionParser::ScanNumber() {
  tokenType_ = kTokenInteger;
  bool pointAllowed = true;
  if (At(scan_) == '.') {
    // A number written from its decimal point takes no second point.
    tokenType_ = kTokenFloat;
    pointAllowed = false;
    ++scan_;
  }
  for (;;) {
    const char c = At(scan_);
    if (IsDigitChar(c)) {
      ++scan_;
    } else if ((c == '.' && pointAllowed) || IsExponent(c)) {
      tokenType_ = kTokenFloat;
      ++scan_;
    } else if ((c == '+' || c == '-') && IsExponent(At(scan_ - 1))) {
      ++scan_;
    } else {
      return;
    }
  }
}

uint8_t TExpressionParser::NextToken() {
  // Taken before the blanks are skipped, so that TextSinceMark ends at the previous token and not
  // at the blanks or comments behind it.
  previousEnd_ = scan_;
  SkipBlanksAndComments();
  tokenStart_ = scan_;
  const char c = At(scan_);
  if (c == '\0') {
    tokenType_ = kTokenEnd;
  } else if (IsIdentStartChar(c)) {
    ++scan_;
    while (IsIdentChar(At(scan_)) || IsIdentExtraChar(At(scan_))) ++scan_;
    tokenType_ = kTokenIdentifier;
  } else if (c == '#') {
    ++scan_;
    while (IsDigitChar(At(scan_))) ++scan_;
    tokenType_ = kTokenCharCode;
  } else if (c == '\'') {
    ScanQuoted('\'', true);
    tokenType_ = kTokenString;
  } else if (c == '"') {
    ScanQuoted('"', true);
    tokenType_ = kTokenQuotedName;
  } else if (c == '[') {
    ScanQuoted(']', false);
    tokenType_ = kTokenBracketName;
  } else if (IsDigitChar(c) || (c == '.' && IsDigitChar(At(scan_ + 1)))) {
    ScanNumber();
  } else {
    ++scan_;
    // The character's code cannot be confused with the named token types 1 to 7, since codes 1 to
    // 32 were skipped as blanks.
    tokenType_ = static_cast<uint8_t>(c);
  }
  // Many short tokens are asked about as often as a long run of characters.
  if (++sinceCancelCheck_ >= kCancelCheckStep) PollCancel();
  return tokenType_;
}

bool TExpressionParser::IsNameToken() const {
  return tokenType_ == kTokenIdentifier || tokenType_ == kTokenBracketName ||
         tokenType_ == kTokenQuotedName;
}

// Compares letters without regard to ASCII case and demands equal length: the token INT fails
// against "IN" when the word runs out, and the token IN fails against "INT" at the final test.
// Bracketed and quoted names do not match, so a reserved word can serve as a name when delimited.
bool TExpressionParser::IsKeyword(const char* Word) const {
  if (tokenType_ != kTokenIdentifier) return false;
  const int32_t length = scan_ - tokenStart_;
  for (int32_t i = 0; i < length; ++i) {
    char a = At(tokenStart_ + i);
    char b = Word[i];
    if (b == '\0') return false;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return Word[length] == '\0';
}

bool TExpressionParser::SkipIf(uint8_t Type) {
  if (tokenType_ != Type) return false;
  NextToken();
  return true;
}

// Checks without advancing, so the expected token stays current; ExpectAndNext also moves past it.
void TExpressionParser::ExpectChar(uint8_t Type) {
  if (tokenType_ != Type) RaiseCharExpected(Type);
}

void TExpressionParser::ExpectAndNext(uint8_t Type) {
  ExpectChar(Type);
  NextToken();
}

void TExpressionParser::ExpectKeyword(const char* Word) {
  if (!IsKeyword(Word)) RaiseExpected(Word, false);
}

std::string TExpressionParser::TokenText() const {
  switch (tokenType_) {
    case kTokenBracketName:
    case kTokenString:
    case kTokenQuotedName: {
      // Drops one delimiter at each end: a five-character token 'abc' gives three characters from
      // the second on.
      const std::string inner = text_.substr(tokenStart_ + 1, scan_ - tokenStart_ - 2);
      return UndoubleQuotes(tokenType_ == kTokenString ? '\'' : '\0', inner);
    }
    default:
      return UndoubleQuotes('\0', RawTokenText());
  }
}

std::string TExpressionParser::RawTokenText() const {
  return text_.substr(tokenStart_, scan_ - tokenStart_);
}

std::string TExpressionParser::NodeText() const {
  if (nodeStart_ < 0 || nodeStart_ > scan_) return std::string();
  return text_.substr(nodeStart_, scan_ - nodeStart_);
}

void TExpressionParser::MarkStart() {
  markedStart_ = tokenStart_;
}

// The current token is left out: with the mark on a in "a + b , c" and the comma current, the
// result is "a + b". Empty when nothing was marked or no token has been passed since.
std::string TExpressionParser::TextSinceMark() const {
  if (markedStart_ < 0 || previousEnd_ < markedStart_) return std::string();
  return RemoveLineBreaks(text_.substr(markedStart_, previousEnd_ - markedStart_));
}

// The line data is saved with the offset because the scanner may be several lines further on when
// NewToken asks for the node's position.
void TExpressionParser::MarkNodeStart() {
  nodeStart_ = tokenStart_;
  nodeLine_ = line_;
  nodeLineStart_ = lineStart_;
  nodeColumnBase_ = columnBase_;
}

// A statement's start line and column come from its caller (over the wire, from a client), so
// positions past them stop at the largest number rather than wrapping.
static int32_t ColumnOf(int32_t Offset, int32_t Base) {
  const int64_t column = int64_t(Offset) + Base;
  return column > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                      : int32_t(column);
}

// With a start column of 5, a token at offset 3 of the first line is in column 8; at offset 3 of a
// later line it is in column 4.
int32_t TExpressionParser::TokenColumn() const {
  return ColumnOf(tokenStart_ - lineStart_, columnBase_);
}

int32_t TExpressionParser::NodeColumn() const {
  if (nodeStart_ < 0) return 0;
  return ColumnOf(nodeStart_ - nodeLineStart_, nodeColumnBase_);
}

TExpToken* TExpressionParser::NewToken() {
  // Held until its charge is taken: a charge refused goes back to the pool with the node.
  TExpressionHolder node(AllocPoolToken());
  node->Text = NodeText();
  node->SourceLine = nodeLine_;
  node->SourceColumn = NodeColumn();
  // Charged after the text is set, since NodeBytes counts the text's buffer. The caller owns the
  // returned node.
  Charge(NodeBytes(*node));
  return node.Release();
}

void TExpressionParser::Charge(int64_t Bytes) {
  held_ += Bytes;
  if (held_ - heldChecked_ < kMemoryCheckStep) return;
  // Bytes given back do not lower this mark: asked at 262144 and then down to 100000, the parse is
  // next asked about at 524288.
  heldChecked_ = held_;
  if (MemoryCheck) MemoryCheck(held_);
}

int64_t TExpressionParser::NodeBytes(const TExpToken& Node) {
  // A string keeps up to 15 characters within itself; every block the heap gives carries a
  // header of about 16 bytes.
  constexpr size_t kInlineText = 15;
  constexpr int64_t kBlockHeader = 16;
  // The two headers are for the node's own block and its value buffer; a text outside its string
  // adds a third.
  int64_t bytes = static_cast<int64_t>(sizeof(TExpToken)) + Node.ValueCapacity() + 2 * kBlockHeader;
  if (Node.Text.capacity() > kInlineText) {
    bytes += static_cast<int64_t>(Node.Text.capacity()) + kBlockHeader;
  }
  return bytes;
}

void TExpressionParser::RaiseError(const std::string& Message, int32_t Line, int32_t Column) const {
  RaiseExpressionError(ErrorCode, DatabaseName, TableName, Message, Line, Column);
}

void TExpressionParser::RaiseExpected(const std::string& What, bool AtNode) const {
  const std::string found = AtNode ? NodeText() : RawTokenText();
  const int32_t line = AtNode ? nodeLine_ : line_;
  const int32_t column = AtNode ? NodeColumn() : TokenColumn();
  // A zero at the current token means the text ended, so there is nothing to quote as found; this
  // holds for AtNode too, which changes the position and the quoted text.
  if (At(tokenStart_) == '\0') RaiseError("Missing " + What + " in " + Context, line, column);
  RaiseError("Expected " + What + " but instead found " + found + " in " + Context, line, column);
}

void TExpressionParser::RaiseCharExpected(uint8_t Character) const {
  const std::string expected(1, static_cast<char>(Character));
  const char c = At(tokenStart_);
  if (c == '\0' || c == '\n' || c == '\r') {
    RaiseError("Missing " + expected + " in " + Context, line_, TokenColumn());
  }
  RaiseError("Expected " + expected + " but instead found " + RawTokenText() + " in " + Context,
             line_, TokenColumn());
}

void TExpressionParser::RaiseInvalidExpression(bool AtNode) const {
  const std::string found = AtNode ? NodeText() : RawTokenText();
  RaiseError("Invalid expression " + found + " found " + " in " + Context,
             AtNode ? nodeLine_ : line_, AtNode ? NodeColumn() : TokenColumn());
}

void TExpressionParser::RaiseTooDeep(const TExpToken* Node) const {
  RaiseError("Expression nested too deeply in " + Context, Node->SourceLine, Node->SourceColumn);
}

}  // namespace tablestore
