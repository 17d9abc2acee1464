/*
 * Checks how the table's indexes order, find and follow its records. An index is described by a
 * field list text or an index definition, and most tests then make it current and read the table
 * from first to last, so the visible row order shows the index order. Others go below that and
 * call CompareInIndex on records or CompareFields on raw field bytes, the comparisons on which the
 * order rests. The later tests change records with index upkeep on, off or failing part-way, and
 * check that the row order and the indexes still agree.
 */
#include "memtable/lum_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "memtable/lum_mem_table.h"
#include "memtable/tests/mem_table_support.h"
#include "platform/data/fields.h"
#include "platform/data/native_forms.h"

using namespace memtable;
using namespace memtest;

namespace {

// A table of names and dates with one record whose name is null.
std::unique_ptr<TlumMemTable> NamesAndDates() {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("Name", ftString, 10);
  table->FieldDefs().Add("Date", ftInteger);
  table->Open();
  // The values are chosen for their ties: Al and Bob share date 1, and two pairs of names differ
  // only in case. No two rows agree in both name, ignoring case, and date, so an index over both
  // fields has exactly one right order.
  const std::vector<std::pair<Variant, int>> rows = {{Variant("bob"), 2},
                                                     {Variant("Al"), 1},
                                                     {Null(), 5},
                                                     {Variant("Bob"), 1},
                                                     {Variant("al"), 3}};
  for (const auto& [name, date] : rows) {
    table->Append();
    table->FieldByName("Name")->SetValue(name);
    table->FieldByName("Date")->SetAsInteger(date);
    table->Post();
  }
  return table;
}

// Lists the rows as name/date in the order of the current index, with a marker for a null name. It
// leaves the cursor at the end of the table.
std::vector<std::string> Rows(TDataSet& Table) {
  std::vector<std::string> out;
  Table.First();
  while (!Table.Eof()) {
    TField* name = Table.FieldByName("Name");
    out.push_back((name->IsNull() ? std::string("<null>") : name->AsString()) + "/" +
                  Table.FieldByName("Date")->AsString());
    Table.Next();
  }
  return out;
}

TEST(LumIndexOrder, NullsAndDirectionsByFieldListText) {
  // After a field's colon, D means descending, C ignores case and L ignores the locale. Nulls come
  // first in ascending order and last in descending order. Under Date:D the tied rows Al/1 and
  // Bob/1 keep their insertion order, because a tie is settled by slot and the direction does not
  // turn that around.
  struct Case {
    const char* fields;
    std::vector<std::string> order;
  };
  // Case-insensitive comparisons make "Al" and "al" (and "bob" and "Bob") equal; the date
  // decides between them.
  const Case cases[] = {
      {"Date", {"Al/1", "Bob/1", "bob/2", "al/3", "<null>/5"}},
      {"Date:D", {"<null>/5", "al/3", "bob/2", "Al/1", "Bob/1"}},
      {"Name:C;Date", {"<null>/5", "Al/1", "al/3", "Bob/1", "bob/2"}},
      {"Name:DC;Date", {"Bob/1", "bob/2", "Al/1", "al/3", "<null>/5"}},
      {"Name:CL;Date:D", {"<null>/5", "al/3", "Al/1", "bob/2", "Bob/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    auto table = NamesAndDates();
    table->AddIndex("I", c.fields, {});
    table->SetIndexName("I");
    EXPECT_EQ(Rows(*table), c.order);
  }
}

TEST(LumIndexOrder, FieldTextOptionLetters) {
  auto table = NamesAndDates();
  table->AddIndex("I", "Name:DC;Date", {});
  const TlumFieldList& list = table->Indexes().ByName("I")->FieldList();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0].Options, kOptDescending | kOptCaseInsensitive);
  EXPECT_EQ(list[1].Options, 0);
}

TEST(LumIndexOrder, IndexDefinitionOptionsFollowTheirFieldTexts) {
  auto table = NamesAndDates();
  // Definitions are added while the table is closed; opening it builds the indexes from them.
  table->Close();
  TIndexDef* plain = table->IndexDefs().Add("Plain", "Date", {ixDescending});
  TIndexDef* named =
      table->IndexDefs().Add("Named", "Name;Date", {ixDescending, ixCaseInsensitive});
  // With field texts given, the options apply just to the fields named there: Date becomes
  // descending and Name ignores case. The lower-case "name" shows that fields are matched in any
  // case.
  named->SetDescFields("Date");
  named->SetCaseInsFields("name");
  (void)plain;
  table->Open();
  const TlumFieldList& p = table->Indexes().ByName("Plain")->FieldList();
  EXPECT_EQ(p[0].Options & kOptDescending, 0) << "no descending fields named: ascending";
  const TlumFieldList& n = table->Indexes().ByName("Named")->FieldList();
  EXPECT_EQ(n[0].Options, kOptCaseInsensitive);
  EXPECT_EQ(n[1].Options, kOptDescending);
  // Index names are looked up without regard to case, so both spellings give the same object. A
  // name that does not exist gives a null pointer and no error.
  EXPECT_EQ(table->Indexes().ByName("named"), table->Indexes().ByName("Named"));
  EXPECT_EQ(table->Indexes().ByName("mykeys"), nullptr);
}

TEST(LumIndexOrder, AnAddedIndexKeepsItsOptionsWhenTheTableOpensAgain) {
  auto table = NamesAndDates();
  // Options passed to AddIndex apply to each field of the list, while the L belongs to Name alone.
  // The definition has to record all of this, because reopening the table rebuilds the index from
  // it.
  table->AddIndex("Down", "Name:L;Date", {ixDescending, ixCaseInsensitive});
  TIndexDef* def = table->IndexDefs().Find("Down");
  EXPECT_EQ(def->DescFields(), "Name;Date");
  EXPECT_EQ(def->CaseInsFields(), "Name;Date");
  table->Close();
  table->Open();
  const TlumFieldList& list = table->Indexes().ByName("Down")->FieldList();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0].Options, kOptDescending | kOptCaseInsensitive | kOptIgnoreLocale);
  EXPECT_EQ(list[1].Options, kOptDescending | kOptCaseInsensitive);
}

