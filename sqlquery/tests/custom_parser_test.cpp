/*
 * Runs the table-driven parser and its scanner runtime on a toy language, so that token handling
 * and error recovery are seen apart from SQL. ToyLexer notes candidate matches at the current
 * position and turns the chosen rule into a token code; RecoveryParser pulls those codes through
 * yyparse and collects the reduced items in a vector. ParseToy joins the two for one text and
 * returns what the recovery tests compare. A lexer has to be set before yyparse is called.
 */
#include "sqlquery/custom_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlquery/custom_lexer.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/recovery_tables.h"

namespace sqlquery {
namespace {

// These codes have to agree with the token numbers in the recovery tables, as the parser takes
// what Scan returns. The grammar has no place for a word, so kWord is a ready-made syntax error.
constexpr int kNum = 258;
constexpr int kSemi = 259;
constexpr int kWord = 260;

// A small scanner over the runtime: numbers, ';', words, blanks; "+" continues into the next
// token; "#" followed by digits gives back the digits; anything else is echoed.
class ToyLexer : public TCustomLexer {
 protected:
  enum { kRuleWord = 1, kRuleNumber, kRuleSemi, kRuleBlank, kRulePlus, kRuleHash };

  void Match() override {
    // After a "+" the kept text is the front of the token, so matching starts behind it: for "+cd"
    // the prefix is 1 long and the word rule begins at "c".
    const size_t start = PrefixLength();
    MatchIdentifier(start, kRuleWord);
    // The number rules get the ids 12, 2 and 22, none of which clashes with another rule; Action
    // returns kNum for them through its default.
    MatchNumber(start, kRuleNumber + 10, kRuleNumber, kRuleNumber + 20);
    const char c = TokenChar(start);
    if (c == ';') NoteMatch(kRuleSemi, start + 1);
    if (c == ' ') NoteMatch(kRuleBlank, start + 1);
    if (c == '+') NoteMatch(kRulePlus, start + 1);
    if (c == '#') {
      // A match is noted after each digit, so "#12" is offered with lengths 2 and 3, while a lone
      // "#" notes nothing.
      size_t end = start + 1;
      while (TokenChar(end) >= '0' && TokenChar(end) <= '9') NoteMatch(kRuleHash, ++end);
    }
  }

  void Action(int Rule) override {
    switch (Rule) {
      case kRuleWord:
        ReturnToken(kWord);
        break;
      case kRuleSemi:
        ReturnToken(kSemi);
        break;
      case kRuleBlank:
        ReturnToken(kBlankToken);
        break;
      case kRulePlus:
        KeepText();
        break;
      case kRuleHash:
        // The argument is the length kept, not the number given back: "#12" shrinks to "#" and
        // scanning resumes at "1".
        GiveBack(1);
        ReturnToken(kWord);
        break;
      default:
        ReturnToken(kNum);
        break;
    }
  }
};

struct Scanned {
  int code;
  std::string text;
  bool operator==(const Scanned&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Scanned& T) {
  return Out << "{" << T.code << ", \"" << T.text << "\"}";
}

TEST(CustomLexerTest, ContinuationGivingBackAndEcho) {
  ToyLexer lexer;
  lexer.SetInput("ab+cd ?#12");
  std::vector<Scanned> tokens;
  for (int code = lexer.Scan(); code != kEndOfText; code = lexer.Scan()) {
    if (code != kBlankToken) tokens.push_back({code, lexer.TokenText()});
  }
  // The digits given back by "#" are scanned again as a number.
  const std::vector<Scanned> expected = {{kWord, "ab"}, {kWord, "+cd"}, {kWord, "#"}, {kNum, "12"}};
  EXPECT_EQ(tokens, expected);
  // '?' and the line end match no rule: they are echoed.
  EXPECT_EQ(lexer.Output(), "?\n");
  EXPECT_EQ(lexer.LineNumber(), 1);
  EXPECT_EQ(lexer.TokenText(), "");
}

TEST(CustomLexerTest, ColumnsCountTakenAndGivenBackCharacters) {
  ToyLexer lexer;
  lexer.SetInput("#123 x");
  EXPECT_EQ(lexer.Scan(), kWord);
  EXPECT_EQ(lexer.TokenText(), "#");
  // Column is already past the token and counts from 1, so 2 - 1 - 1 gives the token's offset from
  // zero.
  EXPECT_EQ(lexer.Column() - lexer.TokenLength() - 1, 0);
  EXPECT_EQ(lexer.Column(), 2);
}

// Collects the items the grammar reduces; NUM 99 accepts at once and NUM 77 starts recovery.
class RecoveryParser : public TCustomParser {
 public:
  RecoveryParser() : TCustomParser("recovery", recoveryResources()) {}
  std::vector<std::string> items;

