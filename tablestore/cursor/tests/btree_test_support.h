// Test support of the index keys and the B-tree: a table's index file on disk with one index
// defined over the table's fields, the active index description of it, a tree over it, and an
// independent walk of the tree's pages that checks every invariant the tree must keep.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/btree_index.h"
#include "tablestore/cursor/key_active_index.h"
#include "tablestore/storage/index_file.h"
#include "tablestore/storage/tests/storage_test_support.h"
#include "tablestore/storage/tests/table_files_test_support.h"

namespace tablestore::testing_support {

using Bytes = std::vector<uint8_t>;

// The active index of Descriptor over Fields (laid out by LayOutFields), locale 0.
inline TActiveIndex LoadIndex(uint8_t Number, const IndexDescriptor& Descriptor,
                              const std::vector<FieldDescriptor>& Fields) {
  TActiveIndex index;
  index.Load(Number, Descriptor, [&Fields](int16_t FieldNumber) -> const FieldDescriptor* {
    for (const FieldDescriptor& field : Fields) {
      if (field.FieldNumber() == FieldNumber) return &field;
    }
    return nullptr;
  });
  return index;
}

// One index over the table's fields: the field numbers in key order, with per-field descending
// flags; the key size as the cursor layer computes it.
inline IndexDescriptor MakeIndex(const std::vector<FieldDescriptor>& Fields,
                                 const std::vector<int16_t>& KeyFields, bool Unique,
                                 uint8_t Compression = kKeyCompressionNone,
                                 const std::vector<bool>& Descending = {},
                                 const std::string& Name = "ByKey") {
  IndexDescriptor index;
  index.SetName(Name);
  index.SetUnique(Unique);
  index.SetCompression(Compression);
  index.SetFieldCount(static_cast<uint8_t>(KeyFields.size()));
  int32_t keySize = Unique ? 0 : kKeyRecordIdSize;
  for (size_t i = 0; i < KeyFields.size(); ++i) {
    index.SetFieldNumber(static_cast<int32_t>(i), KeyFields[i]);
    index.SetFieldDescending(static_cast<int32_t>(i), i < Descending.size() && Descending[i]);
    keySize += 1 + FieldKeySize(Fields.at(static_cast<size_t>(KeyFields[i] - 1)));
  }
  index.SetKeySize(static_cast<uint16_t>(keySize));
  return index;
}

// The size of a string field whose key is as long as an index with pages of PageSize allows.
inline uint16_t NearMaximalTextSize(int32_t PageSize, bool Unique) {
  const int32_t fields =
      std::min((PageSize - kPageHeaderSize) / 3, kKeyBufferSize - (Unique ? 0 : kKeyRecordIdSize));
  // The key holds the null-flag byte and the characters with their terminator.
  return static_cast<uint16_t>(fields - 2);
}

// A table's index file with one index in a slot, created on disk and opened; its active index
// description and trees over it. Page references run up to LastRecordSlot.
class TreeFixture {
 public:
  static constexpr int32_t kLastRecordSlot = 1 << 30;

  TreeFixture(std::vector<FieldDescriptor> Fields, const IndexDescriptor& Descriptor,
              int32_t PageSize, uint8_t Slot = 1)
      : slot_(Slot) {
    // Room for every page of the trees the tests build, so that a walk does not read the file
    // again and again; smaller pages still leave the cache now and then.
    DataEngine()->Settings.MaxTableIndexBufferSize = std::max(PageSize * 512, 1 << 20);
    table_.Fields = std::move(Fields);
    LayOutFields(table_.Fields);
    table_.IndexPageSize = PageSize;
    file_ = std::make_unique<TIndexFile>(table_);
    file_->SetFileName(dir_.file("Accounts.idx"));
    file_->CreateFile();
    file_->SetIndexDef(kPrimaryIndexSlot, IndexDescriptor::DefaultPrimary());
    if (Slot != kPrimaryIndexSlot && Slot != kTextIndexSlot) file_->SetIndexCount(Slot);
    file_->SetIndexDef(Slot, Descriptor);
    file_->WriteIndexDefs(false);
    file_->WriteHeader(false);
    file_->Close();
    file_->Open();
    index_ = LoadIndex(Slot, file_->GetIndexDef(Slot), table_.Fields);
  }

