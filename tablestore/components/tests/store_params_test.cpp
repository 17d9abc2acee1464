// Query parameters: statement splitting, the parameter record both ways (golden bytes, round
// trips, damaged records) and the "Data" form-file property.
#include "tablestore/components/store_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/db_errors.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace {

using testing_support::Raised;

// Reads the items through the base collection because TStoreParams::Items answers with the holder
// of a shared name: for "x" and "X" it would give the first item twice, hiding the second one's
// own spelling.
std::vector<std::string> Names(const TStoreParams& Params) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < Params.Count(); ++i) {
    names.push_back(static_cast<TStoreParam*>(Params.TCollection::Items(i))->Name());
  }
  return names;
}

TEST(StoreParamsTest, ScriptsSplitIntoStatementsWithTheirParametersAndPlaces) {
  struct Case {
    std::string script;
    std::string statement;
    std::vector<std::string> names;
    // The three places count from 1 and name the character after the statement. A script of 33
    // characters on one line therefore ends at column 34, position 34.
    int32_t line;    // Line after the statement
    int32_t column;  // Column after the statement
    int32_t position;
  };
  // A ':' makes a parameter only outside quotes, brackets and comments, while a quoted or
  // bracketed name after it may hold blanks. The ';' is dropped but the white space after it stays
  // with the statement: "select 1; select 2" gives "select 1 " and stops at position 11, the
  // second 's'. Text left open runs to the end of the script without an error.
  const Case cases[] = {
      {"select :a, :b from t where x = :a",
       "select ?, ? from t where x = ?",
       {"a", "b", "a"},
       1,
       34,
       34},
      {"select ':a', [:b], \"c:d\" -- :e\n/* :f */ x",
       "select ':a', [:b], \"c:d\" -- :e\n/* :f */ x",
       {},
       2,
       11,
       42},
      {"update t set n = :\"my name\", m = :[x y]",
       "update t set n = ?, m = ?",
       {"my name", "x y"},
       1,
       40,
       40},
      {"select 1; select 2", "select 1 ", {}, 1, 11, 11},
      {"a;\r\n  b", "a\r\n  ", {}, 2, 3, 7},
      {"select 'unclosed :x", "select 'unclosed :x", {}, 1, 20, 20},
      {"select /* open :x", "select /* open :x", {}, 1, 18, 18},
      {"select :\"open", "select ?", {"open"}, 1, 14, 14},
      {"x = :p$1@!q+1", "x = ?+1", {"p$1@!q"}, 1, 14, 14},
      {"select 'it''s :x' from [t;u]", "select 'it''s :x' from [t;u]", {}, 1, 29, 29},
  };
  for (const Case& c : cases) {
    TStoreParams params;
    TSqlScriptPosition where;
    // Zero is no valid line or column, so the 1 expected below must have been written by ParseSQL
    // as the start of the statement.
    int32_t line = 0;
    int32_t column = 0;
    EXPECT_EQ(params.ParseSQL(c.script, where, line, column, true), c.statement) << c.script;
    EXPECT_EQ(Names(params), c.names) << c.script;
    EXPECT_EQ(line, 1);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(where.Line, c.line) << c.script;
    EXPECT_EQ(where.Column, c.column) << c.script;
    EXPECT_EQ(where.Position, c.position) << c.script;
  }
}

TEST(StoreParamsTest, AScriptIsTakenStatementByStatement) {
  const std::string script = "select :a;\nselect :b";
  TStoreParams params;
  // The same position object goes into each call and carries the place reached, so the script
  // itself is passed whole every time.
  TSqlScriptPosition where;
  int32_t line = 0;
  int32_t column = 0;
  EXPECT_EQ(params.ParseSQL(script, where, line, column, true), "select ?\n");
  EXPECT_EQ(where.Position, 12);
  EXPECT_EQ(params.ParseSQL(script, where, line, column, true), "select ?");
  EXPECT_EQ(line, 2);
  EXPECT_EQ(column, 1);
  // Parsing replaces the list: the "a" of the first statement is gone once the second has been
  // parsed.
  EXPECT_EQ(Names(params), std::vector<std::string>{"b"});
  // With the position already at the end of the script the result is an empty text, which a caller
  // can take as the end of the loop.
  EXPECT_EQ(params.ParseSQL(script, where, line, column, false), "");
}

