// The on-disk form of an index page and its key compression.
//
// A page is a 13-byte header followed by its entries. In memory every entry is unpacked to
// K + 10 bytes (K the index's key size): the key, the reference (the record number on a leaf
// page, the child page on a node page), the subtree record count (node pages), and the entry's
// D byte (leading bytes shared with the previous key) and T byte (zero bytes dropped from the
// end of the key proper). On disk, node pages and uncompressed leaf pages store the key and the
// reference (and a node page's count); compressed leaf pages store D and/or T and only the bytes
// of the key that cannot be rebuilt. A non-unique key ends with its RecordID's 4 bytes, which
// trailing compression never drops.
//
// Everything here works on caller-owned byte areas; stateless and safe from any thread. Reading
// is bounds-checked: a packed area that runs short, a D or T byte that the key size or the
// previous key cannot explain, or a count that cannot fit is reported, never read past.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tablestore {

class IndexDescriptor;

// Page types.
constexpr uint8_t kPageRootNode = 0;
constexpr uint8_t kPageNode = 1;
constexpr uint8_t kPageLeaf = 2;
constexpr uint8_t kPageRootLeaf = 3;
constexpr uint8_t kPageRaw = 4;

constexpr int32_t kPageHeaderSize = 13;
// Bytes an unpacked entry carries behind its key: reference, subtree count, D and T.
constexpr int32_t kPageEntryExtra = 10;
// The largest D or T.
constexpr int32_t kMaxCompressedRun = 254;

struct TPageHeader {
  uint8_t PageType = 0;
  uint16_t Count = 0;
  int32_t PriorPage = 0;
  int32_t NextPage = 0;
  uint16_t PackedSize = 0;

  // The 13 bytes at Out / from In.
  void Encode(uint8_t* Out) const;
  static TPageHeader Decode(const uint8_t* In);
};

// How the pages of one index lay out their keys, as its descriptor says.
struct TPageKeyFormat {
  uint16_t KeySize = 0;
  bool Unique = false;
  // Node pages keep no subtree counts (the full-text index).
  bool NoCounts = false;
  uint8_t Compression = 0;

  static TPageKeyFormat Of(const IndexDescriptor& Descriptor);
  int32_t EntrySize() const { return KeySize + kPageEntryExtra; }
};

inline bool IsNodePageType(uint8_t PageType) {
  return PageType == kPageRootNode || PageType == kPageNode;
}
inline bool IsLeafPageType(uint8_t PageType) {
  return PageType == kPageLeaf || PageType == kPageRootLeaf;
}
// A leaf page of an index with key compression: its entries are packed.
bool IsCompressedLeaf(const TPageKeyFormat& Format, uint8_t PageType);

// Accessors of one unpacked entry.
struct TPageEntry {
  static int32_t Reference(const TPageKeyFormat& Format, const uint8_t* Entry);
  static void SetReference(const TPageKeyFormat& Format, uint8_t* Entry, int32_t Value);
  static int32_t Count(const TPageKeyFormat& Format, const uint8_t* Entry);
  static void SetCount(const TPageKeyFormat& Format, uint8_t* Entry, int32_t Value);
  static uint8_t D(const TPageKeyFormat& Format, const uint8_t* Entry) {
    return Entry[Format.KeySize + 8];
  }
  static uint8_t T(const TPageKeyFormat& Format, const uint8_t* Entry) {
    return Entry[Format.KeySize + 9];
  }
  static void SetCompression(const TPageKeyFormat& Format, uint8_t* Entry, uint8_t D, uint8_t T);
};

// The D and T of Key under the format's compression mode: D the leading bytes equal to Previous
// (nil for the first entry: 0), T the zero bytes at the end of the key proper (the whole key, or
// the key without its final 4 bytes when not unique) over the bytes D leaves. Modes without
// leading (trailing) compression give D (T) 0.
void CountKeyCompression(const TPageKeyFormat& Format, const uint8_t* Previous, const uint8_t* Key,
                         uint8_t& D, uint8_t& T);
// The largest T a key with this D may have.
int32_t MaxTrailingZeros(const TPageKeyFormat& Format, int32_t D);
// Bytes one entry with D and T takes on a compressed leaf page: K - D + 5, K - T + 5 or
// K - D - T + 6 by the mode.
int32_t PackedEntrySize(const TPageKeyFormat& Format, uint8_t D, uint8_t T);
// Bytes one entry takes on a node page or an uncompressed leaf page.
int32_t PlainEntrySize(const TPageKeyFormat& Format, uint8_t PageType);

// Keeps D, T and the packed size right on a compressed leaf page around a change at entry I
// (1-based): after inserting it (Inserted), or before deleting it. Other pages keep a packed size
// of 0. Entries holds Count unpacked entries.
void AdjustPageCompression(const TPageKeyFormat& Format, uint8_t PageType, uint8_t* Entries,
                           int32_t Count, int32_t I, bool Inserted, int32_t& PackedSize);
// The sum of the packed entry sizes by the entries' own D and T; 0 on other pages.
int32_t CalcPagePackedSize(const TPageKeyFormat& Format, uint8_t PageType, const uint8_t* Entries,
                           int32_t Count);

// Writes Count unpacked entries of a page of the type into Out (Capacity bytes). Compressed leaf
// entries are packed with D and T counted afresh from the keys, so the image always matches its
// keys. Returns the bytes written, or -1 when they do not fit.
int32_t PackPageEntries(const TPageKeyFormat& Format, uint8_t PageType, const uint8_t* Entries,
                        int32_t Count, uint8_t* Out, int32_t Capacity);
// The least bytes Count entries can take on disk; lets a reader refuse an impossible count
// before it sizes the entry area.
int64_t MinPackedBytes(const TPageKeyFormat& Format, uint8_t PageType, int32_t Count);
// Reads Count entries of a page of the type from In (Available bytes) into Entries (Count
// unpacked entries). Returns the bytes read, or -1 when the entries run past Available or a D or
// T byte is impossible (D above the key size or 254, D on the first entry, T above what the key
// leaves).
int32_t UnpackPageEntries(const TPageKeyFormat& Format, uint8_t PageType, const uint8_t* In,
                          int32_t Available, int32_t Count, uint8_t* Entries);

}  // namespace tablestore
