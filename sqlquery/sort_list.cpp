#include "sqlquery/sort_list.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/mem_map_file.h"
#include "sqlquery/query_arithmetic.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/typed_text.h"

namespace sqlquery {
namespace {

int Sign(int c) {
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// One field of two records, compared as TxqSortList::CompareKey compares it: a text up to its
// first zero byte (bytes unsigned, a shorter text first), numbers and Booleans by value.
int CompareField(const TSrtField& field, const uint8_t* a, const uint8_t* b) {
  a += field.BufferOffset();
  b += field.BufferOffset();
  switch (field.DataType()) {
    case evString:
      for (int32_t i = 0; i < field.DataSize(); ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
      }
      return 0;
    case evFloat:
      return Order(LoadLE<double>(a), LoadLE<double>(b));
    case evInteger:
      return Order(LoadLE<int32_t>(a), LoadLE<int32_t>(b));
    default:
      return Order(LoadLE<uint16_t>(a) != 0, LoadLE<uint16_t>(b) != 0);
  }
}

// Whether record `a` comes before record `b` by the fields, the first field first.
bool RecordBefore(const TSrtFields& fields, const uint8_t* a, const uint8_t* b) {
  for (int32_t k = 0; k < fields.Count(); ++k) {
    const TSrtField& field = *fields.Items(k);
    const int c = CompareField(field, a, b);
    if (c != 0) return field.Desc() ? c > 0 : c < 0;
  }
  return false;
}

}  // namespace

// ---- fields

bool TSrtField::ReadBuffer(uint8_t* buffer) {
  return owner_->SortList()->ReadField(*this, buffer);
}

void TSrtField::WriteBuffer(const uint8_t* buffer) {
  owner_->SortList()->WriteField(*this, buffer);
}

std::string TSrtField::GetAsString() {
  return std::string();
}

void TSrtField::SetAsString(const std::string&) {}

std::string TSrtStringField::GetAsString() {
  return ReadText(*this, static_cast<size_t>(DataSize())).value_or(std::string());
}

void TSrtStringField::SetAsString(const std::string& value) {
  WriteText(*this, static_cast<size_t>(DataSize()), value);
}

double TSrtFloatField::GetAsFloat() {
  return ReadValue<double>(*this).value_or(0);
}

void TSrtFloatField::SetAsFloat(double value) {
  WriteValue<double>(*this, CanonicalZero(value));
}

std::string TSrtFloatField::GetAsString() {
  const std::optional<double> value = ReadValue<double>(*this);
  return value ? FloatToStr(*value) : std::string();
}

void TSrtFloatField::SetAsString(const std::string& value) {
  SetAsFloat(value.empty() ? 0 : ParseFloatValue(value));
}

int32_t TSrtIntegerField::GetAsInteger() {
  return ReadValue<int32_t>(*this).value_or(0);
}

void TSrtIntegerField::SetAsInteger(int32_t value) {
  WriteValue<int32_t>(*this, value);
}

std::string TSrtIntegerField::GetAsString() {
  const std::optional<int32_t> value = ReadValue<int32_t>(*this);
  return value ? IntToStr(*value) : std::string();
}

void TSrtIntegerField::SetAsString(const std::string& value) {
  SetAsInteger(ParseIntegerValue(value));
}

bool TSrtBooleanField::GetAsBoolean() {
  return ReadValue<uint16_t>(*this).value_or(0) != 0;
}

void TSrtBooleanField::SetAsBoolean(bool value) {
  WriteValue<uint16_t>(*this, value ? 1 : 0);
}

std::string TSrtBooleanField::GetAsString() {
  const std::optional<uint16_t> value = ReadValue<uint16_t>(*this);
  return value ? BooleanLetter(*value != 0) : std::string();
}

void TSrtBooleanField::SetAsString(const std::string& value) {
  SetAsBoolean(ParseBooleanValue(value));
}

// ---- the list

// One key value read from a record, in the field's type.
struct TxqSortList::KeyValue {
  std::string text;
  double number = 0;
  int32_t integer = 0;
  bool boolean = false;
};

TxqSortList::TxqSortList(bool using_bookmarks) : fields_(this), using_bookmarks_(using_bookmarks) {}

TxqSortList::~TxqSortList() {
  ReleaseBookmarks();
}

void TxqSortList::AddField(ExprValueType type, int32_t size, bool desc) {
  if (GetRecordCount() > 0) {
    throw EDataSetQueryError("Sort fields cannot be added to a list that holds records");
  }
  std::unique_ptr<TSrtField> field;
  int32_t data_size = 0;
  switch (type) {
    case evString:
      if (size < 0) throw EDataSetQueryError("Invalid size of a text sort field");
      field = std::make_unique<TSrtStringField>(&fields_);
      data_size = size + 1;
      break;
    case evFloat:
      field = std::make_unique<TSrtFloatField>(&fields_);
      data_size = 8;
      break;
    case evInteger:
      field = std::make_unique<TSrtIntegerField>(&fields_);
      data_size = 4;
      break;
    default:
      field = std::make_unique<TSrtBooleanField>(&fields_);
      data_size = 2;
      break;
  }
  field->data_type_ = type;
  field->data_size_ = data_size;
  field->desc_ = desc;
  field->buffer_offset_ = static_cast<uint32_t>(record_size_);
  record_size_ += data_size;
  fields_.Add(std::move(field));
}

void TxqSortList::CheckRecNo(int32_t n) {
  if (n < 1 || n > GetRecordCount()) throw EDataSetQueryError("Recno out of range");
}

void TxqSortList::SetRecNo(int32_t n) {
  CheckRecNo(n);
  rec_no_ = n;
}

bool TxqSortList::ReadField(TSrtField& field, uint8_t* buffer) {
  const uint8_t* record = GetRecordBuffer();
  if (record == nullptr) return false;
  std::memcpy(buffer, record + field.BufferOffset(), static_cast<size_t>(field.DataSize()));
  return true;
}

void TxqSortList::WriteField(TSrtField& field, const uint8_t* buffer) {
  uint8_t* record = GetRecordBuffer();
  if (record == nullptr) return;
  std::memcpy(record + field.BufferOffset(), buffer, static_cast<size_t>(field.DataSize()));
  RecordChanged();
}

void TxqSortList::Clear() {
  ReleaseBookmarks();
  fields_.Clear();
  record_size_ = 4;
  rec_no_ = -1;
  filter_list_.clear();
  filter_index_ = -1;
}

// Drops the bookmark of every record.
void TxqSortList::ReleaseBookmarks() {
  if (!using_bookmarks_) return;
  bookmarks_.Clear();
}

std::vector<uint8_t> TxqSortList::KeyBytes(int32_t n) {
  SetRecNo(n);
  const uint8_t* record = GetRecordBuffer();
  return std::vector<uint8_t>(record + 4, record + record_size_);
}

bool TxqSortList::IsEqual(int32_t a, int32_t b) {
  return KeyBytes(a) == KeyBytes(b);
}

TxqSortList::KeyValue TxqSortList::ReadKey(TSrtField& field) {
  KeyValue value;
  switch (field.DataType()) {
    case evString:
      value.text = field.GetAsString();
      break;
    case evFloat:
      value.number = field.GetAsFloat();
      break;
    case evInteger:
      value.integer = field.GetAsInteger();
      break;
    default:
      value.boolean = field.GetAsBoolean();
      break;
  }
  return value;
}

// A field's bytes in a record against `key`: -1, 0 or 1, reversed for a descending field.
int TxqSortList::CompareBytes(const TSrtField& field, const uint8_t* record, const KeyValue& key) {
  const uint8_t* at = record + field.BufferOffset();
  int c = 0;
  switch (field.DataType()) {
    case evString: {
      const char* text = reinterpret_cast<const char*>(at);
      const size_t length = strnlen(text, static_cast<size_t>(field.DataSize()));
      const size_t common = std::min(length, key.text.size());
      const int bytes = common == 0 ? 0 : std::memcmp(text, key.text.data(), common);
      c = bytes != 0 ? Sign(bytes) : Order(length, key.text.size());
      break;
    }
    case evFloat:
      c = Order(LoadLE<double>(at), key.number);
      break;
    case evInteger:
      c = Order(LoadLE<int32_t>(at), key.integer);
      break;
    default:
      c = Order(LoadLE<uint16_t>(at) != 0, key.boolean);
      break;
  }
  return field.Desc() ? -c : c;
}

// The current record's field against `key`: -1, 0 or 1, reversed for a descending field. The
// value is read straight from the record's bytes.
int TxqSortList::CompareKey(TSrtField& field, const KeyValue& key) {
  const uint8_t* record = GetRecordBuffer();
  if (record == nullptr) {
    const KeyValue own = ReadKey(field);
    return CompareValues(field, own, key);
  }
  return CompareBytes(field, record, key);
}

int TxqSortList::CompareValues(TSrtField& field, const KeyValue& own, const KeyValue& key) {
  int c = 0;
  switch (field.DataType()) {
    case evString:
      c = Sign(own.text.compare(key.text));
      break;
    case evFloat:
      c = Order(own.number, key.number);
      break;
    case evInteger:
      c = Order(own.integer, key.integer);
      break;
    default:
      c = Order(own.boolean, key.boolean);
      break;
  }
  return field.Desc() ? -c : c;
}

// Orders the records as one stable sort on all the keys would: record numbers are sorted by
// comparing two records' keys at a time (copied out, since a store may hand out one record
// buffer for every record), and the records are then moved into that order by exchanges.
void TxqSortList::Sort() {
  const int32_t count = GetRecordCount();
  if (fields_.Count() == 0 || count < 2) return;
  const auto size = static_cast<size_t>(record_size_);
  std::vector<uint8_t> left(size);
  const auto read = [&](int32_t n, uint8_t* into) {
    SetRecNo(n);
    std::memcpy(into, GetRecordBuffer(), size);
  };
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t n = 1; n <= count; ++n) order[static_cast<size_t>(n - 1)] = n;
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    read(a, left.data());
    SetRecNo(b);
    return RecordBefore(fields_, left.data(), GetRecordBuffer());
  });
  // at[p] is the record now at position p, place[r] the position of record r.
  std::vector<int32_t> at(static_cast<size_t>(count) + 1);
  std::vector<int32_t> place(static_cast<size_t>(count) + 1);
  for (int32_t n = 1; n <= count; ++n)
    at[static_cast<size_t>(n)] = place[static_cast<size_t>(n)] = n;
  for (int32_t p = 1; p <= count; ++p) {
    const int32_t wanted = order[static_cast<size_t>(p - 1)];
    const int32_t from = place[static_cast<size_t>(wanted)];
    if (from == p) continue;
    Exchange(p, from);
    const int32_t displaced = at[static_cast<size_t>(p)];
    at[static_cast<size_t>(from)] = displaced;
    place[static_cast<size_t>(displaced)] = from;
    at[static_cast<size_t>(p)] = wanted;
    place[static_cast<size_t>(wanted)] = p;
  }
}

