#include "sqlquery/expr_lexer.h"

#include <cstdint>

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

// A date literal with its two '#' shorter than this cannot hold a date with a four-digit year.
constexpr size_t kShortestDateLiteral = 10;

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

struct TExprOperator {
  const char* Text;
  int Token;
};

constexpr TExprOperator kOperators[] = {
    {",", etCOMMA}, {"(", etLPAREN}, {")", etRPAREN}, {">", etGT},
    {"<", etLT},    {"=", etEQ},     {"<>", etNEQ},   {">=", etGE},
    {"<=", etLE},   {".", etPERIOD}, {":", etCOLON},  {"*", etSTAR},
    {"+", etPLUS},  {"-", etMINUS},  {"^", etCARET},  {"/", etSLASH},
};

}  // namespace

int ExprKeywordToken(const std::string& identifier) {
  for (const TExprWord& word : kWords) {
    if (SameText(word.Word, identifier)) return word.Token;
  }
  return 0;
}

bool IsExprKeyword(const std::string& name) {
  return ExprKeywordToken(name) != 0;
}

void TExprLexer::Match() {
  const size_t start = PrefixLength();
  const char c = TokenChar(start);
  if (c == '\0') return;
  MatchIdentifier(start, kRuleIdentifier);
  MatchEnclosed(start, '[', ']', "[\\", kRuleBracketedName);
  MatchNumber(start, kRuleReal, kRuleUnsigned, kRuleSigned);
  MatchHex(start, kRuleHex);
  MatchEnclosed(start, '\'', '\'', "", kRuleSingleQuoted);
  MatchEnclosed(start, '"', '"', "", kRuleDoubleQuoted);
  MatchEnclosed(start, '#', '#', "", kRuleDate);
  MatchOperator(start, c);
  MatchComment(start, "/*", "*/", '*', kRuleComment);
  if (c == ' ') NoteMatch(kRuleBlank, start + 1);
  if (c == '\t') NoteMatch(kRuleTab, start + 1);
  if (c == '\n') {
    NoteMatch(kRuleNewline, start + 1);
  } else {
    NoteMatch(kRuleIllegal, start + 1);
  }
}

void TExprLexer::MatchOperator(size_t start, char c) {
  switch (c) {
    case ',':
    case '(':
    case ')':
    case '=':
    case '.':
    case ':':
    case '*':
    case '+':
    case '-':
    case '^':
    case '/':
      NoteMatch(kRuleOperator, start + 1);
      break;
    case '<': {
      NoteMatch(kRuleOperator, start + 1);
      const char next = TokenChar(start + 1);
      if (next == '>' || next == '=') NoteMatch(kRuleOperator, start + 2);
      break;
    }
    case '>':
      NoteMatch(kRuleOperator, start + 1);
      if (TokenChar(start + 1) == '=') NoteMatch(kRuleOperator, start + 2);
      break;
    default:
      break;
  }
}

void TExprLexer::Action(int rule) {
  switch (rule) {
    case kRuleIdentifier: {
      const int token = ExprKeywordToken(TokenText());
      ReturnToken(token != 0 ? token : etIDENT);
      break;
    }
    case kRuleBracketedName: {
      const std::string& text = TokenText();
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
    case kRuleHex: {
      int32_t value = 0;
      if (TryStrToInt(TokenText(), value)) {
        ReturnToken(etREAL_NUMBER, IntToStr(value));
      } else {
        ReturnToken(etILLEGAL);
      }
      break;
    }
    case kRuleSingleQuoted:
      StringAction('\'');
      break;
    case kRuleDoubleQuoted:
      StringAction('"');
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

// A quote right after the closing one doubles it: the literal goes on as one token, the doubled
// quote kept as written (the parser reads it as one quote).
void TExprLexer::StringAction(char quote) {
  if (PeekChar() == quote) {
    KeepText();
  } else {
    ReturnToken(etSTRING_LITERAL);
  }
}

// A date literal too short to hold a four-digit year is refused like an illegal character, so
// that the expression fails instead of being read without it.
void TExprLexer::DateAction() {
  const std::string& text = TokenText();
  if (text.size() < kShortestDateLiteral) {
    ReturnToken(etILLEGAL);
    return;
  }
  const double date = QueryDateFromText(text.substr(1, text.size() - 2), kExpressionDateFormat);
  ReturnToken(etREAL_NUMBER, FloatToStr(date));
}

void TExprLexer::OperatorAction() {
  for (const TExprOperator& op : kOperators) {
    if (TokenText() == op.Text) {
      ReturnToken(op.Token);
      return;
    }
  }
  ReturnToken(etILLEGAL);
}

}  // namespace sqlquery
