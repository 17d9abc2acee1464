// Key searches, key values, ranges and master-detail links of the in-memory table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "memtable/lum_mem_table.h"
#include "memtable/tests/mem_table_support.h"
#include "platform/data/data_source.h"
#include "platform/data/fields.h"

using namespace memtable;
using namespace memtest;

namespace {

// Bank, Account and Amount; one record has no account.
std::unique_ptr<TlumMemTable> Accounts() {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("Bank", ftString, 10);
  table->FieldDefs().Add("Account", ftInteger);
  table->FieldDefs().Add("Amount", ftInteger);
  table->Open();
  // Under the index Key these four rows read X/null, X/1, X/2, Y/1, so their Amounts come out as
  // 2, 4, 1, 3. Amount doubles as the row's identity in the tests that share this table, so its
  // values must stay distinct.
  table->AppendRecord({Variant("X"), Variant(2), Variant(1)});
  table->AppendRecord({Variant("X"), Null(), Variant(2)});
  table->AppendRecord({Variant("Y"), Variant(1), Variant(3)});
  table->AppendRecord({Variant("X"), Variant(1), Variant(4)});
  table->AddIndex("Key", "Bank;Account", {});
  table->SetIndexName("Key");
  return table;
}

// A key with fewer values than index fields is filled up with nulls instead of becoming a prefix
// search. That is why X alone lands on Amount 2, the row with a null Account, while Y alone finds
// nothing: the single Y row has Account 1.
TEST(LumFindKey, ValuesGoToTheIndexFieldsInOrder) {
  auto table = Accounts();
  struct Case {
    std::vector<Variant> key;
    int amount;  // 0: not found
  };
  const Case cases[] = {
      {{Variant("X"), Variant(1)}, 4},
      {{Variant("X"), Variant(1), Variant(99)}, 4},  // an extra value is ignored
      {{Variant("X")}, 2},  // the missing account is null: only the null account matches
      {{Variant("Y")}, 0},
      {{Variant("Z"), Variant(1)}, 0},
  };
  for (const Case& c : cases) {
    const bool found = table->FindKey(c.key);
    EXPECT_EQ(found, c.amount != 0);
    // Found() must repeat the result of the latest search, for misses as well as hits, so it is
    // compared in every case.
    EXPECT_EQ(table->Found(), found);
    if (found) {
      EXPECT_EQ(table->FieldByName("Amount")->AsInteger(), c.amount);
    }
  }
}

// Key searches skip the records the filter hides, in both the sequential (20 records or fewer)
// and the binary search; the record found is the first visible one of its key in index order.
TEST(LumFindKey, SearchesLandOnTheFirstRecordTheFilterShows) {
  // With the solo row the tables hold 11 and 41 records, one on each side of the limit of 20, so
  // the same expectations run through both search methods.
  for (int count : {10, 40}) {
    SCOPED_TRACE(count);
    TlumMemTable table;
    table.FieldDefs().Add("ID", ftInteger);
    table.FieldDefs().Add("Name", ftString, 10);
    table.Open();
    // The ID of -1 fails the filter ID > 5 set below, which makes this the one key whose single
    // record is hidden.
    table.AppendRecord({Variant(-1), Variant("solo")});
    for (int id = 1; id <= count; ++id) {
      // Names repeat every five ids, so each key has hidden records as well as visible ones. With
      // count 10, k1 belongs to ids 1 and 6, and a search that ignored the filter could stop at 1
      // where 6 is expected.
      table.AppendRecord({Variant(id), Variant("k" + std::to_string(id % 5))});
    }
    table.AddIndex("ByName", "Name", {});
    table.SetIndexName("ByName");
    table.SetFilter("ID > 5");
    table.SetFiltered(true);
    // The first visible record of each key, walking the filtered index.
    std::map<std::string, int32_t> first;
    // emplace leaves an existing entry alone, so for each name the map keeps the id met first in
    // index order. The expected ids therefore come from walking the index, with no assumption
    // about how equal keys are ordered.
    for (table.First(); !table.Eof(); table.Next()) {
      first.emplace(table.FieldByName("Name")->AsString(), table.FieldByName("ID")->AsInteger());
    }
    for (const char* key : {"k0", "k1", "k4"}) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(table.FindKey({Variant(key)}));
      EXPECT_EQ(table.FieldByName("ID")->AsInteger(), first.at(key));
      // Moves the cursor away from what FindKey found, so that Locate has to reach the record by
      // its own search.
      table.First();
      ASSERT_TRUE(table.Locate("Name", Variant(key), {}));
      EXPECT_EQ(table.FieldByName("ID")->AsInteger(), first.at(key));
    }
    EXPECT_FALSE(table.FindKey({Variant("solo")})) << "only a hidden record has the key";
    EXPECT_FALSE(table.Locate("Name", Variant("solo"), {}));
    // The same key is found once the filter is off, which shows that the two misses above came
    // from the filter and not from the search.
    table.SetFiltered(false);
    EXPECT_TRUE(table.FindKey({Variant("solo")}));
    EXPECT_EQ(table.FieldByName("ID")->AsInteger(), -1);
  }
}

