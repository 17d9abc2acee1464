#include "tablestore/storage/table_file_io.h"

#include "tablestore/storage/buffered_file.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/table_file_errors.h"
#include "tablestore/storage/table_file_headers.h"

namespace tablestore {

int32_t ReadFileAt(TEngineFile& File, int64_t Offset, void* Buffer, int32_t Count,
                   bool AllowShort) {
  TEngineFileGuard guard(File);
  File.Seek(kSeekFromStart, Offset);
  return File.Read(Buffer, Count, AllowShort);
}

void WriteFileAt(TEngineFile& File, int64_t Offset, const void* Buffer, int32_t Count) {
  TEngineFileGuard guard(File);
  File.Seek(kSeekFromStart, Offset);
  File.Write(Buffer, Count);
}

void CutRepairedFile(TBufferedFile& File, int64_t Offset) {
  if (Offset < 0) return;
  File.ClearBuffers();
  WriteFileAt(File, Offset, nullptr, 0);
  if (SessionForcesFlush(File.Table())) File.Flush();
}

void ReadFileHeader(TEngineFile& File, IDataTable& Table, bool Enciphered,
                    TableFileHeader& Header) {
  ReadFileAt(File, 0, Header.Bytes().data(), TableFileHeader::kSize, false);
  if (Enciphered) Table.DecryptBuffer(Header.Bytes().data(), TableFileHeader::kSize);
}

void WriteFileHeader(TEngineFile& File, IDataTable& Table, bool Enciphered,
                     const TableFileHeader& Header) {
  TableFileHeader stored = Header;
  if (Enciphered) Table.EncryptBuffer(stored.Bytes().data(), TableFileHeader::kSize);
  WriteFileAt(File, 0, stored.Bytes().data(), TableFileHeader::kSize);
  Table.SetWritten(true);
}

void CheckFileHeader(const TableFileHeader& Header, const IDataTable& Table) {
  const uint8_t version = Header.Version();
  if (version != kTableFileVersion) {
    RaiseTableError(
        TDataEngine::IsKnownTableVersion(version) ? STORE_OLDVERSION : STORE_BADSIGNATURE, &Table);
  }
  if (!DataEngine()->IsAcceptedSignature(Header.Signature())) {
    RaiseTableError(STORE_BADSIGNATURE, &Table);
  }
}

void TakeParam(const TParamReader& Next, const IDataTable& Table, void* Buffer, int32_t Size) {
  if (Next(Buffer, Size) != Size) RaiseTableError(STORE_HEADERCORRUPT, &Table);
}

void TakeReplyParam(IDataTable& Table, void* Buffer, int32_t Size) {
  TakeParam([&Table](void* Into, int32_t Capacity) { return Table.ReadReplyParam(Into, Capacity); },
            Table, Buffer, Size);
}

bool SessionForcesFlush(const IDataTable& Table) {
  IDataDirectory* database = Table.GetDatabase();
  IDataSession* session = database != nullptr ? database->GetSession() : nullptr;
  return session != nullptr && session->GetForceBufferFlush();
}

}  // namespace tablestore
