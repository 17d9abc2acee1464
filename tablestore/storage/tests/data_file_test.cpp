// The data file: creating and opening it, its header and descriptors on disk, records and the
// deleted-record chain, encryption, the counters, the lock regions and the remote header.
#include "tablestore/storage/data_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/tests/storage_test_support.h"
#include "tablestore/storage/tests/table_files_test_support.h"

namespace tablestore {
namespace {

using testing_support::CaughtEngineError;
using testing_support::FakeCursor;
using testing_support::MakeField;
using testing_support::PasswordValue;
using testing_support::ScopedEngine;
using testing_support::TestTable;

// Integer, Float and String(20): data sizes 4, 8 and 21.
std::vector<FieldDescriptor> AccountFields() {
  std::vector<FieldDescriptor> fields = {MakeField("Id", kFieldTypeInteger),
                                         MakeField("Amount", kFieldTypeFloat),
                                         MakeField("Payee", kFieldTypeString, 20)};
  // The 25-byte record header comes first, then one leading byte and the data for each field. Id
  // therefore starts at 25 with its value at 26, Amount at 30 and Payee at 39.
  testing_support::LayOutFields(fields);
  return fields;
}

// Tests own their TDataFile through a unique_ptr, while the table keeps only a raw pointer to it.
// Helpers that write through records leave the changes in memory until Save puts them on disk.
class DataFileTest : public ::testing::Test {
 protected:
  // The test body's file objects are gone by the time the fixture is destroyed, so the pointer is
  // cleared before table_ runs its own destructor.
  ~DataFileTest() override { table_.DataFile = nullptr; }

  // Nothing is created or opened here. The caller owns the file and Table.DataFile follows the
  // latest call, so a second NewFile on the same table replaces the first.
  std::unique_ptr<TDataFile> NewFile(TestTable& Table) {
    auto file = std::make_unique<TDataFile>(Table);
    file->SetFileName(path_);
    Table.DataFile = file.get();
    return file;
  }

  // A new table with the account fields, its header and descriptors written, open shared as
  // the table opens it after creating it.
  std::unique_ptr<TDataFile> CreateTable(const std::string& Password = std::string()) {
    auto file = NewFile(table_);
    file->CreateFile();
    const std::vector<FieldDescriptor> fields = AccountFields();
    file->SetFieldDefs(static_cast<int32_t>(fields.size()), fields.data());
    // The password reaches the table before the descriptors are written, because an encrypted
    // table stores them enciphered.
    if (!Password.empty()) table_.UsePassword(Password);
    file->SetTableInfo({.UserMajorVersion = 2,
                        .BlobBlockSize = 512,
                        .IndexPageSize = 1024,
                        .Description = "Accounts of the house",
                        .PasswordDigest = Password.empty() ? TMD5Digest{} : PasswordValue(Password),
                        .Encrypted = !Password.empty(),
                        .UserMinorVersion = 7});
    // The definitions must be set before this point. Descriptors and header are written
    // separately, and the change counter stands at 3 after both: one for the fields, one for the
    // table information, one for the header write.
    file->WriteFieldDefs();
    file->WriteHeader(false);
    file->Close();
    file->Open();
    return file;
  }

  std::unique_ptr<TDataFile> OpenTable(TestTable& Table) {
    auto file = NewFile(Table);
    file->Open();
    return file;
  }

  // The buffer stays held until the caller passes it to ReleaseBuffer. A number one past LastUnit
  // is accepted too, which is how Append gets a new record.
  static TRecord* Record(TDataFile& File, int32_t Number) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(File.GetBuffer(nullptr, 0, Number, false, kReadAheadNone, buffer));
    return static_cast<TRecord*>(buffer);
  }

  // Appends a record whose Id field holds Id, as the cursor layer stores one.
  static int32_t Append(TDataFile& File, int32_t Id) {
    // This goes past the last unit even when the deleted chain has records to offer; Insert is the
    // helper that reuses them.
    TRecord* record = Record(File, File.LastUnit() + 1);
    record->SetRecordID(File.IncLastRecordID());
    // Byte 25 is the leading byte of the Id field, and its four-byte little-endian value follows
    // at 26.
    record->Data()[25] = 1;
    WriteLE<int32_t>(record->Data() + 26, Id);
    File.IncRecordCount();
    File.ReleaseBuffer(record);
    return record->UnitNumber();
  }

  // Deletes a record as the cursor layer does: it heads the deleted chain.
  static void Delete(TDataFile& File, int32_t Number) {
    TRecord* record = Record(File, Number);
    record->SetDeleted(true);
    // The old head must go into the record before SetFreeRecord replaces it, or the rest of the
    // chain is lost. Deleting 3 and then 7 gives 3 a link of 0, 7 a link of 3, and a head of 7.
    record->SetNextFree(File.Header().FreeHead());
    File.SetFreeRecord(Number);
    File.DecRecordCount();
    File.ReleaseBuffer(record);
  }

