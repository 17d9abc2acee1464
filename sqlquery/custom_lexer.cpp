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

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsLetterOrHigh(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || u >= 128;
}
bool IsIdentifierChar(char c) {
  return IsLetterOrHigh(c) || IsDigit(c) || c == '_';
}

}  // namespace

void TCustomLexer::SetInput(std::string text) {
  input_ = std::move(text);
  input_pos_ = 0;
  line_number_ = 0;
  column_ = 0;
  line_end_columns_.clear();
  current_line_.clear();
  ResetAtEnd();
}

int TCustomLexer::Scan() {
  for (;;) {
    // A continuation keeps the text in place, so a literal of many doubled quotes is not copied
    // again at each of them.
    if (!keep_text_) token_.clear();
    keep_text_ = false;
    prefix_length_ = token_.size();
    match_count_ = 0;
    best_rule_ = -1;
    best_length_ = 0;
    done_ = false;
    Match();
    if (best_rule_ >= 0) {
      CutBack(best_length_);
      Action(best_rule_);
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

char TCustomLexer::TokenChar(size_t index) {
  while (token_.size() <= index) {
    if (!token_.empty() && token_.back() == '\0') return '\0';
    char c = 0;
    if (!ReadByte(c)) return '\0';
    token_ += c;
  }
  return token_[index];
}

void TCustomLexer::NoteMatch(int rule, size_t length) {
  if (++match_count_ > kMatchStackSize) Fatal("match stack overflow");
  if (length > best_length_ || (length == best_length_ && rule < best_rule_)) {
    best_rule_ = rule;
    best_length_ = length;
  }
}

void TCustomLexer::ReturnToken(int code) {
  ReturnToken(code, token_);
}

void TCustomLexer::ReturnToken(int code, std::string value) {
  value_ = std::move(value);
  result_ = code;
  done_ = true;
}

void TCustomLexer::KeepText() {
  keep_text_ = true;
}

char TCustomLexer::PeekChar() {
  char c = 0;
  if (!ReadByte(c)) return '\0';
  PushBack(c);
  return c;
}

void TCustomLexer::GiveBack(size_t count) {
  if (count < token_.size()) CutBack(count);
}

void TCustomLexer::Fatal(const std::string& message) {
  std::string text = "LexLib: " + message;
  error_ += text + "\n";
  throw EDataSetQueryError(text);
}

bool TCustomLexer::ReadByte(char& c) {
  if (pushed_back_.empty() && input_pos_ < input_.size()) LoadLine();
  if (pushed_back_.empty()) return false;
  c = pushed_back_.back();
  pushed_back_.pop_back();
  if (at_line_start_) {
    line_end_columns_.push_back(column_);
    ++line_number_;
    column_ = 1;
  }
  ++column_;
  at_line_start_ = c == '\n';
  return true;
}

void TCustomLexer::PushBack(char c) {
  if (pushed_back_.size() >= kMaxPushedBack) Fatal("input buffer overflow");
  pushed_back_ += c;
  at_line_start_ = false;
  --column_;
  if (column_ == 1 && !line_end_columns_.empty()) {
    // The first byte of the line went back: the count returns to the end of the line before.
    column_ = line_end_columns_.back();
    line_end_columns_.pop_back();
    --line_number_;
    at_line_start_ = true;
  }
}

// Reads one line (ended by LF or CR LF, or by the end of the text) and queues its bytes followed
// by a line feed, so that every line, the last one too, ends with exactly one line feed. The line
// and column count move when its first byte is read (ReadByte).
void TCustomLexer::LoadLine() {
  size_t end = input_.find('\n', input_pos_);
  size_t next = end == std::string::npos ? input_.size() : end + 1;
  if (end == std::string::npos) {
    end = input_.size();
  } else if (end > input_pos_ && input_[end - 1] == '\r') {
    --end;
  }
  current_line_ = input_.substr(input_pos_, end - input_pos_);
  input_pos_ = next;
  if (pushed_back_.size() + current_line_.size() + 1 > kMaxPushedBack) {
    Fatal("input buffer overflow");
  }
  pushed_back_ += '\n';
  pushed_back_.append(current_line_.rbegin(), current_line_.rend());
}

void TCustomLexer::CutBack(size_t length) {
  while (token_.size() > length) {
    PushBack(token_.back());
    token_.pop_back();
  }
}

void TCustomLexer::ResetAtEnd() {
  pushed_back_.clear();
  at_line_start_ = true;
  token_.clear();
  value_.clear();
  keep_text_ = false;
  prefix_length_ = 0;
}

void TCustomLexer::MatchIdentifier(size_t start, int rule) {
  if (!IsLetterOrHigh(TokenChar(start))) return;
  size_t end = start + 1;
  NoteMatch(rule, end);
  while (IsIdentifierChar(TokenChar(end))) NoteMatch(rule, ++end);
}

void TCustomLexer::MatchEnclosed(size_t start, char open, char close, std::string_view excluded,
                                 int rule) {
  if (TokenChar(start) != open) return;
  for (size_t i = start + 1;; ++i) {
    const char c = TokenChar(i);
    if (c == close) {
      NoteMatch(rule, i + 1);
      return;
    }
    if (c == '\0' || excluded.find(c) != std::string_view::npos) return;
  }
}

void TCustomLexer::MatchComment(size_t start, std::string_view open, std::string_view close,
                                char excluded, int rule) {
  if (TokenChar(start) != open[0] || TokenChar(start + 1) != open[1]) return;
  for (size_t i = start + 2;; ++i) {
    const char c = TokenChar(i);
    if (c == close[0]) {
      if (TokenChar(i + 1) == close[1]) NoteMatch(rule, i + 2);
      return;
    }
    if (c == '\0' || c == excluded) return;
  }
}

void TCustomLexer::MatchNumber(size_t start, int real_rule, int unsigned_rule, int signed_rule) {
  const char first = TokenChar(start);
  size_t end = start;
  if (IsDigit(first)) {
    while (IsDigit(TokenChar(end))) NoteMatch(unsigned_rule, ++end);
    if (TokenChar(end) != '.') return;
    NoteMatch(real_rule, ++end);
    while (IsDigit(TokenChar(end))) NoteMatch(real_rule, ++end);
  } else if (first == '.') {
    ++end;
    if (!IsDigit(TokenChar(end))) return;
    while (IsDigit(TokenChar(end))) NoteMatch(real_rule, ++end);
    const char e = TokenChar(end);
    if (e != 'E' && e != 'e') return;
    const char sign = TokenChar(end + 1);
    if (sign != '+' && sign != '-') return;
    end += 2;
    while (IsDigit(TokenChar(end))) NoteMatch(real_rule, ++end);
  } else if (first == '+' || first == '-') {
    ++end;
    while (IsDigit(TokenChar(end))) NoteMatch(signed_rule, ++end);
    if (end == start + 1 || TokenChar(end) != '.') return;
    ++end;
    while (IsDigit(TokenChar(end))) NoteMatch(real_rule, ++end);
  }
}

void TCustomLexer::MatchHex(size_t start, int rule) {
  if (TokenChar(start) != '$') return;
  size_t end = start + 1;
  while (IsHexDigit(TokenChar(end))) NoteMatch(rule, ++end);
}

void TCustomLexer::MatchSymbols(size_t start, std::span<const TLexerSymbol> symbols, int rule) {
  for (const TLexerSymbol& symbol : symbols) {
    size_t length = 0;
    while (symbol.Text[length] != '\0' && TokenChar(start + length) == symbol.Text[length]) {
      ++length;
    }
    if (symbol.Text[length] == '\0') NoteMatch(rule, start + length);
  }
}

const TLexerSymbol* TCustomLexer::FindSymbol(std::span<const TLexerSymbol> symbols) const {
  for (const TLexerSymbol& symbol : symbols) {
    if (token_ == symbol.Text) return &symbol;
  }
  return nullptr;
}

void TCustomLexer::EndQuoted(char quote, int token) {
  if (PeekChar() == quote) {
    KeepText();
  } else {
    ReturnToken(token);
  }
}

void TCustomLexer::ReturnHex(int number_token, int illegal_token) {
  int32_t value = 0;
  if (TryStrToInt(token_, value)) {
    ReturnToken(number_token, IntToStr(value));
  } else {
    ReturnToken(illegal_token);
  }
}

std::optional<std::string> TCustomLexer::DateLiteralText(int illegal_token) {
  if (token_.size() < kShortestDateLiteral) {
    ReturnToken(illegal_token);
    return std::nullopt;
  }
  return token_.substr(1, token_.size() - 2);
}

}  // namespace sqlquery
