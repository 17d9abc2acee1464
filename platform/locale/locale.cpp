// Locale-aware comparison, case mapping and the lead-byte test.

#include "platform/locale/locale.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "platform/locale/code_page.h"
#include "platform/locale/locale_table.h"

namespace {

// A flag outside this mask makes both compare functions return 0 before they look at the locale or
// the texts.
constexpr uint32_t kCompareFlags = NORM_IGNORECASE | NORM_IGNORENONSPACE | SORT_STRINGSORT;

// ---- The fixed Windows-1252 case table ----

constexpr std::array<uint8_t, 256> MakeUpperTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<uint8_t>(c - 32);
  // Starting after 0xDF leaves "ß" mapped to itself; 0xE4 (ä) becomes 0xC4 (Ä).
  for (int c = 0xE0; c <= 0xFE; ++c) {
    if (c != 0xF7) table[c] = static_cast<uint8_t>(c - 32);  // not the division sign
  }
  // These pairs do not lie 32 apart: 0x9A and 0x8A differ by 16, 0xFF and 0x9F by 96, so the loops
  // cannot cover them.
  table[0x9A] = 0x8A;  // š Š
  table[0x9C] = 0x8C;  // œ Œ
  table[0x9E] = 0x8E;  // ž Ž
  table[0xFF] = 0x9F;  // ÿ Ÿ
  return table;
}

constexpr std::array<uint8_t, 256> MakeLowerTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<uint8_t>(c + 32);
  // The range stops at 0xDE because 0xDF is "ß", which is lower case already and has its capital
  // outside the code page.
  for (int c = 0xC0; c <= 0xDE; ++c) {
    if (c != 0xD7) table[c] = static_cast<uint8_t>(c + 32);  // not the multiplication sign
  }
  table[0x8A] = 0x9A;
  table[0x8C] = 0x9C;
  table[0x8E] = 0x9E;
  table[0x9F] = 0xFF;
  return table;
}

constexpr std::array<uint8_t, 256> kUpper = MakeUpperTable();
constexpr std::array<uint8_t, 256> kLower = MakeLowerTable();

// ---- Results ----

template <typename T>
int ThreeWay(T A, T B) {
  return A < B ? CSTR_LESS_THAN : (A == B ? CSTR_EQUAL : CSTR_GREATER_THAN);
}

// ---- UTF-16 text held on the stack when short ----

// Converted or filtered text for one comparison. Keys and names are short, so most texts never
// touch the heap.
class WideBuffer {
 public:
  void push_back(char16_t C) {
    if (size_ < inline_.size()) {
      inline_[size_++] = C;
      return;
    }
    // Character 257 moves the text to the heap: the full inline array is copied once. From then on
    // size_ never drops below 256, so each later character goes to heap_ too.
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
    heap_.push_back(C);
    ++size_;
  }
  std::u16string_view view() const {
    // An empty heap_ means the text still fits inline. The view points into this object, so it
    // must not be used after the buffer is gone or has grown.
    return heap_.empty() ? std::u16string_view(inline_.data(), size_) : std::u16string_view(heap_);
  }

 private:
  // Left uninitialised to save work; only the first size_ elements are ever read.
  std::array<char16_t, 256> inline_;
  std::u16string heap_;
  size_t size_ = 0;
};

void AppendAnsi(std::string_view Text, WideBuffer& Out) {
  for (char c : Text) Out.push_back(AnsiCharToWide(static_cast<uint8_t>(c)));
}

// ---- Collation ----

// The hyphen and the apostrophe, which word sort passes over.
bool IsWordSortMark(char16_t C) {
  return C == u'-' || C == u'\'';
}

bool HasWordSortMark(std::u16string_view Text) {
  for (char16_t c : Text) {
    if (IsWordSortMark(c)) return true;
  }
  return false;
}

void AppendWithoutWordSortMarks(std::u16string_view Text, WideBuffer& Out) {
  for (char16_t c : Text) {
    if (!IsWordSortMark(c)) Out.push_back(c);
  }
}

