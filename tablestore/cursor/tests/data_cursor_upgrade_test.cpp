// Upgrading tables of the older formats, from files built here byte by byte: versions 1, 3 and
// 5 with their definitions, packed decimals, BLOB offsets and stamps, reserved field names and
// old default texts; BLOBs of old block sizes that are not a multiple of 8; a current table left
// alone; damaged files refused before anything is written; a failing file operation at any
// point losing no record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/bcd.h"
#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/table_upgrade_format.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/storage/blob_block_format.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/tests/file_test_support.h"

namespace tablestore {
namespace {

namespace of = old_format;

// The version byte of an old data file.
constexpr size_t kVersionAt = 8;
using testing_support::ErrorCodeOf;
using testing_support::SessionEngine;

void PutText(std::vector<uint8_t>& Bytes, size_t Offset, const std::string& Text) {
  Bytes[Offset] = static_cast<uint8_t>(Text.size());
  std::memcpy(Bytes.data() + Offset + 1, Text.data(), Text.size());
}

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
const std::vector<OldField> kFields = {
    {"Id", kFieldTypeInteger, 0, 0, 0, ""},         {"Name", kFieldTypeString, 0, 20, 0, ""},
    {"Price", kFieldTypeBcd, 0, 0, 2, ""},          {"recordid", kFieldTypeInteger, 0, 0, 0, ""},
    {"Stamp", kFieldTypeTimestamp, 0, 0, 0, "NOW"}, {"Memo", kFieldTypeBlob, 22, 0, 0, ""},
    {"Picture", kFieldTypeBlob, 5, 0, 0, ""}};

// One record: Id, Name, Price in cents, and the two BLOBs' data.
struct OldRecord {
  int32_t Id;
  std::string Name;
  int64_t Cents;
  std::string Memo;
  std::string Picture;
  bool Deleted = false;
};

// Writes the data, index and BLOB files of an old table "Old" in a directory.
class OldTable {
 public:
  OldTable(uint8_t Version, std::vector<OldRecord> Records)
      : version_(Version), records_(std::move(Records)) {}

  uint8_t Version() const { return version_; }
  // Changes the data file's bytes after it was built (for damaged files).
  std::function<void(std::vector<uint8_t>&)> DamageData;
  std::function<void(std::vector<uint8_t>&)> DamageIndex;
  std::function<void(std::vector<uint8_t>&)> DamageBlob;
  int32_t BlockSize = 512;
  bool Encrypted = false;
  std::string Password;

  void Write(const std::string& Directory) {
    BuildBlobs();
    if (DamageBlob) DamageBlob(blob_);
    std::vector<uint8_t> data = DataFile();
    if (DamageData) DamageData(data);
    ::testing_support::WriteFileBytes(Directory + "/Old.dat",
                                      std::string(data.begin(), data.end()));
    std::vector<uint8_t> index = IndexFile();
    if (DamageIndex) DamageIndex(index);
    ::testing_support::WriteFileBytes(Directory + "/Old.idx",
                                      std::string(index.begin(), index.end()));
    ::testing_support::WriteFileBytes(Directory + "/Old.blb",
                                      std::string(blob_.begin(), blob_.end()));
  }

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
  void Scramble(std::vector<uint8_t>& Bytes, size_t Offset, size_t Count) const {
    if (Encrypted) {
      ScrambleBytes(Bytes.data() + Offset, static_cast<uint32_t>(Count), kOldDataSeed1,
                    kOldDataSeed2);
    }
  }

  int32_t Reference(int32_t Block) const {
    if (version_ <= 4) return static_cast<int32_t>(of::kBlobHeaderSize) + (Block - 1) * BlockSize;
    return Block;
  }

