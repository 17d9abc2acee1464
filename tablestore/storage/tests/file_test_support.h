// Test support of the file objects, the registry, the copies and the buffer cache: patterned
// data, a fault plan that is always removed, and the process-wide engine object
// for one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/testing/file_bytes.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore::testing_support {

// Count bytes that compress a little but not to nothing, different for each seed.
inline std::string PatternBytes(size_t Count, uint32_t Seed = 1) {
  std::string bytes(Count, '\0');
  uint32_t state = Seed * 2654435761u + 1;
  for (size_t i = 0; i < Count; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(i % 7 == 0 ? (state >> 16) & 0xFF : 'a' + i % 13);
  }
  return bytes;
}

// A fault plan of the operating-system layer for the life of the object.
class TScopedFaultPlan {
 public:
  explicit TScopedFaultPlan(const TOsFaultPlan& Plan) { OsSetFaultPlan(Plan); }
  ~TScopedFaultPlan() { OsClearFaultPlan(); }
  TScopedFaultPlan(const TScopedFaultPlan&) = delete;
  TScopedFaultPlan& operator=(const TScopedFaultPlan&) = delete;
};

// Counts the calls of the chosen operations while it lives.
class TOperationCounter {
 public:
  explicit TOperationCounter(uint32_t Operations)
      : plan_(TOsFaultPlan{-1, true, EIO, Operations}) {}
  int64_t Count() const { return OsFaultCallCount(); }

 private:
  TScopedFaultPlan plan_;
};

// The process-wide engine object, started, for one test.
class TEngineScope {
 public:
  TEngineScope() {
    CreateDataEngine();
    DataEngine()->Start(TServerSettings());
  }
  ~TEngineScope() { FreeDataEngine(); }
  TEngineScope(const TEngineScope&) = delete;
  TEngineScope& operator=(const TEngineScope&) = delete;
  TDataEngine& Engine() const { return *DataEngine(); }
};

}  // namespace tablestore::testing_support
