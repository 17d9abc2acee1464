// The built-in locale table and the user's default locale.

#include "platform/locale/locale_table.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/locale/code_page.h"

namespace {

// One locale as written here: texts in UTF-8, turned into Windows-1252 when the table is built.
struct LocaleRow {
  // The low 16 bits are the language. Anything above them is a sort id, which EnumSystemLocales
  // uses to leave out alternative sort orders. Each id may occur only once, because Find returns a
  // single entry per id.
  LCID id;
  const char* name;
  // Copied into LocaleInfo without conversion, as is timeFormat, so both must stay plain ASCII.
  const char* abbreviation;
  // Only passed on to callers; it does not steer the conversion of this row's texts. The Czech row
  // says 1250, yet its currency "Kč" still goes through the Windows-1252 best fit and becomes
  // "Kc".
  uint32_t ansiCodePage;
  // ICU locale of the collation and of the month and day names.
  const char* icuLocale;
  // The separators are single Windows-1252 bytes already and skip the UTF-8 conversion. A
  // character beyond ASCII has to be given as its byte, as kNbsp is.
  char decimalSeparator;
  char thousandSeparator;
  char listSeparator;
  const char* currency;
  uint8_t currencyFormat;
  uint8_t negCurrFormat;
  uint8_t currencyDecimals;
  char dateSeparator;
  const char* shortDate;
  // Text between single quotes is literal, so the letters of "' de '" are not taken for pattern
  // letters.
  const char* longDate;
  char timeSeparator;
  const char* timeFormat;
  // Both this and pm may be empty. A row whose timeFormat contains "tt" needs the two texts, and
  // the present rows with "tt" have them.
  const char* am;
  const char* pm;
};

constexpr char kNbsp = '\xA0';  // the no-break space of Windows-1252

// clang-format off
constexpr LocaleRow kRows[] = {
  {0x0000, "ANSI Standard", "ANSI", 1252, "en_US", '.', ',', ',', "", 0, 0, 2,
   '-', "yyyy-MM-dd", "dddd, MMMM dd, yyyy", ':', "HH:mm:ss", "AM", "PM"},
  {0x0403, "Catalan (Spain)", "CAT", 1252, "ca_ES", ',', '.', ';', "€", 3, 8, 2,
   '/', "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy", ':', "H:mm:ss", "", ""},
  {0x0405, "Czech (Czech Republic)", "CSY", 1250, "cs_CZ", ',', kNbsp, ';', "Kč", 3, 8, 2,
   '.', "d.M.yyyy", "d. MMMM yyyy", ':', "H:mm:ss", "dop.", "odp."},
  {0x0406, "Danish (Denmark)", "DAN", 1252, "da_DK", ',', '.', ';', "kr.", 2, 12, 2,
   '-', "dd-MM-yyyy", "d. MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0407, "German (Germany)", "DEU", 1252, "de_DE", ',', '.', ';', "€", 3, 8, 2,
   '.', "dd.MM.yyyy", "dddd, d. MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0409, "English (United States)", "ENU", 1252, "en_US", '.', ',', ',', "$", 0, 0, 2,
   '/', "M/d/yyyy", "dddd, MMMM d, yyyy", ':', "h:mm:ss tt", "AM", "PM"},
  {0x040A, "Spanish (Traditional Sort)", "ESP", 1252, "es_ES@collation=traditional", ',', '.', ';',
   "€", 3, 8, 2, '/', "dd/MM/yyyy", "dddd, dd' de 'MMMM' de 'yyyy", ':', "H:mm:ss", "", ""},
  {0x040B, "Finnish (Finland)", "FIN", 1252, "fi_FI", ',', kNbsp, ';', "€", 3, 8, 2,
   '.', "d.M.yyyy", "d. MMMM'ta 'yyyy", ':', "H:mm:ss", "", ""},
  {0x040C, "French (France)", "FRA", 1252, "fr_FR", ',', kNbsp, ';', "€", 3, 8, 2,
   '/', "dd/MM/yyyy", "dddd d MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x040E, "Hungarian (Hungary)", "HUN", 1250, "hu_HU", ',', kNbsp, ';', "Ft", 3, 8, 2,
   '.', "yyyy.MM.dd.", "yyyy. MMMM d.", ':', "H:mm:ss", "de.", "du."},
  {0x040F, "Icelandic (Iceland)", "ISL", 1252, "is_IS", ',', '.', ';', "kr.", 3, 8, 0,
   '.', "d.M.yyyy", "d. MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0410, "Italian (Italy)", "ITA", 1252, "it_IT", ',', '.', ';', "€", 2, 9, 2,
   '/', "dd/MM/yyyy", "dddd d MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0413, "Dutch (Netherlands)", "NLD", 1252, "nl_NL", ',', '.', ';', "€", 2, 12, 2,
   '-', "d-M-yyyy", "dddd d MMMM yyyy", ':', "H:mm:ss", "", ""},
  {0x0414, "Norwegian, Bokmål (Norway)", "NOR", 1252, "nb_NO", ',', kNbsp, ';', "kr", 2, 12, 2,
   '.', "dd.MM.yyyy", "d. MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0415, "Polish (Poland)", "PLK", 1250, "pl_PL", ',', kNbsp, ';', "zł", 3, 8, 2,
   '-', "yyyy-MM-dd", "d MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0416, "Portuguese (Brazil)", "PTB", 1252, "pt_BR", ',', '.', ';', "R$", 2, 9, 2,
   '/', "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy", ':', "HH:mm:ss", "", ""},
  {0x0418, "Romanian (Romania)", "ROM", 1250, "ro_RO", ',', '.', ';', "lei", 3, 8, 2,
   '.', "dd.MM.yyyy", "d MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x041A, "Croatian (Croatia)", "HRV", 1250, "hr_HR", ',', '.', ';', "kn", 3, 8, 2,
   '.', "d.M.yyyy", "d. MMMM yyyy", ':', "H:mm:ss", "", ""},
  {0x041B, "Slovak (Slovakia)", "SKY", 1250, "sk_SK", ',', kNbsp, ';', "€", 3, 8, 2,
   '.', "d.M.yyyy", "d. MMMM yyyy", ':', "H:mm:ss", "", ""},
  {0x041D, "Swedish (Sweden)", "SVE", 1252, "sv_SE", ',', kNbsp, ';', "kr", 3, 8, 2,
   '-', "yyyy-MM-dd", "'den 'd MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0424, "Slovenian (Slovenia)", "SLV", 1250, "sl_SI", ',', '.', ';', "€", 3, 8, 2,
   '.', "d.M.yyyy", "d. MMMM yyyy", ':', "H:mm:ss", "", ""},
  {0x0807, "German (Switzerland)", "DES", 1252, "de_CH", '.', '\'', ';', "Fr.", 2, 9, 2,
   '.', "dd.MM.yyyy", "dddd, d. MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0809, "English (United Kingdom)", "ENG", 1252, "en_GB", '.', ',', ',', "£", 0, 1, 2,
   '/', "dd/MM/yyyy", "dd MMMM yyyy", ':', "HH:mm:ss", "AM", "PM"},
  {0x080A, "Spanish (Mexico)", "ESM", 1252, "es_MX", '.', ',', ',', "$", 0, 1, 2,
   '/', "dd/MM/yyyy", "dddd, dd' de 'MMMM' de 'yyyy", ':', "hh:mm:ss tt", "a.m.", "p.m."},
  {0x080C, "French (Belgium)", "FRB", 1252, "fr_BE", ',', '.', ';', "€", 3, 8, 2,
   '/', "dd/MM/yyyy", "dddd d MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0810, "Italian (Switzerland)", "ITS", 1252, "it_CH", '.', '\'', ';', "fr.", 2, 9, 2,
   '.', "dd.MM.yyyy", "dddd, d. MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0813, "Dutch (Belgium)", "NLB", 1252, "nl_BE", ',', '.', ';', "€", 2, 12, 2,
   '/', "d/MM/yyyy", "dddd d MMMM yyyy", ':', "H:mm:ss", "", ""},
  {0x0814, "Norwegian, Nynorsk (Norway)", "NON", 1252, "nn_NO", ',', kNbsp, ';', "kr", 2, 12, 2,
   '.', "dd.MM.yyyy", "d. MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0816, "Portuguese (Portugal)", "PTG", 1252, "pt_PT", ',', '.', ';', "€", 3, 8, 2,
   '-', "dd-MM-yyyy", "dddd, d' de 'MMMM' de 'yyyy", ':', "HH:mm:ss", "", ""},
  {0x081D, "Swedish (Finland)", "SVF", 1252, "sv_FI", ',', kNbsp, ';', "€", 3, 8, 2,
   '.', "d.M.yyyy", "'den 'd MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0C07, "German (Austria)", "DEA", 1252, "de_AT", ',', '.', ';', "€", 2, 9, 2,
   '.', "dd.MM.yyyy", "dddd, dd. MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x0C09, "English (Australia)", "ENA", 1252, "en_AU", '.', ',', ',', "$", 0, 1, 2,
   '/', "d/MM/yyyy", "dddd, d MMMM yyyy", ':', "h:mm:ss tt", "AM", "PM"},
  {0x0C0A, "Spanish (International Sort)", "ESN", 1252, "es_ES", ',', '.', ';', "€", 3, 8, 2,
   '/', "dd/MM/yyyy", "dddd, dd' de 'MMMM' de 'yyyy", ':', "H:mm:ss", "", ""},
  {0x0C0C, "French (Canada)", "FRC", 1252, "fr_CA", ',', kNbsp, ';', "$", 3, 15, 2,
   '-', "yyyy-MM-dd", "d MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x1007, "German (Luxembourg)", "DEL", 1252, "de_LU", ',', '.', ';', "€", 3, 8, 2,
   '.', "dd.MM.yyyy", "dddd, d. MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x1009, "English (Canada)", "ENC", 1252, "en_CA", '.', ',', ',', "$", 0, 1, 2,
   '/', "dd/MM/yyyy", "MMMM d, yyyy", ':', "h:mm:ss tt", "AM", "PM"},
  {0x100C, "French (Switzerland)", "FRS", 1252, "fr_CH", '.', '\'', ';', "fr.", 2, 2, 2,
   '.', "dd.MM.yyyy", "dddd, d. MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x1407, "German (Liechtenstein)", "DEC", 1252, "de_LI", '.', '\'', ';', "CHF", 2, 9, 2,
   '.', "dd.MM.yyyy", "dddd, d. MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x1409, "English (New Zealand)", "ENZ", 1252, "en_NZ", '.', ',', ',', "$", 0, 1, 2,
   '/', "d/MM/yyyy", "dddd, d MMMM yyyy", ':', "h:mm:ss tt", "a.m.", "p.m."},
  {0x140C, "French (Luxembourg)", "FRL", 1252, "fr_LU", ',', '.', ';', "€", 3, 8, 2,
   '/', "dd/MM/yyyy", "dddd d MMMM yyyy", ':', "HH:mm:ss", "", ""},
  {0x1809, "English (Ireland)", "ENI", 1252, "en_IE", '.', ',', ',', "€", 0, 1, 2,
   '/', "dd/MM/yyyy", "dd MMMM yyyy", ':', "HH:mm:ss", "", ""},
  // The phone-book order of German (Germany): sort id 1.
  {0x10407, "German (German Phone Book)", "DEP", 1252, "de_DE@collation=phonebook", ',', '.', ';',
   "€", 3, 8, 2, '.', "dd.MM.yyyy", "dddd, d. MMMM yyyy", ':', "HH:mm:ss", "", ""},
};
// clang-format on

// Windows-1252 text of a Unicode text, with best-fit characters for the ones it lacks.
std::string ToAnsi(const icu::UnicodeString& Text) {
  // Each code point yields one byte, and a code point takes one or two UTF-16 units, so the length
  // in units is always enough room.
  std::string result;
  result.reserve(Text.length());
  // Steps by code point, not by UTF-16 unit, so that a surrogate pair gives one best-fit character
  // instead of two.
  for (int32_t i = 0; i < Text.length(); i = Text.moveIndex32(i, 1)) {
    result.push_back(static_cast<char>(BestFitAnsiChar(static_cast<char32_t>(Text.char32At(i)))));
  }
  return result;
}

// The result can differ from the source in more than encoding: "zł" comes out as "zl" because
// Windows-1252 has no ł, while "€" becomes the single byte 0x80.
std::string Utf8ToAnsiBestFit(const char* Utf8) {
  return ToAnsi(icu::UnicodeString::fromUTF8(Utf8));
}

// Reads the hour of a time pattern: leading zero ("hh", "HH") and 24-hour clock ("H").
void ReadHourStyle(std::string_view Pattern, bool& LeadingZero, bool& TwentyFour) {
  // Tracks whether the scan is inside quoted literal text, where an h is no hour field. A doubled
  // quote flips the state twice and so changes nothing.
  bool quoted = false;
  for (size_t i = 0; i < Pattern.size(); ++i) {
    char c = Pattern[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && (c == 'h' || c == 'H')) {
      // The first unquoted h or H decides both results: "HH:mm:ss" gives 24-hour with leading
      // zero, "h:mm:ss tt" gives neither. A pattern without an hour leaves both outputs as the
      // caller had them.
      TwentyFour = c == 'H';
      LeadingZero = i + 1 < Pattern.size() && Pattern[i + 1] == c;
      return;
    }
  }
}

// Month and day names in the locale's own language, in the forms used on their own
// (nominative), as calendars and lists show them.
void FillNames(const char* IcuLocale, LocaleInfo& Info) {
  // Must start as success, since ICU calls do nothing when handed an error code that already holds
  // a failure.
  UErrorCode error = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(icu::Locale::createFromName(IcuLocale), error);
  // Only real errors count here. ICU reports falling back to a parent locale, such as de_CH to de,
  // as a warning, and those names are accepted.
  if (U_FAILURE(error)) return;  // the English defaults below stay
  using Symbols = icu::DateFormatSymbols;
  int32_t count = 0;
  // The array belongs to symbols, so the names are converted and copied into Info while symbols is
  // still alive.
  const icu::UnicodeString* months =
      symbols.getMonths(count, Symbols::STANDALONE, Symbols::ABBREVIATED);
  // Bounded on both sides: Info holds twelve names, and if ICU gave fewer, the remaining slots
  // would keep their English text.
  for (int32_t i = 0; i < 12 && i < count; ++i) Info.ShortMonthNames[i] = ToAnsi(months[i]);
  months = symbols.getMonths(count, Symbols::STANDALONE, Symbols::WIDE);
  for (int32_t i = 0; i < 12 && i < count; ++i) Info.LongMonthNames[i] = ToAnsi(months[i]);
  // ICU's weekday arrays start at index 1 with Sunday.
  const icu::UnicodeString* days =
      symbols.getWeekdays(count, Symbols::STANDALONE, Symbols::ABBREVIATED);
  // Shifts ICU's 1-based days to Info's 0-based ones, so Sunday moves from index 1 to 0 and
  // Saturday from 7 to 6. The test on i + 1 keeps the shifted read inside the array.
  for (int32_t i = 0; i < 7 && i + 1 < count; ++i) Info.ShortDayNames[i] = ToAnsi(days[i + 1]);
  days = symbols.getWeekdays(count, Symbols::STANDALONE, Symbols::WIDE);
  for (int32_t i = 0; i < 7 && i + 1 < count; ++i) Info.LongDayNames[i] = ToAnsi(days[i + 1]);
}

// Uses the same indexes as FillNames, January and Sunday at 0, so that names can be replaced one
// by one without mixing up months or days.
void FillEnglishNames(LocaleInfo& Info) {
  Info.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Info.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                         "July",    "August",   "September", "October", "November", "December"};
  Info.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  Info.LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                       "Thursday", "Friday", "Saturday"};
}

