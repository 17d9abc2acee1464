// Values written into expression texts (finished aggregates, subquery results, parameters) stay
// values: they are quoted with their delimiter doubled and replaced in one pass.
#include "sqlquery/substitution.h"

#include <gtest/gtest.h>

#include "sqlquery/tests/query_fixture.h"

namespace sqlquery {
namespace {

// The top-level AND terms of a WHERE text: never inside literals, bracketed names or
// parentheses, never beside an OR, XOR or a leading NOT, which bind otherwise; through
// parentheses around the whole text or a term.
TEST(SplitAndTerms, OnlyTopLevelAndSeparates) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {"a = 1", {"a = 1"}},
      {"((a = 1) AND (b = 2))", {"a = 1", "b = 2"}},
      {"(((a = 1) AND (b = 2)) AND c.x = d.y)", {"a = 1", "b = 2", "c.x = d.y"}},
      {"(a = 1 OR b = 2) AND c = 3", {"a = 1 OR b = 2", "c = 3"}},
      {"a = 1 OR b = 2 and c = 3", {"a = 1 OR b = 2 and c = 3"}},
      {"(a = 1 AND b = 2 XOR c = 3)", {"a = 1 AND b = 2 XOR c = 3"}},
      {"NOT a = 1 AND b = 2", {"NOT a = 1 AND b = 2"}},
      {"x = 1 AND (NOT a = 1 AND b = 2)", {"x = 1", "NOT a = 1 AND b = 2"}},
      {"n = 'x AND y' AND [p AND q] = 2", {"n = 'x AND y'", "[p AND q] = 2"}},
      {"n = \"it's (AND\" and m = ')'", {"n = \"it's (AND\"", "m = ')'"}},
      {"(a = 1) OR (b = 2)", {"(a = 1) OR (b = 2)"}},
      {"BRAND = 1 ANDY", {"BRAND = 1 ANDY"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitAndTerms(c.text), c.terms) << c.text;
}

TEST(ReplacePlaceholders, EachPlaceholderOnceAndNeverInsideLiterals) {
  const auto value = [](int32_t N) -> std::optional<std::string> {
    if (N == 0) return std::string("\"{Aggregate 1}\"");
    if (N == 1) return std::string("2");
    return std::nullopt;
  };
  EXPECT_EQ(ReplacePlaceholders("{Aggregate 0} + {Aggregate 1} + {Aggregate 7}", "{Aggregate ", "}",
                                value),
            "\"{Aggregate 1}\" + 2 + {Aggregate 7}");
  EXPECT_EQ(ReplacePlaceholders("'{Aggregate 1}' + \"x\"\"{Aggregate 1}\" + {Aggregate 1}",
                                "{Aggregate ", "}", value),
            "'{Aggregate 1}' + \"x\"\"{Aggregate 1}\" + 2");
  EXPECT_EQ(ReplacePlaceholders("{Aggregate }{Aggregate x}", "{Aggregate ", "}", value),
            "{Aggregate }{Aggregate x}");
}

class ValueSubstitutionTest : public QueryComponentTest {
 protected:
  void SetUp() override {
    QueryComponentTest::SetUp();
    odd_ = std::make_unique<sqltest::TArrayDataSet>();
    odd_->AddColumn("Text", ftString, 20);
    odd_->AddColumn("Grp", ftInteger);
    for (const char* text :
         {"{Aggregate 0}", "O'Brien", "say \"hi\"", "(subquery 0)", "\\f\"Zip\"", "o.Grp = p.ID"}) {
      odd_->AddRow({Variant(text), Variant(1)});
    }
    odd_->Open();
    Register(odd_.get(), "odd");
  }
  void TearDown() override {
    query_.reset();
    odd_.reset();
    QueryComponentTest::TearDown();
  }
  std::unique_ptr<sqltest::TArrayDataSet> odd_;
};

TEST_F(ValueSubstitutionTest, FinishedTextsStayValues) {
  EXPECT_EQ(Rows("select Grp, max(Text), min(Text) || '!' from odd group by Grp"),
            (TextRows{{"1", "{Aggregate 0}", "(subquery 0)!"}}));
  EXPECT_EQ(Rows("select Grp from odd group by Grp having max(Text) = '{Aggregate 0}'"),
            (TextRows{{"1"}}));
}

TEST_F(ValueSubstitutionTest, SubqueryTextsStayValues) {
  EXPECT_EQ(Rows("select Text from odd where Text in (select Text from odd where Grp = 1) "
                 "and Text <> 'x'"),
            (TextRows{{"{Aggregate 0}"},
                      {"O'Brien"},
                      {"say \"hi\""},
                      {"(subquery 0)"},
                      {"\\f\"Zip\""},
                      {"o.Grp = p.ID"}}));
  EXPECT_EQ(Rows("select Name, (select max(Text) from odd) from people where ID = 1"),
            (TextRows{{"Ann", "{Aggregate 0}"}}));
  EXPECT_EQ(Rows("select Name, (select Text from odd where Grp = 1 and Text like 'O%') as T "
                 "from people where ID = 1"),
            (TextRows{{"Ann", "O'Brien"}}));
}

TEST_F(ValueSubstitutionTest, ParameterTextsStayValues) {
  SetSql("select Grp from odd where Text = :t");
  // A text that reads like a column reference of the statement's own texts stays a text too.
  for (const char* text :
       {"O'Brien", "say \"hi\"", "{Aggregate 0}", "(subquery 0)", "\\f\"Zip\"", "o.Grp = p.ID"}) {
    SCOPED_TRACE(text);
    query_->Close();
    query_->Params().ParamByName("t")->SetAsString(text);
    query_->Open();
    EXPECT_EQ(CurrentRows(), (TextRows{{"1"}}));
  }
}

// A literal of the statement that holds the text of a join written in WHERE, or of a column
// reference, is not taken for them.
TEST_F(ValueSubstitutionTest, LiteralsStayValues) {
  EXPECT_EQ(Rows("select o.Text, p.Name from odd o, people p where o.Grp = p.ID "
                 "and o.Text = 'o.Grp = p.ID'"),
            (TextRows{{"o.Grp = p.ID", "Ann"}}));
  EXPECT_EQ(Rows("select Grp from odd where Text = '\\f\"Zip\"'"), (TextRows{{"1"}}));
}

}  // namespace
}  // namespace sqlquery