TEST(StoreParamsTest, SameNamedItemsShareTheirHoldersValue) {
  TStoreParams params;
  TStoreParam* first = params.AddParam("x");
  // Names match without regard to case, so this item becomes a second user of the value held by
  // "x". What is set through it lands in the first item, and Items(1) answers with that first
  // item.
  TStoreParam* second = params.AddParam("X");
  second->SetAsInteger(5);
  EXPECT_EQ(params.Items(1), first);
  EXPECT_EQ(first->AsInteger(), 5);
  EXPECT_EQ(first->DataType(), ftInteger);
  // Changing the type at run time clears the value.
  first->SetDataType(ftFloat);
  EXPECT_TRUE(second->IsNull());
  // The holder goes: the other item holds its own value from then on.
  params.Delete(0);
  second->SetAsString("kept");
  EXPECT_EQ(params.Items(0)->AsString(), "kept");
  EXPECT_EQ(Raised([&] { params.ParamByName("y"); }), "Parameter 'y' not found");
  // The refusal comes at the assignment, before a record is built.
  EXPECT_EQ(Raised([&] { second->SetAsLargeInt(1); }),
            "Large-integer parameter values can be neither assigned nor retrieved");
}

TEST(StoreParamsTest, TheRecordHoldsEachSlotInTheEnginesForm) {
  TStoreParams params;
  params.AddParam("flag")->SetAsBoolean(true);
  params.AddParam("blank")->SetAsString("   ");
  TStoreParam* fixed = params.AddParam("fixed");
  fixed->SetDataType(ftFixedChar);
  fixed->SetValue(Variant("  "));
  params.AddParam("text")->SetAsString("ab  ");
  params.AddParam("amount")->SetAsBCD(Currency::FromDouble(1.5));
  params.AddParam("long")->SetAsString(std::string(600, 'z'));
  params.AddParam("none")->SetDataType(ftInteger);

  // A slot is one flag byte followed by the data, and the descriptor's offset points at the flag.
  // The sizes 2, 4, 3, 5, 34, 8 and 4 thus give the offsets 0, 3, 8, 12, 18, 53 and 62, and 62 + 1
  // + 4 makes the 67 bytes checked below.
  TParamRecord record;
  ASSERT_EQ(params.BuildParamRecord(record), 7);
  const std::vector<FieldDescriptor>& d = record.Descriptors;
  struct Slot {
    uint8_t type;
    uint8_t sub;
    uint16_t size;
    uint16_t offset;
    uint8_t flag;
  };
  // A flag of 1 means a value is present and 0 means null. The text of blanks is null because
  // trailing blanks are cut and nothing is left, while the fixed text keeps its two blanks. Text
  // sizes include a terminating zero taken from the uncut length: "ab  " has size 5.
  const Slot slots[] = {{4, 0, 2, 0, 1},   {1, 0, 4, 3, 0},   {1, 31, 3, 8, 1}, {1, 0, 5, 12, 1},
                        {8, 0, 34, 18, 1}, {3, 22, 8, 53, 1}, {6, 0, 4, 62, 0}};
  for (size_t i = 0; i < 7; ++i) {
    // Field numbers start at 1, the vector index at 0.
    EXPECT_EQ(d[i].FieldNumber(), static_cast<int16_t>(i + 1));
    EXPECT_EQ(d[i].FieldType(), slots[i].type) << i;
    EXPECT_EQ(d[i].SubType(), slots[i].sub) << i;
    EXPECT_EQ(d[i].DataSize(), slots[i].size) << i;
    EXPECT_EQ(d[i].Offset(), slots[i].offset) << i;
    EXPECT_EQ(record.Record[slots[i].offset], slots[i].flag) << i;
  }
  EXPECT_EQ(d[4].Scale(), 4);
  EXPECT_EQ(d[0].Name(), "flag");
  EXPECT_EQ(record.Record.size(), 67u);
  EXPECT_EQ(record.Record[1], 0xFF);
  EXPECT_EQ(record.Record[2], 0xFF);
  // The text slot starts at 12, so its data starts at 13. The byte after "ab" is zero, which shows
  // the trailing blanks did not reach the record.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record.Record[13]), 3),
            std::string("ab\0", 3));
  int32_t blobLength = 0;
  // The 600-character text does not lie in the record. Its slot at 53 holds the flag, then the
  // length at 54 and a handle at 58, and the text itself is the one entry in Blobs.
  std::memcpy(&blobLength, &record.Record[54], 4);
  EXPECT_EQ(blobLength, 600);
  EXPECT_EQ(record.Blobs.size(), 1u);

  TStoreParams loaded;
  // Only the descriptors and the bytes are passed, so the long text has to be found through the
  // handle in its slot.
  loaded.LoadParamRecord(7, d, record.Record);
  EXPECT_TRUE(loaded.Items(0)->AsBoolean());
  EXPECT_TRUE(loaded.Items(1)->IsNull());
  EXPECT_EQ(loaded.Items(2)->AsString(), "  ");
  EXPECT_EQ(loaded.Items(2)->DataType(), ftFixedChar);
  EXPECT_EQ(loaded.Items(3)->AsString(), "ab");
  EXPECT_EQ(loaded.Items(4)->AsBCD(), Currency::FromDouble(1.5));
  EXPECT_EQ(loaded.Items(5)->AsString(), std::string(600, 'z'));
  // The text was set as a string but comes back as a memo, since the record keeps only the form it
  // was stored in.
  EXPECT_EQ(loaded.Items(5)->DataType(), ftMemo);
  EXPECT_TRUE(loaded.Items(6)->IsNull());
}

