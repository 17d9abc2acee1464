#include "sqlquery/xq_statement_actions.h"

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

// The statement kind each alternative of sql_statement records.
constexpr uint8_t kStatementKinds[] = {
    stSelect,     stSelect,      stUnion,     stUpdate,    stDelete, stInsert, stCreateTable,
    stAlterTable, stCreateIndex, stDropTable, stDropIndex, stPack,   stZap,    stReindex};

// Type words of the grammar's cast_type and field_type alternatives, in order.
constexpr int16_t kCastTypes[] = {tkCHAR, tkINTEGER,  tkBOOLEAN, tkDATE,
                                  tkTIME, tkDATETIME, tkFLOAT,   tkMONEY};
constexpr int32_t kFieldTypes[] = {tkCHAR,  tkINTEGER,  tkSMALLINT, tkBOOLEAN, tkDATE,
                                   tkTIME,  tkDATETIME, tkMONEY,    tkFLOAT,   tkFLOAT,
                                   tkFLOAT, tkAUTOINC,  tkBLOB};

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
  if (rule >= xq_sql_statement_1 && rule <= xq_sql_statement_14) {
    root_->StatementType = kStatementKinds[rule - xq_sql_statement_1];
  } else if (rule < xq_column_expr_1) {
    ReduceSelect(p, rule);
  } else if (rule < xq_from_clause_1) {
    ReduceColumnExpr(p, rule);
  } else if (rule < xq_condition_1) {
    ReduceJoin(p, rule);
  } else if (rule < xq_where_clause_1) {
    ReduceCondition(p, rule);
  } else if (rule < xq_update_statement_1) {
    ReduceClauses(p, rule);
  } else if (rule < xq_alter_table_statement_1) {
    ReduceDataChange(p, rule);
  } else {
    ReduceDefinition(p, rule);
  }
}

// ---- select list

