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

namespace sqlquery {
namespace {

// The first ten fields an expression refers to are kept.
constexpr size_t kKeptFields = 10;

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

TExpressionPtr MakeBuiltIn(const TBuiltIn& entry, TParameterListPtr params) {
  switch (entry.kind) {
    case Kind::kString:
      return std::make_unique<TStringExpression>(std::move(params),
                                                 static_cast<TStringOperation>(entry.Code));
    case Kind::kMath:
      return std::make_unique<TMathExpression>(std::move(params),
                                               static_cast<TMathOperation>(entry.Code));
    case Kind::kLeft:
      return std::make_unique<TLeftExpr>(std::move(params));
    case Kind::kRight:
      return std::make_unique<TRightExpr>(std::move(params));
    case Kind::kDecodeDate:
      return std::make_unique<TDecodeDateTimeExpr>(std::move(params),
                                                   static_cast<TDateTimePart>(entry.Code));
    case Kind::kFormatDateTime:
      return std::make_unique<TFormatDateTimeExpr>(std::move(params));
    case Kind::kFormatFloat:
      return std::make_unique<TFormatFloatExpr>(std::move(params));
    case Kind::kFormat:
      return std::make_unique<TFormatExpr>(std::move(params));
    case Kind::kDecode:
      return std::make_unique<TDecodeExpr>(std::move(params));
    case Kind::kMinMax:
      return std::make_unique<TMinMaxOfExpr>(std::move(params), entry.Code == 1);
    case Kind::kLike:
      return std::make_unique<TSQLLikeExpr>(std::move(params), entry.Code == 1);
    case Kind::kAscii:
      return std::make_unique<TASCIIExpr>(std::move(params));
    case Kind::kNull:
      return std::make_unique<TNULLValueExpr>(std::move(params));
  }
  return nullptr;
}

TParameterListPtr QualifiedNameArguments(const std::string& qualifier, const std::string& name) {
  auto params = std::make_unique<TParameterList>();
  params->Add(std::make_unique<TStringLiteral>(qualifier));
  params->Add(std::make_unique<TStringLiteral>(name));
  return params;
}

bool IsNumericType(ExprValueType type) {
  return type == evFloat || type == evInteger;
}

}  // namespace

// ---- literals

std::string LiteralText(const std::string& literal) {
  if (literal.size() < 2) return literal;
  const char quote = literal.front();
  std::string text;
  text.reserve(literal.size() - 2);
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    text += literal[i];
    // A doubled delimiter inside the literal stands for one.
    if (literal[i] == quote && i + 2 < literal.size() && literal[i + 1] == quote) ++i;
  }
  return text;
}

std::string QuoteLiteral(const std::string& value, char quote) {
  std::string text(1, quote);
  for (char c : value) {
    text += c;
    if (c == quote) text += c;
  }
  text += quote;
  return text;
}

// ---- referenced datasets

TReferencedDataSetItem* TReferencedDatasetList::Add(TDataSet* dataset, int32_t count) {
  return TOwningList<TReferencedDataSetItem>::Add(
      std::make_unique<TReferencedDataSetItem>(dataset, count));
}

int32_t TReferencedDatasetList::IndexOf(const TDataSet* dataset) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (Items(i)->DataSet == dataset) return i;
  }
  return -1;
}

// ---- the parser

// The conditions, results and ELSE of one CASE being built.
struct TExprParser::CaseFrame {
  TParameterListPtr whens = std::make_unique<TParameterList>();
  TParameterListPtr thens = std::make_unique<TParameterList>();
  TExpressionPtr else_expr;
  bool in_when = false;
};

TExprParser::TExprParser(TSqlAnalizer* analizer, TDataSet* dataset)
    : TCustomParser("QExprYacc", qexpryaccResources()),
      analizer_(analizer),
      scope_(ExprScopeOf(analizer)),
      default_dataset_(dataset) {}

TExprParser::~TExprParser() = default;

void TExprParser::ResetBookkeeping() {
  first_field_ = nullptr;
  default_ref_count_ = 0;
  field_count_ = 0;
  fields_.clear();
  has_functions_ = false;
  is_complex_ = false;
  referenced_names_.clear();
  operands_.clear();
  arg_counts_.clear();
  last_arg_count_ = 0;
  qualifiers_.clear();
  identifiers_.clear();
  case_frames_.clear();
  expression_.reset();
}

void TExprParser::ParseExpression(const std::string& text) {
  if (text.empty()) return;
  Parse(text);
}

