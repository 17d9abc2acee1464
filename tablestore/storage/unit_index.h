// The cached buffer of each cached unit of a table file, found by the unit's number.
//
// Units are numbered densely from 1, so the index is a table of pointers in blocks of 1024
// units, a block made when its first unit is cached and freed when its last one leaves: a
// lookup is two reads, and walking a file unit by unit stays within one block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tablestore {

class TBuffer;

// Owns no buffer. Not thread-safe: it belongs to its file's cache. Only allocation failures raise.
class TUnitIndex {
 public:
  // The buffer of the unit; nil when none is set or for a unit below 1.
  TBuffer* Find(int32_t Unit) const {
    if (Unit < 1) return nullptr;
    const auto block = static_cast<size_t>(Unit) >> kBlockBits;
    if (block >= blocks_.size() || !blocks_[block]) return nullptr;
    return blocks_[block]->Buffers[static_cast<size_t>(Unit) & kBlockMask];
  }
  // Sets the unit's buffer (a unit below 1 is ignored).
  void Set(int32_t Unit, TBuffer* Buffer) {
    if (Unit < 1) return;
    if (Buffer == nullptr) {
      Erase(Unit);
      return;
    }
    const auto block = static_cast<size_t>(Unit) >> kBlockBits;
    if (block >= blocks_.size()) blocks_.resize(block + 1);
    if (!blocks_[block]) blocks_[block] = std::make_unique<TBlock>();
    TBuffer*& entry = blocks_[block]->Buffers[static_cast<size_t>(Unit) & kBlockMask];
    if (entry == nullptr) ++blocks_[block]->Count;
    entry = Buffer;
  }
  void Erase(int32_t Unit) {
    if (Unit < 1) return;
    const auto block = static_cast<size_t>(Unit) >> kBlockBits;
    if (block >= blocks_.size() || !blocks_[block]) return;
    TBuffer*& entry = blocks_[block]->Buffers[static_cast<size_t>(Unit) & kBlockMask];
    if (entry == nullptr) return;
    entry = nullptr;
    if (--blocks_[block]->Count == 0) blocks_[block].reset();
  }
  void Clear() { blocks_.clear(); }
  // The blocks of 1024 units that hold at least one buffer.
  int32_t BlockCount() const {
    int32_t count = 0;
    for (const std::unique_ptr<TBlock>& block : blocks_) count += block ? 1 : 0;
    return count;
  }

 private:
  static constexpr int kBlockBits = 10;
  static constexpr size_t kBlockMask = (size_t{1} << kBlockBits) - 1;

  struct TBlock {
    std::array<TBuffer*, size_t{1} << kBlockBits> Buffers{};
    int32_t Count = 0;
  };

  std::vector<std::unique_ptr<TBlock>> blocks_;
};

}  // namespace tablestore