TEST(LumIndexOrder, EqualKeysOfUnplacedRecordsSortBySlot) {
  auto table = NamesAndDates();
  TlumIndex* index = table->Indexes().AppendIndex(std::make_unique<TlumIndex>(
      table.get(), "X", "Date", TlumMemTableCompareOptions(), true, false));
  TlumCommon& store = table->Store();
  // Slots count from 0 in insertion order, so 1 and 3 are the two records with date 1. Their keys
  // are equal, which leaves the result to the tie rule.
  TlumRecord* a = store.RecordAt(1);  // Al/1
  TlumRecord* b = store.RecordAt(3);  // Bob/1
  // A position of -1 marks a record that has no place in the row order yet.
  a->Position = -1;
  b->Position = -1;
  EXPECT_LT(index->CompareInIndex(index->FieldList(), a, b, false, true), 0);
  EXPECT_GT(index->CompareInIndex(index->FieldList(), b, a, false, true), 0);
  // The last argument turns the tie rule on. Without it, equal keys compare as 0 whatever the
  // slots are.
  EXPECT_EQ(index->CompareInIndex(index->FieldList(), b, a, false, false), 0);
  b->Position = 4;
  EXPECT_LT(index->CompareInIndex(index->FieldList(), a, b, false, true), 0)
      << "an unplaced record comes before a placed one";
}

