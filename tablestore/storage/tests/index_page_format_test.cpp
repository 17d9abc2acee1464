// Packing and unpacking of index page entries in every key compression mode, and the running
// packed size that decides when a compressed leaf page is full.
#include "tablestore/storage/index_page_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tablestore/storage/index_descriptor.h"

namespace tablestore {
namespace index_page_format_test {
namespace {

using Bytes = std::vector<uint8_t>;

// KeySize counts the whole key, so in a non-unique index it includes the 4-byte RecordID at the
// end: Format(8, false, ...) leaves 4 bytes for the field. NoCounts leaves the subtree counts out
// of packed nodes.
TPageKeyFormat Format(uint16_t KeySize, bool Unique, uint8_t Compression, bool NoCounts = false) {
  TPageKeyFormat format;
  format.KeySize = KeySize;
  format.Unique = Unique;
  format.Compression = Compression;
  format.NoCounts = NoCounts;
  return format;
}

// The key bytes given as text, zero-filled to the key size.
Bytes Key(const TPageKeyFormat& F, const std::string& Text) {
  // Longer text is cut and shorter text keeps zeros behind it: "AB" in a key of 4 bytes gives A,
  // B, 0, 0. Those zeros are the tail that trailing compression drops.
  Bytes key(F.KeySize, 0);
  std::memcpy(key.data(), Text.data(), std::min<size_t>(Text.size(), key.size()));
  return key;
}

// Unpacked entries with references 100, 101, ... and subtree counts 10, 20, ...
Bytes Entries(const TPageKeyFormat& F, const std::vector<Bytes>& Keys) {
  Bytes entries(Keys.size() * F.EntrySize(), 0);
  for (size_t i = 0; i < Keys.size(); ++i) {
    // D and T stay zero here, so packing such a page has to work them out from the keys.
    uint8_t* entry = entries.data() + i * F.EntrySize();
    std::memcpy(entry, Keys[i].data(), F.KeySize);
    TPageEntry::SetReference(F, entry, 100 + static_cast<int32_t>(i));
    TPageEntry::SetCount(F, entry, 10 * static_cast<int32_t>(i + 1));
  }
  return entries;
}

// Returns just the bytes written. The buffer starts as 0xCC, so a byte that is counted but not
// written does not pass for a zero. A refusal (-1) fails the test and comes back as an empty
// vector, which keeps the negative size from being cast to a huge length.
Bytes Pack(const TPageKeyFormat& F, uint8_t Type, const Bytes& Entries) {
  // Packed entries never take more room than unpacked ones.
  Bytes out(std::max<size_t>(4096, Entries.size()), 0xCC);
  const int32_t size =
      PackPageEntries(F, Type, Entries.data(), static_cast<int32_t>(Entries.size() / F.EntrySize()),
                      out.data(), static_cast<int32_t>(out.size()));
  EXPECT_GE(size, 0);
  out.resize(size < 0 ? 0 : static_cast<size_t>(size));
  return out;
}

// The first entry shares nothing and drops 6 zeros: D, T, 4 key bytes and a 4-byte reference make
// 10 bytes. The second shares "ABC" and drops 6 zeros, so 10 - 3 - 6 = 1 key byte stays and it
// takes 1 + 1 + 1 + 4 = 7.
TEST(IndexPageFormatTest, UniqueKeysWithBothCompressionsPackToSeventeenBytes) {
  const TPageKeyFormat f = Format(10, true, kKeyCompressionBoth);
  const Bytes entries = Entries(f, {Key(f, "ABCD"), Key(f, "ABCE")});
  EXPECT_EQ(Pack(f, kPageLeaf, entries),
            (Bytes{0, 6, 'A', 'B', 'C', 'D', 100, 0, 0, 0, 3, 6, 'E', 101, 0, 0, 0}));

  Bytes page = entries;
  int32_t packed = 0;
  // The area already holds both entries, but this call is told of one, as though the second had
  // not arrived. Positions given to AdjustPageCompression start at 1.
  AdjustPageCompression(f, kPageLeaf, page.data(), 1, 1, true, packed);
  AdjustPageCompression(f, kPageLeaf, page.data(), 2, 2, true, packed);
  EXPECT_EQ(packed, 17);
  EXPECT_EQ(CalcPagePackedSize(f, kPageLeaf, page.data(), 2), 17);
  EXPECT_EQ(TPageEntry::D(f, page.data() + f.EntrySize()), 3);
  EXPECT_EQ(TPageEntry::T(f, page.data() + f.EntrySize()), 6);
}

// Expected is the exact packed image of Keys. References and counts are not listed, as Entries()
// gives them by position: 100 and 10 for the first entry, 101 and 20 for the second.
struct PackCase {
  const char* Name;
  TPageKeyFormat Format;
  uint8_t PageType;
  std::vector<std::string> Keys;
  Bytes Expected;
};

// Keys of the non-unique cases end with a RecordID of 4 bytes: "\x80\0\0\x01" and so on.
const std::string kId1("\x80\0\0\x01", 4);
// The length is passed because a string built from the literal alone would end at its first zero
// byte. The zeros of a RecordID do not count towards T: after "A" and 3 zeros T is 3, not 7, and
// the 4 ID bytes are stored.
const std::string kIdZero("\0\0\0\0", 4);

// D is stored before T, and T counts only zeros that D has not covered. In the case with equal
// fields the second key shares 7 bytes, which takes in the field's two zeros, so T is 0 and one
// byte of the RecordID remains. Nodes are stored uncompressed even when the format asks for both
// compressions.
TEST(IndexPageFormatTest, EachModePacksAsItsLayoutSays) {
  const PackCase cases[] = {
      {"leaf, no compression",
       Format(4, true, kKeyCompressionNone),
       kPageLeaf,
       {"AB", "AC"},
       {'A', 'B', 0, 0, 100, 0, 0, 0, 'A', 'C', 0, 0, 101, 0, 0, 0}},
      {"leaf, leading bytes",
       Format(4, true, kKeyCompressionLeading),
       kPageRootLeaf,
       {"ABC", "ABD"},
       {0, 'A', 'B', 'C', 0, 100, 0, 0, 0, 2, 'D', 0, 101, 0, 0, 0}},
      {"leaf, trailing zeros, unique",
       Format(6, true, kKeyCompressionTrailing),
       kPageLeaf,
       {"AB", "ABCDEF"},
       {4, 'A', 'B', 100, 0, 0, 0, 0, 'A', 'B', 'C', 'D', 'E', 'F', 101, 0, 0, 0}},
      {"leaf, trailing zeros, non-unique keeps the RecordID",
       Format(8, false, kKeyCompressionTrailing),
       kPageLeaf,
       {std::string("AB\0\0", 4) + kId1},
       {2, 'A', 'B', 0x80, 0, 0, 1, 100, 0, 0, 0}},
      {"leaf, trailing zeros, non-unique with a zero RecordID",
       Format(8, false, kKeyCompressionTrailing),
       kPageLeaf,
       {std::string("A\0\0\0", 4) + kIdZero},
       {3, 'A', 0, 0, 0, 0, 100, 0, 0, 0}},
      {"leaf, both, non-unique, equal fields share into the RecordID",
       Format(8, false, kKeyCompressionBoth),
       kPageLeaf,
       {std::string("AB\0\0", 4) + kId1, std::string("AB\0\0\x80\0\0\x02", 8)},
       {0, 2, 'A', 'B', 0x80, 0, 0, 1, 100, 0, 0, 0, 7, 0, 2, 101, 0, 0, 0}},
      {"node with subtree counts",
       Format(2, true, kKeyCompressionBoth),
       kPageRootNode,
       {"AB"},
       {'A', 'B', 100, 0, 0, 0, 10, 0, 0, 0}},
      {"node without subtree counts",
       Format(2, true, kKeyCompressionBoth, true),
       kPageNode,
       {"AB"},
       {'A', 'B', 100, 0, 0, 0}},
      {"leaf, no compression, entries longer than a word",
       Format(9, true, kKeyCompressionNone),
       kPageLeaf,
       {"ABCDEFGHI", "ABCDEFGHJ"},
       {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 100, 0, 0, 0,
        'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'J', 101, 0, 0, 0}},
      {"node with subtree counts, entries of two words",
       Format(8, true, kKeyCompressionNone),
       kPageNode,
       {"ABCDEFGH", "IJ"},
       {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 100, 0, 0, 0, 10, 0, 0, 0,
        'I', 'J', 0,   0,   0,   0,   0,   0,   101, 0, 0, 0, 20, 0, 0, 0}},
      {"node without subtree counts, entries shorter than a word",
       Format(1, true, kKeyCompressionNone, true),
       kPageRootNode,
       {"A", "B"},
       {'A', 100, 0, 0, 0, 'B', 101, 0, 0, 0}},
  };
  for (const PackCase& c : cases) {
    std::vector<Bytes> keys;
    for (const std::string& text : c.Keys) keys.push_back(Key(c.Format, text));
    const Bytes entries = Entries(c.Format, keys);
    const Bytes packed = Pack(c.Format, c.PageType, entries);
    EXPECT_EQ(packed, c.Expected) << c.Name;

    const int32_t count = static_cast<int32_t>(keys.size());
    // Filled with 0xCC so that dropped zeros must really be written back; an area of zeros would
    // hide a tail that was left out.
    Bytes unpacked(entries.size(), 0xCC);
    // On success the return value is the number of packed bytes read, so equality shows that none
    // is left over.
    EXPECT_EQ(UnpackPageEntries(c.Format, c.PageType, packed.data(),
                                static_cast<int32_t>(packed.size()), count, unpacked.data()),
              static_cast<int32_t>(packed.size()))
        << c.Name;
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* entry = unpacked.data() + i * c.Format.EntrySize();
      EXPECT_EQ(Bytes(entry, entry + c.Format.KeySize), keys[i]) << c.Name << " key " << i;
      EXPECT_EQ(TPageEntry::Reference(c.Format, entry), 100 + i) << c.Name;
    }
    if (IsCompressedLeaf(c.Format, c.PageType)) {
      EXPECT_EQ(CalcPagePackedSize(c.Format, c.PageType, unpacked.data(), count),
                static_cast<int32_t>(packed.size()))
          << c.Name << ": the D and T read back account for every byte";
    }
  }
}

// Inserts an entry at a 0-based position of the page area, shifting the later entries with
// their kept D and T, as a page does.
void InsertEntry(const TPageKeyFormat& F, Bytes& Page, size_t Position, const Bytes& Key,
                 int32_t Reference) {
  // The new entry has a zero count, D and T. Its D and T, and the D of the entry now behind it,
  // can be wrong until AdjustPageCompression runs for this position, so callers run it straight
  // after.
  Bytes entry(F.EntrySize(), 0);
  std::memcpy(entry.data(), Key.data(), F.KeySize);
  TPageEntry::SetReference(F, entry.data(), Reference);
  Page.insert(Page.begin() + static_cast<std::ptrdiff_t>(Position * F.EntrySize()), entry.begin(),
              entry.end());
}

// The entries stay in key order; after the inserts they read AB, MA, MARK, MARKED, MARKET,
// ZZZZZZZ. An insert or delete gives the entry behind it another predecessor, and with that
// another shared prefix, so the running size is compared with a full packing after each step.
TEST(IndexPageFormatTest, RunningPackedSizeFollowsInsertsAndDeletes) {
  for (uint8_t mode : {kKeyCompressionLeading, kKeyCompressionTrailing, kKeyCompressionBoth}) {
    const TPageKeyFormat f = Format(12, false, mode);
    Bytes page;
    int32_t packed = 0;
    // At the end, at the front and in the middle.
    const std::pair<std::string, size_t> inserts[] = {{"MARK", 0},   {"MARKET", 1},  {"AB", 0},
                                                      {"MARKED", 2}, {"ZZZZZZZ", 4}, {"MA", 1}};
    int32_t id = 0;
    for (const auto& [text, position] : inserts) {
      Bytes key = Key(f, text);
      // The last byte of the RecordID makes the keys distinct. The field has 12 - 4 = 8 bytes, so
      // even the 7 letters of ZZZZZZZ do not reach the ID.
      key[11] = static_cast<uint8_t>(++id);
      InsertEntry(f, page, position, key, id);
      const int32_t count = static_cast<int32_t>(page.size() / f.EntrySize());
      AdjustPageCompression(f, kPageLeaf, page.data(), count, static_cast<int32_t>(position + 1),
                            true, packed);
      EXPECT_EQ(packed, static_cast<int32_t>(Pack(f, kPageLeaf, page).size()))
          << "mode " << int(mode) << " after inserting " << text;
    }
    // Positions count from 1 in the page as it then stands: 2 removes MA from the middle, 1
    // removes AB from the front, and 4 removes ZZZZZZZ, by then the last.
    for (int32_t victim : {2, 1, 4}) {
      const int32_t count = static_cast<int32_t>(page.size() / f.EntrySize());
      // A delete is reported before the entry leaves the page, with a count that still includes
      // it, while an insert is reported once the entry is in. After the erase this position would
      // name the following entry.
      AdjustPageCompression(f, kPageLeaf, page.data(), count, victim, false, packed);
      page.erase(page.begin() + (victim - 1) * f.EntrySize(),
                 page.begin() + victim * f.EntrySize());
      EXPECT_EQ(packed, static_cast<int32_t>(Pack(f, kPageLeaf, page).size()))
          << "mode " << int(mode) << " after deleting entry " << victim;
      EXPECT_EQ(packed, CalcPagePackedSize(f, kPageLeaf, page.data(), count - 1));
    }
  }
}

// Keys built to meet the compression limits: long shared prefixes, long zero tails, tails that
// reach into a non-unique key's RecordID, and keys shorter than a RecordID.
Bytes RandomKey(std::mt19937& Random, const TPageKeyFormat& F, const Bytes* Previous) {
  Bytes key(F.KeySize, 0);
  const int32_t k = F.KeySize;
  int32_t shared = 0;
  // Three times in four a key with a neighbour copies 0 to k bytes from it. Copying all k makes an
  // exact duplicate, so equal neighbours occur too.
  if (Previous != nullptr && Random() % 4 != 0) shared = static_cast<int32_t>(Random() % (k + 1));
  for (int32_t i = 0; i < k; ++i) {
    key[i] = i < shared ? (*Previous)[i] : static_cast<uint8_t>(Random() % 3 == 0 ? 0 : Random());
  }
  const int32_t zeros = static_cast<int32_t>(Random() % (k + 1));
  // About half the non-unique keys keep their RecordID out of the zeroing; in the others the zeros
  // may run into it. With fewer than 4 key bytes, end is 0 in the first case and the loop below
  // does nothing.
  const int32_t end = Random() % 2 == 0 || F.Unique ? k : std::max(0, k - 4);
  // The copied prefix is left alone. With k = 9, shared = 3, zeros = 8 and end = 5 the loop starts
  // at max(3, -3) = 3 and clears bytes 3 and 4; bytes 5 to 8, the RecordID, stay.
  for (int32_t i = std::max(shared, end - zeros); i < end; ++i) key[i] = 0;
  return key;
}

// Keys go in at random places without regard to their order, because packing compares neighbours
// byte by byte and must work on unsorted pages too.
TEST(IndexPageFormatTest, RandomPagesRoundTripInEveryMode) {
  const uint32_t seed = 20240611;
  std::mt19937 random(seed);
  // Sizes up to 4 leave no field beside a RecordID; 253 to 256 lie around 255, the most a one-byte
  // D or T can hold.
  const uint16_t keySizes[] = {1, 3, 4, 5, 6, 9, 253, 254, 255, 256, 259, 300, 520, 700};
  for (int round = 0; round < 400; ++round) {
    const TPageKeyFormat f = Format(keySizes[random() % std::size(keySizes)], random() % 2 == 0,
                                    static_cast<uint8_t>(random() % 4), random() % 2 == 0);
    const uint8_t types[] = {kPageRootNode, kPageNode, kPageLeaf, kPageRootLeaf};
    const uint8_t type = types[random() % 4];
    const size_t count = 1 + random() % 12;
    std::vector<Bytes> keys;
    Bytes page;
    int32_t packed = 0;
    for (size_t i = 0; i < count; ++i) {
      // Inserted anywhere, as a page takes its keys; the running packed size follows.
      const size_t position = random() % (keys.size() + 1);
      // The model is the key now at the position, which will follow the new one, or the last key
      // when appending. The pointer leads into keys, so RandomKey must run before the insert,
      // which may move the elements.
      const Bytes* neighbour = keys.empty() ? nullptr : &keys[std::min(position, keys.size() - 1)];
      Bytes key = RandomKey(random, f, neighbour);
      keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(position), key);
      InsertEntry(f, page, position, key, 0);
      AdjustPageCompression(f, type, page.data(), static_cast<int32_t>(keys.size()),
                            static_cast<int32_t>(position + 1), true, packed);
    }
    // References wait until the order is final, since one set at insertion would move along with
    // its entry. They take 4 bytes whatever their value, so the packed size still holds.
    for (size_t i = 0; i < count; ++i) {
      TPageEntry::SetReference(f, page.data() + i * f.EntrySize(), 100 + static_cast<int32_t>(i));
    }
    const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round) +
                              " key size " + std::to_string(f.KeySize) + " mode " +
                              std::to_string(f.Compression) + (f.Unique ? " unique" : "");
    const Bytes image = Pack(f, type, page);
    // count is at least 1, so an empty image can only mean that packing was refused.
    ASSERT_FALSE(image.empty()) << where;
    if (IsCompressedLeaf(f, type)) {
      EXPECT_EQ(packed, static_cast<int32_t>(image.size())) << where;
    } else {
      EXPECT_EQ(packed, 0) << where;
    }
    EXPECT_GE(static_cast<int64_t>(image.size()),
              MinPackedBytes(f, type, static_cast<int32_t>(count)))
        << where;
    Bytes read(page.size(), 0xCC);
    ASSERT_EQ(UnpackPageEntries(f, type, image.data(), static_cast<int32_t>(image.size()),
                                static_cast<int32_t>(count), read.data()),
              static_cast<int32_t>(image.size()))
        << where;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* entry = read.data() + i * f.EntrySize();
      ASSERT_EQ(Bytes(entry, entry + f.KeySize), keys[i]) << where << " entry " << i;
      EXPECT_EQ(TPageEntry::Reference(f, entry), 100 + static_cast<int32_t>(i)) << where;
    }
  }
}

TEST(IndexPageFormatTest, UncompressedPagesKeepNoPackedSize) {
  const TPageKeyFormat f = Format(4, true, kKeyCompressionBoth);
  Bytes page = Entries(f, {Key(f, "A")});
  // Starts at 99 so that the 0 below must come from the call.
  int32_t packed = 99;
  AdjustPageCompression(f, kPageNode, page.data(), 1, 1, true, packed);
  EXPECT_EQ(packed, 0);
  EXPECT_EQ(CalcPagePackedSize(Format(4, true, kKeyCompressionNone), kPageLeaf, page.data(), 1), 0);
}

TEST(IndexPageFormatTest, PackingRefusesWhatDoesNotFit) {
  const TPageKeyFormat f = Format(10, true, kKeyCompressionBoth);
  const Bytes entries = Entries(f, {Key(f, "ABCD"), Key(f, "ABCE")});
  Bytes out(16);
  EXPECT_EQ(PackPageEntries(f, kPageLeaf, entries.data(), 2, out.data(), 16), -1);
  EXPECT_EQ(PackPageEntries(f, kPageLeaf, entries.data(), 2, out.data(), 17 - 1), -1);
  Bytes exact(17);
  EXPECT_EQ(PackPageEntries(f, kPageLeaf, entries.data(), 2, exact.data(), 17), 17);
  // 17 bytes were enough for the leaf above; here the page type is what gets refused.
  EXPECT_EQ(PackPageEntries(f, kPageRaw, entries.data(), 2, exact.data(), 17), -1);

  // Two plain leaf entries of 9 bytes each.
  const TPageKeyFormat plain = Format(5, true, kKeyCompressionNone);
  const Bytes plainEntries = Entries(plain, {Key(plain, "ABCDE"), Key(plain, "ABCDF")});
  Bytes plainOut(18);
  EXPECT_EQ(PackPageEntries(plain, kPageLeaf, plainEntries.data(), 2, plainOut.data(), 17), -1);
  EXPECT_EQ(PackPageEntries(plain, kPageLeaf, plainEntries.data(), 2, plainOut.data(), 18), 18);
}

// D, T and the entry count steer the unpacker's reads and copies, so they are checked against the
// key size and the area. With a 10-byte key, D = 5 and T = 6 make 11, one too many; T = 7 in a
// non-unique key would leave 3 of the RecordID's 4 bytes; and a first entry has no earlier key to
// share with.
TEST(IndexPageFormatTest, DamagedEntriesAreRefusedNotReadPast) {
  const TPageKeyFormat unique = Format(10, true, kKeyCompressionBoth);
  const TPageKeyFormat nonUnique = Format(10, false, kKeyCompressionBoth);
  struct Case {
    const char* Name;
    TPageKeyFormat F;
    int32_t Count;
    Bytes Packed;
  };
  const Case cases[] = {
      {"D on the first entry", unique, 1, {2, 6, 'A', 'B', 100, 0, 0, 0}},
      {"D above the key size",
       unique,
       2,
       {0, 6, 'A', 'B', 'C', 'D', 100, 0, 0, 0, 11, 0, 101, 0, 0, 0}},
      {"T beyond what D leaves",
       unique,
       2,
       {0, 6, 'A', 'B', 'C', 'D', 100, 0, 0, 0, 5, 6, 101, 0, 0, 0}},
      {"T eating the RecordID", nonUnique, 1, {0, 7, 'A', 'B', 'C', 100, 0, 0, 0}},
      {"entry runs past the area", unique, 1, {0, 0, 'A', 'B', 'C'}},
      {"second entry missing", unique, 2, {0, 6, 'A', 'B', 'C', 'D', 100, 0, 0, 0}},
      {"missing D byte", unique, 1, {}},
  };
  for (const Case& c : cases) {
    Bytes entries(static_cast<size_t>(c.Count * c.F.EntrySize()));
    EXPECT_EQ(UnpackPageEntries(c.F, kPageLeaf, c.Packed.data(),
                                static_cast<int32_t>(c.Packed.size()), c.Count, entries.data()),
              -1)
        << c.Name;
  }
  const TPageKeyFormat node = Format(10, true, kKeyCompressionNone);
  // A node entry with its count needs 10 + 4 + 4 = 18 bytes, one more than this.
  Bytes short17(17);
  Bytes entries(node.EntrySize());
  EXPECT_EQ(UnpackPageEntries(node, kPageNode, short17.data(), 17, 1, entries.data()), -1);
  // No entries are asked for, so the short area plays no part: page type 7 is refused.
  EXPECT_EQ(UnpackPageEntries(node, 7, short17.data(), 17, 0, entries.data()), -1);
}

// A compressed leaf entry is counted as if its whole key could go: D and the reference make 5
// bytes, with T 6. A real page may need more, as its first key shares nothing: three 10-byte keys
// with leading compression take at least 15 + 5 + 5 = 25 bytes, against a bound of 15.
TEST(IndexPageFormatTest, LeastPackedBytesBoundsEveryMode) {
  EXPECT_EQ(MinPackedBytes(Format(10, true, kKeyCompressionNone), kPageNode, 3), 3 * 18);
  EXPECT_EQ(MinPackedBytes(Format(10, true, kKeyCompressionNone, true), kPageNode, 3), 3 * 14);
  EXPECT_EQ(MinPackedBytes(Format(10, true, kKeyCompressionNone), kPageLeaf, 3), 3 * 14);
  EXPECT_EQ(MinPackedBytes(Format(10, true, kKeyCompressionLeading), kPageLeaf, 3), 15);
  EXPECT_EQ(MinPackedBytes(Format(10, true, kKeyCompressionBoth), kPageLeaf, 3), 18);
  // D and T together can drop at most 600 - 92 = 508 bytes of a key, so 92 key bytes are counted
  // besides D, T and the reference.
  EXPECT_EQ(MinPackedBytes(Format(600, true, kKeyCompressionBoth), kPageLeaf, 1), 6 + 92);
}

TEST(IndexPageFormatTest, FormatComesFromTheDescriptor) {
  IndexDescriptor descriptor;
  descriptor.SetKeySize(68);
  descriptor.SetCompression(kKeyCompressionBoth);
  descriptor.SetNoCounts(true);
  const TPageKeyFormat f = TPageKeyFormat::Of(descriptor);
  EXPECT_EQ(f.KeySize, 68);
  EXPECT_FALSE(f.Unique);
  EXPECT_TRUE(f.NoCounts);
  EXPECT_EQ(f.Compression, kKeyCompressionBoth);
  // The 10 bytes beside the key hold a 4-byte reference, a 4-byte count and one byte each for D
  // and T. The count keeps its place although NoCounts is set: that shortens packed nodes, not the
  // unpacked entry.
  EXPECT_EQ(f.EntrySize(), 78);
}

}  // namespace
}  // namespace index_page_format_test
}  // namespace tablestore
