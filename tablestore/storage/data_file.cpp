/*
 * Keeps a table's data file: a header, the field descriptors behind it, then records of one fixed
 * size numbered from 1. TRecord is the cache's buffer for one record and handles its status, free
 * link, id and hash; TDataFile holds the decoded header and descriptors and tells the cache sizes,
 * offsets and limits. Opening reads the header first, because field count, record size and
 * encryption come from it. Changes to header or descriptors stay in memory under a changed mark
 * until WriteHeader and WriteFieldDefs store them. Record, table and semaphore locks are byte
 * ranges computed from the engine's limits.
 */
#include "tablestore/storage/data_file.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/rtl/clock.h"
#include "platform/rtl/numbers.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/numeric_utils.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/table_file_checks.h"
#include "tablestore/storage/table_file_errors.h"
#include "tablestore/storage/table_file_io.h"

namespace tablestore {

namespace {

// The link fills bytes 1 to 4 of a record and is therefore not aligned; it is read and written
// through ReadLE and WriteLE.
constexpr size_t kNextFreeOffset = 1;
// The value written for a deleted record; when reading, any status other than 0 counts as deleted.
constexpr uint8_t kRecordDeleted = 1;

const std::string kRecordIdName = "RecordID";
const std::string kRecordHashName = "RecordHash";
constexpr uint8_t kRecordHashSubType = 100;

FieldDescriptor SystemField(int16_t Number, const std::string& Name, uint8_t Type, uint8_t SubType,
                            uint16_t Size, uint16_t DataSize, uint16_t Offset) {
  FieldDescriptor field;
  field.SetFieldNumber(Number);
  field.SetName(Name);
  field.SetFieldType(Type);
  field.SetSubType(SubType);
  field.SetSize(Size);
  field.SetDataSize(DataSize);
  field.SetOffset(Offset);
  return field;
}

// The data file reads ahead as far as half its cache and keeps its records behind the field
// descriptors: both are its own overrides, not part of the geometry.
constexpr TCacheGeometry kDataGeometry = {
    .AllocationStep = 16, .PoolCapacity = 64, .CacheGrowStep = 64};

}  // namespace

// ---- TRecord -----------------------------------------------------------------------------------

TRecord::TRecord(TDataFile& Owner) : TBuffer(Owner) {}

TDataFile& TRecord::File() const {
  // The cast holds because the constructor accepts nothing but a TDataFile as owner.
  return static_cast<TDataFile&>(Owner());
}

// SetUnitNumber, Clear and LoadFromDisk test this and leave the link alone in a unit too small for
// it, while the accessors of header values go through RequireRecordHeader and raise.
bool TRecord::HasRecordHeader() const {
  return DataSize() >= kRecordHeaderSize;
}

void TRecord::RequireRecordHeader() const {
  if (!HasRecordHeader()) File().RaiseBuffersCorrupt();
}

// An active record's link holds its own number, so it must follow a renumbering. A deleted
// record's link is part of the free chain and stays as it is; overwriting it would lose the rest
// of the chain.
void TRecord::SetUnitNumber(int32_t Number) {
  TBuffer::SetUnitNumber(Number);
  if (HasRecordHeader() && Data()[kRecordStatusOffset] == 0) {
    WriteLE<int32_t>(Data() + kNextFreeOffset, Number);
  }
}

// Bytes points to a whole record image, not to the first field: its header part is skipped, so the
// record keeps its own status, link, id and hash.
void TRecord::SetData(const void* Bytes) {
  if (DataSize() > kRecordHeaderSize) {
    std::memcpy(Data() + kRecordHeaderSize, static_cast<const uint8_t*>(Bytes) + kRecordHeaderSize,
                static_cast<size_t>(DataSize() - kRecordHeaderSize));
  }
  SetModified(true);
}

// The counterpart of SetData: the header part of the caller's buffer is left untouched, so the
// caller must not expect a status or id there.
void TRecord::GetData(void* Bytes) const {
  if (DataSize() > kRecordHeaderSize) {
    std::memcpy(static_cast<uint8_t*>(Bytes) + kRecordHeaderSize, Data() + kRecordHeaderSize,
                static_cast<size_t>(DataSize() - kRecordHeaderSize));
  }
}

void TRecord::Clear(int32_t IndexNumber) {
  TBuffer::Clear(IndexNumber);
  // Written after the base's clearing, so that an emptied record again carries its own number as
  // link.
  if (HasRecordHeader()) WriteLE<int32_t>(Data() + kNextFreeOffset, UnitNumber());
}

void TRecord::LoadFromDisk(const void* Image) {
  TBuffer::LoadFromDisk(Image);
  // Decryption has to come before the status test below, since the status byte is encrypted along
  // with the rest of the record.
  if (File().GetEncrypted()) File().Table().DecryptBuffer(Data(), DataSize());
  // An active record gets its own number as link whatever the file held there; a deleted one keeps
  // the link it was stored with.
  if (HasRecordHeader() && Data()[kRecordStatusOffset] == 0) {
    WriteLE<int32_t>(Data() + kNextFreeOffset, UnitNumber());
  }
}

void TRecord::SaveToDisk(void* Image) {
  TBuffer::SaveToDisk(Image);
  // Encrypts the outgoing image, not Data(), so the cached record stays readable after a save.
  if (File().GetEncrypted()) File().Table().EncryptBuffer(Image, DataSize());
}

bool TRecord::GetDeleted() const {
  RequireRecordHeader();
  return Data()[kRecordStatusOffset] != 0;
}

void TRecord::SetDeleted(bool Value) {
  RequireRecordHeader();
  Data()[kRecordStatusOffset] = Value ? kRecordDeleted : 0;
  SetModified(true);
}

int32_t TRecord::GetNextFree() const {
  RequireRecordHeader();
  // An active record's link is its own number, which would look like a chain leading back to
  // itself; 0 is reported instead.
  if (Data()[kRecordStatusOffset] == 0) return 0;
  return ReadLE<int32_t>(Data() + kNextFreeOffset);
}

// Stores the link whatever the status is, but GetNextFree reports it only while the record is
// marked deleted.
void TRecord::SetNextFree(int32_t Value) {
  RequireRecordHeader();
  WriteLE<int32_t>(Data() + kNextFreeOffset, Value);
  SetModified(true);
}

int32_t TRecord::GetRecordID() const {
  RequireRecordHeader();
  return ReadLE<int32_t>(Data() + kRecordIdOffset);
}

void TRecord::SetRecordID(int32_t Value) {
  RequireRecordHeader();
  WriteLE<int32_t>(Data() + kRecordIdOffset, Value);
  SetModified(true);
}

TMD5Digest TRecord::GetRecordHash() const {
  RequireRecordHeader();
  TMD5Digest hash{};
  std::memcpy(hash.data(), Data() + kRecordHashOffset, hash.size());
  return hash;
}

void TRecord::SetRecordHash(const TMD5Digest& Value) {
  RequireRecordHeader();
  std::memcpy(Data() + kRecordHashOffset, Value.data(), Value.size());
  SetModified(true);
}

// Turns a buffer, possibly one of a deleted record, into active record Number. Unlike SetData it
// also takes the id and hash from the image, which must be DataSize() bytes long.
void TRecord::SetActiveImage(int32_t Number, const void* Image) {
  RequireRecordHeader();
  // The base's version is called because the status may still be that of a deleted record; the
  // link is written below, once the status is 0. Record 7 ends with status 0 and link 7.
  TBuffer::SetUnitNumber(Number);
  uint8_t* data = Data();
  // One copy from the RecordID on; the status and the link are the record's own.
  std::memcpy(data + kRecordIdOffset, static_cast<const uint8_t*>(Image) + kRecordIdOffset,
              static_cast<size_t>(DataSize()) - kRecordIdOffset);
  data[kRecordStatusOffset] = 0;
  WriteLE<int32_t>(data + kNextFreeOffset, Number);
  SetModified(true);
}

// ---- TDataFile: the file -----------------------------------------------------------------------

TDataFile::TDataFile(IDataTable& Table) : TBufferedFile(Table, kDataGeometry) {}

TDataFile::~TDataFile() = default;

// Get and Set are member function pointers of the header class. A real change only sets the mark;
// the change counter moves when StampHeader prepares the header for storing.
template <typename TGet, typename TSet>
void TDataFile::ChangeHeaderValue(TGet Get, TSet Set, int32_t Value) {
  // The value alone is compared: appends raise these values at every record, and the header is
  // 512 bytes.
  if (std::invoke(Get, header_) == Value) return;
  std::invoke(Set, header_, Value);
  header_.SetHeaderChangedMark(true);
}

void TDataFile::Open() {
  // A second call reads nothing again; RefreshHeader is the way to pick up a header changed in the
  // file.
  if (Opened()) return;
  ReadDataHeader();
}

// The steps depend on each other: the header is checked before its field count is used, and the
// password before the descriptors are decrypted.
void TDataFile::ReadDataHeader() {
  header_.Clear();
  fields_.clear();
  try {
    TBufferedFile::Open();
    ReadHeader();
    CheckFileHeader(header_, Table());
    // Checked before the count sizes the descriptor list and the read that fills it.
    if (header_.FieldCount() > kMaxTableFields) RaiseTableError(STORE_HEADERCORRUPT, &Table());
    if (header_.Encrypted()) Table().CheckPassword(header_.PasswordDigest());
    fields_.resize(header_.FieldCount());
    ReadFieldDefs();
    ResetStatistics();
  } catch (...) {
    // A failure at any step closes the file again, so that a half-read one is not left open for
    // later calls.
    Close();
    throw;
  }
}

void TDataFile::Close() {
  fields_.clear();
  TBufferedFile::Close();
}

void TDataFile::CreateFile() {
  TBufferedFile::CreateFile();
  fields_.clear();
  defsChanged_ = false;
  // The new header exists only in memory for now; the mark makes the next WriteHeader store it
  // even without Force.
  header_.StartNew(Engine().SignatureDigest());
  header_.SetHeaderChangedMark(true);
}

void TDataFile::ReadHeader() {
  ReadFileHeader(*this, Table(), false, header_);
  header_.SetHeaderChangedMark(false);
}

// Reads into a separate header first. With equal counters the one in memory stays, unsaved changes
// included; with different counters it is replaced and such changes are lost. The field
// descriptors are not read again.
bool TDataFile::RefreshHeader() {
  DataFileHeader read;
  ReadFileHeader(*this, Table(), false, read);
  if (read.ChangeCounter() == header_.ChangeCounter()) return false;
  header_ = read;
  header_.SetHeaderChangedMark(false);
  return true;
}

// Gives nil when there is nothing to store. Counter and time are set before Stored is made from
// the header, so the stored form and the one in memory carry the same stamp.
const TableFileHeader* TDataFile::StampHeader(bool Force, TableFileHeader& Stored) {
  if (!Force && !header_.HeaderChangedMark()) return nullptr;
  header_.SetChangeCounter(IncrementCounter(header_.ChangeCounter()));
  header_.SetLastUpdated(Now());
  Stored = StoredFileHeader(Table(), false, header_);
  return &header_;
}

bool TDataFile::WriteHeader(bool Force) {
  if (!WriteStampedHeader(Force)) return false;
  // Cleared only after the write: if that raises, the mark stays and a later call tries again.
  header_.SetHeaderChangedMark(false);
  return true;
}

// For changes others must notice. The counter moves here and again in StampHeader, so 5 becomes 6
// now and 7 when stored; RefreshHeader tests only whether counters differ, so the double step does
// no harm.
void TDataFile::HeaderChanged() {
  header_.SetChangeCounter(IncrementCounter(header_.ChangeCounter()));
  header_.SetHeaderChangedMark(true);
  Table().SetWritten(true);
}

// Resets what describes the records; field count, record size and the other table settings stay.
void TDataFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  header_.SetChangeCounter(0);
  header_.SetFreeHead(0);
  // Next number 1 means no records: LastUnit then gives 0.
  header_.SetNextUnit(1);
  header_.SetLastRecordID(0);
  header_.SetLastAutoInc(0);
  header_.SetRecordCount(0);
  header_.SetHeaderChangedMark(true);
}

