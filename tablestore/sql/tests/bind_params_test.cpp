// Binding a parameter record to the "?" parameters: values, NULLs, memos through value views,
// surplus descriptors, and malformed records refused with nothing bound.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tablestore/expr/custom_function_call.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/sql/tests/sql_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore::sql_test {
namespace {

// A parameter record and its descriptors, built value by value.
class TParamRecord {
 public:
  // Appends a presence byte and then Size bytes from Value, which must be readable even when
  // Present is false. The returned reference points into Defs and lasts until the next Add, which
  // may move the vector's elements.
  FieldDescriptor& Add(uint8_t Type, uint8_t SubType, uint16_t Size, bool Present,
                       const void* Value) {
    FieldDescriptor descriptor;
    descriptor.SetFieldNumber(static_cast<int16_t>(Defs.size() + 1));
    descriptor.SetFieldType(Type);
    descriptor.SetSubType(SubType);
    descriptor.SetDataSize(Size);
    // Taken before the presence byte is appended, so it points at that byte, and BindParams reads
    // the value one byte further on. After one integer (1 + 4 bytes) the next offset is 5.
    descriptor.SetOffset(static_cast<uint16_t>(Data.size()));
    Data.push_back(Present ? 1 : 0);
    const auto* bytes = static_cast<const uint8_t*>(Value);
    Data.insert(Data.end(), bytes, bytes + Size);
    Defs.push_back(descriptor);
    return Defs.back();
  }
  void AddInteger(int32_t Value, bool Present = true) {
    uint8_t bytes[4];
    WriteLE<int32_t>(bytes, Value);
    Add(kTypeInteger, 0, 4, Present, bytes);
  }
  // The size counts the terminator, so "Smith" takes 6 bytes and an empty text still takes 1, the
  // smallest size BindParams accepts for a string.
  void AddString(const std::string& Value) {
    Add(kTypeString, 0, static_cast<uint16_t>(Value.size() + 1), true, Value.c_str());
  }
  // Writes just the length and the handle, in the layout BindParams reads; the contents stay with
  // the view. Neither number is checked here, which lets the tests pass a length of -1 or an
  // unknown handle.
  void AddBlob(uint8_t SubType, int32_t Length, uint32_t Handle) {
    uint8_t slot[8];
    WriteLE<int32_t>(slot, Length);
    WriteLE<uint32_t>(slot + 4, Handle);
    Add(kTypeBlob, SubType, 8, true, slot);
  }

