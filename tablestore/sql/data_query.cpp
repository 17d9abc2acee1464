// TDataQuery's life cycle, the statement-keyword dispatch, the preparation pass, the links the
// expression engine calls, and the small reading routines that every clause parser shares.
#include "tablestore/sql/data_query.h"

#include <charconv>
#include <utility>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/client_paths.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/key_active_index.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

// Begins with a space because SetSubject joins it directly to the upper-cased keywords: "select"
// gives "SELECT SQL statement".
constexpr char kSubjectSuffix[] = " SQL statement";
// Text of the error for a statement that starts with no known keyword. It is kept by hand, so a
// statement added to ReadKeywords has to be added here too.
constexpr char kStatementWords[] =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
    "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";

// Statements whose second keyword must be TABLE.
struct TTableKeyword {
  const char* Word;
  uint8_t Kind;
};
// CREATE and DROP are missing because their second keyword may also be INDEX; ReadKeywords reads
// them in branches of their own. A new row also needs a case in ParseClauses, or its statement is
// read by ParseTableStatement, and one in StatementRight, or no right is asked for it.
constexpr TTableKeyword kTableStatements[] = {
    {"ALTER", kStatementAlterTable},       {"EMPTY", kStatementEmptyTable},
    {"OPTIMIZE", kStatementOptimizeTable}, {"EXPORT", kStatementExportTable},
    {"IMPORT", kStatementImportTable},     {"VERIFY", kStatementVerifyTable},
    {"REPAIR", kStatementRepairTable},     {"UPGRADE", kStatementUpgradeTable},
    {"RENAME", kStatementRenameTable},
};

}  // namespace

// In the initializer the inner Statement is the parameter, which hides the member of the same
// name.
TDataQuery::TDataQuery(TQueryStatement* Statement)
    : Statement(Statement), DateFormat("yyyy-mm-dd"), TimeFormat("hh:mm:ss.zzz ampm") {}

TDataQuery::~TDataQuery() {
  Columns.reset();
  TransactionTables.reset();
  StopWords.Clear();
  Sources.clear();
  FunctionTables.clear();
  JoinExpressions.clear();
  // The sources are already gone here. If the result was a source's own cursor, FreeResult only
  // drops the stale pointer and does not touch the cursor, which is why ResultIsSourceCursor must
  // still hold its value at this point.
  FreeResult();
  ResultFields.clear();
  UpdateFields.clear();
  UpdateValues.clear();
  CreateFields.clear();
  CreateIndexes.clear();
  TextIndex.reset();
  FieldDescs.clear();
  IndexDescs.clear();
  TextIndexDesc.reset();
  OrderBy.clear();
  GroupBy.clear();
  Where.Reset();
  Having.Reset();
  JoinResidual.Reset();
  WhereResidual.Reset();
  SubQueries.clear();
  SetParts.clear();
}

// The parser belongs to the statement, so all its queries share one token position: a nested query
// starts at the token its outer query stopped at, and the outer query goes on from where the
// nested one ends.
TExpressionParser& TDataQuery::Parser() const {
  return Statement->Parser();
}

TExpressionVerifier& TDataQuery::Verifier() const {
  return Statement->Verifier();
}

void TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> Query) {
  SubQueries.push_back(std::move(Query));
}

void TDataQuery::AddSetPart(std::unique_ptr<TDataQuery> Query) {
  SetParts.push_back(std::move(Query));
}

void TDataQuery::RaiseError(const std::string& Message) const {
  Statement->RaiseExecutionError(Message);
}

void TDataQuery::RequireBareTableName(const std::string& Name, const std::string& Written) const {
  if (!IsBareTableName(Name)) RaiseError("Invalid table name " + Written);
}

void TDataQuery::RequireTableNameIn(const TDataDirectory& Database, const std::string& Name,
                                    const std::string& Written) const {
  // The bare-name test comes first and applies to local sessions too; the test against the open
  // database is added for server clients only. Both failures give the same message.
  RequireBareTableName(Name, Written);
  if (Statement->GetSession().IsServerClientSession() && !ConfinedClientTable(Database, Name)) {
    RaiseError("Invalid table name " + Written);
  }
}

