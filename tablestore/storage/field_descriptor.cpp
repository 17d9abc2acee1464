/*
 * Reads and writes the items of a field descriptor directly in its byte array, so there is no
 * separate parsed state to keep in step. Text accessors go through Text and SetText, number
 * accessors through Word and SetWord, each with the item's offset and, for texts, its capacity.
 * Setters touch only their own item and can be called in any order.
 */
#include "tablestore/storage/field_descriptor.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

// A text item takes its capacity plus one length byte, so the name fills 2 to 62 and the
// description starts at 63. Changing an offset or a capacity would shift or overlap its neighbours
// and misread descriptors already stored.
constexpr size_t kNameOffset = 2;
constexpr size_t kDescriptionOffset = 63;
constexpr size_t kSizeOffset = 166;
constexpr size_t kMinValueOffset = 176;
constexpr size_t kMaxValueOffset = 277;
constexpr size_t kDefaultValueOffset = 378;
constexpr size_t kOriginTextOffset = 486;
constexpr size_t kOriginFieldNumberOffset = 587;
constexpr size_t kOriginDatabaseOffset = 591;

}  // namespace

FieldDescriptor FieldDescriptor::FromBytes(std::span<const uint8_t> Bytes) {
  // Longer input is accepted and its tail ignored; the items' values are copied unchecked.
  if (Bytes.size() < kSize) throw ERangeError("Field descriptor too short");
  FieldDescriptor result;
  std::memcpy(result.bytes_.data(), Bytes.data(), kSize);
  return result;
}

void FieldDescriptor::SetWord(size_t Offset, uint16_t Value) {
  WriteLE<uint16_t>(bytes_.data() + Offset, Value);
}

std::string FieldDescriptor::Text(size_t Offset, size_t Capacity) const {
  // The length byte can claim up to 255: for a name (capacity 60) a stored 200 yields 60
  // characters, not bytes of the next item.
  const size_t length = std::min<size_t>(bytes_[Offset], Capacity);
  return std::string(reinterpret_cast<const char*>(bytes_.data() + Offset + 1), length);
}

void FieldDescriptor::SetText(size_t Offset, size_t Capacity, const std::string& Value) {
  // Longer values are cut silently, counted in bytes: a 70-byte name keeps its first 60.
  const size_t length = std::min(Value.size(), Capacity);
  bytes_[Offset] = static_cast<uint8_t>(length);
  // Clears what a longer earlier text left behind, since operator== compares every byte and would
  // otherwise tell equal texts apart.
  std::memset(bytes_.data() + Offset + 1, 0, Capacity);
  std::memcpy(bytes_.data() + Offset + 1, Value.data(), length);
}

void FieldDescriptor::SetFieldNumber(int16_t Value) {
  // The cast keeps the bit pattern: -1 is stored as FF FF, and FieldNumber casts it back to -1.
  SetWord(kFieldNumberOffset, static_cast<uint16_t>(Value));
}

std::string FieldDescriptor::Name() const {
  return Text(kNameOffset, kMaxNameLength);
}

void FieldDescriptor::SetName(const std::string& Value) {
  SetText(kNameOffset, kMaxNameLength, Value);
}

std::string FieldDescriptor::Description() const {
  return Text(kDescriptionOffset, kMaxDescriptionLength);
}

void FieldDescriptor::SetDescription(const std::string& Value) {
  SetText(kDescriptionOffset, kMaxDescriptionLength, Value);
}

uint16_t FieldDescriptor::Size() const {
  return Word(kSizeOffset);
}

void FieldDescriptor::SetSize(uint16_t Value) {
  SetWord(kSizeOffset, Value);
}

void FieldDescriptor::SetDataSize(uint16_t Value) {
  SetWord(kDataSizeOffset, Value);
}

void FieldDescriptor::SetOffset(uint16_t Value) {
  SetWord(kSlotOffset, Value);
}

std::string FieldDescriptor::MinValue() const {
  return Text(kMinValueOffset, kMaxValueTextLength);
}

void FieldDescriptor::SetMinValue(const std::string& Value) {
  SetText(kMinValueOffset, kMaxValueTextLength, Value);
}

std::string FieldDescriptor::MaxValue() const {
  return Text(kMaxValueOffset, kMaxValueTextLength);
}

void FieldDescriptor::SetMaxValue(const std::string& Value) {
  SetText(kMaxValueOffset, kMaxValueTextLength, Value);
}

std::string FieldDescriptor::DefaultValue() const {
  return Text(kDefaultValueOffset, kMaxValueTextLength);
}

void FieldDescriptor::SetDefaultValue(const std::string& Value) {
  SetText(kDefaultValueOffset, kMaxValueTextLength, Value);
}

std::string FieldDescriptor::OriginText() const {
  return Text(kOriginTextOffset, kMaxOriginLength);
}

void FieldDescriptor::SetOriginText(const std::string& Value) {
  SetText(kOriginTextOffset, kMaxOriginLength, Value);
}

int16_t FieldDescriptor::OriginFieldNumber() const {
  return static_cast<int16_t>(Word(kOriginFieldNumberOffset));
}

void FieldDescriptor::SetOriginFieldNumber(int16_t Value) {
  SetWord(kOriginFieldNumberOffset, static_cast<uint16_t>(Value));
}

std::string FieldDescriptor::OriginDatabase() const {
  return Text(kOriginDatabaseOffset, kMaxOriginLength);
}

void FieldDescriptor::SetOriginDatabase(const std::string& Value) {
  SetText(kOriginDatabaseOffset, kMaxOriginLength, Value);
}

}  // namespace tablestore
