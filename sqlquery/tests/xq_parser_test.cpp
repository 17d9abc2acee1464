/*
 * Runs TxqLexer and TxqParser together and checks which statements are accepted, how expressions
 * group and what an error reports. Parse sets up a fresh lexer and parser for one text; yyparse
 * returns 0 for an accepted text and 1 for a rejected one. Tests that look inside a parse pass a
 * TxqParseActions object, whose Reduce is called as rules are completed and can read or replace
 * the values of the symbols. A lexer has to be set before yyparse is called.
 */
#include "sqlquery/xq_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlquery/query_errors.h"
#include "sqlquery/tests/query_test.h"
#include "sqlquery/xq_lexer.h"

namespace sqlquery {
namespace {

// Shows the shape of the parse: a rule of several symbols becomes its values in brackets (leaving
// out parentheses and commas), and the value of every WHERE clause and select item is kept.
class ShapeActions : public TxqParseActions {
 public:
  // Inner rules are reduced before the ones around them, so the values read here already carry
  // their own brackets. "a + b * c" first gives "[b * c]" and then "[a + [b * c]]".
  void Reduce(TxqParser& Parser, TxqRule Rule) override {
    ++reductions;
    // A rule of one symbol keeps its default value, so a long chain of such rules adds no
    // brackets.
    if (Parser.RuleLength() > 1) {
      std::string text;
      for (int i = 1; i <= Parser.RuleLength(); ++i) {
        const std::string& value = Parser.RuleValue(i);
        // Optional parts that matched nothing have an empty value. A parenthesized expression
        // loses its parentheses but still gains brackets as a rule of three symbols: "(a OR b)"
        // becomes "[[a OR b]]".
        if (value.empty() || value == "(" || value == ")" || value == ",") continue;
        text += (text.empty() ? "" : " ") + value;
      }
      Parser.SetRuleValue("[" + text + "]");
    }
    // Symbol 1 is the word WHERE. With nested queries the clause reduced last wins, which is the
    // outer one.
    if (Rule == xq_where_clause__where_condition) where = Parser.RuleValue(2);
    if (Rule == xq_select_item__column_expr_alias_opt) items.push_back(Parser.RuleValue(1));
    // Symbols 1 and 2 are the field name and the "=".
    if (Rule == xq_assignment__ident_eq_condition) assignments.push_back(Parser.RuleValue(3));
    // The message is set before Abort so that the error text of the failed parse can carry it.
    if (Rule == xq_sql_statement__create_table_statement && abort_create) {
      Parser.SetErrorMessage("Duplicate field name");
      Parser.Abort();
    }
  }