// ---- Links of the expression engine ------------------------------------------------------------

void TDataQuery::AddSubQuery(IExprQuery* SubQuery) {
  // The cast gives null for a null argument as well as for a foreign class, so both end in the
  // exception. Until the check has passed nothing is owned, and after a throw the query is still
  // the caller's.
  auto* query = dynamic_cast<TDataQuery*>(SubQuery);
  if (query == nullptr || query->Statement != Statement) {
    throw EInvalidOperation("A sub-query must belong to the same SQL statement");
  }
  // Ownership passes here, so the caller must not delete the query afterwards. The unique_ptr
  // argument selects the other overload, not this one again.
  AddSubQuery(std::unique_ptr<TDataQuery>(query));
}

void TDataQuery::ParseStatement(IExprQuery* Enclosing, TExpressionParser& Parser) {
  // The parameter Parser hides the method of the same name, hence the way through Statement. A
  // different parser would have its own token position, while the clause parsers read from the
  // statement's.
  if (&Parser != &Statement->Parser()) {
    throw EInvalidOperation("A sub-query is read by its statement's parser");
  }
  ParseStatement(dynamic_cast<TDataQuery*>(Enclosing));
}

IExprSourceLink* TDataQuery::AddSourceTable(const std::string& TableName) {
  auto source = std::make_unique<TSourceTable>(this);
  source->SetTableName(TableName);
  FunctionTables.push_back(std::move(source));
  // The pointer stays valid when the list grows, since the list moves only its unique_ptr entries
  // and not the tables they hold.
  return FunctionTables.back().get();
}

// ---- Parsing -----------------------------------------------------------------------------------

void TDataQuery::SetSubject(const std::string& Keywords) {
  const std::string subject =
      Keywords.empty() ? std::string("SQL statement") : UpperCase(Keywords) + kSubjectSuffix;
  // Parser and verifier each put their own Context into their messages, so the two are set
  // together.
  Parser().Context = subject;
  Verifier().Context = subject;
}

void TDataQuery::ParseStatement(TDataQuery* Outer) {
  if (Executed) return;
  OuterQuery = Outer;
  TExpressionParser& parser = Parser();
  parser.Charge(static_cast<int64_t>(sizeof(TDataQuery)));
  int32_t depth = 0;
  // Counts the enclosing queries: 0 for a whole statement, 1 for a query directly inside it. A
  // depth of 64 is still read and 65 is refused. INSERT sources and set parts count as well,
  // because ParsePart passes the enclosing query as Outer.
  for (const TDataQuery* query = Outer; query != nullptr; query = query->OuterQuery) ++depth;
  if (depth > kMaxQueryNesting) {
    Verifier().RaiseErrorAt(parser.Line(), parser.TokenColumn(), "Sub-queries nested too deeply");
  }
  if (parser.TokenIs('(')) {
    parser.NextToken();
    // Marked after the parenthesis, so that the subject built from the marked text starts with the
    // keyword. The closing parenthesis is not read here; Parenthesized records that one is due.
    parser.MarkStart();
    Parenthesized = true;
    if (!parser.IsKeyword("SELECT")) parser.RaiseExpected("SELECT", false);
  } else {
    parser.MarkStart();
    // A part of another statement is always a SELECT.
    if (Outer != nullptr && !parser.IsKeyword("SELECT")) parser.RaiseExpected("SELECT", false);
  }
  ReadKeywords();
  // ReadKeywords stops on the last keyword it recognises, so this step passes it. The subject has
  // to be set before the clauses are parsed, because their errors name it.
  parser.NextToken();
  SetSubject(parser.TextSinceMark());
  ParseClauses();
}

