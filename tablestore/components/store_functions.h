// The custom SQL functions of the engine component: TStoreFunctions, the collection of function
// definitions (name, result type, parameter types) that becomes the engine's function table
// when the engine starts, which the parser and evaluator of filters and SQL consult.
//
// Items of the same name describe one function: every access to an item's name, result type and
// parameters goes to the first item of that name (its holder, found by name and cached until the
// collection changes). Definitions belong to the engine component and change only while the
// engine is inactive ("Cannot perform this operation when the engine is active"). Not
// thread-safe: definitions are edited by one thread while the engine is stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"
#include "tablestore/storage/engine_hooks.h"

namespace tablestore {

class TStoreFunctionParams;
class TStoreFunctions;

class TStoreFunctionParam : public TCollectionItem {
 public:
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType Value);
  void Assign(TPersistent* Source) override;

 private:
  TFieldType dataType_ = ftUnknown;
};

class TStoreFunctionParams : public TOwnedCollection {
 public:
  explicit TStoreFunctionParams(TPersistent* AOwner);
  TStoreFunctionParam* Items(int32_t Index) const;
  TStoreFunctionParam* AddParam(TFieldType DataType);
  void Assign(TPersistent* Source) override;

 protected:
  void AssignTo(TPersistent* Dest) override;
};

class TStoreFunction : public TCollectionItem {
 public:
  TStoreFunction();
  ~TStoreFunction() override;

  // The holder's name, result type and parameters.
  const std::string& Name() const;
  void SetName(const std::string& Value);
  TFieldType ResultType() const;
  void SetResultType(TFieldType Value);
  TStoreFunctionParams& Params() const;
  void SetParams(TStoreFunctionParams& Value);
  // The first function of the collection with this name (the item itself without a name or a
  // collection); cached until the collection changes.
  TStoreFunction* FunctionRef() const;
  void Assign(TPersistent* Source) override;

 protected:
  std::string GetDisplayName() const override;

 private:
  friend class TStoreFunctions;
  TStoreFunctions* Functions() const;

  mutable TStoreFunction* holder_ = nullptr;
  std::string name_;
  TFieldType resultType_ = ftUnknown;
  std::unique_ptr<TStoreFunctionParams> params_;
};

class TStoreFunctions : public TOwnedCollection {
 public:
  explicit TStoreFunctions(TPersistent* AOwner);

  // The holder of item Index.
  TStoreFunction* Items(int32_t Index) const;
  TStoreFunction* AddFunction(const std::string& Name, TFieldType ResultType,
                              const std::vector<TFieldType>& ParamTypes = {});
  // The first function of the name ignoring case; nil when none.
  TStoreFunction* FindFunction(const std::string& Name) const;
  // As FindFunction, raising "Function '%s' not found".
  TStoreFunction* FunctionByName(const std::string& Name) const;
  void Assign(TPersistent* Source) override;

  // The engine's table of the definitions, one entry per item (through its holder). A result
  // type without an engine type, a parameter type without one, more than 64 parameters or more
  // than 1023 functions are refused, and Table is then left as it was.
  int32_t BuildFunctionTable(std::vector<std::unique_ptr<CustomFunctionRecord>>& Table) const;

  // Every item forgets its holder.
  void Update(TCollectionItem* Item) override;

 protected:
  void AssignTo(TPersistent* Dest) override;
};

// The engine component's check that it is inactive, for a collection it owns (directly or
// through a function); nothing for a collection without such an owner.
void CheckFunctionsEditable(const TCollection* Collection);

}  // namespace tablestore
