// Values written into expression texts: subquery results, finished aggregates and parameters enter
// the texts the expression parser reads again. Text values always go in as string literals with
// their delimiter doubled, numbers with every digit they need to read back as the same value and
// no exponent (which the expression language reads only after a leading point), and each
// placeholder is replaced once, in a single pass that never searches the inserted text again, so
// no value can change the expression around it or make the substitution go on without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TFormatSettings;

namespace sqlquery {

class TxqField;

// The value standing for placeholder number `n`, or nothing to leave the placeholder as it is.
using TPlaceholderValue = std::function<std::optional<std::string>(int32_t N)>;

// The position just after the string literal of `text` that starts at `at` (a quote or double
// quote; a doubled delimiter inside does not close it), or the end of the text.
size_t SkipStringLiteral(const std::string& Text, size_t At);

// The first position from `from` on where `part` stands outside the string literals of `text`,
// or std::string::npos.
size_t FindOutsideLiterals(const std::string& Text, const std::string& Part, size_t From = 0);

// Replaces, left to right, every `old_text` that stands outside the string literals of `text` by
// `new_text`, never searching the inserted text again. With `ignore_case` the comparison ignores
// case, and an `old_text` that begins or ends with a name character only matches where no name
// character or full stop adjoins it there (so "A.X = B.Y" is not found in "AA.X = B.YY").
std::string ReplaceOutsideLiterals(const std::string& Text, const std::string& OldText,
                                   const std::string& NewText, bool IgnoreCase = false);

// The terms that AND joins at the top level of an expression text, left to right: outside
// string literals, bracketed names and parentheses, parentheses around the whole text or around
// a term looked through. A text without such an AND, or whose top level also holds an OR or XOR
// or starts with NOT (which would bind across the ANDs), is its own only term.
std::vector<std::string> SplitAndTerms(const std::string& Text);

// A number as a literal of the expression language: FloatToExactStr's text in the settings in
// force or the given ones. The language has no literal for an infinity or a NaN, so such a value
// raises, as the arithmetic that made it would: EOverflow "Floating point overflow" for an
// infinity, EInvalidOp for a NaN.
std::string FloatLiteralText(double Value);
std::string FloatLiteralText(double Value, const TFormatSettings& Settings);

// Replaces every placeholder `prefix` + decimal number + `suffix` (for instance "{Aggregate 0}")
// that stands outside the string literals of `text`.
std::string ReplacePlaceholders(const std::string& Text, const std::string& Prefix,
                                const std::string& Suffix, const TPlaceholderValue& Value);

// The current value of a result column as a literal of the expression language: a text between
// `quote` characters (doubled inside), a number as FloatLiteralText writes it, a boolean as True
// or False. A null value gives the empty literal for a text column and 0, False otherwise.
std::string ColumnValueLiteral(TxqField& Column, char Quote);

class TExpression;

// Stores the expression's value into the current row of the result column, by the expression's
// type; a null value leaves the column as it is.
void StoreExpressionValue(TxqField& Column, const TExpression& Expression);

}  // namespace sqlquery
