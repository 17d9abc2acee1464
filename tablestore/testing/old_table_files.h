// Tables of the older file formats (versions 0 to 5) written byte by byte, for the tests of
// upgrading them: the data, index and BLOB files of a table with the fields Id, Name, Price,
// recordid, Stamp and two BLOBs, the given records (deleted ones on the free list), the index
// definitions and, for version 5, full-text parameters; optionally encrypted or damaged.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/bcd.h"
#include "platform/rtl/testing/file_bytes.h"
#include "tablestore/cursor/old_table_format.h"
#include "tablestore/cursor/table_upgrade_format.h"
#include "tablestore/storage/blob_block_format.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/memory_utils.h"

namespace tablestore::testing_support {

// One field of an old table.
struct OldField {
  std::string Name;
  uint8_t Type;
  uint8_t SubType = 0;
  uint8_t Size = 0;
  uint8_t Decimals = 0;
  std::string Default;
};

// The fields of the old tables: Id, Name, Price (BCD, 2 decimals), a field named "recordid",
// Stamp (a timestamp defaulting to "NOW"), and two BLOBs.
inline const std::vector<OldField> kOldTableFields = {
    {"Id", kFieldTypeInteger, 0, 0, 0, ""},         {"Name", kFieldTypeString, 0, 20, 0, ""},
    {"Price", kFieldTypeBcd, 0, 0, 2, ""},          {"recordid", kFieldTypeInteger, 0, 0, 0, ""},
    {"Stamp", kFieldTypeTimestamp, 0, 0, 0, "NOW"}, {"Memo", kFieldTypeBlob, 22, 0, 0, ""},
    {"Picture", kFieldTypeBlob, 5, 0, 0, ""}};

// One record: Id, Name, Price in cents, and the two BLOBs' data.
struct OldRecord {
  int32_t Id;
  std::string Name;
  int64_t Cents;
  // An empty value gets no blocks, and the record leaves the field's flag byte 0.
  std::string Memo;
  std::string Picture;
  // The record keeps its place and number, but its image holds only the deleted mark and the
  // free-list link; its BLOBs still take blocks in the BLOB file.
  bool Deleted = false;
};

// Writes the data, index and BLOB files of an old table (by default "Old") in a directory.
class OldTable {
 public:
  OldTable(uint8_t Version, std::vector<OldRecord> Records, std::string Name = "Old")
      : version_(Version), records_(std::move(Records)), name_(std::move(Name)) {}

  uint8_t Version() const { return version_; }
  // Changes the data file's bytes after it was built (for damaged files).
  std::function<void(std::vector<uint8_t>&)> DamageData;
  std::function<void(std::vector<uint8_t>&)> DamageIndex;
  // Runs before the data file is built, but the references are already fixed, so a change here
  // does not reach the records.
  std::function<void(std::vector<uint8_t>&)> DamageBlob;
  // Counts the block header too, so it has to exceed kBlockHeaderSize. Set it before Write, which
  // derives references and block counts from it.
  int32_t BlockSize = 512;
  bool Encrypted = false;
  std::string Password;

  // BuildBlobs comes first because DataFile copies the references and stamps it assigns into the
  // records. Each hook gets the finished bytes, already scrambled when Encrypted is set.
  void Write(const std::string& Directory) {
    BuildBlobs();
    if (DamageBlob) DamageBlob(blob_);
    std::vector<uint8_t> data = DataFile();
    if (DamageData) DamageData(data);
    ::testing_support::WriteFileBytes(Directory + "/" + name_ + ".dat",
                                      std::string(data.begin(), data.end()));
    std::vector<uint8_t> index = IndexFile();
    if (DamageIndex) DamageIndex(index);
    ::testing_support::WriteFileBytes(Directory + "/" + name_ + ".idx",
                                      std::string(index.begin(), index.end()));
    ::testing_support::WriteFileBytes(Directory + "/" + name_ + ".blb",
                                      std::string(blob_.begin(), blob_.end()));
  }

  // The bytes of a field's value, without the flag byte DataFile puts before it. A BLOB field's 8
  // bytes are the reference and, from version 4 on, the stamp.
  static uint16_t OldDataSize(const OldField& F, uint8_t Version) {
    switch (F.Type) {
      case kFieldTypeInteger:
        return 4;
      case kFieldTypeString:
        return static_cast<uint16_t>(F.Size + 1);
      case kFieldTypeBcd:
        return Version <= 4 ? 8 : 34;
      case kFieldTypeTimestamp:
      case kFieldTypeBlob:
        return 8;
      default:
        return 0;
    }
  }

