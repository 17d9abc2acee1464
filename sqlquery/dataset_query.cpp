// The query component: its named datasets, properties, parameters, master link, Open, ExecSQL
// and field definitions. Record access is in dataset_query_records.cpp.
#include "sqlquery/dataset_query.h"

#include <algorithm>

#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/format_settings.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/sql_analizer.h"

namespace sqlquery {
namespace {

// The separators a statement is read and run with; the caller's settings come back after it.
class TStatementSeparators {
 public:
  // The scope is built from an altered copy of the current settings, so just the two separators
  // change and other settings, such as the date formats, stay as the caller has them.
  TStatementSeparators() : scope_(Settings()) {}

 private:
  // Static because it runs while scope_ is still being initialized, when no member of the object
  // may be used yet.
  static TFormatSettings Settings() {
    TFormatSettings settings = *CurrentFormatSettings();
    settings.ThousandSeparator = ',';
    settings.DecimalSeparator = '.';
    return settings;
  }
  TThreadFormatSettings scope_;
};

// After each replacement the search resumes behind the inserted text, so a To that contains From
// is not replaced again. From must not be empty, since an empty text is found at each position.
void ReplaceAll(std::string& Text, const std::string& From, const std::string& To) {
  size_t at = 0;
  while ((at = Text.find(From, at)) != std::string::npos) {
    Text.replace(at, From.size(), To);
    at += To.size();
  }
}

// The source field types that DefineFieldsFromColumns turns into a plain ftString column.
bool IsStringType(TFieldType Type) {
  return Type == ftString || Type == ftFixedChar || Type == ftWideString || Type == ftGuid;
}

}  // namespace

// Unwraps each DummyDate(...) and leaves its argument in place: "DummyDate(d) > 5" becomes "d >
// 5". The first ")" after the wrapper is taken as its end, so the argument must hold no
// parentheses of its own. A wrapper that is never closed ends the loop and stays in the text.
std::string RemoveDummyDates(const std::string& Text) {
  static const std::string kWrapper = "DummyDate(";
  std::string result = Text;
  for (;;) {
    const size_t start = result.find(kWrapper);
    if (start == std::string::npos) break;
    const size_t close = result.find(')', start + kWrapper.size());
    if (close == std::string::npos) break;
    // The closing parenthesis goes first: it lies behind the wrapper, so erasing it leaves start
    // valid for the second erase.
    result.erase(close, 1);
    result.erase(start, kWrapper.size());
  }
  return result;
}

// ---- named datasets

TCustomDataSetQuery* TQueryDataSetItem::Query() const {
  // An item that belongs to no collection has no query, so callers have to test the result for
  // null.
  auto* collection = static_cast<TQueryDataSets*>(Collection());
  return collection != nullptr ? collection->Query() : nullptr;
}

// Both checks come before the first assignment, so a refused dataset leaves the item as it was. An
// item without an alias takes the dataset's name, while one already set is kept.
void TQueryDataSetItem::SetDataSet(TDataSet* Value) {
  TCustomDataSetQuery* query = Query();
  if (Value != nullptr && Value == query) throw Exception("Circular reference not allowed");
  if (Value == nullptr) throw Exception("DataSet is not of the expected class: TDataSet");
  dataset_ = Value;
  // Asks to be told when the dataset is destroyed; Notification then removes this item, so that no
  // dangling pointer stays in the list.
  if (query != nullptr) query->FreeNotification(Value);
  if (alias_.empty()) alias_ = Value->Name();
}

// Aliases are compared without regard to case, as in FindDataSetByAlias, which would otherwise
// reach just the first of two equal ones.
void TQueryDataSetItem::SetAlias(const std::string& Value) {
  auto* collection = static_cast<TQueryDataSets*>(Collection());
  if (collection != nullptr) {
    for (int32_t i = 0; i < collection->Count(); ++i) {
      if (SameText(collection->Items(i)->Alias(), Value)) {
        throw EDataSetQueryError("Alias already exists");
      }
    }
  }
  alias_ = Value;
}

// Sets both values without the checks of SetDataSet and SetAlias: a null dataset is accepted, and
// a duplicate alias or the query itself is not refused, so the caller answers for them.
void TQueryDataSetItem::SetDirect(TDataSet* DataSet, const std::string& Alias) {
  dataset_ = DataSet;
  alias_ = Alias;
  if (TCustomDataSetQuery* query = Query(); query != nullptr && DataSet != nullptr) {
    query->FreeNotification(DataSet);
  }
}

void TQueryDataSetItem::Assign(TPersistent* Source) {
  if (auto* item = dynamic_cast<TQueryDataSetItem*>(Source)) {
    alias_ = item->alias_;
    dataset_ = item->dataset_;
    return;
  }
  TCollectionItem::Assign(Source);
}

std::string TQueryDataSetItem::GetDisplayName() const {
  if (dataset_ == nullptr) return "(not defined)";
  return dataset_->Name() + " (" + alias_ + ")";
}

TQueryDataSets::TQueryDataSets(TCustomDataSetQuery* Owner)
    : TOwnedCollection(Owner, ItemClassOf<TQueryDataSetItem>()), query_(Owner) {}

// ---- master link

TDataSet* TDataSetQueryDataLink::GetDetailDataSet() {
  return query_;
}

void TDataSetQueryDataLink::ActiveChanged() {
  // Only a query that is already open follows the master. When the master closes, Reopen returns
  // early and the query keeps its present rows.
  if (query_->Active()) Reopen();
}

void TDataSetQueryDataLink::RecordChanged(TField* Field) {
  // A null Field means that the record as a whole changed, for instance because the master moved.
  // A change to a single field does not run the statement again.
  if (Field == nullptr && query_->Active()) Reopen();
}

void TDataSetQueryDataLink::CheckBrowseMode() {
  if (query_->Active()) query_->CheckBrowseMode();
}

void TDataSetQueryDataLink::Reopen() {
  query_->Reopen();
}

// ---- the component

TCustomDataSetQuery::TCustomDataSetQuery(TComponent* AOwner)
    : TDataSet(AOwner),
      datasets_(std::make_unique<TQueryDataSets>(this)),
      sql_(std::make_unique<TStringList>()),
      sqlScript_(std::make_unique<TStringList>()),
      params_(std::make_unique<TParams>(this)),
      paramsAsFields_(std::make_unique<TParamsAsFields>(this)),
      dataLink_(std::make_unique<TDataSetQueryDataLink>(this)) {
  // Any edit of the statement's lines reaches QueryChanged through this handler, whether it comes
  // from SetSQL or is made directly on the list.
  sql_->OnChange = [this](TObject*) { QueryChanged(); };
}

TCustomDataSetQuery::~TCustomDataSetQuery() {
  Destroying();
  // Closing has to happen here, while the result set, the data link and the dataset list that
  // InternalClose works on still exist.
  Close();
  dataLink_->SetDataSource(nullptr);
  FreeTemporaryDataSets();
  // The handler captures this, so it is removed before the members are destroyed.
  sql_->OnChange = nullptr;
}

TDataSetQuery::~TDataSetQuery() = default;

std::string TCustomDataSetQuery::About() const {
  return "SQL over datasets";
}

void TCustomDataSetQuery::CloseAndUnprepare() {
  Close();
  UnPrepare();
}

void TCustomDataSetQuery::SetSQL(const TStrings& Value) {
  // Assigning the same text again is no change: an open query stays open and its parameters are
  // left alone.
  if (Value.Text() == sql_->Text()) return;
  CloseAndUnprepare();
  sql_->Assign(const_cast<TStrings*>(&Value));
}

void TCustomDataSetQuery::SetSQLScript(const TStrings& Value) {
  if (Value.Text() == sqlScript_->Text()) return;
  sqlScript_->Assign(const_cast<TStrings*>(&Value));
}

void TCustomDataSetQuery::SetParams(const TParams& Value) {
  params_->AssignValues(Value);
}

void TCustomDataSetQuery::SetParamsAsFields(TParamsAsFields& Value) {
  paramsAsFields_->Assign(&Value);
}

TDataSource* TCustomDataSetQuery::DataSource() const {
  return dataLink_->DataSource();
}

void TCustomDataSetQuery::SetDataSource(TDataSource* Value) {
  if (Value != nullptr && IsLinkedTo(Value)) throw EDataSetQueryError("Circular data link");
  dataLink_->SetDataSource(Value);
}

TDataSource* TCustomDataSetQuery::GetDataSource() {
  return dataLink_->DataSource();
}

// A change of the statement text closes the query and rebuilds the parameters from it (keeping
// the values of the names that stay).
void TCustomDataSetQuery::QueryChanged() {
  // While the component is being loaded, a change of text neither closes the query nor rebuilds
  // the parameters.
  if ((ComponentState() & csLoading) != 0) return;
  CloseAndUnprepare();
  // With paramCheck_ off, the parameter list is left to the program at run time; in the designer
  // it follows the text in any case.
  if (paramCheck_ || (ComponentState() & csDesigning) != 0) {
    TParams previous;
    // The values are copied aside because ParseSQL builds the list anew. Going from ":A, :B" to
    // ":B, :C" keeps the value of B, drops A and leaves C without one.
    previous.Assign(params_.get());
    params_->ParseSQL(sql_->Text(), true);
    params_->AssignValues(previous);
  }
  DataEvent(dePropertyChange, 0);
}

// Accepts the name with or without brackets and ignores case. An item without a dataset is passed
// over, and null means that no alias matched.
TDataSet* TCustomDataSetQuery::FindDataSetByAlias(const std::string& Name) {
  const std::string key = StripBrackets(Name);
  for (int32_t i = 0; i < datasets_->Count(); ++i) {
    TQueryDataSetItem& item = *datasets_->Items(i);
    if (item.DataSet() != nullptr && SameText(item.Alias(), key)) return item.DataSet();
  }
  return nullptr;
}

// The datasets of the items a run added belong to the query: they are freed with their items.
void TCustomDataSetQuery::FreeTemporaryDataSets() {
  // Deleting an item shifts the indexes behind it, so the search starts over after each deletion
  // and ends when no temporary item is left.
  for (;;) {
    int32_t index = -1;
    for (int32_t i = 0; i < datasets_->Count() && index < 0; ++i) {
      if (datasets_->Items(i)->Temporary()) index = i;
    }
    if (index < 0) break;
    // The pointer is read before the item goes, and the dataset is deleted after it, so the list
    // never holds an item whose dataset is already freed.
    TDataSet* dataset = datasets_->Items(index)->DataSet();
    datasets_->Delete(index);
    delete dataset;
  }
}

// Hands the query a finished result. The next InternalOpen shows it instead of running the
// statement and clears the flag, so it serves one opening; ExecSQL and InternalClose discard it.
void TCustomDataSetQuery::SetGivenResult(std::unique_ptr<TResultSet> Result) {
  resultSet_ = std::move(Result);
  resultGiven_ = true;
}

void TCustomDataSetQuery::AdjustExpressionText(std::string& Text) {
  Text = RemoveDummyDates(Text);
  // These two match exactly, including case: "DummyBoolean(True)" becomes "True", while other
  // spellings stay as they are.
  ReplaceAll(Text, "DummyBoolean(True)", "True");
  ReplaceAll(Text, "DummyBoolean(False)", "False");
}

void TCustomDataSetQuery::Notification(TComponent* AComponent, TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  if (Operation != opRemove || !datasets_) return;
  // Runs backwards so that a deletion does not shift the items still to be visited; one dataset
  // may be listed under several aliases.
  for (int32_t i = datasets_->Count() - 1; i >= 0; --i) {
    if (datasets_->Items(i)->DataSet() == AComponent) datasets_->Delete(i);
  }
  nullDatasets_.erase(std::remove(nullDatasets_.begin(), nullDatasets_.end(), AComponent),
                      nullDatasets_.end());
}

void TCustomDataSetQuery::CheckSQLNotEmpty() {
  if (Trim(sql_->Text()).empty()) throw EDataSetQueryError("SQL statement cannot be empty");
}

// Returns an analizer whose statement has been parsed, or throws; it never returns null. With an
// OnSyntaxError handler the details go to the handler and the silent EAbort ends the call,
// otherwise the exception itself carries the message.
std::unique_ptr<TSqlAnalizer> TCustomDataSetQuery::ParsedAnalizer() {
  auto analizer = std::make_unique<TSqlAnalizer>(nullptr, this);
  if (analizer->ParseStatement() == 0) return analizer;
  TxqParser& parser = *analizer->Parser();
  TxqLexer& lexer = *analizer->Lexer();
  if (OnSyntaxError) {
    // The position passed on is the lexer's column moved back over the token and by one more:
    // column 12 with a token of length 4 gives 7.
    OnSyntaxError(this, parser.ErrorMessage(), lexer.TokenText(), lexer.LineNumber(),
                  lexer.Column() - lexer.TokenLength() - 1, lexer.TokenLength());
    throw EAbort();
  }
  throw EDataSetQueryError(parser.ParseErrorText());
}

// Every parameter without a value of its own takes the value and type of the master's field of
// the same name; it stays unbound, so the next master record gives it again.
void TCustomDataSetQuery::TakeMasterParams() {
  TDataSource* source = dataLink_->DataSource();
  // Without an open master the parameters keep what they have, and the statement still runs.
  if (source == nullptr || source->DataSet() == nullptr || !source->DataSet()->Active()) return;
  TDataSet* master = source->DataSet();
  for (int32_t i = 0; i < params_->Count(); ++i) {
    TParam& param = *params_->Items(i);
    if (param.Bound()) continue;
    if (TField* field = master->FindField(param.Name())) {
      param.AssignField(field);
      // AssignField gives the parameter a value and thereby binds it; left bound, it would be
      // skipped by the test above on the next run and stay at the first master record's value.
      param.SetBound(false);
    }
  }
}

void TCustomDataSetQuery::ExecSQL() {
  // An open query is closed first: the statement must not free the result under its cursor.
  if (Active()) Close();
  FreeTemporaryDataSets();
  CheckSQLNotEmpty();
  resultSet_.reset();
  resultGiven_ = false;
  // Needed here as well as in ExecuteForExecSQL, which returns for definition statements before it
  // reaches its own reset.
  affectedRows_ = 0;
  TakeMasterParams();
  std::unique_ptr<TSqlAnalizer> analizer = ParsedAnalizer();
  analizer->ExecuteForExecSQL();
}

// Shared by InternalOpen and InternalRefresh. If parsing or running throws, resultSet_ stays
// empty; a caller that wants to keep the old rows must move them out first, as InternalRefresh
// does.
void TCustomDataSetQuery::RunOpenStatement() {
  CheckSQLNotEmpty();
  resultSet_.reset();
  // Declared before the analizer, so the separators hold for parsing, for the run and until the
  // analizer is destroyed.
  TStatementSeparators separators;
  TakeMasterParams();
  std::unique_ptr<TSqlAnalizer> analizer = ParsedAnalizer();
  analizer->ExecuteForOpen();
  resultSet_ = analizer->TakeResultSet();
}

// The order matters: the result gives the record layout and the field definitions, the definitions
// give the default fields, and only then can the fields be bound and the calculated fields' size
// be added to the buffer.
void TCustomDataSetQuery::InternalOpen() {
  FreeTemporaryDataSets();
  affectedRows_ = 0;
  if (!resultGiven_) RunOpenStatement();
  resultGiven_ = false;
  if (!resultSet_) throw EDataSetQueryError("The statement gave no result");
  SetupRecordLayout();
  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  CopySourceDisplay();
  BindFields(true);
  cachedRowCount_ = resultSet_->GetRecordCount();
  // The cursor starts before the first row; rows are indexed from 0.
  currentIndex_ = -1;
  // Calculated fields lie behind the row's data and 5 further bytes: with 40 bytes of data and 10
  // of calculated fields, they start at 45 and the buffer takes 55.
  calcFieldsOffset_ = recordDataSize_ + 5;
  recordBufferSize_ = calcFieldsOffset_ + CalcFieldsSize();
  SetBookmarkSize(4);
  filterBuffer_ = AllocRecordBuffer();
  RebuildFilter();
  // Set last, so an opening that throws on the way does not count as open.
  cursorOpen_ = true;
}

void TCustomDataSetQuery::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  filterExpr_.reset();
  // The buffer may be null, because an opening can fail before it is allocated.
  if (filterBuffer_ != nullptr) FreeRecordBuffer(filterBuffer_);
  resultSet_.reset();
  resultGiven_ = false;
  nullDatasets_.clear();
  CloseHook();
  FreeTemporaryDataSets();
  cursorOpen_ = false;
  cachedRowCount_ = 0;
  currentIndex_ = -1;
}

