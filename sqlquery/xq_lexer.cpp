/*
 * Turns SQL text into tokens by a longest-match contest. Match offers the text at the current
 * position to the rules, and Action turns the winning rule into a token, looking identifiers up
 * among the reserved words and converting dates and NOW to numbers. The reserved words also drive
 * inWhereClause_, which WrapDate reads, so the value of a date depends on the words scanned before
 * it. The date format is likewise kept from one token to the next once it has been taken.
 */
#include "sqlquery/xq_lexer.h"

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/query_dates.h"

namespace sqlquery {
namespace {

// The rule numbers: on matches of equal length the lower one wins.
enum TokenRule : int {
  // The order is the tie-break. The illegal rule comes last so that a one-character match of
  // another rule beats it, and the bracket comment comes before the bracketed name so that it wins
  // at equal length.
  kRuleIdentifier = 1,
  kRuleSlashComment,
  kRuleBracketComment,
  kRuleDashComment,
  kRuleBracketedName,
  kRuleReal,
  kRuleUnsigned,
  kRuleSigned,
  kRuleHex,
  kRuleSingleQuoted,
  kRuleDoubleQuoted,
  kRuleDate,
  kRuleOperator,
  kRuleBlank,
  kRuleTab,
  kRuleNewline,
  kRuleIllegal,
};

// The longest match wins, so "<=" is one token and not "<" followed by "=". "||" shares the code
// of "+", and OperatorAction rewrites its text to match.
constexpr TLexerSymbol kStatementOperators[] = {
    {",", tkCOMMA},  {"(", tkLPAREN},    {")", tkRPAREN}, {"[", tkLBRACKET}, {"]", tkRBRACKET},
    {".", tkPERIOD}, {";", tkSEMICOLON}, {":", tkCOLON},  {"=", tkEQ},       {"<>", tkNEQ},
    {">", tkGT},     {"<", tkLT},        {">=", tkGE},    {"<=", tkLE},      {"+", tkPLUS},
    {"-", tkMINUS},  {"/", tkSLASH},     {"*", tkSTAR},   {"^", tkCARET},    {"||", tkPLUS},
};

}  // namespace

// NUMERIC shares the token of FLOAT, so the two cannot be told apart by code later. The size is
// written out both here and in the header, and a new word needs both changed.
const TxqReservedWord kxqReservedWords[101] = {
    {"TOP", tkTOP},
    {"SELECT", tkSELECT},
    {"DISTINCT", tkDISTINCT},
    {"TRUE", tkTRUE},
    {"FALSE", tkFALSE},
    {"AND", tkAND},
    {"OR", tkOR},
    {"NOT", tkNOT},
    {"FROM", tkFROM},
    {"WHERE", tkWHERE},
    {"ORDER", tkORDER},
    {"BY", tkBY},
    {"ASC", tkASC},
    {"DESC", tkDESC},
    {"AS", tkAS},
    {"INNER", tkINNER},
    {"OUTER", tkOUTER},
    {"FULL", tkFULL},
    {"JOIN", tkJOIN},
    {"ON", tkON},
    {"GROUP", tkGROUP},
    {"ANY", tkANY},
    {"ALL", tkALL},
    {"SUM", tkSUM},
    {"AVG", tkAVG},
    {"COUNT", tkCOUNT},
    {"MIN", tkMIN},
    {"MAX", tkMAX},
    {"STDEV", tkSTDEV},
    {"BETWEEN", tkBETWEEN},
    {"IN", tkIN},
    {"LIKE", tkLIKE},
    {"LEFT", tkLEFT},
    {"RIGHT", tkRIGHT},
    {"HAVING", tkHAVING},
    {"LEADING", tkLEADING},
    {"TRAILING", tkTRAILING},
    {"BOTH", tkBOTH},
    {"TRIM", tkTRIM},
    {"EXTRACT", tkEXTRACT},
    {"YEAR", tkYEAR},
    {"MONTH", tkMONTH},
    {"DAY", tkDAY},
    {"HOUR", tkHOUR},
    {"MINUTE", tkMINUTE},
    {"SECOND", tkSECOND},
    {"SUBSTRING", tkSUBSTRING},
    {"FOR", tkFOR},
    {"DELETE", tkDELETE},
    {"UPDATE", tkUPDATE},
    {"INSERT", tkINSERT},
    {"INTO", tkINTO},
    {"VALUES", tkVALUES},
    {"SET", tkSET},
    {"CAST", tkCAST},
    {"CHAR", tkCHAR},
    {"INTEGER", tkINTEGER},
    {"BOOLEAN", tkBOOLEAN},
    {"DATE", tkDATE},
    {"DATETIME", tkDATETIME},
    {"TIME", tkTIME},
    {"FLOAT", tkFLOAT},
    {"NUMERIC", tkFLOAT},
    {"ESCAPE", tkESCAPE},
    {"CREATE", tkCREATE},
    {"TABLE", tkTABLE},
    {"SMALLINT", tkSMALLINT},
    {"MONEY", tkMONEY},
    {"AUTOINC", tkAUTOINC},
    {"PRIMARY", tkPRIMARY},
    {"KEY", tkKEY},
    {"BLOB", tkBLOB},
    {"INDEX", tkINDEX},
    {"UNIQUE", tkUNIQUE},
    {"DROP", tkDROP},
    {"TRANSFORM", tkTRANSFORM},
    {"PIVOT", tkPIVOT},
    {"UNION", tkUNION},
    {"WITH", tkWITH},
    {"IS", tkIS},
    {"NULL", tkNULL},
    {"MOD", tkMOD},
    {"DIV", tkDIV},
    {"SHL", tkSHL},
    {"SHR", tkSHR},
    {"ALTER", tkALTER},
    {"COLUMN", tkCOLUMN},
    {"ADD", tkADD},
    {"APPEND", tkAPPEND},
    {"CASE", tkCASE},
    {"WHEN", tkWHEN},
    {"THEN", tkTHEN},
    {"ELSE", tkELSE},
    {"END", tkEND},
    {"PACK", tkPACK},
    {"ZAP", tkZAP},
    {"REINDEX", tkREINDEX},
    {"FIELDS", tkFIELDS},
    {"USING", tkUSING},
    {"RANGE", tkRANGE},
    {"TO", tkTO},
};

int xqReservedWordToken(const std::string& Identifier) {
  for (const TxqReservedWord& word : kxqReservedWords) {
    // The words are ASCII; an identifier with letters 128-255 never equals one of them.
    if (SameText(word.Word, Identifier)) return word.Token;
  }
  // Zero cannot clash with a word, since the token codes start at 257.
  return 0;
}

TxqLexer::TxqLexer() = default;

void TxqLexer::Match() {
  const size_t start = PrefixLength();
  const char c = TokenChar(start);
  // No rule is noted at a NUL character, so none can win there.
  if (c == '\0') return;
  MatchIdentifier(start, kRuleIdentifier);
  MatchComment(start, "/*", "*/", '*', kRuleSlashComment);
  MatchComment(start, "[*", "*]", '*', kRuleBracketComment);
  MatchComment(start, "--", "--", '-', kRuleDashComment);
  MatchEnclosed(start, '[', ']', "[\\", kRuleBracketedName);
  MatchNumber(start, kRuleReal, kRuleUnsigned, kRuleSigned);
  MatchHex(start, kRuleHex);
  MatchEnclosed(start, '\'', '\'', "", kRuleSingleQuoted);
  MatchEnclosed(start, '"', '"', "", kRuleDoubleQuoted);
  MatchEnclosed(start, '#', '#', "", kRuleDate);
  MatchSymbols(start, kStatementOperators, kRuleOperator);
  if (c == ' ') NoteMatch(kRuleBlank, start + 1);
  if (c == '\t') NoteMatch(kRuleTab, start + 1);
  if (c == '\n') {
    NoteMatch(kRuleNewline, start + 1);
  } else {
    // Any character but a newline gets this one-character match, so one that no other rule takes
    // still yields a token, tkILLEGAL.
    NoteMatch(kRuleIllegal, start + 1);
  }
}

void TxqLexer::Action(int Rule) {
  switch (Rule) {
    case kRuleIdentifier:
      IdentifierAction();
      break;
    case kRuleSlashComment:
    case kRuleBracketComment:
    case kRuleDashComment:
      ReturnToken(tkCOMMENT);
      break;
    case kRuleBracketedName:
      // A bracketed name skips the reserved word lookup, so [ORDER] is a plain identifier and
      // leaves inWhereClause_ alone.
      ReturnToken(tkIDENT);
      break;
    case kRuleReal:
      ReturnToken(tkREAL_NUMBER);
      break;
    case kRuleUnsigned:
      ReturnToken(tkUNSIGNED_INT);
      break;
    case kRuleSigned:
      ReturnToken(tkSIGNED_INT);
      break;
    case kRuleHex:
      ReturnHex(tkREAL_NUMBER, tkILLEGAL);
      break;
    case kRuleSingleQuoted:
      EndQuoted('\'', tkSTRING_LITERAL);
      break;
    case kRuleDoubleQuoted:
      EndQuoted('"', tkSTRING_LITERAL);
      break;
    case kRuleDate:
      DateAction();
      break;
    case kRuleOperator:
      OperatorAction();
      break;
    case kRuleBlank:
      ReturnToken(tkBLANK);
      break;
    case kRuleTab:
      ReturnToken(tkTAB);
      break;
    case kRuleNewline:
      ReturnToken(tkNEWLINE);
      break;
    default:
      ReturnToken(tkILLEGAL);
      break;
  }
}

// NOW is not in the table of reserved words, so it is tested among the words the lookup does not
// know. The clause flag changes before the token is returned, so whatever is scanned next sees the
// new state.
void TxqLexer::IdentifierAction() {
  const int token = xqReservedWordToken(TokenText());
  switch (token) {
    case 0:
      if (SameText(TokenText(), "NOW")) {
        TakeProcessDateFormat();
        // Every digit the moment needs, so that it compares as the clock read it.
        ReturnToken(tkREAL_NUMBER, WrapDate(FloatToExactStr(QueryNow())));
      } else {
        ReturnToken(tkIDENT);
      }
      return;
    case tkWHERE:
      inWhereClause_ = true;
      break;
    case tkGROUP:
    case tkORDER:
    case tkSELECT:
    case tkPIVOT:
      inWhereClause_ = false;
      break;
    default:
      break;
  }
  ReturnToken(token);
}

void TxqLexer::DateAction() {
  const std::optional<std::string> text = DateLiteralText(tkILLEGAL);
  // Without a text there is nothing to convert, and the stored date format stays as it was.
  if (!text) return;
  TakeProcessDateFormat();
  // The text is read in dateFormat_, which is why the format is filled first. A date whose number
  // is 45000 comes out as 45000 in a select list and as DummyDate(45000) after WHERE.
  ReturnToken(tkREAL_NUMBER, WrapDate(FloatToStr(QueryDateFromText(*text, dateFormat_))));
}

void TxqLexer::OperatorAction() {
  // Action learns only that some operator won, so the symbol is looked up again to get its code.
  const TLexerSymbol* symbol = FindSymbol(kStatementOperators);
  if (symbol == nullptr) {
    ReturnToken(tkILLEGAL);
    return;
  }
  // "||" concatenates: it reaches the grammar as '+'.
  ReturnToken(symbol->Token, symbol->Token == tkPLUS ? std::string("+") : TokenText());
}

std::string TxqLexer::WrapDate(const std::string& Number) const {
  return inWhereClause_ ? "DummyDate(" + Number + ")" : Number;
}

void TxqLexer::TakeProcessDateFormat() {
  // A format set by the owner is kept, and once one is stored a later change of the process format
  // does not reach this lexer.
  if (dateFormat_.empty()) dateFormat_ = CurrentFormatSettings()->ShortDateFormat;
}

}  // namespace sqlquery
