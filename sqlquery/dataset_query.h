// The query component: a dataset that runs one statement of the query engine's SQL dialect over
// other datasets it knows by alias, and presents a SELECT's result as its own records.
//
// Opening the component runs a SELECT (or UNION, TRANSFORM); ExecSQL runs UPDATE, DELETE, INSERT
// and the definition statements without opening it. While it parses and runs a statement the
// component reads numbers with "." as the decimal and "," as the thousand separator; it installs
// them for its own thread only (the process-wide settings stay untouched) and puts the previous
// ones back when it is done, also after a failure.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "platform/data/params.h"
#include "platform/rtl/string_list.h"
#include "sqlquery/expression.h"
#include "sqlquery/params_as_fields.h"
#include "sqlquery/result_set.h"
#include "sqlquery/syntax_lists.h"

namespace sqlquery {

class TCustomDataSetQuery;
class TExprParser;
class TSqlAnalizer;
class TParameterList;

// How a WHERE may be handed to a source dataset's own filter or range.
enum TOptimizeMethod : uint8_t { omNone, omSetFilter, omSetRange };

// The states a running statement reports through OnProgress.
enum TQueryProgressStatus : uint8_t { psStarting = 0, psWorking = 1, psFinished = 2 };

using TUDFCheckEvent =
    std::function<void(TObject* Sender, const std::string& Identifier, TParameterList* Params,
                       ExprValueType& DataType, int32_t& MaxLen, bool& Accept)>;
using TUDFSolveEvent = std::function<void(TObject* Sender, const std::string& Identifier,
                                          TParameterList* Params, Variant& Value)>;
using TQueryProgressEvent = std::function<void(TObject* Sender, TQueryProgressStatus Status,
                                               int32_t Min, int32_t Max, int32_t Position)>;
using TIndexNeededForEvent =
    std::function<void(TObject* Sender, TDataSet* DataSet, const std::string& FieldNames,
                       bool ActivateIndex, bool IsJoining, bool& Accept)>;
using TSetRangeEvent = std::function<void(
    TObject* Sender, TRelOperator RelOperator, TDataSet* DataSet, const std::string& FieldNames,
    const std::string& StartValues, const std::string& EndValues, bool IsJoining)>;
using TCancelRangeEvent = std::function<void(TObject* Sender, TDataSet* DataSet, bool IsJoining)>;
using TBlobNeededEvent = std::function<void(TObject* Sender, TDataSet* DataSet, bool& Accept)>;
using TCreateTableEvent = std::function<void(TObject* Sender, TCreateTableItem* CreateTable)>;
using TCreateIndexEvent = std::function<void(
    TObject* Sender, bool Unique, bool Descending, const std::string& TableName,
    const std::string& IndexName, const std::vector<std::string>& ColumnExprList)>;
using TDropTableEvent = std::function<void(TObject* Sender, const std::string& TableName)>;
using TDropIndexEvent = std::function<void(TObject* Sender, const std::string& TableName,
                                           const std::string& IndexName)>;
using TSyntaxErrorEvent = std::function<void(TObject* Sender, const std::string& ErrorMsg,
                                             const std::string& OffendingText, int32_t LineNum,
                                             int32_t ColNum, int32_t TextLen)>;
using TSetFilterEvent = std::function<void(
    TObject* Sender, TDataSet* DataSet, const std::string& Filter, bool IsJoining, bool& Handled)>;
using TCancelFilterEvent = std::function<void(TObject* Sender, TDataSet* DataSet, bool IsJoining)>;
using TCancelQueryEvent = std::function<void(TObject* Sender, bool& Cancel)>;
using TResolveDatasetEvent = std::function<void(TObject* Sender, const std::string& Filename,
                                                std::string& ATableName, TDataSet*& Dataset)>;
using TQueryScriptErrorEvent =
    std::function<void(TObject* Sender, const std::exception& E, bool& AbortScript)>;
using TQueryFieldNameEvent =
    std::function<void(TObject* Sender, int32_t FieldIndex, std::string& FieldName)>;
using TSetUserRangeEvent = std::function<void(
    TObject* Sender, TDataSet* Dataset, const std::string& UsingIndex,
    const std::vector<std::string>& ForFields, const std::vector<std::string>& StartValues,
    const std::vector<std::string>& EndValues)>;
using TCancelUserRangeEvent = std::function<void(TObject* Sender, TDataSet* Dataset)>;

// One named dataset of a query. Owned by its collection; holds the dataset by reference.
class TQueryDataSetItem : public TCollectionItem {
 public:
  TDataSet* DataSet() const { return dataset_; }
  // The owning query itself raises "Circular reference not allowed", nil or a non-dataset
  // "DataSet is not of the expected class: %s" (the runtime's Exception). An empty alias takes the
  // dataset's name.
  void SetDataSet(TDataSet* Value);
  const std::string& Alias() const { return alias_; }
  // An alias some item already uses (case ignored, this one included) raises
  // EDataSetQueryError "Alias already exists".
  void SetAlias(const std::string& Value);
  // Items the analyser adds for one run (derived tables, tables named by file).
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool Value) { temporary_ = Value; }
  // Sets both without the checks (the analyser's derived tables).
  void SetDirect(TDataSet* DataSet, const std::string& Alias);

