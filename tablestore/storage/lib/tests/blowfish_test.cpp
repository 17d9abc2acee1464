/*
 * Checks the Blowfish routines from the inside out: the single-block cipher against known
 * ciphertexts, then initialisation, then the CBC block calls and the whole-buffer calls built on
 * chaining. Tests get a context from MakeContext for a raw key, or from PasswordContext for the
 * MD5 digest of a password. The state they share is the context's Chain: a CBC block call moves it
 * on, so a caller must reset it before decrypting, while a buffer call starts from the IV and
 * leaves the chain there again.
 */
#include "tablestore/storage/lib/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/lib/md5.h"

namespace tablestore {
namespace {

// Takes two digits per byte, so "4EF9" gives 0x4E and 0xF9; an odd last digit would be dropped,
// because the loop needs a full pair.
std::vector<uint8_t> FromHex(const std::string& Hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < Hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(Hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The context is cleared with memset before BlowfishInit, which requires TBlowfishContext to stay
// a plain struct. The IV argument is null, and the buffer tests below count on the IV being zero
// after that.
std::unique_ptr<TBlowfishContext> MakeContext(const void* Key, int32_t Length) {
  auto context = std::make_unique<TBlowfishContext>();
  std::memset(context.get(), 0, sizeof(TBlowfishContext));
  BlowfishInit(*context, Key, Length, nullptr);
  return context;
}

// The table store's own keys: the MD5 digest of the password, no IV.
std::unique_ptr<TBlowfishContext> PasswordContext(const std::string& Password) {
  TMD5Digest key{};
  MD5OfString(Password, key);
  return MakeContext(key.data(), 16);
}

TEST(BlowfishTest, PublishedVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
  };
  // Each vector is run both ways with one context, so deciphering must undo enciphering without a
  // new key setup.
  for (const auto& c : cases) {
    const auto key = FromHex(c.key);
    auto context = MakeContext(key.data(), static_cast<int32_t>(key.size()));
    const auto plain = FromHex(c.plain);
    uint8_t out[8], back[8];
    BlowfishEncipher(*context, plain.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), FromHex(c.cipher)) << c.key;
    BlowfishDecipher(*context, out, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), plain) << c.key;
  }
}

TEST(BlowfishTest, LongTextKeyVector) {
  const std::string key = "abcdefghijklmnopqrstuvwxyz";
  auto context = MakeContext(key.data(), static_cast<int32_t>(key.size()));
  uint8_t block[8];
  std::memcpy(block, "BLOWFISH", 8);
  // Input and output are the same array, so this also checks that the cipher reads the whole block
  // before it writes the result.
  BlowfishEncipher(*context, block, block);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 8), FromHex("324ED0FEF413A203"));
}

TEST(BlowfishTest, InitSetsIvAndChainAndRefusesAnEmptyKey) {
  auto context = std::make_unique<TBlowfishContext>();
  const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  BlowfishInit(*context, "k", 1, iv);
  EXPECT_EQ(0, std::memcmp(context->IV, iv, 8));
  // The chain must equal the IV straight after initialisation: the CBC test below encrypts its
  // first block without calling BlowfishResetChain.
  EXPECT_EQ(0, std::memcmp(context->Chain, iv, 8));
  EXPECT_THROW(BlowfishInit(*context, "k", 0, nullptr), EInvalidOperation);
}

TEST(BlowfishTest, CbcChainsBlocksAndRoundTrips) {
  auto context = PasswordContext("secret");
  uint8_t blocks[16] = {};  // two equal plain blocks
  BlowfishEncryptBlockCBC(*context, blocks);
  BlowfishEncryptBlockCBC(*context, blocks + 8);
  EXPECT_NE(0, std::memcmp(blocks, blocks + 8, 8)) << "the chain makes equal blocks differ";
  // Encrypting left the chain at the last ciphertext block. Without the reset, the first decrypted
  // block would be xored with that instead of the IV and would not come back as zeros.
  BlowfishResetChain(*context);
  BlowfishDecryptBlockCBC(*context, blocks);
  BlowfishDecryptBlockCBC(*context, blocks + 8);
  const uint8_t zeros[16] = {};
  EXPECT_EQ(0, std::memcmp(blocks, zeros, 16));
}

// Only whole 8-byte blocks are enciphered: of 20 bytes the first 16 change and the last 4 stay
// plain, and 7 bytes do not change at all.
TEST(BlowfishTest, BuffersKeepTheirTrailingBytesPlainAndStartFromTheIv) {
  auto context = PasswordContext("password");
  struct Case {
    size_t size;
    size_t enciphered;
  } cases[] = {{7, 0}, {9, 8}, {20, 16}, {24, 24}};
  for (const auto& c : cases) {
    std::vector<uint8_t> plain(c.size);
    for (size_t i = 0; i < c.size; ++i) plain[i] = static_cast<uint8_t>('a' + i);
    auto first = plain;
    BlowfishEncryptBuffer(*context, first.data(), first.size());
    auto second = plain;
    BlowfishEncryptBuffer(*context, second.data(), second.size());
    EXPECT_EQ(first, second) << "each buffer is its own chain, size " << c.size;
    for (size_t i = c.enciphered; i < c.size; ++i) EXPECT_EQ(first[i], plain[i]) << i;
    // For 7 bytes both ranges would be empty and therefore equal, so the inequality is checked
    // only where a block was enciphered.
    if (c.enciphered > 0) {
      EXPECT_NE(std::vector<uint8_t>(first.begin(), first.begin() + c.enciphered),
                std::vector<uint8_t>(plain.begin(), plain.begin() + c.enciphered));
    }
    BlowfishDecryptBuffer(*context, first.data(), first.size());
    EXPECT_EQ(first, plain) << c.size;
    EXPECT_EQ(0, std::memcmp(context->Chain, context->IV, 8));
  }
}

TEST(BlowfishTest, BufferModeChainsFromAZeroIv) {
  auto context = PasswordContext("password");
  uint8_t plain[16];
  for (int i = 0; i < 16; ++i) plain[i] = static_cast<uint8_t>(i * 11 + 3);
  // A zero IV leaves the first block as it is before enciphering; the second is xored with the
  // first ciphertext block.
  uint8_t expected[16];
  BlowfishEncipher(*context, plain, expected);
  uint8_t chained[8];
  for (int i = 0; i < 8; ++i) chained[i] = plain[8 + i] ^ expected[i];
  BlowfishEncipher(*context, chained, expected + 8);

  uint8_t buffer[16];
  std::memcpy(buffer, plain, 16);
  // One buffer call must match the two block calls chained by hand above.
  BlowfishEncryptBuffer(*context, buffer, 16);
  EXPECT_EQ(0, std::memcmp(buffer, expected, 16));
}

}  // namespace
}  // namespace tablestore
