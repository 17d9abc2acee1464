// Frames of the remote protocol: their bytes, and the checks of frames that arrive.
#include "tablestore/storage/frame_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore {
namespace {

using testing_support::ErrorCodeOf;

// MD5 of "TableStore", the default signature text.
const std::vector<uint8_t> kDefaultDigest = {0x12, 0xbb, 0x0e, 0x7a, 0x64, 0x19, 0xb9, 0xdf,
                                             0xd3, 0xb7, 0x0d, 0xed, 0xa0, 0x3d, 0x29, 0x71};

std::vector<uint8_t> FrameBytes(const TFrameWriter& Writer) {
  return std::vector<uint8_t>(Writer.Frame(), Writer.Frame() + Writer.Total());
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> all;
  for (const auto& part : Parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Hands a whole frame to a reader the way a socket would: in pieces of at most Piece bytes.
void Feed(TFrameReader& Reader, const std::vector<uint8_t>& Frame, int32_t Piece) {
  Reader.Reset();
  size_t at = 0;
  while (at < Frame.size()) {
    int32_t room = 0;
    uint8_t* space =
        Reader.ReceiveSpace(std::min<int32_t>(Piece, int32_t(Frame.size() - at)), room);
    std::memcpy(space, Frame.data() + at, static_cast<size_t>(room));
    Reader.Received(room);
    at += static_cast<size_t>(room);
  }
}

class FrameCodecTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> Cipher() {
    TMD5Digest key;
    MD5OfString("quortemanix", key);
    return engine_.CryptoInit(key.data(), 16);
  }

  TDataEngine engine_;
};

TEST_F(FrameCodecTest, APlainReplyHasItsHeaderParametersAndZeroPadding) {
  TFrameWriter writer;
  writer.Begin();
  writer.WriteValue<int32_t>(0x01020304);
  writer.WriteString("ab");
  writer.Encode(engine_, 0, 0, nullptr);
  // 27 + 8 + 6 = 41 bytes rounded up to 48.
  const std::vector<uint8_t> expected = Concat({kDefaultDigest,
                                                {48, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0},
                                                {4, 0, 0, 0, 4, 3, 2, 1},
                                                {2, 0, 0, 0, 'a', 'b'},
                                                {0, 0, 0, 0, 0, 0, 0}});
  EXPECT_EQ(FrameBytes(writer), expected);
}

TEST_F(FrameCodecTest, TotalsAreTheHeaderAndPayloadRoundedUpToEight) {
  struct Case {
    int32_t Payload;
    int32_t PlainTotal;
    int32_t EncipheredTotal;
  };
  // Enciphered frames keep at least 4 bytes of padding: the last 4 bytes travel plain.
  const Case cases[] = {{0, 32, 32},  {5, 32, 40},  {6, 40, 40}, {9, 40, 40},
                        {10, 40, 48}, {13, 40, 48}, {14, 48, 48}};
  auto cipher = Cipher();
  for (const Case& c : cases) {
    TFrameWriter writer;
    writer.Begin();
    // One parameter of Payload - 4 bytes makes the payload.
    if (c.Payload > 0) writer.WriteString(std::string(size_t(c.Payload - 4), 'x'));
    ASSERT_EQ(writer.PayloadLength(), c.Payload);
    writer.Encode(engine_, 0, 0, nullptr);
    EXPECT_EQ(writer.Total(), c.PlainTotal) << c.Payload;
    writer.Encode(engine_, 0, 0, &cipher);
    EXPECT_EQ(writer.Total(), c.EncipheredTotal) << c.Payload;
  }
}

TEST_F(FrameCodecTest, AnEncipheredFrameKeepsDigestTotalAndItsLastFourBytesPlain) {
  auto cipher = Cipher();
  TFrameWriter plain;
  plain.Begin();
  plain.WriteString("a secret that spans blocks");
  plain.Encode(engine_, 11284, 0, nullptr);
  TFrameWriter enciphered;
  enciphered.Begin();
  enciphered.WriteString("a secret that spans blocks");
  enciphered.Encode(engine_, 11284, 0, &cipher);

  std::vector<uint8_t> expected = FrameBytes(plain);
  // Plain padding grows by 8 when fewer than 4 bytes of it were there.
  if (expected.size() - 27 - 30 < 4) expected.resize(expected.size() + 8, 0);
  expected[16] = uint8_t(expected.size());
  engine_.EncryptBuffer(cipher, expected.data() + 20, int32_t(expected.size()) - 20);
  EXPECT_EQ(FrameBytes(enciphered), expected);
  const std::vector<uint8_t> bytes = FrameBytes(enciphered);
  EXPECT_TRUE(std::equal(kDefaultDigest.begin(), kDefaultDigest.end(), bytes.begin()));
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), std::vector<uint8_t>(4, 0));

