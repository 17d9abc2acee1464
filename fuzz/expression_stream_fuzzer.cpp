// libFuzzer target: expression trees in their stream form, as clients send them to the server.
#include <cstdlib>

#include "fuzz/expression_fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (!expr_fuzz::RunExpressionStream(Data, Size)) std::abort();
  return 0;
}