  // Takes the record a new one goes to: the head of the deleted chain, or a new one.
  static int32_t Insert(TDataFile& File) {
    // With an empty chain this is the last unit plus one, so the record's deleted status below
    // tells which of the two sources the number came from.
    const int32_t number = File.GetFreeRecord();
    TRecord* record = Record(File, number);
    if (record->GetDeleted()) {
      // The link is read while the record is still marked deleted. An active record answers 0 from
      // GetNextFree, so clearing the mark first would cut off the rest of the chain.
      File.SetFreeRecord(record->GetNextFree());
      record->SetDeleted(false);
    }
    File.IncRecordCount();
    File.ReleaseBuffer(record);
    return number;
  }

  static void Save(TDataFile& File) {
    // Changed records are written before the header that counts them and points into the deleted
    // chain.
    File.FlushBuffers();
    File.WriteHeader(false);
  }

  std::string FileBytes() const { return ::testing_support::ReadFileBytes(path_); }

  // Declared first and so destroyed last: the engine outlives the table and the temporary
  // directory.
  ScopedEngine engine_;
  ::testing_support::TempDir dir_;
  // Initialised from dir_, which must stay declared above it.
  std::string path_ = dir_.file("Accounts.dat");
  TestTable table_;
};

TEST_F(DataFileTest, RecordSizeOfSixtyOneIsStoredAsSixtyFour) {
  auto file = NewFile(table_);
  file->CreateFile();
  const std::vector<FieldDescriptor> fields = AccountFields();
  // Leading bytes make the fields 1 + 4, 1 + 8 and 1 + 21 bytes long. With the 25-byte header that
  // is 61, and three bytes of padding bring it to 64.
  EXPECT_EQ(file->SetFieldDefs(3, fields.data()), 64) << "25 + 5 + 9 + 22 = 61";
  EXPECT_EQ(file->GetRecordSize(), 64);
  // Records start after the 512-byte header and one 768-byte descriptor per field, here at 2816.
  EXPECT_EQ(file->FirstUnitOffset(), 512 + 3 * 768);
}

TEST_F(DataFileTest, NewTableOnDiskHasItsHeaderAndDescriptors) {
  // Holding the clock at a fixed time lets the last-updated stamp be compared exactly.
  const TScopedClock clock(45000.5);
  {
    auto file = CreateTable();
    file->Close();
  }
  const std::string bytes = FileBytes();
  // An assertion rather than an expectation, since the checks below index straight into these
  // bytes.
  ASSERT_EQ(bytes.size(), 512u + 3 * 768);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(ReadLE<int32_t>(b), 3) << "defining the fields and the table, then the write";
  EXPECT_EQ(b[8], 6);
  EXPECT_EQ(std::memcmp(b + 9, DataEngine()->SignatureDigest().data(), 16), 0);
  EXPECT_EQ(ReadLE<int32_t>(b + 29), 1);
  // Record size and field count are 16-bit values side by side at 45 and 47; later tests damage
  // these same bytes.
  EXPECT_EQ(ReadLE<uint16_t>(b + 45), 64);
  EXPECT_EQ(ReadLE<uint16_t>(b + 47), 3);
  EXPECT_EQ(ReadLE<int32_t>(b + 51), 512);
  EXPECT_EQ(ReadLE<int32_t>(b + 59), 1024);
  // The date is stored shifted, as -648593.5 here. GetLastUpdated undoes the shift and returns
  // 45000.5 after the reopen below.
  EXPECT_EQ(ReadLE<double>(b + 63), 45000.5 - 693594);
  // Strings are stored as a length byte followed by the characters, so the 21 characters of the
  // description begin at 72.
  EXPECT_EQ(b[71], 21);
  EXPECT_EQ(std::string(bytes, 72, 21), "Accounts of the house");
  EXPECT_EQ(b[172], 0);
  EXPECT_EQ(ReadLE<uint16_t>(b + 193), 2);
  EXPECT_EQ(ReadLE<uint16_t>(b + 195), 7);
  EXPECT_EQ(b[197], 1) << "the flag as it stood when written";
  // The third descriptor starts at 512 + 2 * 768 = 2048. It opens with the field number, then the
  // length-prefixed name, and holds the field's offset in the record at 172.
  EXPECT_EQ(ReadLE<int16_t>(b + 512 + 768 * 2), 3);
  EXPECT_EQ(b[512 + 768 * 2 + 2], 5);
  EXPECT_EQ(std::string(bytes, 512 + 768 * 2 + 3, 5), "Payee");
  EXPECT_EQ(ReadLE<uint16_t>(b + 512 + 768 * 2 + 172), 25 + 5 + 9);

  auto file = OpenTable(table_);
  EXPECT_EQ(file->GetDescription(), "Accounts of the house");
  EXPECT_EQ(file->GetLastUpdated(), 45000.5);
  // The flag byte on disk was 1, yet a freshly opened header counts as unchanged.
  EXPECT_FALSE(file->IsHeaderChanged());
  EXPECT_EQ(file->GetFieldDef(3).Name(), "Payee");
  // Negative numbers reach the parts of the record header as if they were fields: -1 is the
  // RecordID at offset 5, -2 the 16-byte hash. With the status byte and the four-byte link they
  // fill the 25 bytes before the first field.
  EXPECT_EQ(file->GetFieldDef(-1).Name(), "RecordID");
  EXPECT_EQ(file->GetFieldDef(-2).DataSize(), 16);
  // Names match without regard to case, and the names of the header fields are found as well.
  EXPECT_EQ(file->FieldNumberByName("payee"), 3);
  EXPECT_EQ(file->FieldNumberByName("recordhash"), -2);
  // Zero can stand for "not found" because table fields are numbered from 1 and header fields are
  // negative.
  EXPECT_EQ(file->FieldNumberByName("Missing"), 0);
  EXPECT_EQ(file->FindFieldDefByName("AMOUNT")->FieldNumber(), 2);
  int32_t position = 0;
  EXPECT_EQ(file->FindFieldDef(-1, &position)->Offset(), 5);
  EXPECT_EQ(position, -1);
  // The Find functions answer null for an unknown field, while GetFieldDef raises an error for
  // one.
  EXPECT_EQ(file->FindFieldDef(9), nullptr);
  EXPECT_EQ(CaughtEngineError([&] { file->GetFieldDef(4); }).ErrorCode(), STORE_OUTOFRANGE);
}

TEST_F(DataFileTest, FieldDefinitionsAreRefusedBeyondTheLimits) {
  // Starting from a table with valid definitions lets each refusal be checked for leaving them
  // untouched.
  auto file = CreateTable();
  std::vector<FieldDescriptor> blobs;
  // One BLOB field over the limit of 128. At 9 bytes a field the record is only 25 + 129 * 9 =
  // 1186 bytes, so the record size limit plays no part.
  for (int i = 0; i < 129; ++i) blobs.push_back(MakeField("B" + std::to_string(i), kFieldTypeBlob));
  std::vector<FieldDescriptor> wide;
  for (int i = 0; i < 64; ++i) {
    // Each field takes 1 + 513 bytes, so 64 of them and the header make 32921, above 32768. With
    // 63 fields the sum would be 32407 and would fit.
    wide.push_back(MakeField("S" + std::to_string(i), kFieldTypeString, 512));
  }
  std::vector<FieldDescriptor> many(1025, MakeField("F", kFieldTypeBoolean));
  const struct {
    const char* Name;
    const std::vector<FieldDescriptor>* Fields;
    uint16_t Code;
  } cases[] = {{"129 BLOB fields", &blobs, STORE_BLOBLIMIT},
               {"a record above 32768 bytes", &wide, STORE_RECTOOBIG},
               {"1025 fields", &many, STORE_FLDLIMIT}};
  for (const auto& c : cases) {
    // A copy, so that the comparison after the failed call would show a partly applied definition.
    const DataFileHeader before = file->Header();
    EXPECT_EQ(CaughtEngineError([&] {
                file->SetFieldDefs(static_cast<int32_t>(c.Fields->size()), c.Fields->data());
              }).ErrorCode(),
              c.Code)
        << c.Name;
    EXPECT_EQ(file->Header(), before) << c.Name;
    EXPECT_EQ(file->GetFieldDef(3).Name(), "Payee") << c.Name;
  }
  // Exactly 128 is allowed: 25 + 128 * 9 = 1177, plus seven bytes of padding, gives 1184.
  blobs.resize(128);
  EXPECT_EQ(file->SetFieldDefs(128, blobs.data()), 25 + 128 * 9 + 7);
  EXPECT_EQ(file->GetBlobFieldCount(), 128);
}

TEST_F(DataFileTest, DeletedRecordsAreReusedLastDeletedFirst) {
  {
    auto file = CreateTable();
    for (int32_t id = 1; id <= 8; ++id) Append(*file, id);
    Delete(*file, 3);
    Delete(*file, 7);
    Save(*file);
    file->Close();
  }
  const std::string bytes = FileBytes();
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t first = 512 + 3 * 768;
  // Units are numbered from 1, hence N - 1. Record 7 lies 6 * 64 = 384 bytes past the first.
  const auto recordAt = [&](int32_t N) { return b + first + (N - 1) * 64; };
  EXPECT_EQ(ReadLE<int32_t>(b + 25), 7) << "the chain starts at the last deleted record";
  EXPECT_EQ(recordAt(7)[0], 1);
  EXPECT_EQ(ReadLE<int32_t>(recordAt(7) + 1), 3);
  EXPECT_EQ(recordAt(3)[0], 1);
  EXPECT_EQ(ReadLE<int32_t>(recordAt(3) + 1), 0);
  EXPECT_EQ(ReadLE<int32_t>(recordAt(5) + 1), 5) << "an active record holds its own number";
  // The record count at offset 41 covers active records only: eight added less two deleted.
  EXPECT_EQ(ReadLE<int32_t>(b + 41), 6);

  // Reopening makes the chain come from the disk instead of the state left in memory.
  auto file = OpenTable(table_);
  EXPECT_EQ(Record(*file, 7)->GetNextFree(), 3);
  // The file holds 5 in this link, but the accessor reports 0 because an active record is not on
  // the chain.
  EXPECT_EQ(Record(*file, 5)->GetNextFree(), 0);
  EXPECT_EQ(Insert(*file), 7);
  EXPECT_EQ(Insert(*file), 3);
  // The chain is used up after 7 and 3, so the next number is the one past the eight existing
  // units.
  EXPECT_EQ(Insert(*file), 9);
  EXPECT_EQ(file->Header().FreeHead(), 0);
  EXPECT_EQ(file->GetRecordCount(), 9);
}

// A cursor that asks for as many records ahead as it can and keeps the limit it was given.
class GreedyCursor : public FakeCursor {
 public:
  // The answer is far above any limit in the test, so the number of records fetched shows the
  // file's own cap at work, not the cursor's wish.
  int32_t GetReadAheadCount(int32_t Limit, int32_t) override {
    GivenLimit = Limit;
    return 1000000;
  }
  int32_t GivenLimit = 0;
};

TEST_F(DataFileTest, CacheLimitAndReadAheadFollowTheRecordSize) {
  // With the engine's default data buffer limits (32768 bytes, 8192 records).
  struct Case {
    std::vector<FieldDescriptor> Fields;
    int32_t RecordSize;
    int32_t CacheLimit;
    int32_t ReadAhead;
  };
  // 38 fields of 1 + 512 bytes, one of 1 + 480 and the 25-byte header make exactly 20000.
  std::vector<FieldDescriptor> wide(38, MakeField("B", kFieldTypeBytes, 512));
  wide.push_back(MakeField("Tail", kFieldTypeBytes, 480));
  // The copies all carry the same name, so they are renamed to give the table distinct field
  // names.
  for (size_t i = 0; i < wide.size(); ++i) wide[i].SetName("B" + std::to_string(i + 1));
  // The cache limit is what fits in 32768 bytes: 256 records of 128 bytes, or one of 20000. The
  // read-ahead limit is 128 in the first case, half the cache, and stays at 1 in the second
  // instead of dropping to 0.
  std::vector<Case> cases = {{{MakeField("Payee", kFieldTypeString, 101)}, 128, 256, 128},
                             {wide, 20000, 1, 1}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.RecordSize);
    // More than either limit, so that the read-ahead is stopped by its cap and not by the end of
    // the file.
    const int32_t records = 300;
    {
      auto file = NewFile(table_);
      file->CreateFile();
      ASSERT_EQ(testing_support::LayOutFields(c.Fields), c.RecordSize);
      ASSERT_EQ(file->SetFieldDefs(static_cast<int32_t>(c.Fields.size()), c.Fields.data()),
                c.RecordSize);
      file->SetTableInfo({.BlobBlockSize = 512, .IndexPageSize = 1024});
      for (int32_t n = 1; n <= records; ++n) {
        TRecord* record = Record(*file, n);
        record->SetRecordID(file->IncLastRecordID());
        file->ReleaseBuffer(record);
        // The cache never holds more than its limit of unchanged records: write as we go.
        file->FlushBuffers();
      }
      file->WriteFieldDefs();
      file->WriteHeader(false);
      file->Close();
    }
    // A newly opened file starts with an empty cache and fresh statistics, which the exact counts
    // below depend on.
    auto file = OpenTable(table_);
    EXPECT_EQ(file->CacheLimit(), c.CacheLimit);
    EXPECT_EQ(file->ReadAheadLimit(), c.ReadAhead);

    GreedyCursor cursor;
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file->GetBuffer(&cursor, 0, 1, true, kReadAheadForward, buffer));
    EXPECT_EQ(cursor.GivenLimit, c.ReadAhead) << "the cursor is told the limit";
    EXPECT_EQ(file->Statistics().DiskReads, 1);
    // That is 128 * 128 = 16384 bytes in the first case and 20000 in the second.
    EXPECT_EQ(file->Statistics().BytesRead, int64_t{c.ReadAhead} * c.RecordSize)
        << "one read-ahead fetches no more than the limit";
    EXPECT_EQ(file->CachedCount(), c.ReadAhead);
    file->ReleaseBuffer(buffer);
    file->Close();
    // The file object ends with this pass of the loop, so the table must not keep pointing at it.
    table_.DataFile = nullptr;
  }
}