TEST(LumFindKey, NeedsAnIndexWithFields) {
  auto table = Accounts();
  table->SetIndexName("");
  try {
    table->FindKey({Variant("X")});
    // FAIL records the failure and returns from the test without throwing, so the catch block runs
    // only when FindKey itself has thrown.
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "There must be at least one field");
  }
}

TEST(LumFindKey, LargeintKeysKeepEveryDigit) {
  TlumMemTable table;
  table.FieldDefs().Add("Big", ftLargeint);
  table.Open();
  // At two to the power of 60 neighbouring doubles are 256 apart, so base, base + 1 and base + 2
  // would all become one value if a key passed through a double on its way. Only a comparison in
  // whole 64-bit integers tells the three records apart.
  const int64_t base = int64_t{1} << 60;
  for (int64_t i = 0; i < 3; ++i) table.AppendRecord({Variant(base + i)});
  table.AddIndex("Big", "Big", {});
  table.SetIndexName("Big");
  ASSERT_TRUE(table.FindKey({Variant(base + 1)}));
  EXPECT_EQ(table.FieldByName("Big")->AsLargeInt(), base + 1);
  ASSERT_TRUE(table.Locate("Big", Variant(base + 2), {}));
  EXPECT_EQ(table.FieldByName("Big")->AsLargeInt(), base + 2);
}