 private:
  // The version byte of an old data file.
  static constexpr size_t kVersionAt = 8;

  // Writes a length byte and then the text, without an ending zero. The text may have at most 255
  // bytes, and the caller provides room for one byte more than its length.
  static void PutText(std::vector<uint8_t>& Bytes, size_t Offset, const std::string& Text) {
    Bytes[Offset] = static_cast<uint8_t>(Text.size());
    std::memcpy(Bytes.data() + Offset + 1, Text.data(), Text.size());
  }

  // Every call passes the same two seeds whatever the offset, so the split into calls matters: a
  // reader has to decode the same pieces.
  void Scramble(std::vector<uint8_t>& Bytes, size_t Offset, size_t Count) const {
    if (Encrypted) {
      ScrambleBytes(Bytes.data() + Offset, static_cast<uint32_t>(Count), kOldDataSeed1,
                    kOldDataSeed2);
    }
  }

  // Turns a block number counted from 1 into what the files store: a byte position up to version
  // 4, the number itself in version 5. With 512-byte blocks, block 3 becomes the header size plus
  // 1024. Neither form gives 0, which marks no block.
  int32_t Reference(int32_t Block) const {
    if (version_ <= 4) return static_cast<int32_t>(old_format::kBlobHeaderSize) + (Block - 1) * BlockSize;
    return Block;
  }

  // Each BLOB in a chain of blocks; references and stamps per record and field.
  void BuildBlobs() {
    blob_.assign(old_format::kBlobHeaderSize, 0);
    const int32_t capacity = BlockSize - kBlockHeaderSize;
    // Runs on across all BLOBs, so each chain lies in consecutive blocks and a block's neighbours
    // are next - 1 and next + 1.
    int32_t next = 1;
    references_.assign(records_.size(), {0, 0});
    for (size_t r = 0; r < records_.size(); ++r) {
      const std::string* values[2] = {&records_[r].Memo, &records_[r].Picture};
      for (int k = 0; k < 2; ++k) {
        const std::string& value = *values[k];
        if (value.empty()) continue;
        // Different for every record and field: the second record's Picture gets 1 * 2 + 1 + 1 =
        // 4, or 104 from version 4 on.
        const int32_t stamp = static_cast<int32_t>(r * 2 + k + 1) + (version_ >= 4 ? 100 : 0);
        stamps_[{r, k}] = stamp;
        references_[r][static_cast<size_t>(k)] = Reference(next);
        // Rounds up: with a capacity of 500, 1001 bytes give (1001 + 499) / 500 = 3 blocks, the
        // last holding one byte.
        const int32_t blocks = static_cast<int32_t>((value.size() + capacity - 1) / capacity);
        for (int32_t b = 0; b < blocks; ++b) {
          TBlockHeader header;
          header.PriorBlock = b == 0 ? 0 : Reference(next - 1);
          header.NextBlock = b + 1 < blocks ? Reference(next + 1) : 0;
          const size_t from = static_cast<size_t>(b) * static_cast<size_t>(capacity);
          const size_t length = std::min(value.size() - from, static_cast<size_t>(capacity));
          header.DataLength = static_cast<uint16_t>(length);
          header.BlobVersion = version_ >= 4 ? stamp : 0;
          header.BlobSize = b == 0 ? static_cast<int32_t>(value.size()) : 0;
          std::vector<uint8_t> block(static_cast<size_t>(BlockSize), 0);
          header.Encode(block.data());
          std::memcpy(block.data() + kBlockHeaderSize, value.data() + from, length);
          // Header and data are scrambled apart, each with the same seeds; the zero padding after
          // a short last piece is scrambled with the data.
          Scramble(block, 0, kBlockHeaderSize);
          Scramble(block, kBlockHeaderSize, block.size() - kBlockHeaderSize);
          blob_.insert(blob_.end(), block.begin(), block.end());
          ++next;
        }
      }
    }
    WriteLE<int32_t>(blob_.data() + old_format::kBlobFreeHead, 0);
    // The place just past the last block: after three blocks version 5 stores 4, and an older
    // version the header size plus 3 * BlockSize, which is the file's length.
    WriteLE<int32_t>(blob_.data() + old_format::kBlobNextBlock, version_ <= 4 ? Reference(next) : next);
  }

