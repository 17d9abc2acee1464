/*
 * Builds an expression tree while the generated grammar reduces rules. yyaction hands each
 * reduction to a builder, which pops its operands from operands_, wraps them in a node and pushes
 * the result, so a successful parse ends with exactly one operand, kept in expression_. Side
 * stacks hold what is not yet a node: argument counts, written names and open CASE frames. Names
 * go through ResolveName, which tries fields, special functions, user functions and the built-in
 * table. Along the way the parser records which fields and datasets were referenced and whether
 * the expression is more than a plain value.
 */
#include "sqlquery/expr_parser.h"

#include <algorithm>
#include <optional>

#include "platform/data/dataset.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/expr_lexer.h"
#include "sqlquery/qexpryacc_tables.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/query_nodes.h"
#include "sqlquery/where_subqueries.h"

namespace sqlquery {
namespace {

// The first ten fields an expression refers to are kept.
constexpr size_t kKeptFields = 10;

// One row of the function table. The kind picks the node class in MakeBuiltIn and decides how Code
// is read: an operation for kString and kMath, a date part for kDecodeDate, a yes/no flag for
// kMinMax and kLike. The other kinds ignore it.
struct TBuiltIn {
  const char* Name;
  enum class Kind {
    kString,
    kMath,
    kLeft,
    kRight,
    kDecodeDate,
    kFormatDateTime,
    kFormatFloat,
    kFormat,
    kDecode,
    kMinMax,
    kLike,
    kAscii,
    kNull
  } kind;
  int Code;
};

using Kind = TBuiltIn::Kind;

// Names must be in upper case, since ResolveBuiltIn compares them exactly with a name that
// BuildName has already upper-cased. Two names may share a code, as COPY and SUBSTRING do.
constexpr TBuiltIn kBuiltIns[] = {
    {"UPPER", Kind::kString, soUpper},
    {"LOWER", Kind::kString, soLower},
    {"COPY", Kind::kString, soCopy},
    {"SUBSTRING", Kind::kString, soCopy},
    {"POS", Kind::kString, soPos},
    {"CHARINDEX", Kind::kString, soPos},
    {"LENGTH", Kind::kString, soLength},
    {"LTRIM", Kind::kString, soLTrim},
    {"RTRIM", Kind::kString, soRTrim},
    {"TRIM", Kind::kString, soTrim},
    {"TRUNC", Kind::kMath, moTrunc},
    {"ROUND", Kind::kMath, moRound},
    {"ABS", Kind::kMath, moAbs},
    {"ARCTAN", Kind::kMath, moArcTan},
    {"COS", Kind::kMath, moCos},
    {"EXP", Kind::kMath, moExp},
    {"FRAC", Kind::kMath, moFrac},
    {"INT", Kind::kMath, moInt},
    {"LN", Kind::kMath, moLn},
    {"PI", Kind::kMath, moPi},
    {"SIN", Kind::kMath, moSin},
    {"SQR", Kind::kMath, moSqr},
    {"SQRT", Kind::kMath, moSqrt},
    {"POWER", Kind::kMath, moPower},
    {"LEFT", Kind::kLeft, 0},
    {"RIGHT", Kind::kRight, 0},
    {"YEAR", Kind::kDecodeDate, static_cast<int>(TDateTimePart::Year)},
    {"MONTH", Kind::kDecodeDate, static_cast<int>(TDateTimePart::Month)},
    {"DAY", Kind::kDecodeDate, static_cast<int>(TDateTimePart::Day)},
    {"HOUR", Kind::kDecodeDate, static_cast<int>(TDateTimePart::Hour)},
    {"MIN", Kind::kDecodeDate, static_cast<int>(TDateTimePart::Minute)},
    {"SEC", Kind::kDecodeDate, static_cast<int>(TDateTimePart::Second)},
    {"MSEC", Kind::kDecodeDate, static_cast<int>(TDateTimePart::Millisecond)},
    {"FORMATDATETIME", Kind::kFormatDateTime, 0},
    {"FORMATFLOAT", Kind::kFormatFloat, 0},
    {"FORMAT", Kind::kFormat, 0},
    {"DECODE", Kind::kDecode, 0},
    {"MINOF", Kind::kMinMax, 1},
    {"MAXOF", Kind::kMinMax, 0},
    {"SQLLIKE", Kind::kLike, 0},
    {"SQLNOTLIKE", Kind::kLike, 1},
    {"ASCII", Kind::kAscii, 0},
    {"NULL", Kind::kNull, 0},
};

// Params is null when the call had no arguments, as in PI or NULL, and is handed on to the node as
// it is. The number of arguments is not checked here.
TExpressionPtr MakeBuiltIn(const TBuiltIn& Entry, TParameterListPtr Params) {
  switch (Entry.kind) {
    case Kind::kString:
      return std::make_unique<TStringExpression>(std::move(Params),
                                                 static_cast<TStringOperation>(Entry.Code));
    case Kind::kMath:
      return std::make_unique<TMathExpression>(std::move(Params),
                                               static_cast<TMathOperation>(Entry.Code));
    case Kind::kLeft:
      return std::make_unique<TLeftExpr>(std::move(Params));
    case Kind::kRight:
      return std::make_unique<TRightExpr>(std::move(Params));
    case Kind::kDecodeDate:
      return std::make_unique<TDecodeDateTimeExpr>(std::move(Params),
                                                   static_cast<TDateTimePart>(Entry.Code));
    case Kind::kFormatDateTime:
      return std::make_unique<TFormatDateTimeExpr>(std::move(Params));
    case Kind::kFormatFloat:
      return std::make_unique<TFormatFloatExpr>(std::move(Params));
    case Kind::kFormat:
      return std::make_unique<TFormatExpr>(std::move(Params));
    case Kind::kDecode:
      return std::make_unique<TDecodeExpr>(std::move(Params));
    case Kind::kMinMax:
      // Code 1 means the minimum, so MINOF passes true and MAXOF false.
      return std::make_unique<TMinMaxOfExpr>(std::move(Params), Entry.Code == 1);
    case Kind::kLike:
      return std::make_unique<TSQLLikeExpr>(std::move(Params), Entry.Code == 1);
    case Kind::kAscii:
      return std::make_unique<TASCIIExpr>(std::move(Params));
    case Kind::kNull:
      return std::make_unique<TNULLValueExpr>(std::move(Params));
  }
  return nullptr;
}

TParameterListPtr QualifiedNameArguments(const std::string& Qualifier, const std::string& Name) {
  auto params = std::make_unique<TParameterList>();
  params->Add(std::make_unique<TStringLiteral>(Qualifier));
  params->Add(std::make_unique<TStringLiteral>(Name));
  return params;
}

bool IsNumericType(ExprValueType Type) {
  return Type == evFloat || Type == evInteger;
}

}  // namespace

// ---- literals

std::string LiteralText(const std::string& Literal) {
  // Text too short to hold two delimiters comes back unchanged.
  if (Literal.size() < 2) return Literal;
  const char quote = Literal.front();
  std::string text;
  text.reserve(Literal.size() - 2);
  // Runs between the delimiters. For 'it''s' (7 characters) i goes from 1 to 5: it copies i, t and
  // the quote at 3, skips the quote at 4, then copies s, giving it's. The i + 2 bound keeps the
  // closing delimiter from being taken as the second half of a pair.
  for (size_t i = 1; i + 1 < Literal.size(); ++i) {
    text += Literal[i];
    // A doubled delimiter inside the literal stands for one.
    if (Literal[i] == quote && i + 2 < Literal.size() && Literal[i + 1] == quote) ++i;
  }
  return text;
}

// The reverse of LiteralText for the same delimiter: it's with a single quote becomes 'it''s', and
// reading that back gives it's again.
std::string QuoteLiteral(const std::string& Value, char Quote) {
  std::string text(1, Quote);
  for (char c : Value) {
    text += c;
    if (c == Quote) text += c;
  }
  text += Quote;
  return text;
}

// ---- referenced datasets

TReferencedDataSetItem* TReferencedDatasetList::Add(TDataSet* Dataset, int32_t Count) {
  // The base class is named explicitly because this Add hides the inherited one. The list owns the
  // new item, while the dataset is only pointed to.
  return TOwningList<TReferencedDataSetItem>::Add(
      std::make_unique<TReferencedDataSetItem>(Dataset, Count));
}

// Compares by address, so two dataset objects over the same table are separate entries. Returns -1
// when the dataset is not listed.
int32_t TReferencedDatasetList::IndexOf(const TDataSet* Dataset) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (Items(i)->DataSet == Dataset) return i;
  }
  return -1;
}