// Sets StatementKind and leaves the last keyword read as the current token on every accepted path.
// Passing it here as well would make ParseStatement skip the first token of the clauses.
void TDataQuery::ReadKeywords() {
  TExpressionParser& parser = Parser();
  if (parser.IsKeyword("SELECT")) {
    StatementKind = kStatementSelect;
  } else if (parser.IsKeyword("INSERT")) {
    StatementKind = kStatementInsert;
  } else if (parser.IsKeyword("UPDATE")) {
    StatementKind = kStatementUpdate;
  } else if (parser.IsKeyword("DELETE")) {
    StatementKind = kStatementDelete;
  } else if (parser.IsKeyword("ROLLBACK")) {
    StatementKind = kStatementRollback;
  } else if (parser.IsKeyword("COMMIT")) {
    StatementKind = kStatementCommit;
  } else if (parser.IsKeyword("CREATE")) {
    parser.NextToken();
    if (parser.IsKeyword("TABLE")) {
      StatementKind = kStatementCreateTable;
    } else if (parser.IsKeyword("INDEX")) {
      StatementKind = kStatementCreateIndex;
    } else if (parser.IsKeyword("UNIQUE")) {
      // UNIQUE and NOCASE settle the kind by themselves, and the keyword INDEX after them is not
      // read here: it is left for ParseCreateIndex.
      StatementKind = kStatementCreateIndex;
      IndexUnique = true;
    } else if (parser.IsKeyword("NOCASE")) {
      StatementKind = kStatementCreateIndex;
      IndexNoCase = true;
    } else {
      parser.RaiseExpected("TABLE, INDEX, UNIQUE, or NOCASE", false);
    }
  } else if (parser.IsKeyword("DROP")) {
    parser.NextToken();
    if (parser.IsKeyword("TABLE")) {
      StatementKind = kStatementDropTable;
    } else if (parser.IsKeyword("INDEX")) {
      StatementKind = kStatementDropIndex;
    } else {
      parser.RaiseExpected("TABLE or INDEX", false);
    }
  } else if (parser.IsKeyword("START")) {
    parser.NextToken();
    // ExpectKeyword only tests the token and does not pass it, so TRANSACTION stays current as the
    // other branches leave their last keyword.
    parser.ExpectKeyword("TRANSACTION");
    StatementKind = kStatementStartTransaction;
  } else {
    for (const TTableKeyword& entry : kTableStatements) {
      if (parser.IsKeyword(entry.Word)) {
        parser.NextToken();
        parser.ExpectKeyword("TABLE");
        StatementKind = entry.Kind;
        return;
      }
    }
    parser.RaiseExpected(kStatementWords, false);
  }
}

void TDataQuery::ParseClauses() {
  switch (StatementKind) {
    case kStatementSelect:
      ParseSelect();
      break;
    case kStatementInsert:
      ParseInsert();
      break;
    case kStatementUpdate:
      ParseUpdate();
      break;
    case kStatementDelete:
      ParseDelete();
      break;
    case kStatementCreateTable:
      ParseCreateTable();
      break;
    case kStatementAlterTable:
      ParseAlterTable();
      break;
    case kStatementCreateIndex:
      ParseCreateIndex();
      break;
    case kStatementOptimizeTable:
      ParseOptimizeTable();
      break;
    case kStatementExportTable:
    case kStatementImportTable:
      ParseTransferTable();
      break;
    case kStatementRenameTable:
      ParseRenameTable();
      break;
    case kStatementDropIndex:
      ParseDropIndex();
      break;
    case kStatementStartTransaction:
      ParseStartTransaction();
      break;
    case kStatementRollback:
      ParseRollback();
      break;
    case kStatementCommit:
      ParseCommit();
      break;
    // A kind without a case of its own also ends up here, so a new statement with its own clauses
    // needs a case above.
    default:  // EMPTY, VERIFY, REPAIR, UPGRADE, DROP TABLE
      ParseTableStatement();
      break;
  }
}

void TDataQuery::ParsePart(TDataQuery& Part) {
  TExpressionParser& parser = Parser();
  // Saved in a local so that nested parts restore one another in reverse order. It is put back on
  // both ways out, because after an error the parser would otherwise keep pointing at a part that
  // may be discarded.
  IExprQuery* const current = parser.CurrentQuery;
  parser.CurrentQuery = &Part;
  try {
    Part.ParseStatement(this);
  } catch (...) {
    parser.CurrentQuery = current;
    throw;
  }
  parser.CurrentQuery = current;
}

