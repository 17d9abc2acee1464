// Record access of the open query: navigation, bookmarks, record numbers, the filter, Locate,
// Lookup, editing, deleting, calculated fields, BLOB streams, persistent fields and the result
// kept in a mapped temporary file.
#include <gtest/gtest.h>

#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/tests/query_fixture.h"

namespace sqlquery {
namespace {

// Each test starts on an open result ordered by ID, so record numbers 1 to 4 stand for Ann, Bob,
// Cid and Dee, and the expectations below rely on that order.
class QueryRecordsTest : public QueryComponentTest {
 protected:
  void SetUp() override {
    QueryComponentTest::SetUp();
    Rows("select ID, Name, Amount, Born from people order by ID");
    // Rows reads until Eof, which leaves the cursor at the end of the result; the tests count on
    // starting at record 1.
    query_->First();
  }
  std::string Name() { return query_->FieldByName("Name")->AsString(); }
};

TEST_F(QueryRecordsTest, NavigationAndRecordNumbers) {
  EXPECT_EQ(query_->RecordCount(), 4);
  EXPECT_EQ(query_->RecNo(), 1);
  query_->Last();
  EXPECT_EQ(Name(), "Dee");
  EXPECT_EQ(query_->RecNo(), 4);
  query_->SetRecNo(2);
  EXPECT_EQ(Name(), "Bob");
  // Record 9 lies beyond the four rows: the call raises nothing and the cursor stays on Bob.
  query_->SetRecNo(9);
  EXPECT_EQ(Name(), "Bob");
  query_->Prior();
  EXPECT_EQ(Name(), "Ann");
  // Ann is already the first record, so this second Prior cannot move and sets Bof instead.
  query_->Prior();
  EXPECT_TRUE(query_->Bof());
  EXPECT_TRUE(query_->IsSequenced());
}

TEST_F(QueryRecordsTest, Bookmarks) {
  query_->SetRecNo(3);
  const TBookmark third = query_->GetBookmark();
  query_->First();
  const TBookmark first = query_->GetBookmark();
  EXPECT_EQ(query_->CompareBookmarks(third, first), 1);
  // A null bookmark on one side also compares as 0, so 0 alone does not prove that two bookmarks
  // mark the same record.
  EXPECT_EQ(query_->CompareBookmarks(nullptr, first), 0);
  EXPECT_TRUE(query_->BookmarkValid(third));
  query_->GotoBookmark(third);
  EXPECT_EQ(Name(), "Cid");
  TBookmark bad;
  // Read as a little-endian 32-bit number, these bytes give 9, the number in the message below;
  // the result has only four rows.
  bad.Bytes = {9, 0, 0, 0};
  EXPECT_FALSE(query_->BookmarkValid(bad));
  try {
    query_->GotoBookmark(bad);
    ADD_FAILURE() << "no error";
  } catch (const EDataSetQueryError& e) {
    EXPECT_EQ(e.Message(), "Bookmark 9 not found");
  }
}

TEST_F(QueryRecordsTest, FilterOnTheOpenQuery) {
  // Bob (20) and Cid (30.25) pass; Ann (10.5) falls short, and Dee's null amount does not match
  // either.
  query_->SetFilter("Amount > 15");
  query_->SetFiltered(true);
  EXPECT_EQ(CurrentRows().size(), 2u);
  EXPECT_EQ(query_->RecordCount(), 2);
  EXPECT_FALSE(query_->IsSequenced());
  query_->First();
  EXPECT_EQ(Name(), "Bob");
  // Record numbers count only the rows the filter shows: Bob is record 2 of the whole result but 1
  // here.
  EXPECT_EQ(query_->RecNo(), 1);
  query_->SetRecNo(2);
  EXPECT_EQ(Name(), "Cid");
  // Locate lands on the matching record the filter shows.
  EXPECT_TRUE(query_->Locate("Name", Variant("Cid"), {}));
  EXPECT_EQ(Name(), "Cid");
  EXPECT_EQ(query_->RecNo(), 2);
  // A record the filter hides is not found.
  EXPECT_FALSE(query_->Locate("Name", Variant("Ann"), {}));
  // Filtering is still on, so the new text takes effect at once, without reopening the query.
  query_->SetFilter("Name = 'Dee'");
  EXPECT_EQ(CurrentRows(), (TextRows{{"4", "Dee", "NULL", "NULL"}}));
  EXPECT_THROW(query_->SetFilter("Name = "), EDataSetQueryError);
  query_->SetFiltered(false);
  EXPECT_EQ(query_->RecordCount(), 4);
  // With the text cleared, the handler alone chooses: IDs 2 and 4 are even, hence two records.
  query_->SetFilter("");
  // OnFilterRecord decides too.
  query_->SetOnFilterRecord(
      [](TDataSet* Ds, bool& Accept) { Accept = Ds->FieldByName("ID")->AsInteger() % 2 == 0; });
  query_->SetFiltered(true);
  EXPECT_EQ(query_->RecordCount(), 2);
}

TEST_F(QueryRecordsTest, LocateAndLookup) {
  EXPECT_TRUE(query_->Locate("Name", Variant("cid"), {loCaseInsensitive}));
  EXPECT_EQ(query_->RecNo(), 3);
  EXPECT_FALSE(query_->Locate("Name", Variant("cid"), {}));
  EXPECT_TRUE(query_->Locate("Name", Variant("B"), {loPartialKey}));
  EXPECT_EQ(Name(), "Bob");
  // Several key fields are separated by semicolons and take an array with one value per field, in
  // the same order.
  EXPECT_TRUE(query_->Locate("ID;Amount", VarArrayOf({Variant(3), Variant(30.25)}), {}));
  EXPECT_EQ(Name(), "Cid");
  // Puts the cursor on Ann, so that the check after the lookups shows that Lookup does not move
  // it.
  query_->First();
  EXPECT_EQ(query_->Lookup("ID", Variant(2), "Name").AsString(), "Bob");
  const Variant both = query_->Lookup("ID", Variant(3), "Name;Amount");
  EXPECT_EQ(both.GetElement(0).AsString(), "Cid");
  EXPECT_DOUBLE_EQ(both.GetElement(1).AsDouble(), 30.25);
  EXPECT_EQ(Name(), "Ann");
  // A key no row has leaves the result unassigned, not null.
  EXPECT_TRUE(query_->Lookup("ID", Variant(42), "Name").IsEmpty());
}

TEST_F(QueryRecordsTest, EditingChangesTheResultOnly) {
  query_->SetRecNo(2);
  query_->Edit();
  query_->FieldByName("Name")->SetAsString("Robert");
  query_->Cancel();
  // The edit reached the result at once; Cancel does not undo it.
  EXPECT_EQ(Name(), "Robert");
  query_->Edit();
  query_->FieldByName("Amount")->SetAsFloat(99);
  query_->FieldByName("Born")->SetAsDateTime(EncodeDate(2001, 2, 3));
  query_->Post();
  EXPECT_DOUBLE_EQ(query_->FieldByName("Amount")->AsFloat(), 99);
  EXPECT_DOUBLE_EQ(query_->FieldByName("Born")->AsDateTime(), EncodeDate(2001, 2, 3));
  // Value counts source rows from 0, so row 1 is Bob, whose name the edits of the result left
  // alone.
  EXPECT_EQ(people_->Value(1, "Name").AsString(), "Bob");
  // A new record is refused instead of being dropped on Post.
  EXPECT_THROW(query_->Append(), EDataSetQueryError);
  EXPECT_THROW(query_->Insert(), EDataSetQueryError);
  EXPECT_EQ(query_->State(), dsBrowse);
  EXPECT_EQ(query_->RecordCount(), 4);
  // Removes record 2 from the result; the cursor then stands on the row that followed it, while
  // the source keeps its four rows.
  query_->Delete();
  EXPECT_EQ(query_->RecordCount(), 3);
  EXPECT_EQ(Name(), "Cid");
  EXPECT_EQ(people_->RowCount(), 4);
}

TEST_F(QueryRecordsTest, DateZeroReadsNull) {
  query_->Last();
  EXPECT_TRUE(query_->FieldByName("Born")->IsNull());
  EXPECT_TRUE(query_->FieldByName("Amount")->IsNull());
  query_->First();
  EXPECT_FALSE(query_->FieldByName("Born")->IsNull());
}

using QueryFieldsTest = QueryComponentTest;

TEST_F(QueryFieldsTest, PersistentAndCalculatedFields) {
  // Persistent data fields read the columns by position, whatever their names.
  auto* first = new TIntegerField(query_.get());
  first->SetFieldName("Number");
  first->SetDataSet(query_.get());
  auto* second = new TStringField(query_.get());
  second->SetFieldName("Who");
  second->SetSize(10);
  second->SetDataSet(query_.get());
  auto* calc = new TStringField(query_.get());
  calc->SetFieldName("Shout");
  calc->SetSize(12);
  // The select yields two columns, which go to the two data fields; this third field has no column
  // and gets its value from OnCalcFields.
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(query_.get());
  // Limits the null check to the handler's first call, before anything has been assigned to the
  // calculated field.
  bool before_handler = true;
  query_->OnCalcFields = [&](TDataSet* Ds) {
    if (before_handler) {
      before_handler = false;
      EXPECT_TRUE(Ds->FieldByName("Shout")->IsNull());
    }
    Ds->FieldByName("Shout")->SetAsString(Ds->FieldByName("Who")->AsString() + "!");
  };
  EXPECT_EQ(Rows("select ID, Name from people where ID < 3"),
            (TextRows{{"1", "Ann", "Ann!"}, {"2", "Bob", "Bob!"}}));
}

TEST_F(QueryFieldsTest, BlobColumnsReadTheSourceRecord) {
  // The descending order makes result and source positions differ: Ann is source row 1 but result
  // record 4, so a memo looked up by result position would be the wrong one.
  Rows("select ID, Notes from people order by ID desc");
  query_->Last();
  EXPECT_EQ(query_->FieldByName("Notes")->AsString(), "first");
  query_->First();
  EXPECT_TRUE(query_->FieldByName("Notes")->IsNull());
  // Record 3 is Bob, whose note "second" has six bytes. A stream opened for writing starts empty,
  // whatever the field holds.
  query_->SetRecNo(3);
  std::unique_ptr<TStream> stream = query_->CreateBlobStream(query_->FieldByName("Notes"), bmRead);
  EXPECT_EQ(stream->Size(), 6);
  EXPECT_EQ(query_->CreateBlobStream(query_->FieldByName("Notes"), bmWrite)->Size(), 0);
}

class QueryFileStoreTest : public QueryComponentTest {
 protected:
  void SetUp() override {
    QueryComponentTest::SetUp();
    // Copied into a string first, because setenv may invalidate the storage getenv points to.
    if (const char* old = getenv("TMPDIR")) saved_ = old;
    setenv("TMPDIR", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    // Destroys the query while TMPDIR still points to the test's folder and before temp_ itself
    // goes.
    QueryComponentTest::TearDown();
    if (saved_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", saved_.c_str(), 1);
    }
  }
  testing_support::TempDir temp_;
  std::string saved_;
};

TEST_F(QueryFileStoreTest, ResultsInATemporaryFileGiveTheSameRows) {
  query_->SetKeepResultInMemory(false);
  query_->SetResultFileSize(1 << 16);
  // Dept A sums 10.5 and 30.25 to 40.75; C has only Dee's null amount, and its sum reads 0, not
  // NULL.
  EXPECT_EQ(Rows("select Dept, count(*), sum(Amount) from people group by Dept"),
            (TextRows{{"A", "2", "40.75"}, {"B", "1", "20"}, {"C", "1", "0"}}));
  EXPECT_EQ(Rows("select distinct Dept from people order by Dept desc"),
            (TextRows{{"C"}, {"B"}, {"A"}}));
  query_->Close();
  // A result that does not fit the file is refused with an error.
  query_->SetResultFileSize(64);
  // Kept outside the check, so that only an error raised by Open satisfies it.
  SetSql("select Name from people");
  EXPECT_THROW(query_->Open(), EDataSetQueryError);
}

}  // namespace
}  // namespace sqlquery
