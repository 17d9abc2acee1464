/*
 * Turns the reductions of the SQL grammar into a tree of TSqlAnalizer objects. Reductions come
 * bottom-up, so a handler finds the texts of its symbols finished and either joins them into its
 * own rule's text with SetRuleValue or records them in current_ or root_. current_ moves into a
 * subquery when its SELECT is reduced and back out at the closing parenthesis, while root_ stays
 * at the outermost statement. What a text cannot carry travels beside it: the column context, the
 * value list, and the stacks of condition and join facts, whose pushes and pops must match the
 * grammar's nesting.
 */
#include "sqlquery/xq_statement_actions.h"

#include <optional>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/join_list.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/sql_analizer.h"
#include "sqlquery/xq_lexer.h"

namespace sqlquery {
namespace {

// Wraps a field name so that it can be told from other words in an expression text. The backslash
// and the f are two separate characters, not a form feed: City becomes the eight characters
// \f"City".
std::string Marker(const std::string& Name) {
  return "\\f\"" + Name + "\"";
}

// The index is the position in the Subqueries list of the statement that holds the condition, so
// "(subquery 0)" names its first one. That list must not be reordered once such a text exists.
std::string SubqueryPlaceholder(const std::string& Index) {
  return "(subquery " + Index + ")";
}

// What the alternatives of a few rules stand for, each alternative by its name (never by its
// place in the grammar, which an edit of the grammar moves).

// The statement kind an alternative of sql_statement records; nothing for any other rule.
std::optional<uint8_t> StatementKindOf(TxqRule Rule) {
  switch (Rule) {
    case xq_sql_statement__select_statement:
    case xq_sql_statement__transform_statement:
      // A crosstab counts as a SELECT; its TRANSFORM and PIVOT parts are recorded separately by
      // ReduceDefinition.
      return stSelect;
    case xq_sql_statement__union_statement:
      return stUnion;
    case xq_sql_statement__update_statement:
      return stUpdate;
    case xq_sql_statement__delete_statement:
      return stDelete;
    case xq_sql_statement__insert_statement:
      return stInsert;
    case xq_sql_statement__create_table_statement:
      return stCreateTable;
    case xq_sql_statement__alter_table_statement:
      return stAlterTable;
    case xq_sql_statement__create_index_statement:
      return stCreateIndex;
    case xq_sql_statement__drop_table_statement:
      return stDropTable;
    case xq_sql_statement__drop_index_statement:
      return stDropIndex;
    case xq_sql_statement__pack_statement:
      return stPack;
    case xq_sql_statement__zap_statement:
      return stZap;
    case xq_sql_statement__reindex_statement:
      return stReindex;
    default:
      return std::nullopt;
  }
}

// The operator text, with its spaces, of a binary alternative of column_expr other than AND and
// OR; nullptr for any other rule.
const char* ColumnOperator(TxqRule Rule) {
  switch (Rule) {
    case xq_column_expr__column_expr_plus_column_expr:
      return " + ";
    case xq_column_expr__column_expr_minus_column_expr:
      return " - ";
    case xq_column_expr__column_expr_star_column_expr:
      return " * ";
    case xq_column_expr__column_expr_slash_column_expr:
      return " / ";
    case xq_column_expr__column_expr_caret_column_expr:
      return " ^ ";
    case xq_column_expr__column_expr_mod_column_expr:
      // The spaces around the word operators are needed: without them the operands and the word
      // would run together into one identifier.
      return " MOD ";
    case xq_column_expr__column_expr_div_column_expr:
      return " DIV ";
    case xq_column_expr__column_expr_shl_column_expr:
      return " SHL ";
    case xq_column_expr__column_expr_shr_column_expr:
      return " SHR ";
    case xq_column_expr__column_expr_gt_column_expr:
      return " > ";
    case xq_column_expr__column_expr_lt_column_expr:
      return " < ";
    case xq_column_expr__column_expr_neq_column_expr:
      return " <> ";
    case xq_column_expr__column_expr_ge_column_expr:
      return " >= ";
    case xq_column_expr__column_expr_le_column_expr:
      return " <= ";
    case xq_column_expr__column_expr_eq_column_expr:
      return " = ";
    default:
      return nullptr;
  }
}

// The operator text of an arithmetic alternative of condition; nullptr for any other rule.
const char* ConditionArithmeticOperator(TxqRule Rule) {
  switch (Rule) {
    case xq_condition__condition_plus_condition:
      return " + ";
    case xq_condition__condition_minus_condition:
      return " - ";
    case xq_condition__condition_star_condition:
      return " * ";
    case xq_condition__condition_slash_condition:
      return " / ";
    case xq_condition__condition_caret_condition:
      return " ^ ";
    case xq_condition__condition_mod_condition:
      return " MOD ";
    case xq_condition__condition_div_condition:
      return " DIV ";
    case xq_condition__condition_shl_condition:
      return " SHL ";
    case xq_condition__condition_shr_condition:
      return " SHR ";
    default:
      return nullptr;
  }
}

// The operator text of an arithmetic alternative of join_condition; nullptr for any other rule.
const char* JoinArithmeticOperator(TxqRule Rule) {
  switch (Rule) {
    case xq_join_condition__join_condition_plus_join_condition:
      // ReduceJoin appends this result to a string without testing it for nullptr, so an operator
      // added to its case labels must be added here too.
      return " + ";
    case xq_join_condition__join_condition_minus_join_condition:
      return " - ";
    case xq_join_condition__join_condition_star_join_condition:
      return " * ";
    case xq_join_condition__join_condition_slash_join_condition:
      return " / ";
    default:
      return nullptr;
  }
}

// The join kind an alternative of join_kind records; nothing for any other rule.
std::optional<uint8_t> JoinKindOf(TxqRule Rule) {
  switch (Rule) {
    case xq_join_kind__join:
    case xq_join_kind__inner_join:
    // LEFT INNER JOIN is an inner join, while LEFT JOIN and a bare OUTER JOIN are both left outer
    // joins.
    case xq_join_kind__left_inner_join:
      return jkInner;
    case xq_join_kind__left_join:
    case xq_join_kind__outer_join:
    case xq_join_kind__left_outer_join:
      return jkLeftOuter;
    case xq_join_kind__right_inner_join:
    case xq_join_kind__right_join:
      // RIGHT JOIN is grouped with RIGHT INNER JOIN here; only the spelled-out RIGHT OUTER JOIN
      // gives jkRightOuter.
      return jkRight;
    case xq_join_kind__right_outer_join:
      return jkRightOuter;
    case xq_join_kind__full_outer_join:
      return jkFullOuter;
    default:
      return std::nullopt;
  }
}

// Whether the rule is a comparison of two join_left and join_right operands.
bool IsJoinComparison(TxqRule Rule) {
  switch (Rule) {
    case xq_join_condition__join_left_eq_join_right:
    case xq_join_condition__join_left_neq_join_right:
    case xq_join_condition__join_left_ge_join_right:
    case xq_join_condition__join_left_le_join_right:
    case xq_join_condition__join_left_gt_join_right:
    case xq_join_condition__join_left_lt_join_right:
      return true;
    default:
      return false;
  }
}

// The type word an alternative of cast_type records; 0 for any other rule.
int16_t CastTypeOf(TxqRule Rule) {
  switch (Rule) {
    case xq_cast_type__char_lparen_unsigned_int_rparen:
      return tkCHAR;
    case xq_cast_type__integer:
      return tkINTEGER;
    case xq_cast_type__boolean:
      return tkBOOLEAN;
    case xq_cast_type__date:
      return tkDATE;
    case xq_cast_type__time:
      return tkTIME;
    case xq_cast_type__datetime:
      return tkDATETIME;
    case xq_cast_type__float:
      return tkFLOAT;
    case xq_cast_type__money:
      return tkMONEY;
    default:
      // Zero is also what AddColumn resets the context to, so it reads as "no cast".
      return 0;
  }
}

// The type word an alternative of field_type records; nothing for any other rule.
std::optional<int32_t> FieldTypeOf(TxqRule Rule) {
  switch (Rule) {
    case xq_field_type__char_lparen_unsigned_int_rparen:
      return tkCHAR;
    case xq_field_type__integer:
      return tkINTEGER;
    case xq_field_type__smallint:
      return tkSMALLINT;
    case xq_field_type__boolean:
      return tkBOOLEAN;
    case xq_field_type__date:
      return tkDATE;
    case xq_field_type__time:
      return tkTIME;
    case xq_field_type__datetime:
      return tkDATETIME;
    case xq_field_type__money:
      return tkMONEY;
    case xq_field_type__float:
    case xq_field_type__float_lparen_unsigned_int_rparen:
    case xq_field_type__float_lparen_unsigned_int_comma_unsigned_int_rparen:
      // The three forms of FLOAT share one code; ReduceDefinition reads the precision and scale
      // from the form that was matched.
      return tkFLOAT;
    case xq_field_type__autoinc:
      return tkAUTOINC;
    case xq_field_type__blob_lparen_unsigned_int_rparen:
      return tkBLOB;
    default:
      return std::nullopt;
  }
}

bool IsQuoteChar(char C) {
  return C == '\'' || C == '"';
}

// The texts that conditions and join conditions build alike.

// name() or name(arguments) of a call: its name is symbol 1, its arguments symbol 3.
std::string CallText(const TxqParser& P, bool WithArguments) {
  return WithArguments ? P.RuleValue(1) + "(" + P.RuleValue(3) + ")" : P.RuleValue(1) + "()";
}

// x [NOT] LIKE pattern [ESCAPE e]: SQLLIKE or SQLNOTLIKE of the operand, the pattern as written
// and the escape text (the quoted empty text when none was given).
std::string LikeText(const TxqParser& P, bool Negated) {
  // NOT takes a symbol of its own, which moves the pattern from 3 to 4 and the escape from 4 to 5.
  // For example, \f"name" NOT LIKE 'A%' becomes SQLNOTLIKE(\f"name", 'A%', '').
  const std::string& pattern = P.RuleValue(Negated ? 4 : 3);
  std::string escape = P.RuleValue(Negated ? 5 : 4);
  // The function is given three arguments in either case, so a missing ESCAPE is filled in here.
  if (escape.empty()) escape = "''";
  return std::string(Negated ? "SQLNOTLIKE(" : "SQLLIKE(") + P.RuleValue(1) + ", " + pattern +
         ", " + escape + ")";
}

// x [NOT] IN (values): one equality per value joined by OR, the whole in parentheses (after NOT
// for NOT IN); the values are taken.
std::string InListText(const TxqParser& P, std::vector<std::string>& Values) {
  // The operand's text is repeated for each value: x IN (1, 2) gives "( (x = 1) OR (x = 2) )". The
  // outer parentheses keep the OR chain together when the text is joined to other conditions or
  // preceded by NOT.
  std::string text;
  for (const std::string& value : Values) {
    if (!text.empty()) text += " OR ";
    text += "(" + P.RuleValue(1) + " = " + value + ")";
  }
  // The actions keep one value list for the whole parse, so it must be empty before the next IN
  // list starts collecting.
  Values.clear();
  // Symbol 2 is the operator as it was written, in any letter case, with NOT and IN joined by the
  // in_operator rule.
  const bool negated = UpperCase(P.RuleValue(2)).find("NOT") != std::string::npos;
  return (negated ? "NOT ( " : "( ") + text + " )";
}

// x BETWEEN a AND b, as one parenthesised pair of comparisons.
std::string BetweenText(const TxqParser& P) {
  // Both ends are included, and the operand is written twice: x BETWEEN 1 AND 5 gives "((x >= 1)
  // AND (x <= 5))". The bounds are symbols 3 and 5 because the words BETWEEN and AND count as
  // symbols.
  const std::string& operand = P.RuleValue(1);
  return "((" + operand + " >= " + P.RuleValue(3) + ") AND (" + operand + " <= " + P.RuleValue(5) +
         "))";
}

}  // namespace

std::string UnquoteLiteral(const std::string& Text) {
  // A text that is not enclosed in quotes, such as a number, comes back unchanged. The size test
  // keeps a lone quote from counting as both ends and protects front() and back() from an empty
  // text.
  if (Text.size() < 2 || !IsQuoteChar(Text.front()) || !IsQuoteChar(Text.back())) return Text;
  // Equal quotes at both ends mark an ordinary literal; a text that opens with one kind and closes
  // with the other goes to UnquoteText instead.
  if (Text.front() == Text.back()) return LiteralText(Text);
  return UnquoteText(Text);
}

// Root must not be null, since the handlers use it without a test. The context pushed here belongs
// to the outermost statement, and CloseSubquery leaves it in place.
TxqStatementActions::TxqStatementActions(TSqlAnalizer* Root) : root_(Root), current_(Root) {
  contexts_.emplace_back();
}

TxqStatementActions::~TxqStatementActions() = default;

// Takes the facts of the condition reduced last. For a binary rule the first call therefore gives
// the right operand and the second the left one. An empty stack yields default facts instead of an
// access to a missing entry.
TxqStatementActions::ConditionFacts TxqStatementActions::PopFacts() {
  if (facts_.empty()) return ConditionFacts();
  ConditionFacts facts = std::move(facts_.back());
  facts_.pop_back();
  return facts;
}

// A join condition built around a join condition: its first comparison still counts as the join's
// first, but none of its comparisons stands as a top-level AND term any more.
void TxqStatementActions::KeepJoinFirstOnly() {
  JoinFacts inner = PopJoinFacts();
  inner.top.clear();
  joinFacts_.push_back(std::move(inner));
}

// The counterpart of PopFacts for join conditions, which have their own stack; the same
// right-before-left order applies.
TxqStatementActions::JoinFacts TxqStatementActions::PopJoinFacts() {
  if (joinFacts_.empty()) return JoinFacts();
  JoinFacts facts = std::move(joinFacts_.back());
  joinFacts_.pop_back();
  return facts;
}

void TxqStatementActions::Reduce(TxqParser& P, TxqRule Rule) {
  if (std::optional<uint8_t> kind = StatementKindOf(Rule)) {
    // The kind goes to root_ because current_ can differ from it by now: after a top-level UNION
    // it is still the last partner.
    root_->StatementType = *kind;
    return;
  }
  // Each part answers whether the rule is one of its own; a rule of none keeps the value of its
  // first symbol.
  static_cast<void>(ReduceSelect(P, Rule) || ReduceColumnExpr(P, Rule) || ReduceJoin(P, Rule) ||
                    ReduceCondition(P, Rule) || ReduceClauses(P, Rule) ||
                    ReduceDataChange(P, Rule) || ReduceDefinition(P, Rule));
}

// ---- select list

bool TxqStatementActions::ReduceSelect(TxqParser& P, TxqRule Rule) {
  switch (Rule) {
    case xq_into_clause__into_ident_for_append:
      current_->IntoAlias = P.RuleValue(2);
      // SELECT INTO ... FOR APPEND keeps just the name here; symbol 1 is the word INTO.
      break;
    case xq_select_clause__select_head_star:
      current_->SelectsAll = true;
      break;
    case xq_select_head__top_before_select_top_after_distinct:
      current_->IsDistinct = true;
      break;
    case xq_top_before__top_unsigned_int:
      // The place of TOP decides its meaning: before SELECT it limits the rows of each group,
      // after SELECT the rows of the result.
      current_->TopPerGroup = StrToInt(P.RuleValue(2));
      break;
    case xq_top_after__top_unsigned_int:
      current_->TopCount = StrToInt(P.RuleValue(2));
      break;
    case xq_select_item__column_expr_alias_opt:
      // The alias has already been reduced into the context by now, since alias_opt stands to the
      // right of the expression and is finished before the whole item.
      AddColumn(P.RuleValue(1), false);
      break;
    case xq_select_item__ident_period_star:
      current_->TableStars.push_back(P.RuleValue(1));
      // The two lists run in parallel, the second holding how many columns came before the star.
      // In SELECT a, t.*, b the entry for t is 1, which places its fields between a and b.
      current_->TableStarColumns.push_back(current_->Columns.Count());
      break;
    case xq_select_item__cast_lparen_column_expr_as_cast_type_rparen_alias_opt:
      // The column keeps only the inner expression; the target type was left in the context by the
      // cast_type rule.
      AddColumn(P.RuleValue(3), false);
      break;
    case xq_alias_opt__as_opt_ident:
      Context().alias = P.RuleValue(2);
      break;
    default:
      return false;
  }
  return true;
}

// Makes a column from its finished text and from what the context gathered while that text was
// reduced: aggregates, subqueries, alias and cast. Transform selects the list for the crosstab's
// TRANSFORM columns. The markers "{Aggregate n}" and "{Subquery n}" in the text index the lists
// handed over here, so text and lists must go to the same item.
void TxqStatementActions::AddColumn(const std::string& Text, bool Transform) {
  ColumnContext& context = Context();
  TColumnItem* item = Transform ? current_->TransformColumns.Add() : current_->Columns.Add();
  item->ColumnExpr = Text;
  if (context.aggregates) item->ReplaceAggregateList(std::move(context.aggregates));
  for (auto& subquery : context.subqueries) item->SubqueryList().push_back(std::move(subquery));
  // An emptied list makes the next column number its subqueries from 0 again.
  context.subqueries.clear();
  item->CastType = context.cast_type;
  // The length is at least 1: CHAR(20) gives 20, while CHAR(0) or a column without a cast gives 1.
  item->CastLength = static_cast<int16_t>(std::max<int32_t>(1, context.cast_length));
  // The second argument is true for the outermost SELECT and also for its UNION partners, which
  // are created with the same null parent.
  item->AssignTitle(context.alias, current_->ParentAnalizer == nullptr);
  // The alias and cast are reset so that a following column without its own does not inherit them.
  context.alias.clear();
  context.cast_type = 0;
  context.cast_length = 0;
}

void TxqStatementActions::AddAggregate(TxqParser& P, TAggregateKind Kind,
                                       const std::string& Argument) {
  // Stores the aggregate's argument in the context and leaves a marker in the expression text.
  // SUM(a) / COUNT(b) becomes "{Aggregate 0} / {Aggregate 1}", with the two arguments at positions
  // 0 and 1 of the list that AddColumn or the HAVING rule then attaches to the column.
  ColumnContext& context = Context();
  if (!context.aggregates) context.aggregates = std::make_unique<TAggregateList>();
  TAggregateItem* item = context.aggregates->Add();
  item->AggregateStr = Argument;
  item->Aggregate = Kind;
  item->IsDistinct = context.aggregate_distinct;
  // The DISTINCT flag serves one aggregate; left set, it would also apply to the next one.
  context.aggregate_distinct = false;
  P.SetRuleValue("{Aggregate " + std::to_string(context.aggregates->Count() - 1) + "}");
}

// ---- column expressions

bool TxqStatementActions::ReduceColumnExpr(TxqParser& P, TxqRule Rule) {
  if (const char* op = ColumnOperator(Rule)) {
    // No parentheses are added here. Those written in the statement come back through the
    // parenthesis rule below, and AND and OR add their own.
    P.SetRuleValue(P.RuleValue(1) + op + P.RuleValue(3));
    return true;
  }
  switch (Rule) {
    case xq_column_expr__subquery: {
      // A subquery standing as a column: the sub-analyser just closed leaves the statement's
      // subqueries and waits for the column that holds it.
      std::unique_ptr<TSqlAnalizer> subquery = std::move(current_->Subqueries.back());
      current_->Subqueries.pop_back();
      // The modes run in parallel with the subqueries, so both lose their last entry. The index
      // freed this way goes to the next subquery opened in this statement, which keeps the WHERE
      // placeholders numbered without gaps.
      current_->SubqueryModes.pop_back();
      Context().subqueries.push_back(std::move(subquery));
      P.SetRuleValue("{Subquery " + std::to_string(Context().subqueries.size() - 1) + "}");
      break;
    }
    case xq_column_expr__column_expr_and_column_expr:
      // The parentheses fix the grouping found by the grammar, so the text reads the same wherever
      // it is inserted: a OR b AND c becomes "(a OR (b AND c))".
      P.SetRuleValue("(" + P.RuleValue(1) + " AND " + P.RuleValue(3) + ")");
      break;
    case xq_column_expr__column_expr_or_column_expr:
      P.SetRuleValue("(" + P.RuleValue(1) + " OR " + P.RuleValue(3) + ")");
      break;
    case xq_column_expr__minus_column_expr:
    case xq_column_expr__plus_column_expr:
      P.SetRuleValue(P.RuleValue(1) + P.RuleValue(2));
      break;
    case xq_column_expr__lparen_column_expr_rparen:
      P.SetRuleValue("(" + P.RuleValue(2) + ")");
      break;
    case xq_column_expr__sum_lparen_distinct_opt_column_expr_rparen:
      // The argument is symbol 4, because distinct_opt takes position 3 even when DISTINCT is
      // absent.
      AddAggregate(P, akSum, P.RuleValue(4));
      break;
    case xq_column_expr__min_lparen_distinct_opt_column_expr_rparen:
      AddAggregate(P, akMin, P.RuleValue(4));
      break;
    case xq_column_expr__max_lparen_distinct_opt_column_expr_rparen:
      AddAggregate(P, akMax, P.RuleValue(4));
      break;
    case xq_column_expr__avg_lparen_distinct_opt_column_expr_rparen:
      AddAggregate(P, akAvg, P.RuleValue(4));
      break;
    case xq_column_expr__stdev_lparen_distinct_opt_column_expr_rparen:
      AddAggregate(P, akStDev, P.RuleValue(4));
      break;
    case xq_column_expr__count_lparen_star_rparen:
      // COUNT(*) has no argument expression, so the constant 0 is recorded as one.
      AddAggregate(P, akCount, "0");
      break;
    case xq_column_expr__count_lparen_distinct_opt_column_expr_rparen:
      AddAggregate(P, akCount, P.RuleValue(4));
      break;
    case xq_distinct_opt__distinct:
      // AddAggregate reads and clears this flag when the aggregate's closing parenthesis has been
      // reduced.
      Context().aggregate_distinct = true;
      break;
    case xq_function_call__ident_lparen_rparen:
      P.SetRuleValue(P.RuleValue(1) + "()");
      break;
    case xq_function_call__ident_lparen_call_arguments_rparen:
      P.SetRuleValue(P.RuleValue(1) + "(" + P.RuleValue(3) + ")");
      break;
    case xq_column_expr_list__column_expr_list_comma_column_expr:
      P.SetRuleValue(P.RuleValue(1) + ", " + P.RuleValue(3));
      break;
    case xq_trim_call__trim_lparen_trim_side_string_literal_from_condition_rparen:
      // The operand is a condition and pushed facts of its own, which must go here. When the call
      // itself serves as a condition, ReduceCondition pushes a fresh entry for it.
      PopFacts();
      // The order of the arguments changes: TRIM(LEADING '0' FROM code) becomes SQLTRIM('0',
      // \f"code", 0), where the last number is the side set by the trim_side rules below.
      P.SetRuleValue("SQLTRIM(" + P.RuleValue(4) + ", " + P.RuleValue(6) + ", " + P.RuleValue(3) +
                     ")");
      break;
    case xq_trim_side__leading:
      P.SetRuleValue("0");
      break;
    case xq_trim_side__trailing:
      P.SetRuleValue("1");
      break;
    case xq_trim_side__both:
      P.SetRuleValue("2");
      break;
    case xq_extract_call__extract_lparen_date_part_from_condition_rparen:
      PopFacts();
      // The date part becomes the function's name: EXTRACT(MINUTE FROM t) gives MIN(\f"t"). As
      // with TRIM, the operand's facts are dropped first.
      P.SetRuleValue(P.RuleValue(3) + "(" + P.RuleValue(5) + ")");
      break;
    case xq_date_part__year:
      // The parts are written out as fixed names, so the letter case of the statement does not
      // matter, and MINUTE and SECOND are shortened to MIN and SEC.
      P.SetRuleValue("YEAR");
      break;
    case xq_date_part__month:
      P.SetRuleValue("MONTH");
      break;
    case xq_date_part__day:
      P.SetRuleValue("DAY");
      break;
    case xq_date_part__hour:
      P.SetRuleValue("HOUR");
      break;
    case xq_date_part__minute:
      P.SetRuleValue("MIN");
      break;
    case xq_date_part__second:
      P.SetRuleValue("SEC");
      break;
    case xq_substring_call__substring_lparen_condition_from_unsigned_int_substring_for_opt_rparen: {
      PopFacts();
      const std::string& text = P.RuleValue(3);
      const std::string& count = P.RuleValue(6);
      // Without FOR, symbol 6 is empty and the length of the whole text serves as the count, which
      // is enough to reach the end from any start: SUBSTRING(name FROM 3) gives
      // COPY(\f"name",3,LENGTH(\f"name")).
      P.SetRuleValue("COPY(" + text + "," + P.RuleValue(5) + "," +
                     (count.empty() ? "LENGTH(" + text + ")" : count) + ")");
      break;
    }
    case xq_substring_for_opt__for_unsigned_int:
      P.SetRuleValue(P.RuleValue(2));
      break;
    case xq_cast_type__char_lparen_unsigned_int_rparen:
    case xq_cast_type__integer:
    case xq_cast_type__boolean:
    case xq_cast_type__date:
    case xq_cast_type__time:
    case xq_cast_type__datetime:
    case xq_cast_type__float:
    case xq_cast_type__money:
      // The type is left in the context for AddColumn, as the text of the cast keeps no trace of
      // it.
      Context().cast_type = CastTypeOf(Rule);
      if (Rule == xq_cast_type__char_lparen_unsigned_int_rparen)
        Context().cast_length = StrToInt(P.RuleValue(3));
      break;
    case xq_case_expr__case_keyword_when_list_else_opt_end:
      P.SetRuleValue(P.RuleValue(1) + " " + P.RuleValue(2) + " " + P.RuleValue(3) + " " +
                     P.RuleValue(4));
      break;
    case xq_when_list__when_list_when_branch:
      // No separator is needed between branches, because each when_branch text begins with a
      // space.
      P.SetRuleValue(P.RuleValue(1) + P.RuleValue(2));
      break;
    case xq_when_branch__when_column_expr_then_case_value:
      P.SetRuleValue(" " + P.RuleValue(1) + " " + P.RuleValue(2) + " " + P.RuleValue(3) + " " +
                     P.RuleValue(4));
      break;
    case xq_else_opt__else_case_value:
      P.SetRuleValue(P.RuleValue(1) + " " + P.RuleValue(2));
      break;
    case xq_case_value__true:
      P.SetRuleValue("True");
      break;
    case xq_case_value__false:
      P.SetRuleValue("False");
      break;
    case xq_field_ref__ident:
    case xq_field_ref__qualified_field:
      // The marker goes around the whole name, so t.city becomes \f"t.city" with one pair of
      // quotes. The qualified_field rule below has joined the two parts before this rule runs.
      P.SetRuleValue(Marker(P.RuleValue(1)));
      break;
    case xq_qualified_field__ident_period_ident:
      P.SetRuleValue(P.RuleValue(1) + "." + P.RuleValue(3));
      break;
    case xq_parameter__colon_ident:
      // The colon is put back in front of the name; the literal rule hands this form to
      // SubstituteParams.
      P.SetRuleValue(":" + P.RuleValue(2));
      break;
    default:
      return false;
  }
  return true;
}

// ---- from clause and joins

void TxqStatementActions::AddTable(const std::string& Name, const std::string& Alias,
                                   bool Literal) {
  // Literal means that the table was written as a quoted text. Its quotes are removed and, without
  // an explicit alias, FileTableAlias makes one from the name; a table given as an identifier is
  // its own alias.
  TTableItem* table = current_->Tables.Add();
  table->IsFullPath = Literal;
  table->TableName = Literal ? UnquoteLiteral(Name) : Name;
  if (!Alias.empty()) {
    table->Alias = Alias;
  } else {
    table->Alias = Literal ? FileTableAlias(table->TableName) : table->TableName;
  }
}

bool TxqStatementActions::ReduceJoin(TxqParser& P, TxqRule Rule) {
  if (std::optional<uint8_t> kind = JoinKindOf(Rule)) {
    // A rule's value is a text, so the kind travels as its number in decimal and is read back when
    // the whole join is reduced.
    P.SetRuleValue(std::to_string(*kind));
    return true;
  }
  if (IsJoinComparison(Rule)) {
    // The id tells this comparison from another with the same text, which the search for the join
    // key relies on. The operator, symbol 2, comes before the two sides in the initialiser.
    JoinComparison comparison{++nextComparisonId_, P.RuleValue(2), P.RuleValue(1), P.RuleValue(3)};
    // The text has no spaces, and the test for KeyComparisonOnly rebuilds it in exactly this form.
    P.SetRuleValue(comparison.left + comparison.op + comparison.right);
    JoinFacts facts;
    facts.top.push_back(comparison);
    facts.first = comparison;
    joinFacts_.push_back(std::move(facts));
    return true;
  }
  switch (Rule) {
    case xq_table_ref__ident:
      AddTable(P.RuleValue(1), std::string(), false);
      break;
    case xq_table_ref__ident_ident:
      AddTable(P.RuleValue(1), P.RuleValue(2), false);
      break;
    case xq_table_ref__string_literal:
      AddTable(P.RuleValue(1), std::string(), true);
      break;
    case xq_table_ref__string_literal_ident:
      AddTable(P.RuleValue(1), P.RuleValue(2), true);
      break;
    case xq_table_ref__subquery_ident: {
      TTableItem* table = current_->Tables.Add();
      // The subquery was closed just before this rule, so it is the last one in the list of the
      // enclosing statement. Its identifier serves as both table name and alias.
      table->NumSubquery = static_cast<int32_t>(current_->Subqueries.size()) - 1;
      table->TableName = P.RuleValue(2);
      table->Alias = P.RuleValue(2);
      break;
    }
    case xq_join__join_kind_table_ref_on_join_condition: {
      // The join condition has left a single entry on the stack, which is consumed here so that
      // the next join starts clean.
      JoinFacts facts = PopJoinFacts();
      TJOINOnItem* join = current_->JoinList.Add();
      join->JoinKind = static_cast<uint8_t>(StrToInt(P.RuleValue(1)));
      join->JoinExpression = P.RuleValue(4);
      // The key of a join is its first comparison, when that is an equality standing as a
      // top-level AND term; otherwise the join has no key and is refused when prepared.
      if (facts.first && facts.first->op == "=") {
        for (const JoinComparison& term : facts.top) {
          if (term.id == facts.first->id) {
            join->LeftRef = term.left;
            join->RightRef = term.right;
            // True when the ON text is nothing but the key comparison. ON a.id = b.id qualifies,
            // whereas ON a.id = b.id AND a.k = b.k has the same key but a longer text, and even a
            // pair of parentheses around the comparison makes the flag false.
            join->KeyComparisonOnly = join->JoinExpression == term.left + term.op + term.right;
          }
        }
      }
      break;
    }
    case xq_join_condition__lparen_join_condition_rparen: {
      // Parentheses change the text only: the facts go back unaltered, so a comparison inside them
      // can still be a top-level term.
      JoinFacts inner = PopJoinFacts();
      joinFacts_.push_back(std::move(inner));
      P.SetRuleValue("(" + P.RuleValue(2) + ")");
      break;
    }
    case xq_join_condition__join_condition_and_join_condition:
    case xq_join_condition__join_condition_or_join_condition: {
      // The right side was reduced last and lies on top, so it must be popped first; swapping the
      // two lines would make the wrong comparison the first.
      JoinFacts right = PopJoinFacts();
      JoinFacts left = PopJoinFacts();
      JoinFacts facts;
      facts.first = left.first ? left.first : right.first;
      // Under AND the terms of both sides must hold, so they stay top-level. Under OR neither has
      // to, so top remains empty: ON a.x = b.x OR a.y = b.y has a first comparison but yields no
      // key.
      if (Rule == xq_join_condition__join_condition_and_join_condition) {
        facts.top = std::move(left.top);
        facts.top.insert(facts.top.end(), right.top.begin(), right.top.end());
      }
      joinFacts_.push_back(std::move(facts));
      P.SetRuleValue("(" + P.RuleValue(1) + " " + P.RuleValue(2) + " " + P.RuleValue(3) + ")");
      break;
    }
    case xq_join_condition__join_condition_plus_join_condition:
    case xq_join_condition__join_condition_minus_join_condition:
    case xq_join_condition__join_condition_star_join_condition:
    case xq_join_condition__join_condition_slash_join_condition: {
      // Arithmetic merges two entries into one. The first comparison survives, but a comparison
      // used as a number is no longer a term of its own.
      JoinFacts right = PopJoinFacts();
      JoinFacts left = PopJoinFacts();
      JoinFacts facts;
      facts.first = left.first ? left.first : right.first;
      joinFacts_.push_back(std::move(facts));
      P.SetRuleValue(P.RuleValue(1) + JoinArithmeticOperator(Rule) + P.RuleValue(3));
      break;
    }
    case xq_join_condition__minus_join_condition:
    case xq_join_condition__plus_join_condition:
      KeepJoinFirstOnly();
      P.SetRuleValue(P.RuleValue(1) + P.RuleValue(2));
      break;
    case xq_join_condition__join_condition_not_like_string_literal_escape_opt:
    case xq_join_condition__join_condition_like_string_literal_escape_opt:
      KeepJoinFirstOnly();
      P.SetRuleValue(LikeText(
          P, Rule == xq_join_condition__join_condition_not_like_string_literal_escape_opt));
      break;
    case xq_join_condition__join_condition_in_operator_lparen_literal_list_rparen:
      KeepJoinFirstOnly();
      P.SetRuleValue(InListText(P, inValues_));
      break;
    case xq_join_condition__join_condition_between_literal_and_literal:
      KeepJoinFirstOnly();
      P.SetRuleValue(BetweenText(P));
      break;
    case xq_join_condition__ident_lparen_rparen:
      // A call contributes no comparison, yet it needs an entry, because an AND or OR above it
      // pops one for each side.
      joinFacts_.emplace_back();
      P.SetRuleValue(CallText(P, false));
      break;
    case xq_join_condition__ident_lparen_condition_list_rparen:
    case xq_join_condition__left_lparen_condition_list_rparen:
    case xq_join_condition__right_lparen_condition_list_rparen:
      // The arguments are ordinary conditions, whose facts condition_list has already removed from
      // the other stack, so just the join entry is pushed.
      joinFacts_.emplace_back();
      P.SetRuleValue(CallText(P, true));
      break;
    case xq_join_left__ident_period_ident:
    case xq_join_right__ident_period_ident:
      P.SetRuleValue(P.RuleValue(1) + "." + P.RuleValue(3));
      break;
    case xq_join_left__ident:
    case xq_join_right__ident:
      // An unqualified name gets a dummy table part so that both sides of a join comparison have
      // the form table.field: id becomes [dummy].id.
      P.SetRuleValue("[dummy]." + P.RuleValue(1));
      break;
    default:
      return false;
  }
  return true;
}

// ---- conditions

void TxqStatementActions::Comparison(TxqParser& P, const std::string& Op, TRelOperator Relation) {
  // Replaces the facts of two operands with those of their comparison. Each "=" is kept as a pair
  // of texts, whatever its operands are. An optimize candidate needs a field on the left and a
  // literal on the right, so \f"age" >= 18 gives one and 18 <= \f"age" does not.
  ConditionFacts right = PopFacts();
  ConditionFacts left = PopFacts();
  const std::string& left_text = P.RuleValue(1);
  const std::string& right_text = P.RuleValue(3);
  ConditionFacts facts;
  if (Op == "=") facts.equalities.emplace_back(left_text, right_text);
  if (left.kind == ConditionFacts::Kind::kField && right.kind == ConditionFacts::Kind::kLiteral) {
    // The literal serves as both start and end. For "=" this is a range of one value, and for the
    // other relations CommitOptimizeItem decides which end it becomes.
    facts.optimize.push_back({left_text, right_text, right_text, Relation});
  }
  facts_.push_back(std::move(facts));
  P.SetRuleValue(left_text + " " + Op + " " + right_text);
}

// Builds the condition texts and keeps the facts stack in step: each alternative of condition
// handled here pops the entries of its operands and leaves one of its own. A new alternative must
// do the same, or the rules above it will read the facts of another operand.
bool TxqStatementActions::ReduceCondition(TxqParser& P, TxqRule Rule) {
  if (const char* op = ConditionArithmeticOperator(Rule)) {
    // Both operands' facts go and an empty entry replaces them, so \f"age" + 1 > 5 no longer
    // counts as a field compared with a literal.
    PopFacts();
    PopFacts();
    facts_.emplace_back();
    P.SetRuleValue(P.RuleValue(1) + op + P.RuleValue(3));
    return true;
  }
  switch (Rule) {
    case xq_condition__field_ref: {
      ConditionFacts facts;
      facts.kind = ConditionFacts::Kind::kField;
      facts_.push_back(std::move(facts));
      break;
    }
    case xq_condition__literal: {
      ConditionFacts facts;
      facts.kind = ConditionFacts::Kind::kLiteral;
      facts_.push_back(std::move(facts));
      break;
    }
    case xq_condition__trim_call:
    case xq_condition__extract_call:
    case xq_condition__substring_call:
    case xq_condition__null_test:
      // The text was built by the call's own rule and passes through unchanged; this adds the
      // entry that a condition must leave.
      facts_.emplace_back();
      break;
    case xq_condition__ident_lparen_rparen:
      facts_.emplace_back();
      P.SetRuleValue(CallText(P, false));
      break;
    case xq_condition__ident_lparen_condition_list_rparen:
    case xq_condition__left_lparen_condition_list_rparen:
    case xq_condition__right_lparen_condition_list_rparen:
      facts_.emplace_back();
      P.SetRuleValue(CallText(P, true));
      break;
    case xq_condition__condition_between_field_ref_and_field_ref:
    case xq_condition__condition_between_literal_and_literal: {
      ConditionFacts operand = PopFacts();
      ConditionFacts facts;
      const std::string& text = P.RuleValue(1);
      // Bounds that are fields change from record to record, so only literal bounds can become a
      // range for the optimizer.
      if (Rule == xq_condition__condition_between_literal_and_literal &&
          operand.kind == ConditionFacts::Kind::kField) {
        facts.optimize.push_back({text, P.RuleValue(3), P.RuleValue(5), roEqualOrRange});
      }
      facts_.push_back(std::move(facts));
      P.SetRuleValue(BetweenText(P));
      break;
    }
    case xq_condition__condition_in_operator_lparen_literal_list_rparen:
      PopFacts();
      // The values are alternatives joined by OR, so none of the equalities is required on its own
      // and none is recorded.
      facts_.emplace_back();
      P.SetRuleValue(InListText(P, inValues_));
      break;
    case xq_condition__condition_in_operator_subquery_test: {
      PopFacts();
      facts_.emplace_back();
      const std::string& index = P.RuleValue(3);
      const bool negated = UpperCase(P.RuleValue(2)).find("NOT") != std::string::npos;
      // x NOT IN (subquery) holds when x differs from every row: the subquery decides by ALL.
      if (negated) {
        const size_t position = static_cast<size_t>(StrToInt(index));
        if (position < current_->SubqueryModes.size()) current_->SubqueryModes[position] = smAll;
      }
      // The operator becomes a plain comparison with the placeholder: id NOT IN (SELECT ...) gives
      // \f"id" <> (subquery 0) under smAll, while IN gives "=" and keeps the smAny set when the
      // subquery was opened.
      P.SetRuleValue(P.RuleValue(1) + (negated ? " <> " : " = ") + SubqueryPlaceholder(index));
      break;
    }
    case xq_condition__condition_like_string_literal_escape_opt:
    case xq_condition__condition_not_like_string_literal_escape_opt:
      PopFacts();
      facts_.emplace_back();
      P.SetRuleValue(
          LikeText(P, Rule == xq_condition__condition_not_like_string_literal_escape_opt));
      break;
    case xq_condition__minus_condition:
    case xq_condition__plus_condition:
      PopFacts();
      // A sign applied here turns a literal into an expression, so a comparison with it yields no
      // optimize candidate.
      facts_.emplace_back();
      P.SetRuleValue(P.RuleValue(1) + P.RuleValue(2));
      break;
    case xq_condition__condition_eq_condition:
      // Equality is recorded as a range whose two ends are the same value, the relation that
      // BETWEEN uses as well.
      Comparison(P, P.RuleValue(2), roEqualOrRange);
      break;
    case xq_condition__condition_ge_condition:
      Comparison(P, P.RuleValue(2), roGreaterOrEqual);
      break;
    case xq_condition__condition_le_condition:
      Comparison(P, P.RuleValue(2), roLessOrEqual);
      break;
    case xq_condition__condition_gt_condition:
      Comparison(P, P.RuleValue(2), roGreater);
      break;
    case xq_condition__condition_lt_condition:
      Comparison(P, P.RuleValue(2), roLess);
      break;
    case xq_condition__condition_neq_condition:
      Comparison(P, P.RuleValue(2), roNotEqual);
      break;
    case xq_condition__condition_and_condition: {
      ConditionFacts right = PopFacts();
      ConditionFacts left = PopFacts();
      ConditionFacts facts;
      // Every record that passes an AND satisfies both sides, so the candidates and equalities of
      // both stay valid. They are kept in the order of the statement, on which the merging of
      // bounds in CommitOptimizeItem works.
      facts.optimize = std::move(left.optimize);
      facts.optimize.insert(facts.optimize.end(), right.optimize.begin(), right.optimize.end());
      facts.equalities = std::move(left.equalities);
      facts.equalities.insert(facts.equalities.end(), right.equalities.begin(),
                              right.equalities.end());
      facts_.push_back(std::move(facts));
      P.SetRuleValue("(" + P.RuleValue(1) + " AND " + P.RuleValue(3) + ")");
      break;
    }
    case xq_condition__condition_or_condition:
      // A record may pass an OR through either side alone, so the bounds of neither side may
      // narrow the search: a = 1 OR b = 2 leaves no candidate.
      PopFacts();
      PopFacts();
      facts_.emplace_back();
      P.SetRuleValue("(" + P.RuleValue(1) + " OR " + P.RuleValue(3) + ")");
      break;
    case xq_condition__not_condition:
      // NOT reverses its operand, so bounds collected inside it would select the wrong records and
      // are dropped.
      PopFacts();
      facts_.emplace_back();
      P.SetRuleValue(" NOT " + P.RuleValue(2));
      break;
    case xq_condition__lparen_condition_rparen: {
      // The facts pass through untouched, so comparisons grouped by parentheses count as if they
      // were written without them.
      ConditionFacts inner = PopFacts();
      facts_.push_back(std::move(inner));
      P.SetRuleValue("(" + P.RuleValue(2) + ")");
      break;
    }
    case xq_condition__subquery_test:
      facts_.emplace_back();
      // Symbol 1 is the index that the subquery_test rule wrote as text.
      P.SetRuleValue(SubqueryPlaceholder(P.RuleValue(1)));
      break;
    case xq_null_test__field_ref_is_null:
      // The second argument tells the function which outcome is asked for: TRUE for IS NULL, FALSE
      // for IS NOT NULL.
      P.SetRuleValue("ISNULL(" + P.RuleValue(1) + ",TRUE)");
      break;
    case xq_null_test__field_ref_is_not_null:
      P.SetRuleValue("ISNULL(" + P.RuleValue(1) + ",FALSE)");
      break;
    case xq_in_operator__not_in:
      // Both users of this value search it for NOT to recognise the negated form.
      P.SetRuleValue(P.RuleValue(1) + " " + P.RuleValue(2));
      break;
    case xq_literal_list__literal:
      // The values gather here until InListText takes them at the end of the IN condition.
      inValues_.push_back(P.RuleValue(1));
      break;
    case xq_literal_list__literal_list_comma_literal:
      inValues_.push_back(P.RuleValue(3));
      break;
    case xq_literal__true:
      P.SetRuleValue("True");
      break;
    case xq_literal__false:
      P.SetRuleValue("False");
      break;
    case xq_literal__parameter:
      // Parameters are resolved through root_, also inside a subquery. The result replaces the
      // text before the condition is built, so a parameter counts as a literal and can give an
      // optimize candidate.
      P.SetRuleValue(root_->SubstituteParams(P.RuleValue(1)));
      break;
    case xq_condition_list__condition:
      // Each argument removes its own facts as soon as it joins the list, so the call that follows
      // has none to pop.
      PopFacts();
      break;
    case xq_condition_list__condition_list_comma_condition:
      PopFacts();
      P.SetRuleValue(P.RuleValue(1) + ", " + P.RuleValue(3));
      break;
    default:
      return false;
  }
  return true;
}

// Stores the finished WHERE of current_, which is the subquery itself while one is open. Just one
// entry is popped: facts of an outer condition that is still being built, such as the x in x IN
// (SELECT ...), lie below it and must stay. The left and right texts of the equalities go to two
// parallel lists.
void TxqStatementActions::CommitWhere(const std::string& Text) {
  current_->WhereText = Text;
  ConditionFacts facts = PopFacts();
  for (const auto& [left, right] : facts.equalities) {
    current_->WhereJoinLefts.push_back(left);
    current_->WhereJoinRights.push_back(right);
  }
  for (const OptimizeCandidate& candidate : facts.optimize) CommitOptimizeItem(candidate);
}

// A lower bound met after an upper bound on the same field (or the other way round) closes the
// earlier item into a range from the lower to the upper value, a superset of what both accept.
void TxqStatementActions::CommitOptimizeItem(const OptimizeCandidate& Candidate) {
  // With age > 18 AND age < 65, the first bound adds an item starting at 18, and the second turns
  // that item into the range 18 to 65. WhereText still holds the exact conditions, so the wider
  // range loses nothing.
  TWhereOptimizeList& list = current_->OptimizeList;
  const bool lower = Candidate.relation == roGreater || Candidate.relation == roGreaterOrEqual;
  const bool upper = Candidate.relation == roLess || Candidate.relation == roLessOrEqual;
  if (lower || upper) {
    // The newest item is looked at first. One that has already become a range is neither a lower
    // nor an upper bound, so a third bound on the field gets an item of its own.
    for (int32_t i = list.Count() - 1; i >= 0; --i) {
      TWhereOptimizeItem& item = *list.Items(i);
      const bool item_lower = item.RelOperator == roGreater || item.RelOperator == roGreaterOrEqual;
      const bool item_upper = item.RelOperator == roLess || item.RelOperator == roLessOrEqual;
      if (!SameText(item.FieldName, Candidate.field)) continue;
      if ((lower && item_upper) || (upper && item_lower)) {
        const std::string value = UnquoteLiteral(Candidate.start);
        if (lower) {
          // The earlier upper bound sits in RangeStart, since a single comparison stores its value
          // there. It has to be moved to RangeEnd before the new lower bound overwrites it.
          item.RangeEnd = item.RangeStart;
          item.RangeStart = value;
        } else {
          item.RangeEnd = value;
        }
        item.RelOperator = roEqualOrRange;
        return;
      }
    }
  }
  TWhereOptimizeItem* item = list.Add();
  item->FieldName = Candidate.field;
  item->RangeStart = UnquoteLiteral(Candidate.start);
  item->RangeEnd = UnquoteLiteral(Candidate.end);
  item->RelOperator = Candidate.relation;
  item->CanOptimize = false;
}

// ---- clauses

void TxqStatementActions::OpenSubquery(TxqParser& P) {
  // Runs when the subquery's SELECT word is reduced, before its columns and clauses, so that all
  // of these are recorded in the new analyser. The enclosing statement owns it through Subqueries.
  auto subquery = std::make_unique<TSqlAnalizer>(current_, root_->Query);
  // As in the outermost SELECT: TOP n before SELECT is the count per group, after SELECT the
  // count of rows.
  if (!P.RuleValue(1).empty()) subquery->TopPerGroup = StrToInt(P.RuleValue(1));
  if (!P.RuleValue(3).empty()) subquery->TopCount = StrToInt(P.RuleValue(3));
  TSqlAnalizer* opened = subquery.get();
  current_->Subqueries.push_back(std::move(subquery));
  // The modes need one entry per subquery. ANY is the default, which an ALL or a NOT IN changes
  // after the subquery has closed.
  current_->SubqueryModes.push_back(smAny);
  current_ = opened;
  // A fresh context keeps the inner columns apart from the aggregates and subqueries that an
  // unfinished outer column may already have gathered.
  contexts_.emplace_back();
}

// Runs at the closing parenthesis. After a UNION inside the subquery current_ is a partner, but
// partners share the parent of the first SELECT, so a single step leads out, and one context is
// popped because partners push none. The tests keep the root and its context in place.
void TxqStatementActions::CloseSubquery() {
  if (current_->ParentAnalizer != nullptr) current_ = current_->ParentAnalizer;
  if (contexts_.size() > 1) contexts_.pop_back();
}

void TxqStatementActions::AddOrderItem(TOrderByList& List, const std::string& Text, bool Desc) {
  TOrderByItem* item = List.Add();
  int32_t number = 0;
  // A number is a column position counted from 1 and stored from 0: ORDER BY 2 gives ColIndex 1. A
  // name arrives as a \f"..." marker, so it cannot be mistaken for a number, and gets ColIndex -1.
  if (TryStrToInt(Text, number)) {
    item->ColIndex = number - 1;
    item->FieldName.clear();
  } else {
    item->ColIndex = -1;
    item->FieldName = Text;
  }
  item->Desc = Desc;
}

bool TxqStatementActions::ReduceClauses(TxqParser& P, TxqRule Rule) {
  switch (Rule) {
    case xq_where_clause__where_condition:
      CommitWhere(P.RuleValue(2));
      break;
    case xq_range_clause__set_range_for_fields_range_fields_from_range_from_to_range_to_using_index_string_literal:
      // The fields and values of the range were recorded by their own list rules, so the index
      // name, symbol 12, is all that is left to take.
      current_->UserRange.UsingIndex = UnquoteLiteral(P.RuleValue(12));
      break;
    case xq_range_fields__string_literal:
      current_->UserRange.ForFields.push_back(UnquoteLiteral(P.RuleValue(1)));
      break;
    case xq_range_fields__range_fields_comma_string_literal:
      current_->UserRange.ForFields.push_back(UnquoteLiteral(P.RuleValue(3)));
      break;
    case xq_range_from__range_value:
      // Range values keep their quotes, unlike the field names above.
      current_->UserRange.StartValues.push_back(P.RuleValue(1));
      break;
    case xq_range_from__range_from_comma_range_value:
      current_->UserRange.StartValues.push_back(P.RuleValue(3));
      break;
    case xq_range_to__range_value:
      current_->UserRange.EndValues.push_back(P.RuleValue(1));
      break;
    case xq_range_to__range_to_comma_range_value:
      current_->UserRange.EndValues.push_back(P.RuleValue(3));
      break;
    case xq_subquery_test__subquery:
    case xq_subquery_test__any_subquery:
    case xq_subquery_test__all_subquery: {
      // The subquery has just been closed, so it is the last one of current_. Its index becomes
      // the rule's text and ends up in the placeholder.
      const int32_t index = static_cast<int32_t>(current_->Subqueries.size()) - 1;
      if (Rule == xq_subquery_test__all_subquery && index >= 0) {
        current_->SubqueryModes[static_cast<size_t>(index)] = smAll;
      }
      P.SetRuleValue(std::to_string(index));
      break;
    }
    case xq_subquery__lparen_subquery_body_subquery_end:
      break;
    case xq_subquery__lparen_subquery_body_union_union_select_subquery_end:
      // The subquery that holds the UNION is the one just closed.
      if (!current_->Subqueries.empty()) current_->Subqueries.back()->StatementType = stUnion;
      break;
    case xq_subquery_select_clause__subquery_select_head_star:
      current_->SelectsAll = true;
      break;
    case xq_subquery_select_head__subquery_select_keyword_distinct:
      current_->IsDistinct = true;
      break;
    case xq_subquery_select_keyword__subquery_top_before_select_subquery_top_after:
      OpenSubquery(P);
      break;
    case xq_subquery_top_before__top_unsigned_int:
    case xq_subquery_top_after__top_unsigned_int:
      // The number is handed on as text because the subquery's analyser does not exist yet when a
      // TOP before SELECT is reduced; OpenSubquery reads both counts.
      P.SetRuleValue(P.RuleValue(2));
      break;
    case xq_subquery_end__rparen:
      CloseSubquery();
      break;
    case xq_escape_opt__escape_string_literal:
      P.SetRuleValue(P.RuleValue(2));
      break;
    case xq_group_list__column_ref:
      AddOrderItem(current_->GroupByList, P.RuleValue(1), false);
      break;
    case xq_group_list__group_list_comma_column_ref:
      AddOrderItem(current_->GroupByList, P.RuleValue(3), false);
      break;
    case xq_column_ref__ident:
    case xq_column_ref__qualified_field:
      P.SetRuleValue(Marker(P.RuleValue(1)));
      break;
    case xq_having_opt__having_column_expr: {
      // HAVING becomes an additional column behind the selected ones, flagged as temporary and
      // remembered by its index. The aggregates in its text index the list that moves to this
      // column.
      TColumnItem* having = current_->Columns.Add();
      having->ColumnExpr = P.RuleValue(2);
      if (Context().aggregates) having->ReplaceAggregateList(std::move(Context().aggregates));
      having->IsTemporary = true;
      having->AssignTitle(std::string(), false);
      current_->HavingColumn = current_->Columns.Count() - 1;
      break;
    }
    case xq_order_item__column_ref:
    case xq_order_item__column_ref_asc:
    case xq_order_item__column_ref_desc:
      AddOrderItem(current_->OrderByList, P.RuleValue(1), Rule == xq_order_item__column_ref_desc);
      break;
    default:
      return false;
  }
  return true;
}

// ---- data change

TInsertItem& TxqStatementActions::CurrentInsert() {
  // insertCount_ is the number of finished INSERTs and so the index of the one being built. Its
  // item is created on first use, because column names and values are reduced before the rule that
  // completes the statement.
  TInsertList& list = root_->InsertList;
  while (list.Count() <= insertCount_) list.Add();
  return *list.Items(insertCount_);
}

bool TxqStatementActions::ReduceDataChange(TxqParser& P, TxqRule Rule) {
  switch (Rule) {
    case xq_assignment__ident_eq_condition:
    case xq_assignment__ident_eq_null: {
      // Only the form with an expression has pushed facts; a pop for NULL could remove another
      // condition's entry. NULL itself is stored as an empty expression.
      if (Rule == xq_assignment__ident_eq_condition) PopFacts();
      TUpdateItem* item = current_->UpdateList.Add();
      item->ColName = P.RuleValue(1);
      item->ColExpr = Rule == xq_assignment__ident_eq_condition ? P.RuleValue(3) : std::string();
      break;
    }
    case xq_insert_one__insert_into_insert_table_insert_columns_values_opt_insert_source: {
      TInsertItem& item = CurrentInsert();
      item.IsFullPath = insertTableIsLiteral_;
      item.TableName = insertTableIsLiteral_ ? UnquoteLiteral(P.RuleValue(3)) : P.RuleValue(3);
      // Fills in -1, meaning no subquery, for an INSERT with plain values. An index already set by
      // insert_source is kept, since the resize then changes nothing.
      root_->InsertSubqueries.resize(static_cast<size_t>(insertCount_) + 1, -1);
      // This must come last: CurrentInsert and the resize above still refer to the statement being
      // completed.
      ++insertCount_;
      break;
    }
    case xq_insert_source__subquery:
      // INSERT ... SELECT: the subquery just closed feeds the INSERT being built.
      root_->InsertSubqueries.resize(static_cast<size_t>(insertCount_) + 1, -1);
      root_->InsertSubqueries[static_cast<size_t>(insertCount_)] =
          static_cast<int32_t>(root_->Subqueries.size()) - 1;
      break;
    case xq_insert_table__ident:
    case xq_insert_table__string_literal:
      // Remembered because the later rule sees only the text and has to know whether the name was
      // written as a literal.
      insertTableIsLiteral_ = Rule == xq_insert_table__string_literal;
      break;
    case xq_column_name_list__ident:
      CurrentInsert().FieldNames.push_back(P.RuleValue(1));
      break;
    case xq_column_name_list__column_name_list_comma_ident:
      CurrentInsert().FieldNames.push_back(P.RuleValue(3));
      break;
    case xq_value_list__insert_value:
      CurrentInsert().ExprList.push_back(P.RuleValue(1));
      break;
    case xq_value_list__value_list_comma_insert_value:
      CurrentInsert().ExprList.push_back(P.RuleValue(3));
      break;
    case xq_insert_value__condition:
      // The value's text is kept as it is, but its facts would otherwise pile up on the stack.
      PopFacts();
      break;
    default:
      return false;
  }
  return true;
}

// ---- definitions, crosstab, union

TCreateTableItem& TxqStatementActions::CurrentCreate() {
  // Works as CurrentInsert does: createCount_ counts the finished tables, and the item at that
  // index collects fields until its CREATE TABLE is complete.
  TCreateTableList& list = root_->CreateTables;
  while (list.Count() <= createCount_) list.Add();
  return *list.Items(createCount_);
}

TCreateTableItem& TxqStatementActions::CurrentAlter() {
  // The same scheme for ALTER TABLE, with its own list and counter.
  TCreateTableList& list = root_->AlterTables;
  while (list.Count() <= alterCount_) list.Add();
  return *list.Items(alterCount_);
}

// A CREATE TABLE field duplicates any field of the same name; an ALTER TABLE entry only one of
// the same name and kind (ADD or DROP).
void TxqStatementActions::AddCreateField(TxqParser& P, TCreateTableItem& Item,
                                         const std::string& Name, bool Alter, bool Drop) {
  for (int32_t i = 0; i < Item.Fields.Count(); ++i) {
    const TCreateField& field = *Item.Fields.Items(i);
    // Names are compared ignoring case. Within one ALTER TABLE the same name may appear once under
    // ADD and once under DROP.
    if (SameText(field.FieldName, Name) && (!Alter || field.MustDrop == Drop)) {
      P.SetErrorMessage("Duplicate field name");
      P.Abort();
      return;
    }
  }
  // A DROP names no type, so the members still hold what an earlier field left there; zeros are
  // passed instead.
  const int32_t type = Drop ? 0 : fieldTypeCode_;
  if (!Drop && type == tkBLOB && (blobSubType_ < 1 || blobSubType_ > 5)) {
    P.SetErrorMessage("BLOB FIELD: wrong type (1-5)");
    P.Abort();
    return;
  }
  Item.Fields.AddField(Name, type, Drop, Drop ? 0 : blobSubType_, Drop ? 0 : fieldSize_,
                       Drop ? 0 : fieldScale_, Drop ? 0 : fieldPrecision_);
}

bool TxqStatementActions::ReduceDefinition(TxqParser& P, TxqRule Rule) {
  if (std::optional<int32_t> type = FieldTypeOf(Rule)) {
    fieldTypeCode_ = *type;
    // All four are cleared for each type, so an INTEGER after a CHAR(20) does not take over the
    // size 20.
    fieldPrecision_ = fieldScale_ = fieldSize_ = blobSubType_ = 0;
    switch (Rule) {
      case xq_field_type__char_lparen_unsigned_int_rparen:
        fieldSize_ = StrToInt(P.RuleValue(3));
        break;
      case xq_field_type__float_lparen_unsigned_int_rparen:
        fieldPrecision_ = StrToInt(P.RuleValue(3));
        break;
      case xq_field_type__float_lparen_unsigned_int_comma_unsigned_int_rparen:
        // FLOAT(10, 2) gives precision 10 and scale 2; the form with a single number sets the
        // precision and leaves the scale at 0.
        fieldPrecision_ = StrToInt(P.RuleValue(3));
        fieldScale_ = StrToInt(P.RuleValue(5));
        break;
      case xq_field_type__blob_lparen_unsigned_int_rparen:
        blobSubType_ = StrToInt(P.RuleValue(3));
        break;
      default:
        break;
    }
    return true;
  }
  switch (Rule) {
    case xq_alter_one__alter_table_string_literal_alter_action_list:
      CurrentAlter().TableName = UnquoteLiteral(P.RuleValue(3));
      // The fields were added to this entry by the rules inside the statement; counting it as
      // finished makes the next ALTER TABLE start a new one.
      ++alterCount_;
      break;
    case xq_alter_action__add_column_opt_ident_field_type:
      AddCreateField(P, CurrentAlter(), P.RuleValue(3), true, false);
      break;
    case xq_alter_action__drop_column_opt_ident:
      // The name is symbol 3 because the optional word COLUMN takes a position even when it is
      // absent.
      AddCreateField(P, CurrentAlter(), P.RuleValue(3), true, true);
      break;
    case xq_create_one__create_table_string_literal_lparen_field_def_list_primary_key_opt_rparen:
      CurrentCreate().TableName = UnquoteLiteral(P.RuleValue(3));
      ++createCount_;
      break;
    case xq_field_def_list__ident_field_type:
      AddCreateField(P, CurrentCreate(), P.RuleValue(1), false, false);
      break;
    case xq_field_def_list__field_def_list_comma_ident_field_type:
      AddCreateField(P, CurrentCreate(), P.RuleValue(3), false, false);
      break;
    case xq_key_field_list__ident:
    case xq_key_field_list__key_field_list_comma_ident: {
      const std::string& name = P.RuleValue(Rule == xq_key_field_list__ident ? 1 : 3);
      TCreateTableItem& item = CurrentCreate();
      bool found = false;
      // A key may name only fields declared so far in this table, compared ignoring case;
      // otherwise the parse is aborted and the name is not added.
      for (int32_t i = 0; i < item.Fields.Count(); ++i) {
        if (SameText(item.Fields.Items(i)->FieldName, name)) found = true;
      }
      if (!found) {
        P.SetErrorMessage("PRIMARY KEY: field not found");
        P.Abort();
        // The rule was recognised, so the answer is true even though it failed; the error reaches
        // the caller through the parser.
        return true;
      }
      item.PrimaryKey.push_back(name);
      break;
    }
    case xq_create_index_statement__create_unique_opt_index_order_opt_index_ident_on_string_literal_lparen_index_field_list_rparen_statement_end:
      // The optional UNIQUE and order words hold positions 2 and 3, which puts the index name at 5
      // and the table at 7.
      root_->IndexName = P.RuleValue(5);
      root_->DdlTableName = UnquoteLiteral(P.RuleValue(7));
      break;
    case xq_unique_opt__unique:
      root_->IndexUnique = true;
      break;
    case xq_index_order_opt__desc:
      root_->IndexDescending = true;
      break;
    case xq_index_field_list__ident:
      root_->IndexColumns.push_back(P.RuleValue(1));
      break;
    case xq_index_field_list__index_field_list_comma_ident:
      root_->IndexColumns.push_back(P.RuleValue(3));
      break;
    case xq_drop_table_statement__drop_table_string_literal_statement_end:
      root_->DdlTableName = UnquoteLiteral(P.RuleValue(3));
      break;
    case xq_drop_index_statement__drop_index_string_literal_ident_statement_end:
      root_->DdlTableName = UnquoteLiteral(P.RuleValue(3));
      root_->IndexName = P.RuleValue(4);
      break;
    case xq_transform_statement__transform_transform_list_select_statement_pivot_column_expr_pivot_in_opt_statement_end:
      // The inner SELECT has been recorded like any other by now, and what remains is the pivot
      // expression, symbol 5.
      root_->PivotText = P.RuleValue(5);
      break;
    case xq_transform_item__column_expr:
      // TRANSFORM items go to their own list, and AddColumn empties the context so that nothing
      // carries over to the SELECT that follows.
      AddColumn(P.RuleValue(1), true);
      break;
    case xq_transform_item__cast_lparen_column_expr_as_cast_type_rparen:
      AddColumn(P.RuleValue(3), true);
      break;
    case xq_pivot_in_opt__in_subquery:
      // Only the source of the pivot values is noted here; the subquery itself was recorded when
      // it was opened.
      root_->PivotFromSubquery = true;
      break;
    case xq_pivot_value_list__literal:
      root_->PivotValues.push_back(UnquoteLiteral(P.RuleValue(1)));
      break;
    case xq_pivot_value_list__pivot_value_list_comma_literal:
      root_->PivotValues.push_back(UnquoteLiteral(P.RuleValue(3)));
      break;
    case xq_union_select_clause__union_select_head_star:
      current_->SelectsAll = true;
      break;
    case xq_union_select_head__union_select_keyword_distinct:
      current_->IsDistinct = true;
      break;
    case xq_union_select_keyword__select: {
      // Each SELECT after a UNION becomes a partner owned by the one before it, so three SELECTs
      // form a chain of three analysers. The partner gets the same parent as its predecessor,
      // which is what lets CloseSubquery leave the whole chain in one step.
      auto partner = std::make_unique<TSqlAnalizer>(current_->ParentAnalizer, root_->Query);
      TSqlAnalizer* opened = partner.get();
      current_->UnionAnalizer = std::move(partner);
      // The columns and clauses that follow belong to the partner, so it becomes the current
      // analyser after its owner has been given the pointer.
      current_ = opened;
      break;
    }
    default:
      return false;
  }
  return true;
}

}  // namespace sqlquery
