/*
 * Converts the entries of one index page between their unpacked form in memory and their packed
 * form on disk, and keeps count of the room the packed form takes. A key's D and T decide
 * everything on a compressed leaf page: they are counted from the key and its predecessor, and
 * they fix both which key bytes are stored and the size of the entry. Packing counts them afresh,
 * while the running packed size relies on the D and T kept in each entry. Unpacking goes strictly
 * from the first entry on, since each key may borrow its leading bytes from the one before.
 */
#include "tablestore/storage/index_page_format.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/index_descriptor.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/memory_utils.h"

namespace tablestore {

namespace {

bool HasLeading(const TPageKeyFormat& Format) {
  return Format.Compression == kKeyCompressionLeading || Format.Compression == kKeyCompressionBoth;
}

bool HasTrailing(const TPageKeyFormat& Format) {
  return Format.Compression == kKeyCompressionTrailing || Format.Compression == kKeyCompressionBoth;
}

template <typename TByte>
TByte* EntryAt(const TPageKeyFormat& Format, TByte* Entries, int32_t I) {
  return Entries + static_cast<size_t>(I - 1) * static_cast<size_t>(Format.EntrySize());
}

// The stored stretches of a compressed key: [D, FirstEnd) and, on a non-unique key whose
// RecordID was kept apart from a trailing run, its final 4 bytes.
struct TKeyParts {
  int32_t FirstEnd;
  bool SeparateTail;
};

// With K 12, D 3 and T 2 on a non-unique key under both compressions, FirstEnd is 6: bytes 3 to 5
// are stored, 6 and 7 are the dropped zeros, and 8 to 11 are the separate tail. When D leaves
// fewer than 5 bytes, no byte of the key proper is left to drop, T is 0 and the rest is one
// stretch.
TKeyParts KeyParts(const TPageKeyFormat& Format, int32_t D, int32_t T) {
  const int32_t k = Format.KeySize;
  if (!Format.Unique && HasTrailing(Format) && k - D >= 5) {
    return {k - kKeyRecordIdSize - T, true};
  }
  return {k - T, false};
}

// Rewrites the D and T kept in entry I, counted against entry Previous; 0 means no predecessor and
// gives D 0. Previous need not be I - 1, which lets a delete look past the entry that is about to
// go.
void Recount(const TPageKeyFormat& Format, uint8_t* Entries, int32_t I, int32_t Previous) {
  uint8_t* entry = EntryAt(Format, Entries, I);
  const uint8_t* previous = Previous >= 1 ? EntryAt(Format, Entries, Previous) : nullptr;
  uint8_t d = 0;
  uint8_t t = 0;
  CountKeyCompression(Format, previous, entry, d, t);
  TPageEntry::SetCompression(Format, entry, d, t);
}

// Goes by the D and T kept in the entry, not by its key, so an old size has to be taken before
// Recount overwrites them.
int32_t EntryPackedSize(const TPageKeyFormat& Format, const uint8_t* Entry) {
  return PackedEntrySize(Format, TPageEntry::D(Format, Entry), TPageEntry::T(Format, Entry));
}

}  // namespace

// The fields lie unaligned at offsets 0, 1, 3, 7 and 11, so they are written one at a time rather
// than by copying the struct with its padding.
void TPageHeader::Encode(uint8_t* Out) const {
  Out[0] = PageType;
  WriteLE<uint16_t>(Out + 1, Count);
  WriteLE<int32_t>(Out + 3, PriorPage);
  WriteLE<int32_t>(Out + 7, NextPage);
  WriteLE<uint16_t>(Out + 11, PackedSize);
}

TPageHeader TPageHeader::Decode(const uint8_t* In) {
  TPageHeader header;
  header.PageType = In[0];
  header.Count = ReadLE<uint16_t>(In + 1);
  header.PriorPage = ReadLE<int32_t>(In + 3);
  header.NextPage = ReadLE<int32_t>(In + 7);
  header.PackedSize = ReadLE<uint16_t>(In + 11);
  return header;
}

TPageKeyFormat TPageKeyFormat::Of(const IndexDescriptor& Descriptor) {
  TPageKeyFormat format;
  format.KeySize = Descriptor.KeySize();
  format.Unique = Descriptor.Unique();
  format.NoCounts = Descriptor.NoCounts();
  format.Compression = Descriptor.Compression();
  return format;
}

// Node pages are stored plain even when the index compresses its keys.
bool IsCompressedLeaf(const TPageKeyFormat& Format, uint8_t PageType) {
  return IsLeafPageType(PageType) && (HasLeading(Format) || HasTrailing(Format));
}

int32_t TPageEntry::Reference(const TPageKeyFormat& Format, const uint8_t* Entry) {
  return ReadLE<int32_t>(Entry + Format.KeySize);
}

void TPageEntry::SetReference(const TPageKeyFormat& Format, uint8_t* Entry, int32_t Value) {
  WriteLE<int32_t>(Entry + Format.KeySize, Value);
}

// Every unpacked entry has this slot; on a leaf page it is not written to disk, and unpacking
// leaves it 0.
int32_t TPageEntry::Count(const TPageKeyFormat& Format, const uint8_t* Entry) {
  return ReadLE<int32_t>(Entry + Format.KeySize + 4);
}

void TPageEntry::SetCount(const TPageKeyFormat& Format, uint8_t* Entry, int32_t Value) {
  WriteLE<int32_t>(Entry + Format.KeySize + 4, Value);
}

void TPageEntry::SetCompression(const TPageKeyFormat& Format, uint8_t* Entry, uint8_t D,
                                uint8_t T) {
  Entry[Format.KeySize + 8] = D;
  Entry[Format.KeySize + 9] = T;
}

// With K 12 and D 3, a unique key may drop 9 zeros and a non-unique one 5. At D 8 the non-unique
// key has only its RecordID left and may drop none.
int32_t MaxTrailingZeros(const TPageKeyFormat& Format, int32_t D) {
  if (!HasTrailing(Format)) return 0;
  const int32_t left = Format.KeySize - D;
  const int32_t room = Format.Unique ? left : (left >= 5 ? left - kKeyRecordIdSize : 0);
  return std::clamp(room, 0, kMaxCompressedRun);
}

void CountKeyCompression(const TPageKeyFormat& Format, const uint8_t* Previous, const uint8_t* Key,
                         uint8_t& D, uint8_t& T) {
  D = 0;
  T = 0;
  if (HasLeading(Format) && Previous != nullptr) {
    D = static_cast<uint8_t>(CountEqualPrefix(Previous, Key, Format.KeySize));
  }
  // T is counted after D because D limits it: a byte already shared with the previous key must not
  // be dropped a second time. A unique 8-byte key with D 6 that ends in three zeros gets T 2, not
  // 3.
  const int32_t room = MaxTrailingZeros(Format, D);
  if (room > 0) {
    const int32_t properEnd = Format.Unique ? Format.KeySize : Format.KeySize - kKeyRecordIdSize;
    T = static_cast<uint8_t>(CountTrailingZeros(Key + properEnd - 1, static_cast<size_t>(room)));
  }
}

// The constant is the 4-byte reference plus one byte for each of D and T that the mode stores. K
// 12, D 3 and T 2 under both compressions take 13 bytes, against 16 uncompressed.
int32_t PackedEntrySize(const TPageKeyFormat& Format, uint8_t D, uint8_t T) {
  const int32_t k = Format.KeySize;
  switch (Format.Compression) {
    case kKeyCompressionLeading:
      return k - D + 5;
    case kKeyCompressionTrailing:
      return k - T + 5;
    case kKeyCompressionBoth:
      return k - D - T + 6;
    default:
      return k + 4;
  }
}

int32_t PlainEntrySize(const TPageKeyFormat& Format, uint8_t PageType) {
  if (IsNodePageType(PageType) && !Format.NoCounts) return Format.KeySize + 8;
  return Format.KeySize + 4;
}

// PackedSize must hold the page's current total on entry, since only differences are applied.
// Besides entry I, only its successor can change, and only under leading compression, because D
// depends on the direct predecessor alone.
void AdjustPageCompression(const TPageKeyFormat& Format, uint8_t PageType, uint8_t* Entries,
                           int32_t Count, int32_t I, bool Inserted, int32_t& PackedSize) {
  if (!IsCompressedLeaf(Format, PageType)) {
    PackedSize = 0;
    return;
  }
  if (I < 1 || I > Count) throw ERangeError("Page entry out of range");
  const bool leading = HasLeading(Format);
  if (Inserted) {
    Recount(Format, Entries, I, leading ? I - 1 : 0);
    PackedSize += EntryPackedSize(Format, EntryAt(Format, Entries, I));
    if (leading && I < Count) {
      uint8_t* next = EntryAt(Format, Entries, I + 1);
      // The successor's old size comes off before its recount. With K 12 under leading
      // compression, a D going from 5 to 8 replaces 12 bytes with 9.
      PackedSize -= EntryPackedSize(Format, next);
      Recount(Format, Entries, I + 1, I);
      PackedSize += EntryPackedSize(Format, next);
    }
    return;
  }
  PackedSize -= EntryPackedSize(Format, EntryAt(Format, Entries, I));
  if (leading && I < Count) {
    uint8_t* next = EntryAt(Format, Entries, I + 1);
    PackedSize -= EntryPackedSize(Format, next);
    Recount(Format, Entries, I + 1, I - 1);
    PackedSize += EntryPackedSize(Format, next);
  }
}

int32_t CalcPagePackedSize(const TPageKeyFormat& Format, uint8_t PageType, const uint8_t* Entries,
                           int32_t Count) {
  if (!IsCompressedLeaf(Format, PageType)) return 0;
  int32_t total = 0;
  for (int32_t i = 1; i <= Count; ++i) {
    total += EntryPackedSize(Format, EntryAt(Format, Entries, i));
  }
  return total;
}

namespace {

// The entries of a node page or an uncompressed leaf page: each the first PlainEntrySize bytes of
// its unpacked entry (key and reference, and a node's subtree count right behind them), one after
// the other. An entry is copied a word at a time, its last word ending at its end (overlapping the
// one before it), rather than by a call per entry.
int32_t PackPlainEntries(const TPageKeyFormat& Format, uint8_t PageType, const uint8_t* Entries,
                         int32_t Count, uint8_t* Out, int32_t Capacity) {
  const auto size = static_cast<size_t>(PlainEntrySize(Format, PageType));
  const auto step = static_cast<size_t>(Format.EntrySize());
  const size_t total = size * static_cast<size_t>(std::max(Count, 0));
  // The whole total is checked up front, so nothing is written when it does not fit and the loop
  // needs no checks.
  if (total > static_cast<size_t>(std::max(Capacity, 0))) return -1;
  constexpr size_t kWord = sizeof(uint64_t);
  const uint8_t* entry = Entries;
  for (uint8_t* out = Out; out != Out + total; out += size, entry += step) {
    if (size < kWord) {
      std::memcpy(out, entry, size);
      continue;
    }
    // The strict comparison leaves the last word to the copy after the loop. An entry of 20 bytes
    // is copied at 0, 8 and then 12, where bytes 12 to 15 are written twice with the same values.
    for (size_t at = 0; at + kWord < size; at += kWord) {
      std::memcpy(out + at, entry + at, kWord);
    }
    std::memcpy(out + size - kWord, entry + size - kWord, kWord);
  }
  return static_cast<int32_t>(total);
}

}  // namespace

// The D and T kept in the entries are neither read nor updated. On a compressed leaf page a result
// of -1 can leave the entries that did fit in Out.
int32_t PackPageEntries(const TPageKeyFormat& Format, uint8_t PageType, const uint8_t* Entries,
                        int32_t Count, uint8_t* Out, int32_t Capacity) {
  if (!IsNodePageType(PageType) && !IsLeafPageType(PageType)) return -1;
  const int32_t k = Format.KeySize;
  if (!IsCompressedLeaf(Format, PageType))
    return PackPlainEntries(Format, PageType, Entries, Count, Out, Capacity);
  int32_t at = 0;
  const uint8_t* previous = nullptr;
  for (int32_t i = 1; i <= Count; ++i) {
    const uint8_t* entry = EntryAt(Format, Entries, i);
    uint8_t d = 0;
    uint8_t t = 0;
    CountKeyCompression(Format, previous, entry, d, t);
    // PackedEntrySize is exactly what the steps below write, so this one check covers the whole
    // entry.
    if (Capacity - at < PackedEntrySize(Format, d, t)) return -1;
    if (HasLeading(Format)) Out[at++] = d;
    if (HasTrailing(Format)) Out[at++] = t;
    const TKeyParts parts = KeyParts(Format, d, t);
    std::memcpy(Out + at, entry + d, static_cast<size_t>(parts.FirstEnd - d));
    at += parts.FirstEnd - d;
    if (parts.SeparateTail) {
      std::memcpy(Out + at, entry + k - kKeyRecordIdSize, kKeyRecordIdSize);
      at += kKeyRecordIdSize;
    }
    std::memcpy(Out + at, entry + k, 4);
    at += 4;
    previous = entry;
  }
  return at;
}

// This is a lower bound, not a size to expect: it assumes the longest runs in every entry, though
// the first has D 0. With K 600, an entry counts as 98 bytes under both compressions and 351 under
// one. The 64-bit product cannot overflow.
int64_t MinPackedBytes(const TPageKeyFormat& Format, uint8_t PageType, int32_t Count) {
  int64_t least = PlainEntrySize(Format, PageType);
  if (IsCompressedLeaf(Format, PageType)) {
    const int64_t k = Format.KeySize;
    least = Format.Compression == kKeyCompressionBoth
                ? 6 + std::max<int64_t>(0, k - 2 * kMaxCompressedRun)
                : 5 + std::max<int64_t>(0, k - kMaxCompressedRun);
  }
  return least * Count;
}

int32_t UnpackPageEntries(const TPageKeyFormat& Format, uint8_t PageType, const uint8_t* In,
                          int32_t Available, int32_t Count, uint8_t* Entries) {
  if (!IsNodePageType(PageType) && !IsLeafPageType(PageType)) return -1;
  const int32_t k = Format.KeySize;
  const bool compressed = IsCompressedLeaf(Format, PageType);
  const bool counts = IsNodePageType(PageType) && !Format.NoCounts;
  int32_t at = 0;
  const uint8_t* previous = nullptr;
  for (int32_t i = 1; i <= Count; ++i) {
    uint8_t* entry = EntryAt(Format, Entries, i);
    // Clearing the entry restores the zeros that T dropped, which are never copied back, and
    // leaves the count, D and T at 0 where the page stores none.
    std::memset(entry, 0, static_cast<size_t>(Format.EntrySize()));
    if (!compressed) {
      const int32_t size = PlainEntrySize(Format, PageType);
      if (Available - at < size) return -1;
      std::memcpy(entry, In + at, static_cast<size_t>(k) + 4);
      if (counts) std::memcpy(entry + k + 4, In + at + k + 4, 4);
      at += size;
      continue;
    }
    int32_t d = 0;
    int32_t t = 0;
    if (HasLeading(Format)) {
      if (Available - at < 1) return -1;
      d = In[at++];
      if (d > std::min(k, kMaxCompressedRun) || (previous == nullptr && d != 0)) return -1;
    }
    if (HasTrailing(Format)) {
      if (Available - at < 1) return -1;
      t = In[at++];
      // This limit also keeps FirstEnd from falling below D, which would make the copy length
      // below negative.
      if (t > MaxTrailingZeros(Format, d)) return -1;
    }
    const TKeyParts parts = KeyParts(Format, d, t);
    const int32_t stored = parts.FirstEnd - d + (parts.SeparateTail ? kKeyRecordIdSize : 0);
    if (Available - at < stored + 4) return -1;
    // The previous entry is already whole, so its first D bytes are right even when it borrowed
    // them itself.
    if (d > 0) std::memcpy(entry, previous, static_cast<size_t>(d));
    std::memcpy(entry + d, In + at, static_cast<size_t>(parts.FirstEnd - d));
    at += parts.FirstEnd - d;
    if (parts.SeparateTail) {
      std::memcpy(entry + k - kKeyRecordIdSize, In + at, kKeyRecordIdSize);
      at += kKeyRecordIdSize;
    }
    std::memcpy(entry + k, In + at, 4);
    at += 4;
    // D and T are kept as read, not recounted, so the packed sizes of the entries add up to the
    // bytes consumed here.
    TPageEntry::SetCompression(Format, entry, static_cast<uint8_t>(d), static_cast<uint8_t>(t));
    previous = entry;
  }
  return at;
}

}  // namespace tablestore
