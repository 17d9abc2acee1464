// Damaged trees: page links that leave the file or lead to pages of the wrong type or index,
// references past the last record slot, chains that loop, empty pages, wrong counts and
// separators, a damaged free-page chain and a page image that cannot be read. Every operation on
// them ends normally or in 8965 or 8962, never in another failure, a crash or a hang, and
// releases every page; verification finds the tree damaged.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/btree_tree_support.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore {
namespace {

using testing_support::Buffer;
using testing_support::Bytes;
using testing_support::OneFieldTree;
using testing_support::TreeShape;

constexpr int32_t kKeys = 16;
// The upper limit for record references given to each Tree.Tree call here. The references used on
// purpose (1 to 16, 500 to 515 and 900) stay below it.
constexpr int32_t kLastRecordSlot = 1000;
constexpr int32_t kFiller = 9999;

// A tree of near-maximal keys, two a page, several levels deep.
struct DamagedTree {
  DamagedTree()
      : Tree(1024, false, kKeyCompressionNone, testing_support::NearMaximalTextSize(1024, false)) {
    for (int32_t v = 0; v < kKeys; ++v) Tree.Add(v * 2, v + 1, kFiller);
    // Taken while the tree is still sound, so the page numbers in Shape stay usable after the
    // damage is applied.
    Shape = Tree.Walk();
  }
  TPageRef Page(int32_t Number) { return Tree.Fixture().Page(Number); }
  int32_t Root() { return Tree.Fixture().Root(); }
  // The first page of the level below the root (a node page), and the leaves.
  int32_t SecondLevel() { return Shape.Levels.at(1).front(); }
  // Sixteen keys at two a page need at least 8 leaves, so the fixed positions 0 to 5 used by the
  // damages exist.
  const std::vector<int32_t>& Leaves() { return Shape.Levels.back(); }
  // Rebuilds the key the constructor added for Value: Key(6) has value 12 and record 7. The filler
  // must be the same one, or the bytes would not match.
  Bytes Key(int32_t Value) { return Buffer(Tree.Key(Value * 2, Value + 1, kFiller)); }

