/*
 * Turns a text into tokens for a derived scanner. Scan builds a candidate in token_ while the
 * derived Match reads ahead through TokenChar and reports lengths to NoteMatch; the longest one
 * wins, CutBack returns the surplus bytes, and Action either returns a token or lets the loop go
 * on. Bytes travel from input_ through the stack pushedBack_, and ReadByte and PushBack keep the
 * line and column in step in both directions. SetInput must come before the first Scan of each
 * text.
 */
#include "sqlquery/custom_lexer.h"

#include <cstdint>
#include <limits>

#include "platform/rtl/numbers.h"
#include "sqlquery/query_errors.h"

namespace sqlquery {
namespace {

// The match stack holds the rules of one token; more entries than this are a fatal error.
constexpr int kMatchStackSize = 1024;
constexpr size_t kMaxPushedBack = std::numeric_limits<int32_t>::max();
// A date literal with its two '#' shorter than this cannot hold a date with a four-digit year.
constexpr size_t kShortestDateLiteral = 10;

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}
bool IsHexDigit(char C) {
  return IsDigit(C) || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
}
bool IsLetterOrHigh(char C) {
  const unsigned char u = static_cast<unsigned char>(C);
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || u >= 128;
}
bool IsIdentifierChar(char C) {
  return IsLetterOrHigh(C) || IsDigit(C) || C == '_';
}

}  // namespace

void TCustomLexer::SetInput(std::string Text) {
  input_ = std::move(Text);
  inputPos_ = 0;
  lineNumber_ = 0;
  column_ = 0;
  lineEndColumns_.clear();
  currentLine_.clear();
  ResetAtEnd();
}

int TCustomLexer::Scan() {
  for (;;) {
    // A continuation keeps the text in place, so a literal of many doubled quotes is not copied
    // again at each of them.
    if (!keepText_) token_.clear();
    keepText_ = false;
    // After KeepText the matched text stays in token_: in 'it''s' the first match covers four
    // bytes, so the next one starts at index 4.
    prefixLength_ = token_.size();
    matchCount_ = 0;
    bestRule_ = -1;
    bestLength_ = 0;
    done_ = false;
    Match();
    if (bestRule_ >= 0) {
      // The surplus must be back in the input before Action runs, because actions such as
      // EndQuoted peek at the byte after the token.
      CutBack(bestLength_);
      Action(bestRule_);
      if (done_) return result_;
      continue;
    }
    // Nothing matched: the character is echoed, or the text has ended.
    CutBack(0);
    char c = 0;
    if (!ReadByte(c) || c == '\0') {
      ResetAtEnd();
      return 0;
    }
    output_ += c;
  }
}

char TCustomLexer::TokenChar(size_t Index) {
  while (token_.size() <= Index) {
    // A NUL stays the last byte of token_, so reading stops at it and CutBack can return it for
    // Scan to see as the end.
    if (!token_.empty() && token_.back() == '\0') return '\0';
    char c = 0;
    if (!ReadByte(c)) return '\0';
    token_ += c;
  }
  return token_[Index];
}

void TCustomLexer::NoteMatch(int Rule, size_t Length) {
  if (++matchCount_ > kMatchStackSize) Fatal("match stack overflow");
  // The order of the calls does not matter: a longer match wins, and on equal length the lower
  // rule number. With rules numbered from 0 up an empty match never wins, as bestLength_ starts at
  // 0 and bestRule_ at -1.
  if (Length > bestLength_ || (Length == bestLength_ && Rule < bestRule_)) {
    bestRule_ = Rule;
    bestLength_ = Length;
  }
}

void TCustomLexer::ReturnToken(int Code) {
  ReturnToken(Code, token_);
}

void TCustomLexer::ReturnToken(int Code, std::string Value) {
  value_ = std::move(Value);
  result_ = Code;
  done_ = true;
}

void TCustomLexer::KeepText() {
  keepText_ = true;
}

