#include "tablestore/expr/exp_token.h"

#include <cstring>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/lib/memory_utils.h"

namespace tablestore {

TExpToken::TExpToken() {
  ResizeBuffer(kInitialValueCapacity, kValueStep, value_, false, valueCapacity_);
}

TExpToken::~TExpToken() {
  FreeAndNilBuffer(value_);
}

void TExpToken::SetDataSize(int32_t Size) {
  if (Size < 0) throw ERangeError("Invalid expression value size");
  if (Size == dataSize_) return;
  dataSize_ = Size;
  if (Size > valueCapacity_) ResizeBuffer(Size, kValueStep, value_, false, valueCapacity_);
}

void TExpToken::Clear() {
  Text.clear();
  Kind = Code = OptimizeLevel = ThresholdSkipped = 0;
  EstimatedCount = EstimatedCost = -1;
  AndDepth = 0;
  ColumnName.clear();
  FieldNo = 0;
  Qualifier.clear();
  SourceLink = SubQuery = nullptr;
  if (valueCapacity_ > kInitialValueCapacity) {
    FreeAndNilBuffer(value_);
    valueCapacity_ = 0;
    ResizeBuffer(kInitialValueCapacity, kValueStep, value_, false, valueCapacity_);
  } else {
    std::memset(value_, 0, valueCapacity_);
  }
  IsNull = 0;
  PrefixLength = 0;
  CaseInsensitive = Reserved = 0;
  DataType = SubType = 0;
  dataSize_ = 0;
  Scale = 0;
  Parent = Left = Right = nullptr;
  Arguments.clear();
  LeftOffset = RightOffset = ArgumentOffset = WritePos = ReadPos = 0;
}

TExpTokenStack::~TExpTokenStack() {
  Clear();
}

TExpToken* TExpTokenStack::Pop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (pool_.empty()) return new TExpToken();
  TExpToken* token = pool_.back();
  pool_.pop_back();
  token->Clear();
  return token;
}

void TExpTokenStack::Push(TExpToken*& Token) {
  if (Token == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (pool_.size() < kCapacity) {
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
  std::lock_guard<std::mutex> guard(lock_);
  return pool_.size();
}

}  // namespace tablestore
