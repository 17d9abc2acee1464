/*
 * Converts a block header between its struct and its byte image; both directions must use the same
 * offsets, or stored blocks are misread.
 */
#include "tablestore/storage/blob_block_format.h"

#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

void TBlockHeader::Encode(uint8_t* Out) const {
  WriteLE<int32_t>(Out, PriorBlock);
  WriteLE<int32_t>(Out + 4, NextBlock);
  WriteLE<uint16_t>(Out + 8, DataLength);
  // The two-byte length puts this field at 10 and the next at 14, with no padding.
  WriteLE<int32_t>(Out + 10, BlobVersion);
  WriteLE<int32_t>(Out + 14, BlobSize);
}

TBlockHeader TBlockHeader::Decode(const uint8_t* In) {
  TBlockHeader header;
  header.PriorBlock = ReadLE<int32_t>(In);
  header.NextBlock = ReadLE<int32_t>(In + 4);
  header.DataLength = ReadLE<uint16_t>(In + 8);
  header.BlobVersion = ReadLE<int32_t>(In + 10);
  header.BlobSize = ReadLE<int32_t>(In + 14);
  return header;
}

}  // namespace tablestore
