/*
 * Keeps the process-wide default formats as an immutable shared object behind a mutex, plus an
 * optional override for each thread. Readers take a shared_ptr snapshot under the lock and use it
 * after the lock is released; replacing the default swaps the pointer, so snapshots already handed
 * out stay as they were. The formats of a locale start from the built-in defaults and are overlaid
 * with the items that the locale table gives.
 */
#include "platform/rtl/format_settings.h"

#include <mutex>

#include "platform/locale/locale.h"
#include "platform/rtl/exceptions.h"

namespace {

std::mutex g_default_lock;

// Built on first use, so the user's locale is looked up then and not during static initialization.
// Callers hold g_default_lock for as long as they use the returned reference.
std::shared_ptr<const TFormatSettings>& DefaultSlot() {
  static std::shared_ptr<const TFormatSettings> settings =
      std::make_shared<const TFormatSettings>(GetLocaleFormatSettings(LOCALE_USER_DEFAULT));
  return settings;
}

void TakeText(std::string& Target, const std::string& Value) {
  if (!Value.empty()) Target = Value;
}

void TakeChar(char& Target, char Value) {
  if (Value != '\0') Target = Value;
}

template <size_t N>
void TakeNames(std::array<std::string, N>& Target, const std::array<std::string, N>& Names) {
  for (size_t i = 0; i < N; ++i) TakeText(Target[i], Names[i]);
}

// The calling thread's own settings; empty while the thread follows the process default.
thread_local std::shared_ptr<const TFormatSettings> t_thread_settings;

std::shared_ptr<const TFormatSettings> DefaultSnapshot() {
  std::lock_guard<std::mutex> guard(g_default_lock);
  return DefaultSlot();
}

}  // namespace

TFormatSettings GetFormatSettings() {
  return *DefaultSnapshot();
}

void SetFormatSettings(const TFormatSettings& Settings) {
  // Copied before the lock is taken, so other threads do not wait for the copying.
  auto replacement = std::make_shared<const TFormatSettings>(Settings);
  std::lock_guard<std::mutex> guard(g_default_lock);
  DefaultSlot() = std::move(replacement);
}

std::shared_ptr<const TFormatSettings> CurrentFormatSettings() {
  // The override is thread-local, so this path needs no lock.
  if (t_thread_settings) return t_thread_settings;
  return DefaultSnapshot();
}

TThreadFormatSettings::TThreadFormatSettings(const TFormatSettings& Settings)
    : previous_(std::move(t_thread_settings)) {
  t_thread_settings = std::make_shared<const TFormatSettings>(Settings);
}

TThreadFormatSettings::~TThreadFormatSettings() {
  // An empty previous_ puts the thread back on the process default.
  t_thread_settings = std::move(previous_);
}

TFormatSettings GetLocaleFormatSettings(uint32_t LocaleId) {
  const LocaleInfo* info = FindLocaleInfo(LocaleId);
  if (info == nullptr)
    throw EConvertError("Locale id " + std::to_string(LocaleId) + " is not valid");
  TFormatSettings settings;
  if (info->Id == LOCALE_ANSI_STANDARD) {
    // TakeText would keep the built-in "$" when given an empty text, so the symbol is cleared
    // directly.
    settings.CurrencyString.clear();  // no locale, no currency symbol
  } else {
    TakeText(settings.CurrencyString, info->CurrencyString);
  }
  settings.CurrencyFormat = info->CurrencyFormat;
  settings.NegCurrFormat = info->NegCurrFormat;
  settings.CurrencyDecimals = info->CurrencyDecimals;
  TakeChar(settings.ThousandSeparator, info->ThousandSeparator);
  TakeChar(settings.DecimalSeparator, info->DecimalSeparator);
  TakeChar(settings.DateSeparator, info->DateSeparator);
  TakeText(settings.ShortDateFormat, info->ShortDateFormat);
  TakeText(settings.LongDateFormat, info->LongDateFormat);
  TakeChar(settings.TimeSeparator, info->TimeSeparator);
  TakeText(settings.TimeAMString, info->TimeAMString);
  TakeText(settings.TimePMString, info->TimePMString);
  // A 12-hour clock without leading zero gives "h:mm AMPM"; a 24-hour clock with one gives
  // "hh:mm".
  std::string hour = info->HourLeadingZero ? "hh" : "h";
  std::string suffix = info->TwentyFourHourClock ? "" : " AMPM";
  settings.ShortTimeFormat = hour + ":mm" + suffix;
  settings.LongTimeFormat = hour + ":mm:ss" + suffix;
  TakeNames(settings.ShortMonthNames, info->ShortMonthNames);
  TakeNames(settings.LongMonthNames, info->LongMonthNames);
  TakeNames(settings.ShortDayNames, info->ShortDayNames);
  TakeNames(settings.LongDayNames, info->LongDayNames);
  return settings;
}

void ReloadFormatSettings() {
  TFormatSettings settings = GetLocaleFormatSettings(LOCALE_USER_DEFAULT);
  std::lock_guard<std::mutex> guard(g_default_lock);
  // Read under the same lock that covers the replacement, so a window set by another thread just
  // before is carried over.
  settings.TwoDigitYearCenturyWindow = DefaultSlot()->TwoDigitYearCenturyWindow;
  DefaultSlot() = std::make_shared<const TFormatSettings>(std::move(settings));
}
