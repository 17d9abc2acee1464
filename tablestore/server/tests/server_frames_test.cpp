// Frames on the wire: the replies' bytes, enciphered and compressed connections, error replies,
// and frames that are bad, stalled or dribbled in.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore::server_testing {
namespace {

constexpr uint16_t kRaiseRequest = 5000;
constexpr uint16_t kEchoRequest = 5001;
constexpr uint16_t kSinkRequest = 5002;

// MD5 of "TableStore", the default signature text.
const std::vector<uint8_t> kDigest = {0x12, 0xbb, 0x0e, 0x7a, 0x64, 0x19, 0xb9, 0xdf,
                                      0xd3, 0xb7, 0x0d, 0xed, 0xa0, 0x3d, 0x29, 0x71};

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> all;
  for (const auto& part : Parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<uint8_t> LE32(int32_t Value) {
  std::vector<uint8_t> bytes(4);
  WriteLE<int32_t>(bytes.data(), Value);
  return bytes;
}

// The parameters of a PREPARESTMT of statement handle 1 around its text: what comes before the
// text's bytes and what follows them.
std::vector<uint8_t> PrepareHead(int32_t TextLength) {
  return Concat({LE32(4), LE32(1), LE32(4), LE32(TextLength), LE32(TextLength)});
}
std::vector<uint8_t> PrepareTail() {
  return Concat({LE32(1), {0}, LE32(4), LE32(-1), LE32(4), LE32(1), LE32(4), LE32(1)});
}

// A frame's header, for frames made piece by piece.
std::vector<uint8_t> FrameHeader(uint16_t Code, uint8_t Compression, int32_t Payload) {
  TFrameHeader header;
  std::copy(kDigest.begin(), kDigest.end(), header.Digest.begin());
  header.TotalLength = (kFrameHeaderSize + Payload + 7) / 8 * 8;
  header.Compression = Compression;
  header.Code = Code;
  header.PayloadLength = Payload;
  std::vector<uint8_t> bytes(kFrameHeaderSize);
  EncodeFrameHeader(header, bytes.data());
  return bytes;
}

// A compressed PREPARESTMT frame whose text is Size blanks, deflated a megabyte at a time so that
// the test never holds the text.
std::vector<uint8_t> BlankPrepareFrame(int32_t Size) {
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
  std::vector<uint8_t> packed;
  const auto feed = [&](const std::vector<uint8_t>& Bytes, int Flush) {
    stream.next_in = const_cast<Bytef*>(Bytes.data());
    stream.avail_in = static_cast<uInt>(Bytes.size());
    uint8_t out[65536];
    int status = Z_OK;
    do {
      stream.next_out = out;
      stream.avail_out = sizeof(out);
      status = deflate(&stream, Flush);
      packed.insert(packed.end(), out, out + (sizeof(out) - stream.avail_out));
    } while (stream.avail_in > 0 || stream.avail_out == 0 ||
             (Flush == Z_FINISH && status != Z_STREAM_END));
  };
  feed(PrepareHead(Size), Z_NO_FLUSH);
  const std::vector<uint8_t> blanks(1 << 20, ' ');
  for (int32_t left = Size; left > 0; left -= int32_t(blanks.size())) {
    feed(left >= int32_t(blanks.size())
             ? blanks
             : std::vector<uint8_t>(blanks.begin(), blanks.begin() + left),
         Z_NO_FLUSH);
  }
  feed(PrepareTail(), Z_FINISH);
  deflateEnd(&stream);
  std::vector<uint8_t> frame = FrameHeader(REQUEST_PREPARESTMT, 9, int32_t(packed.size()));
  frame.insert(frame.end(), packed.begin(), packed.end());
  frame.resize((frame.size() + 7) / 8 * 8, 0);
  return frame;
}

// Sends a plain PREPARESTMT frame whose text is Size blanks, a megabyte at a time.
bool SendBlankPrepare(TRawClient& Client, int32_t Size) {
  const std::vector<uint8_t> head = PrepareHead(Size);
  const std::vector<uint8_t> tail = PrepareTail();
  const auto payload = static_cast<int32_t>(head.size() + Size + tail.size());
  const std::vector<uint8_t> header = FrameHeader(REQUEST_PREPARESTMT, 0, payload);
  if (!Client.SendRaw(header) || !Client.SendRaw(head)) return false;
  const std::vector<uint8_t> blanks(1 << 20, ' ');
  for (int32_t left = Size; left > 0; left -= int32_t(blanks.size())) {
    if (!Client.SendRaw(blanks.data(), std::min<size_t>(blanks.size(), size_t(left)))) {
      return false;
    }
  }
  const size_t padding = (kFrameHeaderSize + payload + 7) / 8 * 8 - kFrameHeaderSize - payload;
  return Client.SendRaw(tail) && Client.SendRaw(std::vector<uint8_t>(padding, 0));
}

// The most memory the process has held since ResetPeakMemory: its peak resident size, in bytes.
int64_t PeakMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}
int64_t CurrentMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}
// What holding Bytes that were written adds to the process's resident memory: more than Bytes
// under a sanitizer that shadows the memory written.
int64_t ResidentCostOf(size_t Bytes) {
  const int64_t before = CurrentMemory();
  const std::vector<uint8_t> held(Bytes, 1);
  return CurrentMemory() - before;
}
bool ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// Engine errors and other exceptions raised by a handler, an echo of two parameters (which lets
// go of its request once they are read) and a sink of one. The
// connection time-out stays at its default (seconds of 20 milliseconds), long enough that a test
// thread descheduled on a loaded machine does not see its connection dropped.
TServerOptions FrameOptions() {
  TServerOptions options;
  options.Handlers[kRaiseRequest] = [](TServerThread& Thread) {
    if (Thread.Request().ReadValue<uint8_t>() == 0) {
      DataEngine()->RaiseError(STORE_KEYVIOL, {.User = "ann",
                                               .Database = "Books",
                                               .Table = "C:\\data\\Customer.dat",
                                               .Field = "Name",
                                               .Index = "ByName",
                                               .Message = "m",
                                               .Procedure = "p",
                                               .Event = "e",
                                               .Line = 3,
                                               .Column = 14});
    }
    throw EConvertError("not a number");
  };
  options.Handlers[kEchoRequest] = [](TServerThread& Thread) {
    const std::string text = Thread.Request().ReadString();
    const int32_t number = Thread.Request().ReadValue<int32_t>();
    Thread.ParamsRead();
    Thread.BeginReply(0);
    Thread.Reply().WriteString(text);
    Thread.Reply().WriteValue<int32_t>(number);
    Thread.EncodeFrame();
  };
  // Takes up to 4 MiB (without a copy) and answers with their count.
  options.Handlers[kSinkRequest] = [](TServerThread& Thread) {
    const auto count = static_cast<int32_t>(Thread.Request().ReadBytesInPlace(4 << 20).size());
    Thread.BeginReply(0);
    Thread.Reply().WriteValue<int32_t>(count);
    Thread.EncodeFrame();
  };
  return options;
}