char TCustomLexer::PeekChar() {
  char c = 0;
  if (!ReadByte(c)) return '\0';
  PushBack(c);
  return c;
}

void TCustomLexer::GiveBack(size_t Count) {
  if (Count < token_.size()) CutBack(Count);
}

void TCustomLexer::Fatal(const std::string& Message) {
  std::string text = "LexLib: " + Message;
  error_ += text + "\n";
  throw EDataSetQueryError(text);
}

bool TCustomLexer::ReadByte(char& C) {
  if (pushedBack_.empty() && inputPos_ < input_.size()) LoadLine();
  if (pushedBack_.empty()) return false;
  C = pushedBack_.back();
  pushedBack_.pop_back();
  if (atLineStart_) {
    lineEndColumns_.push_back(column_);
    ++lineNumber_;
    column_ = 1;
  }
  ++column_;
  atLineStart_ = C == '\n';
  return true;
}

void TCustomLexer::PushBack(char C) {
  if (pushedBack_.size() >= kMaxPushedBack) Fatal("input buffer overflow");
  pushedBack_ += C;
  atLineStart_ = false;
  --column_;
  if (column_ == 1 && !lineEndColumns_.empty()) {
    // The first byte of the line went back: the count returns to the end of the line before.
    column_ = lineEndColumns_.back();
    lineEndColumns_.pop_back();
    --lineNumber_;
    atLineStart_ = true;
  }
}

// Reads one line (ended by LF or CR LF, or by the end of the text) and queues its bytes followed
// by a line feed, so that every line, the last one too, ends with exactly one line feed. The line
// and column count move when its first byte is read (ReadByte).
void TCustomLexer::LoadLine() {
  size_t end = input_.find('\n', inputPos_);
  size_t next = end == std::string::npos ? input_.size() : end + 1;
  if (end == std::string::npos) {
    end = input_.size();
  } else if (end > inputPos_ && input_[end - 1] == '\r') {
    --end;
  }
  currentLine_ = input_.substr(inputPos_, end - inputPos_);
  inputPos_ = next;
  if (pushedBack_.size() + currentLine_.size() + 1 > kMaxPushedBack) {
    Fatal("input buffer overflow");
  }
  pushedBack_ += '\n';
  // Stored backwards and on top of the line feed, since ReadByte takes from the back.
  pushedBack_.append(currentLine_.rbegin(), currentLine_.rend());
}

void TCustomLexer::CutBack(size_t Length) {
  while (token_.size() > Length) {
    PushBack(token_.back());
    token_.pop_back();
  }
}

void TCustomLexer::ResetAtEnd() {
  // The line and column counts are kept, so an error found at the end of the text can still be
  // placed.
  pushedBack_.clear();
  atLineStart_ = true;
  token_.clear();
  value_.clear();
  keepText_ = false;
  prefixLength_ = 0;
}

void TCustomLexer::MatchIdentifier(size_t Start, int Rule) {
  if (!IsLetterOrHigh(TokenChar(Start))) return;
  size_t end = Start + 1;
  NoteMatch(Rule, end);
  while (IsIdentifierChar(TokenChar(end))) NoteMatch(Rule, ++end);
}

void TCustomLexer::MatchEnclosed(size_t Start, char Open, char Close, std::string_view Excluded,
                                 int Rule) {
  if (TokenChar(Start) != Open) return;
  for (size_t i = Start + 1;; ++i) {
    const char c = TokenChar(i);
    // Tested before Excluded and with no escape handling, so the first Close ends the match;
    // doubled quotes are joined afterwards by EndQuoted.
    if (c == Close) {
      NoteMatch(Rule, i + 1);
      return;
    }
    if (c == '\0' || Excluded.find(c) != std::string_view::npos) return;
  }
}

