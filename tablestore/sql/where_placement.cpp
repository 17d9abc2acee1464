// Placing a query's WHERE conditions on its sources at each execution, and choosing the driving
// table: conditions an index can answer become cursor filters before any row is read (pass 1),
// so that the record counts that choose the driving table already reflect them; the rest follow
// once the driving table is settled (pass 0), as filters or as the WHERE residual tested on each
// joined row.
#include <cstring>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_prepare.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_nodes.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

bool IsComparisonNode(const TExpToken* Node) {
  return Node != nullptr && Node->Kind == kKindBinary && Node->Code >= kOpEqual &&
         Node->Code <= kOpLessEqual;
}

// Whether the tree reads a column of Source.
bool ReadsSource(const TExpToken* Node, const TSourceTable* Source) {
  if (Node == nullptr) return false;
  if (Node->Kind == kKindColumn && Node->SourceLink == Source) return true;
  if (ReadsSource(Node->Left, Source) || ReadsSource(Node->Right, Source)) return true;
  for (const TExpToken* argument : Node->Arguments) {
    if (ReadsSource(argument, Source)) return true;
  }
  return false;
}

// Whether two cursors read one table (two correlation names of it, or two paths to its file).
bool SameTable(const TDataCursor& A, const TDataCursor& B) {
  if (A.Table() == B.Table()) return true;
  if (A.Table() == nullptr || B.Table() == nullptr) return false;
  const TDataFile* a = A.Table()->GetDataFile();
  const TDataFile* b = B.Table()->GetDataFile();
  return a == b ||
         (a != nullptr && b != nullptr && CompareFileName(a->FileName(), b->FileName()) == 0);
}

// Whether every column the tree reads is one of Source's.
bool ReadsOnlySource(const TExpToken* Node, const TSourceTable* Source) {
  if (Node == nullptr) return true;
  if (Node->Kind == kKindColumn && Node->SourceLink != Source) return false;
  if (!ReadsOnlySource(Node->Left, Source) || !ReadsOnlySource(Node->Right, Source)) return false;
  for (const TExpToken* argument : Node->Arguments) {
    if (!ReadsOnlySource(argument, Source)) return false;
  }
  return true;
}

}  // namespace

void TDataQuery::ResetFilters() {
  for (const auto& source : Sources) {
    for (const auto& join : source->Joins) {
      join->Filter = nullptr;
      join->FilterTree = nullptr;
      join->Keys.clear();
      join->LookupTree.Reset();
      join->OwnerColumns.clear();
    }
    source->LookedUp = false;
    source->LookupSlots.clear();
    source->LookupNext = 0;
    if (source->Cursor != nullptr && source->Cursor->IsOpen()) {
      source->Cursor->DropFilter(nullptr);
    }
    source->AtEnd = false;
    source->AtFirst = false;
  }
  // What the last execution's lookups read is not trusted for this one.
  ForgetLookups();
  WhereResidual.Reset();
  HasWhereResidual = false;
}

void TDataQuery::ForgetLookups() {
  for (const auto& source : Sources) {
    TDataCursor* cursor = source->Cursor;
    if (cursor != nullptr && cursor->IsOpen() && !cursor->IsRemote()) cursor->ForgetLookupRanges();
  }
}

TSourceTable* TDataQuery::SourceNamed(const std::string& Name) const {
  TSourceTable* source = FindSource(Name);
  if (source == nullptr) {
    RaiseError("Internal error: table correlation name " + Name +
               " referenced in WHERE clause is not defined in the FROM clause");
  }
  return source;
}

void TDataQuery::ApplyWhere(uint8_t Pass) {
  if (HasWhere && Where.Get() != nullptr) ApplyTree(Pass, Where.Get());
}