bool TExprParser::ParseExpressionChecked(const std::string& text) {
  if (text.empty()) {
    ResetBookkeeping();
    return false;
  }
  Parse(text);
  return default_ref_count_ > 0;
}

void TExprParser::Parse(const std::string& text) {
  ResetBookkeeping();
  TExprLexer lexer;
  lexer.SetInput(text);
  SetLexer(&lexer);
  try {
    if (yyparse() != 0) throw EDataSetQueryError(ParseErrorText());
    // Any other count than one operand means the text was not one expression (a parameter
    // offered as a field that names nothing, for instance): refused rather than left empty.
    if (operands_.size() != 1) {
      throw EDataSetQueryError("Expression " + text + " does not give exactly one value");
    }
    expression_ = std::move(operands_.back());
    operands_.clear();
    has_functions_ = has_functions_ || is_complex_;
  } catch (...) {
    SetLexer(nullptr);
    operands_.clear();
    case_frames_.clear();
    expression_.reset();
    throw;
  }
  SetLexer(nullptr);
}

void TExprParser::Push(TExpressionPtr node, bool complex) {
  operands_.push_back(std::move(node));
  if (complex) is_complex_ = true;
}

TExpressionPtr TExprParser::Pop() {
  if (operands_.empty()) throw EDataSetQueryError("Expression stack is empty");
  TExpressionPtr node = std::move(operands_.back());
  operands_.pop_back();
  return node;
}

TParameterListPtr TExprParser::PopOperands(int32_t count) {
  if (count <= 0 || operands_.size() < static_cast<size_t>(count)) return nullptr;
  auto list = std::make_unique<TParameterList>();
  const size_t first = operands_.size() - static_cast<size_t>(count);
  for (size_t i = first; i < operands_.size(); ++i) list->Add(std::move(operands_[i]));
  operands_.resize(first);
  return list;
}

TParameterListPtr TExprParser::PopArguments() {
  int32_t count = 0;
  if (!arg_counts_.empty()) {
    count = arg_counts_.back();
    arg_counts_.pop_back();
  }
  return PopOperands(count);
}

void TExprParser::yyaction(int rule) {
  switch (static_cast<TExprRule>(rule)) {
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
      BuildBetween(rule == qe_expr__expr_not_between_constant_and_constant);
      break;
    case qe_expr__expr_in_argument_list_opt:
    case qe_expr__expr_not_in_argument_list_opt:
      BuildIn(rule == qe_expr__expr_not_in_argument_list_opt);
      break;
    case qe_expr__expr_like_constant_escape_opt:
    case qe_expr__expr_not_like_constant_escape_opt:
      BuildLike(rule == qe_expr__expr_not_like_constant_escape_opt);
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
      is_complex_ = true;
      break;
    case qe_argument_list_opt__empty:
    case qe_open_paren__lparen:
      arg_counts_.push_back(0);
      break;
    case qe_argument__expr:
      if (!arg_counts_.empty()) last_arg_count_ = ++arg_counts_.back();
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
      if (!case_frames_.empty()) case_frames_.back()->in_when = true;
      break;
    case qe_then_keyword__then:
      if (!case_frames_.empty()) case_frames_.back()->in_when = false;
      break;
    case qe_else_opt__else_expr:
      if (!case_frames_.empty()) case_frames_.back()->else_expr = Pop();
      break;
    case qe_name__ident:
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
      PushConstant(rule);
      break;
    case qe_constant__colon_ident:
      PushParameter(RuleValue(2));
      break;
    case qe_escape_opt__empty:
      Push(std::make_unique<TStringLiteral>(std::string()), false);
      break;
    case qe_escape_opt__escape_string_literal:
      Push(std::make_unique<TStringLiteral>(LiteralText(RuleValue(2))), false);
      break;
    default:
      break;
  }
}

void TExprParser::PushConstant(int rule) {
  const std::string& text = RuleValue(1);
  switch (rule) {
    case qe_constant__unsigned_int:
    case qe_constant__signed_int: {
      int32_t value = 0;
      if (TryStrToInt(text, value)) {
        Push(std::make_unique<TIntegerLiteral>(value), false);
      } else {
        Push(std::make_unique<TFloatLiteral>(StrToFloat(text)), false);
      }
      break;
    }
    case qe_constant__real_number:
      Push(std::make_unique<TFloatLiteral>(StrToFloat(text)), false);
      break;
    case qe_constant__string_literal:
      Push(std::make_unique<TStringLiteral>(LiteralText(text)), false);
      break;
    default:
      Push(std::make_unique<TBooleanLiteral>(rule == qe_constant__true), false);
      break;
  }
}

