/*
 * Holds the sort keys of rows as fixed-width records, puts them in order and finds them by key, in
 * memory or in a mapped temporary file. A record is a 4-byte source record number followed by the
 * key fields, at offsets fixed when the fields are added. Callers add the fields first, then
 * insert a record and write its fields, which act on the current record. Fields, comparisons and
 * searches reach the bytes through GetRecordBuffer, so both stores share them. Find and Filter
 * search by halving on the first field alone, so the list must be sorted before them. Filter
 * collects matching record numbers, which FilterFirst and FilterNext then walk.
 */
#include "sqlquery/sort_list.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/key_order.h"
#include "sqlquery/mem_map_file.h"
#include "sqlquery/query_arithmetic.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/typed_text.h"

namespace sqlquery {
namespace {

// The results of memcmp and of a string comparison have a defined sign but no defined size; this
// brings them to the -1, 0 or 1 that the comparing methods promise.
int Sign(int C) {
  return C < 0 ? -1 : (C > 0 ? 1 : 0);
}

using key_order::Order;

}  // namespace

// ---- fields

bool TSrtField::ReadBuffer(uint8_t* Buffer) {
  // A field keeps no value of its own: it reads the list's current record, so moving to another
  // record changes what the same field returns. False means there is no current record.
  return owner_->SortList()->ReadField(*this, Buffer);
}

// Without a current record the write is dropped silently, so Insert or SetRecNo has to come first.
void TSrtField::WriteBuffer(const uint8_t* Buffer) {
  owner_->SortList()->WriteField(*this, Buffer);
}

std::string TSrtField::GetAsString() {
  return std::string();
}

void TSrtField::SetAsString(const std::string&) {}

std::string TSrtStringField::GetAsString() {
  return ReadText(*this, static_cast<size_t>(DataSize())).value_or(std::string());
}

void TSrtStringField::SetAsString(const std::string& Value) {
  WriteText(*this, static_cast<size_t>(DataSize()), Value);
}

double TSrtFloatField::GetAsFloat() {
  return ReadValue<double>(*this).value_or(0);
}

void TSrtFloatField::SetAsFloat(double Value) {
  // 0.0 and -0.0 are equal as numbers but differ in their bytes, and IsEqual compares bytes, so
  // the value passes through CanonicalZero before it is stored.
  WriteValue<double>(*this, CanonicalZero(Value));
}

std::string TSrtFloatField::GetAsString() {
  const std::optional<double> value = ReadValue<double>(*this);
  // The empty text means no current record; a stored zero is still written out as a number.
  return value ? FloatToStr(*value) : std::string();
}

void TSrtFloatField::SetAsString(const std::string& Value) {
  // An empty text is stored as 0 without reaching the parser.
  SetAsFloat(Value.empty() ? 0 : ParseFloatValue(Value));
}

int32_t TSrtIntegerField::GetAsInteger() {
  return ReadValue<int32_t>(*this).value_or(0);
}

void TSrtIntegerField::SetAsInteger(int32_t Value) {
  WriteValue<int32_t>(*this, Value);
}

std::string TSrtIntegerField::GetAsString() {
  const std::optional<int32_t> value = ReadValue<int32_t>(*this);
  return value ? IntToStr(*value) : std::string();
}

void TSrtIntegerField::SetAsString(const std::string& Value) {
  SetAsInteger(ParseIntegerValue(Value));
}

bool TSrtBooleanField::GetAsBoolean() {
  // The value is a 16-bit word in which anything but zero reads as true; without a current record
  // it is false.
  return ReadValue<uint16_t>(*this).value_or(0) != 0;
}

void TSrtBooleanField::SetAsBoolean(bool Value) {
  WriteValue<uint16_t>(*this, Value ? 1 : 0);
}

std::string TSrtBooleanField::GetAsString() {
  const std::optional<uint16_t> value = ReadValue<uint16_t>(*this);
  return value ? BooleanLetter(*value != 0) : std::string();
}

void TSrtBooleanField::SetAsString(const std::string& Value) {
  SetAsBoolean(ParseBooleanValue(Value));
}

// ---- the list

// One key value read from a record, in the field's type.
struct TxqSortList::KeyValue {
  // One member is used, the one matching the field's type. The defaults matter: KeyInFieldType
  // leaves them untouched for a Null key, which is then searched for as the empty text or 0.
  std::string text;
  double number = 0;
  int32_t integer = 0;
  bool boolean = false;
};

TxqSortList::TxqSortList(bool UsingBookmarks) : fields_(this), usingBookmarks_(UsingBookmarks) {}

TxqSortList::~TxqSortList() {
  // The stores' own parts are already destroyed here, so this may touch nothing but the base's
  // bookmark table.
  ReleaseBookmarks();
}

void TxqSortList::AddField(ExprValueType Type, int32_t Size, bool Desc) {
  // A new field makes every record wider, and the memory store finds a record by multiplying its
  // place by the record size, so records already held would be misread.
  if (GetRecordCount() > 0) {
    throw EDataSetQueryError("Sort fields cannot be added to a list that holds records");
  }
  std::unique_ptr<TSrtField> field;
  int32_t data_size = 0;
  switch (Type) {
    case evString:
      if (Size < 0) throw EDataSetQueryError("Invalid size of a text sort field");
      field = std::make_unique<TSrtStringField>(&fields_);
      // One byte more than the text's length, for the terminating zero; a size of 0 is allowed and
      // gives a one-byte field.
      data_size = Size + 1;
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
  field->dataType_ = Type;
  field->dataSize_ = data_size;
  field->desc_ = Desc;
  // The field starts where the record ends so far. From an empty record of 4 bytes, a text of 10,
  // a float and an integer get offsets 4, 15 and 23, and the record becomes 27 bytes. Nothing is
  // padded for alignment, so values are loaded with LoadLE rather than through typed pointers.
  field->bufferOffset_ = static_cast<uint32_t>(recordSize_);
  recordSize_ += data_size;
  fields_.Add(std::move(field));
}

void TxqSortList::CheckRecNo(int32_t N) {
  if (N < 1 || N > GetRecordCount()) throw EDataSetQueryError("Recno out of range");
}

void TxqSortList::SetRecNo(int32_t N) {
  // Checked before the assignment, so a number out of range raises and leaves the current record
  // as it was. In an empty list every number is out of range.
  CheckRecNo(N);
  recNo_ = N;
}

bool TxqSortList::ReadField(TSrtField& Field, uint8_t* Buffer) {
  const uint8_t* record = GetRecordBuffer();
  if (record == nullptr) return false;
  std::memcpy(Buffer, record + Field.BufferOffset(), static_cast<size_t>(Field.DataSize()));
  return true;
}

void TxqSortList::WriteField(TSrtField& Field, const uint8_t* Buffer) {
  uint8_t* record = GetRecordBuffer();
  if (record == nullptr) return;
  std::memcpy(record + Field.BufferOffset(), Buffer, static_cast<size_t>(Field.DataSize()));
  // The file store hands out a copy of the record, so without this call the change would never
  // reach the file.
  RecordChanged();
}

// Resets the part common to both stores; their overrides call it and then drop the records. The
// fields go too and must be added again, from offset 4, just after the source record number.
void TxqSortList::Clear() {
  ReleaseBookmarks();
  fields_.Clear();
  recordSize_ = 4;
  recNo_ = -1;
  filterList_.clear();
  filterIndex_ = -1;
}

// Drops the bookmark of every record.
void TxqSortList::ReleaseBookmarks() {
  if (!usingBookmarks_) return;
  bookmarks_.Clear();
}

std::vector<int32_t> TxqSortList::SourceRecnos() {
  const int32_t count = GetRecordCount();
  std::vector<int32_t> recnos(static_cast<size_t>(count));
  TInPlace records;
  if (InPlace(records)) {
    for (int32_t n = 1; n <= count; ++n) {
      recnos[static_cast<size_t>(n - 1)] = LoadLE<int32_t>(records.At(n));
    }
    // The loop below ends with the last record current; the shortcut leaves the list in the same
    // state.
    if (count > 0) SetCurrent(count);
    return recnos;
  }
  for (int32_t n = 1; n <= count; ++n) {
    SetRecNo(n);
    recnos[static_cast<size_t>(n - 1)] = GetSourceRecno();
  }
  return recnos;
}

std::vector<TRecordKey> TxqSortList::Keys() const {
  std::vector<TRecordKey> keys;
  for (int32_t k = 0; k < fields_.Count(); ++k) {
    const TSrtField& field = *fields_.Items(k);
    // The offsets are those within the whole record, source number included, so the sort can
    // compare record bytes directly without going through the fields.
    keys.push_back(
        TRecordKey{field.DataType(), field.DataSize(), field.Desc(), field.BufferOffset(), -1});
  }
  return keys;
}

// Starts after the 4-byte source record number, so records of different source rows can have equal
// keys. The bytes are copied because the file store reuses one buffer for each record it reads.
std::vector<uint8_t> TxqSortList::KeyBytes(int32_t N) {
  SetRecNo(N);
  const uint8_t* record = GetRecordBuffer();
  return std::vector<uint8_t>(record + 4, record + recordSize_);
}

// Compares all fields byte by byte, a text in its full width, including what follows its zero.
// Both calls move the current record, and C++ does not fix which operand runs first, so either A
// or B is current afterwards.
bool TxqSortList::IsEqual(int32_t A, int32_t B) {
  return KeyBytes(A) == KeyBytes(B);
}

TxqSortList::KeyValue TxqSortList::ReadKey(TSrtField& Field) {
  KeyValue value;
  switch (Field.DataType()) {
    case evString:
      value.text = Field.GetAsString();
      break;
    case evFloat:
      value.number = Field.GetAsFloat();
      break;
    case evInteger:
      value.integer = Field.GetAsInteger();
      break;
    default:
      value.boolean = Field.GetAsBoolean();
      break;
  }
  return value;
}

// A field's bytes in a record against `key`: -1, 0 or 1, reversed for a descending field.
int TxqSortList::CompareBytes(const TSrtField& Field, const uint8_t* Record, const KeyValue& Key) {
  const uint8_t* at = Record + Field.BufferOffset();
  int c = 0;
  switch (Field.DataType()) {
    case evString: {
      const char* text = reinterpret_cast<const char*>(at);
      // Bounded by the field's width, so the scan cannot run into the next field even if no zero
      // is found.
      const size_t length = strnlen(text, static_cast<size_t>(Field.DataSize()));
      const size_t common = std::min(length, Key.text.size());
      const int bytes = common == 0 ? 0 : std::memcmp(text, Key.text.data(), common);
      // The first differing byte decides; if there is none, the shorter text comes first. For a
      // record "ab" and a key "abc" the two common bytes are equal, so the lengths 2 and 3 give
      // -1, or 1 in a descending field.
      c = bytes != 0 ? Sign(bytes) : Order(length, Key.text.size());
      break;
    }
    case evFloat:
      c = Order(LoadLE<double>(at), Key.number);
      break;
    case evInteger:
      c = Order(LoadLE<int32_t>(at), Key.integer);
      break;
    default:
      c = Order(LoadLE<uint16_t>(at) != 0, Key.boolean);
      break;
  }
  return Field.Desc() ? -c : c;
}

// The current record's field against `key`: -1, 0 or 1, reversed for a descending field. The
// value is read straight from the record's bytes.
int TxqSortList::CompareKey(TSrtField& Field, const KeyValue& Key) {
  const uint8_t* record = GetRecordBuffer();
  if (record == nullptr) {
    // With no current record the field's empty value is compared instead, so the result is still
    // defined.
    const KeyValue own = ReadKey(Field);
    return CompareValues(Field, own, Key);
  }
  return CompareBytes(Field, record, Key);
}

int TxqSortList::CompareValues(TSrtField& Field, const KeyValue& Own, const KeyValue& Key) {
  int c = 0;
  switch (Field.DataType()) {
    case evString:
      // A std::string compares bytes as unsigned and then by length, which is the same order that
      // CompareBytes gets from memcmp.
      c = Sign(Own.text.compare(Key.text));
      break;
    case evFloat:
      c = Order(Own.number, Key.number);
      break;
    case evInteger:
      c = Order(Own.integer, Key.integer);
      break;
    default:
      c = Order(Own.boolean, Key.boolean);
      break;
  }
  return Field.Desc() ? -c : c;
}

// Orders the records as one stable sort on all the keys would: record numbers are sorted by
// comparing two records' keys at a time (copied out, since a store may hand out one record
// buffer for every record), and the records are then moved into that order by exchanges.
void TxqSortList::Sort() {
  const int32_t count = GetRecordCount();
  if (fields_.Count() == 0 || count < 2) return;
  const auto size = static_cast<size_t>(recordSize_);
  std::vector<uint8_t> left(size);
  const auto read = [&](int32_t N, uint8_t* Into) {
    SetRecNo(N);
    std::memcpy(Into, GetRecordBuffer(), size);
  };
  const std::vector<TRecordKey> keys = Keys();
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t n = 1; n <= count; ++n) order[static_cast<size_t>(n - 1)] = n;
  std::stable_sort(order.begin(), order.end(), [&](int32_t A, int32_t B) {
    // A is copied out before B is loaded, because loading B may overwrite the buffer that A was
    // read into.
    read(A, left.data());
    SetRecNo(B);
    return key_order::Before(keys, 0, left.data(), GetRecordBuffer());
  });
  // at[p] is the record now at position p, place[r] the position of record r.
  std::vector<int32_t> at(static_cast<size_t>(count) + 1);
  std::vector<int32_t> place(static_cast<size_t>(count) + 1);
  for (int32_t n = 1; n <= count; ++n)
    at[static_cast<size_t>(n)] = place[static_cast<size_t>(n)] = n;
  // Fills the positions from the front, so a position once passed is not disturbed again. With
  // order 3, 1, 2: position 1 exchanges with 3, leaving 3, 2, 1; position 2 wants record 1, now at
  // 3, and exchanges with it, leaving 3, 1, 2; position 3 is already right.
  for (int32_t p = 1; p <= count; ++p) {
    const int32_t wanted = order[static_cast<size_t>(p - 1)];
    const int32_t from = place[static_cast<size_t>(wanted)];
    if (from == p) continue;
    Exchange(p, from);
    // Read before at[p] is overwritten: the record pushed out of p now stands where the wanted one
    // was, and a later step must find it there.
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
bool TxqSortList::KeyInFieldType(const Variant& Key, KeyValue& Value) {
  if (fields_.Count() == 0) return false;
  const TVarType type = Key.VarType();
  // All of these types fit a signed 32-bit integer, so AsInteger loses nothing. Wider integers are
  // not listed and go to the variant comparison.
  const bool integral = type == varSmallint || type == varInteger || type == varShortInt ||
                        type == varByte || type == varWord;
  switch (fields_.Items(0)->DataType()) {
    case evString:
      if (Key.IsNull()) return true;
      if (type != varString) return false;
      Value.text = Key.AsString();
      return true;
    case evFloat:
      if (Key.IsNull()) return true;
      if (!integral && type != varDouble && type != varSingle) return false;
      Value.number = Key.AsDouble();
      return true;
    case evInteger:
      if (Key.IsNull()) return true;
      // A key such as 2.5 must not be cut to an integer, or it would seem equal to a record
      // holding 2; returning false leaves it to Compare.
      if (!integral) return false;
      Value.integer = Key.AsInteger();
      return true;
    // Boolean fields have no shortcut; Compare handles them, Null keys included.
    default:
      return false;
  }
}

// `n` is a record: Find and Filter search within 1..count.
int TxqSortList::CompareWith(int32_t N, const Variant& Key, const KeyValue* Value) {
  if (Value == nullptr) return Compare(N, Key);
  SetCurrent(N);
  return CompareKey(*fields_.Items(0), *Value);
}

// Compares with the first field only and makes record N current. A record has no null flag, so a
// Null key is replaced by the type's empty value: false, the empty text or 0.
int TxqSortList::Compare(int32_t N, const Variant& Key) {
  SetRecNo(N);
  TSrtField& field = *fields_.Items(0);
  int c = 0;
  if (field.DataType() == evBoolean) {
    c = Order(field.GetAsBoolean(), !Key.IsNull() && Key.AsBoolean());
  } else {
    Variant own;
    Variant other = Key;
    switch (field.DataType()) {
      case evString:
        own = Variant(field.GetAsString());
        if (Key.IsNull()) other = Variant(std::string());
        break;
      case evFloat:
        own = Variant(field.GetAsFloat());
        if (Key.IsNull()) other = Variant(0.0);
        break;
      default:
        own = Variant(field.GetAsInteger());
        if (Key.IsNull()) other = Variant(int32_t{0});
        break;
    }
    const TVariantRelationship relation = VarCompareValue(own, other);
    // Any relation other than less or equal counts as greater, which sends the search towards the
    // lower records.
    c = relation == vrLessThan ? -1 : (relation == vrEqual ? 0 : 1);
  }
  return field.Desc() ? -c : c;
}

// Position is the first record not before the key in the list's order, whether or not one matches:
// the place where the key would be inserted, count + 1 when all records come before it, and 1 in
// an empty list.
bool TxqSortList::Find(const Variant& Key, int32_t& Position) {
  KeyValue value;
  return FindFrom(Key, KeyInFieldType(Key, value) ? &value : nullptr, Position);
}

namespace {

// Binary search over records held in place, `compare(record)` giving the record's order against
// the key: whether one equals it, in `position` the first not below it, and in `probed` the last
// record compared.
template <typename Compare>
bool SearchInPlace(const TxqSortList::TInPlace& Records, int32_t Count, Compare Order,
                   int32_t& Position, int32_t& Probed) {
  int32_t low = 1;
  int32_t high = Count;
  bool found = false;
  while (low <= high) {
    // Written this way because low + high could overflow for large counts.
    const int32_t middle = low + (high - low) / 2;
    const int c = Order(Records.At(middle));
    Probed = middle;
    if (c < 0) {
      low = middle + 1;
    } else {
      // An equal record does not end the search, since an earlier one may be equal too. With keys
      // 10, 20, 20, 30 and 20 wanted, record 2 matches, then record 1 is too low, and the search
      // ends at position 2. The last record probed is 1, so the current record need not be the
      // match; callers must use Position.
      high = middle - 1;
      if (c == 0) found = true;
    }
  }
  Position = low;
  return found;
}

}  // namespace

bool TxqSortList::FindFrom(const Variant& Key, const KeyValue* Fast, int32_t& Position) {
  int32_t low = 1;
  int32_t high = GetRecordCount();
  TInPlace records;
  // An empty list takes the loop below, so at least one record is probed here and SetCurrent gets
  // a real record number.
  if (Fast != nullptr && low <= high && InPlace(records)) {
    // Compare the bytes of the records where they lie, without making each probe the current
    // record; the last one probed is left current, as the search below leaves it.
    const TSrtField& field = *fields_.Items(0);
    const uint32_t offset = field.BufferOffset();
    // In a descending list larger values come first; turning the sign keeps -1 meaning that the
    // record stands before the key in the list's order.
    const int sign = field.Desc() ? -1 : 1;
    int32_t probed = 0;
    bool found = false;
    // The type is chosen once, outside the search, rather than again for each record probed.
    switch (field.DataType()) {
      case evInteger: {
        const int32_t wanted = Fast->integer;
        found = SearchInPlace(
            records, high,
            [&](const uint8_t* Record) {
              return sign * Order(LoadLE<int32_t>(Record + offset), wanted);
            },
            Position, probed);
        break;
      }
      case evFloat: {
        const double wanted = Fast->number;
        found = SearchInPlace(
            records, high,
            [&](const uint8_t* Record) {
              return sign * Order(LoadLE<double>(Record + offset), wanted);
            },
            Position, probed);
        break;
      }
      default:
        // CompareBytes already reverses its result for a descending field, so the sign must not be
        // applied a second time.
        found = SearchInPlace(
            records, high,
            [&](const uint8_t* Record) { return CompareBytes(field, Record, *Fast); }, Position,
            probed);
        break;
    }
    SetCurrent(probed);
    return found;
  }
  bool found = false;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int c = CompareWith(middle, Key, Fast);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) found = true;
    }
  }
  Position = low;
  return found;
}