 protected:
  void yyaction(int Rule) override {
    if (Rule == rec_item__num_semicolon) {
      items.push_back(RuleValue(1));
      // Both calls come after the push, so 99 and 77 themselves show up in items.
      if (RuleValue(1) == "99") Accept();
      if (RuleValue(1) == "77") Error();
    }
    if (Rule == rec_item__error_semicolon) items.push_back("error");
  }
};

struct Outcome {
  int result;
  int errors;
  std::string message;
  std::vector<std::string> items;
};

Outcome ParseToy(const std::string& Text) {
  ToyLexer lexer;
  lexer.SetInput(Text);
  RecoveryParser parser;
  parser.SetLexer(&lexer);
  const int result = parser.yyparse();
  return {result, parser.ErrorCount(), parser.ErrorMessage(), parser.items};
}

TEST(CustomParserTest, ErrorProductionsRecover) {
  const Outcome clean = ParseToy("1; 2;");
  EXPECT_EQ(clean.result, 0);
  EXPECT_EQ(clean.errors, 0);
  EXPECT_EQ(clean.items, (std::vector<std::string>{"1", "2"}));

  // The word is a syntax error; the error item swallows it up to the next ';'.
  const Outcome recovered = ParseToy("1; x y; 2;");
  EXPECT_EQ(recovered.result, 0);
  EXPECT_EQ(recovered.errors, 1);
  EXPECT_EQ(recovered.message, "syntax error");
  EXPECT_EQ(recovered.items, (std::vector<std::string>{"1", "error", "2"}));

  // An error right at the end of the text cannot recover.
  const Outcome unfinished = ParseToy("1; x");
  EXPECT_EQ(unfinished.result, 1);
  EXPECT_EQ(unfinished.message, "syntax error");
}

TEST(CustomParserTest, ActionsMayAcceptOrStartRecovery) {
  const Outcome accepted = ParseToy("1; 99; x x x");
  EXPECT_EQ(accepted.result, 0);
  EXPECT_EQ(accepted.items, (std::vector<std::string>{"1", "99"}));

  // The item 77 is reduced normally and then calls Error, so the parser swallows 2 and its ';' as
  // the error item, and 3 is the next item read normally.
  const Outcome recovering = ParseToy("77; 2; 3;");
  EXPECT_EQ(recovering.result, 0);
  EXPECT_EQ(recovering.errors, 1);
  EXPECT_EQ(recovering.message, "");  // an action sets its own message
  EXPECT_EQ(recovering.items, (std::vector<std::string>{"77", "error", "3"}));
}

TEST(CustomParserTest, TablesAreFoundByNameIgnoringCase) {
  EXPECT_NE(FindParserResource(recoveryResources(), "RECOVERY_yya"), nullptr);
  EXPECT_EQ(FindParserResource(recoveryResources(), "recovery_YYX"), nullptr);
  struct Unnamed : TCustomParser {
    // An unknown name passes the constructor; the lookup fails when yyparse runs, so the object
    // can be built outside the try.
    Unnamed() : TCustomParser("missing", recoveryResources()) {}
  } parser;
  ToyLexer lexer;
  parser.SetLexer(&lexer);
  try {
    parser.yyparse();
    FAIL();
  } catch (const EDataSetQueryError& e) {
    EXPECT_EQ(e.Message(), "Parser table missing_YYA not found");
  }
  RecoveryParser without_lexer;
  EXPECT_THROW(without_lexer.yyparse(), EDataSetQueryError);
}

TEST(CustomParserTest, ParseErrorsAreWrittenWithTheirPosition) {
  EXPECT_EQ(FormatParseError("syntax error", 3, 7, "FROM"),
            " syntax error at line : 3, Column: 7, token: FROM");
}

}  // namespace
}  // namespace sqlquery
