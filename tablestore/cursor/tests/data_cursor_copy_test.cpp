// Whole-table operations through a cursor: copies that keep RecordIDs, hashes and counters,
// follow the cursor's order and filter and replace their destination whole or not at all;
// deleting, renaming and emptying tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/string_list.h"
#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/tests/file_test_support.h"

namespace tablestore {
namespace {

using testing_support::DeletePerson;
using testing_support::ErrorCodeOf;
using testing_support::PeopleTable;
using testing_support::Person;
using testing_support::WalkForward;

// Each record's RecordID and RecordHash in the cursor's order.
struct Stamp {
  int32_t RecordId;
  TMD5Digest Hash;
  // Memberwise equality lets EXPECT_EQ compare whole vectors, so a lost record, a changed hash and
  // a different order each show as a mismatch.
  bool operator==(const Stamp&) const = default;
};

// Walks from the start along the cursor's active index and filter, reusing one record buffer for
// the whole walk. It moves the cursor, so a caller must not count on its position afterwards.
std::vector<Stamp> Stamps(TDataCursor& Cursor) {
  std::vector<Stamp> stamps;
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  Cursor.SetToBegin();
  // Zero means a record was read into the buffer. A non-zero code ends the walk.
  while (Cursor.GetNextRecord(record) == 0) {
    stamps.push_back(
        {TDataCursor::GetRecordID(record.data()), TDataCursor::GetRecordHash(record.data())});
  }
  return stamps;
}

// People From to To, after those Fill gave.
void AddPeople(TDataCursor& Cursor, int32_t From, int32_t To) {
  // Both ends are included: 4 to 8 adds five people, and a From above To adds none.
  for (int32_t id = From; id <= To; ++id) {
    testing_support::InsertPerson(Cursor, PeopleTable::Numbered(id));
  }
}

// Name and exclusive flag are set before OpenCursor, since a name is refused on an open cursor.
// The caller owns the result, and dropping it gives the table up again, which the replacing copies
// below depend on.
std::unique_ptr<TDataCursor> OpenTable(TDataDirectory& Database, const std::string& Name,
                                       bool Exclusive = false) {
  auto cursor = std::make_unique<TDataCursor>(Database);
  cursor->SetTableName(Name);
  cursor->SetExclusive(Exclusive);
  cursor->OpenCursor();
  return cursor;
}

TEST(CopyTableTest, ACopyKeepsRecordIdsHashesCountersAndIndexes) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  const std::vector<int32_t> slots = people.Fill(cursor, 7);
  // The gap makes the RecordID check mean something: a copy that numbered its six records afresh
  // would give 1 to 6 and differ from the source.
  DeletePerson(cursor, slots[2]);
  // Seven inserted people do not lead to 40, so the copy can show this value only if the counter
  // itself was carried over.
  cursor.SetLastAutoIncValue(40);
  cursor.FlushBuffers({.AlsoWhenExclusive = true, .DataChanged = true});
  cursor.CopyTable("", "Copy", true, false);
  std::unique_ptr<TDataCursor> copy = OpenTable(people.Database(), "Copy");
  EXPECT_EQ(WalkForward(*copy), WalkForward(cursor));
  EXPECT_EQ(Stamps(*copy), Stamps(cursor));
  EXPECT_EQ(copy->GetLastAutoIncValue(), 40);
  EXPECT_EQ(copy->GetLastRecordID(), cursor.GetLastRecordID());
  EXPECT_EQ(copy->GetIndexCount(), cursor.GetIndexCount());
  EXPECT_EQ(copy->GetTableDescription(), "People of the tests");
  // Secondary indexes are numbered from 1. Both cursors switch to the same slot before they walk,
  // so what is compared is that index's own order and not just the set of records.
  for (uint8_t slot = 1; slot <= cursor.GetIndexCount(); ++slot) {
    // The cast prints the slot as a number; a uint8_t would come out as a character.
    SCOPED_TRACE(static_cast<int>(slot));
    cursor.SetIndexNumber(slot);
    copy->SetIndexNumber(slot);
    EXPECT_EQ(copy->GetIndexDef(slot), cursor.GetIndexDef(slot));
    EXPECT_EQ(WalkForward(*copy), WalkForward(cursor));
  }
  copy->VerifyFileStructures();
  // The source is as it was.
  EXPECT_EQ(cursor.GetTableRecordCount(), 6);
}

TEST(CopyTableTest, AFilteredCopyTakesThePassingRecordsInTheCursorsOrder) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  people.Fill(cursor, 9);
  cursor.SetIndexNumber(testing_support::kByName);
  // Of the Ids 1 to 9, the five from 5 to 9 pass. Adding the filter is not enough; it takes effect
  // once activated on the next line.
  TFilter* filter = cursor.AddFilter(nullptr, "Id > 4", {});
  cursor.ActivateFilter(filter);
  const std::vector<Person> passing = WalkForward(cursor);
  ASSERT_EQ(passing.size(), 5u);
  // Taken under the same index and filter as the copy, so it is the exact sequence the copy has to
  // repeat.
  const std::vector<Stamp> stamps = Stamps(cursor);
  cursor.CopyTable("", "Some", false, false);
  std::unique_ptr<TDataCursor> copy = OpenTable(people.Database(), "Some");
  // With false as the third argument the secondary indexes stay behind, unlike in the copy of the
  // test above.
  EXPECT_TRUE(copy->HasDefaultPrimaryIndex());
  EXPECT_EQ(copy->GetIndexCount(), 0);
  // Physical order is the order the copy wrote them in.
  copy->SetIndexNumber(kNoActiveIndex);
  EXPECT_EQ(WalkForward(*copy), passing);
  EXPECT_EQ(Stamps(*copy), stamps);
  copy->VerifyFileStructures();
}

