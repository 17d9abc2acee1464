// The join tree of a SELECT: chained joins between neighbouring sources, the JOIN ... ON
// clauses, right outer joins turned into left outer joins the other way round, join comparisons
// taken out of the WHERE clause, pruning, and the verification and splitting of the conditions.
//
// Every step works on the query's sources and expression trees in place. A condition that moves
// (into a join, a residual, a record condition or the WHERE clause) leaves its old place, so no
// node is ever owned twice; a node emptied by the moves goes back to the pool.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_nodes.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

bool IsComparison(const TExpToken* Node) {
  return Node != nullptr && Node->Kind == kKindBinary && Node->Code >= kOpEqual &&
         Node->Code <= kOpLessEqual;
}

bool IsNot(const TExpToken* Node) {
  return Node != nullptr && Node->Kind == kKindUnary && Node->Code == kOpNot;
}

bool IsAndOr(const TExpToken* Node) {
  return Node != nullptr && Node->Kind == kKindBinary &&
         (Node->Code == kOpAnd || Node->Code == kOpOr);
}

// Takes the node out of its slot, ready to be added elsewhere.
TExpToken* Detach(TExpToken*& Slot) {
  TExpToken* node = Slot;
  Slot = nullptr;
  node->Parent = nullptr;
  return node;
}

// A binary node whose operands both moved away, or one whose remaining operand takes its place.
void FreeEmptied(TExpToken*& Node) {
  Node->Left = nullptr;
  Node->Right = nullptr;
  FreeExpression(Node);
}

// After processing both sides of an AND (or OR) node in Slot: both gone frees the node and
// consumes it; one gone puts the other side in the node's place.
bool ReplaceEmptied(TExpToken*& Slot) {
  TExpToken* node = Slot;
  if (node->Left == nullptr && node->Right == nullptr) {
    Slot = nullptr;
    FreeEmptied(node);
    return true;
  }
  if (node->Left == nullptr || node->Right == nullptr) {
    TExpToken* remaining = node->Left != nullptr ? node->Left : node->Right;
    remaining->Parent = node->Parent;
    Slot = remaining;
    FreeEmptied(node);
  }
  return false;
}

TSourceTable* SourceOf(const TExpToken* Column) {
  return Column == nullptr ? nullptr : dynamic_cast<TSourceTable*>(Column->SourceLink);
}

// Every comparison of the tree gets its operands exchanged (the condition stays the same).
void ReverseAllComparisons(TExpToken* Node) {
  if (Node == nullptr) return;
  if (IsComparison(Node)) {
    ReverseComparison(Node);
    return;
  }
  if (Node->Kind == kKindUnary) return ReverseAllComparisons(Node->Left);
  if (Node->Kind == kKindBinary) {
    ReverseAllComparisons(Node->Left);
    ReverseAllComparisons(Node->Right);
  }
}

// Whether a comparison of the condition has its first column reference in Target.
bool ConditionRefersTo(const TExpToken* Node, const TSourceTable* Target) {
  if (Node == nullptr) return false;
  if (IsComparison(Node)) {
    return SourceOf(FirstColumnReference(const_cast<TExpToken*>(Node))) == Target;
  }
  if (Node->Kind == kKindUnary) return ConditionRefersTo(Node->Left, Target);
  if (Node->Kind == kKindBinary) {
    return ConditionRefersTo(Node->Left, Target) || ConditionRefersTo(Node->Right, Target);
  }
  return false;
}

// Whether a join condition is never true for a missing row of Source (all its columns NULL):
// one of its AND-ed terms compares a column of Source by =, <, <=, > or >=, which a NULL
// satisfies with nothing. (<> is left out: here a NULL is unequal to a value.)
bool RejectsMissingRowOf(const TExpToken* Node, const TSourceTable* Source) {
  if (Node == nullptr) return false;
  if (Node->Kind == kKindBinary && Node->Code == kOpAnd) {
    return RejectsMissingRowOf(Node->Left, Source) || RejectsMissingRowOf(Node->Right, Source);
  }
  if (!IsComparison(Node) || Node->Code == kOpNotEqual) return false;
  return SourceOf(FirstColumnReference(Node->Left)) == Source ||
         SourceOf(FirstColumnReference(Node->Right)) == Source;
}

}  // namespace

