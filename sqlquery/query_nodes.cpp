/*
 * Supplies expression values from dataset fields, result columns, parameters and an application
 * callback, and computes trimming, rounding and null tests from argument nodes. The nodes cache no
 * value, so each getter call goes back to its source and can answer differently once the record
 * moves. In dataset field nodes a missing join partner reads as empty text, 0 or false, and
 * GetIsNull is what tells it from a real zero. Parameter values go through MasterField first,
 * which decides whether the master or the parameter answers.
 */
#include "sqlquery/query_nodes.h"

#include <cmath>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "platform/data/params.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/expr_scope.h"
#include "sqlquery/query_arithmetic.h"
#include "sqlquery/query_dates.h"
#include "sqlquery/result_set.h"

namespace sqlquery {
namespace {

// Widest text of a field: its declared size of "X" for texts, ten for memos.
std::string FieldMaxString(const TField& Field) {
  if (IsTextType(Field.DataType())) {
    // A negative size is raised to 0 first, as the cast to size_t would turn it into a huge
    // length.
    return std::string(static_cast<size_t>(std::max(Field.Size(), 0)), 'X');
  }
  if (IsMemoType(Field.DataType())) return std::string(10, 'X');
  return std::string();
}

}  // namespace

// A type not listed here counts as not binary, so a new binary type must be added to the switch or
// its fields will be read as text.
bool IsBinaryFieldType(TFieldType Type) {
  switch (Type) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
      return true;
    default:
      return false;
  }
}

ExprValueType FieldExprType(TFieldType Type) {
  // Binary types are settled here, before the general mapping is asked.
  return IsBinaryFieldType(Type) ? evInteger : FieldTypeToExprType(Type);
}

// ---- TFieldExpr

TFieldExpr::TFieldExpr(TParameterListPtr Params, TExprParser* Parser, TCustomDataSetQuery* Query,
                       TField* Field)
    : TFunction(std::move(Params)), parser_(Parser), query_(Query), field_(Field) {}

bool TFieldExpr::StandsAtNull() const {
  // Asked again at each read, because the query's null datasets can change between records.
  // Without a query the field is always read directly.
  return query_ != nullptr && query_->IsNullDataSet(field_->DataSet());
}

std::string TFieldExpr::GetMaxString() const {
  return FieldMaxString(*field_);
}

std::string TFieldExpr::GetAsString() const {
  // A binary field gives empty text but is not thereby null: GetIsNull still asks the field
  // itself.
  if (StandsAtNull() || IsBinaryFieldType(field_->DataType())) return std::string();
  return field_->AsString();
}

double TFieldExpr::GetAsFloat() const {
  return StandsAtNull() ? 0 : field_->AsFloat();
}

int32_t TFieldExpr::GetAsInteger() const {
  return StandsAtNull() ? 0 : field_->AsInteger();
}

bool TFieldExpr::GetAsBoolean() const {
  return StandsAtNull() ? false : field_->AsBoolean();
}

ExprValueType TFieldExpr::GetExprType() const {
  return FieldExprType(field_->DataType());
}

bool TFieldExpr::GetIsNull() const {
  // The join state comes first, so a field whose dataset has no matching record is not asked about
  // whatever record that dataset stands on.
  return StandsAtNull() || field_->IsNull();
}

// ---- TResultSetFieldExpr

std::string TResultSetFieldExpr::GetAsString() const {
  return column_->GetAsString();
}

double TResultSetFieldExpr::GetAsFloat() const {
  return column_->GetAsFloat();
}

int32_t TResultSetFieldExpr::GetAsInteger() const {
  return column_->GetAsInteger();
}

bool TResultSetFieldExpr::GetAsBoolean() const {
  return column_->GetAsBoolean();
}

ExprValueType TResultSetFieldExpr::GetExprType() const {
  return column_->DataType();
}

bool TResultSetFieldExpr::GetIsNull() const {
  return column_->IsNull();
}

// ---- TNowExpr

double TNowExpr::GetAsFloat() const {
  return QueryNow();
}