class TFramesTest : public TServerTest {
 protected:
  void SetUp() override { StartServer(FrameOptions()); }

  TReply Echo(TRawClient& Client, const std::string& Text, int32_t Number,
              uint8_t Compression = 0) {
    return Client.Call(
        kEchoRequest,
        [&](TFrameWriter& W) {
          W.WriteString(Text);
          W.WriteValue<int32_t>(Number);
        },
        Compression);
  }
};

TEST_F(TFramesTest, AConnectReplyHasItsExactBytes) {
  TRawClient client(MainPort());
  TReply reply = client.Call(REQUEST_CONNECTPARAMS, [](TFrameWriter& W) {
    W.WriteValue<int64_t>(40900);
    W.WriteValue<uint8_t>(0);
    W.WriteString("host1");
    W.WriteValue<int32_t>(9);
  });
  ASSERT_TRUE(reply.Received);
  const int32_t handle = reply.Params.ReadValue<int32_t>();
  // 27 + 8 + 12 = 47 bytes, padded to 48.
  const std::vector<uint8_t> expected = Concat({kDigest,
                                                {48, 0, 0, 0},
                                                {0},
                                                {0, 0},
                                                {20, 0, 0, 0},
                                                {4, 0, 0, 0},
                                                LE32(handle),
                                                {8, 0, 0, 0},
                                                {0xc4, 0x9f, 0, 0, 0, 0, 0, 0},
                                                {0}});
  EXPECT_EQ(reply.Bytes, expected);
}