// ---- Chains and JOIN clauses
// ---------------------------------------------------------------------

void TDataQuery::ChainSources() {
  for (size_t i = 0; i + 1 < Sources.size(); ++i) {
    Sources[i]->AddJoin(kJoinChained, nullptr, Sources[i + 1].get());
  }
}

TSourceTable* TDataQuery::FindJoinPartner(TExpToken* Condition, TSourceTable* Joined) {
  if (Condition == nullptr) return nullptr;
  if (IsNot(Condition)) return FindJoinPartner(Condition->Left, Joined);
  if (IsAndOr(Condition)) {
    TSourceTable* left = FindJoinPartner(Condition->Left, Joined);
    TSourceTable* right = FindJoinPartner(Condition->Right, Joined);
    if (left == nullptr) return right;
    if (right == nullptr) return left;
    return left->JoinLevel > right->JoinLevel ? left : right;
  }
  if (!IsComparison(Condition) || !ContainsColumnReference(Condition->Left) ||
      !ContainsColumnReference(Condition->Right)) {
    return nullptr;
  }
  TSourceTable* left = SourceOf(FirstColumnReference(Condition->Left));
  if (left != nullptr && left != Joined) return left;
  TSourceTable* right = SourceOf(FirstColumnReference(Condition->Right));
  if (right == nullptr || right == Joined) return nullptr;
  // The joined source's column goes to the right.
  if (left == Joined) ReverseComparison(Condition);
  return right;
}

void TDataQuery::AddJoinClauseJoins() {
  for (const auto& expression : JoinExpressions) {
    TSourceTable* joined = expression->Table;
    TExpToken* condition = expression->Condition.Get();
    std::string name;
    ReferencesSeveralTables(condition, name);
    TSourceTable* partner = FindJoinPartner(condition, joined);
    if (partner == nullptr) {
      const std::string message =
          "JOIN clause expression for table " + joined->CorrelationName.Str() + " is invalid";
      if (condition == nullptr) Verifier().RaiseErrorAt(joined->Line, joined->Column, message);
      Verifier().RaiseTokenError(condition, message);
    }
    if (partner->JoinLevel >= joined->JoinLevel) {
      Verifier().RaiseTokenError(condition, "Table correlation name " +
                                                partner->CorrelationName.Str() +
                                                " in JOIN clause expression is invalid");
    }
    partner->AddJoin(expression->JoinKind, expression->Condition.Release(), joined);
  }
}

// ---- Right joins and re-rooting
// ------------------------------------------------------------------

TJoin* TDataQuery::JoinTargeting(TSourceTable* Target, uint8_t Kind) const {
  for (const auto& source : Sources) {
    for (const auto& join : source->Joins) {
      if (join->Target == Target && join->JoinKind == Kind) return join.get();
    }
  }
  return nullptr;
}

TJoin* TDataQuery::InnerJoinTargeting(TSourceTable* Target) const {
  return JoinTargeting(Target, kJoinInner);
}

bool TDataQuery::IsLeftJoinTarget(const TSourceTable* Source) const {
  return JoinTargeting(const_cast<TSourceTable*>(Source), kJoinLeft) != nullptr;
}

void TDataQuery::ConvertRightJoins() {
  for (;;) {
    TSourceTable* target = nullptr;
    for (const auto& source : Sources) {
      if (JoinTargeting(source.get(), kJoinRight) != nullptr) {
        target = source.get();
        break;
      }
    }
    if (target == nullptr) return;
    if (StatementKind == kStatementUpdate || StatementKind == kStatementDelete) {
      if (JoinTargeting(target, kJoinRight)->Owner == FirstSource()) {
        Verifier().RaiseErrorAt(
            target->Line, target->Column,
            target->TableName.Str() + " table cannot be the target of a RIGHT OUTER JOIN");
      }
    }
    RerootJoins(kJoinRight, target);
    RenumberSources();
  }
}