// Turns one row into a heap-allocated entry. LocaleEntry holds atomics and once flags and cannot
// be copied or moved, so the table keeps pointers, and sorting it moves only those.
std::unique_ptr<LocaleEntry> BuildEntry(const LocaleRow& Row) {
  auto entry = std::make_unique<LocaleEntry>();
  LocaleInfo& info = entry->info;
  info.Id = Row.id;
  info.Name = Utf8ToAnsiBestFit(Row.name);
  info.Abbreviation = Row.abbreviation;
  info.AnsiCodePage = Row.ansiCodePage;
  info.DecimalSeparator = Row.decimalSeparator;
  info.ThousandSeparator = Row.thousandSeparator;
  info.ListSeparator = Row.listSeparator;
  info.CurrencyString = Utf8ToAnsiBestFit(Row.currency);
  info.CurrencyFormat = Row.currencyFormat;
  info.NegCurrFormat = Row.negCurrFormat;
  info.CurrencyDecimals = Row.currencyDecimals;
  info.DateSeparator = Row.dateSeparator;
  info.ShortDateFormat = Utf8ToAnsiBestFit(Row.shortDate);
  info.LongDateFormat = Utf8ToAnsiBestFit(Row.longDate);
  info.TimeSeparator = Row.timeSeparator;
  info.TimeFormat = Row.timeFormat;
  // Reads the pattern just stored in info, so it has to come after the assignment of TimeFormat.
  ReadHourStyle(info.TimeFormat, info.HourLeadingZero, info.TwentyFourHourClock);
  info.TimeAMString = Utf8ToAnsiBestFit(Row.am);
  info.TimePMString = Utf8ToAnsiBestFit(Row.pm);
  // Has to run before FillNames, which overwrites these names only as far as ICU supplies others
  // and would otherwise leave blanks on failure.
  FillEnglishNames(info);
  // "ANSI Standard" keeps the fixed English names; it has no collation either.
  if (Row.id != LOCALE_ANSI_STANDARD) {
    FillNames(Row.icuLocale, info);
    entry->collationLocale = Row.icuLocale;
  }
  // Set for "ANSI Standard" too, which therefore shares "en_US" with English (United States).
  // Lookups by ICU name have to skip that entry.
  entry->icuLocale = Row.icuLocale;
  return entry;
}

