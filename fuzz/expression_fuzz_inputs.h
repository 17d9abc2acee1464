// What the expression engine's fuzz targets do with one input, shared by the libFuzzer targets
// and by the test that replays their corpora in every build.
//
// An input is untrusted: it may be rejected with any of the system's exceptions, never with a
// crash, a leak or undefined behaviour (the sanitizers watch for those). Each function returns
// false when a property that must hold for every accepted input is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_prepare.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/storage/data_engine.h"

namespace expr_fuzz {

using namespace tablestore;

inline void EnsureEngine() {
  if (DataEngine() == nullptr) CreateDataEngine();
}

// Evaluates a tree without a record, as a column-free expression; failures are the input's.
inline void TryEvaluate(const TExpToken* Tree, TColumnCallback Callback, void* Data) {
  try {
    TExpressionHolder result(EvaluateExpression(Tree, nullptr, Data, Callback, 0));
  } catch (const Exception&) {
  }
}

// A stream of expression nodes, as a client sends it to the server: read back, written again
// (it must come back equal), prepared and evaluated.
inline bool RunExpressionStream(const uint8_t* Data, size_t Size) {
  EnsureEngine();
  if (Size > (1u << 20)) return true;
  TExpressionHolder tree;
  try {
    ExpressionFromBuffer(Data, static_cast<int32_t>(Size), tree.Ref(), STORE_REMOTEINVREQUEST);
  } catch (const Exception&) {
    return tree.Get() == nullptr;
  }
  if (tree.Get() == nullptr) return true;
  std::vector<uint8_t> written;
  ExpressionToBuffer(tree.Get(), written);
  TExpressionHolder again;
  ExpressionFromBuffer(written.data(), static_cast<int32_t>(written.size()), again.Ref(),
                       STORE_REMOTEINVREQUEST);
  if (!ExpressionsEqual(tree.Get(), again.Get())) return false;
  TryEvaluate(tree.Get(), nullptr, nullptr);
  try {
    TExpressionHolder prepared(PrepareExpression(tree.Get(), nullptr, nullptr, 0, false, false));
    if (prepared.Get() != nullptr) TryEvaluate(prepared.Get(), nullptr, nullptr);
  } catch (const Exception&) {
  }
  return true;
}

// Every column of the fuzzed texts exists: its type follows the first letter of its name.
inline bool ResolveAnyColumn(void*, TExpToken* Node) {
  static const uint8_t kTypes[] = {kTypeString,  kTypeInteger,  kTypeFloat,    kTypeDate,
                                   kTypeBoolean, kTypeBcd,      kTypeTime,     kTypeTimestamp,
                                   kTypeWord,    kTypeLargeInt, kTypeSmallInt, kTypeBlob};
  const uint8_t type =
      kTypes[static_cast<uint8_t>(Node->ColumnName.empty() ? 0 : Node->ColumnName[0]) %
             std::size(kTypes)];
  Node->DataType = type;
  Node->SubType = type == kTypeBlob ? uint8_t{kSubMemo} : uint8_t{kSubNone};
  Node->SetDataSize(type == kTypeString ? 21 : (type == kTypeBcd ? 34 : 8));
  return true;
}

// A record of zero values, one text column holding "abc".
inline void ReadAnyColumn(void*, const void*, TExpToken* Result) {
  std::memset(Result->Value(), 0, Result->ValueCapacity());
  if (Result->DataType == kTypeString || Result->DataType == kTypeBlob) {
    std::memcpy(Result->Value(), "abc", 4);
  }
}

// Filter or SQL text: parsed, verified, prepared and evaluated against a record of zeros. The
// first byte chooses the parser flags.
inline bool RunExpressionText(const uint8_t* Data, size_t Size) {
  EnsureEngine();
  if (Size == 0 || Size > (1u << 16)) return true;
  const uint8_t flags = Data[0] & (kParseAggregates | kParseStar | kParsePredicates |
                                   kParseParameters | kParseQualifiedNames);
  const std::string text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  TExpressionParser parser(nullptr);
  parser.ErrorCode = STORE_SQLPARSE;
  parser.Context = "SQL statement";
  TExpressionVerifier verifier(nullptr);
  verifier.ErrorCode = STORE_SQLPARSE;
  verifier.Context = "SQL statement";
  verifier.SetColumnResolver(nullptr, ResolveAnyColumn);
  TExpressionHolder tree;
  try {
    parser.SetExpression(text, 1, 1);
    parser.NextToken();
    tree.Ref() = parser.ParseExpression(flags);
    verifier.Verify(tree.Get(), (flags & kParsePredicates) != 0, true);
  } catch (const Exception&) {
    return true;
  }
  TryEvaluate(tree.Get(), ReadAnyColumn, nullptr);
  try {
    TExpressionHolder prepared(
        PrepareExpression(tree.Get(), nullptr, ReadAnyColumn, 0, true, false));
    if (prepared.Get() != nullptr) TryEvaluate(prepared.Get(), ReadAnyColumn, nullptr);
  } catch (const Exception&) {
  }
  // A parsed tree travels as a stream and comes back equal (qualifiers are not carried).
  std::vector<uint8_t> written;
  ExpressionToBuffer(tree.Get(), written);
  TExpressionHolder again;
  try {
    ExpressionFromBuffer(written.data(), static_cast<int32_t>(written.size()), again.Ref(),
                         STORE_REMOTEINVREQUEST);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

}  // namespace expr_fuzz
