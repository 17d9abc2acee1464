// Custom SQL functions of the engine component: the definitions and their holders, the engine's
// function table with its refusals, the handler's Variant stored as the declared result type,
// and a filter that calls a function.
#include "tablestore/components/store_functions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/bcd.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/store_params.h"
#include "tablestore/components/store_table.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/components/tests/store_dataset_test_support.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/field_descriptor.h"

namespace tablestore {
namespace {

using testing_support::Raised;
using testing_support::StartedComponents;

// Follows custom functions from their definition in the engine component, through the function
// table built from them, to calls whose Variant answer is stored as bytes of the declared type.
// Call installs a handler with a fixed answer and returns the stored bytes; Bytes and Text build
// the forms to compare them with, and an empty vector stands for NULL. Definitions can change only
// while the engine is inactive, so the tests define first and activate afterwards. Every test gets
// a fixture, and with it started components, of its own.
class StoreFunctionsTest : public ::testing::Test {
 protected:
  TStoreEngine& Engine() { return components_.Engine(); }

  // The handler's answer to a call of the declared engine type.
  std::vector<uint8_t> Call(uint8_t ResultType, const Variant& Answer) {
    // The answer is captured by copy because the handler stays installed after Call has returned.
    Engine().OnCustomFunction = [Answer](TObject*, const std::string&, TStoreParams*,
                                         Variant& Result) { Result = Answer; };
    // Filled beforehand so that an empty result can only come from the call having cleared it.
    std::vector<uint8_t> result{0xEE};
    Engine().DoCustomFunction("F", ResultType, {}, {}, result);
    return result;
  }

  template <typename T>
  static std::vector<uint8_t> Bytes(T Value) {
    // The value's bytes as they lie in memory, so the width of T matters: an INTEGER needs
    // int32_t, a flag uint16_t.
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &Value, sizeof(T));
    return bytes;
  }
  static std::vector<uint8_t> Text(const std::string& Value) {
    std::vector<uint8_t> bytes(Value.begin(), Value.end());
    // The closing zero belongs to the stored form, so "42" takes three bytes.
    bytes.push_back(0);
    return bytes;
  }

  StartedComponents components_;
};

TEST_F(StoreFunctionsTest, TheHandlersValueBecomesTheDeclaredTypesStoredForm) {
  const std::string thousand(1000, 'm');
  // 602 characters that still read as a number; neither the length nor the leading blanks may keep
  // it from becoming 17.
  const std::string longNumber = std::string(600, ' ') + "17";
  struct Case {
    std::string what;
    uint8_t type;
    Variant answer;
    std::vector<uint8_t> stored;
  };
  // An answer that does not fit the declared type becomes NULL and raises nothing: "abc" as
  // INTEGER, 1e9 as SMALLINT, whose largest value is 32767, or a number as a memo. An int64_t
  // gives NULL even for 5, because here the Variant's type decides and not its value.
  const std::vector<Case> cases = {
      {"a text that is no number", kFieldTypeInteger, Variant("abc"), {}},
      {"a small integer as INTEGER", kFieldTypeInteger, Variant(int16_t{-7}), Bytes<int32_t>(-7)},
      {"a text number as INTEGER", kFieldTypeInteger, Variant("42"), Bytes<int32_t>(42)},
      {"a long text converted all the same", kFieldTypeInteger, Variant(longNumber),
       Bytes<int32_t>(17)},
      {"a long text that is no number", kFieldTypeFloat, Variant(thousand), {}},
      {"a memo takes a long text whole", kFieldTypeBlob, Variant(thousand), Text(thousand)},
      {"a string takes a long text whole", kFieldTypeString, Variant(thousand), Text(thousand)},
      {"a memo takes no number", kFieldTypeBlob, Variant(5), {}},
      {"a currency as FLOAT", kFieldTypeFloat, Variant(Currency::FromDouble(12.5)),
       Bytes<double>(12.5)},
      {"an integer as a string", kFieldTypeString, Variant(42), Text("42")},
      {"a flag", kFieldTypeBoolean, Variant(true), Bytes<uint16_t>(1)},
      {"a double as SMALLINT", kFieldTypeSmallInt, Variant(3.0), Bytes<int16_t>(3)},
      {"a double too large for SMALLINT", kFieldTypeSmallInt, Variant(1e9), {}},
      {"Null", kFieldTypeInteger, Variant::Null(), {}},
      {"Unassigned", kFieldTypeInteger, Variant(), {}},
      {"a Variant type without an engine type", kFieldTypeInteger, Variant(int64_t{5}), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.type, c.answer), c.stored) << c.what;
  }
  // Without a handler the result is NULL.
  Engine().OnCustomFunction = nullptr;
  // Starts non-empty, so the check below proves that the call cleared it.
  std::vector<uint8_t> result{1};
  Engine().DoCustomFunction("F", kFieldTypeInteger, {}, {}, result);
  EXPECT_TRUE(result.empty());
}

