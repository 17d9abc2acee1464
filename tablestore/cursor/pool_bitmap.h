// TPoolBitmap: a records bitmap taken from the engine's pool for the length of a scope, given
// back however the scope ends; cleared, at the size asked for.
#pragma once

#include <cstdint>
#include <memory>

#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/records_bitmap.h"

namespace tablestore {

class TPoolBitmap {
 public:
  explicit TPoolBitmap(int32_t Size) : bitmap_(DataEngine()->AllocBitmap()) {
    bitmap_->SetSize(Size);
    bitmap_->ClearAll();
  }
  ~TPoolBitmap() { DataEngine()->FreeBitmap(bitmap_); }
  TPoolBitmap(const TPoolBitmap&) = delete;
  TPoolBitmap& operator=(const TPoolBitmap&) = delete;
  TRecordsBitmap& operator*() const { return *bitmap_; }
  TRecordsBitmap* operator->() const { return bitmap_.get(); }

 private:
  std::unique_ptr<TRecordsBitmap> bitmap_;
};

}  // namespace tablestore
