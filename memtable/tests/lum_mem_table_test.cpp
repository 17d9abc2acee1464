#include "memtable/lum_mem_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "memtable/tests/mem_table_support.h"
#include "platform/data/data_source.h"
#include "platform/data/fields.h"
#include "platform/rtl/checked_int.h"

using namespace memtable;
using namespace memtest;

namespace {

std::unique_ptr<TlumMemTable> FivePeople() {
  auto table = MakePeopleTable();
  table->Open();
  for (int i = 1; i <= 5; ++i) AddPerson(*table, i, "P" + std::to_string(i), i * 10);
  table->First();
  return table;
}

TEST(LumMemTableAttach, AClonSeesTheOwnersRecordsAndPosts) {
  auto owner = MakePeopleTable();
  owner->SetAttachMaxCount(2);
  TlumMemTable clone;
  clone.SetAttachedTo(owner.get());
  clone.Open();
  EXPECT_TRUE(owner->Active()) << "opening the clone opens its owner";
  AddPerson(*owner, 1, "A", 1);
  AddPerson(*owner, 2, "B", 2);
  EXPECT_EQ(Ids(clone), (std::vector<int32_t>{1, 2}));
  clone.Last();
  clone.Edit();
  clone.FieldByName("Name")->SetAsString("Z");
  clone.Post();
  EXPECT_EQ(Column(*owner, "Name"), (std::vector<std::string>{"A", "Z"}));
  owner->Close();
  EXPECT_FALSE(clone.Active()) << "closing the owner closes the clone";
  clone.Open();
  EXPECT_EQ(clone.RecordCount(), 0) << "closing the owner discarded the records";
}

// Each attached table keeps its bookmark in its own slot at the end of its record buffers; the
// stored records and their older versions have no such slots. Bookmarks taken through the last
// slot lead back to their records after edits that made versions and moved memo values.
TEST(LumMemTableAttach, BookmarksOfEveryAttachedTableLeadBackAfterEdits) {
  auto owner = std::make_unique<TlumMemTable>();
  owner->FieldDefs().Add("ID", ftInteger);
  owner->FieldDefs().Add("Note", ftMemo);
  owner->SetAttachMaxCount(3);
  owner->SetEnableVersioning(true);
  TlumMemTable first;
  TlumMemTable second;
  first.SetAttachedTo(owner.get());
  second.SetAttachedTo(owner.get());
  second.Open();
  first.Open();
  for (int i = 1; i <= 4; ++i) {
    second.Append();
    second.FieldByName("ID")->SetAsInteger(i);
    second.FieldByName("Note")->SetAsString("note " + std::to_string(i));
    second.Post();
  }
  struct Mark {
    TlumMemTable* table;
    int32_t id;
  };
  const Mark marks[] = {{owner.get(), 1}, {&first, 2}, {&second, 3}, {&second, 4}};
  std::vector<TBookmark> bookmarks;
  for (const Mark& m : marks) {
    ASSERT_TRUE(m.table->Locate("ID", m.id, {}));
    bookmarks.push_back(m.table->GetBookmark());
    m.table->Edit();
    m.table->FieldByName("Note")->SetAsString("edited " + std::to_string(m.id));
    m.table->Post();
  }
  for (size_t i = 0; i < bookmarks.size(); ++i) {
    const Mark& m = marks[i];
    SCOPED_TRACE(testing::Message() << "record " << m.id);
    m.table->First();
    m.table->GotoBookmark(bookmarks[i]);
    EXPECT_EQ(m.table->FieldByName("ID")->AsInteger(), m.id);
    EXPECT_EQ(m.table->FieldByName("Note")->AsString(), "edited " + std::to_string(m.id));
  }
  second.Locate("ID", 3, {});
  second.Delete();
  EXPECT_EQ(Ids(first), (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(Column(*owner, "Note"), (std::vector<std::string>{"edited 1", "edited 2", "edited 4"}));
}

TEST(LumMemTableAttach, EmptyingEitherEmptiesBoth) {
  auto owner = MakePeopleTable();
  TlumMemTable clone;
  clone.SetAttachedTo(owner.get());
  clone.Open();
  AddPerson(*owner, 1, "A", 1);
  clone.EmptyTable();
  EXPECT_EQ(owner->RecordCount(), 0);
  EXPECT_TRUE(owner->IsEmpty());
  AddPerson(clone, 2, "B", 2);
  EXPECT_EQ(Ids(*owner), (std::vector<int32_t>{2}));
}

TEST(LumMemTableAttach, DestroyingTheOwnerFirstDetachesTheClone) {
  auto owner = MakePeopleTable();
  auto clone = std::make_unique<TlumMemTable>();
  clone->SetAttachedTo(owner.get());
  clone->Open();
  AddPerson(*clone, 1, "A", 1);
  owner.reset();
  EXPECT_FALSE(clone->Active());
  EXPECT_EQ(clone->AttachedTo(), nullptr);
  clone->Open();
  EXPECT_EQ(clone->RecordCount(), 0);
  AddPerson(*clone, 2, "B", 2);
  EXPECT_EQ(Ids(*clone), (std::vector<int32_t>{2}));
}

TEST(LumMemTableAttach, Refusals) {
  auto a = MakePeopleTable();
  auto b = MakePeopleTable();
  TlumMemTable c;
  try {
    a->SetAttachedTo(a.get());
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Cant attach memorytable to it self.");
  }
  b->SetAttachedTo(a.get());
  try {
    c.SetAttachedTo(b.get());
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Cant attach to another table which itself is an attachment.");
  }
  // A third table while the other two are open and no attach slot is free.
  b->Open();
  try {
    c.SetAttachedTo(a.get());
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Table must be closed for this operation.");
  }
  EXPECT_EQ(c.AttachedTo(), nullptr);
  c.FieldDefs().Add("X", ftInteger);
  c.Open();
  EXPECT_TRUE(c.Active()) << "a refused attach leaves the table with a store of its own";
}

TEST(LumMemTableBookmarks, InvalidAfterEmptyingAndAfterTheSlotIsReused) {
  auto table = FivePeople();
  ASSERT_TRUE(table->Locate("ID", 3, {}));
  TBookmark third = table->GetBookmark();
  ASSERT_TRUE(table->Locate("ID", 4, {}));
  TBookmark fourth = table->GetBookmark();
  EXPECT_TRUE(table->BookmarkValid(third));
  EXPECT_EQ(table->CompareBookmarks(third, fourth), -1);
  table->GotoBookmark(third);
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 3);

  table->Delete();
  AddPerson(*table, 6, "P6", 60);  // takes the freed slot
  EXPECT_FALSE(table->BookmarkValid(third));
  try {
    table->GotoBookmark(third);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Bookmark -200 not found.");
  }
  EXPECT_TRUE(table->BookmarkValid(fourth));

  table->EmptyTable();
  AddPerson(*table, 7, "P7", 70);
  EXPECT_FALSE(table->BookmarkValid(fourth));
  EXPECT_EQ(table->CompareBookmarks(fourth, table->GetBookmark()), 0);
}

// A record moved within the row order since it was placed (records inserted or deleted before
// it, on this table or on an attached one) is still found by its bookmark, with the record
// number of its new place. A record inserted on one table goes before the cursor there and at
// the end of the other table's row order.
TEST(LumMemTableBookmarks, FindTheirRecordAfterRecordsBeforeItCameOrWent) {
  struct Case {
    const char* change;
    bool on_clone;
    bool insert;
    int32_t owner_rec_no;
    int32_t clone_rec_no;
  };
  const Case cases[] = {
      {"nothing", false, false, 4, 4},          {"insert before it", false, true, 5, 4},
      {"delete before it", false, false, 3, 3}, {"insert on a clone", true, true, 4, 5},
      {"delete on a clone", true, false, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    auto owner = MakePeopleTable();
    TlumMemTable clone;
    OpenWithClone(*owner, clone);
    for (int i = 1; i <= 5; ++i) AddPerson(*owner, i, "P" + std::to_string(i), i * 10);
    ASSERT_TRUE(owner->Locate("ID", 4, {}));
    const TBookmark fourth = owner->GetBookmark();
    if (std::string(c.change) != "nothing") {
      TlumMemTable& table = c.on_clone ? clone : *owner;
      table.Refresh();
      ASSERT_TRUE(table.Locate("ID", 2, {}));
      if (c.insert) {
        table.Insert();
        table.FieldByName("ID")->SetAsInteger(9);
        table.Post();
      } else {
        table.Delete();
      }
    }
    owner->First();
    owner->GotoBookmark(fourth);
    EXPECT_EQ(owner->FieldByName("ID")->AsInteger(), 4);
    EXPECT_EQ(owner->RecNo(), c.owner_rec_no);
    clone.GotoBookmark(fourth);
    EXPECT_EQ(clone.FieldByName("ID")->AsInteger(), 4);
    EXPECT_EQ(clone.RecNo(), c.clone_rec_no);
  }
}

TEST(LumMemTableNavigation, RecNo) {
  auto table = FivePeople();
  EXPECT_EQ(table->RecNo(), 1);
  for (int bad : {0, -1, 6}) {
    table->SetRecNo(bad);
    EXPECT_EQ(table->RecNo(), 1) << bad;
  }
  table->SetRecNo(4);
  EXPECT_EQ(table->RecNo(), 4);
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 4);
  table->Close();
  EXPECT_EQ(table->RecNo(), -1);
  try {
    table->RecordCount();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot perform this operation on a closed dataset");
  }
}

TEST(LumMemTablePosting, InsertGoesBeforeTheCurrentRecordAndAppendAtTheEnd) {
  auto table = FivePeople();
  table->SetRecNo(3);
  table->Insert();
  table->FieldByName("ID")->SetAsInteger(30);
  table->Post();
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 30);
  EXPECT_EQ(table->RecNo(), 3);
  table->Append();
  table->FieldByName("ID")->SetAsInteger(60);
  table->Post();
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 2, 30, 3, 4, 5, 60}));
  table->First();
  table->InsertRecord({Variant(10), Variant("x"), Null()});
  table->AppendRecord({Variant(70), Variant("y"), Null()});
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{10, 1, 2, 30, 3, 4, 5, 60, 70}));
}

