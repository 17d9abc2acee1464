// Optimizing a table: the records in the chosen index's physical order with their RecordIDs,
// hashes, BLOBs and the table's counters kept, deleted slots gone, backups kept or not, an empty
// table, the refusals, another process holding the table, and failing file operations at every
// point leaving the whole old or the whole new table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/rtl/testing/file_bytes.h"
#include "tablestore/cursor/tests/maintenance_test_support.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/tests/file_test_support.h"
#include "tablestore/testing/helper_command.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore {
namespace data_cursor_optimize_test {
namespace {

using testing_support::ErrorCodeOf;
using testing_support::MaintainedNotes;
using testing_support::StoredNote;

const std::string kByName = "ByName";

std::vector<StoredNote> SortedByName(std::vector<StoredNote> Notes) {
  std::stable_sort(Notes.begin(), Notes.end(), [](const StoredNote& A, const StoredNote& B) {
    return A.Values.Name < B.Values.Name;
  });
  return Notes;
}

TEST(OptimizeTest, RecordsFollowTheIndexPhysicallyAndKeepIdsHashesBlobsAndCounters) {
  for (const bool suppress : {false, true}) {
    SCOPED_TRACE(suppress);
    MaintainedNotes notes;
    notes.Fill(12, {3, 8});
    const std::vector<StoredNote> before = notes.Stored();
    const auto counters = notes.Counters();
    const uint64_t sizeBefore = std::filesystem::file_size(notes.Path("Notes.dat"));
    TDataCursor& cursor = notes.Closed();
    int32_t last = 0;
    cursor.SetProgressHandler(nullptr, [&](TObject*, TDataCursor&, int32_t P) { last = P; });
    EXPECT_EQ(cursor.OptimizeTable(kByName, suppress), 10);
    EXPECT_FALSE(cursor.IsOpen());
    EXPECT_EQ(last, 100);
    EXPECT_EQ(notes.Stored(), SortedByName(before));
    EXPECT_EQ(notes.Stored(&kByName), SortedByName(before));
    EXPECT_EQ(notes.Counters(), counters);
    EXPECT_TRUE(notes.Verify());
    // No deleted slots are left.
    EXPECT_LT(std::filesystem::file_size(notes.Path("Notes.dat")), sizeBefore);
    for (const char* backup : {"Notes.dbk", "Notes.ibk", "Notes.bbk"}) {
      EXPECT_EQ(notes.Exists(backup), !suppress) << backup;
    }
    // The new table was built beside the old one and left nothing else behind.
    EXPECT_EQ(notes.Leftovers(), std::vector<std::string>{});
  }
}

TEST(OptimizeTest, AnEmptyTableStaysEmptyWithItsStructure) {
  MaintainedNotes notes;
  EXPECT_EQ(notes.Closed().OptimizeTable("", true), 0);
  EXPECT_TRUE(notes.Stored().empty());
  EXPECT_TRUE(notes.Verify());
  notes.Fill(2);
  EXPECT_EQ(notes.Stored().size(), 2U);
}

TEST(OptimizeTest, RefusalsLeaveTheTableAsItWas) {
  MaintainedNotes notes;
  notes.Fill(3);
  TDataCursor& open = notes.Notes().Open(true);
  EXPECT_EQ(ErrorCodeOf([&] { open.OptimizeTable("", true); }), STORE_TABLEOPEN);
  open.CloseCursor();
  TDataCursor& shared = notes.Closed();
  shared.SetExclusive(false);
  EXPECT_EQ(ErrorCodeOf([&] { shared.OptimizeTable("", true); }), STORE_NEEDEXCLACCESS);
  EXPECT_EQ(ErrorCodeOf([&] { notes.Closed().OptimizeTable("NoSuchIndex", true); }),
            STORE_INVALIDINDEXNAME);
  EXPECT_EQ(notes.Stored().size(), 3U);
  EXPECT_FALSE(notes.Exists("Notes.dbk"));
}

TEST(OptimizeTest, AnotherProcessHoldingTheTableOpenGetsItRefused) {
  MaintainedNotes notes;
  notes.Fill(3, {2});
  const std::string before = ::testing_support::ReadFileBytes(notes.Path("Notes.dat"));
  testing_support::THelperProcess other({"table-hold", notes.Notes().Directory(), "Notes"});
  ASSERT_EQ(other.ReadLine(), "ready");
  EXPECT_EQ(ErrorCodeOf([&] { notes.Closed().OptimizeTable(kByName, false); }), STORE_OSEACCES);
  other.Release();
  EXPECT_EQ(other.Wait(), testing_support::kHelperGranted);
  EXPECT_EQ(::testing_support::ReadFileBytes(notes.Path("Notes.dat")), before);
  EXPECT_FALSE(notes.Exists("Notes.dbk"));
}

// Each file operation of an optimize fails once in turn (a rename also as one across file
// systems): the table opens and verifies afterwards with all its records, in either order.
TEST(OptimizeTest, AFailingFileOperationAtAnyPointLeavesAWholeTable) {
  for (const int error : {EIO, EXDEV}) {
    MaintainedNotes notes;
    notes.Fill(5, {2});
    const std::vector<StoredNote> before = notes.Stored();
    const uint32_t operations = error == EXDEV ? osfoRename : osfoAll;
    for (int64_t calls = 0;; ++calls) {
      SCOPED_TRACE(std::to_string(error) + " after " + std::to_string(calls) + " calls");
      bool failed = false;
      {
        testing_support::TScopedFaultPlan plan(
            TOsFaultPlan{.FailAfter = calls, .Error = error, .Operations = operations});
        try {
          notes.Closed().OptimizeTable(kByName, calls % 2 == 0);
        } catch (const std::exception&) {
          // The table must be whole all the same.
        }
        failed = OsFaultFailureCount() > 0;
      }
      std::vector<StoredNote> now = notes.Stored();
      ASSERT_TRUE(now == before || now == SortedByName(before));
      ASSERT_TRUE(notes.Verify());
      if (!failed) break;
    }
  }
}

}  // namespace
}  // namespace data_cursor_optimize_test
}  // namespace tablestore
