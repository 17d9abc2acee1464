// How full inserts leave the pages of a tree, by the order the keys arrive in: keys that arrive
// in order leave every page they pass full, and whatever the order and the index's options the
// tree stays sound, holds every key and goes on taking deletes and inserts. The average leaf
// fill of each order is printed beside its case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/btree_tree_support.h"
#include "tablestore/storage/index_descriptor.h"

namespace tablestore {
namespace {

using testing_support::Bytes;
using testing_support::KeyTable;
using testing_support::TreeFixture;
using testing_support::TreeShape;

// The options of the one-field index a case builds.
struct IndexOptions {
  const char* Name;
  uint16_t TextSize;  // 0: an INTEGER field
  bool Unique;
  uint8_t Compression;
  bool Descending;
  bool CaseInsensitive;
};

// A tree over one field with those options, and the keys of values under it.
class OptionTree {
 public:
  explicit OptionTree(const IndexOptions& Options)
      : options_(Options),
        table_({Options.TextSize == 0
                    ? testing_support::MakeField("N", kFieldTypeInteger)
                    : testing_support::MakeField("S", kFieldTypeString, Options.TextSize)}),
        fixture_(table_.Fields(), Descriptor(), 1024) {}

  TreeFixture& Fixture() { return fixture_; }
  TIndexTree Tree() { return fixture_.Tree(); }

  // The key of a value and a RecordID: text keys spell the value in digits behind a letter (on
  // a case-insensitive index, of a case that changes with the value) and fill the field's room
  // with one more letter.
  Bytes Key(int32_t Value, int32_t RecordId) const {
    const TActiveIndex index = table_.Index(Descriptor());
    if (options_.TextSize == 0) {
      return table_.Key(index, {testing_support::Stored<int32_t>(Value)}, RecordId);
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%c%08d",
                  options_.CaseInsensitive && Value % 2 == 0 ? 'k' : 'K', Value);
    const std::string text =
        digits + std::string(options_.TextSize - 10u, static_cast<char>('a' + Value % 26));
    return table_.Key(index, {testing_support::StoredText(text)}, RecordId);
  }

 private:
  IndexDescriptor Descriptor() const {
    IndexDescriptor index = testing_support::MakeIndex(table_.Fields(), {1}, options_.Unique,
                                                       options_.Compression, {options_.Descending});
    index.SetDescending(options_.Descending);
    index.SetCaseInsensitive(options_.CaseInsensitive);
    return index;
  }

