/*
 * Tests the sort list on its two stores, one holding the records in memory and one in a
 * memory-mapped temporary file, and then the mapped file class by itself. Lists get their fields
 * first and records after that; an insert makes the new record current, and the source reference
 * and field values are written to that record. After a sort the tests walk the records by number,
 * counted from 1, and compare their source references with an order worked out by hand or by
 * std::stable_sort. Pseudo-random data comes from fixed seeds, so a failing run can be repeated.
 */
#include "sqlquery/sort_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "sqlquery/mem_map_file.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/tests/query_test.h"

namespace sqlquery {
namespace {

// Every test runs on both stores.
class SortListTest : public QueryFileTest, public ::testing::WithParamInterface<bool> {
 protected:
  // A parameter of true selects the file store. MapSize is that store's file size in bytes and
  // limits how many records can be inserted; the memory store takes no such limit, so the value is
  // dropped there.
  std::unique_ptr<TxqSortList> MakeList(bool UsingBookmarks = false, int32_t MapSize = 100000) {
    if (GetParam()) return std::make_unique<TFileSortList>(UsingBookmarks, MapSize);
    return std::make_unique<TMemSortList>(UsingBookmarks);
  }

  // Appends a record whose source reference is `source` and whose fields take `values` as texts.
  static void Add(TxqSortList& List, int32_t Source, const std::vector<std::string>& Values) {
    // The insert makes the new record current, so the reference and the field values that follow
    // land in it. It has to come first.
    List.Insert();
    List.SetSourceRecno(Source);
    // Values are matched to fields by index, so there must not be more of them than fields. Fields
    // left over keep the zero bytes of a new record.
    for (size_t i = 0; i < Values.size(); ++i) {
      List.Fields().Items(static_cast<int32_t>(i))->SetAsString(Values[i]);
    }
  }

  // The source references in list order.
  static std::vector<int32_t> Sources(TxqSortList& List) {
    // Reading moves the current record: afterwards the last record is current, or the one from
    // before if the list is empty.
    std::vector<int32_t> sources;
    for (int32_t n = 1; n <= List.Count(); ++n) {
      List.SetRecNo(n);
      sources.push_back(List.GetSourceRecno());
    }
    return sources;
  }
};

// Offsets add up from the 4-byte source reference at the front: the text of 10 takes 11 bytes with
// its closing zero, so the float starts at 4 + 11 = 15, the integer at 15 + 8 = 23, the boolean at
// 23 + 4 = 27, and the record ends at 27 + 2 = 29.
TEST_P(SortListTest, FieldsLieAtFixedOffsets) {
  auto list = MakeList();
  list->AddField(evString, 10, false);
  list->AddField(evFloat, 0, false);
  list->AddField(evInteger, 0, true);
  list->AddField(evBoolean, 0, false);
  EXPECT_EQ(list->RecordSize(), 29);
  const uint32_t offsets[] = {4, 15, 23, 27};
  const int32_t sizes[] = {11, 8, 4, 2};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list->Fields().Items(i)->BufferOffset(), offsets[i]);
    EXPECT_EQ(list->Fields().Items(i)->DataSize(), sizes[i]);
  }
  EXPECT_TRUE(list->Fields().Items(2)->Desc());

  // A new record is all zero bytes: empty, 0, false.
  list->Insert();
  const uint8_t* record = list->GetRecordBuffer();
  EXPECT_EQ(std::vector<uint8_t>(record, record + 29), std::vector<uint8_t>(29, 0));
  EXPECT_EQ(list->Fields().Items(0)->GetAsString(), "");
  EXPECT_EQ(list->Fields().Items(3)->GetAsString(), "F");

  list->Fields().Items(0)->SetAsString("abcdefghijklmn");
  list->Fields().Items(1)->SetAsFloat(2.5);
  list->Fields().Items(2)->SetAsInteger(-2);
  list->Fields().Items(3)->SetAsBoolean(true);
  list->SetSourceRecno(0x01020304);
  record = list->GetRecordBuffer();
  // Numbers are expected in little-endian order, lowest byte first, so 0x01020304 starts with 04.
  // The double 2.5 is 0x4004000000000000, which puts its only nonzero bytes, 04 and 40, last.
  const std::vector<uint8_t> expected = {0x04, 0x03, 0x02, 0x01,  // source reference
                                         'a',  'b',  'c',  'd',  'e', 'f', 'g',  'h',
                                         'i',  'j',  0,  // text cut to 10
                                         0,    0,    0,    0,    0,   0,   0x04, 0x40,  // 2.5
                                         0xFE, 0xFF, 0xFF, 0xFF,                        // -2
                                         1,    0};                                      // true
  EXPECT_EQ(std::vector<uint8_t>(record, record + 29), expected);
  EXPECT_EQ(list->Fields().Items(0)->GetAsString(), "abcdefghij");
  EXPECT_EQ(list->Fields().Items(1)->GetAsString(), "2.5");
  EXPECT_EQ(list->Fields().Items(2)->GetAsString(), "-2");
  EXPECT_EQ(list->Fields().Items(3)->GetAsString(), "T");
  // Accessors of other types read nothing and write nothing.
  EXPECT_EQ(list->Fields().Items(0)->GetAsFloat(), 0);
  list->Fields().Items(2)->SetAsFloat(9);
  EXPECT_EQ(list->Fields().Items(2)->GetAsInteger(), -2);
}

