// The B-tree at its edges: the first page, the first split and new roots, keys below every
// separator, root collapse, deleting everything, duplicate and absent keys, a full file, an
// empty index loaded from sorted keys, 64 and 65 levels, and the page searches and leaf
// operations on known pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/btree_tree_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {
namespace {

using testing_support::Buffer;
using testing_support::Bytes;
using testing_support::ErrorCodeOf;
using testing_support::OneFieldTree;
using testing_support::TreeFixture;
using testing_support::TreeShape;

// Leaf entries of an uncompressed 1024-byte page of 5-byte keys: (1024 - 13) div (5 + 4).
constexpr int32_t kLeafEntries = 112;

// Walks the whole tree through OneFieldTree::Walk, where an empty Fault means no broken rule was
// found, and then checks that no page is still pinned. A caller that holds a TPageRef must release
// it first, or the second check fails for the caller's own pin. Both checks are non-fatal, so a
// loop that calls this goes on after a failure.
void ExpectSound(OneFieldTree& Tree, const std::string& Where) {
  const TreeShape shape = Tree.Walk();
  EXPECT_EQ(shape.Fault, "") << Where;
  EXPECT_TRUE(Tree.Fixture().NoPagePinned()) << Where;
}

// A root number of 0 stands for an index without pages. The first insert has to make the page,
// mark it as root and leaf at once, and record its number as the root.
TEST(TreeInsertTest, TheFirstKeyMakesOneRootLeaf) {
  OneFieldTree tree(1024, true);
  EXPECT_EQ(tree.Fixture().Root(), 0);
  tree.Add(7, 70);
  // Fatal, because the next line would otherwise ask for page 0.
  ASSERT_NE(tree.Fixture().Root(), 0);
  TPageRef root = tree.Fixture().Page(tree.Fixture().Root());
  EXPECT_EQ(root->GetPageType(), kPageRootLeaf);
  EXPECT_EQ(root->GetCount(), 1);
  EXPECT_EQ(root->GetEntryRef(1), 70);
  EXPECT_EQ(Bytes(root->GetKey(1), root->GetKey(1) + 5), tree.Key(7));
}

// Fills one leaf exactly with the keys 10, 20 up to 1120, so that the 113th key has to split it.
// The steps of ten leave room for a key in the middle of the page, which takes the split by halves
// and not the one for a key past the end.
TEST(TreeInsertTest, TheKeyAfterAFullPageSplitsItUnderANewRootCountingEveryKey) {
  OneFieldTree tree(1024, true);
  for (int32_t v = 1; v <= kLeafEntries; ++v) tree.Add(v * 10, v);
  ASSERT_EQ(tree.Height(), 1u) << "the page holds " << kLeafEntries << " keys";
  // Between the first two keys: a key within the page splits it in halves by count.
  tree.Add(15, 999);
  const TreeShape shape = tree.Walk();
  ASSERT_EQ(shape.Fault, "");
  ASSERT_EQ(shape.Levels.size(), 2u);
  TPageRef root = tree.Fixture().Page(tree.Fixture().Root());
  EXPECT_EQ(root->GetPageType(), kPageRootNode);
  ASSERT_EQ(root->GetCount(), 2);
  // With m = 112 old entries plus the new one, 113 keys are shared out: 114 div 2 = 57 to the left
  // page and 113 div 2 = 56 to the right. The root's counts must already include the key that
  // caused the split.
  EXPECT_EQ(root->GetEntryCount(1), (kLeafEntries + 2) / 2) << "ceil((m + 1) / 2)";
  EXPECT_EQ(root->GetEntryCount(2), (kLeafEntries + 1) / 2) << "floor((m + 1) / 2)";
  EXPECT_EQ(Bytes(root->GetKey(1), root->GetKey(1) + 5), tree.Key(10));
  EXPECT_EQ(shape.Entries.size(), static_cast<size_t>(kLeafEntries + 1));
}

// Inserts in falling order below the smallest key, so every insert has to lower the first
// separator on each node of its path as well as place the key. ExpectSound would report a
// separator left at its old value.
TEST(TreeInsertTest, KeysBelowEverySeparatorLowerThemAndSplitsFileTheNewPageAfterTheOld) {
  for (const bool unique : {true, false}) {
    // Keys of 42 or 46 bytes: about twenty a page.
    OneFieldTree tree(1024, unique, kKeyCompressionNone, 40);
    // Three levels, then ever smaller keys: each goes through entry 1 of every node, and the
    // leftmost pages split again and again.
    for (int32_t v = 0; v < 800; ++v) tree.Add(100000 + v * 3, v + 1);
    ASSERT_EQ(tree.Height(), 3u);
    for (int32_t v = 0; v < 400; ++v) {
      tree.Add(99999 - v, 50000 + v);
      if (v % 7 == 0) ExpectSound(tree, "below every key, round " + std::to_string(v));
    }
    ExpectSound(tree, unique ? "unique" : "not unique");
    TPageRef root = tree.Fixture().Page(tree.Fixture().Root());
    // The smallest key is 100000 - 1 - 399 = 99600. Its RecordID, 50000 + 399, matters only for
    // the index that is not unique, where it is part of the key; KeySize covers either form.
    EXPECT_EQ(Bytes(root->GetKey(1), root->GetKey(1) + tree.Index().KeySize()),
              tree.Key(99999 - 399, 50000 + 399))
        << "the first separator is the smallest key";
    // 800 keys from the first loop and 400 from the second, summed from the root's entry counts
    // without reading a leaf.
    EXPECT_EQ(root->TotalCount(), 1200);
  }
}

// Empties trees of at least four levels in four different orders, checking the whole tree after
// each removal, so that a fault is reported at the removal that caused it and not at the end.
TEST(TreeDeleteTest, DeletingEveryKeyInAnyOrderEmptiesTheIndexAndFreesEveryPage) {
  // Gives four orders of the values 0 to Count - 1: rising, falling, from both ends inwards, and
  // shuffled. The third takes pairs (0, 39, 1, 38, ... 19, 20 for 40), so Count must be even or
  // the middle value would be left out.
  const auto orders = [](int32_t Count) {
    std::vector<std::vector<int32_t>> result(4);
    result[0].resize(static_cast<size_t>(Count));
    std::iota(result[0].begin(), result[0].end(), 0);
    result[1].assign(result[0].rbegin(), result[0].rend());
    for (int32_t i = 0; i < Count / 2; ++i) {
      result[2].push_back(i);
      result[2].push_back(Count - 1 - i);
    }
    result[3] = result[0];
    // The fixed seed repeats the same order in each run, so a failing step can be found again.
    std::shuffle(result[3].begin(), result[3].end(), std::mt19937(7));
    return result;
  };
  for (const int32_t pageSize : {1024, 4096}) {
    // Keys close to the largest size leave room for very few entries on a page, which is how 40
    // keys are enough for the four levels asserted below.
    const uint16_t text = testing_support::NearMaximalTextSize(pageSize, false);
    const std::vector<std::vector<int32_t>> all = orders(40);
    for (size_t o = 0; o < all.size(); ++o) {
      OneFieldTree tree(pageSize, false, kKeyCompressionNone, text);
      for (int32_t v = 0; v < 40; ++v) tree.Add(v, v + 1);
      ASSERT_GE(tree.Height(), 4u);
      for (const int32_t v : all[o]) {
        tree.Remove(v, v + 1);
        ExpectSound(tree, "page size " + std::to_string(pageSize) + " order " + std::to_string(o) +
                              " after " + std::to_string(v));
      }
      EXPECT_EQ(tree.Fixture().Root(), 0);
      // LastUnit still counts the units the tree once used, so the two numbers agree only when
      // each of them went to the free list. A page dropped from the tree but not freed would make
      // the left side smaller.
      EXPECT_EQ(tree.Fixture().FreePageCount(), tree.Fixture().File().LastUnit())
          << "every page is free again";
    }
  }
}

// Shrinks a tree of two levels until the root has a single child, which then has to become the
// root: its type changes to root leaf, its links to neighbours are 0, and the height falls to 1.
TEST(TreeDeleteTest, ARootLeftWithOneChildHandsTheTreeToIt) {
  OneFieldTree tree(1024, true);
  for (int32_t v = 1; v <= kLeafEntries + 1; ++v) tree.Add(v, v);
  ASSERT_EQ(tree.Height(), 2u);
  // The second leaf holds the last key alone; emptying it leaves the root with one entry.
  for (int32_t v = kLeafEntries + 1; v > (kLeafEntries + 2) / 2; --v) tree.Remove(v, v);
  EXPECT_EQ(tree.Height(), 1u);
  TPageRef root = tree.Fixture().Page(tree.Fixture().Root());
  EXPECT_EQ(root->GetPageType(), kPageRootLeaf);
  EXPECT_EQ(root->GetPriorPage(), 0);
  EXPECT_EQ(root->GetNextPage(), 0);
  // The pin is given up here because ExpectSound requires that no page is pinned.
  root.Release();
  ExpectSound(tree, "after the collapse");
}

// Covers the removals in which an emptied or thin node has no neighbour under the same parent to
// work with. Inserting and removing in shuffled orders reaches such nodes at different levels and
// positions.
TEST(TreeDeleteTest, NodePagesWithoutASiblingUnderTheirParentStayOrLeaveWhenEmpty) {
  // Near-maximal keys: two entries a node page, so a node is often its parent's only entry.
  for (const int32_t pageSize : {1024, 4096, 16384}) {
    for (const bool unique : {true, false}) {
      const uint16_t text = testing_support::NearMaximalTextSize(pageSize, unique);
      OneFieldTree tree(pageSize, unique, kKeyCompressionNone, text);
      std::vector<int32_t> values(36);
      std::iota(values.begin(), values.end(), 0);
      // The bool counts as 0 or 1, so each combination of page size and uniqueness has its own
      // fixed seed, such as 1024 and 1025.
      std::shuffle(values.begin(), values.end(), std::mt19937(pageSize + unique));
      for (const int32_t v : values) tree.Add(v, v + 1, 9999);
      ExpectSound(tree, "built");
      // Shuffles the order already used for the inserts, not the sorted values. For the index that
      // is not unique the seed is the same as before (1024 - 0 = 1024 + 0), and the removals still
      // come in another order than the inserts.
      std::shuffle(values.begin(), values.end(), std::mt19937(pageSize - unique));
      for (size_t i = 0; i < values.size(); ++i) {
        // The filler is part of the key, so the removal must pass the same 9999 as the insert to
        // build the same bytes.
        tree.Remove(values[i], values[i] + 1, 9999);
        ExpectSound(tree, "page size " + std::to_string(pageSize) + " step " + std::to_string(i));
      }
      EXPECT_EQ(tree.Fixture().Root(), 0);
    }
  }
}

// Adds a key that is already present to a tree of 300 entries, more than one leaf holds, so the
// insert has passed a node before the leaf shows the duplicate. Entries, counts, number of pages
// and pins must all be as before the attempt. The message must name the index, with the primary
// one shown as 'Primary', and the table.
TEST(TreeKeyTest, ADuplicateKeyRaises9729NamingTheIndexAndChangesNothing) {
  const struct {
    uint8_t Slot;
    const char* Name;
    const char* Shown;
  } cases[] = {{1, "ByAmount", "'ByAmount'"}, {kPrimaryIndexSlot, "", "'Primary'"}};
  for (const auto& c : cases) {
    OneFieldTree tree(1024, true, kKeyCompressionNone, 0, c.Slot, c.Name);
    for (int32_t v = 0; v < 300; ++v) tree.Add(v, v + 1);
    const TreeShape before = tree.Walk();
    const int32_t pages = tree.Fixture().File().LastUnit();
    try {
      tree.Add(150, 999);
      // Reached only if Add returns normally. Without it a duplicate that was accepted would pass
      // this block unnoticed.
      ADD_FAILURE() << "no key violation";
    } catch (const EStoreEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), STORE_KEYVIOL);
      EXPECT_NE(std::string(e.Message()).find(c.Shown), std::string::npos) << e.Message();
      EXPECT_NE(std::string(e.Message()).find("'Accounts'"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(tree.Walk().Entries, before.Entries);
    EXPECT_EQ(tree.Walk().Fault, "") << "the counts are as they were";
    EXPECT_EQ(tree.Fixture().File().LastUnit(), pages);
    EXPECT_TRUE(tree.Fixture().NoPagePinned());
    // The error can also be raised directly, without an insert, and must carry the same code.
    EXPECT_EQ(ErrorCodeOf([&] { tree.Tree().RaiseKeyViolation(); }), STORE_KEYVIOL);
  }
}

// In an index that is not unique the RecordID belongs to the key, so value 4 with RecordID 6 is
// absent although 4 with RecordID 5 is present. Absent keys are treated as a damaged index and not
// ignored, since a caller removes only what it believes to be stored.
TEST(TreeKeyTest, RemovingOrReplacingAnAbsentKeyRaises8965AndChangesNothing) {
  OneFieldTree tree(1024, false);
  EXPECT_EQ(ErrorCodeOf([&] { tree.Remove(5, 1); }), STORE_INDEXCORRUPT) << "an empty index";
  // Stores even values only, each with RecordID value + 1, so the odd values used below are known
  // to be absent.
  for (int32_t v = 0; v < 400; v += 2) tree.Add(v, v + 1);
  const TreeShape before = tree.Walk();
  EXPECT_EQ(ErrorCodeOf([&] { tree.Remove(5, 6); }), STORE_INDEXCORRUPT);
  EXPECT_EQ(ErrorCodeOf([&] { tree.Remove(4, 6); }), STORE_INDEXCORRUPT) << "another RecordID";
  EXPECT_EQ(ErrorCodeOf([&] { tree.Tree().DeleteTreeKey(Buffer(tree.Key(7, 8)).data()); }),
            STORE_INDEXCORRUPT);
  EXPECT_EQ(ErrorCodeOf([&] {
              tree.Tree().ReplaceKey(Buffer(tree.Key(7, 8)).data(), Buffer(tree.Key(9, 8)).data(),
                                     8);
            }),
            STORE_INDEXCORRUPT);
  EXPECT_EQ(tree.Walk().Entries, before.Entries);
  EXPECT_EQ(tree.Walk().Fault, "");
  EXPECT_TRUE(tree.Fixture().NoPagePinned());
  // Key 8 with RecordID 9 was stored by the loop, so key 6 cannot be turned into it. The entries
  // are compared again afterwards, because a replacement that removed the old key before finding
  // the clash would have lost it.
  EXPECT_EQ(
      ErrorCodeOf([&] { tree.Tree().ReplaceKey(tree.Key(6, 7).data(), tree.Key(8, 9).data(), 7); }),
      STORE_KEYVIOL)
      << "a new key that another entry holds";
  EXPECT_EQ(tree.Walk().Entries, before.Entries);
  // Value 6 becomes 7 while RecordID and reference stay 7, as when a record's indexed field
  // changes. The new key is free, because the odd values were never stored.
  tree.Tree().ReplaceKey(Buffer(tree.Key(6, 7)).data(), Buffer(tree.Key(7, 7)).data(), 7);
  EXPECT_FALSE(tree.Exists(6, 7));
  EXPECT_TRUE(tree.Exists(7, 7));
  ExpectSound(tree, "after the replacement");
}

// A split has to obtain pages before it moves entries. With the leaf full and the file at its
// limit, the insert of 0 must fail with STORE_TABLEFULL while all 112 keys are still in place.
TEST(TreeInsertTest, AFileThatCannotGrowRefusesASplitBeforeChangingAnything) {
  OneFieldTree tree(1024, true);
  for (int32_t v = 1; v <= kLeafEntries; ++v) tree.Add(v, v);
  const int64_t fitting = (DataEngine()->Limits().MaxTableFileSize - 25088) / 1024;
  tree.Fixture().PatchFile([&](std::string& Bytes) {
    // The file counts every page it may have.
    WriteLE<int32_t>(Bytes.data() + 29, static_cast<int32_t>(fitting + 2));
  });
  // Taken after the patch, so that the comparison below is between two states of the patched file.
  const TreeShape before = tree.Walk();
  EXPECT_EQ(ErrorCodeOf([&] { tree.Add(0, 1000); }), STORE_TABLEFULL);
  EXPECT_EQ(tree.Walk().Entries, before.Entries);
  EXPECT_EQ(tree.Walk().Fault, "");
  EXPECT_TRUE(tree.Fixture().NoPagePinned());
  // A key that fits its page needs no new page.
  tree.Remove(5, 5);
  // The removal left 111 of 112 entries, so this insert finds room in the leaf and succeeds
  // although the file is still at its limit.
  tree.Add(5, 5);
  ExpectSound(tree, "after a change in place");
}

// The keys of the values 0, 3, 6, ... with RecordIDs from 1, in order, and their references.
struct SortedKeys {
  // Entry i has the value 3 * i, and both its RecordID and its reference are i + 1: for i = 2 that
  // is value 6 and reference 3. The steps of three leave two unused values between neighbours for
  // later inserts.
  SortedKeys(const OneFieldTree& Tree, int32_t Count, int32_t Filler = 0) {
    for (int32_t v = 0; v < Count; ++v) {
      Keys.push_back(Tree.Key(v * 3, v + 1, Filler));
      References.push_back(v + 1);
    }
  }
  // The pointers lead into Keys and own nothing, so this object must outlive their use and Keys
  // must not change meanwhile.
  std::vector<const uint8_t*> Pointers() const {
    std::vector<const uint8_t*> out;
    for (const Bytes& key : Keys) out.push_back(key.data());
    return out;
  }
  // Pairs keys and references in the form in which Walk reports them, so that a loaded tree can be
  // compared with its input in one step.
  std::vector<testing_support::TreeEntry> Entries() const {
    std::vector<testing_support::TreeEntry> out;
    for (size_t i = 0; i < Keys.size(); ++i) out.push_back({Keys[i], References[i]});
    return out;
  }
  std::vector<Bytes> Keys;
  std::vector<int32_t> References;
};

// Keys loaded in order into an empty index make a sound tree of the same entries, on disk too,
// that inserts and deletes go on changing as any other.
TEST(TreeLoadTest, SortedKeysFillAnEmptyIndexLevelByLevel) {
  // The counts sit on both sides of the step from one level to two: 112 keys fill a single leaf
  // and 113 need a second leaf and a root node over them.
  const struct {
    const char* Name;
    uint8_t Compression;
    uint16_t TextSize;
    int32_t Filler;
    int32_t Count;
    size_t Height;  // 0: not checked
  } cases[] = {
      {"one key", kKeyCompressionNone, 0, 0, 1, 1},
      {"one full leaf", kKeyCompressionNone, 0, 0, kLeafEntries, 1},
      {"a key past one leaf", kKeyCompressionNone, 0, 0, kLeafEntries + 1, 2},
      // Keys of 42 bytes: about twenty a page, nodes included.
      {"three levels", kKeyCompressionNone, 40, 0, 800, 3},
      {"compressed leaves", kKeyCompressionBoth, 40, 30, 3000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    OneFieldTree tree(1024, true, c.Compression, c.TextSize);
    const SortedKeys keys(tree, c.Count, c.Filler);
    tree.Tree().LoadSortedKeys(keys.Pointers(), keys.References);
    TreeShape shape = tree.Walk();
    EXPECT_EQ(shape.Fault, "");
    EXPECT_EQ(shape.Entries, keys.Entries());
    if (c.Height != 0) {
      EXPECT_EQ(shape.Levels.size(), c.Height);
    }
    EXPECT_TRUE(tree.Fixture().NoPagePinned());
    EXPECT_TRUE(tree.Tree().VerifyIndexPage(tree.Fixture().Root(), nullptr));
    // The patch changes nothing. It is called for the trip through the file, so that the second
    // walk judges the stored pages and not those the load left in memory.
    tree.Fixture().PatchFile([](std::string&) {});
    shape = tree.Walk();
    EXPECT_EQ(shape.Fault, "") << "read back";
    EXPECT_EQ(shape.Entries, keys.Entries()) << "read back";
    // Between the loaded keys, before them and after them; then every third loaded key goes.
    for (int32_t v = -1; v <= c.Count * 3; v += 7) {
      // Loaded values are multiples of 3 and are passed over, or they would raise a key violation.
      // From -1 in steps of 7 the loop adds -1, 13 and 20 and skips 6 and 27; -1 % 3 is -1 in C++,
      // so the value below all loaded keys is added. References from 99999 up cannot meet the
      // loaded ones.
      if (v % 3 != 0) tree.Add(v, 100000 + v, c.Filler);
    }
    ExpectSound(tree, std::string(c.Name) + ", inserts after the load");
    // Here v is the position in the load and not the value: positions 0, 3, 6 are the values 0, 9,
    // 18 with RecordIDs 1, 4, 7.
    for (int32_t v = 0; v < c.Count; v += 3) tree.Remove(v * 3, v + 1, c.Filler);
    ExpectSound(tree, std::string(c.Name) + ", deletes after the load");
  }
}

// Each loaded leaf holds what inserts one after the other at its end make of its keys (the same
// entries, D, T and packed size), and takes keys until it counts as full for an insert: every
// leaf but the last is full, and was not before its last key.
TEST(TreeLoadTest, LoadedLeavesHoldWhatInsertsAtTheirEndMakeUntilFull) {
  const struct {
    const char* Name;
    uint8_t Compression;
    bool Unique;
  } cases[] = {
      {"uncompressed", kKeyCompressionNone, true},
      {"leading", kKeyCompressionLeading, true},
      {"trailing", kKeyCompressionTrailing, true},
      {"both", kKeyCompressionBoth, true},
      {"both, not unique", kKeyCompressionBoth, false},
      {"trailing, not unique", kKeyCompressionTrailing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    OneFieldTree tree(1024, c.Unique, c.Compression, 40);
    // Keys sharing leading digits and ending in zeros of different lengths.
    std::vector<Bytes> keys;
    std::vector<int32_t> references;
    for (int32_t v = 0; v < 700; ++v) {
      keys.push_back(tree.Key(v * 3, v + 1, v % 31));
      references.push_back(v + 1);
    }
    std::vector<const uint8_t*> pointers;
    for (const Bytes& key : keys) pointers.push_back(key.data());
    // Kept in a variable because FullPackedSize is asked of the same object further down.
    TIndexTree loader = tree.Tree();
    loader.LoadSortedKeys(pointers, references);
    const TreeShape shape = tree.Walk();
    ASSERT_EQ(shape.Fault, "");
    // With at least three leaves, two or more are checked for being full; the last one is exempt.
    ASSERT_GT(shape.Levels.back().size(), 2U);
    const bool compressed = c.Compression != kKeyCompressionNone;
    TIndexFile& file = tree.Fixture().File();
    for (size_t n = 0; n < shape.Levels.back().size(); ++n) {
      SCOPED_TRACE("leaf " + std::to_string(n + 1));
      TPageRef leaf = tree.Fixture().Page(shape.Levels.back()[n]);
      // A page past the file's last unit, linked to no node, serves as scratch. The leaf's keys
      // are inserted there one by one to give the page that the loaded leaf must equal.
      TPageRef made = tree.Fixture().Page(file.LastUnit() + 1);
      made->SetPageType(kPageLeaf);
      const int32_t count = leaf->GetCount();
      int32_t packedBeforeLast = 0;
      for (int32_t i = 1; i <= count; ++i) {
        // The size with count - 1 keys, read before the last one goes in. It shows below that the
        // leaf was not yet full when the load added its last key.
        if (i == count) packedBeforeLast = made->GetPackedSize();
        // The new entry goes after this position: 0 puts the first key at entry 1, and i - 1
        // appends key i behind the others.
        int32_t position = i - 1;
        made->InsertKey(leaf->GetKey(i), position);
        made->SetEntryRef(i, leaf->GetEntryRef(i));
        // Done after each key and not once at the end, because inserts arriving one by one would
        // bring the compression up to date each time and packedBeforeLast depends on it.
        made->AdjustCompression(i, true);
      }
      EXPECT_EQ(leaf->GetPackedSize(), made->GetPackedSize());
      EXPECT_EQ(Bytes(leaf->Data(), leaf->Data() + leaf->DataSize()),
                Bytes(made->Data(), made->Data() + made->DataSize()));
      // The last leaf takes whatever keys remain, so it may be only partly filled.
      if (n + 1 == shape.Levels.back().size()) continue;
      // A compressed leaf counts as full once its packed size exceeds FullPackedSize, so the last
      // key must be the one that crosses the limit. An uncompressed leaf is full by number of
      // entries.
      if (compressed) {
        EXPECT_GT(leaf->GetPackedSize(), loader.FullPackedSize());
        EXPECT_LE(packedBeforeLast, loader.FullPackedSize());
      } else {
        EXPECT_EQ(count, leaf->MaxEntries());
      }
    }
  }
}

TEST(TreeLoadTest, KeysOutOfOrderOrAnIndexInUseAreRefusedBeforeAnyPageIsMade) {
  // LastRecordSlot is the highest record number the tree accepts as a reference; the load is run
  // against it and its error code is returned.
  const auto load = [](OneFieldTree& Tree, const std::vector<Bytes>& Keys,
                       const std::vector<int32_t>& References, int32_t LastRecordSlot) {
    std::vector<const uint8_t*> pointers;
    for (const Bytes& key : Keys) pointers.push_back(key.data());
    return ErrorCodeOf([&] { Tree.Tree(LastRecordSlot).LoadSortedKeys(pointers, References); });
  };
  // Each row breaks one rule of the input: keys must rise strictly, references must not exceed the
  // last record slot (11 against 10), and there must be one reference for each key.
  const struct {
    const char* Name;
    std::vector<int32_t> Values;
    std::vector<int32_t> References;
    int32_t LastRecordSlot;
    uint16_t Code;
  } cases[] = {
      {"descending", {1, 5, 4}, {1, 2, 3}, 10, STORE_KEYVIOL},
      {"a duplicate", {1, 5, 5}, {1, 2, 2}, 10, STORE_KEYVIOL},
      {"a record past the last slot", {1, 5, 6}, {1, 2, 11}, 10, STORE_FILECORRUPT},
      {"more keys than references", {1, 5, 6}, {1, 2}, 10, STORE_INDEXCORRUPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    OneFieldTree tree(1024, true);
    std::vector<Bytes> keys;
    // RecordID 1 for each, so that equal values make equal keys.
    for (const int32_t v : c.Values) keys.push_back(tree.Key(v));
    EXPECT_EQ(load(tree, keys, c.References, c.LastRecordSlot), c.Code);
    EXPECT_EQ(tree.Fixture().Root(), 0);
    // Some rows go wrong only at their third key, so a load that made pages while still checking
    // would leave units behind.
    EXPECT_EQ(tree.Fixture().File().LastUnit(), 0) << "no page was made";
    EXPECT_TRUE(tree.Fixture().NoPagePinned());
  }
  OneFieldTree tree(1024, true);
  tree.Add(3, 3);
  const TreeShape before = tree.Walk();
  // The keys 1 and 5 are in order and would fit around the stored 3. The load is refused only
  // because the index is not empty.
  EXPECT_EQ(load(tree, {tree.Key(1), tree.Key(5)}, {1, 5}, 10), STORE_INDEXCORRUPT)
      << "an index that holds keys";
  EXPECT_EQ(tree.Walk().Entries, before.Entries);
}

// A chain of Levels pages down to one leaf holding Key: one entry a page.
void BuildChain(TreeFixture& Fixture, const Bytes& Key, int32_t Levels) {
  TIndexFile& file = Fixture.File();
  int32_t child = 0;
  // Built from the leaf upwards, because a node needs the number of its child. Unit numbers
  // therefore rise from leaf to root.
  for (int32_t level = Levels; level >= 1; --level) {
    TPageRef page = Fixture.Page(file.LastUnit() + 1);
    const bool leaf = level == Levels;
    // A chain of one level is root and leaf in one page, hence the choice within each branch.
    page->SetPageType(level == 1 ? (leaf ? kPageRootLeaf : kPageRootNode)
                                 : (leaf ? kPageLeaf : kPageNode));
    int32_t position = 0;
    page->InsertKey(Key.data(), position);
    // In the leaf the reference is a record number, in a node it is the page built in the round
    // before. The count of 1 set next is right on each level, as a single key lies below.
    page->SetEntryRef(1, leaf ? 1 : child);
    page->SetEntryCount(1, 1);
    child = page.Number();
  }
  // After the last round child holds the number of the level 1 page.
  file.SetRootPage(1, child);
}

// 64 levels is the deepest path a search may follow, a bound that also ends a descent through
// damaged links. Past it, KeyExists, AddKey and DeleteTreeKey raise an error, while the two verify
// calls answer false.
TEST(TreeDepthTest, SixtyFourLevelsAreWalkedAndSixtyFiveRaise8965) {
  for (const int32_t levels : {64, 65}) {
    OneFieldTree tree(1024, true);
    const Bytes key = tree.Key(10);
    BuildChain(tree.Fixture(), key, levels);
    const Bytes buffer = Buffer(key);
    const Bytes other = Buffer(tree.Key(20));
    TIndexTree index = tree.Tree();
    if (levels == 64) {
      EXPECT_TRUE(index.KeyExists(buffer.data()));
      EXPECT_TRUE(index.VerifyKeyPath(buffer.data(), 1));
      EXPECT_TRUE(index.VerifyIndexPage(tree.Fixture().Root(), nullptr));
      // The leaf at the bottom has room for a second key, so this insert adds no level to a tree
      // already at its limit.
      index.AddKey(other.data(), 2);
      EXPECT_TRUE(index.KeyExists(other.data()));
    } else {
      EXPECT_EQ(ErrorCodeOf([&] { index.KeyExists(buffer.data()); }), STORE_INDEXCORRUPT);
      EXPECT_EQ(ErrorCodeOf([&] { index.AddKey(other.data(), 2); }), STORE_INDEXCORRUPT);
      EXPECT_EQ(ErrorCodeOf([&] { index.DeleteTreeKey(buffer.data()); }), STORE_INDEXCORRUPT);
      EXPECT_FALSE(index.VerifyKeyPath(buffer.data(), 1));
      EXPECT_FALSE(index.VerifyIndexPage(tree.Fixture().Root(), nullptr));
    }
    // Holds for 65 levels too: a descent that ends in an error must let go of the pages it had
    // pinned on its way.
    EXPECT_TRUE(tree.Fixture().NoPagePinned()) << levels;
  }
}

// A leaf of keys 10, 20, 30 (references 1 to 3) under a root node, with a second leaf of 40, 50.
class PageSearchTest : public ::testing::Test {
 protected:
  // Stores the keys 10 to 1130 with the references 1 to 113, one more than a leaf holds, which
  // gives a root node over two leaves. In the first leaf the key at position p is p * 10, a
  // relation the tests rely on.
  PageSearchTest() {
    for (int32_t v = 1; v <= kLeafEntries + 1; ++v) tree_.Add(v * 10, v);
  }
  Bytes Key(int32_t Value) { return Buffer(tree_.Key(Value)); }
  TPageRef RootPage() { return tree_.Fixture().Page(tree_.Fixture().Root()); }
  // The root is needed only to read the child's number. The leaf stays pinned for as long as the
  // caller keeps the returned reference.
  TPageRef FirstLeaf() { return tree_.Fixture().Page(RootPage()->GetEntryRef(1)); }

  OneFieldTree tree_{1024, true};
};

TEST_F(PageSearchTest, SearchesPositionOnTheEntriesTheyDescribe) {
  TIndexTree index = tree_.Tree();
  TPageRef leaf = FirstLeaf();
  const int32_t count = leaf->GetCount();
  const int32_t lastValue = count * 10;
  bool found = false;
  // Value 15 shows how the searches differ when a key is absent between 10 and 20: nearest and
  // lower bound go up to entry 2, the others stay at entry 1, and for an insert 1 means after
  // entry 1. Only the insert search may return 0, for a key below the first. The other results
  // stay between 1 and count, so found must be asked before the entry is taken as a match.
  const struct {
    int32_t Value;
    int32_t Exact, Nearest, NotNearest, Insert, Delete, Lower, Upper;
    bool Found;
  } cases[] = {
      {5, 1, 1, 1, 0, 1, 1, 1, false},
      {10, 1, 1, 1, 1, 1, 1, 1, true},
      {15, 1, 2, 1, 1, 1, 2, 1, false},
      {20, 2, 2, 2, 2, 2, 2, 2, true},
      {lastValue, count, count, count, count, count, count, count, true},
      {lastValue + 5, count, count, count, count, count, count, count, false},
  };
  for (const auto& c : cases) {
    const Bytes key = Key(c.Value);
    SCOPED_TRACE("value " + std::to_string(c.Value));
    EXPECT_EQ(index.SearchPageExact(*leaf, key.data(), tree_.Index().KeySize(), found), c.Exact);
    EXPECT_EQ(found, c.Found);
    // The searches add to recordNo the number of entries they pass, so it has to start from 1 each
    // time. On a leaf each entry counts as one and recordNo ends equal to the position.
    int32_t recordNo = 1;
    EXPECT_EQ(index.SearchPageNearest(*leaf, key.data(), true, recordNo, found), c.Nearest);
    EXPECT_EQ(recordNo, c.Nearest);
    EXPECT_EQ(found, c.Found);
    recordNo = 1;
    EXPECT_EQ(index.SearchPageNearest(*leaf, key.data(), false, recordNo, found), c.NotNearest);
    EXPECT_EQ(index.SearchPageForInsert(*leaf, key.data()), c.Insert);
    EXPECT_EQ(index.SearchPageForDelete(*leaf, key.data()), c.Delete);
    recordNo = 1;
    EXPECT_EQ(index.SearchPageLowerBound(*leaf, key.data(), recordNo), c.Lower);
    recordNo = 1;
    EXPECT_EQ(index.SearchPageUpperBound(*leaf, key.data(), recordNo), c.Upper);
    EXPECT_EQ(recordNo, c.Upper);
  }
  // Among the entries up to the range end 20 only.
  int32_t recordNo = 1;
  // The range end 20 leaves entries 1 and 2 to search. Key 25 lies beyond both and gets the last
  // of them, although entry 3 would be its nearest on the whole page.
  EXPECT_EQ(index.SearchPageInRange(*leaf, Key(25).data(), true, Key(20).data(), recordNo, found),
            2);
  EXPECT_FALSE(found);
  // The range end itself belongs to the range, so a key equal to it is found.
  EXPECT_EQ(index.SearchPageInRange(*leaf, Key(20).data(), true, Key(20).data(), recordNo, found),
            2);
  EXPECT_TRUE(found);
  // The range end 1 lies below the first key and leaves no entry in the range; the position is
  // still 1, a valid entry.
  EXPECT_EQ(index.SearchPageInRange(*leaf, Key(5).data(), false, Key(1).data(), recordNo, found),
            1);
  recordNo = 1;
  EXPECT_EQ(index.SearchPageFirst(*leaf, recordNo), 1);
  EXPECT_EQ(recordNo, 1);
  EXPECT_EQ(index.SearchPageLast(*leaf, recordNo), count);
  EXPECT_EQ(recordNo, count);

  // On the root node: the last entry <= the key, or 1, and the counts before it.
  TPageRef root = RootPage();
  recordNo = 1;
  EXPECT_EQ(index.SearchPageNearest(*root, Key(5).data(), true, recordNo, found), 1);
  EXPECT_EQ(recordNo, 1);
  // Passing entry 1 adds the count of its whole subtree, so recordNo becomes the record number of
  // the second leaf's first key.
  EXPECT_EQ(index.SearchPageNearest(*root, Key(99999).data(), true, recordNo, found), 2);
  EXPECT_EQ(recordNo, 1 + count);
  recordNo = 1;
  // On a node too, 0 tells that the key lies below every separator, the case in which an insert
  // has to lower the first one.
  EXPECT_EQ(index.SearchPageForInsert(*root, Key(5).data()), 0);
  EXPECT_EQ(index.SearchPageExact(*root, Key(10).data(), tree_.Index().KeySize(), found), 1);
  EXPECT_FALSE(found) << "only a leaf finds";
}

TEST_F(PageSearchTest, RecordNumbersLeadToTheirEntryAndPastTheRangeToEof) {
  TIndexTree index = tree_.Tree();
  const int32_t total = kLeafEntries + 1;
  for (const int32_t wanted : {1, 2, 57, 58, total}) {
    int32_t recordNo = 1;
    bool found = false;
    bool eof = false;
    TPageRef root = RootPage();
    // Both calls share recordNo. The root search adds the counts of the children it passes, and
    // the leaf search goes on from there, so it must not be reset in between. For record 113 the
    // root leads to entry 2, and the leaf then yields the key 1130.
    const int32_t entry = index.SearchPageByRecordNo(*root, wanted, 1, total, recordNo, found, eof);
    TPageRef leaf = tree_.Fixture().Page(root->GetEntryRef(entry));
    const int32_t position =
        index.SearchPageByRecordNo(*leaf, wanted, 1, total, recordNo, found, eof);
    EXPECT_TRUE(found) << wanted;
    EXPECT_FALSE(eof) << wanted;
    EXPECT_EQ(recordNo, wanted);
    EXPECT_EQ(Bytes(leaf->GetKey(position), leaf->GetKey(position) + 5), tree_.Key(wanted * 10));
  }
  // Relative to a range that starts at 3 and ends at 10.
  int32_t recordNo = 1;
  bool found = false;
  bool eof = false;
  TPageRef leaf = FirstLeaf();
  // Positions count from the start of the range: the second record of a range from 3 is record 3 +
  // 2 - 1 = 4.
  EXPECT_EQ(index.SearchPageByRecordNo(*leaf, 2, 3, 10, recordNo, found, eof), 4);
  EXPECT_TRUE(found);
  recordNo = 1;
  // The ninth would be record 3 + 9 - 1 = 11, one past the end at 10. The entry exists on the
  // page, so only eof tells that the range is over.
  EXPECT_EQ(index.SearchPageByRecordNo(*leaf, 9, 3, 10, recordNo, found, eof), 11);
  EXPECT_TRUE(eof) << "past the range's last position";
  recordNo = 1;
  // The number lies inside the range but beyond this leaf, so the last entry is returned and found
  // stays false.
  EXPECT_EQ(index.SearchPageByRecordNo(*leaf, 500, 1, 500, recordNo, found, eof), leaf->GetCount());
  EXPECT_FALSE(found) << "beyond the page";
}

TEST_F(PageSearchTest, EverySearchOfAnEmptyPageRaises8965) {
  TIndexTree index = tree_.Tree();
  TPageRef leaf = FirstLeaf();
  // Only this page's count is changed; the root still counts its keys. The searches therefore have
  // to judge by the page itself before they read an entry.
  leaf->SetCount(0);
  const Bytes key = Key(10);
  int32_t recordNo = 1;
  bool found = false;
  bool eof = false;
  // Wrapped as functions so that each search runs in its own ErrorCodeOf call and an error in one
  // does not keep the rest from being tried.
  const std::vector<std::function<void()>> searches = {
      [&] { index.SearchPageExact(*leaf, key.data(), 5, found); },
      [&] { index.SearchPageNearest(*leaf, key.data(), true, recordNo, found); },
      [&] { index.SearchPageInRange(*leaf, key.data(), true, key.data(), recordNo, found); },
      [&] { index.SearchPageByRecordNo(*leaf, 1, 1, 1, recordNo, found, eof); },
      [&] { index.SearchPageFirst(*leaf, recordNo); },
      [&] { index.SearchPageLast(*leaf, recordNo); },
      [&] { index.SearchPageLowerBound(*leaf, key.data(), recordNo); },
      [&] { index.SearchPageUpperBound(*leaf, key.data(), recordNo); },
      [&] { index.SearchPageForInsert(*leaf, key.data()); },
      [&] { index.SearchPageForDelete(*leaf, key.data()); },
  };
  for (size_t i = 0; i < searches.size(); ++i) {
    EXPECT_EQ(ErrorCodeOf(searches[i]), STORE_INDEXCORRUPT) << "search " << i;
  }
}

TEST(TreeLeafTest, ConsecutiveRecordsAreCountedWithinThePageUpToTheMaximum) {
  OneFieldTree tree(1024, true);
  // The keys 0 to 5 put these references at positions 1 to 6 in this order. From 1 forward the run
  // is 5, 6, 7; from 5 backward it is 10, 9, broken by 7. A position outside 1 to 6 or a maximum
  // of 0 counts nothing.
  const int32_t references[] = {5, 6, 7, 9, 10, 3};
  for (int32_t i = 0; i < 6; ++i) tree.Add(i, references[i]);
  TIndexTree index = tree.Tree();
  TPageRef leaf = tree.Fixture().Page(tree.Fixture().Root());
  const struct {
    int32_t Maximum, Position, Direction, Expected;
  } cases[] = {
      {10, 1, kReadAheadForward, 3}, {2, 1, kReadAheadForward, 2},  {10, 3, kReadAheadBackward, 3},
      {10, 4, kReadAheadForward, 2}, {10, 6, kReadAheadForward, 1}, {10, 5, kReadAheadBackward, 2},
      {10, 0, kReadAheadForward, 0}, {10, 7, kReadAheadForward, 0}, {0, 1, kReadAheadForward, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(index.CountConsecutiveRecords(*leaf, c.Maximum, c.Position, c.Direction), c.Expected)
        << "from " << c.Position << " direction " << c.Direction << " at most " << c.Maximum;
  }
}

TEST(TreeLeafTest, RangeBitsStopAtTheEndKeyOrThePageEnd) {
  OneFieldTree tree(1024, true);
  for (int32_t i = 1; i <= 5; ++i) tree.Add(i * 10, i * 3);
  TIndexTree index = tree.Tree(100);
  TPageRef leaf = tree.Fixture().Page(tree.Fixture().Root());
  TRecordsBitmap bitmap;
  bitmap.SetSize(100);
  // The entries are 10 to 50 with the references 3, 6, 9, 12 and 15. From position 2 up to the key
  // 35 the records 6 and 9 are set, and false tells that the range ended on this page.
  EXPECT_FALSE(index.SetPageRangeBits(*leaf, Buffer(tree.Key(35)).data(), 2, bitmap));
  EXPECT_EQ(bitmap.CountSet(), 2);
  EXPECT_TRUE(bitmap.IsSet(6));
  EXPECT_TRUE(bitmap.IsSet(9));
  // No key reaches 99, so the page ends first and true tells that the range may go on in the next
  // leaf. The bits are added to those already set: 6 and 9 are set again and the total is 5.
  EXPECT_TRUE(index.SetPageRangeBits(*leaf, Buffer(tree.Key(99)).data(), 1, bitmap));
  EXPECT_EQ(bitmap.CountSet(), 5);
  // One past the slot given to Tree(100) above. Such a reference must be refused before it is used
  // as a bit number.
  leaf->SetEntryRef(5, 101);
  EXPECT_EQ(
      ErrorCodeOf([&] { index.SetPageRangeBits(*leaf, Buffer(tree.Key(99)).data(), 1, bitmap); }),
      STORE_FILECORRUPT)
      << "a reference past the last record slot";
}

// Compares the links between the leaves with the order in which the nodes list them, in both
// directions. StepLeaf exchanges the page for its neighbour and stays on the last one when the
// chain ends, so the way back starts from there.
TEST(TreeLeafTest, LeafStepsFollowTheChainBothWaysToItsEnds) {
  OneFieldTree tree(1024, true);
  for (int32_t v = 0; v < 1000; ++v) tree.Add(v, v + 1);
  const TreeShape shape = tree.Walk();
  const std::vector<int32_t>& leaves = shape.Levels.back();
  TIndexTree index = tree.Tree();
  TPageRef page = tree.Fixture().Page(leaves.front());
  int32_t budget = index.StepBudget();
  std::vector<int32_t> walked = {page.Number()};
  while (index.StepLeaf(page, true, budget) == TLeafStep::Moved) walked.push_back(page.Number());
  EXPECT_EQ(walked, leaves);
  std::vector<int32_t> back = {page.Number()};
  // A new budget, because the steps of the first walk were taken from the old one.
  budget = index.StepBudget();
  while (index.StepLeaf(page, false, budget) == TLeafStep::Moved) back.push_back(page.Number());
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, leaves);
  page.Release();
  EXPECT_TRUE(tree.Fixture().NoPagePinned());
}

TEST(TreeVerifyTest, KeyPathsAndPagesVerifyOnlyWhenSound) {
  OneFieldTree tree(1024, false);
  EXPECT_FALSE(tree.Tree().VerifyKeyPath(Buffer(tree.Key(1, 2)).data(), 2)) << "empty";
  for (int32_t v = 0; v < 600; ++v) tree.Add(v, v + 1);
  TIndexTree index = tree.Tree(600);
  // The path is sound only if the stored key leads to the given reference. The next two calls
  // change one thing each: first the reference alone, then the RecordID inside the key, which
  // makes the key absent.
  EXPECT_TRUE(index.VerifyKeyPath(Buffer(tree.Key(300, 301)).data(), 301));
  EXPECT_FALSE(index.VerifyKeyPath(Buffer(tree.Key(300, 301)).data(), 302)) << "another record";
  EXPECT_FALSE(index.VerifyKeyPath(Buffer(tree.Key(300, 302)).data(), 302)) << "absent";
  EXPECT_TRUE(index.VerifyIndexPage(tree.Fixture().Root(), nullptr));
  TPageRef root = tree.Fixture().Page(tree.Fixture().Root());
  // The second argument is the first key the subtree must have, here the separator that leads to
  // it. For the root there is none to compare with, hence nullptr.
  EXPECT_TRUE(index.VerifyIndexPage(root->GetEntryRef(2), root->GetKey(2))) << "a subtree";
  EXPECT_FALSE(index.VerifyIndexPage(root->GetEntryRef(2), root->GetKey(1)))
      << "another first key expected";
  // The references run from 1 to 600, so with 599 slots just the last one is out of range.
  EXPECT_FALSE(tree.Tree(599).VerifyIndexPage(tree.Fixture().Root(), nullptr))
      << "a reference past the last record slot";
  // A separator that is not its child's first key.
  Bytes changed(root->GetKey(2), root->GetKey(2) + tree.Index().KeySize());
  // One changed bit is enough: the separator no longer equals the first key of its child, while
  // both pages remain readable.
  changed[4] ^= 1;
  root->SetKey(2, changed.data());
  EXPECT_FALSE(index.VerifyIndexPage(tree.Fixture().Root(), nullptr));
  root.Release();
  EXPECT_TRUE(tree.Fixture().NoPagePinned());
}

TEST(TreeTextIndexTest, TheFullTextTreeKeepsNoCountsAndEmptiesLikeAnyOther) {
  TreeFixture fixture({testing_support::MakeField("Notes", kFieldTypeBlob)},
                      testing_support::TextIndexDescriptor(), 1024, kTextIndexSlot);
  ASSERT_TRUE(fixture.Index().FullText());
  // Builds the same key for the same number each time, which lets the removals below repeat the
  // inserted keys. As 10007 is prime, 7919 * Word mod 10007 is different for each Word used and
  // jumps about (1 gives 7919, 2 gives 5831), so the words do not arrive in order.
  const auto key = [&](int32_t Word) {
    Bytes k(kKeyBufferSize, 0);
    fixture.Index().BuildTextKey(static_cast<int16_t>(1 + Word % 3),
                                 "word" + std::to_string(Word * 7919 % 10007), Word, k.data());
    return k;
  };
  for (int32_t w = 0; w < 1500; ++w) fixture.Tree().AddKey(key(w).data(), w + 1);
  TreeShape shape = testing_support::TreeWalker(fixture).Walk();
  ASSERT_EQ(shape.Fault, "");
  // At least two levels, so that the root is a node and its entry count below is that of a node
  // entry.
  ASSERT_GE(shape.Levels.size(), 2u);
  EXPECT_EQ(shape.Entries.size(), 1500u);
  TPageRef root = fixture.Page(fixture.Root());
  EXPECT_EQ(root->GetEntryCount(1), 0) << "node entries of the full-text index count nothing";
  root.Release();
  EXPECT_TRUE(fixture.Tree().VerifyIndexPage(fixture.Root(), nullptr));
  // Removing every second key first thins the leaves over the whole tree. The odd ones follow
  // after a check, and the index must end without a root.
  for (int32_t w = 0; w < 1500; w += 2) fixture.Tree().RemoveKey(key(w).data());
  EXPECT_EQ(testing_support::TreeWalker(fixture).Walk().Fault, "");
  for (int32_t w = 1; w < 1500; w += 2) fixture.Tree().RemoveKey(key(w).data());
  EXPECT_EQ(fixture.Root(), 0);
  EXPECT_TRUE(fixture.NoPagePinned());
}

}  // namespace
}  // namespace tablestore
