// Filters through OnFilterRecord, find-first/next on filtered data, Locate and Lookup, and the
// counted disabling of controls.
#include <gtest/gtest.h>

#include "platform/data/db_consts.h"
#include "platform/data/tests/test_dataset.h"

using namespace datatest;

namespace {

// Checks how a dataset narrows and finds its records. An OnFilterRecord handler hides records
// while Filtered is on, and the same handler steers the Find methods whether it is on or off.
// Locate and Lookup search by field values instead: Locate moves to the match, while Lookup only
// reads from it. The tests build their data with MakePeople and read the outcome back through the
// current record or NamesInOrder. The last one attaches a data link to see how nested
// DisableControls calls hold refreshes back.
TEST(DataSetSearch, OnFilterRecordFiltersTheDataset) {
  auto ds = MakePeople({"Ann", "bob", "Bea", "Cy", "ben"});
  ds->SetOnFilterRecord(
      [](TDataSet* D, bool& Accept) { Accept = D->FieldByName("Name")->AsString()[0] == 'B'; });
  ds->SetFiltered(true);
  // The handler compares with a capital B, so bob and ben are refused as well and only Bea is
  // left.
  EXPECT_EQ(NamesInOrder(*ds), (std::vector<std::string>{"Bea"}));
  EXPECT_EQ(ds->RecordCount(), 1);
  // The handler is replaced while Filtered stays on, and the new rule must hold at once, without
  // switching the filter off and on again.
  ds->SetOnFilterRecord(
      [](TDataSet* D, bool& Accept) { Accept = D->FieldByName("Name")->AsString()[0] != 'C'; });
  EXPECT_EQ(NamesInOrder(*ds), (std::vector<std::string>{"Ann", "bob", "Bea", "ben"}));
  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 5);
}

TEST(DataSetSearch, FindFirstAndFindNextFollowTheFilterOnUnfilteredData) {
  auto ds = MakePeople({"Ann", "bob", "Bea", "Cy", "ben"});
  ds->SetOnFilterRecord(
      [](TDataSet* D, bool& Accept) { Accept = D->FieldByName("Amount")->AsFloat() >= 20; });
  std::vector<std::string> found;
  // FindFirst already stands on the first accepted record, so the body reads before FindNext moves
  // on. The loop ends when no further record is accepted.
  for (bool ok = ds->FindFirst(); ok; ok = ds->FindNext()) {
    found.push_back(ds->FieldByName("Name")->AsString());
  }
  EXPECT_EQ(found, (std::vector<std::string>{"bob", "Bea", "Cy", "ben"}));
  EXPECT_FALSE(ds->Found());
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "ben");  // a failed find does not move
  // FindLast lands on ben, the last accepted record, so FindPrior steps back to Cy.
  EXPECT_TRUE(ds->FindLast());
  EXPECT_TRUE(ds->FindPrior());
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Cy");
  EXPECT_EQ(ds->RecordCount(), 5);  // the dataset itself stays unfiltered
}

TEST(DataSetSearch, FindNextOnFilteredData) {
  auto ds = MakePeople({"Ann", "bob", "Bea", "Cy", "ben"});
  ds->SetOnFilterRecord(
      [](TDataSet* D, bool& Accept) { Accept = D->FieldByName("Name")->AsString().size() == 3; });
  ds->SetFiltered(true);
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Ann");
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "bob");
  // The first of these two steps goes to Bea. The second passes over Cy, whose two letters the
  // filter refuses, and reaches ben.
  EXPECT_TRUE(ds->FindNext());
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "ben");
  EXPECT_FALSE(ds->FindNext());
}

// One Locate call on the names Ann, Bobby, Bob, bob and Cy, with the result it must give.
struct LocateCase {
  const char* name;
  std::string fields;
  // A single value for one field, or an array with one element for each name in the
  // semicolon-separated field list.
  Variant values;
  TLocateOptions options;
  bool found;
  std::string current;  // the current record's name afterwards
};

void PrintTo(const LocateCase& C, std::ostream* Os) {
  *Os << C.name;
}

class DataSetLocate : public ::testing::TestWithParam<LocateCase> {};

TEST_P(DataSetLocate, FindsTheFirstMatchingRecord) {
  const LocateCase& c = GetParam();
  auto ds = MakePeople({"Ann", "Bobby", "Bob", "bob", "Cy"});
  // Starting on the last record shows that Locate searches from the top and not from the current
  // record. It also gives the failing cases a known place to stay: Cy.
  ds->Last();
  EXPECT_EQ(ds->Locate(c.fields, c.values, c.options), c.found) << c.name;
  EXPECT_EQ(ds->Found(), c.found) << c.name;
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), c.current) << c.name;
}

