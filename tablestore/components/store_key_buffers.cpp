/*
 * Flattens an index descriptor into plain values and reads and writes the header inside each key
 * buffer. The count of given keys lives in the buffer's own bytes, not in a member, so Allocate
 * must run before a count is read or stored.
 */
#include "tablestore/components/store_key_buffers.h"

#include <algorithm>
#include <cstring>

namespace tablestore {

TStoreIndexInfo TStoreIndexInfo::FromDescriptor(const IndexDescriptor& Descriptor) {
  TStoreIndexInfo info;
  info.CaseInsensitive = Descriptor.CaseInsensitive();
  info.KeyFieldCount = std::min<int32_t>(Descriptor.FieldCount(), IndexDescriptor::kMaxFields);
  for (int32_t i = 0; i < info.KeyFieldCount; ++i) {
    info.FieldNumbers[static_cast<size_t>(i)] = Descriptor.FieldNumber(i);
  }
  info.KeySize = Descriptor.KeySize();
  return info;
}

bool TStoreIndexInfo::IsIndexField(int32_t FieldNumber) const {
  for (int32_t i = 0; i < KeyFieldCount; ++i) {
    if (FieldNumbers[static_cast<size_t>(i)] == FieldNumber) return true;
  }
  return false;
}

void TStoreKeyBuffers::Allocate(int32_t RecordSize) {
  // The 8 extra bytes are the header ahead of the record image: a 100-byte record gives 108-byte
  // buffers.
  for (auto& buffer : buffers_) buffer.assign(static_cast<size_t>(RecordSize) + 8, 0);
}

void TStoreKeyBuffers::Free() {
  for (auto& buffer : buffers_) {
    // Emptying is what turns Allocated false; the capacity is given back separately.
    buffer.clear();
    buffer.shrink_to_fit();
  }
}

int32_t TStoreKeyBuffers::FieldCount(TStoreKeyIndex Kind) const {
  int32_t value = 0;
  std::memcpy(&value, buffers_[Kind].data() + 4, 4);
  return value;
}

void TStoreKeyBuffers::SetFieldCount(TStoreKeyIndex Kind, int32_t Value) {
  std::memcpy(buffers_[Kind].data() + 4, &Value, 4);
}

void TStoreKeyBuffers::Clear(TStoreKeyIndex Kind) {
  std::fill(buffers_[Kind].begin(), buffers_[Kind].end(), 0);
}

}  // namespace tablestore
