// TlumIndex and TlumIndexes: building, sorting, searching and upkeep of the indexes.
#include "memtable/lum_index.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "memtable/lum_common.h"
#include "memtable/lum_mem_table.h"
#include "memtable/mem_table_errors.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"

namespace memtable {

namespace {

// Searches at most this long run sequentially; longer ordered indexes are searched binary.
constexpr int32_t kSequentialLimit = 20;
// Finding a known record scans at most this many references without a search first.
constexpr int32_t kScanLimit = 5;
constexpr int32_t kProgressStep = 100;
// How far ahead of a scan the records are fetched into the cache.
constexpr int32_t kPrefetchDistance = 8;

uint8_t DefOptions(TIndexOptions Options) {
  uint8_t bits = 0;
  if (Options.Contains(ixUnique)) bits |= kOptUnique;
  if (Options.Contains(ixDescending)) bits |= kOptDescending;
  if (Options.Contains(ixCaseInsensitive)) bits |= kOptCaseInsensitive;
  if (Options.Contains(ixNonMaintained)) bits |= kOptNonMaintained;
  return bits;
}

}  // namespace

// --- TlumIndex ---

TlumIndex::TlumIndex(TlumCustomMemTable* Table, const std::string& Name,
                     const std::string& FieldText, TlumMemTableCompareOptions Options, bool Sorted,
                     bool Internal)
    : name_(Name),
      table_(Table),
      fieldText_(FieldText),
      options_(OptionByte(Options)),
      sorted_(Sorted),
      internal_(Internal) {
  ordered_ = Table->Store().SlotCount() == 0;
  if (sorted_) BuildList(Options);
}

TlumIndex::TlumIndex(TlumCustomMemTable* Table, const TIndexDef& Def)
    : name_(Def.Name()), table_(Table), fieldText_(Def.Fields()), sorted_(true), internal_(false) {
  ordered_ = Table->Store().SlotCount() == 0;
  const TIndexOptions options = Def.Options();
  options_ = DefOptions(options);
  BuildFieldList(table_, fieldList_, fieldText_);
  // The definition's own bits apply to every field; descending and case-insensitive then
  // follow their field texts, while option letters stay on the fields not named there.
  for (int32_t i = 0; i < fieldList_.Count(); ++i) {
    fieldList_[i].Options |= static_cast<uint8_t>(options_ & (kOptUnique | kOptNonMaintained));
  }
  if (options.Contains(ixDescending)) SetFieldOption(fieldList_, kOptDescending, Def.DescFields());
  if (options.Contains(ixCaseInsensitive)) {
    SetFieldOption(fieldList_, kOptCaseInsensitive, Def.CaseInsFields());
  }
}

TlumIndex::~TlumIndex() = default;

void TlumIndex::BuildList(TlumMemTableCompareOptions Options) {
  BuildFieldList(table_, fieldList_, fieldText_);
  const uint8_t bits = OptionByte(Options);
  for (int32_t i = 0; i < fieldList_.Count(); ++i) fieldList_[i].Options |= bits;
}

void TlumIndex::Empty() {
  references_.clear();
  ordered_ = false;
}

bool TlumIndex::Accepts(TlumRecord* Record) {
  if (!isFiltered_ && !filterFunction_ && !table_->OnFilterIndex && filterExpression_ == nullptr) {
    return true;
  }
  TlumRecord* saved_filter = table_->filterRecord_;
  TlumRecord* saved_override = table_->overrideRecord_;
  table_->filterRecord_ = Record;
  table_->overrideRecord_ = Record;
  bool accept = true;
  try {
    if (filterFunction_) filterFunction_(table_, this, accept);
    if (accept && table_->OnFilterIndex) {
      accept = true;
      table_->OnFilterIndex(table_, this, accept);
    }
  } catch (...) {
    table_->filterRecord_ = saved_filter;
    table_->overrideRecord_ = saved_override;
    throw;
  }
  table_->filterRecord_ = saved_filter;
  table_->overrideRecord_ = saved_override;
  return accept;
}

void TlumIndex::Reload() {
  TlumCommon& store = table_->Store();
  TlumStoreLock guard(store);
  references_.clear();
  ordered_ = false;
  TlumRecordList listed;
  listed.reserve(isFiltered_ ? 100 : static_cast<size_t>(store.SlotCount()));
  const bool versioning = store.EnableVersioning();
  for (int32_t slot = 0; slot < store.SlotCount(); ++slot) {
    TlumRecord* record = store.RecordAt(slot);
    if (record == nullptr) continue;
    if ((statusSet_ & (1u << record->Status)) == 0) continue;
    if (record->Status == kStatusDeleted && !versioning) continue;
    if (!Accepts(record)) continue;
    listed.push_back(record);
  }
  references_.Assign(std::move(listed));
}

int32_t TlumIndex::CompareInIndex(const TlumFieldList& List, const TlumRecord* X,
                                  const TlumRecord* Y, bool Partial, bool TieBreak) const {
  int32_t result = table_->Store().CompareRecords(List, 0, X, Y, false, Partial, cmLexical);
  if (result != 0 || !TieBreak) return result;
  return memtable::TieBreak(X, Y, List.Count() > 0 && (List[0].Options & kOptDescending) != 0);
}

int32_t TieBreak(const TlumRecord* X, const TlumRecord* Y, bool Descending) {
  int32_t result;
  if (X->Position < 0 && Y->Position < 0) {
    result = CompareOrder(X->Slot, Y->Slot);
  } else if (X->Position < 0) {
    result = -1;
  } else if (Y->Position < 0) {
    result = 1;
  } else {
    result = 0;
  }
  return Descending ? -result : result;
}

namespace {

// Fetches a record into the cache ahead of its comparison.
inline void PrefetchRecord(const TlumRecord* Record) {
  const auto* bytes = reinterpret_cast<const char*>(Record);
  __builtin_prefetch(bytes);
  __builtin_prefetch(bytes + 64);
}

// The index's sort over any list of items that stand for records, by an order of items: the
// references themselves, or references with their keys drawn out (below). The same comparisons
// in the same sequence give the same order, whichever items are sorted.
template <class List, class Order>
void QuickSort(List& Items, int32_t L, int32_t R, const Order& Compare) {
  using Item = typename List::value_type;
  auto at = [&](int32_t I) -> const Item& { return Items[static_cast<size_t>(I)]; };
  // Records lie anywhere: while references are scanned, the records a few steps ahead are
  // fetched, so that the comparisons do not wait for memory one by one.
  auto prefetch = [&](int32_t I, int32_t Low, int32_t High) {
    if constexpr (std::is_same_v<Item, TlumRecord*>) {
      if (I >= Low && I <= High) PrefetchRecord(at(I));
    }
  };
  auto swap = [&](int32_t A, int32_t B) {
    std::swap(Items[static_cast<size_t>(A)], Items[static_cast<size_t>(B)]);
  };
  // The smaller part is sorted by recursion and the larger by the loop, so that the depth stays
  // logarithmic whatever the data.
  while (R - L > 4) {
    const int32_t m = (L + R) / 2;
    if (Compare(at(L), at(m)) > 0) swap(L, m);
    if (Compare(at(L), at(R)) > 0) swap(L, R);
    if (Compare(at(m), at(R)) > 0) swap(m, R);
    swap(m, R - 1);
    const Item pivot = at(R - 1);
    int32_t i = L;
    int32_t j = R - 1;
    for (;;) {
      do {
        ++i;
        prefetch(i + kPrefetchDistance, L, R);
      } while (Compare(at(i), pivot) < 0);
      do {
        --j;
        prefetch(j - kPrefetchDistance, L, R);
      } while (Compare(at(j), pivot) > 0);
      if (i > j) break;
      swap(i, j);
    }
    swap(i, R - 1);
    if (j - L < R - (i + 1)) {
      QuickSort(Items, L, j, Compare);
      L = i + 1;
    } else {
      QuickSort(Items, i + 1, R, Compare);
      R = j;
    }
  }
}

template <class List, class Order>
void InsertionSort(List& Items, const Order& Compare) {
  using Item = typename List::value_type;
  for (size_t i = 1; i < Items.size(); ++i) {
    if constexpr (std::is_same_v<Item, TlumRecord*>) {
      if (i + kPrefetchDistance < Items.size()) PrefetchRecord(Items[i + kPrefetchDistance]);
    }
    Item item = Items[i];
    size_t j = i;
    while (j > 0 && Compare(Items[j - 1], item) > 0) {
      Items[j] = Items[j - 1];
      --j;
    }
    Items[j] = item;
  }
}

template <class List, class Order>
void SortItems(List& Items, const Order& Compare) {
  QuickSort(Items, 0, static_cast<int32_t>(Items.size()) - 1, Compare);
  InsertionSort(Items, Compare);
}

// The texts a record keeps as zero-terminated bytes (a wide string keeps a byte count first).
bool IsByteText(TFieldType Type) {
  return Type == ftString || Type == ftFixedChar || Type == ftGuid;
}

// The sort's order for the common one-field key of a fixed value (a number, a date, or a text
// compared without the locale): the order CompareRecords and the tie-break give, without their
// general machinery, because a sort compares some twenty times per record.
class OneFieldOrder {
 public:
  // False when the list is not such a key.
  static bool Applies(const TlumFieldList& List, const TlumCustomMemTable& Table) {
    if (List.Count() != 1 || Table.OnCompareFields) return false;
    const TlumFieldListEntry& entry = List[0];
    if (entry.VarLength || entry.Compressed || (entry.Options & kOptPartialKey) != 0) return false;
    if (NumericCompareSize(entry.DataType) > 0) return true;
    return IsByteText(entry.DataType) && (entry.Options & kOptIgnoreLocale) != 0;
  }