TEST(StoreParamsTest, ValuesComeBackFromTheRecordAsTheyWent) {
  const TDateTime when = 45000.25;  // a date with a quarter day
  TStoreParams params;
  params.AddParam("s")->SetAsSmallInt(-3);
  // 65000 is above the signed 16-bit limit of 32767, so it would come back negative if the slot
  // were read as signed.
  params.AddParam("w")->SetAsWord(65000);
  params.AddParam("i")->SetAsInteger(-70000);
  params.AddParam("f")->SetAsFloat(2.5);
  // Currency keeps four decimals, so 1.23456 is rounded to 1.2346 before it reaches the record.
  params.AddParam("c")->SetAsCurrency(Currency::FromDouble(1.23456));
  params.AddParam("d")->SetAsDate(45000);
  params.AddParam("t")->SetAsTime(0.25);
  params.AddParam("dt")->SetAsDateTime(when);
  params.AddParam("m")->SetAsMemo("memo text");
  params.AddParam("b")->SetAsBoolean(false);
  TParamRecord record;
  params.BuildParamRecord(record);
  TStoreParams loaded;
  loaded.LoadParamRecord(params.Count(), record.Descriptors, record.Record);
  EXPECT_EQ(loaded.Items(0)->AsInteger(), -3);
  EXPECT_EQ(loaded.Items(1)->AsInteger(), 65000);
  EXPECT_EQ(loaded.Items(2)->AsInteger(), -70000);
  EXPECT_DOUBLE_EQ(loaded.Items(3)->AsFloat(), 2.5);
  EXPECT_EQ(loaded.Items(4)->Value().AsCurrency(), Currency::FromDouble(1.2346));
  EXPECT_EQ(loaded.Items(4)->DataType(), ftCurrency);
  EXPECT_DOUBLE_EQ(loaded.Items(5)->AsDateTime(), 45000);
  EXPECT_DOUBLE_EQ(loaded.Items(6)->AsDateTime(), 0.25);
  EXPECT_DOUBLE_EQ(loaded.Items(7)->AsDateTime(), when);
  EXPECT_EQ(loaded.Items(8)->AsString(), "memo text");
  EXPECT_EQ(loaded.Items(8)->DataType(), ftMemo);
  EXPECT_FALSE(loaded.Items(9)->AsBoolean());
  // False and null must stay apart: false is a slot whose flag says that a value is present.
  EXPECT_FALSE(loaded.Items(9)->IsNull());
}