TEST(LumMemTablePosting, AutoIncrement) {
  TlumMemTable table;
  table.FieldDefs().Add("Key", ftAutoInc);
  table.FieldDefs().Add("Name", ftString, 10);
  table.SetAutoIncMinValue(10);
  table.Open();
  table.Append();
  EXPECT_EQ(table.FieldByName("Key")->AsInteger(), 10);
  table.Post();
  table.Append();
  EXPECT_EQ(table.FieldByName("Key")->AsInteger(), 11);
  table.Cancel();
  table.Append();
  EXPECT_EQ(table.FieldByName("Key")->AsInteger(), 11)
      << "a cancelled insert gives back its number";
  table.FieldByName("Key")->SetAsInteger(50);
  table.Post();
  table.Append();
  EXPECT_EQ(table.FieldByName("Key")->AsInteger(), 51) << "a number set above the counter moves it";
  table.Cancel();

  table.Store().SetAutoIncLast(INT32_MAX);
  EXPECT_THROW(table.Append(), EIntOverflow);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.RecordCount(), 2);
}

// A new record takes the default expressions its fields have when it is made: one given after
// records that had none to take, one changed, one taken away; a 64-bit integer field takes none.
TEST(LumMemTablePosting, NewRecordsTakeTheDefaultExpressionsOfTheirTime) {
  TlumMemTable table;
  table.FieldDefs().Add("ID", ftInteger);
  table.FieldDefs().Add("Name", ftString, 20);
  table.FieldDefs().Add("Big", ftLargeint);
  table.Open();
  struct Step {
    const char* name;
    const char* field;  // the field whose default expression changes (nil: none)
    const char* expression;
    const char* id;  // the new record's values as text ("" for null)
    const char* text;
    const char* big;
  };
  const std::vector<Step> steps = {
      {"no defaults", nullptr, "", "", "", ""},
      {"still none", nullptr, "", "", "", ""},
      {"Name given one", "Name", "anon", "", "anon", ""},
      {"ID given one", "ID", "7", "7", "anon", ""},
      {"Name's changed", "Name", "who", "7", "who", ""},
      {"Name's taken away", "Name", "", "7", "", ""},
      {"Big given one", "Big", "9", "7", "", ""},
      {"ID's taken away", "ID", "", "", "", ""},
      {"Name given one again", "Name", "back", "", "back", ""},
  };
  for (const Step& step : steps) {
    if (step.field != nullptr) table.FieldByName(step.field)->SetDefaultExpression(step.expression);
    table.Append();
    EXPECT_EQ(table.FieldByName("ID")->AsString(), step.id) << step.name;
    EXPECT_EQ(table.FieldByName("Name")->AsString(), step.text) << step.name;
    EXPECT_EQ(table.FieldByName("Big")->AsString(), step.big) << step.name;
    table.Post();
  }
  EXPECT_EQ(table.RecordCount(), static_cast<int32_t>(steps.size()));
}