// The key as a value of the first field's own type, when it is one already (a text for a text
// field, a number for a float field, an integral number for an integer field); such a key is
// compared in place, any other through the runtime's variant comparison.
bool TxqSortList::KeyInFieldType(const Variant& key, KeyValue& value) {
  if (fields_.Count() == 0) return false;
  const TVarType type = key.VarType();
  const bool integral = type == varSmallint || type == varInteger || type == varShortInt ||
                        type == varByte || type == varWord;
  switch (fields_.Items(0)->DataType()) {
    case evString:
      if (key.IsNull()) return true;
      if (type != varString) return false;
      value.text = key.AsString();
      return true;
    case evFloat:
      if (key.IsNull()) return true;
      if (!integral && type != varDouble && type != varSingle) return false;
      value.number = key.AsDouble();
      return true;
    case evInteger:
      if (key.IsNull()) return true;
      if (!integral) return false;
      value.integer = key.AsInteger();
      return true;
    default:
      return false;
  }
}

// `n` is a record: Find and Filter search within 1..count.
int TxqSortList::CompareWith(int32_t n, const Variant& key, const KeyValue* value) {
  if (value == nullptr) return Compare(n, key);
  SetCurrent(n);
  return CompareKey(*fields_.Items(0), *value);
}

int TxqSortList::Compare(int32_t n, const Variant& key) {
  SetRecNo(n);
  TSrtField& field = *fields_.Items(0);
  int c = 0;
  if (field.DataType() == evBoolean) {
    c = Order(field.GetAsBoolean(), !key.IsNull() && key.AsBoolean());
  } else {
    Variant own;
    Variant other = key;
    switch (field.DataType()) {
      case evString:
        own = Variant(field.GetAsString());
        if (key.IsNull()) other = Variant(std::string());
        break;
      case evFloat:
        own = Variant(field.GetAsFloat());
        if (key.IsNull()) other = Variant(0.0);
        break;
      default:
        own = Variant(field.GetAsInteger());
        if (key.IsNull()) other = Variant(int32_t{0});
        break;
    }
    const TVariantRelationship relation = VarCompareValue(own, other);
    c = relation == vrLessThan ? -1 : (relation == vrEqual ? 0 : 1);
  }
  return field.Desc() ? -c : c;
}