// A collator set up for the flags: the case level and accents count unless ignored.
icu::Collator* MakeCollator(const std::string& Locale, unsigned Variant) {
  const bool ignoreCase = (Variant & NORM_IGNORECASE) != 0;
  const bool ignoreNonSpace = (Variant & NORM_IGNORENONSPACE) != 0;
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale::createFromName(Locale.c_str()), error));
  if (U_FAILURE(error) || collator == nullptr) return nullptr;
  // Composed and decomposed accents compare alike (UTF-16 text may hold either).
  collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, error);
  // Primary strength drops both accents and case, so case has to be switched back on by its own
  // level when it counts. Otherwise secondary strength keeps accents but not case, and tertiary
  // keeps both.
  if (ignoreNonSpace) {
    // Accents weigh only at the secondary level; a separate case level keeps case significant.
    collator->setAttribute(UCOL_STRENGTH, UCOL_PRIMARY, error);
    collator->setAttribute(UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, error);
  } else {
    collator->setAttribute(UCOL_STRENGTH, ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY, error);
  }
  // ICU calls do nothing once the error code holds a failure, so this one test covers every
  // setAttribute above.
  if (U_FAILURE(error)) return nullptr;
  return collator.release();
}

// Builds the collator on first use and shares it through the entry's atomic slot, without a lock.
// The pointer stays owned by the slot, so callers must not delete it. A failed build is not
// stored, and the next call tries again.
const icu::Collator* CollatorFor(const LocaleEntry& Entry, uint32_t Flags) {
  // The two flags have the values 1 and 2, so the variant is an index from 0 to 3. SORT_STRINGSORT
  // is left out because CompareUnderLocale handles it without a different collator.
  const unsigned variant = Flags & (NORM_IGNORECASE | NORM_IGNORENONSPACE);
  std::atomic<icu::Collator*>& slot = Entry.collators[variant];
  icu::Collator* collator = slot.load(std::memory_order_acquire);
  if (collator != nullptr) return collator;
  icu::Collator* made = MakeCollator(Entry.collationLocale, variant);
  if (made == nullptr) return nullptr;
  icu::Collator* expected = nullptr;
  // Publishes the finished collator only if the slot is still empty. When another thread won, the
  // exchange has put that thread's pointer into expected, which is returned once our own is
  // deleted.
  if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  delete made;  // another thread was first
  return expected;
}

int Collate(const icu::Collator& Collator, std::u16string_view A, std::u16string_view B) {
  // ICU takes 32-bit lengths, so a longer text is reported as a failed comparison rather than cut
  // by the casts below.
  if (A.size() > INT32_MAX || B.size() > INT32_MAX) return 0;
  UErrorCode error = U_ZERO_ERROR;
  UCollationResult result = Collator.compare(A.data(), static_cast<int32_t>(A.size()), B.data(),
                                             static_cast<int32_t>(B.size()), error);
  if (U_FAILURE(error)) return 0;
  return result == UCOL_LESS ? CSTR_LESS_THAN
                             : (result == UCOL_EQUAL ? CSTR_EQUAL : CSTR_GREATER_THAN);
}

int CompareUnderLocale(const LocaleEntry& Entry, uint32_t Flags, std::u16string_view A,
                       std::u16string_view B) {
  const icu::Collator* collator = CollatorFor(Entry, Flags);
  if (collator == nullptr) return 0;
  if ((Flags & SORT_STRINGSORT) == 0) {
    const bool markedA = HasWordSortMark(A);
    const bool markedB = HasWordSortMark(B);
    // Texts without marks skip the filtering and are collated once, as they stand.
    if (markedA || markedB) {
      // Word sort: compare without hyphens and apostrophes; only when that ties do they count,
      // a text without them first.
      WideBuffer plainA, plainB;
      AppendWithoutWordSortMarks(A, plainA);
      AppendWithoutWordSortMarks(B, plainB);
      int result = Collate(*collator, plainA.view(), plainB.view());
      // A failure (0) leaves here as well, since it is not CSTR_EQUAL either.
      if (result != CSTR_EQUAL) return result;
      // "co-op" against "coop" ties as "coop" and gives CSTR_GREATER_THAN, because only the first
      // has a mark. When both have marks, as "co-op" and "co'op", the full texts are collated
      // below.
      if (markedA != markedB) return markedA ? CSTR_GREATER_THAN : CSTR_LESS_THAN;
    }
  }
  return Collate(*collator, A, B);
}

