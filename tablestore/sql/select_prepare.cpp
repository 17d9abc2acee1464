// The preparation of a SELECT: the select list ("*" expanded, items typed, bound and named),
// the ORDER BY, GROUP BY and DISTINCT checks, the choice between a live result (the source's own
// cursor) and a canned one (a result table the statement creates), and the result table itself.
#include <algorithm>
#include <string>

#include "tablestore/cursor/client_paths.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_nodes.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// Sizes are cut to this before they are narrowed to int16_t, so a size of 40000 becomes 513
// instead of turning negative.
constexpr int16_t kMaxResultSize = 513;
constexpr size_t kMaxResultNameLength = 60;

// Keeps the end of a long text. The front goes first, so an overlong "Sum Of ..." name loses its
// prefix before it loses the end of the column name.
std::string LastChars(std::string_view Text, size_t Count) {
  return std::string(Text.size() > Count ? Text.substr(Text.size() - Count) : Text);
}

const char* KindPrefix(uint8_t Kind) {
  switch (Kind) {
    case kAggregateSum:
      return "Sum Of ";
    case kAggregateRunSum:
      return "Running Sum Of ";
    case kAggregateMin:
      return "Min Of ";
    case kAggregateMax:
      return "Max Of ";
    case kAggregateAvg:
      return "Average Of ";
    case kAggregateStdDev:
      return "StdDev Of ";
    case kAggregateCount:
      return "Count Of ";
    default:
      return "";
  }
}

}  // namespace

// ---- Names
// ---------------------------------------------------------------------------------------

std::string TDataQuery::MakeResultColumnName(const TResultField& Item, std::string_view Alias,
                                             std::string_view ColumnName) const {
  // The base name is the alias, else the column name with its aggregate prefix, else "Expression"
  // or, for an aggregate over a calculated value, a name such as "Sum Of Expr". It is then
  // numbered until it differs from the names of the other items.
  std::string base;
  if (!Alias.empty()) {
    base = LastChars(Alias, kMaxResultNameLength);
  } else if (!ColumnName.empty()) {
    base = LastChars(std::string(KindPrefix(Item.AggregateKind)) + std::string(ColumnName),
                     kMaxResultNameLength);
  } else {
    base = Item.AggregateKind == kAggregateNone
               ? "Expression"
               : std::string(KindPrefix(Item.AggregateKind)) + "Expr";
  }
  std::string name = base;
  int32_t counter = 0;
  for (bool clash = true; clash;) {
    clash = false;
    const auto clashes = [&](const std::string& Other) {
      return CompareShortText(Other, name) == 0;
    };
    // These two names count as taken, so a column called RecordID comes out as RecordID_1.
    bool found = clashes("RecordID") || clashes("RecordHash");
    for (const auto& other : ResultFields) {
      // Items further down the list are compared too, under the provisional names they hold. If
      // "*" brings in ID from two tables, the first one meets the second's ID and becomes ID_1;
      // the second then finds no clash and stays ID.
      if (other.get() != &Item && clashes(other->ResultName.Str())) found = true;
    }
    if (found) {
      clash = true;
      const std::string suffix = "_" + std::to_string(++counter);
      // The base is shortened to make room for the suffix: 60 characters with "_1" keep their last
      // 58, so the name stays within the limit. The number is always put on the base, not on the
      // previous try, giving _1, _2 and not _1_2.
      name = LastChars(base, kMaxResultNameLength - suffix.size()) + suffix;
    }
  }
  return name;
}

TResultField* TDataQuery::FindResultColumn(bool AggregatesAllowed, std::string_view CorrelationName,
                                           std::string_view Name) const {
  // Returns the first match in select list order, or null. For Price AS P from table T, the plain
  // names P and Price both match, but with a qualifier only the column name counts: T.Price
  // matches and T.P does not.
  const std::string name(Name);
  for (const auto& item : ResultFields) {
    if (!AggregatesAllowed && item->AggregateKind != kAggregateNone) continue;
    if (!CorrelationName.empty()) {
      if (CompareShortText(item->Qualifier.Str(), std::string(CorrelationName)) == 0 &&
          CompareShortText(item->ColumnName.Str(), name) == 0) {
        return item.get();
      }
      continue;
    }
    if (CompareShortText(item->ColumnName.Str(), name) == 0 ||
        CompareShortText(item->ResultName.Str(), name) == 0) {
      return item.get();
    }
  }
  return nullptr;
}

