// TQueryStatement: life cycle, preparation, callbacks and the links the expression parser calls.
// Binding parameter values is in statement_params.cpp.
#include "tablestore/sql/query_statement.h"

#include "tablestore/expr/engine_link.h"

namespace tablestore {

namespace {

constexpr char kStatementSubject[] = "SQL statement";

// Callback texts are short strings.
std::string ShortText(std::string_view Text) {
  return std::string(ShortString<>(Text).View());
}

}  // namespace

TQueryStatement::TQueryStatement(IDataDirectory* Database) : database_(Database) {
  query_ = std::make_unique<TDataQuery>(this);
  parser_ = std::make_unique<TExpressionParser>(this);
  verifier_ = std::make_unique<TExpressionVerifier>(this);
}

TQueryStatement::~TQueryStatement() {
  params_.clear();
  query_.reset();
  parser_.reset();
  verifier_.reset();
}

std::string TQueryStatement::GetDatabaseName() const {
  return database_ != nullptr ? database_->GetDatabaseName() : std::string();
}

bool TQueryStatement::IsServerClientSession() const {
  // Statements of this engine run in local sessions; a server's client sessions name their
  // databases once the server's sessions exist.
  return false;
}

void TQueryStatement::RaiseExecutionError(const std::string& Message) const {
  RaiseExpressionError(kErrorSqlExec, GetDatabaseName(), "", Message, 0, 0);
}

// ---- Preparing ---------------------------------------------------------------------------------

void TQueryStatement::ResetQuery() {
  params_.clear();
  paramCount_ = 0;
  parser_->CurrentQuery = nullptr;
  parser_->ClearText();
  query_ = std::make_unique<TDataQuery>(this);
}

void TQueryStatement::SetUpParser() {
  parser_->ErrorCode = kErrorSqlParse;
  parser_->DatabaseName = GetDatabaseName();
  parser_->TableName.clear();
  parser_->Context = kStatementSubject;
  parser_->CurrentQuery = query_.get();
}

void TQueryStatement::ParseText(const std::string& Text, int32_t StartLine, int32_t StartColumn) {
  ResetQuery();
  SetUpParser();
  try {
    parser_->SetExpression(Text, StartLine, StartColumn);
    parser_->NextToken();
    verifier_->ErrorCode = kErrorSqlParse;
    verifier_->DatabaseName = GetDatabaseName();
    verifier_->TableName.clear();
    verifier_->Context = kStatementSubject;
    query_->ParseStatement(nullptr);
  } catch (...) {
    // The parameter list refers to nodes that went back to the pool with the unfinished trees.
    params_.clear();
    parser_->CurrentQuery = nullptr;
    throw;
  }
  parser_->CurrentQuery = nullptr;
  statementKind_ = query_->StatementKind;
  if (statementKind_ == kStatementSelect) {
    query_->RequestLive = requestLive_;
    query_->MaxRowCount = maxRowCount_;
  } else {
    query_->RequestLive = true;
    query_->MaxRowCount = -1;
  }
}

void TQueryStatement::Prepare(const std::string& Text, int32_t StartLine, int32_t StartColumn) {
  ParseText(Text, StartLine, StartColumn);
  try {
    query_->Prepare();
  } catch (...) {
    params_.clear();
    throw;
  }
  resultIsLive_ = query_->ResultIsLive;
  resultIsSourceCursor_ = query_->ResultIsSourceCursor;
  selectAll_ = query_->SelectAll;
  paramCount_ = static_cast<uint32_t>(params_.size());
  const TSourceTable* first = query_->FirstSource();
  if (statementKind_ >= kStatementInsert && statementKind_ <= kStatementDelete &&
      first != nullptr) {
    resultTableName_ = first->TableName;
  } else {
    resultTableName_ = std::string_view();
  }
}

void TQueryStatement::SetMaxRowCount(int32_t Value) {
  if (Value == maxRowCount_) return;
  maxRowCount_ = Value;
  if (query_ != nullptr) query_->MaxRowCount = Value;
}

// ---- Links of the expression parser ------------------------------------------------------------

IExprQuery* TQueryStatement::CreateSubQuery() {
  auto* query = new TDataQuery(this);
  query->RequestLive = true;
  query->PartKind = kPartSubQuery;
  return query;
}

void TQueryStatement::AddParameter(TExpToken* Node) {
  params_.push_back(Node);
}

// ---- Callbacks ---------------------------------------------------------------------------------

namespace {

template <typename TFunction>
void SetCallback(TStatementCallback<TFunction>& Callback, void* Receiver, TFunction Function) {
  Callback.Receiver = Function != nullptr ? Receiver : nullptr;
  Callback.Function = Function;
}

template <typename TFunction>
void Rebind(TStatementCallback<TFunction>& Callback, void* Receiver) {
  if (Callback.Assigned()) Callback.Receiver = Receiver;
}

}  // namespace

void TQueryStatement::SetAbortProgressCallback(void* Receiver, TAbortProgressFunction Function) {
  SetCallback(abortProgress_, Receiver, Function);
}

void TQueryStatement::SetProgressCallback(void* Receiver, TProgressFunction Function) {
  SetCallback(progress_, Receiver, Function);
}

void TQueryStatement::SetSteppedProgressCallback(void* Receiver,
                                                 TSteppedProgressFunction Function) {
  SetCallback(steppedProgress_, Receiver, Function);
}

void TQueryStatement::SetDataLostCallback(void* Receiver, TDataLostFunction Function) {
  SetCallback(dataLost_, Receiver, Function);
}

void TQueryStatement::SetLogCallback(void* Receiver, TLogFunction Function) {
  SetCallback(log_, Receiver, Function);
}

void TQueryStatement::RebindCallbacks(void* Receiver) {
  Rebind(abortProgress_, Receiver);
  Rebind(progress_, Receiver);
  Rebind(steppedProgress_, Receiver);
  Rebind(dataLost_, Receiver);
  Rebind(log_, Receiver);
}

void TQueryStatement::DoAbortProgress(uint16_t PercentDone, bool& Abort) {
  if (abortProgress_.Assigned())
    abortProgress_.Function(abortProgress_.Receiver, *this, PercentDone, Abort);
}

void TQueryStatement::DoProgress(uint16_t PercentDone) {
  if (progress_.Assigned()) progress_.Function(progress_.Receiver, *this, PercentDone);
}

void TQueryStatement::DoSteppedProgress(std::string_view Step, uint16_t PercentDone) {
  if (steppedProgress_.Assigned()) {
    steppedProgress_.Function(steppedProgress_.Receiver, *this, ShortText(Step), PercentDone);
  }
}

void TQueryStatement::DoDataLost(uint8_t Cause, std::string_view ContextInfo, bool& Continue,
                                 bool& StopAsking) {
  if (dataLost_.Assigned()) {
    dataLost_.Function(dataLost_.Receiver, *this, Cause, ShortText(ContextInfo), Continue,
                       StopAsking);
  }
}

void TQueryStatement::DoLog(std::string_view LogMessage) {
  if (log_.Assigned()) log_.Function(log_.Receiver, *this, ShortText(LogMessage));
}

}  // namespace tablestore