// The order of the names decides the outcome. With loPartialKey, BOB already matches Bobby, which
// comes before Bob; without it the whole text must agree and Bobby is skipped. With two fields
// both values must fit the same record: ID 4 is bob, but ID 3 is Bob, which differs in case and so
// is no match.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataSetLocate,
    ::testing::Values(
        LocateCase{"exact", "Name", Variant(std::string("Bob")), {}, true, "Bob"},
        LocateCase{"case matters", "Name", Variant(std::string("bob")), {}, true, "bob"},
        LocateCase{"case-insensitive",
                   "Name",
                   Variant(std::string("BOB")),
                   {loCaseInsensitive},
                   true,
                   "Bob"},
        LocateCase{"case-insensitive partial",
                   "Name",
                   Variant(std::string("BOB")),
                   {loCaseInsensitive, loPartialKey},
                   true,
                   "Bobby"},
        LocateCase{"partial", "Name", Variant(std::string("Bo")), {loPartialKey}, true, "Bobby"},
        LocateCase{"partial ignoring case",
                   "Name",
                   Variant(std::string("c")),
                   {loCaseInsensitive, loPartialKey},
                   true,
                   "Cy"},
        LocateCase{"not found stays", "Name", Variant(std::string("Zed")), {}, false, "Cy"},
        LocateCase{"two fields",
                   "ID;Name",
                   VarArrayOf({Variant(4), Variant(std::string("bob"))}),
                   {},
                   true,
                   "bob"},
        LocateCase{"two fields, no match",
                   "ID;Name",
                   VarArrayOf({Variant(3), Variant(std::string("bob"))}),
                   {},
                   false,
                   "Cy"},
        LocateCase{"number", "Amount", Variant(20.0), {}, true, "Bobby"}));

// The longer name comes first here, so a comparison of only the first three letters would stop at
// Bobby.
TEST(DataSetSearch, CaseInsensitiveWithoutPartialNeedsTheWholeText) {
  auto ds = MakePeople({"Bobby", "BOB"});
  EXPECT_TRUE(ds->Locate("Name", Variant(std::string("bob")), {loCaseInsensitive}));
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "BOB");
}

TEST(DataSetSearch, LocateErrors) {
  auto ds = MakePeople({"Ann"});
  EXPECT_THROW(ds->Locate("Nope", Variant(1), {}), EDatabaseError);
  // An empty field list is an error, not a search that fits every record.
  EXPECT_THROW(ds->Locate("", Variant(1), {}), EDatabaseError);
  EXPECT_THROW(ds->Locate("ID;Name", Variant(1), {}), EDatabaseError);  // one value, two fields
}

TEST(DataSetSearch, LookupReturnsValuesWithoutMoving) {
  auto ds = MakePeople({"Ann", "Bob", "Cy"});
  // Bob is made current so that the lookups, one of a later record and one of an earlier, have a
  // position they could disturb.
  ds->Next();
  EXPECT_EQ(VarToStr(ds->Lookup("ID", Variant(3), "Name")), "Cy");
  Variant both = ds->Lookup("Name", Variant(std::string("Ann")), "ID;Amount");
  ASSERT_TRUE(VarIsArray(both));
  // Several result fields come back as an array in the order they were named, so its lowest
  // element is the ID. The bound is asked for, not taken to be 0.
  EXPECT_EQ(VarToStr(both.GetElement(VarArrayLowBound(both, 1))), "1");
  EXPECT_TRUE(VarIsNull(ds->Lookup("ID", Variant(99), "Name")));
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Bob");
}

TEST(DataSetSearch, LookupAndAFailedLocateKeepBofAndEof) {
  auto ds = MakePeople({"Ann", "Bob", "Cy"});
  ds->Last();
  // Going past the last record sets Eof while Cy stays current. Both must survive the searches
  // below.
  ds->Next();
  ASSERT_TRUE(ds->Eof());
  EXPECT_EQ(VarToStr(ds->Lookup("ID", Variant(1), "Name")), "Ann");
  EXPECT_TRUE(ds->Eof());
  EXPECT_FALSE(ds->Locate("Name", Variant(std::string("Zed")), {}));
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Cy");
  ds->First();
  // The same at the other end: reading from Cy must not clear Bof or leave Ann.
  EXPECT_EQ(VarToStr(ds->Lookup("ID", Variant(3), "Name")), "Cy");
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Ann");
}

// A link that counts the refreshes it is told about.
class CountingLink : public TDataLink {
 public:
  int32_t changes = 0;
  int32_t records = 0;

 protected:
  void DataSetChanged() override { ++changes; }
  void RecordChanged(TField*) override { ++records; }
};

// Disabling is counted, so three disables need three enables. What happens in between reaches the
// link as one DataSetChanged, sent when the count is back at zero.
TEST(DataSetSearch, DisableControlsNestsAndRefreshesOnce) {
  auto ds = MakePeople({"Ann", "Bob", "Cy"});
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  CountingLink link;
  link.SetDataSource(&source);
  // Connecting the link may already have notified it, so counting starts afresh here.
  link.changes = 0;
  ds->DisableControls();
  ds->DisableControls();
  ds->DisableControls();
  EXPECT_TRUE(ds->ControlsDisabled());
  // Moves, a write and a post, none of which may reach the link while the count is above zero.
  ds->Next();
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Bo");
  ds->Post();
  ds->Last();
  ds->EnableControls();
  ds->EnableControls();
  EXPECT_EQ(link.changes, 0);
  EXPECT_EQ(link.records, 0);
  ds->EnableControls();
  EXPECT_FALSE(ds->ControlsDisabled());
  EXPECT_EQ(link.changes, 1);
  ds->EnableControls();  // one too many does nothing
  EXPECT_EQ(link.changes, 1);
  link.SetDataSource(nullptr);
}

}  // namespace
