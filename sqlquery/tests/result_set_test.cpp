#include "sqlquery/result_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/data/fields.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/sort_list.h"
#include "sqlquery/tests/query_test.h"
#include "sqlquery/xq_lexer.h"

namespace sqlquery {
namespace {

// The message of the EDataSetQueryError that `f` raises, or "" when it raises none.
std::string QueryMessage(const std::function<void()>& F) {
  try {
    F();
  } catch (const EDataSetQueryError& e) {
    return e.Message();
  }
  return "";
}

// Every test runs on both stores.
class ResultSetTest : public QueryFileTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<TResultSet> MakeSet(int32_t MapSize = 100000) {
    if (GetParam()) return std::make_unique<TFileResultSet>(MapSize);
    return std::make_unique<TMemResultSet>();
  }

  static TxqField* Add(TResultSet& Set, const std::string& Name, ExprValueType Type,
                       int32_t Size = 0, int16_t Cast = 0) {
    return Set.AddField(Name, Name + "_expr", false, 0, Cast, false, nullptr, Size, Type);
  }

  // A set with the columns text of size 5, Float, Integer and Boolean.
  std::unique_ptr<TResultSet> MakeFourColumns() {
    auto set = MakeSet();
    Add(*set, "t", evString, 5);
    Add(*set, "f", evFloat);
    Add(*set, "i", evInteger);
    Add(*set, "b", evBoolean);
    return set;
  }

  // The text of column 0 in every row.
  static std::vector<std::string> Texts(TResultSet& Set) {
    std::vector<std::string> texts;
    for (int32_t n = 1; n <= Set.GetRecordCount(); ++n) {
      Set.SetRecNo(n);
      texts.push_back(Set.Fields().Items(0)->GetAsString());
    }
    return texts;
  }
};

TEST_P(ResultSetTest, ColumnsLieAtFixedOffsets) {
  auto set = MakeFourColumns();
  EXPECT_EQ(set->RecordSize(), 32);
  const uint32_t offsets[] = {4, 12, 22, 28};
  const uint16_t sizes[] = {5, 8, 4, 2};
  for (int32_t i = 0; i < 4; ++i) {
    TxqField* column = set->Fields().Items(i);
    EXPECT_EQ(column->BufferOffset(), offsets[i]);
    EXPECT_EQ(column->DataSize(), sizes[i]);
    EXPECT_EQ(column->ColNumber(), i + 1);
    EXPECT_EQ(column->SourceSize(), sizes[i]);
  }
}

TEST_P(ResultSetTest, RowsHoldNullFlagsAndLittleEndianValues) {
  auto set = MakeFourColumns();
  set->Insert();
  TxqFields& c = set->Fields();
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(c.Items(i)->IsNull());
    EXPECT_TRUE(c.Items(i)->GetAsVariant().IsNull());
    EXPECT_EQ(c.Items(i)->GetAsString(), "");
  }
  EXPECT_EQ(c.Items(1)->GetAsFloat(), 0);
  EXPECT_EQ(c.Items(2)->GetAsInteger(), 0);
  EXPECT_FALSE(c.Items(3)->GetAsBoolean());

  c.Items(0)->SetAsString("abcdefg");
  c.Items(1)->SetAsFloat(-2);
  c.Items(2)->SetAsInteger(258);
  c.Items(3)->SetAsBoolean(true);
  EXPECT_EQ(c.Items(0)->GetAsString(), "abcd");  // cut to DataSize - 1

  // The value bytes in the row.
  uint8_t value[8];
  ASSERT_TRUE(c.Items(1)->ReadBuffer(value));
  EXPECT_EQ(std::vector<uint8_t>(value, value + 8),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0xC0}));
  ASSERT_TRUE(c.Items(2)->ReadBuffer(value));
  EXPECT_EQ(std::vector<uint8_t>(value, value + 4), (std::vector<uint8_t>{2, 1, 0, 0}));
  ASSERT_TRUE(c.Items(0)->ReadBuffer(value));
  EXPECT_EQ(std::vector<uint8_t>(value, value + 5), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 0}));

  // A negative zero is stored as zero, so equal values are equal bytes.
  c.Items(1)->SetAsFloat(-0.0);
  ASSERT_TRUE(c.Items(1)->ReadBuffer(value));
  EXPECT_EQ(std::vector<uint8_t>(value, value + 8), std::vector<uint8_t>(8, 0));

  c.Items(2)->Clear();
  EXPECT_TRUE(c.Items(2)->IsNull());
  EXPECT_FALSE(c.Items(2)->ReadBuffer(value));
  c.Items(0)->SetAsVariant(Null());
  EXPECT_TRUE(c.Items(0)->IsNull());
  c.Items(0)->SetAsVariant(Variant(12));
  EXPECT_EQ(c.Items(0)->GetAsVariant().AsString(), "12");
}