  OneFieldTree Tree;
  TreeShape Shape;
};

// One kind of damage and what the test expects of it. The two flags are separate because a broken
// free-page chain leaves the tree sound yet disturbs changes, while a wrong count damages the tree
// yet disturbs no operation tried here.
struct Damage {
  const char* Name;
  std::function<void(DamagedTree&)> Apply;
  // The tree itself is damaged (not only the free-page chain).
  bool TreeDamaged;
  // Some operation meets the damage (a wrong count only shows in record numbers).
  bool Met = true;
};

std::vector<Damage> Damages() {
  return {
      {"root beyond the file",
       [](DamagedTree& Damaged) {
         Damaged.Tree.Fixture().File().SetRootPage(1, Damaged.Tree.Fixture().File().LastUnit() + 3);
       },
       true},
      {"root of a node page's type",
       [](DamagedTree& Damaged) { Damaged.Page(Damaged.Root())->SetPageType(kPageNode); }, true},
      {"a child beyond the file",
       [](DamagedTree& Damaged) {
         TPageRef node = Damaged.Page(Damaged.SecondLevel());
         // Entries count from 1, so GetCount() addresses the last one.
         node->SetEntryRef(node->GetCount(), Damaged.Tree.Fixture().File().LastUnit() + 10);
       },
       true},
      {"a child of page 0",
       [](DamagedTree& Damaged) { Damaged.Page(Damaged.SecondLevel())->SetEntryRef(1, 0); }, true},
      {"a child that is the root",
       [](DamagedTree& Damaged) {
         TPageRef node = Damaged.Page(Damaged.SecondLevel());
         // The page is real and in range, but following this entry leads back up, so a descent
         // that trusted it could go round without end.
         node->SetEntryRef(node->GetCount(), Damaged.Root());
       },
       true},
      {"a child that is a raw page",
       [](DamagedTree& Damaged) {
         // Takes the number just past the last unit, so the child lies inside the file and only
         // its type is wrong.
         TPageRef raw = Damaged.Page(Damaged.Tree.Fixture().File().LastUnit() + 1);
         raw->SetPageType(kPageRaw);
         raw->ResizeToPageSize();
         Damaged.Page(Damaged.SecondLevel())->SetEntryRef(1, raw.Number());
       },
       true},
      {"a child of another index",
       [](DamagedTree& Damaged) {
         TIndexFile& file = Damaged.Tree.Fixture().File();
         TBuffer* buffer = nullptr;
         // Asks for the page under kPrimaryIndexSlot instead of through the fixture's Page. It
         // then becomes a proper leaf with one key, so what is wrong is the index it belongs to.
         file.GetBuffer(nullptr, kPrimaryIndexSlot, file.LastUnit() + 1, false, kReadAheadNone,
                        buffer);
         TPageRef other(file, static_cast<TPage*>(buffer));
         other->SetPageType(kPageLeaf);
         int32_t position = 0;
         const Bytes key(5, 1);
         other->InsertKey(key.data(), position);
         Damaged.Page(Damaged.SecondLevel())->SetEntryRef(1, other.Number());
       },
       true},
      {"a reference past the last record slot",
       [](DamagedTree& Damaged) {
         Damaged.Page(Damaged.Leaves()[3])->SetEntryRef(1, kLastRecordSlot + 1);
       },
       true},
      {"a negative reference",
       [](DamagedTree& Damaged) { Damaged.Page(Damaged.Leaves()[0])->SetEntryRef(2, -4); }, true},
      {"a leaf cycle",
       [](DamagedTree& Damaged) {
         // Both ends are linked, so the neighbours agree with each other and comparing next and
         // prior links does not reveal the loop.
         Damaged.Page(Damaged.Leaves().back())->SetNextPage(Damaged.Leaves().front());
         Damaged.Page(Damaged.Leaves().front())->SetPriorPage(Damaged.Leaves().back());
       },
       true},
      {"a leaf linked to itself",
       [](DamagedTree& Damaged) {
         Damaged.Page(Damaged.Leaves()[2])->SetNextPage(Damaged.Leaves()[2]);
       },
       true},
      {"a leaf chain skipping a page",
       [](DamagedTree& Damaged) {
         // Leaf 3 still names leaf 2 as its prior page, so the two directions of the chain
         // disagree.
         Damaged.Page(Damaged.Leaves()[1])->SetNextPage(Damaged.Leaves()[3]);
       },
       true},
      {"an empty leaf",
       [](DamagedTree& Damaged) { Damaged.Page(Damaged.Leaves()[4])->SetCount(0); }, true},
      {"a wrong subtree count",
       [](DamagedTree& Damaged) {
         TPageRef root = Damaged.Page(Damaged.Root());
         // No link or key changes, so the operations run normally (Met is false) and only
         // verification has to notice the count.
         root->SetEntryCount(1, root->GetEntryCount(1) + 5);
       },
       true, false},
      {"a separator that is not its child's first key",
       [](DamagedTree& Damaged) {
         TPageRef node = Damaged.Page(Damaged.SecondLevel());
         Bytes key(node->GetKey(1), node->GetKey(1) + Damaged.Tree.Index().KeySize());
         // Flipping one bit guarantees a different key, while the child page keeps its own first
         // key.
         key[5] ^= 0x40;
         node->SetKey(1, key.data());
       },
       true},
      {"a free-page head beyond the file",
       [](DamagedTree& Damaged) {
         Damaged.Tree.Fixture().File().SetFreePage(Damaged.Tree.Fixture().File().LastUnit() + 5);
       },
       false},
      {"a free page linked to itself",
       [](DamagedTree& Damaged) {
         TIndexFile& file = Damaged.Tree.Fixture().File();
         TPageRef loose = Damaged.Page(file.LastUnit() + 1);
         // Following the chain from this page finds the same page again, so the chain never ends.
         loose->SetNextPage(loose.Number());
         file.SetFreePage(loose.Number());
       },
       false},
      {"a page image that cannot be read",
       [](DamagedTree& Damaged) {
         const int32_t leaf = Damaged.Leaves()[5];
         Damaged.Tree.Fixture().PatchFile([leaf](std::string& Bytes) {
           // Changes the file's bytes instead of a page object. Pages count from 1: for page 3 the
           // byte is at 25088 + 2 * 1024 = 27136.
           Bytes[25088 + static_cast<size_t>(leaf - 1) * 1024] = 9;
         });
       },
       true},
  };
}

// The operations tried on each damaged tree; each may end normally or raise.
std::vector<std::pair<const char*, std::function<void(DamagedTree&)>>> Operations() {
  return {
      {"KeyExists",
       [](DamagedTree& Damaged) {
         Damaged.Tree.Tree(kLastRecordSlot).KeyExists(Damaged.Key(6).data());
       }},
      {"AddKey",
       [](DamagedTree& Damaged) {
         // Value 200 lies outside the stored values 0 to 30, so the key is new.
         Damaged.Tree.Tree(kLastRecordSlot).AddKey(Damaged.Key(100).data(), 900);
       }},
      {"RemoveKey",
       [](DamagedTree& Damaged) {
         Damaged.Tree.Tree(kLastRecordSlot).RemoveKey(Damaged.Key(6).data());
       }},
      {"many changes",
       [](DamagedTree& Damaged) {
         // Adds the odd values 1 to 31 between the stored even ones, then removes the even ones,
         // so the changes reach the whole key range and not just one path.
         for (int32_t v = 0; v < kKeys; ++v) Damaged.Tree.Add(v * 2 + 1, 500 + v, kFiller);
         for (int32_t v = 0; v < kKeys; ++v) Damaged.Tree.Remove(v * 2, v + 1, kFiller);
       }},
      {"VerifyKeyPath",
       [](DamagedTree& Damaged) {
         // Record 7 belongs to Key(6), so on a sound tree the key and the reference agree.
         Damaged.Tree.Tree(kLastRecordSlot).VerifyKeyPath(Damaged.Key(6).data(), 7);
       }},
      {"leaf walks",
       [](DamagedTree& Damaged) {
         TIndexTree index = Damaged.Tree.Tree(kLastRecordSlot);
         TRecordsBitmap bitmap;
         // Sized to the last slot, so a reference of 1001 has no bit here and must be refused
         // before it is set.
         bitmap.SetSize(kLastRecordSlot);
         Bytes high(kKeyBufferSize, 0);
         Damaged.Tree.Index().FillMaxKey(high.data());
         // Down the first entries to the first leaf, then along the chain and back.
         TPageRef page = index.Pages().ReadPage(index.Pages().RootPage(), TPageKind::Root);
         int32_t recordNo = 1;
         while (IsNodePageType(page->GetPageType())) {
           page = index.Pages().ReadPage(page->GetEntryRef(index.SearchPageFirst(*page, recordNo)),
                                         TPageKind::Child);
         }
         for (const bool forward : {true, false}) {
           // Each direction gets a fresh budget; without one, a leaf cycle would keep this loop
           // going forever. The backward walk starts from the page where the forward walk stopped.
           int32_t budget = index.StepBudget();
           do {
             index.SetPageRangeBits(*page, high.data(), 1, bitmap);
           } while (index.StepLeaf(page, forward, budget) == TLeafStep::Moved);
         }
       }},
  };
}

// Runs each operation against each damage on a newly built tree, so changes made by one operation
// cannot hide or add to the damage met by the next. Codes are gathered per damage, because a
// single operation may well miss it.
TEST(TreeCorruptionTest, DamagedTreesGive8965Or8962AndVerifyAsDamaged) {
  const testing_support::ScopedEngine engine;
  for (const Damage& damage : Damages()) {
    SCOPED_TRACE(damage.Name);
    std::set<int32_t> raised;
    for (const auto& [name, operation] : Operations()) {
      DamagedTree damaged;
      ASSERT_EQ(damaged.Shape.Fault, "");
      // Checked before the damage: with four levels, the page SecondLevel gives is a node page
      // with further levels below it.
      ASSERT_GE(damaged.Shape.Levels.size(), 4u);
      damage.Apply(damaged);
      try {
        operation(damaged);
      } catch (const EStoreEngineError& e) {
        raised.insert(e.ErrorCode());
        EXPECT_TRUE(e.ErrorCode() == STORE_INDEXCORRUPT || e.ErrorCode() == STORE_FILECORRUPT)
            << name << " raised " << e.ErrorCode();
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << " raised " << e.what();
      }
      // Checked after a normal end and after a raised error alike, since an error path must
      // release its pages too.
      EXPECT_TRUE(damaged.Tree.Fixture().NoPagePinned()) << name;
    }
    // Works both ways: a damage marked as not met fails the test if any operation raises.
    EXPECT_EQ(!raised.empty(), damage.Met) << "an operation met the damage";
    DamagedTree verified;
    damage.Apply(verified);
    // Verification has to report damage through its result, as an error raised here is not caught.
    // For the two free-page damages it must still return true.
    EXPECT_EQ(verified.Tree.Tree(kLastRecordSlot).VerifyIndexPage(verified.Root(), nullptr),
              !damage.TreeDamaged);
    EXPECT_TRUE(verified.Tree.Fixture().NoPagePinned());
  }
}

}  // namespace
}  // namespace tablestore