TEST(LumLocate, PartialAndCaseInsensitive) {
  auto table = MakePeopleTable();
  table->Open();
  AddPerson(*table, 1, "Anderson", 0);
  AddPerson(*table, 2, "andrews", 0);
  AddPerson(*table, 3, "Andrews", 0);
  struct Case {
    const char* name;
    TLocateOptions options;
    int id;  // 0: not found
  };
  // Anderson shares only "And" with the key "Andr", so it matches in no case here. Without case
  // sensitivity both 2 and 3 match "andr", and the earlier row, 2, is the answer.
  const Case cases[] = {
      {"Andr", {loPartialKey}, 3},
      {"andr", {loPartialKey}, 2},
      {"andr", {loPartialKey, loCaseInsensitive}, 2},
      {"ANDERSON", {loCaseInsensitive}, 1},
      {"ANDERSON", {}, 0},
      {"Andr", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table->First();
    EXPECT_EQ(table->Locate("Name", c.name, c.options), c.id != 0);
    if (c.id != 0) {
      EXPECT_EQ(table->FieldByName("ID")->AsInteger(), c.id);
    }
  }
  // An exact, case-sensitive match passes over "andrews" in row 2. A lookup that finds nothing
  // gives a null Variant rather than an error.
  EXPECT_EQ(table->Lookup("Name", "Andrews", "ID"), Variant(3));
  EXPECT_TRUE(VarIsNull(table->Lookup("Name", "Nobody", "ID")));
  // Asking for several result fields gives an array with one element per field, in the order of
  // the list: element 0 is Name, element 1 is ID.
  Variant pair = table->Lookup("ID", 2, "Name;ID");
  ASSERT_TRUE(VarIsArray(pair));
  EXPECT_EQ(pair.GetElement(0), Variant("andrews"));
}

// An exact search takes on the options of the index it searches, or of the current index it
// scans when no index serves (few records): a case-insensitive index finds "ABC" for "abc", a
// partial-key index finds it for "AB".
TEST(LumLocate, ExactSearchesTakeOnTheIndexOptions) {
  struct Case {
    const char* index;
    const char* key;
    int id;  // 0: not found
  };
  // The letters after the colon are the index options: C ignores case, P accepts a partial key,
  // and CP does both. Each option is also tried with a key that needs the other one, such as "ab"
  // under C alone, to show that neither brings the other along.
  const Case cases[] = {
      {"Name:C", "abc", 3}, {"Name:C", "ab", 0},  {"Name:P", "AB", 3},
      {"Name:P", "ab", 0},  {"Name:CP", "ab", 3}, {"Name", "abc", 0},
  };
  // The two counts select the two ways of searching: a scan of the current index with 5 records,
  // and a search through the index with 40.
  for (int count : {5, 40}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << count << " " << c.index << " " << c.key);
      // Each case builds its own table, because the index has the same name in all of them but
      // different options.
      auto table = MakePeopleTable();
      table->Open();
      for (int id = 1; id <= count; ++id) {
        AddPerson(*table, id, id == 3 ? "ABC" : "N" + std::to_string(id), 0);
      }
      table->AddIndex("ByName", c.index, {});
      table->SetIndexName("ByName");
      // Every other name starts with N and sorts after ABC, so the cursor now stands away from
      // record 3 and the ID check below proves that Locate moved it.
      table->Last();
      EXPECT_EQ(table->Locate("Name", c.key, {}), c.id != 0);
      if (c.id != 0) {
        EXPECT_EQ(table->FieldByName("ID")->AsInteger(), c.id);
        EXPECT_EQ(table->Lookup("Name", c.key, "ID"), Variant(c.id));
      } else {
        EXPECT_TRUE(VarIsNull(table->Lookup("Name", c.key, "ID")));
      }
    }
  }
}

TEST(LumLocate, APartialKeyOverSeveralFieldsMatchesEveryField) {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("ID", ftInteger);
  table->FieldDefs().Add("Name", ftString, 10);
  table->FieldDefs().Add("City", ftString, 10);
  table->Open();
  for (int i = 0; i < 30; ++i) {
    // The last letter runs from a to e with i % 5. Record 17 gets c, since 17 % 5 is 2, and is the
    // only one in Rome.
    const std::string name = std::string("AB") + static_cast<char>('a' + i % 5);
    table->AppendRecord({Variant(i), Variant(name), Variant(i == 17 ? "Rome" : "Paris")});
  }
  struct Case {
    const char* name;
    const char* city;
    int id;  // -1: not found
  };
  // Both parts must match the same record. "ABd" and "Ro" each occur, but the only Rome record is
  // named ABc, so the pair finds nothing.
  const Case cases[] = {
      {"AB", "Ro", 17},
      {"ABc", "Ro", 17},
      {"ABd", "Ro", -1},
      {"AB", "Rx", -1},
  };
  // Scanning the row order, then through an index that begins with the searched fields.
  for (const char* index : {"", "ByNameCity"}) {
    if (*index != 0) {
      table->AddIndex(index, "Name;City", {});
      table->SetIndexName(index);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << index << " " << c.name << " " << c.city);
      table->First();
      // loPartialKey holds for each field and not just the last one: "AB" is a prefix of all
      // thirty names, and "Ro" then picks out the one city.
      const bool found = table->Locate("Name;City", VarArrayOf({Variant(c.name), Variant(c.city)}),
                                       {loPartialKey});
      EXPECT_EQ(found, c.id >= 0);
      if (found) {
        EXPECT_EQ(table->FieldByName("ID")->AsInteger(), c.id);
      }
    }
  }
}