// ---- TSQLTrimExpr

std::string TSQLTrimExpr::Trimmed(const std::string& Text) const {
  // Only the first byte of the pad text counts. An empty pad becomes the zero byte, so ordinary
  // text then comes back unchanged.
  const std::string pad = Param(0)->GetAsString();
  const char c = pad.empty() ? '\0' : pad[0];
  const int32_t side = Param(2)->GetAsInteger();
  if (side < 0 || side > 2) return std::string();
  size_t first = 0;
  size_t last = Text.size();
  // With pad "x" and text "xxabx", side 0 gives "abx", side 1 gives "xxab" and side 2 gives "ab".
  if (side == 0 || side == 2) {
    while (first < last && Text[first] == c) ++first;
  }
  // The bound is the already advanced start, so a text of pad characters only, such as "xxx" with
  // side 2, ends with both positions at 3 and yields an empty text rather than a negative length.
  if (side == 1 || side == 2) {
    while (last > first && Text[last - 1] == c) --last;
  }
  return Text.substr(first, last - first);
}

// A trimmed text is never wider than the text it was trimmed from; trimming the argument's widest
// sample would size the column by a text that need not look like the values (a field's sample is
// all "X", which trimming "X" empties).
std::string TSQLTrimExpr::GetMaxString() const {
  return Param(1)->GetMaxString();
}

std::string TSQLTrimExpr::GetAsString() const {
  return Trimmed(Param(1)->GetAsString());
}

// ---- TRoundDecExpr

double TRoundDecExpr::GetAsFloat() const {
  const int32_t decimals = Param(1)->GetAsInteger();
  const double x = Param(0)->GetAsFloat();
  const double scale = decimals != 0 ? std::pow(10.0, decimals) : 1.0;
  // Scaling may overflow for a large value or many decimals; CheckedFloat raises then, before the
  // rounding step.
  double v = CheckedFloat(x * scale);
  if (rounding_) v += 0.5;
  // Rounding 1.25 to 1 decimal scales it to 12.5, adds 0.5 to get 13 and divides back to 1.3;
  // without rounding, 12.5 is cut to 12 and gives 1.2.
  if (decimals > 0) return std::trunc(v) / scale;
  return v;
}

// ---- TISNULLExpr

bool TISNULLExpr::GetAsBoolean() const {
  const bool is_null = Param(0)->GetIsNull();
  // The second argument selects the sense of the test: for a null x, TRUE gives true and FALSE
  // gives false.
  return Param(1)->GetAsBoolean() ? is_null : !is_null;
}

// ---- TUDFExpr

TUDFExpr::TUDFExpr(TParameterListPtr Params, int32_t MaxLen, ExprValueType DataType,
                   std::string Name, TCustomDataSetQuery* Query)
    : TFunction(std::move(Params)),
      maxLen_(MaxLen),
      dataType_(DataType),
      name_(std::move(Name)),
      query_(Query) {}

Variant TUDFExpr::Solve() const {
  // Starting from Null means that a handler which sets no result makes the getters return empty
  // text, 0 or false.
  Variant value = Null();
  query_->OnUDFSolve(query_, name_, Params(), value);
  return value;
}

std::string TUDFExpr::GetMaxString() const {
  if (dataType_ != evString) return std::string();
  // A string function declared with a length of 0 or less still gets a sample one character wide.
  return std::string(static_cast<size_t>(maxLen_ > 0 ? maxLen_ : 1), 'x');
}

std::string TUDFExpr::GetAsString() const {
  // The result is kept in a local because every Solve call runs the application's handler again,
  // and testing and converting must see the same answer.
  const Variant value = Solve();
  return value.IsNull() ? std::string() : value.AsString();
}

double TUDFExpr::GetAsFloat() const {
  const Variant value = Solve();
  return value.IsNull() ? 0 : value.AsDouble();
}

int32_t TUDFExpr::GetAsInteger() const {
  const Variant value = Solve();
  return value.IsNull() ? 0 : value.AsInteger();
}

