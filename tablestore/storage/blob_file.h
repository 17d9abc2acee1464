// The BLOB file of a table (".blb"): the values of the table's BLOB fields as chains of
// fixed-size blocks, and the in-memory form of one open BLOB.
//
// TBlobFile is the buffered file of the BLOB file and TBlock its cached unit, one block: an
// 18-byte block header (the chain links, the bytes used, the owner's change stamp and, in a
// chain's first block, the BLOB's length) beside up to block size - 18 bytes of data. The cursor
// layer walks, writes and frees the chains with the operations here. TBlobBuffer holds one BLOB
// that a cursor opened, plain or compressed.
//
// Ownership: the open table owns its BLOB file; the file owns, through its cache, every TBlock.
// A TBlobBuffer belongs to the cursor that opened it. Threads: the table serialises the work on
// its files; a TBlobBuffer is used by its cursor's thread. Failures raise EStoreEngineError with
// the table and database names: 10029 for a transfer longer than a block can hold, 8963 for one
// outside the block's data area and for a block whose used length cannot be (also on every
// later use of the cached unit).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tablestore/storage/blob_block_format.h"
#include "tablestore/storage/buffered_file.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lib/safe_object.h"
#include "tablestore/storage/table_file_headers.h"

namespace tablestore {

class TBlobFile;

class TBlock : public TBuffer {
 public:
  explicit TBlock(TBlobFile& Owner);

  // Zero-fills the data and the block header; the data area is block size - 18 bytes.
  void Clear(int32_t IndexNumber) override;
  void Assign(const TBuffer& Source) override;
  void LoadFromDisk(const void* Image) override;
  void SaveToDisk(void* Image) override;

  const TBlockHeader& BlockHeader() const { return header_; }
  // The bytes of data the block can hold: the block size less its header.
  int32_t Capacity() const;

  int32_t GetDataLength() const;
  // Sets the used length (and the data area's size); more than the capacity raises 10029.
  void SetDataLength(int32_t Value);
  int32_t GetBlobSize() const;
  void SetBlobSize(int32_t Value);
  int32_t GetBlobVersion() const;
  void SetBlobVersion(int32_t Value);
  void SetPriorBlock(int32_t Value);
  int32_t GetNextBlock() const;
  void SetNextBlock(int32_t Value);
  // Copies up to Count bytes from Offset, not beyond the used length; the bytes copied. Count
  // above the capacity raises 10029, an offset outside the data area 8963.
  int32_t ReadData(int32_t Offset, int32_t Count, void* Destination) const;
  // Copies Count bytes to Offset and makes the used length Offset + Count; returns Count. Count
  // above the capacity raises 10029, a range outside the data area 8963.
  int32_t WriteData(int32_t Offset, int32_t Count, const void* Source);

 private:
  TBlobFile& File() const;
  int32_t BlockSize() const;
  void RequireSound() const;
  template <typename TField, typename TValue>
  void SetHeaderField(TField TBlockHeader::*Field, TValue Value);

  TBlockHeader header_;
  bool damaged_ = false;
};

class TBlobFile : public TBufferedFile {
 public:
  explicit TBlobFile(IDataTable& Table);
  ~TBlobFile() override;

  // Reads and checks the header. Refused with 8961 for a block size of 18 or less or above
  // 65535, 12035 / 12036 for another version and 12036 for a foreign signature; any failure
  // closes the file. Opened only for tables with BLOB fields, after the data file.
  void Open() override;
  // Opens a file whose header could not be read (cut short, or refused by Open), for a repair:
  // the header in memory is a fresh one (version 6, no free blocks) that counts the whole blocks
  // the file holds behind the header's place as its blocks. Nothing is written: the header is
  // marked changed, for the repair to write. Returns the blocks counted. A block size the BLOB
  // file cannot have raises 8961; any failure closes the file.
  int32_t OpenWithNewHeader();
  // Creates the file with a fresh header in memory.
  void CreateFile() override;
  void ReadHeader() override;
  bool WriteHeader(bool Force) override;
  const TableFileHeader* StampHeader(bool Force, TableFileHeader& Stored) override;
  void HeaderChanged() override;
  // Takes the header from disk when another user changed it; the header-changed flag stays.
  bool RefreshHeader() override;
  // Cuts the blocks off; the change counter stays.
  void EmptyFile() override;
  void VerifyStructure() override;
  bool VerifyAndRepair(IDataCursor* Cursor, bool VerifyOnly) override;

  const BlobFileHeader& Header() const { return header_; }
  void GetHeader(uint8_t* Out) const;
  bool IsHeaderChanged() const { return header_.HeaderChangedMark(); }
  // The head of the free-block chain, or the next block number when the chain is empty.
  int32_t GetFreeBlock() const;
  void SetFreeBlock(int32_t Value);
  // In an empty file only 0; else 0 to the last block.
  bool IsValidBlockNumber(int32_t N) const;
  // The header from the table's reply.
  void ReadRemoteHeader();

  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileLimit() override;
  void IncUnitCount() override;
  int32_t MaxBufferCount() override;
  uint16_t UnitSize() override;
  int32_t LastUnit() override;
  int32_t ChangeCounter() override;
  int32_t ReadAheadCount(IDataCursor* Cursor, uint8_t Direction) override;