TEST(CopyTableTest, DestinationsSameTableInUseReplacedAndInMemory) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  people.Fill(cursor, 3);
  // Different case and outer blanks still name the source itself, which must not be overwritten by
  // its own copy.
  EXPECT_EQ(ErrorCodeOf([&] { cursor.CopyTable("", " people ", true, false); }), STORE_OSEACCES);
  // The directory's path reaches the same database as its name does, so this is again a copy onto
  // the source.
  EXPECT_EQ(ErrorCodeOf([&] { cursor.CopyTable(people.Dir().dir(), "People", true, false); }),
            STORE_OSEACCES);
  cursor.CopyTable("", "Copy", true, false);
  // The source now has 8 records and the copy 3, so the count alone tells the old destination from
  // a new one.
  AddPeople(cursor, 4, 8);
  {
    // A destination in use stays as it is.
    std::unique_ptr<TDataCursor> user = OpenTable(people.Database(), "Copy");
    EXPECT_EQ(ErrorCodeOf([&] { cursor.CopyTable("", "Copy", true, false); }), STORE_OSEACCES);
    EXPECT_EQ(user->GetTableRecordCount(), 3);
  }
  cursor.CopyTable("", "Copy", true, false);
  // The temporary cursor lives until the end of this statement, so the copy is closed again before
  // the names are listed.
  EXPECT_EQ(OpenTable(people.Database(), "Copy")->GetTableRecordCount(), 8);
  TStringList names;
  people.Database().GetTableNames(names);
  EXPECT_EQ(names.Count(), 2) << "nothing of a build is left";

  cursor.CopyTable("Memory", "InMemory", true, false);
  TDataDirectory* memory = people.Session().OpenDataDirectory("Memory", "");
  // The temporary cursor is gone before its database is closed below.
  EXPECT_EQ(WalkForward(*OpenTable(*memory, "InMemory")), WalkForward(cursor));
  people.Session().CloseDataDirectory(memory, false);
}

// Every file operation of a copy over an existing table failing in turn: the source is
// unchanged, and the destination is the old table or the whole copy.
TEST(CopyTableTest, AFailedCopyLeavesTheSourceAndTheOldDestination) {
  // Starts true so that the first round runs. Each round moves the failure to a later file
  // operation, and the loop ends after the first round in which none failed, so the number of
  // operations need not be known.
  bool faulted = true;
  bool oldSeen = false;
  bool newSeen = false;
  for (int64_t n = 0; faulted; ++n) {
    SCOPED_TRACE(n);
    PeopleTable people;
    TDataCursor* cursor = &people.Open(true);
    people.Fill(*cursor, 4);
    // The old destination gets 4 records and the source then grows to 10, which keeps the two
    // permitted outcomes apart.
    cursor->CopyTable("", "Copy", true, false);
    AddPeople(*cursor, 5, 10);
    const std::vector<Person> source = WalkForward(*cursor);
    int32_t code = 0;
    {
      // The plan lasts for this block only, so the checks after it read the files without injected
      // failures.
      testing_support::TScopedFaultPlan plan(TOsFaultPlan{n, true, EIO, osfoAll});
      code = ErrorCodeOf([&] { cursor->CopyTable("", "Copy", true, false); });
      faulted = OsFaultFailureCount() > 0;
    }
    // Dropping the cursor and opening a new one makes the checks look at the table as a fresh open
    // finds it.
    delete cursor;
    cursor = &people.Open(true);
    EXPECT_EQ(WalkForward(*cursor), source);
    cursor->VerifyFileStructures();
    std::unique_ptr<TDataCursor> copy = OpenTable(people.Database(), "Copy");
    copy->VerifyFileStructures();
    // A failed operation need not fail the copy. What counts is the result: an error requires the
    // 4 old records, and success requires all 10.
    if (code != 0) {
      oldSeen = true;
      EXPECT_EQ(copy->GetTableRecordCount(), 4);
    } else {
      newSeen = true;
      EXPECT_EQ(WalkForward(*copy), source);
    }
    copy.reset();
    TStringList names;
    people.Database().GetTableNames(names);
    EXPECT_EQ(names.Count(), 2);
  }
  // Without this the loop could pass although no failure ever stopped a copy.
  EXPECT_TRUE(oldSeen);
  EXPECT_TRUE(newSeen);
}

