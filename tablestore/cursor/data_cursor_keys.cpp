// TDataCursor: keys of the active index and the operations on its B-tree.
#include <cstring>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"

namespace tablestore {

// Only an index that holds the RecordHash field needs the digest, so the loop over its fields
// spares other indexes the cost of computing it. They fall through to the plain build below.
void TDataCursor::BuildKey(const uint8_t* Record, uint8_t* Key) const {
  if (deferHashes_ && GetRecordHash(Record) == TMD5Digest{}) {
    for (int32_t position = 0; position < index_->FieldCount(); ++position) {
      if (index_->FieldNumber(position) != kRecordHashFieldNumber) continue;
      // A row stored without its RecordHash is keyed by the digest it stands for.
      hashedRecord_.assign(Record, Record + recordSize_);
      // The digest goes into the copy alone: the caller's record keeps its empty one. Each such
      // call overwrites hashedRecord_.
      SetRecordHash(hashedRecord_.data(), ComputeRecordHash(Record));
      index_->BuildKey(hashedRecord_.data(), recordSize_, Key);
      return;
    }
  }
  index_->BuildKey(Record, recordSize_, Key);
}

int TDataCursor::CompareKeys(const void* Key1, const void* Key2, int32_t Length) {
  return index_->CompareKeys(static_cast<const uint8_t*>(Key1), static_cast<const uint8_t*>(Key2),
                             Length);
}

// The key operations below each ask for the tree anew, so they act on the index active at the time
// of the call.
TIndexTree TDataCursor::Tree() {
  return WalkTree();
}

void TDataCursor::AddKey(const uint8_t* Key, int32_t Reference) {
  Tree().AddKey(Key, Reference);
}

void TDataCursor::RemoveKey(const uint8_t* Key) {
  Tree().RemoveKey(Key);
}

void TDataCursor::ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t Reference) {
  Tree().ReplaceKey(OldKey, NewKey, Reference);
}

bool TDataCursor::KeyExists(const uint8_t* Key) {
  return Tree().KeyExists(Key);
}

bool TDataCursor::IsIndexUnique(int32_t Slot) const {
  return GetIndexDef(Slot).Unique();
}

void TDataCursor::RaiseKeyViolation() {
  Tree().RaiseKeyViolation();
}

// Key needs room for KeySize() bytes. After ClearPosition they are zeros; at BOF or EOF they are
// still the key of the record reached last.
void TDataCursor::GetCurrentKey(uint8_t* Key) const {
  std::memcpy(Key, currentKey_.data(), static_cast<size_t>(index_->KeySize()));
}

bool TDataCursor::VerifyKeyPath(const uint8_t* Key, int32_t Reference) {
  return Tree().VerifyKeyPath(Key, Reference);
}

bool TDataCursor::VerifyIndexPage(int32_t PageNumber, const uint8_t* ExpectedFirstKey) {
  return Tree().VerifyIndexPage(PageNumber, ExpectedFirstKey);
}

}  // namespace tablestore