  TFrameReader reader;
  Feed(reader, bytes, 7);
  reader.Decode(engine_, &cipher, kMaxFrameSize);
  EXPECT_EQ(reader.Header().Code, 11284);
  EXPECT_EQ(reader.ReadString(), "a secret that spans blocks");
  EXPECT_TRUE(reader.AtEnd());
}

TEST_F(FrameCodecTest, ACompressedFrameCarriesItsLevelAndDecodesToItsParameters) {
  const std::string text(5000, 'q');
  TFrameWriter writer;
  writer.Begin();
  writer.WriteString(text);
  writer.WriteValue<uint16_t>(7);
  writer.Encode(engine_, 20, 6, nullptr);
  const std::vector<uint8_t> bytes = FrameBytes(writer);
  const TFrameHeader header = DecodeFrameHeader(bytes.data());
  EXPECT_EQ(header.Compression, 6);
  EXPECT_EQ(header.Code, 20);
  EXPECT_LT(header.PayloadLength, 200);
  EXPECT_EQ(header.TotalLength, (27 + header.PayloadLength + 7) / 8 * 8);
  const std::vector<uint8_t> unpacked = engine_.Decompress(bytes.data() + 27, header.PayloadLength);
  EXPECT_EQ(unpacked.size(), 4u + 5000 + 4 + 2);

  TFrameReader reader;
  Feed(reader, bytes, 1);
  reader.Decode(engine_, nullptr, kMaxFrameSize);
  EXPECT_EQ(reader.Header().PayloadLength, 5010);
  EXPECT_EQ(reader.ReadString(5000), text);
  EXPECT_EQ(reader.ReadValue<uint16_t>(), 7);
}

TEST_F(FrameCodecTest, PaddingIsZerosEvenAfterALongerFrame) {
  TFrameWriter writer;
  writer.Begin();
  writer.WriteString(std::string(100, '\xff'));
  writer.Encode(engine_, 0, 0, nullptr);
  writer.Begin();
  writer.WriteValue<uint16_t>(1);
  writer.Encode(engine_, 0, 0, nullptr);
  const std::vector<uint8_t> bytes = FrameBytes(writer);
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 33, bytes.end()), std::vector<uint8_t>(7, 0));
}

TEST_F(FrameCodecTest, AFrameOverTheLimitIsRefusedNamingTheLimit) {
  TFrameWriter writer(4096);
  writer.Begin();
  writer.WriteParam(std::string(4000, 'a').data(), 4000);
  try {
    writer.WriteParam("more than fits", 14 + 100);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("4096"), std::string::npos) << e.Message();
  }
  // The writer starts afresh and can build the error reply.
  writer.Begin();
  writer.WriteString("ok");
  writer.Encode(engine_, 11279, 0, nullptr);
  EXPECT_EQ(writer.Total(), 40);
}

