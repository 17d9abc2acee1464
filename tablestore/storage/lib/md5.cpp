#include "tablestore/storage/lib/md5.h"

#include <cstring>

#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

// Per-step shift amounts and sine-derived constants of the four rounds.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t RotateLeft(uint32_t X, uint32_t N) {
  return (X << N) | (X >> (32 - N));
}

void Transform(uint32_t State[4], const uint8_t Block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = ReadLE<uint32_t>(Block + 4 * i);
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t rotated = RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
  // The decoded message words are not left behind on the stack.
  volatile uint32_t* wipe = x;
  for (int i = 0; i < 16; ++i) wipe[i] = 0;
}

}  // namespace

void MD5Init(TMD5Context& Context) {
  std::memset(&Context, 0, sizeof Context);
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xEFCDAB89;
  Context.State[2] = 0x98BADCFE;
  Context.State[3] = 0x10325476;
}

void MD5Update(TMD5Context& Context, const void* Data, size_t Length) {
  const auto* input = static_cast<const uint8_t*>(Data);
  size_t used = (Context.Count[0] >> 3) & 63;
  const uint64_t bits =
      (uint64_t{Context.Count[1]} << 32 | Context.Count[0]) + uint64_t{Length} * 8;
  Context.Count[0] = static_cast<uint32_t>(bits);
  Context.Count[1] = static_cast<uint32_t>(bits >> 32);
  while (Length > 0) {
    const size_t take = Length < 64 - used ? Length : 64 - used;
    std::memcpy(Context.Buffer + used, input, take);
    used += take;
    input += take;
    Length -= take;
    if (used == 64) {
      Transform(Context.State, Context.Buffer);
      used = 0;
    }
  }
}

void MD5Final(TMD5Context& Context, TMD5Digest& Digest) {
  uint8_t length[8];
  WriteLE<uint32_t>(length, Context.Count[0]);
  WriteLE<uint32_t>(length + 4, Context.Count[1]);
  const size_t used = (Context.Count[0] >> 3) & 63;
  const size_t padding = used < 56 ? 56 - used : 120 - used;
  static const uint8_t kPadding[64] = {0x80};
  MD5Update(Context, kPadding, padding);
  MD5Update(Context, length, 8);
  for (int i = 0; i < 4; ++i) WriteLE<uint32_t>(Digest.data() + 4 * i, Context.State[i]);
  std::memset(&Context, 0, sizeof Context);
}

void MD5OfBuffer(const void* Data, size_t Length, TMD5Digest& Digest) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, Data, Length);
  MD5Final(context, Digest);
}

void MD5OfString(const std::string& Text, TMD5Digest& Digest) {
  MD5OfBuffer(Text.data(), Text.size(), Digest);
}

bool MD5Equal(const TMD5Digest& A, const TMD5Digest& B) {
  return A == B;
}

}  // namespace tablestore
