// The data file of a table (".dat"): its header, its field descriptors and its records.
//
// TDataFile is the buffered file of the data file and TRecord its cached unit, one record image
// (a 25-byte record header, then one slot per field). The data file also carries the table-wide
// values that the index and BLOB files depend on (page and block sizes, the encryption flag and
// the password value, the locale), and its byte ranges far beyond its end are the table's record
// locks, table lock and semaphores.
//
// Ownership: the open table (IDataTable) owns its data file; the data file owns its descriptors
// and, through its cache, every TRecord. Threads: the table serialises the work on its files; the
// header and descriptors are read and written inside the shared file object's lock. Failures
// raise EStoreEngineError with the table and database names; a refused definition or a failing
// open leaves nothing changed on disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tablestore/storage/buffered_file.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/table_file_headers.h"
#include "tablestore/storage/table_file_io.h"

namespace tablestore {

class TDataFile;

// Records First to Last, whose lock bytes lie one next to the other.
struct TRecordRun {
  int32_t First;
  int32_t Last;
};

// The table-wide values of a data file's header that are set together when a table is created
// or its information is rewritten.
struct TTableInfo {
  // 0 for the code order, else a locale the operating system supports.
  uint32_t LocaleId = 0;
  uint16_t UserMajorVersion = 0;
  int32_t LastAutoInc = 0;
  int32_t BlobBlockSize = 0;
  int32_t IndexPageSize = 0;
  std::string Description{};
  // The password value of an encrypted table; zeros otherwise.
  TMD5Digest PasswordDigest{};
  bool Encrypted = false;
  uint16_t UserMinorVersion = 0;
};

// One record image. The header accessors need the 25-byte record header: on a record smaller
// than that (a damaged record size) they raise the data file's buffers-corrupt error.
class TRecord : public TBuffer {
 public:
  explicit TRecord(TDataFile& Owner);

  // Also writes the number into bytes 1 to 4 of an active record.
  void SetUnitNumber(int32_t Number) override;
  // Bytes 25 to RecordSize - 1 of a whole record image; the record header stays.
  void SetData(const void* Bytes) override;
  void GetData(void* Bytes) const override;
  // Zero-fills and writes the unit number into bytes 1 to 4.
  void Clear(int32_t IndexNumber) override;
  // Deciphers the image of an encrypted table; an active record gets its unit number.
  void LoadFromDisk(const void* Image) override;
  // The image, enciphered on an encrypted table.
  void SaveToDisk(void* Image) override;

  bool GetDeleted() const;
  void SetDeleted(bool Value);
  // The next record of the deleted-record chain; 0 for an active record.
  int32_t GetNextFree() const;
  void SetNextFree(int32_t Value);
  int32_t GetRecordID() const;
  void SetRecordID(int32_t Value);
  TMD5Digest GetRecordHash() const;
  void SetRecordHash(const TMD5Digest& Value);
  // The whole unit as the active record Number from a record image: status active, the link its
  // own number, the RecordID, hash and body as the image holds them (DataSize bytes).
  void SetActiveImage(int32_t Number, const void* Image);

 private:
  TDataFile& File() const;
  bool HasRecordHeader() const;
  void RequireRecordHeader() const;
};

class TDataFile : public TBufferedFile {
 public:
  // The system fields' descriptors are built here; they are never stored.
  explicit TDataFile(IDataTable& Table);
  ~TDataFile() override;

  // ---- The file --------------------------------------------------------------------------------