// ---- the parser

// The conditions, results and ELSE of one CASE being built.
struct TExprParser::CaseFrame {
  // whens and thens run in parallel: entry i of one belongs to entry i of the other, which
  // AddWhenBranch keeps true by adding to both.
  TParameterListPtr whens = std::make_unique<TParameterList>();
  TParameterListPtr thens = std::make_unique<TParameterList>();
  // Stays null when the CASE has no ELSE.
  TExpressionPtr else_expr;
  // True from the WHEN keyword to its THEN, the stretch in which StartCase refuses another CASE.
  bool in_when = false;
};

TExprParser::TExprParser(TSqlAnalizer* Analizer, TDataSet* Dataset)
    : TCustomParser("QExprYacc", qexpryaccResources()),
      analizer_(Analizer),
      scope_(ExprScopeOf(Analizer)),
      defaultDataset_(Dataset) {}

// Defined here, below CaseFrame, because destroying the owned frames needs the complete type.
TExprParser::~TExprParser() = default;

// Clears the results and the working stacks of the previous parse. The referenced dataset list and
// the subquery value callback are left alone, so reference counts in that list add up over several
// parses.
void TExprParser::ResetBookkeeping() {
  firstField_ = nullptr;
  defaultRefCount_ = 0;
  fieldCount_ = 0;
  fields_.clear();
  hasFunctions_ = false;
  isComplex_ = false;
  referencedNames_.clear();
  operands_.clear();
  argCounts_.clear();
  lastArgCount_ = 0;
  qualifiers_.clear();
  identifiers_.clear();
  caseFrames_.clear();
  expression_.reset();
}

