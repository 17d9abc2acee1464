// What a text the user is still typing can become: a date or a number of the format settings'
// form, once the rest is typed. Editors use it to refuse a keystroke that no further typing
// could mend (a letter in an amount, a 30th of February) while they let the unfinished text be.
//
// Only the shape is judged here; whether a finished text is a value is the parser's to say
// (TryStrToDate, TryStrToFloat). Pure functions, safe from any thread.
#pragma once

#include <string_view>

#include "platform/rtl/format_settings.h"

// True when Text (blanks around it ignored) can still become a date: up to three numbers of
// day, month and year in the order of Settings.ShortDateFormat, parted by Settings.DateSeparator,
// of at most 2, 2 and 4 digits, a month of 1 to 12 and a day the month can have (the 29th of
// February while the year is unfinished). EmptyPartsAllowed: a part left empty or 0 stands for
// a default (today's), as the date box of the input dialogs reads it.
bool DateTextPossible(std::string_view Text, const TFormatSettings& Settings,
                      bool EmptyPartsAllowed = false);

// True when Text (blanks around it ignored) can still become a number: a sign, digits, and
// unless Integer a decimal separator of Settings with more digits and an exponent.
bool NumberTextPossible(std::string_view Text, const TFormatSettings& Settings, bool Integer);