TEST_F(StoreFunctionsTest, SameNamedDefinitionsDescribeTheFirst) {
  TStoreFunctions& functions = Engine().Functions();
  functions.AddFunction("Twice", ftInteger, {ftInteger});
  // The same name apart from case, with a different result type and parameters. The first
  // definition wins, so this one reports ftInteger.
  functions.AddFunction("TWICE", ftString, {ftString, ftDate});
  functions.AddFunction("Other", ftMemo);
  EXPECT_EQ(functions.Items(1)->ResultType(), ftInteger);
  EXPECT_EQ(functions.FunctionByName("twice"), functions.Items(0));
  EXPECT_EQ(Raised([&] { functions.FunctionByName("Nothing"); }), "Function 'Nothing' not found");
  std::vector<std::unique_ptr<CustomFunctionRecord>> table;
  // The duplicate keeps its place in the table; three definitions give three records.
  ASSERT_EQ(functions.BuildFunctionTable(table), 3);
  ASSERT_EQ(table.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(table[i]->Name.View(), "Twice");
    EXPECT_EQ(table[i]->ResultType, kFieldTypeInteger);
    EXPECT_EQ(table[i]->ParamCount, 1);
    EXPECT_EQ(table[i]->ParamTypes[0][0], kFieldTypeInteger);
    // The second definition declared two parameters, but its record repeats the first one's single
    // parameter, so the next place stays 0.
    EXPECT_EQ(table[i]->ParamTypes[1][0], 0);
  }
  // A memo has no engine type of its own: it is a BLOB told apart by subtype 22.
  EXPECT_EQ(table[2]->ResultType, kFieldTypeBlob);
  EXPECT_EQ(table[2]->ResultSubType, 22);
}

TEST_F(StoreFunctionsTest, DefinitionsTheTableCannotTakeKeepTheEngineInactive) {
  struct Case {
    std::string what;
    std::function<void(TStoreFunctions&)> define;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"no result type", [](TStoreFunctions& F) { F.AddFunction("F", ftUnknown); },
       "No function result type for function 'F'"},
      {"a Variant parameter",
       [](TStoreFunctions& F) {
         // The first parameter is valid, so the check has to go on past it to find the one without
         // an engine type.
         F.AddFunction("G", ftInteger, {ftInteger, ftVariant});
       },
       "Function parameter data type missing for function 'G'"},
      {"65 parameters",
       [](TStoreFunctions& F) {
         F.AddFunction("H", ftInteger, std::vector<TFieldType>(65, ftInteger));
       },
       "Too many parameters for function 'H': at most 64 can be declared"},
      {"1024 functions",
       [](TStoreFunctions& F) {
         // The names all differ, so only the number of functions can be the reason for the
         // refusal.
         for (int32_t i = 0; i < 1024; ++i) F.AddFunction("F" + std::to_string(i), ftInteger);
       },
       STooManyFunctions},
  };
  for (const Case& c : cases) {
    // The rows share one engine, and a bad definition left from the row before would raise its own
    // message first.
    Engine().Functions().Clear();
    c.define(Engine().Functions());
    // Defining raises nothing, as the call above stands outside Raised; the refusal comes when the
    // engine is activated.
    EXPECT_EQ(Raised([&] { Engine().SetActive(true); }), c.failure) << c.what;
    EXPECT_FALSE(Engine().Active()) << c.what;
    // A refused table must not be left half installed.
    EXPECT_EQ(DataEngine()->CustomFunctionCount(), 0) << c.what;
  }
  // 64 parameters are the most a function takes.
  Engine().Functions().Clear();
  Engine().Functions().AddFunction("H", ftInteger, std::vector<TFieldType>(64, ftInteger));
  Engine().SetActive(true);
  EXPECT_EQ(DataEngine()->CustomFunctionCount(), 1);
}

