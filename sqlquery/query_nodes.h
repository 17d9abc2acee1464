// Expression nodes that tie an expression to the data a query runs over (dataset fields, result
// columns, parameters) and the few functions the expression parser resolves itself (NOW, the SQL
// TRIM, decimal rounding, the null tests and user-defined functions).
//
// The nodes are built by the expression parser only. Field and parameter nodes read the current
// record or value each time they are asked; they own their argument lists like every function
// node, never the fields, datasets or components they refer to.
#pragma once

#include <cstdint>
#include <string>

#include "sqlquery/expression_functions.h"

class TDataSet;
class TField;
class TParam;

namespace sqlquery {

class TCustomDataSetQuery;
class TExprParser;
class TExprScope;
class TxqField;

// The value type under which a field of type `type` reads in a statement: Integer also for the
// binary types.
ExprValueType FieldExprType(TFieldType Type);

// Whether `type` is one of the binary field types (bytes, BLOB, graphic, OLE, typed binary,
// cursor, ADT, array, reference, dataset), which have no text form in expressions.
bool IsBinaryFieldType(TFieldType Type);

// A field of one of the statement's datasets. While the field's dataset stands at a missing
// outer-join partner (the query's null datasets), the field reads as null.
class TFieldExpr : public TFunction {
 public:
  TFieldExpr(TParameterListPtr Params, TExprParser* Parser, TCustomDataSetQuery* Query,
             TField* Field);
  std::string GetMaxString() const override;
  std::string GetAsString() const override;
  double GetAsFloat() const override;
  int32_t GetAsInteger() const override;
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override;
  bool GetIsNull() const override;
  TField* Field() const { return field_; }

 private:
  bool StandsAtNull() const;
  TExprParser* parser_;
  TCustomDataSetQuery* query_;
  TField* field_;
};

// A column of the query's own result, read in its current row.
class TResultSetFieldExpr : public TFunction {
 public:
  TResultSetFieldExpr(TParameterListPtr Params, TxqField* Column)
      : TFunction(std::move(Params)), column_(Column) {}
  std::string GetAsString() const override;
  double GetAsFloat() const override;
  int32_t GetAsInteger() const override;
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override;
  bool GetIsNull() const override;

 private:
  TxqField* column_;
};

// NOW: the current date and time from the runtime's clock.
class TNowExpr : public TFunction {
 public:
  using TFunction::TFunction;
  double GetAsFloat() const override;
  ExprValueType GetExprType() const override { return evFloat; }
};

// SQLTRIM(c, s, side): s without its leading (side 0), trailing (1) or both (2) runs of the
// character c; any other side gives the empty text. Its widest text is s's, untrimmed.
class TSQLTrimExpr : public TFunction {
 public:
  using TFunction::TFunction;
  std::string GetMaxString() const override;
  std::string GetAsString() const override;
  ExprValueType GetExprType() const override { return evString; }

 private:
  std::string Trimmed(const std::string& Text) const;
};

// ROUNDDEC(x, d) and TRUNCDEC(x, d): x kept to d decimals, rounded (adding 0.5 before truncating
// toward zero) or truncated.
class TRoundDecExpr : public TFunction {
 public:
  TRoundDecExpr(TParameterListPtr Params, bool Rounding)
      : TFunction(std::move(Params)), rounding_(Rounding) {}
  double GetAsFloat() const override;
  ExprValueType GetExprType() const override { return evFloat; }

 private:
  bool rounding_;
};

// ISNULL(x, TRUE) tests that x is null, ISNULL(x, FALSE) that it is not.
class TISNULLExpr : public TFunction {
 public:
  using TFunction::TFunction;
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override { return evBoolean; }
};

// NULL: always true.
class TNULLValueExpr : public TFunction {
 public:
  using TFunction::TFunction;
  bool GetAsBoolean() const override { return true; }
  ExprValueType GetExprType() const override { return evBoolean; }
};

// A function the application declared in the query's OnUDFCheck; every read asks its OnUDFSolve.
class TUDFExpr : public TFunction {
 public:
  TUDFExpr(TParameterListPtr Params, int32_t MaxLen, ExprValueType DataType, std::string Name,
           TCustomDataSetQuery* Query);
  std::string GetMaxString() const override;
  std::string GetAsString() const override;
  double GetAsFloat() const override;
  int32_t GetAsInteger() const override;
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override { return dataType_; }

 private:
  Variant Solve() const;
  int32_t maxLen_;
  ExprValueType dataType_;
  std::string name_;
  TCustomDataSetQuery* query_;
};

// A field of the filtered dataset (a filter has no analyser).
class TFilterFieldExpr : public TFunction {
 public:
  TFilterFieldExpr(TParameterListPtr Params, TField* Field)
      : TFunction(std::move(Params)), field_(Field) {}
  std::string GetAsString() const override;
  double GetAsFloat() const override;
  int32_t GetAsInteger() const override;
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override;

 private:
  TField* field_;
};

// A parameter of the query: its own value, or with a master data source the value of the master
// field of the same name.
class TExplicitParamExpr : public TExpression {
 public:
  // `analizer` is the scope of the statement the parameter was parsed for.
  TExplicitParamExpr(TExprScope* Analizer, TParam* Param) : analizer_(Analizer), param_(Param) {}
  std::string GetAsString() const override;
  double GetAsFloat() const override;
  int32_t GetAsInteger() const override;
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override;
  bool GetIsNull() const override;

 private:
  // The master's field of the parameter's name; nullptr without a master or such a field. The
  // master dataset is opened first when closed.
  TField* MasterField(bool& HasMaster) const;
  TExprScope* analizer_;
  TParam* param_;
};

}  // namespace sqlquery