TEST(LumMemTablePosting, AutoRepositionFollowsTheEditedRecordOrKeepsThePosition) {
  for (bool reposition : {false, true}) {
    SCOPED_TRACE(reposition);
    auto table = FivePeople();
    table->AddIndex("ByName", "Name", {});
    table->SetIndexName("ByName");
    table->SetAutoReposition(reposition);
    table->SetRecNo(2);
    ASSERT_EQ(table->FieldByName("Name")->AsString(), "P2");
    table->Edit();
    table->FieldByName("Name")->SetAsString("Z");
    table->Post();
    if (reposition) {
      EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 2);
      EXPECT_EQ(table->RecNo(), 5);
    } else {
      EXPECT_EQ(table->RecNo(), 2);
      EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 3);
    }
    EXPECT_EQ(Column(*table, "Name"), (std::vector<std::string>{"P1", "P3", "P4", "P5", "Z"}));
  }
}

TEST(LumMemTablePosting, AnEditThatChangedNothingKeepsItsStatus) {
  auto table = MakePeopleTable();
  table->SetEnableVersioning(true);
  table->Open();
  AddPerson(*table, 1, "A", 1);
  EXPECT_EQ(table->UpdateStatus(), usInserted);
  table->Edit();
  table->Post();
  EXPECT_EQ(table->UpdateStatus(), usInserted);
  EXPECT_EQ(table->Store().Older(table->Store().RecordAt(0)), nullptr);
  table->Edit();
  table->FieldByName("Name")->SetAsString("B");
  table->Post();
  EXPECT_EQ(table->UpdateStatus(), usModified);
  EXPECT_NE(table->Store().Older(table->Store().RecordAt(0)), nullptr);
}

TEST(LumMemTableFields, WritesOutsideEditingAndToReadOnlyFields) {
  auto table = FivePeople();
  try {
    table->FieldByName("Name")->SetAsString("x");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Dataset is not in edit mode.");
  }
  table->FieldByName("Name")->SetReadOnly(true);
  table->Edit();
  try {
    table->FieldByName("Name")->SetAsString("x");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field Name is read only");
  }
  table->Cancel();
  table->SetReadOnly(true);
  EXPECT_THROW(table->Edit(), EDatabaseError);
}

