// The nested loop over a query's joined sources: each source reads into its own record buffer,
// each join narrows its target through a filter built from its owner's current row, and a left
// outer join yields its owner's row with an all-NULL target row when nothing matches.
#include <algorithm>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_nodes.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore {

// ---- One source
// ----------------------------------------------------------------------------------

bool TSourceTable::ReadNext() {
  if (!LookedUp) return Cursor->GetNextRecord(RecordBuffer) == 0;
  while (LookupNext < LookupSlots.size()) {
    if (Cursor->GetVisibleRecord(LookupSlots[LookupNext++], RecordBuffer)) return true;
  }
  // Past the last match the buffer reads as all NULL, as the cursor leaves it at its end.
  std::fill(RecordBuffer.begin(), RecordBuffer.end(), 0);
  return false;
}

bool TSourceTable::NextValid() {
  for (;;) {
    if (!ReadNext()) {
      AtEnd = true;
      return false;
    }
    if (TDataCursor::GetRecordStatus(RecordBuffer.data()) != 0) continue;
    if (RecordCondition.Get() != nullptr && !Query->ResidualHoldsFor(RecordCondition.Get())) {
      continue;
    }
    return true;
  }
}

bool TSourceTable::PriorValid() {
  for (;;) {
    if (Cursor->GetPriorRecord(RecordBuffer) != 0) {
      AtFirst = true;
      return false;
    }
    if (TDataCursor::GetRecordStatus(RecordBuffer.data()) != 0) continue;
    if (RecordCondition.Get() != nullptr && !Query->ResidualHoldsFor(RecordCondition.Get())) {
      continue;
    }
    return true;
  }
}

bool TSourceTable::OpenJoins() {
  for (const auto& join : Joins) {
    if (join->Condition.Get() != nullptr) Query->ApplyJoinFilter(*join);
    const bool found = join->Target->First(join->JoinKind);
    // Without a match a left outer join's target row reads as all NULL (the cursor cleared it).
    if (!found && join->JoinKind != kJoinLeft) return false;
  }
  return true;
}

bool TSourceTable::FirstCombination(uint8_t Kind, bool Backwards) {
  const auto step = [&] { return Backwards ? PriorValid() : NextValid(); };
  if (!step()) {
    // The targets below a left outer join see all-NULL rows too.
    if (Kind == kJoinLeft) OpenJoins();
    return false;
  }
  if (Joins.empty()) return true;
  for (;;) {
    if (OpenJoins()) return true;
    if (!step()) return false;
  }
}

bool TSourceTable::First(uint8_t Kind) {
  AtEnd = false;
  AtFirst = false;
  if (LookedUp) {
    LookupNext = 0;
    return FirstCombination(Kind, false);
  }
  Cursor->SetToBegin();
  return FirstCombination(Kind, false);
}

bool TSourceTable::Last(uint8_t Kind) {
  AtEnd = false;
  AtFirst = false;
  Cursor->SetToEnd();
  return FirstCombination(Kind, true);
}

bool TSourceTable::NextInJoins(int32_t Index) {
  if (Index < 0) return false;
  TJoin& join = *Joins[static_cast<size_t>(Index)];
  if (join.Target->Next()) return true;
  if (!NextInJoins(Index - 1)) return false;
  // The owner's row is unchanged, so the join's filter still holds.
  const bool found = join.Target->First(join.JoinKind);
  return found || join.JoinKind == kJoinLeft;
}

bool TSourceTable::Next() {
  if (Joins.empty()) return NextValid();
  if (NextInJoins(static_cast<int32_t>(Joins.size()) - 1)) return true;
  for (;;) {
    if (!NextValid()) return false;
    if (OpenJoins()) return true;
  }
}

bool TSourceTable::NextAfterDelete() {
  AtEnd = false;
  return FirstCombination(kJoinChained, false);
}

// ---- The query's rows
// ----------------------------------------------------------------------------

bool TDataQuery::ResidualHoldsFor(const TExpToken* Tree) {
  return ExpressionHolds(Tree, nullptr, this, &ReadSourceColumn, LocaleId, rowTokens_);
}

bool TDataQuery::JoinResidualHolds() {
  return !HasJoinResidual || ResidualHoldsFor(JoinResidual.Get());
}

bool TDataQuery::WhereResidualHolds() {
  return !HasWhereResidual || ResidualHoldsFor(WhereResidual.Get());
}

bool TDataQuery::FirstRow() {
  // A residual without columns decides for every row at once.
  if (HasJoinResidual && !ContainsColumnReference(JoinResidual.Get()) && !JoinResidualHolds()) {
    return false;
  }
  if (HasWhereResidual && !ContainsColumnReference(WhereResidual.Get()) && !WhereResidualHolds()) {
    return false;
  }
  return DrivingSource()->First(kJoinChained);
}

bool TDataQuery::NextRow() {
  return DrivingSource()->Next();
}

bool TDataQuery::LastRow() {
  return DrivingSource()->Last(kJoinChained);
}

bool TDataQuery::NextRowAfterDelete() {
  return DrivingSource()->NextAfterDelete();
}

}  // namespace tablestore
