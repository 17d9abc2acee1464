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
#include "tablestore/testing/old_table_files.h"

namespace tablestore {
namespace data_cursor_upgrade_test {
namespace {

namespace of = old_format;

using testing_support::ErrorCodeOf;
using testing_support::OldRecord;
using testing_support::OldTable;
using testing_support::SessionEngine;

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
}  // namespace data_cursor_upgrade_test
}  // namespace tablestore
