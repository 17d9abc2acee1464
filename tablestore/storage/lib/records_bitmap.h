// Sets of record numbers held as one bit per record, and their pool.
//
// TRecordsBitmap is the common currency of record selection: filters, ranges, full-text search
// and SQL WHERE clauses produce bitmaps, which are intersected and united, and a filtered cursor
// navigates by stepping to the n-th next or previous set bit. Whole 32-bit words that are empty or
// full are skipped or counted at once. TRecordsBitmapStack keeps spare bitmaps so that repeated
// filter evaluations reuse their buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tablestore {

// Records 1 to Size, record r being bit (r - 1) mod 32 of word (r - 1) div 32. The buffer grows
// in 512-byte steps and never shrinks while the bitmap lives.
//
// Bits beyond Size are always clear: shrinking the Size clears them, so they never come back
// when it grows again, and counts and searches never reach past Size. Record numbers outside 1 to
// Size are ignored by SetBit and ClearBit and read as clear by IsSet.
//
// A bitmap belongs to one cursor or statement at a time and has no lock. Only allocation failures
// (EOutOfMemory) and a negative size (ERangeError) raise.
class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;
  ~TRecordsBitmap();
  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

  int32_t Size() const { return size_; }
  // Buffer size in bytes.
  int32_t Capacity() const { return capacity_; }
  void SetSize(int32_t RecordCount);

  bool IsSet(int32_t RecordNo) const {
    if (RecordNo < 1 || RecordNo > size_) return false;
    const auto bit = static_cast<uint32_t>(RecordNo - 1);
    return ((bits_[bit / 32] >> (bit % 32)) & 1u) != 0;
  }
  void SetBit(int32_t RecordNo) {
    if (RecordNo < 1 || RecordNo > size_) return;
    const auto bit = static_cast<uint32_t>(RecordNo - 1);
    bits_[bit / 32] |= 1u << (bit % 32);
  }
  void ClearBit(int32_t RecordNo) {
    if (RecordNo < 1 || RecordNo > size_) return;
    const auto bit = static_cast<uint32_t>(RecordNo - 1);
    bits_[bit / 32] &= ~(1u << (bit % 32));
  }
  int32_t CountSet() const;

  // Moves RecordNo forward to the N-th set record after it (N below 1 counts as 1); true when
  // found, else false with RecordNo unchanged. Start from 0 to find the first set record.
  bool FindNext(int32_t& RecordNo, int32_t N) const;
  // Moves RecordNo back to the N-th set record before it; start from Size + 1 for the last one.
  bool FindPrior(int32_t& RecordNo, int32_t N) const;

  // Intersection / union into this bitmap. Records that the other bitmap does not cover count as
  // clear; its records beyond this Size are not taken.
  void AndWith(const TRecordsBitmap& Other);
  void OrWith(const TRecordsBitmap& Other);
  // Complements records 1 to Size.
  void Invert();
  void ClearAll();
  // Sets records 1 to Size.
  void SetAll();
  // Takes the other bitmap's Size and bits.
  void Assign(const TRecordsBitmap& Other);

 private:
  int32_t WordCount() const { return static_cast<int32_t>((int64_t{size_} + 31) / 32); }
  // Mask of the valid bits of the last word (all ones when it is full).
  uint32_t LastWordMask() const;
  void ClearBitsFrom(int32_t RecordCount);

  uint32_t* bits_ = nullptr;
  int32_t capacity_ = 0;
  int32_t size_ = 0;
};

// A thread-safe pool of at most 64 spare bitmaps, shared by every session of the engine.
class TRecordsBitmapStack {
 public:
  static constexpr size_t kCapacity = 64;

  TRecordsBitmapStack() { pool_.reserve(kCapacity); }
  ~TRecordsBitmapStack();
  TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
  TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;

  // The last pooled bitmap with its bits cleared and its Size as it was, or a new empty one.
  std::unique_ptr<TRecordsBitmap> Pop();
  // Pools the bitmap, or frees it when the pool is full; the variable becomes empty either way.
  void Push(std::unique_ptr<TRecordsBitmap>& Bitmap);
  // Frees every pooled bitmap, last first.
  void Clear();
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<TRecordsBitmap>> pool_;
};

}  // namespace tablestore
