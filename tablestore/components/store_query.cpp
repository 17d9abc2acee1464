// TStoreQuery: the script's statements prepared and run one by one, the SQL text and its
// parameters, the master link, and the result cursor handed to the dataset.
#include "tablestore/components/store_query.h"

#include <exception>
#include <string>
#include <vector>

#include "platform/data/db_consts.h"
#include "platform/data/db_errors.h"
#include "platform/data/field.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_database.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"

namespace tablestore {

namespace {

// A statement of white space alone is none (the end of a script after its last ";").
bool IsBlank(const std::string& Text) {
  // Empty text counts as blank too, since the search finds nothing in it. Text that holds only a
  // comment does not, because ParseSQL keeps comments.
  return Text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// ---- The master link --------------------------------------------------------------------------

TDataSet* TStoreQueryDataLink::GetDetailDataSet() {
  return query_;
}

void TStoreQueryDataLink::ActiveChanged() {
  if (query_->Active()) query_->RefreshParams();
}

void TStoreQueryDataLink::RecordChanged(TField* Field) {
  // A null Field stands for a change of the whole record, such as a move to another one; an edit
  // of a single master field does not rerun the query.
  if (Field == nullptr && query_->Active()) query_->RefreshParams();
}

void TStoreQueryDataLink::CheckBrowseMode() {
  if (query_->Active()) query_->CheckBrowseMode();
}

// ---- Life cycle -------------------------------------------------------------------------------

TStoreQuery::TStoreQuery(TComponent* AOwner)
    : TStoreDBDataSet(AOwner),
      sql_(std::make_unique<TStringList>()),
      params_(std::make_unique<TStoreParams>(this)),
      dataLink_(std::make_unique<TStoreQueryDataLink>(this)) {
  // A change made directly on the list also lands in SqlChanged, so the parsed statement and the
  // parameters follow the text.
  sql_->OnChange = [this](TObject*) { SqlChanged(); };
}

TStoreQuery::~TStoreQuery() {
  Destroying();
  try {
    Disconnect();
  } catch (...) {
    // A query that goes cannot report a failing close.
  }
  dataLink_->SetDataSource(nullptr);
  // The handler captures this, so it is detached before the members it works on are destroyed.
  sql_->OnChange = nullptr;
}

void TStoreQuery::Disconnect() {
  // Closing comes first, because the dataset's cursor stays with the statement that FreeStatement
  // destroys.
  Close();
  FreeStatement();
}

void TStoreQuery::HoldDatabase(int32_t Purpose, bool Hold) {
  // When the last hold goes, the statement goes before it, since it was prepared on the held
  // engine database. The mask takes Purpose's bit out of the holds: with holds 0b10, releasing
  // purpose 1 leaves 0 and frees the statement, while 0b11 leaves 0b01 and keeps it. The range
  // test also keeps the shift count valid.
  if (!Hold && Purpose >= 0 && Purpose < 16 && (Holds() & ~(1u << Purpose)) == 0) {
    FreeStatement();
  }
  TStoreDBDataSet::HoldDatabase(Purpose, Hold);
}

// ---- Properties -------------------------------------------------------------------------------

void TStoreQuery::SetSQL(const TStrings& Value) {
  // Assigning equal text changes nothing, so an open cursor, a prepared statement and the
  // parameters survive it.
  if (Value.Text() == sql_->Text()) return;
  Disconnect();
  // Inside the update bracket the list reports one change at the end, so SqlChanged does not parse
  // a half-assigned script. The failure path calls EndUpdate as well, or the list would stay in
  // update mode.
  sql_->BeginUpdate();
  try {
    sql_->Assign(const_cast<TStrings*>(&Value));
  } catch (...) {
    sql_->EndUpdate();
    throw;
  }
  sql_->EndUpdate();
}

void TStoreQuery::SetParams(const TStoreParams& Value) {
  params_->AssignValues(Value);
}

void TStoreQuery::SetMaxRowCount(int32_t Value) {
  maxRowCount_ = Value;
  // A statement already prepared takes the new limit at once; later ones get it from maxRowCount_
  // in PrepareStatement.
  if (statement_) statement_->SetMaxRowCount(Value);
}

void TStoreQuery::SetReadOnly(bool Value) {
  if (Value == readOnly_) return;
  CheckInactive();
  readOnly_ = Value;
}

void TStoreQuery::SetDataSource(TDataSource* Value) {
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(SCircularDataLink, this);
  dataLink_->SetDataSource(Value);
}

bool TStoreQuery::GetCanModify() {
  return TStoreDBDataSet::GetCanModify() && !readOnly_;
}

bool TStoreQuery::ResultIsLive() const {
  return statement_ != nullptr && statement_->ResultIsLive();
}

void TStoreQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                      std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSource* source = DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  // Parameter names double as field names. A master field is listed even when this query has no
  // field of that name, so the two lists can differ in length.
  for (int32_t i = 0; i < params_->Count(); ++i) {
    const std::string& name = params_->Items(i)->Name();
    TField* master = source->DataSet()->FindField(name);
    if (master == nullptr) continue;
    MasterFields.push_back(master);
    if (TField* detail = FindField(name)) DetailFields.push_back(detail);
  }
}

// ---- The SQL text -----------------------------------------------------------------------------

void TStoreQuery::ResetParse() {
  where_ = TSqlScriptPosition();
  statementLine_ = 1;
  statementColumn_ = 1;
}

void TStoreQuery::SqlChanged() {
  ResetParse();
  // While loading, the first statement's text is taken but params_ is left as it is, and nothing
  // is closed or notified.
  if ((ComponentState() & csLoading) != 0) {
    ParseSQL(false);
    return;
  }
  Disconnect();
  ParseSQL(paramCheck_ || Designing());
  DataEvent(dePropertyChange, 0);
}

std::string TStoreQuery::ScriptText() const {
  // The list's text ends in a line break that is no part of the script. Without it "SELECT 1" has
  // length 8 and parsing stops at position 9, which ExecuteScript recognises as the end.
  std::string script = sql_->Text();
  if (script.ends_with("\r\n")) script.resize(script.size() - 2);
  return script;
}

// Takes the statement at where_ and moves where_ past it, so repeated calls walk through the
// script until ResetParse returns to its start.
void TStoreQuery::ParseSQL(bool CreateParams) {
  const std::string script = ScriptText();
  if (!CreateParams) {
    statementText_ = params_->ParseSQL(script, where_, statementLine_, statementColumn_, false);
    return;
  }
  // A fresh collection for the statement keeps the values of same-named parameters.
  TStoreParams fresh(this);
  statementText_ = fresh.ParseSQL(script, where_, statementLine_, statementColumn_, true);
  fresh.AssignValues(*params_);
  params_->Assign(&fresh);
}

// ---- Preparing --------------------------------------------------------------------------------

void TStoreQuery::Prepare() {
  // The database is held before preparing, because PrepareStatement raises when there is no engine
  // database.
  HoldDatabase(1, true);
  SetPrepared(true);
}

void TStoreQuery::UnPrepare() {
  SetPrepared(false);
  HoldDatabase(1, false);
}

void TStoreQuery::SetPrepared(bool Value) {
  // Checked before the comparison, so an open dataset is refused even when Value would change
  // nothing.
  if (Active()) DatabaseError(SDataSetOpen, this);
  if (Value == prepared_) return;
  if (Value) {
    if (IsBlank(statementText_)) DatabaseError(SNoSQLStatement, this);
    PrepareStatement(statementText_);
  } else {
    statement_.reset();
  }
  // Reached only when preparing succeeded; after a failure the query still counts as unprepared.
  prepared_ = Value;
}

// Unlike SetPrepared(false), this does not refuse an open dataset, which is why Disconnect closes
// it beforehand.
void TStoreQuery::FreeStatement() {
  statement_.reset();
  prepared_ = false;
}

void TStoreQuery::PrepareStatement(const std::string& Text) {
  if (Database() == nullptr || Database()->EngineDatabase() == nullptr) {
    DatabaseError(SDatabaseClosed, this);
  }
  // The new statement stays local until Prepare succeeds, so a failure destroys it and leaves
  // statement_ untouched.
  auto statement = std::make_unique<TQueryStatement>(*Database()->EngineDatabase());
  statement->SetRequestLive(requestLive_);
  statement->SetMaxRowCount(maxRowCount_);
  statement->Prepare(Text, statementLine_, statementColumn_);
  statement_ = std::move(statement);
}

// ---- Running ----------------------------------------------------------------------------------

void TStoreQuery::SetParamsFromDataSource() {
  TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int32_t i = 0; i < params_->Count(); ++i) {
    TStoreParam* param = params_->Items(i);
    // A bound parameter has a value set by the caller, which wins over the master's field.
    if (param->Bound()) continue;
    param->AssignField(master->FieldByName(param->Name()));
    // AssignField marks the item as bound. Clearing the mark lets the next run read the master
    // again; otherwise the first master record's value would stick.
    param->SetBound(false);
  }
}

void TStoreQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
      // Reopening runs the script again, and with it SetParamsFromDataSource, which reads the
      // master's current record.
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

TDataCursor* TStoreQuery::ExecuteScriptChecked() {
  if (sql_->Count() == 0) DatabaseError(SNoSQLStatement, this);
  return ExecuteScript();
}

// Detaches the forwarders after each run, failed or not, as they capture this query and the
// addresses of its events.
void TStoreQuery::ClearStatementCallbacks() {
  if (!statement_) return;
  statement_->SetAbortProgressCallback(nullptr, nullptr);
  statement_->SetProgressCallback(nullptr, nullptr);
  statement_->SetSteppedProgressCallback(nullptr, nullptr);
  statement_->SetDataLostCallback(nullptr, nullptr);
  statement_->SetLogCallback(nullptr, nullptr);
}

// Installs the forwarders that suit the prepared statement's kind and reports through the flags
// which handlers exist, for Execute. TransactionStarted is not reset here, because it carries over
// from one statement of the script to the next.
void TStoreQuery::SetStatementCallbacks(bool& Progress, bool& DataLost, bool& Log,
                                        bool& TransactionStarted) {
  Progress = DataLost = Log = false;
  auto progress = [&](const TProgressEvent& Event) {
    // The forwarder keeps the event's address, not a copy, and tests it at each call, so a handler
    // changed or removed during the run is respected.
    const TProgressEvent* event = &Event;
    statement_->SetProgressCallback(this,
                                    [this, event](TObject*, TQueryStatement&, uint16_t Percent) {
                                      if (*event) (*event)(this, Percent);
                                    });
    Progress = static_cast<bool>(Event);
  };
  auto stepped = [&](const TSteppedProgressEvent& Event, const TLogEvent& LogEvent) {
    const TSteppedProgressEvent* event = &Event;
    statement_->SetSteppedProgressCallback(
        this, [this, event](TObject*, TQueryStatement&, const std::string& Step, uint16_t Percent) {
          if (*event) (*event)(this, Step, Percent);
        });
    const TLogEvent* log = &LogEvent;
    statement_->SetLogCallback(this,
                               [this, log](TObject*, TQueryStatement&, const std::string& Line) {
                                 if (*log) (*log)(this, Line);
                               });
    Progress = static_cast<bool>(Event);
    Log = static_cast<bool>(LogEvent);
  };
  switch (statement_->StatementKind()) {
    case kStatementSelect:
    case kStatementInsert:
    case kStatementUpdate:
    case kStatementDelete:
      statement_->SetAbortProgressCallback(
          this, [this](TObject*, TQueryStatement&, uint16_t Percent, bool& Abort) {
            if (OnQueryProgress) OnQueryProgress(this, Percent, Abort);
          });
      Progress = static_cast<bool>(OnQueryProgress);
      break;
    case kStatementAlterTable:
      progress(OnAlterProgress);
      // Without a handler no forwarder: the engine does not let records go unasked.
      if (OnDataLost) {
        statement_->SetDataLostCallback(
            this, [this](TObject*, TQueryStatement&, uint8_t Cause, const std::string& Context,
                         bool& Continue, bool& StopAsking) {
              if (!OnDataLost) return;
              const auto cause =
                  Cause <= dlFieldConversion ? static_cast<TDataLossCause>(Cause) : dlUnknown;
              // A cause above dlFieldConversion is passed as dlUnknown. Continue and StopAsking
              // are references, so the handler's answers go back to the engine.
              OnDataLost(this, cause, Context, Continue, StopAsking);
            });
        DataLost = true;
      }
      break;
    case kStatementOptimizeTable:
      progress(OnOptimizeProgress);
      break;
    case kStatementExportTable:
      progress(OnExportProgress);
      break;
    case kStatementImportTable:
      progress(OnImportProgress);
      break;
    case kStatementVerifyTable:
      stepped(OnVerifyProgress, OnVerifyLog);
      break;
    case kStatementRepairTable:
      stepped(OnRepairProgress, OnRepairLog);
      break;
    case kStatementUpgradeTable:
      stepped(OnUpgradeProgress, OnUpgradeLog);
      break;
    case kStatementCreateIndex:
      progress(OnIndexProgress);
      break;
    case kStatementStartTransaction:
      // Remembered so that a later failure can roll back: in "START TRANSACTION; INSERT ..." a
      // failing INSERT undoes the transaction, while after a COMMIT in between nothing is left to
      // undo.
      TransactionStarted = true;
      break;
    case kStatementRollback:
    case kStatementCommit:
      TransactionStarted = false;
      break;
    default:
      break;
  }
}

// Runs the statements in order, each prepared, given its parameters and executed before the next
// is parsed. The cursor returned is that of the last statement run, or null if that one failed and
// OnQueryError let the script go on.
TDataCursor* TStoreQuery::ExecuteScript() {
  bool abort = false;
  TDataCursor* result = nullptr;
  const auto length = static_cast<int32_t>(ScriptText().size());
  bool several = false;
  bool transactionStarted = false;
  auto rollBackOwnTransaction = [&] {
    if (transactionStarted && Database() != nullptr && Database()->InTransaction()) {
      Database()->Rollback();
    }
  };
  try {
    while (!abort) {
      try {
        try {
          SetPrepared(true);
        } catch (...) {
          // Text remains after this statement, so where_ must be rewound at the end. For "A;B" the
          // length is 3 and where_ stands at 3 after A. A failing preparation needs the same note,
          // since the outer handler rewinds too.
          if (where_.Position <= length) several = true;
          throw;
        }
        if (where_.Position <= length) several = true;
        if (params_->Count() > 0 && OnGetParams) OnGetParams(this);
        if (DataSource() != nullptr) SetParamsFromDataSource();
        if (BeforeExecute) BeforeExecute(this);
        try {
          bool progress = false;
          bool dataLost = false;
          bool log = false;
          SetStatementCallbacks(progress, dataLost, log, transactionStarted);
          // The record refers to its BLOB values by handle, so this object has to live until
          // Execute returns.
          TParamRecord record;
          const int32_t count = params_->BuildParamRecord(record);
          result = nullptr;
          statement_->Execute(result, static_cast<uint16_t>(count), record.Descriptors,
                              record.Record, progress, dataLost, log);
        } catch (...) {
          ClearStatementCallbacks();
          throw;
        }
        ClearStatementCallbacks();
      } catch (const Exception& E) {
        result = nullptr;
        // Without a handler, or while designing, the error ends the script. Otherwise the handler
        // decides, and unless it sets abort the loop goes on with the next statement.
        if (!OnQueryError || Designing()) {
          rollBackOwnTransaction();
          throw;
        }
        OnQueryError(this, E, abort);
        if (abort) rollBackOwnTransaction();
      }
      // Also runs after a failure that OnQueryError has handled.
      if (AfterExecute) AfterExecute(this);
      if (where_.Position > length) break;
      ParseSQL(paramCheck_ || Designing());
      if (IsBlank(statementText_)) break;
      // Drops the finished statement; otherwise SetPrepared(true) at the top of the loop would
      // return early and the old statement would run again.
      SetPrepared(false);
    }
    // A read-only result makes GetCanModify refuse edits.
    if (result != nullptr && result->ReadOnly()) readOnly_ = true;
  } catch (...) {
    if (several) {
      // Returns to the first statement, so its text and parameters are what the query shows and
      // what the next run begins with.
      ResetParse();
      ParseSQL(paramCheck_ || Designing());
    }
    throw;
  }
  if (several) {
    ResetParse();
    ParseSQL(paramCheck_ || Designing());
  }
  return result;
}

TDataCursor* TStoreQuery::CreateCursor() {
  // ExecSQL has already run the script, so its Open takes the waiting cursor instead of running
  // everything twice.
  if (executing_) return executedCursor_;
  return ExecuteScriptChecked();
}

void TStoreQuery::InternalClose() {
  // The cursor stays with the statement: the dataset's filters leave it.
  DropFilters();
  TStoreDBDataSet::InternalClose();
}

void TStoreQuery::FreeCursor() {
  // Only forgets the pointer, as the cursor stays with the statement.
  cursor_ = nullptr;
}

void TStoreQuery::ExecSQL() {
  CheckInactive();
  HoldDatabase(0, true);
  try {
    TDataCursor* cursor = ExecuteScriptChecked();
    if (statement_ && statement_->StatementKind() == kStatementSelect) {
      // A SELECT leaves a result to show, so the dataset is opened on the cursor just made. On
      // success hold 0 is not released here.
      executing_ = true;
      executedCursor_ = cursor;
      try {
        Open();
      } catch (...) {
        executing_ = false;
        executedCursor_ = nullptr;
        throw;
      }
      executing_ = false;
      executedCursor_ = nullptr;
    } else {
      // Without a result the hold ends here, which also frees the statement unless another hold
      // remains.
      HoldDatabase(0, false);
    }
  } catch (...) {
    try {
      HoldDatabase(0, false);
    } catch (...) {
      // The failure of the script is the one to report.
    }
    // The inner handler is finished by now, so this rethrows the script's own exception, not one
    // from releasing the hold.
    throw;
  }
}

}  // namespace tablestore
