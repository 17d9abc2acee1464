// Blowfish in cipher-block-chaining mode: the table store's built-in cipher for the pages,
// records and BLOB blocks of password-protected tables and for encrypted network frames.
//
// The caller owns the context (4184 bytes, zero-filled, then BlowfishInit). A context carries
// the chain value, so one context serves one thread at a time. Block halves are read and written
// big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tablestore {

struct TBlowfishContext {
  uint8_t IV[8];
  // The previous ciphertext block.
  uint8_t Chain[8];
  uint32_t SBox[4][256];
  uint32_t P[18];
};
static_assert(sizeof(TBlowfishContext) == 4184, "the context size is reported to the engine");

// Key schedule of Key (KeyLength bytes, at least 1) into the context; IV and chain from the 8
// bytes at IV, or both zero when IV is nil. Raises EInvalidOperation for an empty key.
void BlowfishInit(TBlowfishContext& Context, const void* Key, int32_t KeyLength, const void* IV);

// One 16-round block operation from In to Out (they may be the same 8 bytes).
void BlowfishEncipher(const TBlowfishContext& Context, const void* In, void* Out);
void BlowfishDecipher(const TBlowfishContext& Context, const void* In, void* Out);

// In place: Block := Encipher(Block xor Chain); Chain := Block.
void BlowfishEncryptBlockCBC(TBlowfishContext& Context, void* Block);
// In place: Block := Decipher(Block) xor Chain; Chain := the ciphertext that came in.
void BlowfishDecryptBlockCBC(TBlowfishContext& Context, void* Block);
void BlowfishResetChain(TBlowfishContext& Context);

// A whole buffer on its own chain: the Count div 8 leading blocks are processed in place, the
// trailing Count mod 8 bytes stay plain, and the chain is reset to the IV afterwards.
void BlowfishEncryptBuffer(TBlowfishContext& Context, void* Buffer, size_t Count);
void BlowfishDecryptBuffer(TBlowfishContext& Context, void* Buffer, size_t Count);

}  // namespace tablestore
