/*
 * Selects, counts and steps through record numbers as arithmetic on 32-bit words. The methods
 * depend on one rule: bits past the last record stay clear. Union, inversion and filling could set
 * such bits, so they finish by masking the last word, and shrinking clears what it cuts off; the
 * searches can then read whole words without checking a hit against the size. Records count from 1
 * and bits from 0, hence the + 1 and - 1 in the conversions. The pool guards its list with a
 * mutex, while the bitmaps themselves take no lock.
 */
#include "tablestore/storage/lib/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/lib/memory_utils.h"

namespace tablestore {

namespace {

constexpr int32_t kBufferStep = 512;
constexpr uint32_t kFullWord = 0xFFFFFFFFu;

// Position (0-31) of the N-th set bit of Word counted upwards from bit 0; Word has at least N.
int NthSetBitUp(uint32_t Word, int32_t N) {
  for (;;) {
    const int pos = std::countr_zero(Word);
    if (--N == 0) return pos;
    // Drops the lowest set bit: for 0b10110 and N = 2 the first pass finds position 1 and leaves
    // 0b10100, and the second returns 2.
    Word &= Word - 1;
  }
}

// Position of the N-th set bit of Word counted downwards from bit 31.
int NthSetBitDown(uint32_t Word, int32_t N) {
  for (;;) {
    const int pos = 31 - std::countl_zero(Word);
    if (--N == 0) return pos;
    // Drops the bit just found. Word must hold at least N set bits here too: once it is 0, pos
    // becomes -1 and the shift is undefined.
    Word &= ~(1u << pos);
  }
}

// The set bits of Count whole words, two words at a time without a test per word: a filter
// counts its records every time it is combined, over the whole table.
[[gnu::always_inline]] inline int64_t CountWords(const uint32_t* Words, int32_t Count) {
  int64_t count = 0;
  int32_t i = 0;
  for (; i + 1 < Count; i += 2) {
    count += std::popcount(uint64_t{Words[i]} | uint64_t{Words[i + 1]} << 32);
  }
  // An odd Count leaves one word over: with 5 words the loop takes 0 to 3 and this line word 4.
  if (i < Count) count += std::popcount(Words[i]);
  return count;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same compiled for the processor's population-count instruction (without it each word is a
// library call), taken where the processor has one. Chosen at the call, not by the loader, so
// that it works in every build, sanitized ones included.
[[gnu::target("popcnt")]] int64_t CountWordsWithPopcnt(const uint32_t* Words, int32_t Count) {
  // Forced inlining puts the loop's body inside this function, where the popcnt target applies; an
  // ordinary call would run the generic code.
  return CountWords(Words, Count);
}

bool HasPopcnt() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
  }();
  return has;
}
#endif

}  // namespace

TRecordsBitmap::~TRecordsBitmap() {
  FreeAndNilBuffer(bits_);
}

uint32_t TRecordsBitmap::LastWordMask() const {
  // For 40 records used is 8 and the mask 0xFF. A multiple of 32 needs its own case, because (1u
  // << 0) - 1 would mask out a full last word.
  const int32_t used = size_ % 32;
  return used == 0 ? kFullWord : (1u << used) - 1;
}

void TRecordsBitmap::ClearBitsFrom(int32_t RecordCount) {
  const int32_t oldWords = WordCount();
  const int32_t firstWord = RecordCount / 32;
  if (firstWord >= oldWords) return;
  // RecordCount is the number of records kept. Going from 100 to 40, word 1 keeps its low 8 bits
  // (records 33 to 40) and words 2 and 3 become 0.
  const int32_t used = RecordCount % 32;
  int32_t word = firstWord;
  if (used != 0) bits_[word++] &= (1u << used) - 1;
  std::fill(bits_ + word, bits_ + oldWords, 0u);
}

void TRecordsBitmap::SetSize(int32_t RecordCount) {
  if (RecordCount < 0) throw ERangeError("Invalid records bitmap size");
  if (RecordCount == size_) return;
  // Widened to 64 bits because adding 31 to a count near the int32_t maximum would overflow.
  const int32_t newWords = static_cast<int32_t>((int64_t{RecordCount} + 31) / 32);
  if (newWords > 0) ResizeBuffer(newWords * 4, kBufferStep, bits_, false, capacity_);
  // Must run before size_ changes: ClearBitsFrom takes the number of words to clear from the old
  // size.
  if (RecordCount < size_) ClearBitsFrom(RecordCount);
  size_ = RecordCount;
}

int32_t TRecordsBitmap::CountSet() const {
  const int32_t words = WordCount();
  if (words == 0) return 0;
  const int32_t whole = words - 1;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  int64_t count = HasPopcnt() ? CountWordsWithPopcnt(bits_, whole) : CountWords(bits_, whole);
#else
  int64_t count = CountWords(bits_, whole);
#endif
  // The last word is counted apart from the others so that only bits of existing records enter the
  // total.
  count += std::popcount(bits_[whole] & LastWordMask());
  return static_cast<int32_t>(count);
}

