// Spare expression nodes kept by one owner that evaluates the same trees again and again (a
// cursor testing each record against its filters, computing its calculated fields), so that the
// intermediate values of an evaluation need neither the engine pool's lock nor its clearing.
#pragma once

#include <cstddef>
#include <vector>

#include "tablestore/expr/exp_token.h"

namespace tablestore {

// Owns its spare nodes and frees them when it ends; a node taken from it is the taker's until it
// is given back (to this cache, or to the engine's pool like any node). Not thread-safe: it belongs
// to one owner that evaluates on one thread at a time. Nesting is fine: an evaluation started from
// inside another one (a column callback evaluating a calculated field) takes further nodes.
// Only allocation failures raise.
class TTokenCache {
 public:
  // The most spares kept; further nodes given back are freed.
  static constexpr size_t kCapacity = 64;

  TTokenCache();
  ~TTokenCache();
  TTokenCache(const TTokenCache&) = delete;
  TTokenCache& operator=(const TTokenCache&) = delete;

  // A cleared node, as the engine's pool lends it.
  TExpToken* Take();
  // A node equal to one taken cleared and then assigned Source (TExpToken::Assign), without
  // clearing it first.
  TExpToken* TakeCopy(const TExpToken& Source);
  // The same with Source's operands left out (TExpToken::AssignLeaf).
  TExpToken* TakeLeafCopy(const TExpToken& Source);
  // Keeps the node for a later Take, or frees it when the cache is full or the node's value
  // buffer grew; nil is ignored. The variable becomes nil. Never raises.
  void Give(TExpToken*& Token);
  size_t SpareCount() const { return spares_.size(); }

 private:
  // A spare (its value buffer of the initial size, not cleared) or a new node when none is kept.
  TExpToken* TakeSpare();

  std::vector<TExpToken*> spares_;
};

}  // namespace tablestore