  std::vector<uint8_t> DataFile() {
    const size_t defSize = old_format::DefinitionSize(version_);
    std::vector<uint8_t> header(kOldDataHeaderSize, 0);
    std::vector<uint8_t> defs(defSize * kOldTableFields.size(), 0);
    uint16_t offset = old_format::kRecordHeaderSize;
    std::vector<uint16_t> offsets;
    for (size_t i = 0; i < kOldTableFields.size(); ++i) {
      const OldField& f = kOldTableFields[i];
      uint8_t* d = defs.data() + i * defSize;
      WriteLE<int16_t>(d + old_format::kFieldNumber, static_cast<int16_t>(i + 1));
      PutText(defs, i * defSize + old_format::kFieldName, f.Name);
      d[old_format::kFieldType] = f.Type;
      d[old_format::kFieldSubType] = f.SubType;
      d[old_format::kFieldSize] = f.Size;
      d[old_format::kFieldDecimals] = f.Decimals;
      d[old_format::FieldBcdDecimals(version_)] = f.Decimals;
      // Points at the field's flag byte, with the value one byte later. Id starts right after the
      // record header, Name 5 bytes on (1 + 4) and Price another 22 on (1 + 21).
      WriteLE<uint16_t>(d + old_format::FieldOffset(version_), offset);
      PutText(defs, i * defSize + old_format::FieldDefault(version_), f.Default);
      offsets.push_back(offset);
      offset = static_cast<uint16_t>(offset + 1 + OldDataSize(f, version_));
    }
    const uint16_t recordSize = offset;
    std::vector<uint8_t> records;
    int32_t freeHead = 0;
    for (size_t r = 0; r < records_.size(); ++r) {
      const OldRecord& rec = records_[r];
      std::vector<uint8_t> image(recordSize, 0);
      if (rec.Deleted) {
        // A deleted record links to the deleted one before it: with records 2 and 4 deleted, 2
        // holds 0, 4 holds 2 and the header's free head is 4.
        image[0] = 1;
        WriteLE<int32_t>(image.data() + 1, freeHead);
        freeHead = static_cast<int32_t>(r + 1);
      } else {
        // In a live record the place of the link holds the record's own number, counted from 1.
        WriteLE<int32_t>(image.data() + 1, static_cast<int32_t>(r + 1));
        WriteLE<int32_t>(image.data() + 5, rec.Id + 1000);
        image[offsets[0]] = 1;
        WriteLE<int32_t>(image.data() + offsets[0] + 1, rec.Id);
        image[offsets[1]] = 1;
        // Name must not exceed 20 bytes: the zeros left behind it end the string, and a longer one
        // would run into Price.
        std::memcpy(image.data() + offsets[1] + 1, rec.Name.data(), rec.Name.size());
        image[offsets[2]] = 1;
        // For 1250 cents the older form stores 1250 * 10 + 2 = 12502.
        if (version_ <= 4) {
          // A packed decimal: the digits, then the number of decimals.
          WriteLE<int64_t>(image.data() + offsets[2] + 1, rec.Cents * 10 + 2);
        } else {
          TBcd bcd;
          // Currency's raw value has four decimals, hence the factor: 1250 cents become 125000,
          // that is 12.5000.
          CurrencyToBcd(Currency::FromRaw(rec.Cents * 100), bcd, 32, 2);
          const auto bytes = BcdToBytes(bcd);
          std::memcpy(image.data() + offsets[2] + 1, bytes.data(), bytes.size());
        }
        image[offsets[3]] = 1;
        WriteLE<int32_t>(image.data() + offsets[3] + 1, rec.Id * 7);
        // Stamp, at offsets[4], is passed over, so its flag byte stays 0 in every record.
        for (int k = 0; k < 2; ++k) {
          const int32_t reference = references_[r][static_cast<size_t>(k)];
          if (reference == 0) continue;
          const uint16_t at = offsets[5 + static_cast<size_t>(k)];
          image[at] = 1;
          WriteLE<int32_t>(image.data() + at + 1, reference);
          // Has to equal the BlobVersion in the chain's block headers; before version 4 both stay
          // 0.
          if (version_ >= 4) WriteLE<int32_t>(image.data() + at + 5, stamps_[{r, k}]);
        }
      }
      records.insert(records.end(), image.begin(), image.end());
    }
    WriteLE<int32_t>(header.data() + kOldBlobBlockSizeAt, BlockSize);
    header[kVersionAt] = version_;
    WriteLE<int32_t>(header.data() + kOldFreeHeadAt, freeHead);
    WriteLE<int32_t>(header.data() + kOldNextRecordAt, static_cast<int32_t>(records_.size() + 1));
    WriteLE<int32_t>(header.data() + kOldLastAutoIncAt,
                     1000 + static_cast<int32_t>(records_.size()));
    WriteLE<uint16_t>(header.data() + kOldRecordSizeAt, recordSize);
    WriteLE<int16_t>(header.data() + kOldFieldCountAt, static_cast<int16_t>(kOldTableFields.size()));
    WriteLE<uint16_t>(header.data() + kOldBlobFieldCountAt, 2);
    std::vector<uint8_t> description((kOldDescriptionCapacity + 1), 0);
    PutText(description, 0, "Old table");
    std::vector<uint8_t> password((kOldMaxPasswordLength + 1), 0);
    // The two texts have seeds of their own and are scrambled whole, length byte and padding
    // included; the rest of the header stays plain.
    if (Encrypted) {
      header[kOldEncryptedAt] = 1;
      PutText(password, 0, Password);
      ScrambleBytes(description.data(), (kOldDescriptionCapacity + 1), kOldTextSeed1,
                    kOldTextSeed2);
      ScrambleBytes(password.data(), (kOldMaxPasswordLength + 1), kOldTextSeed1, kOldTextSeed2);
    }
    std::memcpy(header.data() + kOldDescriptionAt, description.data(), description.size());
    std::memcpy(header.data() + kOldPasswordAt, password.data(), password.size());
    WriteLE<int32_t>(header.data() + kOldBlobChangeCounterAt, 77);
    Scramble(defs, 0, defs.size());
    std::vector<uint8_t> file = header;
    file.insert(file.end(), defs.begin(), defs.end());
    for (size_t r = 0; r < records_.size(); ++r) {
      // One call per record, so that each can be decoded alone; the definitions above are one
      // piece.
      Scramble(records, r * recordSize, recordSize);
    }
    file.insert(file.end(), records.begin(), records.end());
    return file;
  }