TEST_F(DataFileTest, RecordHeaderAccessorsAndImages) {
  auto file = CreateTable();
  Append(*file, 42);
  TRecord* record = Record(*file, 1);
  EXPECT_EQ(record->GetRecordID(), 1);
  TMD5Digest hash{};
  hash[0] = 0xAB;
  // The flag is cleared first, so that finding it set afterwards can only be the work of
  // SetRecordHash.
  record->SetModified(false);
  record->SetRecordHash(hash);
  EXPECT_TRUE(record->Modified());
  EXPECT_EQ(record->GetRecordHash(), hash);

  // The filler shows which bytes GetData leaves alone.
  std::vector<uint8_t> image(64, 0xEE);
  record->GetData(image.data());
  EXPECT_EQ(image[0], 0xEE) << "the record header is not part of the record's data";
  EXPECT_EQ(ReadLE<int32_t>(image.data() + 26), 42);
  image[26] = 43;
  // Offset 5 belongs to the RecordID, so this change must not reach the record, while the one at
  // 26 must.
  image[5] = 0x77;
  record->SetData(image.data());
  EXPECT_EQ(record->Data()[26], 43);
  EXPECT_EQ(record->GetRecordID(), 1) << "SetData keeps the record header";
  file->ReleaseBuffer(record);
}

