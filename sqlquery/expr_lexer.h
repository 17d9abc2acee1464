// The scanner of the query engine's expression language: token codes, its 26 words and
// TExprLexer.
//
// Every condition, column expression, join condition and filter that the engine evaluates is a text
// of this language. Comments ("/* */"), blanks, tabs and newlines come out as tokens of their own,
// which the parser skips. A bracketed name comes out as an identifier without its brackets;
// #m/d/yyyy# dates and $hex numbers come out as REAL_NUMBER tokens whose value is the number.
#pragma once

#include <string>

#include "sqlquery/custom_lexer.h"

namespace sqlquery {

// Token codes of the expression language (the grammar qexpryacc.y uses the same numbers). Codes
// shared with the SQL dialect keep its numbers.
enum TExprToken : int {
  etIDENT = 257,
  etUNSIGNED_INT = 258,
  etSIGNED_INT = 259,
  etREAL_NUMBER = 260,
  etSTRING_LITERAL = 261,
  etCOMMA = 262,
  etLPAREN = 263,
  etRPAREN = 264,
  etPERIOD = 267,
  etCOLON = 269,
  etOR = 270,
  etAND = 271,
  etEQ = 272,
  etNEQ = 273,
  etGT = 274,
  etLT = 275,
  etGE = 276,
  etLE = 277,
  etBETWEEN = 278,
  etIN = 279,
  etLIKE = 280,
  etPLUS = 281,
  etMINUS = 282,
  etSLASH = 283,
  etSTAR = 284,
  etMOD = 285,
  etDIV = 286,
  etSHL = 287,
  etSHR = 288,
  etCARET = 290,
  etNOT = 291,
  etILLEGAL = 292,
  etCOMMENT = 293,
  etBLANK = 294,
  etTAB = 295,
  etNEWLINE = 296,
  etTRUE = 297,
  etFALSE = 298,
  etAS = 307,
  etCAST = 344,
  etINTEGER = 346,
  etBOOLEAN = 347,
  etFLOAT = 351,
  etESCAPE = 352,
  etCASE = 374,
  etWHEN = 375,
  etTHEN = 376,
  etELSE = 377,
  etEND = 378,
  etXOR = 387,
  etSTRING = 388,
  etIF = 389,
};

// The token of one of the language's 26 words (compared ignoring case), or 0 for any other
// identifier.
int ExprKeywordToken(const std::string& Identifier);

// Whether `name` is one of the 26 words, ignoring case.
bool IsExprKeyword(const std::string& Name);

// Scans one expression text. Conversions of #date# literals raise the runtime's EConvertError,
// which ends the parse.
class TExprLexer : public TCustomLexer {
 protected:
  void Match() override;
  void Action(int Rule) override;

 private:
  void DateAction();
  void OperatorAction();
};

}  // namespace sqlquery