TEST_P(ResultSetTest, TypedColumnsConvert) {
  auto set = MakeFourColumns();
  set->Insert();
  TxqField& text = *set->Fields().Items(0);
  TxqField& number = *set->Fields().Items(1);
  TxqField& integer = *set->Fields().Items(2);
  TxqField& boolean = *set->Fields().Items(3);

  number.SetAsFloat(2.5);
  EXPECT_EQ(number.GetAsInteger(), 2);
  number.SetAsFloat(3.5);
  EXPECT_EQ(number.GetAsInteger(), 4);
  number.SetAsString("1.25");
  EXPECT_EQ(number.GetAsString(), "1.25");
  number.SetAsString("");
  EXPECT_TRUE(number.IsNull());
  integer.SetAsFloat(2.5);
  EXPECT_EQ(integer.GetAsInteger(), 2);
  integer.SetAsString("-7");
  EXPECT_EQ(integer.GetAsFloat(), -7);
  EXPECT_EQ(integer.GetAsVariant().AsInteger(), -7);

  boolean.SetAsString("tr");
  EXPECT_TRUE(boolean.GetAsBoolean());
  EXPECT_EQ(boolean.GetAsString(), "T");
  EXPECT_EQ(QueryMessage([&] { boolean.SetAsString("yes"); }), "Invalid boolean value yes");
  EXPECT_TRUE(boolean.GetAsBoolean());  // unchanged
  EXPECT_EQ(QueryMessage([&] { number.SetAsString("x1"); }), "Invalid floating point value x1");
  EXPECT_EQ(QueryMessage([&] { integer.SetAsString("1.5"); }), "Invalid integer value 1.5");
  EXPECT_EQ(integer.GetAsInteger(), -7);

  text.SetAsString("yes");
  EXPECT_TRUE(text.GetAsBoolean());
  text.SetAsBoolean(false);
  EXPECT_EQ(text.GetAsString(), "F");
  EXPECT_FALSE(text.GetAsBoolean());
  text.SetAsFloat(1.5);
  EXPECT_EQ(text.GetAsFloat(), 1.5);
  text.SetAsInteger(42);
  EXPECT_EQ(text.GetAsInteger(), 42);
  text.SetAsString("abc");
  EXPECT_THROW(text.GetAsInteger(), EConvertError);

  const std::pair<std::function<void()>, std::string> refused[] = {
      {[&] { number.GetAsBoolean(); }, "Cannot read field as boolean"},
      {[&] { number.SetAsBoolean(true); }, "Cannot assign field as boolean"},
      {[&] { integer.GetAsBoolean(); }, "Cannot read field as boolean"},
      {[&] { integer.SetAsBoolean(true); }, "Cannot assign field as boolean"},
      {[&] { boolean.GetAsFloat(); }, "Cannot read field as float"},
      {[&] { boolean.SetAsFloat(1); }, "Cannot assign field as float"},
      {[&] { boolean.GetAsInteger(); }, "Cannot read field as integer"},
      {[&] { boolean.SetAsInteger(1); }, "Cannot assign field as integer"},
  };
  for (const auto& [f, message] : refused) EXPECT_EQ(QueryMessage(f), message);
}

TEST_P(ResultSetTest, CastTypesDecideTheColumnType) {
  auto set = MakeSet();
  const struct {
    ExprValueType given;
    int16_t cast;
    ExprValueType type;
  } cases[] = {
      {evFloat, tkCHAR, evString},        {evString, tkINTEGER, evInteger},
      {evString, tkBOOLEAN, evBoolean},   {evInteger, tkDATE, evFloat},
      {evInteger, tkTIME, evFloat},       {evInteger, tkDATETIME, evFloat},
      {evString, tkFLOAT, evFloat},       {evString, tkMONEY, evFloat},
      {evInteger, tkSMALLINT, evInteger}, {evBoolean, 0, evBoolean},
  };
  int32_t size = 4;
  for (const auto& c : cases) {
    TxqField* column = Add(*set, "c", c.given, 20, c.cast);
    EXPECT_EQ(column->DataType(), c.type) << c.cast;
    EXPECT_EQ(column->CastType(), c.cast);
    EXPECT_EQ(column->BufferOffset(), static_cast<uint32_t>(size));
    size = set->RecordSize();
  }
  set->Insert();
  TxqField* integer = set->Fields().Items(1);
  integer->SetAsString("123");  // a text column cast to INTEGER holds an integer
  EXPECT_EQ(integer->GetAsInteger(), 123);
}

