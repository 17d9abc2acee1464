// Key arithmetic: padding partial keys, the smallest and largest key, the next and previous key
// with their carries, and the next and previous character in a locale's order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/key_test_support.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {
namespace {

using testing_support::Buffer;
using testing_support::Bytes;
using testing_support::KeyTable;
using testing_support::MakeField;
using testing_support::MakeIndex;
using testing_support::Stored;
using testing_support::StoredText;

// Each test builds a one- or two-field table, takes an index over it, runs one key operation in
// place on a raw byte buffer and compares the leading bytes with a literal. Keys put a null flag
// before each field's bytes and, on an index that is not unique, end in a four-byte RecordID. The
// stepping tests change the last byte of a given length and follow the carry to the left, and the
// filling tests overwrite what lies behind a given length. Under a descending field the stored
// bytes run against the index order, so up and low mean smaller and larger bytes there.
constexpr uint32_t kEnglish = 0x0409;

// Key must hold at least Size bytes, since the range is taken without a check.
Bytes Head(const Bytes& Key, int32_t Size) {
  return Bytes(Key.begin(), Key.begin() + Size);
}

TEST(KeyStepTest, IncrementAndDecrementCarryThroughTheBytesOfTheirField) {
  const KeyTable table({MakeField("N", kFieldTypeInteger)});
  const TActiveIndex ascending = table.Index(MakeIndex(table.Fields(), {1}, true));
  // The same field descending, so that identical bytes must step the opposite way.
  const TActiveIndex descending = table.Index(MakeIndex(table.Fields(), {1}, true, 0, {true}));
  const struct {
    const char* Name;
    const TActiveIndex* Index;
    bool Up;
    Bytes Key;
    // The count of leading bytes that take part. The step starts at byte N - 1, so with N = 4 the
    // key 1,0,0,1,7 becomes 1,0,0,2,7 and its fifth byte stays.
    int32_t N;
    Bytes Expected;
  } cases[] = {
      {"carry into the byte before", &ascending, true, {1, 0, 0, 1, 0xFF}, 5, {1, 0, 0, 2, 0}},
      {"no carry", &ascending, true, {1, 0, 0, 1, 7}, 5, {1, 0, 0, 1, 8}},
      {"a shorter length steps an earlier byte",
       &ascending,
       true,
       {1, 0, 0, 1, 7},
       4,
       {1, 0, 0, 2, 7}},
      {"borrow", &ascending, false, {1, 0, 0, 2, 0}, 5, {1, 0, 0, 1, 0xFF}},
      {"the largest value carries into the null flag",
       &ascending,
       true,
       {1, 0xFF, 0xFF, 0xFF, 0xFF},
       5,
       {2, 0, 0, 0, 0}},
      {"the smallest value borrows from the null flag",
       &ascending,
       false,
       {1, 0, 0, 0, 0},
       5,
       {0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"a null flag of 0 stays at 0 going down",
       &ascending,
       false,
       {0, 0, 0, 0, 0},
       5,
       {0, 0, 0, 0, 0}},
      {"descending steps up by lowering bytes",
       &descending,
       true,
       {1, 0, 0, 1, 0},
       5,
       {1, 0, 0, 0, 0xFF}},
      {"descending steps down by raising bytes",
       &descending,
       false,
       {1, 0, 0, 1, 0xFF},
       5,
       {1, 0, 0, 2, 0}},
  };
  for (const auto& c : cases) {
    // The step works in place, so each case starts from its own copy of the key.
    Bytes key = Buffer(c.Key);
    if (c.Up) {
      c.Index->IncrementKey(key.data(), c.N);
    } else {
      c.Index->DecrementKey(key.data(), c.N);
    }
    EXPECT_EQ(Head(key, 5), c.Expected) << c.Name;
  }
}

// No locale is set here, so characters step in byte order. Going down from 'B',0 over three bytes
// gives 'A',0xFF, and the 9 behind that length is left alone.
TEST(KeyStepTest, StringBytesStepThroughTheCharacterOrderAndTheRecordIdAsBytes) {
  const KeyTable table({MakeField("S", kFieldTypeString, 3)});
  const TActiveIndex index = table.Index(MakeIndex(table.Fields(), {1}, false));
  // One null flag, three characters with a closing zero, and the RecordID. The literals below
  // depend on these offsets: the string starts at byte 1 and the RecordID at byte 5.
  ASSERT_EQ(index.KeySize(), 1 + 4 + 4);
  const struct {
    const char* Name;
    bool Up;
    Bytes Key;
    int32_t N;
    Bytes Expected;
  } cases[] = {
      {"next character", true, {1, 'A', 'B', 0, 0, 0, 0, 0, 0}, 3, {1, 'A', 'C', 0, 0, 0, 0, 0, 0}},
      {"the highest character carries",
       true,
       {1, 'A', 0xFF, 0, 0, 0, 0, 0, 0},
       3,
       {1, 'B', 0, 0, 0, 0, 0, 0, 0}},
      {"previous character",
       false,
       {1, 'A', 'C', 0, 0, 0, 0, 0, 0},
       3,
       {1, 'A', 'B', 0, 0, 0, 0, 0, 0}},
      {"the lowest character borrows",
       false,
       {1, 'B', 0, 0, 9, 0, 0, 0, 0},
       3,
       {1, 'A', 0xFF, 0, 9, 0, 0, 0, 0}},
      {"the RecordID part carries as bytes",
       true,
       {1, 'A', 0, 0, 0, 0x80, 0, 0, 0xFF},
       9,
       {1, 'A', 0, 0, 0, 0x80, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    Bytes key = Buffer(c.Key);
    if (c.Up) {
      index.IncrementKey(key.data(), c.N);
    } else {
      index.DecrementKey(key.data(), c.N);
    }
    EXPECT_EQ(Head(key, 9), c.Expected) << c.Name;
  }
}

TEST(KeyStepTest, NextAndPriorCharactersSkipWhatTheLocaleHoldsEqual) {
  // The engine has to exist before DataEngine() is asked for the locale's order.
  testing_support::ScopedEngine engine;
  TCharOrder order{};
  DataEngine()->GetLocale(kEnglish, order);
  const KeyTable table({MakeField("S", kFieldTypeString, 3)});
  TActiveIndex index = table.Index(MakeIndex(table.Fields(), {1}, true));
  EXPECT_EQ(index.NextChar('a'), 'b');
  EXPECT_EQ(index.PriorChar('b'), 'a');
  // Both ends stay where they are instead of wrapping round, so 0xFF has no successor and 0 no
  // predecessor.
  EXPECT_EQ(index.NextChar(0xFF), 0xFF) << "the end of the order";
  EXPECT_EQ(index.PriorChar(0), 0);
  // From here on the neighbours come from the locale's order, and the lowest and highest character
  // are its first and last entries rather than 0 and 0xFF.
  index.SetLocale(kEnglish, order);
  EXPECT_EQ(index.LowestChar(), order[0]);
  EXPECT_EQ(index.HighestChar(), order[255]);
  const auto compare = [](int A, int B) {
    return LocaleCompareChar(kEnglish, static_cast<char>(A), static_cast<char>(B));
  };
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    const uint8_t next = index.NextChar(static_cast<uint8_t>(c));
    const uint8_t prior = index.PriorChar(static_cast<uint8_t>(c));
    // Characters the locale holds equal to the last one have nothing above them, so they are left
    // out. For the others the next character must be strictly greater, not just another character
    // of equal rank.
    if (compare(c, order[255]) != 0) {
      EXPECT_LT(compare(c, next), 0) << c;
      // Tries all 256 characters as a possible x with c < x < next. Finding none proves that next
      // belongs to the directly following rank.
      for (int x = 0; x < 256; ++x) {
        EXPECT_FALSE(compare(c, x) < 0 && compare(x, next) < 0)
            << x << " lies between " << c << " and " << int{next};
      }
    }
    if (compare(c, order[0]) != 0) {
      EXPECT_GT(compare(c, prior), 0) << c;
    }
  }
}

TEST(KeyFillTest, PaddingFillsEachFieldByItsTypeAndDirectionAndTheRecordIdAlways) {
  const KeyTable table({MakeField("N", kFieldTypeInteger), MakeField("S", kFieldTypeString, 2)});
  const TActiveIndex index =
      table.Index(MakeIndex(table.Fields(), {1, 2}, false, 0, {false, true}));
  // Bytes 0 to 4 hold the ascending integer, 5 to 8 the descending string and 9 to 12 the
  // RecordID.
  ASSERT_EQ(index.KeySize(), 5 + 4 + 4);
  const Bytes start = {1, 0x80, 0, 0, 7, 1, 'x', 0, 0, 0x80, 0, 0, 3};
  const struct {
    bool High;
    // The number of leading field bytes to keep. Filling low from 3 clears bytes 3 and 4 but sets
    // the descending string to 0xFF, as large bytes come first there. The RecordID is replaced
    // even when From is 13, the whole key: 0x80,0,0,3 still becomes four zeros.
    int32_t From;
    Bytes Expected;
  } cases[] = {
      {false, 3, {1, 0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {true, 3, {1, 0x80, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {false, 5, {1, 0x80, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {true, 7, {1, 0x80, 0, 0, 7, 1, 'x', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {false, 13, {1, 0x80, 0, 0, 7, 1, 'x', 0, 0, 0, 0, 0, 0}},
      {false, 0, {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Bytes key = Buffer(start);
    if (c.High) {
      index.FillKeyHigh(key.data(), c.From);
    } else {
      index.FillKeyLow(key.data(), c.From);
    }
    EXPECT_EQ(Head(key, 13), c.Expected) << (c.High ? "high" : "low") << " from " << c.From;
    EXPECT_EQ(key[13], 0) << "nothing past the key";
  }
}

TEST(KeyFillTest, TheSmallestAndLargestKeysBoundEveryKeyInBothDirections) {
  const KeyTable table({MakeField("N", kFieldTypeInteger), MakeField("S", kFieldTypeString, 4)});
  // In the descending round the smallest key needs the largest field bytes, so a fill that ignored
  // direction would fail here.
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    const TActiveIndex index =
        table.Index(MakeIndex(table.Fields(), {1, 2}, false, 0, {descending, descending}));
    Bytes min(kKeyBufferSize, 0);
    Bytes max(kKeyBufferSize, 0);
    index.FillMinKey(min.data());
    index.FillMaxKey(max.data());
    // NULL and the extreme values reach both ends of the field bytes, so each bound is tried where
    // it is tightest.
    const std::vector<std::optional<Bytes>> values[] = {
        {std::nullopt, std::nullopt},
        {Stored<int32_t>(std::numeric_limits<int32_t>::min()), StoredText("a")},
        {Stored<int32_t>(0), std::nullopt},
        {Stored<int32_t>(std::numeric_limits<int32_t>::max()), StoredText("\xFF\xFF\xFF\xFF")},
    };
    for (const auto& v : values) {
      // The extreme RecordIDs become 00 00 00 00 and FF FF FF FF in key form. A key may therefore
      // equal a bound, which is why the checks allow equality.
      for (const int32_t recordId :
           {std::numeric_limits<int32_t>::min(), 0, std::numeric_limits<int32_t>::max()}) {
        const Bytes key = table.Key(index, v, recordId);
        EXPECT_LE(index.CompareKeys(min.data(), key.data(), index.KeySize()), 0);
        EXPECT_GE(index.CompareKeys(max.data(), key.data(), index.KeySize()), 0);
      }
    }
  }
}

TEST(KeyFillTest, FullTextKeysPadTheWordAndTheRecordId) {
  const KeyTable table({MakeField("Notes", kFieldTypeBlob)});
  const TActiveIndex index = table.Index(testing_support::TextIndexDescriptor(), kTextIndexSlot);
  Bytes key(kKeyBufferSize, 0);
  // The 68 bytes are a flag, a two-byte field number, 61 bytes for the word and the RecordID.
  index.BuildTextKey(2, "AB", 5, key.data());
  // A partial word of two characters has the significant length 3.
  index.FillKeyHigh(key.data(), index.SignificantLength(0, 2));
  // Length 3 counts the flag and two letters but not the field number, so the first five bytes
  // survive the fill and the other 63 become 0xFF.
  Bytes expected(68, 0xFF);
  expected[0] = 1;
  expected[1] = 0;
  expected[2] = 2;
  expected[3] = 'A';
  expected[4] = 'B';
  EXPECT_EQ(Head(key, 68), expected);
  // The buffer still holds the padded key, so this also shows that the flag, field number and word
  // are overwritten.
  index.FillMinKey(key.data());
  EXPECT_EQ(Head(key, 68), Bytes(68, 0));
  index.FillMaxKey(key.data());
  EXPECT_EQ(Head(key, 68), Bytes(68, 0xFF));
}

}  // namespace
}  // namespace tablestore
