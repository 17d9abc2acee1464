/*
 * Turns expression text into tokens in two steps. Match tries the rules at one start position and
 * notes how far each reaches; Action then gets the number of the winning rule and returns its
 * token, with a rewritten value where the raw text will not do. Identifiers become keywords only
 * in Action, through the word table that ExprKeywordToken and IsExprKeyword also offer to other
 * code. The rule numbers tie the two steps together, so a new rule needs a place in both.
 */
#include "sqlquery/expr_lexer.h"

#include <optional>
#include <string>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/query_dates.h"

namespace sqlquery {
namespace {

// Rule numbers: on matches of equal length the lower one wins.
enum Rule : int {
  kRuleIdentifier = 1,
  kRuleBracketedName,
  kRuleReal,
  kRuleUnsigned,
  kRuleSigned,
  kRuleHex,
  kRuleSingleQuoted,
  kRuleDoubleQuoted,
  kRuleDate,
  kRuleOperator,
  kRuleComment,
  kRuleBlank,
  kRuleTab,
  kRuleNewline,
  kRuleIllegal,
};

// Dates written in expression texts always read month first, whatever the user's format is.
constexpr const char* kExpressionDateFormat = "m/d/yyyy";

struct TExprWord {
  const char* Word;
  int Token;
};

constexpr TExprWord kWords[] = {
    {"AND", etAND},       {"OR", etOR},       {"XOR", etXOR},         {"NOT", etNOT},
    {"MOD", etMOD},       {"TRUE", etTRUE},   {"FALSE", etFALSE},     {"LIKE", etLIKE},
    {"STRING", etSTRING}, {"FLOAT", etFLOAT}, {"INTEGER", etINTEGER}, {"BOOLEAN", etBOOLEAN},
    {"SHL", etSHL},       {"SHR", etSHR},     {"IN", etIN},           {"BETWEEN", etBETWEEN},
    {"DIV", etDIV},       {"CASE", etCASE},   {"WHEN", etWHEN},       {"THEN", etTHEN},
    {"ELSE", etELSE},     {"IF", etIF},       {"CAST", etCAST},       {"ESCAPE", etESCAPE},
    {"AS", etAS},         {"END", etEND},
};

constexpr TLexerSymbol kOperators[] = {
    {",", etCOMMA}, {"(", etLPAREN}, {")", etRPAREN}, {">", etGT},
    {"<", etLT},    {"=", etEQ},     {"<>", etNEQ},   {">=", etGE},
    {"<=", etLE},   {".", etPERIOD}, {":", etCOLON},  {"*", etSTAR},
    {"+", etPLUS},  {"-", etMINUS},  {"^", etCARET},  {"/", etSLASH},
};

}  // namespace

// Scans the table from the top and compares without regard to case, so "and" and "And" both give
// etAND. Zero can stand for "no word" because the token codes begin at 257.
int ExprKeywordToken(const std::string& Identifier) {
  for (const TExprWord& word : kWords) {
    if (SameText(word.Word, Identifier)) return word.Token;
  }
  return 0;
}

bool IsExprKeyword(const std::string& Name) {
  return ExprKeywordToken(Name) != 0;
}

void TExprLexer::Match() {
  const size_t start = PrefixLength();
  const char c = TokenChar(start);
  // At the terminating NUL no rule is noted, not even the illegal one, so the end of the text
  // never becomes a token.
  if (c == '\0') return;
  MatchIdentifier(start, kRuleIdentifier);
  MatchEnclosed(start, '[', ']', "[\\", kRuleBracketedName);
  MatchNumber(start, kRuleReal, kRuleUnsigned, kRuleSigned);
  MatchHex(start, kRuleHex);
  MatchEnclosed(start, '\'', '\'', "", kRuleSingleQuoted);
  MatchEnclosed(start, '"', '"', "", kRuleDoubleQuoted);
  MatchEnclosed(start, '#', '#', "", kRuleDate);
  MatchSymbols(start, kOperators, kRuleOperator);
  MatchComment(start, "/*", "*/", '*', kRuleComment);
  if (c == ' ') NoteMatch(kRuleBlank, start + 1);
  if (c == '\t') NoteMatch(kRuleTab, start + 1);
  if (c == '\n') {
    NoteMatch(kRuleNewline, start + 1);
  } else {
    // The one-character fallback has the highest rule number, so it wins only where nothing else
    // matched: a blank ties with it and goes to kRuleBlank, while "?" ends up here.
    NoteMatch(kRuleIllegal, start + 1);
  }
}

void TExprLexer::Action(int Rule) {
  switch (Rule) {
    case kRuleIdentifier: {
      const int token = ExprKeywordToken(TokenText());
      ReturnToken(token != 0 ? token : etIDENT);
      break;
    }
    case kRuleBracketedName: {
      const std::string& text = TokenText();
      // Drops the first and last character: "[Unit Price]" has 12, so substr(1, 10) leaves "Unit
      // Price". No keyword lookup happens here, which lets [AND] serve as a name.
      ReturnToken(etIDENT, text.substr(1, text.size() - 2));
      break;
    }
    case kRuleReal:
      ReturnToken(etREAL_NUMBER);
      break;
    case kRuleUnsigned:
      ReturnToken(etUNSIGNED_INT);
      break;
    case kRuleSigned:
      ReturnToken(etSIGNED_INT);
      break;
    case kRuleHex:
      ReturnHex(etREAL_NUMBER, etILLEGAL);
      break;
    case kRuleSingleQuoted:
      EndQuoted('\'', etSTRING_LITERAL);
      break;
    case kRuleDoubleQuoted:
      EndQuoted('"', etSTRING_LITERAL);
      break;
    case kRuleDate:
      DateAction();
      break;
    case kRuleOperator:
      OperatorAction();
      break;
    case kRuleComment:
      ReturnToken(etCOMMENT);
      break;
    case kRuleBlank:
      ReturnToken(etBLANK);
      break;
    case kRuleTab:
      ReturnToken(etTAB);
      break;
    case kRuleNewline:
      ReturnToken(etNEWLINE);
      break;
    default:
      ReturnToken(etILLEGAL);
      break;
  }
}

void TExprLexer::DateAction() {
  const std::optional<std::string> text = DateLiteralText(etILLEGAL);
  // Without a literal's text there is nothing to convert, so the date conversion below is not
  // reached.
  if (!text) return;
  // The date travels as the text of its number, so the parser reads it with StrToFloat like any
  // other real number.
  ReturnToken(etREAL_NUMBER, FloatToStr(QueryDateFromText(*text, kExpressionDateFormat)));
}

void TExprLexer::OperatorAction() {
  const TLexerSymbol* symbol = FindSymbol(kOperators);
  ReturnToken(symbol != nullptr ? symbol->Token : etILLEGAL);
}

}  // namespace sqlquery