TEST_P(ResultSetTest, ColumnsAreFoundByTitleOrExpression) {
  auto set = MakeFourColumns();
  EXPECT_EQ(set->FindField("T"), set->Fields().Items(0));
  EXPECT_EQ(set->FindField("I_EXPR"), set->Fields().Items(2));
  EXPECT_EQ(set->FindField("x"), nullptr);
  EXPECT_EQ(set->FieldByName("b"), set->Fields().Items(3));
  EXPECT_EQ(QueryMessage([&] { set->FieldByName("Amount"); }), "Field Amount was not found");
  EXPECT_EQ(QueryMessage([&] { Add(*set, "z", evString, 0); }), "Invalid size 0 of text column z");
  set->Insert();
  EXPECT_EQ(QueryMessage([&] { Add(*set, "late", evInteger); }),
            "Columns cannot be added to a result set that holds rows");
}

TEST_P(ResultSetTest, RowsAreNumberedAndDeleted) {
  auto set = MakeFourColumns();
  EXPECT_EQ(set->GetRecNo(), -1);
  set->SetRecNo(-1);  // the current row: nothing happens, even out of range
  EXPECT_EQ(QueryMessage([&] { set->SetRecNo(0); }), "Recno out of range");
  for (const char* text : {"a", "b", "c"}) {
    set->Insert();
    set->Fields().Items(0)->SetAsString(text);
  }
  EXPECT_EQ(set->GetRecNo(), 3);
  EXPECT_EQ(QueryMessage([&] { set->SetRecNo(4); }), "Recno out of range");
  set->Delete();
  EXPECT_EQ(set->GetRecNo(), 2);
  EXPECT_EQ(Texts(*set), (std::vector<std::string>{"a", "b"}));
  set->SetRecNo(1);
  set->Delete();
  EXPECT_EQ(set->GetRecNo(), 1);
  EXPECT_EQ(Texts(*set), (std::vector<std::string>{"b"}));
  set->ClearRecords();
  EXPECT_EQ(set->GetRecordCount(), 0);
  set->Delete();  // no current row: nothing
  set->Clear();
  EXPECT_EQ(set->Fields().Count(), 0);
  EXPECT_EQ(set->RecordSize(), 4);
}

// A set whose every row was deleted may take more columns; the rows added then have the new,
// wider layout, and each keeps its own values.
TEST_P(ResultSetTest, ColumnsAddedAfterEveryRowWasDeletedWidenTheNewRows) {
  auto set = MakeSet(2000000);
  Add(*set, "i", evInteger);
  for (int32_t n = 1; n <= 100; ++n) {
    set->Insert();
    set->Fields().Items(0)->SetAsInteger(n);
  }
  while (set->GetRecordCount() > 0) {
    set->SetRecNo(1);
    set->Delete();
  }
  Add(*set, "t", evString, 200);
  constexpr int32_t kRows = 600;
  for (int32_t n = 1; n <= kRows; ++n) {
    set->Insert();
    ASSERT_TRUE(set->Fields().Items(1)->IsNull()) << n;
    set->Fields().Items(0)->SetAsInteger(n);
    set->Fields().Items(1)->SetAsString(std::string(150, static_cast<char>('a' + n % 26)));
  }
  ASSERT_EQ(set->GetRecordCount(), kRows);
  for (int32_t n = 1; n <= kRows; ++n) {
    set->SetRecNo(n);
    ASSERT_EQ(set->Fields().Items(0)->GetAsInteger(), n);
    ASSERT_EQ(set->Fields().Items(1)->GetAsString(),
              std::string(150, static_cast<char>('a' + n % 26)));
  }
}

