// Corruption tables of the three table files: a small valid table, one stored field changed at a
// time, and the engine error that opening, checking and reading it gives (or none) - never a
// read or write out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/index_file.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/tests/storage_test_support.h"
#include "tablestore/storage/tests/table_files_test_support.h"

namespace tablestore {
namespace table_file_corruption_test {
namespace {

using testing_support::FakeCursor;
using testing_support::MakeField;
using testing_support::ScopedEngine;
using testing_support::TestTable;

// The offsets in the tables below are written for a table with exactly these sizes. Descriptors of
// 768 bytes start right behind the 512-byte header, and an index file has 32 of them whatever the
// number of indexes, so its first page is at 512 + 32 * 768 = 25088.
constexpr int32_t kPageSize = 256;
constexpr int32_t kBlockSize = 64;
constexpr size_t kDescriptors = 512;
constexpr size_t kFirstPage = 25088;

// A digest that no engine signature has.
const std::vector<uint8_t> kForeignDigest(16, 0x5A);

// One change to a stored field: the bytes at Offset become Bytes.
struct Corruption {
  // A label for the failure message only; the change itself is given by Offset and Bytes.
  const char* Field;
  size_t Offset;
  std::vector<uint8_t> Bytes;
  // The code of the first engine error that the probe meets, or STORE_NONE where the changed value
  // is tolerated.
  uint16_t Expected;
};

std::vector<uint8_t> Int32(int32_t Value) {
  std::vector<uint8_t> bytes(4);
  // The files store their numbers with the low byte first, so the bytes are built that way on any
  // machine.
  WriteLE<int32_t>(bytes.data(), Value);
  return bytes;
}

std::vector<uint8_t> Word(uint16_t Value) {
  std::vector<uint8_t> bytes(2);
  WriteLE<uint16_t>(bytes.data(), Value);
  return bytes;
}

// Runs a probe, answering the code of the engine error it raised, or 0.
uint16_t CodeOf(const std::function<void()>& Probe) {
  // Only engine errors become a code. Any other exception passes through to the caller, which the
  // random damage test at the end relies on.
  try {
    Probe();
  } catch (const EStoreEngineError& e) {
    return static_cast<uint16_t>(e.ErrorCode());
  }
  return STORE_NONE;
}

// A table whose data file is open, as its index and BLOB files find it.
class TOpenDataFile {
 public:
  // data_ is built on table_, so table_ has to stay declared before it. The table gets its pointer
  // before Open, as in the other set-ups here.
  explicit TOpenDataFile(const std::string& Path) : data_(table_) {
    data_.SetFileName(Path);
    table_.DataFile = &data_;
    data_.Open();
  }
  // data_ is destroyed before table_, so the table lets go of it first. The same pointer is why
  // copying is ruled out: a copied table would point into the other object.
  ~TOpenDataFile() { table_.DataFile = nullptr; }
  TOpenDataFile(const TOpenDataFile&) = delete;
  TOpenDataFile& operator=(const TOpenDataFile&) = delete;

  TestTable& Table() { return table_; }