TEST(LumIndexOrder, SortedOneFieldIndexesAgreeWithTheGeneralComparison) {
  // A sort of a one-field key takes a shorter way; the searches compare the general way. Both
  // must give the same order, nulls, directions and ties included.
  // The long texts share their first eight bytes or more, or end within them, so that their
  // order is decided at every length.
  const char* const texts[] = {"I",    "I:D",   "I:N",    "F",     "F:D", "Day",  "S:L",
                               "S:LD", "S:LC",  "S:LCD",  "Big",   "S:C", "T:L",  "T:LD",
                               "T:LN", "Small", "Flag:D", "Cur:D", "W",   "T:LC", "Moment"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TlumMemTable table;
    table.FieldDefs().Add("I", ftInteger);
    table.FieldDefs().Add("F", ftFloat);
    table.FieldDefs().Add("Day", ftDate);
    table.FieldDefs().Add("S", ftString, 6);
    table.FieldDefs().Add("Big", ftLargeint);
    table.FieldDefs().Add("T", ftString, 20);
    table.FieldDefs().Add("Small", ftSmallint);
    table.FieldDefs().Add("Flag", ftBoolean);
    table.FieldDefs().Add("Cur", ftCurrency);
    table.FieldDefs().Add("W", ftWord);
    table.FieldDefs().Add("Moment", ftDateTime);
    table.Open();
    const std::string long_texts[] = {"",           "abcdefg",          "abcdefgh",
                                      "abcdefgh",   "abcdefghi",        "abcdefghij",
                                      "abcdefghiJ", "abcdefghij klmno", "abcdefghij klmnop",
                                      "ABCDEFGHIJ", "abcdefgha"};
    // A fixed seed gives the same records on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps around by definition.
    uint32_t x = 17;
    for (int i = 0; i < 300; ++i) {
      x = x * 1103515245u + 12345u;
      // There are 40 possible values for 300 records, so many keys are equal and the tie rule is
      // used often. The values 0, 7, 14, 21, 28 and 35 make the whole record null.
      const int v = static_cast<int>(x >> 16) % 40;
      const bool null = v % 7 == 0;
      // Odd values give small letters and even ones capitals, so that case matters: 3 becomes "d0"
      // and 8 becomes "D2".
      const std::string s = std::string(1, static_cast<char>(v % 2 ? 'a' + v % 5 : 'A' + v % 5)) +
                            std::to_string(v % 3);
      const std::string& t = long_texts[static_cast<size_t>(x >> 8) % std::size(long_texts)];
      // The ranges reach where a comparison of the wrong width or sign would go astray: v - 20 is
      // negative for half of the values, the large integers lie above 32 bits, and v * 1000 goes
      // up to 39000, which no longer fits a signed 16-bit number.
      table.AppendRecord(
          {null ? Null() : Variant(v - 20), null ? Null() : Variant(v / 3.0),
           null ? Null() : Variant::FromDateTime(40000 + v), null ? Null() : Variant(s),
           null ? Null() : Variant((int64_t{1} << 40) + v), null ? Null() : Variant(t),
           null ? Null() : Variant(v - 20), null ? Null() : Variant(v % 2 == 0),
           null ? Null() : Variant(v / 4.0), null ? Null() : Variant(v * 1000),
           null ? Null() : Variant::FromDateTime(40000 + v / 8.0)});
    }
    table.AddIndex("X", text, {});
    TlumIndex* index = table.Indexes().ByName("X");
    const auto& refs = index->References();
    ASSERT_EQ(refs.size(), 300u);
    for (size_t i = 1; i < refs.size(); ++i) {
      // If no neighbour is greater than its successor, the whole list is in order. The tie rule is
      // on, so equal keys have to stand in the right order as well.
      ASSERT_LE(index->CompareInIndex(index->FieldList(), refs[i - 1], refs[i], false, true), 0)
          << "at " << i;
    }
  }
}

TEST(LumCompareFields, PartialKeysCompareOverTheKeyLength) {
  struct Case {
    const char* key;
    const char* record;
    int sign;
  };
  // The key is compared over its own two characters, so AB equals ABZ. A record shorter than the
  // key sorts before it, which makes the key the greater one.
  const Case cases[] = {
      {"AB", "AB", 0}, {"AB", "ABC", 0}, {"AB", "ABZ", 0}, {"AB", "A", 1}, {"AB", "AC", -1}};
  for (const Case& c : cases) {
    char key[11] = {};
    char record[11] = {};
    std::strcpy(key, c.key);
    std::strcpy(record, c.record);
    // Starts as true so that the check below shows the call has cleared it. A partial comparison
    // does not count as full, even when both texts are the same.
    bool full = true;
    const int32_t result =
        CompareFields(reinterpret_cast<uint8_t*>(key), 11, reinterpret_cast<uint8_t*>(record), 11,
                      ftString, 1024, kOptPartialKey | kOptIgnoreLocale, full);
    // Reduces the result to -1, 0 or 1, since only its sign has a meaning.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.key << " vs " << c.record;
    EXPECT_FALSE(full);
  }
}

