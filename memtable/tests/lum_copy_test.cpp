// Copying between datasets, sorting, emptying, record versions and transactions.
#include <gtest/gtest.h>

#include <cstring>

#include "memtable/lum_mem_table.h"
#include "memtable/tests/mem_table_support.h"
#include "platform/data/fields.h"

using namespace memtable;
using namespace memtest;

namespace {

// Adds records with IDs 1 to Count, named P1, P2 and so on, and leaves the cursor on the first. A
// count of 0 gives an open, empty table.
std::unique_ptr<TlumMemTable> People(int Count) {
  auto table = MakePeopleTable();
  table->Open();
  for (int i = 1; i <= Count; ++i) AddPerson(*table, i, "P" + std::to_string(i), i);
  table->First();
  return table;
}

TEST(LumLoadFromDataSet, LoadLimitAndLoadedCompletely) {
  struct Case {
    int source_records;
    int loaded;
    bool completely;
  };
  // The limit is 10. A source of exactly 10 records fills it and still counts as not completely
  // loaded, as the load stops at the limit; only the source of 9 ends before it.
  const Case cases[] = {{25, 10, false}, {10, 10, false}, {9, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_records);
    auto source = People(c.source_records);
    auto target = MakePeopleTable();
    target->SetLoadLimit(10);
    // A read-only table can still be filled by a load.
    target->SetReadOnly(true);
    target->Open();
    target->LoadFromDataSet(source.get(), 0);
    EXPECT_EQ(target->RecordCount(), c.loaded);
    EXPECT_EQ(target->LoadCount(), c.loaded);
    EXPECT_EQ(target->LoadedCompletely(), c.completely);
    EXPECT_EQ(target->FieldByName("ID")->AsInteger(), 1);
  }
}

TEST(LumLoadFromDataSet, ReplacesOrAppendsAndCopiesStructure) {
  auto source = People(3);
  // Moves the source away from its first record, so that the check after the load can tell a kept
  // position from a reset one.
  source->Last();
  auto target = People(2);
  // Without flags the two records of the target are replaced, although their IDs also occur in the
  // source.
  target->LoadFromDataSet(source.get(), 0);
  EXPECT_EQ(Ids(*target), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(source->FieldByName("ID")->AsInteger(), 3) << "the source keeps its position";
  // Appending does not match IDs: the three source records are added again, which makes 6.
  target->LoadFromDataSet(source.get(), mtcpoAppend);
  EXPECT_EQ(target->RecordCount(), 6);

  try {
    target->LoadFromDataSet(source.get(), mtcpoAppend | mtcpoStructure);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Cannot both append and copy structure.");
  }
  EXPECT_THROW(target->LoadFromDataSet(source.get(), mtcpoAppend | mtcpoProperties),
               EMemTableError);
  EXPECT_EQ(target->RecordCount(), 6) << "a refused load changes nothing";

  // Has neither field definitions nor an open store; mtcpoStructure brings the definitions from
  // the source and the load opens the table.
  TlumMemTable fresh;
  fresh.LoadFromDataSet(source.get(), mtcpoStructure);
  EXPECT_TRUE(fresh.Active());
  EXPECT_EQ(fresh.FieldCount(), 3);
  EXPECT_EQ(fresh.FieldByName("Name")->Size(), 20);
  EXPECT_EQ(Column(fresh, "Name"), (std::vector<std::string>{"P1", "P2", "P3"}));
}

// A closed table attached to an open store still has the store's rows: a load replaces them
// as it does in an open table, and an appending load keeps them.
TEST(LumLoadFromDataSet, IntoAClosedAttachedTable) {
  struct Case {
    uint32_t flags;
    std::vector<int32_t> ids;
  };
  // The owner holds 8 and 9 beforehand. Flags of 0 drop them, while mtcpoAppend puts the source's
  // 1 to 3 behind them.
  const Case cases[] = {{0, {1, 2, 3}}, {mtcpoAppend, {8, 9, 1, 2, 3}}};
  auto source = People(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    auto owner = MakePeopleTable();
    owner->SetAttachMaxCount(2);
    owner->Open();
    AddPerson(*owner, 8, "Old", 0);
    AddPerson(*owner, 9, "Older", 0);
    // Declared after the owner, so that it is destroyed, and thereby gone from the store, before
    // the owner is.
    TlumMemTable clone;
    clone.SetAttachedTo(owner.get());
    // The load has to start from a closed table for this case, although the store it is attached
    // to is open.
    ASSERT_FALSE(clone.Active());
    clone.LoadFromDataSet(source.get(), c.flags);
    EXPECT_EQ(Ids(clone), c.ids);
    EXPECT_EQ(Ids(*owner), c.ids) << "the owner shows the same rows";
  }
}

TEST(LumLoadFromDataSet, AnAutoIncrementFieldTakesNoValueIntoAFilledTable) {
  auto source = People(2);
  auto make = [] {
    auto t = std::make_unique<TlumMemTable>();
    t->FieldDefs().Add("ID", ftAutoInc);
    t->FieldDefs().Add("Name", ftString, 20);
    // Chosen far from the source's IDs, so that values copied from the source and values drawn
    // from the counter can be told apart.
    t->SetAutoIncMinValue(100);
    t->Open();
    return t;
  };
  auto empty = make();
  // An empty table takes the IDs of the source, 1 and 2, even for an auto-increment field.
  empty->LoadFromDataSet(source.get(), 0);
  EXPECT_EQ(Ids(*empty), (std::vector<int32_t>{1, 2}));
  auto filled = make();
  // The unassigned ID is filled from the counter with 100. As the table now has a record, the
  // appended ones also draw from the counter, 101 and 102, instead of bringing 1 and 2, which
  // could clash with its own values.
  filled->AppendRecord({Unassigned(), Variant("mine")});
  filled->LoadFromDataSet(source.get(), mtcpoAppend);
  EXPECT_EQ(Ids(*filled), (std::vector<int32_t>{100, 101, 102}));
}

TEST(LumLoadFromDataSet, AFailingRecordLeavesNoHalfWrittenRecord) {
  auto source = MakePeopleTable();
  source->Open();
  AddPerson(*source, 1, "ok", 1);
  AddPerson(*source, 2, "much too long", 2);
  auto target = std::make_unique<TlumMemTable>();
  target->FieldDefs().Add("ID", ftInteger);
  target->FieldDefs().Add("Name", ftString, 20);
  target->Open();
  // Accepts "ok" and refuses "much too long", so the load fails in its second record, after the ID
  // of that record has come before the name.
  target->FieldByName("Name")->OnValidate = [](TField* Field) {
    if (Field->AsString().size() > 5) throw EConvertError("too long");
  };
  EXPECT_THROW(target->LoadFromDataSet(source.get(), 0), EConvertError);
  // The exception must not leave the table in insert state: the first record stays, and the second
  // is dropped as a whole.
  EXPECT_EQ(target->State(), dsBrowse);
  EXPECT_EQ(Ids(*target), (std::vector<int32_t>{1}));
  // With errors ignored the failing value is left out rather than its record. Both records count
  // as loaded, and the second has no name.
  target->LoadFromDataSet(source.get(), mtcpoIgnoreErrors);
  EXPECT_EQ(target->LoadCount(), 2);
  EXPECT_EQ(Column(*target, "Name"), (std::vector<std::string>{"ok", "<null>"}));
}

TEST(LumSaveAndUpdate, SaveToDataSetAndUpdateByKey) {
  auto source = People(3);
  auto destination = People(0);
  source->SaveToDataSet(destination.get(), 0);
  // The count is kept by the table that saves; the destination only receives and still reports -1.
  EXPECT_EQ(destination->SaveCount(), -1);
  EXPECT_EQ(source->SaveCount(), 3);
  EXPECT_EQ(Ids(*destination), (std::vector<int32_t>{1, 2, 3}));

  source->First();
  source->Edit();
  source->FieldByName("Name")->SetAsString("changed");
  source->Post();
  AddPerson(*source, 4, "P4", 4);
  // With mtufEdit, records found by their ID are updated and none is added. IDs 1 to 3 match and
  // are counted, unchanged ones included, while ID 4 has no match and is left out.
  EXPECT_EQ(source->UpdateToDataSetEx(destination.get(), "ID", mtufEdit), 3);
  EXPECT_EQ(Column(*destination, "Name"), (std::vector<std::string>{"changed", "P2", "P3"}));
  // The plain form also adds what it does not find, so all four records are counted and ID 4
  // arrives.
  EXPECT_EQ(source->UpdateToDataSet(destination.get(), "ID"), 4);
  EXPECT_EQ(Ids(*destination), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(LumSortOn, SortsThroughTheInternalIndex) {
  auto table = People(0);
  table->SortOn("Name", {});
  EXPECT_TRUE(table->IsEmpty()) << "an empty table sorts too";
  for (auto [id, name] : std::vector<std::pair<int, const char*>>{{1, "b"}, {2, "c"}, {3, "a"}}) {
    AddPerson(*table, id, name, 0);
  }
  // Descending by name gives c, b, a, which are the IDs 2, 1, 3.
  table->SortOn("Name", {mtcoDescending});
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{2, 1, 3}));
  // The sort runs through an index of its own, which does not show up as the table's chosen index
  // or index fields.
  EXPECT_EQ(table->IndexName(), "");
  EXPECT_EQ(table->IndexFieldNames(), "");
  ASSERT_NE(table->SortIndex(), nullptr);
  EXPECT_EQ(table->SortIndex()->Name(), "__MT__DEFSORT");
  table->SortOn("ID", {mtcoDescending});
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{3, 2, 1}));
  int sort_indexes = 0;
  for (int32_t i = 0; i < table->Indexes().Count(); ++i) {
    // The comparison adds 1 for a match and 0 otherwise, so the sum counts the indexes with the
    // sort's name.
    sort_indexes += table->Indexes().Items(i)->Name() == "__MT__DEFSORT";
  }
  EXPECT_EQ(sort_indexes, 1) << "a second sort replaces the first";
  // Puts the cursor off the first record, so that the check after the next sort can tell a kept
  // record from a rewound cursor.
  ASSERT_TRUE(table->Locate("ID", 2, {}));
  // Sorting by no fields removes the sort index, and the records come in the order they were
  // added.
  table->SortOn("", {});
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 2) << "the cursor keeps its record";
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(table->SortIndex(), nullptr);
}

