// TDataCursor: the table's file headers, from the open table or, for a closed cursor, read from
// the data file itself, with the session password that opens an encrypted table.
#include <algorithm>
#include <cstring>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// Closes the file when the read ends, however it ends.
class TOpenFileGuard {
 public:
  explicit TOpenFileGuard(TEngineFile& File) : file_(File) {}
  // A read-only handle has nothing to write.
  ~TOpenFileGuard() {
    Quietly([this] { file_.Close(); });
  }
  TOpenFileGuard(const TOpenFileGuard&) = delete;
  TOpenFileGuard& operator=(const TOpenFileGuard&) = delete;

 private:
  TEngineFile& file_;
};

}  // namespace

void TDataCursor::GetDataHeader(std::span<uint8_t, kTableHeaderSize> Header, std::string& Password,
                                int32_t MaxPasswordLength) const {
  Password.clear();
  DataFileHeader header;
  if (table_ != nullptr) {
    header = table_->GetDataFile()->Header();
  } else {
    if (IsRemote()) RaiseRemote();
    const TEngineSettings& settings = DataEngine()->Settings;
    TEngineFile file;
    file.SetFileName(database_.GetDirectory() + ForceFileExt(tableName_,
                                                             settings.TableDataExtension,
                                                             settings.TableDataExtension));
    file.SetInMemory(database_.IsMemoryDatabase());
    file.SetReadOnly(true);
    file.Open();
    TOpenFileGuard guard(file);
    const int32_t read = file.ReadAt(0, header.Bytes().data(), kTableHeaderSize, true);
    if (read < kTableHeaderSize) RaiseError(STORE_HEADERCORRUPT);
    const uint8_t version = header.Version();
    if (!TDataEngine::IsKnownTableVersion(version)) RaiseError(STORE_BADSIGNATURE);
    // The headers of the older formats are read by the upgrade.
    if (version < kTableFileVersion) RaiseError(STORE_OLDVERSION);
    const TMD5Digest signature = header.Signature();
    if (signature != DataEngine()->SignatureDigest() &&
        signature != TDataEngine::DefaultSignatureDigest()) {
      RaiseError(STORE_BADSIGNATURE);
    }
  }
  if (header.Encrypted()) {
    TDataSession& session = database_.Session();
    const TMD5Digest stored = header.PasswordDigest();
    TDataPassword* password = session.FindPasswordByDigest(stored);
    // An open table was opened with one of the session's passwords already.
    while (password == nullptr && table_ == nullptr) {
      if (!session.DoPassword()) RaiseError(STORE_NOTSUFFTABLERIGHTS);
      password = session.FindPasswordByDigest(stored);
    }
    if (password != nullptr) {
      Password = password->Text().substr(0, static_cast<size_t>(std::max(MaxPasswordLength, 0)));
    }
  }
  // The header-changed mark is the file object's working state, not a value of the table.
  header.SetHeaderChangedMark(false);
  std::memcpy(Header.data(), header.Bytes().data(), kTableHeaderSize);
}

void TDataCursor::GetIndexHeader(std::span<uint8_t, kTableHeaderSize> Header) const {
  if (table_ == nullptr) return;
  table_->GetIndexFile()->GetHeader(Header.data());
}

void TDataCursor::GetBlobHeader(std::span<uint8_t, kTableHeaderSize> Header) const {
  if (table_ == nullptr || !table_->HasBlobFields()) return;
  table_->GetBlobFile()->GetHeader(Header.data());
}

}  // namespace tablestore