// ---- The select list
// -----------------------------------------------------------------------------

void TDataQuery::ExpandStar(size_t& Index) {
  // Replaces the item at Index by one item for each visible field of its sources and moves Index
  // behind them. If there are no visible fields, Index stays and already points at the item that
  // followed the star.
  TResultField& star = *ResultFields[Index];
  const TExpToken* node = star.Expression.Get();
  if (star.Alias.Get() != nullptr) {
    Verifier().RaiseTokenError(star.Alias.Get(),
                               "Invalid use of column correlation name " + star.Alias->ColumnName);
  }
  // T.* takes the one source T; a bare star takes all sources.
  std::vector<TSourceTable*> sources;
  if (!star.Qualifier.Empty()) {
    TSourceTable* source = FindSource(star.Qualifier.View());
    if (source == nullptr) Verifier().RaiseKindExpected(node, KindBit(kKindColumn));
    sources.push_back(source);
  } else {
    for (const auto& source : Sources) sources.push_back(source.get());
    // The columns follow the sources' Number, whatever order the Sources list is in.
    std::stable_sort(
        sources.begin(), sources.end(),
        [](const TSourceTable* A, const TSourceTable* B) { return A->Number < B->Number; });
  }
  // The erase below destroys the star's item, so neither star nor node may be used after it. The
  // position is copied first and given to each new reference, which makes later errors point at
  // the star.
  const int32_t line = node->SourceLine;
  const int32_t column = node->SourceColumn;
  ResultFields.erase(ResultFields.begin() + static_cast<std::ptrdiff_t>(Index));
  size_t position = Index;
  for (TSourceTable* source : sources) {
    TDataCursor& cursor = *source->Cursor;
    for (int32_t i = 1; i <= cursor.GetTableFieldCount(); ++i) {
      const FieldDescriptor& field = cursor.GetTableFieldDefAt(i);
      if (field.Hidden()) continue;
      auto item = std::make_unique<TResultField>(this);
      item->Source = source;
      item->Qualifier = source->CorrelationName.View();
      item->ColumnName = field.Name();
      // The loop counter is only the position in the field list; the field is bound by its own
      // FieldNumber.
      item->SourceFieldNo = field.FieldNumber();
      // A provisional name. MakeResultColumnName sees it on items it has not reached yet and
      // settles duplicates later.
      item->ResultName = field.Name();
      item->Text = field.Name();
      TExpToken* reference = AllocPoolToken();
      reference->Kind = kKindColumn;
      reference->ColumnName = field.Name();
      reference->Qualifier = source->CorrelationName.Str();
      reference->Text = field.Name();
      reference->SourceLine = line;
      reference->SourceColumn = column;
      item->Expression.Reset(reference);
      ResultFields.insert(ResultFields.begin() + static_cast<std::ptrdiff_t>(position),
                          std::move(item));
      ++position;
    }
  }
  Index = position;
}

