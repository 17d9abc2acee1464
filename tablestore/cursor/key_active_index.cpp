// The active index description and the building of keys.
#include "tablestore/cursor/key_active_index.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/index_keys.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

TCharOrder TActiveIndex::IdentityOrder() {
  TCharOrder order{};
  std::iota(order.begin(), order.end(), 0);
  return order;
}

// The locale and its character order are left alone, so they outlast a change of index.
void TActiveIndex::Clear() {
  number_ = kNoActiveIndex;
  name_.clear();
  keySize_ = 0;
  fieldCount_ = 0;
  // Only the entries a Load wrote can differ from the default: a cursor switches between its
  // indexes at every record it changes, and the 128 entries would be most of the switch.
  std::fill_n(fields_.begin(), touchedFields_, TKeyField());
  touchedFields_ = 0;
  fieldsEnd_ = 0;
  descending_ = false;
  unique_ = false;
  caseInsensitive_ = false;
  compression_ = 0;
  fullText_ = false;
  UpdatePlainBytes();
}

void TActiveIndex::Load(uint8_t Number, const IndexDescriptor& Descriptor,
                        const TFieldLookup& Fields) {
  Clear();
  number_ = Number;
  name_ = Descriptor.Name();
  keySize_ = std::min<int32_t>(Descriptor.KeySize(), kKeyBufferSize);
  descending_ = Descriptor.Descending();
  unique_ = Descriptor.Unique();
  caseInsensitive_ = Descriptor.CaseInsensitive();
  compression_ = Descriptor.Compression();
  fullText_ = Descriptor.NoCounts() && keySize_ == kTextIndexKeySize;
  const int32_t count = std::min<int32_t>(Descriptor.FieldCount(), IndexDescriptor::kMaxFields);
  for (int32_t i = 0; i < count; ++i) {
    TKeyField& field = fields_[static_cast<size_t>(fieldCount_)];
    // Raised before the lookup, since a field that is not found has its Number written without
    // being counted. If the third is missing, touchedFields_ is 3 and fieldCount_ 2, and Clear
    // still resets all three.
    touchedFields_ = std::max(touchedFields_, fieldCount_ + 1);
    field.Number = Descriptor.FieldNumber(i);
    field.Def = field.Number != 0 && Fields ? Fields(field.Number) : nullptr;
    if (field.Def == nullptr) break;
    field.Descending = Descriptor.FieldDescending(i);
    field.String =
        field.Def->FieldType() == kFieldTypeString && field.Def->SubType() != kSubTypeWideString;
    ++fieldCount_;
  }
  ComputeLayout();
}

// Places the parts one after another, each a presence byte and the encoded value, up to the first
// that does not fit whole. With keySize_ 20, spans of 5 and 11 get offsets 0 and 5; another 5
// would end at 21, so it is dropped with all after it, and fieldsEnd_ is 16.
void TActiveIndex::ComputeLayout() {
  int32_t offset = 0;
  int32_t kept = 0;
  // The full-text key has a fixed layout of its own; its descriptor's fields name the text
  // fields, not key parts.
  if (!fullText_) {
    for (; kept < fieldCount_; ++kept) {
      TKeyField& field = fields_[static_cast<size_t>(kept)];
      const int32_t span = 1 + FieldKeySize(*field.Def);
      if (offset + span > keySize_) break;
      field.Offset = offset;
      field.Span = span;
      offset += span;
    }
  }
  // For a full-text index kept is 0, so every entry goes back to its default while fieldCount_
  // keeps its count. Code that follows Def must test fullText_ first, as BuildKey does.
  for (int32_t i = kept; i < fieldCount_; ++i) fields_[static_cast<size_t>(i)] = TKeyField();
  fieldCount_ = fullText_ ? fieldCount_ : kept;
  fieldsEnd_ = fullText_ ? kTextKeyRecordIdOffset : offset;
  UpdatePlainBytes();
}