  // Reads and checks the header, asks the table for the password of an encrypted table, and
  // reads the field descriptors. Refused with 12035 (an older version), 12036 (another version
  // or a foreign signature) or 8961 (more than 1024 fields); any failure closes the file.
  void Open() override;
  // Frees the descriptors, then closes.
  void Close() override;
  // Creates the file with a fresh header in memory (version 6, the current signature, next
  // record 1, header changed); nothing is written yet.
  void CreateFile() override;
  void ReadHeader() override;
  bool WriteHeader(bool Force) override;
  const TableFileHeader* StampHeader(bool Force, TableFileHeader& Stored) override;
  void HeaderChanged() override;
  bool RefreshHeader() override;
  // Empties the file: no records, no deleted ones, RecordIDs and auto-increment values start
  // again, and the change counter restarts at 0.
  void EmptyFile() override;
  // Raises 8961 (or 15878 for the locale) at the first fault of the header and descriptors.
  void VerifyStructure() override;
  // Reports every fault through the cursor's log; unless VerifyOnly, corrects the header and
  // descriptors in memory (to be written by the table) and cuts a trailing partial record. The
  // records cached before a cut or a corrected record size are dropped, changed or not: they
  // belong to the file's old layout.
  bool VerifyAndRepair(IDataCursor* Cursor, bool VerifyOnly) override;

  // ---- Field definitions -----------------------------------------------------------------------

  // Takes Count descriptors (data sizes, scales and offsets already set) and returns the
  // record size. Refused with 9492 for more than 1024 fields, 9498 for the 129th BLOB field and
  // 9477 for a record above 32768 bytes; a refusal changes nothing.
  int32_t SetFieldDefs(int32_t Count, const FieldDescriptor* Descriptors);
  void ReadFieldDefs();
  // Writes the descriptors when they changed; true when written.
  bool WriteFieldDefs();
  // -1 and -2 give the system fields, 1 to the field count the stored ones; any other number
  // raises 9985.
  const FieldDescriptor& GetFieldDef(int32_t Number) const;
  // RecordID (-1) or RecordHash (-2) as every table defines them; nil for any other number.
  static const FieldDescriptor* SystemFieldDef(int32_t Number);
  // The descriptor with the field number (and its position: 1-based, -1 and -2 for the system
  // fields); nil when there is none.
  const FieldDescriptor* FindFieldDef(int32_t Number, int32_t* Position = nullptr) const;
  // By name, ignoring case; "RecordID" and "RecordHash" give the system fields.
  const FieldDescriptor* FindFieldDefByName(const std::string& Name) const;
  // The position for a name (-1, -2 for the system fields), 0 when there is none.
  int32_t FieldNumberByName(const std::string& Name) const;
  // Copies the number, name, sub-type, description, required flag and value texts of a
  // definition into the stored descriptor at Position; type, sizes and offset stay.
  void UpdateFieldDef(int32_t Position, const FieldDescriptor& Descriptor);
  bool DefsChanged() const { return defsChanged_; }
  void MarkDefinitionsChanged() override { defsChanged_ = true; }

  // ---- Header values ---------------------------------------------------------------------------

  const DataFileHeader& Header() const { return header_; }
  // A copy of the 512-byte header as it stands in memory.
  void GetHeader(uint8_t* Out) const;
  bool IsHeaderChanged() const { return header_.HeaderChangedMark(); }

  int32_t GetRecordCount() const { return header_.RecordCount(); }
  void SetRecordCount(int32_t Value);
  void IncRecordCount();
  void DecRecordCount();
  int32_t GetFieldCount() const { return header_.FieldCount(); }
  int32_t GetBlobFieldCount() const { return header_.BlobFieldCount(); }
  int32_t GetRecordSize() const { return header_.RecordSize(); }
  int32_t GetLastRecordID() const { return header_.LastRecordID(); }
  void SetLastRecordID(int32_t Value);
  // The next RecordID (2147483647 is followed by 1), kept as the last one given out.
  int32_t IncLastRecordID();
  int32_t GetLastAutoInc() const { return header_.LastAutoInc(); }
  void SetLastAutoInc(int32_t Value);
  // The next BLOB change stamp (2147483647 is followed by 1), kept as the last one given out.
  int32_t NextBlobVersion();
  // The last BLOB change stamp given out (a converted table carries its old one).
  void SetBlobChangeCounter(int32_t Value);
  int32_t GetBlobBlockSize() const { return header_.BlobBlockSize(); }
  int32_t GetIndexPageSize() const { return header_.IndexPageSize(); }
  uint32_t GetLocaleId() const { return header_.LocaleId(); }
  uint16_t GetUserMajorVersion() const { return header_.UserMajorVersion(); }
  uint16_t GetUserMinorVersion() const { return header_.UserMinorVersion(); }
  uint8_t GetVersion() const { return header_.Version(); }
  std::string GetDescription() const { return header_.Description(); }
  // The local date and time of the last header write.
  double GetLastUpdated() const;
  bool GetEncrypted() const { return header_.Encrypted(); }
  // The password value the header carries (meaningful when encrypted).
  TMD5Digest GetPasswordDigest() const { return header_.PasswordDigest(); }
  // Sets the table-wide values together and marks the header changed.
  void SetTableInfo(const TTableInfo& Info);