void TDataQuery::RerootJoins(uint8_t Kind, TSourceTable* Source) {
  TJoin* reaching = JoinTargeting(Source, Kind);
  if (reaching == nullptr) reaching = JoinTargeting(Source, kJoinChained);
  if (reaching == nullptr) return;
  TSourceTable* parent = reaching->Owner;
  RerootJoins(Kind, parent);
  auto& parentJoins = parent->Joins;
  const size_t parentJoinCount = parentJoins.size();
  const auto found = std::find_if(parentJoins.begin(), parentJoins.end(),
                                  [&](const auto& Each) { return Each->Target == Source; });
  if (found == parentJoins.end()) RaiseError("Internal error: join optimization error");
  std::unique_ptr<TJoin> join = std::move(*found);
  parent->Joins.erase(found);
  // After the last of the source's joins whose target the condition refers to.
  size_t place = 0;
  for (size_t i = 0; i < Source->Joins.size(); ++i) {
    if (ConditionRefersTo(join->Condition.Get(), Source->Joins[i]->Target)) place = i + 1;
  }
  join->Owner = Source;
  join->Target = parent;
  ReverseAllComparisons(join->Condition.Get());
  if (join->JoinKind == kJoinRight) join->JoinKind = kJoinLeft;
  Source->Joins.insert(Source->Joins.begin() + static_cast<std::ptrdiff_t>(place), std::move(join));
  const auto positionOf = [&](const TSourceTable* Wanted) {
    return std::find_if(Sources.begin(), Sources.end(),
                        [&](const auto& Each) { return Each.get() == Wanted; });
  };
  auto sourceAt = positionOf(Source);
  auto parentAt = positionOf(parent);
  if (sourceAt == Sources.end() || parentAt == Sources.end()) {
    RaiseError("Internal error: join optimization error");
  }
  if (parentJoinCount > 1) {
    const auto parentIndex = parentAt - Sources.begin();
    std::unique_ptr<TSourceTable> moved = std::move(*sourceAt);
    Sources.erase(sourceAt);
    Sources.insert(Sources.begin() + parentIndex, std::move(moved));
  } else {
    std::iter_swap(sourceAt, parentAt);
  }
}

void TDataQuery::RenumberSources() {
  for (size_t i = 0; i < Sources.size(); ++i) Sources[i]->JoinLevel = static_cast<int16_t>(i + 1);
}

void TDataQuery::SortSources() {
  std::stable_sort(Sources.begin(), Sources.end(),
                   [](const auto& A, const auto& B) { return A->JoinLevel < B->JoinLevel; });
}

// ---- Join comparisons out of the WHERE clause
// ----------------------------------------------------

void TDataQuery::AddToJoinResidual(TExpToken*& Slot) {
  CombineConditions(JoinResidual.Ref(), Detach(Slot));
  HasJoinResidual = true;
}

void TDataQuery::ExtractWhereJoins() {
  if (Where.Get() != nullptr) {
    joinTerms_.clear();
    ExtractJoin(Where.Ref());
    if (Where.Get() == nullptr) HasWhere = false;
    PlaceJoinTerms();
  }
  if (Sources.size() > 1) MoveForeignJoinComparisons();
}

bool TDataQuery::ExtractJoin(TExpToken*& Slot) {
  TExpToken* node = Slot;
  if (node == nullptr) return true;
  std::string name;
  if (IsNot(node)) {
    // A negated condition over several tables is tested on whole joined rows: taking a negated
    // comparison into a join would lose its negation.
    if (ReferencesSeveralTables(node, name)) {
      AddToJoinResidual(Slot);
      return true;
    }
    if (ExtractJoin(node->Left)) {
      Slot = nullptr;
      FreeExpression(node);
      return true;
    }
    return false;
  }
  if (IsAndOr(node)) {
    if (node->Code == kOpOr && ReferencesSeveralTables(node, name)) {
      AddToJoinResidual(Slot);
      return true;
    }
    ExtractJoin(node->Left);
    ExtractJoin(node->Right);
    return ReplaceEmptied(Slot);
  }
  if (IsComparison(node)) {
    const bool leftColumn = ContainsColumnReference(node->Left);
    const bool rightColumn = ContainsColumnReference(node->Right);
    if (leftColumn && rightColumn) {
      if (Sources.size() > 1) return ExtractComparison(Slot);
      return false;
    }
    if (!leftColumn && !rightColumn) return false;
    if (!leftColumn) ReverseComparison(node);
  }
  if (IsComparison(node) || node->Kind == kKindExtended || node->Kind == kKindFunction) {
    if (ReferencesSeveralTables(node, name)) {
      AddToJoinResidual(Slot);
      return true;
    }
  }
  return false;
}

