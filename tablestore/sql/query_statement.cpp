// TQueryStatement: life cycle, preparation, callbacks and the links the expression parser calls.
// Binding parameter values is in statement_params.cpp.
#include "tablestore/sql/query_statement.h"

#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/expr/engine_link.h"

namespace tablestore {

namespace {

constexpr char kStatementSubject[] = "SQL statement";

// Callback texts are short strings.
std::string ShortText(std::string_view Text) {
  return std::string(ShortString<>(Text).View());
}

}  // namespace

// Registers with the database first and then builds either the remote statement or the local
// query, parser and verifier. A remote statement leaves those three null, which is why the public
// methods ask IsRemote before using them.
TQueryStatement::TQueryStatement(TDataDirectory& Database) : database_(Database) {
  database_.AddStatement(this);
  try {
    // The server makes the statements of a remote session; a session that cannot reach it
    // raises here.
    if (IsRemote()) {
      RemoteCreate();
      return;
    }
    query_ = std::make_unique<TDataQuery>(this);
    parser_ = std::make_unique<TExpressionParser>(this);
    verifier_ = std::make_unique<TExpressionVerifier>(this);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the registration has to be undone
    // here or the database would keep a dangling pointer.
    database_.RemoveStatement(this);
    throw;
  }
}

TQueryStatement::~TQueryStatement() {
  if (IsRemote()) {
    // The result's database may be the statement's own: closing it last may free it, so the
    // statement leaves it first.
    RemoteFree();
    database_.RemoveStatement(this);
    FreeRemoteResult();
    return;
  }
  // The list refers to nodes of the tree, so it goes first.
  params_.clear();
  query_.reset();
  parser_.reset();
  verifier_.reset();
  database_.RemoveStatement(this);
}

TDataSession& TQueryStatement::GetSession() const {
  return database_.Session();
}

std::string TQueryStatement::GetDatabaseName() const {
  return database_.GetDatabaseName();
}

int32_t TQueryStatement::GetProgressPercentStep() const {
  return GetSession().GetProgressPercentStep();
}

Currency TQueryStatement::GetServerVersion() const {
  return GetSession().GetServerVersion();
}

bool TQueryStatement::IsRemote() const {
  return database_.IsRemote();
}

bool TQueryStatement::IsServerClientSession() const {
  return GetSession().IsServerClientSession();
}

void TQueryStatement::RaiseExecutionError(const std::string& Message) const {
  RaiseExpressionError(kErrorSqlExec, GetDatabaseName(), "", Message, 0, 0);
}

// ---- Preparing ---------------------------------------------------------------------------------

void TQueryStatement::ResetQuery() {
  // The list points at nodes of the old tree, so it is emptied before the query that owns them is
  // replaced.
  params_.clear();
  paramCount_ = 0;
  // Dropped before the assignment below frees the query it may point to.
  parser_->CurrentQuery = nullptr;
  parser_->ClearText();
  query_ = std::make_unique<TDataQuery>(this);
  parseHeld_ = preparationHeld_ = 0;
  // Tells the memory counter that nothing is held any more, matching the two totals just set to
  // zero.
  if (parseCount_) parseCount_(0);
}

// Takes a change, not a total, and reports the new sum of parsing and preparation. With 4000 bytes
// held by the parse, calls with 1000 and then -200 report 5000 and 4800.
void TQueryStatement::CountPrepared(int64_t Bytes) {
  preparationHeld_ += Bytes;
  if (parseCount_) parseCount_(parseHeld_ + preparationHeld_);
}

// Has to run after ResetQuery, because CurrentQuery must point at the new query and not at the one
// just freed. The cancel and memory hooks set here are taken off again by ParseText, whether the
// parse succeeds or fails.
void TQueryStatement::SetUpParser() {
  parser_->ErrorCode = kErrorSqlParse;
  parser_->DatabaseName = GetDatabaseName();
  parser_->TableName.clear();
  parser_->Context = kStatementSubject;
  parser_->CurrentQuery = query_.get();
  parser_->CancelCheck = cancelCheck_;
  parser_->MemoryCheck = parseCount_;
}

void TQueryStatement::ParseText(std::string Text, int32_t StartLine, int32_t StartColumn) {
  // Cleared before anything can fail, so that a statement whose new text does not parse can no
  // longer be executed with its old one.
  prepared_ = false;
  ResetQuery();
  SetUpParser();
  try {
    parser_->SetExpression(std::move(Text), StartLine, StartColumn);
    // Reads the first token, so that ParseStatement starts with a current token.
    parser_->NextToken();
    verifier_->ErrorCode = kErrorSqlParse;
    verifier_->DatabaseName = GetDatabaseName();
    verifier_->TableName.clear();
    verifier_->Context = kStatementSubject;
    query_->ParseStatement(nullptr);
    // The parser's own count becomes the base to which CountPrepared adds. It is taken before
    // ClearText.
    parseHeld_ = parser_->Held();
    if (parseCount_) parseCount_(parseHeld_);
  } catch (...) {
    // The hooks come off first; ResetQuery then reports zero through parseCount_ itself.
    parser_->CancelCheck = nullptr;
    parser_->MemoryCheck = nullptr;
    // What the unfinished parse built goes now, and the parameter list that refers to it.
    ResetQuery();
    throw;
  }
  parser_->CurrentQuery = nullptr;
  parser_->CancelCheck = nullptr;
  parser_->MemoryCheck = nullptr;
  // The tree holds everything the statement keeps of its text.
  parser_->ClearText();
  statementKind_ = query_->StatementKind;
  // The caller's wish for a live result and the row limit reach the query only for a SELECT. Other
  // kinds get fixed values, whatever was set on the statement.
  if (statementKind_ == kStatementSelect) {
    query_->RequestLive = requestLive_;
    query_->MaxRowCount = maxRowCount_;
  } else {
    query_->RequestLive = true;
    query_->MaxRowCount = -1;
  }
}

// Parses the text, lets the query open and plan what it needs, and then copies the outcome into
// the statement's own fields. prepared_ becomes true only as the last step, so Execute refuses to
// run after any failure on the way. A remote statement leaves all of this to RemotePrepare.
void TQueryStatement::Prepare(std::string Text, int32_t StartLine, int32_t StartColumn) {
  if (IsRemote()) {
    prepared_ = false;
    RemotePrepare(Text, StartLine, StartColumn);
    prepared_ = true;
    return;
  }
  ParseText(std::move(Text), StartLine, StartColumn);
  try {
    query_->Prepare();
  } catch (...) {
    // What the failed preparation opened and the tree go now, and the parameter list with them.
    ResetQuery();
    throw;
  }
  resultIsLive_ = query_->ResultIsLive;
  resultIsSourceCursor_ = query_->ResultIsSourceCursor;
  selectAll_ = query_->SelectAll;
  // Parameters are gathered through AddParameter, so their number is known only now.
  paramCount_ = static_cast<uint32_t>(params_.size());
  const TSourceTable* first = query_->FirstSource();
  // The range tests rely on the order of the statement kind constants: the kinds from insert to
  // delete, and those from create table to drop index, must stay next to each other. A data change
  // takes the name from its first source, a definition from its result cursor, and the rest get an
  // empty name.
  if (statementKind_ >= kStatementInsert && statementKind_ <= kStatementDelete &&
      first != nullptr) {
    resultTableName_ = first->TableName;
  } else if (statementKind_ >= kStatementCreateTable && statementKind_ <= kStatementDropIndex &&
             query_->GetResultCursor() != nullptr) {
    resultTableName_ = query_->GetResultCursor()->TableName();
  } else {
    resultTableName_ = std::string_view();
  }
  prepared_ = true;
}

void TQueryStatement::Execute(TDataCursor*& ResultCursor, uint16_t ParamCount,
                              std::span<const FieldDescriptor> ParamDefs,
                              std::span<const uint8_t> ParamData, bool ProgressWired,
                              bool DataLostWired, bool LogWired) {
  // Set first, so the caller holds no stale cursor if anything below raises.
  ResultCursor = nullptr;
  if (!prepared_) RaiseExecutionError("The SQL statement has not been prepared");
  if (IsRemote()) {
    RemoteExecute(ResultCursor, ParamCount, ParamDefs, ParamData, ProgressWired, DataLostWired,
                  LogWired);
    return;
  }
  // Stands outside the try block, so a parameter that fails to bind leaves rowsAffected_ as it
  // was. With a count of 0 nothing is bound.
  if (ParamCount != 0) BindParams(ParamCount, ParamDefs, ParamData);
  // Two levels are needed: the inner handlers turn arithmetic errors into execution errors, and
  // the outer one then sees these as well as all others, so the row count is recorded on each
  // failing path.
  try {
    try {
      query_->ExecuteStatement(ResultCursor);
    } catch (const EIntError& e) {
      // Arithmetic that leaves its type fails the statement like any other execution error.
      RaiseExecutionError(e.Message());
    } catch (const EMathError& e) {
      RaiseExecutionError(e.Message());
    }
  } catch (...) {
    // A data change that failed tells how many rows stayed changed.
    rowsAffected_ = query_->RowsAffected;
    throw;
  }
  // Updated only after success; a failed run leaves the earlier time in place.
  executionTime_ = query_->ExecutionTime;
  rowsAffected_ = query_->RowsAffected;
}

TDataCursor* TQueryStatement::GetResultCursor() const {
  if (IsRemote()) return remoteResultCursor_;
  return query_ == nullptr ? nullptr : query_->GetResultCursor();
}

// The value is kept for the next SELECT that ParseText reads and is also passed to the query that
// exists now, so it works before and after Prepare.
void TQueryStatement::SetMaxRowCount(int32_t Value) {
  if (Value == maxRowCount_) return;
  maxRowCount_ = Value;
  if (query_ != nullptr) query_->MaxRowCount = Value;
}

// ---- Links of the expression parser ------------------------------------------------------------

IExprQuery* TQueryStatement::CreateSubQuery() {
  // The caller gets a plain pointer and with it the ownership; the statement keeps no reference.
  // The part kind marks the query as a subquery.
  auto* query = new TDataQuery(this);
  query->RequestLive = true;
  query->PartKind = kPartSubQuery;
  return query;
}

// Only a reference is kept, since the node belongs to the query's tree. The list is in the order
// of the calls, and must be cleared whenever that tree is freed.
void TQueryStatement::AddParameter(TExpToken* Node) {
  params_.push_back(Node);
}

// ---- Callbacks ---------------------------------------------------------------------------------

namespace {

template <typename TProcedure>
void SetCallback(TEventHook<TProcedure>& Callback, TObject* Receiver, TProcedure Procedure) {
  // Must be worked out before the procedure is moved away in the next line. An empty procedure
  // also drops the receiver, so clearing a callback leaves no pointer to an object behind.
  TObject* const receiver = Procedure ? Receiver : nullptr;
  Callback.Set(receiver, std::move(Procedure));
}

}  // namespace

void TQueryStatement::SetAbortProgressCallback(TObject* Receiver, TAbortProgressProc Procedure) {
  SetCallback(abortProgress_, Receiver, std::move(Procedure));
}

void TQueryStatement::SetProgressCallback(TObject* Receiver, TProgressProc Procedure) {
  SetCallback(progress_, Receiver, std::move(Procedure));
}

void TQueryStatement::SetSteppedProgressCallback(TObject* Receiver,
                                                 TSteppedProgressProc Procedure) {
  SetCallback(steppedProgress_, Receiver, std::move(Procedure));
}

void TQueryStatement::SetDataLostCallback(TObject* Receiver, TDataLostProc Procedure) {
  SetCallback(dataLost_, Receiver, std::move(Procedure));
}

void TQueryStatement::SetLogCallback(TObject* Receiver, TLogProc Procedure) {
  SetCallback(log_, Receiver, std::move(Procedure));
}

// Moves all five callbacks to another receiver and leaves their procedures to the hooks.
void TQueryStatement::RebindCallbacks(TObject* Receiver) {
  abortProgress_.Rebind(Receiver);
  progress_.Rebind(Receiver);
  steppedProgress_.Rebind(Receiver);
  dataLost_.Rebind(Receiver);
  log_.Rebind(Receiver);
}

// Without a callback Abort keeps the value the caller gave it, so the caller has to initialise it.
void TQueryStatement::DoAbortProgress(uint16_t PercentDone, bool& Abort) {
  if (abortProgress_.Assigned())
    abortProgress_.Procedure(abortProgress_.Owner, *this, PercentDone, Abort);
}

void TQueryStatement::DoProgress(uint16_t PercentDone) {
  if (progress_.Assigned()) progress_.Procedure(progress_.Owner, *this, PercentDone);
}

void TQueryStatement::DoSteppedProgress(std::string_view Step, uint16_t PercentDone) {
  if (steppedProgress_.Assigned()) {
    steppedProgress_.Procedure(steppedProgress_.Owner, *this, ShortText(Step), PercentDone);
  }
}

void TQueryStatement::DoDataLost(uint8_t Cause, std::string_view ContextInfo, bool& Continue,
                                 bool& StopAsking) {
  // Continue and StopAsking are answers passed back by reference. With no callback assigned both
  // stay as the caller set them, which makes those values the default decision.
  if (dataLost_.Assigned()) {
    dataLost_.Procedure(dataLost_.Owner, *this, Cause, ShortText(ContextInfo), Continue,
                        StopAsking);
  }
}

void TQueryStatement::DoLog(std::string_view LogMessage) {
  if (log_.Assigned()) log_.Procedure(log_.Owner, *this, ShortText(LogMessage));
}

}  // namespace tablestore