  explicit OneFieldOrder(const TlumFieldListEntry& Entry)
      : offset_(Entry.Offset),
        size_(Entry.ValueSize),
        type_(Entry.DataType),
        descending_((Entry.Options & kOptDescending) != 0),
        ignoreNull_((Entry.Options & kOptIgnoreNullKey) != 0),
        caseInsensitive_((Entry.Options & kOptCaseInsensitive) != 0) {}

  int32_t operator()(const TlumRecord* X, const TlumRecord* Y) const {
    const uint8_t* x = X->Body() + offset_;
    const uint8_t* y = Y->Body() + offset_;
    return Finish(
        x[0] == 0, y[0] == 0, [&] { return Values(x + 1, y + 1, 0); }, X, Y);
  }

  TFieldType Type() const { return type_; }
  int32_t Offset() const { return offset_; }
  bool CaseInsensitive() const { return caseInsensitive_; }

  // The order of two keys from their null marks and, when both have a value, the comparison of
  // the values; equal keys are ordered by the tie-break.
  template <class CompareValues>
  int32_t Finish(bool XNull, bool YNull, const CompareValues& Compare, const TlumRecord* X,
                 const TlumRecord* Y) const {
    int32_t result;
    if (XNull && ignoreNull_) {
      result = 0;
    } else if (!XNull && !YNull) {
      result = Compare();
      if (descending_) result = -result;
    } else if (!XNull) {
      result = descending_ ? -1 : 1;
    } else {
      result = !YNull ? (descending_ ? 1 : -1) : 0;
    }
    return result != 0 ? result : TieBreak(X, Y, descending_);
  }