LCID InitialUserDefault() {
  // Follows the POSIX precedence: LC_ALL overrides the category LC_COLLATE, and LANG is the
  // fallback.
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    // An empty variable counts as unset, as POSIX has it. With LC_ALL empty, LC_COLLATE unset and
    // LANG "fr_CH.UTF-8", the result is 0x100C.
    if (value == nullptr || *value == '\0') continue;
    LCID locale = LocaleOfPosixName(value);
    // The first variable with a value settles the matter. If the table lacks its locale, as with
    // "C", the answer is English (United States) and later variables are not consulted.
    return locale != 0 ? locale : LOCALE_ENGLISH_US;
  }
  return LOCALE_ENGLISH_US;
}

std::atomic<LCID>& UserDefault() {
  // Reads the environment once, on the first call; later changes to the variables have no effect.
  // Initialization goes through LocaleOfPosixName and so may build the locale table. For that
  // reason building the table must never ask for the user default, or this initialization would
  // re-enter itself.
  static std::atomic<LCID> value{InitialUserDefault()};
  return value;
}

}  // namespace

LCID LocaleOfPosixName(std::string_view PosixName) {
  // Cuts off the encoding and modifier: "de_DE.UTF-8@euro" becomes "de_DE". A name with neither is
  // kept whole, because substr accepts npos as a length.
  std::string_view base = PosixName.substr(0, PosixName.find_first_of(".@"));
  if (base.empty()) return 0;
  for (const auto& entry : LocaleTable::Instance().Entries()) {
    // The match is exact and case-sensitive, so a bare "de" finds nothing. Rows with a collation
    // keyword never match a cut name: "es_ES" gives 0x0C0A, not the traditional sort 0x040A.
    // Without the id test, "en_US" would hit the "ANSI Standard" entry first.
    if (entry->info.Id != LOCALE_ANSI_STANDARD && entry->icuLocale == base) return entry->info.Id;
  }
  return 0;
}

