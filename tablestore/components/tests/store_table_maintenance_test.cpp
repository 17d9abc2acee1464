// Whole-table operations of the table component: creation from definitions (primary index
// placement, the slot and field limits), header values of a closed table, verify, repair,
// optimize, empty, copy, delete, alteration (as an encryption keeps every row), their events,
// and that a failed operation leaves neither a hold nor a cursor.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_table.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/components/tests/store_dataset_test_support.h"

namespace tablestore {
namespace {

using testing_support::Raised;
using testing_support::StartedComponents;

// The database of the test directory, held open by the test so that its cursors can be counted.
class TableMaintenanceTest : public ::testing::Test {
 protected:
  // The directory serves as the database name. Table() uses the same text, so its tables resolve
  // to this database and their cursors show up in its CursorCount.
  void SetUp() override { database_ = components_.Default().OpenDatabase(components_.Directory()); }
  void TearDown() override { components_.Default().CloseDatabase(database_); }

  // The table comes back closed and without an owner, so the unique_ptr alone frees it. Nothing
  // has to exist on disk yet; a missing table shows when an operation needs it.
  std::unique_ptr<TStoreTable> Table(const std::string& Name) {
    auto table = std::make_unique<TStoreTable>(nullptr);
    table->SetDatabaseName(components_.Directory());
    table->SetTableName(Name);
    return table;
  }

  // People: ID (required), Name, Town; indexes ByName and ByTown, then the ones given.
  std::unique_ptr<TStoreTable> DefinedPeople(const std::string& Name) {
    auto table = Table(Name);
    table->FieldDefs().Add(0, "ID", ftInteger, 0, true);
    table->FieldDefs().Add(0, "Name", ftString, 12, false);
    table->FieldDefs().Add(0, "Town", ftString, 12, false);
    table->IndexDefs().Add("ByName", "Name");
    // ID is part of this unique key, so two people may share a town. Without it, a second person
    // in the same town would be refused.
    table->IndexDefs().Add("ByTown", "Town;ID", icNone, {}, TIndexOptions{ixUnique});
    return table;
  }

  // The table must exist and be closed, and it is closed again at the end. The rows are chosen so
  // that orders can be told apart: by name the IDs run 2, 3, 1, while by town they run 1, 2, 3,
  // the same as the order of entry.
  void Fill(TStoreTable& Table) {
    Table.Open();
    Table.AppendRecord({Variant(1), Variant("Cy"), Variant("Ayr")});
    Table.AppendRecord({Variant(2), Variant("Ann"), Variant("Bath")});
    Table.AppendRecord({Variant(3), Variant("Bob"), Variant("Cork")});
    Table.Close();
  }

  // Rows come in the order of the current index, with the fields joined by colons, such as
  // 1:Cy:Ayr. The cursor is left at the end, so a caller that cares about its position must move
  // it again.
  static std::vector<std::string> Rows(TDataSet& DataSet) {
    std::vector<std::string> rows;
    DataSet.First();
    while (!DataSet.Eof()) {
      std::string row;
      for (int32_t i = 0; i < DataSet.Fields().Count(); ++i) {
        row += (i > 0 ? ":" : "") + DataSet.Fields()[i]->AsString();
      }
      rows.push_back(row);
      DataSet.Next();
    }
    return rows;
  }

  // Name and fields of each index definition of the open table, the primary one marked "*".
  static std::vector<std::string> Indexes(TStoreTable& Table) {
    std::vector<std::string> indexes;
    // Update reads the definitions back from the table, so the result shows what was stored and
    // not what the test had put in.
    Table.IndexDefs().Update();
    for (int32_t i = 0; i < Table.IndexDefs().Count(); ++i) {
      const TStoreIndexDef* def = Table.IndexDefs().GetItem(i);
      // A primary index without a name gives an asterisk directly followed by its fields, such as
      // *(RecordID).
      indexes.push_back((def->Options().Contains(ixPrimary) ? "*" : "") + def->Name() + "(" +
                        def->Fields() + ")");
    }
    return indexes;
  }

