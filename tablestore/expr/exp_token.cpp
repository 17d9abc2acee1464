/*
 * Implements the life of one expression node, its flat record in the stream form and the pool that
 * lends nodes out. A node's value sits in a raw buffer whose capacity and used size are tracked
 * apart, so a recycled node seldom needs a new allocation. A record is a run of length-prefixed
 * items without tags, so WriteToBuffer and ReadFromBuffer must go through the same items in the
 * same order. Reading one record leaves nil argument entries that the tree reader fills in
 * afterwards. The pool clears a node when it is handed out, not when it comes back.
 */
#include "tablestore/expr/exp_token.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/expr/constant_list.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/memory_utils.h"

namespace tablestore {

namespace {

// Items of a node record: an int32 byte count, then that many bytes.
constexpr int32_t kItemHeader = 4;
// Record bytes besides the text, the column name and the value: 19 item headers and the fixed
// items (kind, code, level, field number, data size, NULL flag, prefix length, case flag,
// reserved flag, type, sub-type, scale and the four offsets and counts).
constexpr int32_t kFixedRecordSize =
    19 * kItemHeader + 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4;
// The 19 headers take 76 bytes and the fixed items 35. A node with a 5-byte text, no column name
// and a 4-byte value thus takes 111 + 5 + 4 = 120 bytes.
static_assert(kFixedRecordSize == 111);
// Column names are short strings.
constexpr int32_t kMaxNameLength = 255;

// ExpressionFromBuffer catches this exception type and turns it into an expression error, so every
// malformed record has to end here or in another EReadError.
[[noreturn]] void RaiseCorruptRecord() {
  throw EReadError("Corrupt expression stream");
}

// Appends items at a running offset, growing the buffer with zeros as far as each item ends.
class TItemWriter {
 public:
  TItemWriter(std::vector<uint8_t>& Buffer, int32_t Offset) : buffer_(Buffer), offset_(Offset) {}

  void Bytes(const void* Data, int32_t Count) {
    const size_t end = static_cast<size_t>(offset_) + kItemHeader + Count;
    // Growing only when the item ends past the buffer lets a record be written into a gap in front
    // of records already there, which is how WriteTree places a parent after its operands.
    if (buffer_.size() < end) buffer_.resize(end, 0);
    WriteLE<int32_t>(&buffer_[offset_], Count);
    // An empty item at the very end has no byte behind its header, so indexing the buffer there
    // would be out of range.
    if (Count > 0) std::memcpy(&buffer_[offset_ + kItemHeader], Data, Count);
    offset_ = static_cast<int32_t>(end);
  }
  void Text(const std::string& Value) { Bytes(Value.data(), static_cast<int32_t>(Value.size())); }
  template <typename T>
  void Number(T Value) {
    // The value goes through WriteLE, so the stream does not depend on the byte order of the
    // machine. Its size becomes the count that TItemReader::Number insists on.
    uint8_t bytes[sizeof(T)];
    WriteLE<T>(bytes, Value);
    Bytes(bytes, sizeof(T));
  }
  int32_t Offset() const { return offset_; }

 private:
  std::vector<uint8_t>& buffer_;
  int32_t offset_;
};

// Reads items from an untrusted buffer: every count is checked against the bytes that are left
// and fixed-size items must have exactly their size.
class TItemReader {
 public:
  TItemReader(const uint8_t* Buffer, int32_t Length, int32_t Offset)
      : buffer_(Buffer), length_(Length), offset_(Offset) {
    // An offset equal to the length passes here; the first Item call then finds no room for a
    // header and raises.
    if (Offset < 0 || Offset > Length) RaiseCorruptRecord();
  }

  // The item's bytes and their count.
  const uint8_t* Item(int32_t& Count) {
    if (length_ - offset_ < kItemHeader) RaiseCorruptRecord();
    Count = ReadLE<int32_t>(buffer_ + offset_);
    offset_ += kItemHeader;
    // The count is compared with the bytes left, not offset_ + Count with the length, because a
    // count near INT32_MAX would overflow that sum.
    if (Count < 0 || Count > length_ - offset_) RaiseCorruptRecord();
    const uint8_t* data = buffer_ + offset_;
    offset_ += Count;
    // The pointer leads into the caller's buffer, so the bytes must be copied out while that
    // buffer is alive.
    return data;
  }
  std::string Text(int32_t MaxLength) {
    int32_t count = 0;
    const uint8_t* data = Item(count);
    if (count > MaxLength) RaiseCorruptRecord();
    return std::string(reinterpret_cast<const char*>(data), count);
  }
  template <typename T>
  T Number() {
    int32_t count = 0;
    const uint8_t* data = Item(count);
    if (count != static_cast<int32_t>(sizeof(T))) RaiseCorruptRecord();
    return ReadLE<T>(data);
  }
  int32_t Offset() const { return offset_; }
  int32_t Remaining() const { return length_ - offset_; }

