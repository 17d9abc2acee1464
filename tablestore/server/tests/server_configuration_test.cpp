// The server's configuration: defaults, rights and addresses, and its file read and written safely.
#include "tablestore/server/server_configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {
namespace {

using ::testing_support::TempDir;

// Gives an empty vector when the file cannot be opened, since the iterator then starts at its end.
// Tests check the size before they read a version from the result.
std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The stream is a temporary, so the file is flushed and closed by
// the time the function returns and can be loaded at once.
void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// Builds the bytes of a settings stream item by item, as the file layout lists them.
class TStreamBytes {
 public:
  // Appends V in little-endian order, sizeof(T) bytes wide, and returns the builder so that calls
  // can be chained. U16(300), for example, appends 0x2C 0x01.
  template <typename T>
  TStreamBytes& Value(T V) {
    uint8_t bytes[sizeof(T)];
    WriteLE<T>(bytes, V);
    bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
    return *this;
  }
  // The named forms fix the width, which a bare literal would not: I32(1) makes four bytes and
  // Byte(1) makes one.
  TStreamBytes& I32(int32_t V) { return Value<int32_t>(V); }
  TStreamBytes& U16(uint16_t V) { return Value<uint16_t>(V); }
  TStreamBytes& Byte(uint8_t V) { return Value<uint8_t>(V); }
  TStreamBytes& Double(double V) { return Value<double>(V); }
  // Puts in the bytes with no length in front, for arrays of fixed size and for deliberately
  // broken data.
  TStreamBytes& Raw(std::vector<uint8_t> V) {
    bytes_.insert(bytes_.end(), V.begin(), V.end());
    return *this;
  }
  // A text with its int32 length; Scrambled as files before 4.00 keep it.
  TStreamBytes& Str(const std::string& S, bool Scrambled = false) {
    // The length stays plain even when the text is scrambled, and an empty text is just four zero
    // bytes. Str("*") gives 01 00 00 00 2A.
    I32(int32_t(S.size()));
    std::string text = S;
    if (Scrambled) ScrambleBytes(text.data(), uint32_t(text.size()), 0x4B, 0x1D);
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  // Returns a reference into the builder, so it holds only while the builder lives and nothing
  // more is appended.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Each test has its own directory, so there is no configuration file until the test writes one or
// changes a setting.
class ConfigurationTest : public ::testing::Test {
 protected:
  // Makes a configuration that has read nothing yet. The password has to be set before loading
  // because the file's key comes from it; an empty argument keeps the built-in one. The object
  // uses engine_ and its log callback writes to log_, so it must not outlive the fixture.
  std::unique_ptr<TConfiguration> Make(const std::string& Password = "") {
    auto configuration = std::make_unique<TConfiguration>(
        engine_, [this](uint8_t Category, const std::string& Message) {
          // An entry is the category as a number, a space and the message, as in "2 Configuration
          // file corrupted...". The uint8_t is promoted to int, so it prints as a digit and not as
          // a character.
          log_.push_back(std::to_string(Category) + " " + Message);
        });
    configuration->SetFileName(file_);
    if (!Password.empty()) configuration->SetPassword(Password);
    return configuration;
  }
  // Reads the file into a new object. Tests call it a second time to see what reached the disk,
  // apart from what the first object holds in memory.
  std::unique_ptr<TConfiguration> Load(const std::string& Password = "") {
    auto configuration = Make(Password);
    configuration->LoadConfiguration();
    return configuration;
  }
  // The key is the 16-byte MD5 digest of the password. The default argument is the password a
  // configuration uses when none is set, so files built here open with a plain Load().
  std::vector<uint8_t> Cipher(const std::string& Password = "quortemanix") {
    TMD5Digest key;
    MD5OfString(Password, key);
    return engine_.CryptoInit(key.data(), 16);
  }
  // The settings stream of a file: deciphered and decompressed.
  std::vector<uint8_t> StreamOf(const std::vector<uint8_t>& File,
                                const std::string& Password = "quortemanix") {
    // The first 8 bytes are the version, which is not enciphered. The rest is undone in the
    // reverse order of FileOf, first deciphered and then decompressed. The file must have at least
    // 8 bytes.
    std::vector<uint8_t> body(File.begin() + 8, File.end());
    auto cipher = Cipher(Password);
    engine_.DecryptBuffer(cipher, body.data(), int32_t(body.size()));
    return engine_.Decompress(body.data(), int32_t(body.size()));
  }
  // A file of Version whose body is Stream, padded, compressed and enciphered.
  std::vector<uint8_t> FileOf(int64_t Version, std::vector<uint8_t> Stream) {
    // Rounds the size up to a multiple of 4096: 100 becomes 4096, 4096 stays and 4097 becomes
    // 8192. The zeros are added before compression, so the reader finds them after the last
    // setting.
    Stream.resize((Stream.size() + 4095) / 4096 * 4096, 0);
    std::vector<uint8_t> packed = engine_.Compress(Stream.data(), int32_t(Stream.size()), 9);
    auto cipher = Cipher();
    engine_.EncryptBuffer(cipher, packed.data(), int32_t(packed.size()));
    std::vector<uint8_t> file(8);
    WriteLE<int64_t>(file.data(), Version);
    file.insert(file.end(), packed.begin(), packed.end());
    return file;
  }
  // Settings that do not depend on the machine: a temporary directory known to exist and every
  // address allowed. The rest are the defaults of TConfigSettings.
  TConfigSettings FixedSettings() {
    TConfigSettings settings;
    settings.TempDirectory = dir_.dir();
    settings.AllowedAddresses = {"*"};
    return settings;
  }

  TDataEngine engine_;
  TempDir dir_;
  // Members are initialised in the order they are declared, so dir_ has to stand before this line.
  std::string file_ = dir_.file("storesrv.scf");
  // Collects entries over all the configurations of a test. A test that loads more than once
  // clears it between, or older entries would count as new.
  std::vector<std::string> log_;
};

// Loading alone must not create the file; the first change does that. The user is listed as Admin
// but found as admin, because names are compared without regard to case.
TEST_F(ConfigurationTest, WithoutAFileTheDefaultsHoldAndNothingIsWritten) {
  auto configuration = Load();
  const TConfigSettings settings = configuration->GetConfig();
  EXPECT_FALSE(settings.DenyLogins);
  EXPECT_EQ(settings.MaxConnections, 5);
  EXPECT_EQ(settings.ConnectionTimeout, 300);
  EXPECT_EQ(settings.DeadSessionInterval, 30);
  EXPECT_EQ(settings.DeadSessionExpiry, 43200);
  EXPECT_EQ(settings.MaxDeadSessions, 64);
  EXPECT_EQ(settings.TempDirectory, OsGetTempPath());
  EXPECT_EQ(settings.AllowedAddresses, std::vector<std::string>{"*"});
  EXPECT_TRUE(settings.BlockedAddresses.empty());
  std::vector<std::string> users;
  configuration->GetUserNames(users);
  EXPECT_EQ(users, std::vector<std::string>{"Admin"});
  std::string password, description;
  bool administrator = false;
  uint16_t limit = 0;
  ASSERT_TRUE(configuration->GetUser("admin", password, description, administrator, limit));
  EXPECT_EQ(password, "Vornith");
  EXPECT_TRUE(administrator);
  EXPECT_EQ(limit, 100);
  // rfind with position 0 can match only at the start, so this checks how the description begins.
  EXPECT_EQ(description.rfind("Default Administrator - For security reasons", 0), 0u);
  EXPECT_FALSE(configuration->Modified());
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_TRUE(log_.empty()) << "a missing file is no error";
}

// Compares the stored stream byte by byte with one built by hand, so a change in the order, width
// or content of any stored item shows up here. No save is called: each change writes the file
// itself.
TEST_F(ConfigurationTest, TheFileHoldsTheSettingsStreamCompressedAndEnciphered) {
  auto configuration = Load();
  // Leaves ann as the only user, so the default administrator need not be in the expected bytes.
  ASSERT_TRUE(configuration->DeleteUser("Admin"));
  TConfigSettings settings = FixedSettings();
  settings.TempDirectory = "T";
  settings.BlockedAddresses = {"10.0.*"};
  settings.MaxConnections = 9;
  settings.MaxWaitingPerAddress = 7;
  configuration->SetConfig(settings);
  ASSERT_TRUE(configuration->AddUser("ann", "pw", 3, false, "Clerk"));
  bool invalid = false;
  ASSERT_TRUE(configuration->AddDatabase("Books", "not stored", invalid, ""));
  ASSERT_TRUE(configuration->AddDatabaseUser("Books", "*", 1));
  ASSERT_TRUE(configuration->AddProcedure("Tidy", "not stored"));
  ASSERT_TRUE(configuration->AddProcedureUser("Tidy", "ann", 1));
  TEventSchedule schedule;
  schedule.Description = "Nightly";
  schedule.RunKind = kRunWeekly;
  schedule.StartDate = 1.0;
  schedule.EndDate = 2.0;
  schedule.StartTime = 0.25;
  schedule.EndTime = 0.5;
  schedule.Interval = 2;
  schedule.WeekDays = {1, 0, 1, 0, 0, 0, 1};
  schedule.MonthDay = 33;
  schedule.Weekday = 3;
  schedule.Months = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_TRUE(configuration->AddEvent("E", schedule));

  const std::vector<uint8_t> file = ReadFile(file_);
  ASSERT_GT(file.size(), 8u);
  EXPECT_EQ(ReadLE<int64_t>(file.data()), 40900);
  TStreamBytes expected;
  // Allowed addresses, then blocked ones, each list with its count in front, then the DenyLogins
  // byte.
  expected.I32(1).Str("*").I32(1).Str("10.0.*").Byte(0);
  // The numbers are MaxConnections, ConnectionTimeout, DeadSessionInterval, DeadSessionExpiry and
  // MaxDeadSessions, followed by the temporary directory.
  expected.U16(9).U16(300).U16(30).U16(43200).U16(64).Str("T");
  expected.I32(1).Str("ann").Str("").Str("pw").Str("Clerk").Byte(0).U16(3);
  // The empty text after Books is its directory; its description is not written. One user pattern
  // follows with its rights as an int32. The procedure below has the same form without a
  // directory.
  expected.I32(1).Str("Books").Str("").I32(1).Str("*").I32(1);
  expected.I32(1).Str("Tidy").I32(1).Str("ann").I32(1);
  expected.I32(1).Str("E").Str("Nightly").Byte(kRunWeekly).Double(1.0).Double(2.0);
  expected.Double(0.25).Double(0.5).U16(2).Raw({1, 0}).Raw({1, 0, 1, 0, 0, 0, 1});
  expected.Byte(33).Byte(3).Raw({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}).Double(0);
  // A tagged setting: tag 1, a length of 2 bytes, and the value 7 of MaxWaitingPerAddress.
  expected.U16(1).U16(2).U16(7);
  std::vector<uint8_t> body = expected.Bytes();
  body.resize(4096, 0);
  EXPECT_EQ(StreamOf(file), body);
  // Without the right password the body does not decompress.
  EXPECT_ANY_THROW(StreamOf(file, "another password"));
}

TEST_F(ConfigurationTest, TheDefaultsMakeABodyOfOneBlock) {
  auto configuration = Load();
  // Loading writes nothing, so the unchanged settings are put back to force a save.
  configuration->SetConfig(configuration->GetConfig());
  EXPECT_EQ(StreamOf(ReadFile(file_)).size(), 4096u);
}

TEST_F(ConfigurationTest, EverythingSavedComesBackExceptDescriptionsOfDatabasesAndProcedures) {
  {
    // The block ends the first configuration before the second is made, so what is checked below
    // can only have come from the file.
    auto configuration = Load();
    TConfigSettings settings = FixedSettings();
    settings.DenyLogins = true;
    settings.BlockedAddresses = {"10.*", "192.168.1.5"};
    settings.DeadSessionExpiry = 0;
    configuration->SetConfig(settings);
    configuration->AddUser("ann", "Pw", 7, true, "Head clerk");
    bool invalid = false;
    configuration->AddDatabase("Books", "The books", invalid, dir_.dir() + "books");
    configuration->AddDatabaseUser("Books", "a*", 3);
    configuration->AddProcedure("Tidy", "Tidies");
    configuration->AddProcedureUser("Tidy", "*", 1);
    TEventSchedule schedule;
    schedule.RunKind = kRunMonthly;
    schedule.MonthDay = 36;
    schedule.Weekday = 6;
    configuration->AddEvent("Month end", schedule);
    configuration->SetEventLastRun("Month end", 45000.5);
  }
  auto configuration = Load();
  const TConfigSettings settings = configuration->GetConfig();
  EXPECT_TRUE(settings.DenyLogins);
  EXPECT_EQ(settings.BlockedAddresses, (std::vector<std::string>{"10.*", "192.168.1.5"}));
  EXPECT_EQ(settings.DeadSessionExpiry, 0);
  std::string password, description, directory;
  bool administrator = false;
  uint16_t limit = 0;
  ASSERT_TRUE(configuration->GetUser("ann", password, description, administrator, limit));
  EXPECT_EQ(password, "Pw");
  EXPECT_EQ(description, "Head clerk");
  EXPECT_TRUE(administrator);
  EXPECT_EQ(limit, 7);
  ASSERT_TRUE(configuration->GetDatabase("books", description, directory));
  EXPECT_EQ(description, "") << "kept in memory only";
  EXPECT_EQ(directory, NormalizePathDelimiters(dir_.dir() + "books"));
  int32_t rights = 0;
  // The stored pattern itself is the key here: "A*" finds the entry "a*" without regard to case,
  // and is not matched against user names.
  EXPECT_TRUE(configuration->GetDatabaseUser("Books", "A*", rights));
  EXPECT_EQ(rights, 3);
  ASSERT_TRUE(configuration->GetProcedure("Tidy", description));
  EXPECT_EQ(description, "");
  // zed is not a user at all; the pattern * is enough to allow the procedure.
  EXPECT_TRUE(configuration->IsProcedureAllowed("zed", "Tidy"));
  TConfigEvent event;
  ASSERT_TRUE(configuration->GetEvent("month end", event));
  EXPECT_EQ(event.Schedule.RunKind, kRunMonthly);
  EXPECT_EQ(event.Schedule.MonthDay, 36);
  EXPECT_EQ(event.Schedule.Weekday, 6);
  EXPECT_EQ(event.LastRun, 45000.5);
  EXPECT_FALSE(event.Running);
}

// The share of one address among the connections waiting to log in follows the events as a
// tagged setting: a file without it (written before it was kept, its padding after the events)
// gives the default, a tag this version does not know is passed by, and the share saved comes
// back.
TEST_F(ConfigurationTest, TheWaitingShareOfAnAddressIsATaggedSettingAfterTheEvents) {
  // A complete stream with one user and no databases, procedures or events, followed by Tail.
  // FileOf pads it with zeros, so a reader finds tag 0 after the last tagged setting.
  const auto stream = [](const std::vector<uint8_t>& Tail) {
    TStreamBytes s;
    s.I32(1).Str("*").I32(0).Byte(0).U16(5).U16(300).U16(30).U16(43200).U16(64).Str("T");
    s.I32(1).Str("bob").Str("").Str("pw").Str("").Byte(0).U16(4);
    s.I32(0).I32(0).I32(0).Raw(Tail);
    return s.Bytes();
  };
  // Each tagged setting is a 16-bit tag, a 16-bit length and the value. In the third case tag 7
  // has 3 bytes, which are skipped by their length, and then tag 1 with 2 bytes gives 12. A share
  // of 0 is not taken and the default of 64 holds.
  const struct {
    const char* Name;
    std::vector<uint8_t> Tail;
    uint16_t Share;
  } cases[] = {
      {"none", {}, 64},
      {"the share", {1, 0, 2, 0, 9, 0}, 9},
      {"an unknown tag first", {7, 0, 3, 0, 1, 2, 3, 1, 0, 2, 0, 12, 0}, 12},
      {"a share of none", {1, 0, 2, 0, 0, 0}, 64},
  };
  for (const auto& c : cases) {
    log_.clear();
    WriteFile(file_, FileOf(40900, stream(c.Tail)));
    auto configuration = Load();
    EXPECT_TRUE(log_.empty()) << c.Name;
    EXPECT_EQ(configuration->MaxWaitingPerAddress(), c.Share) << c.Name;
    // bob is in the file and not in the defaults, so this shows that the file was really read.
    EXPECT_TRUE(configuration->CheckPassword("bob", "pw")) << c.Name;
  }
  {
    auto configuration = Load();
    TConfigSettings settings = configuration->GetConfig();
    settings.MaxWaitingPerAddress = 5;
    configuration->SetConfig(settings);
  }
  EXPECT_EQ(Load()->MaxWaitingPerAddress(), 5);
}

// This version has no connection limit after a user and one list fewer after the databases. The
// missing limit becomes 100, and the missing procedures become an empty list.
TEST_F(ConfigurationTest, AVersion404FileHasNoProceduresNorUserLimits) {
  TStreamBytes stream;
  stream.I32(1).Str("*").I32(0).Byte(0).U16(5).U16(300).U16(30).U16(43200).U16(64).Str("T");
  stream.I32(1).Str("bob").Str("").Str("pw").Str("").Byte(0);
  stream.I32(1).Str("Books").Str("").I32(1).Str("bob").I32(2047);
  stream.I32(0);
  WriteFile(file_, FileOf(40400, stream.Bytes()));
  auto configuration = Load();
  // The message is evaluated only when the check fails, so front() is not called on an empty log.
  EXPECT_TRUE(log_.empty()) << log_.front();
  std::string password, description;
  bool administrator = false;
  uint16_t limit = 0;
  ASSERT_TRUE(configuration->GetUser("bob", password, description, administrator, limit));
  EXPECT_EQ(limit, 100);
  // 2047 has its eleven lowest bits set, one for each right from 0 to 10.
  EXPECT_EQ(configuration->GetDatabaseRights("bob", "Books"), 2047);
  std::vector<std::string> procedures;
  configuration->GetProcedureNames("bob", false, procedures);
  EXPECT_TRUE(procedures.empty());

  // Any change saves the whole configuration, which turns the old file into the newest version.
  configuration->AddProcedure("Tidy", "");
  const std::vector<uint8_t> file = ReadFile(file_);
  EXPECT_EQ(ReadLE<int64_t>(file.data()), 40900) << "written in the newest form";
  auto again = Load();
  EXPECT_TRUE(again->GetProcedure("Tidy", description));
}

// Before 4.00 the body follows the version directly, neither compressed nor enciphered; only the
// texts are scrambled. Rights take one byte instead of four, and the stream ends after the
// databases.
TEST_F(ConfigurationTest, AFileOlderThan400IsReadFromItsScrambledBody) {
  TStreamBytes stream;
  stream.I32(1).Str("127.*", true).I32(1).Str("10.*", true).Byte(1);
  stream.U16(3).U16(120).U16(30).U16(600).U16(8).Str("T", true);
  stream.I32(1).Str("old", true).Str("", true).Str("Secret", true).Str("Elder", true).Byte(0);
  stream.I32(1).Str("Books", true).Str("D", true).I32(1).Str("old", true).Byte(5);
  std::vector<uint8_t> file(8);
  WriteLE<int64_t>(file.data(), 30000);
  // Bytes() returns a reference, so both iterators belong to the same vector.
  file.insert(file.end(), stream.Bytes().begin(), stream.Bytes().end());
  WriteFile(file_, file);
  auto configuration = Load();
  EXPECT_TRUE(log_.empty());
  const TConfigSettings settings = configuration->GetConfig();
  EXPECT_EQ(settings.AllowedAddresses, std::vector<std::string>{"127.*"});
  EXPECT_EQ(settings.BlockedAddresses, std::vector<std::string>{"10.*"});
  EXPECT_TRUE(settings.DenyLogins);
  EXPECT_EQ(settings.MaxDeadSessions, 8);
  EXPECT_TRUE(configuration->CheckPassword("old", "Secret"));
  EXPECT_EQ(configuration->GetDatabaseRights("old", "Books"), 5);
  std::string password, description;
  bool administrator = false;
  uint16_t limit = 0;
  ASSERT_TRUE(configuration->GetUser("old", password, description, administrator, limit));
  EXPECT_EQ(description, "Elder");
  EXPECT_EQ(limit, 100);
}

// The file is saved under one password, opened and changed under a second, then opened again under
// the first. What matters is that saves made after a failed load do not push the last readable
// file out of the backup.
TEST_F(ConfigurationTest, AnUnreadableFileGivesTheDefaultsAndItsBackupIsKept) {
  {
    auto original = Load("first");
    original->AddUser("ann", "pw", 2, false, "the original");
    original->AddUser("bob", "pw", 2, false, "");
  }
  // Read with another password: unreadable.
  {
    auto other = Load("second");
    EXPECT_EQ(log_, std::vector<std::string>{"2 Configuration file corrupted or invalid, server "
                                             "starting using default settings"});
    EXPECT_FALSE(other->CheckPassword("ann", "pw"));
    // Two saves on purpose. If a save simply moved the current file to the backup, the second
    // would replace the original with the file holding carl.
    other->AddUser("carl", "pw", 2, false, "");
    other->AddUser("dora", "pw", 2, false, "");
  }
  // The backup still holds the original, which the right password reads.
  log_.clear();
  // The main file now belongs to the second password, so it cannot be read with the first. Loading
  // falls back to the backup, and the log entry says so.
  auto right = Load("first");
  EXPECT_EQ(log_, std::vector<std::string>{"2 Configuration file corrupted or invalid, server "
                                           "starting using backup settings"});
  EXPECT_TRUE(right->CheckPassword("ann", "pw"));
  EXPECT_TRUE(right->CheckPassword("bob", "pw"));
  EXPECT_FALSE(right->CheckPassword("carl", "pw"));
}

// Each case must end in the defaults with exactly one log entry, whether the fault lies in the
// outer file, the compressed body or a single item of the stream.
TEST_F(ConfigurationTest, DamagedFilesGiveTheDefaultsWithAnErrorEntry) {
  TStreamBytes good;
  good.I32(1).Str("*").I32(0).Byte(0).U16(5).U16(300).U16(30).U16(43200).U16(64).Str("T");
  good.I32(1).Str("bob").Str("").Str("pw").Str("").Byte(0).U16(4);
  good.I32(0).I32(0).I32(0);
  // Announces Users users but holds only the start of one. With a million announced, the zero
  // padding runs out long before the count does.
  auto withCount = [](int32_t Users) {
    TStreamBytes s;
    s.I32(1).Str("*").I32(0).Byte(0).U16(5).U16(300).U16(30).U16(43200).U16(64).Str("T");
    s.I32(Users).Str("bob");
    return s.Bytes();
  };
  TStreamBytes longText;
  // 256 is one more than the longest text accepted.
  longText.I32(1).I32(256).Raw(std::vector<uint8_t>(256, 'x'));
  TStreamBytes negative;
  negative.I32(-1);
  // Sixteen texts of 255 characters make more than the 4096 bytes the body holds.
  TStreamBytes pastTheEnd;
  // Each text takes 4 + 255 bytes, so the count and sixteen texts make 4 + 16 * 259 = 4148. Cut to
  // 4096, the last text lacks 52 bytes, and FileOf adds no padding that could hide this.
  pastTheEnd.I32(16);
  for (int i = 0; i < 16; ++i) pastTheEnd.Str(std::string(255, 'x'));
  ASSERT_GT(pastTheEnd.Bytes().size(), 4096u);
  std::vector<uint8_t> cut = pastTheEnd.Bytes();
  cut.resize(4096);
  std::vector<uint8_t> truncated = FileOf(40900, good.Bytes());
  truncated.resize(truncated.size() / 2);
  TStreamBytes settingPastTheEnd = good;
  // Tag 5 with a length of 0x7FFF, or 32767, far beyond the 4096 bytes of the body. Even a tag
  // that is passed by must have its length checked.
  settingPastTheEnd.Raw({5, 0, 0xFF, 0x7F});
  TStreamBytes shareOfBadLength = good;
  // The known tag 1 with 4 bytes where 2 are expected. The value 9 would be acceptable, so it is
  // the length alone that spoils the file.
  shareOfBadLength.Raw({1, 0, 4, 0, 9, 0, 0, 0});
  std::vector<uint8_t> plainOld(8);
  WriteLE<int64_t>(plainOld.data(), 30000);
  // One allowed address whose text claims 200 characters, with a single one present.
  plainOld.insert(plainOld.end(), {1, 0, 0, 0, 200, 0, 0, 0, 'x'});
  const struct {
    const char* Name;
    std::vector<uint8_t> File;
  } cases[] = {
      {"shorter than the version", {0x44, 0x9f, 0}},
      {"truncated body", truncated},
      {"a text over 255", FileOf(40900, longText.Bytes())},
      {"a negative count", FileOf(40900, negative.Bytes())},
      {"a count past the data", FileOf(40900, withCount(1000000))},
      {"the stream ends early", FileOf(40900, cut)},
      {"a tagged setting past the end", FileOf(40900, settingPastTheEnd.Bytes())},
      {"a share of a bad length", FileOf(40900, shareOfBadLength.Bytes())},
      {"an old body cut short", plainOld},
  };
  {
    // The undamaged stream must load first. Otherwise the cases below could fail for a mistake in
    // the stream and prove nothing about the damage.
    WriteFile(file_, FileOf(40900, good.Bytes()));
    auto configuration = Load();
    ASSERT_TRUE(log_.empty()) << "the good file reads";
    ASSERT_TRUE(configuration->CheckPassword("bob", "pw"));
  }
  for (const auto& c : cases) {
    log_.clear();
    // With a backup present, loading would use it, and the defaults would not be reached.
    std::filesystem::remove(dir_.file("storesrv.scb"));
    WriteFile(file_, c.File);
    auto configuration = Load();
    EXPECT_EQ(log_.size(), 1u) << c.Name;
    // bob comes near the end of the good stream, so a reader that kept what it had read before the
    // error would still know him.
    EXPECT_FALSE(configuration->CheckPassword("bob", "pw")) << c.Name << ": nothing half-read";
    EXPECT_TRUE(configuration->CheckPassword("Admin", "Vornith")) << c.Name;
  }
}

// Fails one file operation at a time and loads the file after each. Whatever the step, the loaded
// file must be readable and hold the old user; whether it also holds the new one depends on how
// far the save got.
TEST_F(ConfigurationTest, AFailureAtAnyStepOfASaveLeavesTheOldOrTheNewFileWhole) {
  {
    auto configuration = Load();
    configuration->AddUser("old", "pw", 1, false, "");
  }
  // How many file operations one save makes.
  OsSetFaultPlan({.FailAfter = -1});
  {
    auto configuration = Load();
    configuration->AddUser("new", "pw", 1, false, "");
  }
  const int64_t operations = OsFaultCallCount();
  OsClearFaultPlan();
  ASSERT_GT(operations, 4);
  for (int64_t step = 0; step < operations; ++step) {
    {
      // Puts the file back to the old user alone, so every step starts from the same state. This
      // runs before the fault is set and so is saved normally.
      auto configuration = Load();
      configuration->DeleteUser("new");
    }
    log_.clear();
    bool raised = false;
    {
      auto configuration = Load();
      // Set after the load, so that the steps are counted from the start of the save. Once lets
      // the operations after the failed one succeed, as after a single disk error.
      OsSetFaultPlan({.FailAfter = step, .Once = true, .Error = EIO});
      try {
        configuration->AddUser("new", "pw", 1, false, "");
      } catch (const EConfigurationSave& e) {
        raised = true;
        EXPECT_EQ(std::string(e.Message())
                      .rfind("Server could not save configuration file to "
                             "disk - ",
                             0),
                  0u);
        EXPECT_TRUE(configuration->CheckPassword("new", "pw")) << "the change stays in memory";
      }
      // Cleared on both paths, with or without an exception, so the load below reads the file
      // undisturbed.
      OsClearFaultPlan();
    }
    log_.clear();
    auto configuration = Load();
    EXPECT_TRUE(log_.empty()) << "step " << step << ": the file reads whole";
    EXPECT_TRUE(configuration->CheckPassword("old", "pw")) << step;
    // A save that reported success must have reached the disk. After an exception both contents
    // are acceptable, so nothing is asked about the new user.
    if (!raised) {
      EXPECT_TRUE(configuration->CheckPassword("new", "pw")) << step;
    }
  }
}

// Two changes are needed: the first save creates the file and the second leaves its predecessor as
// the backup. The mask takes the file type out of the mode, and only the owner's read and write
// bits may remain.
TEST_F(ConfigurationTest, ConfigurationFilesAreTheOwnersOnly) {
  auto configuration = Load();
  configuration->AddUser("ann", "pw", 1, false, "");
  configuration->AddUser("bob", "pw", 1, false, "");
  for (const std::string& name : {file_, dir_.file("storesrv.scb")}) {
    struct stat info {};
    ASSERT_EQ(stat(name.c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

// Saved under the built-in password in capitals and loaded under its usual form. The file opens,
// so the key does not depend on the case of the letters.
TEST_F(ConfigurationTest, APasswordDifferingOnlyInCaseKeepsTheKey) {
  {
    auto configuration = Load();
    configuration->SetPassword("QUORTEMANIX");
    configuration->AddUser("ann", "pw", 1, false, "");
  }
  auto configuration = Load();
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(configuration->CheckPassword("ann", "pw"));
}

TEST_F(ConfigurationTest, ADatabaseWhoseDirectoryCannotBeMadeIsRefused) {
  auto configuration = Load();
  configuration->AddUser("ann", "pw", 1, false, "");
  const std::vector<uint8_t> before = ReadFile(file_);
  // An ordinary file at this path means that no directory can be made below it. The refusal must
  // set invalid and leave the configuration file byte for byte as it was.
  WriteFile(dir_.file("plain"), {1});
  bool invalid = false;
  EXPECT_FALSE(configuration->AddDatabase("Books", "", invalid, dir_.file("plain") + "/sub"));
  EXPECT_TRUE(invalid);
  EXPECT_EQ(ReadFile(file_), before);
  // Neither made nor sub exists yet, so both levels have to be created.
  EXPECT_TRUE(configuration->AddDatabase("Books", "", invalid, dir_.file("made") + "/sub"));
  EXPECT_FALSE(invalid);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("made") + "/sub"));
  EXPECT_FALSE(configuration->AddDatabase("BOOKS", "", invalid, ""));
  EXPECT_FALSE(invalid) << "a duplicate is not an invalid directory";
  std::string directory;
  EXPECT_TRUE(configuration->GetDatabasePath("Admin", "books", directory));
  EXPECT_EQ(directory, NormalizePathDelimiters(dir_.file("made") + "/sub"));
  // ann has no entry for this database, while Admin got the path above as an administrator without
  // one.
  EXPECT_FALSE(configuration->GetDatabasePath("ann", "books", directory)) << "no read right";
}

// One pattern decides, and rights are not added up. The later and more exact entry for clerk does
// not count, because the character * comes before the letters.
TEST_F(ConfigurationTest, RightsComeFromTheFirstMatchingPatternInSortedOrder) {
  auto configuration = Load();
  bool invalid = false;
  configuration->AddDatabase("Books", "", invalid, "");
  configuration->AddDatabaseUser("Books", "clerk", 2047);
  configuration->AddDatabaseUser("Books", "*", 1);
  configuration->AddUser("clerk", "pw", 1, false, "");
  EXPECT_EQ(configuration->GetDatabaseRights("clerk", "Books"), 1) << "* sorts before clerk";
  EXPECT_EQ(configuration->GetDatabaseRights("Admin", "Books"), 2047) << "an administrator";
  EXPECT_EQ(configuration->GetDatabaseRights("clerk", "Unknown"), 0);
  configuration->AddProcedure("Tidy", "");
  // c* sorts before cl* because * comes before l. Both match clerk, and the first one gives 0, so
  // the procedure is refused.
  configuration->AddProcedureUser("Tidy", "c*", 0);
  configuration->AddProcedureUser("Tidy", "cl*", 1);
  EXPECT_FALSE(configuration->IsProcedureAllowed("clerk", "Tidy"));
  EXPECT_TRUE(configuration->IsProcedureAllowed("Admin", "Tidy"));
  EXPECT_FALSE(configuration->IsProcedureAllowed("Admin", "Missing"));
  std::vector<std::string> names;
  configuration->GetDatabaseNames("clerk", true, names);
  EXPECT_EQ(names, std::vector<std::string>{"Books"});
}

// A block wins over an allowing pattern, an empty list of allowed addresses lets nobody in, and a
// match further down the list counts as much as the first.
TEST_F(ConfigurationTest, AnAddressMustBeAllowedAndNotBlocked) {
  auto configuration = Load();
  const struct {
    std::vector<std::string> Allowed;
    std::vector<std::string> Blocked;
    std::string Address;
    bool Expected;
  } cases[] = {
      {{"*"}, {"10.0.*"}, "10.0.0.5", false},
      {{"*"}, {"10.0.*"}, "192.168.1.5", true},
      {{}, {}, "127.0.0.1", false},
      {{"192.168.*", "127.*"}, {}, "127.0.0.1", true},
      {{"192.168.*"}, {}, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    TConfigSettings settings = FixedSettings();
    settings.AllowedAddresses = c.Allowed;
    settings.BlockedAddresses = c.Blocked;
    configuration->SetConfig(settings);
    EXPECT_EQ(configuration->IsAddressAllowed(c.Address), c.Expected) << c.Address;
  }
}

// ANN and ann share one count. It rises to 2, the third request is refused, and the three releases
// take it to 1, to 0 and then leave it at 0.
TEST_F(ConfigurationTest, UserConnectionsStopAtTheUsersLimit) {
  auto configuration = Load();
  configuration->AddUser("ann", "pw", 2, false, "");
  EXPECT_TRUE(configuration->IncUserConnections("ANN"));
  EXPECT_TRUE(configuration->IncUserConnections("ann"));
  EXPECT_FALSE(configuration->IncUserConnections("ann"));
  EXPECT_FALSE(configuration->IncUserConnections("nobody"));
  configuration->DecUserConnections("ann");
  configuration->DecUserConnections("ann");
  configuration->DecUserConnections("ann");
  EXPECT_EQ(configuration->UserConnections("ann"), 0) << "never below 0";
}

// These calls answer false and do not throw. The first is a duplicate, since admin and Admin are
// the same name; the others name something that does not exist.
TEST_F(ConfigurationTest, OperationsOnUnknownOrDuplicateNamesAnswerFalse) {
  auto configuration = Load();
  TEventSchedule schedule;
  int32_t rights = 0;
  std::string text;
  EXPECT_FALSE(configuration->AddUser("admin", "x", 1, false, ""));
  EXPECT_FALSE(configuration->ModifyUser("nobody", "x", 1, false, ""));
  EXPECT_FALSE(configuration->SetUserPassword("nobody", "x"));
  EXPECT_FALSE(configuration->DeleteUser("nobody"));
  EXPECT_FALSE(configuration->AddDatabaseUser("Missing", "x", 1));
  EXPECT_FALSE(configuration->GetDatabaseUser("Missing", "x", rights));
  EXPECT_FALSE(configuration->ModifyProcedure("Missing", ""));
  EXPECT_FALSE(configuration->ModifyEvent("Missing", schedule));
  EXPECT_FALSE(configuration->SetEventRunning("Missing", true));
  EXPECT_FALSE(configuration->SetEventLastRun("Missing", 1));
  EXPECT_FALSE(configuration->Modified()) << "nothing changed";
}

}  // namespace
}  // namespace tablestore