TEST(LumCompareFields, LargeintsCompareAsIntegers) {
  // A double cannot hold 2^53 + 1 and would round it to 2^53. Comparing through floating point
  // would therefore call these two values equal.
  const int64_t a = (int64_t{1} << 53) + 1;
  const int64_t b = int64_t{1} << 53;
  uint8_t x[8];
  uint8_t y[8];
  StoreLE(x, a);
  StoreLE(y, b);
  bool full = false;
  EXPECT_GT(CompareFields(x, 8, y, 8, ftLargeint, 1024, 0, full), 0);
  EXPECT_TRUE(full);
  EXPECT_LT(CompareFields(x, 8, y, 8, ftLargeint, 1024, kOptDescending, full), 0);
}

TEST(LumCompareFields, AnUnknownLocaleFailsTheComparison) {
  auto table = NamesAndDates();
  // Setting the locale raises nothing here. The error comes when building the index compares the
  // names.
  table->SetLocaleID(0x7777);
  try {
    table->AddIndex("I", "Name", {});
    FAIL();
  } catch (const EMemTableInvalidLocale& e) {
    EXPECT_EQ(e.Message(), "Invalid locale.");
  }
  EXPECT_EQ(table->IndexDefs().IndexOf("I"), -1) << "the failed index leaves no definition";
}

TEST(LumIndexUnique, DuplicatesAreRefused) {
  auto table = NamesAndDates();
  try {
    // Date 1 occurs twice, so the index cannot be unique. The checks after the error make sure
    // that neither a definition nor an index is left behind.
    table->AddIndex("U", "Date", {ixUnique});
    FAIL();
  } catch (const EMemTableDupKey& e) {
    EXPECT_EQ(e.Message(), "Duplicate index value. Operation aborted.");
  }
  EXPECT_EQ(table->IndexDefs().IndexOf("U"), -1);
  EXPECT_EQ(table->Indexes().ByName("U"), nullptr);

  // This index respects case, so Al and al, or bob and Bob, are different keys, and the one null
  // name has no rival.
  table->AddIndex("U", "Name", {ixUnique});
  table->Append();
  table->FieldByName("Name")->SetAsString("bob");
  EXPECT_THROW(table->Post(), EMemTableDupKey);
  // The refused Post leaves the new record pending; Cancel drops it, and the table is back to its
  // five records.
  table->Cancel();
  EXPECT_EQ(table->RecordCount(), 5);
  // Editing a record to its own key is no duplicate.
  ASSERT_TRUE(table->Locate("Name", "bob", {}));
  table->Edit();
  table->FieldByName("Date")->SetAsInteger(9);
  table->Post();
  ASSERT_TRUE(table->Locate("Name", "Al", {}));
  table->Edit();
  // Unlike the edit before, this one takes a key that belongs to another record, so the duplicate
  // check must refuse it.
  table->FieldByName("Name")->SetAsString("bob");
  EXPECT_THROW(table->Post(), EMemTableDupKey);
  table->Cancel();
}

TEST(LumIndexSearch, FindsAcrossTheSequentialAndBinaryLimit) {
  // The counts lie just below, at and just above 20, and then well beyond it, so the search is
  // tried on both sides of that size.
  for (int count : {19, 20, 21, 64}) {
    SCOPED_TRACE(count);
    auto table = MakePeopleTable();
    table->Open();
    // Adds the even IDs from the highest down, so the row order is the reverse of the index order
    // and a search that ignored the index order would miss.
    for (int i = count; i >= 1; --i) AddPerson(*table, i * 2, "N", i);
    table->AddIndex("ById", "ID", {});
    table->SetIndexName("ById");
    // With 19 records the IDs are 2 to 38 and the probes 0 to 39: a key below the first, one above
    // the last, and a gap between each pair of neighbours.
    for (int i = 0; i <= count * 2 + 1; ++i) {
      EXPECT_EQ(table->FindKey({Variant(i)}), i % 2 == 0 && i >= 2) << i;
      if (table->Found()) {
        EXPECT_EQ(table->FieldByName("ID")->AsInteger(), i);
      }
    }
  }
}

