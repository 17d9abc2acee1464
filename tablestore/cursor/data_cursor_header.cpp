// TDataCursor: the table's file headers, from the open table or, for a closed cursor, read from
// the data file itself, with the session password that opens an encrypted table.
#include <algorithm>
#include <array>
#include <cstring>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/old_table_format.h"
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

// The version byte's place in every format's data header.
constexpr int32_t kVersionAt = 8;

}  // namespace

void TDataCursor::GetDataHeader(std::span<uint8_t, kTableHeaderSize> Header, std::string& Password,
                                int32_t MaxPasswordLength) const {
  Password.clear();
  DataFileHeader header;
  std::string oldPassword;
  if (table_ != nullptr) {
    header = table_->GetDataFile()->Header();
  } else if (IsRemote()) {
    // The server reads the header and finds the session's password that opens the table.
    RemoteGetDataHeader(Header, Password);
    Password.resize(std::min(Password.size(), static_cast<size_t>(std::max(MaxPasswordLength, 0))));
    return;
  } else {
    const TEngineSettings& settings = DataEngine()->Settings;
    TEngineFile file;
    file.SetFileName(database_.GetDirectory() + ForceFileExt(tableName_,
                                                             settings.TableDataExtension,
                                                             settings.TableDataExtension));
    file.SetInMemory(database_.IsMemoryDatabase());
    file.SetReadOnly(true);
    file.Open();
    TOpenFileGuard guard(file);
    std::array<uint8_t, kTableHeaderSize> bytes{};
    const int32_t read = file.ReadAt(0, bytes.data(), kTableHeaderSize, true);
    if (read <= kVersionAt) RaiseError(STORE_HEADERCORRUPT);
    const uint8_t version = bytes[kVersionAt];
    if (version > kTableFileVersion) RaiseError(STORE_BADSIGNATURE);
    if (version < kTableFileVersion) {
      // An older format shows in the current layout, as the upgrade reads it.
      if (!ReadOldDataHeader(std::span<const uint8_t>(bytes).first(static_cast<size_t>(read)),
                             header, oldPassword)) {
        RaiseError(STORE_HEADERCORRUPT);
      }
    } else {
      if (read < kTableHeaderSize) RaiseError(STORE_HEADERCORRUPT);
      std::memcpy(header.Bytes().data(), bytes.data(), kTableHeaderSize);
      const TMD5Digest signature = header.Signature();
      if (signature != DataEngine()->SignatureDigest() &&
          signature != TDataEngine::DefaultSignatureDigest()) {
        RaiseError(STORE_BADSIGNATURE);
      }
    }
  }
  if (header.Encrypted() && header.Version() < kTableFileVersion) {
    // An old table's password is its stored one, which the session must hold.
    TDataSession& session = database_.Session();
    while (!session.HasPassword(oldPassword)) {
      if (!session.DoPassword()) RaiseError(STORE_NOTSUFFTABLERIGHTS);
    }
    Password = oldPassword.substr(0, static_cast<size_t>(std::max(MaxPasswordLength, 0)));
  } else if (header.Encrypted()) {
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