bool TDataQuery::ExtractComparison(TExpToken*& Slot) {
  TExpToken* node = Slot;
  std::string leftName;
  std::string rightName;
  if (ReferencesSeveralTables(node->Left, leftName) ||
      ReferencesSeveralTables(node->Right, rightName)) {
    Verifier().RaiseTokenError(node,
                               "The join condition cannot contain multiple table correlation "
                               "names in either the left or right operand in WHERE clause");
  }
  // An unknown column stays for the verifier to report.
  TSourceTable* a = SourceOf(FirstColumnReference(node->Left));
  TSourceTable* b = SourceOf(FirstColumnReference(node->Right));
  if (a == nullptr || b == nullptr) return false;
  if (a == b) return false;
  const auto exchange = [&] {
    ReverseComparison(node);
    std::swap(a, b);
  };
  if (a->JoinLevel > b->JoinLevel) exchange();
  const auto joinOf = [](TSourceTable* Owner, TSourceTable* Target, uint8_t Kind) {
    for (const auto& join : Owner->Joins) {
      if (join->Target == Target && join->JoinKind == Kind) return join.get();
    }
    return static_cast<TJoin*>(nullptr);
  };
  if (joinOf(a, b, kJoinInner) != nullptr) {
    a->AddJoin(kJoinInner, Detach(Slot), b);
    return true;
  }
  if (joinOf(a, b, kJoinLeft) != nullptr || joinOf(b, a, kJoinLeft) != nullptr) {
    AddToJoinResidual(Slot);
    return true;
  }
  if (joinOf(b, a, kJoinInner) != nullptr) {
    exchange();
    a->AddJoin(kJoinInner, Detach(Slot), b);
    return true;
  }
  // Joined to each other only through other tables: placed once every comparison is known, so
  // that the tree does not depend on the order they were written in.
  joinTerms_.push_back({a, b, TExpressionHolder(Detach(Slot))});
  return true;
}

// ---- Placing the join comparisons
// ----------------------------------------------------------------

namespace {

// Drops the chained joins that reach Target, except the one from Keep.
void DropChainsInto(TDataQuery& Query, const TSourceTable* Target, const TSourceTable* Keep) {
  for (const auto& owner : Query.Sources) {
    if (owner.get() == Keep) continue;
    std::erase_if(owner->Joins, [&](const auto& Join) {
      return Join->Target == Target && Join->JoinKind == kJoinChained;
    });
  }
}

// Every source whose column the tree reads.
void CollectSources(const TExpToken* Node, std::vector<const TSourceTable*>& Found) {
  if (Node == nullptr) return;
  if (Node->Kind == kKindColumn) {
    if (const TSourceTable* source = SourceOf(Node)) Found.push_back(source);
  }
  CollectSources(Node->Left, Found);
  CollectSources(Node->Right, Found);
  for (const TExpToken* argument : Node->Arguments) CollectSources(argument, Found);
}

}  // namespace

TJoin* TDataQuery::ReachingJoin(const TSourceTable* Source) const {
  TJoin* chained = nullptr;
  for (const auto& owner : Sources) {
    for (const auto& join : owner->Joins) {
      if (join->Target != Source) continue;
      if (join->JoinKind != kJoinChained) return join.get();
      if (chained == nullptr) chained = join.get();
    }
  }
  return chained;
}

bool TDataQuery::IsAncestor(const TSourceTable* Ancestor, const TSourceTable* Source) const {
  // Bounded by the number of sources, so that a broken tree cannot hold the walk.
  for (size_t step = 0; step < Sources.size(); ++step) {
    const TJoin* join = ReachingJoin(Source);
    if (join == nullptr) return false;
    Source = join->Owner;
    if (Source == Ancestor) return true;
  }
  return false;
}

bool TDataQuery::BelowOuterJoin(const TSourceTable* Source) const {
  for (size_t step = 0; step < Sources.size(); ++step) {
    const TJoin* join = ReachingJoin(Source);
    if (join == nullptr) return false;
    if (join->JoinKind == kJoinLeft) return true;
    Source = join->Owner;
  }
  return false;
}

bool TDataQuery::ReadsOnlyItsTables(const TJoin& Join) const {
  std::vector<const TSourceTable*> read;
  CollectSources(Join.Condition.Get(), read);
  return std::all_of(read.begin(), read.end(), [&](const TSourceTable* Source) {
    return Source == Join.Owner || Source == Join.Target;
  });
}

