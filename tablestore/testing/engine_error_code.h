// The engine error code an action raises, for tests and the helper program's commands (no test
// framework here).
#pragma once

#include <cstdint>
#include <string>

#include "tablestore/storage/store_engine_error.h"

namespace tablestore::testing_support {

// The code of the engine error the action raised; 0 when it raised none.
template <typename TAction>
int32_t ErrorCodeOf(TAction&& Action) {
  try {
    Action();
  } catch (const EStoreEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// The message of the engine error the action raised; empty when it raised none.
template <typename TAction>
std::string ErrorMessageOf(TAction&& Action) {
  try {
    Action();
  } catch (const EStoreEngineError& e) {
    return e.what();
  }
  return {};
}

}  // namespace tablestore::testing_support
