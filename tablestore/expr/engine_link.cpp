/*
 * Forwards the expression engine's requests to the one engine object: nodes, errors, settings and
 * custom functions. They go through Engine(), which throws when no engine exists, so callers need
 * no check of their own. While the program starts, the unit also registers the factory that makes
 * the node pool.
 */
#include "tablestore/expr/engine_link.h"

#include <memory>

#include "platform/rtl/exceptions.h"
#include "tablestore/expr/token_cache.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/token_pool.h"

namespace tablestore {

namespace {

// The engine lends every node from a TExpTokenStack: registered as the program starts, before
// any engine object lends a node.
[[maybe_unused]] const bool kTokenPoolRegistered = [] {
  // The registration is a side effect of initialising the constant, whose value is not read. It
  // stores a factory; the pool itself is made when that is called.
  SetExpTokenPoolFactory([] { return std::make_unique<TExpTokenStack>(); });
  return true;
}();

// The engine object; the expression engine is used only while it exists.
TDataEngine& Engine() {
  // Fetched anew on each call and not kept, so no pointer to a destroyed engine stays behind here.
  TDataEngine* engine = DataEngine();
  if (engine == nullptr) throw EInvalidOperation("The table store engine has not been created");
  return *engine;
}

}  // namespace

TExpToken* AllocPoolToken() {
  return Engine().AllocToken();
}

void FreePoolToken(TExpToken*& Token) {
  // Tested before Engine() is reached, so freeing nil works even without an engine.
  if (Token == nullptr) return;
  Engine().FreeToken(Token);
}

void TPoolTokenDeleter::operator()(TExpToken* Token) const {
  // A TPoolToken made from a bare pointer has no cache, and its node goes to the pool. The cache,
  // or else the engine, must outlive the tokens that return to it.
  if (Cache != nullptr) {
    Cache->Give(Token);
  } else {
    FreePoolToken(Token);
  }
}

void RaiseExpressionError(uint16_t Code, const std::string& DatabaseName,
                          const std::string& TableName, const std::string& Message, int32_t Line,
                          int32_t Column) {
  Engine().RaiseError(Code, {.Database = DatabaseName,
                             .Table = TableName,
                             .Message = Message,
                             .Line = Line,
                             .Column = Column});
}

void RaiseInvalidExpressionTree() {
  RaiseExpressionError(kErrorSqlParse, "", "", "Internal error: Invalid expression tree", 0, 0);
}

std::string TableDataExtension() {
  return Engine().Settings.TableDataExtension;
}

const CustomFunctionRecord* FindCustomFunctionEntry(const std::string& Name) {
  return Engine().FindCustomFunction(Name);
}

void CallCustomFunctionHook(const std::string& Name, uint8_t ResultType,
                            std::span<const FieldDescriptor> Params,
                            std::span<const uint8_t> ParamRecord, std::vector<uint8_t>& Result) {
  Engine().DoCustomFunction(Name, ResultType, Params, ParamRecord, Result);
}

}  // namespace tablestore
