/*
 * Packs constants of one type into flat vectors: the value bytes end to end, an end offset per
 * string, a compact stream of positions, and the written text of those items whose spelling
 * differs from the value's own. Append checks the node, then adds value, position and text in that
 * order, because the later steps read the count that AppendValue has raised. Values are found by
 * index directly, while positions are decoded from the start of the stream. A converted list holds
 * values of its own and asks its origin for texts and positions by the same index, so its items
 * must keep the origin's order.
 */
#include "tablestore/expr/constant_list.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/ansi_text.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_token.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/numeric_utils.h"

namespace tablestore {

namespace {

// The size of a value of a fixed-size type the list keeps; 0 for strings and the types sized by
// their declaration (bytes, BLOBs), which it does not keep but as strings.
int32_t FixedItemSize(uint8_t DataType, uint8_t SubType) {
  if (DataType == kTypeString || DataType == kTypeBlob || DataType == kTypeBytes ||
      DataType == kTypeVarBytes || DataType == kTypeUnknown) {
    return 0;
  }
  return ExpressionTypeSize(DataType, SubType);
}

// Writes seven bits to a byte, lowest first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02, and a value below 128 takes one byte.
void AppendNumber(std::vector<uint8_t>& Out, uint64_t Value) {
  while (Value >= 0x80) {
    Out.push_back(static_cast<uint8_t>(Value | 0x80));
    Value >>= 7;
  }
  Out.push_back(static_cast<uint8_t>(Value));
}

// Leaves At on the byte after the number, so that successive calls walk the stream. AppendNumber
// writes at most ten bytes, which keeps the shift at 63 or less; at the end of the input the
// result is 0.
uint64_t ReadNumber(const std::vector<uint8_t>& In, size_t& At) {
  uint64_t value = 0;
  for (int shift = 0; At < In.size(); shift += 7) {
    const uint8_t byte = In[At++];
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

// A signed number as an unsigned one that stays small for small magnitudes.
uint64_t ZigZag(int64_t Value) {
  // The right shift gives all ones for a negative value and zero otherwise, so -3 becomes 5 and 3
  // becomes 6.
  return (static_cast<uint64_t>(Value) << 1) ^ static_cast<uint64_t>(Value >> 63);
}

int64_t UnZigZag(uint64_t Value) {
  // The low bit holds the sign: 5 gives 2 ^ -1, which is -3.
  return static_cast<int64_t>(Value >> 1) ^ -static_cast<int64_t>(Value & 1);
}

// How a value of the type is written when nothing else is known of its text: a text in quotes
// with its quotes doubled, a number in its shortest form; empty for the other types.
std::string ValueText(uint8_t DataType, const uint8_t* Bytes, int32_t Size) {
  if (DataType == kTypeString) {
    return QuotedStr(std::string_view(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Size)));
  }
  if (IsIntType(DataType)) return std::to_string(LargeIntegerValueOf(DataType, Bytes));
  if (DataType == kTypeFloat) return FloatToCanonicalText(ReadLE<double>(Bytes));
  return std::string();
}

}  // namespace

bool TConstantList::CanKeep(const TExpToken& Node) {
  if (Node.Kind != kKindConstant || Node.IsNull != 0 || Node.Left != nullptr ||
      Node.Right != nullptr || !Node.Arguments.empty() || Node.ConstantItems != nullptr ||
      Node.SubQuery != nullptr) {
    return false;
  }
  // A string's size counts its terminator, so 1 is the empty string. A size of 0 would make Append
  // compute a length of -1.
  if (Node.DataType == kTypeString) return Node.DataSize() >= 1;
  const int32_t size = FixedItemSize(Node.DataType, Node.SubType);
  return size > 0 && Node.DataSize() == size;
}

// This constructor alone sets hasPositions_. A list made by the other one without an origin
// therefore reports every position as 0, 0.
TConstantList::TConstantList(const TExpToken& First)
    : dataType_(First.DataType),
      subType_(First.SubType),
      scale_(First.Scale),
      itemSize_(FixedItemSize(First.DataType, First.SubType)),
      hasPositions_(true) {}

TConstantList::TConstantList(std::shared_ptr<const TConstantList> Origin, uint8_t DataType,
                             uint8_t SubType, uint8_t Scale)
    : dataType_(DataType),
      subType_(SubType),
      scale_(Scale),
      itemSize_(FixedItemSize(DataType, SubType)),
      origin_(std::move(Origin)) {}

bool TConstantList::CanHold(const TExpToken& Node) const {
  // An item size of 0 also results from types sized by their declaration, so the type itself is
  // tested before the list is taken for one of strings.
  return Node.DataType == dataType_ && Node.SubType == subType_ && Node.Scale == scale_ &&
         (KeepsText() ? dataType_ == kTypeString : Node.DataSize() == itemSize_);
}

bool TConstantList::Append(const TExpToken& Node) {
  if (!CanKeep(Node) || !CanHold(Node)) return false;
  // The terminator of a string is not stored; ends_ marks where the characters stop.
  const int32_t size = KeepsText() ? Node.DataSize() - 1 : itemSize_;
  AppendValue(Node.Value(), size);
  AppendPosition(Node.SourceLine, Node.SourceColumn);
  const int32_t index = count_ - 1;
  // An integer written 7 stores no text, since ValueText gives it back, but 007 does. Types for
  // which ValueText is empty store their text unless it is empty too. Indexes are added in rising
  // order, which the binary search in ItemText relies on.
  if (Node.Text != ValueText(dataType_, ItemBytes(index), size)) {
    textItems_.push_back(index);
    textChars_ += Node.Text;
    textEnds_.push_back(static_cast<uint32_t>(textChars_.size()));
  }
  return true;
}

void TConstantList::AppendValue(const uint8_t* Bytes, int32_t Size) {
  values_.insert(values_.end(), Bytes, Bytes + Size);
  // The strings ab, an empty one and cde give the ends 2, 2 and 5; the empty one starts and ends
  // at 2.
  if (KeepsText()) ends_.push_back(static_cast<uint32_t>(values_.size()));
  ++count_;
}

void TConstantList::AppendPosition(int32_t Line, int32_t Column) {
  // AppendValue has already counted the item, so 1 means the first. It becomes its own predecessor
  // and is written as a step of 0 from firstLine_ and firstColumn_, where Positions starts
  // decoding.
  if (count_ == 1) {
    firstLine_ = lastLine_ = Line;
    firstColumn_ = lastColumn_ = Column;
  }
  // The low bit of the first number tells the two forms apart. From column 6 to 10 on one line the
  // step is 4, written as 8; steps up to 63 fit in one byte.
  if (Line == lastLine_ && Column >= lastColumn_) {
    AppendNumber(positions_, (static_cast<uint64_t>(Column) - static_cast<uint64_t>(lastColumn_))
                                 << 1);
  } else {
    // Also taken when the column goes back on the same line. Two lines down to column 3 is written
    // as 9 (ZigZag(2) is 4, doubled plus one) and then 6, the ZigZag of the column itself, not of
    // a difference.
    AppendNumber(positions_, (ZigZag(int64_t{Line} - lastLine_) << 1) | 1);
    AppendNumber(positions_, ZigZag(Column));
  }
  lastLine_ = Line;
  lastColumn_ = Column;
}

void TConstantList::Reserve(int32_t Items, int64_t Bytes) {
  values_.reserve(static_cast<size_t>(Bytes));
  if (KeepsText()) ends_.reserve(static_cast<size_t>(Items));
  // Items on one line take a byte each for their position.
  positions_.reserve(static_cast<size_t>(Items));
}

namespace {

// Gives back a vector's (or a string's) unused room when it is more than an eighth of what it
// holds: the copy that takes then costs less than the room kept would.
template <typename TContainer>
void ShrinkIfWasteful(TContainer& Container) {
  // With 800 elements held, 100 spare ones are kept and 101 are given back. Below 8 elements the
  // allowance is 0, so even one spare element asks for a shrink.
  if (Container.capacity() - Container.size() > Container.size() / 8) Container.shrink_to_fit();
}

}  // namespace

// Contents and indexes stay the same, but the vectors may move, so a pointer taken from ItemBytes
// before this call must not be used after it.
void TConstantList::ShrinkToFit() {
  ShrinkIfWasteful(values_);
  ShrinkIfWasteful(ends_);
  ShrinkIfWasteful(positions_);
  ShrinkIfWasteful(textItems_);
  ShrinkIfWasteful(textEnds_);
  ShrinkIfWasteful(textChars_);
}

bool TConstantList::HoldsWholeNumbers() const {
  return IsIntType(dataType_);
}

const uint8_t* TConstantList::ItemBytes(int32_t Index) const {
  // An item starts where the one before it ends. Index must be below Count(), as nothing here
  // checks it, and the pointer holds until the list next grows or shrinks.
  const size_t start = KeepsText() ? (Index == 0 ? 0 : ends_[static_cast<size_t>(Index) - 1])
                                   : static_cast<size_t>(Index) * itemSize_;
  return values_.data() + start;
}

int32_t TConstantList::ItemByteCount(int32_t Index) const {
  if (!KeepsText()) return itemSize_;
  const uint32_t start = Index == 0 ? 0 : ends_[static_cast<size_t>(Index) - 1];
  return static_cast<int32_t>(ends_[static_cast<size_t>(Index)] - start);
}

int64_t TConstantList::WholeNumber(int32_t Index) const {
  return LargeIntegerValueOf(dataType_, ItemBytes(Index));
}

std::string TConstantList::ItemText(int32_t Index) const {
  // A converted list's own values may no longer match what was written, so the text comes from the
  // origin, which origin_ keeps alive.
  if (origin_ != nullptr) return origin_->ItemText(Index);
  // With textItems_ holding 2 and 5, index 5 is entry 1 and its text runs from textEnds_[0] to
  // textEnds_[1]. Index 3 also lands on that entry but does not equal it, so its text is made from
  // the value.
  const auto found = std::lower_bound(textItems_.begin(), textItems_.end(), Index);
  if (found != textItems_.end() && *found == Index) {
    const auto entry = static_cast<size_t>(found - textItems_.begin());
    const uint32_t start = entry == 0 ? 0 : textEnds_[entry - 1];
    return textChars_.substr(start, textEnds_[entry] - start);
  }
  return ValueText(dataType_, ItemBytes(Index), ItemByteCount(Index));
}

std::vector<std::pair<int32_t, int32_t>> TConstantList::Positions(int32_t Count) const {
  if (origin_ != nullptr) return origin_->Positions(Count);
  std::vector<std::pair<int32_t, int32_t>> positions;
  if (!hasPositions_) {
    positions.assign(static_cast<size_t>(Count), {0, 0});
    return positions;
  }
  positions.reserve(static_cast<size_t>(Count));
  int64_t line = firstLine_;
  int64_t column = firstColumn_;
  size_t at = 0;
  for (int32_t i = 0; i < Count; ++i) {
    // Mirrors AppendPosition: 8 moves four columns on, while 9 moves two lines down and is
    // followed by a second number with the new column.
    const uint64_t step = ReadNumber(positions_, at);
    if ((step & 1) == 0) {
      column += static_cast<int64_t>(step >> 1);
    } else {
      line += UnZigZag(step >> 1);
      column = UnZigZag(ReadNumber(positions_, at));
    }
    positions.emplace_back(static_cast<int32_t>(line), static_cast<int32_t>(column));
  }
  return positions;
}

void TConstantList::ItemPosition(int32_t Index, int32_t& Line, int32_t& Column) const {
  // Decodes the stream from its start up to Index, so the cost grows with the index. Use Positions
  // once when many items are wanted, as AppendNodes does.
  const std::pair<int32_t, int32_t> position = Positions(Index + 1).back();
  Line = position.first;
  Column = position.second;
}

void TConstantList::FillValue(int32_t Index, TExpToken& Node) const {
  Node.Kind = kKindConstant;
  Node.Code = 0;
  Node.IsNull = 0;
  // Operands are detached here, not given back to the pool, so a node that owns some must have
  // them freed before it is filled.
  Node.Left = Node.Right = nullptr;
  Node.Arguments.clear();
  Node.ConstantItems.reset();
  Node.SortedList = 0;
  Node.DataType = dataType_;
  Node.SubType = subType_;
  Node.Scale = scale_;
  const uint8_t* bytes = ItemBytes(Index);
  const int32_t count = ItemByteCount(Index);
  if (KeepsText()) {
    // The stored characters have no terminator, so the length has to go along with them.
    SetExactText(Node, std::string_view(reinterpret_cast<const char*>(bytes), count));
    return;
  }
  // A longer value written before leaves no bytes behind the new one.
  if (Node.DataSize() > count) std::memset(Node.Value() + count, 0, Node.DataSize() - count);
  Node.SetDataSize(count);
  std::memcpy(Node.Value(), bytes, static_cast<size_t>(count));
}

void TConstantList::FillItem(int32_t Index, TExpToken& Node) const {
  FillValue(Index, Node);
  Node.Text = ItemText(Index);
  ItemPosition(Index, Node.SourceLine, Node.SourceColumn);
}

void TConstantList::AppendNodes(TExpToken& Node,
                                const std::function<void(const TExpToken&)>& OnNode) const {
  // Decoded once for the whole list. Asking ItemPosition item by item would take about 500,000
  // steps for 1,000 items.
  const std::vector<std::pair<int32_t, int32_t>> positions = Positions(count_);
  Node.Arguments.reserve(Node.Arguments.size() + static_cast<size_t>(count_));
  for (int32_t i = 0; i < count_; ++i) {
    TExpToken* item = AllocPoolToken();
    // The node joins the arguments before it is filled, so if a later step or OnNode throws, it is
    // already among Node's operands and not left without an owner.
    Node.Arguments.push_back(item);
    FillValue(i, *item);
    item->Text = ItemText(i);
    item->SourceLine = positions[static_cast<size_t>(i)].first;
    item->SourceColumn = positions[static_cast<size_t>(i)].second;
    OnNode(*item);
  }
}

bool TConstantList::SameItems(const TConstantList& Other, bool WithTexts) const {
  // The ends must match as well as the bytes: ab, c and a, bc both store abc, but end at 2, 3 and
  // at 1, 3. Positions play no part in the comparison.
  if (dataType_ != Other.dataType_ || subType_ != Other.subType_ || scale_ != Other.scale_ ||
      count_ != Other.count_ || values_ != Other.values_ || ends_ != Other.ends_) {
    return false;
  }
  if (!WithTexts) return true;
  for (int32_t i = 0; i < count_; ++i) {
    if (ItemText(i) != Other.ItemText(i)) return false;
  }
  return true;
}

std::shared_ptr<TConstantList> TConstantList::SortedWholeNumbers() const {
  std::vector<int64_t> numbers(static_cast<size_t>(count_));
  // Sorted as numbers, not as stored bytes: in little-endian order 256 is 00 01 and would come
  // before 1, which is 01 00.
  for (int32_t i = 0; i < count_; ++i) numbers[static_cast<size_t>(i)] = WholeNumber(i);
  std::sort(numbers.begin(), numbers.end());
  // Without an origin, texts come from the values and positions read as 0, since the new order no
  // longer matches the written one.
  auto sorted = std::make_shared<TConstantList>(nullptr, dataType_, subType_, scale_);
  sorted->values_.resize(values_.size());
  sorted->count_ = count_;
  uint8_t* out = sorted->values_.data();
  for (const int64_t number : numbers) {
    // Narrowing loses nothing, because each number was read from a value of this same type. The
    // default case writes eight bytes, so the list must hold whole numbers and the remaining type
    // must be that wide.
    switch (dataType_) {
      case kTypeSmallInt:
        WriteLE<int16_t>(out, static_cast<int16_t>(number));
        break;
      case kTypeWord:
        WriteLE<uint16_t>(out, static_cast<uint16_t>(number));
        break;
      case kTypeInteger:
        WriteLE<int32_t>(out, static_cast<int32_t>(number));
        break;
      default:
        WriteLE<int64_t>(out, number);
        break;
    }
    out += itemSize_;
  }
  return sorted;
}

int64_t TConstantList::HeldBytes() const {
  // Counts reserved room, not just what is used, and leaves out the origin, which other lists may
  // share.
  return static_cast<int64_t>(sizeof(*this) + values_.capacity() +
                              ends_.capacity() * sizeof(uint32_t) + positions_.capacity() +
                              textItems_.capacity() * sizeof(int32_t) +
                              textEnds_.capacity() * sizeof(uint32_t) + textChars_.capacity());
}

}  // namespace tablestore
