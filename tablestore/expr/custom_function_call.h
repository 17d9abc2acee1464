// The call of a function that the application defines through the engine component: its
// arguments are evaluated, laid out as a parameter record with field descriptors and handed
// through the engine's custom-function hook; what comes back is the node's value.
#pragma once

#include <cstdint>

#include "tablestore/expr/exp_token.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/storage/lib/safe_object.h"

namespace tablestore {

// The value behind a BLOB-view parameter (a string longer than 512 characters or a BLOB): the
// parameter holds the length and this object's handle, valid while the hook runs. The bytes
// belong to the argument being passed.
class TExternalValueView : public TSafeObject {
 public:
  TExternalValueView(const uint8_t* Data, int32_t Length) : Data(Data), Length(Length) {}
  const uint8_t* const Data;
  const int32_t Length;
};

// The live view of a handle read from a parameter record; nil for any other handle.
const TExternalValueView* FindExternalValueView(uint32_t Handle);

// Evaluates the custom-function node into Result. A function no longer defined leaves Result as
// it arrived; no handler, or a handler that raises, makes it NULL. A definition with more than 64
// parameters, or a node with fewer arguments than the definition declares, raises 11950.
void CallCustomFunction(const TExpToken& Function, TExpToken& Result, const void* RecordBuffer,
                        uint32_t LocaleId, TColumnCallback Callback, void* CallbackData);

}  // namespace tablestore