void TDataFile::VerifyStructure() {
  const uint16_t code = CheckDataStructure(header_, fields_, GetSize());
  if (code != STORE_NONE) RaiseTableError(code, &Table());
}

// The result tells what the check found, so it can be false although the repair went through.
bool TDataFile::VerifyAndRepair(IDataCursor* Cursor, bool VerifyOnly) {
  TCheckReport report(Cursor, VerifyOnly);
  // -1 means no cut. 0 or more, set by the check, is the length the file is cut to.
  int64_t cutTo = -1;
  // Kept from before the check, which may correct the header's record size.
  const uint16_t recordSize = header_.RecordSize();
  const bool sound = VerifyDataDefinitions(header_, fields_, GetSize(), report, cutTo);
  // A mere check ends here, before the cache, the file length or the definitions are touched.
  if (VerifyOnly) return sound;
  // Records read by the old record size are not the records of the repaired file.
  if (header_.RecordSize() != recordSize) ClearBuffers();
  if (cutTo >= 0) CutFileAt(cutTo);
  defsChanged_ = true;
  return sound;
}

// ---- Field definitions -------------------------------------------------------------------------

int32_t TDataFile::SetFieldDefs(int32_t Count, const FieldDescriptor* Descriptors) {
  if (Count < 0 || Count > kMaxTableFields) RaiseTableError(STORE_FLDLIMIT, &Table());
  // Worked on as a copy: every limit is tested before fields_ and the header change, so a refused
  // call leaves the old definitions in force.
  std::vector<FieldDescriptor> fields(Descriptors, Descriptors + Count);
  int32_t blobFields = 0;
  int64_t size = kRecordHeaderSize;
  for (const FieldDescriptor& field : fields) {
    if (field.FieldType() == kFieldTypeBlob && ++blobFields > kMaxBlobFields) {
      RaiseTableError(STORE_BLOBLIMIT, &Table());
    }
    // A stored field takes one byte more than its data; a calculated field takes no room in the
    // record. The sum is 64 bits wide, so it cannot overflow before the limit test.
    if (!field.Calculated()) size += field.DataSize() + 1;
  }
  // Rounds up to a multiple of 8: 41 gives 48 / 8 * 8 = 48, and 48 gives 55 / 8 * 8 = 48 as well.
  size = (size + 7) / 8 * 8;
  if (size > kMaxRecordSize) RaiseTableError(STORE_RECTOOBIG, &Table());
  fields_ = std::move(fields);
  header_.SetFieldCount(static_cast<uint16_t>(Count));
  header_.SetBlobFieldCount(static_cast<uint16_t>(blobFields));
  header_.SetRecordSize(static_cast<uint16_t>(size));
  HeaderChanged();
  defsChanged_ = true;
  return static_cast<int32_t>(size);
}

