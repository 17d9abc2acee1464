// Values written into expression texts: subquery results, finished aggregates and parameters enter
// the texts the expression parser reads again. Text values always go in as string literals with
// their delimiter doubled, and each placeholder is replaced once, in a single pass that never
// searches the inserted text again, so no value can change the expression around it or make the
// substitution go on without end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sqlquery {

class TxqField;

// The value standing for placeholder number `n`, or nothing to leave the placeholder as it is.
using TPlaceholderValue = std::function<std::optional<std::string>(int32_t n)>;

// Replaces every placeholder `prefix` + decimal number + `suffix` (for instance "{Aggregate 0}")
// that stands outside the string literals of `text`.
std::string ReplacePlaceholders(const std::string& text, const std::string& prefix,
                                const std::string& suffix, const TPlaceholderValue& value);

// The current value of a result column as a literal of the expression language: a text between
// `quote` characters (doubled inside), a number in the general form, a boolean as True or False.
// A null value gives the empty literal for a text column and 0, False otherwise.
std::string ColumnValueLiteral(TxqField& column, char quote);

class TExpression;

// Stores the expression's value into the current row of the result column, by the expression's
// type; a null value leaves the column as it is.
void StoreExpressionValue(TxqField& column, const TExpression& expression);

}  // namespace sqlquery
