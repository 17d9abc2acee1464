// Parameters and the SQL parameter scanner.
#include "platform/data/params.h"

#include <gtest/gtest.h>

#include "platform/data/fields.h"
#include "platform/data/tests/test_dataset.h"

using namespace datatest;

namespace {

// The names are listed per reference, in text order and with repeats, so they line up one to one
// with the question marks in the rewritten text.
struct ScanCase {
  const char* name;
  std::string sql;
  std::string rewritten;
  std::vector<std::string> names;
};

void PrintTo(const ScanCase& C, std::ostream* Os) {
  *Os << C.name;
}

class SqlParamScanner : public ::testing::TestWithParam<ScanCase> {};

// Compares the rewritten text as well as the names, because quoted text, comments and spacing must
// come through unchanged around the replaced references.
TEST_P(SqlParamScanner, FindsReferencesOutsideLiteralsAndComments) {
  const ScanCase& c = GetParam();
  std::vector<std::string> names;
  EXPECT_EQ(ScanSQLParams(c.sql, &names), c.rewritten);
  EXPECT_EQ(names, c.names);
}

// The edges covered are where a reference ends (:p+1 gives p), doubled quotes that do not close a
// literal, a line comment that ends at the line break, a :: that is not a reference, and an
// unclosed literal that hides everything up to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlParamScanner,
    ::testing::Values(
        ScanCase{"plain",
                 "select * from t where a = :a and b=:B_2",
                 "select * from t where a = ? and b=?",
                 {"a", "B_2"}},
        ScanCase{"repeated", "x = :p or y = :p", "x = ? or y = ?", {"p", "p"}},
        ScanCase{"name ends at an operator", "a = :p+1", "a = ?+1", {"p"}},
        ScanCase{"in single quotes", "a = ':no' and b = :yes", "a = ':no' and b = ?", {"yes"}},
        ScanCase{
            "doubled quote inside", "a = 'it''s :no' and :yes", "a = 'it''s :no' and ?", {"yes"}},
        ScanCase{"in double quotes", "select \"x:no\" from t", "select \"x:no\" from t", {}},
        ScanCase{"in brackets", "select [a:b] from t", "select [a:b] from t", {}},
        ScanCase{
            "line comment", "a = 1 -- :no\r\nand b = :yes", "a = 1 -- :no\r\nand b = ?", {"yes"}},
        ScanCase{"block comment", "a /* :no */ = :yes", "a /* :no */ = ?", {"yes"}},
        ScanCase{"quoted name", "a = :\"my param\"", "a = ?", {"my param"}},
        ScanCase{"double colon", "a::int = :b", "a::int = ?", {"b"}},
        ScanCase{"lone colon", "a : b", "a : b", {}},
        ScanCase{"unterminated literal", "a = 'x :no", "a = 'x :no", {}},
        ScanCase{"time in a literal", "t = '12:30'", "t = '12:30'", {}}));

TEST(Params, ParseSqlCreatesOneParameterPerName) {
  TParams params;
  // This parameter is absent from the statement and must be gone after parsing with DoCreate set.
  params.CreateParam(ftInteger, "stale");
  // Three references give three question marks but two parameters, in order of first appearance,
  // since :a occurs twice.
  EXPECT_EQ(params.ParseSQL("select :a, :B, :a", true), "select ?, ?, ?");
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params.Items(0)->Name(), "a");
  EXPECT_EQ(params.Items(1)->Name(), "B");
  EXPECT_EQ(params.ParamByName("b"), params.Items(1));  // names ignore case
  EXPECT_THROW(params.ParamByName("c"), EDatabaseError);
  // The text is rewritten in this mode too; :x simply gets no parameter.
  EXPECT_EQ(params.ParseSQL("select :x", false), "select ?");
  EXPECT_EQ(params.Count(), 2);  // without DoCreate the collection stays
}

TEST(Params, TypedAccessorsSetTheType) {
  TParams params;
  TParam* p = params.CreateParam(ftUnknown, "p");
  EXPECT_TRUE(p->IsNull());
  // Null and unbound are separate conditions: a new parameter is both, while one that was given a
  // null value is null yet bound.
  EXPECT_FALSE(p->Bound());
  p->SetAsInteger(5);
  EXPECT_EQ(p->DataType(), ftInteger);
  EXPECT_TRUE(p->Bound());
  EXPECT_EQ(p->AsString(), "5");
  p->SetAsBoolean(true);
  EXPECT_EQ(p->DataType(), ftBoolean);
  EXPECT_EQ(p->AsString(), "True");
  // The text is converted when it is read as a number, not when it is stored.
  p->SetAsString("12.5");
  EXPECT_DOUBLE_EQ(p->AsFloat(), 12.5);
  p->SetDataType(ftFloat);  // a new type clears the value
  EXPECT_TRUE(p->IsNull());
  // Reading a null parameter as an integer gives 0 and does not raise.
  EXPECT_EQ(p->AsInteger(), 0);
  // An untyped parameter takes the value's type.
  TParam* q = params.CreateParam(ftUnknown, "q");
  q->SetValue(Variant(std::string("text")));
  EXPECT_EQ(q->DataType(), ftString);
  q->Clear();
  EXPECT_TRUE(q->IsNull());
}

TEST(Params, AssignValuesAndFromAField) {
  // The dataset stands on its first record, so the field read below yields Ann.
  auto ds = MakePeople({"Ann"});
  TParams source;
  source.CreateParam(ftUnknown, "Name")->AssignField(ds->FieldByName("Name"));
  EXPECT_EQ(source.Items(0)->DataType(), ftString);
  EXPECT_EQ(source.Items(0)->AsString(), "Ann");
  source.CreateParam(ftUnknown, "Other")->SetAsInteger(3);
  TParams target;
  // NAME matches the source's Name because case is ignored. Amount has no partner in the source
  // and has to stay null instead of raising.
  target.CreateParam(ftUnknown, "NAME");
  target.CreateParam(ftUnknown, "Amount");
  target.AssignValues(source);
  EXPECT_EQ(target.ParamByName("Name")->AsString(), "Ann");
  EXPECT_TRUE(target.ParamByName("Amount")->IsNull());
  // A null field value clears the parameter but binds it.
  ds->Edit();
  ds->FieldByName("Amount")->Clear();
  TParam* amount = target.ParamByName("Amount");
  amount->AssignFieldValue(ds->FieldByName("Amount"), ds->FieldByName("Amount")->Value());
  EXPECT_TRUE(amount->IsNull());
  EXPECT_TRUE(amount->Bound());
  // The parameter was created untyped, so the type can only have come from the field, even though
  // the value is null.
  EXPECT_EQ(amount->DataType(), ftCurrency);
  ds->Cancel();
}

}  // namespace
