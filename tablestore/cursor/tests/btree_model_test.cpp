// A seeded random run of inserts and deletes against a std::multiset, for unique and non-unique
// indexes, small and near-maximal keys, every key compression mode and three page sizes. After
// every step the whole tree is walked and checked: order, separators, subtree counts, chains
// both ways across parents, one leaf depth, no empty page, every page either in the tree or
// free, and the leaf walk, the logical record numbers of keys and the descent by record number
// agreeing with the model. The seed is printed; STORE_TEST_SEED repeats a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/btree_tree_support.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore {
namespace {

using testing_support::Bytes;
using testing_support::ErrorCodeOf;
using testing_support::OneFieldTree;
using testing_support::TreeShape;

// The variable's text is read as a decimal number, so text with no leading digits gives seed 0
// instead of an error.
uint32_t TestSeed() {
  if (const char* text = std::getenv("STORE_TEST_SEED")) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  }
  return std::random_device()();
}

// The order compares Value, then RecordId, and leaves Key out. It has to agree with the order of
// the tree's keys, because Check steps through the model and the leaves side by side.
struct ModelEntry {
  int32_t Value;
  int32_t RecordId;
  Bytes Key;
  bool operator<(const ModelEntry& Other) const {
    return Value != Other.Value ? Value < Other.Value : RecordId < Other.RecordId;
  }
};

// Each step changes tree_ and model_ together, or neither of them when the tree is expected to
// refuse the key, and Check then compares the two.
class TreeModel {
 public:
  TreeModel(int32_t PageSize, bool Unique, bool NearMaximal, uint8_t Compression, uint32_t Seed)
      : unique_(Unique),
        nearMaximal_(NearMaximal),
        tree_(PageSize, Unique, Compression,
              NearMaximal ? testing_support::NearMaximalTextSize(PageSize, Unique) : 0),
        random_(Seed) {}

  // Grows toward Target entries for the first half of the steps and shrinks for the second,
  // then deletes what is left.
  void Run(int32_t Steps, int32_t Target) {
    // Target acts through the range of values Insert draws from; no step compares the number of
    // entries with it.
    target_ = Target;
    // The ASSERTs in Check leave only Check itself, so the loop asks for failures before each
    // step. That stops the run at the first bad step, which where_ names.
    for (int32_t step = 0; step < Steps && !::testing::Test::HasFailure(); ++step) {
      const bool growing = step < Steps / 2;
      // An empty model forces an insert. With 800 steps, steps 0 to 399 insert with a chance of 70
      // in 100 and steps 400 to 799 with 30 in 100.
      const bool insert = Chance(growing ? 70 : 30) || model_.empty();
      where_ = "step " + std::to_string(step);
      if (insert) {
        Insert();
      } else {
        Delete();
      }
      Check();
    }
    // Delete sometimes tries an absent key and removes nothing, so this can take more rounds than
    // there are entries.
    while (!model_.empty() && !::testing::Test::HasFailure()) {
      where_ = "emptying, " + std::to_string(model_.size()) + " left";
      Delete();
      Check();
    }
    EXPECT_EQ(tree_.Fixture().Root(), 0) << "deleting all empties the index";
  }

 private:
  bool Chance(int32_t Percent) {
    return std::uniform_int_distribution<int32_t>(0, 99)(random_) < Percent;
  }
  // Gives 0 to Limit - 1. Limit must be at least 1, since the distribution needs a range that is
  // not empty.
  int32_t Below(int32_t Limit) {
    return std::uniform_int_distribution<int32_t>(0, Limit - 1)(random_);
  }
  // The filler depends on Value alone, so building the key of the same value and RecordID again
  // gives the same bytes. Value 3 gives 23757 % 5000 = 3757; the product is taken in 64 bits so
  // that it cannot overflow.
  int32_t Filler(int32_t Value) const {
    return nearMaximal_ ? static_cast<int32_t>((int64_t{Value} * 7919) % 5000) : 0;
  }
  ModelEntry Entry(int32_t Value, int32_t RecordId) const {
    return {Value, RecordId, tree_.Key(Value, RecordId, Filler(Value))};
  }