TEST_F(TFramesTest, AnEncipheredConnectionStartsPlainThenEnciphersBothWays) {
  TRawClient client(MainPort());
  TReply first = client.Call(REQUEST_CONNECTPARAMS, [](TFrameWriter& W) {
    W.WriteValue<int64_t>(40900);
    W.WriteValue<uint8_t>(1);
    W.WriteString("host1");
    W.WriteValue<int32_t>(9);
  });
  ASSERT_TRUE(first.Received);
  EXPECT_EQ(first.Bytes[27], 4) << "the first reply travels plain";
  client.SetEncrypted(true);
  ASSERT_EQ(client.Login(), 0);
  TReply reply = Echo(client, "secret text", 77);
  ASSERT_TRUE(reply.Received);
  EXPECT_EQ(reply.Params.ReadString(), "secret text");
  EXPECT_EQ(reply.Params.ReadValue<int32_t>(), 77);
  // The reply's bytes from 20 on are enciphered; its last 4 bytes are plain padding.
  const std::vector<uint8_t>& bytes = reply.Bytes;
  EXPECT_TRUE(std::equal(kDigest.begin(), kDigest.end(), bytes.begin()));
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), std::vector<uint8_t>(4, 0));
  std::vector<uint8_t> plain = bytes;
  DataEngine()->DecryptBuffer(client.Cipher(), plain.data() + 20, int32_t(plain.size()) - 20);
  EXPECT_EQ(plain[21] | plain[22] << 8, 0) << "status";
  EXPECT_EQ(std::string(plain.begin() + 31, plain.begin() + 42), "secret text");
  EXPECT_NE(std::string(bytes.begin() + 31, bytes.begin() + 42), "secret text");
}

TEST_F(TFramesTest, ACompressedRequestGetsAReplyCompressedAtItsLevel) {
  auto client = LoggedInClient();
  const std::string text(255, 'z');
  for (uint8_t level : {uint8_t(1), uint8_t(6), uint8_t(9)}) {
    TReply reply = Echo(*client, text, 5, level);
    ASSERT_TRUE(reply.Received);
    EXPECT_EQ(reply.Bytes[20], level);
    EXPECT_LT(reply.Bytes.size(), 100u);
    EXPECT_EQ(reply.Params.ReadString(), text);
  }
  TReply plain = Echo(*client, text, 5);
  EXPECT_EQ(plain.Bytes[20], 0);
}

TEST_F(TFramesTest, ErrorRepliesCarryTheContextAndFromVersion409ItsPosition) {
  for (const int64_t version : {int64_t(40800), int64_t(40900)}) {
    TRawClient client(MainPort());
    ASSERT_EQ(client.Connect(version), 0);
    ASSERT_EQ(client.Login(), 0);
    TReply reply = client.Call(kRaiseRequest, [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); });
    ASSERT_TRUE(reply.Received);
    EXPECT_EQ(reply.Status, STORE_KEYVIOL);
    const std::vector<uint8_t> payload = reply.Payload();
    std::vector<uint8_t> expected = Concat({LE32(3),
                                            {'a', 'n', 'n'},
                                            LE32(5),
                                            {'B', 'o', 'o', 'k', 's'},
                                            LE32(8),
                                            {'C', 'u', 's', 't', 'o', 'm', 'e', 'r'},
                                            LE32(4),
                                            {'N', 'a', 'm', 'e'},
                                            LE32(6),
                                            {'B', 'y', 'N', 'a', 'm', 'e'},
                                            LE32(1),
                                            {'m'},
                                            LE32(1),
                                            {'p'},
                                            LE32(1),
                                            {'e'}});
    if (version >= 40900) expected = Concat({expected, LE32(4), LE32(3), LE32(4), LE32(14)});
    EXPECT_EQ(payload, expected) << version;

    TReply other = client.Call(kRaiseRequest, [](TFrameWriter& W) { W.WriteValue<uint8_t>(1); });
    EXPECT_EQ(other.Status, STORE_REMOTEUNKNOWN);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(other.Params.ReadString(), "");
    EXPECT_EQ(other.Params.ReadString(), "not a number");
    EXPECT_EQ(other.Params.ReadString(), "");
    EXPECT_EQ(other.Params.ReadString(), "");
    if (version >= 40900) {
      EXPECT_EQ(other.Params.ReadValue<int32_t>(), 0);
      EXPECT_EQ(other.Params.ReadValue<int32_t>(), 0);
    }
    EXPECT_TRUE(other.Params.AtEnd());
  }
  EXPECT_EQ(Host.CountLog("Engine error [not a number]"), 2u);
}