// An empty text returns before Parse, so the result and bookkeeping of an earlier parse stay in
// place. ParseExpressionChecked clears them in that case.
void TExprParser::ParseExpression(const std::string& Text) {
  if (Text.empty()) return;
  Parse(Text);
}

bool TExprParser::ParseExpressionChecked(const std::string& Text) {
  if (Text.empty()) {
    ResetBookkeeping();
    return false;
  }
  Parse(Text);
  // True when at least one noted field belongs to the default dataset. The unqualified fields of a
  // filter do not pass through NoteField and so do not count.
  return defaultRefCount_ > 0;
}

void TExprParser::Parse(const std::string& Text) {
  ResetBookkeeping();
  TExprLexer lexer;
  lexer.SetInput(Text);
  // The lexer lives on this stack frame, so both the normal and the failing path must detach it
  // before returning.
  SetLexer(&lexer);
  try {
    if (yyparse() != 0) throw EDataSetQueryError(ParseErrorText());
    // Any other count than one operand means the text was not one expression (a parameter
    // offered as a field that names nothing, for instance): refused rather than left empty.
    if (operands_.size() != 1) {
      throw EDataSetQueryError("Expression " + Text + " does not give exactly one value");
    }
    expression_ = std::move(operands_.back());
    operands_.clear();
    // From here on hasFunctions_ also covers any complex construct, so a + b sets it although no
    // function is called.
    hasFunctions_ = hasFunctions_ || isComplex_;
  } catch (...) {
    // Drops half-built nodes and frames before the exception travels on, so a failed parse leaves
    // no expression behind.
    SetLexer(nullptr);
    operands_.clear();
    caseFrames_.clear();
    expression_.reset();
    throw;
  }
  SetLexer(nullptr);
}

// Complex only ever switches isComplex_ on; a later plain operand does not clear it.
void TExprParser::Push(TExpressionPtr Node, bool Complex) {
  operands_.push_back(std::move(Node));
  if (Complex) isComplex_ = true;
}

TExpressionPtr TExprParser::Pop() {
  if (operands_.empty()) throw EDataSetQueryError("Expression stack is empty");
  TExpressionPtr node = std::move(operands_.back());
  operands_.pop_back();
  return node;
}

// Moves the top Count operands into a list in the order they were written. With a, b, c on the
// stack and Count 2, first is 1: the list gets b, c and a remains. With a count of zero or less,
// or too few operands, it returns null and removes nothing.
TParameterListPtr TExprParser::PopOperands(int32_t Count) {
  if (Count <= 0 || operands_.size() < static_cast<size_t>(Count)) return nullptr;
  auto list = std::make_unique<TParameterList>();
  const size_t first = operands_.size() - static_cast<size_t>(Count);
  for (size_t i = first; i < operands_.size(); ++i) list->Add(std::move(operands_[i]));
  // The moves above left null pointers in these slots; shrinking the stack removes them.
  operands_.resize(first);
  return list;
}

// Takes the count of the innermost argument list, then that many operands. An empty list therefore
// gives null, not an empty TParameterList.
TParameterListPtr TExprParser::PopArguments() {
  int32_t count = 0;
  if (!argCounts_.empty()) {
    count = argCounts_.back();
    argCounts_.pop_back();
  }
  return PopOperands(count);
}