void TDataQuery::ApplyTree(uint8_t Pass, TExpToken* Node) {
  std::string name;
  if (Node->Kind == kKindUnary && Node->Code == kOpNot) {
    if (!ReferencesSeveralTables(Node->Left, name)) {
      return ApplyCondition(Pass, Node, SourceNamed(name));
    }
    return ApplyTree(Pass, Node->Left);
  }
  if (Node->Kind == kKindBinary && (Node->Code == kOpAnd || Node->Code == kOpOr)) {
    std::string left;
    std::string right;
    const bool leftSeveral = ReferencesSeveralTables(Node->Left, left);
    const bool rightSeveral = ReferencesSeveralTables(Node->Right, right);
    if (!leftSeveral && !rightSeveral &&
        (CompareShortText(left, right) == 0 || left.empty() || right.empty())) {
      return ApplyCondition(Pass, Node, SourceNamed(left.empty() ? right : left));
    }
    ApplyTree(Pass, Node->Left);
    ApplyTree(Pass, Node->Right);
    return;
  }
  TExpToken* named = Node;
  if (Node->Kind == kKindExtended) named = Node->GetArgument(0);
  // Comparisons, predicates, functions, and a bare condition or constant: the one source their
  // columns name (the first source when they name none).
  if (ReferencesSeveralTables(named, name)) RaiseError("Internal error: table filter error");
  if (Node->Kind == kKindExtended && ReferencesSeveralTables(Node, name)) {
    RaiseError("Internal error: table filter error");
  }
  ApplyCondition(Pass, Node, SourceNamed(name));
}

void TDataQuery::ApplyCondition(uint8_t Pass, const TExpToken* Condition, TSourceTable* Source) {
  TExpressionHolder copy(
      PrepareExpression(Condition, this, &ReadSourceColumn, LocaleId, false, false));
  if (copy.Get() == nullptr) RaiseError("Internal error: table filter error");
  TDataCursor& cursor = *Source->Cursor;
  const auto addFilter = [&] {
    TFilter* filter = cursor.AddFilter(nullptr, {}, {}, {}, copy.Release());
    cursor.ActivateFilter(filter);
  };
  // The residual is the prepared condition too: a condition tested on the joined rows selects
  // what the same condition selects as a filter, through an index or not (a LIKE 'x%' is a prefix
  // compare either way, a constant takes the column's type either way).
  const auto addResidual = [&] {
    CombineConditions(WhereResidual.Ref(), copy.Release());
    WhereResidual->Parent = nullptr;
    HasWhereResidual = true;
  };
  if (ResultIsLive || AggregateIndexUsed) {
    if (Pass == 0) addFilter();
    return;
  }
  const uint8_t level = cursor.AnalyzeFilterExpression(copy.Get(), true, true);
  const bool several = Sources.size() > 1;
  if (level != 0) {
    if (Pass != 1) return;
    if (several && IsLeftJoinTarget(Source)) {
      addResidual();
    } else {
      addFilter();
    }
    return;
  }
  if (Pass != 0) return;
  if (!several || IsLeftJoinTarget(Source)) {
    addResidual();
  } else {
    addFilter();
  }
}

// ---- The driving table
// ---------------------------------------------------------------------------

namespace {

// The candidate with the fewest filtered records (the earlier on a tie); nil when none.
TSourceTable* BestCandidate(const TDataQuery& Query, int32_t& BestCount) {
  TSourceTable* best = nullptr;
  BestCount = 0;
  for (const auto& source : Query.Sources) {
    bool candidate = false;
    for (const auto& owner : Query.Sources) {
      for (const auto& join : owner->Joins) {
        if (join->Target != source.get() || join->JoinKind != kJoinInner) continue;
        bool ownerLeftTarget = false;
        for (const auto& other : Query.Sources) {
          for (const auto& each : other->Joins) {
            if (each->Target == owner.get() && each->JoinKind == kJoinLeft) ownerLeftTarget = true;
          }
        }
        if (!ownerLeftTarget) candidate = true;
      }
    }
    // Re-rooting turns round the joins above the candidate: none of them may be an outer join.
    if (!candidate || Query.BelowOuterJoin(source.get())) continue;
    const int32_t count = source->Cursor->GetRecordCount();
    if (best == nullptr || count < BestCount) {
      best = source.get();
      BestCount = count;
    }
  }
  return best;
}

}  // namespace

bool TDataQuery::JoinReorderWanted() {
  for (const auto& source : Sources) {
    if (source->RecordCondition.Get() != nullptr) return false;
    // Turned round, a join whose condition reads a third table could run before that table has
    // its row.
    for (const auto& join : source->Joins) {
      if (!ReadsOnlyItsTables(*join)) return false;
    }
  }
  int32_t bestCount = 0;
  TSourceTable* best = BestCandidate(*this, bestCount);
  return best != nullptr && best != FirstSource() &&
         bestCount < FirstSource()->Cursor->GetRecordCount();
}

TSourceTable* TDataQuery::ReorderJoins() {
  TSourceTable* previous = FirstSource();
  int32_t bestCount = 0;
  TSourceTable* best = BestCandidate(*this, bestCount);
  if (best != nullptr && best != previous && bestCount < previous->Cursor->GetRecordCount()) {
    RerootJoins(kJoinInner, best);
    RenumberSources();
  }
  return previous;
}