// A unit written whole from a record image is the active record of its own number, whatever the
// unit held before (a live record, a deleted one heading the chain) and whatever the image's
// status and link bytes say.
TEST_F(DataFileTest, AnActiveImageTakesTheWholeUnit) {
  auto file = CreateTable();
  Append(*file, 1);
  Append(*file, 2);
  Delete(*file, 2);
  TRecord* first = Record(*file, 1);
  const int32_t size = first->DataSize();
  file->ReleaseBuffer(first);
  std::vector<uint8_t> image(static_cast<size_t>(size));
  // Neighbouring bytes all differ, so a shifted copy would be noticed. The pattern also puts
  // values other than the unit number into the link bytes, which SetActiveImage has to replace.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0x30 + i % 200);
  const struct {
    const char* Name;
    int32_t Unit;
    uint8_t Status;
  } cases[] = {
      {"a live record", 1, 0}, {"a deleted record", 2, 0}, {"an image marked deleted", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Set again on each pass, because the pattern left its own value in this byte and the cases
    // share one image.
    image[kRecordStatusOffset] = c.Status;
    TRecord* record = Record(*file, c.Unit);
    record->SetModified(false);
    record->SetActiveImage(c.Unit, image.data());
    EXPECT_TRUE(record->Modified());
    EXPECT_EQ(record->UnitNumber(), c.Unit);
    EXPECT_FALSE(record->GetDeleted());
    EXPECT_EQ(record->GetNextFree(), 0);
    EXPECT_EQ(ReadLE<int32_t>(record->Data() + 1), c.Unit) << "the link is the record's number";
    EXPECT_EQ(record->GetRecordID(), ReadLE<int32_t>(image.data() + kRecordIdOffset));
    EXPECT_EQ(std::memcmp(record->Data() + kRecordIdOffset, image.data() + kRecordIdOffset,
                          image.size() - kRecordIdOffset),
              0)
        << "the RecordID, the hash and the body are the image's";
    file->ReleaseBuffer(record);
  }
}

TEST_F(DataFileTest, CountersWrapToOne) {
  auto file = CreateTable();
  file->SetLastRecordID(2147483646);
  EXPECT_EQ(file->IncLastRecordID(), 2147483647);
  // The counter goes from the largest 32-bit value to 1, skipping both the negative numbers and 0.
  EXPECT_EQ(file->IncLastRecordID(), 1);
  file->SetTableInfo({.BlobBlockSize = 512, .IndexPageSize = 1024});
  for (int32_t i = 0; i < 2; ++i) file->NextBlobVersion();
  EXPECT_EQ(file->Header().BlobChangeCounter(), 2);
  DataFileHeader header = file->Header();
  // Rather than counting up two thousand million times, the test hands the file a header with the
  // counter at its maximum, as a server's reply.
  header.SetBlobChangeCounter(2147483647);
  std::vector<uint8_t> reply(header.Bytes().begin(), header.Bytes().end());
  table_.Reply = {reply};
  for (const FieldDescriptor& field : AccountFields()) {
    // The reply carries the header first and then one entry per field descriptor, in field order.
    table_.Reply.emplace_back(field.Bytes().begin(), field.Bytes().end());
  }
  file->ReadRemoteHeader();
  // Writing clears the changed flag that the last check needs to see set again by NextBlobVersion.
  file->WriteHeader(true);
  EXPECT_FALSE(file->IsHeaderChanged());
  EXPECT_EQ(file->NextBlobVersion(), 1);
  EXPECT_TRUE(file->IsHeaderChanged()) << "an increment always marks the header changed";
}

TEST_F(DataFileTest, HeaderWritesCountAndRefreshSeesOtherWriters) {
  auto file = CreateTable();
  const int32_t counter = file->ChangeCounter();
  EXPECT_FALSE(file->WriteHeader(false)) << "nothing changed";
  file->SetRecordCount(0);
  EXPECT_FALSE(file->IsHeaderChanged()) << "setting the same value changes nothing";
  file->SetLastAutoInc(10);
  EXPECT_TRUE(file->IsHeaderChanged());
  EXPECT_TRUE(file->WriteHeader(false));
  // The write adds one to the counter; the two calls above that changed nothing did not move it.
  EXPECT_EQ(file->ChangeCounter(), counter + 1);
  EXPECT_TRUE(table_.Written);
  EXPECT_FALSE(file->RefreshHeader()) << "nobody else wrote";

  TestTable other;
  // The second file has its own table object, so the two act as separate users of one file on
  // disk.
  auto second = NewFile(other);
  second->Open();
  second->SetLastAutoInc(11);
  second->WriteHeader(false);
  EXPECT_TRUE(file->RefreshHeader());
  EXPECT_EQ(file->GetLastAutoInc(), 11);
  EXPECT_FALSE(file->IsHeaderChanged());
  file->HeaderChanged();
  // The refresh brought this file level with the second one's counter, and HeaderChanged adds one
  // in memory without a write.
  EXPECT_EQ(file->ChangeCounter(), second->ChangeCounter() + 1);
}

// A header's image made ahead of its write, for a write journal to compare (StageHeader), is
// the one written; a header that changes in between is written as it is then, not as it was.
TEST_F(DataFileTest, AHeaderMadeAheadIsWrittenUnlessItChangedSince) {
  for (const bool changedSince : {false, true}) {
    SCOPED_TRACE(changedSince ? "changed since" : "unchanged");
    auto file = CreateTable();
    file->SetLastAutoInc(10);
    const uint8_t* made = file->StageHeader(false);
    ASSERT_NE(made, nullptr);
    // Copied at once, so the comparison does not depend on what later calls do with the memory
    // behind the pointer.
    const std::string image(reinterpret_cast<const char*>(made), TableFileHeader::kSize);
    if (changedSince) file->SetLastAutoInc(11);
    EXPECT_TRUE(file->WriteHeader(false));
    EXPECT_FALSE(file->IsHeaderChanged());
    // Equal bytes are expected only in the unchanged case. There the image must go out as it was
    // made, counter and all, because a journal has already compared it.
    EXPECT_EQ(FileBytes().substr(0, TableFileHeader::kSize) == image, !changedSince);
    TestTable other;
    auto second = OpenTable(other);
    EXPECT_EQ(second->GetLastAutoInc(), changedSince ? 11 : 10);
    EXPECT_EQ(second->ChangeCounter(), file->ChangeCounter());
    second->Close();
    file->Close();
  }
}

TEST_F(DataFileTest, EmptyingStartsTheTableAgain) {
  auto file = CreateTable();
  for (int32_t id = 1; id <= 4; ++id) Append(*file, id);
  Delete(*file, 2);
  file->SetLastAutoInc(4);
  Save(*file);
  file->EmptyFile();
  EXPECT_EQ(file->ChangeCounter(), 0);
  EXPECT_EQ(file->Header().FreeHead(), 0);
  EXPECT_EQ(file->LastUnit(), 0);
  EXPECT_EQ(file->GetLastRecordID(), 0);
  EXPECT_EQ(file->GetLastAutoInc(), 0);
  EXPECT_EQ(file->GetRecordCount(), 0);
  EXPECT_TRUE(file->IsHeaderChanged());
  // The file is cut back to 2816 bytes: the records go, the header and the field descriptors stay.
  EXPECT_EQ(file->GetSize(), 512 + 3 * 768);
  EXPECT_EQ(file->CachedCount(), 0);
}

TEST_F(DataFileTest, OpenRefusesOtherVersionsSignaturesAndFieldCounts) {
  CreateTable()->Close();
  const std::string sound = FileBytes();
  struct Case {
    const char* Name;
    size_t Offset;
    uint8_t Value;
    uint16_t Code;
  };
  // The version is the byte at 8 and the signature starts at 9. Only the older version gets its
  // own error; a newer one is reported as a bad signature.
  const Case cases[] = {{"version 5", 8, 5, STORE_OLDVERSION},
                        {"version 9", 8, 9, STORE_BADSIGNATURE},
                        {"foreign signature", 12, 0x5A, STORE_BADSIGNATURE},
                        {"1025 fields", 48, 4, STORE_HEADERCORRUPT}};
  for (const Case& c : cases) {
    std::string damaged = sound;
    damaged[c.Offset] = static_cast<char>(c.Value);
    // 1025 is 0x0401, stored low byte first, so the field count needs 1 at 47 as well as 4 at 48.
    if (c.Offset == 48) damaged[47] = 1;
    ::testing_support::WriteFileBytes(path_, damaged);
    TestTable table;
    auto file = NewFile(table);
    const EStoreEngineError e = CaughtEngineError([&] { file->Open(); });
    EXPECT_EQ(e.ErrorCode(), c.Code) << c.Name;
    EXPECT_EQ(e.TableName(), "Accounts") << c.Name;
    EXPECT_EQ(e.DatabaseName(), "/db") << c.Name;
    EXPECT_FALSE(file->Opened()) << c.Name << ": a failing open closes the file";
    // A refused open must not write to the file it could not accept.
    EXPECT_EQ(FileBytes(), damaged) << c.Name;
  }
}

TEST_F(DataFileTest, EncryptedTableNeedsItsPassword) {
  {
    auto file = CreateTable("secret");
    // The four bytes of this value are searched for below in the order they would have on disk, 44
    // 33 22 11.
    Append(*file, 0x11223344);
    Save(*file);
    file->Close();
  }
  const std::string bytes = FileBytes();
  EXPECT_EQ(bytes[172], 1);
  const std::string value(reinterpret_cast<const char*>(PasswordValue("secret").data()), 16);
  // The stored password value follows the encryption flag. It is not the cipher's key, which is
  // the MD5 of the password and is looked for separately.
  EXPECT_EQ(bytes.substr(173, 16), value);
  TMD5Digest key{};
  MD5OfString("secret", key);
  EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(key.data()), 16)),
            std::string::npos)
      << "the cipher's key is nowhere in the file";
  EXPECT_EQ(bytes.find("Payee"), std::string::npos) << "the descriptors are enciphered";
  const std::string id("\x44\x33\x22\x11", 4);
  // The search starts at the first record, past the header and descriptors.
  EXPECT_EQ(bytes.find(id, 512 + 3 * 768), std::string::npos) << "the record is enciphered";

  TestTable wrong;
  // Differs from the real password only in the case of one letter, which is enough to be refused.
  wrong.Passwords = {"Secret", "other"};
  auto refused = NewFile(wrong);
  EXPECT_EQ(CaughtEngineError([&] { refused->Open(); }).ErrorCode(), STORE_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(refused->Opened());

  TestTable right;
  // The right password comes second, so one failed try must not end the open.
  right.Passwords = {"other", "secret"};
  auto file = OpenTable(right);
  EXPECT_EQ(file->GetFieldDef(3).Name(), "Payee");
  TRecord* record = Record(*file, 1);
  EXPECT_EQ(ReadLE<int32_t>(record->Data() + 26), 0x11223344);
  EXPECT_EQ(record->GetRecordID(), 1);
  file->ReleaseBuffer(record);
}