// An empty text counts as 0 for a number. A boolean accepts a leading part of its word in either
// case, such as "tr" or "f", but nothing that runs past the word, such as "TRUEX".
TEST_P(SortListTest, TextsConvertIntoTypedKeys) {
  auto list = MakeList();
  list->AddField(evFloat, 0, false);
  list->AddField(evInteger, 0, false);
  list->AddField(evBoolean, 0, false);
  list->Insert();
  // The fields belong to the list and work on its current record. These references serve the whole
  // test because only one record is ever inserted.
  TSrtField& number = *list->Fields().Items(0);
  TSrtField& integer = *list->Fields().Items(1);
  TSrtField& boolean = *list->Fields().Items(2);
  number.SetAsString("1.25");
  EXPECT_EQ(number.GetAsFloat(), 1.25);
  number.SetAsString("");
  EXPECT_EQ(number.GetAsFloat(), 0);
  integer.SetAsString("42");
  boolean.SetAsString("tr");
  EXPECT_TRUE(boolean.GetAsBoolean());
  boolean.SetAsString("f");
  EXPECT_FALSE(boolean.GetAsBoolean());
  // Leaves true behind for the last check. With false in the field, a failed conversion that reset
  // it to zero would go unnoticed.
  boolean.SetAsString("TRUE");

  // The lambdas only run in the loop below, against the values set above. Each message must end
  // with the rejected text exactly as it was given.
  const std::pair<std::function<void()>, std::string> failures[] = {
      {[&] { number.SetAsString("abc"); }, "Invalid floating point value abc"},
      {[&] { integer.SetAsString("12x"); }, "Invalid integer value 12x"},
      {[&] { boolean.SetAsString("x"); }, "Invalid boolean value x"},
      {[&] { boolean.SetAsString("TRUEX"); }, "Invalid boolean value TRUEX"},
  };
  for (const auto& [f, message] : failures) {
    try {
      f();
      // Reached only if nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << message;
    } catch (const EDataSetQueryError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
  // A failed conversion leaves the value as it was.
  EXPECT_EQ(integer.GetAsInteger(), 42);
  EXPECT_TRUE(boolean.GetAsBoolean());
}

// "Oslo" puts source 2 first. The two "Rome" records tie on the first key, and the second key
// decides: "a" of source 3 goes before "b" of source 1.
TEST_P(SortListTest, SortOrdersByEachKeyInTurn) {
  auto list = MakeList();
  list->AddField(evString, 10, false);
  list->AddField(evString, 10, false);
  Add(*list, 1, {"Rome", "b"});
  Add(*list, 2, {"Oslo", "z"});
  Add(*list, 3, {"Rome", "a"});
  list->Sort();
  EXPECT_EQ(Sources(*list), (std::vector<int32_t>{2, 3, 1}));
}

// Records whose earlier keys only join up to the same text belong to different groups.
TEST_P(SortListTest, GroupsCompareEarlierKeysByValue) {
  // Both "a" + "bc" and "ab" + "c" join to "abc". By value "a" is below "ab", so sources 1 and 3
  // come before source 2, and the third key orders those two as 2, 3. Comparing joined text would
  // make one group of all three and give 2, 3, 1 instead.
  auto list = MakeList();
  list->AddField(evString, 5, false);
  list->AddField(evString, 5, false);
  list->AddField(evInteger, 0, false);
  Add(*list, 1, {"a", "bc", "3"});
  Add(*list, 2, {"ab", "c", "1"});
  Add(*list, 3, {"a", "bc", "2"});
  list->Sort();
  EXPECT_EQ(Sources(*list), (std::vector<int32_t>{3, 1, 2}));
}

TEST_P(SortListTest, KeysCompareInTheirTypes) {
  struct Case {
    ExprValueType type;
    bool desc;
    std::vector<std::string> values;  // source n holds values[n - 1]
    std::vector<int32_t> order;
  };
  // Texts compare by unsigned byte values: the empty text, then "B" (66), "a" (97) and "ab";
  // likewise 0xE9 (233) comes after "z" (122), which signed characters would reverse. The integers
  // -5, 9, 10 show that numbers are not compared as text, where "10" would come before "9".
  const Case cases[] = {
      {evString, false, {"a", "B", "", "ab"}, {3, 2, 1, 4}},
      {evString, false, {"\xE9", "z"}, {2, 1}},
      {evInteger, true, {"2", "3", "1"}, {2, 1, 3}},
      {evInteger, false, {"10", "-5", "9"}, {2, 3, 1}},
      {evFloat, false, {"2.5", "-1", "2.25"}, {2, 3, 1}},
      {evBoolean, false, {"T", "F", "T"}, {2, 1, 3}},
  };
  for (const Case& c : cases) {
    // A fresh list for each case, so that no field or record of the case before remains.
    auto list = MakeList();
    list->AddField(c.type, 5, c.desc);
    for (size_t i = 0; i < c.values.size(); ++i) Add(*list, int32_t(i + 1), {c.values[i]});
    list->Sort();
    std::vector<int32_t> order = Sources(*list);
    if (c.type == evBoolean) std::sort(order.begin() + 1, order.end());  // ties keep no order
    EXPECT_EQ(order, c.order) << c.values[0];
  }
}

// Both stores give one order: records with equal keys keep the order they were inserted in.
TEST_P(SortListTest, TiesKeepTheirOrder) {
  auto list = MakeList();
  list->AddField(evString, 3, false);
  list->AddField(evInteger, 0, true);
  // The second key is descending, so in group A the records with 2 (sources 3 and 7) come before
  // those with 1 (sources 1 and 5). Within each pair the source inserted first stays first. Group
  // B then gives 2 and 6, and C gives 4.
  const std::vector<std::vector<std::string>> keys = {
      {"A", "1"}, {"B", "1"}, {"A", "2"}, {"C", "1"}, {"A", "1"}, {"B", "1"}, {"A", "2"}};
  for (size_t i = 0; i < keys.size(); ++i) Add(*list, int32_t(i + 1), keys[i]);
  list->Sort();
  EXPECT_EQ(Sources(*list), (std::vector<int32_t>{3, 7, 1, 5, 2, 6, 4}));
}

// Ties keep the order the records stand in when the sort starts, also after exchanges and after
// an earlier sort; records inserted after a sort join them at the end. SourceRecnos reads that
// order in one go.
TEST_P(SortListTest, TiesKeepTheOrderBeforeEachSort) {
  auto list = MakeList(false, 200000);
  list->AddField(evInteger, 0, false);
  // The key follows from the source reference alone, so the expected order can be computed from
  // references without reading fields. Seven key values over 300 records make runs of 42 or 43
  // ties.
  const auto key_of = [](int32_t Source) { return Source % 7; };
  for (int32_t i = 1; i <= 300; ++i) Add(*list, i, {std::to_string(key_of(i))});
  // A linear congruential generator; the unsigned arithmetic wraps modulo 2^32 by definition. Its
  // low bits repeat after short periods, so the values are taken from the upper half by the shift.
  uint32_t seed = 99;
  for (int swaps = 0; swaps < 200; ++swaps) {
    seed = seed * 1103515245 + 12345;
    // Adding 1 turns 0..299 into record numbers 1..300. Nothing keeps the two numbers apart, so
    // exchanging a record with itself has to be accepted as well.
    const auto a = static_cast<int32_t>((seed >> 16) % 300) + 1;
    seed = seed * 1103515245 + 12345;
    list->Exchange(a, static_cast<int32_t>((seed >> 16) % 300) + 1);
  }
  for (int round = 0; round < 2; ++round) {
    // The order has to be read before the sort, since it decides how ties must come out.
    // std::stable_sort on this copy then gives the reference result.
    std::vector<int32_t> expected = Sources(*list);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int32_t A, int32_t B) { return key_of(A) < key_of(B); });
    list->Sort();
    EXPECT_EQ(Sources(*list), expected) << "round " << round;
    EXPECT_EQ(list->SourceRecnos(), expected) << "round " << round;
    // The second round starts with 300 sorted records followed by these 40, so within each key the
    // older records must stay ahead of the new ones.
    for (int32_t i = 301; i <= 340; ++i) Add(*list, i, {std::to_string(key_of(i))});
  }
}

