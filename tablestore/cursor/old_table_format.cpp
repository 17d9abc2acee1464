/*
 * Translates an old data file's fixed-size header into a DataFileHeader built in a local variable
 * and hands it over only once everything has been read. ReadOldDataHeader checks the size once,
 * has ReadOldText extract the two text items that may be scrambled, then reads the numbers
 * little-endian at their offsets and derives those the current layout holds differently. No state
 * is kept between calls.
 */
#include "tablestore/cursor/old_table_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/memory_utils.h"

namespace tablestore {

namespace {

constexpr int32_t kOldIndexPageSize = 4096;
// Versions 4 and 5 keep a BLOB change counter of their own.
constexpr uint8_t kFirstVersionWithBlobCounter = 4;

// A text item of a length byte and Capacity characters, unscrambled first when asked; false
// when its length byte says more than the item holds (Text then keeps what the item holds).
bool ReadOldText(std::span<const uint8_t> Bytes, size_t Offset, size_t Capacity, bool Scrambled,
                 std::string& Text) {
  // The buffer takes Capacity + 1 bytes, so Capacity may be at most 255, and the caller must have
  // checked that Bytes reaches that far past Offset.
  std::array<uint8_t, 256> item{};
  std::memcpy(item.data(), Bytes.data() + Offset, Capacity + 1);
  // The length byte is scrambled along with the characters, so item[0] means nothing before this
  // step.
  if (Scrambled) {
    ScrambleBytes(item.data(), static_cast<uint32_t>(Capacity + 1), kOldTextSeed1, kOldTextSeed2);
  }
  Text.assign(reinterpret_cast<const char*>(item.data() + 1), std::min<size_t>(item[0], Capacity));
  return item[0] <= Capacity;
}

}  // namespace

bool ReadOldDataHeader(std::span<const uint8_t> Bytes, DataFileHeader& Header,
                       std::string& Password) {
  // This one check covers every read below; the furthest, the BLOB change counter, takes bytes 112
  // to 115.
  if (Bytes.size() < kOldDataHeaderSize) return false;
  const uint8_t* old = Bytes.data();
  const bool encrypted = old[kOldEncryptedAt] == 1;
  std::string description;
  std::string password;
  // A description longer than its item keeps what the item holds.
  ReadOldText(Bytes, kOldDescriptionAt, kOldDescriptionCapacity, encrypted, description);
  // Without encryption the password item is not looked at and Password comes back empty.
  if (encrypted && !ReadOldText(Bytes, kOldPasswordAt, kOldMaxPasswordLength, true, password)) {
    return false;
  }
  const uint8_t version = old[8];
  const int32_t nextRecord = ReadLE<int32_t>(old + kOldNextRecordAt);
  const uint16_t blobFields = ReadLE<uint16_t>(old + kOldBlobFieldCountAt);
  const int32_t blockSize = ReadLE<int32_t>(old + kOldBlobBlockSizeAt);
  DataFileHeader header;
  header.SetChangeCounter(ReadLE<int32_t>(old));
  header.SetVersion(version);
  header.SetSignature(DataEngine()->SignatureDigest());
  header.SetFreeHead(ReadLE<int32_t>(old + kOldFreeHeadAt));
  header.SetNextUnit(nextRecord);
  const int32_t lastAutoInc = ReadLE<int32_t>(old + kOldLastAutoIncAt);
  header.SetLastRecordID(lastAutoInc);
  header.SetLastAutoInc(lastAutoInc);
  header.SetRecordCount(0);
  header.SetRecordSize(ReadLE<uint16_t>(old + kOldRecordSizeAt));
  header.SetFieldCount(ReadLE<uint16_t>(old + kOldFieldCountAt));
  header.SetBlobFieldCount(blobFields);
  // 513 becomes 520 and 512 stays; zero, negative sizes and those where adding 7 would overflow
  // pass through unchanged.
  header.SetBlobBlockSize(blockSize > 0 && blockSize <= INT32_MAX - 7 ? (blockSize + 7) / 8 * 8
                                                                      : blockSize);
  // A version 3 file with 2 BLOB fields and next record 11 gets 2 * 10 = 20; the 64-bit steps keep
  // the subtraction and the product from overflowing.
  header.SetBlobChangeCounter(
      version >= kFirstVersionWithBlobCounter
          ? ReadLE<int32_t>(old + kOldBlobChangeCounterAt)
          : static_cast<int32_t>(static_cast<int64_t>(blobFields) *
                                 std::max<int64_t>(static_cast<int64_t>(nextRecord) - 1, 0)));
  header.SetIndexPageSize(kOldIndexPageSize);
  header.SetLastUpdatedStored(std::bit_cast<double>(ReadLE<uint64_t>(old + kOldLastUpdatedAt)));
  header.SetDescription(description);
  header.SetEncrypted(encrypted);
  const uint32_t language = ReadLE<uint16_t>(old + kOldLanguageAt);
  const uint32_t sort = ReadLE<uint16_t>(old + kOldSortAt);
  // Sort 1 with language 0x0407 gives 0x00010407.
  header.SetLocaleId(sort << 16 | language);
  header.SetUserMajorVersion(ReadLE<uint16_t>(old + kOldUserMajorAt));
  header.SetUserMinorVersion(ReadLE<uint16_t>(old + kOldUserMinorAt));
  Header = header;
  Password = password;
  return true;
}

}  // namespace tablestore
