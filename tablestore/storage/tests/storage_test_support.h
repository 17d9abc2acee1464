// Test support of the storage layer: catching an engine error, a cursor whose key comparison is
// a byte comparison, and the fakes of storage_fakes.h.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/tests/storage_fakes.h"

namespace tablestore::testing_support {

// The engine error that Action raises; a failure of the test when it raises none.
template <typename TAction>
EStoreEngineError CaughtEngineError(TAction&& Action) {
  try {
    Action();
  } catch (const EStoreEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error was raised";
  return EStoreEngineError(0, EngineErrorContext());
}

// A cursor whose key comparison answers memcmp's raw result (any magnitude).
class FakeCursor : public IDataCursor {
 public:
  int CompareKeys(const void* Key1, const void* Key2, int32_t Length) override {
    return std::memcmp(Key1, Key2, static_cast<size_t>(Length)) * 100;
  }
  bool CheckForChangesStrict() override { return false; }
  void DoLogMessage(const std::string& Text) override { Log.push_back(Text); }
  int32_t GetReadAheadCount(int32_t, int32_t) override { return 0; }
  int32_t GetBlobReadAheadCount() override { return 1; }
  int32_t ReadBlockParam(void*, int32_t) override { return 0; }

  std::vector<std::string> Log;
};

}  // namespace tablestore::testing_support