// ---- Preparation -------------------------------------------------------------------------------

void TDataQuery::Prepare() {
  // The range test relies on INSERT, UPDATE and DELETE having the consecutive numbers 2 to 4.
  if (StatementKind >= kStatementInsert && StatementKind <= kStatementDelete) {
    // Has to run before the nested queries are prepared, since their preparation settles whether a
    // result is live or canned. A live one would see the rows this statement is changing.
    CanQueriesReadingTarget();
  }
  // The nested queries go first because this query's own preparation builds on them, as an INSERT
  // does when it takes its values from the items of its SELECT.
  for (const auto& query : SubQueries) query->Prepare();
  for (const auto& part : SetParts) part->Prepare();
  switch (StatementKind) {
    case kStatementSelect:
      PrepareSelect();
      break;
    case kStatementInsert:
    case kStatementUpdate:
    case kStatementDelete:
      PrepareDataChange();
      break;
    case kStatementStartTransaction:
    case kStatementRollback:
    case kStatementCommit:
      break;
    default:
      PrepareDefinition();
  }
}

void TDataQuery::CheckRights(TDataDirectory& Database) const {
  TDataSession& session = Database.Session();
  if (!session.IsServerClientSession()) return;
  const int32_t right = StatementRight(StatementKind);
  // A negative value means that the kind needs no right, so nothing is asked.
  if (right >= 0) session.DoCheckDatabaseRight(Database, right);
}

void TDataQuery::CheckTargetRights(TDataDirectory& Database) const {
  CheckRights(Database);
  TDataSession& session = Database.Session();
  // A SELECT has already been asked for the right to read by CheckRights; the right to create
  // comes on top of it. For the other kinds the first check is enough.
  if (StatementKind == kStatementSelect && session.IsServerClientSession()) {
    session.DoCheckDatabaseRight(Database, RightCreate);
  }
}

void TDataQuery::CheckMayHoldWriters(TDataDirectory& Database) const {
  TDataSession& session = Database.Session();
  if (session.IsServerClientSession() && !MayChangeRecords(Database.UserRights())) {
    session.DoCheckDatabaseRight(Database, RightUpdate);
  }
}

void TDataQuery::FreeResult() {
  // The member is cleared before the cursor is deleted, so a second call, such as the one from the
  // destructor after an earlier release, finds nothing to do.
  if (TDataCursor* const cursor = std::exchange(resultCursor_, nullptr)) {
    // Deleting the cursor closes it.
    if (!ResultIsSourceCursor) delete cursor;
  }
  if (TargetDatabase == nullptr) return;
  // Comes after the cursor, so that a result cursor is closed before its database is given back.
  // The session is reached through the local copy because the member is already null.
  TDataDirectory* const database = std::exchange(TargetDatabase, nullptr);
  database->Session().CloseDataDirectory(database, false);
}

// Statements are grouped by their effect on the data: EXPORT counts as reading, IMPORT as
// inserting and EMPTY as deleting, while both index statements follow CREATE and DROP instead of
// ALTER.
int32_t StatementRight(uint8_t Kind) {
  switch (Kind) {
    case kStatementSelect:
    case kStatementExportTable:
      return RightRead;
    case kStatementInsert:
    case kStatementImportTable:
      return RightInsert;
    case kStatementUpdate:
      return RightUpdate;
    case kStatementDelete:
    case kStatementEmptyTable:
      return RightDelete;
    case kStatementCreateTable:
    case kStatementCreateIndex:
      return RightCreate;
    case kStatementAlterTable:
      return RightAlter;
    case kStatementDropTable:
    case kStatementDropIndex:
      return RightDrop;
    case kStatementRenameTable:
      return RightRename;
    case kStatementOptimizeTable:
    case kStatementVerifyTable:
    case kStatementRepairTable:
    case kStatementUpgradeTable:
      return RightMaintain;
    default:
      // Any kind not listed gets this value too, and CheckRights then lets it through without
      // asking.
      return -1;
  }
}

