// The clock and the date conversions of the query engine: NOW and #date# literals of the
// scanners, texts read as dates by the expression nodes, and the date functions.
#pragma once

#include <cstdint>
#include <string>

namespace sqlquery {

// The current date and time as a day number, from the runtime's clock (which tests can set).
double QueryNow();

// The day number of the #date# literal `text` read as a date under the short date format
// `short_date_format`, the other format items being those in force. The literal is what a person
// wrote into the statement: a year of three digits or of more than four is refused as the runtime
// refuses a typed date. Raises the runtime's EConvertError for a text that is not a valid date.
double QueryDateFromText(const std::string& Text, const std::string& ShortDateFormat);

// `text` read as a date and time under the formats in force; EConvertError when it is not one.
// QueryTextToDateTime reads a text the program made (a field's value, a computed text) as it
// always did; QueryTypedTextToDateTime reads a string literal of the statement as a typed date.
double QueryTextToDateTime(const std::string& Text);
double QueryTypedTextToDateTime(const std::string& Text);

// The date-time `value` written by the runtime's date-time pattern `pattern`.
std::string QueryFormatDateTime(const std::string& Pattern, double Value);

// Parts of a date-time value, as the YEAR .. MSEC functions give them.
enum class TDateTimePart : uint8_t { Year, Month, Day, Hour, Minute, Second, Millisecond };
int32_t QueryDecodeDateTime(double Value, TDateTimePart Part);

}  // namespace sqlquery