int32_t TDataQuery::JoinOptimizationScore() {
  int32_t score = 0;
  for (const auto& source : Sources) {
    for (const auto& join : source->Joins) {
      if (join->Condition.Get() == nullptr) continue;
      TExpressionHolder filter(BuildJoinFilter(*join, join->Condition.Get()));
      score += join->Target->Cursor->AnalyzeFilterExpression(filter.Get(), false, false);
    }
  }
  return score;
}

void TDataQuery::ChooseDrivingTable() {
  if (NoJoinOptimize || Sources.size() < 2 || !JoinReorderWanted()) return;
  const int32_t before = JoinOptimizationScore();
  TSourceTable* previous = ReorderJoins();
  const int32_t after = JoinOptimizationScore();
  if (after < before) {
    RerootJoins(kJoinInner, previous);
    RenumberSources();
  }
}

void TDataQuery::PrepareRowWalk(bool NoReorder) {
  ResetFilters();
  if (!Statement->Params().empty()) {
    VerifyWhere();
    VerifyJoinResidual();
    if (Sources.size() > 1) VerifyJoinConditions();
  }
  RefreshSources();
  RefreshFunctionTables();
  ApplyWhere(1);
  if (!NoReorder) ChooseDrivingTable();
  ApplyWhere(0);
}

// ---- Join filters
// --------------------------------------------------------------------------------

bool TDataQuery::KeyedJoinCondition(const TJoin& Join, const TExpToken* Node) const {
  if (Node == nullptr) return false;
  if (Node->Kind == kKindBinary && Node->Code == kOpAnd) {
    return KeyedJoinCondition(Join, Node->Left) && KeyedJoinCondition(Join, Node->Right);
  }
  // A condition on the target alone (an outer join keeps those) reads nothing of the owner's
  // row: its part of the filter tree holds for every owner row.
  if (ContainsColumnReference(Node) && ReadsOnlySource(Node, Join.Target)) return true;
  if (!IsComparisonNode(Node)) return false;
  const bool targetLeft = Node->Left != nullptr && Node->Left->Kind == kKindColumn
                              ? Node->Left->SourceLink == Join.Target
                              : IsCaseFunctionOfColumn(Node->Left) &&
                                    Node->Left->GetArgument(0)->SourceLink == Join.Target;
  const TExpToken* targetSide = targetLeft ? Node->Left : Node->Right;
  const TExpToken* ownerSide = targetLeft ? Node->Right : Node->Left;
  // The target's side is read from each target record, so it may only be the column itself or
  // its case form; the owner's side is evaluated for each owner row as before.
  const bool plainTarget =
      targetSide != nullptr &&
      (targetSide->Kind == kKindColumn ||
       (IsCaseFunctionOfColumn(targetSide) && targetSide->GetArgument(0)->Kind == kKindColumn)) &&
      ReadsSource(targetSide, Join.Target);
  return plainTarget && ownerSide != nullptr && ContainsColumnReference(ownerSide) &&
         !ReadsSource(ownerSide, Join.Target);
}

