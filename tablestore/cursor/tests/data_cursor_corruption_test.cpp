// A cursor on a damaged index: a child page beyond the file, a page of the wrong type, a record
// reference past the last slot, leaf chains that loop. Each gives a clear engine error (8965 for
// the index, 8962 for the data file), never a crash or a hang.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/storage/index_file.h"

namespace tablestore {
namespace {

using testing_support::ErrorCodeOf;
using testing_support::kById;
using testing_support::PeopleTable;
using testing_support::WalkBackward;
using testing_support::WalkForward;

// Changes cached pages of the ById index in place, as damaged pages read from disk would be.
class DamagedIndex {
 public:
  // Finds the first leaf by following entry 1 of each page down from the root. In a tree of one
  // level the root is itself a leaf, and then both numbers are equal. The cursor must already be
  // filled, since the page numbers are taken once here and not refreshed.
  explicit DamagedIndex(TDataCursor& Cursor) : file_(*Cursor.Table()->GetIndexFile()) {
    root_ = Cursor.GetRootPage(kById);
    int32_t page = root_;
    for (;;) {
      TPage& p = Page(page);
      // The type and the reference are copied out before Release, so the page is not touched after
      // it has been given back. On a leaf the reference is read too but goes unused.
      const bool leaf = IsLeafPageType(p.GetPageType());
      const int32_t child = p.GetEntryRef(1);
      Release(p);
      if (leaf) break;
      page = child;
    }
    firstLeaf_ = page;
  }

  int32_t Root() const { return root_; }
  int32_t FirstLeaf() const { return firstLeaf_; }
  int32_t LastPage() { return file_.LastUnit(); }
  // Lets Change alter page Number.
  void Change(int32_t Number, const std::function<void(TPage&)>& Change) {
    // Change works on the buffer between Page and Release, so it must not keep the reference for
    // later.
    TPage& page = Page(Number);
    Change(page);
    Release(page);
  }
  int32_t NextOf(int32_t Number) {
    TPage& page = Page(Number);
    const int32_t next = page.GetNextPage();
    Release(page);
    return next;
  }

 private:
  // Each page got here has to be handed back through Release, as the callers above do.
  TPage& Page(int32_t Number) {
    TBuffer* buffer = nullptr;
    file_.GetBuffer(nullptr, kById, Number, false, kReadAheadNone, buffer);
    return *static_cast<TPage*>(buffer);
  }
  void Release(TPage& Page) { file_.ReleaseBuffer(&Page); }

  TIndexFile& file_;
  int32_t root_ = 0;
  int32_t firstLeaf_ = 0;
};

TEST(CursorCorruptionTest, DamagedPagesGiveAnEngineErrorAndNeverHang) {
  struct Case {
    const char* What;
    std::function<void(DamagedIndex&)> Damage;
    // The move that meets the damage.
    std::function<void(TDataCursor&)> Move;
    int32_t Error;
  };
  const auto toEnd = [](TDataCursor& Cursor) { Cursor.SetToEnd(); };
  const auto walk = [](TDataCursor& Cursor) { WalkForward(Cursor); };
  const auto walkBack = [](TDataCursor& Cursor) { WalkBackward(Cursor); };
  // Entries count from 1, so the count is also the position of the last entry, the one a move to
  // the end follows.
  const auto lastOf = [](TPage& Page) { return Page.GetCount(); };
  const Case cases[] = {
      {"a child beyond the file",
       [&](DamagedIndex& D) {
         const int32_t beyond = D.LastPage() + 40;
         D.Change(D.Root(), [&](TPage& P) { P.SetEntryRef(lastOf(P), beyond); });
       },
       toEnd, STORE_INDEXCORRUPT},
      {"a child of the wrong type",
       [&](DamagedIndex& D) {
         int32_t child = 0;
         // This first Change alters nothing; it reads the number of the last child, whose type the
         // next one spoils.
         D.Change(D.Root(), [&](TPage& P) { child = P.GetEntryRef(lastOf(P)); });
         D.Change(child, [](TPage& P) { P.SetPageType(kPageRootNode); });
       },
       toEnd, STORE_INDEXCORRUPT},
      {"a record past the last slot",
       [](DamagedIndex& D) {
         // 1 << 30 is 1073741824, far past the slots that 300 records use. The index page stays
         // well formed, so the error comes from the data file.
         D.Change(D.FirstLeaf(), [](TPage& P) { P.SetEntryRef(2, 1 << 30); });
       },
       walk, STORE_FILECORRUPT},
      {"a leaf that leads to itself",
       [](DamagedIndex& D) {
         D.Change(D.FirstLeaf(), [&](TPage& P) { P.SetNextPage(D.FirstLeaf()); });
       },
       walk, STORE_INDEXCORRUPT},
      {"a leaf chain that loops back",
       [](DamagedIndex& D) {
         const int32_t second = D.NextOf(D.FirstLeaf());
         const int32_t third = D.NextOf(second);
         // With leaves A, B and C the chain becomes A, B, C, A, a loop that no single page shows
         // by itself.
         D.Change(third, [&](TPage& P) { P.SetNextPage(D.FirstLeaf()); });
       },
       walk, STORE_INDEXCORRUPT},
      {"a prior link that loops",
       [](DamagedIndex& D) {
         const int32_t second = D.NextOf(D.FirstLeaf());
         // Walking back reaches the second leaf from the third and is then sent to the second
         // again, without arriving at the first.
         D.Change(second, [&](TPage& P) { P.SetPriorPage(second); });
       },
       walkBack, STORE_INDEXCORRUPT},
      {"a leaf beyond the file",
       [](DamagedIndex& D) {
         const int32_t beyond = D.LastPage() + 1;
         D.Change(D.FirstLeaf(), [&](TPage& P) { P.SetNextPage(beyond); });
       },
       walk, STORE_INDEXCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A new table for each case keeps one case's damage out of the next.
    PeopleTable people;
    TDataCursor& cursor = people.Open();
    people.Fill(cursor, 300);
    cursor.SetIndexNumber(kById);
    DamagedIndex damaged(cursor);
    // 300 records must give more than one level, or the cases that damage a child reference in the
    // root would be altering a leaf.
    ASSERT_NE(damaged.Root(), damaged.FirstLeaf()) << "the index has node pages";
    c.Damage(damaged);
    EXPECT_EQ(ErrorCodeOf([&] { c.Move(cursor); }), c.Error);
  }
}

}  // namespace
}  // namespace tablestore