  std::vector<uint8_t> IndexFile() {
    const size_t area = old_format::IndexAreaSize(version_);
    const size_t size = old_format::IndexDescriptorSize(version_);
    std::vector<uint8_t> bytes(area, 0);
    // Leaves out slot 0, the unique index on Id: two descriptors are written, and only ByName is
    // counted.
    bytes[old_format::kIndexCount] = 1;
    const auto descriptor = [&](int Slot, const std::string& Name, int16_t Field, bool Unique) {
      const size_t at = old_format::kIndexDescriptors + static_cast<size_t>(Slot) * size;
      PutText(bytes, at + old_format::kIndexName, Name);
      bytes[at + old_format::IndexUnique(version_)] = Unique ? 1 : 0;
      bytes[at + old_format::IndexFieldCount(version_)] = 1;
      WriteLE<int16_t>(bytes.data() + at + old_format::IndexFieldNumbers(version_), Field);
    };
    descriptor(0, "", 1, true);
    descriptor(1, "ByName", 2, false);
    if (version_ == 5) {
      bytes[old_format::kTextFieldCount] = 1;
      WriteLE<int16_t>(bytes.data() + old_format::kTextFieldNumbers, 2);
      WriteLE<int32_t>(bytes.data() + old_format::kTextParamHead, 1);
      // One page of full-text parameters: two stop words and the two character sets.
      std::vector<uint8_t> page(old_format::kIndexPageSize, 0);
      size_t at = old_format::kPageHeaderSize;
      const auto putInt = [&](int32_t Value) {
        WriteLE<int32_t>(page.data() + at, Value);
        at += 4;
      };
      putInt(2);
      for (const std::string word : {"AND", "THE"}) {
        // Each word is led by its 4-byte length, so AND takes 7 bytes in the page.
        putInt(static_cast<int32_t>(word.size()));
        std::memcpy(page.data() + at, word.data(), word.size());
        at += word.size();
      }
      for (int set = 0; set < 2; ++set) {
        putInt(32);
        // The two sets share no member: 0x01 and 0xFE have no bit in common, and the other bytes
        // stay 0.
        page[at + 4] = set == 0 ? 0x01 : 0xFE;
        at += 32;
      }
      // The page is scrambled before it is joined to the area, as a piece of its own.
      Scramble(page, 0, page.size());
      Scramble(bytes, 0, bytes.size());
      bytes.insert(bytes.end(), page.begin(), page.end());
      return bytes;
    }
    Scramble(bytes, 0, bytes.size());
    return bytes;
  }

  uint8_t version_;
  std::vector<OldRecord> records_;
  std::string name_;
  std::vector<uint8_t> blob_;
  // By record index, then 0 for Memo and 1 for Picture; a value of 0 means the BLOB is empty.
  std::vector<std::array<int32_t, 2>> references_;
  std::map<std::pair<size_t, int>, int32_t> stamps_;
};

}  // namespace tablestore::testing_support