template <typename Text>
Text Limit(Text Value, size_t MaxLength) {
  // Clamping to the size makes WHOLE_TEXT keep everything. The limit counts bytes for
  // CompareStringA and UTF-16 code units for CompareStringW, and the result is a view, not a copy.
  return Value.substr(0, std::min(MaxLength, Value.size()));
}

int CompareAnsiBytes(std::string_view A, std::string_view B, bool IgnoreCase) {
  const size_t common = std::min(A.size(), B.size());
  for (size_t i = 0; i < common; ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and sort before ASCII without
    // this cast.
    uint8_t ca = static_cast<uint8_t>(A[i]);
    uint8_t cb = static_cast<uint8_t>(B[i]);
    if (IgnoreCase) {
      // Folding to upper case affects the order as well as equality: "_" (0x5F) comes before "a"
      // (0x61) when case counts, but after it when "a" is folded to 0x41.
      ca = kUpper[ca];
      cb = kUpper[cb];
    }
    if (ca != cb) return ThreeWay(ca, cb);
  }
  return ThreeWay(A.size(), B.size());
}

char16_t WideUpper(char16_t C) {
  UChar32 upper = u_toupper(C);
  // The result must fit one code unit, so a capital beyond 0xFFFF is not used. Halves of a
  // surrogate pair map to themselves, so characters stored as pairs are compared without folding.
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : C;
}

int CompareWideUnits(std::u16string_view A, std::u16string_view B, bool IgnoreCase) {
  const size_t common = std::min(A.size(), B.size());
  for (size_t i = 0; i < common; ++i) {
    char16_t ca = A[i];
    char16_t cb = B[i];
    if (IgnoreCase) {
      ca = WideUpper(ca);
      cb = WideUpper(cb);
    }
    if (ca != cb) return ThreeWay(ca, cb);
  }
  return ThreeWay(A.size(), B.size());
}

// The characters of contractions that are not the last of their contraction, among those the code
// page holds (a contraction with another character never meets Windows-1252 text).
std::string FindContractionLeads(const std::string& CollationLocale) {
  // The byte of a character, 0 for one the code page does not hold.
  const auto byteOf = [](UChar C) {
    // The search starts at 1 because 0 is the answer for "not held"; a zero character therefore
    // counts as not held.
    for (int b = 1; b < 256; ++b) {
      if (AnsiCharToWide(static_cast<uint8_t>(b)) == C) return b;
    }
    return 0;
  };
  UErrorCode error = U_ZERO_ERROR;
  UCollator* collator = ucol_open(CollationLocale.c_str(), &error);
  USet* contractions = uset_openEmpty();
  std::array<bool, 256> lead{};
  // If the collator did not open, error keeps its failure, no items are read, and the result is an
  // empty string.
  if (U_SUCCESS(error))
    ucol_getContractionsAndExpansions(collator, contractions, nullptr, false, &error);
  const int32_t items = U_SUCCESS(error) ? uset_getItemCount(contractions) : 0;
  for (int32_t i = 0; i < items; ++i) {
    UChar32 start = 0, end = 0;
    std::array<UChar, 64> text{};
    UErrorCode itemError = U_ZERO_ERROR;
    // A string item too long for the 64-unit buffer sets itemError and is passed over.
    const int32_t length = uset_getItem(contractions, i, &start, &end, text.data(),
                                        static_cast<int32_t>(text.size()), &itemError);
    // A contraction is a string item; single code points (length 0) contract nothing.
    if (U_FAILURE(itemError) || length < 2) continue;
    const bool ansi =
        std::all_of(text.begin(), text.begin() + length, [&](UChar C) { return byteOf(C) > 0; });
    if (!ansi) continue;
    // Marks every character but the last: "ch" marks only "c". The flags are indexed by byte, so a
    // character leading several contractions is listed once, and in code order.
    for (int32_t k = 0; k + 1 < length; ++k) lead[static_cast<size_t>(byteOf(text[k]))] = true;
  }
  uset_close(contractions);
  if (collator != nullptr) ucol_close(collator);
  std::string leads;
  for (int b = 1; b < 256; ++b) {
    if (lead[static_cast<size_t>(b)]) leads += static_cast<char>(b);
  }
  return leads;
}

}  // namespace