// The result rests on the fields, fullText_ and localeId_, so it has to be worked out again after
// a change to one of them.
void TActiveIndex::UpdatePlainBytes() {
  plainBytes_ = !fullText_;
  for (int32_t i = 0; i < fieldCount_ && plainBytes_; ++i) {
    const TKeyField& field = fields_[static_cast<size_t>(i)];
    plainBytes_ = !field.Descending && !(field.String && localeId_ != 0);
  }
}

void TActiveIndex::SetLocale(uint32_t LocaleId, const TCharOrder& Order) {
  localeId_ = LocaleId;
  order_ = Order;
  UpdatePlainBytes();
  // rank_ is the inverse of order_: if order_[65] is 97, rank_[97] becomes 65.
  for (int32_t i = 0; i < 256; ++i) rank_[order_[static_cast<size_t>(i)]] = static_cast<uint8_t>(i);
}

void TActiveIndex::BuildKey(const uint8_t* Record, int32_t RecordSize, uint8_t* Key) const {
  std::memset(Key, 0, static_cast<size_t>(keySize_));
  if (fullText_) return;
  for (int32_t i = 0; i < fieldCount_; ++i) {
    const TKeyField& field = fields_[static_cast<size_t>(i)];
    const FieldDescriptor& def = *field.Def;
    // The system fields have no presence byte and always a value.
    const bool system = field.Number < 0;
    const int32_t value = def.Offset() + (system ? 0 : 1);
    // The presence byte lies just before the value, so this check has to come before the flag is
    // read and covers both.
    if (value + def.DataSize() > RecordSize) {
      throw ERangeError("Key field " + def.Name() + " lies outside the record");
    }
    if (!system && Record[def.Offset()] == 0) continue;
    Key[field.Offset] = 1;
    EncodeKeyField(def, Record + value, Key + field.Offset, localeId_, caseInsensitive_);
  }
  // The RecordID fills the last bytes of the key, where the fields leave room for it, so that
  // records with equal fields get different keys. It is read from bytes 5 to 8 of the record.
  if (!unique_ && keySize_ >= fieldsEnd_ + kKeyRecordIdSize) {
    EncodeIntegerKey(ReadLE<int32_t>(Record + 5), Key + keySize_ - kKeyRecordIdSize);
  }
}

void TActiveIndex::BuildTextKey(int16_t FieldNumber, const std::string& Word, int32_t RecordId,
                                uint8_t* Key) const {
  std::memset(Key, 0, kTextIndexKeySize);
  Key[0] = 1;
  EncodeWordKey(static_cast<uint16_t>(FieldNumber), Key + 1);
  // The extra byte keeps the word zero-terminated for LocaleUpperCase even when it is cut to
  // kTextKeyWordSize bytes.
  char word[kTextKeyWordSize + 1] = {};
  std::memcpy(word, Word.data(), std::min<size_t>(Word.size(), kTextKeyWordSize));
  LocaleUpperCase(localeId_, word);
  std::memcpy(Key + kTextKeyWordOffset, word, kTextKeyWordSize);
  EncodeIntegerKey(RecordId, Key + kTextKeyRecordIdOffset);
}

// With spans of 5 and 11, one whole field and 3 characters give 5 + 3 + 1 = 9, the 1 being the
// next part's presence byte; 30 characters are cut to the 10 that part holds, giving 16.
int32_t TActiveIndex::SignificantLength(int32_t FieldCount, int32_t PartialLength) const {
  const int32_t count = std::clamp(FieldCount, 0, fieldCount_);
  int32_t length = 0;
  for (int32_t i = 0; i < count; ++i) length += fields_[static_cast<size_t>(i)].Span;
  // The characters given belong to the next field only, and never reach the RecordID part of
  // a non-unique key.
  if (PartialLength > 0 && fullText_) {
    // Capped before the 1 is added, so a huge PartialLength cannot overflow.
    length += std::min(PartialLength, keySize_) + 1;
  } else if (PartialLength > 0 && count < fieldCount_) {
    length += std::min(PartialLength, fields_[static_cast<size_t>(count)].Span - 1) + 1;
  }
  return std::min(length, fullText_ ? keySize_ : fieldsEnd_);
}

}  // namespace tablestore