bool TxqSortList::Find(const Variant& key, int32_t& position) {
  KeyValue value;
  return FindFrom(key, KeyInFieldType(key, value) ? &value : nullptr, position);
}

namespace {

// Binary search over records held in place, `compare(record)` giving the record's order against
// the key: whether one equals it, in `position` the first not below it, and in `probed` the last
// record compared.
template <typename Compare>
bool SearchInPlace(const TxqSortList::TInPlace& records, int32_t count, Compare compare,
                   int32_t& position, int32_t& probed) {
  int32_t low = 1;
  int32_t high = count;
  bool found = false;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int c = compare(records.At(middle));
    probed = middle;
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) found = true;
    }
  }
  position = low;
  return found;
}

}  // namespace

bool TxqSortList::FindFrom(const Variant& key, const KeyValue* fast, int32_t& position) {
  int32_t low = 1;
  int32_t high = GetRecordCount();
  TInPlace records;
  if (fast != nullptr && low <= high && InPlace(records)) {
    // Compare the bytes of the records where they lie, without making each probe the current
    // record; the last one probed is left current, as the search below leaves it.
    const TSrtField& field = *fields_.Items(0);
    const uint32_t offset = field.BufferOffset();
    const int sign = field.Desc() ? -1 : 1;
    int32_t probed = 0;
    bool found = false;
    switch (field.DataType()) {
      case evInteger: {
        const int32_t wanted = fast->integer;
        found = SearchInPlace(
            records, high,
            [&](const uint8_t* record) {
              return sign * Order(LoadLE<int32_t>(record + offset), wanted);
            },
            position, probed);
        break;
      }
      case evFloat: {
        const double wanted = fast->number;
        found = SearchInPlace(
            records, high,
            [&](const uint8_t* record) {
              return sign * Order(LoadLE<double>(record + offset), wanted);
            },
            position, probed);
        break;
      }
      default:
        found = SearchInPlace(
            records, high,
            [&](const uint8_t* record) { return CompareBytes(field, record, *fast); }, position,
            probed);
        break;
    }
    SetCurrent(probed);
    return found;
  }
  bool found = false;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int c = CompareWith(middle, key, fast);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) found = true;
    }
  }
  position = low;
  return found;
}

