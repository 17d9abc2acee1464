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

std::string Marker(const std::string& name) {
  return "\\f\"" + name + "\"";
}

std::string SubqueryPlaceholder(const std::string& index) {
  return "(subquery " + index + ")";
}

// What the alternatives of a few rules stand for, each alternative by its name (never by its
// place in the grammar, which an edit of the grammar moves).

// The statement kind an alternative of sql_statement records; nothing for any other rule.
std::optional<uint8_t> StatementKindOf(TxqRule Rule) {
  switch (Rule) {
    case xq_sql_statement__select_statement:
    case xq_sql_statement__transform_statement:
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
    case xq_join_kind__left_inner_join:
      return jkInner;
    case xq_join_kind__left_join:
    case xq_join_kind__outer_join:
    case xq_join_kind__left_outer_join:
      return jkLeftOuter;
    case xq_join_kind__right_inner_join:
    case xq_join_kind__right_join:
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
      return tkFLOAT;
    case xq_field_type__autoinc:
      return tkAUTOINC;
    case xq_field_type__blob_lparen_unsigned_int_rparen:
      return tkBLOB;
    default:
      return std::nullopt;
  }
}

bool IsQuote(char c) {
  return c == '\'' || c == '"';
}

// The texts that conditions and join conditions build alike.

// name() or name(arguments) of a call: its name is symbol 1, its arguments symbol 3.
std::string CallText(const TxqParser& p, bool with_arguments) {
  return with_arguments ? p.RuleValue(1) + "(" + p.RuleValue(3) + ")" : p.RuleValue(1) + "()";
}

// x [NOT] LIKE pattern [ESCAPE e]: SQLLIKE or SQLNOTLIKE of the operand, the pattern as written
// and the escape text (the quoted empty text when none was given).
std::string LikeText(const TxqParser& p, bool negated) {
  const std::string& pattern = p.RuleValue(negated ? 4 : 3);
  std::string escape = p.RuleValue(negated ? 5 : 4);
  if (escape.empty()) escape = "''";
  return std::string(negated ? "SQLNOTLIKE(" : "SQLLIKE(") + p.RuleValue(1) + ", " + pattern +
         ", " + escape + ")";
}

// x [NOT] IN (values): one equality per value joined by OR, the whole in parentheses (after NOT
// for NOT IN); the values are taken.
std::string InListText(const TxqParser& p, std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    if (!text.empty()) text += " OR ";
    text += "(" + p.RuleValue(1) + " = " + value + ")";
  }
  values.clear();
  const bool negated = UpperCase(p.RuleValue(2)).find("NOT") != std::string::npos;
  return (negated ? "NOT ( " : "( ") + text + " )";
}

// x BETWEEN a AND b, as one parenthesised pair of comparisons.
std::string BetweenText(const TxqParser& p) {
  const std::string& operand = p.RuleValue(1);
  return "((" + operand + " >= " + p.RuleValue(3) + ") AND (" + operand + " <= " + p.RuleValue(5) +
         "))";
}

}  // namespace

std::string UnquoteLiteral(const std::string& text) {
  if (text.size() < 2 || !IsQuote(text.front()) || !IsQuote(text.back())) return text;
  if (text.front() == text.back()) return LiteralText(text);
  return UnquoteText(text);
}

TxqStatementActions::TxqStatementActions(TSqlAnalizer* root) : root_(root), current_(root) {
  contexts_.emplace_back();
}

TxqStatementActions::~TxqStatementActions() = default;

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
  join_facts_.push_back(std::move(inner));
}

TxqStatementActions::JoinFacts TxqStatementActions::PopJoinFacts() {
  if (join_facts_.empty()) return JoinFacts();
  JoinFacts facts = std::move(join_facts_.back());
  join_facts_.pop_back();
  return facts;
}

void TxqStatementActions::Reduce(TxqParser& p, TxqRule rule) {
  if (std::optional<uint8_t> kind = StatementKindOf(rule)) {
    root_->StatementType = *kind;
    return;
  }
  // Each part answers whether the rule is one of its own; a rule of none keeps the value of its
  // first symbol.
  static_cast<void>(ReduceSelect(p, rule) || ReduceColumnExpr(p, rule) || ReduceJoin(p, rule) ||
                    ReduceCondition(p, rule) || ReduceClauses(p, rule) ||
                    ReduceDataChange(p, rule) || ReduceDefinition(p, rule));
}

// ---- select list

bool TxqStatementActions::ReduceSelect(TxqParser& p, TxqRule rule) {
  switch (rule) {
    case xq_into_clause__into_ident_for_append:
      current_->IntoAlias = p.RuleValue(2);
      break;
    case xq_select_clause__select_head_star:
      current_->SelectsAll = true;
      break;
    case xq_select_head__top_before_select_top_after_distinct:
      current_->IsDistinct = true;
      break;
    case xq_top_before__top_unsigned_int:
      current_->TopPerGroup = StrToInt(p.RuleValue(2));
      break;
    case xq_top_after__top_unsigned_int:
      current_->TopCount = StrToInt(p.RuleValue(2));
      break;
    case xq_select_item__column_expr_alias_opt:
      AddColumn(p.RuleValue(1), false);
      break;
    case xq_select_item__ident_period_star:
      current_->TableStars.push_back(p.RuleValue(1));
      current_->TableStarColumns.push_back(current_->Columns.Count());
      break;
    case xq_select_item__cast_lparen_column_expr_as_cast_type_rparen_alias_opt:
      AddColumn(p.RuleValue(3), false);
      break;
    case xq_alias_opt__as_opt_ident:
      Context().alias = p.RuleValue(2);
      break;
    default:
      return false;
  }
  return true;
}