TEST_F(DataFileTest, RecordTableAndSemaphoreLocks) {
  auto file = CreateTable();
  TestTable other;
  auto second = OpenTable(other);
  EXPECT_TRUE(file->LockRecord(5));
  EXPECT_FALSE(second->LockRecord(5)) << "one file object refuses a held range";
  EXPECT_TRUE(second->LockRecord(6));
  // The first file still holds record 5 and the table lock would overlap it. Both record locks are
  // released before the lock is tried again.
  EXPECT_FALSE(second->LockTable()) << "the table lock covers every record";
  EXPECT_TRUE(second->LockSemaphore(1)) << "semaphores lie outside the records";
  EXPECT_TRUE(file->UnlockRecord(5));
  EXPECT_TRUE(second->UnlockRecord(6));
  EXPECT_TRUE(second->LockTable());
  EXPECT_FALSE(file->LockRecord(200000000));
  EXPECT_FALSE(file->LockRecord(0)) << "no record 0";
  EXPECT_FALSE(file->LockSemaphore(1025));
  EXPECT_TRUE(second->UnlockTable());
  EXPECT_TRUE(second->UnlockSemaphore(1));
}

TEST_F(DataFileTest, RemoteCountersAreTakenFromTheReply) {
  auto file = CreateTable();
  // Encodes a value as the server sends it, little-endian and as wide as its type: four bytes for
  // an int32_t, eight for a double.
  const auto param = [](auto Value) {
    std::vector<uint8_t> bytes(sizeof(Value));
    WriteLE(bytes.data(), Value);
    return bytes;
  };
  // The order is fixed: last unit, last autoincrement value, last update, record count. The values
  // carry no tags, so only their position tells them apart.
  table_.Reply = {param(int32_t{41}), param(int32_t{7}), param(45000.25), param(int32_t{40})};
  file->ReadRemoteCounters();
  EXPECT_EQ(file->LastUnit(), 41);
  EXPECT_EQ(file->GetLastAutoInc(), 7);
  EXPECT_EQ(file->GetLastUpdated(), 45000.25);
  EXPECT_EQ(file->GetRecordCount(), 40);

  // 100 bytes cannot hold a 512-byte header.
  table_.Reply = {std::vector<uint8_t>(100)};
  EXPECT_EQ(CaughtEngineError([&] { file->ReadRemoteHeader(); }).ErrorCode(), STORE_HEADERCORRUPT);
  DataFileHeader header = file->Header();
  header.SetFieldCount(1025);
  // The reply is long enough this time, and it is the field count that gets it refused, as when
  // opening from disk.
  table_.Reply = {std::vector<uint8_t>(header.Bytes().begin(), header.Bytes().end())};
  EXPECT_EQ(CaughtEngineError([&] { file->ReadRemoteHeader(); }).ErrorCode(), STORE_HEADERCORRUPT);
  EXPECT_EQ(file->GetFieldCount(), 3) << "a refused header changes nothing";
}