TEST(LumIndexSearch, KeySearchesAddAnIndexBeginningWithTheSearchedFields) {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("Bank", ftString, 10);
  table->FieldDefs().Add("Account", ftString, 10);
  table->FieldDefs().Add("Amount", ftInteger);
  table->Open();
  for (int i = 0; i < 30; ++i) {
    // Bank repeats every three records while Account is unique: record 7 is B1/A7 and record 29 is
    // B2/A29, so Amount tells which record was found.
    table->AppendRecord(
        {Variant("B" + std::to_string(i % 3)), Variant("A" + std::to_string(i)), Variant(i)});
  }
  table->AddIndex("ByAmount", "Amount", {});
  table->SetIndexName("ByAmount");
  table->SetAutoAddIndexes(true);
  const int32_t before = table->Indexes().Count();
  ASSERT_TRUE(table->Locate("Bank;Account", VarArrayOf({Variant("B1"), Variant("A7")}), {}));
  EXPECT_EQ(table->FieldByName("Amount")->AsInteger(), 7);
  // The automatic index is named by a fixed prefix followed by the searched field list.
  TlumIndex* automatic = table->Indexes().ByName("__MT__AUTO_Bank;Account");
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(table->Indexes().Count(), before + 1);
  EXPECT_EQ(table->IndexName(), "ByAmount") << "the added index does not become current";
  // The second search on the same fields uses the index that is already there, so the count does
  // not grow again.
  ASSERT_TRUE(table->Locate("Bank;Account", VarArrayOf({Variant("B2"), Variant("A29")}), {}));
  EXPECT_EQ(table->FieldByName("Amount")->AsInteger(), 29);
  EXPECT_EQ(table->Indexes().Count(), before + 1);
  // The added index ignores case, and a search through it takes on its options.
  EXPECT_TRUE(table->Locate("Bank;Account", VarArrayOf({Variant("b2"), Variant("a29")}), {}));
  EXPECT_EQ(table->FieldByName("Amount")->AsInteger(), 29);
  EXPECT_TRUE(table->Locate("Bank;Account", VarArrayOf({Variant("b1"), Variant("a7")}),
                            {loCaseInsensitive}));
  EXPECT_EQ(table->FieldByName("Amount")->AsInteger(), 7);
}

TEST(LumIndexUpkeep, IndexesFollowInsertsEditsAndDeletesOfTheTable) {
  auto table = MakePeopleTable();
  table->Open();
  table->AddIndex("ByName", "Name", {});
  table->SetIndexName("ByName");
  AddPerson(*table, 1, "M", 0);
  AddPerson(*table, 2, "C", 0);
  AddPerson(*table, 3, "X", 0);
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{2, 1, 3}));
  ASSERT_TRUE(table->FindKey({Variant("X")}));
  // Renaming X to A changes the key, so Post must move record 3 from the end of the index to its
  // front.
  table->Edit();
  table->FieldByName("Name")->SetAsString("A");
  table->Post();
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{3, 2, 1}));
  ASSERT_TRUE(table->FindKey({Variant("C")}));
  table->Delete();
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{3, 1}));
  // An empty name goes back to row order. The edit moved record 3 within the index but not among
  // the rows.
  table->SetIndexName("");
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 3}));
}

