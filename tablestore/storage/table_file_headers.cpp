/*
 * Reads and writes header items at fixed offsets in one byte array, which is the only state. Text
 * items go through two helpers that limit the length, and digests are copied as raw bytes. Index
 * slots are reached through SlotOffset, which checks the number before it forms an offset.
 */
#include "tablestore/storage/table_file_headers.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

// The 8-byte time at 63 ends where the description's length byte starts at 71; the 100 characters
// after that end just before the encrypted byte at 172.
constexpr size_t kHeaderDescriptionOffset = 71;
constexpr size_t kLastUpdatedOffset = 63;
constexpr size_t kRootPagesOffset = 34;
constexpr size_t kAuxPagesOffset = 162;

}  // namespace

std::string ReadTextItem(const uint8_t* Item, size_t Capacity) {
  // A length byte of 200 with a capacity of 100 yields 100 characters.
  const size_t length = std::min<size_t>(Item[0], Capacity);
  return std::string(reinterpret_cast<const char*>(Item + 1), length);
}

void WriteTextItem(uint8_t* Item, size_t Capacity, const std::string& Value) {
  const size_t length = std::min(Value.size(), Capacity);
  Item[0] = static_cast<uint8_t>(length);
  // Clears what a longer earlier text left behind, since headers are compared byte for byte.
  std::memset(Item + 1, 0, Capacity);
  std::memcpy(Item + 1, Value.data(), length);
}

int32_t IncrementCounter(int32_t Value) {
  // Unsigned addition wraps, where signed overflow would be undefined: 2147483647 gives
  // -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(Value) + 1u);
}

void TableFileHeader::StartNew(const TMD5Digest& Signature) {
  Clear();
  SetVersion(kTableFileVersion);
  SetSignature(Signature);
  SetNextUnit(1);
}

void TableFileHeader::StartEmpty() {
  SetVersion(kTableFileVersion);
  SetNextUnit(1);
  SetFreeHead(0);
}

TMD5Digest TableFileHeader::DigestAt(size_t Offset) const {
  TMD5Digest digest{};
  std::memcpy(digest.data(), bytes_.data() + Offset, digest.size());
  return digest;
}

void TableFileHeader::SetDigestAt(size_t Offset, const TMD5Digest& Value) {
  std::memcpy(bytes_.data() + Offset, Value.data(), Value.size());
}

double DataFileHeader::LastUpdatedStored() const {
  return ReadLE<double>(bytes_.data() + kLastUpdatedOffset);
}

void DataFileHeader::SetLastUpdatedStored(double Value) {
  WriteLE<double>(bytes_.data() + kLastUpdatedOffset, Value);
}

std::string DataFileHeader::Description() const {
  return ReadTextItem(bytes_.data() + kHeaderDescriptionOffset, kMaxDescriptionLength);
}

void DataFileHeader::SetDescription(const std::string& Value) {
  WriteTextItem(bytes_.data() + kHeaderDescriptionOffset, kMaxDescriptionLength, Value);
}

size_t IndexFileHeader::SlotOffset(size_t Base, int32_t N) {
  // Root slot 31 starts at 34 + 124 = 158 and ends where the AuxPage slots begin at 162; a higher
  // number would reach into those, or from their end into the changed mark at 290.
  if (N < 0 || N >= kIndexSlots) throw ERangeError("Index slot out of range");
  return Base + 4 * static_cast<size_t>(N);
}

int32_t IndexFileHeader::RootPage(int32_t N) const {
  return Int32At(SlotOffset(kRootPagesOffset, N));
}

void IndexFileHeader::SetRootPage(int32_t N, int32_t Value) {
  SetInt32At(SlotOffset(kRootPagesOffset, N), Value);
}

int32_t IndexFileHeader::AuxPage(int32_t N) const {
  return Int32At(SlotOffset(kAuxPagesOffset, N));
}

void IndexFileHeader::SetAuxPage(int32_t N, int32_t Value) {
  SetInt32At(SlotOffset(kAuxPagesOffset, N), Value);
}

}  // namespace tablestore
