// The data header of a closed table in an older format, shown in the current layout: the
// values it keeps, the ones it takes by default, the unscrambled password and description of an
// encrypted old table, and headers that are damaged or of an unknown version.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/old_table_format.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/memory_utils.h"

namespace tablestore {
namespace {

using testing_support::ErrorCodeOf;

// An old data file's header as the older engines wrote it; a password makes it encrypted.
struct OldHeader {
  // The defaults describe a sound version 5 header. Tests change single fields before calling
  // Bytes.
  uint8_t Version = 5;
  // One more than the number of records ever placed: 11 stands for 10 records.
  int32_t NextRecord = 11;
  uint16_t BlobFields = 2;
  int32_t BlobCounter = 77;
  int32_t BlockSize = 100;
  std::string Description = "Old ledger";
  std::string Password;
  // Any value but 0 replaces the real length in the password's length byte, which allows a header
  // whose length byte does not fit its text.
  uint8_t PasswordLength = 0;

  // Lays out the header field by field in a zeroed buffer, so whatever is not written here reads
  // as 0. The text fields must be written before they are scrambled; the order of the others does
  // not matter.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b(kOldDataHeaderSize + 265, 0);
    WriteLE<int32_t>(b.data(), 41);
    WriteLE<int32_t>(b.data() + kOldBlobBlockSizeAt, BlockSize);
    b[8] = Version;
    WriteLE<int32_t>(b.data() + kOldFreeHeadAt, 3);
    WriteLE<int32_t>(b.data() + kOldNextRecordAt, NextRecord);
    WriteLE<int32_t>(b.data() + kOldLastAutoIncAt, 57);
    WriteLE<uint16_t>(b.data() + kOldRecordSizeAt, 64);
    WriteLE<uint16_t>(b.data() + kOldFieldCountAt, 4);
    WriteLE<uint16_t>(b.data() + kOldBlobFieldCountAt, BlobFields);
    const double updated = 45000.5;
    std::memcpy(b.data() + kOldLastUpdatedAt, &updated, sizeof updated);
    const bool encrypted = !Password.empty() || PasswordLength != 0;
    // Both texts are stored as a length byte followed by the characters. The description has 51
    // bytes in all, so it holds at most 50 characters, and the password has 16, so at most 15.
    b[kOldDescriptionAt] = static_cast<uint8_t>(Description.size());
    std::memcpy(b.data() + kOldDescriptionAt + 1, Description.data(), Description.size());
    b[kOldEncryptedAt] = encrypted ? 1 : 0;
    b[kOldPasswordAt] =
        PasswordLength != 0 ? PasswordLength : static_cast<uint8_t>(Password.size());
    std::memcpy(b.data() + kOldPasswordAt + 1, Password.data(), Password.size());
    if (encrypted) {
      // Scrambling covers the whole field, length byte included, so even the length can be read
      // only after it is undone.
      ScrambleBytes(b.data() + kOldDescriptionAt, 51, kOldTextSeed1, kOldTextSeed2);
      ScrambleBytes(b.data() + kOldPasswordAt, 16, kOldTextSeed1, kOldTextSeed2);
    }
    WriteLE<uint16_t>(b.data() + kOldLanguageAt, 0x0409);
    WriteLE<uint16_t>(b.data() + kOldSortAt, 0);
    WriteLE<uint16_t>(b.data() + kOldUserMajorAt, 2);
    WriteLE<uint16_t>(b.data() + kOldUserMinorAt, 9);
    WriteLE<int32_t>(b.data() + kOldBlobChangeCounterAt, BlobCounter);
    return b;
  }
};

// Each test writes raw bytes as a table file in a temporary directory and reads the header back
// through a cursor that is not opened.
class OldHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override { database_ = session_.OpenDataDirectory("Db", dir_.dir()); }