void TDataFile::ReadFieldDefs() {
  const int32_t count = header_.FieldCount();
  std::vector<uint8_t> area(static_cast<size_t>(count) * FieldDescriptor::kSize);
  if (!area.empty()) {
    ReadFileArea(*this, Table(), kFieldDescriptorsOffset, area.data(),
                 static_cast<int32_t>(area.size()));
    // The area is decrypted in one piece, just as WriteFieldDefs encrypts it; the two must keep to
    // the same span.
    if (header_.Encrypted()) Table().DecryptBuffer(area.data(), static_cast<int32_t>(area.size()));
  }
  fields_.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    fields_[static_cast<size_t>(i)] = FieldDescriptor::FromBytes(
        std::span<const uint8_t>(area).subspan(static_cast<size_t>(i) * FieldDescriptor::kSize));
  }
  defsChanged_ = false;
}

bool TDataFile::WriteFieldDefs() {
  if (!defsChanged_) return false;
  std::vector<uint8_t> area(fields_.size() * FieldDescriptor::kSize);
  for (size_t i = 0; i < fields_.size(); ++i) {
    std::memcpy(area.data() + i * FieldDescriptor::kSize, fields_[i].Bytes().data(),
                FieldDescriptor::kSize);
  }
  if (!area.empty()) {
    // Only the assembled copy is encrypted; fields_ stays readable.
    if (header_.Encrypted()) Table().EncryptBuffer(area.data(), static_cast<int32_t>(area.size()));
    WriteAt(kFieldDescriptorsOffset, area.data(), static_cast<int32_t>(area.size()));
    Table().SetWritten(true);
  }
  if (SessionForcesFlush()) Flush();
  // Cleared last, so a write or flush that raises leaves the definitions marked for another try.
  defsChanged_ = false;
  return true;
}