// Keeps record numbers, not records, so the list has to be filtered again after a Sort or
// Exchange. Without a match it stays empty.
void TxqSortList::Filter(const Variant& Key) {
  filterList_.clear();
  int32_t position = 0;
  KeyValue value;
  const KeyValue* fast = KeyInFieldType(Key, value) ? &value : nullptr;
  if (FindFrom(Key, fast, position)) {
    const int32_t count = GetRecordCount();
    TInPlace records;
    if (fast != nullptr && InPlace(records)) {
      const TSrtField& field = *fields_.Items(0);
      int32_t n = position;
      // Sorting has put the equal keys next to each other, so the first record that differs ends
      // the run.
      for (; n <= count && CompareBytes(field, records.At(n), *fast) == 0; ++n) {
        filterList_.push_back(n);
      }
      // After a run that reaches the end of the list n is count + 1, which is no record.
      SetCurrent(std::min(n, count));
    } else {
      for (int32_t n = position; n <= count && CompareWith(n, Key, fast) == 0; ++n) {
        filterList_.push_back(n);
      }
    }
  }
  // Stands before the first match, so FilterNext called right after Filter also arrives at the
  // first match.
  filterIndex_ = -1;
}

// Without matches both end flags are set and the current record stays where it was.
void TxqSortList::FilterFirst() {
  if (filterList_.empty()) {
    filterBof_ = filterEof_ = true;
    return;
  }
  filterIndex_ = 0;
  filterBof_ = filterEof_ = false;
  SetRecNo(filterList_[0]);
}

