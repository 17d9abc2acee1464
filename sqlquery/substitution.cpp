#include "sqlquery/substitution.h"

#include "platform/rtl/numbers.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/query_arithmetic.h"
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

namespace {

// The end of the parenthesised part or bracketed name of `text` that opens at `at`, just after
// its closing character, or the end of the text; within parentheses, string literals, bracketed
// names and inner parentheses are skipped whole.
size_t SkipGroup(const std::string& Text, size_t At) {
  if (Text[At] == '[') {
    const size_t close = Text.find(']', At + 1);
    return close == std::string::npos ? Text.size() : close + 1;
  }
  size_t i = At + 1;
  while (i < Text.size() && Text[i] != ')') {
    if (IsQuote(Text[i])) {
      i = SkipStringLiteral(Text, i);
    } else if (Text[i] == '(' || Text[i] == '[') {
      i = SkipGroup(Text, i);
    } else {
      ++i;
    }
  }
  return i < Text.size() ? i + 1 : i;
}

std::string TrimmedOuter(std::string Text) {
  for (;;) {
    const size_t first = Text.find_first_not_of(' ');
    const size_t last = Text.find_last_not_of(' ');
    if (first == std::string::npos) return std::string();
    Text = Text.substr(first, last - first + 1);
    if (Text.front() != '(' || SkipGroup(Text, 0) != Text.size() || Text.back() != ')') {
      return Text;
    }
    Text = Text.substr(1, Text.size() - 2);
  }
}

}  // namespace

std::vector<std::string> SplitAndTerms(const std::string& Text) {
  const std::string text = TrimmedOuter(Text);
  std::vector<std::string> parts;
  size_t start = 0;
  size_t i = 0;
  // An OR or XOR beside the ANDs, or a NOT before them, would take a part of a term with it: such
  // a text is one term.
  bool mixed = SameChars(text, 0, "NOT ", true);
  while (i < text.size()) {
    const char c = text[i];
    if (IsQuote(c)) {
      i = SkipStringLiteral(text, i);
    } else if (c == '(' || c == '[') {
      i = SkipGroup(text, i);
    } else if (SameChars(text, i, " AND ", true)) {
      parts.push_back(text.substr(start, i - start));
      i += 5;
      start = i;
    } else {
      mixed = mixed || SameChars(text, i, " OR ", true) || SameChars(text, i, " XOR ", true);
      ++i;
    }
  }
  if (parts.empty() || mixed) return {text};
  parts.push_back(text.substr(start));
  std::vector<std::string> terms;
  for (const std::string& part : parts) {
    for (std::string& term : SplitAndTerms(part)) terms.push_back(std::move(term));
  }
  return terms;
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

std::string FloatLiteralText(double Value) {
  return FloatToExactStr(CheckedFloat(Value));
}

std::string FloatLiteralText(double Value, const TFormatSettings& Settings) {
  return FloatToExactStr(CheckedFloat(Value), Settings);
}

std::string ColumnValueLiteral(TxqField& Column, char Quote) {
  switch (Column.DataType()) {
    case evString:
      return QuoteLiteral(Column.GetAsString(), Quote);
    case evFloat:
      return FloatLiteralText(Column.GetAsFloat());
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
