/*
 * Moves headers and parameters from files and server replies into memory and turns short reads
 * into table errors. A header is read, deciphered if the caller says so, and only then fit for
 * CheckFileHeader, which would otherwise test enciphered version and signature bytes.
 * StoredFileHeader goes the other way and prepares the bytes to be written.
 */
#include "tablestore/storage/table_file_io.h"

#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/table_file_errors.h"
#include "tablestore/storage/table_file_headers.h"

namespace tablestore {

void ReadFileArea(TEngineFile& File, const IDataTable& Table, int64_t Offset, void* Buffer,
                  int32_t Count) {
  if (File.ReadAt(Offset, Buffer, Count, true) != Count) {
    RaiseTableError(STORE_HEADERCORRUPT, &Table);
  }
}

void ReadFileHeader(TEngineFile& File, IDataTable& Table, bool Enciphered,
                    TableFileHeader& Header) {
  ReadFileArea(File, Table, 0, Header.Bytes().data(), TableFileHeader::kSize);
  if (Enciphered) Table.DecryptBuffer(Header.Bytes().data(), TableFileHeader::kSize);
}

TableFileHeader StoredFileHeader(IDataTable& Table, bool Enciphered,
                                 const TableFileHeader& Header) {
  // Enciphers a copy, so the caller's header stays readable. The header classes derived from
  // TableFileHeader add no data members, so copying by the base type loses nothing.
  TableFileHeader stored = Header;
  if (Enciphered) Table.EncryptBuffer(stored.Bytes().data(), TableFileHeader::kSize);
  return stored;
}

void CheckFileHeader(const TableFileHeader& Header, const IDataTable& Table) {
  const uint8_t version = Header.Version();
  // The version goes first, so a known other version is reported as old rather than as a bad
  // signature.
  if (version != kTableFileVersion) {
    RaiseTableError(
        TDataEngine::IsKnownTableVersion(version) ? STORE_OLDVERSION : STORE_BADSIGNATURE, &Table);
  }
  if (!DataEngine()->IsAcceptedSignature(Header.Signature())) {
    RaiseTableError(STORE_BADSIGNATURE, &Table);
  }
}

void TakeParam(const TParamReader& Next, const IDataTable& Table, void* Buffer, int32_t Size) {
  // A count above Size is refused just like a short one.
  if (Next(Buffer, Size) != Size) RaiseTableError(STORE_HEADERCORRUPT, &Table);
}

void TakeReplyParam(IDataTable& Table, void* Buffer, int32_t Size) {
  TakeParam([&Table](void* Into, int32_t Capacity) { return Table.ReadReplyParam(Into, Capacity); },
            Table, Buffer, Size);
}

}  // namespace tablestore
