/*
 * Walks one text with a single scan position and cuts it into tokens on request. SetText resets
 * the positions; then each NextToken call moves the scan on and leaves behind the token's kind and
 * start, which TokenText, RawTokenText, Column and the raising methods read until the next call
 * replaces them. Line ends come back as tokens of their own and are not counted here: the caller
 * has to call NextLine after taking one, or the line and column in errors go stale.
 */
#include "tablestore/storage/lib/import_parser.h"

#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

TImportParser::TImportParser(TDataEngine& Engine, IDataCursor* Cursor)
    : engine_(Engine), cursor_(Cursor) {}

void TImportParser::SetText(std::string_view Text) {
  // The text ends at its first zero byte, as a null-terminated text does.
  const size_t zero = Text.find('\0');
  text_ = zero == std::string_view::npos ? Text : Text.substr(0, zero);
  scan_ = tokenStart_ = tokenEnd_ = lineStart_ = 0;
  kind_ = kTokenEndOfText;
  line_ = 1;
}

// The zero byte counts as a delimiter so that the loop over a run also stops at the end of the
// text, where At gives 0.
bool TImportParser::IsDelimiterChar(char C) const {
  return C == '\0' || C == '\n' || C == '\r' || C == Delimiter;
}

void TImportParser::ReadQuoted(char Quote, uint8_t Kind) {
  kind_ = Kind;
  size_t p = tokenStart_ + 1;
  while (true) {
    const char c = At(p);
    if (c == '\0' || c == '\n' || c == '\r') {
      // The message then shows the raw text from the opening quote up to the line's last
      // character, which is left out.
      scan_ = tokenEnd_ = p - 1;
      RaiseExpected(Quote);
    }
    if (c == Quote) {
      // In 'a''b' the quote at offset 2 is followed by another, so both are passed over and the
      // token closes at offset 5.
      if (At(p + 1) != Quote) break;
      ++p;
    }
    ++p;
  }
  scan_ = tokenEnd_ = p + 1;
}

uint8_t TImportParser::NextToken() {
  while (At(scan_) == ' ') ++scan_;
  // Only ReadQuoted moves tokenEnd_ on from here; runs and delimiters end at scan_.
  tokenStart_ = tokenEnd_ = scan_;
  const char c = At(scan_);
  if (c == '\'') {
    ReadQuoted('\'', kTokenSingleQuoted);
  } else if (c == '"') {
    ReadQuoted('"', kTokenDoubleQuoted);
  } else if (IsDelimiterChar(c)) {
    kind_ = static_cast<uint8_t>(c);
    // The end of the text stays where it is and comes back on every call.
    if (c != '\0') ++scan_;
  } else {
    kind_ = kTokenRun;
    while (!IsDelimiterChar(At(scan_))) ++scan_;
  }
  return kind_;
}

std::string TImportParser::TokenText() const {
  if (kind_ == kTokenSingleQuoted || kind_ == kTokenDoubleQuoted) {
    const char quote = kind_ == kTokenSingleQuoted ? '\'' : '"';
    return UndoubleQuotes(quote,
                          std::string(text_.substr(tokenStart_ + 1, tokenEnd_ - tokenStart_ - 2)));
  }
  return UndoubleQuotes('\0', RawTokenText());
}

std::string TImportParser::RawTokenText() const {
  if (tokenStart_ >= text_.size() || scan_ <= tokenStart_) return std::string();
  return std::string(text_.substr(tokenStart_, scan_ - tokenStart_));
}

void TImportParser::NextLine() {
  ++line_;
  lineStart_ = scan_;
}

int32_t TImportParser::Column() const {
  // With the line starting at offset 10, a token at 14 is in column 5. Right after NextLine the
  // old token lies before the line start, and signed arithmetic gives 9 - 10 + 1 = 0 instead of
  // wrapping.
  return static_cast<int32_t>(static_cast<int64_t>(tokenStart_) - static_cast<int64_t>(lineStart_) +
                              1);
}

void TImportParser::RaiseExpected(char Expected) {
  const std::string expected(1, Expected);
  if (kind_ == kTokenEndOfText || kind_ == kTokenLineFeed || kind_ == kTokenCarriageReturn)
    RaiseError("Missing " + expected);
  RaiseError("Expected " + expected + " but instead found " + RawTokenText());
}

void TImportParser::RaiseInvalidExpression() {
  RaiseError("Invalid expression " + RawTokenText() + " found");
}

void TImportParser::RaiseError(const std::string& Message) {
  engine_.RaiseError(ErrorCode, {.Table = TableName,
                                 .Message = Message + " in " + ContextText,
                                 .Line = line_,
                                 .Column = Column()});
}

}  // namespace tablestore