void TxqStatementActions::AddColumn(const std::string& text, bool transform) {
  ColumnContext& context = Context();
  TColumnItem* item = transform ? current_->TransformColumns.Add() : current_->Columns.Add();
  item->ColumnExpr = text;
  if (context.aggregates) item->ReplaceAggregateList(std::move(context.aggregates));
  for (auto& subquery : context.subqueries) item->SubqueryList().push_back(std::move(subquery));
  context.subqueries.clear();
  item->CastType = context.cast_type;
  item->CastLength = static_cast<int16_t>(std::max<int32_t>(1, context.cast_length));
  item->AssignTitle(context.alias, current_->ParentAnalizer == nullptr);
  context.alias.clear();
  context.cast_type = 0;
  context.cast_length = 0;
}

void TxqStatementActions::AddAggregate(TxqParser& p, TAggregateKind kind,
                                       const std::string& argument) {
  ColumnContext& context = Context();
  if (!context.aggregates) context.aggregates = std::make_unique<TAggregateList>();
  TAggregateItem* item = context.aggregates->Add();
  item->AggregateStr = argument;
  item->Aggregate = kind;
  item->IsDistinct = context.aggregate_distinct;
  context.aggregate_distinct = false;
  p.SetRuleValue("{Aggregate " + std::to_string(context.aggregates->Count() - 1) + "}");
}

// ---- column expressions

bool TxqStatementActions::ReduceColumnExpr(TxqParser& p, TxqRule rule) {
  if (const char* op = ColumnOperator(rule)) {
    p.SetRuleValue(p.RuleValue(1) + op + p.RuleValue(3));
    return true;
  }
  switch (rule) {
    case xq_column_expr__subquery: {
      // A subquery standing as a column: the sub-analyser just closed leaves the statement's
      // subqueries and waits for the column that holds it.
      std::unique_ptr<TSqlAnalizer> subquery = std::move(current_->Subqueries.back());
      current_->Subqueries.pop_back();
      current_->SubqueryModes.pop_back();
      Context().subqueries.push_back(std::move(subquery));
      p.SetRuleValue("{Subquery " + std::to_string(Context().subqueries.size() - 1) + "}");
      break;
    }
    case xq_column_expr__column_expr_and_column_expr:
      p.SetRuleValue("(" + p.RuleValue(1) + " AND " + p.RuleValue(3) + ")");
      break;
    case xq_column_expr__column_expr_or_column_expr:
      p.SetRuleValue("(" + p.RuleValue(1) + " OR " + p.RuleValue(3) + ")");
      break;
    case xq_column_expr__minus_column_expr:
    case xq_column_expr__plus_column_expr:
      p.SetRuleValue(p.RuleValue(1) + p.RuleValue(2));
      break;
    case xq_column_expr__lparen_column_expr_rparen:
      p.SetRuleValue("(" + p.RuleValue(2) + ")");
      break;
    case xq_column_expr__sum_lparen_distinct_opt_column_expr_rparen:
      AddAggregate(p, akSum, p.RuleValue(4));
      break;
    case xq_column_expr__min_lparen_distinct_opt_column_expr_rparen:
      AddAggregate(p, akMin, p.RuleValue(4));
      break;
    case xq_column_expr__max_lparen_distinct_opt_column_expr_rparen:
      AddAggregate(p, akMax, p.RuleValue(4));
      break;
    case xq_column_expr__avg_lparen_distinct_opt_column_expr_rparen:
      AddAggregate(p, akAvg, p.RuleValue(4));
      break;
    case xq_column_expr__stdev_lparen_distinct_opt_column_expr_rparen:
      AddAggregate(p, akStDev, p.RuleValue(4));
      break;
    case xq_column_expr__count_lparen_star_rparen:
      AddAggregate(p, akCount, "0");
      break;
    case xq_column_expr__count_lparen_distinct_opt_column_expr_rparen:
      AddAggregate(p, akCount, p.RuleValue(4));
      break;
    case xq_distinct_opt__distinct:
      Context().aggregate_distinct = true;
      break;
    case xq_function_call__ident_lparen_rparen:
      p.SetRuleValue(p.RuleValue(1) + "()");
      break;
    case xq_function_call__ident_lparen_call_arguments_rparen:
      p.SetRuleValue(p.RuleValue(1) + "(" + p.RuleValue(3) + ")");
      break;
    case xq_column_expr_list__column_expr_list_comma_column_expr:
      p.SetRuleValue(p.RuleValue(1) + ", " + p.RuleValue(3));
      break;
    case xq_trim_call__trim_lparen_trim_side_string_literal_from_condition_rparen:
      PopFacts();
      p.SetRuleValue("SQLTRIM(" + p.RuleValue(4) + ", " + p.RuleValue(6) + ", " + p.RuleValue(3) +
                     ")");
      break;
    case xq_trim_side__leading:
      p.SetRuleValue("0");
      break;
    case xq_trim_side__trailing:
      p.SetRuleValue("1");
      break;
    case xq_trim_side__both:
      p.SetRuleValue("2");
      break;
    case xq_extract_call__extract_lparen_date_part_from_condition_rparen:
      PopFacts();
      p.SetRuleValue(p.RuleValue(3) + "(" + p.RuleValue(5) + ")");
      break;
    case xq_date_part__year:
      p.SetRuleValue("YEAR");
      break;
    case xq_date_part__month:
      p.SetRuleValue("MONTH");
      break;
    case xq_date_part__day:
      p.SetRuleValue("DAY");
      break;
    case xq_date_part__hour:
      p.SetRuleValue("HOUR");
      break;
    case xq_date_part__minute:
      p.SetRuleValue("MIN");
      break;
    case xq_date_part__second:
      p.SetRuleValue("SEC");
      break;
    case xq_substring_call__substring_lparen_condition_from_unsigned_int_substring_for_opt_rparen: {
      PopFacts();
      const std::string& text = p.RuleValue(3);
      const std::string& count = p.RuleValue(6);
      p.SetRuleValue("COPY(" + text + "," + p.RuleValue(5) + "," +
                     (count.empty() ? "LENGTH(" + text + ")" : count) + ")");
      break;
    }
    case xq_substring_for_opt__for_unsigned_int:
      p.SetRuleValue(p.RuleValue(2));
      break;
    case xq_cast_type__char_lparen_unsigned_int_rparen:
    case xq_cast_type__integer:
    case xq_cast_type__boolean:
    case xq_cast_type__date:
    case xq_cast_type__time:
    case xq_cast_type__datetime:
    case xq_cast_type__float:
    case xq_cast_type__money:
      Context().cast_type = CastTypeOf(rule);
      if (rule == xq_cast_type__char_lparen_unsigned_int_rparen)
        Context().cast_length = StrToInt(p.RuleValue(3));
      break;
    case xq_case_expr__case_keyword_when_list_else_opt_end:
      p.SetRuleValue(p.RuleValue(1) + " " + p.RuleValue(2) + " " + p.RuleValue(3) + " " +
                     p.RuleValue(4));
      break;
    case xq_when_list__when_list_when_branch:
      p.SetRuleValue(p.RuleValue(1) + p.RuleValue(2));
      break;
    case xq_when_branch__when_column_expr_then_case_value:
      p.SetRuleValue(" " + p.RuleValue(1) + " " + p.RuleValue(2) + " " + p.RuleValue(3) + " " +
                     p.RuleValue(4));
      break;
    case xq_else_opt__else_case_value:
      p.SetRuleValue(p.RuleValue(1) + " " + p.RuleValue(2));
      break;
    case xq_case_value__true:
      p.SetRuleValue("True");
      break;
    case xq_case_value__false:
      p.SetRuleValue("False");
      break;
    case xq_field_ref__ident:
    case xq_field_ref__qualified_field:
      p.SetRuleValue(Marker(p.RuleValue(1)));
      break;
    case xq_qualified_field__ident_period_ident:
      p.SetRuleValue(p.RuleValue(1) + "." + p.RuleValue(3));
      break;
    case xq_parameter__colon_ident:
      p.SetRuleValue(":" + p.RuleValue(2));
      break;
    default:
      return false;
  }
  return true;
}