// A refresh runs the statement again; the new rows take the place of the old ones when their
// columns keep the layout the open fields and buffers were made for.
void TCustomDataSetQuery::InternalRefresh() {
  const std::vector<int32_t> offsets = columnOffsets_;
  const std::vector<int32_t> sizes = columnSizes_;
  const int32_t data_size = recordDataSize_;
  // Moved aside because RunOpenStatement drops resultSet_ before it runs; this is what the two
  // failure paths put back.
  std::unique_ptr<TResultSet> previous = std::move(resultSet_);
  try {
    RunOpenStatement();
    SetupRecordLayout();
  } catch (...) {
    resultSet_ = std::move(previous);
    columnOffsets_ = offsets;
    columnSizes_ = sizes;
    recordDataSize_ = data_size;
    throw;
  }
  // The open fields and record buffers rely on these offsets and sizes, so a different layout is
  // refused and the old rows stay, together with their own layout.
  if (columnOffsets_ != offsets || columnSizes_ != sizes || recordDataSize_ != data_size) {
    resultSet_ = std::move(previous);
    columnOffsets_ = offsets;
    columnSizes_ = sizes;
    recordDataSize_ = data_size;
    throw EDataSetQueryError("The query's columns changed: close and open it again");
  }
  cachedRowCount_ = resultSet_->GetRecordCount();
  // Keeps the cursor within the new rows: index 9 with 6 rows left becomes 5, and with no rows it
  // becomes -1, before the first.
  if (currentIndex_ >= cachedRowCount_) currentIndex_ = cachedRowCount_ - 1;
}

