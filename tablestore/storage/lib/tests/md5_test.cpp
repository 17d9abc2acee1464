/*
 * Checks the MD5 functions against known digests and against each other. MD5OfString and
 * MD5OfBuffer hash a message in one call; the other route is MD5Init, then MD5Update for each
 * piece, then MD5Final, and it must give the same digest however the message is cut.
 */
#include "tablestore/storage/lib/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tablestore {
namespace {

std::string Hex(const TMD5Digest& D) {
  std::string s;
  // Two hex digits and the terminating zero that snprintf writes.
  char b[3];
  for (uint8_t v : D) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

struct Rfc1321Case {
  const char* text;
  const char* digest;
};

const Rfc1321Case kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
};

TEST(MD5Test, Rfc1321Suite) {
  for (const auto& c : kSuite) {
    TMD5Digest fromString{}, fromBuffer{};
    MD5OfString(c.text, fromString);
    MD5OfBuffer(c.text, std::string(c.text).size(), fromBuffer);
    EXPECT_EQ(Hex(fromString), c.digest) << '"' << c.text << '"';
    EXPECT_TRUE(MD5Equal(fromString, fromBuffer));
  }
  // The suite's last message: eight times "1234567890".
  std::string eighty;
  // Eighty bytes exceed MD5's 64-byte block, so this message also crosses a block border.
  for (int i = 0; i < 8; ++i) eighty += "1234567890";
  TMD5Digest d{};
  MD5OfString(eighty, d);
  EXPECT_EQ(Hex(d), "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(MD5Test, FeedingInPiecesGivesTheSameDigest) {
  std::string message;
  for (int i = 0; i < 1000; ++i) message.push_back(static_cast<char>(i * 31 + 7));
  TMD5Digest whole{};
  MD5OfString(message, whole);
  // The sizes lie around the 64-byte block: pieces that fill a block exactly, stop one byte short,
  // or run over it. The last piece is usually shorter, for example 40 bytes for size 64, since 15
  // * 64 = 960.
  for (size_t piece : {1, 63, 64, 65, 127}) {
    TMD5Context context;
    MD5Init(context);
    for (size_t pos = 0; pos < message.size(); pos += piece)
      MD5Update(context, message.data() + pos, std::min(piece, message.size() - pos));
    TMD5Digest pieces{};
    MD5Final(context, pieces);
    EXPECT_TRUE(MD5Equal(pieces, whole)) << "piece size " << piece;
  }
}

TEST(MD5Test, FinalZeroesTheContextAndEqualComparesAllBytes) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, "abc", 3);
  TMD5Digest d{};
  MD5Final(context, d);
  const auto* raw = reinterpret_cast<const uint8_t*>(&context);
  for (size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(raw[i], 0) << i;

  TMD5Digest other = d;
  // Changing the last byte exposes a comparison that stops early.
  other[15] ^= 1;
  EXPECT_FALSE(MD5Equal(d, other));
}

}  // namespace
}  // namespace tablestore