// ---- from clause and joins

void TxqStatementActions::AddTable(const std::string& name, const std::string& alias,
                                   bool literal) {
  TTableItem* table = current_->Tables.Add();
  table->IsFullPath = literal;
  table->TableName = literal ? UnquoteLiteral(name) : name;
  if (!alias.empty()) {
    table->Alias = alias;
  } else {
    table->Alias = literal ? FileTableAlias(table->TableName) : table->TableName;
  }
}

bool TxqStatementActions::ReduceJoin(TxqParser& p, TxqRule rule) {
  if (std::optional<uint8_t> kind = JoinKindOf(rule)) {
    p.SetRuleValue(std::to_string(*kind));
    return true;
  }
  if (IsJoinComparison(rule)) {
    JoinComparison comparison{++next_comparison_id_, p.RuleValue(2), p.RuleValue(1),
                              p.RuleValue(3)};
    p.SetRuleValue(comparison.left + comparison.op + comparison.right);
    JoinFacts facts;
    facts.top.push_back(comparison);
    facts.first = comparison;
    join_facts_.push_back(std::move(facts));
    return true;
  }
  switch (rule) {
    case xq_table_ref__ident:
      AddTable(p.RuleValue(1), std::string(), false);
      break;
    case xq_table_ref__ident_ident:
      AddTable(p.RuleValue(1), p.RuleValue(2), false);
      break;
    case xq_table_ref__string_literal:
      AddTable(p.RuleValue(1), std::string(), true);
      break;
    case xq_table_ref__string_literal_ident:
      AddTable(p.RuleValue(1), p.RuleValue(2), true);
      break;
    case xq_table_ref__subquery_ident: {
      TTableItem* table = current_->Tables.Add();
      table->NumSubquery = static_cast<int32_t>(current_->Subqueries.size()) - 1;
      table->TableName = p.RuleValue(2);
      table->Alias = p.RuleValue(2);
      break;
    }
    case xq_join__join_kind_table_ref_on_join_condition: {
      JoinFacts facts = PopJoinFacts();
      TJOINOnItem* join = current_->JoinList.Add();
      join->JoinKind = static_cast<uint8_t>(StrToInt(p.RuleValue(1)));
      join->JoinExpression = p.RuleValue(4);
      // The key of a join is its first comparison, when that is an equality standing as a
      // top-level AND term; otherwise the join has no key and is refused when prepared.
      if (facts.first && facts.first->op == "=") {
        for (const JoinComparison& term : facts.top) {
          if (term.id == facts.first->id) {
            join->LeftRef = term.left;
            join->RightRef = term.right;
            join->KeyComparisonOnly = join->JoinExpression == term.left + term.op + term.right;
          }
        }
      }
      break;
    }
    case xq_join_condition__lparen_join_condition_rparen: {
      JoinFacts inner = PopJoinFacts();
      join_facts_.push_back(std::move(inner));
      p.SetRuleValue("(" + p.RuleValue(2) + ")");
      break;
    }
    case xq_join_condition__join_condition_and_join_condition:
    case xq_join_condition__join_condition_or_join_condition: {
      JoinFacts right = PopJoinFacts();
      JoinFacts left = PopJoinFacts();
      JoinFacts facts;
      facts.first = left.first ? left.first : right.first;
      if (rule == xq_join_condition__join_condition_and_join_condition) {
        facts.top = std::move(left.top);
        facts.top.insert(facts.top.end(), right.top.begin(), right.top.end());
      }
      join_facts_.push_back(std::move(facts));
      p.SetRuleValue("(" + p.RuleValue(1) + " " + p.RuleValue(2) + " " + p.RuleValue(3) + ")");
      break;
    }
    case xq_join_condition__join_condition_plus_join_condition:
    case xq_join_condition__join_condition_minus_join_condition:
    case xq_join_condition__join_condition_star_join_condition:
    case xq_join_condition__join_condition_slash_join_condition: {
      JoinFacts right = PopJoinFacts();
      JoinFacts left = PopJoinFacts();
      JoinFacts facts;
      facts.first = left.first ? left.first : right.first;
      join_facts_.push_back(std::move(facts));
      p.SetRuleValue(p.RuleValue(1) + JoinArithmeticOperator(rule) + p.RuleValue(3));
      break;
    }
    case xq_join_condition__minus_join_condition:
    case xq_join_condition__plus_join_condition:
      KeepJoinFirstOnly();
      p.SetRuleValue(p.RuleValue(1) + p.RuleValue(2));
      break;
    case xq_join_condition__join_condition_not_like_string_literal_escape_opt:
    case xq_join_condition__join_condition_like_string_literal_escape_opt:
      KeepJoinFirstOnly();
      p.SetRuleValue(LikeText(
          p, rule == xq_join_condition__join_condition_not_like_string_literal_escape_opt));
      break;
    case xq_join_condition__join_condition_in_operator_lparen_literal_list_rparen:
      KeepJoinFirstOnly();
      p.SetRuleValue(InListText(p, in_values_));
      break;
    case xq_join_condition__join_condition_between_literal_and_literal:
      KeepJoinFirstOnly();
      p.SetRuleValue(BetweenText(p));
      break;
    case xq_join_condition__ident_lparen_rparen:
      join_facts_.emplace_back();
      p.SetRuleValue(CallText(p, false));
      break;
    case xq_join_condition__ident_lparen_condition_list_rparen:
    case xq_join_condition__left_lparen_condition_list_rparen:
    case xq_join_condition__right_lparen_condition_list_rparen:
      join_facts_.emplace_back();
      p.SetRuleValue(CallText(p, true));
      break;
    case xq_join_left__ident_period_ident:
    case xq_join_right__ident_period_ident:
      p.SetRuleValue(p.RuleValue(1) + "." + p.RuleValue(3));
      break;
    case xq_join_left__ident:
    case xq_join_right__ident:
      p.SetRuleValue("[dummy]." + p.RuleValue(1));
      break;
    default:
      return false;
  }
  return true;
}

