// The number, currency, date and time formats that text conversions follow.
//
// One TFormatSettings value holds every item. Each conversion routine takes one explicitly, or,
// in its short form, uses the settings in force for the calling thread: the thread's own copy
// when it installed one (TThreadFormatSettings), otherwise the process-wide default. The default
// is replaced as a whole (SetFormatSettings), never edited in place, so a thread that is reading
// it never sees a half-changed value; server threads install their own copy and never depend on
// what the user interface does to the default.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// The formats of one locale. A plain value: copy it, change it, pass it around.
// The member initializers are the system's built-in defaults (US English), which also fill any
// item a locale does not give.
struct TFormatSettings {
  std::string CurrencyString = "$";
  // Placement of the currency symbol for positive amounts: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  uint8_t CurrencyFormat = 0;
  // Placement of sign and symbol for negative amounts, 0 to 15:
  // 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-", 8 "-1 $",
  // 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $", 14 "($ 1)", 15 "(1 $)".
  uint8_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  uint8_t CurrencyDecimals = 2;
  char DateSeparator = '/';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM dd, yyyy";
  char TimeSeparator = ':';
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January",   "February", "March",    "April",
                                                "May",       "June",     "July",     "August",
                                                "September", "October",  "November", "December"};
  // Sunday first.
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
  // A two-digit year read from text lies within the 100 years starting this many years before
  // the current year; 0 puts it into the current century.
  int32_t TwoDigitYearCenturyWindow = 50;

  bool operator==(const TFormatSettings&) const = default;
};

// A copy of the process-wide default settings.
TFormatSettings GetFormatSettings();

// Replaces the process-wide default. Threads that installed their own copy are not affected.
void SetFormatSettings(const TFormatSettings& Settings);

// The settings in force for the calling thread. The returned value never changes, even when the
// default is replaced while the caller still holds it.
std::shared_ptr<const TFormatSettings> CurrentFormatSettings();

// The formats of a locale of the locale table (platform/locale), the built-in defaults filling
// any item the locale leaves empty. Times are written "h:mm" and "h:mm:ss" ("hh" when the locale
// writes hours with two digits), followed by " AMPM" on a 12-hour clock. Locale 0 ("ANSI
// Standard") gives ISO dates "yyyy-MM-dd" with "-", 24-hour times and no currency symbol;
// LOCALE_USER_DEFAULT gives the user's default locale. The two-digit-year window is not a locale
// item and keeps its built-in value. A locale id the table does not know raises EConvertError.
TFormatSettings GetLocaleFormatSettings(uint32_t LocaleId);

// Replaces the process-wide default with the formats of the user's default locale, keeping the
// default's two-digit-year window. The default starts out that way when it is first used.
void ReloadFormatSettings();

// Installs a copy of Settings as the calling thread's own settings for the life of this object;
// the destructor puts back whatever the thread used before. Scopes nest. Not movable: it belongs
// to one thread and one block.
class TThreadFormatSettings {
 public:
  explicit TThreadFormatSettings(const TFormatSettings& Settings);
  ~TThreadFormatSettings();
  TThreadFormatSettings(const TThreadFormatSettings&) = delete;
  TThreadFormatSettings& operator=(const TThreadFormatSettings&) = delete;

 private:
  std::shared_ptr<const TFormatSettings> previous_;
};