 private:
  TestTable table_;
  TDataFile data_;
};

class TableFileCorruptionTest : public ::testing::Test {
 protected:
  // The valid table: Id (integer), Code (string 8), Notes (memo); two records; the primary
  // RecordID index and a compressed unique index on Code with one leaf page; one BLOB of 60
  // bytes in two blocks.
  TableFileCorruptionTest() {
    // The three files are made in the order data, index, BLOB, because the page and block sizes of
    // the last two are stored in the header of the data file, which the table has to point to by
    // then.
    TestTable table;
    TDataFile data(table);
    data.SetFileName(Path(".dat"));
    table.DataFile = &data;
    data.CreateFile();
    std::vector<FieldDescriptor> fields = {MakeField("Id", kFieldTypeInteger),
                                           MakeField("Code", kFieldTypeString, 8),
                                           MakeField("Notes", kFieldTypeBlob, 0, 22)};
    testing_support::LayOutFields(fields);
    data.SetFieldDefs(3, fields.data());
    // These sizes end up in the data file header, the block size at offset 51 and the page size at
    // 59, where a later test overwrites them.
    data.SetTableInfo(
        {.UserMajorVersion = 1, .BlobBlockSize = kBlockSize, .IndexPageSize = kPageSize});
    data.WriteFieldDefs();
    for (int32_t n = 1; n <= 2; ++n) {
      TBuffer* buffer = nullptr;
      // Asking for the unit after the last one appends it, so the records have to be taken in the
      // order 1, 2.
      data.GetBuffer(nullptr, 0, n, false, kReadAheadNone, buffer);
      static_cast<TRecord*>(buffer)->SetRecordID(data.IncLastRecordID());
      data.IncRecordCount();
      data.ReleaseBuffer(buffer);
    }
    // Written only after the loop, so the stored header has the counts of both records: the next
    // record is 3.
    data.FlushBuffers();
    data.WriteHeader(false);

    TIndexFile index(table);
    index.SetFileName(Path(".idx"));
    index.CreateFile();
    // The primary index has the first descriptor slot and the full-text index the last one, 31.
    // ByCode, added below, gets slot 1, which is the index number used for its page and root.
    index.SetIndexDef(kPrimaryIndexSlot, IndexDescriptor::DefaultPrimary());
    index.SetIndexDef(kTextIndexSlot, testing_support::TextIndexDescriptor());
    IndexDescriptor byCode;
    byCode.SetName("ByCode");
    byCode.SetUnique(true);
    byCode.SetCompression(kKeyCompressionBoth);
    byCode.SetFieldCount(1);
    // The first and only key field is field number 2, Code; field numbers start at 1, positions in
    // the key at 0.
    byCode.SetFieldNumber(0, 2);
    // Code takes 9 bytes of data for its 8 characters, and the key has one byte in front of them,
    // which makes 10.
    byCode.SetKeySize(10);
    index.AddIndexDef(byCode);
    TBuffer* buffer = nullptr;
    index.GetBuffer(nullptr, 1, 1, false, kReadAheadNone, buffer);
    auto* page = static_cast<TPage*>(buffer);
    page->SetPageType(kPageRootLeaf);
    int32_t position = 0;
    // Each literal is split after \x01, since A to E are hex digits and would be read as part of
    // the escape. The two keys share four leading bytes and end in zeros, so the compression has
    // repeated and trailing bytes to work on.
    for (const char* code : {"\x01"
                             "ABCD",
                             "\x01"
                             "ABCE"}) {
      uint8_t key[10] = {};
      // Five bytes are copied, the leading 1 and four letters; the other five stay zero.
      std::memcpy(key, code, 5);
      page->InsertKey(key, position);
      // The entry's position serves as its reference as well, which is enough here because no
      // record is looked up through it.
      page->SetEntryRef(position, position);
      page->AdjustCompression(position, true);
    }
    index.ReleaseBuffer(page);
    // Index 1 starts at page 1. Without a root the page would exist but belong to no index.
    index.SetRootPage(1, 1);
    index.FlushBuffers();
    index.WriteIndexDefs(false);
    index.WriteHeader(false);

    TBlobFile blob(table);
    blob.SetFileName(Path(".blb"));
    blob.CreateFile();
    std::vector<uint8_t> bytes(60, 'b');
    for (int32_t n = 1; n <= 2; ++n) {
      blob.GetBuffer(nullptr, 0, n, false, kReadAheadNone, buffer);
      auto* block = static_cast<TBlock*>(buffer);
      // A block of 64 bytes has 18 of header and so 46 of data; the 60 bytes are split into 46 and
      // 14. All bytes are the same letter, so both calls can pass the start of the vector.
      block->WriteData(0, n == 1 ? 46 : 14, bytes.data());
      // Only the first block of a chain has the total length; the second stores 0. The links run
      // 0, 1, 2, 0, with 0 for no neighbour.
      block->SetBlobSize(n == 1 ? 60 : 0);
      block->SetNextBlock(n == 1 ? 2 : 0);
      block->SetPriorBlock(n == 1 ? 0 : 1);
      blob.ReleaseBuffer(block);
    }
    blob.FlushBuffers();
    blob.WriteHeader(false);
    // data is destroyed before table, so the table may not keep pointing to it.
    table.DataFile = nullptr;
  }

  std::string Path(const std::string& Extension) const { return dir_.file("Table" + Extension); }