// A parameter of a statement: a parameter offered as a field reads that field; any other becomes a
// parameter node. A filter has no parameters.
void TExprParser::PushParameter(const std::string& name) {
  if (scope_ == nullptr || scope_->QueryComponent() == nullptr) {
    throw EDataSetQueryError("Parameter " + name + " cannot be used in a filter");
  }
  if (std::optional<std::string> text = scope_->ParamFieldText(name)) {
    TExprParser field_parser(analizer_, default_dataset_);
    field_parser.ParseExpression(*text);
    for (TField* field : field_parser.Fields()) NoteField(field->DataSet(), field);
    Push(field_parser.ReleaseExpression(), true);
    return;
  }
  TParam* param = scope_->FindParam(name);
  if (param == nullptr) {
    throw EDataSetQueryError("Parameter " + name + " not found in the list of params");
  }
  Push(std::make_unique<TExplicitParamExpr>(scope_, param), false);
}

void TExprParser::BuildUnary(ExprOperator op) {
  TExpressionPtr operand = Pop();
  Push(std::make_unique<TUnaryOp>(op, std::move(operand)), true);
}

void TExprParser::BuildBinary(ExprOperator op) {
  TExpressionPtr right = Pop();
  TExpressionPtr left = Pop();
  Push(std::make_unique<TBinaryOp>(op, std::move(left), std::move(right)), true);
}

void TExprParser::BuildRelational(ExprOperator op) {
  TExpressionPtr right = Pop();
  TExpressionPtr left = Pop();
  Push(std::make_unique<TRelationalOp>(op, std::move(left), std::move(right)), true);
}

void TExprParser::BuildCast(ExprValueType type) {
  Push(std::make_unique<TTypeCast>(PopOperands(1), type), true);
}

void TExprParser::BuildFunctionCast(ExprValueType type) {
  Push(std::make_unique<TTypeCast>(PopArguments(), type), true);
}

void TExprParser::BuildBetween(bool negated) {
  Push(std::make_unique<TBetweenExpr>(PopOperands(3), negated), true);
}

void TExprParser::BuildIn(bool negated) {
  int32_t count = 0;
  if (!arg_counts_.empty()) {
    count = arg_counts_.back();
    arg_counts_.pop_back();
  }
  Push(std::make_unique<TSQLInPredicateExpr>(PopOperands(count + 1), negated), true);
}

void TExprParser::BuildLike(bool negated) {
  Push(std::make_unique<TSQLLikeExpr>(PopOperands(3), negated), true);
}

void TExprParser::StartCase() {
  // Each CASE collects its branches in a frame of its own; one inside a WHEN condition of an outer
  // CASE is refused, as the statement dialect cannot express it unambiguously.
  if (!case_frames_.empty() && case_frames_.back()->in_when) {
    throw EDataSetQueryError("CASE cannot be nested in the WHEN condition of another CASE");
  }
  case_frames_.push_back(std::make_unique<CaseFrame>());
}

void TExprParser::AddWhenBranch() {
  TExpressionPtr result = Pop();
  TExpressionPtr condition = Pop();
  if (case_frames_.empty()) throw EDataSetQueryError("WHEN outside of CASE");
  case_frames_.back()->whens->Add(std::move(condition));
  case_frames_.back()->thens->Add(std::move(result));
}

void TExprParser::FinishCase() {
  if (case_frames_.empty()) throw EDataSetQueryError("END outside of CASE");
  std::unique_ptr<CaseFrame> frame = std::move(case_frames_.back());
  case_frames_.pop_back();
  Push(std::make_unique<TCaseWhenElseExpr>(std::move(frame->whens), std::move(frame->else_expr),
                                           std::move(frame->thens)),
       true);
}

void TExprParser::BuildName() {
  if (qualifiers_.empty() || identifiers_.empty()) throw EDataSetQueryError("Name stack is empty");
  const std::string written = identifiers_.back();
  const std::string qualifier = UpperCase(qualifiers_.back());
  const std::string name = UpperCase(written);
  qualifiers_.pop_back();
  identifiers_.pop_back();
  TParameterListPtr params = PopArguments();
  const bool has_arguments = params != nullptr;
  TExpressionPtr node = ResolveName(qualifier, name, written, params);
  if (!node) {
    SetErrorMessage("Unknown Identifier " + written);
    Abort();
    return;
  }
  // A qualified name is a reference, not a construct: it leaves IsComplex alone.
  if (!qualifier.empty() && !has_arguments) {
    const std::string full = qualifier + "." + name;
    if (std::find(referenced_names_.begin(), referenced_names_.end(), full) ==
        referenced_names_.end()) {
      referenced_names_.push_back(full);
    }
  }
  Push(std::move(node), qualifier.empty());
}