void TxqSortList::Filter(const Variant& key) {
  filter_list_.clear();
  int32_t position = 0;
  KeyValue value;
  const KeyValue* fast = KeyInFieldType(key, value) ? &value : nullptr;
  if (FindFrom(key, fast, position)) {
    const int32_t count = GetRecordCount();
    TInPlace records;
    if (fast != nullptr && InPlace(records)) {
      const TSrtField& field = *fields_.Items(0);
      int32_t n = position;
      for (; n <= count && CompareBytes(field, records.At(n), *fast) == 0; ++n) {
        filter_list_.push_back(n);
      }
      SetCurrent(std::min(n, count));
    } else {
      for (int32_t n = position; n <= count && CompareWith(n, key, fast) == 0; ++n) {
        filter_list_.push_back(n);
      }
    }
  }
  filter_index_ = -1;
}

void TxqSortList::FilterFirst() {
  if (filter_list_.empty()) {
    filter_bof_ = filter_eof_ = true;
    return;
  }
  filter_index_ = 0;
  filter_bof_ = filter_eof_ = false;
  SetRecNo(filter_list_[0]);
}

void TxqSortList::FilterNext() {
  if (filter_list_.empty()) {
    filter_bof_ = filter_eof_ = true;
    return;
  }
  if (filter_index_ < static_cast<int32_t>(filter_list_.size()) - 1) {
    ++filter_index_;
    filter_bof_ = filter_eof_ = false;
  } else {
    filter_index_ = static_cast<int32_t>(filter_list_.size()) - 1;
    filter_eof_ = true;
  }
  SetRecNo(filter_list_[static_cast<size_t>(filter_index_)]);
}

