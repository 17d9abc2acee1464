// Index keys: their layout, and their order under the active index for every field type, both
// directions, NULLs, the RecordID suffix, NOCASE, locale strings, partial lengths and the
// full-text key.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tablestore/cursor/tests/key_test_support.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {
namespace key_compare_test {
namespace {

using testing_support::Buffer;
using testing_support::Bytes;
using testing_support::KeyTable;
using testing_support::MakeField;
using testing_support::MakeIndex;
using testing_support::Sign;
using testing_support::Stored;
using testing_support::StoredBcd;
using testing_support::StoredText;

// Keys are built from stored field values and compared pairwise through CompareKeys, whose result
// must be exactly -1, 0 or 1. Most tests write down the expected order first, as a sorted list or
// a table of cases, and check the result against it. Where a locale decides, the expected sign
// comes from LocaleCompare instead of a literal. An index starts without a locale, so SetLocale
// has to run before keys are compared in a locale's order. The last tests turn to the index
// description itself: significant lengths, clamped fields and repeated loads.
constexpr uint32_t kEnglish = 0x0409;

// The engine lives only as long as this call. The order is returned by value, so callers can hand
// it to SetLocale after the engine is gone.
TCharOrder OrderOf(uint32_t LocaleId) {
  testing_support::ScopedEngine engine;
  TCharOrder order{};
  DataEngine()->GetLocale(LocaleId, order);
  return order;
}

struct TypeCase {
  const char* Name;
  uint8_t Type;
  // The tests set it for STRING and BYTES and leave it at 0 for the types of fixed width.
  uint16_t Size;
  // Stored values in ascending order.
  std::vector<Bytes> Ascending;
};

// No two values of a type may be equal, because the test expects a strict order between different
// positions.
std::vector<TypeCase> TypeCases() {
  using L32 = std::numeric_limits<int32_t>;
  using L16 = std::numeric_limits<int16_t>;
  using L64 = std::numeric_limits<int64_t>;
  // The values sit where a plain byte comparison goes wrong. Unconverted, -1 is FF FF FF FF and
  // would sort above 0, while in key form it is 7F FF FF FF against 80 00 00 00.
  const std::vector<Bytes> int32s = {Stored<int32_t>(L32::min()), Stored<int32_t>(-256),
                                     Stored<int32_t>(-1),         Stored<int32_t>(0),
                                     Stored<int32_t>(1),          Stored<int32_t>(255),
                                     Stored<int32_t>(L32::max())};
  // Two finite negatives are needed: the raw bits of a negative double grow with its magnitude, so
  // flipping the sign bit alone would put -0.5 before -1e300.
  const std::vector<Bytes> doubles = {Stored<double>(-std::numeric_limits<double>::infinity()),
                                      Stored<double>(-1e300),
                                      Stored<double>(-0.5),
                                      Stored<double>(0.0),
                                      Stored<double>(0.5),
                                      Stored<double>(2.0),
                                      Stored<double>(1e300)};
  // WORD has 255 next to 256 because they differ in both bytes, so a key that put the low byte
  // first would reverse them. STRING has a prefix, "A" before "AB", and ends with \xE9, which must
  // count as an unsigned byte to sort above the letters.
  return {
      {"INTEGER", kFieldTypeInteger, 0, int32s},
      {"DATE", kFieldTypeDate, 0, int32s},
      {"TIME", kFieldTypeTime, 0, int32s},
      {"SMALLINT",
       kFieldTypeSmallInt,
       0,
       {Stored<int16_t>(L16::min()), Stored<int16_t>(-1), Stored<int16_t>(0), Stored<int16_t>(1),
        Stored<int16_t>(L16::max())}},
      {"WORD",
       kFieldTypeWord,
       0,
       {Stored<uint16_t>(0), Stored<uint16_t>(1), Stored<uint16_t>(255), Stored<uint16_t>(256),
        Stored<uint16_t>(65535)}},
      {"BOOLEAN", kFieldTypeBoolean, 0, {Stored<uint16_t>(0), Stored<uint16_t>(1)}},
      {"FLOAT", kFieldTypeFloat, 0, doubles},
      {"TIMESTAMP", kFieldTypeTimestamp, 0, doubles},
      {"LARGEINT",
       kFieldTypeLargeInt,
       0,
       {Stored<int64_t>(L64::min()), Stored<int64_t>(-1), Stored<int64_t>(0), Stored<int64_t>(1),
        Stored<int64_t>(L64::max())}},
      {"BCD",
       kFieldTypeBcd,
       0,
       {StoredBcd(-922337203685477), StoredBcd(-10005), StoredBcd(-1), StoredBcd(0), StoredBcd(1),
        StoredBcd(10005), StoredBcd(922337203685477)}},
      {"STRING",
       kFieldTypeString,
       8,
       {StoredText("A"), StoredText("AB"), StoredText("ABC"), StoredText("B"), StoredText("a"),
        StoredText("\xE9")}},
      {"BYTES", kFieldTypeBytes, 3, {Bytes{0, 0, 1}, Bytes{0, 1, 0}, Bytes{0xFF, 0, 0}}},
  };
}

TEST(KeyOrderTest, ValueOrderIsKeyOrderForEveryTypeWithNullFirstAscendingAndLastDescending) {
  for (const TypeCase& c : TypeCases()) {
    const KeyTable table({MakeField("Value", c.Type, c.Size)});
    for (const bool descending : {false, true}) {
      // A unique index leaves the RecordID out of the key, so both key shapes are covered.
      for (const bool unique : {true, false}) {
        SCOPED_TRACE(std::string(c.Name) + (descending ? " descending" : " ascending") +
                     (unique ? " unique" : " with RecordID"));
        const TActiveIndex index =
            table.Index(MakeIndex(table.Fields(), {1}, unique, 0, {descending}));
        // The keys in the order the index must give them.
        std::vector<Bytes> expected;
        // RecordIDs count down while the values go up: NULL gets 99, the first value 98. In an
        // ascending index a comparison that let the RecordID decide too early would give the
        // reverse order.
        int32_t recordId = 100;
        expected.push_back(table.Key(index, {std::nullopt}, --recordId));
        for (const Bytes& value : c.Ascending)
          expected.push_back(table.Key(index, {value}, --recordId));
        // Reversing the whole list also moves NULL from the front to the back, which is its place
        // in a descending index.
        if (descending) std::reverse(expected.begin(), expected.end());
        // Tries each pair both ways round and each key against itself. Positions 0 and 3 must give
        // -1, 3 and 0 must give 1, and equal positions 0.
        for (size_t a = 0; a < expected.size(); ++a) {
          for (size_t b = 0; b < expected.size(); ++b) {
            EXPECT_EQ(index.CompareKeys(expected[a].data(), expected[b].data(), index.KeySize()),
                      Sign(static_cast<int>(a) - static_cast<int>(b)))
                << "key " << a << " against key " << b;
          }
        }
      }
    }
  }
}

TEST(KeyOrderTest, KeysHoldNullFlagsValuesInKeyFormAndTheRecordIdLast) {
  const KeyTable table(
      {MakeField("Id", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 4)});
  const TActiveIndex index = table.Index(MakeIndex(table.Fields(), {1, 2}, false));
  // Five bytes for the integer with its flag, six for the string with its flag and closing zero,
  // and four for the RecordID.
  ASSERT_EQ(index.KeySize(), 5 + 6 + 4);
  // Integers are kept high byte first with the sign bit flipped, so 5 becomes 80 00 00 05 and byte
  // order equals number order. The RecordID takes the same form: 7 gives 80 00 00 07 and -1 gives
  // 7F FF FF FF.
  EXPECT_EQ(table.Key(index, {Stored<int32_t>(5), StoredText("ab")}, 7),
            (Bytes{1, 0x80, 0, 0, 5, 1, 'a', 'b', 0, 0, 0, 0x80, 0, 0, 7}));
  EXPECT_EQ(table.Key(index, {std::nullopt, std::nullopt}, -1),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}))
      << "a null leaves its value bytes zero";
  const TActiveIndex unique = table.Index(MakeIndex(table.Fields(), {1}, true));
  // The RecordID 7 is passed but leaves no trace, as the key of a unique index ends with its last
  // field.
  EXPECT_EQ(table.Key(unique, {Stored<int32_t>(-1)}, 7), (Bytes{1, 0x7F, 0xFF, 0xFF, 0xFF}));
}