  StartedComponents components_;
  TStoreDatabase* database_ = nullptr;
};

using Strings = std::vector<std::string>;

// Whatever the place of the primary definition, it is stored first. With none marked, the table
// gets a primary index on RecordID instead.
TEST_F(TableMaintenanceTest, CreationPutsThePrimaryDefinitionFirst) {
  struct Case {
    std::string what;
    int32_t primary;  // the definition marked primary, -1 none
    Strings indexes;
  };
  // In the two marked cases the index is defined as ByID but reads back as *(ID): the primary
  // index does not keep its name.
  const std::vector<Case> cases = {
      {"none marked", -1, {"*(RecordID)", "ByName(Name)", "ByTown(Town;ID)"}},
      {"the third marked", 2, {"*(ID)", "ByName(Name)", "ByTown(Town;ID)"}},
      {"the first marked", 0, {"*(ID)", "ByName(Name)", "ByTown(Town;ID)"}},
  };
  int32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A table of its own for each case, since creating over an existing one is refused.
    const std::string name = "People" + std::to_string(++number);
    auto table = DefinedPeople(name);
    // Definitions are kept in the order they are added, so putting the primary one first means
    // clearing the list and building it again. For the third place, adding it after ByName and
    // ByTown is enough.
    if (c.primary == 0) {
      table->IndexDefs().Clear();
      table->IndexDefs().Add("ByID", "ID", icNone, {}, TIndexOptions{ixPrimary});
      table->IndexDefs().Add("ByName", "Name");
      table->IndexDefs().Add("ByTown", "Town;ID", icNone, {}, TIndexOptions{ixUnique});
    } else if (c.primary == 2) {
      table->IndexDefs().Add("ByID", "ID", icNone, {}, TIndexOptions{ixPrimary});
    }
    table->CreateTable({});
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(table->Holds(), 0);
    EXPECT_EQ(database_->EngineDatabase()->CursorCount(), 0);
    // A fresh component has no definitions of its own, so what it lists has to come from the
    // stored table.
    auto reopened = Table(name);
    reopened->Open();
    EXPECT_EQ(Indexes(*reopened), c.indexes);
  }
}

TEST_F(TableMaintenanceTest, DefinitionsTheEngineHasNoRoomForAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string what;
    std::function<void(TStoreTable&)> define;
    std::string failure;
  };
  // These come on top of ByName and ByTown, so the totals are Count + 2. With Primary set, the
  // first of them is the primary index and takes no secondary place.
  auto addIndexes = [](TStoreTable& Table, int32_t Count, bool Primary) {
    for (int32_t i = 0; i < Count; ++i) {
      Table.IndexDefs().Add("I" + std::to_string(i), "ID", icNone, {},
                            Primary && i == 0 ? TIndexOptions{ixPrimary} : TIndexOptions{});
    }
  };
  const std::vector<Case> cases = {
      {"two primary indexes",
       [](TStoreTable& Table) {
         Table.IndexDefs().Add("P1", "ID", icNone, {}, TIndexOptions{ixPrimary});
         Table.IndexDefs().Add("P2", "Name", icNone, {}, TIndexOptions{ixPrimary});
       },
       SOnePrimaryIndex},
      {"1024 fields",
       [](TStoreTable& Table) {
         // ID, Name and Town are already there, so starting at 3 adds 1021 fields and brings the
         // total to 1024.
         for (int32_t i = 3; i < 1024; ++i) {
           Table.FieldDefs().Add(0, "F" + std::to_string(i), ftInteger, 0, false);
         }
       },
       "engine 9492"},
      {"31 indexes without a primary", [&](TStoreTable& Table) { addIndexes(Table, 29, false); },
       "engine 9487"},
      {"32 indexes with a primary", [&](TStoreTable& Table) { addIndexes(Table, 30, true); },
       "engine 9487"},
  };
  // Both index cases fail on the same count. 2 + 29 without a primary makes 31 secondary indexes,
  // and 2 + 30 with one primary makes 31 secondary indexes as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto table = DefinedPeople("Refused");
    c.define(*table);
    EXPECT_EQ(Raised([&] { table->CreateTable({}); }), c.failure);
    // All the cases share the name Refused. That works because a refused creation leaves no table
    // behind, which is checked here before the next case starts.
    EXPECT_FALSE(table->Exists());
    EXPECT_EQ(table->Holds(), 0);
    EXPECT_EQ(database_->EngineDatabase()->CursorCount(), 0);
  }
  // The most the slots hold: 30 secondary indexes beside a primary one.
  auto full = DefinedPeople("Full");
  // 2 + 29 makes 31 definitions, one of them primary, which leaves exactly 30 secondary ones.
  addIndexes(*full, 29, true);
  full->CreateTable({});
  full->Open();
  EXPECT_EQ(full->IndexDefs().Count(), 31);
}

