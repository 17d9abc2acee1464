// Test support of index keys: values in their stored record form, records of a small table, and
// keys built from them under an index.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/bcd.h"
#include "tablestore/cursor/key_active_index.h"
#include "tablestore/cursor/tests/btree_test_support.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore::testing_support {

template <typename T>
Bytes Stored(T Value) {
  Bytes bytes(sizeof(T));
  WriteLE<T>(bytes.data(), Value);
  return bytes;
}

inline Bytes StoredText(const std::string& Text) {
  return Bytes(Text.begin(), Text.end());
}

inline Bytes StoredBcd(int64_t RawCurrency) {
  TBcd bcd;
  CurrencyToBcd(Currency::FromRaw(RawCurrency), bcd);
  const auto bytes = BcdToBytes(bcd);
  return Bytes(bytes.begin(), bytes.end());
}

// A table's fields laid out as a record, and the records of it.
class KeyTable {
 public:
  explicit KeyTable(std::vector<FieldDescriptor> Fields)
      : fields_(std::move(Fields)), recordSize_(LayOutFields(fields_)) {}

  const std::vector<FieldDescriptor>& Fields() const { return fields_; }
  int32_t RecordSize() const { return recordSize_; }

  TActiveIndex Index(const IndexDescriptor& Descriptor, uint8_t Number = 1) const {
    return LoadIndex(Number, Descriptor, fields_);
  }

  // A record with the values (nullopt: null) of the fields in order and the RecordID.
  Bytes Record(const std::vector<std::optional<Bytes>>& Values, int32_t RecordId = 1) const {
    Bytes record(static_cast<size_t>(recordSize_), 0);
    WriteLE<int32_t>(record.data() + 5, RecordId);
    for (size_t i = 0; i < Values.size() && i < fields_.size(); ++i) {
      if (!Values[i]) continue;
      const size_t offset = fields_[i].Offset();
      record[offset] = 1;
      std::memcpy(record.data() + offset + 1, Values[i]->data(),
                  std::min<size_t>(Values[i]->size(), fields_[i].DataSize()));
    }
    return record;
  }

  Bytes Key(const TActiveIndex& Index, const std::vector<std::optional<Bytes>>& Values,
            int32_t RecordId = 1) const {
    const Bytes record = Record(Values, RecordId);
    Bytes key(static_cast<size_t>(Index.KeySize()));
    Index.BuildKey(record.data(), recordSize_, key.data());
    return key;
  }

 private:
  std::vector<FieldDescriptor> fields_;
  int32_t recordSize_;
};

// A key buffer of the cursor's size holding Key.
inline Bytes Buffer(const Bytes& Key) {
  Bytes buffer(kKeyBufferSize, 0);
  std::memcpy(buffer.data(), Key.data(), Key.size());
  return buffer;
}

inline int Sign(int Value) {
  return (Value > 0) - (Value < 0);
}

}  // namespace tablestore::testing_support
