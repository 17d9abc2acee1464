#include "tablestore/storage/lib/md5.h"

#include <cstring>

#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

uint32_t RotateLeft(uint32_t X, uint32_t N) {
  return (X << N) | (X >> (32 - N));
}

// The four rounds' mixing functions, in forms that keep the value the previous step made (B) as
// late in each as they can: the rest is worked out while that step still runs. F is
// (B & C) | (~B & D) and G (B & D) | (C & ~D); G's two halves share no bit, so they are added,
// and the half without B goes into the sum early.
uint32_t F(uint32_t B, uint32_t C, uint32_t D) {
  return D ^ (B & (C ^ D));
}
uint32_t G(uint32_t B, uint32_t C, uint32_t D) {
  return (C & ~D) + (B & D);
}
uint32_t H(uint32_t B, uint32_t C, uint32_t D) {
  return B ^ (C ^ D);
}
uint32_t I(uint32_t B, uint32_t C, uint32_t D) {
  return C ^ (B | ~D);
}

// One step: A becomes B + ((A + Mix(B, C, D) + Word + Sine) <<< Shift). The 64 steps are written
// out, so that each one's word, constant and shift are fixed where it runs: this digest is taken
// of every record written. The word and the constant are added to A first: neither waits for B.
template <uint32_t (*Mix)(uint32_t, uint32_t, uint32_t)>
void Step(uint32_t& A, uint32_t B, uint32_t C, uint32_t D, uint32_t Word, uint32_t Sine,
          uint32_t Shift) {
  A = B + RotateLeft((A + Word + Sine) + Mix(B, C, D), Shift);
}

void Transform(uint32_t State[4], const uint8_t Block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = ReadLE<uint32_t>(Block + 4 * i);
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];

  Step<F>(a, b, c, d, x[0], 0xd76aa478, 7);
  Step<F>(d, a, b, c, x[1], 0xe8c7b756, 12);
  Step<F>(c, d, a, b, x[2], 0x242070db, 17);
  Step<F>(b, c, d, a, x[3], 0xc1bdceee, 22);
  Step<F>(a, b, c, d, x[4], 0xf57c0faf, 7);
  Step<F>(d, a, b, c, x[5], 0x4787c62a, 12);
  Step<F>(c, d, a, b, x[6], 0xa8304613, 17);
  Step<F>(b, c, d, a, x[7], 0xfd469501, 22);
  Step<F>(a, b, c, d, x[8], 0x698098d8, 7);
  Step<F>(d, a, b, c, x[9], 0x8b44f7af, 12);
  Step<F>(c, d, a, b, x[10], 0xffff5bb1, 17);
  Step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
  Step<F>(a, b, c, d, x[12], 0x6b901122, 7);
  Step<F>(d, a, b, c, x[13], 0xfd987193, 12);
  Step<F>(c, d, a, b, x[14], 0xa679438e, 17);
  Step<F>(b, c, d, a, x[15], 0x49b40821, 22);

  Step<G>(a, b, c, d, x[1], 0xf61e2562, 5);
  Step<G>(d, a, b, c, x[6], 0xc040b340, 9);
  Step<G>(c, d, a, b, x[11], 0x265e5a51, 14);
  Step<G>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
  Step<G>(a, b, c, d, x[5], 0xd62f105d, 5);
  Step<G>(d, a, b, c, x[10], 0x02441453, 9);
  Step<G>(c, d, a, b, x[15], 0xd8a1e681, 14);
  Step<G>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
  Step<G>(a, b, c, d, x[9], 0x21e1cde6, 5);
  Step<G>(d, a, b, c, x[14], 0xc33707d6, 9);
  Step<G>(c, d, a, b, x[3], 0xf4d50d87, 14);
  Step<G>(b, c, d, a, x[8], 0x455a14ed, 20);
  Step<G>(a, b, c, d, x[13], 0xa9e3e905, 5);
  Step<G>(d, a, b, c, x[2], 0xfcefa3f8, 9);
  Step<G>(c, d, a, b, x[7], 0x676f02d9, 14);
  Step<G>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

  Step<H>(a, b, c, d, x[5], 0xfffa3942, 4);
  Step<H>(d, a, b, c, x[8], 0x8771f681, 11);
  Step<H>(c, d, a, b, x[11], 0x6d9d6122, 16);
  Step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
  Step<H>(a, b, c, d, x[1], 0xa4beea44, 4);
  Step<H>(d, a, b, c, x[4], 0x4bdecfa9, 11);
  Step<H>(c, d, a, b, x[7], 0xf6bb4b60, 16);
  Step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
  Step<H>(a, b, c, d, x[13], 0x289b7ec6, 4);
  Step<H>(d, a, b, c, x[0], 0xeaa127fa, 11);
  Step<H>(c, d, a, b, x[3], 0xd4ef3085, 16);
  Step<H>(b, c, d, a, x[6], 0x04881d05, 23);
  Step<H>(a, b, c, d, x[9], 0xd9d4d039, 4);
  Step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
  Step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16);
  Step<H>(b, c, d, a, x[2], 0xc4ac5665, 23);

  Step<I>(a, b, c, d, x[0], 0xf4292244, 6);
  Step<I>(d, a, b, c, x[7], 0x432aff97, 10);
  Step<I>(c, d, a, b, x[14], 0xab9423a7, 15);
  Step<I>(b, c, d, a, x[5], 0xfc93a039, 21);
  Step<I>(a, b, c, d, x[12], 0x655b59c3, 6);
  Step<I>(d, a, b, c, x[3], 0x8f0ccc92, 10);
  Step<I>(c, d, a, b, x[10], 0xffeff47d, 15);
  Step<I>(b, c, d, a, x[1], 0x85845dd1, 21);
  Step<I>(a, b, c, d, x[8], 0x6fa87e4f, 6);
  Step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
  Step<I>(c, d, a, b, x[6], 0xa3014314, 15);
  Step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
  Step<I>(a, b, c, d, x[4], 0xf7537e82, 6);
  Step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
  Step<I>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
  Step<I>(b, c, d, a, x[9], 0xeb86d391, 21);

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
    // Whole blocks of the input are taken where they lie.
    if (used == 0 && Length >= 64) {
      Transform(Context.State, input);
      input += 64;
      Length -= 64;
      continue;
    }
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