TEST(KeyOrderTest, EqualValuesOrderByRecordIdAscendingEvenUnderDescendingFields) {
  const KeyTable table({MakeField("A", kFieldTypeInteger), MakeField("B", kFieldTypeString, 6)});
  // Both fields descend, so a RecordID that took its direction from the fields would put 2 before
  // 1.
  const TActiveIndex index = table.Index(MakeIndex(table.Fields(), {1, 2}, false, 0, {true, true}));
  const std::vector<std::optional<Bytes>> values = {Stored<int32_t>(3), StoredText("x")};
  const Bytes low = table.Key(index, values, 1);
  const Bytes high = table.Key(index, values, 2);
  EXPECT_EQ(index.CompareKeys(low.data(), high.data(), index.KeySize()), -1);
  EXPECT_EQ(index.CompareKeys(high.data(), low.data(), index.KeySize()), 1);
  // Taking four off the length cuts exactly the RecordID.
  EXPECT_EQ(index.CompareKeys(low.data(), high.data(), index.KeySize() - 4), 0)
      << "without the RecordID part the keys are equal";
}

TEST(KeyOrderTest, LaterFieldsDecideBetweenEqualEarlierOnesInTheirOwnDirection) {
  const KeyTable table({MakeField("A", kFieldTypeInteger), MakeField("B", kFieldTypeInteger)});
  // A ascends and B descends, so the order must be (1,9), (1,2), (2,9).
  const TActiveIndex index = table.Index(MakeIndex(table.Fields(), {1, 2}, true, 0, {false, true}));
  const Bytes a = table.Key(index, {Stored<int32_t>(1), Stored<int32_t>(9)});
  const Bytes b = table.Key(index, {Stored<int32_t>(1), Stored<int32_t>(2)});
  const Bytes c = table.Key(index, {Stored<int32_t>(2), Stored<int32_t>(9)});
  EXPECT_EQ(index.CompareKeys(a.data(), b.data(), index.KeySize()), -1);
  // A decides with 1 against 2, although B alone would put 9 before 2.
  EXPECT_EQ(index.CompareKeys(b.data(), c.data(), index.KeySize()), -1);
  // Length 5 is A's flag and its four bytes, so B is not looked at.
  EXPECT_EQ(index.CompareKeys(a.data(), b.data(), 5), 0) << "the first field alone";
}

