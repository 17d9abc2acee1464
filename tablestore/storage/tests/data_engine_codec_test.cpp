// The engine's compression and buffer encryption, built in and through the hooks.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/blowfish.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/tests/file_test_support.h"

namespace tablestore {
namespace data_engine_codec_test {
namespace {

using testing_support::PatternBytes;

// Copies by length, so zero bytes inside Text survive. A bare literal is first turned into a
// std::string and ends at its first zero, which is why a test that expects "ab" plus a zero byte
// builds its string with an explicit length of 3.
std::vector<uint8_t> Bytes(const std::string& Text) {
  return std::vector<uint8_t>(Text.begin(), Text.end());
}

// The engine error code raised by Action, 0 when none.
template <typename TAction>
int32_t RaisedCode(TAction&& Action) {
  // Only EStoreEngineError is caught here. Any other exception leaves the helper and fails the
  // calling test, so a returned code also proves that the failure had the engine's own type.
  try {
    Action();
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(e.TableName(), "") << "compression errors carry no context";
    return e.ErrorCode();
  }
  return 0;
}

TEST(EngineCompressionTest, RoundTripsInZlibFormat) {
  TDataEngine engine;
  // The inputs are a single byte, 65536 bytes of pattern, and 300000 equal letters, which pack to
  // a tiny fraction of their length.
  for (const std::string& text :
       {std::string("x"), PatternBytes(65536), std::string(300000, 'a')}) {
    const std::vector<uint8_t> packed = engine.Compress(text.data(), int32_t(text.size()), 9);
    // The first byte of a zlib stream names the method and the window size, so it is the same at
    // any level; raw deflate or gzip data would not begin this way.
    EXPECT_EQ(packed[0], 0x78) << "a zlib stream";
    // Highly compressible input makes the output grow many times past its first size.
    EXPECT_EQ(engine.Decompress(packed.data(), int32_t(packed.size())), Bytes(text));
  }
}

TEST(EngineCompressionTest, FailuresRaiseTheCompressionErrors) {
  TDataEngine engine;
  const std::string text = PatternBytes(1000);
  std::vector<uint8_t> packed = engine.Compress(text.data(), 1000, 6);
  // The first half still has a valid header and valid data, but the end of the stream and its
  // checksum are cut off. The decompressor has to notice that the input ran out, not that it is
  // malformed.
  std::vector<uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
  std::vector<uint8_t> garbage = Bytes("this is not a zlib stream at all");
  // Level 10 lies one above zlib's highest level, 9. Failures while packing give 15001 and
  // failures while unpacking give 15002, whatever the cause.
  EXPECT_EQ(RaisedCode([&] { engine.Compress(text.data(), 1000, 10); }), 15001);
  EXPECT_EQ(RaisedCode([&] { engine.Compress(text.data(), -1, 6); }), 15001);
  EXPECT_EQ(RaisedCode([&] { engine.Decompress(garbage.data(), int32_t(garbage.size())); }), 15002);
  EXPECT_EQ(RaisedCode([&] { engine.Decompress(truncated.data(), int32_t(truncated.size())); }),
            15002);
  // An empty input is an error, not an empty result, even though the pointer leads to a good
  // stream.
  EXPECT_EQ(RaisedCode([&] { engine.Decompress(packed.data(), 0); }), 15002);
}

// The zlib streams are kept from one call to the next: each call still makes or reads a whole
// stream of its own, at its own level, also after a call that failed.
TEST(EngineCompressionTest, EachCallIsAStreamOfItsOwn) {
  TDataEngine engine;
  const std::string text = PatternBytes(5000);
  std::map<int32_t, std::vector<uint8_t>> first;
  // Every level comes twice but never twice in a row, so each call has to switch the level the
  // previous call used. The second visit to a level is compared with the bytes of the first.
  for (const int32_t level : {9, 1, 6, 1, 9, 6}) {
    SCOPED_TRACE(level);
    const std::vector<uint8_t> packed = engine.Compress(text.data(), int32_t(text.size()), level);
    if (first.count(level) == 0) {
      first[level] = packed;
    } else {
      EXPECT_EQ(packed, first[level]) << "the same bytes at the same level";
    }
    EXPECT_EQ(engine.Decompress(packed.data(), int32_t(packed.size())), Bytes(text));
  }
  // Different bytes at levels 1 and 9 show that the level really reaches the compressor; without
  // this check, ignoring it would pass the loop above.
  EXPECT_NE(first[1], first[9]);
  const std::vector<uint8_t>& good = first[6];
  const std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  const std::vector<uint8_t> garbage = Bytes("this is not a zlib stream at all");
  // The failing calls alternate with good ones. The truncated input stops in the middle of a
  // stream, so leftover state would spoil the next decompression if it were not reset.
  EXPECT_EQ(RaisedCode([&] { engine.Decompress(truncated.data(), int32_t(truncated.size())); }),
            15002);
  EXPECT_EQ(engine.Decompress(good.data(), int32_t(good.size())), Bytes(text));
  EXPECT_EQ(RaisedCode([&] { engine.Decompress(garbage.data(), int32_t(garbage.size())); }), 15002);
  EXPECT_EQ(engine.Decompress(good.data(), int32_t(good.size())), Bytes(text));
  // The same check for the packing side: after a refused call, level 6 must give exactly the bytes
  // it gave before.
  EXPECT_EQ(RaisedCode([&] { engine.Compress(text.data(), -1, 6); }), 15001);
  EXPECT_EQ(engine.Compress(text.data(), int32_t(text.size()), 6), good);
}

TEST(EngineCompressionTest, ABoundedDecompressionRefusesMoreThanItsBound) {
  TDataEngine engine;
  const std::string text(300000, 'a');
  const std::vector<uint8_t> packed = engine.Compress(text.data(), int32_t(text.size()), 9);
  const auto count = int32_t(packed.size());
  // The bound is inclusive: 300000 bytes fit a bound of 300000, while 299999 is one too few. A
  // negative bound is refused like an exceeded one.
  EXPECT_EQ(engine.Decompress(packed.data(), count, 300000), Bytes(text));
  EXPECT_EQ(RaisedCode([&] { engine.Decompress(packed.data(), count, 299999); }), 15002);
  EXPECT_EQ(RaisedCode([&] { engine.Decompress(packed.data(), count, -1); }), 15002);

  // This hook returns one byte more than it is given, so two bytes in make three out: a bound of 3
  // accepts the result and a bound of 2 refuses it.
  engine.SetDecompressHandler([](const uint8_t* In, int32_t Count, std::vector<uint8_t>& Out) {
    Out.assign(In, In + Count);
    Out.push_back(0);
  });
  EXPECT_EQ(engine.Decompress("ab", 2, 3), Bytes(std::string("ab\0", 3)));
  EXPECT_EQ(RaisedCode([&] { engine.Decompress("ab", 2, 2); }), 15002) << "a hook's result too";
}

TEST(EngineCompressionTest, HooksReplaceZlibAndTheirFailuresBecomeEngineErrors) {
  TDataEngine engine;
  engine.SetCompressHandler(
      [](const uint8_t* In, int32_t Count, int32_t Level, std::vector<uint8_t>& Out) {
        // The hook throws a plain runtime_error, yet the caller must see engine error 15001. The
        // level is appended to the output to show that it was passed on: "ab" at level 5 becomes
        // 'a', 'b', 5.
        if (Level == 2) throw std::runtime_error("hook failed");
        Out.assign(In, In + Count);
        Out.push_back(static_cast<uint8_t>(Level));
      });
  engine.SetDecompressHandler([](const uint8_t* In, int32_t Count, std::vector<uint8_t>& Out) {
    // With a hook set, an empty input still reaches the hook, and what it throws is turned into
    // 15002. Otherwise the hook drops the last byte, undoing what the packing hook appended.
    if (Count == 0) throw EInvalidOperation("nothing to decompress");
    Out.assign(In, In + Count - 1);
  });
  EXPECT_EQ(engine.Compress("ab", 2, 5), Bytes("ab\x05"));
  EXPECT_EQ(engine.Decompress("ab\x05", 3), Bytes("ab"));
  EXPECT_EQ(RaisedCode([&] { engine.Compress("ab", 2, 2); }), 15001);
  EXPECT_EQ(RaisedCode([&] { engine.Decompress("", 0); }), 15002);
  engine.SetCompressHandler(nullptr);
  EXPECT_EQ(engine.Compress("ab", 2, 5)[0], 0x78) << "switched off, zlib again";
}

// An MD5 digest has 16 bytes whatever the length of the password, which is the key length passed
// to CryptoInit and BlowfishInit below.
std::vector<uint8_t> KeyOf(const std::string& Password) {
  TMD5Digest digest{};
  MD5OfString(Password, digest);
  return std::vector<uint8_t>(digest.begin(), digest.end());
}

TEST(EngineEncryptionTest, BuffersAreWholeBlocksOnTheirOwnChain) {
  TDataEngine engine;
  const std::vector<uint8_t> key = KeyOf("secret");
  std::vector<uint8_t> context = engine.CryptoInit(key.data(), 16);
  EXPECT_EQ(context.size(), 4184u);

  const std::vector<uint8_t> plain = Bytes("twenty bytes of text");
  std::vector<uint8_t> buffer = plain;
  // The cipher works on blocks of 8 bytes, so 20 bytes are two whole blocks and a tail of 4.
  engine.EncryptBuffer(context, buffer.data(), 20);
  for (int i = 0; i < 16; i += 8)
    EXPECT_NE(std::vector<uint8_t>(buffer.begin() + i, buffer.begin() + i + 8),
              std::vector<uint8_t>(plain.begin() + i, plain.begin() + i + 8));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 16, buffer.end()),
            std::vector<uint8_t>(plain.begin() + 16, plain.end()))
      << "the last count mod 8 bytes stay as they are";