// A cursor whose block of values from the server holds the given values.
class BlockCursor : public FakeCursor {
 public:
  // Hands out one value per call, in order, and returns its size so the caller can check it.
  // Running out of values, or one larger than Capacity, raises an error before anything is copied.
  int32_t ReadBlockParam(void* Buffer, int32_t Capacity) override {
    if (Block.empty() || static_cast<int32_t>(Block.front().size()) > Capacity) {
      RaiseTableError(STORE_UNCOMPRESS, nullptr);
    }
    std::copy(Block.front().begin(), Block.front().end(), static_cast<uint8_t*>(Buffer));
    const auto size = static_cast<int32_t>(Block.front().size());
    Block.erase(Block.begin());
    return size;
  }
  std::vector<std::vector<uint8_t>> Block;
};

TEST_F(DataFileTest, CursorCountersAreTakenFromItsBlock) {
  auto file = CreateTable();
  BlockCursor cursor;
  const auto param = [](auto Value) {
    std::vector<uint8_t> bytes(sizeof(Value));
    WriteLE(bytes.data(), Value);
    return bytes;
  };
  cursor.Block = {param(int32_t{9}), param(int32_t{3}), param(700000.0), param(int32_t{8})};
  file->ReadCursorCounters(cursor);
  // There is no deleted record, so the next free number is the last unit, 9, plus one.
  EXPECT_EQ(file->GetFreeRecord(), 10);
  EXPECT_EQ(file->GetLastAutoInc(), 3);
  EXPECT_EQ(file->GetLastUpdated(), 700000.0);
  EXPECT_EQ(file->GetRecordCount(), 8);
  // A two-byte value fits the caller's buffer, so the cursor delivers it. The expected error shows
  // that the file compares the returned size with the one it needs.
  cursor.Block = {param(int32_t{9}), param(int16_t{3})};
  EXPECT_EQ(CaughtEngineError([&] { file->ReadCursorCounters(cursor); }).ErrorCode(),
            STORE_HEADERCORRUPT)
      << "a value of the wrong size";
}