  // Compares two values from byte From on, the bytes before known to be equal.
  int32_t Values(const uint8_t* X, const uint8_t* Y, int32_t From) const {
    if (!IsByteText(type_)) return CompareNumeric(type_, X, Y);
    if (caseInsensitive_) {
      const auto* a = reinterpret_cast<const char*>(X);
      const auto* b = reinterpret_cast<const char*>(Y);
      return CompareText(std::string_view(a, strnlen(a, static_cast<size_t>(size_))),
                         std::string_view(b, strnlen(b, static_cast<size_t>(size_))));
    }
    // Byte order in one pass: the terminating zero sorts below every character, so a text
    // that is the beginning of the other comes first, as the ordinal comparison has it.
    for (int32_t i = From; i < size_; ++i) {
      if (X[i] != Y[i]) return X[i] < Y[i] ? -1 : 1;
      if (X[i] == 0) return 0;
    }
    return 0;
  }

  int32_t ValueSize() const { return size_; }

 private:
  int32_t offset_;
  int32_t size_;
  TFieldType type_;
  bool descending_;
  bool ignoreNull_;
  bool caseInsensitive_;
};

// A reference with its record's key drawn out, so that a sort of many records compares keys
// lying side by side instead of reaching into every record again for each comparison: an index
// over a million records is built from one pass over the records and a sort within the cache.
// Bit 0 of the reference marks a null key (record blocks are aligned to 2 bytes:
// TlumRecordPool::kAlignment).
static_assert(TlumRecordPool::kAlignment >= 2);
struct KeyedReference {
  uint64_t key;
  uintptr_t reference;

  TlumRecord* Record() const { return reinterpret_cast<TlumRecord*>(reference & ~uintptr_t{1}); }
  bool Null() const { return (reference & 1) != 0; }
};

// How a key is drawn out and compared: as a whole number, as a floating-point number, or as the
// first eight bytes of a text in byte order (the rest read from the records when those tie).
enum class KeyForm { kWhole, kFloat, kTextPrefix };

KeyForm FormOf(TFieldType Type) {
  if (IsByteText(Type)) return KeyForm::kTextPrefix;
  return Type == ftFloat || Type == ftCurrency || Type == ftDateTime ? KeyForm::kFloat
                                                                     : KeyForm::kWhole;
}

// The number CompareNumeric compares for a value of Type, as a 64-bit whole number.
int64_t WholeKey(TFieldType Type, const uint8_t* Value) {
  switch (Type) {
    case ftSmallint:
      return LoadLE<int16_t>(Value);
    case ftWord:
      return LoadLE<uint16_t>(Value);
    case ftBoolean:
      return LoadLE<uint16_t>(Value) != 0 ? 1 : 0;
    case ftLargeint:
      return LoadLE<int64_t>(Value);
    default:
      return LoadLE<int32_t>(Value);
  }
}

template <KeyForm Form>
class KeyedOrder {
 public:
  explicit KeyedOrder(const OneFieldOrder& Order) : order_(Order) {}

  KeyedReference Draw(TlumRecord* Record) const {
    const uint8_t* p = Record->Body() + order_.Offset();
    KeyedReference item{0, reinterpret_cast<uintptr_t>(Record) | (p[0] == 0 ? 1u : 0u)};
    if constexpr (Form == KeyForm::kWhole) {
      item.key = static_cast<uint64_t>(WholeKey(order_.Type(), p + 1));
    } else if constexpr (Form == KeyForm::kFloat) {
      std::memcpy(&item.key, p + 1, sizeof item.key);
    } else {
      // Big-endian, so that the numbers order as the bytes do; the bytes after the text's end
      // count as zero, as they do not take part in the byte-order comparison.
      const int32_t size = std::min<int32_t>(order_.ValueSize(), 8);
      bool ended = false;
      for (int32_t i = 0; i < 8; ++i) {
        const uint8_t byte = i < size && !ended ? p[1 + i] : 0;
        ended = ended || byte == 0;
        item.key = (item.key << 8) | byte;
      }
    }
    return item;
  }