// Covers the sizes at which there is nothing to compare: no fields and no records, a field without
// records, and a single record.
TEST_P(SortListTest, SortingNothingChangesNothing) {
  auto list = MakeList();
  list->Sort();  // no fields, no records
  list->AddField(evInteger, 0, false);
  list->Sort();
  Add(*list, 7, {"5"});
  list->Sort();
  EXPECT_EQ(Sources(*list), (std::vector<int32_t>{7}));
}

TEST_P(SortListTest, LargeListsSortCompletely) {
  auto list = MakeList(false, 2000000);
  list->AddField(evInteger, 0, false);
  list->AddField(evInteger, 0, true);
  uint32_t seed = 12345;
  for (int32_t i = 1; i <= 3000; ++i) {
    seed = seed * 1103515245 + 12345;
    // The first key has only 50 possible values for 3000 records, which forces long runs of
    // equals. The second key is the record's own number, so no two records agree in both.
    Add(*list, i, {std::to_string((seed >> 16) % 50), std::to_string(i)});
  }
  list->Sort();
  for (int32_t n = 2; n <= list->Count(); ++n) {
    // Fields read the current record only, so the values of the earlier neighbour are copied out
    // before moving on to record n.
    list->SetRecNo(n - 1);
    const int32_t previous_key = list->Fields().Items(0)->GetAsInteger();
    const int32_t previous_second = list->Fields().Items(1)->GetAsInteger();
    list->SetRecNo(n);
    const int32_t key = list->Fields().Items(0)->GetAsInteger();
    ASSERT_LE(previous_key, key) << n;
    if (previous_key == key) {
      // The comparison is strict because second keys are distinct and descending. A record that
      // the sort had written twice would show up here as two equal neighbours.
      ASSERT_GT(previous_second, list->Fields().Items(1)->GetAsInteger()) << n;
    }
  }
}

