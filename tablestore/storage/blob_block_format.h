// The 18-byte header of a BLOB block: the block's links in its BLOB's chain (or in the free-block
// chain), the bytes of data it uses, the change stamp of the BLOB that owns it, and in a chain's
// first block the BLOB's total length. Encoded little-endian at fixed offsets.
#pragma once

#include <cstdint>

namespace tablestore {

constexpr int32_t kBlockHeaderSize = 18;
// The sizes a table's BLOB blocks may have: a file keeps its unit size in 16 bits, so a block of
// 65536 bytes could never be opened.
constexpr int32_t kMinBlockSize = 64;
constexpr int32_t kMaxBlockSize = 65535;

struct TBlockHeader {
  int32_t PriorBlock = 0;
  int32_t NextBlock = 0;
  uint16_t DataLength = 0;
  int32_t BlobVersion = 0;
  int32_t BlobSize = 0;

  // The 18 bytes at Out / from In.
  void Encode(uint8_t* Out) const;
  static TBlockHeader Decode(const uint8_t* In);

  bool operator==(const TBlockHeader&) const = default;
};

}  // namespace tablestore
