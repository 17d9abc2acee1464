// The index file: its header and descriptor area on disk, pages in every form with their
// operations, encryption, the open checks, and pages whose image cannot be read.
#include "tablestore/storage/index_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/tests/storage_test_support.h"
#include "tablestore/storage/tests/table_files_test_support.h"

namespace tablestore {
namespace {

using testing_support::CaughtEngineError;
using testing_support::MakeField;
using testing_support::ScopedEngine;
using testing_support::TestTable;
using testing_support::TextIndexDescriptor;

// A 512-byte header followed by 32 descriptor slots of 768 bytes each: 512 + 32 * 768 = 25088.
// Page 1 starts here.
constexpr size_t kFirstPage = 25088;

// A unique index on the 10-byte key of the page examples, compressed both ways.
IndexDescriptor Compressed() {
  IndexDescriptor index;
  index.SetName("ByCode");
  index.SetUnique(true);
  index.SetCompression(kKeyCompressionBoth);
  index.SetFieldCount(1);
  index.SetFieldNumber(0, 1);
  // This has to agree with the size the engine works out from the Code field.
  // DriftedKeySizeOrFieldCountOpensAndIsRepaired stores 14 instead and expects the repair to bring
  // back 10.
  index.SetKeySize(10);
  return index;
}

// Text shorter than Size is padded with zero bytes, which leaf compression then drops from the end
// of the key. Longer text is cut to Size.
std::vector<uint8_t> Key(const std::string& Text, size_t Size = 10) {
  std::vector<uint8_t> key(Size, 0);
  std::memcpy(key.data(), Text.data(), std::min(Text.size(), Size));
  return key;
}

class IndexFileTest : public ::testing::Test {
 protected:
  IndexFileTest() {
    table_.Fields = {MakeField("Code", kFieldTypeString, 8)};
    testing_support::LayOutFields(table_.Fields);
    // The sizes expected below rest on this value: a page has 256 - 13 = 243 bytes left after its
    // own header.
    table_.IndexPageSize = 256;
  }

  std::unique_ptr<TIndexFile> NewFile(TestTable& Table) {
    auto file = std::make_unique<TIndexFile>(Table);
    file->SetFileName(path_);
    return file;
  }

  // A new index file with the default primary index, one compressed secondary index and the
  // full-text slot, written and opened shared.
  std::unique_ptr<TIndexFile> CreateIndexes() {
    auto file = NewFile(table_);
    file->CreateFile();
    file->SetIndexDef(kPrimaryIndexSlot, IndexDescriptor::DefaultPrimary());
    file->SetIndexDef(kTextIndexSlot, TextIndexDescriptor());
    // The first added definition takes slot 1, between the primary index in slot 0 and the
    // full-text index in slot 31, so the tests address this index as 1.
    file->AddIndexDef(Compressed());
    file->WriteIndexDefs(false);
    file->WriteHeader(false);
    file->Close();
    file->Open();
    return file;
  }

  // Asking for LastUnit() + 1 makes a new page, while a lower number fetches an existing one. The
  // caller hands the page back with ReleaseBuffer. The check is an EXPECT because an ASSERT cannot
  // be used in a function that returns a value.
  static TPage* Page(TIndexFile& File, int32_t Index, int32_t Number) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(File.GetBuffer(nullptr, Index, Number, false, kReadAheadNone, buffer));
    return static_cast<TPage*>(buffer);
  }

  // A new leaf page of the compressed index holding the keys, in order, with references 100 on.
  static int32_t AddLeaf(TIndexFile& File, const std::vector<std::string>& Keys) {
    TPage* page = Page(File, 1, File.LastUnit() + 1);
    page->SetPageType(kPageRootLeaf);
    int32_t position = 0;
    for (const std::string& text : Keys) {
      // InsertKey puts the key after the position passed in and sets position to where it went,
      // counting from 1. Starting from 0, the first key lands at 1 and gets reference 99 + 1 =
      // 100, the second at 2 with 101.
      page->InsertKey(Key(text).data(), position);
      page->SetEntryRef(position, 99 + position);
      // Brings the packed size up to date for the entry just added, so it has to follow InsertKey
      // and use the position that call returned.
      page->AdjustCompression(position, true);
    }
    File.ReleaseBuffer(page);
    return page->UnitNumber();
  }