void TxqSortList::FilterNext() {
  if (filterList_.empty()) {
    filterBof_ = filterEof_ = true;
    return;
  }
  if (filterIndex_ < static_cast<int32_t>(filterList_.size()) - 1) {
    ++filterIndex_;
    filterBof_ = filterEof_ = false;
  } else {
    // Stepping past the last match stays on it and sets the end flag. With matches 4 and 5,
    // FilterFirst gives 4, FilterNext gives 5, and one more FilterNext gives 5 again with
    // filterEof_ set, so a loop must test the flag after each step.
    filterIndex_ = static_cast<int32_t>(filterList_.size()) - 1;
    filterEof_ = true;
  }
  SetRecNo(filterList_[static_cast<size_t>(filterIndex_)]);
}

// ---- memory store

void TMemSortList::Sort() {
  if (Fields().Count() == 0 || places_ < 2) return;
  const uint8_t* store = store_.data();
  const auto size = static_cast<size_t>(RecordSize());
  const auto count = static_cast<uint32_t>(places_);
  const auto record_at = [&](uint32_t Rank) {
    // Ranks count from 0 and record numbers from 1.
    return store + PlaceOf(static_cast<int32_t>(Rank + 1)) * size;
  };
  // The record bytes are only read here and stay in place; what changes is the order of places in
  // slots_. The current record number is not adjusted and may name another record afterwards.
  OrderSlotsByKeys(Keys(), count, record_at, inOrder_, slots_);
}