// ---- conditions

void TxqStatementActions::Comparison(TxqParser& p, const std::string& op, TRelOperator relation) {
  ConditionFacts right = PopFacts();
  ConditionFacts left = PopFacts();
  const std::string& left_text = p.RuleValue(1);
  const std::string& right_text = p.RuleValue(3);
  ConditionFacts facts;
  if (op == "=") facts.equalities.emplace_back(left_text, right_text);
  if (left.kind == ConditionFacts::Kind::kField && right.kind == ConditionFacts::Kind::kLiteral) {
    facts.optimize.push_back({left_text, right_text, right_text, relation});
  }
  facts_.push_back(std::move(facts));
  p.SetRuleValue(left_text + " " + op + " " + right_text);
}

bool TxqStatementActions::ReduceCondition(TxqParser& p, TxqRule rule) {
  if (const char* op = ConditionArithmeticOperator(rule)) {
    PopFacts();
    PopFacts();
    facts_.emplace_back();
    p.SetRuleValue(p.RuleValue(1) + op + p.RuleValue(3));
    return true;
  }
  switch (rule) {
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
      facts_.emplace_back();
      break;
    case xq_condition__ident_lparen_rparen:
      facts_.emplace_back();
      p.SetRuleValue(CallText(p, false));
      break;
    case xq_condition__ident_lparen_condition_list_rparen:
    case xq_condition__left_lparen_condition_list_rparen:
    case xq_condition__right_lparen_condition_list_rparen:
      facts_.emplace_back();
      p.SetRuleValue(CallText(p, true));
      break;
    case xq_condition__condition_between_field_ref_and_field_ref:
    case xq_condition__condition_between_literal_and_literal: {
      ConditionFacts operand = PopFacts();
      ConditionFacts facts;
      const std::string& text = p.RuleValue(1);
      if (rule == xq_condition__condition_between_literal_and_literal &&
          operand.kind == ConditionFacts::Kind::kField) {
        facts.optimize.push_back({text, p.RuleValue(3), p.RuleValue(5), roEqualOrRange});
      }
      facts_.push_back(std::move(facts));
      p.SetRuleValue(BetweenText(p));
      break;
    }
    case xq_condition__condition_in_operator_lparen_literal_list_rparen:
      PopFacts();
      facts_.emplace_back();
      p.SetRuleValue(InListText(p, in_values_));
      break;
    case xq_condition__condition_in_operator_subquery_test: {
      PopFacts();
      facts_.emplace_back();
      const std::string& index = p.RuleValue(3);
      const bool negated = UpperCase(p.RuleValue(2)).find("NOT") != std::string::npos;
      // x NOT IN (subquery) holds when x differs from every row: the subquery decides by ALL.
      if (negated) {
        const size_t position = static_cast<size_t>(StrToInt(index));
        if (position < current_->SubqueryModes.size()) current_->SubqueryModes[position] = smAll;
      }
      p.SetRuleValue(p.RuleValue(1) + (negated ? " <> " : " = ") + SubqueryPlaceholder(index));
      break;
    }
    case xq_condition__condition_like_string_literal_escape_opt:
    case xq_condition__condition_not_like_string_literal_escape_opt:
      PopFacts();
      facts_.emplace_back();
      p.SetRuleValue(
          LikeText(p, rule == xq_condition__condition_not_like_string_literal_escape_opt));
      break;
    case xq_condition__minus_condition:
    case xq_condition__plus_condition:
      PopFacts();
      facts_.emplace_back();
      p.SetRuleValue(p.RuleValue(1) + p.RuleValue(2));
      break;
    case xq_condition__condition_eq_condition:
      Comparison(p, p.RuleValue(2), roEqualOrRange);
      break;
    case xq_condition__condition_ge_condition:
      Comparison(p, p.RuleValue(2), roGreaterOrEqual);
      break;
    case xq_condition__condition_le_condition:
      Comparison(p, p.RuleValue(2), roLessOrEqual);
      break;
    case xq_condition__condition_gt_condition:
      Comparison(p, p.RuleValue(2), roGreater);
      break;
    case xq_condition__condition_lt_condition:
      Comparison(p, p.RuleValue(2), roLess);
      break;
    case xq_condition__condition_neq_condition:
      Comparison(p, p.RuleValue(2), roNotEqual);
      break;
    case xq_condition__condition_and_condition: {
      ConditionFacts right = PopFacts();
      ConditionFacts left = PopFacts();
      ConditionFacts facts;
      facts.optimize = std::move(left.optimize);
      facts.optimize.insert(facts.optimize.end(), right.optimize.begin(), right.optimize.end());
      facts.equalities = std::move(left.equalities);
      facts.equalities.insert(facts.equalities.end(), right.equalities.begin(),
                              right.equalities.end());
      facts_.push_back(std::move(facts));
      p.SetRuleValue("(" + p.RuleValue(1) + " AND " + p.RuleValue(3) + ")");
      break;
    }
    case xq_condition__condition_or_condition:
      PopFacts();
      PopFacts();
      facts_.emplace_back();
      p.SetRuleValue("(" + p.RuleValue(1) + " OR " + p.RuleValue(3) + ")");
      break;
    case xq_condition__not_condition:
      PopFacts();
      facts_.emplace_back();
      p.SetRuleValue(" NOT " + p.RuleValue(2));
      break;
    case xq_condition__lparen_condition_rparen: {
      ConditionFacts inner = PopFacts();
      facts_.push_back(std::move(inner));
      p.SetRuleValue("(" + p.RuleValue(2) + ")");
      break;
    }
    case xq_condition__subquery_test:
      facts_.emplace_back();
      p.SetRuleValue(SubqueryPlaceholder(p.RuleValue(1)));
      break;
    case xq_null_test__field_ref_is_null:
      p.SetRuleValue("ISNULL(" + p.RuleValue(1) + ",TRUE)");
      break;
    case xq_null_test__field_ref_is_not_null:
      p.SetRuleValue("ISNULL(" + p.RuleValue(1) + ",FALSE)");
      break;
    case xq_in_operator__not_in:
      p.SetRuleValue(p.RuleValue(1) + " " + p.RuleValue(2));
      break;
    case xq_literal_list__literal:
      in_values_.push_back(p.RuleValue(1));
      break;
    case xq_literal_list__literal_list_comma_literal:
      in_values_.push_back(p.RuleValue(3));
      break;
    case xq_literal__true:
      p.SetRuleValue("True");
      break;
    case xq_literal__false:
      p.SetRuleValue("False");
      break;
    case xq_literal__parameter:
      p.SetRuleValue(root_->SubstituteParams(p.RuleValue(1)));
      break;
    case xq_condition_list__condition:
      PopFacts();
      break;
    case xq_condition_list__condition_list_comma_condition:
      PopFacts();
      p.SetRuleValue(p.RuleValue(1) + ", " + p.RuleValue(3));
      break;
    default:
      return false;
  }
  return true;
}