TEST(LumKeyValues, CountsOfValuesAndFields) {
  auto table = Accounts();
  try {
    table->Locate("Bank;Account", VarArrayOf({Variant("X")}), {});
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "More fields than values");
  }
  // A plain value that is not an array counts as one value, so it too falls short of the two
  // fields.
  EXPECT_THROW(table->Locate("Bank;Account", "X", {}), EMemTableError);
  try {
    table->Locate("", "X", {});
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "There must be at least one field");
  }
  // Surplus values are no error: the 7 is dropped and Y/1 finds its record.
  EXPECT_TRUE(
      table->Locate("Bank;Account", VarArrayOf({Variant("Y"), Variant(1), Variant(7)}), {}));
}

// A key value of each kind is written into the key in the field's stored form and compared
// with the stored values of that kind.
TEST(LumKeyValues, ValuesOfEveryKindFindTheirRecords) {
  TlumMemTable table;
  table.FieldDefs().Add("ID", ftInteger);
  table.FieldDefs().Add("S", ftString, 5);
  table.FieldDefs().Add("W", ftWideString, 6);
  table.FieldDefs().Add("I", ftSmallint);
  table.FieldDefs().Add("L", ftLargeint);
  table.FieldDefs().Add("B", ftBoolean);
  table.FieldDefs().Add("F", ftFloat);
  table.FieldDefs().Add("D", ftDate);
  table.FieldDefs().Add("Tm", ftTime);
  table.FieldDefs().Add("T", ftDateTime);
  table.Open();
  // The two records differ in every field, and for L by just one at two to the power of 60. Dates
  // and times are day numbers with the time as a fraction, so 0.25 is six in the morning and
  // 45000.5 is noon of day 45000.
  table.AppendRecord({Variant(1), Variant("abc"), Variant("wide"), Variant(-7),
                      Variant(int64_t{1} << 60), Variant(false), Variant(2.5),
                      Variant::FromDateTime(45000), Variant::FromDateTime(0.25),
                      Variant::FromDateTime(45000.5)});
  table.AppendRecord({Variant(2), Variant("abd"), Variant("widest"), Variant(7),
                      Variant((int64_t{1} << 60) + 1), Variant(true), Variant(3.5),
                      Variant::FromDateTime(45001), Variant::FromDateTime(0.75),
                      Variant::FromDateTime(45000.75)});
  struct Case {
    const char* field;
    Variant value;
    int id;  // 0: not found
  };
  // A hit must give the id of the right record, not merely some record. A date handed over as text
  // is accepted as a key and simply not found when no record has that day.
  const Case cases[] = {
      {"S", Variant("abd"), 2},
      {"S", Variant("ab"), 0},
      {"W", Variant("wide"), 1},
      {"W", Variant("widest but longer"), 2},  // cut to six characters
      {"I", Variant(7), 2},
      {"L", Variant((int64_t{1} << 60) + 1), 2},
      {"B", Variant(true), 2},
      {"F", Variant(2.5), 1},
      {"D", Variant::FromDateTime(45001.9), 2},  // the time of day is no part of a date
      {"D", Variant("01/01/1900"), 0},
      {"Tm", Variant::FromDateTime(0.75), 2},
      {"T", Variant::FromDateTime(45000.5), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    table.First();
    EXPECT_EQ(table.Locate(c.field, c.value, {}), c.id != 0);
    if (c.id != 0) {
      EXPECT_EQ(table.FieldByName("ID")->AsInteger(), c.id);
    }
  }
  // "wid" begins both wide strings, so only success is checked and not which record was reached.
  EXPECT_TRUE(table.Locate("W", Variant("wid"), {loPartialKey}));
  table.SetFilter("W = 'widest'");
  table.SetFiltered(true);
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{2}));
  // The asterisk stands for any ending, so both "wide" and "widest" pass, where the plain text
  // before matched only the whole value. The new text takes effect while filtering stays switched
  // on.
  table.SetFilter("W = 'wid*'");
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{1, 2}));
}