// The pointer goes straight into store_, so it must not be kept across Insert, which may move the
// whole block.
uint8_t* TMemSortList::GetRecordBuffer() {
  const int32_t n = GetRecNo();
  if (n < 1 || n > GetRecordCount()) return nullptr;
  return store_.data() + PlaceOf(n) * static_cast<size_t>(RecordSize());
}

bool TMemSortList::InPlace(TInPlace& Records) const {
  Records.base = store_.data();
  // A null slots pointer means that record n is at place n - 1, since slots_ is empty while the
  // records are in order. The view holds raw pointers and must be taken anew after an Insert,
  // Sort, Exchange or Clear.
  Records.slots = inOrder_ ? nullptr : slots_.data();
  Records.size = static_cast<size_t>(RecordSize());
  return true;
}

void TMemSortList::ListPlaces() {
  // Writes out the order that was implied so far, once; from then on slots_ is the only source of
  // a record's place.
  if (!inOrder_) return;
  slots_.resize(places_);
  for (size_t place = 0; place < places_; ++place) slots_[place] = static_cast<uint32_t>(place);
  inOrder_ = false;
}

void TMemSortList::SetSourceRecno(int32_t Value) {
  if (uint8_t* record = GetRecordBuffer()) StoreLE<int32_t>(record, Value);
}

