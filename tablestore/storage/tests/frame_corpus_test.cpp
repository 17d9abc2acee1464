// Replays the corpus of the frame decoder's fuzz target, so that every input it holds (seeds and
// findings) is checked in every build, with the sanitizers of the test build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/frame_fuzz_inputs.h"

namespace tablestore {
namespace {

namespace fs = std::filesystem;

fs::path CorpusDirectory() {
  return fs::path(STORE_SOURCE_DIR) / "fuzz" / "corpus" / "frame_decode";
}

std::vector<uint8_t> ReadInput(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(FrameCorpusTest, EveryInputIsDecodedOrRefusedSafely) {
  const bool created = DataEngine() == nullptr;
  int32_t inputs = 0;
  for (const auto& entry : fs::directory_iterator(CorpusDirectory())) {
    const std::vector<uint8_t> input = ReadInput(entry.path());
    EXPECT_TRUE(frame_fuzz::RunFrameDecode(input.data(), input.size())) << entry.path();
    ++inputs;
  }
  EXPECT_GT(inputs, 0) << "no corpus found";
  if (created) FreeDataEngine();
}

}  // namespace
}  // namespace tablestore
