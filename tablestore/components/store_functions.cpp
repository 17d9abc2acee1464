// TStoreFunctions: the definitions of custom SQL functions, their holders, and the engine's
// function table built from them.
#include "tablestore/components/store_functions.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/db_errors.h"
#include "platform/rtl/ansi_text.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_defs.h"
#include "tablestore/components/store_engine.h"

namespace tablestore {

namespace {

// The longest name a table entry holds.
constexpr size_t kMaxFunctionName = 128;

// The engine component that owns Object, directly or through a function or a collection.
TStoreEngine* OwningEngine(TPersistent* Object) {
  // The longest climb starts at a parameter collection and needs all four passes: parameter
  // collection, its function, the function collection, then the engine, which the pass with depth
  // 3 returns.
  for (int32_t depth = 0; Object != nullptr && depth < 4; ++depth) {
    if (auto* engine = dynamic_cast<TStoreEngine*>(Object)) return engine;
    if (auto* collection = dynamic_cast<TCollection*>(Object)) {
      Object = collection->Owner();
    } else if (auto* item = dynamic_cast<TCollectionItem*>(Object)) {
      Object = item->Collection();
    } else {
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

// A collection with no engine above it skips the check and can be edited at any time. The
// const_cast only serves the climb through the owners.
void CheckFunctionsEditable(const TCollection* Collection) {
  if (TStoreEngine* engine = OwningEngine(const_cast<TCollection*>(Collection))) {
    engine->CheckInactive();
  }
}

namespace {

// Assigns a collection of Target's own class: Target's items become copies of Source's, made by
// CopyItems between BeginUpdate and EndUpdate (also when a copy fails). False, with nothing
// done, when Source is of another class, which the general assignment then takes.
template <typename Collection, typename CopyFn>
bool AssignSameCollection(Collection& Target, TPersistent* Source, const CopyFn& CopyItems) {
  // A null Source also fails the cast and gives false, so the caller's general assignment deals
  // with it.
  auto* source = dynamic_cast<Collection*>(Source);
  if (source == nullptr) return false;
  CheckFunctionsEditable(&Target);
  // Assigning a collection to itself must stop here, because the Clear below would empty the
  // source as well.
  if (source == &Target) return true;
  Target.BeginUpdate();
  try {
    Target.Clear();
    CopyItems(*source);
  } catch (...) {
    // The old items are already gone at this point; Target keeps the copies made before the
    // failure, and the exception goes on to the caller.
    Target.EndUpdate();
    throw;
  }
  Target.EndUpdate();
  return true;
}

}  // namespace

// ---- Parameters -------------------------------------------------------------------------------

void TStoreFunctionParam::SetDataType(TFieldType Value) {
  CheckFunctionsEditable(Collection());
  dataType_ = Value;
  Changed(false);
}

// The copy goes through SetDataType, so it meets the same engine check as a direct change of the
// type.
void TStoreFunctionParam::Assign(TPersistent* Source) {
  if (auto* param = dynamic_cast<TStoreFunctionParam*>(Source)) {
    SetDataType(param->dataType_);
    return;
  }
  TCollectionItem::Assign(Source);
}

TStoreFunctionParams::TStoreFunctionParams(TPersistent* AOwner)
    : TOwnedCollection(AOwner, ItemClassOf<TStoreFunctionParam>()) {}

// The cast relies on the constructor, which names TStoreFunctionParam as the item class.
TStoreFunctionParam* TStoreFunctionParams::Items(int32_t Index) const {
  return static_cast<TStoreFunctionParam*>(TCollection::Items(Index));
}

TStoreFunctionParam* TStoreFunctionParams::AddParam(TFieldType DataType) {
  CheckFunctionsEditable(this);
  auto* param = static_cast<TStoreFunctionParam*>(Add());
  param->SetDataType(DataType);
  return param;
}

void TStoreFunctionParams::Assign(TPersistent* Source) {
  const bool same = AssignSameCollection(*this, Source, [this](TStoreFunctionParams& From) {
    for (int32_t i = 0; i < From.Count(); ++i) AddParam(From.Items(i)->DataType());
  });
  if (!same) TOwnedCollection::Assign(Source);
}

void TStoreFunctionParams::AssignTo(TPersistent* Dest) {
  if (auto* dest = dynamic_cast<TStoreFunctionParams*>(Dest)) {
    dest->Assign(this);
    return;
  }
  TOwnedCollection::AssignTo(Dest);
}

// ---- Functions --------------------------------------------------------------------------------

TStoreFunction::TStoreFunction() : params_(std::make_unique<TStoreFunctionParams>(this)) {}

TStoreFunction::~TStoreFunction() = default;

TStoreFunctions* TStoreFunction::Functions() const {
  return static_cast<TStoreFunctions*>(Collection());
}

// Items whose names compare equal share one definition, that of the first in index order. With
// "Sum" at 0 and "SUM" at 1, both resolve to item 0. The answer is cached in holder_ until
// TStoreFunctions::Update clears it.
TStoreFunction* TStoreFunction::FunctionRef() const {
  if (holder_ == nullptr) {
    TStoreFunction* found = nullptr;
    // An unnamed item skips the search, since FindFunction would match an empty name with the
    // first unnamed item and make them all share it. Such an item, or one outside a collection, is
    // its own holder.
    if (!name_.empty() && Functions() != nullptr) found = Functions()->FindFunction(name_);
    holder_ = found != nullptr ? found : const_cast<TStoreFunction*>(this);
  }
  return holder_;
}

const std::string& TStoreFunction::Name() const {
  return name_;
}

// Renaming an item also renames the holder it resolves to, so the two still match by name
// afterwards. FunctionRef has to run before either name changes, because it searches by the old
// one.
void TStoreFunction::SetName(const std::string& Value) {
  CheckFunctionsEditable(Collection());
  TStoreFunction* holder = FunctionRef();
  holder->name_ = Value;
  // The item's own name decides which definition it shares.
  if (holder != this) name_ = Value;
  Changed(false);
}

TFieldType TStoreFunction::ResultType() const {
  return FunctionRef()->resultType_;
}

void TStoreFunction::SetResultType(TFieldType Value) {
  CheckFunctionsEditable(Collection());
  FunctionRef()->resultType_ = Value;
  Changed(false);
}

// The reference belongs to the holder, so a change made through it shows in every item that shares
// the definition.
TStoreFunctionParams& TStoreFunction::Params() const {
  return *FunctionRef()->params_;
}

void TStoreFunction::SetParams(TStoreFunctionParams& Value) {
  CheckFunctionsEditable(Collection());
  Params().Assign(&Value);
}

void TStoreFunction::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TStoreFunction*>(Source);
  if (source == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  CheckFunctionsEditable(Collection());
  // The values are read through the source's holder but written to this item's own fields, so a
  // copy of a sharing item carries the full definition itself. Using SetResultType or SetParams
  // here could write into another item's definition.
  resultType_ = source->ResultType();
  SetName(source->Name());
  params_->Assign(&source->Params());
}

std::string TStoreFunction::GetDisplayName() const {
  return name_.empty() ? TCollectionItem::GetDisplayName() : name_;
}

// ---- The collection ---------------------------------------------------------------------------

TStoreFunctions::TStoreFunctions(TPersistent* AOwner)
    : TOwnedCollection(AOwner, ItemClassOf<TStoreFunction>()) {}

// This gives the holder, which may be another item than the one at Index. Code that needs the item
// itself calls TCollection::Items.
TStoreFunction* TStoreFunctions::Items(int32_t Index) const {
  return static_cast<TStoreFunction*>(TCollection::Items(Index))->FunctionRef();
}

TStoreFunction* TStoreFunctions::AddFunction(const std::string& Name, TFieldType ResultType,
                                             const std::vector<TFieldType>& ParamTypes) {
  CheckFunctionsEditable(this);
  auto* function = static_cast<TStoreFunction*>(Add());
  // The fields are set directly because the setters work on the holder: adding "SUM" beside an
  // existing "Sum" would otherwise overwrite the first definition. The new item stores its own
  // type and parameters, though its getters answer with those of "Sum" while the names match.
  function->name_ = Name;
  function->holder_ = nullptr;
  function->resultType_ = ResultType;
  for (TFieldType type : ParamTypes) function->params_->AddParam(type);
  Update(function);
  return function;
}

TStoreFunction* TStoreFunctions::FindFunction(const std::string& Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    // The item must be fetched without Items, which calls FunctionRef; that calls this search
    // again and would never end while the holders are unset.
    auto* function = static_cast<TStoreFunction*>(TCollection::Items(i));
    if (AnsiCompareText(function->name_, Name) == 0) return function;
  }
  return nullptr;
}

TStoreFunction* TStoreFunctions::FunctionByName(const std::string& Name) const {
  TStoreFunction* function = FindFunction(Name);
  if (function == nullptr) {
    // The owner goes along with the error only if it is a component; otherwise the cast passes
    // null.
    DatabaseErrorFmt(SFunctionNotFound, {Name}, dynamic_cast<TComponent*>(Owner()));
  }
  return function;
}

void TStoreFunctions::Assign(TPersistent* Source) {
  const bool same = AssignSameCollection(*this, Source, [this](TStoreFunctions& From) {
    for (int32_t i = 0; i < From.Count(); ++i) {
      // Taking the item itself rather than its holder keeps each copy's own spelling of the name,
      // while Assign still fetches the shared definition.
      auto* from = static_cast<TStoreFunction*>(From.TCollection::Items(i));
      static_cast<TStoreFunction*>(Add())->Assign(from);
    }
  });
  if (!same) TOwnedCollection::Assign(Source);
}

void TStoreFunctions::AssignTo(TPersistent* Dest) {
  if (auto* dest = dynamic_cast<TStoreFunctions*>(Dest)) {
    dest->Assign(this);
    return;
  }
  TOwnedCollection::AssignTo(Dest);
}

// An added, removed or renamed item can change which one comes first under a name, so every cached
// holder is dropped and looked up again on next use.
void TStoreFunctions::Update(TCollectionItem* Item) {
  for (int32_t i = 0; i < Count(); ++i) {
    static_cast<TStoreFunction*>(TCollection::Items(i))->holder_ = nullptr;
  }
  TOwnedCollection::Update(Item);
}

// Entries are appended to Table, and what it already holds stays. They are gathered in a local
// list first, so a definition that fails a check leaves Table untouched.
int32_t TStoreFunctions::BuildFunctionTable(
    std::vector<std::unique_ptr<CustomFunctionRecord>>& Table) const {
  const auto* owner = dynamic_cast<const TComponent*>(Owner());
  if (Count() > kMaxCustomFunctions) DatabaseError(STooManyFunctions, owner);
  std::vector<std::unique_ptr<CustomFunctionRecord>> built;
  for (int32_t i = 0; i < Count(); ++i) {
    // Items resolves to the holder, so items sharing a definition each yield an entry with the
    // holder's name, result type and parameters.
    const TStoreFunction* function = Items(i);
    const std::string& name = function->Name();
    auto entry = std::make_unique<CustomFunctionRecord>();
    // A name of 130 characters is entered with its first 128; the error messages below use the
    // full name.
    entry->Name = name.substr(0, kMaxFunctionName);
    const TEngineFieldType result = EngineFieldType(function->ResultType());
    if (result.Type == 0) DatabaseErrorFmt(SNoFunctionResultType, {name}, owner);
    entry->ResultType = result.Type;
    entry->ResultSubType = result.SubType;
    const TStoreFunctionParams& params = function->Params();
    // This check has to come before the count is narrowed to uint8_t and before the loop uses it
    // to index ParamTypes.
    if (params.Count() > kMaxCustomFunctionParams) {
      DatabaseErrorFmt(STooManyFunctionParams, {name}, owner);
    }
    entry->ParamCount = static_cast<uint8_t>(params.Count());
    for (int32_t j = 0; j < params.Count(); ++j) {
      const TEngineFieldType type = EngineFieldType(params.Items(j)->DataType());
      if (type.Type == 0) DatabaseErrorFmt(SNoFunctionParamType, {name}, owner);
      entry->ParamTypes[static_cast<size_t>(j)] = {type.Type, type.SubType};
    }
    built.push_back(std::move(entry));
  }
  for (auto& entry : built) Table.push_back(std::move(entry));
  // The result counts only the entries added by this call, not those Table held before.
  return Count();
}

}  // namespace tablestore