TEST_F(TFramesTest, BadParametersAreRefusedWithTheConnectionKept) {
  auto client = LoggedInClient();
  const struct {
    const char* Name;
    std::function<void(TFrameWriter&)> Params;
  } cases[] = {
      {"missing", [](TFrameWriter&) {}},
      {"number of the wrong width",
       [](TFrameWriter& W) {
         W.WriteString("x");
         W.WriteValue<int16_t>(1);
       }},
      {"text longer than its destination",
       [](TFrameWriter& W) {
         W.WriteString(std::string(256, 'x'));
         W.WriteValue<int32_t>(1);
       }},
      {"negative length", [](TFrameWriter& W) { W.WriteValue<int32_t>(-5); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client->Status(kEchoRequest, c.Params), STORE_UNCOMPRESS) << c.Name;
  }
  // A parameter length that runs past the payload.
  std::vector<uint8_t> frame = client->Frame(kEchoRequest, [](TFrameWriter& W) {
    W.WriteString("x");
    W.WriteValue<int32_t>(1);
  });
  WriteLE<int32_t>(frame.data() + 27, 1000);
  ASSERT_TRUE(client->SendRaw(frame));
  EXPECT_EQ(client->Receive().Status, STORE_UNCOMPRESS);
  EXPECT_EQ(Echo(*client, "still here", 1).Status, 0);
}

TEST_F(TFramesTest, ABadFrameClosesTheConnectionWithoutAReply) {
  const auto send = [&](const std::function<void(std::vector<uint8_t>&)>& Spoil) {
    TRawClient client(MainPort());
    std::vector<uint8_t> frame = client.Frame(REQUEST_CONNECTPARAMS, [](TFrameWriter& W) {
      W.WriteValue<int64_t>(40900);
      W.WriteValue<uint8_t>(0);
      W.WriteString("host1");
      W.WriteValue<int32_t>(9);
    });
    Spoil(frame);
    client.SendRaw(frame);
    return client.WaitClosed();
  };
  EXPECT_TRUE(send([](std::vector<uint8_t>& F) { F[3] ^= 0xff; })) << "foreign digest";
  EXPECT_TRUE(send([](std::vector<uint8_t>& F) { WriteLE<int32_t>(F.data() + 16, 41); }))
      << "total not a multiple of 8";
  EXPECT_TRUE(send([](std::vector<uint8_t>& F) { WriteLE<int32_t>(F.data() + 16, 16); }))
      << "total below the header";
  EXPECT_TRUE(send([](std::vector<uint8_t>& F) { WriteLE<int32_t>(F.data() + 23, 4000); }))
      << "payload past the frame";
  EXPECT_TRUE(send([](std::vector<uint8_t>& F) { F[20] = 12; })) << "compression level 12";
  EXPECT_TRUE(send([](std::vector<uint8_t>& F) { F[20] = 3; })) << "not compressed data";
  // Before login a frame may not be larger than 64 KiB.
  EXPECT_TRUE(send([](std::vector<uint8_t>& F) { WriteLE<int32_t>(F.data() + 16, 65544); }));
  EXPECT_EQ(Server().GetSessionCount(), 0);
}

TEST_F(TFramesTest, ACompressionBombIsRefused) {
  auto client = LoggedInClient();
  TRawClient fresh(MainPort());
  // 70,000 zero bytes compress to almost nothing but decode past the limit before login.
  std::vector<uint8_t> frame = fresh.Frame(
      REQUEST_CONNECTPARAMS, [](TFrameWriter& W) { W.WriteString(std::string(70000, '\0')); }, 9);
  ASSERT_LT(frame.size(), 1000u);
  fresh.SendRaw(frame);
  EXPECT_TRUE(fresh.WaitClosed());
  EXPECT_TRUE(Host.WaitFor([&] {
    return Host.CountLog(
               "Internal error processing request [Store Engine Error # 15002 Error "
               "uncompressing data]") == 1;
  }));
  EXPECT_EQ(Echo(*client, "others go on", 1).Status, 0);
}

// After login a compressed request may inflate to what its kind needs (little for a request whose
// parameters are handles and short texts) and to its user's share of the server's budget (a
// quarter), which every connection shares. Eight bombs sent at once are each answered with 15002
// on a connection that stays, the inflated bytes held never pass the budget, and the server goes
// on serving.
TEST_F(TFramesTest, CompressionBombsAfterLoginAreRefusedWithinTheBudget) {
  constexpr int64_t kBudget = 4 << 20;
  TServerOptions options = FrameOptions();
  options.Timings.InflateBudget = kBudget;
  options.Prepare = [](TConfiguration& Configuration) {
    TConfigSettings settings = Configuration.GetConfig();
    settings.MaxConnections = 16;
    // A minute of the test's seconds: no client waits long enough to be dropped.
    settings.ConnectionTimeout = 3000;
    Configuration.SetConfig(settings);
  };
  RestartServer(options);
  // 8 MiB of zeros: past the kind's limit of a cursor request, past the budget for BLOB data.
  // The frames are made before the clients connect (a plain connection's frames are the same
  // for every client).
  const std::string zeros(8 << 20, '\0');
  std::vector<std::vector<uint8_t>> bombs;
  for (const uint16_t code : {REQUEST_OPENCURSOR, REQUEST_PUTBLOB}) {
    bombs.push_back(TRawClient(MainPort())
                        .Frame(
                            code,
                            [&](TFrameWriter& W) {
                              W.WriteValue<int32_t>(1);
                              W.WriteString(zeros);
                            },
                            9));
    ASSERT_LT(bombs.back().size(), 100000u);
  }
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(LoggedInClient());
  for (size_t i = 0; i < clients.size(); ++i) ASSERT_TRUE(clients[i]->SendRaw(bombs[i % 2]));
  for (auto& client : clients) EXPECT_EQ(client->Receive().Status, STORE_UNCOMPRESS);
  EXPECT_EQ(Host.CountLog("Engine error [Store Engine Error # 15002 Error uncompressing data]"),
            clients.size());
  EXPECT_EQ(Server().InflateBudget().PeakHeld(), 0);
  for (auto& client : clients) EXPECT_EQ(Echo(*client, "still here", 3).Status, 0);

  // A compressed request within the limits is served, and its bytes go back to the budget.
  auto client = LoggedInClient();
  TReply reply = client->Call(
      kSinkRequest, [](TFrameWriter& W) { W.WriteString(std::string(3 << 18, 'x')); }, 9);
  ASSERT_EQ(reply.Status, 0);
  EXPECT_EQ(reply.Params.ReadValue<int32_t>(), 3 << 18);
  EXPECT_GT(Server().InflateBudget().PeakHeld(), 1 << 19);
  EXPECT_LE(Server().InflateBudget().PeakHeld(), kBudget / 4);
  EXPECT_EQ(Server().InflateBudget().Held(), 0);
}

// A handler that lets go of its request once its parameters are read refuses payload bytes that
// no parameter reads with 15002, and the connection serves on.
TEST_F(TFramesTest, BytesThatNoParameterReadsAreRefused) {
  auto client = LoggedInClient();
  for (const uint8_t compression : {0, 9}) {
    SCOPED_TRACE(int(compression));
    TReply reply = client->Call(
        kEchoRequest,
        [](TFrameWriter& W) {
          W.WriteString("text");
          W.WriteValue<int32_t>(1);
          W.WriteString("left over");
        },
        compression);
    EXPECT_EQ(reply.Status, STORE_UNCOMPRESS);
    EXPECT_EQ(Echo(*client, "text", 2, compression).Status, 0);
  }
}

// Eight connections each prepare an SQL text of 200 MiB (blanks) compressed, and two more send it
// plain: each is answered with 15002 on a connection that stays, and the server's memory stays
// near where it was, neither the texts nor copies of them being held.
TEST_F(TFramesTest, HugeSqlTextsAreRefusedWithoutBeingHeld) {
  constexpr int32_t kText = 200 << 20;
  TServerOptions options = FrameOptions();
  options.Prepare = [](TConfiguration& Configuration) {
    TConfigSettings settings = Configuration.GetConfig();
    settings.MaxConnections = 16;
    settings.ConnectionTimeout = 3000;
    Configuration.SetConfig(settings);
  };
  RestartServer(options);
  const std::vector<uint8_t> frame = BlankPrepareFrame(kText);
  ASSERT_LT(frame.size(), 1u << 20);
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < 10; ++i) clients.push_back(LoggedInClient());
  if (!ResetPeakMemory()) GTEST_SKIP() << "the peak of the process's memory cannot be reset";
  const int64_t before = CurrentMemory();
  for (size_t i = 0; i < 8; ++i) ASSERT_TRUE(clients[i]->SendRaw(frame));
  for (size_t i = 8; i < clients.size(); ++i) ASSERT_TRUE(SendBlankPrepare(*clients[i], kText));
  for (auto& client : clients) {
    client->SetReplyWaitMs(60000);
    EXPECT_EQ(client->Receive().Status, STORE_UNCOMPRESS);
  }
  EXPECT_LT(PeakMemory() - before, int64_t{64} << 20);
  for (auto& client : clients) EXPECT_EQ(Echo(*client, "still here", 4).Status, 0);
}

