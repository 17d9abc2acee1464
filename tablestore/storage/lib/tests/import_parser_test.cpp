/*
 * Checks how the import parser splits text into tokens, tracks line and column, and words its
 * errors. The fixture owns a parser bound to an engine and a fake cursor, and sets the error code,
 * table name and context text that later turn up in raised errors. A test hands over text with
 * SetText and pulls tokens one at a time with NextToken; TokenText and Column then describe the
 * token pulled last. Moving on a line is the caller's step: after the line feed token the tests
 * call NextLine before they check positions.
 */
#include "tablestore/storage/lib/import_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/tests/storage_test_support.h"

namespace tablestore {
namespace {

using testing_support::CaughtEngineError;

class ImportParserTest : public ::testing::Test {
 protected:
  ImportParserTest() : parser_(engine_, &cursor_) {
    parser_.ErrorCode = STORE_IMPORTERROR;
    parser_.TableName = "Orders";
    parser_.ContextText = "import data";
  }

  // Kinds and texts of the tokens up to the end of the text or of the line.
  std::vector<std::pair<int, std::string>> Tokens(std::string_view Text) {
    parser_.SetText(Text);
    std::vector<std::pair<int, std::string>> tokens;
    while (true) {
      // Carriage returns and line feeds are collected like other tokens; the loop ends at
      // kTokenEndOfText, which is not added itself.
      const uint8_t kind = parser_.NextToken();
      if (kind == kTokenEndOfText) break;
      tokens.emplace_back(kind, parser_.TokenText());
    }
    return tokens;
  }