// ---- memory store

namespace {

// One record while the memory store sorts: its leading keys packed into one word whose unsigned
// order is theirs, the record's place in the store, and whether a text key cut off at the end of
// the word went on past it (so that equal words leave that text still to compare).
struct TSortEntry {
  // Left unset: every entry is written before it is read, and making room for a million entries
  // should not write them all once more.
  TSortEntry() {}  // NOLINT(modernize-use-equals-default)
  uint64_t word;
  uint32_t place;
  uint32_t open;
};

// How the leading keys go into the word: `whole` fields packed entirely, then, when the next is
// a text that does not fit, its first `cut` bytes.
struct TWordPlan {
  int32_t whole = 0;
  int32_t cut = 0;
};

TWordPlan PlanWord(const std::vector<const TSrtField*>& fields) {
  TWordPlan plan;
  int32_t used = 0;
  for (const TSrtField* field : fields) {
    int32_t width = 0;
    switch (field->DataType()) {
      case evString:
        width = field->DataSize();
        break;
      case evFloat:
        width = 8;
        break;
      case evInteger:
        width = 4;
        break;
      default:
        width = 1;
        break;
    }
    if (used + width <= 8) {
      used += width;
      ++plan.whole;
      continue;
    }
    if (field->DataType() == evString) plan.cut = 8 - used;
    break;
  }
  return plan;
}

// Appends `width` bytes of a text key to `word`: the bytes up to the first zero byte, zeros after
// it, as CompareField reads a text; true when the text ended within them.
bool PackText(uint64_t& word, const uint8_t* text, int32_t width) {
  bool ended = false;
  for (int32_t i = 0; i < width; ++i) {
    if (text[i] == 0) ended = true;
    word = (word << 8) | (ended ? 0 : text[i]);
  }
  return ended;
}

// The word of one record, false for a float key that is not a number (which orders against
// nothing, so the record is left to the comparison of whole records).
bool PackWord(const std::vector<const TSrtField*>& fields, const TWordPlan& plan,
              const uint8_t* record, TSortEntry& entry) {
  uint64_t word = 0;
  int32_t used = 0;
  for (int32_t k = 0; k < plan.whole; ++k) {
    const TSrtField& field = *fields[static_cast<size_t>(k)];
    const uint8_t* at = record + field.BufferOffset();
    uint64_t part = 0;
    int32_t width = 0;
    switch (field.DataType()) {
      case evString:
        width = field.DataSize();
        PackText(part, at, width);
        break;
      case evFloat: {
        double value = LoadLE<double>(at);
        if (value != value) return false;
        if (value == 0) value = 0;  // -0 equals 0
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        part = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
        width = 8;
        break;
      }
      case evInteger:
        part = static_cast<uint32_t>(LoadLE<int32_t>(at)) ^ 0x80000000u;
        width = 4;
        break;
      default:
        part = LoadLE<uint16_t>(at) != 0 ? 1 : 0;
        width = 1;
        break;
    }
    const uint64_t mask = width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
    if (field.Desc()) part = ~part & mask;
    word = width == 8 ? part : (word << (8 * width)) | part;
    used += width;
  }
  entry.open = 0;
  if (plan.cut > 0) {
    const TSrtField& field = *fields[static_cast<size_t>(plan.whole)];
    uint64_t part = 0;
    entry.open = PackText(part, record + field.BufferOffset(), plan.cut) ? 0 : 1;
    const uint64_t mask = plan.cut == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * plan.cut)) - 1;
    if (field.Desc()) part = ~part & mask;
    word = plan.cut == 8 ? part : (word << (8 * plan.cut)) | part;
    used += plan.cut;
  }
  entry.word = used == 0 ? 0 : word << (8 * (8 - used));
  return true;
}