// A server whose requests share a budget of Budget bytes (Budget / 4 for each user), with Users
// (password "pw") besides the administrator, and room for 20 connections that a test never sees
// dropped.
TServerOptions SharedBudgetOptions(int64_t Budget, std::vector<std::string> Users) {
  TServerOptions options = FrameOptions();
  options.Timings.InflateBudget = Budget;
  options.Prepare = [Users = std::move(Users)](TConfiguration& Configuration) {
    TConfigSettings settings = Configuration.GetConfig();
    settings.MaxConnections = 20;
    settings.ConnectionTimeout = 3000;
    Configuration.SetConfig(settings);
    for (const std::string& user : Users) Configuration.AddUser(user, "pw", 20, false, "");
  };
  return options;
}

// One user's compressed requests that inflate to the whole budget (as 256 MiB do on a server of
// the default budget) are refused by that user's quarter before they are inflated into memory,
// whether they come from 1, 2 or 4 connections at once, back to back. Meanwhile the requests of
// three other users, two compressed (levels 6 and 1) and one plain, each needing a part of the
// budget, are all served, and the budget never holds more than what they carry.
TEST_F(TFramesTest, FramesOfOneUserThatInflateToTheBudgetLeaveItToOthers) {
  constexpr int64_t kBudget = 4 << 20;
  constexpr int32_t kCarried = 128 << 10;
  RestartServer(SharedBudgetOptions(kBudget, {"loader", "ann", "bob", "cid"}));
  const std::vector<uint8_t> bomb =
      TRawClient(MainPort())
          .Frame(
              kSinkRequest,
              [](TFrameWriter& W) { W.WriteString(std::string(kBudget - 4096, '\0')); }, 9);
  ASSERT_LT(bomb.size(), 65536u);
  struct Other {
    std::unique_ptr<TRawClient> Client;
    uint8_t Compression;
  };
  std::vector<Other> others;
  others.push_back({LoggedInClient("ann", "pw"), 6});
  others.push_back({LoggedInClient("bob", "pw"), 1});
  others.push_back({LoggedInClient("cid", "pw"), 0});
  for (const int connections : {1, 2, 4}) {
    SCOPED_TRACE(connections);
    std::vector<std::unique_ptr<TRawClient>> loaders;
    for (int i = 0; i < connections; ++i) loaders.push_back(LoggedInClient("loader", "pw"));
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::atomic<int> otherwise{0};
    std::vector<std::thread> sending;
    for (auto& loader : loaders) {
      sending.emplace_back([&, client = loader.get()] {
        while (!done && client->SendRaw(bomb)) {
          if (client->Receive().Status != STORE_UNCOMPRESS) {
            ++otherwise;
            return;
          }
          ++refused;
        }
      });
    }
    EXPECT_TRUE(Host.WaitFor([&] { return refused >= 2 * connections; }));
    for (int round = 0; round < 3; ++round) {
      for (Other& other : others) {
        TReply reply = other.Client->Call(
            kSinkRequest, [](TFrameWriter& W) { W.WriteString(std::string(kCarried, 'x')); },
            other.Compression);
        EXPECT_EQ(reply.Status, 0) << "round " << round << ", level " << int(other.Compression);
        if (reply.Status == 0) EXPECT_EQ(reply.Params.ReadValue<int32_t>(), kCarried);
      }
    }
    done = true;
    for (std::thread& thread : sending) thread.join();
    EXPECT_EQ(otherwise, 0);
  }
  EXPECT_LT(Server().InflateBudget().PeakHeld(), kBudget / 8);
  EXPECT_EQ(Server().InflateBudget().Held(), 0);
}

