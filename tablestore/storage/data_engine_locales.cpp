/*
 * Serves locales, process-wide format settings and the words of full-text indexes. The constructor
 * fills the locale list once, sorts it and puts the ANSI entry in front; lookups then walk the
 * list in order, and a locale works out its character order when it is first asked for. Format
 * settings are static calls that copy whole records from or to the process-wide settings or build
 * those of one locale. Word splitting runs over the text once and passes each finished word
 * through the token filter before it reaches the caller's list.
 */
#include "tablestore/storage/data_engine_locales.h"

#include <algorithm>
#include <numeric>

#include "platform/locale/locale.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/string_list.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/locale_string_list.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

constexpr uint32_t kGermanPhoneBookLocale = 0x10407;
// The longest word kept by word splitting; further characters of a longer word are dropped.
constexpr size_t kMaxWordLength = 61;
// The highest count a word list line keeps.
constexpr int32_t kMaxWordCount = 65535;

constexpr const char* kDefaultStopWords[] = {
    "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

}  // namespace

// ---- Locales ------------------------------------------------------------------------------------

TDataLocale::TDataLocale(uint32_t LocaleId, std::string Name, std::string Abbreviation)
    : localeId_(LocaleId), name_(std::move(Name)), abbreviation_(std::move(Abbreviation)) {}

// Starts from the 256 codes in numeric order and sorts them by the locale's comparison. The sort
// is stable, so characters the locale ranks equal stay in code order and the result is the same on
// each run. Id 0 skips the sort and keeps plain code order.
void TDataLocale::BuildCharOrder() const {
  std::array<uint8_t, 256> order{};
  std::iota(order.begin(), order.end(), 0);
  if (localeId_ != 0) {
    std::stable_sort(order.begin(), order.end(), [this](uint8_t A, uint8_t B) {
      return CompareLocaleChars(localeId_, static_cast<char>(A), static_cast<char>(B)) < 0;
    });
  }
  order_ = order;
}

void TDataLocale::GetCharOrder(std::array<uint8_t, 256>& Order) const {
  // Several threads may ask for the same locale at once: call_once lets one of them build the
  // order while the others wait, and afterwards order_ is only read.
  std::call_once(orderBuilt_, [this] { BuildCharOrder(); });
  Order = order_;
}

TEngineLocales::TEngineLocales() {
  BuildLocaleList();
}

TEngineLocales::~TEngineLocales() = default;

void TEngineLocales::BuildLocaleList() {
  for (const LCID id : EnumSystemLocales()) {
    const LocaleInfo* info = FindLocaleInfo(id);
    // An id without a description has no name to list or sort by, so it is left out, though
    // IsValidLocaleId may still accept it.
    if (info == nullptr) continue;
    locales_.push_back(std::make_unique<TDataLocale>(id, info->Name, info->Abbreviation));
    const uint16_t language = static_cast<uint16_t>(id & 0xFFFF);
    // 7 and 1 are the primary and sub language of German as used in Germany, language 0x0407. The
    // phone book locale has the same low word, 0x10407 & 0xFFFF = 0x0407, and differs in its sort
    // order part, so it is added beside the plain one.
    if (PrimaryLanguageId(language) == 7 && SubLanguageId(language) == 1) {
      locales_.push_back(std::make_unique<TDataLocale>(kGermanPhoneBookLocale,
                                                       "German (German Phone Book)", "DEP"));
    }
  }
  std::stable_sort(
      locales_.begin(), locales_.end(),
      [](const std::unique_ptr<TDataLocale>& A, const std::unique_ptr<TDataLocale>& B) {
        return CompareLocaleNames(*A, *B) < 0;
      });
  // Inserted after the sort so that it stays at index 0 whatever the other names are; GetLocale
  // relies on the front entry being this one.
  locales_.insert(locales_.begin(), std::make_unique<TDataLocale>(0, "ANSI Standard", "ANSI"));
}