TEST(LumMemTableFields, ValuesOfEveryKindRoundTrip) {
  TlumMemTable table;
  table.SetPerformance(mtpfBalanced);
  table.FieldDefs().Add("S", ftString, 5);
  table.FieldDefs().Add("Long", ftString, 40);
  table.FieldDefs().Add("W", ftWideString, 20);
  table.FieldDefs().Add("I", ftSmallint);
  table.FieldDefs().Add("L", ftLargeint);
  table.FieldDefs().Add("B", ftBoolean);
  table.FieldDefs().Add("F", ftFloat);
  table.FieldDefs().Add("D", ftDate);
  table.FieldDefs().Add("T", ftDateTime);
  table.FieldDefs().Add("M", ftMemo);
  table.Open();
  table.Append();
  table.FieldByName("S")->SetAsString("abc");
  table.FieldByName("Long")->SetAsString(std::string(40, 'x'));
  table.FieldByName("W")->SetAsString("wide");
  table.FieldByName("I")->SetAsInteger(-7);
  table.FieldByName("L")->SetAsLargeInt(int64_t{1} << 60);
  table.FieldByName("B")->SetAsBoolean(true);
  table.FieldByName("F")->SetAsFloat(2.5);
  table.FieldByName("D")->SetAsDateTime(45000);
  table.FieldByName("T")->SetAsDateTime(45000.5);
  table.FieldByName("M")->SetAsString("memo text");
  table.Post();
  table.Close();
  table.Open();
  EXPECT_TRUE(table.IsEmpty()) << "closing the owner discards its records";
  table.AppendRecord({Variant("abc"), Variant(std::string(40, 'x')), Variant("wide"), Variant(-7),
                      Variant(int64_t{1} << 60), Variant(true), Variant(2.5),
                      Variant::FromDateTime(45000), Variant::FromDateTime(45000.5), Variant("m")});
  table.First();
  EXPECT_EQ(table.FieldByName("S")->AsString(), "abc");
  EXPECT_EQ(table.FieldByName("Long")->AsString(), std::string(40, 'x'));
  EXPECT_EQ(table.FieldByName("W")->AsString(), "wide");
  EXPECT_EQ(table.FieldByName("I")->AsInteger(), -7);
  EXPECT_EQ(table.FieldByName("L")->AsLargeInt(), int64_t{1} << 60);
  EXPECT_TRUE(table.FieldByName("B")->AsBoolean());
  EXPECT_EQ(table.FieldByName("F")->AsFloat(), 2.5);
  EXPECT_EQ(table.FieldByName("D")->AsDateTime(), 45000);
  EXPECT_EQ(table.FieldByName("T")->AsDateTime(), 45000.5);
  EXPECT_EQ(table.FieldByName("M")->AsString(), "m");
  table.Edit();
  table.FieldByName("Long")->Clear();
  table.Post();
  EXPECT_TRUE(table.FieldByName("Long")->IsNull());
}

TEST(LumMemTableOpen, PersistentFieldsRemakeTheDefinitions) {
  TlumMemTable table;
  table.FieldDefs().Add("A", ftInteger);
  table.FieldDefs().Add("B", ftInteger);
  auto* a = new TStringField(&table);
  a->SetFieldName("A");
  a->SetSize(10);
  a->SetDataSet(&table);
  table.Open();
  ASSERT_EQ(table.FieldDefs().Count(), 1) << "a definition without a field object is dropped";
  EXPECT_EQ(table.FieldDefs().Items(0)->DataType(), ftString) << "the field object's type wins";
  table.AppendRecord({Variant("text")});
  EXPECT_EQ(table.FieldByName("A")->AsString(), "text");
}

TEST(LumMemTableOpen, DesignActivationDecidesWhetherAStoredActiveApplies) {
  for (bool design_activation : {true, false}) {
    auto table = MakePeopleTable();
    table->SetDesignActivation(design_activation);
    table->BeginLoading();
    table->SetActive(true);
    table->EndLoading();
    EXPECT_EQ(table->Active(), design_activation);
  }
}

TEST(LumMemTableFields, CalculatedFieldsAreComputedIndexedAndFiltered) {
  auto table = MakePeopleTable();
  auto* doubled = new TFloatField(table.get());
  doubled->SetFieldName("Doubled");
  doubled->SetFieldKind(fkCalculated);
  doubled->SetDataSet(table.get());
  for (const char* name : {"ID", "Name", "Amount"}) {
    TFieldDef* def = table->FieldDefs().Find(name);
    TField* field = def->CreateField(table.get());
    (void)field;
  }
  table->OnCalcFields = [](TDataSet* DataSet) {
    TField* amount = DataSet->FieldByName("Amount");
    if (!amount->IsNull()) DataSet->FieldByName("Doubled")->SetAsFloat(amount->AsFloat() * 2);
  };
  table->Open();
  for (int i : {3, 1, 2}) AddPerson(*table, i, "P" + std::to_string(i), i * 10);
  EXPECT_EQ(Column(*table, "Doubled"), (std::vector<std::string>{"60", "20", "40"}));
  table->AddIndex("ByDoubled", "Doubled", {});
  EXPECT_TRUE(table->RecalcOnIndex()) << "an index over a calculated field recalculates";
  table->SetIndexName("ByDoubled");
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 2, 3}));
  ASSERT_TRUE(table->Locate("Doubled", 40.0, {}));
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 2);
  table->SetFilter("Doubled > 30");
  table->SetFiltered(true);
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(table->Lookup("ID", 3, "Doubled"), Variant(60.0));
}