TEST(LumVersioning, VersionsKeptByMode) {
  for (auto mode : {mtvm1SinceCheckPoint, mtvmAllSinceCheckPoint}) {
    SCOPED_TRACE(int{mode});
    auto table = MakePeopleTable();
    table->SetEnableVersioning(true);
    table->SetVersioningMode(mode);
    table->Open();
    AddPerson(*table, 1, "v0", 0);
    for (int i = 1; i <= 3; ++i) {
      table->Edit();
      table->FieldByName("Name")->SetAsString("v" + std::to_string(i));
      table->Post();
    }
    int versions = 0;
    for (TlumRecord* r = table->Store().Older(table->Store().RecordAt(0)); r != nullptr;
         r = table->Store().Older(r)) {
      ++versions;
    }
    // Three edits of one record leave v0, v1 and v2 behind when all versions are kept, and a
    // single one in the other mode.
    EXPECT_EQ(versions, mode == mtvmAllSinceCheckPoint ? 3 : 1);
    // Both modes give v0: where one version is kept, it is the first since the checkpoint and not
    // v2, which the last edit replaced.
    EXPECT_EQ(table->FieldByName("Name")->OldValue(), Variant("v0"));
    EXPECT_EQ(table->FieldByName("Name")->AsString(), "v3");
  }
}

