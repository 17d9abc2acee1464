// A seeded, bounded mutation of frame headers sent to a running server: whatever arrives, the
// server answers or closes that connection, and serves a good client afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/server_test_support.h"

namespace tablestore::server_testing {
namespace {

constexpr int kMutations = 200;

class TFrameMutationTest : public TServerTest {
 protected:
  void SetUp() override {
    TServerOptions options;
    options.Prepare = [](TConfiguration& Configuration) {
      TConfigSettings settings = Configuration.GetConfig();
      settings.ConnectionTimeout = 2;
      Configuration.SetConfig(settings);
    };
    StartServer(options);
  }
};

TEST_F(TFrameMutationTest, TheServerStaysUpForAGoodClient) {
  const uint32_t seed = std::random_device{}();
  std::printf("frame mutation seed %u\n", seed);
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto pick = [&](uint32_t Below) {
    return std::uniform_int_distribution<uint32_t>(0, Below - 1)(random);
  };
  for (int i = 0; i < kMutations; ++i) {
    TRawClient client(MainPort());
    ASSERT_TRUE(client.Connected());
    std::vector<uint8_t> frame = client.Frame(
        pick(2) == 0 ? REQUEST_CONNECTPARAMS : REQUEST_LOGIN,
        [](TFrameWriter& W) {
          W.WriteValue<int64_t>(40900);
          W.WriteValue<uint8_t>(0);
          W.WriteString("fuzzhost");
          W.WriteValue<int32_t>(1);
        },
        uint8_t(pick(3) == 0 ? 6 : 0));
    switch (pick(4)) {
      case 0:  // Random bytes of the header.
        for (uint32_t n = 1 + pick(3); n > 0; --n) frame[pick(27)] = uint8_t(pick(256));
        break;
      case 1:  // A random total length.
        WriteLE<int32_t>(frame.data() + 16, int32_t(random()));
        break;
      case 2:  // A random payload length.
        WriteLE<int32_t>(frame.data() + 23, int32_t(random()));
        break;
      default:  // A random first parameter length.
        WriteLE<int32_t>(frame.data() + 27, int32_t(random()));
        break;
    }
    client.SendRaw(frame);
    client.CloseSending();
    EXPECT_TRUE(client.WaitClosed()) << "mutation " << i;
  }
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 0; }));
  auto good = LoggedInClient();
  EXPECT_EQ(good->Status(kChangePasswordRequest,
                         [](TFrameWriter& W) {
                           W.WriteString("Admin");
                           W.WriteString("Vornith");
                         }),
            0);
}

}  // namespace
}  // namespace tablestore::server_testing