  // Opens the data file, verifies it without changing it, checks its structure and reads every
  // record.
  static void ProbeData(TDataFile& Data) {
    Data.Open();
    FakeCursor cursor;
    // The second argument asks for verifying only, so the damaged file stays as it is. The answer
    // is not looked at; the run is there to go over the damaged values.
    Data.VerifyAndRepair(&cursor, true);
    Data.VerifyStructure();
    // The number of records comes from the header, so the loop follows a damaged count as well if
    // the checks before it let it pass.
    for (int32_t n = 1; n <= Data.LastUnit(); ++n) {
      TBuffer* buffer = nullptr;
      Data.GetBuffer(nullptr, 0, n, false, kReadAheadNone, buffer);
      static_cast<TRecord*>(buffer)->GetRecordID();
      Data.ReleaseBuffer(buffer);
    }
  }

  // The same for each of the three files, the data file always sound; answers the first error.
  uint16_t Probe(const std::string& Extension) {
    // Table and file objects are new for each probe, so no header or page read from an earlier
    // state of the file is reused by them.
    TestTable table;
    TDataFile data(table);
    data.SetFileName(Path(".dat"));
    table.DataFile = &data;
    const uint16_t code = CodeOf([&] {
      if (Extension == ".dat") return ProbeData(data);
      // The index and BLOB files take their page and block size from the open data file, so it
      // comes first. An error raised here would be answered as well, which is why this file has to
      // be sound for the other two kinds.
      data.Open();
      if (Extension == ".idx") {
        TIndexFile index(table);
        index.SetFileName(Path(".idx"));
        index.Open();
        FakeCursor cursor;
        index.VerifyAndRepair(&cursor, true);
        index.VerifyStructure();
        // The page count is the header's, and the file may be shorter: a next page of 5 passes the
        // structure check with one page there, and the read then gives STORE_READERR.
        for (int32_t n = 1; n <= index.LastUnit(); ++n) {
          TBuffer* buffer = nullptr;
          index.GetBuffer(nullptr, 1, n, false, kReadAheadNone, buffer);
          auto* page = static_cast<TPage*>(buffer);
          // Reading each entry makes the page code walk the compressed entries, whose stored
          // lengths the table damages.
          for (int32_t i = 1; i <= page->GetCount(); ++i) page->GetEntryRef(i);
          index.ReleaseBuffer(page);
        }
        return;
      }
      TBlobFile blob(table);
      blob.SetFileName(Path(".blb"));
      blob.Open();
      FakeCursor cursor;
      blob.VerifyAndRepair(&cursor, true);
      blob.VerifyStructure();
      for (int32_t n = 1; n <= blob.LastUnit(); ++n) {
        TBuffer* buffer = nullptr;
        blob.GetBuffer(nullptr, 0, n, false, kReadAheadNone, buffer);
        auto* block = static_cast<TBlock*>(buffer);
        // The buffer has the size of a whole block, while a sound one gives at most 46 bytes. A
        // stored length such as 47 or 0xFFFF has to end in an error before that many bytes are
        // copied.
        uint8_t bytes[64];
        block->ReadData(0, block->GetDataLength(), bytes);
        blob.ReleaseBuffer(block);
      }
    });
    // The error has been turned into a code by now, so the pointer is cleared after a failed probe
    // too, before data goes out of scope.
    table.DataFile = nullptr;
    return code;
  }

  // Opens the file of the kind (after the data file) and asks for the unit after its last one,
  // as appending does; answers the engine error's code, or 0.
  uint16_t AppendCode(const std::string& Extension) {
    TestTable table;
    TDataFile data(table);
    data.SetFileName(Path(".dat"));
    table.DataFile = &data;
    const auto append = [](TBufferedFile& File, int32_t IndexNumber) {
      TBuffer* buffer = nullptr;
      // The unit is taken and released but never flushed, and the header is not written, so the
      // file on disk can be compared with its old bytes afterwards.
      File.GetBuffer(nullptr, IndexNumber, File.LastUnit() + 1, false, kReadAheadNone, buffer);
      File.ReleaseBuffer(buffer);
    };
    const uint16_t code = CodeOf([&] {
      data.Open();
      if (Extension == ".dat") return append(data, 0);
      if (Extension == ".idx") {
        TIndexFile index(table);
        index.SetFileName(Path(".idx"));
        index.Open();
        // Pages belong to an index, and ByCode is number 1; records and BLOB blocks are asked for
        // with 0.
        return append(index, 1);
      }
      TBlobFile blob(table);
      blob.SetFileName(Path(".blb"));
      blob.Open();
      append(blob, 0);
    });
    table.DataFile = nullptr;
    return code;
  }

