// The engine's locale services: the list of locales a table may name with their character
// orders, the process-wide format settings and those of a locale, and the splitting of texts
// into the words of a full-text index with its two filter hooks.
//
// The engine object owns one TEngineLocales and reaches it through its facade
// (TDataEngine::LocaleCount, GetLocaleFormatSettings, SplitWords, ...).
//
// Ownership: the part owns its locale list (built once, when it is made) and its two hooks; the
// objects the hooks are bound to belong to the components.
// Threads: the locale list never changes after it is built and is read without a lock (each
// locale builds its character order once, safely). The process-wide format settings are guarded
// by the general lock, which a caller holds (Lock / Unlock) from saving them, through setting a
// table's locale's, to restoring them; nothing here takes another lock of the engine. The hooks
// are set only while the engine is inactive.
// Failures: nothing raises; a filter hook that raises is passed over (see each operation).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/format_settings.h"
#include "platform/rtl/threads.h"
#include "tablestore/storage/data_locale.h"
#include "tablestore/storage/engine_hooks.h"
#include "tablestore/storage/lib/memory_utils.h"

class TStrings;

namespace tablestore {

class TLocaleStringList;

// The character order of a locale: entry k is the character at rank k.
using TCharOrder = std::array<uint8_t, 256>;

class TEngineLocales {
 public:
  // Builds the locale list.
  TEngineLocales();
  ~TEngineLocales();
  TEngineLocales(const TEngineLocales&) = delete;
  TEngineLocales& operator=(const TEngineLocales&) = delete;

  // The general lock.
  void Lock() { generalLock_.Enter(); }
  void Unlock() { generalLock_.Leave(); }

  // ---- Locales ----------------------------------------------------------------------------------

  // "ANSI Standard" (id 0) first, then the system's locales sorted by name.
  int32_t LocaleCount() const { return static_cast<int32_t>(locales_.size()); }
  const TDataLocale& Locale(int32_t Index) const { return *locales_.at(Index); }
  // True for 0 and for any id the operating system accepts as an installed locale.
  static bool IsValidLocaleId(uint32_t LocaleId);
  // A locale of the list has the name, ignoring case.
  bool LocaleNameExists(const std::string& Name) const;
  // The id of the first locale of the name, ignoring case; 0 when none.
  uint32_t LocaleIdByName(const std::string& Name) const;
  // The character order of the locale with the id, built on first use; the code order of
  // "ANSI Standard" when no locale has the id.
  void GetLocale(uint32_t LocaleId, TCharOrder& Order) const;

  // ---- Format settings --------------------------------------------------------------------------

  // Copy the process-wide formats / replace them.
  static void GetFormatSettings(TFormatSettings& Settings);
  static void SetFormatSettings(const TFormatSettings& Settings);
  // The formats of a locale. The caller holds the general lock from saving the process-wide
  // formats, through setting these, to restoring them.
  static void GetLocaleFormatSettings(uint32_t LocaleId, TFormatSettings& Settings);

  // ---- Full-text words --------------------------------------------------------------------------

  // The 22 default stop words, in order, and the default space and include characters.
  static void GetTextIndexDefaults(TStrings& StopWords, TCharSet& SpaceChars,
                                   TCharSet& IncludeChars);
  static TCharSet GetDefaultSpaceChars();
  static TCharSet GetDefaultIncludeChars();
  // The text through the text-index filter hook; the given text without a hook or when the hook
  // raises.
  std::string DoTextIndexFilter(const std::string& TableName, const std::string& FieldName,
                                const std::string& Text) const;
  // Whether the word goes into the index: the token filter hook's answer; true without a hook or
  // when the hook raises.
  bool DoTextIndexTokenFilter(const std::string& TableName, const std::string& FieldName,
                              const std::string& Word) const;
  // Clears the list and splits the text into it. A space character ends a word; an include
  // character is appended while the word has fewer than 61 characters; any other character is
  // dropped. In search mode "*" is kept inside words. Each word the token filter accepts is
  // added: in count mode once, its count (the line's number) raised by each repetition up to
  // 65535; otherwise at every occurrence with the 0-based position of its first character.
  void SplitWords(const std::string& TableName, const std::string& FieldName, std::string_view Text,
                  TLocaleStringList& List, const TCharSet& SpaceChars, const TCharSet& IncludeChars,
                  bool CountMode, bool SearchMode) const;

  void SetTextIndexFilterHandler(TTextIndexFilterHandler Handler) {
    textIndexFilter_ = std::move(Handler);
  }
  void SetTextIndexTokenFilterHandler(TTextIndexTokenFilterHandler Handler) {
    textIndexTokenFilter_ = std::move(Handler);
  }

 private:
  void BuildLocaleList();
  const TDataLocale* FindLocale(uint32_t LocaleId) const;

  TCriticalSection generalLock_;
  std::vector<std::unique_ptr<TDataLocale>> locales_;
  TTextIndexFilterHandler textIndexFilter_;
  TTextIndexTokenFilterHandler textIndexTokenFilter_;
};

}  // namespace tablestore
