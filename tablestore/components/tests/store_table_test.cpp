// The table component over real tables: its name and database, the two views of the index
// text, key searches, definitions read from a closed table, Exists, read-only opening, and a
// detail table following its master.
#include "tablestore/components/store_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/components/tests/store_dataset_test_support.h"

namespace tablestore {
namespace {

using testing_support::Raised;
using testing_support::StartedComponents;
using testing_support::TestTableDefinition;

// People (ID unique "ByID", Name unique "ByName", a memo) with four records whose names sort
// the other way round, and Notes (ID unique "ByID", a text) with notes for people 2 and 3.
class StoreTableTest : public ::testing::Test {
 protected:
  // The record numbers run against the names: 1 is Dan, 2 Cy, 3 Bob, 4 Ann. A walk by ID therefore
  // gives 1, 2, 3, 4 and a walk by Name gives 4, 3, 2, 1, so a list of IDs is enough to tell which
  // index is active. New records must keep the two orders different.
  void SetUp() override {
    testing_support::CreateTables(
        components_.Default(), components_.Directory(),
        {{"People", TestTableDefinition(
                        {{"ID", ftInteger, 0, true}, {"Name", ftString, 10}, {"Notes", ftMemo}},
                        {"ID", "Name"})},
         {"Notes",
          TestTableDefinition({{"ID", ftInteger, 0, true}, {"Text", ftString, 20}}, {"ID"})}});
    auto people = Table("People");
    people->Open();
    const std::vector<std::string> names = {"Dan", "Cy", "Bob", "Ann"};
    for (size_t i = 0; i < names.size(); ++i) {
      people->AppendRecord({Variant(static_cast<int32_t>(i) + 1), Variant(names[i])});
    }
    auto notes = Table("Notes");
    notes->Open();
    notes->AppendRecord({Variant(2), Variant("two")});
    notes->AppendRecord({Variant(3), Variant("three")});
  }

  // Hands back a closed table. The database name goes in before the table name because a table
  // name with a directory in it replaces the database name; the other way round, the directory
  // given here would win.
  std::unique_ptr<TStoreTable> Table(const std::string& Name) {
    auto table = std::make_unique<TStoreTable>(nullptr);
    table->SetDatabaseName(components_.Directory());
    table->SetTableName(Name);
    return table;
  }

  // Walks the dataset in its active index order and within its current range, which is why the
  // tests use it to check both. The cursor ends past the last record, so a caller that needs a
  // position must set it again.
  static std::vector<int32_t> Ids(TDataSet& DataSet) {
    std::vector<int32_t> ids;
    DataSet.First();
    while (!DataSet.Eof()) {
      ids.push_back(DataSet.FieldByName("ID")->AsInteger());
      DataSet.Next();
    }
    return ids;
  }

  StartedComponents components_;
};

using IdList = std::vector<int32_t>;

// The name splits at its last separator: "/data/x/People" gives "People" and the directory
// "\data\x", with slashes turned into backslashes. "rel\dir/Notes" shows both separators being
// accepted in one name. A plain name leaves "db" as it was.
TEST_F(StoreTableTest, ATableNameWithADirectorySetsTheDatabaseName) {
  struct Case {
    std::string name;
    std::string database;
    std::string table;
  };
  for (const Case& c :
       {Case{"People", "db", "People"}, Case{"/data/x/People", "\\data\\x", "People"},
        Case{"rel\\dir/Notes", "rel\\dir", "Notes"}}) {
    // A new component for each case keeps a directory set by one name from showing up in the next.
    // It is never opened, so the paths need not exist.
    TStoreTable table(nullptr);
    table.SetDatabaseName("db");
    table.SetTableName(c.name);
    EXPECT_EQ(table.DatabaseName(), c.database) << c.name;
    EXPECT_EQ(table.TableName(), c.table) << c.name;
  }
  auto table = Table(components_.Directory() + "/People");
  table->Open();
  EXPECT_EQ(Ids(*table), (IdList{1, 2, 3, 4}));
  // The name is fixed while the table is open; the setter raises instead of closing the table
  // behind the caller's back.
  EXPECT_EQ(Raised([&] { table->SetTableName("Notes"); }), SDataSetOpen);
}

TEST_F(StoreTableTest, OpeningWithoutATableNameOrATableFails) {
  struct Case {
    std::string name;
    std::string failure;
  };
  for (const Case& c : {Case{"", SMissingTableName}, Case{"Nobody", "engine 9729"}}) {
    auto table = Table(c.name);
    const std::string failure = Raised([&] { table->Open(); });
    if (c.name.empty()) {
      EXPECT_EQ(failure, c.failure);
    } else {
      EXPECT_FALSE(failure.empty());
    }
    EXPECT_FALSE(table->Active());
    // A failed open must give back whatever it took on the way. Holds counts the component's
    // claims on its database, and one left over here would keep the database in use by a table
    // that is not open.
    EXPECT_EQ(table->Holds(), 0);
  }
}

// Setting either property empties the other, since both describe the same choice of index. On an
// open table the change takes effect at once, and the next walk shows the new order.
TEST_F(StoreTableTest, IndexNameAndIndexFieldNamesAreTwoViewsOfOneText) {
  auto table = Table("People");
  table->SetIndexFieldNames("Name");
  EXPECT_EQ(table->IndexName(), "");
  EXPECT_EQ(table->IndexFieldNames(), "Name");
  table->Open();
  EXPECT_EQ(Ids(*table), (IdList{4, 3, 2, 1}));
  table->SetIndexName("ByID");
  EXPECT_EQ(table->IndexFieldNames(), "");
  EXPECT_EQ(Ids(*table), (IdList{1, 2, 3, 4}));
  table->SetIndexFieldNames("Name");
  EXPECT_EQ(Ids(*table), (IdList{4, 3, 2, 1}));
  // An empty field list selects the primary index.
  table->SetIndexFieldNames("");
  EXPECT_EQ(table->IndexName(), "");
  EXPECT_EQ(Ids(*table), (IdList{1, 2, 3, 4}));

  // Notes is the memo column and has no index. On an open table the bad list is refused right
  // away, and the table stays open on the primary index it had, with the property still empty.
  EXPECT_EQ(Raised([&] { table->SetIndexFieldNames("Notes"); }), "No index for fields 'Notes'");
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->IndexFieldNames(), "");
  table->Close();
  // On a closed table the setter accepts the same text without looking at the indexes, so the
  // error comes from Open, with the same message.
  table->SetIndexFieldNames("Notes");
  EXPECT_EQ(Raised([&] { table->Open(); }), "No index for fields 'Notes'");
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->Holds(), 0);
}