TEST(KeyOrderTest, NocaseKeysAreUpperCasedAndCaseSensitiveKeysFollowTheLocale) {
  const KeyTable table({MakeField("Name", kFieldTypeString, 10)});
  for (const uint32_t locale : {0u, kEnglish}) {
    SCOPED_TRACE("locale " + std::to_string(locale));
    // The descriptor needs a setter call before it is loaded, so a lambda builds it and is called
    // on the spot.
    TActiveIndex nocase = table.Index([&] {
      IndexDescriptor d = MakeIndex(table.Fields(), {1}, true);
      d.SetCaseInsensitive(true);
      return d;
    }());
    nocase.SetLocale(locale, OrderOf(locale));
    const Bytes lower = table.Key(nocase, {StoredText("smith")});
    // Case is folded while the key is built, so the keys are equal byte for byte and not merely
    // under the comparison.
    EXPECT_EQ(lower, table.Key(nocase, {StoredText("SMITH")}));
    EXPECT_EQ(lower, table.Key(nocase, {StoredText("Smith")}));
    // Starts at byte 1 to step over the null flag.
    EXPECT_EQ(std::string(lower.begin() + 1, lower.begin() + 6), "SMITH");

    TActiveIndex exact = table.Index(MakeIndex(table.Fields(), {1}, true));
    exact.SetLocale(locale, OrderOf(locale));
    const Bytes a = table.Key(exact, {StoredText("smith")});
    const Bytes b = table.Key(exact, {StoredText("SMITH")});
    // Without NOCASE the letters keep their case, so the keys differ in their bytes.
    EXPECT_NE(a, b);
    // The sign is taken from the locale because the order of lower and upper case depends on it.
    // The check against 0 makes sure that case really counts in the comparison that follows.
    const int expected = LocaleCompare(locale, "smith", "SMITH", false, 0);
    EXPECT_NE(expected, 0);
    EXPECT_EQ(exact.CompareKeys(a.data(), b.data(), exact.KeySize()), expected);
  }
}