TExpToken* TDataQuery::BuildJoinFilter(TJoin& Join, const TExpToken* Node,
                                       std::vector<TJoin::TKey>* Keys) {
  const auto prepare = [&](const TExpToken* Tree) {
    return PrepareExpression(Tree, this, &ReadSourceColumn, LocaleId, false, false);
  };
  // A value taken into the other side's type only where it stays the same value: the filter
  // then selects the rows the comparison selects when it is evaluated for each row.
  const auto now = [&](const TExpToken* Reference, const TExpToken* Tree) {
    return FoldAsTypeOf(Reference, Tree, this, &ReadSourceColumn, LocaleId);
  };
  // A node like Node without operands, from the pool.
  const auto shell = [&](const TExpToken* From) {
    TExpToken* node = AllocPoolToken();
    node->Assign(*From);
    node->Left = nullptr;
    node->Right = nullptr;
    node->Arguments.clear();
    node->Parent = nullptr;
    return node;
  };
  const auto sourceOf = [](const TExpToken* Tree) -> TSourceTable* {
    const TExpToken* column = FirstColumnReference(const_cast<TExpToken*>(Tree));
    return column == nullptr ? nullptr : dynamic_cast<TSourceTable*>(column->SourceLink);
  };
  if (Node->Kind == kKindUnary && Node->Code == kOpNot) {
    if (!ContainsColumnReference(Node->Left)) return now(Node, Node);
    TExpressionHolder node(shell(Node));
    node->Left = BuildJoinFilter(Join, Node->Left);
    node->Left->Parent = node.Get();
    return node.Release();
  }
  if (Node->Kind == kKindBinary && !IsComparisonNode(Node)) {
    TExpressionHolder node(shell(Node));
    node->Left = BuildJoinFilter(Join, Node->Left, Keys);
    node->Left->Parent = node.Get();
    node->Right = BuildJoinFilter(Join, Node->Right, Keys);
    node->Right->Parent = node.Get();
    return node.Release();
  }
  if (IsComparisonNode(Node)) {
    const bool leftColumn = ContainsColumnReference(Node->Left);
    const bool rightColumn = ContainsColumnReference(Node->Right);
    TSourceTable* left = sourceOf(Node->Left);
    TSourceTable* right = sourceOf(Node->Right);
    if (leftColumn && rightColumn && left != right &&
        (left == Join.Target || right == Join.Target)) {
      // The target's side on the left, the outer side folded to a constant of its type.
      const bool targetLeft = left == Join.Target;
      const TExpToken* targetSide = targetLeft ? Node->Left : Node->Right;
      const TExpToken* outerSide = targetLeft ? Node->Right : Node->Left;
      TExpressionHolder node(shell(Node));
      if (!targetLeft) MirrorComparison(node.Get());
      node->Left = BuildJoinFilter(Join, targetSide);
      node->Left->Parent = node.Get();
      node->Right = now(targetSide, outerSide);
      node->Right->Parent = node.Get();
      if (IsCaseFunctionOfColumn(targetSide) && IsCaseFunctionOfColumn(outerSide) &&
          targetSide->DataType == outerSide->DataType) {
        node->CaseInsensitive = 1;
      }
      if (Keys != nullptr) Keys->push_back({targetSide, outerSide, node.Get()});
      return node.Release();
    }
    const bool otherSourceOnly = (leftColumn || rightColumn) &&
                                 (leftColumn ? left : right) != Join.Target &&
                                 (!(leftColumn && rightColumn) || left == right);
    if (otherSourceOnly) {
      const TExpToken* first = leftColumn ? Node->Left : Node->Right;
      const TExpToken* second = leftColumn ? Node->Right : Node->Left;
      TExpressionHolder node(shell(Node));
      if (!leftColumn) MirrorComparison(node.Get());
      node->Left = now(first, first);
      node->Left->Parent = node.Get();
      node->Right = now(node->Left, second);
      node->Right->Parent = node.Get();
      return node.Release();
    }
  }
  return prepare(Node);
}

void TDataQuery::LookUpJoinRows(TJoin& Join) {
  TSourceTable& target = *Join.Target;
  target.LookedUp = true;
  target.LookupNext = 0;
  // An owner value that no key of the inner column equals (a fraction against an integer
  // column) finds no row, and reads no record to learn it.
  for (const TJoin::TKey& key : Join.Keys) {
    const TExpToken* comparison = key.Comparison;
    if (comparison->Code == kOpEqual &&
        NoValueOfTypeEquals(comparison->Left->DataType, *comparison->Right)) {
      target.LookupSlots.clear();
      return;
    }
  }
  target.Cursor->LookupRecords(Join.FilterTree, target.LookupSlots);
}

namespace {

// Where the value of each key's owner side lies in its source's row, when every owner side is
// a plain column of a field stored in the row; empty otherwise.
std::vector<TJoin::TOwnerColumn> OwnerColumnsOf(const std::vector<TJoin::TKey>& Keys) {
  std::vector<TJoin::TOwnerColumn> columns;
  for (const TJoin::TKey& key : Keys) {
    const TExpToken* column = key.OwnerSide;
    const auto* source =
        column->Kind == kKindColumn ? dynamic_cast<TSourceTable*>(column->SourceLink) : nullptr;
    if (source == nullptr || source->Cursor == nullptr || column->FieldNo <= 0) return {};
    const FieldDescriptor& def = source->Cursor->GetTableFieldDef(column->FieldNo);
    const size_t end = size_t{def.Offset()} + 1 + def.DataSize();
    if (def.FieldNumber() <= 0 || def.FieldType() == kFieldTypeBlob ||
        end > source->RecordBuffer.size()) {
      return {};
    }
    columns.push_back({source, def.Offset(), def.DataSize(), def.FieldType() == kFieldTypeString});
  }
  return columns;
}

// The bytes of the owner columns' values in their sources' current rows: equal bytes are equal
// values, so they name the lookup those values make.
void ReadOwnerKeys(const std::vector<TJoin::TOwnerColumn>& Columns, std::string& Bytes) {
  Bytes.clear();
  for (const TJoin::TOwnerColumn& column : Columns) {
    const auto* slot =
        reinterpret_cast<const char*>(column.Source->RecordBuffer.data() + column.Offset);
    const size_t size = column.Text ? strnlen(slot + 1, column.Size) : column.Size;
    Bytes.append(slot, size + 1);
    // A text ends with its zero, so that the values of two columns cannot run into each other.
    if (column.Text) Bytes.push_back('\0');
  }
}

}  // namespace

