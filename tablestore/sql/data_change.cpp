// INSERT, UPDATE and DELETE: their preparation (the changed table opened, the target columns
// bound to its fields, the values paired with them and verified), the per-execution sequence
// that runs before their rows are written, and the rule that a sub-query reading the changed
// table sees its rows as they were before the statement.
#include <algorithm>
#include <string>

#include "platform/rtl/ansi_text.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"

namespace tablestore {

namespace {

// The column resolver of INSERT ... VALUES: a value names no column.
bool RefuseColumn(void* /*Query*/, TExpToken* /*Node*/) {
  return false;
}

bool SameTable(const TSourceTable& A, const TSourceTable& B) {
  return SameText(A.DatabaseName.Str(), B.DatabaseName.Str()) &&
         SameText(A.TableName.Str(), B.TableName.Str());
}

void CanQueriesReading(TDataQuery& Query, const TSourceTable& Target) {
  for (auto* list : {&Query.SubQueries, &Query.SetParts}) {
    for (const auto& part : *list) {
      for (const auto& source : part->Sources) {
        if (SameTable(*source, Target)) part->RequestLive = false;
      }
      CanQueriesReading(*part, Target);
    }
  }
}

}  // namespace

TSourceTable* TDataQuery::ChangeTarget() const {
  for (const auto& source : Sources) {
    if (source->Number == 1) return source.get();
  }
  return nullptr;
}

TDataQuery* TDataQuery::InsertSource() const {
  for (const auto& query : SubQueries) {
    if (query->PartKind == kPartInsertSource) return query.get();
  }
  return nullptr;
}

void TDataQuery::CanQueriesReadingTarget() {
  // A live result would read the statement's own changes: INSERT INTO t SELECT ... FROM t would
  // read the rows it appends and never end.
  if (const TSourceTable* target = ChangeTarget()) CanQueriesReading(*this, *target);
}

void TDataQuery::PrepareDataChange() {
  TSourceTable* const target = ChangeTarget();
  if (target == nullptr) RaiseError("Internal error: the statement names no table to change");
  if (StatementKind == kStatementInsert) {
    OpenSources();
    // The target's cursor reads no rows, it only appends: on its primary index rather than in
    // physical order, it keeps no view of the visible records to bring up to date at each row.
    if (!target->Cursor->IsRemote()) target->Cursor->SetIndexNumber(kPrimaryIndexSlot);
    AllocSourceBuffers();
    CheckRights(*target->Database);
    if (InsertSource() != nullptr) TakeValuesFromSelect();
    BindUpdateColumns(true);
    VerifyValues();
    OpenFunctionTables();
    return;
  }
  OpenSources();
  OpenFunctionTables();
  AllocSourceBuffers();
  ChainSources();
  AddJoinClauseJoins();
  ConvertRightJoins();
  ExtractWhereJoins();
  SortSources();
  RenumberSources();
  // The changed table drives the row walk: every planning step keeps it the root of the join
  // tree. A tree that could only be walked from another table is refused.
  if (FirstSource() != target) {
    Verifier().RaiseErrorAt(
        target->Line, target->Column,
        target->TableName.Str() + " table cannot be changed through the joins of this statement");
  }
  CheckRights(*target->Database);
  PruneJoins();
  if (StatementKind == kStatementUpdate) {
    BindUpdateColumns(false);
    VerifyValues();
  }
  VerifyWhere();
  VerifyJoinResidual();
  if (Sources.size() > 1) {
    VerifyJoinConditions();
    SplitJoinConditions();
  }
}

void TDataQuery::TakeValuesFromSelect() {
  const TDataQuery& select = *InsertSource();
  for (const auto& item : select.ResultFields) {
    auto value = std::make_unique<TUpdateValue>(this);
    value->Text = item->Text;
    const TExpToken* expression = item->Expression.Get();
    if (select.ResultIsLive) {
      // The live result is the source's own cursor: the item reads the source record.
      value->Expression.Reset(CopyExpression(expression));
      value->Expression->Parent = nullptr;
    } else {
      TExpToken* column = AllocPoolToken();
      value->Expression.Reset(column);
      column->Kind = kKindColumn;
      column->FieldNo = item->ResultFieldNo;
      column->ColumnName = item->ResultName.Str();
      column->Qualifier = select.FirstSource() != nullptr
                              ? select.FirstSource()->CorrelationName.Str()
                              : std::string();
      column->DataType = item->ResultType;
      column->SubType = item->ResultSubType;
      column->SetDataSize(item->ResultSize);
      column->Scale = item->ResultScale;
      if (expression != nullptr) {
        column->SourceLine = expression->SourceLine;
        column->SourceColumn = expression->SourceColumn;
      }
    }
    UpdateValues.push_back(std::move(value));
  }
}

void TDataQuery::BindUpdateColumns(bool AllowStar) {
  TSourceTable& target = *ChangeTarget();
  TDataCursor& cursor = *target.Cursor;
  for (size_t i = 0; i < UpdateFields.size();) {
    TUpdateField& field = *UpdateFields[i];
    if (field.ColumnName.View() == "*" && AllowStar) {
      // Every field of the table that is not hidden, in field order, in place of the star.
      std::vector<std::unique_ptr<TUpdateField>> all;
      for (int32_t n = 1; n <= cursor.GetTableFieldCount(); ++n) {
        const FieldDescriptor& def = cursor.GetTableFieldDefAt(n);
        if (def.Hidden()) continue;
        auto column = std::make_unique<TUpdateField>(this);
        column->ColumnName = def.Name();
        column->Text = def.Name();
        TExpToken* token = AllocPoolToken();
        column->Column.Reset(token);
        token->Kind = kKindColumn;
        token->ColumnName = def.Name();
        token->SourceLine = target.Line;
        token->SourceColumn = target.Column;
        all.push_back(std::move(column));
      }
      UpdateFields.erase(UpdateFields.begin() + static_cast<std::ptrdiff_t>(i));
      const size_t count = all.size();
      UpdateFields.insert(UpdateFields.begin() + static_cast<std::ptrdiff_t>(i),
                          std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
      i += count;
      continue;
    }
    ++i;
  }
  HasBlobColumns = false;
  for (const auto& field : UpdateFields) {
    TExpToken* token = field->Column.Get();
    // Only the changed table's own fields can be set.
    const FieldDescriptor* def = field->ColumnName.View() == "*"
                                     ? nullptr
                                     : cursor.TableFieldDefByName(field->ColumnName.Str());
    if (def == nullptr) {
      if (token == nullptr) RaiseError("Internal error: column " + field->Text.Str() + " unknown");
      Verifier().RaiseKindExpected(token, KindBit(kKindColumn));
    }
    field->Source = &target;
    field->ColumnName = def->Name();
    field->SourceFieldNo = def->FieldNumber();
    field->SourceType = def->FieldType();
    field->SourceSubType = def->SubType();
    field->SourceSize = static_cast<int16_t>(def->DataSize());
    field->SourceScale = def->Scale();
    token->SourceLink = &target;
    token->ColumnName = def->Name();
    token->FieldNo = def->FieldNumber();
    token->DataType = def->FieldType();
    token->SubType = def->SubType();
    token->SetDataSize(def->DataSize());
    token->Scale = def->Scale();
    if (def->FieldType() == kFieldTypeBlob) HasBlobColumns = true;
  }
  if (UpdateFields.size() != UpdateValues.size()) {
    const size_t at = std::min(UpdateFields.size(), UpdateValues.size());
    const TUpdateField& field = *UpdateFields[std::min(at, UpdateFields.size() - 1)];
    Verifier().RaiseTokenError(field.Column.Get(),
                               "The number of columns must match match the number of values");
  }
}

void TDataQuery::VerifyValues() {
  TExpressionVerifier& verifier = Verifier();
  const bool fromSelect = InsertSource() != nullptr;
  if (!fromSelect) {
    if (StatementKind == kStatementInsert) {
      verifier.SetColumnResolver(this, &RefuseColumn);
    } else {
      verifier.SetColumnResolver(this, &ResolveSourceColumn);
    }
    verifier.SetQuery(this);
  }
  for (size_t i = 0; i < UpdateFields.size(); ++i) {
    const TExpToken* column = UpdateFields[i]->Column.Get();
    TExpToken* value = UpdateValues[i]->Expression.Get();
    if (!fromSelect) verifier.Verify(value, false, true);
    verifier.CoerceDateTimeConstant(column, value);
    verifier.CheckComparable(column, value, true);
  }
}

void TDataQuery::VerifyBoundValues() {
  // A verification types the values from their leaves: literals it has typed already and the
  // parameters. Bindings that left every parameter as the last verification did (a text it
  // turned into a date and bound as text again has changed) give the same types, checks and
  // conversions; the statement counts the bindings that did not.
  const uint64_t changes = Statement->ParamShapeChanges();
  if (valuesVerified_ && verifiedShapeChanges_ == changes) return;
  valuesVerified_ = false;
  VerifyValues();
  verifiedShapeChanges_ = changes;
  valuesVerified_ = std::all_of(UpdateValues.begin(), UpdateValues.end(), [](const auto& Value) {
    return IsConstantLeaf(Value->Expression.Get());
  });
}

void TDataQuery::ExecuteDataChange() {
  const bool parameters = !Statement->Params().empty();
  switch (StatementKind) {
    case kStatementInsert:
      // An INSERT of values reads no table and sets no filter: dropping none would only work
      // out the target's whole view again for each row.
      if (InsertSource() != nullptr) ResetFilters();
      if (parameters) {
        if (InsertSource() == nullptr) {
          VerifyBoundValues();
        } else {
          VerifyValues();
        }
      }
      if (InsertSource() == nullptr) {
        InsertValues();
      } else {
        RefreshSources();
        RefreshFunctionTables();
        InsertFromSelect();
      }
      break;
    case kStatementUpdate:
      if (parameters) VerifyValues();
      UpdateRows();
      break;
    case kStatementDelete:
      DeleteRows();
      break;
    default:
      RaiseError("Internal error: statement kind " + std::to_string(StatementKind) +
                 " changes no rows");
  }
}

}  // namespace tablestore