bool TUDFExpr::GetAsBoolean() const {
  const Variant value = Solve();
  return value.IsNull() ? false : value.AsBoolean();
}

// ---- TFilterFieldExpr

std::string TFilterFieldExpr::GetAsString() const {
  const TFieldType type = field_->DataType();
  // Memos give empty text here too, unlike in TFieldExpr, which reads them through the field.
  if (IsBinaryFieldType(type) || IsMemoType(type)) return std::string();
  return field_->AsString();
}

double TFilterFieldExpr::GetAsFloat() const {
  return field_->AsFloat();
}

int32_t TFilterFieldExpr::GetAsInteger() const {
  return field_->AsInteger();
}

bool TFilterFieldExpr::GetAsBoolean() const {
  return field_->AsBoolean();
}

ExprValueType TFilterFieldExpr::GetExprType() const {
  const TFieldType type = field_->DataType();
  // The range tests here and below depend on the declaration order of TFieldType: every type from
  // ftOraBlob on is text, and those from ftFloat to ftDateTime are floats. Reordering the
  // enumeration would change filter results.
  if (type == ftUnknown || type == ftString || type == ftFixedChar || type == ftWideString ||
      type >= ftOraBlob) {
    return evString;
  }
  if (type == ftBoolean) return evBoolean;
  if (type >= ftFloat && type <= ftDateTime) return evFloat;
  return evInteger;
}

// ---- TExplicitParamExpr

TField* TExplicitParamExpr::MasterField(bool& HasMaster) const {
  // The flag separates two cases that both return nullptr: without a data source it stays false
  // and callers use the parameter's own value, while with one it is true and callers answer empty
  // text, 0 or false.
  HasMaster = false;
  TCustomDataSetQuery* query = analizer_ != nullptr ? analizer_->QueryComponent() : nullptr;
  if (query == nullptr || query->DataSource() == nullptr) return nullptr;
  // Set before the dataset is looked at, so a data source with no dataset attached still counts as
  // a master.
  HasMaster = true;
  TDataSet* master = query->DataSource()->DataSet();
  if (master == nullptr) return nullptr;
  // Opening the dataset is a side effect of a read: even asking for the expression's type can
  // trigger it.
  if (!master->Active()) master->Open();
  return master->FindField(param_->Name());
}

std::string TExplicitParamExpr::GetAsString() const {
  bool has_master = false;
  TField* field = MasterField(has_master);
  if (has_master) return field != nullptr ? field->AsString() : std::string();
  return param_->AsString();
}

double TExplicitParamExpr::GetAsFloat() const {
  bool has_master = false;
  TField* field = MasterField(has_master);
  if (has_master) return field != nullptr ? field->AsFloat() : 0;
  return param_->AsFloat();
}

int32_t TExplicitParamExpr::GetAsInteger() const {
  bool has_master = false;
  TField* field = MasterField(has_master);
  if (has_master) return field != nullptr ? field->AsInteger() : 0;
  return param_->AsInteger();
}

bool TExplicitParamExpr::GetAsBoolean() const {
  bool has_master = false;
  TField* field = MasterField(has_master);
  if (has_master) return field != nullptr ? field->AsBoolean() : false;
  return param_->AsBoolean();
}

ExprValueType TExplicitParamExpr::GetExprType() const {
  bool has_master = false;
  TField* field = MasterField(has_master);
  // Stays ftUnknown when there is a master but no field of that name; the parameter's own type is
  // not used in its place.
  TFieldType type = ftUnknown;
  if (has_master) {
    if (field != nullptr) type = field->DataType();
  } else {
    type = param_->DataType();
  }
  if (!IsMemoType(type) && IsBinaryFieldType(param_->DataType())) return evInteger;
  const ExprValueType mapped = FieldExprType(type);
  // A binary master field read through a parameter that is not binary itself is typed as a string,
  // whereas FieldExprType alone would say integer.
  return IsBinaryFieldType(type) ? evString : mapped;
}

bool TExplicitParamExpr::GetIsNull() const {
  return param_->IsNull();
}

}  // namespace sqlquery