  int32_t operator()(const KeyedReference& X, const KeyedReference& Y) const {
    return order_.Finish(
        X.Null(), Y.Null(), [&] { return Values(X, Y); }, X.Record(), Y.Record());
  }

 private:
  int32_t Values(const KeyedReference& X, const KeyedReference& Y) const {
    if constexpr (Form == KeyForm::kWhole) {
      return CompareOrder(static_cast<int64_t>(X.key), static_cast<int64_t>(Y.key));
    } else if constexpr (Form == KeyForm::kFloat) {
      double x;
      double y;
      std::memcpy(&x, &X.key, sizeof x);
      std::memcpy(&y, &Y.key, sizeof y);
      return CompareOrder(x, y);
    } else {
      if (X.key != Y.key) return X.key < Y.key ? -1 : 1;
      // Equal first bytes: equal texts when one of them ended there, else the rest decides.
      if ((X.key & 0xFF) == 0 || order_.ValueSize() <= 8) return 0;
      const int32_t offset = order_.Offset() + 1;
      return order_.Values(X.Record()->Body() + offset, Y.Record()->Body() + offset, 8);
    }
  }

  const OneFieldOrder& order_;
};

// Sorts the references by their drawn-out keys and puts them back in the order found.
template <KeyForm Form>
void SortByKeys(TlumRecordList& References, const OneFieldOrder& Order) {
  const KeyedOrder<Form> order(Order);
  std::vector<KeyedReference, TlumArrayAllocator<KeyedReference>> items;
  items.reserve(References.size());
  for (size_t i = 0; i < References.size(); ++i) {
    if (i + kPrefetchDistance < References.size()) {
      PrefetchRecord(References[i + kPrefetchDistance]);
    }
    items.push_back(order.Draw(References[i]));
  }
  SortItems(items, order);
  for (size_t i = 0; i < items.size(); ++i) References[i] = items[i].Record();
}

}  // namespace

void TlumIndex::SortAll(TlumRecordList& References) {
  if (OneFieldOrder::Applies(fieldList_, *table_)) {
    const OneFieldOrder order(fieldList_[0]);
    // A case-insensitive text compares through the locale's folding, not byte by byte.
    if (order.CaseInsensitive() && FormOf(order.Type()) == KeyForm::kTextPrefix) {
      SortItems(References, order);
      return;
    }
    switch (FormOf(order.Type())) {
      case KeyForm::kWhole:
        SortByKeys<KeyForm::kWhole>(References, order);
        break;
      case KeyForm::kFloat:
        SortByKeys<KeyForm::kFloat>(References, order);
        break;
      case KeyForm::kTextPrefix:
        SortByKeys<KeyForm::kTextPrefix>(References, order);
        break;
    }
    return;
  }
  SortItems(References, [this](const TlumRecord* X, const TlumRecord* Y) {
    return CompareInIndex(fieldList_, X, Y, false, true);
  });
}

void TlumIndex::CheckUniqueOrder() {
  for (size_t i = 1; i < references_.size(); ++i) {
    if (CompareInIndex(fieldList_, references_[i - 1], references_[i], false, false) == 0) {
      throw EMemTableDupKey(kMsgDuplicateIndexValue);
    }
  }
}

void TlumIndex::SortReferences(bool Own) {
  TlumStoreLock guard(table_->Store());
  if (!sorted_) {
    ordered_ = true;
    return;
  }
  if (Own) table_->Progress(0, mtpcSort);
  try {
    // Sorted as one array, then cut into runs again; a sort that raises leaves the order
    // reached.
    TlumRecordList references = references_.Take();
    try {
      SortAll(references);
    } catch (...) {
      references_.Assign(std::move(references));
      throw;
    }
    references_.Assign(std::move(references));
    ordered_ = true;
    if (Unique()) CheckUniqueOrder();
  } catch (...) {
    if (Own) table_->Progress(100, mtpcSort);
    throw;
  }
  if (Own) table_->Progress(100, mtpcSort);
}

void TlumIndex::RebuildReferences(bool Own) {
  TlumStoreLock guard(table_->Store());
  if (table_->IsCursorOpen()) {
    if (!view_) Reload();
    if (!references_.empty()) SortReferences(Own);
  } else {
    ordered_ = true;
  }
}

void TlumIndex::RebuildIndex() {
  TlumStoreLock guard(table_->Store());
  RebuildReferences(true);
  if (table_->currentIndex_ == this && table_->position_ >= Count()) {
    table_->position_ = Count() - 1;
  }
}

bool TlumIndex::Visible(TlumRecord* Record, bool RespectFilter) {
  if (!RespectFilter || !table_->recordCheck_) return true;
  return table_->IsVisible(Record, false);
}

int32_t TlumIndex::Search(const TlumFieldList* List, const TlumRecord* KeyRecord, bool& Found,
                          int32_t& Position, bool RespectFilter, bool Nearest, bool Own) {
  TlumStoreLock guard(table_->Store());
  Found = false;
  Position = -1;
  if (references_.empty()) return 0;
  const TlumFieldList& list = List != nullptr ? *List : fieldList_;
  if (Own) table_->Progress(0, mtpcSearch);
  const bool sequential = !ordered_ || rowOrder_ || Count() <= kSequentialLimit;
  const int32_t result =
      sequential ? SequentialSearch(list, KeyRecord, Found, Position, RespectFilter, Nearest, Own)
                 : BinarySearch(list, KeyRecord, Found, Position, RespectFilter, Nearest);
  if (Own) table_->Progress(100, mtpcSearch);
  return result;
}

int32_t TlumIndex::SequentialSearch(const TlumFieldList& List, const TlumRecord* KeyRecord,
                                    bool& Found, int32_t& Position, bool RespectFilter,
                                    bool Nearest, bool Own) {
  const int32_t count = Count();
  int32_t result = 0;
  for (int32_t pos = 0; pos < count; ++pos) {
    if (Own && pos > 0 && pos % kProgressStep == 0) {
      table_->Progress(static_cast<int32_t>(static_cast<int64_t>(pos) * 100 / count), mtpcSearch);
    }
    TlumRecord* record = references_[static_cast<size_t>(pos)];
    if (Own && table_->recalcOnIndex_) table_->RecalcRecord(record);
    result = CompareInIndex(List, KeyRecord, record, Nearest, false);
    if ((result == 0 && Visible(record, RespectFilter)) || (result < 0 && Nearest)) {
      Position = pos;
      Found = true;
      return result;
    }
  }
  Position = count;
  return result;
}

int32_t TlumIndex::BinarySearch(const TlumFieldList& List, const TlumRecord* KeyRecord, bool& Found,
                                int32_t& Position, bool RespectFilter, bool Nearest) {
  int32_t low = 0;
  int32_t high = Count() - 1;
  int32_t result = 0;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    result = CompareInIndex(List, KeyRecord, references_[static_cast<size_t>(mid)], false, false);
    if (result < 0) {
      high = mid - 1;
    } else if (result > 0) {
      low = mid + 1;
    } else {
      int32_t first = mid;
      if (!Nearest && &List == &fieldList_) {
        // The index is in the order of this very comparison, so the first equal record is
        // found by halving too; walking left would compare every record of an equal key, which
        // for a key that many records share costs as much as a scan.
        int32_t below = low;
        while (below < first) {
          const int32_t probe = below + (first - below) / 2;
          if (CompareInIndex(List, KeyRecord, references_[static_cast<size_t>(probe)], false,
                             false) > 0) {
            below = probe + 1;
          } else {
            first = probe;
          }
        }
      } else {
        while (first > 0 &&
               CompareInIndex(List, KeyRecord, references_[static_cast<size_t>(first - 1)], Nearest,
                              false) == 0) {
          --first;
        }
      }
      Found = true;
      Position = first;
      break;
    }
  }
  if (!Found) Position = low;
  if (RespectFilter && table_->recordCheck_ && Position < Count() &&
      !table_->IsVisible(references_[static_cast<size_t>(Position)], false)) {
    bool visible_found = false;
    for (int32_t pos = Position + 1; pos < Count(); ++pos) {
      TlumRecord* record = references_[static_cast<size_t>(pos)];
      const int32_t c = CompareInIndex(List, KeyRecord, record, Nearest, false);
      if (c != 0 && !(c < 0 && Nearest)) break;
      if (table_->IsVisible(record, false)) {
        Position = pos;
        result = c;
        visible_found = true;
        break;
      }
    }
    Found = visible_found;
  }
  return result;
}