TEST(LumVersioning, ADeletedRecordKeepsItsSlotOnlyUnderVersioning) {
  for (bool versioning : {false, true}) {
    auto table = MakePeopleTable();
    table->SetEnableVersioning(versioning);
    table->Open();
    AddPerson(*table, 1, "a", 0);
    AddPerson(*table, 2, "b", 0);
    table->First();
    table->Delete();
    AddPerson(*table, 3, "c", 0);
    // Without versioning the slot of record 1 is released and record 3 takes it, which leaves 2
    // slots. With versioning the deleted record stays in slot 0, marked as deleted, so record 3
    // needs a third.
    EXPECT_EQ(table->Store().SlotCount(), versioning ? 3 : 2);
    EXPECT_EQ(table->Store().DeletedMarks(), versioning ? 1 : 0);
    // The order is that of adding, not of slots: without versioning record 3 sits in slot 0,
    // before record 2, and still comes last.
    EXPECT_EQ(Ids(*table), (std::vector<int32_t>{2, 3}));
    if (versioning) {
      EXPECT_EQ(table->Store().RecordAt(0)->Status, kStatusDeleted);
    }
  }
}

// Transactions need every version since the checkpoint. Switching versioning on is not enough, as
// NeedMultiversionVersioning shows, so the mode is set too, before the table is opened.
std::unique_ptr<TlumMemTable> TransactionTable() {
  auto table = MakePeopleTable();
  table->SetEnableVersioning(true);
  table->SetVersioningMode(mtvmAllSinceCheckPoint);
  table->Open();
  return table;
}