// By name the records run Ann (4), Bob (3), Cy (2), Dan (1). The cases share one table and build
// on each other: the failed search for "Carl" expects 2 because the case before it stopped on Cy,
// so their order matters.
TEST_F(StoreTableTest, FindKeyAndFindNearest) {
  auto table = Table("People");
  table->SetIndexName("ByName");
  table->Open();
  // Starts on Dan, record 1, so that the first search has to move the cursor to pass.
  table->Last();
  struct Case {
    bool nearest;
    std::string key;
    bool found;
    int32_t id;
  };
  // A key that is not there keeps the record; the nearest search goes to the next key.
  for (const Case& c :
       {Case{false, "Cy", true, 2}, Case{false, "Carl", false, 2}, Case{true, "Carl", true, 2},
        Case{true, "Bz", true, 2}, Case{false, "Ann", true, 4}, Case{true, "Bob", true, 3}}) {
    if (c.nearest) {
      // The nearest search stops at the first key not below the one given: "Carl" and "Bz" both
      // land on Cy, while "Bob" matches exactly and gives record 3.
      table->FindNearest({Variant(c.key)});
    } else {
      EXPECT_EQ(table->FindKey({Variant(c.key)}), c.found) << c.key;
    }
    EXPECT_EQ(table->FieldByName("ID")->AsInteger(), c.id) << c.key;
  }
  // ByName has a single field, so a second key value has no field to go to and is an error, not
  // something to ignore.
  EXPECT_EQ(Raised([&] { table->FindKey({Variant("Cy"), Variant(1)}); }), SFieldIndexError);
}

// Update on a closed table has to reach the database for a moment to read the definitions. The
// checks on Active, Holds and Database show that nothing of that visit stays behind.
TEST_F(StoreTableTest, DefinitionsOfAClosedTableAreReadWithoutKeepingTheDatabase) {
  auto table = Table("People");
  table->FieldDefs().Update();
  ASSERT_EQ(table->FieldDefs().Count(), 3);
  EXPECT_EQ(table->FieldDefs().GetItem(1)->Name(), "Name");
  EXPECT_EQ(table->FieldDefs().GetItem(1)->DataType(), ftString);
  EXPECT_EQ(table->FieldDefs().GetItem(1)->Size(), 10);
  // Definitions read from the table do not count as the component's own, so StoreDefs stays false
  // until the user changes them.
  EXPECT_FALSE(table->StoreDefs());
  table->IndexDefs().Update();
  std::vector<std::string> indexes;
  for (int32_t i = 0; i < table->IndexDefs().Count(); ++i) {
    indexes.push_back(table->IndexDefs().GetItem(i)->Name() + ":" +
                      table->IndexDefs().GetItem(i)->Fields());
  }
  // The primary index comes first, with an empty name and the RecordID field, ahead of the two
  // unique ones. That empty name is what an empty IndexName refers to.
  EXPECT_EQ(indexes, (std::vector<std::string>{":RecordID", "ByID:ID", "ByName:Name"}));
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->Holds(), 0);
  EXPECT_EQ(table->Database(), nullptr);

  // A user's edit of the definitions keeps them with the component.
  table->FieldDefs().Add(0, "Extra", ftInteger, 0, false);
  EXPECT_TRUE(table->StoreDefs());

  auto missing = Table("");
  EXPECT_EQ(Raised([&] { missing->FieldDefs().Update(); }), SMissingTableName);
  EXPECT_EQ(missing->Holds(), 0);
}