TEST(StoreParamsTest, DamagedOrForeignRecordsAreRefused) {
  TStoreParams params;
  params.AddParam("i")->SetAsInteger(7);
  params.AddParam("m")->SetAsMemo("text");
  TParamRecord record;
  // This intact record is the base for the cases. The integer slot takes bytes 0 to 4 and the memo
  // slot follows, so cutting the record to 4 bytes already loses the end of the first value.
  params.BuildParamRecord(record);

  struct Case {
    const char* what;
    std::function<void(int32_t&, std::vector<FieldDescriptor>&, std::vector<uint8_t>&)> damage;
    const char* raised;
  };
  const Case cases[] = {
      {"count above the descriptors", [](int32_t& Count, auto&, auto&) { Count = 3; },
       "engine 11308"},
      {"negative count", [](int32_t& Count, auto&, auto&) { Count = -1; }, "engine 11308"},
      {"offset past the record", [](int32_t&, auto& D, auto&) { D[0].SetOffset(60000); },
       "engine 11308"},
      {"size past the record", [](int32_t&, auto& D, auto&) { D[1].SetDataSize(200); },
       "engine 11308"},
      {"short integer slot", [](int32_t&, auto& D, auto&) { D[0].SetDataSize(2); }, "engine 11308"},
      {"unknown BLOB handle",
       [](int32_t&, auto& D, auto& R) {
         // The handle follows the flag byte and the 4-byte length, hence offset + 5.
         const uint32_t handle = 0xFFFFFFF0u;
         std::memcpy(&R[D[1].Offset() + 5], &handle, 4);
       },
       "engine 10030"},
      {"BLOB length past its value",
       [](int32_t&, auto& D, auto& R) {
         // The length lies right after the flag byte. "text" has 4 characters, so 5000 asks for
         // more than the BLOB behind the handle contains.
         const int32_t length = 5000;
         std::memcpy(&R[D[1].Offset() + 1], &length, 4);
       },
       "engine 11308"},
      {"truncated record", [](int32_t&, auto&, auto& R) { R.resize(4); }, "engine 11308"},
  };
  for (const Case& c : cases) {
    int32_t count = 2;
    // Each case damages its own copies, which keeps one damage from reaching the next case.
    std::vector<FieldDescriptor> descriptors = record.Descriptors;
    std::vector<uint8_t> bytes = record.Record;
    c.damage(count, descriptors, bytes);
    TStoreParams loaded;
    loaded.AddParam("old");
    EXPECT_EQ(Raised([&] { loaded.LoadParamRecord(count, descriptors, bytes); }), c.raised)
        << c.what;
  }
}

TEST(StoreParamsTest, RecordsThatCannotBeBuiltAreRefusedFirst) {
  TStoreParams untyped;
  untyped.AddParam("p");
  TParamRecord record;
  EXPECT_EQ(Raised([&] { untyped.BuildParamRecord(record); }),
            "No parameter type for parameter 'p'");
  TStoreParams many;
  // One parameter above the limit is enough for the refusal. These items are typed, so the count
  // is what stops them.
  for (int32_t i = 0; i < kMaxParamCount + 1; ++i) many.AddParam()->SetAsInteger(i);
  EXPECT_EQ(Raised([&] { many.BuildParamRecord(record); }), "engine 9482");
  TStoreParams wide;
  // Texts of 500 characters still go into the record itself, unlike the 600 used above. 200 of
  // them need more than 100000 bytes, which is beyond the reach of 16-bit slot offsets.
  for (int32_t i = 0; i < 200; ++i) wide.AddParam()->SetAsString(std::string(500, 'w'));
  EXPECT_EQ(Raised([&] { wide.BuildParamRecord(record); }), "engine 9482");
}