  TIndexFile& File() { return *file_; }
  TestTable& Table() { return table_; }
  const TActiveIndex& Index() const { return index_; }
  TActiveIndex& MutableIndex() { return index_; }
  int32_t KeySize() const { return index_.KeySize(); }
  TIndexTree Tree(int32_t LastRecordSlot = kLastRecordSlot) {
    return TIndexTree(*file_, index_, nullptr, LastRecordSlot);
  }
  int32_t Root() const { return file_->GetRootPage(slot_); }

  // A pinned page of this index, released by the reference.
  TPageRef Page(int32_t Number) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file_->GetBuffer(nullptr, slot_, Number, false, kReadAheadNone, buffer));
    return TPageRef(*file_, static_cast<TPage*>(buffer));
  }
  // Writes every change, lets Patch change the file's bytes, and opens the file again.
  template <typename TPatch>
  void PatchFile(TPatch&& Patch) {
    file_->FlushBuffers();
    file_->WriteHeader(false);
    file_->Close();
    const std::string path = dir_.file("Accounts.idx");
    std::string bytes = ::testing_support::ReadFileBytes(path);
    Patch(bytes);
    ::testing_support::WriteFileBytes(path, bytes);
    file_->Open();
  }
  // Every cached page is unpinned.
  bool NoPagePinned() const {
    for (int32_t unit : file_->RecentUnits()) {
      if (file_->CachedBuffer(unit)->UseCount() != 0) return false;
    }
    return true;
  }
  // Pages on the free-page chain (at most the file's page count; -1 when it loops).
  int32_t FreePageCount() {
    int32_t count = 0;
    int32_t next = file_->GetFreePage();
    while (next != file_->LastUnit() + 1 && next != 0) {
      if (++count > file_->LastUnit()) return -1;
      next = Page(next)->GetNextPage();
    }
    return count;
  }

 private:
  ScopedEngine engine_;
  ::testing_support::TempDir dir_;
  TestTable table_;
  std::unique_ptr<TIndexFile> file_;
  uint8_t slot_;
  TActiveIndex index_;
};

// One leaf entry as a walk of the tree sees it.
struct TreeEntry {
  Bytes Key;
  int32_t Reference = 0;
  bool operator==(const TreeEntry&) const = default;
};

// What a walk of every page of the tree found: the leaf entries in chain order, the pages per
// level, and the first fault (empty when the tree keeps every invariant).
struct TreeShape {
  std::vector<TreeEntry> Entries;
  std::vector<std::vector<int32_t>> Levels;
  int32_t PageCount = 0;
  std::string Fault;
};

// Walks the tree of the fixture's index from its root, depth first, reading the pages directly,
// and checks: page types, no empty page, keys ascending in the index's order within a page and
// along the leaves, separator keys equal to the first key of their child, subtree counts equal to
// the records below, every leaf at one depth, the chain of every level in order both ways across
// parents, and the leaf chain walked forward and backward giving the same entries.
class TreeWalker {
 public:
  // Sees each leaf entry in chain order (key, reference); the walk keeps no copy of them.
  using TEntryVisitor = std::function<void(const uint8_t* Key, int32_t Reference)>;

  explicit TreeWalker(TreeFixture& Fixture) : fixture_(Fixture) {}

  // Shape.Entries holds the leaf entries.
  TreeShape Walk() {
    return Walk([this](const uint8_t* Key, int32_t Reference) {
      shape_.Entries.push_back({Bytes(Key, Key + fixture_.KeySize()), Reference});
    });
  }

  TreeShape Walk(const TEntryVisitor& Visitor) {
    visitor_ = &Visitor;
    shape_ = TreeShape();
    leafDepth_ = -1;
    const int32_t root = fixture_.Root();
    if (root != 0) {
      int64_t total = 0;
      Visit(root, 0, nullptr, total);
    }
    if (shape_.Fault.empty()) CheckChains();
    if (shape_.Fault.empty()) CheckLeafChain();
    return shape_;
  }