// Counts the changes a data source reports.
struct ChangeCounter {
  explicit ChangeCounter(TDataSet& DataSet) : source(nullptr) {
    source.SetDataSet(&DataSet);
    source.OnDataChange = [this](TObject*, TField*) { ++changes; };
  }
  TDataSource source;
  int changes = 0;
};

TEST(LumMemTableEvents, LockStoreHoldsBackDataEventsButKeepsEdits) {
  auto table = FivePeople();
  ChangeCounter counter(*table);
  TDataLink link;
  link.SetDataSource(&counter.source);
  table->LockStore();
  table->Edit();
  table->FieldByName("Name")->SetAsString("changed");
  table->Next();
  table->UnlockStore();
  EXPECT_EQ(counter.changes, 0);
  EXPECT_EQ(Column(*table, "Name")[0], "changed") << "the held edit was posted, not dropped";
  EXPECT_GT(counter.changes, 0);
  link.SetDataSource(nullptr);
}

// The events-held flag is the store's, read by every table attached to it on whatever thread
// that table runs: one thread holding and releasing the store while another walks and edits a
// clone (each event asks the flag) is no data race. Each table stays on its own thread. The
// ThreadSanitizer build checks it.
TEST(LumMemTableEvents, TheHeldFlagIsReadSafelyFromAnotherTablesThread) {
  auto owner = MakePeopleTable();
  TlumMemTable clone;
  OpenWithClone(*owner, clone);
  AddPerson(*owner, 1, "P1", 10);
  AddPerson(*owner, 2, "P2", 20);
  clone.First();
  std::atomic<bool> done{false};
  std::thread holder([&] {
    while (!done) {
      owner->LockStore();
      owner->UnlockStore();
    }
  });
  for (int i = 0; i < 500; ++i) {
    clone.Next();
    clone.Prior();
    clone.Edit();
    clone.FieldByName("Name")->SetAsString("N" + std::to_string(i));
    clone.Cancel();
  }
  done = true;
  holder.join();
  EXPECT_FALSE(owner->Store().EventsHeld());
  EXPECT_EQ(Column(*owner, "Name")[0], "P1") << "the cancelled edit left the record as it was";
}

TEST(LumMemTableEvents, ProgressFlagsGateProgress) {
  auto table = FivePeople();
  std::vector<std::pair<int, TlumProgressCode>> seen;
  table->OnProgress = [&](TDataSet*, int32_t Percent, TlumProgressCode Code) {
    seen.emplace_back(Percent, Code);
  };
  table->SortOn("Name", {});
  EXPECT_TRUE(seen.empty()) << "sorting is not among the default codes";
  table->SetProgressFlags({mtpcSort});
  table->SortOn("ID", {});
  EXPECT_EQ(seen, (std::vector<std::pair<int, TlumProgressCode>>{{0, mtpcSort}, {100, mtpcSort}}));
}

// Two tables on one store, the owner ordered by name and in edit state on one record while the
// clone adds and removes records ahead of it.
TEST(LumMemTableAttach, EditsAndDeletesActOnTheRecordTheCursorWasOn) {
  auto owner = MakePeopleTable();
  TlumMemTable clone;
  clone.SetAttachedTo(owner.get());
  clone.Open();
  for (int i = 1; i <= 4; ++i) AddPerson(clone, i, "N" + std::to_string(i), 0);
  owner->AddIndex("ByName", "Name", {});
  owner->SetIndexName("ByName");
  owner->SetAttachedAutoRefresh(false);
  clone.SetAttachedAutoRefresh(false);

  ASSERT_TRUE(owner->FindKey({Variant("N3")}));
  owner->Edit();
  owner->FieldByName("Amount")->SetAsFloat(33);
  AddPerson(clone, 0, "A0", 0);  // sorts before N3 in the owner's index
  owner->Post();
  ASSERT_TRUE(clone.Locate("ID", 3, {}));
  EXPECT_EQ(clone.FieldByName("Amount")->AsFloat(), 33);
  ASSERT_TRUE(clone.Locate("ID", 2, {}));
  EXPECT_EQ(clone.FieldByName("Amount")->AsFloat(), 0) << "the shifted neighbour is untouched";

  ASSERT_TRUE(owner->FindKey({Variant("N4")}));
  ASSERT_TRUE(clone.Locate("ID", 1, {}));
  clone.Delete();  // removes a record ahead of the owner's cursor
  owner->Delete();
  EXPECT_EQ(Ids(clone), (std::vector<int32_t>{2, 3, 0}));
}