std::string CollationContractionLeads(LCID Locale) {
  if (Locale == LOCALE_ANSI_STANDARD) return {};
  const LocaleEntry* entry = LocaleTable::Instance().Find(Locale);
  if (entry == nullptr || entry->collationLocale.empty()) return {};
  // The search through the collation runs once per entry; threads arriving meanwhile wait for it.
  // The string is not written again afterwards, so it can be copied below without a lock.
  std::call_once(entry->contractionLeadsFound, [entry] {
    entry->contractionLeads = FindContractionLeads(entry->collationLocale);
  });
  return entry->contractionLeads;
}

int CompareStringA(LCID Locale, uint32_t Flags, std::string_view A, std::string_view B,
                   size_t MaxLength) {
  if ((Flags & ~kCompareFlags) != 0) return 0;
  A = Limit(A, MaxLength);
  B = Limit(B, MaxLength);
  // The mask becomes the bool IgnoreCase, so the other permitted flags are dropped here.
  if (Locale == LOCALE_ANSI_STANDARD) return CompareAnsiBytes(A, B, Flags & NORM_IGNORECASE);
  const LocaleEntry* entry = LocaleTable::Instance().Find(Locale);
  if (entry == nullptr || entry->collationLocale.empty()) return 0;
  // Each byte becomes exactly one UTF-16 character, so cutting the bytes first gives the same text
  // as cutting after the conversion.
  WideBuffer wideA, wideB;
  AppendAnsi(A, wideA);
  AppendAnsi(B, wideB);
  return CompareUnderLocale(*entry, Flags, wideA.view(), wideB.view());
}

int CompareStringW(LCID Locale, uint32_t Flags, std::u16string_view A, std::u16string_view B,
                   size_t MaxLength) {
  if ((Flags & ~kCompareFlags) != 0) return 0;
  A = Limit(A, MaxLength);
  B = Limit(B, MaxLength);
  if (Locale == LOCALE_ANSI_STANDARD) return CompareWideUnits(A, B, Flags & NORM_IGNORECASE);
  const LocaleEntry* entry = LocaleTable::Instance().Find(Locale);
  if (entry == nullptr || entry->collationLocale.empty()) return 0;
  // The text is UTF-16 already, so the caller's views are collated without a copy.
  return CompareUnderLocale(*entry, Flags, A, B);
}

bool LCMapStringA(LCID Locale, uint32_t MapFlags, std::span<char> Text) {
  // Compares whole values, not bits, so both flags together (0x0300) or any additional bit is
  // refused before the text is touched.
  if (MapFlags != LCMAP_UPPERCASE && MapFlags != LCMAP_LOWERCASE) return false;
  // The locale only has to exist; the same fixed table is used whichever it is.
  if (Locale != LOCALE_ANSI_STANDARD && LocaleTable::Instance().Find(Locale) == nullptr) {
    return false;
  }
  if (MapFlags == LCMAP_UPPERCASE) {
    CharUpperA(Text);
  } else {
    CharLowerA(Text);
  }
  return true;
}

char CharUpperA(char C) {
  // The cast keeps the index in 0 to 255; a signed char such as 0xE4 would otherwise index with
  // -28.
  return static_cast<char>(kUpper[static_cast<uint8_t>(C)]);
}

char CharLowerA(char C) {
  return static_cast<char>(kLower[static_cast<uint8_t>(C)]);
}

void CharUpperA(std::span<char> Text) {
  // The argument is a single char, so this calls the one-character overload and does not recurse.
  for (char& c : Text) c = CharUpperA(c);
}

void CharLowerA(std::span<char> Text) {
  for (char& c : Text) c = CharLowerA(c);
}

bool IsDBCSLeadByteEx(uint32_t CodePage, uint8_t Byte) {
  switch (CodePage) {
    case 932:  // Japanese
      // The gap from 0xA0 to 0xDF matters: this page keeps its single-byte half-width katakana
      // there, so 0xB1 is a whole character while 0x83 starts a pair.
      return (Byte >= 0x81 && Byte <= 0x9F) || (Byte >= 0xE0 && Byte <= 0xFC);
    case 936:  // Simplified Chinese
    case 949:  // Korean
    case 950:  // Traditional Chinese
      return Byte >= 0x81 && Byte <= 0xFE;
    default:
      return false;
  }
}

bool IsDBCSLeadByte(uint8_t Byte) {
  // Page 1252 has no case in the switch above and takes the default, false.
  return IsDBCSLeadByteEx(SYSTEM_ANSI_CODE_PAGE, Byte);
}