int32_t TMemSortList::GetSourceRecno() {
  const uint8_t* record = GetRecordBuffer();
  // 0 stands for no current record, and is also what a freshly inserted record holds.
  return record ? LoadLE<int32_t>(record) : 0;
}

void TMemSortList::Insert() {
  // The added bytes are zero, so until they are written the fields read as empty text, 0 or false.
  store_.resize(store_.size() + static_cast<size_t>(RecordSize()), 0);
  // The new record lies at the end of the store, whatever order the others are in, so its place is
  // the count before it was added.
  if (!inOrder_) slots_.push_back(static_cast<uint32_t>(places_));
  ++places_;
  SetCurrent(GetRecordCount());
}

// Count is the total number of records expected, not an addition. The fields must be added first,
// since the record size enters the calculation.
void TMemSortList::Reserve(int32_t Count) {
  if (Count <= 0) return;
  store_.reserve(static_cast<size_t>(Count) * static_cast<size_t>(RecordSize()));
  if (!inOrder_) slots_.reserve(static_cast<size_t>(Count));
}

void TMemSortList::Exchange(int32_t A, int32_t B) {
  CheckRecNo(A);
  CheckRecNo(B);
  // While the records are in order slots_ is empty, so the places have to be listed before two of
  // them can be swapped. The record bytes do not move.
  ListPlaces();
  std::swap(slots_[static_cast<size_t>(A - 1)], slots_[static_cast<size_t>(B - 1)]);
}