TEST(KeyOrderTest, StringKeysFollowTheTableLocaleAndDescendingReversesThem) {
  const KeyTable table({MakeField("Word", kFieldTypeString, 12)});
  // The literal with \xE9 is split because a hex escape takes in as many hex digits as follow, and
  // the 'c' of "clair" would become part of it.
  const std::vector<std::string> words = {"apple",
                                          "Apple",
                                          "b",
                                          "\xE9"
                                          "clair",
                                          "eclair",
                                          "zebra",
                                          "Zebra",
                                          "f"};
  for (const bool descending : {false, true}) {
    TActiveIndex index = table.Index(MakeIndex(table.Fields(), {1}, false, 0, {descending}));
    index.SetLocale(kEnglish, OrderOf(kEnglish));
    for (const std::string& a : words) {
      for (const std::string& b : words) {
        // Both keys carry the RecordID 1, so the word alone decides and a word compared with
        // itself gives 0.
        const Bytes ka = table.Key(index, {StoredText(a)}, 1);
        const Bytes kb = table.Key(index, {StoredText(b)}, 1);
        const int expected = LocaleCompare(kEnglish, a.c_str(), b.c_str(), false, 0);
        // Descending turns the sign round, and 0 stays 0.
        EXPECT_EQ(index.CompareKeys(ka.data(), kb.data(), index.KeySize()),
                  descending ? -expected : expected)
            << a << " against " << b;
      }
    }
  }
}

TEST(KeyOrderTest, ALengthInsideAStringComparesOnlyTheCharactersBeforeIt) {
  const KeyTable table({MakeField("Name", kFieldTypeString, 8), MakeField("N", kFieldTypeInteger)});
  for (const uint32_t locale : {0u, kEnglish}) {
    SCOPED_TRACE("locale " + std::to_string(locale));
    TActiveIndex index = table.Index(MakeIndex(table.Fields(), {1, 2}, true));
    index.SetLocale(locale, OrderOf(locale));
    // N runs against the strings, 1 in the first key and 0 in the second, so a result of -1 can
    // only come from the name.
    const Bytes a = table.Key(index, {StoredText("ABCD"), Stored<int32_t>(1)});
    const Bytes b = table.Key(index, {StoredText("ABCX"), Stored<int32_t>(0)});
    // Name takes bytes 0 to 9: the flag, eight characters and a closing zero. Length 4 covers the
    // flag and "ABC", which are equal, and length 5 adds 'D' against 'X' and gives -1.
    const struct {
      int32_t Length;
      int Expected;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {5, -1}, {9, -1}, {index.KeySize(), -1}};
    for (const auto& c : cases) {
      EXPECT_EQ(index.CompareKeys(a.data(), b.data(), c.Length), c.Expected)
          << "length " << c.Length;
    }
    const Bytes c = table.Key(index, {StoredText("ABCD"), Stored<int32_t>(2)});
    // Length 10 ends exactly where N begins, so the different N values 1 and 2 do not count until
    // the full length is used.
    EXPECT_EQ(index.CompareKeys(a.data(), c.data(), 10), 0) << "the string field whole";
    EXPECT_EQ(index.CompareKeys(a.data(), c.data(), index.KeySize()), -1);
  }
}

