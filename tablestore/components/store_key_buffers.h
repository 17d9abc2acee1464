// What a table-store dataset keeps beside its cursor: the layout of its record buffers, the
// active index's field information, and the six key buffers of key searches and ranges.
//
// A record buffer holds the cursor's record image, then the calculated fields (a has-value byte
// before each value), then 8 bytes of record information (int32 record number, the bookmark
// flag byte at +4), then the cursor's bookmark. A key buffer holds a modified byte at 0, an
// int32 count of the key fields given at 4 and a record image holding the key values at 8.
//
// Plain values owned by their dataset; not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tablestore/storage/index_descriptor.h"

namespace tablestore {

struct TStoreRecordLayout {
  int32_t RecordSize = 0;
  int32_t CalcFieldsSize = 0;
  int32_t BookmarkSize = 0;

  int32_t RecordInfoOffset() const { return RecordSize + CalcFieldsSize; }
  int32_t BookmarkOffset() const { return RecordInfoOffset() + 8; }
  int32_t BufferSize() const { return BookmarkOffset() + BookmarkSize; }
};

// The active index as the dataset sees it: its fields in key order (-1 RecordID, -2
// RecordHash), whether it ignores case, and its key size.
struct TStoreIndexInfo {
  int32_t KeyFieldCount = 0;
  std::array<int16_t, IndexDescriptor::kMaxFields> FieldNumbers{};
  bool CaseInsensitive = false;
  uint16_t KeySize = 0;

  // From the index's descriptor; a count above 128 counts as 128.
  static TStoreIndexInfo FromDescriptor(const IndexDescriptor& Descriptor);
  // Whether the field is one of the index's fields.
  bool IsIndexField(int32_t FieldNumber) const;
};

// The kinds of key buffer.
enum TStoreKeyIndex : uint8_t {
  kiLookup,
  kiRangeStart,
  kiRangeEnd,
  kiCurRangeStart,
  kiCurRangeEnd,
  kiSave,
};
constexpr int32_t kStoreKeyBufferCount = 6;

class TStoreKeyBuffers {
 public:
  // Six zeroed buffers of RecordSize + 8 bytes each.
  void Allocate(int32_t RecordSize);
  void Free();
  bool Allocated() const { return !buffers_[0].empty(); }
  int32_t BufferSize() const { return static_cast<int32_t>(buffers_[0].size()); }

  uint8_t* Buffer(TStoreKeyIndex Kind) { return buffers_[Kind].data(); }
  uint8_t* RecordImage(TStoreKeyIndex Kind) { return buffers_[Kind].data() + 8; }
  bool Modified(TStoreKeyIndex Kind) const { return buffers_[Kind][0] != 0; }
  void SetModified(TStoreKeyIndex Kind, bool Value) { buffers_[Kind][0] = Value ? 1 : 0; }
  int32_t FieldCount(TStoreKeyIndex Kind) const;
  void SetFieldCount(TStoreKeyIndex Kind, int32_t Value);
  // Zeroes the whole buffer.
  void Clear(TStoreKeyIndex Kind);
  void Copy(TStoreKeyIndex From, TStoreKeyIndex To) { buffers_[To] = buffers_[From]; }
  // Byte-wise equality of two buffers, all of their bytes.
  bool Equal(TStoreKeyIndex A, TStoreKeyIndex B) const { return buffers_[A] == buffers_[B]; }

 private:
  std::array<std::vector<uint8_t>, kStoreKeyBufferCount> buffers_;
};

}  // namespace tablestore
