// The SELECT statement: its clauses in the order they are read (select list, INTO, FROM with
// joins, WHERE, GROUP BY, HAVING, ORDER BY, options, set operations), and the nodes they build.
// The same reader serves the main SELECT, the set parts, the SELECT of an INSERT and IN
// sub-queries.
#include <algorithm>

#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"

namespace tablestore {

namespace {

// What each clause lets the expression parser read.
constexpr uint8_t kSelectItemFlags =
    kParseAggregates | kParseStar | kParsePredicates | kParseQualifiedNames;
constexpr uint8_t kHavingFlags = kParseAggregates | kParseQualifiedNames;

// Words that a FROM table never takes as its plain correlation name. FULL is among them so that
// a FULL join is refused at FULL rather than read as a correlation name.
constexpr const char* kSelectStopWords[] = {
    "LEFT",   "RIGHT",          "INNER",  "JOIN",      "FULL",  "WHERE",
    "ORDER",  "GROUP",          "HAVING", "TOP",       "RANGE", "ENCRYPTED",
    "LOCALE", "NOJOINOPTIMIZE", "UNION",  "INTERSECT", "EXCEPT"};
// The SELECT that feeds an INSERT leaves COMMIT to the INSERT's commit clause.
constexpr const char* kInsertSourceStopWords[] = {
    "LEFT",   "RIGHT",          "INNER",  "JOIN",      "FULL",   "WHERE",
    "ORDER",  "GROUP",          "HAVING", "TOP",       "RANGE",  "ENCRYPTED",
    "LOCALE", "NOJOINOPTIMIZE", "UNION",  "INTERSECT", "EXCEPT", "COMMIT"};

// Anything that is not one of the listed codes comes back as StdDev, so callers must first make
// sure that the code is an aggregate's. ParseSelectItem does so through IsAggregateCall.
uint8_t AggregateKindOf(uint8_t Code) {
  switch (Code) {
    case kFnSum:
      return kAggregateSum;
    case kFnRunSum:
      return kAggregateRunSum;
    case kFnCount:
      return kAggregateCount;
    case kFnMin:
      return kAggregateMin;
    case kFnMax:
      return kAggregateMax;
    case kFnAvg:
      return kAggregateAvg;
    default:
      return kAggregateStdDev;
  }
}

bool IsAggregateCall(const TExpToken* Node) {
  return Node->Kind == kKindFunction && IsAggregateCode(Node->Code);
}

}  // namespace

// Reads the clauses in one fixed order. Whether a clause is read depends on the query's role: a
// set part stops short of ORDER BY and of further set operations, and only the top query insists
// that the statement ends here. A nested query leaves the token after it to whoever called.
void TDataQuery::ParseSelect() {
  TExpressionParser& parser = Parser();
  SkipKeyword("ALL");
  if (SkipKeyword("DISTINCT")) Distinct = true;
  do {
    ParseSelectItem();
    // Tested after each item, so the list is at most one over the limit here and the error points
    // at the first column too many.
    if (ResultFields.size() > kMaxSelectColumns) {
      Verifier().RaiseTokenError(ResultFields[kMaxSelectColumns]->Expression.Get(),
                                 "Maximum number of columns (1024) exceeded");
    }
  } while (parser.SkipIf(','));
  // COUNT(*) reads the column "*" too, but its result is one count, not the table's columns.
  SelectAll = ResultFields.size() == 1 && ResultFields.front()->ColumnName.View() == "*" &&
              ResultFields.front()->AggregateKind == kAggregateNone;
  ParseInto();
  ParseFrom();
  ParseWhere();
  ParseGroupBy();
  ParseHaving();
  // A set part leaves ORDER unread. The main query picks it up after its last part, so the
  // ordering applies to the combined rows.
  if (!IsSetPart()) ParseOrderBy();
  ParseSelectOptions();
  if (Parenthesized) parser.ExpectAndNext(')');
  // The closing parenthesis has to be consumed before this. Once this query has read its own ORDER
  // BY, no set operation is looked for, so a UNION after it is left for ExpectStatementEnd to
  // refuse.
  if (!IsSetPart() && !HasOrderBy) ParseSetOperations();
  // With set parts present no ORDER BY has been read yet, so this is the first and only one. The
  // options after it belong to the whole query too.
  if (!SetParts.empty()) {
    ParseOrderBy();
    ParseSelectOptions();
  }
  if (IsTopQuery()) ExpectStatementEnd();
}

// Reads one item with its alias and sorts it into a plain column, a calculated value or an
// aggregate. Price and SUM(Price) both end with Calculated false and ColumnName Price, told apart
// by AggregateKind, while Price * 2 and SUM(Price * 2) are Calculated. PrepareSelectList relies on
// this split to bind and name the items.
void TDataQuery::ParseSelectItem() {
  TExpressionParser& parser = Parser();
  TExpressionVerifier& verifier = Verifier();
  auto added = NewNode<TResultField>();
  TResultField& field = *added;
  ResultFields.push_back(std::move(added));
  parser.MarkStart();
  field.Expression.Reset(parser.ParseExpression(kSelectItemFlags));
  // Taken before the alias is read, otherwise the text would run on over AS and the alias.
  const std::string text = parser.TextSinceMark();
  if (SkipKeyword("AS")) {
    field.Alias.Reset(parser.ParsePrimary(kParseQualifiedNames));
  } else if (parser.IsNameToken() && !parser.IsKeyword("INTO") && !parser.IsKeyword("FROM")) {
    // An alias may follow without AS. INTO and FROM pass as name tokens, so they are ruled out
    // above, or SELECT A FROM T would name the column FROM.
    field.Alias.Reset(parser.ParsePrimary(kParseQualifiedNames));
  }
  field.Text = text;

  const TExpToken* expression = field.Expression.Get();
  if (expression->Kind == kKindColumn) {
    field.Calculated = false;
    field.Qualifier = expression->Qualifier;
    field.SetColumnName(expression->ColumnName);
  } else if (!IsAggregateCall(expression)) {
    // Only a whole item may be an aggregate: SUM(A) + 1 is refused, with the error placed at SUM.
    if (const TExpToken* aggregate = FirstAggregate(field.Expression.Get())) {
      verifier.RaiseTokenError(aggregate, "Aggregate functions cannot be used within expressions");
    }
    field.Calculated = true;
    HasCalculatedColumns = true;
  } else {
    field.AggregateKind = AggregateKindOf(expression->Code);
    if (field.AggregateKind == kAggregateRunSum) HasRunningSum = true;
    if (field.AggregateKind == kAggregateAvg || field.AggregateKind == kAggregateStdDev) {
      HasAvgOrStdDev = true;
    }
    if (TExpToken* argument = expression->GetArgument(0)) {
      if (const TExpToken* nested = FirstAggregate(argument)) {
        verifier.RaiseTokenError(nested, "Aggregate functions cannot be nested");
      }
      // An aggregate over a bare column takes over that column's name and qualifier, so it can be
      // bound to a source field like a plain column.
      if (argument->Kind == kKindColumn) {
        field.Calculated = false;
        field.Qualifier = argument->Qualifier;
        field.ColumnName = argument->ColumnName;
        // Left empty so that the column's own name does not stand for the aggregate. Without an
        // alias, MakeResultColumnName later builds a name such as "Sum Of Price".
        field.ResultName = std::string_view();
      } else {
        field.Calculated = true;
        HasCalculatedColumns = true;
      }
    }
  }
  if (field.Alias.Get() != nullptr) {
    // The alias was read as an expression node, so a literal could stand here. It must be a column
    // node before its ColumnName is used.
    verifier.CheckIsColumn(field.Alias.Get());
    field.ResultName = field.Alias->ColumnName;
    field.NameFromColumn = false;
  }
}

void TDataQuery::ParseInto() {
  TExpressionParser& parser = Parser();
  if (!parser.IsKeyword("INTO")) return;
  // Only the outermost SELECT can name a target table.
  if (OuterQuery != nullptr) parser.RaiseInvalidExpression(false);
  parser.NextToken();
  // INTO asks for a table of its own, which a live cursor on the source cannot give.
  RequestLive = false;
  TableName = ReadTableName();
}

void TDataQuery::ParseFrom() {
  RequireKeyword("FROM");
  const std::span<const char* const> stopWords =
      PartKind == kPartInsertSource ? std::span<const char* const>(kInsertSourceStopWords)
                                    : std::span<const char* const>(kSelectStopWords);
  for (;;) {
    ParseSourceItem(stopWords, false, true);
    if (!Parser().SkipIf(',')) break;
    // A comma between tables counts as a join, just as the JOIN keyword does.
    HasJoins = true;
  }
}

void TDataQuery::ParseGroupBy() {
  if (!SkipKeyword("GROUP")) return;
  RequireKeyword("BY");
  HasGroupBy = true;
  do {
    ParseGroupByItem();
    if (GroupBy.size() > kMaxSelectColumns) {
      Verifier().RaiseTokenError(GroupBy[kMaxSelectColumns]->Expression.Get(),
                                 "Maximum number of GROUP BY columns (1024) exceeded");
    }
  } while (Parser().SkipIf(','));
}

// An item is a select list position or a column name with an optional qualifier; expressions are
// not read. For a name, Position is filled in later by CheckPositions, once "*" has been expanded.
void TDataQuery::ParseGroupByItem() {
  TExpressionParser& parser = Parser();
  auto added = NewNode<TGroupByField>();
  TGroupByField& item = *added;
  GroupBy.push_back(std::move(added));
  if (parser.TokenIs(kTokenInteger)) {
    item.Expression.Reset(parser.ParsePrimary(0));
    item.Position = ReadPosition(*item.Expression);
    return;
  }
  if (!parser.IsNameToken()) parser.RaiseExpected("column name or ordinal position", false);
  parser.MarkNodeStart();
  item.Expression.Reset(parser.NewToken());
  TExpToken& column = *item.Expression;
  column.Kind = kKindColumn;
  item.ColumnName = parser.TokenText();
  parser.NextToken();
  if (parser.SkipIf('.')) {
    if (!parser.IsNameToken()) parser.RaiseExpected("column name", false);
    // For T.Region the name read first turns out to be the qualifier. It has to be moved before
    // ColumnName is overwritten with Region.
    item.Qualifier = item.ColumnName.View();
    item.ColumnName = parser.TokenText();
    column.Text = parser.NodeText();
    parser.NextToken();
  }
  column.Qualifier = item.Qualifier.Str();
  column.ColumnName = item.ColumnName.Str();
}

void TDataQuery::ParseHaving() {
  if (!SkipKeyword("HAVING")) return;
  HasHaving = true;
  // Whether a GROUP BY goes with it is checked in PrepareSelect, not here.
  HavingPresent = true;
  Having.Reset(Parser().ParseExpression(kHavingFlags));
}

void TDataQuery::ParseOrderBy() {
  TExpressionParser& parser = Parser();
  if (!parser.IsKeyword("ORDER")) return;
  parser.MarkNodeStart();
  parser.NextToken();
  RequireKeyword("BY");
  HasOrderBy = true;
  do {
    ParseOrderByItem();
    if (OrderBy.size() > kMaxSelectColumns) {
      Verifier().RaiseTokenError(OrderBy[kMaxSelectColumns]->Item.Get(),
                                 "Maximum number of ORDER BY columns (1024) exceeded");
    }
  } while (parser.SkipIf(','));
  // NOCASE stands once, after the last item, and holds for the whole ordering.
  if (SkipKeyword("NOCASE")) OrderByNoCase = true;
}

void TDataQuery::ParseOrderByItem() {
  TExpressionParser& parser = Parser();
  TExpressionVerifier& verifier = Verifier();
  auto added = NewNode<TOrderByField>();
  TOrderByField& item = *added;
  OrderBy.push_back(std::move(added));
  parser.MarkStart();
  item.Item.Reset(parser.ParsePrimary(kParseQualifiedNames));
  // Taken before the direction word, which is not part of the item's text.
  item.Text = parser.TextSinceMark();
  if (SkipKeyword("ASC") || SkipKeyword("ASCENDING")) {
    item.Descending = false;
  } else if (SkipKeyword("DESC") || SkipKeyword("DESCENDING")) {
    item.Descending = true;
  }
  const TExpToken* node = item.Item.Get();
  verifier.CheckIsColumnOrConstant(node);
  if (node->Kind == kKindColumn) {
    item.Qualifier = node->Qualifier;
    item.ColumnName = node->ColumnName;
    return;
  }
  // What is left after the check above is a constant, read as a select list position.
  item.Position = ReadPosition(*node);
}

// Accepts 1 to 32767, so the cast cannot overflow. Whether the select list has that many columns
// is tested in CheckPositions, because "*" is not expanded yet.
int16_t TDataQuery::ReadPosition(const TExpToken& Node) const {
  Verifier().CheckIntegerType(&Node, false);
  const int64_t position = TokenInteger(Node);
  if (position < 1 || position > INT16_MAX) {
    Verifier().RaiseExpected(&Node, "column number");
  }
  return static_cast<int16_t>(position);
}

// The options are taken in this order only. After NOJOINOPTIMIZE a TOP is no longer read.
void TDataQuery::ParseSelectOptions() {
  ParseTop();
  ParseLocale();
  ParseEncrypted();
  ParseNoJoinOptimize();
}

void TDataQuery::ParseTop() {
  // TOP 0 is valid, so a negative Top is what marks a query without the clause.
  if (SkipKeyword("TOP")) Top = static_cast<int32_t>(ReadInteger(0, INT32_MAX));
}

void TDataQuery::ParseNoJoinOptimize() {
  if (SkipKeyword("NOJOINOPTIMIZE")) NoJoinOptimize = true;
}

// Collects the parts in written order as one flat list; INTERSECT gets no precedence over UNION
// here.
void TDataQuery::ParseSetOperations() {
  TExpressionParser& parser = Parser();
  for (;;) {
    uint8_t operation = kSetNone;
    if (parser.IsKeyword("UNION")) {
      operation = kSetUnion;
    } else if (parser.IsKeyword("INTERSECT")) {
      operation = kSetIntersect;
    } else if (parser.IsKeyword("EXCEPT")) {
      operation = kSetExcept;
    } else {
      return;
    }
    parser.NextToken();
    if (SkipKeyword("ALL")) {
      // Relies on the ALL form of each operation having the code right after the plain form.
      ++operation;
    } else {
      SkipKeyword("DISTINCT");
    }
    auto part = std::make_unique<TDataQuery>(Statement);
    part->RequestLive = true;
    part->SetOperation = operation;
    // The reference is taken before the move, which leaves part null.
    TDataQuery& added = *part;
    AddSetPart(std::move(part));
    ParsePart(added);
  }
}

}  // namespace tablestore