// Asks the operating system, not the list, so a true answer does not promise that FindLocale has
// an entry for the id.
bool TEngineLocales::IsValidLocaleId(uint32_t LocaleId) {
  return LocaleId == 0 || OsIsValidLocale(LocaleId);
}

bool TEngineLocales::LocaleNameExists(const std::string& Name) const {
  return std::any_of(locales_.begin(), locales_.end(), [&Name](const auto& Locale) {
    return AnsiCompareText(Locale->Name(), Name) == 0;
  });
}

uint32_t TEngineLocales::LocaleIdByName(const std::string& Name) const {
  for (const auto& locale : locales_)
    if (AnsiCompareText(locale->Name(), Name) == 0) return locale->LocaleId();
  // 0 is also the id of "ANSI Standard", so the result alone cannot tell that name from an unknown
  // one; LocaleNameExists can.
  return 0;
}

const TDataLocale* TEngineLocales::FindLocale(uint32_t LocaleId) const {
  for (const auto& locale : locales_)
    if (locale->LocaleId() == LocaleId) return locale.get();
  return nullptr;
}

void TEngineLocales::GetLocale(uint32_t LocaleId, TCharOrder& Order) const {
  const TDataLocale* locale = FindLocale(LocaleId);
  // The list holds at least the ANSI entry once the constructor has run, so front() is valid here.
  if (locale == nullptr) locale = locales_.front().get();
  locale->GetCharOrder(Order);
}

// ---- Format settings ----------------------------------------------------------------------------

void TEngineLocales::GetFormatSettings(TFormatSettings& Settings) {
  Settings = ::GetFormatSettings();
}

void TEngineLocales::SetFormatSettings(const TFormatSettings& Settings) {
  ::SetFormatSettings(Settings);
}

void TEngineLocales::GetLocaleFormatSettings(uint32_t LocaleId, TFormatSettings& Settings) {
  // The two-digit-year window is no locale item: it stays what the process uses.
  const int32_t window = ::GetFormatSettings().TwoDigitYearCenturyWindow;
  if (LocaleId == 0) {
    TFormatSettings ansi;
    ansi.CurrencyString.clear();
    ansi.CurrencyFormat = 0;
    ansi.NegCurrFormat = 0;
    ansi.ThousandSeparator = ',';
    ansi.DecimalSeparator = '.';
    ansi.CurrencyDecimals = 2;
    ansi.DateSeparator = '-';
    ansi.ShortDateFormat = "yyyy-mm-dd";
    ansi.LongDateFormat = "dddd, mmmm dd, yyyy";
    ansi.TimeSeparator = ':';
    ansi.TimeAMString = "AM";
    ansi.TimePMString = "PM";
    ansi.ShortTimeFormat = "hh:mm";
    ansi.LongTimeFormat = "hh:mm:ss";
    // The English month and day names are the defaults of the record.
    Settings = ansi;
  } else if (FindLocaleInfo(LocaleId) != nullptr) {
    Settings = ::GetLocaleFormatSettings(LocaleId);
  } else {
    // A locale the system cannot describe gives every item's default.
    Settings = TFormatSettings();
  }
  // Every branch above replaces the whole record, the window included, so the saved value has to
  // go back in last.
  Settings.TwoDigitYearCenturyWindow = window;
}

// ---- Full-text index ----------------------------------------------------------------------------

TCharSet TEngineLocales::GetDefaultSpaceChars() {
  TCharSet set{};
  // Control characters and the blank. Code 0 is in neither default set, so SplitWords drops it
  // without ending the word.
  for (int c = 1; c <= 32; ++c) IncludeChar(set, static_cast<char>(c));
  for (const char c : std::string("*+,-./:;<=>\\`")) IncludeChar(set, c);
  return set;
}

