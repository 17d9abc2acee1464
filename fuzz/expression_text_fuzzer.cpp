// libFuzzer target: filter and SQL expression texts through the parser, the verifier, the
// preparation and the evaluator.
#include <cstdlib>

#include "fuzz/expression_fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (!expr_fuzz::RunExpressionText(Data, Size)) std::abort();
  return 0;
}