// Verifies the expression, then records two types: the source type, taken from an aggregate's
// argument, and the result type of the whole item. For COUNT(Name) the source is the text column
// Name while the result has the type of the count.
void TDataQuery::TypeSelectItem(TResultField& Item) {
  TExpressionVerifier& verifier = Verifier();
  TExpToken* expression = Item.Expression.Get();
  // The resolver and the query are set again for each item, because Verify looks up column names
  // through them.
  verifier.SetColumnResolver(this, &ResolveSourceColumn);
  verifier.SetQuery(this);
  verifier.Verify(expression, false, true);
  const TExpToken* source = expression;
  if (Item.AggregateKind != kAggregateNone && expression->GetArgument(0) != nullptr) {
    source = expression->GetArgument(0);
  }
  // A bare NULL carries no type that a result column could take.
  if (expression->Kind == kKindConstant && expression->IsNull != 0 &&
      expression->DataType == kTypeUnknown) {
    verifier.RaiseTokenError(expression, "Invalid column expression");
  }
  const auto capped = [](int32_t Size) {
    return static_cast<int16_t>(std::min<int32_t>(Size, kMaxResultSize));
  };
  Item.SourceType = source->DataType;
  Item.SourceSubType = source->SubType;
  Item.SourceSize = capped(source->DataSize());
  Item.SourceScale = source->Scale;
  Item.ResultType = expression->DataType;
  Item.ResultSubType = expression->SubType;
  Item.ResultSize = capped(expression->DataSize());
  Item.ResultScale = expression->Scale;
  if (Item.ResultType == kTypeUnknown) {
    // An untyped value (a parameter) is kept as text.
    Item.ResultType = kTypeString;
    Item.ResultSize = kMaxResultSize;
  }
  if (Item.SourceType == kTypeBlob) {
    HasBlobColumns = true;
    // A value calculated from a BLOB rules out a live result in CanBeLive; a plain BLOB column
    // does not.
    if (Item.Calculated) HasBlobExpression = true;
  }
  if (Item.ResultType == kTypeBlob) HasBlobColumns = true;
  // A text result with no size, or a size of 1, gets the full width.
  if (Item.ResultType == kTypeString && Item.ResultSize <= 1) Item.ResultSize = kMaxResultSize;
  if (Item.ResultType == kTypeBytes || Item.ResultType == kTypeVarBytes) {
    // Byte strings are refused rather than cut: one of 600 bytes raises the error here, and one of
    // unknown size is given the maximum of 512.
    if (expression->DataSize() > 512) {
      verifier.RaiseTokenError(expression,
                               "Maximum field size (512) exceeded for column "
                               "expression " +
                                   Item.Text.Str());
    }
    if (Item.ResultSize == 0) Item.ResultSize = 512;
  }
}