// Called with the number of the grammar rule just reduced. The parts of a construct are reduced
// before the construct itself, so a builder finds its operands already on the stack, the last one
// on top.
void TExprParser::yyaction(int Rule) {
  switch (static_cast<TExprRule>(Rule)) {
    case qe_expr__name_argument_list_opt:
      BuildName();
      break;
    case qe_expr__cast_lparen_expr_as_string_rparen:
      BuildCast(evString);
      break;
    case qe_expr__cast_lparen_expr_as_float_rparen:
      BuildCast(evFloat);
      break;
    case qe_expr__cast_lparen_expr_as_integer_rparen:
      BuildCast(evInteger);
      break;
    case qe_expr__cast_lparen_expr_as_boolean_rparen:
      BuildCast(evBoolean);
      break;
    case qe_expr__float_argument_list_opt:
      BuildFunctionCast(evFloat);
      break;
    case qe_expr__integer_argument_list_opt:
      BuildFunctionCast(evInteger);
      break;
    case qe_expr__boolean_argument_list_opt:
      BuildFunctionCast(evBoolean);
      break;
    case qe_expr__if_argument_list_opt:
      Push(std::make_unique<TConditional>(PopArguments()), true);
      break;
    case qe_expr__expr_between_constant_and_constant:
    case qe_expr__expr_not_between_constant_and_constant:
      // The plain and the NOT form share a builder; the rule number tells which of them was
      // written.
      BuildBetween(Rule == qe_expr__expr_not_between_constant_and_constant);
      break;
    case qe_expr__expr_in_argument_list_opt:
    case qe_expr__expr_not_in_argument_list_opt:
      BuildIn(Rule == qe_expr__expr_not_in_argument_list_opt);
      break;
    case qe_expr__expr_like_constant_escape_opt:
    case qe_expr__expr_not_like_constant_escape_opt:
      BuildLike(Rule == qe_expr__expr_not_like_constant_escape_opt);
      break;
    case qe_expr__minus_expr:
      BuildUnary(opMinus);
      break;
    case qe_expr__plus_expr:
      BuildUnary(opPlus);
      break;
    case qe_expr__not_expr:
      BuildUnary(opNot);
      break;
    case qe_expr__expr_plus_expr:
      BuildBinary(opPlus);
      break;
    case qe_expr__expr_minus_expr:
      BuildBinary(opMinus);
      break;
    case qe_expr__expr_star_expr:
      BuildBinary(opMult);
      break;
    case qe_expr__expr_slash_expr:
      BuildBinary(opDivide);
      break;
    case qe_expr__expr_div_expr:
      BuildBinary(opDiv);
      break;
    case qe_expr__expr_caret_expr:
      BuildBinary(opExp);
      break;
    case qe_expr__expr_mod_expr:
      BuildBinary(opMod);
      break;
    case qe_expr__expr_shl_expr:
      BuildBinary(opShl);
      break;
    case qe_expr__expr_shr_expr:
      BuildBinary(opShr);
      break;
    case qe_expr__expr_ge_expr:
      BuildRelational(opGTE);
      break;
    case qe_expr__expr_le_expr:
      BuildRelational(opLTE);
      break;
    case qe_expr__expr_gt_expr:
      BuildRelational(opGT);
      break;
    case qe_expr__expr_lt_expr:
      BuildRelational(opLT);
      break;
    case qe_expr__expr_eq_expr:
      BuildRelational(opEq);
      break;
    case qe_expr__expr_neq_expr:
      BuildRelational(opNEQ);
      break;
    case qe_expr__expr_and_expr:
      BuildBinary(opAnd);
      break;
    case qe_expr__expr_or_expr:
      BuildBinary(opOr);
      break;
    case qe_expr__expr_xor_expr:
      BuildBinary(opXor);
      break;
    case qe_expr__lparen_expr_rparen:
      // Parentheses add no node, because the inner expression is already on the stack; they only
      // mark the expression as complex.
      isComplex_ = true;
      break;
    case qe_argument_list_opt__empty:
    case qe_open_paren__lparen:
      // Opens a counter for an argument list, also when the list is left out, so the construct
      // that follows has one to pop. For F(a, G(b)) the outer counter stands at 1 while G gets its
      // own, then goes to 2 once G(b) is an argument.
      argCounts_.push_back(0);
      break;
    case qe_argument__expr:
      if (!argCounts_.empty()) lastArgCount_ = ++argCounts_.back();
      break;
    case qe_case_expr__case_keyword_when_list_else_opt_end:
      FinishCase();
      break;
    case qe_case_keyword__case:
      StartCase();
      break;
    case qe_when_branch__when_keyword_expr_then_keyword_expr:
      AddWhenBranch();
      break;
    case qe_when_keyword__when:
      if (!caseFrames_.empty()) caseFrames_.back()->in_when = true;
      break;
    case qe_then_keyword__then:
      if (!caseFrames_.empty()) caseFrames_.back()->in_when = false;
      break;
    case qe_else_opt__else_expr:
      // Takes the ELSE value off the operand stack at once, so that it does not remain there as a
      // stray operand when the CASE ends.
      if (!caseFrames_.empty()) caseFrames_.back()->else_expr = Pop();
      break;
    case qe_name__ident:
      // An unqualified name pushes an empty qualifier to keep both stacks the same length;
      // BuildName pops one entry from each.
      qualifiers_.emplace_back();
      identifiers_.push_back(RuleValue(1));
      break;
    case qe_name__ident_period_ident:
      qualifiers_.push_back(RuleValue(1));
      identifiers_.push_back(RuleValue(3));
      break;
    case qe_constant__unsigned_int:
    case qe_constant__signed_int:
    case qe_constant__real_number:
    case qe_constant__string_literal:
    case qe_constant__true:
    case qe_constant__false:
      PushConstant(Rule);
      break;
    case qe_constant__colon_ident:
      PushParameter(RuleValue(2));
      break;
    case qe_escape_opt__empty:
      // A missing ESCAPE still pushes a literal, since BuildLike takes three operands in either
      // case.
      Push(std::make_unique<TStringLiteral>(std::string()), false);
      break;
    case qe_escape_opt__escape_string_literal:
      Push(std::make_unique<TStringLiteral>(LiteralText(RuleValue(2))), false);
      break;
    default:
      break;
  }
}