void TlumIndex::FindRecordPosition(const TlumRecord* Record, int32_t& Position, bool RespectFilter,
                                   bool Own) {
  TlumStoreLockUnless guard(table_->Store(), table_->soleUse_);
  // In the row order, a stored record still listed where it was last placed is found there at
  // once; the search by slot below would find it there too, without a progress report.
  const int32_t placed = Record->Position;
  if (rowOrder_ && placed >= 0 && placed < Count() &&
      references_[static_cast<size_t>(placed)] == Record) {
    Position = placed;
    return;
  }
  Position = -1;
  int32_t start = 0;
  if (ordered_ && Count() > kScanLimit) {
    if (rowOrder_) {
      int32_t pos = -1;
      FindBySlot(Record->Slot, pos);
      if (pos >= 0 && references_[static_cast<size_t>(pos)]->Serial == Record->Serial) {
        Position = pos;
        return;
      }
    } else {
      // The search only shortens the scan: when a comparison fails (a locale the system lacks,
      // a handler that raises), the record is still found by scanning, so that the upkeep of
      // an edit or a delete never stops half-way on it.
      try {
        bool found = false;
        int32_t pos = -1;
        Search(nullptr, Record, found, pos, RespectFilter, false, Own);
        if (found && pos >= 0) start = pos;
      } catch (const Exception&) {
        start = 0;
      }
    }
  }
  const int32_t count = Count();
  if (start < count && table_->Store().RecordAt(Record->Slot) == Record) {
    // The stored record itself: the index lists it by this very reference, so the scan compares
    // references and reads no record, which matters where many records share the key. Progress
    // is reported for the positions the scan passed, as the scan below reports it.
    const int32_t found =
        static_cast<int32_t>(references_.Find(Record, static_cast<size_t>(start)));
    const int32_t last = found < count ? found : count - 1;
    if (Own) {
      for (int32_t pos = start + kProgressStep; pos <= last; pos += kProgressStep) {
        table_->Progress(static_cast<int32_t>(static_cast<int64_t>(pos) * 100 / count), mtpcSearch);
      }
    }
    if (found < count) Position = found;
    return;
  }
  for (int32_t pos = start; pos < count; ++pos) {
    if (Own && pos > start && (pos - start) % kProgressStep == 0) {
      table_->Progress(static_cast<int32_t>(static_cast<int64_t>(pos) * 100 / count), mtpcSearch);
    }
    const TlumRecord* ref = references_[static_cast<size_t>(pos)];
    if (ref->Slot == Record->Slot && ref->Serial == Record->Serial) {
      Position = pos;
      return;
    }
  }
}