TExpressionPtr TExprParser::ResolveName(const std::string& qualifier, const std::string& name,
                                        const std::string& written, TParameterListPtr& params) {
  (void)written;
  if (scope_ != nullptr && !qualifier.empty() && !name.empty() && !params) {
    return ResolveField(qualifier, name);
  }
  const size_t count = params ? static_cast<size_t>(params->Count()) : 0;
  if (name == "NOW") {
    has_functions_ = true;
    if (count == 0) return std::make_unique<TNowExpr>(std::move(params));
  } else if (name == "SQLTRIM") {
    has_functions_ = true;
    if (count == 3) {
      if (params->Items(0)->GetAsString().size() != 1) {
        throw EExpression("Length of trimmed char in TRIM function must be 1");
      }
      return std::make_unique<TSQLTrimExpr>(std::move(params));
    }
  } else if (name == "ROUNDDEC" || name == "TRUNCDEC") {
    has_functions_ = true;
    if (count == 2 && IsNumericType(params->Items(0)->GetExprType()) &&
        params->Items(1)->GetExprType() == evInteger) {
      return std::make_unique<TRoundDecExpr>(std::move(params), name == "ROUNDDEC");
    }
  } else if (name == "ISNULL") {
    has_functions_ = true;
    if (count == 2) return std::make_unique<TISNULLExpr>(std::move(params));
  }
  if (scope_ == nullptr && !params && default_dataset_ != nullptr) {
    if (TField* field = default_dataset_->FindField(name)) {
      return std::make_unique<TFilterFieldExpr>(nullptr, field);
    }
  }
  if (scope_ != nullptr) {
    if (TExpressionPtr udf = ResolveUserFunction(name, params)) return udf;
  }
  return ResolveBuiltIn(name, params);
}

TExpressionPtr TExprParser::ResolveField(const std::string& qualifier, const std::string& name) {
  if (TxqField* column = scope_->JoinedRowColumn(*this, qualifier + "." + name)) {
    return std::make_unique<TResultSetFieldExpr>(QualifiedNameArguments(qualifier, name), column);
  }
  TDataSet* dataset = scope_->FindTableDataSet(qualifier);
  if (dataset == nullptr) throw EExpression("DataSet " + qualifier + " doesn't exists");
  TField* field = dataset->FindField(name);
  if (field == nullptr) throw EExpression("Field Name " + name + " not found");
  NoteField(dataset, field);
  return std::make_unique<TFieldExpr>(QualifiedNameArguments(qualifier, name), this,
                                      scope_->QueryComponent(), field);
}

void TExprParser::NoteField(TDataSet* dataset, TField* field) {
  if (dataset == default_dataset_) {
    ++default_ref_count_;
    if (default_ref_count_ == 1) first_field_ = field;
  }
  if (referenced_datasets_ != nullptr) {
    const int32_t index = referenced_datasets_->IndexOf(dataset);
    if (index < 0) {
      referenced_datasets_->Add(dataset, 1);
    } else {
      ++referenced_datasets_->Items(index)->RefCount;
    }
  }
  ++field_count_;
  if (fields_.size() < kKeptFields) fields_.push_back(field);
}

TExpressionPtr TExprParser::ResolveUserFunction(const std::string& name,
                                                TParameterListPtr& params) {
  TCustomDataSetQuery* query = scope_->QueryComponent();
  if (query == nullptr || !query->OnUDFCheck || !query->OnUDFSolve) return nullptr;
  ExprValueType data_type = evString;
  int32_t max_len = 0;
  bool accept = false;
  query->OnUDFCheck(query, name, params.get(), data_type, max_len, accept);
  if (!accept) return nullptr;
  has_functions_ = true;
  return std::make_unique<TUDFExpr>(std::move(params), max_len, data_type, name, query);
}

TExpressionPtr TExprParser::ResolveBuiltIn(const std::string& name, TParameterListPtr& params) {
  for (const TBuiltIn& entry : kBuiltIns) {
    if (name == entry.Name) return MakeBuiltIn(entry, std::move(params));
  }
  return nullptr;
}

}  // namespace sqlquery