void TExprParser::PushConstant(int Rule) {
  const std::string& text = RuleValue(1);
  switch (Rule) {
    case qe_constant__unsigned_int:
    case qe_constant__signed_int: {
      int32_t value = 0;
      // Whole numbers outside the 32-bit range become floats: 42 gives an integer literal,
      // 3000000000 a float literal.
      if (TryStrToInt(text, value)) {
        Push(std::make_unique<TIntegerLiteral>(value), false);
      } else {
        Push(std::make_unique<TFloatLiteral>(StrToFloat(text)), false);
      }
      break;
    }
    case qe_constant__real_number:
      // #date# and $hex literals arrive here too, as the lexer has already turned them into number
      // text.
      Push(std::make_unique<TFloatLiteral>(StrToFloat(text)), false);
      break;
    case qe_constant__string_literal:
      // Written in the statement: a date in it is read as typed.
      Push(std::make_unique<TStringLiteral>(LiteralText(text), true), false);
      break;
    default:
      // Only the TRUE and FALSE rules reach this point, so one comparison gives the value.
      Push(std::make_unique<TBooleanLiteral>(Rule == qe_constant__true), false);
      break;
  }
}

// A parameter of a statement: a parameter offered as a field reads that field; any other becomes a
// parameter node. A filter has no parameters.
void TExprParser::PushParameter(const std::string& Name) {
  if (scope_ == nullptr || scope_->QueryComponent() == nullptr) {
    throw EDataSetQueryError("Parameter " + Name + " cannot be used in a filter");
  }
  if (std::optional<std::string> text = scope_->ParamFieldText(Name)) {
    // A parser of its own reads the field's text, which keeps its stacks apart from the half-built
    // operands here. Its fields are then noted again in this parser, so that the reference counts
    // include them.
    TExprParser field_parser(analizer_, defaultDataset_);
    field_parser.ParseExpression(*text);
    for (TField* field : field_parser.Fields()) NoteField(field->DataSet(), field);
    Push(field_parser.ReleaseExpression(), true);
    return;
  }
  TParam* param = scope_->FindParam(Name);
  if (param == nullptr) {
    throw EDataSetQueryError("Parameter " + Name + " not found in the list of params");
  }
  Push(std::make_unique<TExplicitParamExpr>(scope_, param), false);
}

namespace {

// Literals only: a parameter node is not one of these, so an operator over a subquery value and a
// parameter does not become a derivation.
bool IsConstantLiteral(const TExpression& Node) {
  return dynamic_cast<const TStringLiteral*>(&Node) != nullptr ||
         dynamic_cast<const TIntegerLiteral*>(&Node) != nullptr ||
         dynamic_cast<const TFloatLiteral*>(&Node) != nullptr ||
         dynamic_cast<const TBooleanLiteral*>(&Node) != nullptr;
}

// The placeholder whose values `node` reads when it is one or a derivation of one, else nullptr.
TSubqueryValueExpr* PlaceholderOf(TExpression& Node) {
  auto* value = dynamic_cast<TSubqueryValueExpr*>(&Node);
  // Goes through Base, so that a derivation of a derivation still leads back to the placeholder
  // itself.
  return value == nullptr ? nullptr : &value->Base();
}

}  // namespace