void TlumIndex::FindBySlot(int32_t Slot, int32_t& Position) {
  Position = -1;
  const int32_t count = Count();
  if (ordered_ && rowOrder_) {
    for (int direction : {1, -1}) {
      int32_t low = 0;
      int32_t high = count - 1;
      while (low <= high) {
        const int32_t mid = (low + high + 1) / 2;
        const int32_t slot = references_[static_cast<size_t>(mid)]->Slot;
        if (slot == Slot) {
          Position = mid;
          return;
        }
        if ((slot < Slot) == (direction > 0)) {
          low = mid + 1;
        } else {
          high = mid - 1;
        }
      }
    }
  }
  for (int32_t pos = 0; pos < count; ++pos) {
    if (references_[static_cast<size_t>(pos)]->Slot == Slot) {
      Position = pos;
      return;
    }
  }
}

// --- TlumIndexes ---

TlumIndexes::TlumIndexes(TlumCustomMemTable* Table) : table_(Table) {
  auto row_order = std::make_unique<TlumIndex>(Table, kRowOrderIndexName, std::string(),
                                               TlumMemTableCompareOptions(), false, true);
  row_order->rowOrder_ = true;
  rowOrder_ = row_order.get();
  list_.push_back(std::move(row_order));
}

TlumIndexes::~TlumIndexes() = default;

TlumIndex* TlumIndexes::ByName(const std::string& Name) const {
  for (const auto& index : list_) {
    if (AnsiCompareText(index->Name(), Name) == 0) return index.get();
  }
  return nullptr;
}

TlumIndex* TlumIndexes::ByFieldText(const std::string& Text) const {
  for (const auto& index : list_) {
    if (AnsiCompareText(index->FieldText(), Text) == 0) return index.get();
  }
  return nullptr;
}

TlumIndex* TlumIndexes::AppendIndex(std::unique_ptr<TlumIndex> Index) {
  TlumStoreLock guard(table_->Store());
  list_.push_back(std::move(Index));
  return list_.back().get();
}

TlumIndex* TlumIndexes::AppendFromDef(const TIndexDef& Def) {
  if (Def.Fields().empty()) throw EMemTableError(kMsgMissingIndexDefFields);
  return AppendIndex(std::make_unique<TlumIndex>(table_, Def));
}

std::unique_ptr<TlumIndex> TlumIndexes::RemoveIndex(TlumIndex* Index) {
  if (Index == nullptr || Index == rowOrder_) return nullptr;
  TlumStoreLock guard(table_->Store());
  if (table_->currentIndex_ == Index) table_->currentIndex_ = rowOrder_;
  if (table_->sortIndex_ == Index) table_->sortIndex_ = nullptr;
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (it->get() == Index) {
      std::unique_ptr<TlumIndex> removed = std::move(*it);
      list_.erase(it);
      return removed;
    }
  }
  return nullptr;
}

void TlumIndexes::DropAll() {
  TlumStoreLock guard(table_->Store());
  EmptyIndexes();
  std::erase_if(
      list_, [this](const std::unique_ptr<TlumIndex>& Index) { return Index.get() != rowOrder_; });
  table_->currentIndex_ = rowOrder_;
  table_->sortIndex_ = nullptr;
}

void TlumIndexes::EmptyIndexes() {
  TlumStoreLock guard(table_->Store());
  for (auto& index : list_) index->Empty();
}

void TlumIndexes::RebuildIndexes(bool Own) {
  TlumStoreLock guard(table_->Store());
  for (auto& index : list_) {
    if (Own) {
      index->RebuildIndex();
    } else {
      index->RebuildReferences(false);
    }
  }
}

void TlumIndexes::MarkIndexesDirty() {
  TlumStoreLock guard(table_->Store());
  for (auto& index : list_) index->ordered_ = false;
}