  void RunTable(const std::string& Extension, const std::vector<Corruption>& Cases) {
    const std::string path = Path(Extension);
    const std::string sound = ::testing_support::ReadFileBytes(path);
    // If the undamaged file already gave an error, the codes of the cases would prove nothing, so
    // the table ends here.
    ASSERT_EQ(Probe(Extension), STORE_NONE) << "the valid " << Extension << " file";
    for (const Corruption& c : Cases) {
      // Each case starts from the sound bytes, so damage never adds up from one case to the next.
      std::string damaged = sound;
      // The copy below writes without a check of its own, so a wrong offset in a table has to stop
      // the run here.
      ASSERT_LE(c.Offset + c.Bytes.size(), damaged.size()) << c.Field;
      std::memcpy(damaged.data() + c.Offset, c.Bytes.data(), c.Bytes.size());
      ::testing_support::WriteFileBytes(path, damaged);
      EXPECT_EQ(Probe(Extension), c.Expected) << Extension << ": " << c.Field;
    }
    ::testing_support::WriteFileBytes(path, sound);
  }

  // The engine is declared first, so it exists before the constructor body creates files and
  // outlives the temporary directory. Both are made anew for each test.
  ScopedEngine engine_;
  ::testing_support::TempDir dir_;
};

TEST_F(TableFileCorruptionTest, DataFile) {
  // Records: 25 + (4 + 1) + (9 + 1) + (8 + 1) = 49, stored as 56; descriptor n at 512 + 768 (n-1).
  const size_t field2 = kDescriptors + 768;
  // In the header the deleted chain head is at 25, the next record at 29, the record count at 41,
  // the record size at 45 and the field count at 47. With two records the next is 3, so a chain
  // head of 3 is already refused. The record count and the stored data size of a field may be
  // wrong without an error, the latter because it is computed again. The last case changes the
  // first byte of record 1, right behind the three descriptors.
  RunTable(".dat", {
                       {"change counter", 0, Int32(-5), STORE_NONE},
                       {"reserved bytes", 4, {1, 2, 3, 4}, STORE_NONE},
                       {"version 5", 8, {5}, STORE_OLDVERSION},
                       {"version 7", 8, {7}, STORE_BADSIGNATURE},
                       {"signature", 9, kForeignDigest, STORE_BADSIGNATURE},
                       {"deleted chain head past the records", 25, Int32(3), STORE_HEADERCORRUPT},
                       {"negative deleted chain head", 25, Int32(-1), STORE_HEADERCORRUPT},
                       {"next record past the file", 29, Int32(9), STORE_HEADERCORRUPT},
                       {"next record 0", 29, Int32(0), STORE_HEADERCORRUPT},
                       {"next record negative", 29, Int32(-2147483647 - 1), STORE_HEADERCORRUPT},
                       {"record count", 41, Int32(-7), STORE_NONE},
                       {"record size 0", 45, Word(0), STORE_HEADERCORRUPT},
                       {"record size 8", 45, Word(8), STORE_HEADERCORRUPT},
                       {"record size 65535", 45, Word(65535), STORE_HEADERCORRUPT},
                       {"field count past the descriptors", 47, Word(4), STORE_HEADERCORRUPT},
                       {"field count 1025", 47, Word(1025), STORE_HEADERCORRUPT},
                       {"field count 0", 47, Word(0), STORE_HEADERCORRUPT},
                       {"description length 255", 71, {255}, STORE_NONE},
                       {"encrypted without a password", 172, {1}, STORE_NOTSUFFTABLERIGHTS},
                       {"locale", 189, Int32(0x7FFF0409), STORE_CANNOTLOADLDDRV},
                       {"field number", field2, Word(9), STORE_HEADERCORRUPT},
                       {"field name length 200", field2 + 2, {200}, STORE_HEADERCORRUPT},
                       {"field name character", field2 + 3, {'9'}, STORE_HEADERCORRUPT},
                       {"field type 0", field2 + 164, {0}, STORE_HEADERCORRUPT},
                       {"field size 0xFFFF", field2 + 166, Word(0xFFFF), STORE_HEADERCORRUPT},
                       {"field decimals", field2 + 168, {3}, STORE_HEADERCORRUPT},
                       {"field data size (recomputed)", field2 + 169, Word(60000), STORE_NONE},
                       {"field offset", field2 + 172, Word(0xFFFF), STORE_HEADERCORRUPT},
                       {"field default length 255", field2 + 378, {255}, STORE_NONE},
                       {"record status", kDescriptors + 3 * 768, {7}, STORE_NONE},
                   });
}

TEST_F(TableFileCorruptionTest, IndexFile) {
  // ByCode is in slot 1. The full-text slot is the last, at 24320, and ends where the first page
  // begins.
  const size_t byCode = kDescriptors + 768;
  const size_t text = kDescriptors + 31 * 768;
  // The number of secondary indexes is the byte at 33. The root pages follow from 34 and the
  // auxiliary pages from 162, four bytes for each of the 32 slots, so 34 + 4 is the root of
  // ByCode. In its name, '_' - 60 is 35, the character '#', which is refused at the start. A key
  // field at 263 leaves the place at 261 empty, and such a gap is refused. A page's entries start
  // at 13, behind its type, count, links and packed size.
  RunTable(".idx", {
                       {"change counter", 0, Int32(77), STORE_NONE},
                       {"version 5", 8, {5}, STORE_OLDVERSION},
                       {"version 255", 8, {255}, STORE_BADSIGNATURE},
                       {"signature", 9, kForeignDigest, STORE_BADSIGNATURE},
                       {"free page head", 25, Int32(2), STORE_HEADERCORRUPT},
                       {"next page 0", 29, Int32(0), STORE_HEADERCORRUPT},
                       {"next page past the file", 29, Int32(5), STORE_READERR},
                       {"one more secondary index", 33, {2}, STORE_HEADERCORRUPT},
                       {"31 secondary indexes", 33, {31}, STORE_HEADERCORRUPT},
                       {"255 secondary indexes", 33, {255}, STORE_HEADERCORRUPT},
                       {"root page", 34 + 4, Int32(9), STORE_HEADERCORRUPT},
                       {"auxiliary page", 162 + 4 * 31, Int32(-3), STORE_HEADERCORRUPT},
                       {"index name", byCode + 1, {'_' - 60}, STORE_HEADERCORRUPT},
                       {"index name length 255", byCode, {255}, STORE_HEADERCORRUPT},
                       // A stored key size or field count that differs from the key fields
                       // opens (repair sets it right); pages read with that size are refused.
                       {"key size", byCode + 61, Word(0xFFFF), STORE_INDEXCORRUPT},
                       {"key field count 200", byCode + 130, {200}, STORE_NONE},
                       {"key field", byCode + 259, Word(3), STORE_HEADERCORRUPT},
                       {"key field gap", byCode + 263, Word(1), STORE_HEADERCORRUPT},
                       {"primary index name", kDescriptors, {3}, STORE_HEADERCORRUPT},
                       {"full-text name", text + 1, {'s'}, STORE_HEADERCORRUPT},
                       {"full-text counts", text + 515, {0}, STORE_HEADERCORRUPT},
                       {"page type", kFirstPage, {9}, STORE_INDEXCORRUPT},
                       {"page entry count", kFirstPage + 1, Word(0xFFFF), STORE_INDEXCORRUPT},
                       {"page packed size", kFirstPage + 11, Word(0xFFFF), STORE_INDEXCORRUPT},
                       {"first entry's D", kFirstPage + 13, {1}, STORE_INDEXCORRUPT},
                       {"first entry's T", kFirstPage + 14, {11}, STORE_INDEXCORRUPT},
                       {"second entry's D", kFirstPage + 24, {255}, STORE_INDEXCORRUPT},
                       {"page links", kFirstPage + 3, Int32(-9), STORE_NONE},
                   });
}

TEST_F(TableFileCorruptionTest, BlobFile) {
  // The used length is at 8 in a block, and 47 is one more than the 46 bytes it can have. The
  // chain link and the total length give no error, since the probe reads each block by its number
  // and follows no chain. With two blocks the next is 3, so a free head of 3 is refused.
  const size_t block1 = 512;
  const size_t block2 = 512 + kBlockSize;
  RunTable(".blb", {
                       {"change counter", 0, Int32(1), STORE_NONE},
                       {"version 4", 8, {4}, STORE_OLDVERSION},
                       {"version 6 + 1", 8, {7}, STORE_BADSIGNATURE},
                       {"signature", 9, kForeignDigest, STORE_BADSIGNATURE},
                       {"free block head", 25, Int32(3), STORE_HEADERCORRUPT},
                       {"next block 0", 29, Int32(0), STORE_HEADERCORRUPT},
                       {"used length past the block", block1 + 8, Word(47), STORE_MEMOCORRUPT},
                       {"used length 0xFFFF", block2 + 8, Word(0xFFFF), STORE_MEMOCORRUPT},
                       {"chain link", block1 + 4, Int32(99), STORE_NONE},
                       {"total length", block1 + 14, Int32(-1), STORE_NONE},
                   });
}

TEST_F(TableFileCorruptionTest, FilesCutShortInsideTheirHeadersOrDefinitions) {
  // Each file cut at a length inside its 512-byte header or its definitions (3 field
  // descriptors, 32 index descriptors): the header is corrupt (8961), never a read error.
  const struct {
    // The longest cut of the data and index files is one byte short of the end of their
    // definitions. A BLOB file has no definitions, so 511, one byte short of its header, is the
    // last length that can fail.
    std::string Extension;
    std::vector<size_t> Lengths;
  } kinds[] = {{".dat", {0, 3, 8, 9, 100, 511, 512, 1000, kDescriptors + 3 * 768 - 1}},
               {".idx", {0, 3, 8, 9, 100, 511, 512, 1000, kFirstPage - 1}},
               {".blb", {0, 3, 8, 9, 100, 511}}};
  for (const auto& k : kinds) {
    const std::string path = Path(k.Extension);
    const std::string sound = ::testing_support::ReadFileBytes(path);
    // Length 0 is among them: an empty file counts as one with a corrupt header too.
    for (const size_t length : k.Lengths) {
      ::testing_support::WriteFileBytes(path, sound.substr(0, length));
      EXPECT_EQ(Probe(k.Extension), STORE_HEADERCORRUPT) << k.Extension << " cut at " << length;
    }
    ::testing_support::WriteFileBytes(path, sound);
  }
}

TEST_F(TableFileCorruptionTest, AnIndexFileOpenedWithANewHeaderKeepsOnlyWholeDefinitions) {
  // The index file damaged, then opened as a repair opens a file whose header it cannot read:
  // a fresh header, and the definitions of the descriptor area only when all of it is there and
  // sound.
  const std::string path = Path(".idx");
  const std::string sound = ::testing_support::ReadFileBytes(path);
  const size_t byCode = kDescriptors + 768;
  const struct {
    const char* What;
    std::function<void(std::string&)> Damage;
    // Whether the definitions survive. They are taken whole or not at all: one bad slot drops the
    // sound ones with it.
    bool Kept;
  } cases[] = {
      {"a header of zeros", [](std::string& B) { B.replace(0, 512, std::string(512, '\0')); },
       true},
      {"a foreign signature", [](std::string& B) { B.replace(9, 16, std::string(16, 'Z')); }, true},
      {"cut behind the definitions", [](std::string& B) { B.resize(kFirstPage); }, true},
      {"cut inside the header", [](std::string& B) { B.resize(100); }, false},
      {"cut inside the definitions", [](std::string& B) { B.resize(kFirstPage - 1); }, false},
      {"a secondary name starting with a digit", [&](std::string& B) { B[byCode + 1] = '9'; },
       false},
      {"a named slot behind an unnamed one",
       [&](std::string& B) {
         // ByCode is copied to slot 2 before slot 1 is cleared; the other way round there would be
         // only zeros to copy.
         B.replace(byCode + 768, 768, B.substr(byCode, 768));
         B.replace(byCode, 768, std::string(768, '\0'));
       },
       false},
      {"a slot behind the last index not zero", [&](std::string& B) { B[byCode + 768 + 100] = 1; },
       false},
      {"a full-text slot of zeros",
       [](std::string& B) { B.replace(kDescriptors + 31 * 768, 768, std::string(768, '\0')); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::string damaged = sound;
    c.Damage(damaged);
    ::testing_support::WriteFileBytes(path, damaged);
    // The data file stays sound and open, because the index file gets its page size from it.
    TOpenDataFile data(Path(".dat"));
    TIndexFile index(data.Table());
    index.SetFileName(path);
    EXPECT_EQ(index.OpenWithNewHeader(), c.Kept);
    EXPECT_EQ(index.Header().Version(), 6);
    // The pages are forgotten even where they are still in the file, and no index keeps a root.
    // Only the definitions come through, so the entries have to be built again.
    EXPECT_EQ(index.LastUnit(), 0);
    EXPECT_EQ(index.GetRootPage(1), 0);
    // Both marks are set also when the definitions were kept, because the header on disk is still
    // the damaged one.
    EXPECT_TRUE(index.IsHeaderChanged());
    EXPECT_TRUE(index.DefsChanged());
    EXPECT_EQ(index.GetIndexCount(), c.Kept ? 1 : 0);
    EXPECT_EQ(index.GetIndexDef(1).Name(), c.Kept ? "ByCode" : "");
    EXPECT_EQ(index.GetIndexDef(kTextIndexSlot).Name(), c.Kept ? kTextIndexName : "");
    // Checked only for kept definitions; after the others even the full-text slot has no name.
    if (c.Kept) EXPECT_NO_THROW(index.VerifyStructure());
    index.Close();
    // Opening and closing leave the file alone although header and definitions are marked as
    // changed; writing them is a separate step.
    EXPECT_EQ(::testing_support::ReadFileBytes(path), damaged) << "nothing is written";
  }
  ::testing_support::WriteFileBytes(path, sound);
}

TEST_F(TableFileCorruptionTest, ABlobFileOpenedWithANewHeaderCountsTheWholeBlocksLeft) {
  const std::string path = Path(".blb");
  const std::string sound = ::testing_support::ReadFileBytes(path);
  const struct {
    const char* What;
    size_t Length;
    int32_t Blocks;
  } cases[] = {{"empty", 0, 0},
               {"cut inside the header", 100, 0},
               {"the header only", 512, 0},
               {"cut inside the second block", 512 + kBlockSize + 10, 1},
               {"whole", 512 + 2 * kBlockSize, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::string damaged = sound.substr(0, std::min(c.Length, sound.size()));
    // The version byte at 8 is spoiled, so the count cannot come from a header that is still
    // valid. A file shorter than 9 bytes does not have that byte.
    if (damaged.size() >= 9) damaged[8] = 9;
    ::testing_support::WriteFileBytes(path, damaged);
    TOpenDataFile data(Path(".dat"));
    TBlobFile blob(data.Table());
    blob.SetFileName(path);
    // The blocks are counted from the file length: 512 + 64 + 10 bytes have one whole block, and
    // the 10 bytes left over are not counted. An index file opened this way starts with no pages,
    // while here the blocks stay.
    EXPECT_EQ(blob.OpenWithNewHeader(), c.Blocks);
    EXPECT_EQ(blob.LastUnit(), c.Blocks);
    EXPECT_EQ(blob.Header().Version(), 6);
    // The free chain is not taken over from the old header, so no block counts as free.
    EXPECT_EQ(blob.Header().FreeHead(), 0);
    EXPECT_TRUE(blob.IsHeaderChanged());
    EXPECT_NO_THROW(blob.VerifyStructure());
    blob.Close();
    EXPECT_EQ(::testing_support::ReadFileBytes(path), damaged) << "nothing is written";
  }
  ::testing_support::WriteFileBytes(path, sound);
}

TEST_F(TableFileCorruptionTest, ImpossiblePageAndBlockSizesAreRefusedAtOpen) {
  const std::string sound = ::testing_support::ReadFileBytes(Path(".dat"));
  // Both sizes are in the header of the data file but matter to another file. A page of 13 bytes
  // or a block of 18 would be all header, and 65536 does not fit 16 bits.
  const struct {
    const char* Field;
    size_t Offset;
    int32_t Value;
    std::string Extension;
  } cases[] = {{"page size 13", 59, 13, ".idx"},
               {"page size 65536", 59, 65536, ".idx"},
               {"page size -1", 59, -1, ".idx"},
               {"block size 18", 51, 18, ".blb"},
               {"block size 70000", 51, 70000, ".blb"}};
  for (const auto& c : cases) {
    std::string damaged = sound;
    WriteLE<int32_t>(damaged.data() + c.Offset, c.Value);
    ::testing_support::WriteFileBytes(Path(".dat"), damaged);
    // The data file does not use these sizes for its own records, so it opens and passes its
    // checks; the refusal comes from the file that has to work with them.
    EXPECT_EQ(Probe(".dat"), STORE_NONE) << c.Field << ": the data file itself is sound";
    EXPECT_EQ(Probe(c.Extension), STORE_HEADERCORRUPT) << c.Field;
  }
}

TEST_F(TableFileCorruptionTest, AHeaderCountingUnitsPastTheLargestFileTakesNoMore) {
  // The next unit number of each header, set so that the units reach the engine's largest file
  // size: a file of at most that size still takes a new unit, a larger one is full (9479), and
  // neither writes anything.
  const TEngineLimits& limits = DataEngine()->Limits();
  const std::string dataBytes = ::testing_support::ReadFileBytes(Path(".dat"));
  // The size is read from offset 45 of the header instead of being repeated here, so this test
  // follows the layout of the fields.
  const int64_t recordSize = ReadLE<uint16_t>(dataBytes.data() + 45);
  const struct {
    std::string Extension;
    int64_t FirstUnit;
    int64_t UnitSize;
  } kinds[] = {{".dat", 512 + 3 * 768, recordSize},
               {".idx", kFirstPage, kPageSize},
               {".blb", 512, kBlockSize}};
  for (const auto& k : kinds) {
    // The most units a file of at most the largest size holds.
    const int64_t fitting = (limits.MaxTableFileSize - k.FirstUnit) / k.UnitSize;
    // The limit on the number of units has to lie above both counts, or it could be what refuses
    // the unit instead of the file size.
    ASSERT_LT(fitting + 1, limits.MaxTableRecordCount) << k.Extension;
    const std::string path = Path(k.Extension);
    const std::string sound = ::testing_support::ReadFileBytes(path);
    // The first count is the largest that stays within the limit and still takes one more unit, so
    // the limit is held against the size before the append. One unit further the file is full.
    for (const int64_t units : {fitting, fitting + 1}) {
      std::string counted = sound;
      // Only the header at offset 29 claims so many units; the file itself stays small. The next
      // number is one past the count.
      WriteLE<int32_t>(counted.data() + 29, static_cast<int32_t>(units + 1));
      ::testing_support::WriteFileBytes(path, counted);
      EXPECT_EQ(AppendCode(k.Extension), units == fitting ? STORE_NONE : STORE_TABLEFULL)
          << k.Extension << " with " << units << " units";
      EXPECT_EQ(::testing_support::ReadFileBytes(path), counted) << k.Extension;
    }
    ::testing_support::WriteFileBytes(path, sound);
  }
}

TEST_F(TableFileCorruptionTest, RandomDamageGivesEngineErrorsOnly) {
  // Any byte of the headers, descriptors, pages and blocks, set to any value: the probes end in an
  // engine error or in success, never in another exception or an access out of bounds.
  const uint32_t seed = std::random_device()();
  std::mt19937 random(seed);
  for (const std::string extension : {".dat", ".idx", ".blb"}) {
    const std::string path = Path(extension);
    const std::string sound = ::testing_support::ReadFileBytes(path);
    for (int round = 0; round < 60; ++round) {
      std::string damaged = sound;
      const size_t offset = random() % damaged.size();
      // The new value can equal the old one, in which case the file is simply still sound.
      damaged[offset] = static_cast<char>(random() % 256);
      ::testing_support::WriteFileBytes(path, damaged);
      // The code is not compared, as it depends on the byte that was hit. Engine errors are caught
      // inside the probe, so an exception that arrives here is of another kind.
      EXPECT_NO_THROW(Probe(extension))
          << extension << " byte " << offset << " (seed " << seed << ")";
    }
    ::testing_support::WriteFileBytes(path, sound);
  }
}

}  // namespace
}  // namespace table_file_corruption_test
}  // namespace tablestore