TEST_F(TableMaintenanceTest, HeaderValuesOfAClosedTableComeWithoutOpeningIt) {
  auto table = DefinedPeople("People");
  TStoreTableSettings settings;
  settings.LocaleID = 0;
  settings.UserMajorVersion = 7;
  settings.UserMinorVersion = 3;
  table->CreateTable(settings);
  // A second creation is refused and leaves the stored table alone; the versions read below are
  // those of the first.
  EXPECT_EQ(Raised([&] { table->CreateTable(settings); }), "engine 13060");
  EXPECT_EQ(table->GetVersion(), "4.00");
  EXPECT_EQ(table->GetUserMajorVersion(), 7);
  EXPECT_EQ(table->GetUserMinorVersion(), 3);
  EXPECT_EQ(table->GetLocaleID(), 0u);
  EXPECT_FALSE(table->GetEncrypted());
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->Holds(), 0);
  // Reading the header of a closed table may need the engine for a moment, but neither a hold nor
  // a cursor may stay behind. Otherwise later operations that need the table closed would be
  // blocked.
  EXPECT_EQ(database_->EngineDatabase()->CursorCount(), 0);
  table->Open();
  // The same getter now answers for an open table and must give the same value without closing it.
  EXPECT_EQ(table->GetUserMajorVersion(), 7);
  EXPECT_TRUE(table->Active());
}

TEST_F(TableMaintenanceTest, OperationsOnAClosedTableRefuseAnOpenOne) {
  auto table = DefinedPeople("People");
  table->CreateTable({});
  table->Open();
  struct Case {
    std::string what;
    std::function<void()> action;
  };
  // Emptying and copying are not in this list because they also accept an open table, as the tests
  // for them show.
  const std::vector<Case> cases = {
      {"create", [&] { table->CreateTable({}); }},
      {"alter", [&] { table->AlterTable({}, true); }},
      {"delete", [&] { table->DeleteTable(); }},
      {"optimize", [&] { table->OptimizeTable("", true); }},
      {"verify", [&] { table->VerifyTable(); }},
      {"repair", [&] { table->RepairTable(false); }},
      {"upgrade", [&] { table->UpgradeTable(); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Raised(c.action), SDataSetOpen) << c.what;
    EXPECT_TRUE(table->Active()) << c.what;
    // The single hold is the one the open table has. A refusal must come before the operation
    // takes a hold of its own, and it must not release this one.
    EXPECT_EQ(table->Holds(), 1) << c.what;
  }
}

TEST_F(TableMaintenanceTest, VerifyRepairAndOptimizeReportThroughTheirEvents) {
  auto table = DefinedPeople("People");
  table->CreateTable({});
  Fill(*table);
  Strings log;
  int32_t steps = 0;
  std::vector<uint16_t> optimized;
  // Without handlers nothing is reported and the operations run alike.
  EXPECT_TRUE(table->VerifyTable());
  table->OnVerifyLog = [&](TObject* Sender, const std::string& Line) {
    EXPECT_EQ(Sender, table.get());
    log.push_back(Line);
  };
  table->OnVerifyProgress = [&](TObject*, const std::string&, uint16_t) { ++steps; };
  table->OnOptimizeProgress = [&](TObject*, uint16_t Percent) { optimized.push_back(Percent); };
  // The second run has handlers set and must give the same result as the silent one above.
  EXPECT_TRUE(table->VerifyTable());
  EXPECT_FALSE(log.empty());
  EXPECT_GT(steps, 0);
  EXPECT_TRUE(table->RepairTable(true));
  table->OptimizeTable("ByName", true);
  ASSERT_FALSE(optimized.empty());
  // How many steps are reported is left open; what counts is that the last one says 100.
  EXPECT_EQ(optimized.back(), 100);
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->Holds(), 0);
  EXPECT_EQ(database_->EngineDatabase()->CursorCount(), 0);
  table->Open();
  // Optimizing by ByName does not change what a table opened without an index name shows: the rows
  // still come as 1, 2, 3 and not in name order 2, 3, 1.
  EXPECT_EQ(Rows(*table), (Strings{"1:Cy:Ayr", "2:Ann:Bath", "3:Bob:Cork"}));
}