// Edits the current record's name and posts it.
void Rename(TlumMemTable& Table, const std::string& Name) {
  Table.Edit();
  Table.FieldByName("Name")->SetAsString(Name);
  Table.Post();
}

// Counts the versions older than the current record, so a record that was not edited gives 0. The
// slot must hold a record.
int VersionCount(TlumMemTable& Table, int32_t Slot) {
  int versions = 0;
  TlumCommon& store = Table.Store();
  for (TlumRecord* r = store.Older(store.RecordAt(Slot)); r != nullptr; r = store.Older(r)) {
    ++versions;
  }
  return versions;
}

// The versions of a record are kept beside it: they go with the record, and the block of a
// record that went, handed out again, starts without them.
TEST(LumVersioning, AReusedBlockStartsWithoutTheVersionsOfItsLastRecord) {
  auto table = MakePeopleTable();
  table->SetEnableVersioning(true);
  table->Open();
  AddPerson(*table, 1, "a", 0);
  Rename(*table, "b");
  ASSERT_EQ(VersionCount(*table, 0), 1);
  const TlumRecord* gone = table->Store().RecordAt(0);
  // Under versioning the delete would only mark the record and keep it with its versions; switched
  // off, the record really goes and its block can be handed out again.
  table->SetEnableVersioning(false);
  table->Delete();
  // Only the address is looked up: nothing is left under it.
  EXPECT_EQ(table->Store().Older(gone), nullptr);
  table->SetEnableVersioning(true);
  AddPerson(*table, 2, "c", 0);
  EXPECT_EQ(VersionCount(*table, 0), 0);
  Rename(*table, "d");
  EXPECT_EQ(VersionCount(*table, 0), 1);
  // The old value must come from the new record's own version, "c"; an "a" would mean that it
  // inherited the chain of the deleted one.
  EXPECT_EQ(table->FieldByName("Name")->OldValue(), Variant("c"));
}