  // Copies alias and dataset from another item.
  void Assign(TPersistent* Source) override;

 protected:
  // The dataset's name, " (", the alias and ")"; "(not defined)" without a dataset.
  std::string GetDisplayName() const override;

 private:
  TCustomDataSetQuery* Query() const;
  TDataSet* dataset_ = nullptr;
  std::string alias_;
  bool temporary_ = false;
};

// The named datasets of a query, owned by it.
class TQueryDataSets : public TOwnedCollection {
 public:
  explicit TQueryDataSets(TCustomDataSetQuery* Owner);
  TQueryDataSetItem* Add() { return static_cast<TQueryDataSetItem*>(TCollection::Add()); }
  TQueryDataSetItem* Items(int32_t Index) const {
    return static_cast<TQueryDataSetItem*>(TCollection::Items(Index));
  }
  TCustomDataSetQuery* Query() const { return query_; }

 private:
  TCustomDataSetQuery* query_;
};

// The link to the master data source: a change of the master reopens the query.
class TDataSetQueryDataLink : public TDetailDataLink {
 public:
  explicit TDataSetQueryDataLink(TCustomDataSetQuery* Query) : query_(Query) {}
  TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* Field) override;

 private:
  void Reopen();
  TCustomDataSetQuery* query_;
};

// The dataset component. Owns its named-dataset collection, SQL text, parameters, master link and
// the result set of the open statement; the named datasets belong to the application. Used on one
// thread. Errors of the engine are EDataSetQueryError; a failed Open leaves it closed.
class TCustomDataSetQuery : public TDataSet {
 public:
  explicit TCustomDataSetQuery(TComponent* AOwner);
  ~TCustomDataSetQuery() override;

  // --- Running ---
  // Runs a statement that is not a SELECT; an open query is closed first.
  void ExecSQL();
  // The component keeps no prepared state: nothing to do.
  void UnPrepare() {}
  void CloseAndUnprepare();
  // Records inserted, updated or deleted by the last ExecSQL.
  int32_t AffectedRows() const { return affectedRows_; }
  void SetAffectedRows(int32_t Value) { affectedRows_ = Value; }