  // Each BLOB in a chain of blocks; references and stamps per record and field.
  void BuildBlobs() {
    blob_.assign(of::kBlobHeaderSize, 0);
    const int32_t capacity = BlockSize - kBlockHeaderSize;
    int32_t next = 1;
    references_.assign(records_.size(), {0, 0});
    for (size_t r = 0; r < records_.size(); ++r) {
      const std::string* values[2] = {&records_[r].Memo, &records_[r].Picture};
      for (int k = 0; k < 2; ++k) {
        const std::string& value = *values[k];
        if (value.empty()) continue;
        const int32_t stamp = static_cast<int32_t>(r * 2 + k + 1) + (version_ >= 4 ? 100 : 0);
        stamps_[{r, k}] = stamp;
        references_[r][static_cast<size_t>(k)] = Reference(next);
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
          Scramble(block, 0, kBlockHeaderSize);
          Scramble(block, kBlockHeaderSize, block.size() - kBlockHeaderSize);
          blob_.insert(blob_.end(), block.begin(), block.end());
          ++next;
        }
      }
    }
    WriteLE<int32_t>(blob_.data() + of::kBlobFreeHead, 0);
    WriteLE<int32_t>(blob_.data() + of::kBlobNextBlock, version_ <= 4 ? Reference(next) : next);
  }