void TDataQuery::PlaceJoinTerms() {
  if (joinTerms_.empty()) return;
  std::vector<TJoinTerm> terms = std::move(joinTerms_);
  joinTerms_.clear();
  // The parts the JOIN clauses made, each known by its root; the first source's part drives.
  const auto rootOf = [&](TSourceTable* Source) {
    for (size_t step = 0; step < Sources.size(); ++step) {
      const TJoin* join = ReachingJoin(Source);
      if (join == nullptr || join->JoinKind == kJoinChained) break;
      Source = join->Owner;
    }
    return Source;
  };
  std::vector<std::pair<TSourceTable*, TSourceTable*>> roots;  // source, root of its part
  for (const auto& source : Sources) roots.emplace_back(source.get(), rootOf(source.get()));
  const auto partRoot = [&](const TSourceTable* Source) {
    for (const auto& [source, root] : roots) {
      if (source == Source) return root;
    }
    return static_cast<TSourceTable*>(nullptr);
  };
  TSourceTable* const top = partRoot(FirstSource());
  std::vector<const TSourceTable*> placed = {top};  // the roots of the parts in the tree
  const auto inTree = [&](const TSourceTable* Source) {
    return std::find(placed.begin(), placed.end(), partRoot(Source)) != placed.end();
  };
  DropChainsInto(*this, top, nullptr);
  // A part joins the tree below Owner: its root keeps only the join from Owner.
  const auto attach = [&](TSourceTable* Owner, uint8_t Kind, TExpToken* Condition,
                          TSourceTable* Root) {
    DropChainsInto(*this, Root, Owner);
    Owner->AddJoin(Kind, Condition, Root);
    placed.push_back(Root);
  };
  const auto toResidual = [&](TExpToken* Condition) {
    CombineConditions(JoinResidual.Ref(), Condition);
    JoinResidual->Parent = nullptr;
    HasJoinResidual = true;
  };
  // Orients the comparison so that Inner's column stands on the right.
  const auto innerRight = [](TExpToken* Condition, const TSourceTable* Inner) {
    if (SourceOf(FirstColumnReference(Condition->Left)) == Inner) ReverseComparison(Condition);
    return Condition;
  };
  // Both tables in the tree: the comparison narrows the join that reaches the lower one, when the
  // other lies above it; otherwise it is tested on each joined row.
  const auto placeWithin = [&](TJoinTerm& Term) {
    TSourceTable* lower = IsAncestor(Term.A, Term.B)   ? Term.B
                          : IsAncestor(Term.B, Term.A) ? Term.A
                                                       : nullptr;
    TJoin* reaching = lower == nullptr ? nullptr : ReachingJoin(lower);
    if (reaching == nullptr || BelowOuterJoin(lower)) {
      return toResidual(Term.Condition.Release());
    }
    reaching->Owner->AddJoin(kJoinInner, innerRight(Term.Condition.Release(), lower), lower);
  };
  for (;;) {
    bool progress = false;
    for (TJoinTerm& term : terms) {
      if (term.Condition.Get() == nullptr) continue;
      const bool a = inTree(term.A);
      const bool b = inTree(term.B);
      if (a && b) {
        placeWithin(term);
      } else if (a != b) {
        // One table in the tree: the other one's part joins it through this comparison, when
        // the comparison reaches that part's root from a table outside any outer join.
        TSourceTable* owner = a ? term.A : term.B;
        TSourceTable* joined = a ? term.B : term.A;
        if (partRoot(joined) != joined || BelowOuterJoin(owner)) continue;
        attach(owner, kJoinInner, innerRight(term.Condition.Release(), joined), joined);
      } else {
        continue;
      }
      progress = true;
    }
    if (progress) continue;
    // No comparison could join another part: one more part joins as a cross product. A part a
    // waiting comparison reaches goes below its table in the tree, so that the comparison
    // narrows a join; otherwise the next part in list order goes where its chain came from.
    TSourceTable* owner = nullptr;
    TSourceTable* joined = nullptr;
    for (const TJoinTerm& term : terms) {
      if (term.Condition.Get() == nullptr || inTree(term.A) == inTree(term.B)) continue;
      owner = inTree(term.A) ? term.A : term.B;
      joined = partRoot(inTree(term.A) ? term.B : term.A);
      if (BelowOuterJoin(owner)) owner = top;
      break;
    }
    if (joined == nullptr) {
      for (const auto& [source, root] : roots) {
        if (inTree(source)) continue;
        joined = root;
        const TJoin* chain = ReachingJoin(root);
        owner = chain != nullptr && inTree(chain->Owner) ? chain->Owner : top;
        break;
      }
    }
    if (joined == nullptr) break;
    attach(owner, kJoinChained, nullptr, joined);
  }
  for (TJoinTerm& term : terms) {
    if (term.Condition.Get() != nullptr) toResidual(term.Condition.Release());
  }
  // Only the joins of the tree stay; the levels follow the depth, the root first.
  for (const auto& source : Sources) {
    const TJoin* reaching = ReachingJoin(source.get());
    if (reaching != nullptr && reaching->JoinKind != kJoinChained) {
      DropChainsInto(*this, source.get(), nullptr);
    }
  }
  for (const auto& source : Sources) {
    int16_t depth = 1;
    const TSourceTable* walked = source.get();
    for (size_t step = 0; step < Sources.size(); ++step) {
      const TJoin* join = ReachingJoin(walked);
      if (join == nullptr) break;
      walked = join->Owner;
      ++depth;
    }
    source->JoinLevel = depth;
  }
}