// Find returns whether the key occurs and sets the position either way: to the first record of a
// run of equals, or to the place where the key would belong. Key 4 belongs before the 5 at
// position 4, and key 9 belongs after the last record, at Count() + 1 = 5.
TEST_P(SortListTest, FindAndFilterSearchTheFirstKey) {
  auto list = MakeList();
  list->AddField(evInteger, 0, false);
  // The keys are added in ascending order already, which the search relies on, as this test never
  // calls Sort.
  for (const char* key : {"1", "3", "3", "5"}) Add(*list, 0, {key});
  int32_t position = 0;
  EXPECT_TRUE(list->Find(Variant(3), position));
  EXPECT_EQ(position, 2);
  EXPECT_FALSE(list->Find(Variant(4), position));
  EXPECT_EQ(position, 4);
  EXPECT_FALSE(list->Find(Variant(9), position));
  EXPECT_EQ(position, 5);
  EXPECT_TRUE(list->Find(Variant("5"), position));  // compared as variants
  EXPECT_FALSE(list->Find(Null(), position));       // Null stands for 0
  EXPECT_EQ(position, 1);

  // Filter sets the key, FilterFirst goes to the first match, and FilterNext steps on until
  // FilterEof reports the end of the run.
  list->Filter(Variant(3));
  std::vector<int32_t> seen;
  for (list->FilterFirst(); !list->FilterEof(); list->FilterNext())
    seen.push_back(list->GetRecNo());
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 3}));
  // Running into the end leaves the last match current instead of moving on to record 4.
  EXPECT_EQ(list->GetRecNo(), 3);

  // A key without a match makes an empty range, which is at its beginning and at its end at once,
  // so a loop testing FilterEof has no passes.
  list->Filter(Variant(4));
  list->FilterFirst();
  EXPECT_TRUE(list->FilterBof());
  EXPECT_TRUE(list->FilterEof());
}

TEST_P(SortListTest, FindOnADescendingTextKey) {
  auto list = MakeList();
  list->AddField(evString, 5, true);
  // Added in descending order, as the field demands. The empty text is below "a" and so belongs
  // behind it, at position 5, where an ascending key would put it first.
  for (const char* key : {"c", "b", "b", "a"}) Add(*list, 0, {key});
  int32_t position = 0;
  EXPECT_TRUE(list->Find(Variant("b"), position));
  EXPECT_EQ(position, 2);
  EXPECT_FALSE(list->Find(Null(), position));  // Null stands for the empty text
  EXPECT_EQ(position, 5);
}