void TMemSortList::Clear() {
  TxqSortList::Clear();
  store_.clear();
  places_ = 0;
  // Goes together with emptying slots_: an empty slots_ is valid only while the records count as
  // being in order.
  inOrder_ = true;
  slots_.clear();
}

// ---- file store

TFileSortList::TFileSortList(bool UsingBookmarks, int32_t MapSize)
    : TxqSortList(UsingBookmarks), fileName_(GetTemporaryFileName("~xq")) {
  try {
    // When a constructor throws, its destructor does not run, so the temporary file has to be
    // removed in the handler.
    file_ = std::make_unique<TMemMapFile>(fileName_, true, MapSize, kMemMapCreate);
  } catch (...) {
    ::unlink(fileName_.c_str());
    throw;
  }
}

TFileSortList::~TFileSortList() {
  // Closes the mapped file before its name is removed; left to the member's own destruction, that
  // would happen after the unlink.
  file_.reset();
  ::unlink(fileName_.c_str());
}

// Reads the record into the one row buffer on each call, so the next call overwrites what an
// earlier pointer showed, and changes stay in the buffer until RecordChanged writes them.
uint8_t* TFileSortList::GetRecordBuffer() {
  const int32_t n = GetRecNo();
  if (n < 1 || n > GetRecordCount()) return nullptr;
  buffer_.resize(static_cast<size_t>(RecordSize()));
  file_->Seek(positions_[static_cast<size_t>(n - 1)]);
  file_->Read(buffer_.data(), RecordSize());
  return buffer_.data();
}