 private:
  void ReadBlobHeader();
  // 8961 for a block size the file cannot have (the data header's).
  void RequirePossibleBlockSize();
  BlobFileHeader ReadStoredHeader();

  BlobFileHeader header_;
};

// What the memory a BLOB buffer holds is counted in, for as long as the buffer lives: a server
// counts the BLOBs its clients open in their users' shares of its memory. The buffer asks before
// its memory (the room of its data and of its saved copy) grows, so that what is refused is never
// held. The owner's object gives its count back when it is destroyed, with the buffer.
class TBlobCharge {
 public:
  virtual ~TBlobCharge() = default;
  // Whether the buffer may hold Bytes in all; counted then. False (nothing counted) when there is
  // no room for them.
  virtual bool TryCover(int64_t Bytes) = 0;
  // Raises the owner's refusal of a growth there is no room for.
  [[noreturn]] virtual void RaiseNoRoom() = 0;
};

// One BLOB opened by a cursor, held in memory. A safe object, so that its address can be handed
// out as a handle and checked.
class TBlobBuffer : public TSafeObject {
 public:
  // Empty, not modified, open count 0.
  explicit TBlobBuffer(IDataCursor* Cursor);
  ~TBlobBuffer() override;

  IDataCursor* Cursor() const { return cursor_; }
  bool Modified() const { return modified_; }
  void SetModified(bool Value) { modified_ = Value; }
  int32_t BlobVersion() const { return blobVersion_; }
  void SetBlobVersion(int32_t Value) { blobVersion_ = Value; }
  int32_t RecordNumber() const { return recordNumber_; }
  void SetRecordNumber(int32_t Value) { recordNumber_ = Value; }
  // The BLOB field's descriptor: its compression level is used.
  const FieldDescriptor& Field() const { return field_; }
  void SetField(const FieldDescriptor& Value) { field_ = Value; }
  int32_t FirstBlock() const { return firstBlock_; }
  void SetFirstBlock(int32_t Value) { firstBlock_ = Value; }
  std::vector<uint8_t>& Data() { return data_; }
  const std::vector<uint8_t>& Data() const { return data_; }
  const std::vector<uint8_t>& Saved() const { return saved_; }
  int32_t Size() const { return static_cast<int32_t>(data_.size()); }
  int32_t SavedSize() const { return static_cast<int32_t>(saved_.size()); }
  uint8_t OpenMode() const { return openMode_; }
  void SetOpenMode(uint8_t Value) { openMode_ = Value; }
  int16_t OpenCount() const { return openCount_; }
  // The cursor layer's working values: whether it frees the BLOB by itself, and the BLOB's
  // handle on a server.
  uint8_t AutoFree() const { return autoFree_; }
  void SetAutoFree(uint8_t Value) { autoFree_ = Value; }
  int32_t RemoteHandle() const { return remoteHandle_; }
  void SetRemoteHandle(int32_t Value) { remoteHandle_ = Value; }
  // The count the buffer's memory is kept in (TBlobCharge); nil when none counts it.
  TBlobCharge* Charge() const { return charge_.get(); }
  void SetCharge(std::unique_ptr<TBlobCharge> Value) { charge_ = std::move(Value); }
  std::unique_ptr<TBlobCharge> TakeCharge() { return std::move(charge_); }
  // The memory the buffer holds: the room of its data and of its saved copy.
  int64_t HeldBytes() const { return int64_t(data_.capacity()) + int64_t(saved_.capacity()); }

  // Makes the data exactly N bytes (new bytes zero); a changed size marks the BLOB modified.
  // A negative size raises ERangeError; a growth the charge has no room for raises its refusal,
  // the data then unchanged.
  void SetSize(int32_t N);
  void AddRef();
  // Never below 0.
  void Release();
  // Keeps a copy of the data as opened (the charge's refusal when it has no room for it).
  void SaveOriginal();
  // With a compression level and data, replaces the data by its compressed form / by the
  // decompressed form (15001 / 15002 when that fails, the data then unchanged; the charge's
  // refusal when it has no room for the decompressed form, the buffer then emptied).
  void Compress();
  void Decompress();

 private:
  // Gives the data room for at least N bytes, asking the charge first.
  void Provide(size_t N);
  // Asks the charge for a buffer holding Bytes in all; its refusal when there is no room.
  void Cover(int64_t Bytes);

  IDataCursor* cursor_;
  bool modified_ = false;
  int32_t blobVersion_ = 0;
  int32_t recordNumber_ = 0;
  FieldDescriptor field_;
  int32_t firstBlock_ = 0;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> saved_;
  uint8_t openMode_ = 0;
  int16_t openCount_ = 0;
  uint8_t autoFree_ = 0;
  int32_t remoteHandle_ = 0;
  std::unique_ptr<TBlobCharge> charge_;
};

}  // namespace tablestore