int32_t TlumIndexes::SearchByKey(const TlumFieldList& List, const TlumRecord* KeyRecord,
                                 bool& Found, int32_t& Position, bool AutoAdd, bool RespectFilter,
                                 bool Nearest) {
  Found = false;
  Position = -1;
  TlumIndex* current = table_->currentIndex_;
  TlumIndex* use = nullptr;
  if (current->Ordered() && current->Count() > kSequentialLimit) {
    for (int32_t i = Count() - 1; i >= 0; --i) {
      TlumIndex* index = Items(i);
      if (index->Ordered() && FieldListBegins(index->FieldList(), List)) {
        use = index;
        break;
      }
    }
    if (use == nullptr && AutoAdd) {
      std::string names;
      for (int32_t i = 0; i < List.Count(); ++i) {
        if (i > 0) names += ";";
        names += List[i].Field->FieldName();
      }
      const std::string name = std::string(kAutoIndexPrefix) + names;
      table_->AddIndex(name, names, TIndexOptions{ixCaseInsensitive});
      use = ByName(name);
    }
  }
  if (use != nullptr) {
    TlumFieldList merged;
    List.AssignTo(merged);
    use->FieldList().MergeOptions(merged);
    int32_t result = use->Search(&merged, KeyRecord, Found, Position, RespectFilter, Nearest);
    if (result > 0 || (result != 0 && !Nearest) || Position < 0 || Position >= use->Count()) {
      Found = false;
      return result;
    }
    // The index's options join the caller's (a case-insensitive index finds "ABC" for "abc"),
    // and its order stops at a partial field: among the records it finds equal, take the first
    // that matches every field.
    if (!Nearest) {
      Found = false;
      for (int32_t pos = Position; pos < use->Count(); ++pos) {
        TlumRecord* record = use->References()[static_cast<size_t>(pos)];
        if (use->CompareInIndex(merged, KeyRecord, record, false, false) != 0) break;
        if (MatchesEveryField(merged, KeyRecord, record) && use->Visible(record, RespectFilter)) {
          Found = true;
          Position = pos;
          break;
        }
      }
      if (!Found) return 1;
    }
    if (use != current) {
      TlumRecord* record = use->References()[static_cast<size_t>(Position)];
      current->FindRecordPosition(record, Position, RespectFilter);
      Found = Position >= 0;
    }
    return result;
  }
  // No usable index: scan the current index, its options joined to the caller's.
  TlumFieldList list;
  List.AssignTo(list);
  current->FieldList().MergeOptions(list);
  int32_t result = 0;
  for (int32_t pos = 0; pos < current->Count(); ++pos) {
    TlumRecord* record = current->References()[static_cast<size_t>(pos)];
    if (table_->recalcOnIndex_) table_->RecalcRecord(record);
    result = Nearest ? current->CompareInIndex(list, KeyRecord, record, true, false)
                     : (MatchesEveryField(list, KeyRecord, record) ? 0 : 1);
    if ((result == 0 && current->Visible(record, RespectFilter)) || (result < 0 && Nearest)) {
      Found = true;
      Position = pos;
      return result;
    }
  }
  return result;
}

void TlumIndexes::CheckUnique(const TlumRecord* NewRecord, const TlumRecord* OldRecord) {
  if (!table_->enableIndexes_) return;
  for (auto& index : list_) {
    if (!index->Enabled() || index->NonMaintained() || !index->Unique()) continue;
    // An index that missed changes may still list records freed since.
    if (!index->Ordered()) index->RebuildIndex();
    bool found = false;
    int32_t position = -1;
    index->Search(nullptr, NewRecord, found, position, false, false);
    if (!found || position < 0 || position >= index->Count()) continue;
    if (index->References()[static_cast<size_t>(position)] != OldRecord) {
      throw EMemTableDupKey(kMsgDuplicateIndexValue);
    }
  }
}

bool TlumIndexes::MatchesEveryField(const TlumFieldList& List, const TlumRecord* KeyRecord,
                                    const TlumRecord* Record) const {
  return table_->Store().CompareRecords(List, 0, KeyRecord, Record, false, false, cmEveryField) ==
         0;
}

bool TlumIndexes::KeptUpToDate(const TlumIndex& Index, uint8_t Operation) const {
  if (Index.NonMaintained()) return false;
  if (table_->enableIndexes_ && Index.Enabled()) return true;
  return Operation == kStatusDeleted && &Index == table_->currentIndex_;
}

void TlumIndexes::Remember(TlumIndex& Index, TlumRecord* Record, int32_t Place, bool Origin) {
  if (&Index != table_->currentIndex_) return;
  if (Origin) table_->lastPosition_ = Place;
  Record->Position = Place;
}