// Orders `entries` by their words, keeping the order of equal words: one counting pass per byte
// of the word, least significant first, skipping bytes every entry shares.
void SortByWord(std::vector<TSortEntry>& entries) {
  const size_t count = entries.size();
  std::vector<std::array<uint32_t, 256>> counts(8);
  for (auto& histogram : counts) histogram.fill(0);
  for (const TSortEntry& entry : entries) {
    for (int b = 0; b < 8; ++b) ++counts[static_cast<size_t>(b)][(entry.word >> (8 * b)) & 0xFF];
  }
  std::vector<TSortEntry> spare(count);
  for (int b = 0; b < 8; ++b) {
    std::array<uint32_t, 256>& histogram = counts[static_cast<size_t>(b)];
    if (histogram[(entries[0].word >> (8 * b)) & 0xFF] == count) continue;
    uint32_t start = 0;
    for (uint32_t& bucket : histogram) {
      const uint32_t size = bucket;
      bucket = start;
      start += size;
    }
    for (const TSortEntry& entry : entries)
      spare[histogram[(entry.word >> (8 * b)) & 0xFF]++] = entry;
    entries.swap(spare);
  }
}

}  // namespace

// The records are ordered by a word holding their leading keys, then each run of equal words by
// the keys the word left out. Both steps keep the order of equal records, so the order is that
// of one stable sort on all the keys; a list whose float keys are not all numbers takes that one
// sort instead.
void TMemSortList::Sort() {
  if (Fields().Count() == 0 || slots_.size() < 2) return;
  std::vector<const TSrtField*> fields;
  for (int32_t k = 0; k < Fields().Count(); ++k) fields.push_back(Fields().Items(k));
  const uint8_t* store = store_.data();
  const auto size = static_cast<size_t>(RecordSize());
  const auto compare_from = [&](size_t first, const uint8_t* a, const uint8_t* b) {
    for (size_t k = first; k < fields.size(); ++k) {
      const int c = CompareField(*fields[k], a, b);
      if (c != 0) return fields[k]->Desc() ? c > 0 : c < 0;
    }
    return false;
  };
  const TWordPlan plan = PlanWord(fields);
  std::vector<TSortEntry> entries(slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    entries[i].place = static_cast<uint32_t>(slots_[i]);
    if (!PackWord(fields, plan, store + slots_[i] * size, entries[i])) {
      std::stable_sort(slots_.begin(), slots_.end(), [&](size_t x, size_t y) {
        return compare_from(0, store + x * size, store + y * size);
      });
      return;
    }
  }
  SortByWord(entries);
  // Equal words hold equal whole keys; a cut text is equal too once the records' texts ended
  // within the word (in a run of equal words they all did or none did), else it is compared
  // again from its start.
  const auto rest = static_cast<size_t>(plan.whole);
  size_t start = 0;
  while (start < entries.size()) {
    size_t end = start + 1;
    while (end < entries.size() && entries[end].word == entries[start].word) ++end;
    const size_t first = plan.cut > 0 && entries[start].open == 0 ? rest + 1 : rest;
    if (end - start > 1 && first < fields.size()) {
      std::stable_sort(entries.begin() + static_cast<std::ptrdiff_t>(start),
                       entries.begin() + static_cast<std::ptrdiff_t>(end),
                       [&](const TSortEntry& x, const TSortEntry& y) {
                         return compare_from(first, store + x.place * size, store + y.place * size);
                       });
    }
    start = end;
  }
  for (size_t i = 0; i < entries.size(); ++i) slots_[i] = entries[i].place;
}