  // The head of the deleted-record chain, or the next record number when the chain is empty.
  int32_t GetFreeRecord() const;
  void SetFreeRecord(int32_t Value);

  // ---- Locks -----------------------------------------------------------------------------------

  // Byte ranges far beyond the file's end; each call tries once. A record number outside 1 to
  // the engine's largest record count, or a semaphore outside 1 to its semaphore count, is
  // refused.
  bool LockRecord(int32_t Record);
  bool UnlockRecord(int32_t Record);
  // The bytes of the records Run.First to Run.Last (one next to the other below the top) locked
  // as one range, with one call.
  bool LockRecords(TRecordRun Run);
  // Unlocks runs of records, each locked as one range (LockRecords, or LockRecord for a run of
  // one), with one call to the system (TEngineFile::UnlockRegions): false, and every one of them
  // still held, when one of them is not held so, or the call is refused (the caller then unlocks
  // them one by one).
  bool UnlockRecordRuns(std::span<const TRecordRun> Runs);
  // Unlocks the records of Run, part of one run locked as one range, whose records before and
  // after it stay locked, each part a range of its own (TEngineFile::UnlockRegionPart).
  bool UnlockRecordsPart(TRecordRun Run);
  bool LockTable();
  bool UnlockTable();
  bool LockSemaphore(int32_t Semaphore);
  bool UnlockSemaphore(int32_t Semaphore);

  // ---- Remote tables ---------------------------------------------------------------------------

  // The header, then one descriptor per field, from the table's reply.
  void ReadRemoteHeader();
  // The last record number, the last auto-increment value, the last write time and the record
  // count, from the table's reply / from the cursor's block of values.
  void ReadRemoteCounters();
  void ReadCursorCounters(IDataCursor& Cursor);

  // ---- The cache's values ----------------------------------------------------------------------

  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileLimit() override;
  void IncUnitCount() override;
  int32_t MaxBufferCount() override;
  int32_t MaxReadAhead() override;
  uint16_t UnitSize() override;
  int64_t FirstUnitOffset() override;
  int32_t LastUnit() override;
  int32_t ChangeCounter() override;
  int32_t ReadAheadCount(IDataCursor* Cursor, uint8_t Direction) override;

 private:
  // Sets the header value (Get, Set) to Value, and the header-changed flag when that changes it.
  template <typename TGet, typename TSet>
  void ChangeHeaderValue(TGet Get, TSet Set, int32_t Value);
  void ReadCounters(const TParamReader& NextParam);
  // Locks or unlocks the byte Base - Number; false for a Number outside 1 to Count.
  bool LockNumberedByte(bool Lock, int64_t Base, int32_t Number, int64_t Count);
  // Locks or unlocks every record's byte at once.
  bool LockAllRecords(bool Lock);
  void ReadDataHeader();

  DataFileHeader header_;
  bool defsChanged_ = false;
  std::vector<FieldDescriptor> fields_;
};

}  // namespace tablestore