 private:
  const uint8_t* buffer_;
  int32_t length_;
  int32_t offset_;
};

}  // namespace

TExpToken::TExpToken() {
  // The buffer exists from construction on, which lets Clear and AssignLeaf use value_ without a
  // nil test.
  ResizeBuffer(kInitialValueCapacity, kValueStep, value_, false, valueCapacity_);
}

TExpToken::~TExpToken() {
  // Operands and arguments are not deleted here. Freeing a whole tree is the work of
  // FreeExpression.
  FreeAndNilBuffer(value_);
}

void TExpToken::SetDataSize(int32_t Size) {
  if (Size < 0) throw ERangeError("Invalid expression value size");
  if (Size == dataSize_) return;
  // The buffer grows first: a size it could not take leaves the token as it was, never claiming
  // more bytes than its buffer holds.
  if (Size > valueCapacity_) ResizeBuffer(Size, kValueStep, value_, false, valueCapacity_);
  dataSize_ = Size;
}

void TExpToken::Clear() {
  Text.clear();
  Kind = Code = OptimizeLevel = ThresholdSkipped = 0;
  EstimatedCount = EstimatedCost = -1;
  AndDepth = 0;
  ColumnName.clear();
  FieldNo = 0;
  Qualifier.clear();
  SourceLink = nullptr;
  SubQuery = nullptr;
  if (valueCapacity_ > kInitialValueCapacity) {
    FreeAndNilBuffer(value_);
    // ResizeBuffer is handed the capacity together with the pointer, so the two must agree after
    // the buffer is freed.
    valueCapacity_ = 0;
    ResizeBuffer(kInitialValueCapacity, kValueStep, value_, false, valueCapacity_);
  } else {
    std::memset(value_, 0, valueCapacity_);
  }
  IsNull = 0;
  PrefixLength = 0;
  CaseInsensitive = Reserved = SortedList = 0;
  DataType = SubType = 0;
  dataSize_ = 0;
  Scale = 0;
  // The operands are only forgotten, so they must have been freed or detached before;
  // FreeExpression does this before it gives a node back.
  Parent = Left = Right = nullptr;
  Arguments.clear();
  ConstantItems.reset();
  LeftOffset = RightOffset = ArgumentOffset = WritePos = ReadPos = 0;
}

void TExpToken::Assign(const TExpToken& Source) {
  if (&Source == this) return;
  AssignLeaf(Source);
  // Both nodes now point at the same operands although a node owns its operands. One of the two
  // must drop or replace them before either tree is freed, as CopyExpression does.
  Left = Source.Left;
  Right = Source.Right;
  Arguments = Source.Arguments;
  ConstantItems = Source.ConstantItems;
}

void TExpToken::AssignLeaf(const TExpToken& Source) {
  // Without this test, assigning a node to itself would empty its own operands and arguments
  // below.
  if (&Source == this) return;
  Text = Source.Text;
  Kind = Source.Kind;
  Code = Source.Code;
  OptimizeLevel = Source.OptimizeLevel;
  ThresholdSkipped = Source.ThresholdSkipped;
  EstimatedCount = Source.EstimatedCount;
  EstimatedCost = Source.EstimatedCost;
  AndDepth = Source.AndDepth;
  ColumnName = Source.ColumnName;
  FieldNo = Source.FieldNo;
  Qualifier = Source.Qualifier;
  SourceLink = Source.SourceLink;
  SubQuery = Source.SubQuery;
  if (valueCapacity_ < Source.valueCapacity_) {
    ResizeBuffer(Source.valueCapacity_, kValueStep, value_, false, valueCapacity_);
  }
  // The whole capacity of the source is copied, which the growth above made room for. A larger
  // target keeps older bytes behind it, but they lie beyond dataSize_.
  std::memcpy(value_, Source.value_, Source.valueCapacity_);
  dataSize_ = Source.dataSize_;
  IsNull = Source.IsNull;
  PrefixLength = Source.PrefixLength;
  CaseInsensitive = Source.CaseInsensitive;
  Reserved = Source.Reserved;
  SortedList = Source.SortedList;
  DataType = Source.DataType;
  SubType = Source.SubType;
  Scale = Source.Scale;
  Parent = Source.Parent;
  Left = Right = nullptr;
  Arguments.clear();
  ConstantItems.reset();
  LeftOffset = Source.LeftOffset;
  RightOffset = Source.RightOffset;
  ArgumentOffset = Source.ArgumentOffset;
  WritePos = Source.WritePos;
  ReadPos = Source.ReadPos;
}

TExpToken* TExpToken::GetArgument(int32_t Index) const {
  if (Index < 0 || Index >= ArgumentCount()) return nullptr;
  return Arguments[Index];
}

void TExpToken::SetArgument(int32_t Index, TExpToken* Node) {
  if (Index < 0) throw ERangeError("Invalid expression argument index");
  // Storing at index 3 in a list of one entry gives four entries, with 1 and 2 nil. A node already
  // at the index is overwritten, not freed.
  if (Index >= ArgumentCount()) Arguments.resize(static_cast<size_t>(Index) + 1, nullptr);
  Arguments[Index] = Node;
}

bool TExpToken::Equals(const TExpToken& Other) const {
  if (Kind != Other.Kind || Code != Other.Code || !SameText(ColumnName, Other.ColumnName) ||
      !SameText(Qualifier, Other.Qualifier) || PrefixLength != Other.PrefixLength ||
      CaseInsensitive != Other.CaseInsensitive || Reserved != Other.Reserved ||
      DataType != Other.DataType || SubType != Other.SubType || dataSize_ != Other.dataSize_ ||
      Scale != Other.Scale) {
    return false;
  }
  if (Kind != kKindConstant) return true;
  // The sizes were found equal above, so the comparison stays within both buffers. Text, field
  // number and source position play no part in equality.
  return IsNull == Other.IsNull && std::memcmp(value_, Other.value_, dataSize_) == 0;
}

bool TExpToken::HasExternalBlobView() const {
  // The data size counts the terminator: a string of size 513 has 512 characters and keeps its own
  // type, while size 514 is handed over as a BLOB.
  return DataType == kTypeBlob || (DataType == kTypeString && dataSize_ - 1 > kMaxStringLength);
}

uint8_t TExpToken::ExternalType() const {
  return HasExternalBlobView() ? uint8_t{kTypeBlob} : DataType;
}

uint8_t TExpToken::ExternalSubType() const {
  return HasExternalBlobView() ? uint8_t{kSubMemo} : SubType;
}

int32_t TExpToken::ExternalSize() const {
  return HasExternalBlobView() ? kExternalBlobSize : dataSize_;
}

void TExpToken::GetExternalValue(uint8_t* Destination, uint32_t BlobViewHandle) const {
  if (HasExternalBlobView()) {
    // A BLOB without any data has size 0, and the lower bound makes its length 0 instead of -1. A
    // size of 514 gives 513.
    WriteLE<int32_t>(Destination, std::max<int32_t>(dataSize_ - 1, 0));
    WriteLE<uint32_t>(Destination + 4, BlobViewHandle);
  } else if (dataSize_ > 0) {
    std::memcpy(Destination, value_, dataSize_);
  }
}

int32_t TExpToken::StreamSize() const {
  // This must equal what WriteToBuffer writes, byte for byte, because WriteTree places the first
  // operand by it before the record exists. Constant items are left out, as their records follow
  // separately.
  return kFixedRecordSize + static_cast<int32_t>(Text.size() + ColumnName.size()) + dataSize_;
}

// The qualifier, the source link, the subquery and the source position are not part of the record,
// so a node read back comes without them.
int32_t TExpToken::WriteToBuffer(std::vector<uint8_t>& Buffer, int32_t Offset) const {
  TItemWriter writer(Buffer, Offset);
  writer.Text(Text);
  writer.Number<uint8_t>(Kind);
  writer.Number<uint8_t>(Code);
  writer.Number<uint8_t>(OptimizeLevel);
  writer.Text(ColumnName);
  writer.Number<int16_t>(FieldNo);
  writer.Number<int32_t>(dataSize_);
  writer.Bytes(value_, dataSize_);
  writer.Number<uint8_t>(IsNull);
  writer.Number<int32_t>(PrefixLength);
  writer.Number<uint8_t>(CaseInsensitive);
  writer.Number<uint8_t>(Reserved);
  writer.Number<uint8_t>(DataType);
  writer.Number<uint8_t>(SubType);
  writer.Number<uint8_t>(Scale);
  writer.Number<int32_t>(LeftOffset);
  writer.Number<int32_t>(RightOffset);
  const int32_t kept = ConstantItems == nullptr ? 0 : ConstantItems->Count();
  // Items kept together are counted as arguments, so a reader sees one plain list: 1 argument and
  // 200 kept items are written as 201.
  writer.Number<int32_t>(ArgumentCount() + kept);
  writer.Number<int32_t>(ArgumentOffset);
  return writer.Offset();
}

int32_t TExpToken::ReadFromBuffer(const uint8_t* Buffer, int32_t Length, int32_t Offset) {
  TItemReader reader(Buffer, Length, Offset);
  Text = reader.Text(Length);
  Kind = reader.Number<uint8_t>();
  Code = reader.Number<uint8_t>();
  OptimizeLevel = reader.Number<uint8_t>();
  ColumnName = reader.Text(kMaxNameLength);
  FieldNo = reader.Number<int16_t>();
  const int32_t size = reader.Number<int32_t>();
  if (size < 0 || size > reader.Remaining()) RaiseCorruptRecord();
  int32_t count = 0;
  const uint8_t* value = reader.Item(count);
  // The size is stored twice, as its own item and as the header of the value, and both must agree.
  // The buffer grows only after that, so a false size never causes a large allocation.
  if (count != size) RaiseCorruptRecord();
  SetDataSize(size);
  if (size > 0) std::memcpy(value_, value, size);
  IsNull = reader.Number<uint8_t>();
  PrefixLength = reader.Number<int32_t>();
  CaseInsensitive = reader.Number<uint8_t>();
  Reserved = reader.Number<uint8_t>();
  DataType = reader.Number<uint8_t>();
  SubType = reader.Number<uint8_t>();
  Scale = reader.Number<uint8_t>();
  LeftOffset = reader.Number<int32_t>();
  RightOffset = reader.Number<int32_t>();
  const int32_t arguments = reader.Number<int32_t>();
  ArgumentOffset = reader.Number<int32_t>();
  // Every argument takes at least a fixed-size record, so a count the rest of the buffer cannot
  // hold is corrupt (and is refused before any list is made for it).
  if (arguments < 0 || arguments > reader.Remaining() / kFixedRecordSize) RaiseCorruptRecord();
  // With 250 bytes left, at most 250 / 111 = 2 arguments pass the check. The entries stay nil
  // until ReadTree fills them from the records that follow.
  Arguments.assign(static_cast<size_t>(arguments), nullptr);
  ReadPos = reader.Offset();
  return ReadPos;
}

TExpTokenStack::~TExpTokenStack() {
  Clear();
}

TExpToken* TExpTokenStack::Pop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (pool_.empty()) return new TExpToken();
  TExpToken* token = pool_.back();
  pool_.pop_back();
  // Until this point a pooled node still holds the fields it was returned with.
  token->Clear();
  return token;
}

void TExpTokenStack::Push(TExpToken*& Token) {
  if (Token == nullptr) return;
  // A pooled node keeps no list alive.
  Token->ConstantItems.reset();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (pool_.size() < kCapacity) {
      // The constructor reserved room for kCapacity entries, so this never reallocates.
      pool_.push_back(Token);
    } else {
      delete Token;
    }
  }
  Token = nullptr;
}

void TExpTokenStack::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  while (!pool_.empty()) {
    delete pool_.back();
    pool_.pop_back();
  }
}

size_t TExpTokenStack::Count() const {
  // Other threads may pop or push as soon as the lock is released, so the result is only a
  // snapshot.
  std::lock_guard<std::mutex> guard(lock_);
  return pool_.size();
}

}  // namespace tablestore
