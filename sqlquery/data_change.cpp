// ExecSQL's dispatch by statement kind, the definition statements' events, INSERT, UPDATE (from
// its SET expressions or from a subquery), SELECT ... INTO and the second half of a UNION.
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/format_settings.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/hex_text.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/query_nodes.h"
#include "sqlquery/sql_analizer.h"

namespace sqlquery {
namespace {

[[noreturn]] void FailChange(const std::string& Message) {
  throw EDataSetQueryError(Message);
}

// The types an INSERT writes as bytes decoded from hexadecimal text.
bool TakesBytes(TFieldType Type) {
  return IsBinaryFieldType(Type) || Type == ftMemo || Type == ftFmtMemo;
}

// Gives `field` the value of an expression or a result column, read in the field's own type.
template <class Value>
void AssignValue(TField& Field, Value& Source) {
  switch (FieldTypeToExprType(Field.DataType())) {
    case evFloat:
      Field.SetAsFloat(Source.GetAsFloat());
      break;
    case evInteger:
      Field.SetAsInteger(Source.GetAsInteger());
      break;
    case evBoolean:
      Field.SetAsBoolean(Source.GetAsBoolean());
      break;
    case evString:
      Field.SetAsString(Source.GetAsString());
      break;
  }
}

// Runs `fill` on a new record of `dataset` and posts it; a failure cancels the record.
template <class Fill>
void AppendRecord(TDataSet& Dataset, Fill FillRecord) {
  Dataset.Append();
  try {
    FillRecord();
    Dataset.Post();
  } catch (...) {
    Dataset.Cancel();
    throw;
  }
}

}  // namespace

void TSqlAnalizer::ExecuteForExecSQL() {
  switch (StatementType) {
    case stSelect:
      FailChange("You must use SELECT only with Open method or Active property!");
    case stCreateTable:
      if (Query->OnCreateTable) {
        for (int32_t i = 0; i < CreateTables.Count(); ++i) {
          Query->OnCreateTable(Query, CreateTables.Items(i));
        }
      }
      return;
    case stAlterTable:
      if (Query->OnAlterTable) {
        for (int32_t i = 0; i < AlterTables.Count(); ++i) {
          Query->OnAlterTable(Query, AlterTables.Items(i));
        }
      }
      return;
    case stCreateIndex:
      if (Query->OnCreateIndex) {
        Query->OnCreateIndex(Query, IndexUnique, IndexDescending, DdlTableName, IndexName,
                             IndexColumns);
      }
      return;
    case stDropTable:
      if (Query->OnDropTable) Query->OnDropTable(Query, DdlTableName);
      return;
    case stDropIndex:
      if (Query->OnDropIndex) Query->OnDropIndex(Query, DdlTableName, IndexName);
      return;
    case stPack:
      Query->PackTable(Tables);
      return;
    case stZap:
      Query->ZapTable(Tables);
      return;
    case stReindex:
      Query->ReindexTable(Tables);
      return;
    default:
      break;
  }
  // The run reads and writes numbers with "." and ","; the caller's settings come back after it.
  TFormatSettings settings = *CurrentFormatSettings();
  settings.ThousandSeparator = ',';
  settings.DecimalSeparator = '.';
  TThreadFormatSettings scope(settings);
  Query->SetAffectedRows(0);
  Execute();
}

void TSqlAnalizer::InsertRows() {
  for (int32_t i = 0; i < InsertList.Count(); ++i) {
    TInsertItem& insert = *InsertList.Items(i);
    TDataSet& target = *insert.DataSet;
    const int32_t subquery = static_cast<size_t>(i) < InsertSubqueries.size()
                                 ? InsertSubqueries[static_cast<size_t>(i)]
                                 : -1;
    if (subquery < 0) {
      const size_t count = insert.ExprList.size();
      if (!insert.FieldNames.empty() && count != insert.FieldNames.size()) {
        FailChange("INSERT: the number of values differs from the number of columns");
      }
      if (insert.FieldNames.empty() && count > static_cast<size_t>(target.FieldCount())) {
        FailChange("INSERT: more values than fields in the dataset");
      }
      AppendRecord(target, [&] {
        for (size_t v = 0; v < count; ++v) {
          TField* field = insert.FieldNames.empty()
                              ? target.Fields()[static_cast<int32_t>(v)]
                              : target.FieldByName(StripBrackets(insert.FieldNames[v]));
          auto* value = v < insert.ResolvedExprs.size()
                            ? static_cast<TExprParser*>(insert.ResolvedExprs[v].get())
                            : nullptr;
          if (value == nullptr || value->Expression() == nullptr) continue;
          const TExpression& expression = *value->Expression();
          if (expression.GetIsNull()) continue;
          if (TakesBytes(field->DataType())) {
            field->SetAsString(HexToString(expression.GetAsString()));
          } else {
            AssignValue(*field, expression);
          }
        }
        Query->SetAffectedRows(Query->AffectedRows() + 1);
      });
      continue;
    }
    TResultSet* rows = Subqueries.at(static_cast<size_t>(subquery))->ResultSet.get();
    if (rows == nullptr) continue;
    TxqFields& columns = rows->Fields();
    for (int32_t r = 1; r <= rows->GetRecordCount(); ++r) {
      rows->SetRecNo(r);
      AppendRecord(target, [&] {
        const int32_t count = insert.FieldNames.empty()
                                  ? std::min(target.FieldCount(), columns.Count())
                                  : static_cast<int32_t>(insert.FieldNames.size());
        for (int32_t c = 0; c < count; ++c) {
          TField* field = nullptr;
          TxqField* column = nullptr;
          if (insert.FieldNames.empty()) {
            field = target.Fields()[c];
            column = columns.Items(c);
          } else {
            const std::string name = StripBrackets(insert.FieldNames[static_cast<size_t>(c)]);
            field = target.FieldByName(name);
            column = rows->FieldByName(name);
          }
          if (TakesBytes(field->DataType())) {
            TField* source = column->SourceField();
            if (source == nullptr || !TakesBytes(source->DataType())) continue;
            const THeldBookmark mark = rows->FindBookmark(rows->GetSourceBookmark());
            if (!mark.Empty() && source->DataSet()->BookmarkValid(mark)) {
              source->DataSet()->GotoBookmark(mark);
            }
            if (!source->IsNull()) field->Assign(source);
            continue;
          }
          if (!column->IsNull()) AssignValue(*field, *column);
        }
        Query->SetAffectedRows(Query->AffectedRows() + 1);
      });
    }
  }
}

// A cancelled walk updates the records it accepted before it stopped; a walk that failed updates
// none.
void TSqlAnalizer::UpdateAcceptedRecords() {
  const std::vector<TBookmark> accepted = std::move(acceptedRecords_);
  acceptedRecords_.clear();
  for (const TBookmark& mark : accepted) {
    if (mark.Empty() || !MainDataSet->BookmarkValid(mark)) continue;
    MainDataSet->GotoBookmark(mark);
    UpdateCurrentRecord();
  }
}

void TSqlAnalizer::UpdateCurrentRecord() {
  MainDataSet->Edit();
  try {
    for (int32_t i = 0; i < UpdateList.Count(); ++i) {
      TUpdateItem& item = *UpdateList.Items(i);
      TField* field = FindFieldInTables(item.ColName);
      if (field == nullptr) FailChange("Field Name " + item.ColName + " not found");
      if (item.ColExpr.empty()) {
        field->Clear();
        continue;
      }
      if (!item.Resolved ||
          static_cast<TExprParser*>(item.Resolved.get())->Expression() == nullptr) {
        FailChange("UPDATE: the value of " + item.ColName + " was not prepared");
      }
      const TExpression& value = *static_cast<TExprParser*>(item.Resolved.get())->Expression();
      if (!value.GetIsNull()) AssignValue(*field, value);
    }
    MainDataSet->Post();
  } catch (...) {
    MainDataSet->Cancel();
    throw;
  }
  Query->SetAffectedRows(Query->AffectedRows() + 1);
}

// UPDATE ... SET ... = (subquery): the k-th record of the table takes the values of the k-th row
// of the subquery's result; WHERE is not consulted. The records are listed first and then found
// again by bookmark, so that an update that moves a record within the dataset's order changes
// neither which records are updated nor their pairing with the rows.
void TSqlAnalizer::UpdateFromSubquery() {
  TResultSet* rows = Subqueries.front()->ResultSet.get();
  if (rows == nullptr) return;
  std::vector<TBookmark> records;
  for (MainDataSet->First(); !MainDataSet->Eof(); MainDataSet->Next()) {
    records.push_back(MainDataSet->GetBookmark());
  }
  int32_t k = 0;
  for (const TBookmark& mark : records) {
    rows->SetRecNo(++k);
    MainDataSet->GotoBookmark(mark);
    MainDataSet->Edit();
    try {
      for (int32_t i = 0; i < UpdateList.Count() && i < rows->Fields().Count(); ++i) {
        TField* field = FindFieldInTables(UpdateList.Items(i)->ColName);
        TxqField& column = *rows->Fields().Items(i);
        if (field != nullptr && !column.IsNull()) AssignValue(*field, column);
      }
      MainDataSet->Post();
    } catch (...) {
      MainDataSet->Cancel();
      throw;
    }
    Query->SetAffectedRows(Query->AffectedRows() + 1);
  }
}

// SELECT ... INTO alias: each result row's main-table record is copied, field by field of the
// same name, into a new record of the target. Only columns that are fields of the main table are
// copied (for fields of joined tables the row does not establish the record).
void TSqlAnalizer::CopyIntoTable() {
  if (IntoAlias.empty() || !ResultSet) return;
  TDataSet* target = nullptr;
  bool named = false;
  for (int32_t i = 0; i < Query->DataSets().Count() && !named; ++i) {
    TQueryDataSetItem& item = *Query->DataSets().Items(i);
    if (SameText(item.Alias(), IntoAlias)) {
      named = true;
      target = item.DataSet();
    }
  }
  if (target == nullptr) FailChange("The INTO table defined does not exists");
  std::vector<std::pair<TField*, TField*>> copies;
  for (int32_t c = 0; c < ResultSet->Fields().Count(); ++c) {
    TField* source = ResultSet->Fields().Items(c)->SourceField();
    if (source == nullptr || source->DataSet() != MainDataSet) continue;
    if (TField* field = target->FindField(source->FieldName())) copies.emplace_back(field, source);
  }
  if (copies.empty()) return;
  for (int32_t row = 1; row <= ResultSet->GetRecordCount(); ++row) {
    ResultSet->SetRecNo(row);
    const THeldBookmark mark = ResultSet->FindBookmark(ResultSet->GetSourceBookmark());
    if (mark.Empty() || !MainDataSet->BookmarkValid(mark)) continue;
    MainDataSet->GotoBookmark(mark);
    AppendRecord(*target, [&] {
      for (auto& [field, source] : copies) field->Assign(source);
    });
  }
}

// The second SELECT runs on its own (its ordering, grouping, DISTINCT and TOP apply to its rows),
// and its rows follow this result's, value by value as text, without removing duplicates.
void TSqlAnalizer::AppendUnion() {
  if (!UnionAnalizer) return;
  TSqlAnalizer& second = *UnionAnalizer;
  second.StatementType = stSelect;
  second.RunStatement();
  TResultSet* rows = second.ResultSet.get();
  if (rows == nullptr) return;
  const int32_t columns = std::min(ResultSet->Fields().Count(), rows->Fields().Count());
  const bool same_source = second.MainDataSet == MainDataSet;
  for (int32_t r = 1; r <= rows->GetRecordCount(); ++r) {
    rows->SetRecNo(r);
    ResultSet->Insert();
    // A row keeps a bookmark of this result's main table only: one from the other table would
    // lead its later readers to a record of the wrong dataset.
    if (same_source) {
      const THeldBookmark mark = rows->FindBookmark(rows->GetSourceBookmark());
      if (!mark.Empty()) ResultSet->SetSourceBookmark(ResultSet->AddBookmark(mark));
    }
    for (int32_t c = 0; c < columns; ++c) {
      TxqField& from = *rows->Fields().Items(c);
      if (!from.IsNull()) ResultSet->Fields().Items(c)->SetAsString(from.GetAsString());
    }
  }
}

}  // namespace sqlquery