// Describes the two values of the record header as if they were fields, so callers can treat them
// like table fields. They are not in fields_ and do not count in the header's field count. Other
// numbers give nil.
const FieldDescriptor* TDataFile::SystemFieldDef(int32_t Number) {
  static const FieldDescriptor recordId =
      SystemField(kRecordIdFieldNumber, kRecordIdName, kFieldTypeInteger, 0, 0, 4, kRecordIdOffset);
  static const FieldDescriptor recordHash =
      SystemField(kRecordHashFieldNumber, kRecordHashName, kFieldTypeBytes, kRecordHashSubType, 16,
                  16, kRecordHashOffset);
  if (Number == kRecordIdFieldNumber) return &recordId;
  if (Number == kRecordHashFieldNumber) return &recordHash;
  return nullptr;
}

// Number is a 1-based position in the list, or one of the two system numbers; FindFieldDef is the
// one that searches by the number stored in the descriptor.
const FieldDescriptor& TDataFile::GetFieldDef(int32_t Number) const {
  if (const FieldDescriptor* system = SystemFieldDef(Number)) return *system;
  if (Number < 1 || Number > static_cast<int32_t>(fields_.size())) {
    RaiseTableError(STORE_OUTOFRANGE, &Table(), IntToStr(Number));
  }
  return fields_[static_cast<size_t>(Number - 1)];
}