  std::vector<uint8_t> DataFile() {
    const size_t defSize = of::DefinitionSize(version_);
    std::vector<uint8_t> header(kOldDataHeaderSize, 0);
    std::vector<uint8_t> defs(defSize * kFields.size(), 0);
    uint16_t offset = of::kRecordHeaderSize;
    std::vector<uint16_t> offsets;
    for (size_t i = 0; i < kFields.size(); ++i) {
      const OldField& f = kFields[i];
      uint8_t* d = defs.data() + i * defSize;
      WriteLE<int16_t>(d + of::kFieldNumber, static_cast<int16_t>(i + 1));
      PutText(defs, i * defSize + of::kFieldName, f.Name);
      d[of::kFieldType] = f.Type;
      d[of::kFieldSubType] = f.SubType;
      d[of::kFieldSize] = f.Size;
      d[of::kFieldDecimals] = f.Decimals;
      d[of::FieldBcdDecimals(version_)] = f.Decimals;
      WriteLE<uint16_t>(d + of::FieldOffset(version_), offset);
      PutText(defs, i * defSize + of::FieldDefault(version_), f.Default);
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
        image[0] = 1;
        WriteLE<int32_t>(image.data() + 1, freeHead);
        freeHead = static_cast<int32_t>(r + 1);
      } else {
        WriteLE<int32_t>(image.data() + 1, static_cast<int32_t>(r + 1));
        WriteLE<int32_t>(image.data() + 5, rec.Id + 1000);
        image[offsets[0]] = 1;
        WriteLE<int32_t>(image.data() + offsets[0] + 1, rec.Id);
        image[offsets[1]] = 1;
        std::memcpy(image.data() + offsets[1] + 1, rec.Name.data(), rec.Name.size());
        image[offsets[2]] = 1;
        if (version_ <= 4) {
          // A packed decimal: the digits, then the number of decimals.
          WriteLE<int64_t>(image.data() + offsets[2] + 1, rec.Cents * 10 + 2);
        } else {
          TBcd bcd;
          CurrencyToBcd(Currency::FromRaw(rec.Cents * 100), bcd, 32, 2);
          const auto bytes = BcdToBytes(bcd);
          std::memcpy(image.data() + offsets[2] + 1, bytes.data(), bytes.size());
        }
        image[offsets[3]] = 1;
        WriteLE<int32_t>(image.data() + offsets[3] + 1, rec.Id * 7);
        for (int k = 0; k < 2; ++k) {
          const int32_t reference = references_[r][static_cast<size_t>(k)];
          if (reference == 0) continue;
          const uint16_t at = offsets[5 + static_cast<size_t>(k)];
          image[at] = 1;
          WriteLE<int32_t>(image.data() + at + 1, reference);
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
    WriteLE<int16_t>(header.data() + kOldFieldCountAt, static_cast<int16_t>(kFields.size()));
    WriteLE<uint16_t>(header.data() + kOldBlobFieldCountAt, 2);
    std::vector<uint8_t> description((kOldDescriptionCapacity + 1), 0);
    PutText(description, 0, "Old table");
    std::vector<uint8_t> password((kOldMaxPasswordLength + 1), 0);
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
      Scramble(records, r * recordSize, recordSize);
    }
    file.insert(file.end(), records.begin(), records.end());
    return file;
  }

  std::vector<uint8_t> IndexFile() {
    const size_t area = of::IndexAreaSize(version_);
    const size_t size = of::IndexDescriptorSize(version_);
    std::vector<uint8_t> bytes(area, 0);
    bytes[of::kIndexCount] = 1;
    const auto descriptor = [&](int Slot, const std::string& Name, int16_t Field, bool Unique) {
      const size_t at = of::kIndexDescriptors + static_cast<size_t>(Slot) * size;
      PutText(bytes, at + of::kIndexName, Name);
      bytes[at + of::IndexUnique(version_)] = Unique ? 1 : 0;
      bytes[at + of::IndexFieldCount(version_)] = 1;
      WriteLE<int16_t>(bytes.data() + at + of::IndexFieldNumbers(version_), Field);
    };
    descriptor(0, "", 1, true);
    descriptor(1, "ByName", 2, false);
    if (version_ == 5) {
      bytes[of::kTextFieldCount] = 1;
      WriteLE<int16_t>(bytes.data() + of::kTextFieldNumbers, 2);
      WriteLE<int32_t>(bytes.data() + of::kTextParamHead, 1);
      // One page of full-text parameters: two stop words and the two character sets.
      std::vector<uint8_t> page(of::kIndexPageSize, 0);
      size_t at = of::kPageHeaderSize;
      const auto putInt = [&](int32_t Value) {
        WriteLE<int32_t>(page.data() + at, Value);
        at += 4;
      };
      putInt(2);
      for (const std::string word : {"AND", "THE"}) {
        putInt(static_cast<int32_t>(word.size()));
        std::memcpy(page.data() + at, word.data(), word.size());
        at += word.size();
      }
      for (int set = 0; set < 2; ++set) {
        putInt(32);
        page[at + 4] = set == 0 ? 0x01 : 0xFE;
        at += 32;
      }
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
  std::vector<uint8_t> blob_;
  std::vector<std::array<int32_t, 2>> references_;
  std::map<std::pair<size_t, int>, int32_t> stamps_;
};

const std::vector<OldRecord> kRecords = {
    {1, "Anna", 12345, "memo of anna " + std::string(900, 'a'), std::string(40, 'p')},
    {2, "Bert", -250, "", "", true},
    {3, "Cleo", 5, "short memo", std::string(1500, 'q')},
};

class UpgradeTest : public ::testing::Test {
 public:
  UpgradeTest() : engine_(1) {
    std::filesystem::create_directory(dir_.file("private"));
    session_.SetPrivateDir(dir_.file("private"));
    database_ = session_.OpenDataDirectory("Db", dir_.dir());
  }

  // Upgrades the table "Old"; the log lines it wrote.
  std::vector<std::string> Upgrade() {
    auto* cursor = new TDataCursor(*database_);
    cursor->SetTableName("Old");
    cursor->SetExclusive(true);
    std::vector<std::string> lines;
    cursor->SetLogHandler(
        nullptr, [&](TObject*, TDataCursor&, const std::string& Text) { lines.push_back(Text); });
    try {
      cursor->UpgradeTable();
    } catch (...) {
      delete cursor;
      throw;
    }
    delete cursor;
    return lines;
  }

  // The records of kRecords that are not deleted, with their values, BLOBs byte for byte and
  // (versions 0 to 3) the stamps given in slot order, in the open cursor.
  static void ExpectRecords(TDataCursor& Cursor, uint8_t Version) {
    Cursor.SetIndexNumber(kNoActiveIndex);
    std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
    std::vector<int32_t> stamps;
    size_t index = 0;
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record) == 0) {
      while (index < kRecords.size() && kRecords[index].Deleted) ++index;
      ASSERT_LT(index, kRecords.size()) << "a record too many";
      const OldRecord& expected = kRecords[index++];
      SCOPED_TRACE(expected.Name);
      EXPECT_EQ(TDataCursor::GetRecordID(record.data()), expected.Id + 1000);
      std::array<uint8_t, kBcdSize> bcd{};
      ASSERT_TRUE(Cursor.GetFieldValue(3, record, bcd));
      EXPECT_EQ(BcdToCurrency(BcdFromBytes(bcd)), Currency::FromRaw(expected.Cents * 100));
      for (int32_t field : {6, 7}) {
        stamps.push_back(ReadLE<int32_t>(record.data() + Cursor.GetFieldDefAt(field).Offset() + 5));
        const int32_t size = Cursor.OpenBlob(field, record, kBlobOpenRead);
        std::string data(static_cast<size_t>(size), '\0');
        Cursor.GetBlob(field, record, 0, size, data.data());
        Cursor.FreeBlob(field, record);
        EXPECT_EQ(data, field == 6 ? expected.Memo : expected.Picture);
      }
    }
    if (Version <= 3) {
      EXPECT_EQ(stamps, (std::vector<int32_t>{1, 2, 5, 6}));
    }
    EXPECT_EQ(index, kRecords.size()) << "a record missing";
  }

  std::string File(const std::string& Name) {
    return ::testing_support::ReadFileBytes(dir_.file(Name));
  }

  bool Verify() {
    TDataCursor cursor(*database_);
    cursor.SetTableName("Old");
    cursor.SetExclusive(true);
    return cursor.RepairTable(true, false, false, false, false);
  }

  void Repair() {
    TDataCursor cursor(*database_);
    cursor.SetTableName("Old");
    cursor.SetExclusive(true);
    cursor.RepairTable(false, false, false, false, false);
  }

  // The table "Old" is at the current version and holds every record of kRecords.
  void ExpectUpgraded(uint8_t Version) {
    TDataCursor cursor(*database_);
    cursor.SetTableName("Old");
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetTableVersionText(), "4.00");
    EXPECT_EQ(cursor.GetTableRecordCount(), 2);
    ExpectRecords(cursor, Version);
    cursor.CloseCursor();
  }