  std::string FileBytes() const { return ::testing_support::ReadFileBytes(path_); }

  // Members are built in this order and destroyed in reverse, so the engine exists before the
  // table and outlives it.
  ScopedEngine engine_;
  ::testing_support::TempDir dir_;
  // Uses dir_, which must therefore stay declared above it.
  std::string path_ = dir_.file("Accounts.idx");
  TestTable table_;
};

TEST_F(IndexFileTest, NewFileOnDiskHasItsHeaderAndUsedSlots) {
  CreateIndexes()->Close();
  const std::string bytes = FileBytes();
  // No page has been added yet, so the file ends right after the last descriptor slot.
  ASSERT_EQ(bytes.size(), kFirstPage);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  // The format version. OpenRefusesPageSizesVersionsSignaturesAndIndexCounts changes this same
  // byte to get the version errors.
  EXPECT_EQ(b[8], 6);
  EXPECT_EQ(std::memcmp(b + 9, DataEngine()->SignatureDigest().data(), 16), 0);
  EXPECT_EQ(ReadLE<int32_t>(b + 29), 1);
  // The number of secondary indexes; the primary and full-text slots are not counted.
  EXPECT_EQ(b[33], 1);
  EXPECT_EQ(b[290], 1) << "the flag as it stood when written";
  EXPECT_EQ(ReadLE<int16_t>(b + 512 + 259), -1) << "slot 0: the RecordID index";
  // Slot 1 begins at 512 + 768. A name is stored as a length byte followed by its characters, here
  // 6 and then ByCode.
  EXPECT_EQ(b[512 + 768], 6);
  EXPECT_EQ(std::string(bytes, 512 + 768 + 1, 6), "ByCode");
  EXPECT_EQ(b[512 + 768 + 129], kKeyCompressionBoth);
  EXPECT_EQ(std::string(bytes, 512 + 768 * 31 + 1, 8), "Sys Text");
  EXPECT_EQ(b[512 + 768 * 31 + 515], 1);

  auto file = NewFile(table_);
  file->Open();
  EXPECT_EQ(file->GetIndexCount(), 1);
  EXPECT_EQ(file->GetIndexDef(1).Name(), "ByCode");
  EXPECT_TRUE(file->IsDefaultPrimaryIndex());
  EXPECT_FALSE(file->IsHeaderChanged());
  EXPECT_NO_THROW(file->VerifyStructure());
}

TEST_F(IndexFileTest, CompressedLeafPageIsStoredPacked) {
  {
    auto file = CreateIndexes();
    EXPECT_EQ(AddLeaf(*file, {"ABCD", "ABCE"}), 1);
    file->FlushBuffers();
    file->WriteHeader(false);
    file->Close();
  }
  const std::string bytes = FileBytes();
  ASSERT_EQ(bytes.size(), kFirstPage + 256);
  // The 13-byte page header plus the 17 packed bytes of the two entries.
  const std::vector<uint8_t> page(bytes.begin() + kFirstPage, bytes.begin() + kFirstPage + 30);
  // Byte 0 is the page type, the count starts at byte 1 and the packed size at byte 11. Each entry
  // holds the number of leading bytes shared with the key before, the number of trailing zeros
  // dropped, the remaining key bytes and a 4-byte reference. ABCD gives 0, 6 and four letters, 10
  // bytes in all; ABCE shares ABC and gives 3, 6 and one letter, 7 bytes. Shared, dropped and
  // stored bytes add up to the key size of 10.
  EXPECT_EQ(page,
            (std::vector<uint8_t>{3,   2,   0,   0,   0,   0, 0, 0, 0, 0, 0,   17,  0, 0, 6,
                                  'A', 'B', 'C', 'D', 100, 0, 0, 0, 3, 6, 'E', 101, 0, 0, 0}));

  auto file = NewFile(table_);
  file->Open();
  TPage* read = Page(*file, 1, 1);
  EXPECT_EQ(read->GetCount(), 2);
  EXPECT_EQ(read->GetPackedSize(), 17);
  EXPECT_EQ(std::vector<uint8_t>(read->GetKey(2), read->GetKey(2) + 10), Key("ABCE"));
  EXPECT_EQ(read->GetEntryRef(2), 101);
  EXPECT_EQ(read->GetEntryCount(1), 1) << "a leaf entry stands for one record";
  EXPECT_EQ(read->TotalCount(), 2);
  EXPECT_EQ(read->CountBefore(2), 1);
  EXPECT_FALSE(read->IsOverfull());
  // An ASSERT, since the checks that follow mean nothing if the page counts as modified straight
  // after being read.
  ASSERT_FALSE(read->Modified());
  read->SetPageType(kPageRootLeaf);
  read->SetPriorPage(0);
  read->SetNextPage(0);
  EXPECT_FALSE(read->Modified()) << "the values it has change nothing";
  read->SetNextPage(4);
  EXPECT_TRUE(read->Modified());
  file->ReleaseBuffer(read);
}

TEST_F(IndexFileTest, PageOperationsKeepTheEntriesInPlace) {
  auto file = CreateIndexes();
  // Entries B, D and F with references 100, 101 and 102.
  TPage* page = Page(*file, 1, AddLeaf(*file, {"B", "D", "F"}));
  int32_t position = 0;
  page->InsertKey(Key("A").data(), position);
  EXPECT_EQ(position, 1);
  page->SetEntryRef(1, 7);
  page->AdjustCompression(1, true);
  EXPECT_EQ(page->GetEntryRef(2), 100) << "the later entries moved up";
  int32_t victim = 4;
  // The packed size is adjusted while the entry is still there, the reverse of the order used for
  // an insert.
  page->AdjustCompression(victim, false);
  page->DeleteKey(victim);
  // F was entry 4, the last one, so after the deletion the position is brought back to 3 and still
  // names an entry.
  EXPECT_EQ(victim, 3) << "cut to the new count";
  EXPECT_EQ(page->GetCount(), 3);
  EXPECT_EQ(page->GetKey(3)[0], 'D');
  page->CalcPackedSize();
  // The keys A, B and D share no leading bytes, so each takes two count bytes, one letter and a
  // 4-byte reference.
  EXPECT_EQ(page->GetPackedSize(), 3 * 7);
  EXPECT_THROW(page->GetKey(4), ERangeError);
  // InsertKey takes the position by reference, so the value is assigned to victim within the call
  // instead of being passed as a literal.
  EXPECT_THROW(page->InsertKey(Key("Z").data(), victim = 5), ERangeError);
  page->SetCount(5);
  EXPECT_EQ(page->GetEntryRef(5), 0) << "new entries are zero";
  page->SetCount(0);
  // Unlike GetKey past the count, which throws, this read returns zero.
  EXPECT_EQ(page->GetEntryRef(1), 0) << "an empty page has no references";
  file->ReleaseBuffer(page);
}

TEST_F(IndexFileTest, NodePagesKeepSubtreeCounts) {
  auto file = CreateIndexes();
  TPage* node = Page(*file, 1, file->LastUnit() + 1);
  node->SetPageType(kPageNode);
  node->SetCount(3);
  for (int32_t i = 1; i <= 3; ++i) {
    node->SetKey(i, Key(std::string(1, static_cast<char>('A' + i))).data());
    node->SetEntryRef(i, 10 + i);
    node->SetEntryCount(i, 100 * i);
  }
  node->IncEntryCount(2);
  node->DecEntryCount(3);
  // The counts 100, 200 and 300 become 100, 201 and 299 after the two calls above. CountBefore(3)
  // adds only the first two, giving 301.
  EXPECT_EQ(node->TotalCount(), 100 + 201 + 299);
  EXPECT_EQ(node->CountBefore(3), 301);
  // Node entries are sized at their full key length: 10 key bytes, a 4-byte reference and a 4-byte
  // count. 243 / 18 gives 13, and a fourteenth entry would need 252 bytes.
  EXPECT_EQ(node->MaxEntries(), (256 - 13) / (10 + 8));
  node->SetCount(node->MaxEntries() + 1);
  EXPECT_TRUE(node->IsOverfull());
  // Back to a count that fits, because the page is flushed below. Entries 1 to 3 keep their
  // values.
  node->SetCount(3);
  const int32_t number = node->UnitNumber();
  file->ReleaseBuffer(node);
  file->FlushBuffers();
  // Drops the cached pages so that the next request has to read the page from disk. The flush must
  // come first or the changes would not be there.
  file->ClearBuffers();

  TPage* read = Page(*file, 1, number);
  EXPECT_EQ(read->GetEntryCount(3), 299);
  EXPECT_EQ(read->GetEntryRef(1), 11);
  file->ReleaseBuffer(read);

  TPage* text = Page(*file, kTextIndexSlot, file->LastUnit() + 1);
  text->SetPageType(kPageNode);
  text->SetCount(1);
  text->SetEntryCount(1, 5);
  EXPECT_EQ(text->GetEntryCount(1), 0) << "the full-text index keeps no counts";
  // Without counts an entry is a 68-byte key and a 4-byte reference, so 243 / 72 leaves room for
  // 3.
  EXPECT_EQ(text->MaxEntries(), (256 - 13) / (68 + 4));
  file->ReleaseBuffer(text);
}

TEST_F(IndexFileTest, RawPagesCarryTheirBytes) {
  auto file = CreateIndexes();
  TPage* raw = Page(*file, kTextIndexSlot, file->LastUnit() + 1);
  raw->SetPageType(kPageRaw);
  raw->ResizeToPageSize();
  for (int32_t i = 0; i < 256 - 13; ++i) raw->Data()[i] = static_cast<uint8_t>(i);
  // Writing through Data() bypasses the page's setters, so the change has to be marked by hand for
  // the flush to write it.
  raw->SetModified(true);
  file->ReleaseBuffer(raw);
  file->FlushBuffers();
  file->ClearBuffers();
  const std::string bytes = FileBytes();
  EXPECT_EQ(static_cast<uint8_t>(bytes[kFirstPage]), kPageRaw);
  // The content starts behind the 13-byte page header, so content byte 200 is at offset 213 of the
  // page.
  EXPECT_EQ(static_cast<uint8_t>(bytes[kFirstPage + 13 + 200]), 200);
  TPage* read = Page(*file, kTextIndexSlot, 1);
  EXPECT_EQ(read->Data()[242], 242);
  file->ReleaseBuffer(read);
}

// The image of a page is the same whatever the area it is rendered into held before: the bytes
// past its entries are zeros, as in an area cleared first.
TEST_F(IndexFileTest, PageImageDoesNotDependOnTheAreaItIsRenderedInto) {
  auto file = CreateIndexes();
  const struct {
    const char* Name;
    std::function<void(TPage&)> Fill;
  } cases[] = {
      {"compressed leaf",
       [](TPage& Page) {
         Page.SetPageType(kPageRootLeaf);
         int32_t position = 0;
         for (const char* text : {"ABCD", "ABCE", "B"}) {
           Page.InsertKey(Key(text).data(), position);
           Page.SetEntryRef(position, position);
           Page.AdjustCompression(position, true);
         }
       }},
      {"empty leaf", [](TPage& Page) { Page.SetPageType(kPageLeaf); }},
      {"node with counts",
       [](TPage& Page) {
         Page.SetPageType(kPageNode);
         // Only entry 2 is filled in below; entry 1 stays as the zeros SetCount gives it.
         Page.SetCount(2);
         Page.SetKey(2, Key("M").data());
         Page.SetEntryRef(2, 9);
         Page.SetEntryCount(2, 40);
       }},
      {"raw page shorter than the page",
       [](TPage& Page) {
         Page.SetPageType(kPageRaw);
         // Only 20 of the 243 content bytes are supplied, so the save itself has to zero the other
         // 223.
         Page.SetSize(20);
         std::memset(Page.Data(), 7, 20);
       }},
  };
  for (const auto& c : cases) {
    TPage* page = Page(*file, 1, file->LastUnit() + 1);
    c.Fill(*page);
    std::vector<uint8_t> cleared(256, 0);
    // A nonzero fill, so a byte that SaveToDisk leaves untouched shows up as a difference from the
    // cleared area.
    std::vector<uint8_t> used(256, 0xA5);
    page->SaveToDisk(cleared.data());
    page->SaveToDisk(used.data());
    EXPECT_EQ(used, cleared) << c.Name;
    file->ReleaseBuffer(page);
  }
}

TEST_F(IndexFileTest, DamagedPagesAreRefusedEveryTime) {
  {
    auto file = CreateIndexes();
    AddLeaf(*file, {"ABCD", "ABCE"});
    file->FlushBuffers();
    file->WriteHeader(false);
    file->Close();
  }
  const std::string sound = FileBytes();
  // Offsets count from the start of page 1, whose sound image is spelled out in
  // CompressedLeafPageIsStoredPacked. Each case changes one byte: the first entry has no earlier
  // key to share with, 11 shared bytes exceed a 10-byte key, 3 shared plus 8 dropped make 11, and
  // a packed size of 17 covers two entries, not three.
  const struct {
    const char* Name;
    size_t Offset;
    uint8_t Value;
  } cases[] = {
      {"page type", 0, 9},
      {"count beyond the page", 2, 0x40},
      {"packed size", 11, 18},
      {"D on the first entry", 13, 1},
      {"D above the key size", 23, 11},
      {"T beyond the key", 24, 8},
      {"one entry too many", 1, 3},
  };
  for (const auto& c : cases) {
    std::string damaged = sound;
    damaged[kFirstPage + c.Offset] = static_cast<char>(c.Value);
    ::testing_support::WriteFileBytes(path_, damaged);
    // A fresh table and file for each case, so no page cached for an earlier case can answer.
    TestTable table;
    table.Fields = table_.Fields;
    table.IndexPageSize = 256;
    auto file = NewFile(table);
    file->Open();
    TBuffer* buffer = nullptr;
    EXPECT_EQ(CaughtEngineError([&] {
                file->GetBuffer(nullptr, 1, 1, false, kReadAheadNone, buffer);
              }).ErrorCode(),
              STORE_INDEXCORRUPT)
        << c.Name;
    EXPECT_EQ(CaughtEngineError([&] {
                file->GetBuffer(nullptr, 1, 1, false, kReadAheadNone, buffer);
                // The second attempt may be refused by GetBuffer or by the first use of the page,
                // and either one satisfies the check.
                static_cast<TPage*>(buffer)->GetCount();
              }).ErrorCode(),
              STORE_INDEXCORRUPT)
        << c.Name << ": the cached unit stays refused";
  }
}

TEST_F(IndexFileTest, OverfullPageIsNeverWrittenPastItsEnd) {
  auto file = CreateIndexes();
  TPage* page = Page(*file, 1, file->LastUnit() + 1);
  page->SetPageType(kPageLeaf);
  int32_t position = 0;
  for (int i = 0; i < 30; ++i) {
    // Ten equal letters share nothing with the key before and have no zeros to drop, so each entry
    // takes 2 + 10 + 4 = 16 bytes. Fifteen fit into 243 bytes; thirty need 480.
    page->InsertKey(Key(std::string(10, static_cast<char>('A' + i))).data(), position);
    page->AdjustCompression(position, true);
  }
  EXPECT_TRUE(page->IsOverfull());
  file->ReleaseBuffer(page);
  // A page may grow too large in memory; the limit is enforced when it is written.
  EXPECT_EQ(CaughtEngineError([&] { file->FlushBuffers(); }).ErrorCode(), STORE_INDEXCORRUPT);
  EXPECT_TRUE(page->Modified()) << "the change is still pending";
}

TEST_F(IndexFileTest, OpenRefusesPageSizesVersionsSignaturesAndIndexCounts) {
  CreateIndexes()->Close();
  const std::string sound = FileBytes();
  // The page size comes from the table, not the file, so the first two cases leave the bytes
  // alone, with Offset 0 meaning no change. Offset 20 lies within the 16 signature bytes at 9 to
  // 24. Slots 1 to 30 are for secondary indexes, so a count of 31 would run into the full-text
  // slot.
  const struct {
    const char* Name;
    int32_t PageSize;
    size_t Offset;
    uint8_t Value;
    uint16_t Code;
  } cases[] = {
      {"page size 13", 13, 0, 0, STORE_HEADERCORRUPT},
      {"page size 65536", 65536, 0, 0, STORE_HEADERCORRUPT},
      {"version 5", 256, 8, 5, STORE_OLDVERSION},
      {"version 9", 256, 8, 9, STORE_BADSIGNATURE},
      {"foreign signature", 256, 20, 0x33, STORE_BADSIGNATURE},
      {"31 secondary indexes", 256, 33, 31, STORE_HEADERCORRUPT},
  };
  for (const auto& c : cases) {
    std::string damaged = sound;
    if (c.Offset != 0) damaged[c.Offset] = static_cast<char>(c.Value);
    ::testing_support::WriteFileBytes(path_, damaged);
    TestTable table;
    table.IndexPageSize = c.PageSize;
    auto file = NewFile(table);
    const EStoreEngineError e = CaughtEngineError([&] { file->Open(); });
    EXPECT_EQ(e.ErrorCode(), c.Code) << c.Name;
    EXPECT_EQ(e.TableName(), "Accounts") << c.Name;
    EXPECT_FALSE(file->Opened()) << c.Name;
  }
}

TEST_F(IndexFileTest, DriftedKeySizeOrFieldCountOpensAndIsRepaired) {
  CreateIndexes()->Close();
  const std::string sound = FileBytes();
  // The ByCode descriptor (slot 1) stores its key size at 61 and its key field count at 130.
  const size_t byCode = 512 + 768;
  const struct {
    const char* Name;
    size_t Offset;
    std::vector<uint8_t> Bytes;
    std::string Line;
  } cases[] = {
      {"key size", byCode + 61, {14, 0}, "Invalid key size of 14 for index ByCode"},
      {"key field count", byCode + 130, {3}, "Invalid key field count of 3 for index ByCode"},
  };
  for (const auto& c : cases) {
    std::string damaged = sound;
    std::memcpy(damaged.data() + c.Offset, c.Bytes.data(), c.Bytes.size());
    ::testing_support::WriteFileBytes(path_, damaged);
    {
      auto file = NewFile(table_);
      // Neither opening nor the structure check objects to these values; only VerifyAndRepair
      // reports them.
      EXPECT_NO_THROW({
        file->Open();
        file->VerifyStructure();
      }) << c.Name;
      testing_support::FakeCursor verified;
      // With true the call only reports, which is why the second call finds the same error again.
      // Both return false because an error was found, even when it is fixed.
      EXPECT_FALSE(file->VerifyAndRepair(&verified, true)) << c.Name;
      EXPECT_EQ(verified.Log, std::vector<std::string>{c.Line}) << c.Name;
      testing_support::FakeCursor repaired;
      EXPECT_FALSE(file->VerifyAndRepair(&repaired, false)) << c.Name;
      EXPECT_EQ(repaired.Log, std::vector<std::string>{c.Line + ", error fixed"}) << c.Name;
      // Writes the repaired descriptor out, so the file opened below shows whether the repair
      // lasts.
      file->WriteIndexDefs(false);
      file->WriteHeader(false);
      file->Close();
    }
    auto file = NewFile(table_);
    file->Open();
    testing_support::FakeCursor again;
    EXPECT_TRUE(file->VerifyAndRepair(&again, true)) << c.Name;
    EXPECT_TRUE(again.Log.empty()) << c.Name;
    EXPECT_EQ(file->GetIndexDef(1).KeySize(), 10) << c.Name;
    EXPECT_EQ(file->GetIndexDef(1).FieldCount(), 1) << c.Name;
  }
}

TEST_F(IndexFileTest, EncryptedIndexFileRoundTrips) {
  table_.Encrypted = true;
  table_.UsePassword("secret");
  {
    auto file = CreateIndexes();
    AddLeaf(*file, {"ABCD", "ABCE"});
    file->FlushBuffers();
    file->WriteHeader(false);
    file->Close();
  }
  const std::string bytes = FileBytes();
  EXPECT_NE(bytes[8], 6) << "the header is enciphered";
  EXPECT_EQ(bytes.find("ByCode"), std::string::npos) << "the descriptors are enciphered";
  EXPECT_EQ(bytes.find("ABCD"), std::string::npos) << "the pages are enciphered";

  // A second table object with the same password, so reading depends on the password and not on
  // anything left in table_.
  TestTable table;
  table.Fields = table_.Fields;
  table.IndexPageSize = 256;
  table.Encrypted = true;
  table.UsePassword("secret");
  auto file = NewFile(table);
  file->Open();
  EXPECT_EQ(file->GetIndexDef(1).Name(), "ByCode");
  TPage* page = Page(*file, 1, 1);
  EXPECT_EQ(page->GetKey(1)[3], 'D');
  file->ReleaseBuffer(page);
}

TEST_F(IndexFileTest, EmptyingKeepsTheDefinitions) {
  auto file = CreateIndexes();
  AddLeaf(*file, {"A"});
  // Gives the index a root page, so that the 0 expected after emptying shows a real reset.
  file->SetRootPage(1, 1);
  file->FlushBuffers();
  const int32_t counter = file->ChangeCounter();
  file->EmptyFile();
  EXPECT_EQ(file->GetSize(), static_cast<int64_t>(kFirstPage));
  EXPECT_EQ(file->LastUnit(), 0);
  EXPECT_EQ(file->GetRootPage(1), 0);
  EXPECT_EQ(file->ChangeCounter(), counter);
  EXPECT_EQ(file->GetIndexDef(1).Name(), "ByCode");
  // The counter is unchanged, so the file's own emptying is not mistaken for a change made
  // elsewhere.
  EXPECT_FALSE(file->RefreshHeader()) << "nobody else wrote";
}

TEST_F(IndexFileTest, RemoteHeaderIsTakenFromTheReply) {
  auto source = CreateIndexes();
  std::vector<uint8_t> header(512);
  source->GetHeader(header.data());
  const auto descriptor = [&](int32_t N) {
    const auto bytes = source->GetIndexDef(N).Bytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  TestTable remote;
  remote.Remote = true;
  // The reply holds the header first, then the descriptors in slot order: primary, each secondary
  // index the header counts, and full-text last.
  remote.Reply = {header, descriptor(0), descriptor(1), descriptor(kTextIndexSlot)};
  TIndexFile file(remote);
  file.ReadRemoteHeader();
  EXPECT_EQ(file.GetIndexCount(), 1);
  EXPECT_EQ(file.GetIndexDef(1).Name(), "ByCode");
  EXPECT_EQ(file.GetIndexDef(kTextIndexSlot).Name(), kTextIndexName);
  EXPECT_FALSE(file.HasCache()) << "a remote table's file keeps no pages";

  // The count alone is enough for refusal, so no descriptors need to follow the header.
  header[33] = 31;
  remote.Reply = {header};
  EXPECT_EQ(CaughtEngineError([&] { file.ReadRemoteHeader(); }).ErrorCode(), STORE_HEADERCORRUPT);
  header[33] = 1;
  // A count of 1 calls for three descriptors, and this reply stops after the first.
  remote.Reply = {header, descriptor(0)};
  EXPECT_EQ(CaughtEngineError([&] { file.ReadRemoteHeader(); }).ErrorCode(), STORE_UNCOMPRESS)
      << "a reply that ends early";
  // The definitions from the first good reply are still in place after both failures, so a reply
  // must be checked in full before it replaces them.
  EXPECT_EQ(file.GetIndexDef(1).Name(), "ByCode") << "a refused reply changes nothing";
}

}  // namespace
}  // namespace tablestore