// Rows of every width keep their own bytes however many rows the set takes, and a memory set
// cleared and laid out again in another width starts afresh: new rows are null in every column.
// (Clearing a file set closes its file, so that store takes a new set.)
TEST_P(ResultSetTest, ManyRowsOfEveryWidthKeepTheirValues) {
  for (const int32_t width : {1, 7, 300, 40000, 65535}) {
    std::unique_ptr<TResultSet> set;
    for (const int32_t first : {width, 5}) {
      if (set && !GetParam()) {
        set->Clear();
      } else {
        set = MakeSet(12000000);
      }
      Add(*set, "t", evString, first);
      Add(*set, "i", evInteger);
      const int32_t rows = first > 1000 ? 5 : 3000;
      for (int32_t n = 1; n <= rows; ++n) {
        set->Insert();
        EXPECT_TRUE(set->Fields().Items(0)->IsNull());
        ASSERT_TRUE(set->Fields().Items(1)->IsNull()) << width << " " << n;
        set->Fields().Items(1)->SetAsInteger(n * 7);
        if (first > 1) set->Fields().Items(0)->SetAsString(std::to_string(n % 10));
      }
      for (int32_t n = rows; n >= 1; --n) {
        set->SetRecNo(n);
        ASSERT_EQ(set->Fields().Items(1)->GetAsInteger(), n * 7) << width << " " << n;
        if (first > 1) {
          ASSERT_EQ(set->Fields().Items(0)->GetAsString(), std::to_string(n % 10));
        }
      }
    }
  }
}

// Rows appended after a deletion or a reordering come after the rows that stand, new and null,
// over more rows than one block of the memory store holds.
TEST_P(ResultSetTest, RowsAddedAfterDeletionsAndReorderingsComeLast) {
  auto set = MakeSet(1000000);
  Add(*set, "i", evInteger);
  std::vector<int32_t> expected;
  const auto append = [&](int32_t From, int32_t To) {
    for (int32_t n = From; n <= To; ++n) {
      set->Insert();
      ASSERT_TRUE(set->Fields().Items(0)->IsNull()) << n;
      ASSERT_EQ(set->GetSourceBookmark(), 0) << n;
      set->Fields().Items(0)->SetAsInteger(n);
      expected.push_back(n);
    }
  };
  const auto values = [&] {
    std::vector<int32_t> seen;
    for (int32_t n = 1; n <= set->GetRecordCount(); ++n) {
      set->SetRecNo(n);
      seen.push_back(set->Fields().Items(0)->GetAsInteger());
    }
    return seen;
  };
  append(1, 9000);
  set->SetRecNo(4500);
  set->Delete();
  expected.erase(expected.begin() + 4499);
  append(9001, 9100);
  ASSERT_EQ(values(), expected);

  TMemSortList reversed(false);
  for (int32_t n = set->GetRecordCount(); n >= 1; --n) {
    reversed.Insert();
    reversed.SetSourceRecno(n);
  }
  set->SortWithList(reversed);
  std::reverse(expected.begin(), expected.end());
  append(9101, 9200);
  EXPECT_EQ(values(), expected);
}

TEST_P(ResultSetTest, MarkedRowsAreFoldedAway) {
  auto set = MakeFourColumns();
  for (const char* text : {"a", "b", "c", "d"}) {
    set->Insert();
    set->Fields().Items(0)->SetAsString(text);
  }
  for (int32_t n : {2, 4}) {
    set->SetRecNo(n);
    set->SetSourceBookmark(kRowToDelete);
  }
  for (int32_t n = set->GetRecordCount(); n >= 1; --n) {
    set->SetRecNo(n);
    if (set->GetSourceBookmark() == kRowToDelete) set->Delete();
  }
  EXPECT_EQ(Texts(*set), (std::vector<std::string>{"a", "c"}));
}