// An operator over a WHERE subquery's value and constants is itself a value of the subquery's row
// (a derivation), which the plan can work out once for each row.
void TExprParser::BuildUnary(ExprOperator Op) {
  TExpressionPtr operand = Pop();
  // Looked up before the operand is moved into the node. The pointer stays good afterwards,
  // because the move passes on ownership and leaves the object where it is.
  TSubqueryValueExpr* base = subqueryValues_ ? PlaceholderOf(*operand) : nullptr;
  auto node = std::make_unique<TUnaryOp>(Op, std::move(operand));
  if (base != nullptr) {
    Push(std::make_unique<TSubqueryValueExpr>(std::move(node), *base), true);
    return;
  }
  Push(std::move(node), true);
}

void TExprParser::BuildBinary(ExprOperator Op) {
  // The right operand was pushed last and so comes off first; swapping these two lines would turn
  // a - b into b - a.
  TExpressionPtr right = Pop();
  TExpressionPtr left = Pop();
  TSubqueryValueExpr* base = nullptr;
  if (subqueryValues_) {
    TSubqueryValueExpr* left_value = PlaceholderOf(*left);
    TSubqueryValueExpr* right_value = PlaceholderOf(*right);
    // A derivation needs a subquery value on one side and a literal on the other. With v as the
    // placeholder, v * 2 and 10 - v qualify, and (v + 1) * 2 does as well, since v + 1 is itself a
    // derivation. v + v or v + a field stays a plain binary node.
    if (left_value != nullptr && IsConstantLiteral(*right)) base = left_value;
    if (right_value != nullptr && IsConstantLiteral(*left)) base = right_value;
  }
  auto node = std::make_unique<TBinaryOp>(Op, std::move(left), std::move(right));
  if (base != nullptr) {
    Push(std::make_unique<TSubqueryValueExpr>(std::move(node), *base), true);
    return;
  }
  Push(std::move(node), true);
}

void TExprParser::BuildRelational(ExprOperator Op) {
  TExpressionPtr right = Pop();
  TExpressionPtr left = Pop();
  // Derived values are TSubqueryValueExpr nodes as well, so v + 1 > 5 takes the subquery path just
  // as v > 5 does.
  auto* left_value = dynamic_cast<TSubqueryValueExpr*>(left.get());
  auto* right_value = dynamic_cast<TSubqueryValueExpr*>(right.get());
  if (left_value == nullptr && right_value == nullptr) {
    Push(std::make_unique<TRelationalOp>(Op, std::move(left), std::move(right)), true);
    return;
  }
  auto node = std::make_unique<TSubqueryComparison>(Op, std::move(left), std::move(right));
  // Each subquery value learns which comparison it stands in and on which side, true meaning left.
  // The raw pointers remain valid because the comparison node now owns both operands, and pushing
  // the node moves only its owner.
  if (left_value != nullptr) left_value->SetComparison(node.get(), true);
  if (right_value != nullptr) right_value->SetComparison(node.get(), false);
  Push(std::move(node), true);
}

void TExprParser::BuildCast(ExprValueType Type) {
  // CAST(x AS type) has exactly one operand and opens no argument counter, so it must not call
  // PopArguments, which would take the counter of an enclosing call.
  Push(std::make_unique<TTypeCast>(PopOperands(1), Type), true);
}

// The function form, such as FLOAT(x), has an argument list and so goes by its counter.
void TExprParser::BuildFunctionCast(ExprValueType Type) {
  Push(std::make_unique<TTypeCast>(PopArguments(), Type), true);
}

void TExprParser::BuildBetween(bool Negated) {
  // The operands are the tested value, the lower and the upper bound, in that order.
  Push(std::make_unique<TBetweenExpr>(PopOperands(3), Negated), true);
}

void TExprParser::BuildIn(bool Negated) {
  int32_t count = 0;
  if (!argCounts_.empty()) {
    count = argCounts_.back();
    argCounts_.pop_back();
  }
  // The tested value was pushed before the list, hence one more than the count: x IN (1, 2, 3)
  // counts 3 and pops 4, with x as item 0. The pop above cannot go through PopArguments, which
  // would leave x behind.
  Push(std::make_unique<TSQLInPredicateExpr>(PopOperands(count + 1), Negated), true);
}

void TExprParser::BuildLike(bool Negated) {
  // Takes the tested value, the pattern and the escape literal, which is pushed even when no
  // ESCAPE was written.
  Push(std::make_unique<TSQLLikeExpr>(PopOperands(3), Negated), true);
}