// ---- Shared reading routines -------------------------------------------------------------------

std::string TDataQuery::ReadTableName() {
  TExpressionParser& parser = Parser();
  if (!parser.IsNameToken()) parser.RaiseExpected("table name", false);
  std::string name = parser.TokenText();
  parser.NextToken();
  if (parser.TokenIs('\\')) {
    parser.NextToken();
    if (!parser.IsNameToken()) parser.RaiseExpected("table name", false);
    name += '\\';
    name += parser.TokenText();
    parser.NextToken();
  }
  // The detour gives the name in the form a ShortString holds it, which is how fields such as
  // TableName store names.
  return std::string(ShortString<>(name).View());
}

void TDataQuery::ExpectStatementEnd() {
  TExpressionParser& parser = Parser();
  // The semicolon is optional, and only one is passed; a second one is refused as text after the
  // end.
  parser.SkipIf(';');
  if (!parser.TokenIs(kTokenEnd)) parser.RaiseExpected("end of statement", false);
}

// The count is handed to ParseJoins, which takes one off for each ")" it passes: "((a" gives 2.
int32_t TDataQuery::CountOpenParens() {
  int32_t count = 0;
  while (Parser().SkipIf('(')) ++count;
  return count;
}

bool TDataQuery::ParseIfExists() {
  // Once IF has been read there is no way back: a missing EXISTS is an error, not a false result.
  if (!SkipKeyword("IF")) return false;
  RequireKeyword("EXISTS");
  return true;
}

bool TDataQuery::ParseIfNotExists() {
  if (!SkipKeyword("IF")) return false;
  RequireKeyword("NOT");
  RequireKeyword("EXISTS");
  return true;
}

int64_t TDataQuery::ReadInteger(int64_t Min, int64_t Max) {
  TExpressionParser& parser = Parser();
  if (!parser.TokenIs(kTokenInteger)) parser.RaiseExpected("Integer", false);
  const std::string text = parser.RawTokenText();
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow shows in the error code, text read only in part shows in the end pointer, and then
  // the range is tested. The token is still current when this raises, so the error points at the
  // number itself.
  if (error != std::errc() || end != text.data() + text.size() || value < Min || value > Max) {
    parser.RaiseExpected("Integer from " + std::to_string(Min) + " to " + std::to_string(Max),
                         false);
  }
  parser.NextToken();
  return value;
}

void TDataQuery::RequireKeyword(const char* Word) {
  Parser().ExpectKeyword(Word);
  Parser().NextToken();
}

bool TDataQuery::SkipKeyword(const char* Word) {
  if (!Parser().IsKeyword(Word)) return false;
  Parser().NextToken();
  return true;
}

bool TDataQuery::IsAnyKeyword(std::span<const char* const> Words) const {
  for (const char* word : Words) {
    if (Parser().IsKeyword(word)) return true;
  }
  return false;
}

void TDataQuery::CountCursor(const TDataCursor& Cursor) const {
  // The current, edited and other key and the two ends of a range.
  constexpr int64_t kCursorKeys = 5;
  // Widened to 64 bits before multiplying, so that large records cannot overflow the sum. With 10
  // fields and a record of 200 bytes it is the cursor, 5 key buffers, 10 field descriptors and 400
  // bytes.
  Statement->CountPrepared(static_cast<int64_t>(sizeof(TDataCursor)) +
                           kCursorKeys * kKeyBufferSize +
                           int64_t{Cursor.GetFieldCount()} * FieldDescriptor::kSize +
                           2 * int64_t{Cursor.GetRecordSize()});
}

void TDataQuery::CountParsed(int64_t Bytes) const {
  Parser().Charge(Bytes);
}

int64_t TDataQuery::NameBytes(const std::string& Name) {
  // A list's entry holds its string and the list's own bookkeeping; a name longer than a string
  // holds within itself takes a block of its own.
  constexpr int64_t kEntryBytes = 64;
  // An estimate that adds the characters even for a short name: 10 characters count as 74 bytes.
  return kEntryBytes + static_cast<int64_t>(Name.size());
}