TEST_P(ResultSetTest, RowsFollowTheOrderOfASortList) {
  auto set = MakeFourColumns();
  for (const char* text : {"c", "a", "b"}) {
    set->Insert();
    set->Fields().Items(0)->SetAsString(text);
  }
  TMemSortList sorted(false);
  sorted.AddField(evString, 5, false);
  for (int32_t n = 1; n <= 3; ++n) {
    set->SetRecNo(n);
    sorted.Insert();
    sorted.SetSourceRecno(n);
    sorted.Fields().Items(0)->SetAsString(set->Fields().Items(0)->GetAsString());
  }
  sorted.Sort();
  set->SortWithList(sorted);
  EXPECT_EQ(Texts(*set), (std::vector<std::string>{"a", "b", "c"}));

  TMemSortList twice(false);
  for (int32_t source : {1, 1, 2}) {
    twice.Insert();
    twice.SetSourceRecno(source);
  }
  EXPECT_EQ(QueryMessage([&] { set->SortWithList(twice); }),
            "Sort list does not match the result set");
  EXPECT_EQ(Texts(*set), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_P(ResultSetTest, RowsOwnTheirBookmarks) {
  auto set = MakeFourColumns();
  set->Insert();
  const int32_t first = set->AddBookmark(TBookmark{{1, 2, 3}});
  set->SetSourceBookmark(first);
  EXPECT_EQ(set->GetSourceBookmark(), first);
  ASSERT_FALSE(set->FindBookmark(first).Empty());
  const int32_t second = set->AddBookmark(TBookmark{{4}});
  set->SetSourceBookmark(second);  // the row lets go of the first one
  EXPECT_TRUE(set->FindBookmark(first).Empty());
  set->FreeSourceBookmark();
  EXPECT_EQ(set->GetSourceBookmark(), 0);
  EXPECT_TRUE(set->FindBookmark(second).Empty());

  set->SetSourceBookmark(set->AddBookmark(TBookmark{{5}}));
  set->Insert();
  const int32_t third = set->AddBookmark(TBookmark{{6}});
  set->SetSourceBookmark(third);
  set->Delete();
  EXPECT_TRUE(set->FindBookmark(third).Empty());
  set->ClearRecords();
  EXPECT_TRUE(set->FindBookmark(third - 1).Empty());
}

// Result sets on one reserve, as one query's results are, of narrow and wide rows, with values
// written or left null: a set dropped gives its blocks to the reserve and the next takes them,
// and its rows still start null, its bookmarks hold their own bytes and its values read back;
// the reserve keeps no more than its limit.
TEST_P(ResultSetTest, SetsOnOneReserveStartFromNullRows) {
  auto reserve = std::make_shared<TBlockReserve>();
  constexpr int32_t kRows = 3000;
  const auto fill = [&](TResultSet& Set, int32_t Seed, bool Values) {
    for (int32_t n = 1; n <= kRows; ++n) {
      Set.Insert();
      for (int32_t c = 0; c < Set.Fields().Count(); ++c) {
        ASSERT_TRUE(Set.Fields().Items(c)->IsNull()) << Seed << " " << n << " " << c;
      }
      const auto byte = static_cast<uint8_t>(n * Seed);
      Set.SetSourceBookmark(Set.AddBookmark(TBookmark{{byte, byte, byte, byte}}));
      if (Values) {
        Set.Fields().Items(0)->SetAsString(std::to_string(n % 1000));
        Set.Fields().Items(1)->SetAsInteger(n * Seed);
      }
    }
    for (int32_t n = 1; n <= kRows; ++n) {
      Set.SetRecNo(n);
      const auto byte = static_cast<uint8_t>(n * Seed);
      ASSERT_EQ(Set.FindBookmark(Set.GetSourceBookmark()).Copy().Bytes,
                (std::vector<uint8_t>{byte, byte, byte, byte}))
          << Seed << " " << n;
      if (Values) {
        ASSERT_EQ(Set.Fields().Items(1)->GetAsInteger(), n * Seed);
      }
    }
  };
  struct Round {
    int32_t textSize;
    int32_t seed;
    bool values;
  };
  const Round rounds[] = {{20, 3, true}, {20, 5, false}, {200, 7, true}, {20, 11, true}};
  for (const Round& round : rounds) {
    {
      auto set = MakeSet(2000000);
      set->SetReserve(reserve);
      Add(*set, "t", evString, round.textSize);
      Add(*set, "i", evInteger);
      fill(*set, round.seed, round.values);
    }
    EXPECT_GT(reserve->KeptBytes(), 0u) << round.seed;
  }
  EXPECT_LE(reserve->KeptBytes(), TBlockReserve::kKeptBytes);
}

// One query's results share a reserve whatever their widths: a set takes the blocks of rows and
// of bookmarks that a set of another width (and bookmarks of another size) left there, and
// starts from null rows in them.
TEST(MemResultSetTest, ASetTakesTheBlocksASetOfAnotherWidthLeft) {
  constexpr int32_t kRows = 5000;
  const auto fill = [](TResultSet& Set, int32_t Width, size_t Mark) {
    TxqField* text = Set.AddField("t", "t", false, 0, 0, false, nullptr, Width, evString);
    TxqField* number = Set.AddField("i", "i", false, 0, 0, false, nullptr, 0, evInteger);
    for (int32_t n = 1; n <= kRows; ++n) {
      Set.Insert();
      ASSERT_TRUE(text->IsNull() && number->IsNull()) << Width << " " << n;
      Set.SetSourceBookmark(Set.AddBookmark(TBookmark{std::vector<uint8_t>(Mark, 9)}));
      text->SetAsString(std::string(static_cast<size_t>(Width) - 1, 'x'));
      number->SetAsInteger(n);
    }
  };
  const int32_t widths[][2] = {{5, 7}, {40, 300}, {1000, 9}};
  for (const auto& [first, second] : widths) {
    auto reserve = std::make_shared<TBlockReserve>();
    {
      TMemResultSet set;
      set.SetReserve(reserve);
      fill(set, first, 8);
    }
    const size_t left = reserve->KeptBytes();
    ASSERT_GT(left, 0u) << first;
    TMemResultSet set;
    set.SetReserve(reserve);
    fill(set, second, 4);
    EXPECT_LT(reserve->KeptBytes(), left) << first << " then " << second;
    set.SetRecNo(kRows);
    EXPECT_EQ(set.Fields().Items(1)->GetAsInteger(), kRows);
    EXPECT_EQ(set.FindBookmark(set.GetSourceBookmark()).Size, 4u);
  }
}

// The last row dropped gives its place to the next row, which starts null like any new row; its
// bookmark goes with it. A row that is not the last one inserted is deleted as Delete does.
TEST(MemResultSetTest, DroppingTheLastRowGivesItsPlaceToTheNext) {
  TMemResultSet set;
  TxqField* text = set.AddField("t", "t", false, 0, 0, false, nullptr, 5, evString);
  TxqField* number = set.AddField("i", "i", false, 0, 0, false, nullptr, 0, evInteger);
  for (int32_t i = 1; i <= 3; ++i) {
    set.Insert();
    text->SetAsString("r" + std::to_string(i));
    number->SetAsInteger(i);
  }
  const int32_t held = set.AddBookmark(TBookmark{{7, 7}});
  set.SetSourceBookmark(held);
  set.DropLastRow();
  EXPECT_EQ(set.GetRecordCount(), 2);
  EXPECT_EQ(set.GetRecNo(), 2);
  EXPECT_TRUE(set.FindBookmark(held).Empty());
  set.Insert();
  EXPECT_EQ(set.GetRecNo(), 3);
  EXPECT_TRUE(text->IsNull());
  EXPECT_TRUE(number->IsNull());
  EXPECT_EQ(set.GetSourceBookmark(), 0);
  text->SetAsString("r4");
  // Not the last row: deleted, the others keep their values and order.
  set.SetRecNo(1);
  set.DropLastRow();
  std::vector<std::string> texts;
  for (int32_t n = 1; n <= set.GetRecordCount(); ++n) {
    set.SetRecNo(n);
    texts.push_back(text->GetAsString());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"r2", "r4"}));
  // The last row of a set reordered is dropped too, and the next row still comes last.
  set.SetRecNo(2);
  set.DropLastRow();
  set.Insert();
  text->SetAsString("r5");
  set.SetRecNo(1);
  EXPECT_EQ(text->GetAsString(), "r2");
  set.SetRecNo(2);
  EXPECT_EQ(text->GetAsString(), "r5");
  set.DropLastRow();
  set.SetRecNo(1);
  set.DropLastRow();
  EXPECT_EQ(set.GetRecordCount(), 0);
  set.DropLastRow();  // no current row: nothing
  set.Insert();
  EXPECT_TRUE(text->IsNull());
  EXPECT_EQ(set.GetRecordCount(), 1);
}

