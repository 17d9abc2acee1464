// TConstantList: the constants of a long IN list kept together instead of as a node each.
//
// A node takes several hundred bytes, so a list of numbers written a few characters each took a
// hundred times its text as nodes (and the time to make and walk them). The parser keeps a list's
// constants here once it has more of them than a short list holds (kPackedListItems), as long as
// they are constants of one type, sub-type and scale, none NULL and none a parameter: each number
// then takes its value's bytes and a text its characters, with its position in a byte or two.
// An item is seen as a node again through FillValue (its type, size and value) and FillItem
// (also its text as written and its line and column), which write into a node the caller holds.
//
// A list belongs to the IN node that holds it (TExpToken::ConstantItems) and is never changed
// once a tree holds it: copies of the tree share it, and the verifier and the preparation put a
// converted or sorted list in the place of the one they were given. Such a derived list keeps
// the texts and positions of the list it was made from while its items stay in their order; a
// sorted list has none (its texts are those of its values, its positions 0).
//
// Not thread-safe while it is built; a finished list may be read from any thread. Appending
// raises only what allocation raises.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tablestore {

class TExpToken;

class TConstantList {
 public:
  // The most items an IN list keeps as nodes; a longer one keeps them here when it can.
  static constexpr int32_t kPackedListItems = 16;

  // Whether a list can keep Node: a constant without operands, not NULL, of a string type or a
  // type of fixed size (numbers, dates and times, booleans).
  static bool CanKeep(const TExpToken& Node);
  // An empty list for items of the type, sub-type and scale of First (which CanKeep).
  explicit TConstantList(const TExpToken& First);
  // An empty list for items converted, one for one in order, from those of Origin, whose texts
  // and positions it keeps (AppendValue fills it).
  TConstantList(std::shared_ptr<const TConstantList> Origin, uint8_t DataType, uint8_t SubType,
                uint8_t Scale);
  TConstantList(const TConstantList&) = delete;
  TConstantList& operator=(const TConstantList&) = delete;

  // Appends Node's value, its text and its position when the list can keep Node and it is of
  // the list's type, sub-type and scale; false, nothing appended, otherwise.
  bool Append(const TExpToken& Node);
  // Whether Node's value is of the list's type, sub-type and scale, and of its size when that is
  // fixed (AppendValue can take it).
  bool CanHold(const TExpToken& Node) const;
  // Appends a value of the list's type: Size bytes (a string's characters without their
  // terminator, a fixed-size value its size).
  void AppendValue(const uint8_t* Bytes, int32_t Size);
  // Makes room for Items items in all, their values Bytes bytes together, so that a list whose
  // length is known beforehand grows without copying itself.
  void Reserve(int32_t Items, int64_t Bytes);
  // Gives back the room the growing left unused, when that is more than a little.
  void ShrinkToFit();
  // The bytes of the values appended so far.
  int64_t ValueBytes() const { return static_cast<int64_t>(values_.size()); }

  int32_t Count() const { return count_; }
  uint8_t DataType() const { return dataType_; }
  uint8_t SubType() const { return subType_; }
  uint8_t Scale() const { return scale_; }
  // Whether the items are whole numbers (smallint, integer, word, largeint).
  bool HoldsWholeNumbers() const;
  // The item as a value of the list's type: its bytes (a string's characters, without the
  // terminator) and their count.
  const uint8_t* ItemBytes(int32_t Index) const;
  int32_t ItemByteCount(int32_t Index) const;
  // A whole-number item's value.
  int64_t WholeNumber(int32_t Index) const;
  // The item's text as written (a text in quotes, with its quotes doubled).
  std::string ItemText(int32_t Index) const;
  // The item's line and column in the parsed text; 0 and 0 when the list keeps none.
  void ItemPosition(int32_t Index, int32_t& Line, int32_t& Column) const;

  // Makes Node the item's constant: kind, type, sub-type, scale, size and value, not NULL, no
  // operands. Its text and position are left as they are.
  void FillValue(int32_t Index, TExpToken& Node) const;
  // FillValue, and the item's text and position.
  void FillItem(int32_t Index, TExpToken& Node) const;
  // Appends every item to Node's arguments as a node of its own from the engine's pool, with its
  // text and position; OnNode is told of each node made.
  void AppendNodes(TExpToken& Node, const std::function<void(const TExpToken&)>& OnNode) const;

  // The same items, in their order, with the same values; WithTexts: also written the same.
  bool SameItems(const TConstantList& Other, bool WithTexts) const;
  // A copy of a whole-number list in ascending order of the values (duplicates kept).
  std::shared_ptr<TConstantList> SortedWholeNumbers() const;
  // The bytes the list holds.
  int64_t HeldBytes() const;

 private:
  bool KeepsText() const { return itemSize_ == 0; }
  // The line and column of the first Count items, in order: the positions are read from the
  // start of the list, so an item's position costs a walk up to it.
  std::vector<std::pair<int32_t, int32_t>> Positions(int32_t Count) const;
  void AppendPosition(int32_t Line, int32_t Column);

  uint8_t dataType_ = 0;
  uint8_t subType_ = 0;
  uint8_t scale_ = 0;
  // The size of every item's value; 0 for strings, whose items end where ends_ says.
  int32_t itemSize_ = 0;
  int32_t count_ = 0;
  std::vector<uint8_t> values_;
  std::vector<uint32_t> ends_;
  // The items' positions: for each item the column's distance from the previous item's
  // (doubled, as a variable-length number), or a new line (doubled plus one: the lines passed,
  // then the column). Empty for a list without positions.
  std::vector<uint8_t> positions_;
  bool hasPositions_ = false;
  int32_t firstLine_ = 0;
  int32_t firstColumn_ = 0;
  int32_t lastLine_ = 0;
  int32_t lastColumn_ = 0;
  // The texts of items written otherwise than their value's own text ("007", 1.50, #65): the
  // items' numbers in ascending order, where each text ends in textChars_, and their characters.
  std::vector<int32_t> textItems_;
  std::vector<uint32_t> textEnds_;
  std::string textChars_;
  // The list a converted list was made from, which holds the items' texts and positions.
  std::shared_ptr<const TConstantList> origin_;
};

}  // namespace tablestore