TEST_F(DataFileTest, WrongRecordSizeOpensVerifiesAndIsRepaired) {
  {
    auto file = CreateTable();
    for (int32_t id = 1; id <= 3; ++id) Append(*file, id);
    Save(*file);
    file->Close();
  }
  std::string bytes = FileBytes();
  // A record size of zero, with ten stray bytes added after the last record, gives the two defects
  // reported below.
  bytes[45] = 0;
  bytes[46] = 0;
  ::testing_support::WriteFileBytes(path_, bytes + std::string(10, 'x'));

  // The open itself accepts the wrong size, which leaves VerifyStructure to report it and
  // VerifyAndRepair to correct it.
  auto file = OpenTable(table_);
  EXPECT_EQ(CaughtEngineError([&] { file->VerifyStructure(); }).ErrorCode(), STORE_HEADERCORRUPT);
  FakeCursor verifying;
  EXPECT_FALSE(file->VerifyAndRepair(&verifying, true));
  EXPECT_EQ(verifying.Log, (std::vector<std::string>{
                               "Invalid physical record length in table header",
                               "Physical records not aligned on even record size boundaries"}));
  EXPECT_EQ(file->GetSize(), 512 + 3 * 768 + 3 * 64 + 10) << "verifying changes nothing";

  FakeCursor repairing;
  // The result is false even though both defects were fixed: it tells that the table had errors,
  // not that any remain.
  EXPECT_FALSE(file->VerifyAndRepair(&repairing, false));
  EXPECT_EQ(repairing.Log,
            (std::vector<std::string>{
                "Invalid physical record length in table header, error fixed",
                "Physical records not aligned on even record size boundaries, error fixed"}));
  // The size is worked out again from the field definitions, and the ten bytes beyond the last
  // whole record are cut off.
  EXPECT_EQ(file->GetRecordSize(), 64);
  EXPECT_EQ(file->GetSize(), 512 + 3 * 768 + 3 * 64);
  EXPECT_TRUE(file->DefsChanged());
  // The corrected definitions and header are still only in memory and have to be written before
  // the close.
  file->WriteFieldDefs();
  file->WriteHeader(false);
  file->Close();

  auto reopened = OpenTable(table_);
  EXPECT_NO_THROW(reopened->VerifyStructure());
  EXPECT_EQ(ReadLE<int32_t>(Record(*reopened, 3)->Data() + 26), 3);
}