// A descriptor's own number may differ from its place: number 7 in the third descriptor gives
// position 3. A system field reports its number as position, and a number not found gives nil and
// position 0.
const FieldDescriptor* TDataFile::FindFieldDef(int32_t Number, int32_t* Position) const {
  const FieldDescriptor* found = nullptr;
  int32_t position = 0;
  if (Number == kRecordIdFieldNumber || Number == kRecordHashFieldNumber) {
    found = &GetFieldDef(Number);
    position = Number;
  } else {
    for (size_t i = 0; i < fields_.size() && found == nullptr; ++i) {
      if (fields_[i].FieldNumber() == Number) {
        found = &fields_[i];
        position = static_cast<int32_t>(i + 1);
      }
    }
  }
  if (Position != nullptr) *Position = position;
  return found;
}

// Gives a position fit for GetFieldDef, not the descriptor's own number. The system names are
// tried first, so they win over a table field of the same name.
int32_t TDataFile::FieldNumberByName(const std::string& Name) const {
  if (CompareShortText(Name, kRecordIdName) == 0) return kRecordIdFieldNumber;
  if (CompareShortText(Name, kRecordHashName) == 0) return kRecordHashFieldNumber;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (CompareShortText(fields_[i].Name(), Name) == 0) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

const FieldDescriptor* TDataFile::FindFieldDefByName(const std::string& Name) const {
  const int32_t position = FieldNumberByName(Name);
  return position == 0 ? nullptr : &GetFieldDef(position);
}

// Type, sizes and offset are not taken over, because the records already stored are laid out by
// them. The header's change counter does not move here.
void TDataFile::UpdateFieldDef(int32_t Position, const FieldDescriptor& Descriptor) {
  if (Position < 1 || Position > static_cast<int32_t>(fields_.size())) {
    RaiseTableError(STORE_OUTOFRANGE, &Table(), IntToStr(Position));
  }
  FieldDescriptor& field = fields_[static_cast<size_t>(Position - 1)];
  field.SetFieldNumber(Descriptor.FieldNumber());
  field.SetName(Descriptor.Name());
  field.SetSubType(Descriptor.SubType());
  field.SetDescription(Descriptor.Description());
  field.SetRequired(Descriptor.Required());
  field.SetMinValue(Descriptor.MinValue());
  field.SetMaxValue(Descriptor.MaxValue());
  field.SetDefaultValue(Descriptor.DefaultValue());
  defsChanged_ = true;
}

// ---- Header values -----------------------------------------------------------------------------

void TDataFile::GetHeader(uint8_t* Out) const {
  // Out must have room for DataFileHeader::kSize bytes.
  std::memcpy(Out, header_.Bytes().data(), DataFileHeader::kSize);
}

void TDataFile::SetRecordCount(int32_t Value) {
  ChangeHeaderValue(&DataFileHeader::RecordCount, &DataFileHeader::SetRecordCount, Value);
}

void TDataFile::IncRecordCount() {
  header_.SetRecordCount(IncrementCounter(header_.RecordCount()));
  header_.SetHeaderChangedMark(true);
}

void TDataFile::DecRecordCount() {
  // Subtracts as unsigned, so that a damaged count at the lowest int32 wraps instead of
  // overflowing a signed value.
  header_.SetRecordCount(static_cast<int32_t>(static_cast<uint32_t>(header_.RecordCount()) - 1u));
  header_.SetHeaderChangedMark(true);
}

void TDataFile::SetLastRecordID(int32_t Value) {
  ChangeHeaderValue(&DataFileHeader::LastRecordID, &DataFileHeader::SetLastRecordID, Value);
}

// The number returned is already recorded as the last one in memory, so the next call goes on from
// it; the file learns of it with the next WriteHeader.
int32_t TDataFile::IncLastRecordID() {
  header_.SetLastRecordID(NextAutoInc(header_.LastRecordID()));
  header_.SetHeaderChangedMark(true);
  return header_.LastRecordID();
}

void TDataFile::SetLastAutoInc(int32_t Value) {
  ChangeHeaderValue(&DataFileHeader::LastAutoInc, &DataFileHeader::SetLastAutoInc, Value);
}

void TDataFile::SetBlobChangeCounter(int32_t Value) {
  ChangeHeaderValue(&DataFileHeader::BlobChangeCounter, &DataFileHeader::SetBlobChangeCounter,
                    Value);
}

int32_t TDataFile::NextBlobVersion() {
  header_.SetBlobChangeCounter(NextAutoInc(header_.BlobChangeCounter()));
  header_.SetHeaderChangedMark(true);
  return header_.BlobChangeCounter();
}

double TDataFile::GetLastUpdated() const {
  return header_.LastUpdated();
}

// Replaces these values together and counts as one header change. The encryption flag steers later
// descriptor reads and writes at once, but nothing already stored is converted here.
void TDataFile::SetTableInfo(const TTableInfo& Info) {
  header_.SetLocaleId(Info.LocaleId);
  header_.SetUserMajorVersion(Info.UserMajorVersion);
  header_.SetLastAutoInc(Info.LastAutoInc);
  header_.SetBlobBlockSize(Info.BlobBlockSize);
  header_.SetIndexPageSize(Info.IndexPageSize);
  header_.SetDescription(Info.Description);
  header_.SetPasswordDigest(Info.PasswordDigest);
  header_.SetEncrypted(Info.Encrypted);
  header_.SetUserMinorVersion(Info.UserMinorVersion);
  HeaderChanged();
}

int32_t TDataFile::GetFreeRecord() const {
  return header_.FreeOrNextUnit();
}

// Moves only the head of the free chain; the next unused number is raised separately by
// IncUnitCount.
void TDataFile::SetFreeRecord(int32_t Value) {
  ChangeHeaderValue(&DataFileHeader::FreeHead, &DataFileHeader::SetFreeHead, Value);
}

// ---- Locks -------------------------------------------------------------------------------------

bool TDataFile::LockNumberedByte(bool Lock, int64_t Base, int32_t Number, int64_t Count) {
  // Numbers run from 1 to Count and map downwards from the base: with base 1000, number 3 is byte
  // 997. A number outside the range gives false without any lock call.
  if (Number < 1 || Number > Count) return false;
  return LockRegion(Lock, Base - Number, 1);
}

// Spans the bytes from top - maximum to top - 1, which are those of the highest record number and
// of record 1. The table lock thus overlaps every possible record lock.
bool TDataFile::LockAllRecords(bool Lock) {
  const TEngineLimits& limits = Engine().Limits();
  return LockRegion(Lock, limits.RecordLockTop - limits.MaxTableRecordCount,
                    limits.MaxTableRecordCount);
}

bool TDataFile::LockRecord(int32_t Record) {
  const TEngineLimits& limits = Engine().Limits();
  return LockNumberedByte(true, limits.RecordLockTop, Record, limits.MaxTableRecordCount);
}

bool TDataFile::UnlockRecord(int32_t Record) {
  const TEngineLimits& limits = Engine().Limits();
  return LockNumberedByte(false, limits.RecordLockTop, Record, limits.MaxTableRecordCount);
}

namespace {

// The lock bytes of a run of records: record n's is the byte Top - n.
TOsRange RunBytes(const TEngineLimits& Limits, TRecordRun Run) {
  // The last record has the lowest byte, so the range starts there: with top 1000, records 3 to 5
  // give offset 995 and length 3. Widening to 64 bits keeps the length from overflowing.
  return {Limits.RecordLockTop - Run.Last, int64_t{Run.Last} - Run.First + 1};
}

// Refuses empty and reversed runs, so the length from RunBytes is at least 1.
bool IsRecordRun(const TEngineLimits& Limits, TRecordRun Run) {
  return Run.First >= 1 && Run.First <= Run.Last && Run.Last <= Limits.MaxTableRecordCount;
}

}  // namespace

// Locks the run as one region, with a single call instead of one for each record.
bool TDataFile::LockRecords(TRecordRun Run) {
  const TEngineLimits& limits = Engine().Limits();
  if (!IsRecordRun(limits, Run)) return false;
  const TOsRange bytes = RunBytes(limits, Run);
  return LockRegion(true, bytes.Offset, bytes.Length);
}

bool TDataFile::UnlockRecordRuns(std::span<const TRecordRun> Runs) {
  const TEngineLimits& limits = Engine().Limits();
  std::vector<TOsRange> bytes;
  bytes.reserve(Runs.size());
  for (const TRecordRun run : Runs) {
    // Runs are all checked before the first unlock, so one bad run leaves every lock in place.
    if (!IsRecordRun(limits, run)) return false;
    bytes.push_back(RunBytes(limits, run));
  }
  return UnlockRegions(bytes);
}

bool TDataFile::UnlockRecordsPart(TRecordRun Run) {
  const TEngineLimits& limits = Engine().Limits();
  if (!IsRecordRun(limits, Run)) return false;
  const TOsRange bytes = RunBytes(limits, Run);
  return UnlockRegionPart(bytes.Offset, bytes.Length);
}

bool TDataFile::LockTable() {
  return LockAllRecords(true);
}

bool TDataFile::UnlockTable() {
  return LockAllRecords(false);
}

bool TDataFile::LockSemaphore(int32_t Semaphore) {
  const TEngineLimits& limits = Engine().Limits();
  // Semaphores have their own base and count, and like records are numbered from 1 downwards from
  // that base.
  return LockNumberedByte(true, limits.SemaphoreLockBase, Semaphore, limits.MaxSemaphores);
}

bool TDataFile::UnlockSemaphore(int32_t Semaphore) {
  const TEngineLimits& limits = Engine().Limits();
  return LockNumberedByte(false, limits.SemaphoreLockBase, Semaphore, limits.MaxSemaphores);
}

// ---- Remote tables -----------------------------------------------------------------------------

void TDataFile::ReadRemoteHeader() {
  // Collected in local values and taken over at the end, so a reply that breaks off leaves the
  // present header and fields unchanged. The reply holds the header first, then one parameter for
  // each descriptor.
  DataFileHeader header;
  TakeReplyParam(Table(), header.Bytes().data(), DataFileHeader::kSize);
  if (header.FieldCount() > kMaxTableFields) RaiseTableError(STORE_HEADERCORRUPT, &Table());
  std::vector<FieldDescriptor> fields(header.FieldCount());
  for (FieldDescriptor& field : fields) {
    TakeReplyParam(Table(), field.Bytes().data(), FieldDescriptor::kSize);
  }
  header_ = header;
  fields_ = std::move(fields);
  defsChanged_ = false;
}

// The parameters come as a stream, so their order and sizes (4, 4, 8, 4) must match the sender's.
// The header is changed only after the fourth has arrived, and it is not marked for writing.
void TDataFile::ReadCounters(const TParamReader& NextParam) {
  int32_t lastRecord = 0;
  int32_t lastAutoInc = 0;
  double lastUpdated = 0;
  int32_t recordCount = 0;
  TakeParam(NextParam, Table(), &lastRecord, 4);
  TakeParam(NextParam, Table(), &lastAutoInc, 4);
  TakeParam(NextParam, Table(), &lastUpdated, 8);
  TakeParam(NextParam, Table(), &recordCount, 4);
  // The sender gives the last record number while the header keeps the next one: 120 is stored as
  // 121.
  header_.SetNextUnit(IncrementCounter(ReadLE<int32_t>(&lastRecord)));
  header_.SetLastAutoInc(ReadLE<int32_t>(&lastAutoInc));
  header_.SetLastUpdated(ReadLE<double>(&lastUpdated));
  header_.SetRecordCount(ReadLE<int32_t>(&recordCount));
}

void TDataFile::ReadRemoteCounters() {
  ReadCounters([this](void* Buffer, int32_t Size) { return Table().ReadReplyParam(Buffer, Size); });
}

void TDataFile::ReadCursorCounters(IDataCursor& Cursor) {
  ReadCounters(
      [&Cursor](void* Buffer, int32_t Size) { return Cursor.ReadBlockParam(Buffer, Size); });
}

// ---- The cache's values ------------------------------------------------------------------------

std::unique_ptr<TBuffer> TDataFile::NewBuffer() {
  // The cache gets its buffers here, so those of a data file are TRecord objects bound to it.
  return std::make_unique<TRecord>(*this);
}

void TDataFile::RaiseBuffersCorrupt() {
  RaiseTableError(STORE_FILECORRUPT, &Table());
}

void TDataFile::CheckFileLimit() {
  const TEngineLimits& limits = Engine().Limits();
  // The header's unit count is decoded once: this runs for every record added.
  const int32_t last = LastUnit();
  // At the maximum count the next record would have a number that LockNumberedByte refuses, so it
  // could not be locked.
  if (last >= limits.MaxTableRecordCount || PhysicalSizeWith(last) > limits.MaxTableFileSize) {
    RaiseTableError(STORE_TABLEFULL, &Table());
  }
}

void TDataFile::IncUnitCount() {
  header_.SetNextUnit(IncrementCounter(header_.NextUnit()));
  header_.SetHeaderChangedMark(true);
}

int32_t TDataFile::MaxBufferCount() {
  const TEngineSettings& settings = Engine().Settings;
  return BufferCountFor(settings.MaxTableDataBufferSize, settings.MaxTableDataBufferCount);
}

int32_t TDataFile::MaxReadAhead() {
  // The floor of 1 matters for a cache of one unit, where 1 / 2 gives 0; a limit of 9 gives 4.
  return std::max(1, CacheLimit() / 2);
}

uint16_t TDataFile::UnitSize() {
  return header_.RecordSize();
}

// Records start behind the descriptors, so this offset depends on the field count, and a changed
// count shifts the place of every record.
int64_t TDataFile::FirstUnitOffset() {
  return DataFirstRecordOffset(header_.FieldCount());
}

int32_t TDataFile::LastUnit() {
  // A damaged next record number (a repair corrects it) must not make the arithmetic overflow.
  return header_.NextUnit() > 0 ? header_.NextUnit() - 1 : 0;
}

int32_t TDataFile::ChangeCounter() {
  return header_.ChangeCounter();
}

int32_t TDataFile::ReadAheadCount(IDataCursor* Cursor, uint8_t Direction) {
  // Without a cursor nothing tells which records come next, so just the one asked for is read.
  if (Cursor == nullptr) return 1;
  return Cursor->GetReadAheadCount(ReadAheadLimit(), Direction);
}

}  // namespace tablestore