// The bytes of plain frames count in the budget as they arrive. Sixteen connections of four users
// each send a plain frame of 3 MiB but for its last bytes (as clients that dribble frames of 256
// MiB into a server of the default budget): the first frame of each user is held in its quarter,
// and every further one, past the quarter, is refused as its start arrives and its bytes dropped,
// never kept. The server's memory grows by less than holding the budget takes; once the frames are
// whole, the refused ones are answered with 15002 and the held ones served, every connection
// staying.
TEST_F(TFramesTest, SlowPlainFramesHoldNoMoreThanTheBudget) {
  constexpr int64_t kBudget = 16 << 20;
  constexpr int32_t kCarried = 3 << 20;
  constexpr size_t kHeldBack = 8;
  const std::vector<std::string> users = {"u1", "u2", "u3", "u4"};
  RestartServer(SharedBudgetOptions(kBudget, users));
  // The first of each user, then three more of each.
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < 16; ++i) clients.push_back(LoggedInClient(users[i % 4], "pw"));
  const std::vector<uint8_t> frame = clients[0]->Frame(
      kSinkRequest, [](TFrameWriter& W) { W.WriteString(std::string(kCarried, 'p')); });
  const auto sendAllButTheEnd = [&](size_t From, size_t To) {
    for (size_t i = From; i < To; ++i) {
      ASSERT_TRUE(clients[i]->SendRaw(frame.data(), frame.size() - kHeldBack));
    }
  };
  const int64_t budgetCost = ResidentCostOf(kBudget);
  if (!ResetPeakMemory()) GTEST_SKIP() << "the peak of the process's memory cannot be reset";
  const int64_t before = CurrentMemory();
  // Until the server holds what it takes in: the first frame of each user, or (had it kept every
  // frame) the bytes of each frame sent.
  const auto holds = [&](size_t Frames) {
    return Server().InflateBudget().Held() == int64_t(users.size() * frame.size()) ||
           PeakMemory() - before >= int64_t(Frames) * kCarried;
  };
  sendAllButTheEnd(0, users.size());
  Host.WaitFor([&] { return holds(users.size()); });
  sendAllButTheEnd(users.size(), clients.size());
  Host.WaitFor([&] { return holds(clients.size()); });
  const auto finish = [&](TRawClient& Client) {
    EXPECT_TRUE(Client.SendRaw(frame.data() + frame.size() - kHeldBack, kHeldBack));
    return Client.Receive();
  };
  for (size_t i = users.size(); i < clients.size(); ++i) {
    EXPECT_EQ(finish(*clients[i]).Status, STORE_UNCOMPRESS) << i;
  }
  for (size_t i = 0; i < users.size(); ++i) {
    TReply reply = finish(*clients[i]);
    ASSERT_EQ(reply.Status, 0) << i;
    EXPECT_EQ(reply.Params.ReadValue<int32_t>(), kCarried);
  }
  EXPECT_LT(PeakMemory() - before, budgetCost);
  EXPECT_EQ(Server().InflateBudget().Held(), 0);
  for (auto& client : clients) EXPECT_EQ(Echo(*client, "still here", 5).Status, 0);
}