// An index whose keys compare as plain bytes orders them as unsigned bytes, the first differing
// byte deciding, wherever it lies against the eight-byte steps the comparison takes and whatever
// bytes differ after it, over the length asked for only.
TEST(KeyOrderTest, PlainByteKeysOrderByTheirFirstDifferingByteAsUnsigned) {
  const KeyTable table({MakeField("Code", kFieldTypeString, 24)});
  const TActiveIndex index = table.Index(MakeIndex(table.Fields(), {1}, true));
  // The cases below are about the plain byte comparison, so the test stops if this index does not
  // use it. It has one ascending string field and no locale set.
  ASSERT_TRUE(index.ComparesAsBytes());
  const int32_t size = index.KeySize();
  // The cases write to fixed positions up to 17, which must lie inside the key.
  ASSERT_GT(size, 20);
  struct Case {
    const char* What;
    // Bytes of A and of B that differ from the zero key: {position, value}.
    std::vector<std::pair<int32_t, uint8_t>> A;
    std::vector<std::pair<int32_t, uint8_t>> B;
    int32_t Length;
    int Expected;
  };
  // Bytes behind the deciding one often point the other way. With 01 .. FF against 02 .. 00 in the
  // first eight bytes the answer is -1, but reading them as one little-endian number would make
  // the FF at position 7 the most significant and give 1.
  const std::vector<Case> cases = {
      {"equal keys", {}, {}, size, 0},
      {"a high byte against a low one", {{0, 0x80}}, {{0, 0x7F}}, size, 1},
      {"the first byte decides over a later one of its step",
       {{0, 1}, {7, 0xFF}},
       {{0, 2}},
       size,
       -1},
      {"a byte before a step's end decides over one in it",
       {{6, 2}, {7, 0}},
       {{6, 1}, {7, 9}},
       size,
       1},
      {"the last byte of the first step", {{7, 0xFF}}, {{7, 0xFE}}, size, 1},
      {"the first byte of the second step", {{8, 1}}, {{8, 2}, {15, 0}}, size, -1},
      {"the second step decides over the tail", {{15, 3}, {16, 0}}, {{15, 2}, {16, 9}}, size, 1},
      {"a byte in the tail after whole steps", {{17, 0x01}}, {{17, 0xF0}}, size, -1},
      {"the key's last byte", {{size - 1, 2}}, {{size - 1, 1}}, size, 1},
      {"a difference past the length", {{9, 5}}, {{9, 6}}, 9, 0},
      {"a difference at the length's last byte", {{8, 5}}, {{8, 6}}, 9, -1},
      {"a length of one step", {{7, 5}, {8, 1}}, {{7, 5}, {8, 2}}, 8, 0},
      {"a length shorter than a step", {{2, 0x90}}, {{2, 0x10}}, 3, 1},
      {"a length shorter than a step, past the difference", {{3, 0x90}}, {{3, 0x10}}, 3, 0},
      {"a zero length", {{0, 1}}, {{0, 2}}, 0, 0},
      {"a length beyond the key", {{size - 1, 1}}, {{size - 1, 2}}, size + 40, -1},
  };
  for (const Case& c : cases) {
    // The extra 40 bytes keep the case with length size + 40 inside the buffers even if the
    // comparison read that far.
    Bytes a(static_cast<size_t>(size) + 40, 0);
    Bytes b(static_cast<size_t>(size) + 40, 0);
    for (const auto& [at, value] : c.A) a[static_cast<size_t>(at)] = value;
    for (const auto& [at, value] : c.B) b[static_cast<size_t>(at)] = value;
    // Bytes past the key never count.
    a[static_cast<size_t>(size)] = 1;
    // Only the first buffer has a 1 just behind the key, so for the equal keys a comparison
    // running one byte too far would return 1 instead of 0.
    EXPECT_EQ(index.CompareKeys(a.data(), b.data(), c.Length), c.Expected) << c.What;
    // Swapping the keys must give exactly the opposite sign, which catches a comparison that is
    // right in one direction only.
    EXPECT_EQ(index.CompareKeys(b.data(), a.data(), c.Length), -c.Expected) << c.What;
  }
}