// IsEqual takes two record numbers and compares the keys alone: the records here all have
// different source references and still count as equal.
TEST_P(SortListTest, EqualKeysAreByteIdentical) {
  auto list = MakeList();
  list->AddField(evString, 8, false);
  list->AddField(evFloat, 0, false);
  Add(*list, 1, {"abc", "1.5"});
  Add(*list, 2, {"abcdef", "1.5"});
  Add(*list, 3, {"abc", "1.5"});
  list->SetRecNo(2);
  // If "def" of the old text stayed behind the new closing zero, the field would read "abc" but a
  // comparison of bytes would find a difference.
  list->Fields().Items(0)->SetAsString("abc");  // the longer text leaves no trace
  EXPECT_TRUE(list->IsEqual(1, 2));
  EXPECT_TRUE(list->IsEqual(1, 3));
  list->SetRecNo(3);
  list->Fields().Items(1)->SetAsFloat(1.25);
  EXPECT_FALSE(list->IsEqual(1, 3));
  // Zero and negative zero are one key.
  Add(*list, 4, {"abc", "0"});
  Add(*list, 5, {"abc", "0"});
  // The record just added, number 5, is still current. As a double, -0.0 differs from 0 in its
  // sign bit, so the two would not match if stored as given.
  list->Fields().Items(1)->SetAsFloat(-0.0);
  EXPECT_TRUE(list->IsEqual(4, 5));
}

// Without records there is no current one: the number is -1, the buffer is null, and a field reads
// as empty text instead of failing.
TEST_P(SortListTest, RecordNumbersAreChecked) {
  auto list = MakeList();
  list->AddField(evInteger, 0, false);
  EXPECT_EQ(list->GetRecNo(), -1);
  EXPECT_EQ(list->GetRecordBuffer(), nullptr);
  EXPECT_EQ(list->Fields().Items(0)->GetAsString(), "");
  Add(*list, 1, {"1"});
  // With one record only the number 1 is valid; these are the values just below and just above it,
  // and a negative one.
  for (int32_t n : {0, 2, -1}) {
    try {
      list->SetRecNo(n);
      ADD_FAILURE() << n;
    } catch (const EDataSetQueryError& e) {
      EXPECT_EQ(e.Message(), "Recno out of range");
    }
  }
  EXPECT_THROW(list->Exchange(1, 2), EDataSetQueryError);
  // Clear removes the fields along with the records, which leaves a record size of just the 4-byte
  // source reference. Fields must be added again before the list can hold keys.
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Fields().Count(), 0);
  EXPECT_EQ(list->RecordSize(), 4);
  EXPECT_EQ(list->GetRecNo(), -1);
}

