// What a cursor does for the expression engine: computed fields evaluated on every record read,
// with the cursor's own fields as the columns, and the full-text tests of a column's text under
// the table's full-text parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore {
namespace {

using testing_support::ErrorCodeOf;
using testing_support::InsertPerson;
using testing_support::kById;
using testing_support::PeopleTable;
using testing_support::Person;
using testing_support::WalkForward;

// Binds a column node to the cursor's field of its name.
bool ResolveField(void* Data, TExpToken* Node) {
  auto& cursor = *static_cast<TDataCursor*>(Data);
  const FieldDescriptor* field = cursor.TableFieldDefByName(Node->ColumnName);
  if (field == nullptr) return false;
  Node->FieldNo = field->FieldNumber();
  Node->DataType = field->FieldType();
  Node->SubType = field->SubType();
  Node->SetDataSize(field->DataSize());
  return true;
}

TExpressionHolder Compile(TDataCursor& Cursor, const std::string& Text) {
  TExpressionParser parser(nullptr);
  parser.ErrorCode = STORE_SQLPARSE;
  parser.Context = "computed field";
  parser.SetExpression(Text, 1, 1);
  parser.NextToken();
  TExpressionHolder tree(parser.ParseExpression(0));
  TExpressionVerifier verifier(nullptr);
  verifier.ErrorCode = STORE_SQLPARSE;
  verifier.Context = "computed field";
  verifier.SetColumnResolver(&Cursor, &ResolveField);
  verifier.Verify(tree.Get(), false, false);
  return tree;
}

TEST(CursorExpressionTest, ComputedFieldsTakeTheirValueOnEveryRead) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  InsertPerson(cursor, {1, "anna", "x"});
  InsertPerson(cursor, {2, "Bob", "x"});
  InsertPerson(cursor, {3, std::nullopt, "x"});
  cursor.SetFieldExpression(3, Compile(cursor, "UPPER(Name)"));
  EXPECT_TRUE(cursor.HasComputedFields());
  EXPECT_TRUE(cursor.GetFieldDef(3).Calculated());
  cursor.SetIndexNumber(kById);
  const std::vector<Person> walked = WalkForward(cursor);
  ASSERT_EQ(walked.size(), 3u);
  EXPECT_EQ(walked[0].City, "ANNA");
  EXPECT_EQ(walked[1].City, "BOB");
  EXPECT_EQ(walked[2].City, "") << "a null name gives a null value";
  // A record buffer the caller fills is computed on request.
  std::vector<uint8_t> image = testing_support::PersonImage(cursor, {9, "zed", "y"});
  cursor.EvaluateComputedFields(image.data());
  EXPECT_EQ(testing_support::PersonOf(cursor, image.data()).City, "ZED");
  cursor.SetFieldExpression(3, TExpressionHolder());
  EXPECT_FALSE(cursor.HasComputedFields());
}

// A field list with computed fields is longer than the table's own list. Asking for a table
// field by a number past the table's fields (the number a computed field shows at) finds no table
// field: it does not read past the table's list.
TEST(CursorExpressionTest, TableFieldNumbersPastTheTableAreAbsentBesideComputedFields) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  InsertPerson(cursor, {1, "anna", "Oslo"});
  std::vector<TCursorField> fields;
  for (int32_t n = 1; n <= 3; ++n)
    fields.push_back(TCursorField{cursor.GetTableFieldDef(n), TExpressionHolder()});
  for (const char* text : {"UPPER(Name)", "LOWER(City)"}) {
    FieldDescriptor def = cursor.GetTableFieldDef(3);
    def.SetFieldNumber(static_cast<int16_t>(fields.size() + 1));
    def.SetName(std::string("Computed") + std::to_string(fields.size() + 1));
    fields.push_back({def, Compile(cursor, text)});
  }
  cursor.SetFieldDefinitions(std::move(fields));
  ASSERT_EQ(cursor.GetFieldCount(), 5);
  ASSERT_TRUE(cursor.HasComputedFields());

  struct Case {
    int32_t Number;
    const char* Name;  // nullptr: no table field of that number
  };
  const Case cases[] = {{1, "Id"}, {3, "City"}, {4, nullptr}, {5, nullptr}, {6, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Number);
    if (c.Name == nullptr) {
      EXPECT_EQ(ErrorCodeOf([&] { cursor.GetTableFieldDef(c.Number); }), STORE_OUTOFRANGE);
    } else {
      EXPECT_EQ(cursor.GetTableFieldDef(c.Number).Name(), c.Name);
    }
  }
  // The computed fields are still shown, by position.
  EXPECT_EQ(cursor.GetFieldDef(4).Name(), "Computed4");
  EXPECT_TRUE(cursor.GetFieldDef(5).Calculated());
}

TEST(CursorExpressionTest, TextSearchAndOccurrences) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  const std::string text = "The quick brown fox jumps over the lazy dog; the DOG sleeps.";
  struct Case {
    const char* Search;
    bool Found;
    int32_t Occurs;
  };
  const Case cases[] = {
      {"quick", true, 1}, {"QUICK fox", true, 2}, {"dog", true, 2},  {"do*", true, 2},
      {"d*", true, 2},    {"s*", true, 1},        {"cat", false, 0}, {"fox cat", false, 1},
      {"the", true, 0},   {"the quick", true, 1}, {"", true, 0},     {"ov* la*", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Search);
    const auto length = static_cast<int32_t>(std::strlen(c.Search));
    EXPECT_EQ(cursor.TextSearch(2, "Name", static_cast<int32_t>(text.size()), text.c_str(), length,
                                c.Search),
              c.Found);
    EXPECT_EQ(cursor.TextOccurs(2, "Name", static_cast<int32_t>(text.size()), text.c_str(), length,
                                c.Search),
              c.Occurs);
  }
  // The table's own stop words.
  TStringList words;
  words.Add("fox");
  cursor.SetTextIndexParams(&words, TDataEngine::GetDefaultSpaceChars(),
                            TDataEngine::GetDefaultIncludeChars());
  EXPECT_TRUE(cursor.TextSearch(2, "Name", 3, "cat", 3, "fox"));
  EXPECT_FALSE(cursor.TextSearch(2, "Name", 3, "cat", 3, "the"));
}

}  // namespace
}  // namespace tablestore
