#include "sqlquery/substitution.h"

#include "platform/rtl/numbers.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/result_set.h"

namespace sqlquery {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || u >= 128;
}

bool IsQuote(char c) {
  return c == '\'' || c == '"';
}

bool SameChars(const std::string& text, size_t at, const std::string& part, bool ignore_case) {
  if (text.size() - at < part.size()) return false;
  for (size_t i = 0; i < part.size(); ++i) {
    char a = text[at + i];
    char b = part[i];
    if (ignore_case) {
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    }
    if (a != b) return false;
  }
  return true;
}

// Whether `part` found at `at` stands as a whole: a name character at either end of it is not
// continued by a name character or a full stop in the text.
bool StandsWhole(const std::string& text, size_t at, const std::string& part) {
  if (IsNameChar(part.front()) && at > 0 && (IsNameChar(text[at - 1]) || text[at - 1] == '.')) {
    return false;
  }
  const size_t end = at + part.size();
  return !(IsNameChar(part.back()) && end < text.size() &&
           (IsNameChar(text[end]) || text[end] == '.'));
}

}  // namespace

size_t SkipStringLiteral(const std::string& text, size_t at) {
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

size_t FindOutsideLiterals(const std::string& text, const std::string& part, size_t from) {
  if (part.empty()) return std::string::npos;
  size_t i = from;
  while (i < text.size()) {
    if (text.compare(i, part.size(), part) == 0) return i;
    i = IsQuote(text[i]) ? SkipStringLiteral(text, i) : i + 1;
  }
  return std::string::npos;
}

std::string ReplaceOutsideLiterals(const std::string& text, const std::string& old_text,
                                   const std::string& new_text, bool ignore_case) {
  if (old_text.empty()) return text;
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (SameChars(text, i, old_text, ignore_case) &&
        (!ignore_case || StandsWhole(text, i, old_text))) {
      result += new_text;
      i += old_text.size();
      continue;
    }
    const size_t next = IsQuote(text[i]) ? SkipStringLiteral(text, i) : i + 1;
    result.append(text, i, next - i);
    i = next;
  }
  return result;
}

std::string ReplacePlaceholders(const std::string& text, const std::string& prefix,
                                const std::string& suffix, const TPlaceholderValue& value) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (IsQuote(c)) {
      const size_t end = SkipStringLiteral(text, i);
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