TEST_F(DataFileTest, RepairForgetsRecordsReadByTheWrongSize) {
  {
    auto file = CreateTable();
    for (int32_t id = 1; id <= 3; ++id) Append(*file, id);
    Save(*file);
    file->Close();
  }
  std::string bytes = FileBytes();
  WriteLE<uint16_t>(bytes.data() + 45, 56);
  ::testing_support::WriteFileBytes(path_, bytes);

  auto file = OpenTable(table_);
  // With 56-byte units record 2 is read from 56 bytes past the first record instead of 64. This
  // puts a wrongly sized buffer in the cache, which the repair has to drop.
  TRecord* misread = Record(*file, 2);
  EXPECT_NE(ReadLE<int32_t>(misread->Data() + 26), 2) << "56 bytes in: inside record 1";
  file->ReleaseBuffer(misread);
  FakeCursor repairing;
  EXPECT_FALSE(file->VerifyAndRepair(&repairing, false));
  EXPECT_EQ(file->GetRecordSize(), 64);
  for (int32_t number = 1; number <= 3; ++number) {
    TRecord* record = Record(*file, number);
    // A buffer kept from before the repair would still be 56 bytes long and start at the wrong
    // place.
    EXPECT_EQ(record->DataSize(), 64) << number;
    EXPECT_EQ(ReadLE<int32_t>(record->Data() + 26), number);
    file->ReleaseBuffer(record);
  }
}

}  // namespace
}  // namespace tablestore