void TDataQuery::MoveForeignJoinComparisons() {
  std::vector<const TSourceTable*> read;
  const std::function<void(TJoin&, TExpToken*&)> walk = [&](TJoin& Join, TExpToken*& Slot) {
    TExpToken* node = Slot;
    if (node == nullptr) return;
    if (node->Kind == kKindBinary && node->Code == kOpAnd) {
      walk(Join, node->Left);
      walk(Join, node->Right);
      ReplaceEmptied(Slot);
      return;
    }
    read.clear();
    CollectSources(node, read);
    for (const TSourceTable* source : read) {
      if (source != Join.Target && !IsAncestor(source, Join.Target)) {
        AddToJoinResidual(Slot);
        return;
      }
    }
  };
  // An inner join reads its target and the tables above it only: a comparison with a table the
  // walk reaches elsewhere is tested on each joined row instead.
  for (const auto& source : Sources) {
    for (const auto& join : source->Joins) {
      if (join->JoinKind == kJoinInner && join->Condition.Get() != nullptr) {
        walk(*join, join->Condition.Ref());
      }
    }
  }
}

// ---- Pruning
// -------------------------------------------------------------------------------------

void TDataQuery::PruneJoins() {
  for (const auto& source : Sources) {
    auto& joins = source->Joins;
    for (size_t i = joins.size(); i-- > 0;) {
      TJoin& join = *joins[i];
      bool otherTargets = false;
      for (const auto& other : Sources) {
        for (const auto& each : other->Joins) {
          if (each.get() != &join && each->Target == join.Target &&
              each->JoinKind != kJoinChained) {
            otherTargets = true;
          }
        }
      }
      if (otherTargets) {
        if (join.JoinKind != kJoinChained) {
          const std::string message = "Table correlation name " +
                                      join.Target->CorrelationName.Str() +
                                      " is the target of multiple join conditions in the WHERE "
                                      "or JOIN clause";
          if (join.Condition.Get() == nullptr) Verifier().RaiseErrorAt(0, 0, message);
          Verifier().RaiseTokenError(join.Condition.Get(), message);
        }
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (join.JoinKind == kJoinChained && join.Target->JoinLevel == 1) {
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  InnerJoinsRejectMissingRows();
}

// The row an outer join finds missing has NULL columns, which the comparison of an inner join
// from that table never matches: of the outer join's rows, an inner join below its target keeps
// only those that found their row, as an inner join would. Walked as an outer join, the missing
// row would reach the inner join's target instead, and the outer row would come out with NULL
// columns for a table it was inner-joined with. So such an outer join is made inner, and the
// same then holds for an outer join above it. An inner join whose condition a missing row can
// meet (an OR, an IS NULL) leaves the outer join as it is.
void TDataQuery::InnerJoinsRejectMissingRows() {
  const auto drivesInnerJoin = [](const TSourceTable& Source) {
    return std::any_of(Source.Joins.begin(), Source.Joins.end(), [&](const auto& Join) {
      return Join->JoinKind == kJoinInner && RejectsMissingRowOf(Join->Condition.Get(), &Source);
    });
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& source : Sources) {
      for (const auto& join : source->Joins) {
        if (join->JoinKind != kJoinLeft || !drivesInnerJoin(*join->Target)) continue;
        join->JoinKind = kJoinInner;
        changed = true;
      }
    }
  }
}

// ---- Verification
// --------------------------------------------------------------------------------

void TDataQuery::VerifyCondition(TExpToken* Tree) {
  if (Tree == nullptr) return;
  TExpressionVerifier& verifier = Verifier();
  verifier.SetColumnResolver(this, &ResolveSourceColumn);
  verifier.SetQuery(this);
  // A condition is a boolean expression as it stands: the reading of a bare number as "= TRUE"
  // is the filters', and here it would let a total or a count pass for a condition.
  verifier.Verify(Tree, false, true);
  verifier.CheckType(Tree, TypeBit(kTypeBoolean), true, kAllSubTypes);
}

void TDataQuery::VerifyWhere() {
  if (HasWhere) VerifyCondition(Where.Get());
}

void TDataQuery::VerifyJoinResidual() {
  if (HasJoinResidual) VerifyCondition(JoinResidual.Get());
}

void TDataQuery::VerifyJoinConditions() {
  for (const auto& source : Sources) {
    for (const auto& join : source->Joins) VerifyCondition(join->Condition.Get());
  }
}

// ---- Splitting join conditions
// -------------------------------------------------------------------

void TDataQuery::MoveToRecordCondition(TJoin& Join, TExpToken*& Slot) {
  CombineConditions(Join.Target->RecordCondition.Ref(), Detach(Slot));
}

void TDataQuery::MoveToWhere(TExpToken*& Slot) {
  CombineConditions(Where.Ref(), Detach(Slot));
  HasWhere = true;
}

void TDataQuery::SplitJoinConditions() {
  for (const auto& source : Sources) {
    for (const auto& join : source->Joins) {
      if (join->Condition.Get() != nullptr) SplitJoinCondition(*join, join->Condition.Ref());
    }
  }
}

bool TDataQuery::SplitJoinCondition(TJoin& Join, TExpToken*& Slot) {
  TExpToken* node = Slot;
  if (node == nullptr) return true;
  const bool inner = Join.JoinKind == kJoinInner;
  std::string name;
  if (IsNot(node)) {
    // A negated condition over several tables is tested record by record on the target.
    if (ReferencesSeveralTables(node, name)) {
      MoveToRecordCondition(Join, Slot);
      return true;
    }
    if (inner) {
      MoveToWhere(Slot);
      return true;
    }
    return false;
  }
  if (IsAndOr(node)) {
    if (node->Code == kOpOr) {
      if (ReferencesSeveralTables(node, name)) {
        MoveToRecordCondition(Join, Slot);
        return true;
      }
      return false;
    }
    SplitJoinCondition(Join, node->Left);
    SplitJoinCondition(Join, node->Right);
    return ReplaceEmptied(Slot);
  }
  bool movable = node->Kind == kKindExtended || node->Kind == kKindFunction;
  if (IsComparison(node)) {
    const bool leftColumn = ContainsColumnReference(node->Left);
    const bool rightColumn = ContainsColumnReference(node->Right);
    if (leftColumn != rightColumn) {
      if (!leftColumn) ReverseComparison(node);
      movable = true;
    }
  }
  if (!movable) return false;
  if (ReferencesSeveralTables(node, name)) {
    MoveToRecordCondition(Join, Slot);
    return true;
  }
  if (inner) {
    MoveToWhere(Slot);
    return true;
  }
  return false;
}

// ---- The whole preparation
// -----------------------------------------------------------------------

void TDataQuery::PlanSources() {
  AllocSourceBuffers();
  ChainSources();
  AddJoinClauseJoins();
  ConvertRightJoins();
  ExtractWhereJoins();
  SortSources();
  RenumberSources();
  PruneJoins();
  VerifyWhere();
  VerifyJoinResidual();
  if (Sources.size() > 1) {
    VerifyJoinConditions();
    SplitJoinConditions();
  }
}

}  // namespace tablestore