void TDataQuery::ApplyJoinFilter(TJoin& Join) {
  TDataCursor& cursor = *Join.Target->Cursor;
  if (Join.FilterTree != nullptr && !Join.Keys.empty()) {
    // Owner rows with the values of an earlier one find what it found, while the target table
    // is as it was then.
    const bool kept = Join.Filter == nullptr && !Join.OwnerColumns.empty();
    if (kept) {
      ReadOwnerKeys(Join.OwnerColumns, Join.KeyBytes);
      if (cursor.KeptLookup(Join.KeyBytes, Join.Target->LookupSlots)) {
        Join.Target->LookedUp = true;
        Join.Target->LookupNext = 0;
        return;
      }
    }
    // The owner's values for the new row, all made before any of them replaces its constant.
    // The holders are the join's own, kept from row to row: a lookup for each owner row
    // allocates no list of them.
    std::vector<TExpressionHolder>& values = Join.KeyValues;
    values.resize(Join.Keys.size());
    for (size_t i = 0; i < Join.Keys.size(); ++i) {
      const TJoin::TKey& key = Join.Keys[i];
      values[i].Reset(
          FoldAsTypeOf(key.TargetSide, key.OwnerSide, this, &ReadSourceColumn, LocaleId));
    }
    for (size_t i = 0; i < Join.Keys.size(); ++i) {
      TExpToken* comparison = Join.Keys[i].Comparison;
      FreeExpression(comparison->Right);
      comparison->Right = values[i].Release();
      comparison->Right->Parent = comparison;
    }
    try {
      if (Join.Filter == nullptr) {
        LookUpJoinRows(Join);
        if (kept) cursor.KeepLookup(Join.KeyBytes, Join.Target->LookupSlots);
      } else {
        cursor.SetFilterExpression(Join.FilterTree, *Join.Filter);
      }
    } catch (...) {
      // Whatever state the filter was left in, the next row builds its tree anew.
      Join.Keys.clear();
      throw;
    }
    return;
  }
  Join.Keys.clear();
  std::vector<TJoin::TKey> keys;
  const bool keyed = KeyedJoinCondition(Join, Join.Condition.Get());
  TExpToken* expression = BuildJoinFilter(Join, Join.Condition.Get(), keyed ? &keys : nullptr);
  // A local target is looked up for each owner row. A remote one keeps to a filter, and so does
  // the changed table of an UPDATE or DELETE joined again as a target, whose rows may change
  // while they are walked: a filter follows those changes. Another table an UPDATE or DELETE
  // reads does not change under it, and is looked up as a SELECT looks it up.
  const bool changesTarget =
      (StatementKind == kStatementUpdate || StatementKind == kStatementDelete) &&
      SameTable(cursor, *ChangeTarget()->Cursor);
  if (keyed && Join.Filter == nullptr && !cursor.IsRemote() && !changesTarget) {
    Join.LookupTree.Reset(expression);
    Join.FilterTree = expression;
    Join.Keys = std::move(keys);
    Join.OwnerColumns = OwnerColumnsOf(Join.Keys);
    LookUpJoinRows(Join);
    if (!Join.OwnerColumns.empty()) {
      ReadOwnerKeys(Join.OwnerColumns, Join.KeyBytes);
      cursor.KeepLookup(Join.KeyBytes, Join.Target->LookupSlots);
    }
    return;
  }
  if (Join.Filter == nullptr) {
    Join.Filter = cursor.AddFilter(nullptr, {}, {}, {}, expression);
    cursor.ActivateFilter(Join.Filter);
  } else {
    cursor.SetFilterExpression(expression, *Join.Filter);
  }
  Join.FilterTree = expression;
  Join.Keys = std::move(keys);
}

}  // namespace tablestore