  // Removes every file of the table "Old" and its upgrade copies.
  void RemoveOldTable() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.dir())) {
      if (entry.path().stem() == "Old") std::filesystem::remove(entry.path());
    }
  }

  SessionEngine engine_;
  TDataSession& session_ = engine_.NewSession();
  ::testing_support::TempDir dir_;
  TDataDirectory* database_ = nullptr;
};

bool Contains(const std::vector<std::string>& Lines, const std::string& Line) {
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

TEST_F(UpgradeTest, OlderVersionsBecomeCurrentTablesWithTheirRecordsBlobsAndStamps) {
  for (const uint8_t version : {1, 3, 5}) {
    SCOPED_TRACE(int{version});
    std::filesystem::remove(dir_.file("Old.dup"));
    OldTable old(version, kRecords);
    old.Write(dir_.dir());
    const std::string oldData = File("Old.dat");
    const std::vector<std::string> lines = Upgrade();
    EXPECT_TRUE(Contains(lines,
                         "Field name 'recordid' is a reserved field name and has been "
                         "changed to '_recordid'"));
    EXPECT_TRUE(Contains(lines, "3 records of Old upgraded to latest table version 4.00"));
    EXPECT_TRUE(Contains(lines, "Invalid total record count of 0, error fixed"));
    EXPECT_EQ(File("Old.dup"), oldData);
    EXPECT_TRUE(std::filesystem::exists(dir_.file("Old.iup")));
    EXPECT_TRUE(std::filesystem::exists(dir_.file("Old.bup")));
    EXPECT_TRUE(Verify());

    TDataCursor cursor(*database_);
    cursor.SetTableName("Old");
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetTableVersionText(), "4.00");
    EXPECT_EQ(cursor.GetFieldDefAt(4).Name(), "_recordid");
    // Older versions kept "NOW"; version 5 keeps its texts as they are.
    if (version <= 4) {
      EXPECT_EQ(cursor.GetFieldDefAt(5).DefaultValue(), "CURRENT_TIMESTAMP");
    }
    EXPECT_EQ(cursor.GetTableRecordCount(), 2);
    if (version <= 3) {
      EXPECT_EQ(cursor.Table()->GetDataFile()->Header().BlobChangeCounter(), 6);
    }
    ExpectRecords(cursor, version);
    if (version == 5) {
      EXPECT_EQ(cursor.GetTextIndexStopWords().Count(), 2);
      EXPECT_EQ(cursor.GetIndexDef(kTextIndexSlot).FieldCount(), 1);
    }
    cursor.CloseCursor();
  }
}

TEST_F(UpgradeTest, ACurrentTableIsLeftAloneWithOneLine) {
  OldTable old(1, kRecords);
  old.Write(dir_.dir());
  Upgrade();
  const std::string data = File("Old.dat");
  EXPECT_EQ(Upgrade(),
            (std::vector<std::string>{
                "Old is already at the highest table version of 4.00, upgrade aborted"}));
  EXPECT_EQ(File("Old.dat"), data);
}

