/*
 * Recycles blocks by exact size: Give files a block under its byte count, Take pops the one given
 * last, and keptBytes_ follows both.
 */
#include "sqlquery/block_reserve.h"

#include <utility>

namespace sqlquery {

std::unique_ptr<uint8_t[]> TBlockReserve::Take(size_t Bytes) {
  for (Kept& kept : sizes_) {
    if (kept.bytes != Bytes || kept.blocks.empty()) continue;
    std::unique_ptr<uint8_t[]> block = std::move(kept.blocks.back());
    kept.blocks.pop_back();
    keptBytes_ -= Bytes;
    return block;
  }
  return std::make_unique_for_overwrite<uint8_t[]>(Bytes);
}

void TBlockReserve::Give(std::unique_ptr<uint8_t[]> Block, size_t Bytes) {
  // keptBytes_ never exceeds kKeptBytes, so this subtraction cannot wrap, whereas adding Bytes to
  // keptBytes_ could.
  if (!Block || Bytes > kKeptBytes - keptBytes_) return;
  Kept* place = nullptr;
  for (Kept& kept : sizes_) {
    if (kept.bytes == Bytes) place = &kept;
  }
  if (place == nullptr) {
    place = &sizes_.emplace_back();
    place->bytes = Bytes;
  }
  place->blocks.push_back(std::move(Block));
  keptBytes_ += Bytes;
}

}  // namespace sqlquery