  int reductions = 0;
  std::string where;
  std::vector<std::string> items;
  std::vector<std::string> assignments;
  bool abort_create = false;
};

class XqParserTest : public QueryTest {};

struct ParseResult {
  int result;
  std::string error;
};

// With no actions the parser only checks the syntax. The error text is asked for only after a
// failure.
ParseResult Parse(const std::string& Text, TxqParseActions* Actions = nullptr) {
  TxqLexer lexer;
  lexer.SetInput(Text);
  TxqParser parser(Actions);
  parser.SetLexer(&lexer);
  const int result = parser.yyparse();
  return {result, result == 0 ? std::string() : parser.ParseErrorText()};
}

// Some accepted forms are easy to break when the grammar changes: a semicolon may stand before
// UNION or PIVOT, INSERT, CREATE TABLE and ALTER TABLE may be repeated in one text, and a further
// INSERT may leave out VALUES. EXISTS_NOT_A_KEYWORD parses as an ordinary function call.
TEST_F(XqParserTest, AcceptsTheStatementsOfTheDialect) {
  const char* accepted[] = {
      "SELECT a FROM t",
      "select * from t where x = 1",
      "SELECT a - 1 FROM t",
      "SELECT a FROM t;",
      "SELECT a FROM t; UNION SELECT b FROM u",
      "SELECT a FROM t UNION SELECT DISTINCT * FROM u WHERE b > 1 ORDER BY 1;",
      "SELECT TOP 5 DISTINCT a, t.b AS c, d e FROM t",
      "TOP 2 SELECT a FROM t",
      "SELECT t.*, u.* FROM t, u",
      "SELECT CAST(a AS CHAR(10)) AS b, CAST(c AS NUMERIC) FROM t",
      "SELECT COUNT(*), COUNT(DISTINCT a), SUM(b) / AVG(c), STDEV(d), MIN(e), MAX(f) FROM t",
      "SELECT TRIM(LEADING 'x' FROM a), EXTRACT(YEAR FROM d), SUBSTRING(a FROM 2 FOR 3) FROM t",
      "SELECT f(), g(*), h(a, b + 1) FROM t",
      "SELECT CASE WHEN a = 1 THEN 'x' WHEN a = 2 THEN -1 ELSE 2.5 END FROM t",
      "SELECT (SELECT MAX(b) FROM u) FROM t",
      "SELECT :p, 1, -1, 1.5, 'x', TRUE, FALSE FROM t",
      "SELECT a FROM 'c:\\data\\x.dat' x JOIN y ON x.id = y.id",
      "SELECT a FROM t LEFT OUTER JOIN u ON t.x = u.y RIGHT JOIN v ON (v.a >= u.b OR v.c < u.d)",
      "SELECT a FROM t FULL OUTER JOIN u ON t.x = u.y AND t.z = u.w LIKE 'k%'",
      "SELECT a FROM t INNER JOIN u ON t.x <> y IN (1, 2) JOIN w ON q = r BETWEEN 1 AND 2",
      "SELECT a FROM (SELECT b FROM u) x",
      "SELECT a FROM t WHERE a IN (SELECT b FROM u) AND c NOT IN (1, 2) AND d > ALL (SELECT e FROM "
      "v)",
      "SELECT a FROM t WHERE EXISTS_NOT_A_KEYWORD(a) OR LEFT(a, 1) = 'x' OR RIGHT(b, 2) = 'y'",
      "SELECT a FROM t WHERE b IS NOT NULL AND c IS NULL AND d LIKE 'x%' ESCAPE '!'",
      "SELECT a FROM t WHERE d BETWEEN e AND f AND g BETWEEN 1 AND 2",
      "SELECT a FROM t WHERE (SELECT TOP 1 b FROM u UNION SELECT c FROM v) = 1",
      "SELECT a FROM t GROUP BY 1, t.b HAVING SUM(b) > 2 ORDER BY 1 DESC, a ASC, t.c",
      "SELECT a FROM t SET RANGE FOR FIELDS 'a', 'b' FROM 1, :p TO 'x', 2.5 USING INDEX 'ix'",
      "SELECT a FROM t INTO x FOR APPEND",
      "TRANSFORM SUM(a), CAST(b AS INTEGER) SELECT c FROM t GROUP BY c; PIVOT d IN (1, 'x')",
      "TRANSFORM SUM(a) SELECT c FROM t GROUP BY c PIVOT d IN (SELECT e FROM u)",
      "UPDATE t SET a = 1, b = NULL, c = c + 1 WHERE d = 2",
      "UPDATE t SET a = 1 = (SELECT b FROM u)",
      "DELETE FROM t WHERE a = #01/02/2003#",
      "INSERT INTO t (a, b) VALUES (1, NULL)",
      "INSERT INTO a (x) VALUES (1) INSERT INTO 'b.dat' (*) (2);",
      "INSERT INTO t (a) (SELECT b FROM u)",
      "CREATE TABLE 't' (a INTEGER, b CHAR(5), c NUMERIC(10, 2), d FLOAT(3), e BLOB(1), "
      "f SMALLINT, g BOOLEAN, h DATE, i TIME, j DATETIME, k MONEY, l AUTOINC PRIMARY KEY (a, b))",
      "CREATE TABLE 'a' (x INTEGER) CREATE TABLE 'b' (y INTEGER)",
      "ALTER TABLE 't' ADD COLUMN c INTEGER, DROP d ALTER TABLE 'u' ADD e CHAR(2)",
      "CREATE UNIQUE DESC INDEX ix ON 't.dat' (a, b)",
      "CREATE INDEX ix ON 't' (a);",
      "DROP TABLE 't'",
      "DROP INDEX 't' ix",
      "PACK TABLE a, b",
      "ZAP TABLE a",
      "REINDEX TABLE a",
      "SELECT a /* note */ FROM [*note*] t -- note -- \r\n WHERE\tb = 1",
  };
  for (const char* text : accepted) EXPECT_EQ(Parse(text).result, 0) << text;
}

TEST_F(XqParserTest, RejectsTextOutsideTheDialect) {
  // Many of these are close to accepted texts. "a-1" and "a -1" fail because the lexer joins the
  // sign to the digit, leaving two operands side by side. CASE needs an ELSE, a LIKE pattern must
  // be a literal, a BETWEEN bound cannot be a sum, DROP TABLE wants a quoted name, and PRIMARY KEY
  // follows the last field without a comma.
  const char* rejected[] = {
      "",
      "SELECT a-1 FROM t",
      "SELECT a -1 FROM t",
      "SELECT * FROM t WITH x",
      "SELECT a FROM t; SELECT b FROM u",
      "SELECT * FROM a JOIN b ON a.x - b.y = 0",
      "SELECT a FROM t, u JOIN v ON u.x = v.y",
      "SELECT a FROM t WHERE",
      "SELECT a FROM t WHERE d = #1/2/03#",
      "SELECT a FROM t -- note",
      "SELECT a FROM t JOIN u ON t.x = u.y AND t.z LIKE 'k%'",
      "INSERT INTO t (a) SELECT b FROM u",
      "SELECT CASE WHEN a = 1 THEN b END FROM t",
      "SELECT a FROM t WHERE b BETWEEN 1 + 1 AND 2",
      "SELECT a FROM t WHERE b LIKE c",
      "SELECT a FROM t ORDER BY a + 1",
      "SELECT a FROM t WHERE b = $1FFFFFFFF",
      "SELECT [a FROM t",
      "CREATE TABLE 't' (a INTEGER, PRIMARY KEY (a))",
      "DROP TABLE t",
      "INSERT INTO t VALUES (1)",
  };
  for (const char* text : rejected) {
    ParseResult parsed = Parse(text);
    EXPECT_EQ(parsed.result, 1) << text;
    // Only the kind of error is checked here; ErrorsNameTheLineColumnAndToken covers the position.
    EXPECT_NE(parsed.error.find("syntax error"), std::string::npos) << text;
  }
}

TEST_F(XqParserTest, OperatorsBindByTheirPrecedence) {
  struct Case {
    const char* condition;
    const char* shape;
  };
  // Several groupings differ from standard SQL. NOT takes only the next operand, so "NOT a = b"
  // compares the negated a. LIKE, IN and BETWEEN bind more loosely than "=" and "+", but NOT LIKE
  // and NOT IN bind more tightly: "a = b LIKE 'x'" matches the result of the comparison, while "a
  // = b NOT LIKE 'x'" compares a with the result of the match. Only "^" groups from the right, and
  // it goes before a leading minus. The first AND after BETWEEN belongs to its bounds.
  const Case cases[] = {
      {"NOT a = b", "[[NOT a] = b]"},
      {"a OR b AND c", "[a OR [b AND c]]"},
      {"a AND b OR c", "[[a AND b] OR c]"},
      {"a = b AND c <> d", "[[a = b] AND [c <> d]]"},
      {"a + b * c - d", "[[a + [b * c]] - d]"},
      {"a * b MOD c DIV d SHL e SHR f / g", "[[[[[[a * b] MOD c] DIV d] SHL e] SHR f] / g]"},
      {"a ^ b ^ c", "[a ^ [b ^ c]]"},
      {"-a ^ b", "[- [a ^ b]]"},
      {"-a * b", "[[- a] * b]"},
      {"(a OR b) AND c", "[[[a OR b]] AND c]"},
      {"a + b LIKE 'x'", "[[a + b] LIKE 'x']"},
      {"a = b LIKE 'x'", "[[a = b] LIKE 'x']"},
      {"a AND b LIKE 'x'", "[a AND [b LIKE 'x']]"},
      {"a = b NOT LIKE 'x'", "[a = [b NOT LIKE 'x']]"},
      {"a + b NOT IN (1)", "[a + [b [NOT IN] 1]]"},
      {"a + b IN (1, 2)", "[[a + b] IN [1 2]]"},
      {"a = b BETWEEN 1 AND 2", "[[a = b] BETWEEN 1 AND 2]"},
      {"x BETWEEN 1 AND 5 AND y", "[[x BETWEEN 1 AND 5] AND y]"},
      {"NOT a NOT LIKE 'x' ESCAPE '!'", "[NOT [a NOT LIKE 'x' [ESCAPE '!']]]"},
  };
  for (const Case& c : cases) {
    // Fresh actions for each case keep a shape from an earlier one out of the comparison.
    ShapeActions actions;
    ASSERT_EQ(Parse(std::string("SELECT a FROM t WHERE ") + c.condition, &actions).result, 0)
        << c.condition;
    EXPECT_EQ(actions.where, c.shape) << c.condition;
  }
}

// Select items reach the parse through column_expr, not through where_condition, so their grouping
// is checked separately.
TEST_F(XqParserTest, SelectListExpressionsBindByTheirPrecedence) {
  ShapeActions actions;
  ASSERT_EQ(Parse("SELECT a OR b AND c, a + b * c = d, -a ^ b FROM t", &actions).result, 0);
  EXPECT_EQ(actions.items,
            (std::vector<std::string>{"[a OR [b AND c]]", "[[a + [b * c]] = d]", "[- [a ^ b]]"}));
}

// Only an "=" ends an assignment's value: the assignment takes the precedence of its own "=",
// which is what makes "SET a = x = (SELECT ...)" the UPDATE from a subquery. Every other
// operator continues the value, and a value comparing with "=" is written in parentheses.
TEST_F(XqParserTest, AnAssignmentValueEndsOnlyAtAnEqualsSign) {
  struct Case {
    const char* text;
    int result;
  };
  // In "a = b = c" the second "=" ends the value b, and after it only a subquery in parentheses
  // can follow, so c is an error.
  const Case cases[] = {
      {"UPDATE t SET a = b AND c", 0},
      {"UPDATE t SET a = b > 1, c = d <> e", 0},
      {"UPDATE t SET a = b OR c NOT LIKE 'x' WHERE d = 1", 0},
      {"UPDATE t SET a = (b = c)", 0},
      {"UPDATE t SET a = b = c", 1},
      {"UPDATE t SET a = b = c WHERE d = 1", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text).result, c.result) << c.text;

  ShapeActions values;
  ASSERT_EQ(Parse("UPDATE t SET a = b AND c, d = e > 1 WHERE f = 1", &values).result, 0);
  EXPECT_EQ(values.assignments, (std::vector<std::string>{"[b AND c]", "[e > 1]"}));

  // Records which of the two UPDATE rules completes a statement, and keeps adding to the same text
  // across parses.
  struct Forms : TxqParseActions {
    void Reduce(TxqParser&, TxqRule Rule) override {
      if (Rule ==
          xq_update_statement__update_table_ref_set_assignment_list_where_clause_statement_end)
        forms += "where ";
      if (Rule ==
          xq_update_statement__update_table_ref_set_assignment_list_eq_subquery_statement_end)
        forms += "subquery ";
    }
    std::string forms;
  } forms;
  // The "=" after 2 ends the assignment list, and the subquery supplies what follows it.
  ASSERT_EQ(Parse("UPDATE t SET a = 1, b = 2 = (SELECT c, d FROM u)", &forms).result, 0);
  // The parentheses keep the inner "=" from ending the value, so this is an ordinary UPDATE with a
  // WHERE clause.
  ASSERT_EQ(Parse("UPDATE t SET a = (1 = 2) WHERE b = 1", &forms).result, 0);
  EXPECT_EQ(forms.forms, "subquery where ");
}

TEST_F(XqParserTest, ErrorsNameTheLineColumnAndToken) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"SELECT a FROM t\nWITH x", " syntax error at line : 2, Column: 0, token: WITH"},
      {"SELECT a-1 FROM t", " syntax error at line : 1, Column: 8, token: -1"},
      {"SELECT a ! FROM t", " syntax error at line : 1, Column: 9, token: !"},
      {"SELECT a\r\n  FROM t WHERE x = #1/2/03#",
       " syntax error at line : 2, Column: 19, token: #1/2/03#"},
      // An unclosed comment, string or bracket is tried to the end of the text and then given
      // back; the tokens after it keep their own lines and columns.
      {"SELECT a FROM t -- note\nWHERE x = 1", " syntax error at line : 1, Column: 16, token: -"},
      {"SELECT a FROM t WHERE x = 1 -- note\nAND y = 2 WITH z",
       " syntax error at line : 2, Column: 10, token: WITH"},
      {"SELECT 'abc\nFROM t", " syntax error at line : 1, Column: 7, token: '"},
      {"SELECT [a\n\nFROM t", " syntax error at line : 1, Column: 7, token: ["},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text).error, c.error) << c.text;
}

