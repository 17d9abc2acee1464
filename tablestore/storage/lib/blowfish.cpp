/*
 * Enciphers and deciphers 8-byte blocks with Blowfish, singly or chained in CBC mode, in place
 * over a buffer. BlowfishInit must come first: it turns the key into the P-array and S-boxes that
 * every round reads, and sets the IV. The single-block calls leave the context unchanged, while
 * the CBC calls carry the previous ciphertext block in Chain, so blocks of one stream must go
 * through one context in order. The buffer calls put Chain back to the IV when they end.
 */
#include "tablestore/storage/lib/blowfish.h"

#include <cstring>
#include <utility>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/lib/blowfish_tables.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

// Each byte of X, highest first, indexes its own box: 0x01020304 takes entries 1, 2, 3 and 4. The
// sums wrap at 32 bits, and the grouping of add, xor, add must stay as it is.
uint32_t F(const TBlowfishContext& C, uint32_t X) {
  return ((C.SBox[0][X >> 24] + C.SBox[1][(X >> 16) & 0xFF]) ^ C.SBox[2][(X >> 8) & 0xFF]) +
         C.SBox[3][X & 0xFF];
}

// The 16 rounds and the final whitening with the P-array entries in the order Index gives:
// 0 to 17 to encipher, 17 down to 0 to decipher.
template <typename Index>
void Rounds(const TBlowfishContext& C, uint32_t& Left, uint32_t& Right, Index P) {
  uint32_t l = Left, r = Right;
  for (int i = 0; i < 16; ++i) {
    l ^= C.P[P(i)];
    r ^= F(C, l);
    std::swap(l, r);
  }
  // Takes back the swap of the last round, so that the same code run with the P entries reversed
  // undoes it.
  std::swap(l, r);
  r ^= C.P[P(16)];
  l ^= C.P[P(17)];
  Left = l;
  Right = r;
}

void EncipherHalves(const TBlowfishContext& C, uint32_t& Left, uint32_t& Right) {
  Rounds(C, Left, Right, [](int I) { return I; });
}

void DecipherHalves(const TBlowfishContext& C, uint32_t& Left, uint32_t& Right) {
  Rounds(C, Left, Right, [](int I) { return 17 - I; });
}

// One block from In to Out: its halves are big-endian words.
template <typename HalvesOp>
void ProcessBlock(const TBlowfishContext& Context, const void* In, void* Out, HalvesOp Op) {
  // Both halves are read before either is written, so In and Out may be the same block, as in the
  // CBC calls.
  uint32_t left = ReadBE<uint32_t>(In);
  uint32_t right = ReadBE<uint32_t>(static_cast<const uint8_t*>(In) + 4);
  Op(Context, left, right);
  WriteBE<uint32_t>(Out, left);
  WriteBE<uint32_t>(static_cast<uint8_t*>(Out) + 4, right);
}

template <typename BlockOp>
void ProcessBuffer(TBlowfishContext& Context, void* Buffer, size_t Count, BlockOp Op) {
  auto* p = static_cast<uint8_t*>(Buffer);
  // The chain goes back to the IV even when a block operation fails.
  struct ChainReset {
    TBlowfishContext& c;
    ~ChainReset() { BlowfishResetChain(c); }
  } reset{Context};
  // A tail shorter than 8 bytes stays as it was: of 20 bytes, 16 are processed and 4 left alone.
  for (size_t offset = 0; offset + 8 <= Count; offset += 8) Op(Context, p + offset);
}

}  // namespace

void BlowfishInit(TBlowfishContext& Context, const void* Key, int32_t KeyLength, const void* IV) {
  if (Key == nullptr || KeyLength < 1) throw EInvalidOperation("Blowfish key is empty");
  std::memcpy(Context.SBox, kBlowfishInitialS, sizeof Context.SBox);
  std::memcpy(Context.P, kBlowfishInitialP, sizeof Context.P);
  if (IV != nullptr) {
    std::memcpy(Context.IV, IV, 8);
  } else {
    std::memset(Context.IV, 0, 8);
  }
  std::memcpy(Context.Chain, Context.IV, 8);

  const auto* key = static_cast<const uint8_t*>(Key);
  int32_t j = 0;
  for (uint32_t& p : Context.P) {
    uint32_t word = 0;
    // The key repeats cyclically: a 3-byte key abc gives the words abca, bcab, cabc.
    for (int k = 0; k < 4; ++k) word = word << 8 | key[(j + k) % KeyLength];
    p ^= word;
    j = (j + 4) % KeyLength;
  }

  uint32_t left = 0, right = 0;
  for (int i = 0; i < 18; i += 2) {
    // Each result feeds the next call, which already uses the entries just replaced, so the order
    // of both loops matters.
    EncipherHalves(Context, left, right);
    Context.P[i] = left;
    Context.P[i + 1] = right;
  }
  for (auto& box : Context.SBox) {
    for (int i = 0; i < 256; i += 2) {
      EncipherHalves(Context, left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

void BlowfishEncipher(const TBlowfishContext& Context, const void* In, void* Out) {
  ProcessBlock(Context, In, Out, EncipherHalves);
}

void BlowfishDecipher(const TBlowfishContext& Context, const void* In, void* Out) {
  ProcessBlock(Context, In, Out, DecipherHalves);
}

void BlowfishEncryptBlockCBC(TBlowfishContext& Context, void* Block) {
  auto* b = static_cast<uint8_t*>(Block);
  for (int i = 0; i < 8; ++i) b[i] ^= Context.Chain[i];
  BlowfishEncipher(Context, b, b);
  std::memcpy(Context.Chain, b, 8);
}

void BlowfishDecryptBlockCBC(TBlowfishContext& Context, void* Block) {
  auto* b = static_cast<uint8_t*>(Block);
  uint8_t saved[8];
  // The ciphertext is kept because deciphering overwrites it and the next block is chained to it.
  std::memcpy(saved, b, 8);
  BlowfishDecipher(Context, b, b);
  for (int i = 0; i < 8; ++i) b[i] ^= Context.Chain[i];
  std::memcpy(Context.Chain, saved, 8);
}

void BlowfishResetChain(TBlowfishContext& Context) {
  std::memcpy(Context.Chain, Context.IV, 8);
}

void BlowfishEncryptBuffer(TBlowfishContext& Context, void* Buffer, size_t Count) {
  ProcessBuffer(Context, Buffer, Count, BlowfishEncryptBlockCBC);
}

void BlowfishDecryptBuffer(TBlowfishContext& Context, void* Buffer, size_t Count) {
  ProcessBuffer(Context, Buffer, Count, BlowfishDecryptBlockCBC);
}

}  // namespace tablestore