  IndexOptions options_;
  KeyTable table_;
  TreeFixture fixture_;
};

// The value and RecordID of each insert, in the order they arrive.
struct Arrival {
  int32_t Value;
  int32_t RecordId;
};

// Orders of Count inserts. A unique index needs distinct values; an index that is not unique
// tells equal values apart by their RecordIDs, which grow with each insert.
struct InsertOrder {
  const char* Name;
  bool NeedsDuplicates;
  // The values ascend or descend, and so do the keys (the other way on a descending index).
  bool Sorted;
  std::vector<Arrival> (*Make)(int32_t Count);
};

const InsertOrder kOrders[] = {
    {"ascending", false, true,
     [](int32_t Count) {
       std::vector<Arrival> out;
       for (int32_t i = 0; i < Count; ++i) out.push_back({i, i + 1});
       return out;
     }},
    {"descending", false, true,
     [](int32_t Count) {
       std::vector<Arrival> out;
       for (int32_t i = 0; i < Count; ++i) out.push_back({Count - i, i + 1});
       return out;
     }},
    {"random", false, false,
     [](int32_t Count) {
       std::vector<int32_t> values(static_cast<size_t>(Count));
       std::iota(values.begin(), values.end(), 0);
       std::shuffle(values.begin(), values.end(), std::mt19937(11));
       std::vector<Arrival> out;
       for (int32_t i = 0; i < Count; ++i) out.push_back({values[static_cast<size_t>(i)], i + 1});
       return out;
     }},
    // 37 groups taken in turn, each growing at its end: the group leads the value.
    {"interleaved groups", false, false,
     [](int32_t Count) {
       std::vector<Arrival> out;
       for (int32_t i = 0; i < Count; ++i) out.push_back({(i % 37) * Count + i, i + 1});
       return out;
     }},
    // Ten values in random turns: each insert ends the run of its value's equal keys.
    {"many duplicates", true, false,
     [](int32_t Count) {
       std::mt19937 random(5);
       std::vector<Arrival> out;
       for (int32_t i = 0; i < Count; ++i) {
         out.push_back({std::uniform_int_distribution<int32_t>(0, 9)(random), i + 1});
       }
       return out;
     }},
    // Five groups taken in turn, each growing at its end over many pages.
    {"five long groups", false, false,
     [](int32_t Count) {
       std::vector<Arrival> out;
       for (int32_t i = 0; i < Count; ++i) out.push_back({(i % 5) * Count + i, i + 1});
       return out;
     }},
    // Fifty equal values taken in turn, each growing at its end, met in the order of their
    // decimal names (0, 1, 10, 11, ... 2, 20, ...): a column of names shared by many records.
    {"fifty named groups", true, false,
     [](int32_t Count) {
       std::vector<std::string> names;
       for (int32_t g = 0; g < 50; ++g) names.push_back(std::to_string(g));
       std::vector<std::string> sorted = names;
       std::sort(sorted.begin(), sorted.end());
       std::vector<Arrival> out;
       for (int32_t i = 0; i < Count; ++i) {
         const auto rank =
             std::find(sorted.begin(), sorted.end(), names[size_t(i % 50)]) - sorted.begin();
         out.push_back({static_cast<int32_t>(rank), i + 1});
       }
       return out;
     }},
    // Fifty values in random turns, their RecordIDs in random order too: each key lands anywhere
    // among its value's equal keys.
    {"random duplicates", true, false,
     [](int32_t Count) {
       std::mt19937 random(7);
       std::vector<int32_t> ids(static_cast<size_t>(Count));
       std::iota(ids.begin(), ids.end(), 1);
       std::shuffle(ids.begin(), ids.end(), random);
       std::vector<Arrival> out;
       for (int32_t i = 0; i < Count; ++i) {
         out.push_back({std::uniform_int_distribution<int32_t>(0, 49)(random), ids[size_t(i)]});
       }
       return out;
     }},
    // One value: every key differs only by its RecordID, and arrives after the others.
    {"one value", true, false,
     [](int32_t Count) {
       std::vector<Arrival> out;
       for (int32_t i = 0; i < Count; ++i) out.push_back({7, i + 1});
       return out;
     }},
};

const IndexOptions kIndexes[] = {
    {"unique integer", 0, true, kKeyCompressionNone, false, false},
    {"integer, not unique", 0, false, kKeyCompressionNone, false, false},
    {"descending integer", 0, true, kKeyCompressionNone, true, false},
    {"text of 40", 40, true, kKeyCompressionNone, false, false},
    {"text of 40, not unique", 40, false, kKeyCompressionNone, false, false},
    {"text of 40, case-insensitive", 40, false, kKeyCompressionNone, false, true},
    {"descending text of 40", 40, false, kKeyCompressionNone, true, false},
    {"text of 40, leading compression", 40, false, kKeyCompressionLeading, false, false},
    {"text of 40, trailing compression", 40, true, kKeyCompressionTrailing, false, false},
    {"text of 40, both compressions", 40, false, kKeyCompressionBoth, false, false},
};

// The bytes the entries of a page take: packed on a compressed leaf, whole on any other page.
int32_t UsedBytes(TPage& Page) {
  if (IsCompressedLeaf(Page.KeyFormat(), Page.GetPageType())) return Page.GetPackedSize();
  return Page.GetCount() * PlainEntrySize(Page.KeyFormat(), Page.GetPageType());
}

// The share of the leaves' room their entries take.
double LeafFill(TreeFixture& Fixture, const TreeShape& Shape) {
  int64_t used = 0;
  for (const int32_t number : Shape.Levels.back()) used += UsedBytes(*Fixture.Page(number));
  const int64_t room = static_cast<int64_t>(Shape.Levels.back().size()) *
                       (Fixture.File().UnitSize() - kPageHeaderSize);
  return static_cast<double>(used) / static_cast<double>(room);
}

// The page could not take Key as its first (AtFront) or last entry without a split.
bool FullFor(TreeFixture& Fixture, int32_t Number, const uint8_t* Key, bool AtFront) {
  TPageRef page = Fixture.Page(Number);
  TPageRef copy = Fixture.Page(Fixture.File().LastUnit() + 1);
  copy->SetPageType(page->GetPageType());
  InsertPageEntries(*copy, 0, page->Data(), page->GetCount());
  copy->CalcPackedSize();
  int32_t position = AtFront ? 0 : copy->GetCount();
  copy->InsertKey(Key, position);
  copy->AdjustCompression(position, true);
  const bool full = copy->IsOverfull();
  copy->SetCount(0);
  return full;
}

// Keys in order leave every page they passed full: with ascending keys each page of a level but
// the last could not take the next page's first key at its end; with descending keys each leaf
// but the first could not take the prior leaf's last key at its front.
void ExpectPassedPagesFull(TreeFixture& Fixture, const TreeShape& Shape, bool Ascending) {
  const size_t levels = Ascending ? Shape.Levels.size() : 1;
  for (size_t depth = Shape.Levels.size() - levels; depth < Shape.Levels.size(); ++depth) {
    const std::vector<int32_t>& pages = Shape.Levels[depth];
    for (size_t i = 0; i + 1 < pages.size(); ++i) {
      const int32_t passed = Ascending ? pages[i] : pages[i + 1];
      TPageRef neighbour = Fixture.Page(Ascending ? pages[i + 1] : pages[i]);
      const Bytes key(neighbour->GetKey(Ascending ? 1 : neighbour->GetCount()),
                      neighbour->GetKey(Ascending ? 1 : neighbour->GetCount()) + Fixture.KeySize());
      neighbour.Release();
      EXPECT_TRUE(FullFor(Fixture, passed, key.data(), !Ascending))
          << "page " << passed << " at depth " << depth << " has room left";
    }
  }
}

// The tree holds exactly the keys, in order, counted on every node, found by a search, and
// passes the index verifier.
void ExpectHolds(OptionTree& Tree, std::vector<Bytes> Keys, const std::vector<int32_t>& References,
                 const std::string& Where) {
  TreeFixture& fixture = Tree.Fixture();
  const TreeShape shape = testing_support::TreeWalker(fixture).Walk();
  ASSERT_EQ(shape.Fault, "") << Where;
  ASSERT_EQ(shape.Entries.size(), Keys.size()) << Where;
  std::vector<size_t> order(Keys.size());
  std::iota(order.begin(), order.end(), 0);
  const TActiveIndex& index = fixture.Index();
  std::sort(order.begin(), order.end(), [&](size_t A, size_t B) {
    return index.CompareKeys(Keys[A].data(), Keys[B].data(), index.KeySize()) < 0;
  });
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(shape.Entries[i].Key, Keys[order[i]]) << Where << ": entry " << i;
    ASSERT_EQ(shape.Entries[i].Reference, References[order[i]]) << Where << ": entry " << i;
  }
  TIndexTree tree = Tree.Tree();
  for (const Bytes& key : Keys) ASSERT_TRUE(tree.KeyExists(key.data())) << Where;
  if (!Keys.empty()) {
    EXPECT_EQ(fixture.Page(fixture.Root())->TotalCount(), static_cast<int64_t>(Keys.size()))
        << Where;
    EXPECT_TRUE(tree.VerifyIndexPage(fixture.Root(), nullptr)) << Where;
  }
  EXPECT_TRUE(fixture.NoPagePinned()) << Where;
}

TEST(TreeFillTest, KeysInOrderFillThePagesTheyPassAndEveryOrderKeepsASoundTree) {
  constexpr int32_t kCount = 2500;
  for (const IndexOptions& options : kIndexes) {
    for (const InsertOrder& order : kOrders) {
      if (order.NeedsDuplicates && options.Unique) continue;
      const std::string where = std::string(options.Name) + ", " + order.Name;
      SCOPED_TRACE(where);
      OptionTree tree(options);
      std::vector<Bytes> keys;
      std::vector<int32_t> references;
      for (const Arrival& arrival : order.Make(kCount)) {
        keys.push_back(tree.Key(arrival.Value, arrival.RecordId));
        references.push_back(arrival.RecordId);
        tree.Tree().AddKey(keys.back().data(), arrival.RecordId);
      }
      ASSERT_NO_FATAL_FAILURE(ExpectHolds(tree, keys, references, "built"));
      const TreeShape shape = testing_support::TreeWalker(tree.Fixture()).Walk();
      ASSERT_GE(shape.Levels.size(), 2u);
      std::cout << where << ": leaf fill " << LeafFill(tree.Fixture(), shape) << std::endl;

      // Keys that arrived in key order, either way, left full pages behind.
      const TActiveIndex& index = tree.Fixture().Index();
      const auto sorted = [&](int Sign) {
        for (size_t i = 1; i < keys.size(); ++i) {
          const int c = index.CompareKeys(keys[i - 1].data(), keys[i].data(), index.KeySize());
          if ((c < 0 ? -1 : 1) != Sign) return false;
        }
        return true;
      };
      EXPECT_TRUE(!order.Sorted || sorted(-1) || sorted(1));
      if (sorted(-1)) ExpectPassedPagesFull(tree.Fixture(), shape, true);
      if (sorted(1)) ExpectPassedPagesFull(tree.Fixture(), shape, false);

      // Every third key goes, then a stretch of a quarter of the keys in key order (whole
      // leaves emptied, nodes merged and rebalanced), then they all come back in random order.
      std::vector<size_t> gone;
      for (size_t i = 0; i < keys.size(); i += 3) gone.push_back(i);
      for (size_t rank = keys.size() / 2; rank < keys.size() * 3 / 4; ++rank) {
        const Bytes& key = shape.Entries[rank].Key;
        const auto at = std::find(keys.begin(), keys.end(), key) - keys.begin();
        if (at % 3 != 0) gone.push_back(static_cast<size_t>(at));
      }
      std::vector<Bytes> kept;
      std::vector<int32_t> keptReferences;
      std::vector<bool> removed(keys.size(), false);
      for (const size_t i : gone) {
        tree.Tree().RemoveKey(keys[i].data());
        removed[i] = true;
      }
      for (size_t i = 0; i < keys.size(); ++i) {
        if (removed[i]) continue;
        kept.push_back(keys[i]);
        keptReferences.push_back(references[i]);
      }
      ASSERT_NO_FATAL_FAILURE(ExpectHolds(tree, kept, keptReferences, "after the deletes"));
      std::shuffle(gone.begin(), gone.end(), std::mt19937(3));
      for (const size_t i : gone) tree.Tree().AddKey(keys[i].data(), references[i]);
      ASSERT_NO_FATAL_FAILURE(ExpectHolds(tree, keys, references, "after the inserts again"));
    }
  }
}

// Groups of equal values, each growing at its end in turns (the RecordIDs rising), some of
// them stopping after their first keys: every leaf that holds the keys of one group alone, and
// not its last ones, is full.
TEST(TreeFillTest, GroupsGrowingAtTheirEndsLeaveFullLeavesBehind) {
  struct GroupCase {
    const char* Name;
    int32_t Groups;
    // The groups from this one on take ten keys each, then no more.
    int32_t StopFrom;
    bool RandomTurns;
  };
  const GroupCase cases[] = {
      {"one group before the first keys of another", 2, 1, false},
      {"two groups in turns", 2, 2, false},
      {"two groups in turns, each before a stopped one", 4, 2, false},
      {"three groups in random turns", 3, 3, true},
  };
  constexpr int32_t kCount = 2500;
  for (const IndexOptions& options : kIndexes) {
    if (options.Unique || options.Descending) continue;
    for (const GroupCase& groupCase : cases) {
      const std::string where = std::string(options.Name) + ", " + groupCase.Name;
      SCOPED_TRACE(where);
      OptionTree tree(options);
      std::mt19937 random(9);
      std::map<Bytes, int32_t> groupOf;
      std::vector<Bytes> keys;
      std::vector<int32_t> references;
      const auto add = [&](int32_t Group) {
        const auto recordId = static_cast<int32_t>(keys.size()) + 1;
        keys.push_back(tree.Key(Group, recordId));
        references.push_back(recordId);
        groupOf[keys.back()] = Group;
        tree.Tree().AddKey(keys.back().data(), recordId);
      };
      for (int32_t round = 0; round < 10; ++round) {
        for (int32_t group = groupCase.StopFrom; group < groupCase.Groups; ++group) add(group);
      }
      while (static_cast<int32_t>(keys.size()) < kCount) {
        add(groupCase.RandomTurns
                ? std::uniform_int_distribution<int32_t>(0, groupCase.StopFrom - 1)(random)
                : static_cast<int32_t>(keys.size()) % groupCase.StopFrom);
      }
      ASSERT_NO_FATAL_FAILURE(ExpectHolds(tree, keys, references, "built"));
      TreeFixture& fixture = tree.Fixture();
      const TreeShape shape = testing_support::TreeWalker(fixture).Walk();
      std::cout << where << ": leaf fill " << LeafFill(fixture, shape) << std::endl;
      const std::vector<int32_t>& leaves = shape.Levels.back();
      for (size_t i = 0; i + 1 < leaves.size(); ++i) {
        TPageRef page = fixture.Page(leaves[i]);
        TPageRef next = fixture.Page(leaves[i + 1]);
        const Bytes following(next->GetKey(1), next->GetKey(1) + fixture.KeySize());
        const int32_t group = groupOf.at(following);
        bool alone = true;
        for (int32_t e = 1; e <= page->GetCount(); ++e) {
          const Bytes key(page->GetKey(e), page->GetKey(e) + fixture.KeySize());
          alone = alone && groupOf.at(key) == group;
        }
        page.Release();
        next.Release();
        if (alone) {
          EXPECT_TRUE(FullFor(fixture, leaves[i], following.data(), false))
              << "leaf " << leaves[i] << " of group " << group << " has room left";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tablestore
