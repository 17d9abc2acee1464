// Nodes of parsed filter and SQL expressions, and the pool that recycles them.
//
// Every expression tree is made of TExpToken nodes taken from the engine's one TExpTokenStack
// and given back to it, so that parsing and evaluation do not allocate a node each time. A node
// keeps a value buffer that survives recycling unless it grew large.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tablestore/expr/expr_links.h"
#include "tablestore/storage/token_pool.h"

namespace tablestore {

class TConstantList;

// One node of an expression tree. A node owns its Left and Right operands and its Arguments, and
// shares its ConstantItems with the copies of its tree; Parent, SourceLink and SubQuery are plain
// references. Not thread-safe: a tree belongs to one
// thread at a time. Only allocation failures raise (EOutOfMemory).
class TExpToken {
 public:
  // Room for a 512-character string and its terminator, rounded up to the buffer step.
  static constexpr int32_t kInitialValueCapacity = 640;
  static constexpr int32_t kValueStep = 128;
  // Size of a value handed to a custom function as a BLOB view: int32 length, uint32 handle.
  static constexpr int32_t kExternalBlobSize = 8;

  TExpToken();
  ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // Resets every field for reuse except the source position; a value buffer that grew beyond
  // its initial size is given back, a smaller one is zero-filled.
  void Clear();
  // Records the value's size and grows the value buffer to hold it (never shrinks it here).
  // A negative size raises ERangeError.
  void SetDataSize(int32_t Size);
  // A shallow copy of every field but the source position: the value buffer is grown to the
  // source's capacity and copied whole; Parent, Left, Right and the argument entries are copied as
  // references to the same nodes, and the constant items are shared.
  void Assign(const TExpToken& Source);
  // Assign without the operands: Left, Right, the argument list and the constant items are left
  // empty. A value made
  // from a node reads none of them, so a node of many arguments (a long IN list) evaluated for
  // every record does not have its list copied each time.
  void AssignLeaf(const TExpToken& Source);
  // The argument at Index; nil for an index outside the list or an empty entry.
  TExpToken* GetArgument(int32_t Index) const;
  // Stores Node at Index, lengthening the list with empty entries first when needed. A negative
  // index raises ERangeError.
  void SetArgument(int32_t Index, TExpToken* Node);
  int32_t ArgumentCount() const { return static_cast<int32_t>(Arguments.size()); }
  // The node comparison of ExpressionsEqual: kind, code, names (ignoring case), prefix length,
  // flags, type, sub-type, size and scale; for constants also the NULL flag and the value bytes.
  bool Equals(const TExpToken& Other) const;

  // The value as a custom function receives it: a string longer than 512 characters and every BLOB
  // appear as a memo BLOB of size 8 holding the length (data size - 1) and a 32-bit handle of a
  // view on the value buffer; any other value as its own type, sub-type, size and bytes.
  bool HasExternalBlobView() const;
  uint8_t ExternalType() const;
  uint8_t ExternalSubType() const;
  int32_t ExternalSize() const;
  // Writes ExternalSize() bytes; BlobViewHandle is the handle written for the BLOB view.
  void GetExternalValue(uint8_t* Destination, uint32_t BlobViewHandle) const;

  // Stream form of this node alone: its record size; its record written at Offset into Buffer
  // (grown with zeros as far as needed), returning the end offset; its record read from Offset
  // within the Length bytes of Buffer, returning the position after it. Reading checks every item
  // and raises EReadError for a record that does not fit or is malformed.
  int32_t StreamSize() const;
  int32_t WriteToBuffer(std::vector<uint8_t>& Buffer, int32_t Offset) const;
  int32_t ReadFromBuffer(const uint8_t* Buffer, int32_t Length, int32_t Offset);

  int32_t ValueCapacity() const { return valueCapacity_; }
  uint8_t* Value() { return value_; }
  const uint8_t* Value() const { return value_; }
  int32_t DataSize() const { return dataSize_; }

  std::string Text;
  uint8_t Kind = 0;
  uint8_t Code = 0;
  uint8_t OptimizeLevel = 0;
  uint8_t ThresholdSkipped = 0;
  int32_t EstimatedCount = -1;
  int32_t EstimatedCost = -1;
  int32_t AndDepth = 0;
  std::string ColumnName;
  int16_t FieldNo = 0;
  std::string Qualifier;
  IExprSourceLink* SourceLink = nullptr;
  IExprQuery* SubQuery = nullptr;
  uint8_t IsNull = 0;
  int32_t PrefixLength = 0;
  uint8_t CaseInsensitive = 0;
  uint8_t Reserved = 0;
  // Set by the preparation on x IN (...) and x NOT IN (...) of a whole-number x and many items:
  // the items, from the second argument on, are whole-number constants, none NULL, in ascending
  // order, so that the evaluation finds x among them by a binary search. A copy keeps it (with
  // the arguments in their order); the stream form does not carry it.
  uint8_t SortedList = 0;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Scale = 0;
  int32_t SourceLine = 0;
  int32_t SourceColumn = 0;
  TExpToken* Parent = nullptr;
  TExpToken* Left = nullptr;
  TExpToken* Right = nullptr;
  std::vector<TExpToken*> Arguments;
  // x IN (...) and x NOT IN (...) of a long list of constants: the items after the arguments,
  // kept together (constant_list.h); nil for every other node. Never changed once a tree holds
  // it: the copies of the tree share it.
  std::shared_ptr<const TConstantList> ConstantItems;
  int32_t LeftOffset = 0;
  int32_t RightOffset = 0;
  int32_t ArgumentOffset = 0;
  int32_t WritePos = 0;
  int32_t ReadPos = 0;

 private:
  uint8_t* value_ = nullptr;
  int32_t valueCapacity_ = 0;
  int32_t dataSize_ = 0;
};

// The thread-safe pool of spare nodes held by the engine object: at most 256 nodes, under its
// own lock. Pop and Push hold the lock for their whole work. The expression engine registers it
// as the engine's pool when the program starts.
class TExpTokenStack : public IExpTokenPool {
 public:
  static constexpr size_t kCapacity = 256;

  TExpTokenStack() { pool_.reserve(kCapacity); }
  ~TExpTokenStack() override;
  TExpTokenStack(const TExpTokenStack&) = delete;
  TExpTokenStack& operator=(const TExpTokenStack&) = delete;

  // The last pooled node, cleared, or a new node when the pool is empty. The caller owns it until
  // it pushes it back.
  TExpToken* Pop() override;
  // Pools the node, or frees it when the pool already holds 256; nil is ignored. The variable
  // becomes nil. Only the node itself is taken, not its operands; the constant items it shares
  // are let go.
  void Push(TExpToken*& Token) override;
  // Frees every pooled node, last first.
  void Clear();
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  std::vector<TExpToken*> pool_;
};

}  // namespace tablestore
