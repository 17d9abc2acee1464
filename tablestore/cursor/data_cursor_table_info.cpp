// TDataCursor: the small read-only information about its table that a cursor offers, from the
// shared table while it is open and from a fresh copy of the data header while it is closed.
#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/index_file.h"

namespace tablestore {

int32_t TDataCursor::GetPhysicalRecordCount() const {
  return OpenTable().GetDataFile()->LastUnit();
}

int32_t TDataCursor::GetLastIndexPage() const {
  return OpenTable().GetIndexFile()->LastUnit();
}

int32_t TDataCursor::GetLastBlobBlock() const {
  const TDataTable& table = OpenTable();
  return table.HasBlobFields() ? table.GetBlobFile()->LastUnit() : 0;
}

std::string TDataCursor::GetTableDescription() const {
  return HeaderCopy().Description();
}

TDateTime TDataCursor::GetLastUpdated() const {
  return HeaderCopy().LastUpdated();
}

bool TDataCursor::GetTableEncrypted() const {
  return HeaderCopy().Encrypted();
}

std::string TDataCursor::GetTablePassword() const {
  if (table_ != nullptr) return table_->IsEncrypted() ? table_->GetTablePassword() : std::string();
  DataFileHeader header;
  std::string password;
  GetDataHeader(header.Bytes(), password);
  return header.Encrypted() ? password : std::string();
}

}  // namespace tablestore