LocaleEntry::~LocaleEntry() {
  // The entry owns its collators. Slots that were never used hold null, which delete ignores.
  for (auto& slot : collators) delete slot.load();
}

LocaleTable::LocaleTable() {
  for (const LocaleRow& row : kRows) entries_.push_back(BuildEntry(row));
  // Find does a binary search and EnumSystemLocales lists in this order, so the sort lets rows be
  // added to kRows anywhere.
  std::sort(entries_.begin(), entries_.end(),
            [](const auto& A, const auto& B) { return A->info.Id < B->info.Id; });
}

const LocaleTable& LocaleTable::Instance() {
  // C++ guarantees that one thread builds the table while others arriving at the same time wait.
  // After that it is only read, so no lock is needed.
  static const LocaleTable table;
  return table;
}

const LocaleEntry* LocaleTable::Find(LCID Locale) const {
  // Resolved on each call, so the entry found follows later changes of the user default.
  if (Locale == LOCALE_USER_DEFAULT) Locale = GetUserDefaultLCID();
  auto it = std::lower_bound(entries_.begin(), entries_.end(), Locale,
                             [](const auto& Entry, LCID Id) { return Entry->info.Id < Id; });
  // lower_bound gives the first id not below the wanted one, which may be another locale: 0x0411
  // lands on 0x0413 and must yield nullptr. An id above the last one, such as 0x20407, lands on
  // the end.
  if (it == entries_.end() || (*it)->info.Id != Locale) return nullptr;
  return it->get();
}