// Rows in memory ordered where they lie take the order a sort list filled with the same
// columns' values gives: a null value counts as the type's empty value, whatever bytes it left
// in the row; texts end at their first zero; equal keys keep the rows' order, also after the rows
// were reordered once.
TEST(MemResultSetTest, OrdersByKeysAsASortListOfTheColumns) {
  TMemResultSet set;
  const auto add = [&](const std::string& Name, ExprValueType Type, int32_t Size = 0) {
    return set.AddField(Name, Name, false, 0, 0, false, nullptr, Size, Type);
  };
  TxqField* columns[] = {add("t", evString, 9), add("f", evFloat), add("i", evInteger),
                         add("b", evBoolean)};
  const std::vector<std::string> texts = {"", "a", "ab", "abcdefgh", "abcdefghi", "b", "\xE9"};
  uint32_t seed = 4711;
  const auto next = [&seed](uint32_t Range) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) % Range;
  };
  const int32_t count = 500;
  for (int32_t row = 1; row <= count; ++row) {
    set.Insert();
    columns[0]->SetAsString(texts[next(uint32_t(texts.size()))]);
    columns[1]->SetAsFloat(static_cast<double>(next(7)) - 3.5);
    columns[2]->SetAsInteger(static_cast<int32_t>(next(9)) - 4);
    columns[3]->SetAsBoolean(next(2) == 1);
    // A value made null after it was stored keeps its bytes behind the null flag.
    for (TxqField* column : columns) {
      if (next(6) == 0) column->SetNull();
    }
  }
  struct Layout {
    std::vector<int32_t> columns;
    std::vector<bool> desc;
  };
  const Layout layouts[] = {{{0}, {false}},
                            {{2, 1}, {true, false}},
                            {{3, 0, 2}, {false, true, false}},
                            {{1}, {true}},
                            {{0, 3}, {true, true}}};
  for (size_t l = 0; l < std::size(layouts); ++l) {
    const Layout& layout = layouts[l];
    // The order a sort list gives, filled as the analyser fills it.
    TMemSortList list(false);
    for (size_t k = 0; k < layout.columns.size(); ++k) {
      const TxqField& column = *columns[layout.columns[k]];
      list.AddField(column.DataType(), column.DataType() == evString ? column.DataSize() - 1 : 0,
                    layout.desc[k]);
    }
    for (int32_t row = 1; row <= count; ++row) {
      set.SetRecNo(row);
      list.Insert();
      list.SetSourceRecno(row);
      for (size_t k = 0; k < layout.columns.size(); ++k) {
        std::vector<uint8_t> value(columns[layout.columns[k]]->DataSize(), 0);
        if (columns[layout.columns[k]]->ReadBuffer(value.data())) {
          list.Fields().Items(static_cast<int32_t>(k))->WriteBuffer(value.data());
        }
      }
    }
    list.Sort();
    const std::vector<int32_t> expected = list.SourceRecnos();
    // The rows' values in their present order, to follow them through the reordering.
    std::vector<std::string> before;
    for (int32_t row = 1; row <= count; ++row) {
      set.SetRecNo(row);
      before.push_back(std::string(reinterpret_cast<const char*>(set.CurrentRowBytes()),
                                   static_cast<size_t>(set.RecordSize())));
    }
    std::vector<TRecordKey> keys;
    for (size_t k = 0; k < layout.columns.size(); ++k) {
      keys.push_back(TResultSet::KeyOf(*columns[layout.columns[k]], layout.desc[k]));
    }
    std::vector<uint32_t> former;
    set.SortByKeys(keys, &former);
    std::vector<int32_t> got;
    for (const uint32_t rank : former) got.push_back(static_cast<int32_t>(rank + 1));
    EXPECT_EQ(got, expected) << "layout " << l;
    for (int32_t row = 1; row <= count; ++row) {
      set.SetRecNo(row);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(set.CurrentRowBytes()),
                            static_cast<size_t>(set.RecordSize())),
                before[static_cast<size_t>(got[static_cast<size_t>(row - 1)] - 1)])
          << "layout " << l << " row " << row;
    }
  }
}