TEST_F(XqParserTest, DeepNestingOverflowsTheParseStack) {
  // All the opening parentheses wait on the parse stack until the innermost expression is
  // complete, so the depth of nesting decides how much of it is used.
  const std::string nested = std::string(1100, '(') + "a" + std::string(1100, ')');
  TxqLexer lexer;
  lexer.SetInput("SELECT " + nested + " FROM t");
  TxqParser parser;
  parser.SetLexer(&lexer);
  EXPECT_EQ(parser.yyparse(), 1);
  // ErrorMessage is the bare message; ParseErrorText would add line, column and token.
  EXPECT_EQ(parser.ErrorMessage(), "yyparse stack overflow");

  // 500 levels fit, and the next test needs 700, so a smaller stack would break both.
  const std::string shallow = std::string(500, '(') + "a" + std::string(500, ')');
  EXPECT_EQ(Parse("SELECT " + shallow + " FROM t").result, 0);
}

// One parser takes text after text, each parse starting afresh whatever the one before left on
// its stacks: a deep one, an overflowing one, a failing one and plain ones, in turn.
TEST_F(XqParserTest, OneParserParsesTextAfterText) {
  struct Case {
    std::string text;
    int result;
    std::string where;
    std::string error;
  };
  const std::string deep = std::string(700, '(') + "a" + std::string(700, ')');
  const std::string too_deep = std::string(1100, '(') + "a" + std::string(1100, ')');
  // The order matters: a plain text follows the deep parse and the overflow, so anything either
  // leaves behind would show in the next result.
  const Case cases[] = {
      {"SELECT a FROM t WHERE b = 1", 0, "[b = 1]", ""},
      {"SELECT " + deep + " FROM t WHERE c = 2", 0, "[c = 2]", ""},
      {"SELECT a FROM t WHERE d = 3", 0, "[d = 3]", ""},
      {"SELECT " + too_deep + " FROM t", 1, "", "yyparse stack overflow"},
      {"SELECT a FROM t WHERE e = 4", 0, "[e = 4]", ""},
      {"SELECT a FROM WHERE", 1, "", "syntax error"},
      {"SELECT a, b FROM t WHERE (f = 5)", 0, "[[f = 5]]", ""},
  };
  ShapeActions actions;
  // Parser and actions are shared by all the texts, while each text gets its own lexer.
  TxqParser parser(&actions);
  for (const Case& c : cases) {
    TxqLexer lexer;
    lexer.SetInput(c.text);
    // The lexer of the previous pass is already destroyed, so the new one must be set before
    // parsing.
    parser.SetLexer(&lexer);
    // Clearing the shape makes sure that a match below comes from this parse.
    actions.where.clear();
    EXPECT_EQ(parser.yyparse(), c.result) << c.text.substr(0, 40);
    // For accepted texts the expected message is empty, so a parse must also drop the message of a
    // failed one before it.
    EXPECT_EQ(parser.ErrorMessage(), c.error) << c.text.substr(0, 40);
    if (c.result == 0) {
      EXPECT_EQ(actions.where, c.where) << c.text.substr(0, 40);
    }
  }
}