void TExprParser::StartCase() {
  // Each CASE collects its branches in a frame of its own; one inside a WHEN condition of an outer
  // CASE is refused, as the statement dialect cannot express it unambiguously.
  if (!caseFrames_.empty() && caseFrames_.back()->in_when) {
    throw EDataSetQueryError("CASE cannot be nested in the WHEN condition of another CASE");
  }
  caseFrames_.push_back(std::make_unique<CaseFrame>());
}

void TExprParser::AddWhenBranch() {
  // The THEN value was pushed after its condition, so it comes off first.
  TExpressionPtr result = Pop();
  TExpressionPtr condition = Pop();
  if (caseFrames_.empty()) throw EDataSetQueryError("WHEN outside of CASE");
  caseFrames_.back()->whens->Add(std::move(condition));
  caseFrames_.back()->thens->Add(std::move(result));
}

void TExprParser::FinishCase() {
  if (caseFrames_.empty()) throw EDataSetQueryError("END outside of CASE");
  // The frame leaves the stack before the node is pushed, so after a nested CASE the outer frame
  // is on top again and the inner result is an ordinary operand for it.
  std::unique_ptr<CaseFrame> frame = std::move(caseFrames_.back());
  caseFrames_.pop_back();
  Push(std::make_unique<TCaseWhenElseExpr>(std::move(frame->whens), std::move(frame->else_expr),
                                           std::move(frame->thens)),
       true);
}

void TExprParser::BuildName() {
  if (qualifiers_.empty() || identifiers_.empty()) throw EDataSetQueryError("Name stack is empty");
  // A copy, since the entry is popped below. The original spelling serves the subquery index and
  // the error message; the lookups use the upper-cased form.
  const std::string written = identifiers_.back();
  const std::string qualifier = UpperCase(qualifiers_.back());
  const std::string name = UpperCase(written);
  qualifiers_.pop_back();
  identifiers_.pop_back();
  // Arguments come off before the name is resolved, so the operand stack holds only what belongs
  // to enclosing constructs. NAME and NAME() both give null here and are treated alike.
  TParameterListPtr params = PopArguments();
  const bool has_arguments = params != nullptr;
  if (subqueryValues_ && qualifier.empty() && !has_arguments) {
    const int32_t index = SubqueryValueIndex(written);
    // A negative index means that the name is not a subquery placeholder. If the callback gives no
    // value, the name goes on to the ordinary lookup.
    if (index >= 0) {
      if (TExpressionPtr value = subqueryValues_(index)) {
        // Stands where the row's literal would: a constant to the bookkeeping.
        Push(std::move(value), false);
        return;
      }
    }
  }
  TExpressionPtr node = ResolveName(qualifier, name, written, params);
  if (!node) {
    // An unresolved name pushes no operand. The message shows the name as the user wrote it, not
    // in upper case.
    SetErrorMessage("Unknown Identifier " + written);
    Abort();
    return;
  }
  // A qualified name is a reference, not a construct: it leaves IsComplex alone.
  if (!qualifier.empty() && !has_arguments) {
    // Kept in upper case and only once, so t.Id and T.ID are a single entry "T.ID". The order is
    // that of first appearance.
    const std::string full = qualifier + "." + name;
    if (std::find(referencedNames_.begin(), referencedNames_.end(), full) ==
        referencedNames_.end()) {
      referencedNames_.push_back(full);
    }
  }
  Push(std::move(node), qualifier.empty());
}

