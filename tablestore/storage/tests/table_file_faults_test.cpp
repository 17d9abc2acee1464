// Failures of the operating system in the middle of a table's work: every file operation of an
// update fails in turn; the failure is an engine error, the changes stay pending, and once the
// work is finished the table verifies with every change in it.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/index_file.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/table_locks.h"
#include "tablestore/storage/tests/storage_test_support.h"
#include "tablestore/storage/tests/table_files_test_support.h"

namespace tablestore {
namespace {

using testing_support::FakeCursor;
using testing_support::MakeField;
using testing_support::ScopedEngine;
using testing_support::TestDirectory;
using testing_support::TestTable;

// Clears the fault plan however the test ends.
class ScopedFaultPlan {
 public:
  // The plan is set for the whole process run of the layer, not for one file, so the scope decides
  // which calls it can touch.
  explicit ScopedFaultPlan(const TOsFaultPlan& Plan) { OsSetFaultPlan(Plan); }
  ~ScopedFaultPlan() { OsClearFaultPlan(); }
  ScopedFaultPlan(const ScopedFaultPlan&) = delete;
  ScopedFaultPlan& operator=(const ScopedFaultPlan&) = delete;
};

// Reads are counted too, which is why the callers accept STORE_READERR beside STORE_WRITEERR.
constexpr uint32_t kChangingOperations = osfoWrite | osfoFlush | osfoSetEnd | osfoRead;

// How many counted operations Work makes.
int64_t CountOperations(const std::function<void()>& Work) {
  TOsFaultPlan plan;
  // A count of -1 lets the work run through while its calls are still counted. Nothing is caught
  // here, so an exception from Work ends the calling test.
  plan.FailAfter = -1;
  plan.Operations = kChangingOperations;
  ScopedFaultPlan counting(plan);
  Work();
  // The return value is read before the destructor of counting clears the plan.
  return OsFaultCallCount();
}

// Runs Work with its K-th counted operation failing once; the engine error's code, or 0.
int32_t FailOperation(int64_t K, const std::function<void()>& Work) {
  // K counts from zero: with five counted operations the callers pass 0 to 4, and 0 fails the
  // first one.
  TOsFaultPlan plan;
  plan.FailAfter = K;
  plan.Once = true;
  plan.Error = EIO;
  plan.Operations = kChangingOperations;
  ScopedFaultPlan failing(plan);
  // Only engine errors become a code; another exception type passes through and fails the test.
  // When Work swallows the failure or never reaches operation K, the result is 0, which the
  // callers report as an unexpected code.
  try {
    Work();
  } catch (const EStoreEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class TableFileFaultsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& Extension) const { return dir_.file("Ledger" + Extension); }

  // Members are destroyed in reverse order, so the directory goes before the engine, and the files
  // a test declares locally go before both.
  ScopedEngine engine_;
  ::testing_support::TempDir dir_;
};

TEST_F(TableFileFaultsTest, DataFileUpdateSurvivesEachFailedOperation) {
  {
    // The inner scope destroys the file object before its bytes are read as the starting image.
    TestTable table;
    TDataFile file(table);
    file.SetFileName(Path(".dat"));
    file.CreateFile();
    std::vector<FieldDescriptor> fields = {MakeField("Id", kFieldTypeInteger)};
    testing_support::LayOutFields(fields);
    file.SetFieldDefs(1, fields.data());
    file.WriteFieldDefs();
    file.WriteHeader(false);
  }
  // Every round starts from these bytes, so operation k falls on the same step as it did in the
  // counting run.
  const std::string sound = ::testing_support::ReadFileBytes(Path(".dat"));

  // Appends three records, deletes the second of the table and writes everything.
  const auto update = [](TDataFile& File) {
    // In the empty table the new records take units 1, 2 and 3 and record IDs 1, 2 and 3, and the
    // record count rises to 3.
    for (int i = 0; i < 3; ++i) {
      TBuffer* buffer = nullptr;
      File.GetBuffer(nullptr, 0, File.LastUnit() + 1, false, kReadAheadNone, buffer);
      static_cast<TRecord*>(buffer)->SetRecordID(File.IncLastRecordID());
      File.IncRecordCount();
      File.ReleaseBuffer(buffer);
    }
    TBuffer* buffer = nullptr;
    // The deletion touches three places: the mark in record 2, the head of the free list and the
    // record count, which drops from 3 to 2. The unit itself stays, so LastUnit remains 3.
    File.GetBuffer(nullptr, 0, 2, false, kReadAheadNone, buffer);
    static_cast<TRecord*>(buffer)->SetDeleted(true);
    File.SetFreeRecord(2);
    File.DecRecordCount();
    File.ReleaseBuffer(buffer);
    // The finishing steps of each round only flush and write the header. Its expectations
    // therefore hold only if the changes above are complete in memory before an operation fails; a
    // step that could fail earlier would leave some of them undone.
    File.FlushBuffers();
    File.WriteHeader(false);
  };
  int64_t operations = 0;
  {
    TestTable table;
    TDataFile file(table);
    file.SetFileName(Path(".dat"));
    file.Open();
    // Open stays outside the count, so operation 0 is the first one update makes. This run also
    // changes the file, which is why each round writes the starting image back.
    operations = CountOperations([&] { update(file); });
  }
  // With no operations counted the loop would pass without testing anything.
  ASSERT_GT(operations, 0);
  for (int64_t k = 0; k < operations; ++k) {
    ::testing_support::WriteFileBytes(Path(".dat"), sound);
    TestTable table;
    TDataFile file(table);
    file.SetFileName(Path(".dat"));
    file.Open();
    const int32_t code = FailOperation(k, [&] { update(file); });
    EXPECT_TRUE(code == STORE_WRITEERR || code == STORE_READERR)
        << "operation " << k << ": " << code;
    // Finishing the work writes what the failure left pending.
    file.FlushBuffers();
    // The failure may have hit the records or the header, so both are written again, in the same
    // order as in update.
    file.WriteHeader(true);
    // Reopening makes the checks below look at what reached the file, not at the state this object
    // held.
    file.Close();
    file.Open();
    EXPECT_NO_THROW(file.VerifyStructure()) << "operation " << k;
    EXPECT_EQ(file.LastUnit(), 3) << "operation " << k;
    EXPECT_EQ(file.GetRecordCount(), 2) << "operation " << k;
    TBuffer* buffer = nullptr;
    file.GetBuffer(nullptr, 0, 2, false, kReadAheadNone, buffer);
    EXPECT_TRUE(static_cast<TRecord*>(buffer)->GetDeleted()) << "operation " << k;
    file.ReleaseBuffer(buffer);
    file.GetBuffer(nullptr, 0, 3, false, kReadAheadNone, buffer);
    // Unit 3 got the third ID from IncLastRecordID, so the appended record itself came through,
    // not just its count.
    EXPECT_EQ(static_cast<TRecord*>(buffer)->GetRecordID(), 3) << "operation " << k;
    file.ReleaseBuffer(buffer);
  }
}

TEST_F(TableFileFaultsTest, IndexDefinitionsAndPagesSurviveEachFailedOperation) {
  TestTable table;
  table.Fields = {MakeField("Code", kFieldTypeString, 8)};
  testing_support::LayOutFields(table.Fields);
  table.IndexPageSize = 512;
  {
    TIndexFile file(table);
    file.SetFileName(Path(".idx"));
    file.CreateFile();
    file.SetIndexDef(kPrimaryIndexSlot, IndexDescriptor::DefaultPrimary());
    file.SetIndexDef(kTextIndexSlot, testing_support::TextIndexDescriptor());
    file.WriteIndexDefs(false);
    file.WriteHeader(false);
  }
  const std::string sound = ::testing_support::ReadFileBytes(Path(".idx"));

  // Adds an index on Code with one leaf page and writes everything.
  const auto update = [](TIndexFile& File) {
    IndexDescriptor byCode;
    byCode.SetName("ByCode");
    byCode.SetUnique(true);
    byCode.SetCompression(kKeyCompressionLeading);
    byCode.SetFieldCount(1);
    byCode.SetFieldNumber(0, 1);
    byCode.SetKeySize(10);
    // The new index becomes number 1, the number used below for its root page. The primary and
    // text slots filled earlier do not add to GetIndexCount, which is expected to be 1 in the end.
    File.AddIndexDef(byCode);
    TBuffer* buffer = nullptr;
    File.GetBuffer(nullptr, 1, File.GetFreePage(), false, kReadAheadNone, buffer);
    auto* page = static_cast<TPage*>(buffer);
    page->SetPageType(kPageRootLeaf);
    int32_t position = 0;
    // The array must be as long as the key size set above: ten bytes, here a 1, three letters and
    // six zeros.
    const uint8_t key[10] = {1, 'K', 'E', 'Y'};
    page->InsertKey(key, position);
    // The page was empty, so the inserted key is entry 1; it is given reference 1 before its
    // compression is adjusted.
    page->SetEntryRef(1, 1);
    page->AdjustCompression(1, true);
    // The unit number is taken while the buffer is still held. Without this link the new page
    // would belong to no index tree.
    File.SetRootPage(1, page->UnitNumber());
    File.ReleaseBuffer(page);
    File.FlushBuffers();
    File.WriteIndexDefs(false);
    File.WriteHeader(false);
  };
  int64_t operations = 0;
  {
    TIndexFile file(table);
    file.SetFileName(Path(".idx"));
    file.Open();
    operations = CountOperations([&] { update(file); });
  }
  for (int64_t k = 0; k < operations; ++k) {
    ::testing_support::WriteFileBytes(Path(".idx"), sound);
    TIndexFile file(table);
    file.SetFileName(Path(".idx"));
    file.Open();
    const int32_t code = FailOperation(k, [&] { update(file); });
    EXPECT_TRUE(code == STORE_WRITEERR || code == STORE_READERR)
        << "operation " << k << ": " << code;
    file.FlushBuffers();
    // Definitions are a third thing to finish here, between the pages and the header, since the
    // failed operation may have been their write.
    file.WriteIndexDefs(true);
    file.WriteHeader(true);
    file.Close();
    file.Open();
    EXPECT_NO_THROW(file.VerifyStructure()) << "operation " << k;
    // An assertion, because the lines below use index 1 and its root page.
    ASSERT_EQ(file.GetIndexCount(), 1) << "operation " << k;
    TBuffer* buffer = nullptr;
    file.GetBuffer(nullptr, 1, file.GetRootPage(1), false, kReadAheadNone, buffer);
    // Byte 0 of the key is the 1, so the first letter is at position 1.
    EXPECT_EQ(static_cast<TPage*>(buffer)->GetKey(1)[1], 'K') << "operation " << k;
    file.ReleaseBuffer(buffer);
  }
}

TEST_F(TableFileFaultsTest, RepairThatCannotCutTheFileSaysSo) {
  TestTable table;
  table.BlobBlockSize = 64;
  {
    TBlobFile file(table);
    file.SetFileName(Path(".blb"));
    file.CreateFile();
    file.WriteHeader(false);
  }
  ::testing_support::WriteFileBytes(Path(".blb"),
                                    ::testing_support::ReadFileBytes(Path(".blb")) + "xyz");
  TBlobFile file(table);
  file.SetFileName(Path(".blb"));
  file.Open();
  FakeCursor cursor;
  TOsFaultPlan plan;
  // The first attempt to set the file's end already fails; reads and writes are left alone, so the
  // check itself can run.
  plan.FailAfter = 0;
  plan.Operations = osfoSetEnd;
  {
    ScopedFaultPlan failing(plan);
    EXPECT_EQ(testing_support::CaughtEngineError([&] {
                file.VerifyAndRepair(&cursor, false);
              }).ErrorCode(),
              EngineErrorOfErrno(EIO));
  }
  // The header's 512 bytes and the three appended ones are all still there after the failed cut.
  EXPECT_EQ(file.GetSize(), 515);
  // The plan is gone, so the cut succeeds now. False does not mean that the repair failed: the
  // size below shows the tail removed.
  EXPECT_FALSE(file.VerifyAndRepair(&cursor, false));
  EXPECT_EQ(file.GetSize(), 512);
}

TEST_F(TableFileFaultsTest, LockFileListKeepsItsNamesWhenAWriteFails) {
  TestDirectory database(dir_.dir(), {"Ledger"});
  TDataDirectoryLocks locks(database);
  locks.Open();
  const std::string before = ::testing_support::ReadFileBytes(dir_.file("store.lck"));
  TOsFaultPlan plan;
  plan.FailAfter = 0;
  plan.Operations = osfoWrite;
  {
    ScopedFaultPlan failing(plan);
    // Asking for a name not yet in the list adds it, and that needs a write to the lock file.
    EXPECT_EQ(testing_support::CaughtEngineError([&] { locks.GetTableLocks("Rates"); }).ErrorCode(),
              STORE_LOCKWRITELOCK);
  }
  EXPECT_EQ(locks.SlotCount(), 1) << "the name that could not be written is not kept";
  EXPECT_EQ(::testing_support::ReadFileBytes(dir_.file("store.lck")), before);
  // The retry gets slot 2, right after Ledger, so the failed attempt used up no slot.
  EXPECT_EQ(locks.GetTableLocks("Rates").SlotNumber(), 2);
  // A second object reads the list from the file, which shows that the retry stored the name and
  // did not just keep it in memory.
  TDataDirectoryLocks other(database);
  other.Open();
  EXPECT_EQ(other.SlotCount(), 2);
}

}  // namespace
}  // namespace tablestore