void TxqStatementActions::CommitWhere(const std::string& text) {
  current_->WhereText = text;
  ConditionFacts facts = PopFacts();
  for (const auto& [left, right] : facts.equalities) {
    current_->WhereJoinLefts.push_back(left);
    current_->WhereJoinRights.push_back(right);
  }
  for (const OptimizeCandidate& candidate : facts.optimize) CommitOptimizeItem(candidate);
}

// A lower bound met after an upper bound on the same field (or the other way round) closes the
// earlier item into a range from the lower to the upper value, a superset of what both accept.
void TxqStatementActions::CommitOptimizeItem(const OptimizeCandidate& candidate) {
  TWhereOptimizeList& list = current_->OptimizeList;
  const bool lower = candidate.relation == roGreater || candidate.relation == roGreaterOrEqual;
  const bool upper = candidate.relation == roLess || candidate.relation == roLessOrEqual;
  if (lower || upper) {
    for (int32_t i = list.Count() - 1; i >= 0; --i) {
      TWhereOptimizeItem& item = *list.Items(i);
      const bool item_lower = item.RelOperator == roGreater || item.RelOperator == roGreaterOrEqual;
      const bool item_upper = item.RelOperator == roLess || item.RelOperator == roLessOrEqual;
      if (!SameText(item.FieldName, candidate.field)) continue;
      if ((lower && item_upper) || (upper && item_lower)) {
        const std::string value = UnquoteLiteral(candidate.start);
        if (lower) {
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
  item->FieldName = candidate.field;
  item->RangeStart = UnquoteLiteral(candidate.start);
  item->RangeEnd = UnquoteLiteral(candidate.end);
  item->RelOperator = candidate.relation;
  item->CanOptimize = false;
}

// ---- clauses

void TxqStatementActions::OpenSubquery(TxqParser& p) {
  auto subquery = std::make_unique<TSqlAnalizer>(current_, root_->Query);
  // As in the outermost SELECT: TOP n before SELECT is the count per group, after SELECT the
  // count of rows.
  if (!p.RuleValue(1).empty()) subquery->TopPerGroup = StrToInt(p.RuleValue(1));
  if (!p.RuleValue(3).empty()) subquery->TopCount = StrToInt(p.RuleValue(3));
  TSqlAnalizer* opened = subquery.get();
  current_->Subqueries.push_back(std::move(subquery));
  current_->SubqueryModes.push_back(smAny);
  current_ = opened;
  contexts_.emplace_back();
}

void TxqStatementActions::CloseSubquery() {
  if (current_->ParentAnalizer != nullptr) current_ = current_->ParentAnalizer;
  if (contexts_.size() > 1) contexts_.pop_back();
}

void TxqStatementActions::AddOrderItem(TOrderByList& list, const std::string& text, bool desc) {
  TOrderByItem* item = list.Add();
  int32_t number = 0;
  if (TryStrToInt(text, number)) {
    item->ColIndex = number - 1;
    item->FieldName.clear();
  } else {
    item->ColIndex = -1;
    item->FieldName = text;
  }
  item->Desc = desc;
}

bool TxqStatementActions::ReduceClauses(TxqParser& p, TxqRule rule) {
  switch (rule) {
    case xq_where_clause__where_condition:
      CommitWhere(p.RuleValue(2));
      break;
    case xq_range_clause__set_range_for_fields_range_fields_from_range_from_to_range_to_using_index_string_literal:
      current_->UserRange.UsingIndex = UnquoteLiteral(p.RuleValue(12));
      break;
    case xq_range_fields__string_literal:
      current_->UserRange.ForFields.push_back(UnquoteLiteral(p.RuleValue(1)));
      break;
    case xq_range_fields__range_fields_comma_string_literal:
      current_->UserRange.ForFields.push_back(UnquoteLiteral(p.RuleValue(3)));
      break;
    case xq_range_from__range_value:
      current_->UserRange.StartValues.push_back(p.RuleValue(1));
      break;
    case xq_range_from__range_from_comma_range_value:
      current_->UserRange.StartValues.push_back(p.RuleValue(3));
      break;
    case xq_range_to__range_value:
      current_->UserRange.EndValues.push_back(p.RuleValue(1));
      break;
    case xq_range_to__range_to_comma_range_value:
      current_->UserRange.EndValues.push_back(p.RuleValue(3));
      break;
    case xq_subquery_test__subquery:
    case xq_subquery_test__any_subquery:
    case xq_subquery_test__all_subquery: {
      const int32_t index = static_cast<int32_t>(current_->Subqueries.size()) - 1;
      if (rule == xq_subquery_test__all_subquery && index >= 0) {
        current_->SubqueryModes[static_cast<size_t>(index)] = smAll;
      }
      p.SetRuleValue(std::to_string(index));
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
      OpenSubquery(p);
      break;
    case xq_subquery_top_before__top_unsigned_int:
    case xq_subquery_top_after__top_unsigned_int:
      p.SetRuleValue(p.RuleValue(2));
      break;
    case xq_subquery_end__rparen:
      CloseSubquery();
      break;
    case xq_escape_opt__escape_string_literal:
      p.SetRuleValue(p.RuleValue(2));
      break;
    case xq_group_list__column_ref:
      AddOrderItem(current_->GroupByList, p.RuleValue(1), false);
      break;
    case xq_group_list__group_list_comma_column_ref:
      AddOrderItem(current_->GroupByList, p.RuleValue(3), false);
      break;
    case xq_column_ref__ident:
    case xq_column_ref__qualified_field:
      p.SetRuleValue(Marker(p.RuleValue(1)));
      break;
    case xq_having_opt__having_column_expr: {
      TColumnItem* having = current_->Columns.Add();
      having->ColumnExpr = p.RuleValue(2);
      if (Context().aggregates) having->ReplaceAggregateList(std::move(Context().aggregates));
      having->IsTemporary = true;
      having->AssignTitle(std::string(), false);
      current_->HavingColumn = current_->Columns.Count() - 1;
      break;
    }
    case xq_order_item__column_ref:
    case xq_order_item__column_ref_asc:
    case xq_order_item__column_ref_desc:
      AddOrderItem(current_->OrderByList, p.RuleValue(1), rule == xq_order_item__column_ref_desc);
      break;
    default:
      return false;
  }
  return true;
}

// ---- data change

TInsertItem& TxqStatementActions::CurrentInsert() {
  TInsertList& list = root_->InsertList;
  while (list.Count() <= insert_count_) list.Add();
  return *list.Items(insert_count_);
}

bool TxqStatementActions::ReduceDataChange(TxqParser& p, TxqRule rule) {
  switch (rule) {
    case xq_assignment__ident_eq_condition:
    case xq_assignment__ident_eq_null: {
      if (rule == xq_assignment__ident_eq_condition) PopFacts();
      TUpdateItem* item = current_->UpdateList.Add();
      item->ColName = p.RuleValue(1);
      item->ColExpr = rule == xq_assignment__ident_eq_condition ? p.RuleValue(3) : std::string();
      break;
    }
    case xq_insert_one__insert_into_insert_table_insert_columns_values_opt_insert_source: {
      TInsertItem& item = CurrentInsert();
      item.IsFullPath = insert_table_is_literal_;
      item.TableName = insert_table_is_literal_ ? UnquoteLiteral(p.RuleValue(3)) : p.RuleValue(3);
      root_->InsertSubqueries.resize(static_cast<size_t>(insert_count_) + 1, -1);
      ++insert_count_;
      break;
    }
    case xq_insert_source__subquery:
      // INSERT ... SELECT: the subquery just closed feeds the INSERT being built.
      root_->InsertSubqueries.resize(static_cast<size_t>(insert_count_) + 1, -1);
      root_->InsertSubqueries[static_cast<size_t>(insert_count_)] =
          static_cast<int32_t>(root_->Subqueries.size()) - 1;
      break;
    case xq_insert_table__ident:
    case xq_insert_table__string_literal:
      insert_table_is_literal_ = rule == xq_insert_table__string_literal;
      break;
    case xq_column_name_list__ident:
      CurrentInsert().FieldNames.push_back(p.RuleValue(1));
      break;
    case xq_column_name_list__column_name_list_comma_ident:
      CurrentInsert().FieldNames.push_back(p.RuleValue(3));
      break;
    case xq_value_list__insert_value:
      CurrentInsert().ExprList.push_back(p.RuleValue(1));
      break;
    case xq_value_list__value_list_comma_insert_value:
      CurrentInsert().ExprList.push_back(p.RuleValue(3));
      break;
    case xq_insert_value__condition:
      PopFacts();
      break;
    default:
      return false;
  }
  return true;
}

// ---- definitions, crosstab, union

TCreateTableItem& TxqStatementActions::CurrentCreate() {
  TCreateTableList& list = root_->CreateTables;
  while (list.Count() <= create_count_) list.Add();
  return *list.Items(create_count_);
}

TCreateTableItem& TxqStatementActions::CurrentAlter() {
  TCreateTableList& list = root_->AlterTables;
  while (list.Count() <= alter_count_) list.Add();
  return *list.Items(alter_count_);
}

// A CREATE TABLE field duplicates any field of the same name; an ALTER TABLE entry only one of
// the same name and kind (ADD or DROP).
void TxqStatementActions::AddCreateField(TxqParser& p, TCreateTableItem& item,
                                         const std::string& name, bool alter, bool drop) {
  for (int32_t i = 0; i < item.Fields.Count(); ++i) {
    const TCreateField& field = *item.Fields.Items(i);
    if (SameText(field.FieldName, name) && (!alter || field.MustDrop == drop)) {
      p.SetErrorMessage("Duplicate field name");
      p.Abort();
      return;
    }
  }
  const int32_t type = drop ? 0 : field_type_code_;
  if (!drop && type == tkBLOB && (blob_sub_type_ < 1 || blob_sub_type_ > 5)) {
    p.SetErrorMessage("BLOB FIELD: wrong type (1-5)");
    p.Abort();
    return;
  }
  item.Fields.AddField(name, type, drop, drop ? 0 : blob_sub_type_, drop ? 0 : field_size_,
                       drop ? 0 : field_scale_, drop ? 0 : field_precision_);
}

bool TxqStatementActions::ReduceDefinition(TxqParser& p, TxqRule rule) {
  if (std::optional<int32_t> type = FieldTypeOf(rule)) {
    field_type_code_ = *type;
    field_precision_ = field_scale_ = field_size_ = blob_sub_type_ = 0;
    switch (rule) {
      case xq_field_type__char_lparen_unsigned_int_rparen:
        field_size_ = StrToInt(p.RuleValue(3));
        break;
      case xq_field_type__float_lparen_unsigned_int_rparen:
        field_precision_ = StrToInt(p.RuleValue(3));
        break;
      case xq_field_type__float_lparen_unsigned_int_comma_unsigned_int_rparen:
        field_precision_ = StrToInt(p.RuleValue(3));
        field_scale_ = StrToInt(p.RuleValue(5));
        break;
      case xq_field_type__blob_lparen_unsigned_int_rparen:
        blob_sub_type_ = StrToInt(p.RuleValue(3));
        break;
      default:
        break;
    }
    return true;
  }
  switch (rule) {
    case xq_alter_one__alter_table_string_literal_alter_action_list:
      CurrentAlter().TableName = UnquoteLiteral(p.RuleValue(3));
      ++alter_count_;
      break;
    case xq_alter_action__add_column_opt_ident_field_type:
      AddCreateField(p, CurrentAlter(), p.RuleValue(3), true, false);
      break;
    case xq_alter_action__drop_column_opt_ident:
      AddCreateField(p, CurrentAlter(), p.RuleValue(3), true, true);
      break;
    case xq_create_one__create_table_string_literal_lparen_field_def_list_primary_key_opt_rparen:
      CurrentCreate().TableName = UnquoteLiteral(p.RuleValue(3));
      ++create_count_;
      break;
    case xq_field_def_list__ident_field_type:
      AddCreateField(p, CurrentCreate(), p.RuleValue(1), false, false);
      break;
    case xq_field_def_list__field_def_list_comma_ident_field_type:
      AddCreateField(p, CurrentCreate(), p.RuleValue(3), false, false);
      break;
    case xq_key_field_list__ident:
    case xq_key_field_list__key_field_list_comma_ident: {
      const std::string& name = p.RuleValue(rule == xq_key_field_list__ident ? 1 : 3);
      TCreateTableItem& item = CurrentCreate();
      bool found = false;
      for (int32_t i = 0; i < item.Fields.Count(); ++i) {
        if (SameText(item.Fields.Items(i)->FieldName, name)) found = true;
      }
      if (!found) {
        p.SetErrorMessage("PRIMARY KEY: field not found");
        p.Abort();
        return true;
      }
      item.PrimaryKey.push_back(name);
      break;
    }
    case xq_create_index_statement__create_unique_opt_index_order_opt_index_ident_on_string_literal_lparen_index_field_list_rparen_statement_end:
      root_->IndexName = p.RuleValue(5);
      root_->DdlTableName = UnquoteLiteral(p.RuleValue(7));
      break;
    case xq_unique_opt__unique:
      root_->IndexUnique = true;
      break;
    case xq_index_order_opt__desc:
      root_->IndexDescending = true;
      break;
    case xq_index_field_list__ident:
      root_->IndexColumns.push_back(p.RuleValue(1));
      break;
    case xq_index_field_list__index_field_list_comma_ident:
      root_->IndexColumns.push_back(p.RuleValue(3));
      break;
    case xq_drop_table_statement__drop_table_string_literal_statement_end:
      root_->DdlTableName = UnquoteLiteral(p.RuleValue(3));
      break;
    case xq_drop_index_statement__drop_index_string_literal_ident_statement_end:
      root_->DdlTableName = UnquoteLiteral(p.RuleValue(3));
      root_->IndexName = p.RuleValue(4);
      break;
    case xq_transform_statement__transform_transform_list_select_statement_pivot_column_expr_pivot_in_opt_statement_end:
      root_->PivotText = p.RuleValue(5);
      break;
    case xq_transform_item__column_expr:
      AddColumn(p.RuleValue(1), true);
      break;
    case xq_transform_item__cast_lparen_column_expr_as_cast_type_rparen:
      AddColumn(p.RuleValue(3), true);
      break;
    case xq_pivot_in_opt__in_subquery:
      root_->PivotFromSubquery = true;
      break;
    case xq_pivot_value_list__literal:
      root_->PivotValues.push_back(UnquoteLiteral(p.RuleValue(1)));
      break;
    case xq_pivot_value_list__pivot_value_list_comma_literal:
      root_->PivotValues.push_back(UnquoteLiteral(p.RuleValue(3)));
      break;
    case xq_union_select_clause__union_select_head_star:
      current_->SelectsAll = true;
      break;
    case xq_union_select_head__union_select_keyword_distinct:
      current_->IsDistinct = true;
      break;
    case xq_union_select_keyword__select: {
      auto partner = std::make_unique<TSqlAnalizer>(current_->ParentAnalizer, root_->Query);
      TSqlAnalizer* opened = partner.get();
      current_->UnionAnalizer = std::move(partner);
      current_ = opened;
      break;
    }
    default:
      return false;
  }
  return true;
}

}  // namespace sqlquery