  // --- Properties ---
  TQueryDataSets& DataSets() { return *datasets_; }
  TStringList& SQL() { return *sql_; }
  // Copies the lines unless they equal the current text (the query is closed first).
  void SetSQL(const TStrings& Value);
  TStringList& SQLScript() { return *sqlScript_; }
  void SetSQLScript(const TStrings& Value);
  TParams& Params() { return *params_; }
  // Takes the values of the parameters of the same names.
  void SetParams(const TParams& Value);
  TParamsAsFields& ParamsAsFields() { return *paramsAsFields_; }
  void SetParamsAsFields(TParamsAsFields& Value);
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool Value) { paramCheck_ = Value; }
  TDataSource* DataSource() const;
  // A data source whose dataset is linked back to this query raises "Circular data link".
  void SetDataSource(TDataSource* Value);
  bool AutoDisableControls() const { return autoDisableControls_; }
  void SetAutoDisableControls(bool Value) { autoDisableControls_ = Value; }
  bool UseDisplayLabel() const { return useDisplayLabel_; }
  void SetUseDisplayLabel(bool Value) { useDisplayLabel_ = Value; }
  bool KeepResultInMemory() const { return keepResultInMemory_; }
  void SetKeepResultInMemory(bool Value) { keepResultInMemory_ = Value; }
  int32_t ResultFileSize() const { return resultFileSize_; }
  void SetResultFileSize(int32_t Value) { resultFileSize_ = Value; }
  const std::string& DateFormat() const { return dateFormat_; }
  void SetDateFormat(const std::string& Value) { dateFormat_ = Value; }
  bool ShowWaitCursor() const { return showWaitCursor_; }
  void SetShowWaitCursor(bool Value) { showWaitCursor_ = Value; }
  TOptimizeMethod WhereOptimizeMethod() const { return whereOptimizeMethod_; }
  void SetWhereOptimizeMethod(TOptimizeMethod Value) { whereOptimizeMethod_ = Value; }
  // An informational text; assignments are ignored.
  std::string About() const;
  void SetAbout(const std::string&) {}

  // --- The engine's view of the component ---
  // The dataset of the first item whose alias equals `Name` (brackets and case ignored).
  TDataSet* FindDataSetByAlias(const std::string& Name);
  // Frees the datasets of the items added for a run and removes those items.
  void FreeTemporaryDataSets();
  std::vector<TDataSet*>& NullDataSets() { return nullDatasets_; }
  bool IsNullDataSet(const TDataSet* DataSet) const {
    // Asked for every value a result row takes from a table: without a missing partner, at once.
    return !nullDatasets_.empty() &&
           std::find(nullDatasets_.begin(), nullDatasets_.end(), DataSet) != nullDatasets_.end();
  }
  TResultSet* ResultSet() const { return resultSet_.get(); }
  // The blocks the query's results keep for the next result (block_reserve.h).
  const std::shared_ptr<TBlockReserve>& ResultReserve() const { return resultReserve_; }
  // Hands a finished result over for the next Open, which then skips parsing (derived tables).
  void SetGivenResult(std::unique_ptr<TResultSet> Result);
  // Removes every "DummyDate(" ... ")" wrapper, then reads "DummyBoolean(True)" and
  // "DummyBoolean(False)" as True and False.
  virtual void AdjustExpressionText(std::string& Text);

  // --- Overridable operations ---
  // Called before a statement's tables are resolved; a descendant may add or change datasets.
  virtual void ResolveTablesHook(TTableList& Tables) { (void)Tables; }
  // Called when the dataset closes.
  virtual void CloseHook() {}
  virtual void PackTable(TTableList& Tables) { (void)Tables; }
  virtual void ZapTable(TTableList& Tables) { (void)Tables; }
  virtual void ReindexTable(TTableList& Tables) { (void)Tables; }

  // --- Record access ---
  bool BookmarkValid(TBookmarkPtr Bookmark) override;
  int32_t CompareBookmarks(TBookmarkPtr Bookmark1, TBookmarkPtr Bookmark2) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  bool GetFieldData(TField* Field, void* Buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* Field, const void* Buffer) override;
  using TDataSet::SetFieldData;
  bool IsSequenced() override;
  bool Locate(const std::string& KeyFields, const Variant& KeyValues,
              TLocateOptions Options) override;
  Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                 const std::string& ResultFields) override;
  void SetRecNo(int32_t Value) override;
  void SetFiltered(bool Value) override;
  void SetFilterText(const std::string& Value) override;
  void SetBlockReadSize(int32_t Value) override;
  TDataSource* GetDataSource() override;

  // --- Events ---
  TUDFCheckEvent OnUDFCheck;
  TUDFSolveEvent OnUDFSolve;
  TQueryProgressEvent OnProgress;
  TIndexNeededForEvent OnIndexNeededFor;
  TSetRangeEvent OnSetRange;
  TCancelRangeEvent OnCancelRange;
  TBlobNeededEvent OnBlobNeeded;
  TNotifyEvent OnBeforeQuery;
  TNotifyEvent OnAfterQuery;
  TCreateTableEvent OnCreateTable;
  TCreateTableEvent OnAlterTable;
  TCreateIndexEvent OnCreateIndex;
  TDropTableEvent OnDropTable;
  TDropIndexEvent OnDropIndex;
  TSyntaxErrorEvent OnSyntaxError;
  TSetFilterEvent OnSetFilter;
  TCancelFilterEvent OnCancelFilter;
  TCancelQueryEvent OnCancelQuery;
  TResolveDatasetEvent OnResolveDataset;
  TQueryScriptErrorEvent OnScriptError;
  TQueryFieldNameEvent OnQueryFieldName;
  TSetUserRangeEvent OnSetUserRange;
  TCancelUserRangeEvent OnCancelUserRange;

 protected:
  friend class TDataSetQueryDataLink;
  friend class TQueryDataSetItem;

  void Notification(TComponent* AComponent, TOperation Operation) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  bool GetCanModify() override { return true; }
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void InternalEdit() override;
  void InternalRefresh() override;
  void DoBeforeInsert() override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  uint16_t GetRecordSize() override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(TBookmarkPtr Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return cursorOpen_; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalHandleException() override;

 private:
  // Running statements (dataset_query.cpp).
  void QueryChanged();
  void RunOpenStatement();
  // Makes an analyser for the SQL text and parses it; a syntax error goes to OnSyntaxError (then
  // the operation ends silently) or is raised.
  std::unique_ptr<TSqlAnalizer> ParsedAnalizer();
  void TakeMasterParams();
  void CheckSQLNotEmpty();
  void SetupRecordLayout();
  void DefineFieldsFromColumns();
  void DefineFieldsFromPersistent();
  std::string UniqueFieldName(const std::string& Name);
  void CopySourceDisplay();
  void RebuildFilter();
  void Reopen();

  // Record access (dataset_query_records.cpp).
  TRecordBuffer RecordBufferInUse();
  void FillBuffer(TRecordBuffer Buffer, int32_t Row);
  bool RowAccepted(TRecordBuffer Buffer);
  int32_t BufferRow(TRecordBuffer Buffer) const;
  bool MoveResultTo(int32_t Row);
  TxqField* ColumnOfField(TField* Field);
  int32_t ColumnSlotSize(TxqField& Column) const;
  void StoreColumn(TRecordBuffer Buffer, TxqField& Column);
  void StoreColumnFrom(TRecordBuffer Buffer, TxqField& Column, const uint8_t* Row);
  bool ReadFieldValue(TField* Field, TxqField& Column, TRecordBuffer Buffer, void* Dest);
  void WriteFieldValue(TField* Field, TxqField& Column, TRecordBuffer Buffer, const void* Source);
  int32_t FindRow(const std::vector<TField*>& Fields, const std::vector<Variant>& Values,
                  TLocateOptions Options);
  int32_t AcceptedRowNumber(int32_t Row);
  int32_t RowOfAccepted(int32_t Number);

  std::unique_ptr<TQueryDataSets> datasets_;
  std::unique_ptr<TStringList> sql_;
  std::unique_ptr<TStringList> sqlScript_;
  std::unique_ptr<TParams> params_;
  std::unique_ptr<TParamsAsFields> paramsAsFields_;
  std::unique_ptr<TDataSetQueryDataLink> dataLink_;
  std::shared_ptr<TBlockReserve> resultReserve_ = std::make_shared<TBlockReserve>();
  std::unique_ptr<TResultSet> resultSet_;
  std::unique_ptr<TExprParser> filterExpr_;
  std::vector<TDataSet*> nullDatasets_;
  std::vector<int32_t> columnOffsets_;
  std::vector<int32_t> columnSizes_;
  TRecordBuffer filterBuffer_ = nullptr;
  int32_t cachedRowCount_ = 0;
  int32_t recordDataSize_ = 0;
  int32_t recordBufferSize_ = 0;
  int32_t bookmarkOffset_ = 0;
  int32_t currentIndex_ = -1;
  int32_t calcFieldsOffset_ = 0;
  int32_t affectedRows_ = 0;
  int32_t resultFileSize_ = 2000000;
  bool cursorOpen_ = false;
  bool resultGiven_ = false;
  bool paramCheck_ = true;
  bool autoDisableControls_ = false;
  bool useDisplayLabel_ = false;
  bool keepResultInMemory_ = true;
  bool showWaitCursor_ = true;
  TOptimizeMethod whereOptimizeMethod_ = omSetFilter;
  std::string dateFormat_;
};

// The published form: nothing added.
class TDataSetQuery : public TCustomDataSetQuery {
 public:
  explicit TDataSetQuery(TComponent* AOwner) : TCustomDataSetQuery(AOwner) {}
  ~TDataSetQuery() override;
};

// Removes every "DummyDate(" ... ")" wrapper of `text`, keeping the text between; a "DummyDate("
// that no ")" follows stays as it is.
std::string RemoveDummyDates(const std::string& Text);

}  // namespace sqlquery