// An edit whose index upkeep fails drops the copy it made and leaves the record's versions as
// they were; the next edit adds to them.
TEST(LumVersioning, AFailedEditKeepsTheVersionsBeforeIt) {
  auto table = TransactionTable();
  bool fail = false;
  // Compares the two names as C strings until the flag is set and then throws, which makes the
  // index upkeep inside Post fail at a chosen moment.
  table->OnCompareFields = [&](TDataSet*, TField*, const uint8_t* Key, const uint8_t* Value,
                               TFieldType, TlumMemTableCompareOptions, bool&, int32_t& Result) {
    if (fail) throw EMemTableInvalidLocale("Invalid locale.");
    Result = std::strcmp(reinterpret_cast<const char*>(Key), reinterpret_cast<const char*>(Value));
  };
  table->AddIndex("ByName", "Name", {});
  AddPerson(*table, 1, "v0", 0);
  // Gives the index a second key, so that placing a changed name calls for a comparison.
  AddPerson(*table, 2, "w", 0);
  ASSERT_TRUE(table->Locate("ID", 1, {}));
  Rename(*table, "v1");
  fail = true;
  table->Edit();
  table->FieldByName("Name")->SetAsString("v2");
  EXPECT_THROW(table->Post(), EMemTableInvalidLocale);
  table->Cancel();
  // Cleared before the checks, since the index goes on using the callback in the rename that
  // follows.
  fail = false;
  // The one version is v0 from the first rename. The failed edit to v2 has added none, and the
  // successful one to v3 then adds v1, which makes 2.
  EXPECT_EQ(VersionCount(*table, 0), 1);
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "v1");
  EXPECT_EQ(table->FieldByName("Name")->OldValue(), Variant("v0"));
  Rename(*table, "v3");
  EXPECT_EQ(VersionCount(*table, 0), 2);
  EXPECT_EQ(table->FieldByName("Name")->OldValue(), Variant("v0"));
}

TEST(LumTransactions, NeedMultiversionVersioning) {
  auto table = MakePeopleTable();
  table->StartTransaction();  // closed: nothing
  table->Open();
  try {
    table->StartTransaction();
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Transactioning requires multiversion versioning.");
  }
  table->SetEnableVersioning(true);
  // Versioning is on now, but the mode is still the default, which is not enough either.
  EXPECT_THROW(table->StartTransaction(), EMemTableError);
  AddPerson(*table, 1, "a", 0);
  // Outside a transaction both calls do nothing: the level stays at 0 instead of falling below it,
  // and the record is kept.
  table->Commit();
  table->Rollback();
  EXPECT_EQ(table->Store().TransactionLevel(), 0);
  EXPECT_EQ(table->RecordCount(), 1);
}