TEST(LumRange, EachFieldIsBoundedOnItsOwn) {
  TlumMemTable table;
  table.FieldDefs().Add("Code", ftString, 5);
  table.FieldDefs().Add("Number", ftInteger);
  table.Open();
  for (auto [code, number] : std::vector<std::pair<const char*, int>>{
           {"A", 1}, {"A", 5}, {"B", 3}, {"B", 7}, {"C", 9}, {"C", 10}, {"D", 5}}) {
    table.AppendRecord({Variant(code), Variant(number)});
  }
  // Added apart from the loop because its pairs hold a plain int, which cannot express a null
  // Number.
  table.AppendRecord({Variant("B"), Null()});
  table.AddIndex("I", "Code;Number", {});
  table.SetIndexName("I");
  // Reads what the current range shows, in index order, as code and number joined, with "-" for a
  // null number. It moves the cursor to the end.
  auto rows = [&] {
    std::vector<std::string> out;
    for (table.First(); !table.Eof(); table.Next()) {
      TField* number = table.FieldByName("Number");
      out.push_back(table.FieldByName("Code")->AsString() +
                    (number->IsNull() ? std::string("-") : number->AsString()));
    }
    return out;
  };
  // Code must lie in A to C and Number in 5 to 9, each checked separately. A1 and B3 fall below 5,
  // C10 lies above 9, D5 has a code outside the bounds, and the B row without a number is left out
  // as well.
  table.SetRange({Variant("A"), Variant(5)}, {Variant("C"), Variant(9)});
  EXPECT_EQ(rows(), (std::vector<std::string>{"A5", "B7", "C9"})) << "B3 lies between the keys";
  EXPECT_EQ(table.RecordCount(), 3);
  // A null bound is passed over while null keys are ignored, and shuts out values otherwise.
  table.SetRange({Variant("B")}, {Variant("B")});
  EXPECT_EQ(rows(), (std::vector<std::string>{"B-", "B3", "B7"}));
  table.SetRangeIgnoreNullKeyValues(false);
  table.SetRange({Variant("B")}, {Variant("B")});
  EXPECT_EQ(rows(), (std::vector<std::string>{"B-"}));
  table.CancelRange();
  // Cancelling the range brings back all rows: the seven from the loop and the one with the null
  // Number.
  EXPECT_EQ(table.RecordCount(), 8);
}

TEST(LumMasterDetail, DetailShowsTheMastersRecordsAndNewOnesTakeTheMasterKey) {
  TlumMemTable master;
  master.FieldDefs().Add("Bank", ftString, 10);
  master.Open();
  master.AppendRecord({Variant("X")});
  master.AppendRecord({Variant("Y")});
  // Appending left the master on Y, and the first expectation needs it on X.
  master.First();
  TDataSource source(nullptr);
  source.SetDataSet(&master);

  // Declared after the source and the master, so the detail is destroyed before the objects it is
  // linked to.
  auto detail = Accounts();
  detail->SetMasterFields("Bank");
  detail->SetMasterSource(&source);
  // The link narrows the detail to Bank X and leaves the order to the index Key: a null Account
  // first, then 1, then 2.
  EXPECT_EQ(Column(*detail, "Amount"), (std::vector<std::string>{"2", "4", "1"}));
  // Moving the master is enough: the detail is not touched, yet its next reading shows the rows of
  // Y.
  master.Next();
  EXPECT_EQ(Column(*detail, "Amount"), (std::vector<std::string>{"3"}));
  detail->Append();
  EXPECT_EQ(detail->FieldByName("Bank")->AsString(), "Y");
  detail->FieldByName("Account")->SetAsInteger(2);
  detail->FieldByName("Amount")->SetAsInteger(5);
  detail->Post();
  // The new row has Account 2 and follows the Y row with Account 1.
  EXPECT_EQ(Column(*detail, "Amount"), (std::vector<std::string>{"3", "5"}));
  try {
    // A detail that is its own master would take its visible rows from its own current row, so the
    // link is refused.
    TDataSource self(nullptr);
    self.SetDataSet(detail.get());
    detail->SetMasterSource(&self);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Selfreferencing master/detail relations not allowed.");
  }
  detail->SetMasterSource(nullptr);
  // Without a master all rows show again: the four from Accounts and the one posted under Y.
  EXPECT_EQ(detail->RecordCount(), 5);
}