TEST(LumIndexUpkeep, AChangeAfterUpkeepWasOffRebuildsTheIndex) {
  auto table = MakePeopleTable();
  table->Open();
  table->AddIndex("ByName", "Name", {});
  table->SetIndexName("ByName");
  AddPerson(*table, 1, "M", 0);
  // The next three records enter the table without being placed in ByName, so from here on the
  // index is out of date.
  table->SetEnableIndexes(false);
  AddPerson(*table, 2, "C", 0);
  AddPerson(*table, 3, "X", 0);
  AddPerson(*table, 4, "A", 0);
  table->SetEnableIndexes(true);
  // The first maintained change after upkeep came back must see the records added meanwhile.
  AddPerson(*table, 5, "B", 0);
  // By name the records run A, B, C, M, X. Had record 5 been inserted into the stale index,
  // records 2, 3 and 4 would be absent.
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{4, 5, 2, 1, 3}));
  ASSERT_TRUE(table->Locate("ID", 3, {}));
  table->Delete();
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{4, 5, 2, 1}));
}

TEST(LumIndexUpkeep, SwitchingUpkeepBackOnRebuildsTheIndexesThatMissedChanges) {
  auto table = MakePeopleTable();
  table->Open();
  table->AddIndex("ByName", "Name", {ixUnique});
  AddPerson(*table, 1, "M", 0);
  AddPerson(*table, 2, "C", 0);
  table->SetEnableIndexes(false);
  // No index is current, so the first record is record 1 with the name M. It is deleted while the
  // unique index still lists it.
  table->First();
  table->Delete();
  AddPerson(*table, 3, "X", 0);
  table->SetEnableIndexes(true);
  EXPECT_THAT(Ids(*table), testing::UnorderedElementsAre(2, 3))
      << "the record added meanwhile shows";
  // The unique index no longer lists the deleted record, and lists the one added meanwhile.
  AddPerson(*table, 4, "M", 0);
  EXPECT_THROW(AddPerson(*table, 5, "X", 0), EMemTableDupKey);
  table->Cancel();
  table->SetIndexName("ByName");
  ASSERT_TRUE(table->FindKey({Variant("X")}));
  EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 3);
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{2, 4, 3}));
}

// A comparison that fails part-way through the upkeep (a locale the system lacks, a handler
// that raises) fails the change and leaves the records and every index as they were.
TEST(LumIndexUpkeep, AChangeWhoseUpkeepFailsLeavesEveryIndexAsItWas) {
  auto table = MakePeopleTable();
  bool fail = false;
  table->OnCompareFields = [&](TDataSet*, TField*, const uint8_t* Key, const uint8_t* Value,
                               TFieldType Type, TlumMemTableCompareOptions, bool&,
                               int32_t& Result) {
    // Numeric fields return before the failure switch is looked at, so ByID goes on working while
    // ByName raises.
    if (Type != ftString) {
      Result = CompareNumeric(Type, Key, Value);
      return;
    }
    if (fail) throw EMemTableInvalidLocale("Invalid locale.");
    Result = std::strcmp(reinterpret_cast<const char*>(Key), reinterpret_cast<const char*>(Value));
  };
  table->Open();
  // ByID is created before ByName, so a failing change has already been taken into one index when
  // the other refuses it, and that first step has to be undone.
  table->AddIndex("ByID", "ID", {});
  table->AddIndex("ByName", "Name", {});
  for (int i = 1; i <= 8; ++i) AddPerson(*table, i * 10, "N" + std::to_string(i), 0);
  // Reads the IDs in row order and through both indexes, then goes back to row order so that the
  // caller's next steps do not depend on an index.
  auto orders = [&] {
    std::vector<std::vector<int32_t>> out;
    for (const char* index : {"", "ByID", "ByName"}) {
      table->SetIndexName(index);
      out.push_back(Ids(*table));
    }
    table->SetIndexName("");
    return out;
  };
  const auto before = orders();
  fail = true;
  // An insert: taken into the row order and ByID, refused by ByName.
  EXPECT_THROW(AddPerson(*table, 5, "N0", 0), EMemTableInvalidLocale);
  table->Cancel();
  // An edit: moved in ByID, refused by ByName.
  ASSERT_TRUE(table->Locate("ID", 30, {}));
  table->Edit();
  // ID 75 belongs between 70 and 80, so the edit really moves the record in ByID before ByName
  // fails.
  table->FieldByName("ID")->SetAsInteger(75);
  table->FieldByName("Name")->SetAsString("N9");
  EXPECT_THROW(table->Post(), EMemTableInvalidLocale);
  table->Cancel();
  fail = false;
  EXPECT_EQ(orders(), before);
  EXPECT_EQ(table->RecordCount(), 8);
  // A delete finds the record in every index even while comparisons fail.
  fail = true;
  ASSERT_TRUE(table->Locate("ID", 40, {}));
  // The delete works while text comparisons raise, so it cannot rely on comparing names to find
  // the record in ByName.
  table->Delete();
  fail = false;
  for (const auto& order : orders()) {
    EXPECT_EQ(order.size(), 7u);
    EXPECT_EQ(std::count(order.begin(), order.end(), 40), 0);
  }
  AddPerson(*table, 90, "N9", 0);  // takes a freed slot; nothing of the failed insert is left
  EXPECT_EQ(table->RecordCount(), 8);
}

