/*
 * Holds an index descriptor as its raw 768 bytes and moves each multi-byte item through
 * little-endian reads and writes at a fixed offset, so neither struct padding nor host byte order
 * affects the stored form. The factories start from all zeros and set just the items that differ.
 */
#include "tablestore/storage/index_descriptor.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/table_file_headers.h"

namespace tablestore {

namespace {

constexpr size_t kKeySizeOffset = 61;
constexpr size_t kFieldFlagsOffset = 131;
// One flag byte per position fills bytes 131 to 258 and one 16-bit number per position fills 259
// to 514, so the two lists end right before the no-counts byte 515.
constexpr size_t kFieldNumbersOffset = 259;
constexpr size_t kFirstWorkingFlag = 516;
constexpr size_t kKeptWorkingByte = 517;

}  // namespace

IndexDescriptor IndexDescriptor::FromBytes(std::span<const uint8_t> Bytes) {
  if (Bytes.size() < kSize) throw ERangeError("Index descriptor too short");
  IndexDescriptor result;
  std::memcpy(result.bytes_.data(), Bytes.data(), kSize);
  return result;
}

IndexDescriptor IndexDescriptor::DefaultPrimary() {
  IndexDescriptor result;
  result.SetUnique(true);
  result.SetFieldCount(1);
  result.SetFieldNumber(0, kRecordIdFieldNumber);
  result.SetKeySize(kDefaultPrimaryKeySize);
  return result;
}

IndexDescriptor IndexDescriptor::DefaultText() {
  IndexDescriptor result;
  result.SetName(kTextIndexName);
  result.SetKeySize(kTextIndexKeySize);
  result.SetCompression(kKeyCompressionBoth);
  result.SetNoCounts(true);
  return result;
}

std::string IndexDescriptor::Name() const {
  return ReadTextItem(bytes_.data(), kMaxNameLength);
}

void IndexDescriptor::SetName(const std::string& Value) {
  WriteTextItem(bytes_.data(), kMaxNameLength, Value);
}

uint16_t IndexDescriptor::KeySize() const {
  return ReadLE<uint16_t>(bytes_.data() + kKeySizeOffset);
}

void IndexDescriptor::SetKeySize(uint16_t Value) {
  WriteLE<uint16_t>(bytes_.data() + kKeySizeOffset, Value);
}

size_t IndexDescriptor::CheckedPosition(int32_t Position) {
  // Guards both lists: position 128 would turn the flag offset 131 + 128 into 259, the first byte
  // of the field numbers.
  if (Position < 0 || Position >= kMaxFields)
    throw ERangeError("Index field position out of range");
  return static_cast<size_t>(Position);
}

bool IndexDescriptor::FieldDescending(int32_t Position) const {
  return bytes_[kFieldFlagsOffset + CheckedPosition(Position)] != 0;
}

void IndexDescriptor::SetFieldDescending(int32_t Position, bool Value) {
  bytes_[kFieldFlagsOffset + CheckedPosition(Position)] = Value ? 1 : 0;
}

int16_t IndexDescriptor::FieldNumber(int32_t Position) const {
  return ReadLE<int16_t>(bytes_.data() + kFieldNumbersOffset + 2 * CheckedPosition(Position));
}

void IndexDescriptor::SetFieldNumber(int32_t Position, int16_t Value) {
  WriteLE<int16_t>(bytes_.data() + kFieldNumbersOffset + 2 * CheckedPosition(Position), Value);
}

void IndexDescriptor::ClearWorkingFlags() {
  // Byte 517 lies between the two cleared ranges and keeps its value; a single fill from 516 on
  // would lose it.
  bytes_[kFirstWorkingFlag] = 0;
  std::fill(bytes_.begin() + kKeptWorkingByte + 1, bytes_.end(), 0);
}

}  // namespace tablestore
