// Replays the corpora of the expression engine's fuzz targets, so that every input they hold
// (seeds and findings) is checked in every build, with the sanitizers of the test build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/expression_fuzz_inputs.h"
#include "tablestore/expr/tests/expr_test_support.h"

namespace tablestore {
namespace {

namespace fs = std::filesystem;

// The corpus of a fuzz target in the source tree.
fs::path CorpusDirectory(const std::string& Target) {
  return fs::path(STORE_SOURCE_DIR) / "fuzz" / "corpus" / Target;
}

std::vector<uint8_t> ReadInput(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class FuzzCorpusTest : public expr_test::TEngineTest {
 protected:
  void Replay(const std::string& Target, bool (*Run)(const uint8_t*, size_t)) {
    int32_t inputs = 0;
    for (const auto& entry : fs::directory_iterator(CorpusDirectory(Target))) {
      const std::vector<uint8_t> input = ReadInput(entry.path());
      EXPECT_TRUE(Run(input.data(), input.size())) << entry.path();
      ++inputs;
    }
    EXPECT_GT(inputs, 0) << "no corpus found for " << Target;
  }
};

TEST_F(FuzzCorpusTest, ExpressionStreams) {
  Replay("expression_stream", expr_fuzz::RunExpressionStream);
}

TEST_F(FuzzCorpusTest, ExpressionTexts) {
  Replay("expression_text", expr_fuzz::RunExpressionText);
}

}  // namespace
}  // namespace tablestore