TEST(LumTransactions, RollbackUndoesEditsDeletesAndInserts) {
  auto table = TransactionTable();
  AddPerson(*table, 1, "one", 0);
  AddPerson(*table, 2, "two", 0);
  table->StartTransaction();
  ASSERT_TRUE(table->Locate("ID", 1, {}));
  table->Edit();
  table->FieldByName("Name")->SetAsString("edited");
  table->Post();
  // A second edit in the same transaction, so that the rollback has to go back past "edited" to
  // the version from before the transaction.
  table->Edit();
  table->FieldByName("Name")->SetAsString("again");
  table->Post();
  ASSERT_TRUE(table->Locate("ID", 2, {}));
  table->Delete();
  AddPerson(*table, 3, "three", 0);
  EXPECT_EQ(Column(*table, "Name"), (std::vector<std::string>{"again", "three"}));
  table->Rollback();
  EXPECT_EQ(table->Store().TransactionLevel(), 0);
  EXPECT_EQ(Column(*table, "Name"), (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(table->Locate("ID", 2, {}));
  EXPECT_EQ(table->UpdateStatus(), usInserted) << "the deleted record is back with its status";
  // Record 3 was added in the transaction to slot 2. Its removal frees that slot, which the next
  // record takes again.
  EXPECT_EQ(table->Store().FreeSlots(), (std::vector<int32_t>{2})) << "the insert's slot is free";
  AddPerson(*table, 4, "four", 0);
  EXPECT_TRUE(table->Store().FreeSlots().empty());
}

// The slots of the inserts a rollback takes back are freed in ascending order, so that later
// appends reuse them from the highest down, as after deleting them in that order.
TEST(LumTransactions, RollbackFreesTheSlotsOfItsInsertsInSlotOrder) {
  auto table = TransactionTable();
  AddPerson(*table, 1, "one", 0);
  table->StartTransaction();
  for (int i = 2; i <= 6; ++i) AddPerson(*table, i, "new", 0);
  table->Rollback();
  EXPECT_EQ(table->Store().FreeSlots(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // The end of the free list is slot 5, so the new record goes there. It has the serial handed out
  // last, one below the next, which proves that this slot was the one reused.
  AddPerson(*table, 7, "seven", 0);
  EXPECT_EQ(int32_t{table->Store().RecordAt(5)->Serial}, table->Store().NextSerial() - 1);
}

TEST(LumTransactions, RollbackDropsAChangeNotYetPosted) {
  for (bool insert : {false, true}) {
    SCOPED_TRACE(insert);
    auto table = TransactionTable();
    AddPerson(*table, 1, "one", 0);
    table->StartTransaction();
    AddPerson(*table, 2, "two", 0);
    // Both kinds of pending change are tried on top of a posted insert. The rollback has to drop
    // the open one and also undo record 2, so that only the record from before the transaction is
    // left.
    if (insert) {
      table->Append();
      table->FieldByName("ID")->SetAsInteger(3);
    } else {
      table->Edit();
    }
    table->FieldByName("Name")->SetAsString("pending");
    table->Rollback();
    EXPECT_EQ(table->State(), dsBrowse);
    EXPECT_EQ(Column(*table, "Name"), (std::vector<std::string>{"one"}));
  }
}

TEST(LumTransactions, CommitKeepsChangesAndDropsTheirVersions) {
  auto table = TransactionTable();
  AddPerson(*table, 1, "one", 0);
  table->StartTransaction();
  table->Edit();
  table->FieldByName("Name")->SetAsString("edited");
  table->Post();
  table->Commit();
  EXPECT_EQ(table->Store().TransactionLevel(), 0);
  EXPECT_EQ(table->Store().Older(table->Store().RecordAt(0)), nullptr);
  // Nothing is left to undo after the commit, so the edit stays.
  table->Rollback();
  EXPECT_EQ(Column(*table, "Name"), (std::vector<std::string>{"edited"}));
}

TEST(LumTransactions, RollbackAfterANestedCommitUndoesTheOuterLevel) {
  auto table = TransactionTable();
  AddPerson(*table, 1, "one", 0);
  table->StartTransaction();
  ASSERT_TRUE(table->Locate("ID", 1, {}));
  table->Edit();
  table->FieldByName("Name")->SetAsString("outer");
  table->Post();
  AddPerson(*table, 2, "two", 0);
  table->StartTransaction();
  // Touches a record edited by the outer transaction and one inserted by it, so the inner commit
  // must hand both kinds of change on to the outer level.
  for (int id : {1, 2}) {
    ASSERT_TRUE(table->Locate("ID", id, {}));
    table->Edit();
    table->FieldByName("Name")->SetAsString("inner");
    table->Post();
  }
  AddPerson(*table, 3, "three", 0);
  table->Commit();
  EXPECT_EQ(Column(*table, "Name"), (std::vector<std::string>{"inner", "inner", "three"}));
  // The inner commit is not final. Record 1 goes back past "inner" and "outer" to "one", and
  // records 2 and 3 disappear, as both were added since the outer start.
  table->Rollback();
  EXPECT_EQ(table->Store().TransactionLevel(), 0);
  EXPECT_EQ(Column(*table, "Name"), (std::vector<std::string>{"one"}));
}

TEST(LumTransactions, RollbackKeepsARecordChangedWithoutAVersion) {
  auto table = TransactionTable();
  AddPerson(*table, 1, "one", 0);
  table->StartTransaction();
  // The edit that follows leaves no older version. An inserted record has none either, so a
  // rollback that judged by this alone would take record 1 for an insert and free its slot.
  table->SetEnableVersioning(false);
  table->Edit();
  table->FieldByName("Name")->SetAsString("changed");
  table->Post();
  table->Rollback();
  EXPECT_EQ(table->Store().TransactionLevel(), 0);
  ASSERT_NE(table->Store().RecordAt(0), nullptr) << "the slot still holds its record";
  // With no version to go back to, the changed name stays.
  EXPECT_EQ(Column(*table, "Name"), (std::vector<std::string>{"changed"}));
}

}  // namespace