TEST(BlockReserveTest, HandsBackKeptBlocksOfTheSizeAskedUpToItsLimit) {
  TBlockReserve reserve;
  constexpr size_t kBlock = TBlockReserve::kKeptBytes / 4;
  std::vector<const uint8_t*> given;
  for (int i = 0; i < 5; ++i) {
    std::unique_ptr<uint8_t[]> block = reserve.Take(kBlock);
    given.push_back(block.get());
    reserve.Give(std::move(block), kBlock);
  }
  // Each Take found the block given just before.
  EXPECT_EQ(std::count(given.begin(), given.end(), given.front()), 5);
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(std::make_unique<uint8_t[]>(kBlock));
  for (auto& block : blocks) reserve.Give(std::move(block), kBlock);
  // The fifth block was over the limit and freed.
  EXPECT_EQ(reserve.KeptBytes(), TBlockReserve::kKeptBytes);
  reserve.Give(std::make_unique<uint8_t[]>(16), 16);
  EXPECT_EQ(reserve.KeptBytes(), TBlockReserve::kKeptBytes);

  struct Ask {
    size_t bytes;
    size_t keptAfter;
  };
  const Ask asks[] = {{16, 4 * kBlock}, {kBlock, 3 * kBlock}, {kBlock + 1, 3 * kBlock}};
  for (const Ask& ask : asks) {
    std::unique_ptr<uint8_t[]> block = reserve.Take(ask.bytes);
    ASSERT_NE(block, nullptr);
    block[ask.bytes - 1] = 1;
    EXPECT_EQ(reserve.KeptBytes(), ask.keptAfter) << ask.bytes;
  }
}

