// The expression engine's calls into the engine object: nodes from and back to its one pool, its
// engine errors, its settings and its custom functions. The pool is a TExpTokenStack that this
// unit registers with the storage layer as the program starts (SetExpTokenPoolFactory).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tablestore/expr/exp_token.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/engine_hooks.h"
#include "tablestore/storage/field_descriptor.h"

namespace tablestore {

// A cleared node from the engine's pool.
TExpToken* AllocPoolToken();
// Gives a node back to the pool (nothing for nil) and sets the variable to nil.
void FreePoolToken(TExpToken*& Token);

class TTokenCache;

// Gives one node, not its operands, back to where it came from: the owner of an evaluation
// result, a leaf. That is the engine's pool, or the cache an evaluation took the node from.
struct TPoolTokenDeleter {
  TTokenCache* Cache = nullptr;
  void operator()(TExpToken* Token) const;
};
using TPoolToken = std::unique_ptr<TExpToken, TPoolTokenDeleter>;

// Raises the engine error Code with the database and table names, the message and the line and
// column as its context.
[[noreturn]] void RaiseExpressionError(uint16_t Code, const std::string& DatabaseName,
                                       const std::string& TableName, const std::string& Message,
                                       int32_t Line, int32_t Column);

// Raises 11949 for a tree that lacks an operand or argument its node needs (a tree from a stream
// is not verified before it is prepared or evaluated).
[[noreturn]] void RaiseInvalidExpressionTree();

// The engine's extension of table data files, taken off qualifiers.
std::string TableDataExtension();

// The engine's custom function of the name (ignoring case); nil when none.
const CustomFunctionRecord* FindCustomFunctionEntry(const std::string& Name);
// Hands a call to the engine's custom-function hook; Result stays empty without a handler.
void CallCustomFunctionHook(const std::string& Name, uint8_t ResultType,
                            std::span<const FieldDescriptor> Params,
                            std::span<const uint8_t> ParamRecord, std::vector<uint8_t>& Result);

// Engine error codes the expression engine raises itself.
constexpr uint16_t kErrorInvalidFilter = STORE_INVALIDFILTER;
constexpr uint16_t kErrorRemoteInvalidRequest = STORE_REMOTEINVREQUEST;
constexpr uint16_t kErrorSqlParse = STORE_SQLPARSE;
constexpr uint16_t kErrorSqlExec = STORE_SQLEXEC;

}  // namespace tablestore