TEST_F(TableMaintenanceTest, AFailedOperationLeavesNoHoldAndNoCursor) {
  // This component has definitions, but its table is never created, so the operations fail on
  // their way into the engine rather than in a check of the component's state.
  auto missing = DefinedPeople("Missing");
  struct Case {
    std::string what;
    std::function<void()> action;
  };
  const std::vector<Case> cases = {
      {"verify", [&] { missing->VerifyTable(); }},
      {"optimize", [&] { missing->OptimizeTable("", false); }},
      {"empty", [&] { missing->EmptyTable(); }},
      {"copy", [&] { missing->CopyTable("", "Other"); }},
      {"delete", [&] { missing->DeleteTable(); }},
      {"alter", [&] { missing->AlterTable({}, false); }},
      {"version", [&] { missing->GetVersion(); }},
      {"optimize by an unknown index",
       [&] {
         auto table = DefinedPeople("People");
         table->CreateTable({});
         table->OptimizeTable("Nothing", false);
       }},
  };
  for (const Case& c : cases) {
    // The errors differ from case to case, so the test asks that something is raised and not what.
    EXPECT_NE(Raised(c.action), "(nothing raised)") << c.what;
    EXPECT_EQ(missing->Holds(), 0) << c.what;
    EXPECT_EQ(database_->EngineDatabase()->CursorCount(), 0) << c.what;
  }
}

TEST_F(TableMaintenanceTest, EmptyingAnOpenTableKeepsItOpenOnNoRecord) {
  auto table = DefinedPeople("People");
  table->CreateTable({});
  Fill(*table);
  // An open table that is not exclusive cannot be emptied. The refusal leaves it open with its
  // three records, as the count below shows.
  EXPECT_EQ(Raised([&] {
              table->Open();
              table->EmptyTable();
            }),
            "engine 10253");
  EXPECT_EQ(table->RecordCount(), 3);
  table->Close();
  // The table is closed first, and exclusive use is then asked for by the next Open.
  table->SetExclusive(true);
  table->Open();
  // Moving off the first record makes the later Bof check meaningful: the position has to be reset
  // by the emptying itself.
  table->Next();
  table->EmptyTable();
  EXPECT_TRUE(table->Active());
  EXPECT_TRUE(table->IsEmpty());
  EXPECT_TRUE(table->Bof());
  EXPECT_TRUE(table->Eof());
  EXPECT_EQ(table->RecordCount(), 0);
  // The emptied table must still accept records. This one is also what the next EmptyTable, on the
  // closed table, has to remove.
  table->AppendRecord({Variant(4), Variant("Dee"), Variant("Derry")});
  table->Close();
  table->EmptyTable();
  EXPECT_FALSE(table->Active());
  table->Open();
  EXPECT_TRUE(table->IsEmpty());
}

TEST_F(TableMaintenanceTest, CopiesGoToTheSameOrAnotherDatabase) {
  auto table = DefinedPeople("People");
  table->CreateTable({});
  Fill(*table);
  const std::filesystem::path other = components_.dir.path() / "other";
  std::filesystem::create_directory(other);
  std::string otherName = other.string();
  // Database directories are written with backslashes, while the path may come with forward
  // slashes, so it is converted before it serves as a database name.
  for (char& c : otherName) {
    if (c == '/') c = '\\';
  }
  std::vector<uint16_t> percents;
  table->OnCopyProgress = [&](TObject*, uint16_t Percent) { percents.push_back(Percent); };
  // An empty database name means the table's own database.
  table->CopyTable("", "Same");
  EXPECT_FALSE(table->Active());
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  table->Open();
  table->Next();
  // Here the source is open and on its second record. Copying must not move its cursor, so ID
  // still reads 2 afterwards.
  table->CopyTable(otherName, "Moved");
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 2);

  for (const std::pair<std::string, std::string>& copy :
       {std::pair{components_.Directory(), std::string("Same")},
        std::pair{otherName, std::string("Moved")}}) {
    auto copied = std::make_unique<TStoreTable>(nullptr);
    copied->SetDatabaseName(copy.first);
    copied->SetTableName(copy.second);
    // Opening by ByTown shows that the index was copied along with the rows. Town order matches
    // the order of entry here, so the same expected list serves both copies.
    copied->SetIndexName("ByTown");
    copied->Open();
    EXPECT_EQ(Rows(*copied), (Strings{"1:Cy:Ayr", "2:Ann:Bath", "3:Bob:Cork"})) << copy.second;
  }
}

