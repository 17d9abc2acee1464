// TStoreQuery: a dataset over the table store's SQL. Its SQL text is a script of statements
// separated by ";", each prepared and executed in turn by one TQueryStatement with its
// parameters bound from Params (and, for a detail query, from the master's current record).
// When the script's last statement is a SELECT its result is the dataset's records: live (the
// source table's rows, editable) when RequestLive asked for it and the statement allows it,
// else a result table.
//
// Owns the statement, the SQL lines, Params and the master link; the result cursor belongs to
// the statement. Not thread-safe: progress events run on the calling thread while a statement
// runs. Misuse raises EDatabaseError ("No SQL statement available", "Cannot perform this
// operation on an open dataset", "Circular data links are not allowed", "Parameter '%s' not
// found", "Error creating table handle" when a script without a result is opened); statement
// failures are EStoreEngineError with their line and column in the script. A transaction the
// script started is rolled back when the script ends on an error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "tablestore/components/store_db_dataset.h"
#include "tablestore/components/store_params.h"

namespace tablestore {

class TQueryStatement;
class TStoreQuery;

using TAbortProgressEvent = std::function<void(TObject* Sender, uint16_t PercentDone, bool& Abort)>;
using TAbortErrorEvent = std::function<void(TObject* Sender, const Exception& E, bool& Abort)>;

// The query's link to its master's data source: a change of the master record runs the query
// again with the master's values.
class TStoreQueryDataLink : public TDetailDataLink {
 public:
  explicit TStoreQueryDataLink(TStoreQuery* Query) : query_(Query) {}
  TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;

 private:
  TStoreQuery* query_;
};

class TStoreQuery : public TStoreDBDataSet {
 public:
  explicit TStoreQuery(TComponent* AOwner);
  ~TStoreQuery() override;

  // The script; a change closes and unprepares the query and reads its first statement.
  TStrings& SQL() { return *sql_; }
  void SetSQL(const TStrings& Value);
  // The parameters of the current statement; setting takes the values of same-named ones.
  TStoreParams& Params() { return *params_; }
  void SetParams(const TStoreParams& Value);
  TStoreParam* ParamByName(const std::string& Name) { return params_->ParamByName(Name); }
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool Value) { requestLive_ = Value; }
  // -1: no limit.
  int32_t MaxRowCount() const { return maxRowCount_; }
  void SetMaxRowCount(int32_t Value);
  // Params are rebuilt from each statement's text.
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool Value) { paramCheck_ = Value; }
  // Also set by a read-only result; stays set until changed.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value);
  // The master whose fields give unbound parameters their values.
  TDataSource* DataSource() const { return dataLink_->DataSource(); }
  void SetDataSource(TDataSource* Value);
  static std::string EngineVersion() { return "4.09"; }
  // The text of the current statement, cut out of the script.
  const std::string& StatementText() const { return statementText_; }

  bool Prepared() const { return prepared_; }
  // Prepares the current statement and keeps the database held until UnPrepare.
  void Prepare();
  void UnPrepare();
  // Runs the script; a script ending in a SELECT opens its result, any other leaves the query
  // closed.
  void ExecSQL();
  // Whether the prepared statement's result is live; false without a statement.
  bool ResultIsLive() const;

  TAbortProgressEvent OnQueryProgress;
  // No operation of the query raises it.
  TProgressEvent OnSaveProgress;
  TNotifyEvent OnGetParams;
  TNotifyEvent BeforeExecute;
  TNotifyEvent AfterExecute;
  // Set: a failing statement is reported here and the script goes on unless Abort is set.
  TAbortErrorEvent OnQueryError;

  void Disconnect() override;
  // Letting go of the last purpose unprepares the query.
  void HoldDatabase(int32_t Purpose, bool Hold) override;
  TDataSource* GetDataSource() override { return dataLink_->DataSource(); }
  void GetDetailLinkFields(std::vector<TField*>& MasterFields,
                           std::vector<TField*>& DetailFields) override;

 protected:
  TDataCursor* CreateCursor() override;
  // The result cursor is the statement's: the dataset only lets go of it.
  void FreeCursor() override;
  void InternalClose() override;
  bool GetCanModify() override;

 private:
  friend class TStoreQueryDataLink;

  void SetPrepared(bool Value);
  void PrepareStatement(const std::string& Text);
  void FreeStatement();
  void SqlChanged();
  void ParseSQL(bool CreateParams);
  // The SQL lines as one text, without the line break the string list puts after its last
  // line: nobody typed it, and an error at the end of the text would otherwise be placed on a
  // line that does not exist.
  std::string ScriptText() const;
  void ResetParse();
  // Unbound parameters take the master's values of the same names and stay unbound.
  void SetParamsFromDataSource();
  void RefreshParams();
  TDataCursor* ExecuteScriptChecked();
  TDataCursor* ExecuteScript();
  // Sets the statement's callbacks for its kind; the flags of the events that are assigned.
  void SetStatementCallbacks(bool& Progress, bool& DataLost, bool& Log, bool& TransactionStarted);
  void ClearStatementCallbacks();
  bool Designing() const { return (ComponentState() & csDesigning) != 0; }

  std::unique_ptr<TQueryStatement> statement_;
  std::unique_ptr<TStringList> sql_;
  bool prepared_ = false;
  std::unique_ptr<TStoreParams> params_;
  std::string statementText_;
  TSqlScriptPosition where_;
  int32_t statementLine_ = 1;
  int32_t statementColumn_ = 1;
  std::unique_ptr<TStoreQueryDataLink> dataLink_;
  bool requestLive_ = false;
  int32_t maxRowCount_ = -1;
  bool paramCheck_ = true;
  bool readOnly_ = false;
  bool executing_ = false;
  TDataCursor* executedCursor_ = nullptr;
};

}  // namespace tablestore