TEST_F(StoreFunctionsTest, DefinitionsChangeOnlyWhileTheEngineIsInactive) {
  TStoreFunction* twice = Engine().Functions().AddFunction("Twice", ftInteger, {ftInteger});
  Engine().SetActive(true);
  // The engine, too, finds functions without regard to case.
  EXPECT_NE(DataEngine()->FindCustomFunction("TWICE"), nullptr);
  TStoreFunctions copy(nullptr);
  // The guard has to hold at every level: the collection, a definition, its parameter list and a
  // single parameter. A change let through at one of them would leave the definitions different
  // from the table the engine is using.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"add", [&] { Engine().Functions().AddFunction("Half", ftFloat); }},
      {"name", [&] { twice->SetName("Double"); }},
      {"result type", [&] { twice->SetResultType(ftFloat); }},
      {"parameter type", [&] { twice->Params().Items(0)->SetDataType(ftFloat); }},
      {"parameters", [&] { twice->Params().AddParam(ftString); }},
      {"assign", [&] { Engine().SetFunctions(copy); }},
  };
  for (const auto& [what, change] : changes) {
    EXPECT_EQ(Raised(change), SEngineActive) << what;
  }
  // The refused changes left no trace: there is still one function, with its first result type.
  EXPECT_EQ(Engine().Functions().Count(), 1);
  EXPECT_EQ(twice->ResultType(), ftInteger);
  // A new definition takes effect through this sequence: deactivate, define, activate. The
  // activation makes "Half" known to the engine.
  Engine().SetActive(false);
  Engine().Functions().AddFunction("Half", ftFloat, {ftFloat});
  Engine().SetActive(true);
  EXPECT_NE(DataEngine()->FindCustomFunction("half"), nullptr);
}

TEST_F(StoreFunctionsTest, AFilterCallsAFunctionWithItsArguments) {
  // Defined before the session and the table are used, since an active engine refuses new
  // functions.
  Engine().Functions().AddFunction("Twice", ftInteger, {ftInteger});
  std::vector<std::string> names;
  Engine().OnCustomFunction = [&](TObject* Sender, const std::string& Name, TStoreParams* Params,
                                  Variant& Result) {
    EXPECT_EQ(Sender, &Engine());
    names.push_back(Name);
    // For a NULL argument Result is left unassigned, which is stored as NULL.
    if (!Params->Items(0)->IsNull()) Result = Variant(Params->Items(0)->AsInteger() * 2);
  };
  testing_support::CreateTables(
      components_.Default(), components_.Directory(),
      {{"People", testing_support::TestTableDefinition(testing_support::PeopleColumns())}});
  TStoreTable table(nullptr);
  table.SetDatabaseName(components_.Directory());
  table.SetTableName("People");
  table.Open();
  // Only ID and Name are given; the third column, Amount, gets no value.
  for (int32_t id : {1, 2, 3}) table.AppendRecord({Variant(id), Variant("n")});
  // Twice gives 2, 4 and 6 for the three records, so only the one with ID 2 passes.
  table.SetFilterText("Twice(ID) = 4");
  table.SetFiltered(true);
  table.First();
  ASSERT_FALSE(table.Eof());
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 2);
  table.Next();
  // The record with ID 3 is skipped, which takes the table straight to its end.
  EXPECT_TRUE(table.Eof());
  ASSERT_FALSE(names.empty());
  // The handler receives the name in upper case although the definition and the filter both say
  // "Twice". A handler that tells functions apart by name has to allow for that.
  EXPECT_EQ(names[0], "TWICE");
}

}  // namespace
}  // namespace tablestore