  void Insert() {
    // With a target of 300 a unique index draws from 0 to 1199, which leaves room for new values,
    // while the other kind draws from 0 to 100, so that equal values pile up.
    const int32_t value = Below(unique_ ? target_ * 4 : target_ / 3 + 1);
    ModelEntry entry = Entry(value, ++recordId_);
    // Now and then the very key of an entry again.
    if (!model_.empty() && Chance(4)) entry = Pick();
    // This is decided before AddKey, from the model alone. A unique index refuses a value it
    // already has under any RecordID; the other kind refuses only the same value and RecordID,
    // which here come only from Pick, as recordId_ never repeats.
    const bool duplicate = unique_ ? CountValue(entry.Value) > 0 : model_.count(entry) > 0;
    const int32_t code =
        ErrorCodeOf([&] { tree_.Tree().AddKey(entry.Key.data(), entry.RecordId); });
    if (duplicate) {
      // The model stays as it was, so the Check that follows also shows whether the refused insert
      // left the tree unchanged.
      EXPECT_EQ(code, STORE_KEYVIOL) << where_ << ": inserting " << entry.Value;
    } else {
      EXPECT_EQ(code, 0) << where_ << ": inserting " << entry.Value;
      model_.insert(entry);
    }
  }

  void Delete() {
    if (!model_.empty() && !Chance(5)) {
      const ModelEntry entry = Pick();
      const int32_t code = ErrorCodeOf([&] { tree_.Tree().RemoveKey(entry.Key.data()); });
      EXPECT_EQ(code, 0) << where_ << ": removing " << entry.Value;
      model_.erase(model_.find(entry));
      return;
    }
    // A key the index does not hold.
    const ModelEntry absent = Entry(-1 - Below(1000), ++recordId_);
    EXPECT_EQ(ErrorCodeOf([&] { tree_.Tree().RemoveKey(absent.Key.data()); }), STORE_INDEXCORRUPT)
        << where_;
  }

  size_t CountValue(int32_t Value) const {
    size_t count = 0;
    // The search entry can have an empty Key because the order ignores it. The lowest RecordID
    // puts the start at the first entry of the value.
    for (auto it = model_.lower_bound({Value, std::numeric_limits<int32_t>::min(), {}});
         it != model_.end() && it->Value == Value; ++it) {
      ++count;
    }
    return count;
  }

  // The model must not be empty, or Below would get a limit of 0. The entry is returned as a copy,
  // so it outlives changes to the model.
  ModelEntry Pick() {
    auto it = model_.begin();
    std::advance(it, Below(static_cast<int32_t>(model_.size())));
    return *it;
  }

  void Check() {
    // The leaf walk against the model, entry by entry.
    auto expected = model_.begin();
    size_t walked = 0;
    size_t differing = 0;
    const TreeShape shape = testing_support::TreeWalker(tree_.Fixture())
                                .Walk([&](const uint8_t* Key, int32_t Reference) {
                                  ++walked;
                                  // Entries beyond the model's end are still counted in walked, so
                                  // a tree with too many entries fails the size check rather than
                                  // reading past the end.
                                  if (expected == model_.end()) return;
                                  if (differing == 0 && (Reference != expected->RecordId ||
                                                         !std::equal(expected->Key.begin(),
                                                                     expected->Key.end(), Key))) {
                                    // Holds the position, counted from 1, of the first entry that
                                    // differs; 0 means that none did.
                                    differing = walked;
                                  }
                                  ++expected;
                                });
    // The fault comes first: the walker visits the leaf entries only after its earlier checks
    // pass, so after a fault the counts below would mislead.
    ASSERT_EQ(shape.Fault, "") << where_;
    ASSERT_EQ(walked, model_.size()) << where_;
    ASSERT_EQ(differing, 0u) << where_ << ": the leaves hold another entry there";
    ASSERT_TRUE(tree_.Fixture().NoPagePinned()) << where_;
    // A page that was dropped from the tree without being put on the free chain makes this sum too
    // small.
    ASSERT_EQ(shape.PageCount + tree_.Fixture().FreePageCount(), tree_.Fixture().File().LastUnit())
        << where_ << ": every page is in the tree or free";
    if (model_.empty()) {
      // The checks below need a root page and at least one entry to draw ranks from, so an empty
      // tree ends here.
      ASSERT_EQ(tree_.Fixture().Root(), 0) << where_;
      return;
    }
    TIndexTree index = tree_.Tree();
    ASSERT_TRUE(index.VerifyIndexPage(tree_.Fixture().Root(), nullptr)) << where_;
    const int32_t total = static_cast<int32_t>(model_.size());
    // Ranks count from 1. Both ends are tested each time, plus two random ranks, which may repeat.
    std::vector<int32_t> ranks = {1, total};
    for (int32_t i = 0; i < 2; ++i) ranks.push_back(1 + Below(total));
    for (const int32_t rank : ranks) {
      const ModelEntry& entry = *std::next(model_.begin(), rank - 1);
      bool found = false;
      EXPECT_EQ(RecordNoOf(index, entry.Key, found), rank) << where_;
      EXPECT_TRUE(found) << where_;
      EXPECT_EQ(KeyAtRecordNo(index, rank, total), entry.Key) << where_ << " record " << rank;
      EXPECT_TRUE(index.KeyExists(entry.Key.data())) << where_;
    }
  }

