// The table maintenance statements (EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE,
// DROP and RENAME TABLE, DROP INDEX) and the transaction statements (START TRANSACTION, ROLLBACK,
// COMMIT).
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"

namespace tablestore {

// Reads the rest of a maintenance or transaction statement into fields of TDataQuery and does none
// of the work itself. StatementKind is already set on entry and steers the shared methods. Each
// statement method takes its clauses in one fixed order, sets a field when an optional clause is
// present, and finishes with ExpectStatementEnd, so words left unread, such as a clause out of
// order, meet that check.
void TDataQuery::ParseTableStatement() {
  IfExists = ParseIfExists();
  TableName = ReadTableName();
  // The keyword is tried for REPAIR alone; after any other statement it stays unread for the end
  // check.
  if (StatementKind == kStatementRepairTable && SkipKeyword("FORCEINDEXREBUILD")) {
    ForceIndexRebuild = true;
  }
  ExpectStatementEnd();
}

void TDataQuery::ParseOptimizeTable() {
  TExpressionParser& parser = Parser();
  IfExists = ParseIfExists();
  TableName = ReadTableName();
  if (SkipKeyword("ON")) {
    if (!parser.IsNameToken()) parser.RaiseExpected("index name", false);
    IndexName = parser.TokenText();
    parser.NextToken();
  }
  if (SkipKeyword("NOBACKUP")) NoBackup = true;
  ExpectStatementEnd();
}

void TDataQuery::ParseTransferTable() {
  TExpressionParser& parser = Parser();
  IfExists = ParseIfExists();
  TableName = ReadTableName();
  if (SkipKeyword("EXCLUSIVE")) Exclusive = true;
  // Export and import share this method and differ here only in the direction word.
  RequireKeyword(StatementKind == kStatementExportTable ? "TO" : "FROM");
  // A path is written as a quoted name: a string in single quotes is no file name.
  if (!parser.IsNameToken()) parser.RaiseExpected("file name", false);
  FileName = parser.TokenText();
  parser.NextToken();
  ParseTransferOptions();
  ExpectStatementEnd();
}

void TDataQuery::ParseTransferOptions() {
  TExpressionParser& parser = Parser();
  // Every option is tried once, in this order: after DATE has been read, a later DELIMITER is no
  // longer looked for.
  if (SkipKeyword("DELIMITER")) Delimiter = ParseCharValue();
  if (SkipKeyword("WITH")) {
    RequireKeyword("HEADERS");
    WithHeaders = true;
  }
  if (SkipKeyword("COLUMNS")) {
    parser.ExpectAndNext('(');
    Columns = std::make_unique<TStringList>();
    // The loop tests for a name before it looks for a comma, so an empty list, or a comma with no
    // name after it, raises an error.
    do {
      if (!parser.IsNameToken()) parser.RaiseExpected("column name", false);
      const std::string name(ShortString<>(parser.TokenText()).View());
      CountParsed(NameBytes(name));
      Columns->Add(name);
      parser.NextToken();
    } while (parser.SkipIf(','));
    parser.ExpectAndNext(')');
  }
  if (SkipKeyword("DATE")) {
    if (!parser.IsStringToken()) parser.RaiseExpected("date format string", false);
    DateFormat = parser.TokenText();
    parser.NextToken();
  }
  if (SkipKeyword("TIME")) {
    if (!parser.IsStringToken()) parser.RaiseExpected("time format string", false);
    TimeFormat = parser.TokenText();
    parser.NextToken();
  }
  if (SkipKeyword("DECIMAL")) DecimalSeparator = ParseCharValue();
}

// Parses a primary expression, and checks that it is a string and a constant before reading its
// text. Only the first character counts: a text of ab gives a.
char TDataQuery::ParseCharValue() {
  TExpressionHolder value(Parser().ParsePrimary(0));
  Verifier().CheckType(value.Get(), TypeBit(kTypeString), false, kSubsNone);
  Verifier().CheckIsConstant(value.Get());
  const std::string_view text = TokenText(*value);
  // An empty text has no character to take; a zero delimiter or decimal separator would only
  // spoil the file.
  if (text.empty()) Verifier().RaiseExpected(value.Get(), "character value");
  return text.front();
}

void TDataQuery::ParseRenameTable() {
  IfExists = ParseIfExists();
  TableName = ReadTableName();
  RequireKeyword("TO");
  NewTableName = ReadTableName();
  ExpectStatementEnd();
}

void TDataQuery::ParseDropIndex() {
  TExpressionParser& parser = Parser();
  IfExists = ParseIfExists();
  TableName = ReadTableName();
  // For orders.byDate the table is orders and the index byDate; without the dot IndexName is not
  // set here.
  if (parser.SkipIf('.')) {
    if (!parser.IsNameToken()) parser.RaiseExpected("index name", false);
    IndexName = parser.TokenText();
    parser.NextToken();
  }
  ExpectStatementEnd();
}

void TDataQuery::ParseStartTransaction() {
  // Without WITH no list is created, and ExecuteStartTransaction then starts the transaction with
  // no table list.
  if (SkipKeyword("WITH")) {
    TransactionTables = std::make_unique<TStringList>();
    do {
      const std::string name = ReadTableName();
      CountParsed(NameBytes(name));
      TransactionTables->Add(name);
    } while (Parser().SkipIf(','));
  }
  ExpectStatementEnd();
}

void TDataQuery::ParseRollback() {
  // WORK is optional and changes nothing, so the result is ignored.
  SkipKeyword("WORK");
  ExpectStatementEnd();
}

void TDataQuery::ParseCommit() {
  SkipKeyword("WORK");
  // FLUSH must follow WORK if both are given; ExecuteCommit passes the flag on to the database.
  if (SkipKeyword("FLUSH")) Flush = true;
  ExpectStatementEnd();
}

}  // namespace tablestore