TEST_P(ResultSetTest, SourceSizeComesFromTheSourceField) {
  auto set = MakeSet();
  TStringField text(nullptr);
  text.SetSize(30);
  TIntegerField integer(nullptr);
  TxqField* from_text = set->AddField("a", "a", true, 0, 0, false, &text, 30, evString);
  TxqField* from_integer = set->AddField("b", "b", false, 0, 0, true, &integer, 0, evInteger);
  EXPECT_EQ(from_text->SourceSize(), 30);
  EXPECT_EQ(from_integer->SourceSize(), 4);
  EXPECT_TRUE(from_text->UseDisplayLabel());
  EXPECT_TRUE(from_integer->FromOtherTable());
  EXPECT_EQ(from_text->SourceField(), &text);
}

INSTANTIATE_TEST_SUITE_P(Stores, ResultSetTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

class FileResultSetTest : public QueryFileTest {};

TEST_F(FileResultSetTest, AFullMappingRefusesTheRowAndClearDeletesTheFile) {
  TFileResultSet set(70);
  const std::string name = set.FileName();
  EXPECT_TRUE(std::filesystem::exists(name));
  set.AddField("t", "t", false, 0, 0, false, nullptr, 5, evString);
  set.AddField("f", "f", false, 0, 0, false, nullptr, 0, evFloat);
  set.AddField("i", "i", false, 0, 0, false, nullptr, 0, evInteger);
  set.AddField("b", "b", false, 0, 0, false, nullptr, 0, evBoolean);
  set.Insert();
  set.Insert();  // 2 x 32 bytes fit in 70
  EXPECT_EQ(QueryMessage([&] { set.Insert(); }), "Position beyond EOF");
  EXPECT_EQ(set.GetRecordCount(), 2);
  set.Clear();
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_EQ(QueryMessage([&] { set.Insert(); }), "The result file is closed");
}

// The row as it lies in the file: bookmark, then flag and value per column.
TEST_F(FileResultSetTest, RowBytesFollowTheLayout) {
  TFileResultSet set(1000);
  set.AddField("t", "t", false, 0, 0, false, nullptr, 5, evString);
  set.AddField("f", "f", false, 0, 0, false, nullptr, 0, evFloat);
  set.AddField("i", "i", false, 0, 0, false, nullptr, 0, evInteger);
  set.AddField("b", "b", false, 0, 0, false, nullptr, 0, evBoolean);
  set.Insert();
  set.Fields().Items(0)->SetAsString("ab");
  set.Fields().Items(1)->SetAsFloat(2.5);
  set.Fields().Items(3)->SetAsBoolean(true);
  set.SetSourceBookmark(kRowToDelete);
  std::ifstream file(set.FileName(), std::ios::binary);
  std::vector<uint8_t> row(32);
  file.read(reinterpret_cast<char*>(row.data()), 32);
  const std::vector<uint8_t> expected = {
      0xFE, 0xFF, 0xFF, 0xFF,                          // bookmark -2
      0xFF, 0xFF, 'a',  'b',  0, 0, 0, 0,              // text of 5, padded to 6
      0xFF, 0xFF, 0,    0,    0, 0, 0, 0, 0x04, 0x40,  // 2.5
      0,    0,    0,    0,    0, 0,                    // integer: null
      0xFF, 0xFF, 1,    0};                            // true
  EXPECT_EQ(row, expected);
}

TEST_F(FileResultSetTest, TheFileGoesWithTheSet) {
  std::string name;
  {
    TFileResultSet set(1000);
    name = set.FileName();
    EXPECT_EQ(std::filesystem::path(name).parent_path(), temp_.path());
  }
  EXPECT_FALSE(std::filesystem::exists(name));
}

}  // namespace
}  // namespace sqlquery