// Relies on buffer_ holding the current record, which is so when WriteField calls it right after
// GetRecordBuffer. It does not check the record number itself.
void TFileSortList::RecordChanged() {
  file_->Seek(positions_[static_cast<size_t>(GetRecNo() - 1)]);
  file_->Write(buffer_.data(), RecordSize());
}

void TFileSortList::SetSourceRecno(int32_t Value) {
  const int32_t n = GetRecNo();
  if (n < 1 || n > GetRecordCount()) return;
  uint8_t bytes[4];
  StoreLE<int32_t>(bytes, Value);
  // Only the first 4 bytes of the record are written, so it need not be read first. buffer_ may
  // keep the old number, but GetRecordBuffer reloads it before each use.
  file_->Seek(positions_[static_cast<size_t>(n - 1)]);
  file_->Write(bytes, 4);
}

int32_t TFileSortList::GetSourceRecno() {
  const uint8_t* record = GetRecordBuffer();
  return record ? LoadLE<int32_t>(record) : 0;
}

void TFileSortList::Insert() {
  buffer_.assign(static_cast<size_t>(RecordSize()), 0);
  // The record is written at the file's current end, and positions_ remembers where, so the order
  // of the records is independent of their order in the file.
  const int32_t position = file_->VirtualSize();
  file_->Seek(position);
  file_->Write(buffer_.data(), RecordSize());
  positions_.push_back(position);
  SetCurrent(GetRecordCount());
}

void TFileSortList::Exchange(int32_t A, int32_t B) {
  CheckRecNo(A);
  CheckRecNo(B);
  // Only the remembered positions change places; no record is read or rewritten, which keeps the
  // exchanges of the base's Sort cheap.
  std::swap(positions_[static_cast<size_t>(A - 1)], positions_[static_cast<size_t>(B - 1)]);
}

void TFileSortList::Clear() {
  TxqSortList::Clear();
  positions_.clear();
  file_->Seek(0);
}

}  // namespace sqlquery