void TCustomDataSetQuery::Reopen() {
  TDataSource* source = dataLink_->DataSource();
  TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  // A master that is closed, inserting or setting a search key has no settled record to take
  // parameters from, so the present rows stay.
  if (master == nullptr || !master->Active() || master->State() == dsInsert ||
      master->State() == dsSetKey) {
    return;
  }
  // Linked controls are held still across the close and open. EnableControls must run on both
  // paths, or they would stay disabled after a failed opening.
  DisableControls();
  try {
    Close();
    Open();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// ---- field definitions

std::string TCustomDataSetQuery::UniqueFieldName(const std::string& Name) {
  const auto dropped = [](const std::string& Text) {
    const size_t dot = Text.find('.');
    return dot == std::string::npos ? Text : Text.substr(dot + 1);
  };
  std::string candidate = dropped(Name);
  for (int32_t counter = 1; FieldDefs().IndexOf(candidate) >= 0; ++counter) {
    candidate = dropped(Name + "_" + std::to_string(counter));
  }
  return candidate;
}

void TCustomDataSetQuery::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (!resultSet_) return;
  if (DefaultFields()) {
    DefineFieldsFromColumns();
  } else {
    DefineFieldsFromPersistent();
  }
}

// The type comes from the first of three sources that applies: the field the column reads, the
// type of its CAST, or the type of its expression. Size and precision stay 0 where the type needs
// none.
void TCustomDataSetQuery::DefineFieldsFromColumns() {
  TxqFields& columns = resultSet_->Fields();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TxqField& column = *columns.Items(i);
    std::string name = StripBrackets(column.FieldName());
    if (name.empty()) name = "NULL";
    // The event comes before UniqueFieldName, so the name that stands after it is still made
    // unique.
    if (OnQueryFieldName) OnQueryFieldName(this, i, name);
    name = UniqueFieldName(name);
    TFieldType type = ftString;
    int32_t size = 0;
    int32_t precision = 0;
    if (TField* source = column.SourceField()) {
      type = source->DataType();
      // A float or BCD field marked as currency becomes a currency column, so this is tested
      // before the plain type.
      if (auto* f = dynamic_cast<TFloatField*>(source); f != nullptr && f->Currency()) {
        type = ftCurrency;
      } else if (auto* b = dynamic_cast<TBCDField*>(source); b != nullptr && b->Currency()) {
        type = ftCurrency;
      } else if (IsStringType(type)) {
        type = ftString;
        // A text column gets a size of at least 1, here and in the two branches below, even if its
        // source reports 0.
        size = std::max(source->Size(), 1);
      } else if (type == ftBCD) {
        size = source->Size();
        precision = static_cast<TBCDField*>(source)->Precision();
      } else if (type != ftAutoInc) {
        size = source->Size();
      }
    } else if (column.CastType() != 0) {
      switch (column.CastType()) {
        case tkCHAR:
          type = ftString;
          size = std::max<int32_t>(column.CastLength(), 1);
          break;
        case tkINTEGER:
          type = ftInteger;
          break;
        case tkBOOLEAN:
          type = ftBoolean;
          break;
        case tkDATE:
          type = ftDate;
          break;
        case tkTIME:
          type = ftTime;
          break;
        case tkDATETIME:
          type = ftDateTime;
          break;
        case tkMONEY:
          type = ftCurrency;
          break;
        // A cast to a type not listed above gives a float column.
        default:
          type = ftFloat;
          break;
      }
    } else {
      switch (column.DataType()) {
        case evString:
          type = ftString;
          size = std::max<int32_t>(column.DataSize(), 1);
          break;
        case evFloat:
          type = ftFloat;
          break;
        case evInteger:
          type = ftInteger;
          break;
        case evBoolean:
          type = ftBoolean;
          break;
      }
    }
    TFieldDef* def = FieldDefs().Add(name, type, size, false);
    if (type == ftBCD) def->SetPrecision(precision);
  }
}

