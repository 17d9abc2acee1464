// The 768-byte index descriptor: the one layout in which the table store describes an index, in
// the index file's descriptor area, in index creation and restructuring and on the wire.
//
// Like the field descriptor it is held as its bytes, each item read and written at its offset,
// little-endian. A descriptor read from a file or a frame is untrusted: the getters never read
// outside the 768 bytes, whatever a count or length byte says; the index file checks the values
// before it relies on them.
//
// A plain value; copy it freely. Not shared between threads unless read-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tablestore {

// Key compression modes of an index.
constexpr uint8_t kKeyCompressionNone = 0;
constexpr uint8_t kKeyCompressionLeading = 1;
constexpr uint8_t kKeyCompressionTrailing = 2;
constexpr uint8_t kKeyCompressionBoth = 3;

// Slots of the index file: the primary index, the last secondary one, the full-text index.
constexpr int32_t kPrimaryIndexSlot = 0;
constexpr int32_t kMaxSecondaryIndexes = 30;
constexpr int32_t kTextIndexSlot = 31;
// The full-text index's name, key size and compression.
inline const std::string kTextIndexName = "Sys Text";
constexpr uint16_t kTextIndexKeySize = 68;
// The key size of the default primary index: the RecordID's presence byte and 4 bytes.
constexpr uint16_t kDefaultPrimaryKeySize = 5;
// Bytes a non-unique key carries behind its fields: the RecordID.
constexpr uint16_t kKeyRecordIdSize = 4;

class IndexDescriptor {
 public:
  static constexpr size_t kSize = 768;
  static constexpr size_t kMaxNameLength = 60;
  static constexpr int32_t kMaxFields = 128;

  // Every byte zero.
  IndexDescriptor() = default;

  // The descriptor in the first 768 of the given bytes. Raises ERangeError when fewer are given.
  static IndexDescriptor FromBytes(std::span<const uint8_t> Bytes);
  // The primary index of a table without a primary key: empty name, unique, one key field
  // RecordID, key size 5, no compression, every other byte 0.
  static IndexDescriptor DefaultPrimary();
  // The full-text slot as a table defines it by default: "Sys Text", 68-byte keys, no fields,
  // not unique, duplicate and trailing bytes compressed, no subtree counts.
  static IndexDescriptor DefaultText();

  std::span<uint8_t, kSize> Bytes() { return bytes_; }
  std::span<const uint8_t, kSize> Bytes() const { return bytes_; }

  // At most 60 characters are kept, and read whatever the length byte says.
  std::string Name() const;
  void SetName(const std::string& Value);
  // The stored length byte itself, which a damaged descriptor may have above 60.
  uint8_t StoredNameLength() const { return bytes_[0]; }
  // Computed by the cursor layer: per key field its key size + 1, plus 4 when not unique.
  uint16_t KeySize() const;
  void SetKeySize(uint16_t Value);
  bool Descending() const { return bytes_[126] != 0; }
  void SetDescending(bool Value) { bytes_[126] = Value ? 1 : 0; }
  bool CaseInsensitive() const { return bytes_[127] != 0; }
  void SetCaseInsensitive(bool Value) { bytes_[127] = Value ? 1 : 0; }
  bool Unique() const { return bytes_[128] != 0; }
  void SetUnique(bool Value) { bytes_[128] = Value ? 1 : 0; }
  uint8_t Compression() const { return bytes_[129]; }
  void SetCompression(uint8_t Value) { bytes_[129] = Value; }
  // The stored count, which a damaged descriptor may have above 128.
  uint8_t FieldCount() const { return bytes_[130]; }
  void SetFieldCount(uint8_t Value) { bytes_[130] = Value; }
  // Position 0 to 127; other positions are a programming error (ERangeError).
  bool FieldDescending(int32_t Position) const;
  void SetFieldDescending(int32_t Position, bool Value);
  // -1 RecordID, -2 RecordHash, else the data file's field number; 0 ends the list.
  int16_t FieldNumber(int32_t Position) const;
  void SetFieldNumber(int32_t Position, int16_t Value);
  // Set on the full-text index: its node pages keep no subtree counts.
  bool NoCounts() const { return bytes_[515] != 0; }
  void SetNoCounts(bool Value) { bytes_[515] = Value ? 1 : 0; }
  // Clears the engine's working flags (bytes 516 and 518 to 767).
  void ClearWorkingFlags();

  bool operator==(const IndexDescriptor&) const = default;

 private:
  static size_t CheckedPosition(int32_t Position);

  std::array<uint8_t, kSize> bytes_{};
};

}  // namespace tablestore
