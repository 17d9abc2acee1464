// The engine's pool of expression nodes, as the storage layer sees it.
//
// Every node of every expression tree is lent by the engine object (TDataEngine::AllocToken) and
// given back to it (TDataEngine::FreeToken), so that parsing and evaluation do not allocate a
// node each time. The engine owns the pool, but the nodes belong to the expression engine, which
// stands above storage: storage knows the node class only by name, and the expression engine
// implements this interface and registers a factory for it when the program starts
// (SetExpTokenPoolFactory), as the cursor layer registers its sessions. The engine makes its
// pool through that factory on first use; without one, AllocToken and FreeToken raise
// EInvalidOperation.
#pragma once

#include <functional>
#include <memory>

namespace tablestore {

class TExpToken;

// A thread-safe pool of spare nodes. Implementations lock internally; neither operation calls
// back into the engine.
class IExpTokenPool {
 public:
  virtual ~IExpTokenPool() = default;
  // A cleared node: a pooled one, or a new one when the pool is empty. The caller owns it until
  // it pushes it back.
  virtual TExpToken* Pop() = 0;
  // Pools the node, or frees it when the pool is full; nil is ignored. The variable becomes nil.
  virtual void Push(TExpToken*& Token) = 0;
};

// Makes the pool of one engine object.
using TExpTokenPoolFactory = std::function<std::unique_ptr<IExpTokenPool>()>;

// Registers the factory (an empty one removes it) and returns the one registered before.
// Thread-safe.
TExpTokenPoolFactory SetExpTokenPoolFactory(TExpTokenPoolFactory Factory);

}  // namespace tablestore