TEST(LumMemTableAttach, AValueOfARecordDeletedMeanwhileIsAnInvalidRecord) {
  auto owner = MakePeopleTable();
  owner->SetPerformance(mtpfBalanced);
  owner->FieldDefs().Items(1)->SetSize(30);  // a variable-length name
  TlumMemTable clone;
  clone.SetAttachedTo(owner.get());
  clone.Open();
  AddPerson(*owner, 1, "A long name for the slot", 0);
  owner->First();
  owner->Edit();
  clone.First();
  clone.Delete();
  try {
    owner->FieldByName("Name")->AsString();
    FAIL();
  } catch (const EMemTableInvalidRecord& e) {
    EXPECT_EQ(e.Message(), "Invalid record ");
  }
  EXPECT_THROW(owner->Post(), EMemTableInvalidRecord);
  owner->Cancel();
  EXPECT_TRUE(owner->IsEmpty());
}

// A bookmark read shows the fields of the bookmark's record while the cursor, its record number
// and its fields stay where they were; a second open moves the read, and the read's scope ends it.
TEST(LumMemTableBookmarkRead, ReadsTheRecordWhileTheCursorStays) {
  auto table = FivePeople();
  table->AddIndex("ByName", "Name", {ixDescending});
  table->SetIndexName("ByName");
  ASSERT_TRUE(table->Locate("ID", 4, {}));
  const TBookmark fourth = table->GetBookmark();
  ASSERT_TRUE(table->Locate("ID", 2, {}));
  const TBookmark second = table->GetBookmark();
  table->First();
  {
    TBookmarkReadScope read(table.get());
    ASSERT_TRUE(read.Open(fourth));
    EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 4);
    EXPECT_EQ(table->FieldByName("Name")->AsString(), "P4");
    EXPECT_EQ(table->RecNo(), 2);  // P5, P4, ... in the descending index
    ASSERT_TRUE(read.Open(second));
    EXPECT_EQ(table->FieldByName("Amount")->AsFloat(), 20);
    EXPECT_EQ(table->RecNo(), 4);
    EXPECT_TRUE(table->Bof());
  }
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 5);
  EXPECT_EQ(table->RecNo(), 1);
  table->Next();
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 4);
  // Closing the table while a read is open ends it; the reopened table reads its cursor.
  ASSERT_TRUE(table->OpenBookmarkRead(fourth));
  table->Close();
  table->Open();
  AddPerson(*table, 8, "P8", 80);
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 8);
}

// The read is a copy of the record as a fetch makes one: a record moved within the order since
// its bookmark was taken is read at its new place, a bookmark of a deleted record raises as going
// to it does, and a value of variable length of a record deleted while the read is open is an
// invalid record, as for the cursor's own copy.
TEST(LumMemTableBookmarkRead, AfterTheRecordMovedOrWent) {
  auto owner = MakePeopleTable();
  owner->SetPerformance(mtpfBalanced);
  owner->FieldDefs().Items(1)->SetSize(30);  // a variable-length name
  owner->SetAttachMaxCount(2);
  TlumMemTable clone;
  clone.SetAttachedTo(owner.get());
  owner->Open();
  clone.Open();
  for (int i = 1; i <= 3; ++i) AddPerson(*owner, i, "Name number " + std::to_string(i), i);
  ASSERT_TRUE(owner->Locate("ID", 3, {}));
  const TBookmark third = owner->GetBookmark();
  ASSERT_TRUE(owner->Locate("ID", 1, {}));
  owner->Delete();
  owner->First();
  ASSERT_TRUE(clone.OpenBookmarkRead(third));
  EXPECT_EQ(clone.RecNo(), 2);
  EXPECT_EQ(clone.FieldByName("Name")->AsString(), "Name number 3");
  clone.Refresh();
  ASSERT_TRUE(clone.Locate("ID", 3, {}));
  clone.CloseBookmarkRead();
  clone.Delete();
  try {
    owner->OpenBookmarkRead(third);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Bookmark -200 not found.");
  }
  EXPECT_EQ(owner->FieldByName("ID")->AsInteger(), 2);

  ASSERT_TRUE(owner->Locate("ID", 2, {}));
  const TBookmark second = owner->GetBookmark();
  owner->First();
  AddPerson(*owner, 4, "Name number 4", 4);
  ASSERT_TRUE(owner->OpenBookmarkRead(second));
  clone.Refresh();
  ASSERT_TRUE(clone.Locate("ID", 2, {}));
  clone.Delete();
  EXPECT_EQ(owner->FieldByName("ID")->AsInteger(), 2);
  EXPECT_THROW(owner->FieldByName("Name")->AsString(), EMemTableInvalidRecord);
  owner->CloseBookmarkRead();
}