TEST_F(TableMaintenanceTest, AnEncryptingAlterationKeepsEveryRowColumnAndIndex) {
  auto table = DefinedPeople("People");
  TStoreTableSettings settings;
  settings.UserMajorVersion = 2;
  settings.UserMinorVersion = 5;
  table->CreateTable(settings);
  Fill(*table);
  std::vector<uint16_t> percents;
  // The handler is set on table, while the encryption below runs through closed. The percentages
  // therefore belong to the second alteration alone.
  table->OnAlterProgress = [&](TObject*, uint16_t Percent) { percents.push_back(Percent); };

  // As the application encrypts a table: its locale and user versions kept, no full text.
  auto closed = Table("People");
  TStoreTableSettings encrypt;
  // The settings replace those of the table, so values that should survive have to be read first
  // and passed back in.
  encrypt.LocaleID = closed->GetLocaleID();
  encrypt.UserMajorVersion = closed->GetUserMajorVersion();
  encrypt.UserMinorVersion = closed->GetUserMinorVersion();
  encrypt.Password = "secret";
  encrypt.Encrypted = true;
  // This component has no field or index definitions, so the alteration keeps the columns and
  // indexes the table already has.
  closed->AlterTable(encrypt, true);
  EXPECT_FALSE(closed->Active());
  EXPECT_EQ(closed->Holds(), 0);
  EXPECT_EQ(database_->EngineDatabase()->CursorCount(), 0);

  // The session has to know the password before the encrypted table is opened, or the engine would
  // have to ask for it.
  components_.Default().AddPassword("secret");
  EXPECT_TRUE(closed->GetEncrypted());
  EXPECT_EQ(closed->GetUserMajorVersion(), 2);
  EXPECT_EQ(closed->GetUserMinorVersion(), 5);
  closed->SetIndexName("ByName");
  closed->Open();
  // Name order, Ann, Bob, Cy, shows that ByName still works after the rows were rewritten.
  EXPECT_EQ(Rows(*closed), (Strings{"2:Ann:Bath", "3:Bob:Cork", "1:Cy:Ayr"}));
  EXPECT_EQ(Indexes(*closed), (Strings{"*(RecordID)", "ByName(Name)", "ByTown(Town;ID)"}));
  // The table is altered next through the other component, so it must not stay open here.
  closed->Close();

  // Definitions given: a column dropped, the progress reported.
  table->FieldDefs().Clear();
  table->IndexDefs().Clear();
  // Creation passes 0 as the first argument; here the numbers are 1 and 2, the places ID and Name
  // already have in the table. Town is not listed and so is dropped, and the index on it has to go
  // as well.
  table->FieldDefs().Add(1, "ID", ftInteger, 0, true);
  table->FieldDefs().Add(2, "Name", ftString, 12, false);
  table->IndexDefs().Add("ByName", "Name");
  // The same settings are used again without encryption, so the locale and user versions carry
  // over while the password goes.
  encrypt.Encrypted = false;
  encrypt.Password.clear();
  table->AlterTable(encrypt, true);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  table->Open();
  EXPECT_EQ(Rows(*table), (Strings{"1:Cy", "2:Ann", "3:Bob"}));
}

TEST_F(TableMaintenanceTest, DeleteRemovesTheTable) {
  auto table = DefinedPeople("People");
  table->CreateTable({});
  EXPECT_TRUE(table->Exists());
  table->DeleteTable();
  EXPECT_FALSE(table->Exists());
  EXPECT_EQ(table->Holds(), 0);
}