TSourceTable& TDataQuery::NewSource(bool WithPosition) {
  auto source = NewNode<TSourceTable>();
  // Numbers start at 1 and follow the list order: with two sources present the new one becomes
  // number 3.
  source->Number = static_cast<int16_t>(Sources.size() + 1);
  if (WithPosition) {
    // The position is that of the current token, so this must be called before the table name is
    // read. Otherwise duplicate-name errors would point behind the table.
    source->Line = Parser().Line();
    source->Column = Parser().TokenColumn();
  }
  Sources.push_back(std::move(source));
  // The reference survives later sources, because each one is a separate object owned by the
  // list's entry.
  return *Sources.back();
}

void TDataQuery::ParseCorrelation(TSourceTable& Source, std::span<const char* const> StopWords,
                                  bool ExclusiveAfterAs) {
  TExpressionParser& parser = Parser();
  bool exclusiveAllowed = true;
  if (SkipKeyword("AS")) {
    if (!parser.IsNameToken()) parser.RaiseExpected("table correlation name", false);
    Source.SetCorrelationName(parser.TokenText());
    parser.NextToken();
    // When EXCLUSIVE is not allowed after an AS name, it is left as the current token for the
    // caller to deal with.
    exclusiveAllowed = ExclusiveAfterAs;
  } else if (parser.IsNameToken() && !parser.IsKeyword("EXCLUSIVE") && !IsAnyKeyword(StopWords)) {
    Source.SetCorrelationName(parser.TokenText());
    parser.NextToken();
  }
  if (exclusiveAllowed && SkipKeyword("EXCLUSIVE")) Source.Exclusive = true;
}

// Each source enters the map once. With a, b and c, the check of a adds nothing, that of b adds a,
// and that of c adds b before c is looked up, so a source never meets its own name.
void TDataQuery::CheckCorrelationName(const TSourceTable& Source) {
  // The sources read before Source join the names (Source itself at the next check).
  for (; notedSources_ < Sources.size() && Sources[notedSources_].get() != &Source;
       ++notedSources_) {
    const TSourceTable* noted = Sources[notedSources_].get();
    correlationNames_.emplace(noted->CorrelationName.Str(), noted);
  }
  const auto found = correlationNames_.find(Source.CorrelationName.Str());
  if (found == correlationNames_.end()) return;
  Verifier().RaiseErrorAt(found->second->Line, found->second->Column,
                          "Duplicate table or table correlation name " + Source.CorrelationName.Str());
}

void TDataQuery::ParseSourceItem(std::span<const char* const> StopWords, bool ExclusiveAfterAs,
                                 bool WithPosition) {
  // Counted here and passed by reference, since the matching ")" can only follow a join and
  // ParseJoins has to take them off as it goes.
  int32_t openParens = CountOpenParens();
  TSourceTable& source = NewSource(WithPosition);
  source.SetTableName(ReadTableName());
  ParseCorrelation(source, StopWords, ExclusiveAfterAs);
  CheckCorrelationName(source);
  ParseJoins(openParens, WithPosition);
}