TCharSet TEngineLocales::GetDefaultIncludeChars() {
  TCharSet set{};
  for (char c = 'A'; c <= 'Z'; ++c) IncludeChar(set, c);
  for (char c = 'a'; c <= 'z'; ++c) IncludeChar(set, c);
  IncludeChar(set, '_');
  for (char c = '0'; c <= '9'; ++c) IncludeChar(set, c);
  // Counted in an int because a signed char cannot hold 128 to 254. Code 255 stays out of the set.
  for (int c = 128; c <= 254; ++c) IncludeChar(set, static_cast<char>(c));
  return set;
}

void TEngineLocales::GetTextIndexDefaults(TStrings& StopWords, TCharSet& SpaceChars,
                                          TCharSet& IncludeChars) {
  StopWords.Clear();
  for (const char* word : kDefaultStopWords) StopWords.Add(word);
  SpaceChars = GetDefaultSpaceChars();
  IncludeChars = GetDefaultIncludeChars();
}

std::string TEngineLocales::DoTextIndexFilter(const std::string& TableName,
                                              const std::string& FieldName,
                                              const std::string& Text) const {
  if (!textIndexFilter_) return Text;
  // The hook edits a copy, so a hook that raises halfway leaves the original text to fall back on.
  std::string filtered = Text;
  try {
    textIndexFilter_(TableName, FieldName, filtered);
  } catch (...) {
    // A failing filter must not keep the record from being indexed: its text goes in as it is.
    return Text;
  }
  return filtered;
}

bool TEngineLocales::DoTextIndexTokenFilter(const std::string& TableName,
                                            const std::string& FieldName,
                                            const std::string& Word) const {
  // Preset to true, so a hook that leaves the answer alone keeps the word.
  bool include = true;
  if (!textIndexTokenFilter_) return include;
  try {
    textIndexTokenFilter_(TableName, FieldName, Word, include);
  } catch (...) {
    // A failing filter keeps the word.
    return true;
  }
  return include;
}

// With the default sets and an accepting filter, "to be, to" gives to with 2 and be with 1 in
// count mode; otherwise to at 0, be at 3 and to at 7. Characters in neither set vanish without
// splitting: "don't" becomes "dont".
void TEngineLocales::SplitWords(const std::string& TableName, const std::string& FieldName,
                                std::string_view Text, TLocaleStringList& List,
                                const TCharSet& SpaceChars, const TCharSet& IncludeChars,
                                bool CountMode, bool SearchMode) const {
  List.Clear();
  std::string word;
  int32_t start = -1;
  // Called only with a non-empty word. The word and its start are reset even when the filter
  // rejects it, otherwise its letters would run into the next word.
  const auto endWord = [&] {
    if (DoTextIndexTokenFilter(TableName, FieldName, word)) {
      int32_t index = 0;
      if (!CountMode) {
        List.AddObject(word, NumberToObject(start));
      } else if (List.Find(word, index)) {
        // The count stops at the limit: a stored 65535 becomes 65536 and is cut back to 65535.
        const int32_t count = std::min(ObjectToNumber(List.Objects(index)) + 1, kMaxWordCount);
        List.SetObjects(index, NumberToObject(count));
      } else {
        List.AddObject(word, NumberToObject(1));
      }
    }
    word.clear();
    start = -1;
  };
  for (size_t i = 0; i < Text.size(); ++i) {
    const char ch = Text[i];
    // The star is among the default space characters, so it has to be recognised before the space
    // test or it would end the word in a search.
    const bool star = ch == '*' && SearchMode;
    if (CharInSet(SpaceChars, ch) && !star) {
      if (!word.empty()) endWord();
    } else if (CharInSet(IncludeChars, ch) || star) {
      // The position is that of the first character kept, so "(cat" starts at 1 with the default
      // sets.
      if (start < 0) start = static_cast<int32_t>(i);
      // A word at the limit goes on until the next space character; its surplus letters do not
      // start a second word.
      if (word.size() < kMaxWordLength) word += ch;
    }
  }
  // The last word may have no space character behind it.
  if (!word.empty()) endWord();
}

}  // namespace tablestore
