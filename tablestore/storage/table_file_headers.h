// The 512-byte headers at the start of a table's data, index and BLOB files.
//
// Each header is held as its bytes, and every item is read and written at its offset,
// little-endian, so that what the files carry is exactly the layout and nothing else. The three
// share their first 34 bytes' meaning up to the next-unit number: change counter, version,
// signature digest, head of the file's free chain and the next unit number. A header read from
// disk or from a server's reply is untrusted: the getters never read outside the 512 bytes,
// whatever a length byte says, and the file classes check the values before they use them.
//
// Plain values; copy them freely. Not shared between threads unless read-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/md5.h"

namespace tablestore {

// The format version byte that the table files of this engine write.
constexpr uint8_t kTableFileVersion = 6;

// Limits and offsets of the data file: the field descriptors follow the header, the records
// follow the descriptors, and every record starts with a 25-byte record header.
constexpr int32_t kMaxTableFields = 1024;
constexpr int32_t kMaxBlobFields = 128;
constexpr int32_t kMaxRecordSize = 32768;
constexpr int32_t kRecordHeaderSize = 25;
// Offsets in the record header: the status byte (set: deleted), the record id, the record hash.
constexpr size_t kRecordStatusOffset = 0;
constexpr size_t kRecordIdOffset = 5;
constexpr size_t kRecordHashOffset = 9;
// The data header keeps its last write time as the days from 1 January of year 1, less one: the
// date-time value (days from 30 December 1899) less this.
constexpr double kLastUpdatedBias = 693594;
constexpr int64_t kFieldDescriptorsOffset = 512;

// A text item of a layout at Item: a length byte, then up to Capacity characters, zero-padded.
// Reading takes at most Capacity characters whatever the length byte says; writing keeps the
// first Capacity characters of the text.
std::string ReadTextItem(const uint8_t* Item, size_t Capacity);
void WriteTextItem(uint8_t* Item, size_t Capacity, const std::string& Value);

// Value + 1, the largest int32 followed by the smallest: the arithmetic of the change counters
// and unit numbers of the headers, which never traps.
int32_t IncrementCounter(int32_t Value);

// Sets one field of a cached unit's header (a page's or a block's); true when the value changed,
// which the caller marks as a modification of the unit.
template <typename THeader, typename TField, typename TValue>
bool SetUnitHeaderField(THeader& Header, TField THeader::*Field, TValue Value) {
  const auto value = static_cast<TField>(Value);
  if (Header.*Field == value) return false;
  Header.*Field = value;
  return true;
}

// The part every table file header has: the change counter, the version, the engine signature
// digest, the head of the file's free chain (deleted records, free pages or free blocks) and the
// next unit number (records, pages or blocks in the file + 1).
class TableFileHeader {
 public:
  static constexpr size_t kSize = 512;

  std::span<uint8_t, kSize> Bytes() { return bytes_; }
  std::span<const uint8_t, kSize> Bytes() const { return bytes_; }
  // Every byte zero.
  void Clear() { bytes_.fill(0); }

  int32_t ChangeCounter() const { return Int32At(0); }
  void SetChangeCounter(int32_t Value) { SetInt32At(0, Value); }
  uint8_t Version() const { return bytes_[8]; }
  void SetVersion(uint8_t Value) { bytes_[8] = Value; }
  TMD5Digest Signature() const { return DigestAt(9); }
  void SetSignature(const TMD5Digest& Value) { SetDigestAt(9, Value); }
  int32_t FreeHead() const { return Int32At(25); }
  void SetFreeHead(int32_t Value) { SetInt32At(25, Value); }
  int32_t NextUnit() const { return Int32At(29); }
  void SetNextUnit(int32_t Value) { SetInt32At(29, Value); }
  // The unit a new one goes to: the head of the free chain, or the next unit when it is empty.
  int32_t FreeOrNextUnit() const { return FreeHead() != 0 ? FreeHead() : NextUnit(); }
  // A new file's header: every byte zero but the version, the signature and next unit 1.
  void StartNew(const TMD5Digest& Signature);
  // An emptied file's: the version, no units and an empty free chain; the rest stays.
  void StartEmpty();

  bool operator==(const TableFileHeader&) const = default;

 protected:
  // Inline: the record and page paths read the unit counts several times per unit they add.
  int32_t Int32At(size_t Offset) const { return ReadLE<int32_t>(bytes_.data() + Offset); }
  void SetInt32At(size_t Offset, int32_t Value) { WriteLE<int32_t>(bytes_.data() + Offset, Value); }
  uint16_t Word(size_t Offset) const { return ReadLE<uint16_t>(bytes_.data() + Offset); }
  void SetWord(size_t Offset, uint16_t Value) { WriteLE<uint16_t>(bytes_.data() + Offset, Value); }
  TMD5Digest DigestAt(size_t Offset) const;
  void SetDigestAt(size_t Offset, const TMD5Digest& Value);

