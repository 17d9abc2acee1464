#include "sqlquery/substitution.h"

#include "platform/rtl/numbers.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/result_set.h"

namespace sqlquery {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the string literal that starts at `at`: the position after its closing delimiter
// (a doubled delimiter inside does not close it), or the end of the text.
size_t SkipLiteral(const std::string& text, size_t at) {
  const char quote = text[at];
  size_t i = at + 1;
  while (i < text.size()) {
    if (text[i] == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return i;
}

}  // namespace

std::string ReplacePlaceholders(const std::string& text, const std::string& prefix,
                                const std::string& suffix, const TPlaceholderValue& value) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      const size_t end = SkipLiteral(text, i);
      result.append(text, i, end - i);
      i = end;
      continue;
    }
    if (text.compare(i, prefix.size(), prefix) == 0) {
      size_t digits = i + prefix.size();
      size_t end = digits;
      while (end < text.size() && IsDigit(text[end])) ++end;
      if (end > digits && end - digits < 10 && text.compare(end, suffix.size(), suffix) == 0) {
        const int32_t n = std::stoi(text.substr(digits, end - digits));
        if (std::optional<std::string> replacement = value(n)) {
          result += *replacement;
          i = end + suffix.size();
          continue;
        }
      }
    }
    result += c;
    ++i;
  }
  return result;
}

std::string ColumnValueLiteral(TxqField& column, char quote) {
  switch (column.DataType()) {
    case evString:
      return QuoteLiteral(column.GetAsString(), quote);
    case evFloat:
      return FloatToStr(column.GetAsFloat());
    case evInteger:
      return IntToStr(column.GetAsInteger());
    default:
      return column.GetAsBoolean() ? "True" : "False";
  }
}

void StoreExpressionValue(TxqField& column, const TExpression& expression) {
  if (expression.GetIsNull()) return;
  switch (expression.GetExprType()) {
    case evString:
      column.SetAsString(expression.GetAsString());
      break;
    case evFloat:
      column.SetAsFloat(expression.GetAsFloat());
      break;
    case evInteger:
      column.SetAsInteger(expression.GetAsInteger());
      break;
    case evBoolean:
      column.SetAsBoolean(expression.GetAsBoolean());
      break;
  }
}

}  // namespace sqlquery