TEST(CopyTableTest, AnEncryptedCopyLeavesThePasswordOnlyWhereItWas) {
  // The source stays open after its password left the session: the copy is made all the same,
  // encrypted with it, but does not hand the password back to the session.
  PeopleTable people;
  {
    TTableDefinition definition = testing_support::PeopleDefinition();
    definition.Encrypted = true;
    definition.Password = "locked";
    testing_support::CreateTestTable(people.Database(), "Secret", definition);
  }
  std::unique_ptr<TDataCursor> secret = OpenTable(people.Database(), "Secret");
  AddPeople(*secret, 1, 3);
  people.Session().RemoveAllPasswords();
  secret->CopyTable("", "Copy", true, false);
  EXPECT_FALSE(people.Session().HasPassword("locked"));

  int32_t asked = 0;
  // Returning false means that no password was supplied, so the open has to fail after asking
  // once.
  people.Session().SetPasswordHandler(nullptr, [&](TObject*, TDataSession&) {
    ++asked;
    return false;
  });
  // Built by hand because the first open must fail on a cursor that is then used again; OpenTable
  // would let the error escape.
  TDataCursor copy(people.Database());
  copy.SetTableName("Copy");
  EXPECT_EQ(ErrorCodeOf([&] { copy.OpenCursor(); }), STORE_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 1);
  people.Session().AddPassword("locked");
  copy.OpenCursor();
  EXPECT_TRUE(copy.GetTableEncrypted());
  EXPECT_EQ(Stamps(copy), Stamps(*secret));
}

TEST(WholeTableTest, DeleteAndRenameNeedAClosedCursorAndThePassword) {
  PeopleTable people;
  {
    TTableDefinition definition = testing_support::PeopleDefinition();
    definition.Encrypted = true;
    definition.Password = "locked";
    testing_support::CreateTestTable(people.Database(), "Secret", definition);
  }
  people.Session().RemoveAllPasswords();
  TDataCursor secret(people.Database());
  secret.SetTableName("Secret");
  EXPECT_EQ(ErrorCodeOf([&] { secret.DeleteTable(); }), STORE_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(ErrorCodeOf([&] { secret.RenameTable("Other"); }), STORE_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(people.Database().TableExists("Secret", false));
  people.Session().AddPassword("locked");
  secret.RenameTable("Other");
  EXPECT_FALSE(people.Database().TableExists("Secret", false));
  // The delete goes by the name the cursor holds, so it is given the table's new one first.
  secret.SetTableName("Other");
  secret.DeleteTable();
  EXPECT_FALSE(people.Database().TableExists("Other", false));

  TDataCursor& user = people.Open();
  TDataCursor closed(people.Database());
  closed.SetTableName("People");
  // The two codes tell the cases apart: here another cursor holds the table, while in the next
  // check the cursor's own table is open.
  EXPECT_EQ(ErrorCodeOf([&] { closed.DeleteTable(); }), STORE_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { user.DeleteTable(); }), STORE_TABLEOPEN);
  user.CloseCursor();
  closed.DeleteTable();
  EXPECT_FALSE(people.Database().TableExists("People", false));
}

TEST(WholeTableTest, EmptyingKeepsTheStructureIndexesAndTextParameters) {
  PeopleTable people;
  TDataCursor& shared = people.Open();
  EXPECT_EQ(ErrorCodeOf([&] { shared.EmptyTable(); }), STORE_NEEDEXCLACCESS);
  shared.CloseCursor();
  TDataCursor& cursor = people.Open(true);
  people.Fill(cursor, 5);
  TStringList words;
  // One word differs from the default list of 22, so a fall back to the defaults would show after
  // the reopen.
  words.Add("only");
  cursor.SetTextIndexParams(&words, cursor.GetTextIndexSpaceChars(),
                            cursor.GetTextIndexIncludeChars());
  const int32_t indexes = cursor.GetIndexCount();
  cursor.EmptyTable();
  EXPECT_EQ(cursor.GetTableRecordCount(), 0);
  EXPECT_TRUE(WalkForward(cursor).empty());
  // Closing and reopening shows that the emptied state was stored and not just held by this
  // cursor.
  cursor.CloseCursor();
  TDataCursor& again = people.Open(true);
  again.VerifyFileStructures();
  EXPECT_EQ(again.GetIndexCount(), indexes);
  ASSERT_EQ(again.GetTextIndexStopWords().Count(), 1);
  EXPECT_EQ(again.GetTextIndexStopWords().Strings(0), "only");
  // New records must enter the emptied indexes; Ids left over from the first five would show in
  // the walk by Id.
  people.Fill(again, 2);
  again.SetIndexNumber(testing_support::kById);
  EXPECT_EQ(testing_support::Ids(WalkForward(again)), (std::vector<int32_t>{1, 2}));
}

}  // namespace
}  // namespace tablestore