TEST_F(UpgradeTest, AnEncryptedTableNeedsItsPassword) {
  OldTable old(3, kRecords);
  old.Encrypted = true;
  old.Password = "secret";
  old.Write(dir_.dir());
  const std::string data = File("Old.dat");
  EXPECT_EQ(ErrorCodeOf([&] { Upgrade(); }), STORE_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(File("Old.dat"), data);
  session_.AddPassword("secret");
  Upgrade();
  EXPECT_TRUE(Verify());
  ExpectUpgraded(3);
}

// Each file operation of an upgrade fails once in turn (a rename also as one across file
// systems). Either the upgrade reports the failure with the old files as they were, and they
// upgrade afterwards, or the new table is in place (a failure in the closing repair leaves it to
// a repair of its own); either way every record and BLOB is there.
TEST_F(UpgradeTest, AFailingFileOperationAtAnyPointLosesNoRecord) {
  constexpr uint8_t kVersion = 3;
  for (const int error : {EIO, EXDEV}) {
    const uint32_t operations = error == EXDEV ? osfoRename : osfoAll;
    for (int64_t calls = 0;; ++calls) {
      SCOPED_TRACE(std::to_string(error) + " after " + std::to_string(calls) + " calls");
      RemoveOldTable();
      OldTable old(kVersion, kRecords);
      old.Write(dir_.dir());
      const std::string files[] = {File("Old.dat"), File("Old.idx"), File("Old.blb")};
      bool raised = false;
      bool failed = false;
      {
        testing_support::TScopedFaultPlan plan(
            TOsFaultPlan{.FailAfter = calls, .Error = error, .Operations = operations});
        try {
          Upgrade();
        } catch (const std::exception&) {
          raised = true;
        }
        failed = OsFaultFailureCount() > 0;
      }
      if (raised && File("Old.dat") == files[0]) {
        ASSERT_EQ(File("Old.idx"), files[1]);
        ASSERT_EQ(File("Old.blb"), files[2]);
        Upgrade();
      } else if (raised) {
        ASSERT_EQ(File("Old.dup"), files[0]);
        Repair();
      }
      ASSERT_TRUE(Verify());
      ExpectUpgraded(kVersion);
      if (HasFailure()) return;
      if (!failed) break;
    }
  }
}

// Changes the header of block Number (of 512 bytes) in an old BLOB file of version 3.
void ChangeBlock(std::vector<uint8_t>& Bytes, int32_t Number,
                 const std::function<void(TBlockHeader&)>& Change) {
  uint8_t* at = Bytes.data() + of::kBlobHeaderSize + static_cast<size_t>(Number - 1) * 512;
  TBlockHeader header = TBlockHeader::Decode(at);
  Change(header);
  header.Encode(at);
}

// Old block sizes that are not a multiple of 8 grow to one (the largest shrinks to fit 16
// bits): every BLOB comes out in chains of the new size with its bytes and stamps.
TEST_F(UpgradeTest, BlobsOfAnyOldBlockSizeComeOutWhole) {
  struct Case {
    uint8_t Version;
    int32_t OldSize;
    int32_t NewSize;
  };
  for (const Case& c :
       {Case{1, 100, 104}, Case{3, 203, 208}, Case{4, 512, 512}, Case{5, 65533, 65528}}) {
    SCOPED_TRACE(std::to_string(c.Version) + " " + std::to_string(c.OldSize));
    RemoveOldTable();
    OldTable old(c.Version, kRecords);
    old.BlockSize = c.OldSize;
    old.Write(dir_.dir());
    Upgrade();
    EXPECT_TRUE(Verify());
    ExpectUpgraded(c.Version);
    TDataCursor cursor(*database_);
    cursor.SetTableName("Old");
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetBlobBlockSize(), c.NewSize);
    cursor.CloseCursor();
  }
}