  // The parser holds on to the cursor's address, so it is declared last: the engine and the cursor
  // are built before it and destroyed after it.
  TDataEngine engine_;
  testing_support::FakeCursor cursor_;
  TImportParser parser_;
};

TEST_F(ImportParserTest, TokenKindsAndTexts) {
  const std::vector<std::pair<int, std::string>> expected = {
      {3, "it's"}, {44, ","}, {4, "say \"hi\""}, {44, ","},  {1, "12 "},
      {44, ","},   {1, "x"},  {13, "\r"},        {10, "\n"},
  };
  // Blanks before an unquoted token are dropped but blanks after it stay, hence "12 ". A delimiter
  // or line-end character has its own code as kind, for example 44 for the comma.
  EXPECT_EQ(Tokens("'it''s',\"say \"\"hi\"\"\", 12 ,x\r\n"), expected);
  EXPECT_EQ(parser_.Cursor(), &cursor_);
}

TEST_F(ImportParserTest, AnUnquotedRunUndoublesQuotesOfBothKinds) {
  parser_.SetText("a''b\"\"c,");
  EXPECT_EQ(parser_.NextToken(), kTokenRun);
  EXPECT_EQ(parser_.TokenText(), "a'b\"c");
  EXPECT_EQ(parser_.RawTokenText(), "a''b\"\"c");
}

TEST_F(ImportParserTest, TheEndOfTheTextComesBackOnEveryCall) {
  parser_.SetText("a");
  EXPECT_EQ(parser_.NextToken(), kTokenRun);
  EXPECT_EQ(parser_.NextToken(), kTokenEndOfText);
  EXPECT_EQ(parser_.NextToken(), kTokenEndOfText);
  EXPECT_TRUE(parser_.TokenIs(kTokenEndOfText));
  EXPECT_EQ(parser_.TokenText(), "");
  // A zero byte ends the text, whatever follows it.
  EXPECT_EQ(Tokens(std::string_view("a,\0b", 4)),
            (std::vector<std::pair<int, std::string>>{{1, "a"}, {44, ","}}));
}

TEST_F(ImportParserTest, ASpaceDelimiterIsSkippedAndAQuoteDelimiterStartsAQuotedToken) {
  parser_.Delimiter = ' ';
  EXPECT_EQ(Tokens("a b  c"),
            (std::vector<std::pair<int, std::string>>{{1, "a"}, {1, "b"}, {1, "c"}}));
  parser_.Delimiter = '\'';
  EXPECT_EQ(Tokens("'x'y"), (std::vector<std::pair<int, std::string>>{{3, "x"}, {1, "y"}}));
  // A tab delimiter is returned each time it occurs, so two tabs in a row still show the empty
  // field between them.
  parser_.Delimiter = '\t';
  EXPECT_EQ(Tokens("a\t\tb"),
            (std::vector<std::pair<int, std::string>>{{1, "a"}, {9, "\t"}, {9, "\t"}, {1, "b"}}));
}

TEST_F(ImportParserTest, LinesAndColumns) {
  parser_.SetText("  a,b\r\n   c");
  EXPECT_EQ(parser_.Line(), 1);
  parser_.NextToken();
  EXPECT_EQ(parser_.Column(), 3);
  parser_.NextToken();
  parser_.NextToken();
  EXPECT_EQ(parser_.Column(), 5);
  EXPECT_EQ(parser_.NextToken(), kTokenCarriageReturn);
  EXPECT_EQ(parser_.NextToken(), kTokenLineFeed);
  parser_.NextLine();
  EXPECT_EQ(parser_.Line(), 2);
  EXPECT_EQ(parser_.NextToken(), kTokenRun);
  EXPECT_EQ(parser_.Column(), 4);
  EXPECT_TRUE(parser_.TokenIs(kTokenRun));
}

TEST_F(ImportParserTest, AnUnterminatedQuoteNamesItsLineAndColumn) {
  parser_.SetText("1,2\n7, 'abc\r\n");
  // Four tokens use up the first line: 1, the comma, 2 and the line feed.
  for (int i = 0; i < 4; ++i) parser_.NextToken();
  parser_.NextLine();
  parser_.NextToken();
  parser_.NextToken();
  const EStoreEngineError e = CaughtEngineError([&] { parser_.NextToken(); });
  EXPECT_EQ(e.ErrorCode(), STORE_IMPORTERROR);
  EXPECT_EQ(e.TableName(), "Orders");
  EXPECT_EQ(e.Line(), 2);
  EXPECT_EQ(e.Column(), 4);
  EXPECT_EQ(e.ContextMessage(), "Expected ' but instead found 'ab in import data");
  EXPECT_EQ(e.Message(),
            "Store Engine Error # 11309 An error occurred during the import into the table "
            "'Orders' - Expected ' but instead found 'ab in import data");

  parser_.SetText("\"");
  EXPECT_EQ(CaughtEngineError([&] { parser_.NextToken(); }).ContextMessage(),
            "Expected \" but instead found  in import data");
}

TEST_F(ImportParserTest, RaisedMessages) {
  parser_.SetText("x\r\nabc");
  parser_.NextToken();
  EXPECT_EQ(CaughtEngineError([&] { parser_.RaiseExpected(','); }).ContextMessage(),
            "Expected , but instead found x in import data");
  EXPECT_EQ(CaughtEngineError([&] { parser_.RaiseInvalidExpression(); }).ContextMessage(),
            "Invalid expression x found in import data");
  // The current token is now the carriage return. There, and at the end of the text further down,
  // the message says "Missing" and quotes no token.
  parser_.NextToken();
  EXPECT_EQ(CaughtEngineError([&] { parser_.RaiseExpected(','); }).ContextMessage(),
            "Missing , in import data");
  const EStoreEngineError e = CaughtEngineError([&] { parser_.RaiseError("No fields specified"); });
  EXPECT_EQ(e.ContextMessage(), "No fields specified in import data");
  EXPECT_EQ(e.Column(), 2);
  parser_.SetText("");
  parser_.NextToken();
  EXPECT_EQ(CaughtEngineError([&] { parser_.RaiseExpected('"'); }).ContextMessage(),
            "Missing \" in import data");
}

}  // namespace
}  // namespace tablestore