TEST(KeyOrderTest, FullTextKeysCompareAllTheirBytesWhateverTheLength) {
  const KeyTable table({MakeField("Notes", kFieldTypeBlob, 0)});
  TActiveIndex index = table.Index(testing_support::TextIndexDescriptor(), kTextIndexSlot);
  ASSERT_TRUE(index.FullText());
  Bytes key(kKeyBufferSize, 0);
  index.BuildTextKey(3, "checking", 9, key.data());
  // Field number 3 is stored high byte first in bytes 1 and 2, the word is upper-cased from byte 3
  // on, zeros fill up to byte 63, and the RecordID 9 follows as 80 00 00 09.
  Bytes expected(68, 0);
  expected[0] = 1;
  expected[2] = 3;
  std::memcpy(expected.data() + 3, "CHECKING", 8);
  expected[64] = 0x80;
  expected[67] = 9;
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 68), expected);

  const auto textKey = [&](int16_t Field, const std::string& Word, int32_t RecordId) {
    Bytes k(kKeyBufferSize, 0);
    index.BuildTextKey(Field, Word, RecordId, k.data());
    return k;
  };
  // Field number decides before word and word before RecordID. "zebra" in field 1 therefore
  // precedes "apple" in field 2, and "apple" with RecordID 9 precedes "apples" with RecordID 1,
  // because the zero padding is below 'S'.
  const std::vector<Bytes> ordered = {textKey(1, "zebra", 5), textKey(2, "apple", 9),
                                      textKey(2, "apples", 1), textKey(2, "apples", 2),
                                      textKey(3, "a", 1)};
  // Lengths 0 and 1 must still give the full order, whereas an ordinary key compared over length 0
  // is equal to any other.
  for (const int32_t length : {0, 1, 68}) {
    for (size_t a = 0; a < ordered.size(); ++a) {
      for (size_t b = 0; b < ordered.size(); ++b) {
        EXPECT_EQ(index.CompareKeys(ordered[a].data(), ordered[b].data(), length),
                  Sign(static_cast<int>(a) - static_cast<int>(b)))
            << a << " against " << b << " over " << length;
      }
    }
  }
  // Of the 70 letters only 61 fit between the field number at bytes 1 and 2 and the RecordID at
  // byte 64, and the rest are dropped.
  const Bytes longWord = textKey(1, std::string(70, 'q'), 1);
  EXPECT_EQ(std::string(longWord.begin() + 3, longWord.begin() + 64), std::string(61, 'Q'));
  EXPECT_EQ(longWord[64], 0x80) << "the word never runs into the RecordID";
}

TEST(KeyOrderTest, SignificantLengthCountsWholeFieldsThenThePartialCharacters) {
  const KeyTable table({MakeField("A", kFieldTypeInteger), MakeField("B", kFieldTypeString, 10),
                        MakeField("C", kFieldTypeSmallInt)});
  const TActiveIndex index = table.Index(MakeIndex(table.Fields(), {1, 2, 3}, false));
  // A ends at byte 5, B at 17 and C at 20, and the RecordID takes the last four bytes.
  ASSERT_EQ(index.KeySize(), 5 + 12 + 3 + 4);
  // One whole field and three characters give 5 + 1 + 3 = 9, where the 1 is the null flag of the
  // partial field. Too many characters stop at that field's end: 10 give 16, and both 11 and 99
  // give 17. Field counts are held between 0 and 3, so 9 fields give 20 and the RecordID is never
  // counted.
  const struct {
    int32_t Fields;
    int32_t Partial;
    int32_t Expected;
  } cases[] = {{0, 0, 0},  {1, 0, 5},  {2, 0, 17},  {3, 0, 20},  {1, 3, 9},   {0, 2, 3},
               {9, 0, 20}, {-1, 0, 0}, {3, 99, 20}, {1, 99, 17}, {1, 11, 17}, {1, 10, 16}};
  for (const auto& c : cases) {
    EXPECT_EQ(index.SignificantLength(c.Fields, c.Partial), c.Expected)
        << c.Fields << " fields, " << c.Partial << " characters";
  }
}