// Unlike IsValidLocale, this accepts LOCALE_ANSI_STANDARD and LOCALE_USER_DEFAULT. The pointer
// refers into the table; the caller must not free it.
const LocaleInfo* FindLocaleInfo(LCID Locale) {
  const LocaleEntry* entry = LocaleTable::Instance().Find(Locale);
  return entry != nullptr ? &entry->info : nullptr;
}

bool IsValidLocale(LCID Locale) {
  // Both special ids are ruled out before the lookup, because Find would succeed for them.
  return Locale != LOCALE_ANSI_STANDARD && Locale != LOCALE_USER_DEFAULT &&
         LocaleTable::Instance().Find(Locale) != nullptr;
}

std::vector<LCID> EnumSystemLocales() {
  std::vector<LCID> result;
  for (const auto& entry : LocaleTable::Instance().Entries()) {
    LCID id = entry->info.Id;
    // Drops ids with a sort id, such as 0x10407, where the shift gives 1. The traditional Spanish
    // sort 0x040A stays, as it has a language id of its own.
    if (id != LOCALE_ANSI_STANDARD && (id >> 16) == 0) result.push_back(id);
  }
  return result;
}

LCID GetUserDefaultLCID() {
  return UserDefault().load(std::memory_order_acquire);
}

bool SetUserDefaultLCID(LCID Locale) {
  // Keeps the stored default a real table id. Were LOCALE_USER_DEFAULT itself stored, Find would
  // resolve it to itself and find no entry. A refused id leaves the old default in place.
  if (!IsValidLocale(Locale)) return false;
  UserDefault().store(Locale, std::memory_order_release);
  return true;
}