  std::array<uint8_t, kSize> bytes_{};
};

// The data file's header: the table-wide values. Never enciphered.
class DataFileHeader : public TableFileHeader {
 public:
  static constexpr size_t kMaxDescriptionLength = 100;

  // The deleted-record chain and the next record number are FreeHead and NextUnit.
  int32_t LastRecordID() const { return Int32At(33); }
  void SetLastRecordID(int32_t Value) { SetInt32At(33, Value); }
  int32_t LastAutoInc() const { return Int32At(37); }
  void SetLastAutoInc(int32_t Value) { SetInt32At(37, Value); }
  int32_t RecordCount() const { return Int32At(41); }
  void SetRecordCount(int32_t Value) { SetInt32At(41, Value); }
  uint16_t RecordSize() const { return Word(45); }
  void SetRecordSize(uint16_t Value) { SetWord(45, Value); }
  uint16_t FieldCount() const { return Word(47); }
  void SetFieldCount(uint16_t Value) { SetWord(47, Value); }
  uint16_t BlobFieldCount() const { return Word(49); }
  void SetBlobFieldCount(uint16_t Value) { SetWord(49, Value); }
  int32_t BlobBlockSize() const { return Int32At(51); }
  void SetBlobBlockSize(int32_t Value) { SetInt32At(51, Value); }
  int32_t BlobChangeCounter() const { return Int32At(55); }
  void SetBlobChangeCounter(int32_t Value) { SetInt32At(55, Value); }
  int32_t IndexPageSize() const { return Int32At(59); }
  void SetIndexPageSize(int32_t Value) { SetInt32At(59, Value); }
  // The stored form of the last write time: the date-time value less kLastUpdatedBias.
  double LastUpdatedStored() const;
  void SetLastUpdatedStored(double Value);
  // The last write time as a date-time value.
  double LastUpdated() const { return LastUpdatedStored() + kLastUpdatedBias; }
  void SetLastUpdated(double Value) { SetLastUpdatedStored(Value - kLastUpdatedBias); }
  // At most 100 characters are kept; reading never takes more.
  std::string Description() const;
  void SetDescription(const std::string& Value);
  bool Encrypted() const { return bytes_[172] == 1; }
  uint8_t EncryptedByte() const { return bytes_[172]; }
  void SetEncrypted(bool Value) { bytes_[172] = Value ? 1 : 0; }
  // The password value the table was created with (its digest, enciphered by the creator).
  TMD5Digest PasswordDigest() const { return DigestAt(173); }
  void SetPasswordDigest(const TMD5Digest& Value) { SetDigestAt(173, Value); }
  uint32_t LocaleId() const { return static_cast<uint32_t>(Int32At(189)); }
  void SetLocaleId(uint32_t Value) { SetInt32At(189, static_cast<int32_t>(Value)); }
  uint16_t UserMajorVersion() const { return Word(193); }
  void SetUserMajorVersion(uint16_t Value) { SetWord(193, Value); }
  uint16_t UserMinorVersion() const { return Word(195); }
  void SetUserMinorVersion(uint16_t Value) { SetWord(195, Value); }
  // In memory the header-changed flag; on disk the flag as it stood when written.
  bool HeaderChangedMark() const { return bytes_[197] != 0; }
  void SetHeaderChangedMark(bool Value) { bytes_[197] = Value ? 1 : 0; }
};

// The index file's header. The free-page chain and the next page number are FreeHead and
// NextUnit.
class IndexFileHeader : public TableFileHeader {
 public:
  // Slots 0 (primary), 1 to 30 (secondary) and 31 (full-text).
  static constexpr int32_t kIndexSlots = 32;

  uint8_t IndexCount() const { return bytes_[33]; }
  void SetIndexCount(uint8_t Value) { bytes_[33] = Value; }
  // N from 0 to 31; other numbers are a programming error (ERangeError).
  int32_t RootPage(int32_t N) const;
  void SetRootPage(int32_t N, int32_t Value);
  int32_t AuxPage(int32_t N) const;
  void SetAuxPage(int32_t N, int32_t Value);
  bool HeaderChangedMark() const { return bytes_[290] != 0; }
  void SetHeaderChangedMark(bool Value) { bytes_[290] = Value ? 1 : 0; }

 private:
  static size_t SlotOffset(size_t Base, int32_t N);
};

// The BLOB file's header. The free-block chain and the next block number are FreeHead and
// NextUnit.
class BlobFileHeader : public TableFileHeader {
 public:
  bool HeaderChangedMark() const { return bytes_[33] != 0; }
  void SetHeaderChangedMark(bool Value) { bytes_[33] = Value ? 1 : 0; }
};

}  // namespace tablestore