// An empty table name simply answers false here, although Open and FieldDefs().Update() raise for
// it.
TEST_F(StoreTableTest, ExistsAsksTheDatabaseOnlyWhileClosed) {
  struct Case {
    std::string name;
    bool open;
    bool exists;
  };
  for (const Case& c : {Case{"People", true, true}, Case{"People", false, true},
                        Case{"Nobody", false, false}, Case{"", false, false}}) {
    auto table = Table(c.name);
    if (c.open) table->Open();
    EXPECT_EQ(table->Exists(), c.exists) << c.name;
    // Exists leaves the hold count as it found it: 1 for the open table, 0 for the closed ones,
    // even when the table is not there.
    EXPECT_EQ(table->Holds(), c.open ? 1 : 0) << c.name;
  }
}

TEST_F(StoreTableTest, AReadOnlyTableCannotBeModified) {
  auto table = Table("People");
  table->SetReadOnly(true);
  table->Open();
  EXPECT_TRUE(table->ReadOnly());
  EXPECT_FALSE(table->CanModify());
  EXPECT_FALSE(Raised([&] { table->Edit(); }).empty());
  // Read-only is settled when the table opens, so it can be changed only while the table is
  // closed.
  EXPECT_EQ(Raised([&] { table->SetReadOnly(false); }), SDataSetOpen);
}

// Notes following People through Notes' ByID index.
class StoreTableDetailTest : public StoreTableTest {
 protected:
  // The base SetUp has to run first, as it creates both tables. The link runs from detail_ through
  // source_ to master_: MasterFields names the field of People whose value limits the ID field of
  // Notes' ByID index.
  void SetUp() override {
    StoreTableTest::SetUp();
    master_ = Table("People");
    master_->SetIndexName("ByID");
    master_->Open();
    source_ = std::make_unique<TDataSource>(nullptr);
    source_->SetDataSet(master_.get());
    detail_ = Table("Notes");
    detail_->SetIndexName("ByID");
    detail_->SetMasterSource(source_.get());
    detail_->SetMasterFields("ID");
    detail_->Open();
  }

  // Takes the chain down from its dependent end, since detail_ refers to source_ and source_ to
  // master_. The three are gone before the base class destroys components_, on which the tables
  // depend.
  void TearDown() override {
    detail_.reset();
    source_.reset();
    master_.reset();
  }

  std::unique_ptr<TStoreTable> master_;
  std::unique_ptr<TDataSource> source_;
  std::unique_ptr<TStoreTable> detail_;
};

// People 1 and 4 have no notes and give an empty detail, while 2 and 3 give one note each. The
// test moves just the master; the detail's range follows without a call on the detail itself.
TEST_F(StoreTableDetailTest, TheDetailFollowsEachMasterRecord) {
  struct Case {
    int32_t master;
    IdList detail;
  };
  for (const Case& c : {Case{1, {}}, Case{2, {2}}, Case{3, {3}}, Case{4, {}}}) {
    master_->Locate("ID", Variant(c.master), {});
    EXPECT_EQ(Ids(*detail_), c.detail) << c.master;
  }
  // A new detail record takes the master's values in its key fields.
  master_->Locate("ID", Variant(4), {});
  detail_->Append();
  // The key is already filled in before the test writes a field. Without it the posted note would
  // fall outside the range for master 4, and the walk below would not find it.
  EXPECT_EQ(detail_->FieldByName("ID")->AsInteger(), 4);
  detail_->FieldByName("Text")->SetAsString("four");
  detail_->Post();
  EXPECT_EQ(Ids(*detail_), (IdList{4}));

  // Without the master the range goes.
  source_->SetEnabled(false);
  // With the source disabled the detail shows the whole table again, including note 4 posted
  // above.
  EXPECT_EQ(Ids(*detail_), (IdList{2, 3, 4}));
}

TEST_F(StoreTableDetailTest, LinkFieldsAndCircularLinks) {
  std::vector<TField*> masterFields;
  std::vector<TField*> detailFields;
  // Fills two lists that belong together by position: the master field at an index drives the
  // detail field at the same index. The entries are the datasets' own field objects, not copies,
  // hence the pointer comparisons.
  detail_->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(masterFields[0], master_->FieldByName("ID"));
  EXPECT_EQ(detailFields[0], detail_->FieldByName("ID"));
  EXPECT_EQ(detail_->GetDataSource(), source_.get());

  TDataSource detailSource(nullptr);
  detailSource.SetDataSet(detail_.get());
  // This link would close a ring: master_ to detailSource to detail_ to source_ and back to
  // master_, so a move in one would chase itself. It is refused before it is stored, and
  // MasterSource stays null.
  EXPECT_EQ(Raised([&] { master_->SetMasterSource(&detailSource); }), SCircularDataLink);
  EXPECT_EQ(master_->MasterSource(), nullptr);
}

}  // namespace
}  // namespace tablestore