uint8_t* TMemSortList::GetRecordBuffer() {
  const int32_t n = GetRecNo();
  if (n < 1 || n > GetRecordCount()) return nullptr;
  return store_.data() + slots_[static_cast<size_t>(n - 1)] * static_cast<size_t>(RecordSize());
}

bool TMemSortList::InPlace(TInPlace& records) const {
  records.base = store_.data();
  records.slots = slots_.data();
  records.size = static_cast<size_t>(RecordSize());
  return true;
}

void TMemSortList::SetSourceRecno(int32_t value) {
  if (uint8_t* record = GetRecordBuffer()) StoreLE<int32_t>(record, value);
}

int32_t TMemSortList::GetSourceRecno() {
  const uint8_t* record = GetRecordBuffer();
  return record ? LoadLE<int32_t>(record) : 0;
}

void TMemSortList::Insert() {
  const size_t place = slots_.size();
  store_.resize(store_.size() + static_cast<size_t>(RecordSize()), 0);
  slots_.push_back(place);
  SetCurrent(GetRecordCount());
}

void TMemSortList::Reserve(int32_t count) {
  if (count <= 0) return;
  store_.reserve(static_cast<size_t>(count) * static_cast<size_t>(RecordSize()));
  slots_.reserve(static_cast<size_t>(count));
}

void TMemSortList::Exchange(int32_t a, int32_t b) {
  CheckRecNo(a);
  CheckRecNo(b);
  std::swap(slots_[static_cast<size_t>(a - 1)], slots_[static_cast<size_t>(b - 1)]);
}

void TMemSortList::Clear() {
  TxqSortList::Clear();
  store_.clear();
  slots_.clear();
}

// ---- file store

TFileSortList::TFileSortList(bool using_bookmarks, int32_t map_size)
    : TxqSortList(using_bookmarks), file_name_(GetTemporaryFileName("~xq")) {
  try {
    file_ = std::make_unique<TMemMapFile>(file_name_, true, map_size, kMemMapCreate);
  } catch (...) {
    ::unlink(file_name_.c_str());
    throw;
  }
}

TFileSortList::~TFileSortList() {
  file_.reset();
  ::unlink(file_name_.c_str());
}

uint8_t* TFileSortList::GetRecordBuffer() {
  const int32_t n = GetRecNo();
  if (n < 1 || n > GetRecordCount()) return nullptr;
  buffer_.resize(static_cast<size_t>(RecordSize()));
  file_->Seek(positions_[static_cast<size_t>(n - 1)]);
  file_->Read(buffer_.data(), RecordSize());
  return buffer_.data();
}

void TFileSortList::RecordChanged() {
  file_->Seek(positions_[static_cast<size_t>(GetRecNo() - 1)]);
  file_->Write(buffer_.data(), RecordSize());
}

void TFileSortList::SetSourceRecno(int32_t value) {
  const int32_t n = GetRecNo();
  if (n < 1 || n > GetRecordCount()) return;
  uint8_t bytes[4];
  StoreLE<int32_t>(bytes, value);
  file_->Seek(positions_[static_cast<size_t>(n - 1)]);
  file_->Write(bytes, 4);
}

int32_t TFileSortList::GetSourceRecno() {
  const uint8_t* record = GetRecordBuffer();
  return record ? LoadLE<int32_t>(record) : 0;
}

void TFileSortList::Insert() {
  buffer_.assign(static_cast<size_t>(RecordSize()), 0);
  const int32_t position = file_->VirtualSize();
  file_->Seek(position);
  file_->Write(buffer_.data(), RecordSize());
  positions_.push_back(position);
  SetCurrent(GetRecordCount());
}

void TFileSortList::Exchange(int32_t a, int32_t b) {
  CheckRecNo(a);
  CheckRecNo(b);
  std::swap(positions_[static_cast<size_t>(a - 1)], positions_[static_cast<size_t>(b - 1)]);
}

void TFileSortList::Clear() {
  TxqSortList::Clear();
  positions_.clear();
  file_->Seek(0);
}

}  // namespace sqlquery