TEST_P(SortListTest, BookmarksLiveUnderHandles) {
  auto list = MakeList(true);
  EXPECT_TRUE(list->UsingBookmarks());
  list->AddField(evInteger, 0, false);
  list->Insert();
  // In this mode the source reference holds the handle returned by AddBookmark, not a record
  // number. The bookmark's bytes, whatever their length, stay outside the fixed-size record.
  list->SetSourceRecno(list->AddBookmark(TBookmark{{1, 2, 3, 4, 5, 6}}));
  list->Insert();
  // A second bookmark of another length makes sure that the lookup goes by handle and does not
  // just return the latest one.
  list->SetSourceRecno(list->AddBookmark(TBookmark{{9}}));
  list->SetRecNo(1);
  const THeldBookmark bookmark = list->FindBookmark(list->GetSourceRecno());
  ASSERT_FALSE(bookmark.Empty());
  EXPECT_EQ(bookmark.Copy().Bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  list->Clear();
  EXPECT_TRUE(list->FindBookmark(1).Empty());
}

// Bool() supplies false and then true, and the lambda turns them into the suffixes Memory and File
// in the test names.
INSTANTIATE_TEST_SUITE_P(Stores, SortListTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

// The memory store orders by its leading keys packed into one word and then by the rest; its
// order must be that of one stable sort comparing every key in its type, whatever the layout:
// texts longer than the word cut off in it, keys the word cannot hold, descending keys, -0
// against 0, and many equal records.
TEST(MemSortListTest, SortsAsOneStableComparisonOfAllKeys) {
  struct Key {
    ExprValueType type;
    int32_t size;
    bool desc;
  };
  const std::vector<std::vector<Key>> layouts = {
      {{evString, 20, false}},
      {{evString, 20, true}, {evInteger, 0, false}},
      {{evInteger, 0, false}, {evInteger, 0, true}},
      {{evString, 3, true}, {evFloat, 0, false}, {evBoolean, 0, false}},
      {{evFloat, 0, true}, {evString, 5, false}},
      {{evBoolean, 0, false}, {evString, 12, false}},
      {{evString, 7, false}, {evString, 4, false}},
  };
  // Several texts share their first eight letters or more, and two differ only in the tenth, so a
  // comparison that looks at leading bytes alone cannot order them.
  const std::vector<std::string> texts = {
      "", "a", "ab", "abcdefg", "abcdefgh", "abcdefghij", "abcdefghik", "\xE9", "b", "abcdefgh z"};
  const std::vector<std::string> numbers = {"0", "-0", "3", "-7", "2.5", "-2.5", "100000", "-1"};
  uint32_t seed = 777;
  // Returns a number from 0 to Range - 1; Range must not be 0. The seed is shared by all layouts,
  // so each one gets different data.
  const auto next = [&seed](size_t Range) {
    seed = seed * 1103515245 + 12345;
    return static_cast<size_t>((seed >> 16) % Range);
  };
  for (size_t l = 0; l < layouts.size(); ++l) {
    const std::vector<Key>& keys = layouts[l];
    TMemSortList list(false);
    for (const Key& key : keys) list.AddField(key.type, key.size, key.desc);
    const int32_t count = 400;
    for (int32_t n = 1; n <= count; ++n) {
      list.Insert();
      list.SetSourceRecno(n);
      for (size_t k = 0; k < keys.size(); ++k) {
        TSrtField& field = *list.Fields().Items(static_cast<int32_t>(k));
        switch (keys[k].type) {
          case evString:
            // Cutting to the field size also creates more ties: at size 3, "abcdefg" and
            // "abcdefghij" both become "abc".
            field.SetAsString(texts[next(texts.size())].substr(0, size_t(keys[k].size)));
            break;
          case evBoolean:
            field.SetAsBoolean(next(2) == 1);
            break;
          case evInteger:
            // Two characters are enough for std::stoi to read a small whole number: "100000" gives
            // 10 and "-2.5" gives -2. Scaling and taking off 0 to 2 then yields close neighbours,
            // such as -2000, -2001 and -2002.
            field.SetAsInteger(std::stoi(numbers[next(numbers.size())].substr(0, 2)) * 1000 -
                               static_cast<int32_t>(next(3)));
            break;
          default: {
            // Written as bytes, so that -0 stays -0.
            const double number = std::stod(numbers[next(numbers.size())]);
            uint8_t bytes[8];
            std::memcpy(bytes, &number, sizeof bytes);
            field.WriteBuffer(bytes);
            break;
          }
        }
      }
    }
    // The values as the fields read them, per record, then the stable order they give.
    struct Values {
      std::vector<std::string> texts;
      std::vector<double> numbers;
    };
    // Indexed by record number, which starts at 1, so slot 0 stays unused.
    std::vector<Values> values(static_cast<size_t>(count) + 1);
    for (int32_t n = 1; n <= count; ++n) {
      list.SetRecNo(n);
      for (size_t k = 0; k < keys.size(); ++k) {
        TSrtField& field = *list.Fields().Items(static_cast<int32_t>(k));
        // Both vectors get an entry for every key, with a filler in the one that does not apply,
        // so that index k means the same key in each. A double holds any 32-bit integer exactly,
        // so nothing is lost by widening.
        values[size_t(n)].texts.push_back(keys[k].type == evString ? field.GetAsString() : "");
        values[size_t(n)].numbers.push_back(keys[k].type == evFloat     ? field.GetAsFloat()
                                            : keys[k].type == evInteger ? field.GetAsInteger()
                                                                        : field.GetAsBoolean());
      }
    }
    std::vector<int32_t> expected(static_cast<size_t>(count));
    for (int32_t n = 1; n <= count; ++n) expected[size_t(n - 1)] = n;
    // The first key that differs decides, and a descending key turns its result around. Since -0
    // and 0 are neither below nor above each other, they count as equal and pass the decision to
    // the next key.
    std::stable_sort(expected.begin(), expected.end(), [&](int32_t A, int32_t B) {
      for (size_t k = 0; k < keys.size(); ++k) {
        const Values& x = values[size_t(A)];
        const Values& y = values[size_t(B)];
        int c = 0;
        if (keys[k].type == evString) {
          // std::string compares characters as unsigned values, which puts 0xE9 after the letters.
          c = x.texts[k].compare(y.texts[k]);
        } else {
          c = x.numbers[k] < y.numbers[k] ? -1 : (y.numbers[k] < x.numbers[k] ? 1 : 0);
        }
        if (c != 0) return keys[k].desc ? c > 0 : c < 0;
      }
      // Records equal in all keys must not be reported as less: that would break the ordering
      // std::stable_sort requires, and returning false is what keeps them in insertion order.
      return false;
    });
    list.Sort();
    std::vector<int32_t> sorted;
    for (int32_t n = 1; n <= count; ++n) {
      list.SetRecNo(n);
      sorted.push_back(list.GetSourceRecno());
    }
    EXPECT_EQ(sorted, expected) << "layout " << l;
  }
}

class FileSortListTest : public QueryFileTest {};

// The memory store searches its records in place; the file store reads each probe through its
// record buffer. Both must find the same positions, list the same records and leave the same
// record current, for every key type, ascending and descending, over runs of equal keys.
TEST_F(FileSortListTest, SearchesAgreeWithTheMemoryStore) {
  struct Layout {
    ExprValueType type;
    int32_t size;
    bool desc;
  };
  for (const Layout& layout :
       {Layout{evInteger, 0, false}, Layout{evInteger, 0, true}, Layout{evFloat, 0, false},
        Layout{evString, 6, false}, Layout{evString, 6, true}}) {
    TMemSortList memory(false);
    TFileSortList file(false, 200000);
    for (TxqSortList* list :
         {static_cast<TxqSortList*>(&memory), static_cast<TxqSortList*>(&file)}) {
      list->AddField(layout.type, layout.size, layout.desc);
      // The seed starts again for each list, so both stores receive the same 600 records. With 150
      // possible values, many of them occur several times.
      uint32_t seed = 777;
      for (int32_t i = 1; i <= 600; ++i) {
        seed = seed * 1103515245 + 12345;
        list->Insert();
        list->SetSourceRecno(i);
        list->Fields().Items(0)->SetAsString(std::to_string((seed >> 16) % 150));
      }
      list->Sort();
    }
    std::vector<Variant> keys = {Null()};
    // Stored values run from 0 to 149, so the numeric keys -1, 150 and 151 ask for places before
    // the first record and behind the last.
    for (int32_t k = -1; k <= 151; ++k) {
      keys.push_back(layout.type == evString ? Variant(std::to_string(k)) : Variant(k));
    }
    // A text key against a number field goes through the variant comparison in both stores.
    keys.push_back(Variant(layout.type == evString ? "abc" : "77"));
    for (const Variant& key : keys) {
      const std::string what = std::to_string(layout.type) + (layout.desc ? " desc " : " ") +
                               (key.IsNull() ? "null" : key.AsString());
      int32_t at_memory = 0;
      int32_t at_file = 0;
      ASSERT_EQ(memory.Find(key, at_memory), file.Find(key, at_file)) << what;
      EXPECT_EQ(at_memory, at_file) << what;
      // Find may affect which record is current, so that is compared too, not only the result and
      // the position.
      EXPECT_EQ(memory.GetRecNo(), file.GetRecNo()) << what;
      std::vector<int32_t> listed[2];
      int side = 0;
      for (TxqSortList* list :
           {static_cast<TxqSortList*>(&memory), static_cast<TxqSortList*>(&file)}) {
        list->Filter(key);
        for (list->FilterFirst(); !list->FilterEof(); list->FilterNext()) {
          listed[side].push_back(list->GetSourceRecno());
        }
        ++side;
      }
      EXPECT_EQ(listed[0], listed[1]) << what;
      EXPECT_EQ(memory.GetRecNo(), file.GetRecNo()) << what;
    }
  }
}

TEST_F(FileSortListTest, ATemporaryFileHoldsTheRecordsUntilTheListGoes) {
  std::string name;
  {
    // The inner scope ends the list's life before the last check, while the name, copied to the
    // outer string, remains available for it.
    TFileSortList list(false, 100);
    name = list.FileName();
    EXPECT_EQ(std::filesystem::path(name).parent_path(), temp_.path());
    EXPECT_EQ(std::filesystem::path(name).filename().string().substr(0, 3), "~xq");
    EXPECT_EQ(std::filesystem::file_size(name), 100u);
    list.AddField(evString, 10, false);
    list.AddField(evFloat, 0, false);
    list.AddField(evInteger, 0, false);
    list.AddField(evBoolean, 0, false);
    for (int i = 0; i < 3; ++i) list.Insert();  // 3 x 29 bytes fit in 100
    try {
      list.Insert();
      FAIL();
    } catch (const EDataSetQueryError& e) {
      EXPECT_EQ(e.Message(), "Position beyond EOF");
    }
    // The fourth record would have needed 4 x 29 = 116 bytes. The refused insert must not be
    // counted.
    EXPECT_EQ(list.Count(), 3);
    // Space is not reused after Clear.
    list.Clear();
    // The new record takes 4 + 21 = 25 bytes. It would fit into an empty file, but the 87 bytes
    // used before Clear still count, and 87 + 25 = 112 is over 100.
    list.AddField(evString, 20, false);
    EXPECT_THROW(list.Insert(), EDataSetQueryError);
  }
  EXPECT_FALSE(std::filesystem::exists(name));
}

class MemMapFileTest : public QueryFileTest {};

TEST_F(MemMapFileTest, ReadsAndWritesWithinTheMapping) {
  const std::string name = temp_.file("data.bin");
  {
    TMemMapFile file(name, true, 64, kMemMapCreate);
    EXPECT_EQ(file.Size(), 64);
    // FileSize stays 0 for the newly created file, although the mapping is already 64 bytes long.
    EXPECT_EQ(file.FileSize(), 0);
    file.Seek(10);
    file.Write("hello", 5);
    EXPECT_EQ(file.Position(), 15);
    // VirtualSize is the furthest end of what was written, here 10 + 5 = 15. The later write at
    // position 2 ends before that and leaves it alone.
    EXPECT_EQ(file.VirtualSize(), 15);
    file.Seek(2);
    file.Write("x", 1);
    EXPECT_EQ(file.VirtualSize(), 15);
    file.Seek(59);
    try {
      char buffer[10];
      file.Read(buffer, 10);  // 5 bytes before the end
      FAIL();
    } catch (const EDataSetQueryError& e) {
      EXPECT_EQ(e.Message(), "Position beyond EOF");
    }
    EXPECT_THROW(file.Write("0123456789", 10), EDataSetQueryError);
    // Seek takes a position outside the mapping without complaint; the range is checked when the
    // next read or write uses it.
    file.Seek(-1);
    EXPECT_THROW(file.Write("a", 1), EDataSetQueryError);
  }
  // Mapped again read-only at the file's own size.
  TMemMapFile file(name, false, 0, kMemMapReadOnly);
  // The file kept the full mapped length of 64, not just the 15 bytes reached by writes.
  EXPECT_EQ(file.Size(), 64);
  // Six zeroed bytes for five that are read, so the text has the closing zero that EXPECT_STREQ
  // needs.
  char text[6] = {};
  file.Seek(10);
  file.Read(text, 5);
  EXPECT_STREQ(text, "hello");
  EXPECT_THROW(file.Write("a", 1), EDataSetQueryError);
}

// The file grows with its disk space taken, not as a hole that a write through the mapping would
// have to fill when the disk may be full.
TEST_F(MemMapFileTest, AGrownFileHasItsSpaceReserved) {
  const std::string name = temp_.file("reserved.bin");
  TMemMapFile file(name, true, 100000, kMemMapCreate);
  struct stat info {};
  ASSERT_EQ(::stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 100000);
  // st_blocks counts units of 512 bytes that are really allocated. A file with a hole would show
  // the same st_size but fewer blocks. Space is given out in whole blocks, so the total may exceed
  // the size.
  EXPECT_GE(info.st_blocks * 512, 100000);
}

TEST_F(MemMapFileTest, OpeningAndMappingFailuresAreReported) {
  // The first two cases fail at opening, for a file and a directory that do not exist. In the
  // other two the file can be created, but a mapping of zero or negative length cannot.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { TMemMapFile(temp_.file("missing"), true, 0, kMemMapReadOnly); },
       "Failed to open or create file"},
      {[&] { TMemMapFile(temp_.file("nodir/x"), true, 10, kMemMapCreate); },
       "Failed to open or create file"},
      {[&] { TMemMapFile(temp_.file("empty"), true, 0, kMemMapCreate); },
       "Failed to create file mapping"},
      {[&] { TMemMapFile(temp_.file("negative"), true, -5, kMemMapCreate); },
       "Failed to create file mapping"},
  };
  for (const auto& [f, message] : cases) {
    try {
      f();
      ADD_FAILURE() << message;
    } catch (const EDataSetQueryError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
  // A read-only file cannot grow to a larger mapping.
  { TMemMapFile(temp_.file("small"), true, 8, kMemMapCreate); }
  EXPECT_THROW(TMemMapFile(temp_.file("small"), true, 16, kMemMapReadOnly), EDataSetQueryError);
}

}  // namespace
}  // namespace sqlquery
