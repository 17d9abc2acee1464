// Statement parameters: TParam (one named, typed value), TParams (the collection a query
// keeps), and the SQL parameter scanner that finds ":name" references in a statement.
//
// The collection owns its items. Not thread-safe. A lookup of an unknown name raises
// EDatabaseError "Parameter '%s' not found".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/variant.h"

class TField;
class TParams;

class TParam : public TCollectionItem {
 public:
  const std::string& Name() const { return name_; }
  void SetName(const std::string& Value) { name_ = Value; }
  TFieldType DataType() const { return dataType_; }
  // Changing the type of a parameter clears its value.
  void SetDataType(TFieldType Value);
  // Unassigned while no value was given; a value of type Unknown gives the parameter the
  // type that matches the Variant.
  const Variant& Value() const { return value_; }
  void SetValue(const Variant& Value);
  bool IsNull() const;
  // A value other than Unassigned was given.
  bool Bound() const { return bound_; }
  void SetBound(bool Value) { bound_ = Value; }
  void Clear();

  // Typed access: each setter sets DataType to its type; each getter gives the empty value
  // (0, "", false) while null.
  std::string AsString() const;
  void SetAsString(const std::string& Value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t Value);
  void SetAsSmallInt(int32_t Value);
  void SetAsWord(int32_t Value);
  double AsFloat() const;
  void SetAsFloat(double Value);
  Currency AsCurrency() const;
  void SetAsCurrency(Currency Value);
  void SetAsBCD(Currency Value);
  bool AsBoolean() const;
  void SetAsBoolean(bool Value);
  double AsDateTime() const;
  void SetAsDateTime(double Value);
  void SetAsDate(double Value);
  void SetAsTime(double Value);
  void SetAsMemo(const std::string& Value);
  void SetAsBlob(const std::string& Value);

  // The field's type and value (Null clears); the parameter is bound.
  void AssignFieldValue(TField* Field, const Variant& Value);
  // As AssignFieldValue with the field's value, and Name := the field's name.
  void AssignField(TField* Field);
  // From another TParam (type, value or null, bound flag and name) or a TField.
  void Assign(TPersistent* Source) override;

 protected:
  std::string GetDisplayName() const override;

 private:
  std::string name_;
  TFieldType dataType_ = ftUnknown;
  Variant value_;
  bool bound_ = false;
};

class TParams : public TOwnedCollection {
 public:
  explicit TParams(TPersistent* AOwner = nullptr);

  TParam* Items(int32_t Index) const;
  TParam* AddParam();
  TParam* CreateParam(TFieldType DataType, const std::string& Name);
  // The first parameter of that name (ignoring case), nil when none.
  TParam* FindParam(const std::string& Name) const;
  // As FindParam, raising "Parameter '%s' not found".
  TParam* ParamByName(const std::string& Name) const;
  // Every parameter of Source gives its value to the same-named parameter here, if any.
  void AssignValues(const TParams& Source);
  // The statement with every parameter reference replaced by "?"; with DoCreate the
  // collection is rebuilt with one parameter per distinct name, in order of first use.
  std::string ParseSQL(const std::string& SQL, bool DoCreate);
  void Assign(TPersistent* Source) override;
};

// The SQL parameter scanner. A reference is ":" followed by a name: a run of letters, digits,
// "_" and characters from 128 up, or a text in double quotes ("" stands for one quote).
// References inside string literals ('...' and "..."), bracketed names [...], "--" line
// comments and "/* */" comments are left alone, and "::" is not a reference. Returns the text
// with each reference replaced by "?", and the names in order of appearance (repeats kept).
std::string ScanSQLParams(const std::string& SQL, std::vector<std::string>* Names);