// Works in two passes. Stars are expanded first, because the column numbers, the limit and the
// names all depend on the final list. The second pass types, binds and names each item, which the
// ORDER BY, GROUP BY and index checks then build on.
void TDataQuery::PrepareSelectList() {
  for (size_t i = 0; i < ResultFields.size();) {
    TResultField& item = *ResultFields[i];
    // COUNT(*) has the column name "*" as well, but its aggregate kind keeps it from being
    // expanded.
    if (item.ColumnName.View() == "*" && item.AggregateKind == kAggregateNone) {
      ExpandStar(i);
    } else {
      ++i;
    }
  }
  // The parser counted each star as one item, so the limit is tested again on the expanded list.
  if (ResultFields.size() > kMaxSelectColumns) {
    Verifier().RaiseTokenError(ResultFields[kMaxSelectColumns]->Expression.Get(),
                               "Maximum number of columns (1024) exceeded");
  }
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    TResultField& item = *ResultFields[i];
    // Numbers start at 1, as positions in ORDER BY and GROUP BY do.
    item.ResultFieldNo = static_cast<int16_t>(i + 1);
    TypeSelectItem(item);
    TExpToken* expression = item.Expression.Get();
    const TExpToken* column = expression->Kind == kKindColumn ? expression : nullptr;
    // For an aggregate over a bare column, the column to bind is the argument. A calculated item
    // has no single column, so it gets no Source here.
    if (item.AggregateKind != kAggregateNone && !item.Calculated) {
      column = expression->GetArgument(0);
    }
    if (item.AggregateKind == kAggregateCount && column != nullptr && column->ColumnName == "*") {
      // COUNT(*) counts rows and names no field, so it skips the column lookup and is bound to
      // field 1 of its source.
      item.CountAll = true;
      item.Source = FindSource(column->Qualifier);
      if (item.Source == nullptr) Verifier().RaiseKindExpected(column, KindBit(kKindColumn));
      item.SourceFieldNo = 1;
      item.ColumnName = "*";
    } else if (column != nullptr) {
      TSourceTable* source = nullptr;
      int16_t fieldNo = 0;
      if (!FindColumnSource(column->Qualifier, column->ColumnName, source, fieldNo)) {
        Verifier().RaiseKindExpected(column, KindBit(kKindColumn));
      }
      item.Source = source;
      item.SourceFieldNo = fieldNo;
      // The qualifier is filled in even if the item was written without one. That lets ORDER BY
      // T.Price find an item selected as plain Price.
      item.Qualifier = source->CorrelationName.View();
    }
    const std::string alias = item.Alias.Get() != nullptr ? item.Alias->ColumnName : "";
    const std::string columnName = item.Calculated ? "" : item.ColumnName.Str();
    // Must run in list order, since each name is made distinct from those settled before it.
    item.ResultName = MakeResultColumnName(item, alias, columnName);
  }
  // Aggregates need GROUP BY beside columns.
  if (!HasGroupBy) {
    const TResultField* firstAggregate = nullptr;
    bool columns = false;
    for (const auto& item : ResultFields) {
      if (item->AggregateKind != kAggregateNone) {
        if (firstAggregate == nullptr) firstAggregate = item.get();
      } else if (ContainsColumnReference(item->Expression.Get())) {
        columns = true;
      }
    }
    if (firstAggregate != nullptr && columns) {
      Verifier().RaiseTokenError(
          firstAggregate->Expression.Get(),
          "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    }
  }
  // Counted after the expansion, so SELECT * is accepted in an IN sub-query when it yields a
  // single column.
  if (PartKind == kPartSubQuery && ResultFields.size() > 1) {
    Verifier().RaiseTokenError(ResultFields[1]->Expression.Get(),
                               "The number of columns in an IN sub-query cannot be more than 1");
  }
  CheckSetPartColumns();
}

// Compares this query's columns with those of each part by position. The parts' select lists must
// already be expanded and typed, or counts and types would not be comparable.
void TDataQuery::CheckSetPartColumns() {
  for (const auto& part : SetParts) {
    const auto& theirs = part->ResultFields;
    if (theirs.size() != ResultFields.size()) {
      // Picks the column the error points at. With 2 columns here and 3 in the part, at is 1 and
      // the part's third column is named, the first surplus one. With 3 here and 2 in the part, it
      // is the part's last column.
      const size_t at = std::min(ResultFields.size(), theirs.size()) - 1;
      Verifier().RaiseTokenError(
          theirs[std::min(at + (theirs.size() > ResultFields.size() ? 1 : 0), theirs.size() - 1)]
              ->Expression.Get(),
          "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation "
          "must match");
    }
    const bool distinctOperation = part->SetOperation == kSetUnion ||
                                   part->SetOperation == kSetIntersect ||
                                   part->SetOperation == kSetExcept;
    for (size_t i = 0; i < ResultFields.size(); ++i) {
      const TResultField& mine = *ResultFields[i];
      const TResultField& other = *theirs[i];
      // Without ALL the rows have to be compared, which BLOBs do not allow. Testing this query's
      // column is enough, since the next check demands the same type from the part.
      if (distinctOperation && mine.ResultType == kTypeBlob) {
        Verifier().RaiseTokenError(mine.Expression.Get(),
                                   "You cannot perform a UNION, INTERSECT, or EXCEPT operation "
                                   "without the ALL clause on queries containing BLOB columns");
      }
      // Only the main type has to agree; differing sizes or subtypes do not raise an error.
      if (mine.ResultType != other.ResultType) {
        Verifier().RaiseTypeExpected(other.Expression.Get(), TypeBit(mine.ResultType),
                                     SubTypeBit(mine.ResultSubType));
      }
    }
  }
}

// ---- ORDER BY, GROUP BY, DISTINCT
// ----------------------------------------------------------------

void TDataQuery::CheckPositions(bool Grouping) {
  // Serves both clauses and leaves a valid Position, from 1 to the number of result columns, in
  // each item. MatchOrderByIndex indexes ResultFields with it unchecked, so CheckOrderBy has to
  // run first.
  const std::string clause = Grouping ? "GROUP BY" : "ORDER BY";
  const size_t count = Grouping ? GroupBy.size() : OrderBy.size();
  for (size_t i = 0; i < count; ++i) {
    TExpToken* node = Grouping ? GroupBy[i]->Expression.Get() : OrderBy[i]->Item.Get();
    int16_t& position = Grouping ? GroupBy[i]->Position : OrderBy[i]->Position;
    if (i == kMaxSelectColumns) {
      Verifier().RaiseTokenError(node, "Maximum number of " + clause + " columns (1024) exceeded");
    }
    const TResultField* item = nullptr;
    if (position > 0) {
      // The upper bound can only be tested here, after the expansion: ORDER BY 5 on SELECT *
      // depends on how many columns the tables have.
      if (static_cast<size_t>(position) > ResultFields.size()) {
        Verifier().RaiseExpected(node, "column number");
      }
      item = ResultFields[static_cast<size_t>(position - 1)].get();
      // A group is made of plain values, never of an aggregate.
      if (Grouping && item->AggregateKind != kAggregateNone) {
        Verifier().RaiseExpected(node, "column number");
      }
      if (item->ResultType == kTypeBlob) {
        Verifier().RaiseTokenError(node, "Invalid " + clause + " BLOB column number");
      }
      continue;
    }
    // An item without a position is a column name, as the parser turned constants into positions.
    // Aggregates are left out of the search, so an ORDER BY reaches one only through its number.
    item = FindResultColumn(false, node->Qualifier, node->ColumnName);
    if (item == nullptr) Verifier().RaiseExpected(node, "column name");
    position = item->ResultFieldNo;
    if (item->ResultType == kTypeBlob) {
      Verifier().RaiseTokenError(node, "Invalid " + clause + " BLOB column name");
    }
  }
}

void TDataQuery::CheckOrderBy() {
  CheckPositions(false);
}

void TDataQuery::CheckGroupBy() {
  CheckPositions(true);
}

// DISTINCT compares whole rows, and a BLOB cannot take part in that.
void TDataQuery::CheckDistinct() {
  if (ResultFields.size() > kMaxSelectColumns) {
    Verifier().RaiseTokenError(ResultFields[kMaxSelectColumns]->Expression.Get(),
                               "Maximum number of DISTINCT columns (1024) exceeded");
  }
  for (const auto& item : ResultFields) {
    if (item->ResultType == kTypeBlob) {
      Verifier().RaiseTokenError(item->Expression.Get(), "Invalid DISTINCT BLOB column");
    }
  }
}

// Looks for an index of the first source that delivers the rows in the requested order. Both flags
// are reset at the start, so it can be run again, as PrepareCannedResult does for a query with
// TOP.
void TDataQuery::MatchOrderByIndex() {
  OrderByIndexed = false;
  OrderByHasExpression = false;
  if (!HasOrderBy || Sources.empty()) return;
  TSourceTable* first = FirstSource();
  IndexDescriptor wanted;
  bool anyDescending = false;
  bool plainColumns = true;
  for (size_t i = 0; i < OrderBy.size(); ++i) {
    const TResultField& item = *ResultFields[static_cast<size_t>(OrderBy[i]->Position - 1)];
    if (item.Calculated) {
      OrderByHasExpression = true;
      return;
    }
    // Only the first source's own columns can come in its index order.
    if (item.AggregateKind != kAggregateNone || item.Source != first || item.SourceFieldNo <= 0) {
      // The loop goes on after such a column, because a later calculated item still has to set
      // OrderByHasExpression. The gap left in wanted does no harm: it is not used once
      // plainColumns is false.
      plainColumns = false;
      continue;
    }
    wanted.SetFieldNumber(static_cast<int32_t>(i), item.SourceFieldNo);
    wanted.SetFieldDescending(static_cast<int32_t>(i), OrderBy[i]->Descending);
    anyDescending = anyDescending || OrderBy[i]->Descending;
  }
  // The order of one source says nothing about the combined rows of a set operation.
  if (!plainColumns || !SetParts.empty()) return;
  wanted.SetFieldCount(static_cast<uint8_t>(OrderBy.size()));
  wanted.SetDescending(anyDescending);
  wanted.SetCaseInsensitive(OrderByNoCase);
  TDataCursor& cursor = *first->Cursor;
  // Slots run from 0 up to and including GetIndexCount, and the first match is taken.
  for (int32_t slot = 0; slot <= cursor.GetIndexCount(); ++slot) {
    if (cursor.IndexMatches(wanted, cursor.GetIndexDef(slot), true, true)) {
      OrderByIndexed = true;
      OrderByIndexNo = static_cast<uint8_t>(slot);
      return;
    }
  }
}

// ---- Aggregation kinds
// ---------------------------------------------------------------------------

bool TDataQuery::IsWholeTableAggregate() const {
  // True if at least one item is an aggregate and no other item reads a column, so the whole table
  // forms one group. MAX(A) beside the constant 5 qualifies; a list of constants alone does not.
  bool aggregate = false;
  for (const auto& item : ResultFields) {
    if (item->AggregateKind != kAggregateNone) {
      aggregate = true;
    } else if (ContainsColumnReference(item->Expression.Get())) {
      return false;
    }
  }
  return aggregate;
}

bool TDataQuery::CanUseAggregateIndex() {
  if (Sources.size() != 1 || ResultFields.size() != 1) return false;
  const TResultField& item = *ResultFields.front();
  // COUNT(*) needs no particular index, so AggregateIndexNo is left untouched.
  if (item.CountAll) return true;
  if ((item.AggregateKind != kAggregateMin && item.AggregateKind != kAggregateMax) ||
      item.Calculated || item.SourceFieldNo <= 0) {
    return false;
  }
  const int16_t fields[] = {item.SourceFieldNo};
  const bool text = item.SourceType == kTypeString;
  uint8_t slot = 0;
  TDataCursor& cursor = *FirstSource()->Cursor;
  for (int32_t each = 0; each <= cursor.GetIndexCount(); ++each) {
    const IndexDescriptor& index = cursor.GetIndexDef(each);
    // The column has to lead the index, for only then do the lowest and highest values stand at
    // its ends.
    if (index.FieldCount() == 0 || index.FieldNumber(0) != fields[0]) continue;
    // A case-insensitive index ranks 'a' and 'A' as equal, so the entry at its end need not be the
    // exact minimum or maximum.
    if (text && index.CaseInsensitive()) continue;
    slot = static_cast<uint8_t>(each);
    AggregateIndexNo = slot;
    return true;
  }
  return false;
}

// ---- IN sub-queries
// ------------------------------------------------------------------------------

namespace {

// The types whose values a group keeps exactly: two of them share a "GroupBy" key only when they
// are the same value. A text's key follows the locale's order, and a long byte string's key may
// hold only its start.
bool GroupKeepsEveryValue(uint8_t Type) {
  switch (Type) {
    case kTypeDate:
    case kTypeTime:
    case kTypeTimestamp:
    case kTypeBoolean:
    case kTypeFloat:
    case kTypeBcd:
      return true;
    default:
      return IsIntType(Type);
  }
}

}  // namespace

// Drops a DISTINCT or GROUP BY that cannot change which values an IN sub-query yields. Either one
// would rule out a live result, so this must run before CanBeLive.
void TDataQuery::KeepOnlyInValues() {
  // Only the set of the column's values is asked for. A TOP, a set operation or a row limit
  // would count the rows that DISTINCT or the groups leave, and HAVING drops whole groups.
  if (ResultFields.size() != 1 || Top >= 0 || !SetParts.empty() || MaxRowCount >= 0) return;
  const TResultField& item = *ResultFields.front();
  if (item.AggregateKind != kAggregateNone) return;
  if (Distinct && (!LocaleGiven || !IsTextType(item.ResultType))) {
    // The rows DISTINCT drops are byte for byte those it keeps. Read from the source itself,
    // texts would compare under the source's locale rather than the one a LOCALE clause gives.
    CheckDistinct();
    // The BLOB check comes before the flag is cleared, because PrepareCannedResult skips it once
    // Distinct is false.
    Distinct = false;
  } else if (HasGroupBy && !WholeTableAggregate && !HavingPresent &&
             GroupKeepsEveryValue(item.ResultType)) {
    // A GROUP BY can only name the one item: each group holds the one value all its rows hold.
    CheckGroupBy();
    // Here too the clause is checked first; with the flag cleared, a wrong name or position in it
    // would go unnoticed.
    HasGroupBy = false;
  }
}

// ---- Live or canned
// ------------------------------------------------------------------------------

bool TDataQuery::CanBeLive() const {
  // A live result is the source's own cursor, so whatever has to combine, drop, group or reorder
  // rows rules it out. A whole-table aggregate needs no test of its own, since PrepareSelect sets
  // HasGroupBy for it.
  if (!RequestLive || !TableName.Empty()) return false;
  if (Distinct || Sources.size() != 1 || HasGroupBy || HavingPresent) return false;
  // An ORDER BY is possible only through an index, so MatchOrderByIndex must have run before.
  if (HasOrderBy && (!OrderByIndexed || OrderByHasExpression)) return false;
  if (HasBlobExpression || Top >= 0 || !SetParts.empty()) return false;
  // The SELECT of an INSERT and an IN sub-query read their source's records themselves.
  if ((PartKind == kPartInsertSource || PartKind == kPartSubQuery) && HasCalculatedColumns)
    return false;
  return true;
}

void TDataQuery::PrepareLiveResult() {
  ResultIsLive = true;
  ResultIsSourceCursor = true;
  AllocSourceBuffers();
  if (Where.Get() != nullptr) {
    // Done before VerifyWhere, in the same order as for a canned result.
    ExtractWhereJoins();
    VerifyWhere();
  }
  SetLiveFieldDefinitions();
  AllocSourceBuffers();
  TSourceTable& source = *FirstSource();
  // The result cursor and the source's cursor are now one object. ResultIsSourceCursor records
  // this, so code that closes or frees them must not treat them as two.
  SetResultCursor(source.Cursor);
  const bool part = IsSetPart() || PartKind != kPartStatement;
  if (part) {
    // A part's rows are read by the statement itself, so no index is made active.
    source.Cursor->SetIndexNumber(kNoActiveIndex);
  } else {
    // Handed to the caller, the source's cursor becomes a result of the statement: with its
    // SQL-source flag it counts as a user's open of the table, as any cursor on it would.
    source.Cursor->SetLiveResult(true);
    // OrderByIndexNo can be relied on here: CanBeLive lets an ORDER BY through only when a
    // matching index was found. Without one, slot 0 is used.
    source.Cursor->SetIndexNumber(HasOrderBy ? OrderByIndexNo : 0);
  }
}

// ---- The result table
// ----------------------------------------------------------------------------

std::string TDataQuery::FreeTempResultName() const {
  // Needs TargetDatabase to be set, as the free name is sought there. Path and extension are
  // stripped, leaving the bare table name.
  return ExtractFileBaseName(TargetDatabase->MakeTempTableName(), TableDataExtension());
}

// Chooses the database for the result table: the private directory for an unnamed result, the
// place given in a path, or the statement's own database for a bare name. The cursor is only
// created and named here; CreateResultTable makes the table.
void TDataQuery::OpenTarget() {
  TDataSession& session = Statement->GetSession();
  std::string name = NormalizePathDelimiters(TableName.Str());
  std::string tableName;
  if (name.empty()) {
    TargetDatabase = session.OpenDataDirectory("", session.GetPrivateDir());
    tableName = FreeTempResultName();
  } else if (HasPathInfo(name)) {
    tableName = ExtractFileBaseName(name, TableDataExtension());
    RequireBareTableName(tableName, TableName.Str());
    const size_t cut = name.find_last_of("\\:");
    const std::string path = name.substr(0, cut + 1);
    // For a client session the path names a database on the server, so it is not tried as a local
    // directory or as the memory database.
    if (session.IsServerClientSession()) {
      TargetDatabase = OpenClientDatabase(session, TrimBackslashes(path));
      CheckTargetRights(*TargetDatabase);
    } else if (IsMemoryDatabase(path)) {
      TargetDatabase = session.OpenDataDirectory("Memory", "");
    } else {
      TargetDatabase = session.OpenDataDirectory("", StripTrailingBackslashes(path));
    }
  } else {
    tableName = ExtractFileBaseName(name, TableDataExtension());
    RequireBareTableName(tableName, TableName.Str());
    TDataDirectory& own = Statement->Database();
    TargetDatabase = session.OpenDataDirectory(own.GetDatabaseName(), own.GetDirectory());
    CheckTargetRights(*TargetDatabase);
  }
  // Only a name given by the user is checked; a generated one is skipped.
  if (!name.empty()) RequireTableNameIn(*TargetDatabase, tableName, TableName.Str());
  // Creating the result table would replace a table the statement reads.
  for (const auto& source : Sources) {
    if (source->Database == TargetDatabase &&
        CompareShortText(source->TableName.Str(), tableName) == 0) {
      Verifier().RaiseErrorAt(
          source->Line, source->Column,
          "Table " + tableName + " cannot be both the source and the target of SELECT INTO");
    }
  }
  auto* cursor = new TDataCursor(*TargetDatabase);
  cursor->SetTableName(tableName);
  SetResultCursor(cursor);
}

// Prepares the sources and joins, checks the clauses and then creates the table. The order of the
// steps matters: JOIN clauses and right joins are settled before joins are drawn from WHERE, and
// the sources are sorted before they are renumbered.
void TDataQuery::PrepareCannedResult() {
  ResultIsLive = false;
  ResultIsSourceCursor = false;
  AllocSourceBuffers();
  ChainSources();
  AddJoinClauseJoins();
  ConvertRightJoins();
  // Without TOP the index found earlier is given up. With TOP the match is worked out again, now
  // that the join steps above are done.
  if (Top < 0) {
    OrderByIndexed = false;
  } else {
    MatchOrderByIndex();
  }
  ExtractWhereJoins();
  if (HavingPresent) VerifyHaving();
  SortSources();
  RenumberSources();
  PruneJoins();
  // A whole-table aggregate has HasGroupBy set but no GROUP BY items to check.
  if (HasGroupBy && !WholeTableAggregate) {
    CheckGroupBy();
  } else if (Distinct) {
    CheckDistinct();
  }
  // Runs after ExtractWhereJoins, so it sees the condition as the extraction left it.
  VerifyWhere();
  VerifyJoinResidual();
  if (Sources.size() > 1) {
    VerifyJoinConditions();
    SplitJoinConditions();
  }
  // Opening the target and creating the table come last, so a statement refused by one of the
  // checks above leaves no result table behind.
  OpenTarget();
  CreateResultTable();
}

// Opens the sources, prepares the select list, checks the clauses and then takes the live or the
// canned path. The later steps use the bound and numbered items, so PrepareSelectList has to come
// before them.
void TDataQuery::PrepareSelect() {
  if (HasGroupBy) Distinct = false;
  OpenSources();
  PrepareSelectList();
  if (!HasGroupBy) {
    // Tested before HasGroupBy is set below for a whole-table aggregate. Otherwise SELECT MAX(A)
    // FROM T HAVING ... would pass as if it had a GROUP BY.
    if (HavingPresent) {
      Verifier().RaiseTokenError(Having.Get(),
                                 "A GROUP BY clause must exist in order to use the HAVING clause");
    }
    WholeTableAggregate = IsWholeTableAggregate();
    if (WholeTableAggregate) {
      // The whole table is handled as one group. WholeTableAggregate tells this case from a
      // written GROUP BY, and with a single group there are no duplicate rows for DISTINCT to
      // drop.
      HasGroupBy = true;
      Distinct = false;
      AggregateIndexUsed = CanUseAggregateIndex();
    }
  }
  // Resolves the names to positions, which MatchOrderByIndex needs.
  if (HasOrderBy) CheckOrderBy();
  if (PartKind == kPartSubQuery) KeepOnlyInValues();
  MatchOrderByIndex();
  if (CanBeLive()) {
    PrepareLiveResult();
  } else {
    PrepareCannedResult();
  }
  OpenFunctionTables();
}

}  // namespace tablestore