  // The same context is used again without a new CryptoInit. If the chain went on from the
  // previous buffer, the equal text would encrypt differently here.
  std::vector<uint8_t> again = plain;
  engine.EncryptBuffer(context, again.data(), 20);
  EXPECT_EQ(again, buffer) << "each buffer starts its chain afresh";

  // The chain is CBC from a zero vector, as the cipher runs it block by block.
  TBlowfishContext reference{};
  BlowfishInit(reference, key.data(), 16, nullptr);
  std::vector<uint8_t> expected = plain;
  // The two calls must run in this order on one context, because in CBC the second block is mixed
  // with the encrypted first one.
  BlowfishEncryptBlockCBC(reference, expected.data());
  BlowfishEncryptBlockCBC(reference, expected.data() + 8);
  EXPECT_EQ(buffer, expected);

  // Decryption needs the same count as encryption, so that the same 4 tail bytes are passed over.
  engine.DecryptBuffer(context, buffer.data(), 20);
  EXPECT_EQ(buffer, plain);

  std::vector<uint8_t> shortBuffer = Bytes("seven!!");
  engine.EncryptBuffer(context, shortBuffer.data(), 7);
  EXPECT_EQ(shortBuffer, Bytes("seven!!")) << "shorter than a block: unchanged";
}

TEST(EngineEncryptionTest, HooksReplaceTheCipherAndTheChainIsResetAfterAFailure) {
  TDataEngine engine;
  std::vector<std::string> calls;
  // The context of this fake cipher is one byte that counts the blocks encrypted since the last
  // reset.
  engine.SetCryptoInitHandler([&](const uint8_t*, int32_t Length, std::vector<uint8_t>& Context) {
    calls.push_back("init " + std::to_string(Length));
    Context.assign(1, 0);
  });
  engine.SetEncryptBlockHandler([&](std::vector<uint8_t>& Context, uint8_t* Block) {
    if (Block[0] == '!') throw std::runtime_error("block refused");
    Block[0] = static_cast<uint8_t>(Block[0] + 1);
    ++Context[0];
  });
  engine.SetCryptoResetHandler([&](std::vector<uint8_t>& Context) {
    calls.push_back("reset after " + std::to_string(Context[0]));
    Context[0] = 0;
  });
  std::vector<uint8_t> context = engine.CryptoInit("k", 1);
  std::vector<uint8_t> buffer = Bytes("aaaaaaaabbbbbbbb!!!!!!!!");
  // The first two blocks are encrypted and raise the counter to 2, then the third begins with '!'
  // and throws. The reset hook still runs and sees the 2, and the exception arrives with its own
  // type, unlike those of the compression hooks.
  EXPECT_THROW(engine.EncryptBuffer(context, buffer.data(), 24), std::runtime_error);
  EXPECT_EQ(calls, (std::vector<std::string>{"init 1", "reset after 2"}));
  // Blocks done before the failure are not rolled back: 'a' has become 'b' and 'b' has become 'c'.
  EXPECT_EQ(buffer[0], 'b');
  EXPECT_EQ(buffer[8], 'c');

  // A context the built-in cipher did not make is refused by it, never overrun.
  engine.SetEncryptBlockHandler(nullptr);
  EXPECT_THROW(engine.EncryptBlock(context, buffer.data()), EInvalidOperation);
}

}  // namespace
}  // namespace data_engine_codec_test
}  // namespace tablestore
