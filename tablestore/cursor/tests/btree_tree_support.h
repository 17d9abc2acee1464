// Test support of the B-tree: an index over one INTEGER or one string field with keys built
// from values and RecordIDs, and the operations and checks the tree tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/btree_test_support.h"
#include "tablestore/cursor/tests/key_test_support.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore::testing_support {

// An index of one field in slot 1 (or another) of a fresh index file.
class OneFieldTree {
 public:
  // An INTEGER key (TextSize 0) or a string key of TextSize characters.
  OneFieldTree(int32_t PageSize, bool Unique, uint8_t Compression = kKeyCompressionNone,
               uint16_t TextSize = 0, uint8_t Slot = 1, const std::string& Name = "ByKey")
      : table_({TextSize == 0 ? MakeField("N", kFieldTypeInteger)
                              : MakeField("S", kFieldTypeString, TextSize)}),
        fixture_(table_.Fields(), Descriptor(Unique, Compression, Slot, Name), PageSize, Slot) {}

  TreeFixture& Fixture() { return fixture_; }
  const TActiveIndex& Index() const { return fixture_.Index(); }
  TIndexTree Tree(int32_t LastRecordSlot = TreeFixture::kLastRecordSlot) {
    return fixture_.Tree(LastRecordSlot);
  }
  bool Text() const { return table_.Fields()[0].FieldType() == kFieldTypeString; }

  // The key of a value with a RecordID: an INTEGER, or for a string key the value's text,
  // "K" and eight digits, followed by Filler characters.
  Bytes Key(int32_t Value, int32_t RecordId = 1, int32_t Filler = 0) const {
    if (!Text()) return table_.Key(Index(), {Stored<int32_t>(Value)}, RecordId);
    return table_.Key(Index(), {StoredText(ValueText(Value, Filler))}, RecordId);
  }
  std::string ValueText(int32_t Value, int32_t Filler) const {
    char digits[16];
    std::snprintf(digits, sizeof digits, "K%08d", Value);
    const size_t room = table_.Fields()[0].Size() - 9;
    return digits + std::string(std::min<size_t>(static_cast<size_t>(Filler), room),
                                static_cast<char>('a' + Value % 26));
  }

  void Add(int32_t Value, int32_t RecordId = 1, int32_t Filler = 0) {
    Tree().AddKey(Key(Value, RecordId, Filler).data(), RecordId);
  }
  void Remove(int32_t Value, int32_t RecordId = 1, int32_t Filler = 0) {
    Tree().RemoveKey(Key(Value, RecordId, Filler).data());
  }
  bool Exists(int32_t Value, int32_t RecordId = 1, int32_t Filler = 0) {
    return Tree().KeyExists(Key(Value, RecordId, Filler).data());
  }
  TreeShape Walk() { return TreeWalker(fixture_).Walk(); }
  // The tree's height (0 when empty).
  size_t Height() { return Walk().Levels.size(); }

 private:
  IndexDescriptor Descriptor(bool Unique, uint8_t Compression, uint8_t Slot,
                             const std::string& Name) const {
    return MakeIndex(table_.Fields(), {1}, Unique, Compression, {},
                     Slot == kPrimaryIndexSlot ? std::string() : Name);
  }

  KeyTable table_;
  TreeFixture fixture_;
};

}  // namespace tablestore::testing_support