TEST(KeyOrderTest, ADescriptionWhoseFieldsOutgrowItsKeySizeIsClampedToIt) {
  const KeyTable table({MakeField("A", kFieldTypeInteger), MakeField("B", kFieldTypeLargeInt)});
  IndexDescriptor descriptor = MakeIndex(table.Fields(), {1, 2}, true);
  // A needs 5 bytes and fits. B would add a flag and eight bytes and end at 14, beyond the 7
  // allowed.
  descriptor.SetKeySize(7);
  const TActiveIndex index = table.Index(descriptor);
  EXPECT_EQ(index.FieldCount(), 1) << "the second field would end past the key";
  // Changes the descriptor only for the index loaded in the next check, while the one loaded above
  // is still used afterwards.
  descriptor.SetFieldNumber(0, 42);
  EXPECT_EQ(table.Index(descriptor).FieldCount(), 0) << "an unknown field ends the key fields";
  const Bytes a = table.Key(index, {Stored<int32_t>(1), Stored<int64_t>(5)});
  // The key keeps the described size of 7 although the one remaining field fills only five bytes
  // of it.
  EXPECT_EQ(a.size(), 7u);
}

TEST(KeyOrderTest, ALoadLeavesNothingOfTheIndexLoadedBeforeIt) {
  // A cursor loads its indexes in turn into one description at every record it changes.
  const KeyTable table({MakeField("A", kFieldTypeInteger), MakeField("B", kFieldTypeInteger),
                        MakeField("C", kFieldTypeInteger)});
  // Three fields with a descending one in the middle, so the next load finds entries, a direction
  // and spans in positions 1 and 2 that it must clear.
  IndexDescriptor wide = MakeIndex(table.Fields(), {1, 2, 3}, false, 0, {false, true, false});
  IndexDescriptor cut = MakeIndex(table.Fields(), {2, 1}, true);
  // Field 42 does not exist, so this load stops in the middle of its field list, another way to
  // leave something behind.
  cut.SetFieldNumber(1, 42);
  const IndexDescriptor narrow = MakeIndex(table.Fields(), {3}, true);
  // Returns nullptr for a number the table does not have, which ends the key fields at that
  // position.
  const auto fieldOf = [&table](int16_t Number) -> const FieldDescriptor* {
    for (const FieldDescriptor& field : table.Fields()) {
      if (field.FieldNumber() == Number) return &field;
    }
    return nullptr;
  };
  // Declared outside the loop on purpose, as each load has to work on what the one before it left.
  TActiveIndex index;
  for (const IndexDescriptor* before : {&wide, &cut}) {
    SCOPED_TRACE(before->FieldCount());
    index.Load(1, *before, fieldOf);
    index.Load(2, narrow, fieldOf);
    ASSERT_EQ(index.FieldCount(), 1);
    EXPECT_EQ(index.FieldNumber(0), 3);
    // Positions 1 and 2 were in use by the wide index and must read as empty again: number 0, no
    // field, ascending and no span.
    for (int32_t position = 1; position < 3; ++position) {
      EXPECT_EQ(index.FieldNumber(position), 0) << position;
      EXPECT_EQ(index.FieldDef(position), nullptr) << position;
      EXPECT_FALSE(index.FieldDescending(position)) << position;
      EXPECT_EQ(index.FieldSpan(position), 0) << position;
    }
    // Key takes one value for each table field in table order, so the narrow index uses only the
    // third. C gives 1 against 2 and therefore -1, while B runs the other way with 9 against 1.
    const Bytes low = table.Key(index, {std::nullopt, Stored<int32_t>(9), Stored<int32_t>(1)});
    const Bytes high = table.Key(index, {std::nullopt, Stored<int32_t>(1), Stored<int32_t>(2)});
    EXPECT_EQ(index.CompareKeys(low.data(), high.data(), index.KeySize()), -1)
        << "no field of the index before decides";
  }
}

}  // namespace
}  // namespace key_compare_test
}  // namespace tablestore