void TDataQuery::ParseJoins(int32_t& OpenParens, bool WithPosition) {
  TExpressionParser& parser = Parser();
  static constexpr const char* kJoinedStopWords[] = {"ON"};
  bool joined = false;
  for (;;) {
    uint8_t kind = 0;
    if (parser.IsKeyword("JOIN")) {
      kind = kJoinInner;
    } else if (parser.IsKeyword("INNER")) {
      kind = kJoinInner;
      parser.NextToken();
      // Only tested here; the NextToken after the branches passes JOIN for every form of the join.
      parser.ExpectKeyword("JOIN");
    } else if (parser.IsKeyword("LEFT") || parser.IsKeyword("RIGHT")) {
      kind = parser.IsKeyword("LEFT") ? kJoinLeft : kJoinRight;
      parser.NextToken();
      SkipKeyword("OUTER");
      parser.ExpectKeyword("JOIN");
    } else {
      break;
    }
    parser.NextToken();
    joined = true;
    HasJoins = true;
    TSourceTable& table = NewSource(WithPosition);
    table.SetTableName(ReadTableName());
    ParseCorrelation(table, kJoinedStopWords, true);
    CheckCorrelationName(table);
    RequireKeyword("ON");
    auto join = NewNode<TJoinExpression>();
    join->JoinKind = kind;
    join->Table = &table;
    TJoinExpression& added = *join;
    // The join is handed to the list before its condition is parsed, so that it is owned by the
    // query if the condition raises. The reference taken above stays valid because the object
    // itself does not move.
    JoinExpressions.push_back(std::move(join));
    // The flags leave out sub-selects, which ParseWhere does accept.
    added.Condition.Reset(
        parser.ParseExpression(kParsePredicates | kParseParameters | kParseQualifiedNames));
    // Closes groups after a join's condition. In "((a JOIN b ON x) JOIN c ON y)" the count goes
    // from 2 to 1 after x and to 0 after y; a further ")" is not taken.
    while (OpenParens > 0 && parser.TokenIs(')')) {
      parser.NextToken();
      --OpenParens;
    }
  }
  // FULL is no join kind of this loop, so it gets an error at once instead of being left to the
  // next clause.
  if (parser.IsKeyword("FULL")) parser.RaiseInvalidExpression(false);
  // A ")" after a source without a join is left to the end-of-statement test, which refuses it;
  // anything else while a parenthesis is open would leave it unclosed.
  if (OpenParens > 0 && (joined || !parser.TokenIs(')'))) parser.RaiseCharExpected(')');
}

void TDataQuery::ParseWhere() {
  if (!SkipKeyword("WHERE")) return;
  HasWhere = true;
  Where.Reset(Parser().ParseExpression(kParsePredicates | kParseParameters | kParseSubSelects |
                                       kParseQualifiedNames));
}

void TDataQuery::ParseLocale() {
  TExpressionParser& parser = Parser();
  if (!SkipKeyword("LOCALE")) return;
  if (SkipKeyword("CODE")) {
    // Stays -1 for a token that is no integer and is set back to it for one that does not fit, so
    // all these cases end in the one error below.
    int64_t id = -1;
    if (parser.TokenIs(kTokenInteger)) {
      const std::string text = parser.RawTokenText();
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
      if (error != std::errc() || end != text.data() + text.size()) id = -1;
    }
    // The upper limit is tested before the cast: 4294967296 would otherwise turn into 0 and be
    // checked as a different locale.
    if (id < 0 || id > UINT32_MAX || !TDataEngine::IsValidLocaleId(static_cast<uint32_t>(id))) {
      parser.RaiseExpected("locale code", false);
    }
    LocaleId = static_cast<uint32_t>(id);
  } else {
    const TDataEngine* engine = DataEngine();
    // Without an engine no name can be looked up, and the name then counts as unknown instead of
    // reaching a null pointer.
    if (!parser.IsNameToken() || engine == nullptr ||
        !engine->LocaleNameExists(parser.TokenText())) {
      parser.RaiseExpected("locale constant", false);
    }
    LocaleId = engine->LocaleIdByName(parser.TokenText());
  }
  // Both forms need the token's text up to this point, so it is passed only now. LocaleGiven is
  // set after every check has succeeded.
  parser.NextToken();
  LocaleGiven = true;
}

void TDataQuery::ParseEncrypted() {
  TExpressionParser& parser = Parser();
  if (!SkipKeyword("ENCRYPTED")) return;
  RequireKeyword("WITH");
  if (!parser.IsStringToken()) parser.RaiseExpected("String", false);
  Password = parser.TokenText();
  // An empty password turns encryption off, yet the clause still counts as given, so ALTER TABLE
  // can tell it from a statement without the clause.
  Encrypted = !Password.Empty();
  EncryptedGiven = true;
  parser.NextToken();
}

}  // namespace tablestore