// Where the cursor's fetch decides what a record shows (a filter, a range, calculated fields) or
// the table is not browsing, the table does not read by bookmark, and the reads stay the
// cursor's; an earlier read the scope held is ended.
TEST(LumMemTableBookmarkRead, RefusedWhereAFetchDecidesWhatIsRead) {
  struct Case {
    const char* name;
    std::function<void(TlumMemTable&)> prepare;
  };
  const Case cases[] = {
      {"filtered",
       [](TlumMemTable& T) {
         T.SetFilterText("ID > 0");
         T.SetFiltered(true);
       }},
      {"range",
       [](TlumMemTable& T) {
         T.AddIndex("ById", "ID", {});
         T.SetIndexName("ById");
         T.SetRange({Variant(1)}, {Variant(5)});
       }},
      {"editing", [](TlumMemTable& T) { T.Edit(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = FivePeople();
    ASSERT_TRUE(table->Locate("ID", 3, {}));
    const TBookmark third = table->GetBookmark();
    table->First();
    TBookmarkReadScope read(table.get());
    ASSERT_TRUE(read.Open(third));
    table->First();
    c.prepare(*table);
    EXPECT_FALSE(read.Open(third));
    EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 1);
    if (table->State() != dsBrowse) table->Cancel();
  }
  auto calculated = MakePeopleTable();
  auto* twice = new TIntegerField(calculated.get());
  twice->SetFieldName("Twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(calculated.get());
  for (const char* name : {"ID", "Name", "Amount"}) {
    calculated->FieldDefs().Find(name)->CreateField(calculated.get());
  }
  calculated->OnCalcFields = [](TDataSet* D) {
    D->FieldByName("Twice")->SetAsInteger(D->FieldByName("ID")->AsInteger() * 2);
  };
  calculated->Open();
  AddPerson(*calculated, 1, "P1", 1);
  const TBookmark first = calculated->GetBookmark();
  EXPECT_EQ(calculated->FieldByName("Twice")->AsInteger(), 2);
  EXPECT_FALSE(calculated->OpenBookmarkRead(first));
  calculated->Close();
  EXPECT_FALSE(calculated->OpenBookmarkRead(first));
}

// Opening a read and reading a field take the store's lock while another table can reach the
// store: while another thread holds the lock (a table attached to the store in the middle of a
// change), they wait, and then read the record as it is after the change. A table that is the
// store's only possible user while open (one attach slot, its own) takes no lock for them, so
// they go on while the lock is held.
TEST(LumMemTableBookmarkRead, WaitsForTheStoreLockHeldByAnotherThreadUnlessSoleUser) {
  struct Case {
    const char* name;
    int32_t attachSlots;
    bool clone;
    bool waits;
  };
  const Case cases[] = {
      {"a clone attached", 2, true, true},
      {"room for a clone", 2, false, true},
      {"sole user", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = MakePeopleTable();
    owner->SetAttachMaxCount(c.attachSlots);
    TlumMemTable clone;
    if (c.clone) clone.SetAttachedTo(owner.get());
    owner->Open();
    if (c.clone) clone.Open();
    for (int i = 1; i <= 5; ++i) AddPerson(*owner, i, "P" + std::to_string(i), i * 10);
    ASSERT_TRUE(owner->Locate("ID", 3, {}));
    const TBookmark third = owner->GetBookmark();
    owner->First();
    // The first read makes the table's read buffer, which the store allocates under its lock.
    ASSERT_TRUE(owner->OpenBookmarkRead(third));
    owner->CloseBookmarkRead();
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::atomic<bool> opened{false};
    std::thread holder([&] {
      owner->Store().Acquire();
      holding = true;
      while (!release) std::this_thread::yield();
      owner->Store().Release();
    });
    while (!holding) std::this_thread::yield();
    bool result = false;
    int32_t read = 0;
    std::thread reader([&] {
      result = owner->OpenBookmarkRead(third);
      read = owner->FieldByName("ID")->AsInteger();
      opened = true;
    });
    if (c.waits) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(opened);
    } else {
      for (int i = 0; i < 5000 && !opened; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(opened);
    }
    release = true;
    holder.join();
    reader.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(read, 3);
    EXPECT_EQ(owner->FieldByName("ID")->AsInteger(), 3);
    owner->CloseBookmarkRead();
    EXPECT_EQ(owner->FieldByName("ID")->AsInteger(), 1);
  }
}

// Two tables attached to one store, each used on a thread of its own: one edits, adds and
// deletes records, the other walks its own index, reads values and old values, and searches.
// The store's lock orders them; the upkeep of the reader's indexes that each post runs on the
// editor's thread touches only what that lock guards, never the reader's cursor or dataset state
// (the sanitized race check reports it otherwise). The editor does not refresh the reader after
// its posts: a refresh is a use of the other table, which belongs to the other thread. Afterwards
// every index of both tables lists exactly the records left, in its order.
TEST(LumMemTableAttach, TablesOnTwoThreadsEditAndReadOneStore) {
  struct Case {
    const char* name;
    // Each round of edits is a transaction; its commit rebuilds the indexes of both tables.
    bool transactions;
  };
  const Case cases[] = {{"posts", false}, {"posts in transactions", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = MakePeopleTable();
    owner->SetAttachMaxCount(2);
    if (c.transactions) {
      owner->SetEnableVersioning(true);
      owner->SetVersioningMode(mtvmAllSinceCheckPoint);
    }
    owner->SetAttachedAutoRefresh(false);
    TlumMemTable clone;
    clone.SetAttachedTo(owner.get());
    clone.SetAttachedAutoRefresh(false);
    clone.Open();
    auto name_of = [](int32_t Value) {
      std::string text = std::to_string(Value);
      return std::string(7 - text.size(), '0') + text;
    };
    // The rows as they should end: id, name and amount, in the order they were added.
    struct Row {
      int32_t id;
      std::string name;
      int32_t amount;
    };
    std::vector<Row> model;
    auto add = [&](int32_t Id, int32_t Amount) {
      AddPerson(*owner, Id, name_of(Amount), Amount);
      model.push_back({Id, name_of(Amount), Amount});
    };
    // The lowest and the highest amount stay put, so that a record the reader finds is never the
    // last one, which a delete meanwhile could take from under its cursor. A name is its amount in
    // seven digits, so that both indexes list the records in one order.
    add(9998, 0);
    for (int32_t id = 1; id <= 8; ++id) add(id, id * 10);
    add(9999, 1000000);
    owner->AddIndex("ByName", "Name", {});
    owner->SetIndexFieldNames("Name");
    clone.AddIndex("ByAmount", "Amount", {});
    clone.SetIndexFieldNames("Amount");

    constexpr int32_t kRounds = 300;
    std::atomic<int> ready{0};
    std::atomic<bool> edited{false};
    auto start_together = [&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
    };
    auto edit = [&] {
      for (int32_t round = 0; round < kRounds; ++round) {
        if (c.transactions) owner->StartTransaction();
        const int32_t id = round % 8 + 1;
        const int32_t amount = round * 37 % 500 + 1;
        ASSERT_TRUE(owner->Locate("ID", id, {}));
        owner->Edit();
        owner->FieldByName("Name")->SetAsString(name_of(amount));
        owner->FieldByName("Amount")->SetAsInteger(amount);
        owner->Post();
        for (Row& row : model) {
          if (row.id == id) row = {id, name_of(amount), amount};
        }
        add(1000 + round, round % 300 + 1);
        if (round > 0) {
          ASSERT_TRUE(owner->Locate("ID", 1000 + round - 1, {}));
          owner->Delete();
          std::erase_if(model, [&](const Row& Row) { return Row.id == 1000 + round - 1; });
        }
        if (c.transactions) owner->Commit();
      }
    };
    std::thread editor([&] {
      start_together();
      edit();
      edited = true;
    });
    std::thread reader([&] {
      start_together();
      int32_t key = 0;
      do {
        clone.First();
        while (!clone.Eof()) {
          EXPECT_EQ(clone.FieldByName("Name")->AsString().size(), 7u);
          try {
            EXPECT_FALSE(VarIsNull(clone.FieldByName("Amount")->OldValue()));
          } catch (const EMemTableInvalidRecord&) {
            // The record was deleted since the cursor read it.
          }
          clone.Next();
        }
        clone.FindKey({Variant(++key % 300)});
        clone.Locate("ID", key % 8 + 1, {});
        clone.Prior();
        clone.Last();
        clone.SetRecNo(2);
      } while (!edited);
    });
    editor.join();
    reader.join();

    std::vector<int32_t> ids;
    for (const Row& row : model) ids.push_back(row.id);
    for (TlumMemTable* table : {owner.get(), &clone}) {
      SCOPED_TRACE(table == owner.get() ? "owner" : "clone");
      table->SetIndexFieldNames("");
      EXPECT_EQ(Ids(*table), ids);
      std::vector<std::string> names;
      std::vector<int32_t> amounts;
      for (const Row& row : model) {
        names.push_back(row.name);
        amounts.push_back(row.amount);
      }
      EXPECT_EQ(Column(*table, "Name"), names);
      std::vector<int32_t> read;
      for (table->First(); !table->Eof(); table->Next()) {
        read.push_back(table->FieldByName("Amount")->AsInteger());
      }
      EXPECT_EQ(read, amounts);
    }
    // Records of equal amounts have equal names: the order of the names is the indexes' one.
    std::vector<std::string> ordered;
    for (const Row& row : model) ordered.push_back(row.name);
    std::sort(ordered.begin(), ordered.end());
    clone.SetIndexFieldNames("Amount");
    EXPECT_EQ(Column(clone, "Name"), ordered);
    owner->SetIndexFieldNames("Name");
    EXPECT_EQ(Column(*owner, "Name"), ordered);
  }
}

// While a table is open as its store's sole user, no other table can attach to the store, so
// that its reads without the lock never meet another table's change; once it is closed, one can.
TEST(LumMemTableAttach, NoTableAttachesToASoleUserWhileItIsOpen) {
  auto owner = MakePeopleTable();
  owner->Open();
  AddPerson(*owner, 1, "A", 1);
  TlumMemTable clone;
  try {
    clone.SetAttachedTo(owner.get());
    FAIL() << "attached to an open sole user";
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Table must be closed for this operation.");
  }
  EXPECT_THROW(owner->SetAttachMaxCount(2), EMemTableError);
  EXPECT_EQ(owner->FieldByName("Name")->AsString(), "A");
  owner->Close();
  clone.SetAttachedTo(owner.get());
  owner->Open();
  clone.Open();
  AddPerson(clone, 2, "B", 2);
  owner->Last();
  EXPECT_EQ(owner->FieldByName("Name")->AsString(), "B");
}

}  // namespace
