#include "sqlquery/substitution.h"

#include "platform/rtl/numbers.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/result_set.h"

namespace sqlquery {
namespace {

bool IsDecimalDigit(char C) {
  return C >= '0' && C <= '9';
}

bool IsNameChar(char C) {
  const auto u = static_cast<unsigned char>(C);
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || IsDecimalDigit(C) || C == '_' ||
         u >= 128;
}

bool IsQuote(char C) {
  return C == '\'' || C == '"';
}

bool SameChars(const std::string& Text, size_t At, const std::string& Part, bool IgnoreCase) {
  if (Text.size() - At < Part.size()) return false;
  for (size_t i = 0; i < Part.size(); ++i) {
    char a = Text[At + i];
    char b = Part[i];
    if (IgnoreCase) {
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    }
    if (a != b) return false;
  }
  return true;
}

// Whether `part` found at `at` stands as a whole: a name character at either end of it is not
// continued by a name character or a full stop in the text.
bool StandsWhole(const std::string& Text, size_t At, const std::string& Part) {
  if (IsNameChar(Part.front()) && At > 0 && (IsNameChar(Text[At - 1]) || Text[At - 1] == '.')) {
    return false;
  }
  const size_t end = At + Part.size();
  return !(IsNameChar(Part.back()) && end < Text.size() &&
           (IsNameChar(Text[end]) || Text[end] == '.'));
}

}  // namespace

size_t SkipStringLiteral(const std::string& Text, size_t At) {
  const char quote = Text[At];
  size_t i = At + 1;
  while (i < Text.size()) {
    if (Text[i] == quote) {
      if (i + 1 < Text.size() && Text[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return i;
}

size_t FindOutsideLiterals(const std::string& Text, const std::string& Part, size_t From) {
  if (Part.empty()) return std::string::npos;
  size_t i = From;
  while (i < Text.size()) {
    if (Text.compare(i, Part.size(), Part) == 0) return i;
    i = IsQuote(Text[i]) ? SkipStringLiteral(Text, i) : i + 1;
  }
  return std::string::npos;
}

std::string ReplaceOutsideLiterals(const std::string& Text, const std::string& OldText,
                                   const std::string& NewText, bool IgnoreCase) {
  if (OldText.empty()) return Text;
  std::string result;
  result.reserve(Text.size());
  size_t i = 0;
  while (i < Text.size()) {
    if (SameChars(Text, i, OldText, IgnoreCase) && (!IgnoreCase || StandsWhole(Text, i, OldText))) {
      result += NewText;
      i += OldText.size();
      continue;
    }
    const size_t next = IsQuote(Text[i]) ? SkipStringLiteral(Text, i) : i + 1;
    result.append(Text, i, next - i);
    i = next;
  }
  return result;
}

std::string ReplacePlaceholders(const std::string& Text, const std::string& Prefix,
                                const std::string& Suffix, const TPlaceholderValue& Value) {
  std::string result;
  result.reserve(Text.size());
  size_t i = 0;
  while (i < Text.size()) {
    const char c = Text[i];
    if (IsQuote(c)) {
      const size_t end = SkipStringLiteral(Text, i);
      result.append(Text, i, end - i);
      i = end;
      continue;
    }
    if (Text.compare(i, Prefix.size(), Prefix) == 0) {
      size_t digits = i + Prefix.size();
      size_t end = digits;
      while (end < Text.size() && IsDecimalDigit(Text[end])) ++end;
      if (end > digits && end - digits < 10 && Text.compare(end, Suffix.size(), Suffix) == 0) {
        const int32_t n = std::stoi(Text.substr(digits, end - digits));
        if (std::optional<std::string> replacement = Value(n)) {
          result += *replacement;
          i = end + Suffix.size();
          continue;
        }
      }
    }
    result += c;
    ++i;
  }
  return result;
}

std::string ColumnValueLiteral(TxqField& Column, char Quote) {
  switch (Column.DataType()) {
    case evString:
      return QuoteLiteral(Column.GetAsString(), Quote);
    case evFloat:
      return FloatToStr(Column.GetAsFloat());
    case evInteger:
      return IntToStr(Column.GetAsInteger());
    default:
      return Column.GetAsBoolean() ? "True" : "False";
  }
}

void StoreExpressionValue(TxqField& Column, const TExpression& Expression) {
  if (Expression.GetIsNull()) return;
  switch (Expression.GetExprType()) {
    case evString:
      Column.SetAsString(Expression.GetAsString());
      break;
    case evFloat:
      Column.SetAsFloat(Expression.GetAsFloat());
      break;
    case evInteger:
      Column.SetAsInteger(Expression.GetAsInteger());
      break;
    case evBoolean:
      Column.SetAsBoolean(Expression.GetAsBoolean());
      break;
  }
}

}  // namespace sqlquery
