// libFuzzer target: frames as they arrive from the network (the frame decoder of the remote
// protocol, shared by the database server and the remote client).
#include <cstdlib>

#include "fuzz/frame_fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (!frame_fuzz::RunFrameDecode(Data, Size)) std::abort();
  return 0;
}
