// TDataCursor: the block chains of the BLOB file. A BLOB is stored as a chain of blocks linked by
// their next-block numbers; the first block carries the BLOB's stored length, and every block the
// change stamp of the BLOB version that owns it, so that a chain rewritten by another user is
// noticed (8708). A chain that leaves the file or runs into itself, or holds a block of another
// stamp while the stored record still names the chain, is damaged (8963); one that ends before
// the stored length is short (8711). Chains are written only under the table's write
// lock, while a record is posted.
#include <algorithm>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/storage/blob_file.h"

namespace tablestore {

namespace {

// The blocks a walk has met, so that a chain running back into itself is noticed.
class TVisitedBlocks {
 public:
  explicit TVisitedBlocks(int32_t LastBlock) : seen_(static_cast<size_t>(LastBlock) + 1, false) {}
  // False when the block was met before.
  bool Visit(int32_t Block) {
    if (seen_[static_cast<size_t>(Block)]) return false;
    seen_[static_cast<size_t>(Block)] = true;
    return true;
  }

 private:
  std::vector<bool> seen_;
};

int32_t BlocksFor(int64_t Bytes, int32_t Capacity) {
  if (Bytes <= 0 || Capacity <= 0) return 1;
  return static_cast<int32_t>(std::min<int64_t>((Bytes + Capacity - 1) / Capacity, INT32_MAX));
}

}  // namespace

TBlock* TDataCursor::FetchBlobBlock(int32_t Number, int32_t ReadAhead, bool DetectChanges) {
  TBlobFile& file = *table_->GetBlobFile();
  if (!file.Opened() || Number < 1 || Number > file.LastUnit()) file.RaiseBuffersCorrupt();
  TBuffer* buffer = nullptr;
  blobReadAhead_ = std::max(ReadAhead, 1);
  bool fetched = false;
  try {
    fetched = file.GetBuffer(DetectChanges ? this : nullptr, 0, Number, blobReadAhead_ > 1,
                             kReadAheadForward, buffer);
  } catch (...) {
    blobReadAhead_ = 1;
    throw;
  }
  blobReadAhead_ = 1;
  return fetched ? static_cast<TBlock*>(buffer) : nullptr;
}

void TDataCursor::LoadBlob(TBlobBuffer& Blob) {
  if (Blob.FirstBlock() == 0) return;
  TBlobFile& file = *table_->GetBlobFile();
  for (;;) {
    // Another user's change met on the way starts the load again.
    TBlock* block = FetchBlobBlock(Blob.FirstBlock(), 1, true);
    if (block == nullptr) continue;
    const int32_t capacity = block->Capacity();
    const int32_t last = file.LastUnit();
    if (block->GetBlobVersion() != Blob.BlobVersion()) {
      ReleaseBlobBlock(block);
      RaiseForeignBlock(Blob);
    }
    const int32_t total = block->GetBlobSize();
    if (total < 0 || int64_t{total} > int64_t{last} * capacity) {
      ReleaseBlobBlock(block);
      RaiseError(STORE_MEMOCORRUPT);
    }
    // Sized through the buffer, whose charge counts the data before it is read.
    Blob.SetSize(0);
    Blob.SetSize(total);
    std::vector<uint8_t>& data = Blob.Data();
    TVisitedBlocks visited(last);
    int32_t read = 0;
    bool restart = false;
    while (read < total) {
      const int32_t number = block->UnitNumber();
      if (block->GetBlobVersion() != Blob.BlobVersion() || !visited.Visit(number)) {
        const bool foreign = block->GetBlobVersion() != Blob.BlobVersion();
        ReleaseBlobBlock(block);
        if (foreign) RaiseForeignBlock(Blob);
        RaiseError(STORE_MEMOCORRUPT);
      }
      const int32_t wanted = std::min(capacity, total - read);
      int32_t got = 0;
      int32_t next = 0;
      try {
        got = block->ReadData(0, wanted, data.data() + read);
        next = block->GetNextBlock();
      } catch (...) {
        ReleaseBlobBlock(block);
        throw;
      }
      ReleaseBlobBlock(block);
      block = nullptr;
      read += got;
      if (got < wanted || read >= total || next == 0) break;
      if (next < 0 || next > last) RaiseError(STORE_MEMOCORRUPT);
      block = FetchBlobBlock(next, BlocksFor(total - read, capacity), true);
      if (block == nullptr) {
        restart = true;
        break;
      }
    }
    if (block != nullptr) ReleaseBlobBlock(block);
    if (restart) continue;
    Blob.SetModified(false);
    if (read < total) RaiseError(STORE_ENDOFBLOB);
    Blob.Decompress();
    return;
  }
}

void TDataCursor::RaiseForeignBlock(const TBlobBuffer& Blob) {
  // The fetch that met the block noticed any change of another user and dropped what it had
  // cached, so the record read here is the stored one. A record that went raises 8708 here.
  std::vector<uint8_t> stored(static_cast<size_t>(recordSize_));
  ReadSlot(Blob.RecordNumber(), stored.data());
  const FieldDescriptor& field = Blob.Field();
  if (BlobReference(field, stored.data()) == Blob.FirstBlock() &&
      BlobStamp(field, stored.data()) == Blob.BlobVersion()) {
    RaiseError(STORE_MEMOCORRUPT);
  }
  RaiseError(STORE_KEYORRECDELETED);
}

void TDataCursor::SaveBlob(TBlobBuffer& Blob) {
  TBlobFile& file = *table_->GetBlobFile();
  // The stored form: the whole BLOB compressed at the field's level, or the data as it is.
  std::vector<uint8_t> compressed;
  const uint8_t level = Blob.Field().CompressionLevel();
  if (level != 0 && Blob.Size() > 0) {
    compressed = DataEngine()->Compress(Blob.Data().data(), Blob.Size(), level);
  }
  const std::vector<uint8_t>& stored = level != 0 && Blob.Size() > 0 ? compressed : Blob.Data();
  const auto length = static_cast<int32_t>(stored.size());
  const int32_t version = Blob.BlobVersion();

  TBlock* block = nullptr;
  int32_t oldLength = 0;
  if (Blob.FirstBlock() != 0) {
    block = FetchBlobBlock(Blob.FirstBlock(), 1, false);
    oldLength = std::max(block->GetBlobSize(), 0);
  } else {
    block = AllocBlobBlock();
    Blob.SetFirstBlock(block->UnitNumber());
  }
  TVisitedBlocks visited(file.LastUnit() + BlocksFor(length, block->Capacity()) + 1);
  int32_t written = 0;
  int32_t oldLeft = oldLength;
  try {
    block->SetBlobVersion(version);
    block->SetBlobSize(length);
    for (;;) {
      if (!visited.Visit(block->UnitNumber())) RaiseError(STORE_MEMOCORRUPT);
      const int32_t capacity = block->Capacity();
      const int32_t chunk = std::min(capacity, length - written);
      const int32_t put = block->WriteData(0, chunk, stored.data() + written);
      block->SetModified(true);
      written += put;
      oldLeft -= capacity;
      if (put < chunk || written >= length) break;
      int32_t next = block->GetNextBlock();
      TBlock* following = nullptr;
      if (next != 0) {
        if (next < 0 || next > file.LastUnit()) RaiseError(STORE_MEMOCORRUPT);
        following = FetchBlobBlock(next, BlocksFor(oldLeft, capacity), false);
      } else {
        following = AllocBlobBlock();
        next = following->UnitNumber();
        block->SetNextBlock(next);
      }
      following->SetPriorBlock(block->UnitNumber());
      following->SetBlobVersion(version);
      following->SetBlobSize(0);
      ReleaseBlobBlock(block);
      block = following;
    }
    if (written < length) RaiseError(STORE_ENDOFBLOB);
    const int32_t rest = block->GetNextBlock();
    if (rest != 0) {
      // The old chain was longer: its surplus goes to the free chain.
      block->SetNextBlock(0);
      FreeBlobBlocks(Blob, rest, BlocksFor(oldLeft, block->Capacity()));
    }
  } catch (...) {
    ReleaseBlobBlock(block);
    throw;
  }
  ReleaseBlobBlock(block);
  Blob.SetModified(false);
}

void TDataCursor::DeleteBlob(TBlobBuffer& Blob) {
  if (Blob.FirstBlock() != 0) {
    FreeBlobBlocks(Blob, Blob.FirstBlock(), 1);
    Blob.SetFirstBlock(0);
  }
  Blob.SetModified(false);
}

void TDataCursor::FreeBlobBlocks(TBlobBuffer& Blob, int32_t First, int32_t ReadAhead) {
  TBlobFile& file = *table_->GetBlobFile();
  const int32_t last = file.LastUnit();
  TVisitedBlocks visited(last);
  int32_t number = First;
  int32_t ahead = std::max(ReadAhead, 1);
  while (number != 0) {
    if (number < 0 || number > last || !visited.Visit(number)) RaiseError(STORE_MEMOCORRUPT);
    TBlock* block = FetchBlobBlock(number, ahead, false);
    ahead = std::max(ahead - 1, 1);
    int32_t next = 0;
    try {
      next = block->GetNextBlock();
      block->SetBlobVersion(Blob.BlobVersion());
    } catch (...) {
      ReleaseBlobBlock(block);
      throw;
    }
    FreeBlobBlock(block);
    number = next;
  }
}

}  // namespace tablestore