TEST(LumMasterDetail, ADetailOpenedUnderItsMasterFollowsTheMasterKey) {
  TlumMemTable master;
  master.FieldDefs().Add("Code", ftString, 10);
  master.Open();
  master.AppendRecord({Variant("X")});
  master.First();
  TDataSource source(nullptr);
  source.SetDataSet(&master);

  TlumMemTable detail;
  detail.FieldDefs().Add("Bank", ftString, 10);
  detail.FieldDefs().Add("Branch", ftString, 10);
  detail.FieldDefs().Add("Amount", ftInteger);
  detail.IndexDefs().Add("ByBank", "Bank", {});
  detail.IndexDefs().Add("ByBranch", "Branch", {});
  // Index, master fields and source are all set while the detail is still closed, so the link has
  // to come into force on opening.
  detail.SetIndexName("ByBank");
  detail.SetMasterFields("Code");
  detail.SetMasterSource(&source);
  detail.Open();
  detail.AppendRecord({Variant("X"), Variant("Y"), Variant(1)});
  // Bank and Branch are swapped against the row above, so each choice of linked field shows a
  // different set of rows for the master key X.
  detail.AppendRecord({Variant("Y"), Variant("X"), Variant(2)});
  detail.Append();
  EXPECT_EQ(detail.FieldByName("Bank")->AsString(), "X");
  detail.FieldByName("Amount")->SetAsInteger(3);
  detail.Post();
  // Both rows have Bank X, equal keys in ByBank, so the check leaves their order open.
  EXPECT_THAT(Column(detail, "Amount"), testing::UnorderedElementsAre("1", "3"));
  // Without detail fields the key goes to the fields of the index in use.
  detail.SetIndexName("ByBranch");
  EXPECT_EQ(Column(detail, "Amount"), (std::vector<std::string>{"2"}));
  detail.SetDetailFields("Bank");
  // Now Bank is linked while ByBranch still sets the order: row 3 was posted without a Branch, and
  // its null sorts before the Y of row 1.
  EXPECT_EQ(Column(detail, "Amount"), (std::vector<std::string>{"3", "1"}));
  // A closed master names no key: the detail shows every record, and keeps a new one.
  master.Close();
  detail.AppendRecord({Variant("Z"), Variant("Z"), Variant(4)});
  // All four rows in Branch order: null, X, Y, Z. The new row kept its own Bank Z, since there was
  // no master key to replace it.
  EXPECT_EQ(Column(detail, "Amount"), (std::vector<std::string>{"3", "2", "1", "4"}));
}

TEST(LumMasterDetail, DetailFieldsNameTheLinkedFields) {
  TlumMemTable master;
  master.FieldDefs().Add("Code", ftString, 10);
  master.Open();
  // The record just appended is the current one, so the master needs no First here.
  master.AppendRecord({Variant("Y")});
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  auto detail = Accounts();
  detail->SetIndexName("");
  // The master field is called Code and the detail field Bank: the two lists are paired by
  // position, not by name, and need no index on Bank.
  detail->SetDetailFields("Bank");
  detail->SetMasterFields("Code");
  detail->SetMasterSource(&source);
  EXPECT_EQ(Column(*detail, "Amount"), (std::vector<std::string>{"3"}));
}

}  // namespace