TExpressionPtr TExprParser::ResolveName(const std::string& Qualifier, const std::string& Name,
                                        const std::string& Written, TParameterListPtr& Params) {
  (void)Written;
  // A qualified name without arguments can only be a field: ResolveField returns a node or throws,
  // so functions are not tried for it.
  if (scope_ != nullptr && !Qualifier.empty() && !Name.empty() && !Params) {
    return ResolveField(Qualifier, Name);
  }
  // Params is taken by reference and moved from only when a node is made. A special function whose
  // arguments do not fit therefore falls through with its list intact, and a user function or a
  // built-in may still claim the name. hasFunctions_ stays set in that case.
  const size_t count = Params ? static_cast<size_t>(Params->Count()) : 0;
  if (Name == "NOW") {
    hasFunctions_ = true;
    if (count == 0) return std::make_unique<TNowExpr>(std::move(Params));
  } else if (Name == "SQLTRIM") {
    hasFunctions_ = true;
    if (count == 3) {
      // The trim character is evaluated while parsing, so a wrong length is reported before any
      // row is read.
      if (Params->Items(0)->GetAsString().size() != 1) {
        throw EExpression("Length of trimmed char in TRIM function must be 1");
      }
      return std::make_unique<TSQLTrimExpr>(std::move(Params));
    }
  } else if (Name == "ROUNDDEC" || Name == "TRUNCDEC") {
    hasFunctions_ = true;
    // The types are checked during the parse: the value must be numeric and the number of decimals
    // an integer.
    if (count == 2 && IsNumericType(Params->Items(0)->GetExprType()) &&
        Params->Items(1)->GetExprType() == evInteger) {
      return std::make_unique<TRoundDecExpr>(std::move(Params), Name == "ROUNDDEC");
    }
  } else if (Name == "ISNULL") {
    hasFunctions_ = true;
    if (count == 2) return std::make_unique<TISNULLExpr>(std::move(Params));
  }
  // In a filter a field beats a built-in of the same name: a column YEAR is found here when
  // written alone, while YEAR(x) has arguments and goes on to the function table.
  if (scope_ == nullptr && !Params && defaultDataset_ != nullptr) {
    if (TField* field = defaultDataset_->FindField(Name)) {
      return std::make_unique<TFilterFieldExpr>(nullptr, field);
    }
  }
  if (scope_ != nullptr) {
    // User functions come before the built-in table, so an accepting handler can take over a name
    // such as UPPER.
    if (TExpressionPtr udf = ResolveUserFunction(Name, Params)) return udf;
  }
  return ResolveBuiltIn(Name, Params);
}

TExpressionPtr TExprParser::ResolveField(const std::string& Qualifier, const std::string& Name) {
  // The columns of a joined row are asked first; only when there is none does the qualifier have
  // to name a table's dataset. A field found in the joined row is not passed to NoteField.
  if (TxqField* column = scope_->JoinedRowColumn(*this, Qualifier + "." + Name)) {
    return std::make_unique<TResultSetFieldExpr>(QualifiedNameArguments(Qualifier, Name), column);
  }
  TDataSet* dataset = scope_->FindTableDataSet(Qualifier);
  if (dataset == nullptr) throw EExpression("DataSet " + Qualifier + " doesn't exists");
  TField* field = dataset->FindField(Name);
  if (field == nullptr) throw EExpression("Field Name " + Name + " not found");
  NoteField(dataset, field);
  return std::make_unique<TFieldExpr>(QualifiedNameArguments(Qualifier, Name), this,
                                      scope_->QueryComponent(), field);
}

// Records one reference, repeats included. For an expression with 12 references fieldCount_ ends
// at 12, while fields_ holds the first ten.
void TExprParser::NoteField(TDataSet* Dataset, TField* Field) {
  if (Dataset == defaultDataset_) {
    ++defaultRefCount_;
    if (defaultRefCount_ == 1) firstField_ = Field;
  }
  // The dataset list is optional. A dataset enters it with a count of 1 and each further reference
  // adds one.
  if (referencedDatasets_ != nullptr) {
    const int32_t index = referencedDatasets_->IndexOf(Dataset);
    if (index < 0) {
      referencedDatasets_->Add(Dataset, 1);
    } else {
      ++referencedDatasets_->Items(index)->RefCount;
    }
  }
  ++fieldCount_;
  if (fields_.size() < kKeptFields) fields_.push_back(Field);
}

TExpressionPtr TExprParser::ResolveUserFunction(const std::string& Name,
                                                TParameterListPtr& Params) {
  // Both handlers must be set: one decides whether the function exists, the other is needed to
  // work out its value.
  TCustomDataSetQuery* query = scope_->QueryComponent();
  if (query == nullptr || !query->OnUDFCheck || !query->OnUDFSolve) return nullptr;
  ExprValueType data_type = evString;
  int32_t max_len = 0;
  bool accept = false;
  // The handler only borrows the arguments, and Params is null when there are none. Unless it
  // changes them, the result type is string, the length 0 and the answer no. Ownership moves to
  // the node only after acceptance, so a refusal leaves the arguments for the built-in table.
  query->OnUDFCheck(query, Name, Params.get(), data_type, max_len, accept);
  if (!accept) return nullptr;
  hasFunctions_ = true;
  return std::make_unique<TUDFExpr>(std::move(Params), max_len, data_type, Name, query);
}

// The last step of the lookup: null here makes BuildName report an unknown identifier. Unlike the
// special functions, a built-in does not set hasFunctions_ itself; the complex flag set when its
// node is pushed has that effect at the end of Parse.
TExpressionPtr TExprParser::ResolveBuiltIn(const std::string& Name, TParameterListPtr& Params) {
  for (const TBuiltIn& entry : kBuiltIns) {
    if (Name == entry.Name) return MakeBuiltIn(entry, std::move(Params));
  }
  return nullptr;
}

}  // namespace sqlquery
