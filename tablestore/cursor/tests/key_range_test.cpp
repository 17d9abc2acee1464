// The key range of a comparison of the first key field with a constant: every code, both
// directions, at the extremes of the field's values, and with a string prefix.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/key_test_support.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/storage/field_services.h"

namespace tablestore {
namespace {

using testing_support::Bytes;
using testing_support::KeyTable;
using testing_support::MakeField;
using testing_support::MakeIndex;
using testing_support::Stored;
using testing_support::StoredText;

// Checks that the two bounds BuildComparisonRange leaves in its buffers enclose exactly the keys a
// comparison should select. Each test builds one key per sample value, encodes the constants into
// the buffers, lets the index turn them into bounds, and gathers the positions of the keys between
// them with InRange. Selected works out the same positions from the plain values, without touching
// keys, so the two lists can be compared directly. Ascending and descending indexes go through the
// same steps and must give the same positions.
constexpr uint8_t kAllCodes[] = {kRangeIsNull, kRangeIsNotNull, kOpEqual,        kOpNotEqual,
                                 kOpGreater,   kOpLess,         kOpGreaterEqual, kOpLessEqual,
                                 kOpBetween,   kOpNotBetween};

// Whether a value (nullopt: null) lies in the range a code's [Low, High] must select: the
// entries of = for <>, and of BETWEEN for NOT BETWEEN (the caller takes the rest). An ordering
// (BETWEEN too) takes a null as NullAs when given, as one of texts takes a NULL as the empty text.
template <typename T>
bool Selected(uint8_t Code, std::optional<T> Value, const T& C, const T& D,
              const std::optional<T>& NullAs = std::nullopt) {
  if (Code == kRangeIsNull) return !Value;
  // The first test relies on the codes of < and >= lying numerically between those of > and <=.
  const bool ordering =
      (Code >= kOpGreater && Code <= kOpLessEqual) || Code == kOpBetween || Code == kOpNotBetween;
  if (!Value && ordering) Value = NullAs;
  // A null still here matches nothing: = and <> never get the substitute, so a null stays outside
  // them even when NullAs is given.
  if (!Value) return false;
  switch (Code) {
    case kRangeIsNotNull:
      return true;
    case kOpEqual:
    case kOpNotEqual:
      return *Value == C;
    case kOpGreater:
      return *Value > C;
    case kOpLess:
      return *Value < C;
    case kOpGreaterEqual:
      return *Value >= C;
    case kOpLessEqual:
      return *Value <= C;
    // BETWEEN and NOT BETWEEN land here. With C above D no value passes, so reversed limits select
    // nothing.
    default:
      return *Value >= C && *Value <= D;
  }
}

// A string constant as a string field of the table stores it.
Bytes StoredString(const FieldDescriptor& Field, const std::string& Text) {
  // The zero fill pads a short text to the field's full data size, as a zeroed record does around
  // the same text. Text must not be longer than that size, since the copy has no limit of its own.
  Bytes stored(Field.DataSize(), 0);
  std::copy(Text.begin(), Text.end(), stored.begin());
  return stored;
}

// The range's keys selected among Keys: Low <= key <= High over the key size.
std::vector<size_t> InRange(const TActiveIndex& Index, const Bytes& Low, const Bytes& High,
                            const std::vector<Bytes>& Keys) {
  std::vector<size_t> selected;
  for (size_t i = 0; i < Keys.size(); ++i) {
    // The buffers are longer than a key, so only KeySize bytes count. Positions come out in the
    // order of Keys, not in key order, which keeps the result independent of the index's
    // direction.
    if (Index.CompareKeys(Low.data(), Keys[i].data(), Index.KeySize()) <= 0 &&
        Index.CompareKeys(Keys[i].data(), High.data(), Index.KeySize()) <= 0) {
      selected.push_back(i);
    }
  }
  return selected;
}

TEST(ComparisonRangeTest, EveryCodeSelectsItsIntegersInBothDirectionsAtTheExtremes) {
  using L = std::numeric_limits<int32_t>;
  const KeyTable table({MakeField("N", kFieldTypeInteger)});
  // The duplicate 5 and the second null show whether the bounds take in every record of an equal
  // value: = 5 must give positions 5 and 6.
  const std::vector<std::optional<int32_t>> values = {
      std::nullopt, L::min(), L::min() + 1, -5, 0, 5, 5, L::max() - 1, L::max(), std::nullopt};
  // 3 is not among the values, so = 3 must select nothing while > 3 starts at the first 5.
  const std::vector<int32_t> constants = {L::min(), L::min() + 1, -5, 3, 5, L::max() - 1, L::max()};
  const int32_t z = FieldKeySize(table.Fields()[0]);
  for (const bool descending : {false, true}) {
    const TActiveIndex index = table.Index(MakeIndex(table.Fields(), {1}, false, 0, {descending}));
    std::vector<Bytes> keys;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::optional<Bytes> stored =
          values[i] ? std::optional<Bytes>(Stored<int32_t>(*values[i])) : std::nullopt;
      keys.push_back(table.Key(index, {stored}, static_cast<int32_t>(i) + 1));
    }
    for (const uint8_t code : kAllCodes) {
      for (const int32_t c : constants) {
        for (const int32_t d : constants) {
          // Codes with a single constant run once per c. The two-limit codes take every pair,
          // including reversed ones such as 5 and -5, whose range must be empty.
          if (code != kOpBetween && code != kOpNotBetween && d != c) continue;
          const std::string where = std::string(descending ? "descending" : "ascending") +
                                    " code " + std::to_string(code) + " with " + std::to_string(c) +
                                    " and " + std::to_string(d);
          // On input low carries the first constant and high the second; the call overwrites them
          // with the bounds. Fresh buffers are needed for each case, or the bounds of the last one
          // would pass for constants.
          Bytes low(kKeyBufferSize, 0);
          Bytes high(kKeyBufferSize, 0);
          if (code != kRangeIsNull && code != kRangeIsNotNull) {
            EncodeKeyField(table.Fields()[0], Stored<int32_t>(c).data(), low.data(), 0, false);
          }
          if (code == kOpBetween || code == kOpNotBetween) {
            EncodeKeyField(table.Fields()[0], Stored<int32_t>(d).data(), high.data(), 0, false);
          }
          const bool possible =
              index.BuildComparisonRange(code, kFieldTypeInteger, high.data(), low.data(), 0, z);
          std::vector<size_t> expected;
          for (size_t i = 0; i < values.size(); ++i) {
            if (Selected(code, values[i], c, d)) expected.push_back(i);
          }
          EXPECT_EQ(InRange(index, low, high, keys), expected) << where;
          // No int32_t lies above the maximum or below the minimum, so these two cases alone must
          // return false. A reversed BETWEEN is empty too, yet still returns true.
          const bool beyond =
              (code == kOpGreater && c == L::max()) || (code == kOpLess && c == L::min());
          EXPECT_EQ(possible, !beyond) << where;
          if (!possible) {
            // The bounds must be crossed as well, so a scan that used them anyway would find
            // nothing.
            EXPECT_GT(index.CompareKeys(low.data(), high.data(), index.KeySize()), 0) << where;
          }
        }
      }
    }
  }
}

TEST(ComparisonRangeTest, StringComparisonsAndPrefixesSelectTheirKeys) {
  const KeyTable table({MakeField("S", kFieldTypeString, 6)});
  const std::vector<std::optional<std::string>> values = {"a",  "ab", "abc",       "abd",
                                                          "ac", "b",  std::nullopt};
  const FieldDescriptor& field = table.Fields()[0];
  const int32_t z = FieldKeySize(field);
  for (const bool descending : {false, true}) {
    const TActiveIndex index = table.Index(MakeIndex(table.Fields(), {1}, false, 0, {descending}));
    std::vector<Bytes> keys;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::optional<Bytes> stored =
          values[i] ? std::optional<Bytes>(StoredText(*values[i])) : std::nullopt;
      keys.push_back(table.Key(index, {stored}, static_cast<int32_t>(i) + 1));
    }
    for (const uint8_t code : kAllCodes) {
      for (const std::string c : {"a", "ab", "abc", "abz", "b", "c"}) {
        // Only the BETWEEN codes read this upper limit. From "ab" they select positions 1, 2 and
        // 3; from "abz", "b" or "c" the limits are reversed and nothing is selected.
        const std::string d = "abd";
        const std::string where = std::string(descending ? "descending" : "ascending") + " code " +
                                  std::to_string(code) + " with " + c;
        Bytes low(kKeyBufferSize, 0);
        Bytes high(kKeyBufferSize, 0);
        if (code != kRangeIsNull && code != kRangeIsNotNull) {
          EncodeKeyField(field, StoredString(field, c).data(), low.data(), 0, false);
        }
        if (code == kOpBetween || code == kOpNotBetween) {
          EncodeKeyField(field, StoredString(field, d).data(), high.data(), 0, false);
        }
        EXPECT_TRUE(
            index.BuildComparisonRange(code, kFieldTypeString, high.data(), low.data(), 0, z))
            << where;
        std::vector<size_t> expected;
        for (size_t i = 0; i < values.size(); ++i) {
          // The null counts as the empty text in orderings, so < "a" must select position 6, the
          // null, and nothing else.
          if (Selected(code, values[i], c, d, std::optional<std::string>(""))) {
            expected.push_back(i);
          }
        }
        EXPECT_EQ(InRange(index, low, high, keys), expected) << where;
      }
    }
    // A LIKE 'ab%' arrives as = with the prefix length 2.
    Bytes low(kKeyBufferSize, 0);
    Bytes high(kKeyBufferSize, 0);
    EncodeKeyField(field, StoredString(field, "ab").data(), low.data(), 0, false);
    index.BuildComparisonRange(kOpEqual, kFieldTypeString, high.data(), low.data(), 2, z);
    // "ab", "abc" and "abd" share the prefix; "a" is too short and "ac" differs in its second
    // character.
    EXPECT_EQ(InRange(index, low, high, keys), (std::vector<size_t>{1, 2, 3}))
        << (descending ? "descending" : "ascending") << " prefix";
  }
}

}  // namespace
}  // namespace tablestore
