/*
 * Feeds short texts to TxqLexer and compares the resulting tokens as pairs of code and value.
 * ScanAll collects tokens until Scan returns 0, and the helper Scan then drops those the grammar
 * does not see. The date tests keep only real numbers, because date literals and NOW come out
 * under that code. The remaining tests call the lexer step by step, since position, clause flag
 * and token text describe the token scanned last.
 */
#include "sqlquery/xq_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/tests/query_test.h"

namespace sqlquery {
namespace {

// Holds the value after conversion, not the source text, so "$FF" is compared as "255".
struct Token {
  int code;
  std::string value;
  bool operator==(const Token&) const = default;
};

// Lets GoogleTest print tokens readably when a comparison fails.
std::ostream& operator<<(std::ostream& Out, const Token& T) {
  return Out << "{" << T.code << ", \"" << T.value << "\"}";
}

// Every token of `text`, blanks, tabs, newlines and comments included, up to the end.
std::vector<Token> ScanAll(TxqLexer& Lexer, const std::string& Text) {
  Lexer.SetInput(Text);
  std::vector<Token> tokens;
  // Code 0 marks the end of the text. An illegal character is a token with a code of its own, so
  // scanning goes on after it.
  for (int code = Lexer.Scan(); code != 0; code = Lexer.Scan()) {
    tokens.push_back({code, Lexer.TokenValue()});
  }
  return tokens;
}

// The tokens that reach the grammar.
std::vector<Token> Scan(const std::string& Text) {
  TxqLexer lexer;
  std::vector<Token> tokens;
  for (const Token& t : ScanAll(lexer, Text)) {
    // Relies on the codes for comments, blanks, tabs and newlines lying together between tkCOMMENT
    // and tkNEWLINE. A new token code placed in that range would vanish from the results here.
    if (t.code < tkCOMMENT || t.code > tkNEWLINE) tokens.push_back(t);
  }
  return tokens;
}

// Numbers have the least obvious rules. A sign directly before a digit joins the number, so "a-1"
// holds no minus token. Hexadecimal wraps to a signed 32-bit value: "$ffffffff" is -1, while a
// ninth digit makes the token illegal. An exponent is taken only after a number that starts with a
// point, and only with a sign: ".5E+3" is one token, "1.5E+3" three.
TEST(XqLexerTest, TokenKindsAndTexts) {
  struct Case {
    std::string text;
    std::vector<Token> tokens;
  };
  // Comments need their closing mark; without it "-- note" is two minuses and an identifier. The
  // two bars of "||" scan as tkPLUS, so concatenation and addition share a code. A carriage return
  // counts as part of a line end only before a newline, and a zero byte ends the text.
  const Case cases[] = {
      {"a-1", {{tkIDENT, "a"}, {tkSIGNED_INT, "-1"}}},
      {"a - 1", {{tkIDENT, "a"}, {tkMINUS, "-"}, {tkUNSIGNED_INT, "1"}}},
      {"'O''Brien'", {{tkSTRING_LITERAL, "'O''Brien'"}}},
      {"\"say \"\"hi\"\"\"", {{tkSTRING_LITERAL, "\"say \"\"hi\"\"\""}}},
      // A quote after the closing one continues the literal; unclosed, the whole text is illegal.
      {"'a''", {{tkILLEGAL, "'a''"}}},
      {"'abc", {{tkILLEGAL, "'"}, {tkIDENT, "abc"}}},
      {"$FF", {{tkREAL_NUMBER, "255"}}},
      {"$ffffffff", {{tkREAL_NUMBER, "-1"}}},
      {"$1FFFFFFFF", {{tkILLEGAL, "$1FFFFFFFF"}}},
      {"$G", {{tkILLEGAL, "$"}, {tkIDENT, "G"}}},
      {"[My Field]", {{tkIDENT, "[My Field]"}}},
      {"[*a]", {{tkIDENT, "[*a]"}}},
      {"[a", {{tkLBRACKET, "["}, {tkIDENT, "a"}}},
      {"12.5 12. .5 .5E+3 -5.5",
       {{tkREAL_NUMBER, "12.5"},
        {tkREAL_NUMBER, "12."},
        {tkREAL_NUMBER, ".5"},
        {tkREAL_NUMBER, ".5E+3"},
        {tkREAL_NUMBER, "-5.5"}}},
      {".5E3", {{tkREAL_NUMBER, ".5"}, {tkIDENT, "E3"}}},
      {"-5.", {{tkSIGNED_INT, "-5"}, {tkPERIOD, "."}}},
      {"1.5E+3", {{tkREAL_NUMBER, "1.5"}, {tkIDENT, "E"}, {tkSIGNED_INT, "+3"}}},
      {"<> <= >= < > = ||",
       {{tkNEQ, "<>"},
        {tkLE, "<="},
        {tkGE, ">="},
        {tkLT, "<"},
        {tkGT, ">"},
        {tkEQ, "="},
        {tkPLUS, "+"}}},
      {"| _a ! %",
       {{tkILLEGAL, "|"}, {tkILLEGAL, "_"}, {tkIDENT, "a"}, {tkILLEGAL, "!"}, {tkILLEGAL, "%"}}},
      {"x\xE9_1 and Numeric", {{tkIDENT, "x\xE9_1"}, {tkAND, "and"}, {tkFLOAT, "Numeric"}}},
      {"-- note --a", {{tkIDENT, "a"}}},
      {"-- note", {{tkMINUS, "-"}, {tkMINUS, "-"}, {tkIDENT, "note"}}},
      {"[*note*]a /* c */b", {{tkIDENT, "a"}, {tkIDENT, "b"}}},
      {"/* a*b */",
       {{tkSLASH, "/"},
        {tkSTAR, "*"},
        {tkIDENT, "a"},
        {tkSTAR, "*"},
        {tkIDENT, "b"},
        {tkSTAR, "*"},
        {tkSLASH, "/"}}},
      {"a\r\nb", {{tkIDENT, "a"}, {tkIDENT, "b"}}},
      {"a\rb", {{tkIDENT, "a"}, {tkILLEGAL, "\r"}, {tkIDENT, "b"}}},
      {std::string("a\0b", 3), {{tkIDENT, "a"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.text), c.tokens) << c.text;
}

TEST(XqLexerTest, KeywordsIgnoreCaseAndKeepTheirSpelling) {
  // The counts are compared first because the loop below indexes both lists by the size of the
  // first.
  EXPECT_EQ(Scan("select * from t where x = 1").size(), Scan("SELECT * FROM T WHERE X = 1").size());
  const std::vector<Token> lower = Scan("select * from t where x = 1");
  const std::vector<Token> upper = Scan("SELECT * FROM T WHERE X = 1");
  // Only the codes are compared, as the values keep the spelling of the text.
  for (size_t i = 0; i < lower.size(); ++i) EXPECT_EQ(lower[i].code, upper[i].code);
  EXPECT_EQ(lower[0], (Token{tkSELECT, "select"}));
  EXPECT_EQ(xqReservedWordToken("WiTh"), tkWITH);
  // NOW is not in the table of reserved words; the lexer turns it into a number instead, as
  // NowReadsTheClock shows.
  EXPECT_EQ(xqReservedWordToken("NOW"), 0);
  for (const TxqReservedWord& word : kxqReservedWords) {
    EXPECT_EQ(Scan(word.Word), (std::vector<Token>{{word.Token, word.Word}}));
  }
}

TEST(XqLexerTest, BlanksTabsNewlinesAndCommentsAreTokensOfTheirOwn) {
  TxqLexer lexer;
  // The final newline token appears even though the first text has no line end of its own.
  const std::vector<Token> expected = {{tkIDENT, "a"},      {tkBLANK, " "},    {tkTAB, "\t"},
                                       {tkCOMMENT, "/**/"}, {tkNEWLINE, "\n"}, {tkIDENT, "b"},
                                       {tkNEWLINE, "\n"}};
  EXPECT_EQ(ScanAll(lexer, "a \t/**/\nb"), expected);
  // The last line scans the same with or without its line end.
  EXPECT_EQ(ScanAll(lexer, "a \t/**/\nb\n"), expected);
}

TEST(XqLexerTest, LinesAndColumnsLocateTheLastToken) {
  TxqLexer lexer;
  lexer.SetInput("SELECT a\n  FROM t");
  // Column() counts from 1 and stands just past the token. After SELECT it is 7, and 7 - 6 - 1
  // gives the zero-based start 0.
  auto column = [&] { return lexer.Column() - lexer.TokenLength() - 1; };
  EXPECT_EQ(lexer.Scan(), tkSELECT);
  EXPECT_EQ(lexer.LineNumber(), 1);
  EXPECT_EQ(column(), 0);
  lexer.Scan();  // blank
  EXPECT_EQ(lexer.Scan(), tkIDENT);
  EXPECT_EQ(column(), 7);
  lexer.Scan();  // newline
  lexer.Scan();  // blank
  lexer.Scan();  // blank
  EXPECT_EQ(lexer.Scan(), tkFROM);
  EXPECT_EQ(lexer.LineNumber(), 2);
  EXPECT_EQ(column(), 2);
  // The current line is the whole source line, including the part not scanned yet.
  EXPECT_EQ(lexer.CurrentLine(), "  FROM t");
}

class XqLexerDateTest : public QueryTest {
 protected:
  // The date tokens of `text` scanned under `format`.
  std::vector<Token> ScanDates(const std::string& Text, const std::string& Format) {
    TxqLexer lexer;
    lexer.SetDateFormat(Format);
    std::vector<Token> tokens;
    for (const Token& t : ScanAll(lexer, Text)) {
      // Date literals and NOW share this code with ordinary decimals, so a text passed here should
      // hold no number such as 1.5.
      if (t.code == tkREAL_NUMBER) tokens.push_back(t);
    }
    return tokens;
  }
};

TEST_F(XqLexerDateTest, DateLiteralsBecomeDayNumbers) {
  // Expected values go through FloatToStr so that they are spelled like the lexer's.
  const std::string jan2 = FloatToStr(EncodeDate(2003, 1, 2));
  const std::string feb1 = FloatToStr(EncodeDate(2003, 2, 1));
  EXPECT_EQ(ScanDates("#01/02/2003#", "mm/dd/yyyy"), (std::vector<Token>{{tkREAL_NUMBER, jan2}}));
  EXPECT_EQ(ScanDates("#01/02/2003#", "dd/mm/yyyy"), (std::vector<Token>{{tkREAL_NUMBER, feb1}}));
  EXPECT_EQ(ScanDates("#02.01.2003#", "dd.mm.yyyy"), (std::vector<Token>{{tkREAL_NUMBER, jan2}}));
  // Inside WHERE the number is wrapped, up to the next ORDER.
  EXPECT_EQ(ScanDates("select #01/02/2003# from t where d = #01/02/2003# order by #01/02/2003#",
                      "mm/dd/yyyy"),
            (std::vector<Token>{{tkREAL_NUMBER, jan2},
                                {tkREAL_NUMBER, "DummyDate(" + jan2 + ")"},
                                {tkREAL_NUMBER, jan2}}));

  // No format is set on this lexer, which makes it pick one up by itself during the scan.
  TxqLexer lexer;
  lexer.SetInput("#1/2/2003#");
  EXPECT_EQ(lexer.Scan(), tkREAL_NUMBER);
  EXPECT_EQ(lexer.DateFormat(), "M/d/yyyy");  // taken from the settings in force
  EXPECT_EQ(lexer.TokenValue(), jan2);
  EXPECT_EQ(lexer.TokenText(), "#1/2/2003#");

  // The literal has the right shape but no month 13, so the conversion throws out of Scan instead
  // of giving an illegal token.
  EXPECT_THROW(ScanDates("#13/45/2003#", "mm/dd/yyyy"), EConvertError);
}

TEST_F(XqLexerDateTest, NowReadsTheClock) {
  // A fixed clock makes the value of NOW predictable while this object lives.
  TScopedClock clock(45000.25);
  EXPECT_EQ(ScanDates("now Now", "mm/dd/yyyy"),
            (std::vector<Token>{{tkREAL_NUMBER, "45000.25"}, {tkREAL_NUMBER, "45000.25"}}));
  EXPECT_EQ(ScanDates("where a = NOW", "mm/dd/yyyy"),
            (std::vector<Token>{{tkREAL_NUMBER, "DummyDate(45000.25)"}}));
}

TEST(XqLexerTest, DatesTooShortAreIllegal) {
  // With both marks present the whole literal is one illegal token; without the closing mark,
  // below, only the "#" is illegal and the rest scans as a division.
  EXPECT_EQ(Scan("#1/2/03#"), (std::vector<Token>{{tkILLEGAL, "#1/2/03#"}}));
  EXPECT_EQ(Scan("#1/2/2003"), (std::vector<Token>{{tkILLEGAL, "#"},
                                                   {tkUNSIGNED_INT, "1"},
                                                   {tkSLASH, "/"},
                                                   {tkUNSIGNED_INT, "2"},
                                                   {tkSLASH, "/"},
                                                   {tkUNSIGNED_INT, "2003"}}));
}

TEST(XqLexerTest, WhereClauseFlagFollowsTheClauseWords) {
  TxqLexer lexer;
  // HAVING leaves the flag set, so both b and c see true. GROUP, ORDER and PIVOT clear it, and a
  // later WHERE sets it again.
  lexer.SetInput("select a from t where b having c group d where e order f where g pivot");
  std::vector<bool> flags;
  for (int code = lexer.Scan(); code != 0; code = lexer.Scan()) {
    if (code == tkIDENT) flags.push_back(lexer.InWhereClause());
  }
  EXPECT_EQ(flags, (std::vector<bool>{false, false, true, true, false, true, false, true}));
  EXPECT_FALSE(lexer.InWhereClause());
}

TEST(XqLexerTest, TokenOf1024CharactersOverflowsTheMatchStack) {
  TxqLexer lexer;
  // 1023 characters is the longest identifier or number that still scans.
  lexer.SetInput(std::string(1023, 'a') + " " + std::string(1023, '9'));
  EXPECT_EQ(lexer.Scan(), tkIDENT);
  EXPECT_EQ(lexer.TokenLength(), 1023);
  lexer.Scan();
  EXPECT_EQ(lexer.Scan(), tkUNSIGNED_INT);

  for (const char c : {'a', '9'}) {
    TxqLexer overflowing;
    // The leading "x" and blank take the first two scans, so the third is the one that must throw.
    overflowing.SetInput("x " + std::string(1024, c));
    overflowing.Scan();
    overflowing.Scan();
    try {
      overflowing.Scan();
      ADD_FAILURE() << c;
    } catch (const EDataSetQueryError& e) {
      EXPECT_EQ(e.Message(), "LexLib: match stack overflow");
    }
    // The message also goes to the error output, there with a line end.
    EXPECT_EQ(overflowing.ErrorOutput(), "LexLib: match stack overflow\n");
  }
  // Long literals are matched once, at their end.
  EXPECT_EQ(Scan("'" + std::string(5000, 'x') + "'")[0].code, tkSTRING_LITERAL);
}

}  // namespace
}  // namespace sqlquery