void TxqStatementActions::ReduceSelect(TxqParser& p, TxqRule rule) {
  switch (rule) {
    case xq_into_clause_2:
      current_->IntoAlias = p.RuleValue(2);
      break;
    case xq_select_clause_1:
      current_->SelectsAll = true;
      break;
    case xq_select_head_2:
      current_->IsDistinct = true;
      break;
    case xq_top_before_2:
      current_->TopPerGroup = StrToInt(p.RuleValue(2));
      break;
    case xq_top_after_2:
      current_->TopCount = StrToInt(p.RuleValue(2));
      break;
    case xq_select_item_1:
      AddColumn(p.RuleValue(1), false);
      break;
    case xq_select_item_2:
      current_->TableStars.push_back(p.RuleValue(1));
      current_->TableStarColumns.push_back(current_->Columns.Count());
      break;
    case xq_select_item_3:
      AddColumn(p.RuleValue(3), false);
      break;
    case xq_alias_opt_2:
      Context().alias = p.RuleValue(2);
      break;
    default:
      break;
  }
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

void TxqStatementActions::ReduceColumnExpr(TxqParser& p, TxqRule rule) {
  static const char* const kBinary[] = {" + ",   " - ",   " * ",   " / ",   " ^ ",
                                        " MOD ", " DIV ", " SHL ", " SHR ", " > ",
                                        " < ",   " <> ",  " >= ",  " <= ",  " = "};
  if (rule >= xq_column_expr_9 && rule <= xq_column_expr_23) {
    p.SetRuleValue(p.RuleValue(1) + kBinary[rule - xq_column_expr_9] + p.RuleValue(3));
    return;
  }
  switch (rule) {
    case xq_column_expr_8: {
      // A subquery standing as a column: the sub-analyser just closed leaves the statement's
      // subqueries and waits for the column that holds it.
      std::unique_ptr<TSqlAnalizer> subquery = std::move(current_->Subqueries.back());
      current_->Subqueries.pop_back();
      current_->SubqueryModes.pop_back();
      Context().subqueries.push_back(std::move(subquery));
      p.SetRuleValue("{Subquery " + std::to_string(Context().subqueries.size() - 1) + "}");
      break;
    }
    case xq_column_expr_24:
      p.SetRuleValue("(" + p.RuleValue(1) + " AND " + p.RuleValue(3) + ")");
      break;
    case xq_column_expr_25:
      p.SetRuleValue("(" + p.RuleValue(1) + " OR " + p.RuleValue(3) + ")");
      break;
    case xq_column_expr_26:
    case xq_column_expr_27:
      p.SetRuleValue(p.RuleValue(1) + p.RuleValue(2));
      break;
    case xq_column_expr_28:
      p.SetRuleValue("(" + p.RuleValue(2) + ")");
      break;
    case xq_column_expr_29:
      AddAggregate(p, akSum, p.RuleValue(4));
      break;
    case xq_column_expr_30:
      AddAggregate(p, akMin, p.RuleValue(4));
      break;
    case xq_column_expr_31:
      AddAggregate(p, akMax, p.RuleValue(4));
      break;
    case xq_column_expr_32:
      AddAggregate(p, akAvg, p.RuleValue(4));
      break;
    case xq_column_expr_33:
      AddAggregate(p, akStDev, p.RuleValue(4));
      break;
    case xq_column_expr_34:
      AddAggregate(p, akCount, "0");
      break;
    case xq_column_expr_35:
      AddAggregate(p, akCount, p.RuleValue(4));
      break;
    case xq_distinct_opt_2:
      Context().aggregate_distinct = true;
      break;
    case xq_function_call_1:
      p.SetRuleValue(p.RuleValue(1) + "()");
      break;
    case xq_function_call_2:
      p.SetRuleValue(p.RuleValue(1) + "(" + p.RuleValue(3) + ")");
      break;
    case xq_column_expr_list_2:
      p.SetRuleValue(p.RuleValue(1) + ", " + p.RuleValue(3));
      break;
    case xq_trim_call_1:
      PopFacts();
      p.SetRuleValue("SQLTRIM(" + p.RuleValue(4) + ", " + p.RuleValue(6) + ", " + p.RuleValue(3) +
                     ")");
      break;
    case xq_trim_side_1:
    case xq_trim_side_2:
    case xq_trim_side_3:
      p.SetRuleValue(std::to_string(rule - xq_trim_side_1));
      break;
    case xq_extract_call_1:
      PopFacts();
      p.SetRuleValue(p.RuleValue(3) + "(" + p.RuleValue(5) + ")");
      break;
    case xq_date_part_1:
    case xq_date_part_2:
    case xq_date_part_3:
    case xq_date_part_4:
    case xq_date_part_5:
    case xq_date_part_6: {
      static const char* const kParts[] = {"YEAR", "MONTH", "DAY", "HOUR", "MIN", "SEC"};
      p.SetRuleValue(kParts[rule - xq_date_part_1]);
      break;
    }
    case xq_substring_call_1: {
      PopFacts();
      const std::string& text = p.RuleValue(3);
      const std::string& count = p.RuleValue(6);
      p.SetRuleValue("COPY(" + text + "," + p.RuleValue(5) + "," +
                     (count.empty() ? "LENGTH(" + text + ")" : count) + ")");
      break;
    }
    case xq_substring_for_opt_2:
      p.SetRuleValue(p.RuleValue(2));
      break;
    case xq_cast_type_1:
    case xq_cast_type_2:
    case xq_cast_type_3:
    case xq_cast_type_4:
    case xq_cast_type_5:
    case xq_cast_type_6:
    case xq_cast_type_7:
    case xq_cast_type_8:
      Context().cast_type = kCastTypes[rule - xq_cast_type_1];
      if (rule == xq_cast_type_1) Context().cast_length = StrToInt(p.RuleValue(3));
      break;
    case xq_case_expr_1:
      p.SetRuleValue(p.RuleValue(1) + " " + p.RuleValue(2) + " " + p.RuleValue(3) + " " +
                     p.RuleValue(4));
      break;
    case xq_when_list_2:
      p.SetRuleValue(p.RuleValue(1) + p.RuleValue(2));
      break;
    case xq_when_branch_1:
      p.SetRuleValue(" " + p.RuleValue(1) + " " + p.RuleValue(2) + " " + p.RuleValue(3) + " " +
                     p.RuleValue(4));
      break;
    case xq_else_opt_2:
      p.SetRuleValue(p.RuleValue(1) + " " + p.RuleValue(2));
      break;
    case xq_case_value_5:
      p.SetRuleValue("True");
      break;
    case xq_case_value_6:
      p.SetRuleValue("False");
      break;
    case xq_field_ref_1:
    case xq_field_ref_2:
      p.SetRuleValue(Marker(p.RuleValue(1)));
      break;
    case xq_qualified_field_1:
      p.SetRuleValue(p.RuleValue(1) + "." + p.RuleValue(3));
      break;
    case xq_parameter_1:
      p.SetRuleValue(":" + p.RuleValue(2));
      break;
    default:
      break;
  }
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

void TxqStatementActions::ReduceJoin(TxqParser& p, TxqRule rule) {
  if (rule >= xq_join_kind_1 && rule <= xq_join_kind_10) {
    static const uint8_t kKinds[] = {jkInner,     jkInner, jkInner, jkLeftOuter,  jkLeftOuter,
                                     jkLeftOuter, jkRight, jkRight, jkRightOuter, jkFullOuter};
    p.SetRuleValue(std::to_string(kKinds[rule - xq_join_kind_1]));
    return;
  }
  if (rule >= xq_join_condition_1 && rule <= xq_join_condition_6) {
    JoinComparison comparison{++next_comparison_id_, p.RuleValue(2), p.RuleValue(1),
                              p.RuleValue(3)};
    p.SetRuleValue(comparison.left + comparison.op + comparison.right);
    JoinFacts facts;
    facts.top.push_back(comparison);
    facts.first = comparison;
    join_facts_.push_back(std::move(facts));
    return;
  }
  switch (rule) {
    case xq_table_ref_1:
      AddTable(p.RuleValue(1), std::string(), false);
      break;
    case xq_table_ref_2:
      AddTable(p.RuleValue(1), p.RuleValue(2), false);
      break;
    case xq_table_ref_3:
      AddTable(p.RuleValue(1), std::string(), true);
      break;
    case xq_table_ref_4:
      AddTable(p.RuleValue(1), p.RuleValue(2), true);
      break;
    case xq_table_ref_5: {
      TTableItem* table = current_->Tables.Add();
      table->NumSubquery = static_cast<int32_t>(current_->Subqueries.size()) - 1;
      table->TableName = p.RuleValue(2);
      table->Alias = p.RuleValue(2);
      break;
    }
    case xq_join_1: {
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
    case xq_join_condition_7: {
      JoinFacts inner = PopJoinFacts();
      join_facts_.push_back(std::move(inner));
      p.SetRuleValue("(" + p.RuleValue(2) + ")");
      break;
    }
    case xq_join_condition_8:
    case xq_join_condition_9: {
      JoinFacts right = PopJoinFacts();
      JoinFacts left = PopJoinFacts();
      JoinFacts facts;
      facts.first = left.first ? left.first : right.first;
      if (rule == xq_join_condition_8) {
        facts.top = std::move(left.top);
        facts.top.insert(facts.top.end(), right.top.begin(), right.top.end());
      }
      join_facts_.push_back(std::move(facts));
      p.SetRuleValue("(" + p.RuleValue(1) + " " + p.RuleValue(2) + " " + p.RuleValue(3) + ")");
      break;
    }
    case xq_join_condition_10:
    case xq_join_condition_11:
    case xq_join_condition_12:
    case xq_join_condition_13: {
      static const char* const kArithmetic[] = {" + ", " - ", " * ", " / "};
      JoinFacts right = PopJoinFacts();
      JoinFacts left = PopJoinFacts();
      JoinFacts facts;
      facts.first = left.first ? left.first : right.first;
      join_facts_.push_back(std::move(facts));
      p.SetRuleValue(p.RuleValue(1) + kArithmetic[rule - xq_join_condition_10] + p.RuleValue(3));
      break;
    }
    case xq_join_condition_14:
    case xq_join_condition_15:
      KeepJoinFirstOnly();
      p.SetRuleValue(p.RuleValue(1) + p.RuleValue(2));
      break;
    case xq_join_condition_16:
    case xq_join_condition_17:
      KeepJoinFirstOnly();
      p.SetRuleValue(LikeText(p, rule == xq_join_condition_16));
      break;
    case xq_join_condition_18:
      KeepJoinFirstOnly();
      p.SetRuleValue(InListText(p, in_values_));
      break;
    case xq_join_condition_19:
      KeepJoinFirstOnly();
      p.SetRuleValue(BetweenText(p));
      break;
    case xq_join_condition_20:
      join_facts_.emplace_back();
      p.SetRuleValue(CallText(p, false));
      break;
    case xq_join_condition_21:
    case xq_join_condition_22:
    case xq_join_condition_23:
      join_facts_.emplace_back();
      p.SetRuleValue(CallText(p, true));
      break;
    case xq_join_left_1:
    case xq_join_right_1:
      p.SetRuleValue(p.RuleValue(1) + "." + p.RuleValue(3));
      break;
    case xq_join_left_2:
    case xq_join_right_2:
      p.SetRuleValue("[dummy]." + p.RuleValue(1));
      break;
    default:
      break;
  }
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

void TxqStatementActions::ReduceCondition(TxqParser& p, TxqRule rule) {
  static const char* const kArithmetic[] = {" + ",   " - ",   " * ",   " / ",  " ^ ",
                                            " MOD ", " DIV ", " SHL ", " SHR "};
  if (rule >= xq_condition_19 && rule <= xq_condition_27) {
    PopFacts();
    PopFacts();
    facts_.emplace_back();
    p.SetRuleValue(p.RuleValue(1) + kArithmetic[rule - xq_condition_19] + p.RuleValue(3));
    return;
  }
  switch (rule) {
    case xq_condition_1: {
      ConditionFacts facts;
      facts.kind = ConditionFacts::Kind::kField;
      facts_.push_back(std::move(facts));
      break;
    }
    case xq_condition_2: {
      ConditionFacts facts;
      facts.kind = ConditionFacts::Kind::kLiteral;
      facts_.push_back(std::move(facts));
      break;
    }
    case xq_condition_3:
    case xq_condition_4:
    case xq_condition_5:
    case xq_condition_6:
      facts_.emplace_back();
      break;
    case xq_condition_7:
      facts_.emplace_back();
      p.SetRuleValue(CallText(p, false));
      break;
    case xq_condition_8:
    case xq_condition_9:
    case xq_condition_10:
      facts_.emplace_back();
      p.SetRuleValue(CallText(p, true));
      break;
    case xq_condition_11:
    case xq_condition_12: {
      ConditionFacts operand = PopFacts();
      ConditionFacts facts;
      const std::string& text = p.RuleValue(1);
      if (rule == xq_condition_12 && operand.kind == ConditionFacts::Kind::kField) {
        facts.optimize.push_back({text, p.RuleValue(3), p.RuleValue(5), roEqualOrRange});
      }
      facts_.push_back(std::move(facts));
      p.SetRuleValue(BetweenText(p));
      break;
    }
    case xq_condition_13:
      PopFacts();
      facts_.emplace_back();
      p.SetRuleValue(InListText(p, in_values_));
      break;
    case xq_condition_14: {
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
    case xq_condition_15:
    case xq_condition_16:
      PopFacts();
      facts_.emplace_back();
      p.SetRuleValue(LikeText(p, rule == xq_condition_16));
      break;
    case xq_condition_17:
    case xq_condition_18:
      PopFacts();
      facts_.emplace_back();
      p.SetRuleValue(p.RuleValue(1) + p.RuleValue(2));
      break;
    case xq_condition_28:
      Comparison(p, p.RuleValue(2), roEqualOrRange);
      break;
    case xq_condition_29:
      Comparison(p, p.RuleValue(2), roGreaterOrEqual);
      break;
    case xq_condition_30:
      Comparison(p, p.RuleValue(2), roLessOrEqual);
      break;
    case xq_condition_31:
      Comparison(p, p.RuleValue(2), roGreater);
      break;
    case xq_condition_32:
      Comparison(p, p.RuleValue(2), roLess);
      break;
    case xq_condition_33:
      Comparison(p, p.RuleValue(2), roNotEqual);
      break;
    case xq_condition_34: {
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
    case xq_condition_35:
      PopFacts();
      PopFacts();
      facts_.emplace_back();
      p.SetRuleValue("(" + p.RuleValue(1) + " OR " + p.RuleValue(3) + ")");
      break;
    case xq_condition_36:
      PopFacts();
      facts_.emplace_back();
      p.SetRuleValue(" NOT " + p.RuleValue(2));
      break;
    case xq_condition_37: {
      ConditionFacts inner = PopFacts();
      facts_.push_back(std::move(inner));
      p.SetRuleValue("(" + p.RuleValue(2) + ")");
      break;
    }
    case xq_condition_38:
      facts_.emplace_back();
      p.SetRuleValue(SubqueryPlaceholder(p.RuleValue(1)));
      break;
    case xq_null_test_1:
      p.SetRuleValue("ISNULL(" + p.RuleValue(1) + ",TRUE)");
      break;
    case xq_null_test_2:
      p.SetRuleValue("ISNULL(" + p.RuleValue(1) + ",FALSE)");
      break;
    case xq_in_operator_2:
      p.SetRuleValue(p.RuleValue(1) + " " + p.RuleValue(2));
      break;
    case xq_literal_list_1:
      in_values_.push_back(p.RuleValue(1));
      break;
    case xq_literal_list_2:
      in_values_.push_back(p.RuleValue(3));
      break;
    case xq_literal_5:
      p.SetRuleValue("True");
      break;
    case xq_literal_6:
      p.SetRuleValue("False");
      break;
    case xq_literal_7:
      p.SetRuleValue(root_->SubstituteParams(p.RuleValue(1)));
      break;
    case xq_condition_list_1:
      PopFacts();
      break;
    case xq_condition_list_2:
      PopFacts();
      p.SetRuleValue(p.RuleValue(1) + ", " + p.RuleValue(3));
      break;
    default:
      break;
  }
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

void TxqStatementActions::ReduceClauses(TxqParser& p, TxqRule rule) {
  switch (rule) {
    case xq_where_clause_2:
      CommitWhere(p.RuleValue(2));
      break;
    case xq_range_clause_2:
      current_->UserRange.UsingIndex = UnquoteLiteral(p.RuleValue(12));
      break;
    case xq_range_fields_1:
      current_->UserRange.ForFields.push_back(UnquoteLiteral(p.RuleValue(1)));
      break;
    case xq_range_fields_2:
      current_->UserRange.ForFields.push_back(UnquoteLiteral(p.RuleValue(3)));
      break;
    case xq_range_from_1:
      current_->UserRange.StartValues.push_back(p.RuleValue(1));
      break;
    case xq_range_from_2:
      current_->UserRange.StartValues.push_back(p.RuleValue(3));
      break;
    case xq_range_to_1:
      current_->UserRange.EndValues.push_back(p.RuleValue(1));
      break;
    case xq_range_to_2:
      current_->UserRange.EndValues.push_back(p.RuleValue(3));
      break;
    case xq_subquery_test_1:
    case xq_subquery_test_2:
    case xq_subquery_test_3: {
      const int32_t index = static_cast<int32_t>(current_->Subqueries.size()) - 1;
      if (rule == xq_subquery_test_3 && index >= 0) {
        current_->SubqueryModes[static_cast<size_t>(index)] = smAll;
      }
      p.SetRuleValue(std::to_string(index));
      break;
    }
    case xq_subquery_1:
      break;
    case xq_subquery_2:
      // The subquery that holds the UNION is the one just closed.
      if (!current_->Subqueries.empty()) current_->Subqueries.back()->StatementType = stUnion;
      break;
    case xq_subquery_select_clause_1:
      current_->SelectsAll = true;
      break;
    case xq_subquery_select_head_2:
      current_->IsDistinct = true;
      break;
    case xq_subquery_select_keyword_1:
      OpenSubquery(p);
      break;
    case xq_subquery_top_before_2:
    case xq_subquery_top_after_2:
      p.SetRuleValue(p.RuleValue(2));
      break;
    case xq_subquery_end_1:
      CloseSubquery();
      break;
    case xq_escape_opt_2:
      p.SetRuleValue(p.RuleValue(2));
      break;
    case xq_group_list_1:
      AddOrderItem(current_->GroupByList, p.RuleValue(1), false);
      break;
    case xq_group_list_2:
      AddOrderItem(current_->GroupByList, p.RuleValue(3), false);
      break;
    case xq_column_ref_1:
    case xq_column_ref_2:
      p.SetRuleValue(Marker(p.RuleValue(1)));
      break;
    case xq_having_opt_2: {
      TColumnItem* having = current_->Columns.Add();
      having->ColumnExpr = p.RuleValue(2);
      if (Context().aggregates) having->ReplaceAggregateList(std::move(Context().aggregates));
      having->IsTemporary = true;
      having->AssignTitle(std::string(), false);
      current_->HavingColumn = current_->Columns.Count() - 1;
      break;
    }
    case xq_order_item_1:
    case xq_order_item_2:
    case xq_order_item_3:
      AddOrderItem(current_->OrderByList, p.RuleValue(1), rule == xq_order_item_3);
      break;
    default:
      break;
  }
}

// ---- data change

TInsertItem& TxqStatementActions::CurrentInsert() {
  TInsertList& list = root_->InsertList;
  while (list.Count() <= insert_count_) list.Add();
  return *list.Items(insert_count_);
}

void TxqStatementActions::ReduceDataChange(TxqParser& p, TxqRule rule) {
  switch (rule) {
    case xq_assignment_1:
    case xq_assignment_2: {
      if (rule == xq_assignment_1) PopFacts();
      TUpdateItem* item = current_->UpdateList.Add();
      item->ColName = p.RuleValue(1);
      item->ColExpr = rule == xq_assignment_1 ? p.RuleValue(3) : std::string();
      break;
    }
    case xq_insert_one_1: {
      TInsertItem& item = CurrentInsert();
      item.IsFullPath = insert_table_is_literal_;
      item.TableName = insert_table_is_literal_ ? UnquoteLiteral(p.RuleValue(3)) : p.RuleValue(3);
      root_->InsertSubqueries.resize(static_cast<size_t>(insert_count_) + 1, -1);
      ++insert_count_;
      break;
    }
    case xq_insert_source_2:
      // INSERT ... SELECT: the subquery just closed feeds the INSERT being built.
      root_->InsertSubqueries.resize(static_cast<size_t>(insert_count_) + 1, -1);
      root_->InsertSubqueries[static_cast<size_t>(insert_count_)] =
          static_cast<int32_t>(root_->Subqueries.size()) - 1;
      break;
    case xq_insert_table_1:
    case xq_insert_table_2:
      insert_table_is_literal_ = rule == xq_insert_table_2;
      break;
    case xq_column_name_list_1:
      CurrentInsert().FieldNames.push_back(p.RuleValue(1));
      break;
    case xq_column_name_list_2:
      CurrentInsert().FieldNames.push_back(p.RuleValue(3));
      break;
    case xq_value_list_1:
      CurrentInsert().ExprList.push_back(p.RuleValue(1));
      break;
    case xq_value_list_2:
      CurrentInsert().ExprList.push_back(p.RuleValue(3));
      break;
    case xq_insert_value_2:
      PopFacts();
      break;
    default:
      break;
  }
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

void TxqStatementActions::ReduceDefinition(TxqParser& p, TxqRule rule) {
  if (rule >= xq_field_type_1 && rule <= xq_field_type_13) {
    field_type_code_ = kFieldTypes[rule - xq_field_type_1];
    field_precision_ = field_scale_ = field_size_ = blob_sub_type_ = 0;
    switch (rule) {
      case xq_field_type_1:
        field_size_ = StrToInt(p.RuleValue(3));
        break;
      case xq_field_type_10:
        field_precision_ = StrToInt(p.RuleValue(3));
        break;
      case xq_field_type_11:
        field_precision_ = StrToInt(p.RuleValue(3));
        field_scale_ = StrToInt(p.RuleValue(5));
        break;
      case xq_field_type_13:
        blob_sub_type_ = StrToInt(p.RuleValue(3));
        break;
      default:
        break;
    }
    return;
  }
  switch (rule) {
    case xq_alter_one_1:
      CurrentAlter().TableName = UnquoteLiteral(p.RuleValue(3));
      ++alter_count_;
      break;
    case xq_alter_action_1:
      AddCreateField(p, CurrentAlter(), p.RuleValue(3), true, false);
      break;
    case xq_alter_action_2:
      AddCreateField(p, CurrentAlter(), p.RuleValue(3), true, true);
      break;
    case xq_create_one_1:
      CurrentCreate().TableName = UnquoteLiteral(p.RuleValue(3));
      ++create_count_;
      break;
    case xq_field_def_list_1:
      AddCreateField(p, CurrentCreate(), p.RuleValue(1), false, false);
      break;
    case xq_field_def_list_2:
      AddCreateField(p, CurrentCreate(), p.RuleValue(3), false, false);
      break;
    case xq_key_field_list_1:
    case xq_key_field_list_2: {
      const std::string& name = p.RuleValue(rule == xq_key_field_list_1 ? 1 : 3);
      TCreateTableItem& item = CurrentCreate();
      bool found = false;
      for (int32_t i = 0; i < item.Fields.Count(); ++i) {
        if (SameText(item.Fields.Items(i)->FieldName, name)) found = true;
      }
      if (!found) {
        p.SetErrorMessage("PRIMARY KEY: field not found");
        p.Abort();
        return;
      }
      item.PrimaryKey.push_back(name);
      break;
    }
    case xq_create_index_statement_1:
      root_->IndexName = p.RuleValue(5);
      root_->DdlTableName = UnquoteLiteral(p.RuleValue(7));
      break;
    case xq_unique_opt_2:
      root_->IndexUnique = true;
      break;
    case xq_index_order_opt_3:
      root_->IndexDescending = true;
      break;
    case xq_index_field_list_1:
      root_->IndexColumns.push_back(p.RuleValue(1));
      break;
    case xq_index_field_list_2:
      root_->IndexColumns.push_back(p.RuleValue(3));
      break;
    case xq_drop_table_statement_1:
      root_->DdlTableName = UnquoteLiteral(p.RuleValue(3));
      break;
    case xq_drop_index_statement_1:
      root_->DdlTableName = UnquoteLiteral(p.RuleValue(3));
      root_->IndexName = p.RuleValue(4);
      break;
    case xq_transform_statement_1:
      root_->PivotText = p.RuleValue(5);
      break;
    case xq_transform_item_1:
      AddColumn(p.RuleValue(1), true);
      break;
    case xq_transform_item_2:
      AddColumn(p.RuleValue(3), true);
      break;
    case xq_pivot_in_opt_3:
      root_->PivotFromSubquery = true;
      break;
    case xq_pivot_value_list_1:
      root_->PivotValues.push_back(UnquoteLiteral(p.RuleValue(1)));
      break;
    case xq_pivot_value_list_2:
      root_->PivotValues.push_back(UnquoteLiteral(p.RuleValue(3)));
      break;
    case xq_union_select_clause_1:
      current_->SelectsAll = true;
      break;
    case xq_union_select_head_2:
      current_->IsDistinct = true;
      break;
    case xq_union_select_keyword_1: {
      auto partner = std::make_unique<TSqlAnalizer>(current_->ParentAnalizer, root_->Query);
      TSqlAnalizer* opened = partner.get();
      current_->UnionAnalizer = std::move(partner);
      current_ = opened;
      break;
    }
    default:
      break;
  }
}

}  // namespace sqlquery