// A client that hangs up while its request is inflated ends the inflation at its next step, as a
// server that stops does through the same check: the inflated bytes are never taken, and the
// connection is closed without an answer. The request is sent, and the client's side shut, while
// the connection's thread serves one before it, so that the hang-up is known when the inflation
// starts.
TEST_F(TFramesTest, AHangUpCutsAnInflationShort) {
  constexpr uint16_t kHoldRequest = 5003;
  struct TGate {
    std::mutex Lock;
    std::condition_variable Signal;
    bool Entered = false;
    bool Open = false;
  };
  auto gate = std::make_shared<TGate>();
  TServerOptions options = FrameOptions();
  options.Handlers[kHoldRequest] = [gate](TServerThread& Thread) {
    {
      std::unique_lock<std::mutex> guard(gate->Lock);
      gate->Entered = true;
      gate->Signal.notify_all();
      gate->Signal.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return gate->Open; });
    }
    Thread.BeginReply(0);
    Thread.EncodeFrame();
  };
  RestartServer(options);
  auto client = LoggedInClient();
  const std::vector<uint8_t> inflating = client->Frame(
      kSinkRequest, [](TFrameWriter& W) { W.WriteString(std::string(16 << 20, '\0')); }, 9);
  ASSERT_TRUE(client->Send(kHoldRequest));
  {
    std::unique_lock<std::mutex> guard(gate->Lock);
    ASSERT_TRUE(gate->Signal.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                                      [&] { return gate->Entered; }));
  }
  ASSERT_TRUE(client->SendRaw(inflating));
  client->CloseSending();
  ASSERT_TRUE(Host.WaitFor([&] { return client->Unsent() == 0; }));
  {
    std::lock_guard<std::mutex> guard(gate->Lock);
    gate->Open = true;
  }
  gate->Signal.notify_all();
  EXPECT_EQ(client->Receive().Status, 0);
  EXPECT_TRUE(client->WaitClosed());
  EXPECT_EQ(Server().InflateBudget().PeakHeld(), 0);
}