void TCustomLexer::MatchComment(size_t Start, std::string_view Open, std::string_view Close,
                                char Excluded, int Rule) {
  if (TokenChar(Start) != Open[0] || TokenChar(Start + 1) != Open[1]) return;
  for (size_t i = Start + 2;; ++i) {
    const char c = TokenChar(i);
    if (c == Close[0]) {
      if (TokenChar(i + 1) == Close[1]) NoteMatch(Rule, i + 2);
      return;
    }
    if (c == '\0' || c == Excluded) return;
  }
}

// Unsigned, real and signed forms compete by length. 12.5 notes unsigned 1 and 2, then real 3 and
// 4. For -3. the signed length 2 stays the best, and the point goes back to the input.
void TCustomLexer::MatchNumber(size_t Start, int RealRule, int UnsignedRule, int SignedRule) {
  const char first = TokenChar(Start);
  size_t end = Start;
  if (IsDigit(first)) {
    while (IsDigit(TokenChar(end))) NoteMatch(UnsignedRule, ++end);
    if (TokenChar(end) != '.') return;
    NoteMatch(RealRule, ++end);
    while (IsDigit(TokenChar(end))) NoteMatch(RealRule, ++end);
  } else if (first == '.') {
    ++end;
    if (!IsDigit(TokenChar(end))) return;
    while (IsDigit(TokenChar(end))) NoteMatch(RealRule, ++end);
    const char e = TokenChar(end);
    if (e != 'E' && e != 'e') return;
    const char sign = TokenChar(end + 1);
    // An exponent counts only with a sign: .5E+3 is one real, while .5E3 matches just .5 and
    // leaves the rest in the input.
    if (sign != '+' && sign != '-') return;
    end += 2;
    while (IsDigit(TokenChar(end))) NoteMatch(RealRule, ++end);
  } else if (first == '+' || first == '-') {
    ++end;
    while (IsDigit(TokenChar(end))) NoteMatch(SignedRule, ++end);
    if (end == Start + 1 || TokenChar(end) != '.') return;
    ++end;
    while (IsDigit(TokenChar(end))) NoteMatch(RealRule, ++end);
  }
}

void TCustomLexer::MatchHex(size_t Start, int Rule) {
  if (TokenChar(Start) != '$') return;
  size_t end = Start + 1;
  while (IsHexDigit(TokenChar(end))) NoteMatch(Rule, ++end);
}

void TCustomLexer::MatchSymbols(size_t Start, std::span<const TLexerSymbol> Symbols, int Rule) {
  for (const TLexerSymbol& symbol : Symbols) {
    size_t length = 0;
    // The end of Text is tested first, so a NUL from the end of the input never counts as a match.
    // Where < and <= are both listed, both are noted and the longer wins.
    while (symbol.Text[length] != '\0' && TokenChar(Start + length) == symbol.Text[length]) {
      ++length;
    }
    if (symbol.Text[length] == '\0') NoteMatch(Rule, Start + length);
  }
}

const TLexerSymbol* TCustomLexer::FindSymbol(std::span<const TLexerSymbol> Symbols) const {
  for (const TLexerSymbol& symbol : Symbols) {
    if (token_ == symbol.Text) return &symbol;
  }
  return nullptr;
}

void TCustomLexer::EndQuoted(char Quote, int Token) {
  if (PeekChar() == Quote) {
    KeepText();
  } else {
    ReturnToken(Token);
  }
}

void TCustomLexer::ReturnHex(int NumberToken, int IllegalToken) {
  int32_t value = 0;
  if (TryStrToInt(token_, value)) {
    ReturnToken(NumberToken, IntToStr(value));
  } else {
    ReturnToken(IllegalToken);
  }
}

std::optional<std::string> TCustomLexer::DateLiteralText(int IllegalToken) {
  // #1/1/2024# has exactly 10 characters and gives 1/1/2024; #1/1/24# has 8 and is refused.
  if (token_.size() < kShortestDateLiteral) {
    ReturnToken(IllegalToken);
    return std::nullopt;
  }
  return token_.substr(1, token_.size() - 2);
}

}  // namespace sqlquery