  // The logical record number a descent to the key collects.
  int32_t RecordNoOf(TIndexTree& Index, const Bytes& Key, bool& Found) {
    TPageRef page = tree_.Fixture().Page(tree_.Fixture().Root());
    // The count starts at 1 and the same variable goes through the search of every level, so at
    // the leaf it is the record number within the whole tree.
    int32_t recordNo = 1;
    for (;;) {
      const int32_t position = Index.SearchPageNearest(*page, Key.data(), false, recordNo, Found);
      if (IsLeafPageType(page->GetPageType())) return recordNo;
      page = tree_.Fixture().Page(page->GetEntryRef(position));
    }
  }

  // The key a descent by logical record number reaches.
  Bytes KeyAtRecordNo(TIndexTree& Index, int32_t RecordNo, int32_t Total) {
    TPageRef page = tree_.Fixture().Page(tree_.Fixture().Root());
    int32_t recordNo = 1;
    bool found = false;
    bool eof = false;
    for (;;) {
      const int32_t position =
          Index.SearchPageByRecordNo(*page, RecordNo, 1, Total, recordNo, found, eof);
      if (IsLeafPageType(page->GetPageType())) {
        EXPECT_TRUE(found && !eof) << where_;
        // The key is copied out because the page reference is released on return.
        return Bytes(page->GetKey(position), page->GetKey(position) + tree_.Index().KeySize());
      }
      page = tree_.Fixture().Page(page->GetEntryRef(position));
    }
  }

  bool unique_;
  bool nearMaximal_;
  OneFieldTree tree_;
  // The steps, the keys and the ranks Check tests all draw from this one generator, so adding or
  // removing a draw anywhere changes the whole run that a seed gives.
  std::mt19937 random_;
  std::multiset<ModelEntry> model_;
  int32_t target_ = 0;
  int32_t recordId_ = 0;
  std::string where_;
};

struct ModelCase {
  int32_t PageSize;
  bool NearMaximal;
};

class TreeModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(TreeModelTest, RandomInsertsAndDeletesKeepEveryInvariant) {
  const ModelCase c = GetParam();
  // Drawn once per page size and key kind; the eight combinations of uniqueness and compression
  // below share it.
  const uint32_t seed = TestSeed();
  std::cout << "seed " << seed << std::endl;
  for (const bool unique : {true, false}) {
    for (const uint8_t compression : {kKeyCompressionNone, kKeyCompressionLeading,
                                      kKeyCompressionTrailing, kKeyCompressionBoth}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", page size " << c.PageSize
                                        << (c.NearMaximal ? ", near-maximal keys" : ", small keys")
                                        << (unique ? ", unique" : ", not unique")
                                        << ", compression " << int{compression});
      TreeModel model(c.PageSize, unique, c.NearMaximal, compression, seed);
      if (c.NearMaximal) {
        // Near-maximal keys take up to about a third of a page each, so far fewer entries are
        // enough to split pages.
        model.Run(240, 40);
      } else {
        model.Run(800, 300);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PageSizesAndKeys, TreeModelTest,
                         ::testing::Values(ModelCase{1024, false}, ModelCase{1024, true},
                                           ModelCase{4096, false}, ModelCase{4096, true},
                                           ModelCase{16384, false}, ModelCase{16384, true}),
                         [](const ::testing::TestParamInfo<ModelCase>& Info) {
                           // The test framework needs distinct names of letters and digits, such
                           // as Page1024SmallKeys.
                           return "Page" + std::to_string(Info.param.PageSize) +
                                  (Info.param.NearMaximal ? "NearMaximalKeys" : "SmallKeys");
                         });

}  // namespace
}  // namespace tablestore