  std::vector<FieldDescriptor> Defs;
  std::vector<uint8_t> Data;
};

class BindParamsTest : public TSqlTest {
 protected:
  TQueryStatement& Statement() {
    return Parse("SELECT a FROM t WHERE a = ? AND b = ? AND c = ? AND d = ?");
  }
  // Reads the fixture's current statement, so Statement() has to run first; valid indexes are 0 to
  // 3.
  TExpToken& Param(int32_t Index) { return *statement_->Params()[Index]; }
};

TEST_F(BindParamsTest, ValuesNullsAndMemosAreBound) {
  TQueryStatement& statement = Statement();
  const std::string memo = "A memo longer than a string parameter may be";
  // BindParams looks the view up by its handle, so it has to be alive during that call.
  TExternalValueView view(reinterpret_cast<const uint8_t*>(memo.data()),
                          static_cast<int32_t>(memo.size()));
  TParamRecord record;
  record.AddInteger(42);
  record.AddString("Smith");
  record.AddBlob(kSubMemo, static_cast<int32_t>(memo.size()), view.Handle());
  record.AddInteger(7, false);
  statement.BindParams(4, record.Defs, record.Data);

  EXPECT_EQ(Param(0).DataType, kTypeInteger);
  EXPECT_EQ(Param(0).IsNull, 0);
  EXPECT_EQ(TokenInteger(Param(0)), 42);
  EXPECT_EQ(Param(1).DataType, kTypeString);
  EXPECT_EQ(Param(1).DataSize(), 6);
  EXPECT_EQ(TokenText(Param(1)), "Smith");
  EXPECT_EQ(Param(2).DataType, kTypeBlob);
  EXPECT_EQ(Param(2).SubType, kSubMemo);
  // The memo's 44 characters plus the terminator BindParams adds make 45.
  EXPECT_EQ(Param(2).DataSize(), static_cast<int32_t>(memo.size()) + 1);
  EXPECT_EQ(TokenText(Param(2)), memo);
  EXPECT_EQ(Param(2).Value()[memo.size()], 0);
  // A NULL value still brings its bytes; only its flag marks it.
  EXPECT_NE(Param(3).IsNull, 0);
  EXPECT_EQ(TokenInteger(Param(3)), 7);
}

TEST_F(BindParamsTest, OtherBlobsKeepTheirLengthAndEmptyBlobsNeedNoView) {
  TQueryStatement& statement = Statement();
  const uint8_t bytes[] = {0, 1, 2, 3, 0, 5};
  TExternalValueView view(bytes, 6);
  TParamRecord record;
  record.AddBlob(0, 6, view.Handle());
  // With length 0 the handle is never looked up, so handle 0 is accepted.
  record.AddBlob(kSubGraphic, 0, 0);
  statement.BindParams(2, record.Defs, record.Data);
  EXPECT_EQ(Param(0).DataSize(), 6);
  EXPECT_EQ(std::memcmp(Param(0).Value(), bytes, 6), 0);
  EXPECT_EQ(Param(1).DataSize(), 0);
  EXPECT_EQ(Param(1).SubType, kSubGraphic);
}

TEST_F(BindParamsTest, SurplusDescriptorsAreIgnoredAndUnboundParametersKeepTheirValues) {
  TQueryStatement& statement = Statement();
  TParamRecord all;
  for (int32_t i = 0; i < 6; ++i) all.AddInteger(i + 1);
  // Six values meet four parameters: min(6, 4) = 4 are bound, and 5 and 6 are ignored.
  statement.BindParams(6, all.Defs, all.Data);
  EXPECT_EQ(TokenInteger(Param(3)), 4);
  TParamRecord two;
  two.AddInteger(10);
  two.AddInteger(20);
  statement.BindParams(2, two.Defs, two.Data);
  EXPECT_EQ(TokenInteger(Param(1)), 20);
  // The second call bound two values, so the third parameter still holds the 3 of the first call.
  EXPECT_EQ(TokenInteger(Param(2)), 3);
  statement.BindParams(0, {}, {});
  EXPECT_EQ(TokenInteger(Param(0)), 10);
}

// The first value of each spoiled record stays valid, so binding while checking would leave 100 in
// the first parameter instead of 1.
TEST_F(BindParamsTest, MalformedRecordsAreRefusedWithNothingBound) {
  const std::string text = "Smith";
  TExternalValueView view(reinterpret_cast<const uint8_t*>(text.data()), 5);
  const struct {
    const char* What;
    // Alters a record of two integers, 10 bytes long. An offset of 10 lies outside it; an offset
    // of 8 leaves 10 - 8 - 1 = 1 byte of room for a value of 4.
    std::function<void(TParamRecord&)> Spoil;
    int32_t Count;
  } cases[] = {
      {"too many descriptors", [](TParamRecord&) {}, kMaxParamValues + 1},
      {"fewer descriptors than the count", [](TParamRecord&) {}, 3},
      {"negative count", [](TParamRecord&) {}, -1},
      {"offset past the record",
       [](TParamRecord& R) { R.Defs[1].SetOffset(static_cast<uint16_t>(R.Data.size())); }, 2},
      {"value past the record",
       [](TParamRecord& R) { R.Defs[1].SetOffset(static_cast<uint16_t>(R.Data.size() - 2)); }, 2},
      {"integer of two bytes", [](TParamRecord& R) { R.Defs[1].SetDataSize(2); }, 2},
      {"string of no bytes",
       [](TParamRecord& R) {
         R.Defs[1].SetFieldType(kTypeString);
         R.Defs[1].SetDataSize(0);
       },
       2},
      {"string longer than a string value",
       [](TParamRecord& R) {
         // Makes room for 600 bytes, so that the refusal comes from the string's size and not from
         // the record's end.
         R.Data.resize(2000);
         R.Defs[1].SetFieldType(kTypeString);
         R.Defs[1].SetDataSize(600);
       },
       2},
      {"BCD of eight bytes",
       [](TParamRecord& R) {
         R.Defs[1].SetFieldType(kTypeBcd);
         R.Defs[1].SetDataSize(8);
       },
       2},
      {"unknown type", [](TParamRecord& R) { R.Defs[1].SetFieldType(99); }, 2},
      {"negative BLOB length", [](TParamRecord& R) { R.AddBlob(kSubMemo, -1, 0); }, 3},
      {"unknown BLOB handle", [](TParamRecord& R) { R.AddBlob(kSubMemo, 5, 0x7ffffff0); }, 3},
      {"BLOB length beyond its value",
       [&view](TParamRecord& R) { R.AddBlob(kSubMemo, 6, view.Handle()); }, 3},
      {"BLOB slot cut short",
       [&view](TParamRecord& R) {
         R.AddBlob(kSubMemo, 5, view.Handle());
         // The slot starts after 11 of 19 bytes; cutting the record to 15 leaves 4 of the 8 it
         // needs.
         R.Data.resize(R.Data.size() - 4);
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TQueryStatement& statement = Statement();
    TParamRecord good;
    good.AddInteger(1);
    good.AddInteger(2);
    statement.BindParams(2, good.Defs, good.Data);
    TParamRecord record;
    record.AddInteger(100);
    record.AddInteger(200);
    c.Spoil(record);
    try {
      statement.BindParams(c.Count, record.Defs, record.Data);
      // Records the failure without stopping, so the parameters are still compared below.
      ADD_FAILURE() << "accepted";
    } catch (const EStoreEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), STORE_SQLEXEC);
    }
    EXPECT_EQ(TokenInteger(Param(0)), 1);
    EXPECT_EQ(TokenInteger(Param(1)), 2);
  }
}

}  // namespace
}  // namespace tablestore::sql_test