int32_t TlumIndexes::InsertSorted(TlumIndex& Index, TlumRecord* Stored, const TlumRecord* Key) {
  // The place is found comparing whole keys: a nearest search would compare a text field only
  // over the key's length and stop there, and so misplace keys of several fields.
  const TlumReferences& refs = Index.References();
  int32_t low = 0;
  int32_t high = Index.Count();
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (Index.CompareInIndex(Index.FieldList(), Key, refs[static_cast<size_t>(mid)], false, false) >
        0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  Index.References().insert(static_cast<size_t>(low), Stored);
  return low;
}

void TlumIndexes::MaintainInsert(TlumIndex& Index, TlumRecord* Record, bool Origin,
                                 int32_t Position) {
  if ((Index.StatusSet() & (1u << Record->Status)) == 0) return;
  if (Index.IsFiltered() && !Index.Accepts(Record)) return;
  TlumReferences& refs = Index.References();
  int32_t place;
  if (Index.Sorted()) {
    place = InsertSorted(Index, Record, Record);
  } else if (&Index == table_->currentIndex_ && Position >= 0 && Position < Index.Count()) {
    refs.insert(static_cast<size_t>(Position), Record);
    place = Position;
  } else {
    refs.push_back(Record);
    place = Index.Count() - 1;
  }
  Remember(Index, Record, place, Origin);
}

void TlumIndexes::MaintainModify(TlumIndex& Index, TlumRecord* Record, bool Origin,
                                 int32_t Position, TlumRecord* NewRecord,
                                 std::vector<TlumIndexMove>& Moves) {
  if (!Index.Sorted()) return;
  const bool lists_modified = (Index.StatusSet() & (1u << kStatusModified)) != 0;
  if (lists_modified &&
      Index.CompareInIndex(Index.FieldList(), Record, NewRecord, false, false) == 0) {
    if (Origin && &Index == table_->currentIndex_) {
      table_->lastPosition_ = Position >= 0 ? Position : Record->Position;
    }
    return;
  }
  TlumReferences& refs = Index.References();
  int32_t old_place = -1;
  if (&Index == table_->currentIndex_ && Position >= 0 && Position < Index.Count() &&
      refs[static_cast<size_t>(Position)] == Record) {
    old_place = Position;
  } else {
    Index.FindRecordPosition(Record, old_place, false, Origin);
  }
  if (old_place >= 0) refs.erase(static_cast<size_t>(old_place));
  Moves.push_back(TlumIndexMove{&refs, Record, old_place, -1});
  if (!lists_modified) return;
  if (Index.IsFiltered() && !Index.Accepts(NewRecord)) return;
  const int32_t place = InsertSorted(Index, Record, NewRecord);
  Moves.back().To = place;
  Remember(Index, Record, place, Origin);
}

void TlumIndexes::MaintainDelete(TlumIndex& Index, TlumRecord* Record, bool Origin,
                                 int32_t Position) {
  const bool lists_deleted = (Index.StatusSet() & (1u << kStatusDeleted)) != 0;
  if (Index.Sorted() && lists_deleted && table_->Store().EnableVersioning()) {
    if ((Index.StatusSet() & (1u << Record->Status)) == 0 &&
        (!Index.IsFiltered() || Index.Accepts(Record))) {
      InsertSorted(Index, Record, Record);
    }
    return;
  }
  if (Index.Count() == 0) return;
  TlumReferences& refs = Index.References();
  int32_t place = -1;
  if (&Index == table_->currentIndex_ && Position >= 0 && Position < Index.Count() &&
      refs[static_cast<size_t>(Position)] == Record) {
    place = Position;
  } else if (Index.RowOrder()) {
    Index.FindBySlot(Record->Slot, place);
    if (place >= 0 && refs[static_cast<size_t>(place)] != Record) {
      place = -1;
      for (int32_t pos = 0; pos < Index.Count(); ++pos) {
        if (refs[static_cast<size_t>(pos)] == Record) place = pos;
      }
    }
  } else {
    Index.FindRecordPosition(Record, place, false, Origin);
  }
  if (place < 0) return;
  refs.erase(static_cast<size_t>(place));
  if (Origin && &Index == table_->currentIndex_) table_->lastPosition_ = place;
}

void TlumIndexes::Maintain(uint8_t Operation, TlumRecord* Record, bool Origin, int32_t Position,
                           TlumRecord* NewRecord, std::vector<TlumIndexMove>& Moves) {
  for (auto& entry : list_) {
    TlumIndex& index = *entry;
    if (!KeptUpToDate(index, Operation)) {
      if (!(index.RowOrder() && Operation == kStatusModified)) index.SetOrdered(false);
      continue;
    }
    if (!index.Ordered()) {
      // The index missed earlier changes: rebuild it from the store instead of trusting its
      // references. The store already holds an inserted record, so nothing is left to add.
      if (Origin) {
        index.RebuildIndex();
      } else {
        index.RebuildReferences(false);
      }
      if (Operation == kStatusInserted) {
        int32_t place = -1;
        if (&index == table_->currentIndex_) {
          index.FindRecordPosition(Record, place, false, Origin);
        }
        if (place >= 0) Remember(index, Record, place, Origin);
        continue;
      }
    }
    index.SetOrdered(true);
    switch (Operation) {
      case kStatusInserted:
        MaintainInsert(index, Record, Origin, Position);
        break;
      case kStatusModified:
        MaintainModify(index, Record, Origin, Position, NewRecord, Moves);
        break;
      case kStatusDeleted:
        MaintainDelete(index, Record, Origin, Position);
        break;
      default:
        break;
    }
  }
}

}  // namespace memtable
