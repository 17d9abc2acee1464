// The scanner of the query engine's SQL dialect: token codes, reserved words and TxqLexer.
//
// Comments ("/* */", "[* *]", "-- --"), blanks, tabs and newlines come out as tokens of their own,
// which the parser skips. #date# literals, NOW and $hex numbers come out as REAL_NUMBER tokens
// whose value is the converted number; inside a WHERE clause a date or NOW is wrapped as
// "DummyDate(" number ")".
#pragma once

#include <string>

#include "sqlquery/custom_lexer.h"

namespace sqlquery {

// Token codes of the SQL dialect. The type words CHAR .. BLOB double as the field and cast type
// codes that the statement records.
enum TxqToken : int {
  tkIDENT = 257,
  tkUNSIGNED_INT = 258,
  tkSIGNED_INT = 259,
  tkREAL_NUMBER = 260,
  tkSTRING_LITERAL = 261,
  tkCOMMA = 262,
  tkLPAREN = 263,
  tkRPAREN = 264,
  tkLBRACKET = 265,
  tkRBRACKET = 266,
  tkPERIOD = 267,
  tkSEMICOLON = 268,
  tkCOLON = 269,
  tkOR = 270,
  tkAND = 271,
  tkEQ = 272,
  tkNEQ = 273,
  tkGT = 274,
  tkLT = 275,
  tkGE = 276,
  tkLE = 277,
  tkBETWEEN = 278,
  tkIN = 279,
  tkLIKE = 280,
  tkPLUS = 281,
  tkMINUS = 282,
  tkSLASH = 283,
  tkSTAR = 284,
  tkMOD = 285,
  tkDIV = 286,
  tkSHL = 287,
  tkSHR = 288,
  tkCARET = 290,
  tkNOT = 291,
  tkILLEGAL = 292,
  tkCOMMENT = 293,
  tkBLANK = 294,
  tkTAB = 295,
  tkNEWLINE = 296,
  tkTRUE = 297,
  tkFALSE = 298,
  tkSELECT = 299,
  tkDISTINCT = 300,
  tkFROM = 301,
  tkWHERE = 302,
  tkORDER = 303,
  tkBY = 304,
  tkASC = 305,
  tkDESC = 306,
  tkAS = 307,
  tkINNER = 308,
  tkOUTER = 309,
  tkFULL = 310,
  tkJOIN = 311,
  tkON = 312,
  tkGROUP = 313,
  tkHAVING = 314,
  tkANY = 315,
  tkALL = 316,
  tkSUM = 317,
  tkAVG = 318,
  tkCOUNT = 319,
  tkMIN = 320,
  tkMAX = 321,
  tkSTDEV = 322,
  tkLEFT = 323,
  tkRIGHT = 324,
  tkLEADING = 325,
  tkTRAILING = 326,
  tkBOTH = 327,
  tkTRIM = 328,
  tkEXTRACT = 329,
  tkYEAR = 330,
  tkMONTH = 331,
  tkDAY = 332,
  tkHOUR = 333,
  tkMINUTE = 334,
  tkSECOND = 335,
  tkFOR = 336,
  tkSUBSTRING = 337,
  tkDELETE = 338,
  tkUPDATE = 339,
  tkINSERT = 340,
  tkINTO = 341,
  tkVALUES = 342,
  tkSET = 343,
  tkCAST = 344,
  tkCHAR = 345,
  tkINTEGER = 346,
  tkBOOLEAN = 347,
  tkDATE = 348,
  tkTIME = 349,
  tkDATETIME = 350,
  tkFLOAT = 351,  // also NUMERIC
  tkESCAPE = 352,
  tkCREATE = 353,
  tkTABLE = 354,
  tkSMALLINT = 355,
  tkMONEY = 356,
  tkAUTOINC = 357,
  tkPRIMARY = 358,
  tkKEY = 359,
  tkBLOB = 360,
  tkINDEX = 361,
  tkUNIQUE = 362,
  tkDROP = 363,
  tkTRANSFORM = 364,
  tkPIVOT = 365,
  tkUNION = 366,
  tkWITH = 367,
  tkIS = 368,
  tkNULL = 369,
  tkALTER = 370,
  tkCOLUMN = 371,
  tkADD = 372,
  tkAPPEND = 373,
  tkCASE = 374,
  tkWHEN = 375,
  tkTHEN = 376,
  tkELSE = 377,
  tkEND = 378,
  tkPACK = 379,
  tkZAP = 380,
  tkREINDEX = 381,
  tkRANGE = 382,
  tkUSING = 383,
  tkFIELDS = 384,
  tkTO = 385,
  tkTOP = 386,
};

// One reserved word and its token.
struct TxqReservedWord {
  const char* Word;
  int Token;
};

// The 101 reserved words in lookup order.
extern const TxqReservedWord kxqReservedWords[101];

// The token of a reserved word (compared ignoring case, first match wins), or 0 for any other
// identifier.
int xqReservedWordToken(const std::string& Identifier);

// Scans one SQL statement text. The owner sets the input and DateFormat before the parse.
// Conversions of #date# literals raise the platform's conversion error, which ends the parse; the
// process-wide short date format is restored first.
class TxqLexer : public TCustomLexer {
 public:
  TxqLexer();

  // The short date format of #date# literals; taken from the process when empty at the first date
  // literal or NOW.
  const std::string& DateFormat() const { return dateFormat_; }
  void SetDateFormat(std::string Format) { dateFormat_ = std::move(Format); }

  // Set while the scanner is inside a WHERE clause: from the word WHERE to the next GROUP, ORDER,
  // SELECT or PIVOT.
  bool InWhereClause() const { return inWhereClause_; }

 protected:
  void Match() override;
  void Action(int Rule) override;

 private:
  void IdentifierAction();
  void DateAction();
  void OperatorAction();
  std::string WrapDate(const std::string& Number) const;
  void TakeProcessDateFormat();

  std::string dateFormat_;
  bool inWhereClause_ = false;
};

}  // namespace sqlquery