 private:
  // The order of the index: bytes, or field by field for descending and case-insensitive
  // fields.
  int Compare(const uint8_t* A, const uint8_t* B) const {
    return fixture_.Index().CompareKeys(A, B, fixture_.KeySize());
  }

  void Fail(const std::string& Text) {
    if (shape_.Fault.empty()) shape_.Fault = Text;
  }

  void Visit(int32_t Number, size_t Depth, const uint8_t* Separator, int64_t& Total) {
    if (!shape_.Fault.empty()) return;
    if (Depth > 64) return Fail("deeper than 64 levels");
    TPageRef page = fixture_.Page(Number);
    ++shape_.PageCount;
    if (shape_.Levels.size() <= Depth) shape_.Levels.resize(Depth + 1);
    shape_.Levels[Depth].push_back(Number);
    const uint8_t type = page->GetPageType();
    const bool root = Depth == 0;
    const std::string where = "page " + std::to_string(Number);
    if (root ? (type != kPageRootNode && type != kPageRootLeaf)
             : (type != kPageNode && type != kPageLeaf)) {
      return Fail(where + " has type " + std::to_string(type));
    }
    const int32_t count = page->GetCount();
    if (count == 0) return Fail(where + " is empty");
    const size_t keySize = static_cast<size_t>(fixture_.KeySize());
    if (Separator != nullptr && std::memcmp(Separator, page->GetKey(1), keySize) != 0) {
      return Fail(where + ": its separator is not its first key");
    }
    for (int32_t i = 2; i <= count; ++i) {
      if (Compare(page->GetKey(i - 1), page->GetKey(i)) >= 0) {
        return Fail(where + ": keys out of order at entry " + std::to_string(i));
      }
    }
    if (IsLeafPageType(type)) {
      if (leafDepth_ < 0) leafDepth_ = static_cast<int32_t>(Depth);
      if (leafDepth_ != static_cast<int32_t>(Depth)) return Fail(where + ": leaves at two depths");
      Total = count;
      return;
    }
    Total = 0;
    for (int32_t i = 1; i <= count && shape_.Fault.empty(); ++i) {
      int64_t below = 0;
      Visit(page->GetEntryRef(i), Depth + 1, page->GetKey(i), below);
      if (shape_.Fault.empty() && !page->KeyFormat().NoCounts && page->GetEntryCount(i) != below) {
        Fail(where + ": entry " + std::to_string(i) + " counts " +
             std::to_string(page->GetEntryCount(i)) + " of " + std::to_string(below));
      }
      Total += below;
    }
  }

  void CheckChains() {
    for (const std::vector<int32_t>& level : shape_.Levels) {
      for (size_t i = 0; i < level.size(); ++i) {
        TPageRef page = fixture_.Page(level[i]);
        const int32_t prior = i == 0 ? 0 : level[i - 1];
        const int32_t next = i + 1 == level.size() ? 0 : level[i + 1];
        if (page->GetPriorPage() != prior || page->GetNextPage() != next) {
          return Fail("page " + std::to_string(level[i]) + " is chained to " +
                      std::to_string(page->GetPriorPage()) + " and " +
                      std::to_string(page->GetNextPage()));
        }
      }
    }
  }

  void CheckLeafChain() {
    if (shape_.Levels.empty()) return;
    // The page of the last key stays pinned until the next key is compared with it.
    TPageRef previous;
    const uint8_t* last = nullptr;
    for (int32_t number : shape_.Levels.back()) {
      TPageRef page = fixture_.Page(number);
      for (int32_t i = 1; i <= page->GetCount(); ++i) {
        const uint8_t* key = page->GetKey(i);
        if (last != nullptr && Compare(last, key) >= 0) {
          return Fail("leaf keys out of order across pages before page " + std::to_string(number));
        }
        (*visitor_)(key, page->GetEntryRef(i));
        last = key;
      }
      previous = std::move(page);
    }
  }

  TreeFixture& fixture_;
  const TEntryVisitor* visitor_ = nullptr;
  TreeShape shape_;
  int32_t leafDepth_ = -1;
};

}  // namespace tablestore::testing_support