void TCustomDataSetQuery::DefineFieldsFromPersistent() {
  // Counts data fields only, since calculated and lookup fields have no column in the result. With
  // data field A, calculated B and data field C, C is paired with column 1.
  int32_t position = 0;
  for (TField* field : Fields()) {
    if (field->FieldKind() != fkData) continue;
    TFieldDef* def =
        FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    if (field->DataType() == ftBCD && position < resultSet_->Fields().Count()) {
      if (auto* source =
              dynamic_cast<TBCDField*>(resultSet_->Fields().Items(position)->SourceField())) {
        def->SetSize(source->Size());
        def->SetPrecision(source->Precision());
      }
    }
    ++position;
  }
}

// A column that reads a field shows it as the field does: its display label (when asked for) and
// the display format of a number or date.
void TCustomDataSetQuery::CopySourceDisplay() {
  TxqFields& columns = resultSet_->Fields();
  int32_t position = 0;
  for (TField* field : Fields()) {
    if (field->FieldKind() != fkData) continue;
    // Persistent fields may outnumber the result's columns; those left over have nothing to copy.
    if (position >= columns.Count()) break;
    TxqField& column = *columns.Items(position++);
    TField* source = column.SourceField();
    if (source == nullptr) continue;
    if (column.UseDisplayLabel()) field->SetDisplayLabel(source->DisplayLabel());
    // The format is copied only between fields of the same family, so a number's format never
    // reaches a date field.
    if (auto* number = dynamic_cast<TNumericField*>(field)) {
      if (auto* from = dynamic_cast<TNumericField*>(source)) {
        number->SetDisplayFormat(from->DisplayFormat());
      }
    } else if (auto* date = dynamic_cast<TDateTimeField*>(field)) {
      if (auto* from = dynamic_cast<TDateTimeField*>(source)) {
        date->SetDisplayFormat(from->DisplayFormat());
      }
    }
  }
}

// ---- filter

void TCustomDataSetQuery::RebuildFilter() {
  // The old expression goes first and the new one is stored only once parsed, so a filter text
  // that fails to parse leaves no expression behind.
  filterExpr_.reset();
  if (!Filtered() || Filter().empty()) return;
  TStatementSeparators separators;
  auto parser = std::make_unique<TExprParser>(nullptr, this);
  parser->ParseExpression(Filter());
  filterExpr_ = std::move(parser);
}

void TCustomDataSetQuery::SetFiltered(bool Value) {
  TDataSet::SetFiltered(Value);
  // On a closed query nothing is built yet; InternalOpen calls RebuildFilter itself.
  if (!Active()) return;
  if (Value) RebuildFilter();
  // The current row may not belong to the newly filtered set, so the cursor returns to the first
  // one.
  First();
}

void TCustomDataSetQuery::SetFilterText(const std::string& Value) {
  TDataSet::SetFilterText(Value);
  if (!Active() || !Filtered()) return;
  RebuildFilter();
  First();
}

}  // namespace sqlquery