TEST_F(TableMaintenanceTest, EmptyFieldDefinitionsComeFromThePersistentFields) {
  auto table = Table("Fields");
  // The fields are owned by the table and are not deleted here. SetDataSet is what makes them its
  // persistent fields.
  auto* id = new TIntegerField(table.get());
  id->SetFieldName("ID");
  id->SetDataSet(table.get());
  auto* name = new TStringField(table.get());
  name->SetFieldName("Name");
  // The text appended below is exactly 15 characters long, so a size lost on the way to the
  // definitions would show as a cut or refused value.
  name->SetSize(15);
  name->SetDataSet(table.get());
  table->CreateTable({});
  // Creation filled the empty list from the two fields, and the definitions stay on the component
  // afterwards.
  ASSERT_EQ(table->FieldDefs().Count(), 2);
  table->Open();
  table->AppendRecord({Variant(1), Variant("fifteen letters")});
  EXPECT_EQ(Rows(*table), (Strings{"1:fifteen letters"}));
}

TEST_F(TableMaintenanceTest, DuplicatesOfANewUniqueIndexGoToOnDataLostOrAreRefused) {
  struct Case {
    std::string what;
    bool handler;
    bool carryOn;
    std::string failure;
    int32_t records;
  };
  // Two of the three people are called Ann. With no handler the alteration fails; with one that
  // stops, it ends without an error and all three records stay; with one that carries on, one Ann
  // is dropped and two records remain.
  const std::vector<Case> cases = {
      {"no handler: refused, nothing lost", false, false, "engine 9729", 3},
      {"a handler that stops", true, false, "(nothing raised)", 3},
      {"a handler that carries on", true, true, "(nothing raised)", 2},
  };
  int32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "Towns" + std::to_string(++number);
    auto table = DefinedPeople(name);
    table->CreateTable({});
    table->Open();
    table->AppendRecord({Variant(1), Variant("Ann"), Variant("Ayr")});
    table->AppendRecord({Variant(2), Variant("Ann"), Variant("Bath")});
    table->AppendRecord({Variant(3), Variant("Bob"), Variant("Cork")});
    table->Close();
    std::vector<TDataLossCause> causes;
    if (c.handler) {
      table->OnDataLost = [&](TObject* Sender, TDataLossCause Cause, const std::string&,
                              bool& Continue, bool&) {
        EXPECT_EQ(Sender, table.get());
        causes.push_back(Cause);
        Continue = c.carryOn;
      };
    }
    // Item 0 is still ByName, the first index DefinedPeople added. Making it unique turns the two
    // Anns into a key violation, while ByTown is untouched.
    table->IndexDefs().GetItem(0)->SetOptions(TIndexOptions{ixUnique});
    EXPECT_EQ(Raised([&] { table->AlterTable({}, true); }), c.failure);
    EXPECT_EQ(table->Holds(), 0);
    EXPECT_EQ(database_->EngineDatabase()->CursorCount(), 0);
    if (c.handler) {
      // A single entry: one of the two Anns can be kept, so one record is reported.
      EXPECT_EQ(causes, (std::vector<TDataLossCause>{dlKeyViolation}));
    }
    table->Open();
    EXPECT_EQ(table->RecordCount(), c.records);
  }
}

TEST_F(TableMaintenanceTest, AnInMemoryTableOfTheDesignerLivesWhileItIsOpen) {
  auto table = std::make_unique<TStoreTable>(nullptr);
  table->SetDatabaseName("Memory");
  table->SetTableName("Sketch");
  table->SetDesigning(true);
  // While designing, Open creates the in-memory table from the definitions. Without any there is
  // nothing to create, and the failed Open must give its hold back.
  EXPECT_EQ(Raised([&] { table->Open(); }), SDesignMemoryTableFields);
  EXPECT_EQ(table->Holds(), 0);
  table->FieldDefs().Add(0, "ID", ftInteger, 0, true);
  table->FieldDefs().Add(0, "Name", ftString, 10, false);
  table->Open();
  EXPECT_TRUE(table->IsEmpty());
  table->AppendRecord({Variant(1), Variant("Ann")});
  EXPECT_EQ(table->GetUserMajorVersion(), 1);
  table->Close();
  EXPECT_FALSE(table->Exists());
  // Closing dropped the table together with its row, so this Open creates a new, empty one from
  // the same definitions.
  table->Open();
  EXPECT_TRUE(table->IsEmpty());
  table->Close();

  // Outside the designer the table must exist.
  table->SetDesigning(false);
  // The definitions are still there, but outside the designer Open does not create the table from
  // them, so it fails and again leaves no hold.
  EXPECT_NE(Raised([&] { table->Open(); }), "(nothing raised)");
  EXPECT_EQ(table->Holds(), 0);
}

}  // namespace
}  // namespace tablestore