// Runs the parts in order over one byte vector, so a damaged property can stop after any part.
std::vector<uint8_t> DataProperty(
    const std::vector<std::function<void(std::vector<uint8_t>&)>>& Parts) {
  std::vector<uint8_t> bytes;
  for (const auto& part : Parts) part(bytes);
  return bytes;
}

// Appends the four bytes as they lie in memory. The hand-written value {42, 0, 0, 0} below matches
// this on a little-endian machine.
void Int(std::vector<uint8_t>& Out, int32_t Value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&Value);
  Out.insert(Out.end(), p, p + 4);
}

TEST(StoreParamsTest, TheDataPropertyIsReadWithEveryLengthChecked) {
  auto item = [](const std::string& Name, uint8_t Type, std::vector<uint8_t> Value, uint8_t Null,
                 uint8_t Bound) {
    // Captures by value because the returned function runs after the arguments of this call are
    // gone.
    return [=](std::vector<uint8_t>& Out) {
      Int(Out, static_cast<int32_t>(Name.size()));
      Out.insert(Out.end(), Name.begin(), Name.end());
      Out.push_back(Type);
      // An item of unknown type has neither a value size nor a value; its null and bound bytes
      // follow the type directly.
      if (Type != ftUnknown) {
        Int(Out, static_cast<int32_t>(Value.size()));
        Out.insert(Out.end(), Value.begin(), Value.end());
      }
      Out.push_back(Null);
      Out.push_back(Bound);
    };
  };
  const std::vector<uint8_t> good =
      DataProperty({[](auto& Out) { Int(Out, 3); }, item("num", ftInteger, {42, 0, 0, 0}, 0, 1),
                    item("txt", ftBlob, {'h', 'i'}, 0, 1), item("none", ftUnknown, {}, 1, 0)});
  TStoreParams params;
  TMemoryStream stream;
  stream.WriteBuffer(good.data(), static_cast<int64_t>(good.size()));
  // Writing leaves the stream at its end, so it must be set back before the reader can find the
  // count.
  stream.SetPosition(0);
  params.ReadBinaryData(stream);
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(params.Items(0)->AsInteger(), 42);
  EXPECT_TRUE(params.Items(0)->Bound());
  EXPECT_EQ(params.Items(1)->AsString(), "hi");
  EXPECT_EQ(params.Items(1)->DataType(), ftBlob);
  EXPECT_TRUE(params.Items(2)->IsNull());
  EXPECT_FALSE(params.Items(2)->Bound());

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Each entry is cut off or wrong at one step of the reading order: count, name length, name,
  // type, value size, value. The type case gives an empty name, so that the byte 200 is read as
  // the type.
  const Case bad[] = {
      {"name longer than the data",
       DataProperty({[](auto& Out) { Int(Out, 1); }, [](auto& Out) { Int(Out, 1000); }})},
      {"negative value size", DataProperty({[](auto& Out) { Int(Out, 1); },
                                            [](auto& Out) {
                                              Int(Out, 1);
                                              Out.push_back('a');
                                              Out.push_back(ftInteger);
                                              Int(Out, -5);
                                            }})},
      {"type past the last", DataProperty({[](auto& Out) { Int(Out, 1); },
                                           [](auto& Out) {
                                             Int(Out, 0);
                                             Out.push_back(200);
                                           }})},
      {"short integer value",
       DataProperty({[](auto& Out) { Int(Out, 1); }, item("n", ftInteger, {1}, 0, 0)})},
      {"more items than present", DataProperty({[](auto& Out) { Int(Out, 1000000); }})},
  };
  for (const Case& c : bad) {
    TMemoryStream damaged;
    damaged.WriteBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    damaged.SetPosition(0);
    TStoreParams target;
    // Only that something is raised is checked, not the message, since the cases fail at different
    // steps.
    EXPECT_NE(Raised([&] { target.ReadBinaryData(damaged); }), "(nothing raised)") << c.what;
  }
}

}  // namespace
}  // namespace tablestore