// A frame refused while it is decoded is logged under its own kind, not under the kind of the
// request the connection made before it.
TEST_F(TFramesTest, ARefusedFrameIsLoggedUnderItsOwnKind) {
  auto client = LoggedInClient();
  Host.Clear();
  // Far past what a cursor request may inflate to.
  ASSERT_TRUE(client->Send(
      REQUEST_OPENCURSOR,
      [](TFrameWriter& W) {
        W.WriteValue<int32_t>(1);
        W.WriteString(std::string(8 << 20, '\0'));
      },
      9));
  const auto refusals = [&] {
    std::vector<uint16_t> codes;
    for (const TLogEntry& entry : Host.Log()) {
      if (entry.Message.find("15002") != std::string::npos) codes.push_back(entry.RequestCode);
    }
    return codes;
  };
  EXPECT_TRUE(Host.WaitFor([&] { return !refusals().empty(); }));
  EXPECT_EQ(refusals(), std::vector<uint16_t>{REQUEST_OPENCURSOR});
}

TEST_F(TFramesTest, AFrameMayArriveOneByteAtATime) {
  TRawClient client(MainPort());
  const std::vector<uint8_t> frame = client.Frame(REQUEST_CONNECTPARAMS, [](TFrameWriter& W) {
    W.WriteValue<int64_t>(40900);
    W.WriteValue<uint8_t>(0);
    W.WriteString("host1");
    W.WriteValue<int32_t>(9);
  });
  for (const uint8_t byte : frame) ASSERT_TRUE(client.SendRaw(&byte, 1));
  TReply reply = client.Receive();
  EXPECT_EQ(reply.Status, 0);
}

TEST_F(TFramesTest, AFrameThatStallsIsGivenUp) {
  TServerOptions options = FrameOptions();
  options.Prepare = [](TConfiguration& Configuration) {
    TConfigSettings settings = Configuration.GetConfig();
    // 5 seconds of 20 milliseconds: a stalled frame is given up after 100 milliseconds.
    settings.ConnectionTimeout = 5;
    Configuration.SetConfig(settings);
  };
  RestartServer(options);
  TRawClient client(MainPort());
  const std::vector<uint8_t> frame = client.Frame(REQUEST_CONNECTPARAMS, [](TFrameWriter& W) {
    W.WriteValue<int64_t>(40900);
    W.WriteValue<uint8_t>(0);
    W.WriteString("host1");
    W.WriteValue<int32_t>(9);
  });
  client.SendRaw(frame.data(), frame.size() - 3);
  EXPECT_TRUE(client.WaitClosed());
  // An idle connection too.
  TRawClient idle(MainPort());
  EXPECT_TRUE(idle.WaitClosed());
}

}  // namespace
}  // namespace tablestore::server_testing