bool TRecordsBitmap::FindNext(int32_t& RecordNo, int32_t N) const {
  int32_t wanted = N < 1 ? 1 : N;
  // The search starts one past RecordNo, in 64 bits so that the largest int32_t does not overflow;
  // negative starts count as 0.
  const int64_t candidate = int64_t{std::max(RecordNo, 0)} + 1;
  if (candidate > size_) return false;
  int32_t word = static_cast<int32_t>((candidate - 1) / 32);
  const int bit = static_cast<int>((candidate - 1) % 32);
  if (wanted == 1) {
    // The next set record: the lowest set bit from the candidate on, without counting.
    const int32_t words = WordCount();
    for (uint32_t value = bits_[word] & (kFullWord << bit);;) {
      if (value != 0) {
        RecordNo = word * 32 + std::countr_zero(value) + 1;
        return true;
      }
      if (++word >= words) return false;
      value = bits_[word];
    }
  }
  // A start inside a word is handled first, so that the loop below sees only whole words. From
  // RecordNo 40 the candidate is 41, which is bit 8 of word 1, and the shift drops records 33 to
  // 40.
  if (bit != 0) {
    const uint32_t rest = bits_[word] >> bit;
    const int32_t found = std::popcount(rest);
    if (found >= wanted) {
      RecordNo = word * 32 + bit + NthSetBitUp(rest, wanted) + 1;
      return true;
    }
    wanted -= found;
    ++word;
  }
  for (const int32_t words = WordCount(); word < words; ++word) {
    const uint32_t value = bits_[word];
    if (value == 0) continue;
    if (value == kFullWord) {
      if (wanted <= 32) {
        RecordNo = word * 32 + wanted;
        return true;
      }
      wanted -= 32;
      continue;
    }
    const int32_t found = std::popcount(value);
    if (found >= wanted) {
      RecordNo = word * 32 + NthSetBitUp(value, wanted) + 1;
      return true;
    }
    wanted -= found;
  }
  return false;
}

bool TRecordsBitmap::FindPrior(int32_t& RecordNo, int32_t N) const {
  int32_t wanted = N < 1 ? 1 : N;
  // A start beyond Size + 1 is pulled back to it, so the first record looked at is at most Size.
  const int64_t candidate = std::min<int64_t>(RecordNo, int64_t{size_} + 1) - 1;
  if (candidate < 1) return false;
  int32_t word = static_cast<int32_t>((candidate - 1) / 32);
  const int bit = static_cast<int>((candidate - 1) % 32);
  if (bit != 31) {
    // Keeps bits 0 to bit: from RecordNo 40 the candidate is 39, bit is 6 and the mask 127,
    // leaving records 33 to 39. A candidate at bit 31 needs no mask and goes straight to the loop.
    const uint32_t below = bits_[word] & ((2u << bit) - 1);
    const int32_t found = std::popcount(below);
    if (found >= wanted) {
      RecordNo = word * 32 + NthSetBitDown(below, wanted) + 1;
      return true;
    }
    wanted -= found;
    --word;
  }
  for (; word >= 0; --word) {
    const uint32_t value = bits_[word];
    if (value == 0) continue;
    if (value == kFullWord) {
      if (wanted <= 32) {
        // Counts down from the word's last record: wanted 1 in word 0 gives record 32, wanted 32
        // gives record 1.
        RecordNo = word * 32 + 32 - wanted + 1;
        return true;
      }
      wanted -= 32;
      continue;
    }
    const int32_t found = std::popcount(value);
    if (found >= wanted) {
      RecordNo = word * 32 + NthSetBitDown(value, wanted) + 1;
      return true;
    }
    wanted -= found;
  }
  return false;
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& Other) {
  const int32_t words = WordCount();
  const int32_t shared = std::min(words, Other.WordCount());
  for (int32_t i = 0; i < shared; ++i) bits_[i] &= Other.bits_[i];
  std::fill(bits_ + shared, bits_ + words, 0u);
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& Other) {
  const int32_t words = WordCount();
  const int32_t shared = std::min(words, Other.WordCount());
  for (int32_t i = 0; i < shared; ++i) bits_[i] |= Other.bits_[i];
  // The other bitmap may be larger and share this last word: with Size 40 here and 64 there, its
  // records 41 to 64 have to be masked out again.
  if (words > 0) bits_[words - 1] &= LastWordMask();
}

void TRecordsBitmap::Invert() {
  const int32_t words = WordCount();
  for (int32_t i = 0; i < words; ++i) bits_[i] = ~bits_[i];
  if (words > 0) bits_[words - 1] &= LastWordMask();
}

void TRecordsBitmap::ClearAll() {
  std::fill(bits_, bits_ + WordCount(), 0u);
}

void TRecordsBitmap::SetAll() {
  const int32_t words = WordCount();
  std::fill(bits_, bits_ + words, kFullWord);
  if (words > 0) bits_[words - 1] &= LastWordMask();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& Other) {
  if (&Other == this) return;
  // Sizing first provides room for the copy and makes both word counts equal.
  SetSize(Other.size_);
  std::copy(Other.bits_, Other.bits_ + Other.WordCount(), bits_);
}

TRecordsBitmapStack::~TRecordsBitmapStack() {
  Clear();
}

std::unique_ptr<TRecordsBitmap> TRecordsBitmapStack::Pop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (pool_.empty()) return std::make_unique<TRecordsBitmap>();
  auto bitmap = std::move(pool_.back());
  pool_.pop_back();
  bitmap->ClearAll();
  return bitmap;
}

void TRecordsBitmapStack::Push(std::unique_ptr<TRecordsBitmap>& Bitmap) {
  if (!Bitmap) return;
  // Declared outside the locked block, so a bitmap that finds the pool full is freed after the
  // mutex is released.
  std::unique_ptr<TRecordsBitmap> surplus;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (pool_.size() < kCapacity) {
      pool_.push_back(std::move(Bitmap));
    } else {
      surplus = std::move(Bitmap);
    }
  }
  Bitmap.reset();
}

void TRecordsBitmapStack::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  while (!pool_.empty()) pool_.pop_back();
}

size_t TRecordsBitmapStack::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pool_.size();
}

}  // namespace tablestore