TEST_F(FrameCodecTest, AFrameStartNeedsAnAcceptedDigestAndASaneTotal) {
  struct Case {
    const char* Name;
    bool DefaultDigest;
    int32_t Total;
    int32_t Expected;
  };
  const Case cases[] = {
      {"smallest", true, 32, 32},
      {"below the header", true, 24, -1},
      {"not a multiple of 8", true, 33, -1},
      {"negative", true, -8, -1},
      {"at the limit", true, kMaxLoginFrameSize, kMaxLoginFrameSize},
      {"past the limit", true, kMaxLoginFrameSize + 8, -1},
      {"foreign digest", false, 32, -1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> start(20, 0x55);
    if (c.DefaultDigest) std::copy(kDefaultDigest.begin(), kDefaultDigest.end(), start.begin());
    WriteLE<int32_t>(start.data() + 16, c.Total);
    EXPECT_EQ(CheckFrameStart(engine_, start.data(), kMaxLoginFrameSize), c.Expected) << c.Name;
  }
}

TEST_F(FrameCodecTest, BadFramesAreRefusedWithTheUncompressError) {
  TFrameWriter writer;
  writer.Begin();
  writer.WriteString("payload");
  writer.Encode(engine_, 0, 0, nullptr);
  const std::vector<uint8_t> good = FrameBytes(writer);
  const std::vector<uint8_t> bomb = [&] {
    const std::string zeros(300000, '\0');
    TFrameWriter packed;
    packed.Begin();
    packed.WriteString(zeros);
    packed.Encode(engine_, 0, 9, nullptr);
    return FrameBytes(packed);
  }();
  struct Case {
    const char* Name;
    std::vector<uint8_t> Frame;
    int32_t Limit;
  };
  auto with = [&](std::vector<uint8_t> Frame, int Offset, std::vector<uint8_t> Bytes) {
    std::copy(Bytes.begin(), Bytes.end(), Frame.begin() + Offset);
    return Frame;
  };
  const Case cases[] = {
      {"payload past the frame", with(good, 23, {14, 0, 0, 0}), kMaxFrameSize},
      {"negative payload", with(good, 23, {0xff, 0xff, 0xff, 0xff}), kMaxFrameSize},
      {"level above 9", with(good, 20, {10}), kMaxFrameSize},
      {"compressed garbage", with(good, 20, {5}), kMaxFrameSize},
      {"total beyond the bytes", with(good, 16, {48, 0, 0, 0}), kMaxFrameSize},
      {"too short", std::vector<uint8_t>(good.begin(), good.begin() + 20), kMaxFrameSize},
      {"decompresses past the limit", bomb, kMaxLoginFrameSize},
  };
  for (const Case& c : cases) {
    TFrameReader reader;
    Feed(reader, c.Frame, 1000);
    EXPECT_EQ(ErrorCodeOf([&] { reader.Decode(engine_, nullptr, c.Limit); }), STORE_UNCOMPRESS)
        << c.Name;
  }
  TFrameReader reader;
  Feed(reader, bomb, 65536);
  reader.Decode(engine_, nullptr, kMaxFrameSize);
  EXPECT_EQ(reader.ReadString(300000).size(), 300000u);
}

// A compressed payload inflates within the limit its request code has and the room a shared
// budget grants; a refused one reserves nothing, an accepted one holds its plain size until the
// reader lets go of it.
TEST_F(FrameCodecTest, InflationStaysWithinTheCodesLimitAndTheSharedBudget) {
  auto compressed = [&](uint16_t Code, int32_t Plain) {
    TFrameWriter writer;
    writer.Begin();
    writer.WriteString(std::string(static_cast<size_t>(Plain - 4), 'z'));
    writer.Encode(engine_, Code, 9, nullptr);
    return FrameBytes(writer);
  };
  // Code 1 may hold 1000 bytes, every other code the frame's limit.
  const TInflateLimits codeLimit{
      .PayloadLimit = [](uint16_t Code) { return Code == 1 ? 1000 : kMaxFrameSize; }};
  TInflateBudget budget(100000);
  const TInflateLimits budgeted{.PayloadLimit = nullptr, .Budget = &budget};
  struct Case {
    const char* Name;
    uint16_t Code;
    int32_t Plain;
    const TInflateLimits* Limits;
    int32_t Expected;
  };
  const Case cases[] = {
      {"within the code's limit", 1, 1000, &codeLimit, 0},
      {"past the code's limit", 1, 1001, &codeLimit, STORE_UNCOMPRESS},
      {"another code", 2, 50000, &codeLimit, 0},
      {"within the budget", 2, 100000, &budgeted, 0},
      {"past the budget", 2, 100001, &budgeted, STORE_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    TFrameReader reader;
    Feed(reader, compressed(c.Code, c.Plain), 4096);
    EXPECT_EQ(ErrorCodeOf([&] { reader.Decode(engine_, nullptr, kMaxFrameSize, *c.Limits); }),
              c.Expected)
        << c.Name;
    EXPECT_EQ(budget.Held(), c.Expected == 0 && c.Limits == &budgeted ? c.Plain : 0) << c.Name;
    if (c.Expected == 0) {
      EXPECT_EQ(reader.Header().PayloadLength, c.Plain) << c.Name;
      EXPECT_EQ(reader.ReadString(c.Plain).size(), size_t(c.Plain - 4)) << c.Name;
    }
    reader.Reset();
    EXPECT_EQ(budget.Held(), 0) << c.Name;
  }
  EXPECT_EQ(budget.PeakHeld(), 100000);

  // Two readers share the budget: the second frame waits for no room, it is refused.
  TFrameReader first;
  TFrameReader second;
  Feed(first, compressed(2, 60000), 4096);
  Feed(second, compressed(2, 60000), 4096);
  first.Decode(engine_, nullptr, kMaxFrameSize, budgeted);
  EXPECT_EQ(ErrorCodeOf([&] { second.Decode(engine_, nullptr, kMaxFrameSize, budgeted); }),
            STORE_UNCOMPRESS);
  EXPECT_EQ(budget.Held(), 60000);
  {
    // A moved reader takes its reservation along, and gives it back at its end.
    TFrameReader moved(std::move(first));
    EXPECT_EQ(budget.Held(), 60000);
  }
  EXPECT_EQ(budget.Held(), 0);
}

// A frame held under an allowance takes its whole size once its start has arrived, before the
// rest: refused (nothing taken) without room; its buffer is made once and never moves. A plain
// frame holds its bytes until the reader lets go of it; a compressed one exchanges them for its
// inflated payload, and both are held while it inflates, so that the payload must fit beside
// the frame it came in.
TEST_F(FrameCodecTest, AHeldFrameTakesItsBytesFromTheAllowance) {
  const auto frameOf = [&](int32_t Plain, uint8_t Compression) {
    TFrameWriter writer;
    writer.Begin();
    std::string text(static_cast<size_t>(Plain - 4), 'z');
    // Every 64th byte varies, so that the compressed frame is not tiny.
    for (size_t i = 0; i < text.size(); i += 64) text[i] = char('a' + i / 64 % 26);
    writer.WriteString(text);
    writer.Encode(engine_, 2, Compression, nullptr);
    return FrameBytes(writer);
  };
  TInflateBudget budget(100000);
  // The start of the frame, then the rest as far as the allowance lets it be held.
  const auto receive = [&](TFrameReader& Reader, const std::vector<uint8_t>& Frame) {
    Reader.Reset();
    int32_t room = 0;
    std::memcpy(Reader.ReceiveSpace(kFramePlainBytes, room), Frame.data(), kFramePlainBytes);
    Reader.Received(kFramePlainBytes);
    if (!Reader.HoldFrame(int32_t(Frame.size()), budget)) return false;
    const uint8_t* start = Reader.Data();
    for (size_t at = kFramePlainBytes; at < Frame.size();) {
      uint8_t* space = Reader.ReceiveSpace(int32_t(Frame.size() - at), room);
      std::memcpy(space, Frame.data() + at, static_cast<size_t>(room));
      Reader.Received(room);
      at += static_cast<size_t>(room);
    }
    EXPECT_EQ(Reader.Data(), start) << "the buffer moved as the frame arrived";
    return true;
  };
  TFrameReader reader;
  const TInflateLimits limits{.PayloadLimit = nullptr, .Budget = &budget};

  const std::vector<uint8_t> plain = frameOf(60000, 0);
  ASSERT_TRUE(receive(reader, plain));
  EXPECT_EQ(budget.Held(), int64_t(plain.size()));
  reader.Decode(engine_, nullptr, kMaxFrameSize, limits);
  EXPECT_EQ(reader.ReadString(60000).size(), 59996u);
  EXPECT_EQ(budget.Held(), int64_t(plain.size()));
  reader.Reset();
  EXPECT_EQ(budget.Held(), 0);

  EXPECT_FALSE(receive(reader, frameOf(100000, 0))) << "more than the allowance has room for";
  EXPECT_EQ(budget.Held(), 0);

  const std::vector<uint8_t> packed = frameOf(90000, 9);
  ASSERT_LT(packed.size(), 10000u);
  ASSERT_TRUE(receive(reader, packed));
  reader.Decode(engine_, nullptr, kMaxFrameSize, limits);
  EXPECT_EQ(budget.Held(), 90000) << "the inflated payload instead of the frame";
  EXPECT_EQ(budget.PeakHeld(), 90000 + int64_t(packed.size()));
  reader.Reset();
  EXPECT_EQ(budget.Held(), 0);

  // A payload that fits the allowance alone, but not beside its frame, is refused.
  const std::vector<uint8_t> tight = frameOf(99800, 9);
  ASSERT_TRUE(receive(reader, tight));
  EXPECT_EQ(ErrorCodeOf([&] { reader.Decode(engine_, nullptr, kMaxFrameSize, limits); }),
            STORE_UNCOMPRESS);
  EXPECT_EQ(budget.Held(), int64_t(tight.size()));
  reader.Reset();
  EXPECT_EQ(budget.Held(), 0);
}

// An inflation asks its stop check before each step of either pass (the size, then the payload)
// and ends with EAbort as soon as the check says stop, nothing of the payload held.
TEST_F(FrameCodecTest, AStopCheckCutsAnInflationShort) {
  constexpr int32_t kPlain = 4 << 20;
  TFrameWriter writer;
  writer.Begin();
  writer.WriteString(std::string(kPlain - 4, 'z'));
  writer.Encode(engine_, 2, 9, nullptr);
  const std::vector<uint8_t> frame = FrameBytes(writer);
  TInflateBudget budget(kPlain);
  int asked = 0;
  int stopAt = 0;
  const TInflateLimits limits{
      .PayloadLimit = nullptr, .Budget = &budget, .StopAsked = [&] { return ++asked == stopAt; }};
  TFrameReader reader;
  Feed(reader, frame, 65536);
  reader.Decode(engine_, nullptr, kMaxFrameSize, limits);
  EXPECT_EQ(reader.Header().PayloadLength, kPlain);
  const int steps = asked;
  EXPECT_GE(steps, 2 * kPlain / kInflateStep) << "not asked at every step of both passes";
  reader.Reset();
  // In the size pass, in the payload's, at its last step.
  for (const int at : {1, steps / 4, steps * 3 / 4, steps}) {
    SCOPED_TRACE(at);
    asked = 0;
    stopAt = at;
    Feed(reader, frame, 65536);
    EXPECT_THROW(reader.Decode(engine_, nullptr, kMaxFrameSize, limits), EAbort);
    EXPECT_EQ(asked, at);
    EXPECT_EQ(budget.Held(), 0);
  }
  EXPECT_EQ(budget.PeakHeld(), kPlain);
}

TEST_F(FrameCodecTest, ParametersAreCheckedAgainstThePayloadAndTheirDestination) {
  // Each case is a payload; the reader reads an int32 from it.
  struct Case {
    const char* Name;
    std::vector<uint8_t> Payload;
    int32_t Expected;
  };
  const Case cases[] = {
      {"good", {4, 0, 0, 0, 7, 0, 0, 0}, 0},
      {"missing", {}, STORE_UNCOMPRESS},
      {"length cut short", {4, 0}, STORE_UNCOMPRESS},
      {"negative length", {0xfc, 0xff, 0xff, 0xff, 7, 0, 0, 0}, STORE_UNCOMPRESS},
      {"past the end", {8, 0, 0, 0, 7, 0, 0, 0}, STORE_UNCOMPRESS},
      {"wrong width", {2, 0, 0, 0, 7, 0}, STORE_UNCOMPRESS},
      {"longer than the number", {5, 0, 0, 0, 7, 0, 0, 0, 0}, STORE_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> frame(27, 0);
    std::copy(kDefaultDigest.begin(), kDefaultDigest.end(), frame.begin());
    frame.insert(frame.end(), c.Payload.begin(), c.Payload.end());
    frame.resize((frame.size() + 7) / 8 * 8, 0);
    WriteLE<int32_t>(frame.data() + 16, int32_t(frame.size()));
    WriteLE<int32_t>(frame.data() + 23, int32_t(c.Payload.size()));
    TFrameReader reader;
    Feed(reader, frame, 64);
    reader.Decode(engine_, nullptr, kMaxFrameSize);
    int32_t value = 0;
    EXPECT_EQ(ErrorCodeOf([&] { value = reader.ReadValue<int32_t>(); }), c.Expected) << c.Name;
    if (c.Expected == 0) {
      EXPECT_EQ(value, 7);
    }
  }
  // A text longer than its destination.
  TFrameWriter writer;
  writer.Begin();
  writer.WriteString(std::string(256, 'n'));
  writer.Encode(engine_, 0, 0, nullptr);
  TFrameReader reader;
  Feed(reader, FrameBytes(writer), 100);
  reader.Decode(engine_, nullptr, kMaxFrameSize);
  EXPECT_EQ(ErrorCodeOf([&] { reader.ReadString(255); }), STORE_UNCOMPRESS);
}

// A writer keeps its buffer from one frame to the next, but not one grown for a big frame: a
// server connection that sent one large reply held it for as long as the client stayed.
TEST_F(FrameCodecTest, AWriterLetsGoOfABufferGrownForOneBigFrame) {
  const struct {
    const char* Name;
    int32_t Payload;
    bool Kept;
  } cases[] = {
      {"a small frame", 100, true},
      {"a frame just under the kept size", kKeptFrameBuffer - 4096, true},
      {"a big frame", 4 * kKeptFrameBuffer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFrameWriter writer;
    writer.Begin();
    const std::vector<uint8_t> bytes(static_cast<size_t>(c.Payload), 0x5A);
    writer.WriteParam(bytes.data(), c.Payload);
    writer.Encode(engine_, 0, 0, nullptr);
    const int32_t grown = writer.Capacity();
    ASSERT_GT(grown, c.Payload);
    writer.ReleaseIfLarge();
    EXPECT_EQ(writer.Capacity(), c.Kept ? grown : 0);
    // The writer serves the next frame either way.
    writer.Begin();
    writer.WriteValue<int32_t>(7);
    writer.Encode(engine_, 0, 0, nullptr);
    EXPECT_EQ(writer.PayloadLength(), 8);
  }
}

TEST_F(FrameCodecTest, TheReceiveBufferGrowsOnlyAsBytesArrive) {
  TFrameReader reader;
  reader.Reset();
  int32_t room = 0;
  reader.ReceiveSpace(kFrameTransferChunk, room);
  EXPECT_EQ(room, kFrameBufferStep) << "one step of room, not a whole chunk ahead";
  reader.Received(100);
  reader.ReceiveSpace(kFrameTransferChunk, room);
  EXPECT_EQ(room, kFrameBufferStep - 100);
}

}  // namespace
}  // namespace tablestore