TEST(LumIndexes, RefusesFieldsThatCannotBeIndexed) {
  TlumMemTable table;
  table.FieldDefs().Add("Memo", ftMemo);
  table.FieldDefs().Add("ID", ftInteger);
  table.Open();
  try {
    table.AddIndex("M", "Memo", {});
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Can't index on field Memo");
  }
  EXPECT_THROW(table.AddIndex("Z", "Nope", {}), EDatabaseError);
  // This definition has a name but no fields, and it is handed to the index list directly, not
  // through AddIndex.
  TIndexDef def;
  def.SetName("Empty");
  try {
    table.Indexes().AppendFromDef(def);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Missing Name or FieldNames in IndexDef!");
  }
}

// IndexName and IndexFieldNames: a known name (any case) selects its index, an unknown one
// changes nothing, an empty one returns to row order; on a closed table the name waits for open.
TEST(LumIndexChoice, IndexNameAndIndexFieldNamesChooseTheCurrentIndex) {
  auto table = MakePeopleTable();
  table->Open();
  for (auto [id, name] : std::vector<std::pair<int, const char*>>{{1, "b"}, {2, "c"}, {3, "a"}}) {
    AddPerson(*table, id, name, 0);
  }
  table->AddIndex("ByName", "Name", {});
  table->AddIndex("ByAmount", "Amount;ID", {ixDescending});
  // By name the order is a, b, c, which is 3, 1, 2. The descending option covers both fields of
  // ByAmount, and as the records are added with the same 0, the ID decides and runs downwards.
  const std::vector<int32_t> row_order{1, 2, 3}, by_name{3, 1, 2}, by_amount{3, 2, 1};
  struct Step {
    bool field_names;  // set IndexFieldNames instead of IndexName
    const char* value;
    std::vector<int32_t> ids;
    const char* index_name;
  };
  // The steps build on one another: an unknown name keeps whatever the step before had chosen.
  // Name;ID is unknown as well, because ByName covers Name alone and a field list has to match an
  // index as a whole.
  const Step steps[] = {
      {false, "byname", by_name, "ByName"},
      {false, "Nope", by_name, "ByName"},
      {false, "", row_order, ""},
      {true, "amount;id", by_amount, "ByAmount"},
      {true, "Name;ID", by_amount, "ByAmount"},
      {true, "", row_order, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.value);
    if (step.field_names) {
      table->SetIndexFieldNames(step.value);
    } else {
      table->SetIndexName(step.value);
    }
    EXPECT_EQ(Ids(*table), step.ids);
    EXPECT_EQ(table->IndexName(), step.index_name);
  }
  table->Close();
  table->SetIndexName("ByName");
  table->Open();
  // Closing dropped the three earlier records, so new ones are needed; y sorts before z, which
  // gives 2, 1.
  for (auto [id, name] : std::vector<std::pair<int, const char*>>{{1, "z"}, {2, "y"}}) {
    AddPerson(*table, id, name, 0);
  }
  EXPECT_EQ(table->IndexName(), "ByName");
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{2, 1}));
}

}  // namespace