// Damaged old files are refused before anything is written.
TEST_F(UpgradeTest, DamagedOldFilesAreRefusedAndLeftAsTheyWere) {
  struct Case {
    const char* What;
    std::function<void(OldTable&)> Damage;
  };
  const Case cases[] = {
      {"no fields",
       [](OldTable& T) {
         T.DamageData = [](std::vector<uint8_t>& B) {
           WriteLE<int16_t>(B.data() + kOldFieldCountAt, 0);
         };
       }},
      {"too many fields",
       [](OldTable& T) {
         T.DamageData = [](std::vector<uint8_t>& B) {
           WriteLE<int16_t>(B.data() + kOldFieldCountAt, 1025);
         };
       }},
      {"an offset past the record",
       [](OldTable& T) {
         T.DamageData = [](std::vector<uint8_t>& B) {
           WriteLE<uint16_t>(B.data() + kOldDataHeaderSize + of::FieldOffset(3), 900);
         };
       }},
      {"more indexes than the area holds",
       [](OldTable& T) {
         T.DamageIndex = [](std::vector<uint8_t>& B) { B[of::kIndexCount] = 40; };
       }},
      {"more key fields than a definition holds",
       [](OldTable& T) {
         T.DamageIndex = [](std::vector<uint8_t>& B) {
           B[of::kIndexDescriptors + of::IndexFieldCount(3)] = 17;
         };
       }},
      {"a BLOB block size too small", [](OldTable& T) { T.BlockSize = 40; }},
      {"a BLOB block longer than a block",
       [](OldTable& T) {
         T.DamageBlob = [](std::vector<uint8_t>& B) {
           ChangeBlock(B, 1, [](TBlockHeader& H) { H.DataLength = 600; });
         };
       }},
      {"a BLOB chain shorter than its BLOB",
       [](OldTable& T) {
         T.DamageBlob = [](std::vector<uint8_t>& B) {
           ChangeBlock(B, 1, [](TBlockHeader& H) { H.BlobSize = 2000; });
         };
       }},
      {"a BLOB chain running into itself",
       [](OldTable& T) {
         T.DamageBlob = [](std::vector<uint8_t>& B) {
           ChangeBlock(B, 1, [](TBlockHeader& H) { H.BlobSize = 2000; });
           ChangeBlock(B, 2, [](TBlockHeader& H) { H.NextBlock = of::kBlobHeaderSize; });
         };
       }},
      {"a BLOB chain leaving the file",
       [](OldTable& T) {
         T.DamageBlob = [](std::vector<uint8_t>& B) {
           ChangeBlock(B, 1, [](TBlockHeader& H) { H.NextBlock = 1 << 20; });
         };
       }},
      {"a password too long",
       [](OldTable& T) {
         T.Encrypted = true;
         T.Password = std::string(15, 'x');
         T.DamageData = [](std::vector<uint8_t>& B) {
           std::vector<uint8_t> area(B.begin() + kOldPasswordAt,
                                     B.begin() + kOldPasswordAt + (kOldMaxPasswordLength + 1));
           ScrambleBytes(area.data(), (kOldMaxPasswordLength + 1), kOldTextSeed1, kOldTextSeed2);
           area[0] = 16;
           ScrambleBytes(area.data(), (kOldMaxPasswordLength + 1), kOldTextSeed1, kOldTextSeed2);
           std::copy(area.begin(), area.end(), B.begin() + kOldPasswordAt);
         };
       }},
      {"a looping page chain", [](OldTable&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const bool looping = std::string(c.What) == "a looping page chain";
    OldTable old(looping ? 5 : 3, kRecords);
    c.Damage(old);
    old.Write(dir_.dir());
    if (looping) {
      // The one parameter page names itself as the next.
      std::string index = File("Old.idx");
      WriteLE<int32_t>(reinterpret_cast<uint8_t*>(index.data()) + 4096 + of::kPageNext, 1);
      ::testing_support::WriteFileBytes(dir_.file("Old.idx"), index);
    }
    const std::string files[] = {File("Old.dat"), File("Old.idx"), File("Old.blb")};
    EXPECT_EQ(ErrorCodeOf([&] { Upgrade(); }), STORE_HEADERCORRUPT);
    EXPECT_EQ(File("Old.dat"), files[0]);
    EXPECT_EQ(File("Old.idx"), files[1]);
    EXPECT_EQ(File("Old.blb"), files[2]);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("Old.dup")));
  }
}

}  // namespace
}  // namespace tablestore