  void Write(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    // The stream closes at the end of the function, so the bytes are on file before Read looks.
    // Writing to the same name again replaces the file.
    std::ofstream out(dir_.file(Name + ".dat"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
  }
  // The header as a closed cursor reads it, and the password it tells.
  DataFileHeader Read(const std::string& Name, std::string& Password) {
    // The cursor knows only the table's name and is not opened. A header it refuses raises an
    // engine error out of this method, which the tests catch with ErrorCodeOf.
    TDataCursor cursor(*database_);
    cursor.SetTableName(Name);
    DataFileHeader header;
    std::array<uint8_t, kTableHeaderSize> bytes{};
    cursor.GetDataHeader(bytes, Password);
    std::memcpy(header.Bytes().data(), bytes.data(), bytes.size());
    return header;
  }

  // Must stay declared before session_, whose initializer calls it.
  testing_support::SessionEngine engine_;
  TDataSession& session_ = engine_.NewSession();
  ::testing_support::TempDir dir_;
  TDataDirectory* database_ = nullptr;
};

TEST_F(OldHeaderTest, AVersion5HeaderShowsInTheCurrentLayout) {
  Write("Old", OldHeader().Bytes());
  // Given a value beforehand, so that the check below shows the call sets the password even for a
  // table without one.
  std::string password = "unchanged";
  const DataFileHeader header = Read("Old", password);
  EXPECT_EQ(password, "");
  EXPECT_EQ(header.Version(), 5);
  EXPECT_EQ(header.ChangeCounter(), 41);
  // Bytes writes no signature, so the one shown is supplied from the running engine.
  EXPECT_EQ(header.Signature(), DataEngine()->SignatureDigest());
  EXPECT_EQ(header.FreeHead(), 3);
  EXPECT_EQ(header.NextUnit(), 11);
  // The old header stores a single counter, 57, which fills both the last record id and the last
  // automatic number.
  EXPECT_EQ(header.LastRecordID(), 57);
  EXPECT_EQ(header.LastAutoInc(), 57);
  EXPECT_EQ(header.RecordCount(), 0);
  EXPECT_EQ(header.RecordSize(), 64);
  EXPECT_EQ(header.FieldCount(), 4);
  EXPECT_EQ(header.BlobFieldCount(), 2);
  // The stored block size is 100. The current layout shows it as 104.
  EXPECT_EQ(header.BlobBlockSize(), 104);
  EXPECT_EQ(header.BlobChangeCounter(), 77);
  // The old header as written here has no index page size, so this is a default.
  EXPECT_EQ(header.IndexPageSize(), 4096);
  EXPECT_DOUBLE_EQ(header.LastUpdatedStored(), 45000.5);
  EXPECT_EQ(header.Description(), "Old ledger");
  EXPECT_FALSE(header.Encrypted());
  EXPECT_EQ(header.LocaleId(), 0x0409u);
  EXPECT_EQ(header.UserMajorVersion(), 2);
  EXPECT_EQ(header.UserMinorVersion(), 9);
  TDataCursor cursor(*database_);
  cursor.SetTableName("Old");
  // The text is a version in the user's terms and not the format byte, which is 5 in this file.
  EXPECT_EQ(cursor.GetTableVersionText(), "3.00");
  EXPECT_EQ(cursor.GetIndexPageSize(), 4096);
}

TEST_F(OldHeaderTest, VersionsBelow4CountTheirBlobChangesFromTheRecords) {
  for (const uint8_t version : {0, 1, 3}) {
    SCOPED_TRACE(static_cast<int>(version));
    OldHeader old;
    // Below version 4 the stored counter, 77, is ignored. The value is worked out from the next
    // record number and the BLOB fields instead: (11 - 1) * 2 = 20.
    old.Version = version;
    const std::string name = "V" + std::to_string(version);
    Write(name, old.Bytes());
    std::string password;
    const DataFileHeader header = Read(name, password);
    EXPECT_EQ(header.Version(), version);
    // Two BLOB fields in each of 10 records.
    EXPECT_EQ(header.BlobChangeCounter(), 20);
  }
}

TEST_F(OldHeaderTest, AnEncryptedOldTableNeedsItsStoredPassword) {
  OldHeader old;
  old.Password = "oldsecret";
  Write("Locked", old.Bytes());
  int asked = 0;
  session_.SetPasswordHandler(nullptr, [&](TObject*, TDataSession&) {
    ++asked;
    return false;
  });
  std::string password;
  // A handler that answers false ends the attempt at once: the error is raised after one call and
  // no header is returned.
  EXPECT_EQ(ErrorCodeOf([&] { Read("Locked", password); }), STORE_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 1);
  // The hook that supplies the password is asked until the session holds it.
  session_.SetPasswordHandler(nullptr, [&](TObject*, TDataSession& Session) {
    ++asked;
    // The count goes on from the refused attempt above, so the first call here is number 2 and
    // adds a wrong password, and the third adds the right one.
    Session.AddPassword(asked == 2 ? "wrong" : "oldsecret");
    return true;
  });
  const DataFileHeader header = Read("Locked", password);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(password, "oldsecret");
  EXPECT_TRUE(header.Encrypted());
  EXPECT_EQ(header.Description(), "Old ledger");
  EXPECT_EQ(header.PasswordDigest(), TMD5Digest{});
  // Held now: the hook is not asked again, and the text is cut to the length asked for.
  TDataCursor cursor(*database_);
  cursor.SetTableName("Locked");
  std::array<uint8_t, kTableHeaderSize> bytes{};
  // The third argument limits the text to 3 characters, which cuts "oldsecret" to "old". The limit
  // does not affect whether the password is accepted.
  cursor.GetDataHeader(bytes, password, 3);
  EXPECT_EQ(password, "old");
  EXPECT_EQ(asked, 3);
}

TEST_F(OldHeaderTest, DamagedAndUnknownHeadersAreRefused) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int32_t Code;
  };
  OldHeader longPassword;
  // The length byte says 16, one more than the field can hold, while the text itself is a single
  // character.
  longPassword.PasswordLength = 16;
  longPassword.Password = "x";
  std::vector<uint8_t> version7 = OldHeader().Bytes();
  version7[8] = 7;
  std::vector<uint8_t> version9 = OldHeader().Bytes();
  version9[8] = 9;
  std::vector<uint8_t> cut = OldHeader().Bytes();
  // One byte less than an old header needs, so the version can still be read but the rest is
  // incomplete.
  cut.resize(kOldDataHeaderSize - 1);
  // A header of full size in the current version but otherwise zero gets as far as the signature
  // check and fails there. The shorter one below is refused for its length.
  std::vector<uint8_t> current(kTableHeaderSize, 0);
  current[8] = kTableFileVersion;
  std::vector<uint8_t> shortCurrent(200, 0);
  shortCurrent[8] = kTableFileVersion;
  const std::vector<Case> cases = {
      {"password longer than 15", longPassword.Bytes(), STORE_HEADERCORRUPT},
      {"version 7", version7, STORE_BADSIGNATURE},
      {"version 9", version9, STORE_BADSIGNATURE},
      {"old header cut short", cut, STORE_HEADERCORRUPT},
      {"version 6 without a signature", current, STORE_BADSIGNATURE},
      {"version 6 cut short", shortCurrent, STORE_HEADERCORRUPT},
      {"empty file", {}, STORE_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case overwrites the same file, and Read makes a new cursor each time, so no header
    // carries over from the case before.
    Write("Bad", c.Bytes);
    std::string password;
    EXPECT_EQ(ErrorCodeOf([&] { Read("Bad", password); }), c.Code);
  }
}

}  // namespace
}  // namespace tablestore