TEST_F(XqParserTest, FatalScannerErrorsEndTheParse) {
  TxqLexer lexer;
  // An identifier of 1024 characters is one more than the lexer can match.
  lexer.SetInput("SELECT " + std::string(1024, 'a') + " FROM t");
  TxqParser parser;
  parser.SetLexer(&lexer);
  try {
    parser.yyparse();
    // Reached only if yyparse returns: a fatal lexer error must leave it as an exception, not as
    // result 1.
    FAIL();
  } catch (const EDataSetQueryError& e) {
    EXPECT_EQ(e.Message(), "LexLib: match stack overflow");
  }
}

TEST_F(XqParserTest, ActionsSeeEveryReductionAndMayAbort) {
  ShapeActions actions;
  EXPECT_EQ(Parse("SELECT a FROM t", &actions).result, 0);
  // Single-symbol and empty rules count as well, which is why so short a statement passes 10. The
  // loose bound leaves room for changes to the grammar.
  EXPECT_GT(actions.reductions, 10);

  ShapeActions aborting;
  aborting.abort_create = true;
  ParseResult parsed = Parse("CREATE TABLE 't' (a INTEGER)", &aborting);
  EXPECT_EQ(parsed.result, 1);
  // The text has 28 characters. The statement is reduced only once the lexer has gone past the
  // line end it adds, so the column is 29 and the token is empty.
  EXPECT_EQ(parsed.error, " Duplicate field name at line : 1, Column: 29, token: ");
}

TEST_F(XqParserTest, RuleValuesDefaultToTheFirstSymbol) {
  // Without actions the value of a chain of single-symbol rules is the token text.
  struct Capture : TxqParseActions {
    void Reduce(TxqParser& Parser, TxqRule Rule) override {
      if (Rule == xq_select_item__column_expr_alias_opt) {
        // This rule has two symbols, the expression and an optional alias, and its value is still
        // that of the first.
        item = Parser.RuleResult();
        // Asking for a third symbol of a two-symbol rule throws instead of reading a neighbouring
        // value from the stack.
        EXPECT_THROW(Parser.RuleValue(3), EDataSetQueryError);
      }
      // An empty rule has no first symbol to copy, so its value must be empty and not left over
      // from another rule.
      if (Rule == xq_alias_opt__empty) empty_alias = Parser.RuleResult().empty();
    }
    std::string item;
    bool empty_alias = false;
  } capture;
  ASSERT_EQ(Parse("SELECT abc FROM t", &capture).result, 0);
  EXPECT_EQ(capture.item, "abc");
  // The flag starts as false, so this also proves that the empty alias rule was reduced.
  EXPECT_TRUE(capture.empty_alias);
}

}  // namespace
}  // namespace sqlquery
