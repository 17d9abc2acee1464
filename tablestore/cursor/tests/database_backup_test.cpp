// Backup and restore of chosen tables: the file they write, the tables they bring back, their log
// and progress, and what failures, faults and untrusted backup files leave behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/backup_file.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/tests/file_test_support.h"

namespace tablestore {
namespace database_backup_test {
namespace {

using testing_support::AccountsDefinition;
using testing_support::CreateTestTable;
using testing_support::ErrorCodeOf;
using testing_support::NumberedRecords;
using ::testing_support::ReadFileBytes;
using testing_support::ReadRecords;
using testing_support::SessionEngine;
using testing_support::TestRecord;
using testing_support::TScopedFaultPlan;
using ::testing_support::WriteFileBytes;
using testing_support::WriteRecords;

// The tests fill a small database directory, back it up into one file, change the tables and
// restore them, then compare records, directory listings, log lines and progress. BackupParser
// takes the written file apart without the engine's own reader, while CraftedBackup builds damaged
// files with the engine's header encoders. The fixture's handlers collect reports in log_ and
// progress_, which a test clears before a run whose reports it checks. The fault tests repeat a
// run with the fault one file operation later each time, until a run finishes without meeting it.
const TDateTime kMoment = EncodeDate(2024, 3, 5) + EncodeTime(10, 20, 30, 0);

// Lets the encoders' byte vectors be joined to file contents, which the tests hold as strings.
std::string Bytes(const std::vector<uint8_t>& Raw) {
  return std::string(Raw.begin(), Raw.end());
}

// The parts of one table section as a backup file holds them.
struct ParsedPart {
  std::string FileName;
  // The size of the part's plain content, also when Stored is compressed and so has another
  // length.
  int64_t Size = 0;
  // The part as stored (plain or compressed).
  std::string Stored;
};
// The parts come in file order: data, index and, when BlobCount is above zero, BLOBs.
struct ParsedSection {
  int32_t BlobCount = 0;
  std::vector<ParsedPart> Parts;
};
// The sections stand in the order of Header.Tables, one for each name.
struct ParsedBackup {
  TBackupHeader Header;
  std::vector<ParsedSection> Sections;
};

// Reads a backup file the long way, byte by byte, as a reader of the documented layout would.
class BackupParser {
 public:
  explicit BackupParser(std::string Bytes) : bytes_(std::move(Bytes)) {}

  // Reads strictly from front to back, so each Take must come in file order. The header is 16
  // signature bytes, an 8-byte version, an 8-byte time, the description, a 4-byte table count and
  // the names; the table sections follow.
  ParsedBackup Parse() {
    ParsedBackup backup;
    // The temporary string that Take returns lives until the end of this statement, long enough
    // for the copy.
    std::copy_n(Take(16).begin(), 16, backup.Header.Signature.begin());
    backup.Header.Version = ReadLE<int64_t>(Take(8).data());
    backup.Header.BackupTime = ReadLE<double>(Take(8).data());
    backup.Header.Description = Text();
    const int32_t count = ReadLE<int32_t>(Take(4).data());
    for (int32_t i = 0; i < count; ++i) backup.Header.Tables.push_back(Text());
    for (int32_t i = 0; i < count; ++i) {
      ParsedSection section;
      ParsedPart data;
      data.FileName = Text();
      // Only the data part, the first of a section, has the BLOB count between its name and its
      // size.
      section.BlobCount = ReadLE<int32_t>(Take(4).data());
      data.Size = ReadLE<int64_t>(Take(8).data());
      data.Stored = Part(data.Size);
      section.Parts.push_back(data);
      // One more part for the index and, if there are BLOBs, another for the BLOB file. The count
      // itself does not matter: a BlobCount of 3 still means a single BLOB part.
      for (int32_t p = 0; p < (section.BlobCount > 0 ? 2 : 1); ++p) {
        ParsedPart part;
        part.FileName = Text();
        part.Size = ReadLE<int64_t>(Take(8).data());
        part.Stored = Part(part.Size);
        section.Parts.push_back(part);
      }
      backup.Sections.push_back(section);
    }
    // Every byte has to be accounted for, so a part longer than its recorded size would show up
    // here at the latest.
    EXPECT_EQ(at_, bytes_.size()) << "nothing follows the last section";
    return backup;
  }

 private:
  // Returns the next Count bytes and moves on. The expectation reports a file that is too short
  // without stopping: substr hands back what is left, and a later read from beyond the end throws.
  std::string Take(size_t Count) {
    EXPECT_LE(at_ + Count, bytes_.size());
    std::string piece = bytes_.substr(at_, Count);
    at_ += Count;
    return piece;
  }
  // A length byte followed by that many characters: "Nightly" takes 8 bytes. The cast keeps
  // lengths above 127 from turning negative where char is signed.
  std::string Text() { return Take(static_cast<uint8_t>(Take(1)[0])); }
  // A plain part is Size bytes; a compressed one its header and the chunks that make Size.
  std::string Part(int64_t Size) {
    TMD5Digest marker{};
    MD5OfString("PackedTable", marker);
    const size_t start = at_;
    // Compressed parts begin with this marker; without it the bytes are taken as the table file's
    // own content. The comparison does not move at_, so a plain part is still read from its start.
    if (bytes_.compare(at_, 16, std::string(marker.begin(), marker.end())) != 0) {
      Take(static_cast<size_t>(Size));
      return bytes_.substr(start, at_ - start);
    }
    // Skips the 16 marker bytes and the one header byte behind them.
    Take(17);
    // The file does not record the compressed length of the part, so its end is found by
    // unpacking: each chunk is a 4-byte length and that many bytes, and done adds up the unpacked
    // sizes until Size is reached. A Size of 0 reads no chunk.
    for (int64_t done = 0; done < Size;) {
      const int32_t length = ReadLE<int32_t>(Take(4).data());
      const std::string chunk = Take(static_cast<size_t>(length));
      done += static_cast<int64_t>(DataEngine()->Decompress(chunk.data(), length).size());
    }
    // The result includes the marker and the chunk lengths, as they stand in the file.
    return bytes_.substr(start, at_ - start);
  }

  std::string bytes_;
  size_t at_ = 0;
};

// The database and its backups live in two subdirectories, db and bak, so a listing of either
// shows work files left there and nothing of the other.
class DatabaseBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.file("db"));
    std::filesystem::create_directory(dir_.file("bak"));
    // Three steps make a progress step of 33 percent, so handlers are also called between the
    // start and the end of a part.
    session_.SetProgressSteps(3);
    database_ = Open(session_);
    CreateTestTable(*database_, "Accounts", AccountsDefinition());
    CreateTestTable(*database_, "Notes", AccountsDefinition(true));
    Write("Accounts", NumberedRecords(1, 1500, "account"));
    Write("Notes", NumberedRecords(1, 5, "note"));
    TDataTable* notes = database_->OpenTable("Notes", {});
    // Without a block of its own the BLOB file of Notes would have no memo content to back up.
    AppendBlobBlock(*notes, "the memo of a note");
    database_->CloseTable(notes, {});
  }

  // Binds both report handlers to this fixture's lists. The fault tests also call it with fresh
  // sessions, so their runs log to the same place as database_.
  TDataDirectory* Open(TDataSession& Session) {
    TDataDirectory* database = Session.OpenDataDirectory("Db", dir_.file("db"));
    database->SetBackupLogHandler(
        nullptr,
        [this](TObject*, TDataDirectory&, const std::string& Text) { log_.push_back(Text); });
    database->SetBackupProgressHandler(
        nullptr, [this](TObject*, TDataDirectory&, const std::string& Text, int32_t Percent) {
          progress_.emplace_back(Text, Percent);
        });
    return database;
  }
  // Adds the records to those already in the table. The table is closed again, since a restore is
  // refused while it is open.
  void Write(const std::string& Table, const std::vector<TestRecord>& Records) {
    TDataTable* table = database_->OpenTable(Table, {});
    WriteRecords(*table, Records);
    database_->CloseTable(table, {});
  }
  std::vector<TestRecord> Records(TDataDirectory& Database, const std::string& Table) {
    TDataTable* table = Database.OpenTable(Table, {});
    std::vector<TestRecord> records = ReadRecords(*table);
    // Each comparison of records therefore checks the structure of the table's files as well.
    EXPECT_NO_THROW(table->VerifyStructure()) << Table;
    Database.CloseTable(table, {});
    return records;
  }
  static void AppendBlobBlock(TDataTable& Table, const std::string& Text) {
    TBlobFile& file = *Table.GetBlobFile();
    TBuffer* buffer = nullptr;
    // Asks for the unit one past the last, which makes the BLOB file grow by a block. The text
    // must fit into that one block, and the buffer is released before the flush writes it.
    file.GetBuffer(nullptr, 0, file.LastUnit() + 1, false, kReadAheadNone, buffer);
    static_cast<TBlock*>(buffer)->WriteData(0, static_cast<int32_t>(Text.size()), Text.data());
    file.ReleaseBuffer(buffer);
    Table.FlushBuffers({});
  }
  // The physical sizes the tables' headers give their files.
  int64_t PhysicalSize(const std::string& Table, int32_t Kind) {
    TDataTable* table = database_->OpenTable(Table, {});
    // Kind picks from this list: 0 data, 1 index, 2 BLOBs. Only Notes is asked for kind 2, as
    // Accounts has no BLOB file.
    TBufferedFile* files[] = {table->GetDataFile(), table->GetIndexFile(), table->GetBlobFile()};
    const int64_t size = files[Kind]->GetPhysicalSize();
    database_->CloseTable(table, {});
    return size;
  }
  // One fixed name, so a second backup within a test replaces the first.
  std::string BackupName() const { return dir_.file("bak") + "/nightly.bak"; }
  // The spelling of the database directory in log lines: backslashes, and none at the end.
  std::string DatabaseText() const {
    return RemoveTrailingBackslash(NormalizePathDelimiters(dir_.file("db")));
  }
  // The files of a directory, without the journal a database open on it keeps there.
  std::set<std::string> Files(const std::string& Directory) const {
    // A set, because the order in which a directory lists its entries is not fixed. Subdirectories
    // are included by name but not entered.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Directory)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != ".jnl") names.insert(name);
    }
    return names;
  }
  // The default names Notes with its extension on purpose: the backup header must hold the bare
  // name, while the log lines repeat the name as it was given.
  bool Backup(uint8_t Level, const std::vector<std::string>& Tables = {"Accounts", "Notes.dat"}) {
    return database_->Backup({.FileName = BackupName(),
                              .Description = "Nightly",
                              .Tables = Tables,
                              .CompressionLevel = Level});
  }
  bool Restore(const std::vector<std::string>& Tables) {
    return database_->Restore({.FileName = BackupName(), .Tables = Tables});
  }
  // After this, log_.back() is the last line of the next run, and log_ stays empty if that run
  // reports nothing.
  void ClearReports() {
    log_.clear();
    progress_.clear();
  }

  // Stops the clock at kMoment while the fixture lives, so the time in the backup header and in
  // the log lines can be compared exactly.
  TScopedClock clock_{kMoment};
  SessionEngine engine_;
  TDataSession& session_ = engine_.NewSession();
  ::testing_support::TempDir dir_;
  // Belongs to session_, which gave it out. The read-only test closes it and puts a newly opened
  // one in its place.
  TDataDirectory* database_ = nullptr;
  std::vector<std::string> log_;
  std::vector<std::pair<std::string, int32_t>> progress_;
};

TEST_F(DatabaseBackupTest, ABackupHoldsItsTablesAndARestoreBringsThemBack) {
  const std::vector<TestRecord> accounts = NumberedRecords(1, 1500, "account");
  const std::vector<TestRecord> notes = NumberedRecords(1, 5, "note");
  // Level 0 stores the parts plain and level 6 compresses them. The second round backs up the
  // tables the first one restored, so it also shows that they are fit for use.
  for (const uint8_t level : {uint8_t{0}, uint8_t{6}}) {
    SCOPED_TRACE(::testing::Message() << "level " << int(level));
    ClearReports();
    ASSERT_TRUE(Backup(level)) << (log_.empty() ? "" : log_.back());
    const ParsedBackup backup = BackupParser(ReadFileBytes(BackupName())).Parse();
    EXPECT_EQ(backup.Header.Signature, DataEngine()->SignatureDigest());
    EXPECT_EQ(backup.Header.Version, 40900);
    EXPECT_EQ(backup.Header.BackupTime, kMoment);
    EXPECT_EQ(backup.Header.Description, "Nightly");
    EXPECT_EQ(backup.Header.Tables, (std::vector<std::string>{"Accounts", "Notes"}));
    ASSERT_EQ(backup.Sections.size(), 2u);
    EXPECT_EQ(backup.Sections[0].BlobCount, 0);
    EXPECT_EQ(backup.Sections[1].BlobCount, 1);
    const std::vector<std::vector<std::string>> names = {{"Accounts.dat", "Accounts.idx"},
                                                         {"Notes.dat", "Notes.idx", "Notes.blb"}};
    const std::vector<std::string> tables = {"Accounts", "Notes"};
    for (size_t s = 0; s < 2; ++s) {
      ASSERT_EQ(backup.Sections[s].Parts.size(), names[s].size());
      for (size_t p = 0; p < names[s].size(); ++p) {
        const ParsedPart& part = backup.Sections[s].Parts[p];
        EXPECT_EQ(part.FileName, names[s][p]);
        // The recorded size is the one the table's header gives and must be the same at both
        // levels.
        EXPECT_EQ(part.Size, PhysicalSize(tables[s], static_cast<int32_t>(p))) << part.FileName;
        if (level == 0) {
          // The file may be longer than the physical size, so only that much of it is compared.
          EXPECT_EQ(part.Stored, ReadFileBytes(dir_.file("db/" + names[s][p])).substr(0, part.Size))
              << "a plain part is the file's bytes: " << part.FileName;
        }
      }
    }
    const std::string d = DatabaseText();
    const std::string at = DateTimeToStr(kMoment);
    const auto size = [&](const std::string& Table, int32_t Kind) {
      return std::to_string(PhysicalSize(Table, Kind));
    };
    // The lines use the caller's names, so Notes appears with its extension here though not in the
    // header. A backup writes "(index)" where a restore writes "(indexes)"; both wordings are
    // fixed by these lists.
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "Backup of database " + d + " started at " + at,
                        "Backup file " + BackupName() + " created",
                        "Starting backup of table Accounts",
                        "Backing up table Accounts (data) " + size("Accounts", 0) + " bytes",
                        "Backing up table Accounts (index) " + size("Accounts", 1) + " bytes",
                        "Backup of table Accounts completed",
                        "Starting backup of table Notes.dat",
                        "Backing up table Notes.dat (data) " + size("Notes", 0) + " bytes",
                        "Backing up table Notes.dat (index) " + size("Notes", 1) + " bytes",
                        "Backing up table Notes.dat (BLOBs) " + size("Notes", 2) + " bytes",
                        "Backup of table Notes.dat completed",
                        "Backup of database " + d + " completed at " + at,
                    }));
    std::vector<std::string> texts;
    for (const auto& [text, percent] : progress_) {
      // Repeated calls for the same part are folded into one entry, and the first call of each
      // part must report 0 percent.
      if (texts.empty() || texts.back() != text) {
        texts.push_back(text);
        EXPECT_EQ(percent, 0) << "each part starts at 0: " << text;
      }
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Accounts (data)", "Accounts (indexes)", "Notes (data)",
                                        "Notes (indexes)", "Notes (BLOBs)"}));
    EXPECT_EQ(progress_.back().second, 100);
    // The 100 percent call is due at the end of a part in the middle too, not just at the end of
    // the whole run.
    EXPECT_TRUE(std::count(progress_.begin(), progress_.end(),
                           std::make_pair(std::string("Accounts (data)"), 100)) > 0);

    std::string description;
    TDateTime moment = 0;
    std::vector<std::string> listed;
    EXPECT_TRUE(database_->GetBackupInfo(BackupName(), description, moment, listed));
    EXPECT_EQ(description, "Nightly");
    EXPECT_EQ(moment, kMoment);
    EXPECT_EQ(listed, (std::vector<std::string>{"Accounts", "Notes"}));

    // Adds records the backup does not have, so a restore that did nothing could not pass the
    // comparisons below.
    Write("Accounts", NumberedRecords(2000, 3, "later"));
    Write("Notes", NumberedRecords(2000, 3, "later"));
    ClearReports();
    // Names in other letter case and with the data extension find their sections.
    ASSERT_TRUE(Restore({"ACCOUNTS", "notes.DAT"})) << (log_.empty() ? "" : log_.back());
    EXPECT_EQ(Records(*database_, "Accounts"), accounts);
    EXPECT_EQ(Records(*database_, "Notes"), notes);
    // The sizes are asked for after the restore, so the lines are compared with the files it
    // brought back.
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "Restore of database " + d + " started at " + at,
                        "Backup file " + BackupName() + " read",
                        "Starting restore of table ACCOUNTS",
                        "Restoring table ACCOUNTS (data) " + size("Accounts", 0) + " bytes",
                        "Restoring table ACCOUNTS (indexes) " + size("Accounts", 1) + " bytes",
                        "Restore of table ACCOUNTS completed",
                        "Starting restore of table notes.DAT",
                        "Restoring table notes.DAT (data) " + size("Notes", 0) + " bytes",
                        "Restoring table notes.DAT (indexes) " + size("Notes", 1) + " bytes",
                        "Restoring table notes.DAT (BLOBs) " + size("Notes", 2) + " bytes",
                        "Restore of table notes.DAT completed",
                        "Restore of database " + d + " completed at " + at,
                    }));
    // Progress names the table as the backup file does, not as the caller typed it.
    EXPECT_EQ(progress_.front(), std::make_pair(std::string("Accounts (data)"), 0));
    EXPECT_EQ(Files(dir_.file("db")),
              (std::set<std::string>{"Accounts.dat", "Accounts.idx", "Notes.dat", "Notes.idx",
                                     "Notes.blb", "store.lck"}))
        << "no work file is left";
  }
}

TEST_F(DatabaseBackupTest, RestoringTheSecondTableOnlySkipsTheFirstExactly) {
  // Bytes behind the last whole record (a unit cut short when a write stopped) are not part of
  // the table: the part holds exactly the size it records, so the next part follows it.
  {
    // 37 extra bytes make the file longer than the size in the table's header, without changing
    // its records.
    std::ofstream tail(dir_.file("db/Accounts.dat"), std::ios::binary | std::ios::app);
    tail << std::string(37, 'x');
  }
  for (const uint8_t level : {uint8_t{0}, uint8_t{6}}) {
    SCOPED_TRACE(::testing::Message() << "level " << int(level));
    ASSERT_TRUE(Backup(level));
    const ParsedBackup backup = BackupParser(ReadFileBytes(BackupName())).Parse();
    // The tail must not be counted. If the size or the stored bytes included it, the reader would
    // look for the index part at the wrong place.
    EXPECT_EQ(backup.Sections[0].Parts[0].Size, PhysicalSize("Accounts", 0));
    Write("Accounts", NumberedRecords(3000, 1, "kept"));
    Write("Notes", NumberedRecords(3000, 1, "dropped"));
    const std::vector<TestRecord> accounts = Records(*database_, "Accounts");
    // To reach Notes the restore has to pass over the Accounts section: by its sizes at level 0,
    // through its chunks at level 6.
    ASSERT_TRUE(Restore({"Notes"})) << (log_.empty() ? "" : log_.back());
    EXPECT_EQ(Records(*database_, "Accounts"), accounts) << "not listed: untouched";
    EXPECT_EQ(Records(*database_, "Notes"), NumberedRecords(1, 5, "note"));
  }
}

TEST_F(DatabaseBackupTest, BackupInformationNeverRaises) {
  ASSERT_TRUE(Backup(0));
  const std::string valid = ReadFileBytes(BackupName());
  struct Case {
    const char* What;
    std::string Bytes;
    // The result expected of GetBackupInfo: true once the whole header can be read, whatever
    // follows it.
    bool Known;
  };
  // The fixed part of the header ends at 16 + 8 + 8 + 8 + 4 = 44, where the third 8 is "Nightly"
  // with its length byte. "Accounts" takes 9 more bytes and "Notes" 6, so the full header is 59
  // bytes, and a cut at 47 falls inside the first name.
  const std::vector<Case> cases = {
      {"a text file", "Just a few words of text, nothing more.\n", false},
      {"an empty file", "", false},
      {"the signature alone", valid.substr(0, 16), false},
      {"a header cut in a name", valid.substr(0, 16 + 8 + 8 + 8 + 4 + 3), false},
      {"the header without the sections", valid.substr(0, 16 + 8 + 8 + 8 + 4 + 9 + 6), true},
  };
  for (const Case& c : cases) {
    const std::string name = dir_.file("bak/info.bak");
    WriteFileBytes(name, c.Bytes);
    std::string description;
    TDateTime moment = 0;
    std::vector<std::string> tables;
    EXPECT_EQ(database_->GetBackupInfo(name, description, moment, tables), c.Known) << c.What;
  }
  std::string description;
  TDateTime moment = 0;
  std::vector<std::string> tables;
  // A file that does not exist gives false too, not an exception.
  EXPECT_FALSE(database_->GetBackupInfo(dir_.file("bak/missing.bak"), description, moment, tables));
}

TEST_F(DatabaseBackupTest, ARunningTransactionIsCommittedFirst) {
  TDataTable* accounts = database_->OpenTable("Accounts", {});
  // A null list means a transaction over all tables, not one over none.
  database_->StartTransaction(nullptr);
  WriteRecords(*accounts, NumberedRecords(5000, 2, "pending"));
  ASSERT_TRUE(Backup(6, {"Accounts"}));
  // The backup must have ended the transaction by committing it; a rollback would lose the two
  // pending records that both databases are checked for below.
  EXPECT_FALSE(database_->InTransaction());
  database_->CloseTable(accounts, {});
  // The backup holds the committed records: restored into another database they are there.
  std::filesystem::create_directory(dir_.file("copy"));
  // A separate empty directory, so the records found there can only have come from the backup
  // file.
  TDataDirectory* copy = session_.OpenDataDirectory("Copy", dir_.file("copy"));
  ASSERT_TRUE(copy->Restore({.FileName = BackupName(), .Tables = {"Accounts"}}));
  std::vector<TestRecord> expected = NumberedRecords(1, 1500, "account");
  for (const TestRecord& record : NumberedRecords(5000, 2, "pending")) expected.push_back(record);
  EXPECT_EQ(Records(*copy, "Accounts"), expected);
  EXPECT_EQ(Records(*database_, "Accounts"), expected);
}

// A handler of the run that starts a transaction over all tables is refused: the run's
// whole-database locks are its own to its end, and a transaction's commit would give them back.
// One over a list of tables, during a backup, ends without giving back what the run holds.
TEST_F(DatabaseBackupTest, NoAllTablesTransactionStartsWhileABackupOrRestoreRuns) {
  std::vector<int32_t> codes;
  // The handler serves both runs. During the restore it tries only the transaction over all
  // tables.
  bool backingUp = true;
  database_->SetBackupProgressHandler(
      nullptr, [&](TObject*, TDataDirectory& Database, const std::string&, int32_t) {
        // The error is caught inside the handler and its code kept, so the run goes on and the
        // refusal can be checked afterwards.
        codes.push_back(ErrorCodeOf([&] { Database.StartTransaction(nullptr); }));
        EXPECT_FALSE(Database.InTransaction());
        if (!backingUp) return;
        const std::vector<std::string> notes = {"Notes"};
        // A transaction over listed tables is allowed during a backup. Its commit must leave the
        // run's own locks in place, or the refusals at later calls would fail.
        EXPECT_EQ(ErrorCodeOf([&] {
                    Database.StartTransaction(&notes);
                    Database.Commit(false);
                  }),
                  0);
      });
  // Open already: the handler runs inside the copy, which holds its files.
  TDataTable* notes = database_->OpenTable("Notes", {});
  ASSERT_TRUE(Backup(6)) << log_.back();
  database_->CloseTable(notes, {});
  backingUp = false;
  ASSERT_TRUE(Restore({"Accounts"})) << log_.back();
  // Without this the loop below would pass over an empty list when the handler had never been
  // called.
  ASSERT_FALSE(codes.empty());
  for (const int32_t code : codes) EXPECT_EQ(code, STORE_TRANSLOCK);
  // Both runs gave their locks back: another user commits over all tables.
  TDataDirectory* theirs = engine_.NewSession().OpenDataDirectory("Db", dir_.file("db"));
  theirs->OpenTable("Notes", {});
  theirs->StartTransaction(nullptr);
  // Commits from another session, which could not get its locks if either run had kept some.
  EXPECT_EQ(ErrorCodeOf([&] { theirs->Commit(false); }), 0);
  EXPECT_EQ(Records(*database_, "Accounts"), NumberedRecords(1, 1500, "account"));
}

// A progress handler runs outside the copy's file locks: another session reads the table being
// copied while the handler waits for it (a server's handler waits for its client), and the
// copy goes on from where it was.
TEST_F(DatabaseBackupTest, AnotherSessionReadsTheCopiedTableWhileTheProgressHandlerRuns) {
  // A session of its own, because the read must compete with the copy for file locks as another
  // user would.
  TDataDirectory* theirs = engine_.NewSession().OpenDataDirectory("Db", dir_.file("db"));
  std::future<std::vector<TestRecord>> reading;
  bool readInsideHandler = false;
  database_->SetBackupProgressHandler(
      nullptr, [&](TObject*, TDataDirectory&, const std::string& Text, int32_t Percent) {
        // Starts a single read, and only when part of the data file is already copied; at 0
        // percent the test would not show that a copy can be interrupted midway.
        if (reading.valid() || Text != "Accounts (data)" || Percent == 0) return;
        reading = std::async(std::launch::async, [&] { return Records(*theirs, "Accounts"); });
        // The wait is bounded: if the copy kept its locks during the handler, the reader could not
        // finish, and after 30 seconds the handler returns false here and lets the copy go on
        // instead of hanging forever.
        readInsideHandler =
            reading.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
      });
  ASSERT_TRUE(Backup(6)) << log_.back();
  // Without a call between 0 and the end nothing would have been read, and get below must not be
  // called on an empty future.
  ASSERT_TRUE(reading.valid()) << "the handler was told of the data file's copy";
  EXPECT_TRUE(readInsideHandler);
  EXPECT_EQ(reading.get(), NumberedRecords(1, 1500, "account"));
  // The copy went on from where it was: the backup restores the table it was made of.
  ASSERT_TRUE(Restore({"Accounts"})) << log_.back();
  EXPECT_EQ(Records(*database_, "Accounts"), NumberedRecords(1, 1500, "account"));
}

TEST_F(DatabaseBackupTest, ARestoreIntoTheMemoryDatabaseMakesMemoryFiles) {
  ASSERT_TRUE(Backup(6));
  // The name Memory with an empty path opens the in-memory database, so the restored files must
  // turn up there and not in a directory.
  TDataDirectory* memory = session_.OpenDataDirectory("Memory", "");
  ASSERT_TRUE(memory->Restore({.FileName = BackupName(), .Tables = {"Notes"}}));
  EXPECT_TRUE(DataEngine()->FileExists("Notes.blb", true));
  EXPECT_EQ(Records(*memory, "Notes"), NumberedRecords(1, 5, "note"));
}

// The operations a fault may hit: every file operation, the locks included.
constexpr uint32_t kFaultOperations = osfoAll;

TEST_F(DatabaseBackupTest, AFailedBackupKeepsTheOlderFileOfItsName) {
  // Cash has only 20 records, which keeps the number of file operations, and so of rounds, well
  // below what Accounts would need.
  CreateTestTable(*database_, "Cash", AccountsDefinition());
  Write("Cash", NumberedRecords(1, 20, "cash"));
  ASSERT_TRUE(Backup(0, {"Notes"}));
  bool faulted = true;
  // Round n puts the fault at operation n. The loop ends after the first run that no fault
  // reached, so each operation of a run has had its turn by then.
  for (int64_t n = 0; faulted; ++n) {
    // Read anew in each round, since a run may succeed in spite of its fault and replace the file.
    const std::string before = ReadFileBytes(BackupName());
    const std::set<std::string> filesBefore = Files(dir_.file("bak"));
    // A fresh database object: a release refused by the fault stays with the object it hit.
    TDataSession& session = engine_.NewSession();
    TDataDirectory* database = Open(session);
    ClearReports();
    bool done = false;
    {
      // The plan covers the backup alone. It ends with this block, so freeing the session and
      // reading the files for the checks are not disturbed, and the failure count is read while it
      // is still in force.
      TScopedFaultPlan plan(TOsFaultPlan{n, true, EIO, kFaultOperations});
      done = database->Backup({.FileName = BackupName(),
                               .Description = "",
                               .Tables = {"Cash", "Notes"},
                               .CompressionLevel = 6});
      faulted = OsFaultFailureCount() > 0;
    }
    engine_.FreeSession(session);
    SCOPED_TRACE(::testing::Message() << "operation " << n);
    if (!done) {
      ASSERT_FALSE(log_.empty());
      // The failure has to be the last line logged, with nothing after it that claims completion.
      EXPECT_EQ(log_.back().rfind("Error during backup of database " + DatabaseText() + " - ", 0),
                0u)
          << log_.back();
      EXPECT_EQ(ReadFileBytes(BackupName()), before) << "the older backup stays as it was";
      EXPECT_EQ(Files(dir_.file("bak")), filesBefore) << "no work file is left";
    } else {
      // A run that got over its fault has to end with the normal closing line.
      EXPECT_EQ(log_.back().rfind("Backup of database ", 0), 0u) << log_.back();
    }
    if (!faulted) {
      EXPECT_TRUE(done);
    }
  }
  // The last round met no fault, so by now the file that held only Notes has been replaced by one
  // with both tables.
  const ParsedBackup backup = BackupParser(ReadFileBytes(BackupName())).Parse();
  EXPECT_EQ(backup.Header.Tables, (std::vector<std::string>{"Cash", "Notes"}));
}

TEST_F(DatabaseBackupTest, AFailedRestoreLeavesEveryTableWhollyOldOrWhollyNew) {
  CreateTestTable(*database_, "Cash", AccountsDefinition());
  Write("Cash", NumberedRecords(1, 20, "cash"));
  ASSERT_TRUE(Backup(6, {"Cash", "Notes"}));
  const std::vector<TestRecord> backedUpCash = Records(*database_, "Cash");
  const std::vector<TestRecord> backedUpNotes = Records(*database_, "Notes");
  bool faulted = true;
  for (int64_t n = 0; faulted; ++n) {
    // Each round adds a record with a new number, so the changed state always differs from the
    // backed-up one and the two outcomes can be told apart.
    Write("Cash", NumberedRecords(7000 + int32_t(n), 1, "changed"));
    Write("Notes", NumberedRecords(7000 + int32_t(n), 1, "changed"));
    const std::vector<TestRecord> changedCash = Records(*database_, "Cash");
    const std::vector<TestRecord> changedNotes = Records(*database_, "Notes");
    const std::set<std::string> filesBefore = Files(dir_.file("db"));
    TDataSession& session = engine_.NewSession();
    TDataDirectory* database = Open(session);
    ClearReports();
    bool done = false;
    {
      TScopedFaultPlan plan(TOsFaultPlan{n, true, EIO, kFaultOperations});
      done = database->Restore({.FileName = BackupName(), .Tables = {"Cash", "Notes"}});
      faulted = OsFaultFailureCount() > 0;
    }
    // The session is freed before the tables are read through database_, so nothing it still holds
    // can get in the way.
    engine_.FreeSession(session);
    SCOPED_TRACE(::testing::Message() << "operation " << n);
    if (!done) {
      ASSERT_FALSE(log_.empty());
      EXPECT_EQ(log_.back().rfind("Error during restore of database ", 0), 0u) << log_.back();
      EXPECT_EQ(Files(dir_.file("db")), filesBefore) << "no work file is left";
    }
    // Despite its name this holds the records of Cash.
    const std::vector<TestRecord> accounts = Records(*database_, "Cash");
    const std::vector<TestRecord> notes = Records(*database_, "Notes");
    // Each table is judged by itself: a fault between the two may leave Cash restored and Notes
    // changed, but neither may be a mixture.
    EXPECT_TRUE(accounts == changedCash || accounts == backedUpCash);
    EXPECT_TRUE(notes == changedNotes || notes == backedUpNotes);
    // Success reported after a fault still has to mean that both tables were restored.
    if (done) {
      EXPECT_EQ(accounts, backedUpCash);
      EXPECT_EQ(notes, backedUpNotes);
    }
    if (!faulted) {
      EXPECT_TRUE(done);
    }
  }
}

TEST_F(DatabaseBackupTest, LocksHeldByAnotherUserAreReportedLikeAnyFailure) {
  ASSERT_TRUE(Backup(0, {"Notes"}));
  const std::string older = ReadFileBytes(BackupName());
  TDataSession& other = engine_.NewSession();
  TDataDirectory* theirs = other.OpenDataDirectory("Db", dir_.file("db"));
  theirs->OpenTable("Notes", {});
  const std::vector<std::string> notes = {"Notes"};
  // Starts a transaction on Notes for the other user, so the backup of both tables cannot get the
  // lock it needs.
  theirs->StartTransaction(&notes);
  ClearReports();
  EXPECT_FALSE(Backup(0));
  EXPECT_NE(log_.back().find("10229"), std::string::npos) << log_.back();
  // The backup that was refused must leave the earlier file of the same name as it was.
  EXPECT_EQ(ReadFileBytes(BackupName()), older);
  theirs->Rollback();
  // A reader of another user keeps a restore from the write regions of the tables.
  TDataTable* reading = theirs->OpenTable("Notes", {});
  // A plain read lock is enough to stop the restore, which needs write access to the table.
  reading->ReadLock();
  ClearReports();
  EXPECT_FALSE(Restore({"Notes"}));
  EXPECT_NE(log_.back().find("10229"), std::string::npos) << log_.back();
  reading->ReadUnlock();
  theirs->CloseTable(reading, {});
  // Closed twice because this session opened Notes twice, for the transaction and for the read.
  // With one open left the table would still be in use and the last restore refused.
  theirs->CloseTable(reading, {});
  ClearReports();
  EXPECT_TRUE(Restore({"Notes"})) << log_.back();
}

TEST_F(DatabaseBackupTest, RestoringATableInUseFailsWith11013) {
  ASSERT_TRUE(Backup(0));
  // Makes the table differ from its backup, so a restore that went through in spite of the open
  // table would be noticed.
  Write("Accounts", NumberedRecords(9000, 1, "open"));
  const std::vector<TestRecord> before = Records(*database_, "Accounts");
  TDataTable* open = database_->OpenTable("Accounts", {});
  ClearReports();
  EXPECT_FALSE(Restore({"Accounts"}));
  ASSERT_FALSE(log_.empty());
  EXPECT_NE(log_.back().find("11013"), std::string::npos) << log_.back();
  // Read through the table that stayed open, which must still work after the refused restore; the
  // check after the close looks at the files afresh.
  EXPECT_EQ(ReadRecords(*open), before);
  database_->CloseTable(open, {});
  EXPECT_EQ(Records(*database_, "Accounts"), before);
  // Two files of Accounts, three of Notes and store.lck make six.
  EXPECT_EQ(Files(dir_.file("db")).size(), 6u) << "no work file is left";
}

TEST_F(DatabaseBackupTest, ARestoreIntoAReadOnlyDatabaseIsRefused) {
  ASSERT_TRUE(Backup(0));
  // Closed first, so that the open below meets the directory in its new state and does not just
  // count another reference.
  session_.CloseDataDirectory(database_, false);
  std::filesystem::remove(dir_.file("db/store.lck"));
  // Mode 0555 takes away the right to write in the directory; files there can be read but none
  // created.
  ASSERT_EQ(chmod(dir_.file("db").c_str(), 0555), 0);
  database_ = Open(session_);
  ClearReports();
  EXPECT_FALSE(Restore({"Accounts"}));
  EXPECT_NE(log_.back().find("11013"), std::string::npos) << log_.back();
  // The backup file goes to bak, which is still writable.
  EXPECT_TRUE(Backup(0)) << "a backup only reads";
  session_.CloseDataDirectory(database_, false);
  // Gives the write permission back, without which the temporary directory could not be emptied at
  // the end.
  chmod(dir_.file("db").c_str(), 0755);
}

// A backup file of one table section with the given names, each part recording Size and
// holding Held bytes (Size when not given).
std::string CraftedBackup(const std::vector<std::string>& Names, int32_t BlobCount,
                          int64_t Size = 4, int64_t Held = -1) {
  TBackupHeader header;
  // The engine's real signature lets the file pass as a backup, so that a refusal comes from the
  // names, counts or sizes under test.
  header.Signature = DataEngine()->SignatureDigest();
  header.Tables = {"evil"};
  std::string bytes = Bytes(EncodeBackupHeader(header));
  // A negative Held means as many bytes as Size says, and a negative total becomes 0: Size -4
  // alone holds nothing, while Size 1000000 with Held 4 holds four bytes.
  const size_t held = static_cast<size_t>(std::max<int64_t>(Held < 0 ? Size : Held, 0));
  for (size_t i = 0; i < Names.size(); ++i) {
    // Only the first part gets the BLOB count, as in a real section; the null pointer leaves it
    // out for the others.
    bytes += Bytes(EncodeBackupPartHeader(Names[i], i == 0 ? &BlobCount : nullptr, Size));
    bytes += std::string(held, 'P');
  }
  return bytes;
}

TEST_F(DatabaseBackupTest, UntrustedNamesWriteNothingOutsideTheDatabase) {
  struct Case {
    const char* What;
    std::vector<std::string> Names;
    int32_t BlobCount;
  };
  const std::vector<Case> cases = {
      {"a parent directory", {"..\\evil.dat", "..\\evil.idx"}, 0},
      {"a parent directory with slashes", {"../evil.dat", "../evil.idx"}, 0},
      {"a subdirectory", {"sub\\evil.dat", "sub\\evil.idx"}, 0},
      {"a drive", {"c:evil.dat", "c:evil.idx"}, 0},
      {"an index of another table", {"evil.dat", "Accounts.idx"}, 0},
      {"a BLOB file of another table", {"evil.dat", "evil.idx", "Notes.blb"}, 1},
      {"an index name of another kind", {"evil.dat", "evil.lck"}, 0},
      {"a data name of another kind", {"evil.lck", "evil.idx"}, 0},
  };
  // Both listings are taken before the first case, so a file written beside the database or into
  // it shows up as a difference.
  const std::set<std::string> outside = Files(dir_.path().string());
  const std::set<std::string> inside = Files(dir_.file("db"));
  for (const Case& c : cases) {
    WriteFileBytes(BackupName(), CraftedBackup(c.Names, c.BlobCount));
    ClearReports();
    EXPECT_FALSE(Restore({"evil", "evil.lck"})) << c.What;
    ASSERT_FALSE(log_.empty());
    // The refusal must be the one for bad names, error 12036, and not some later failure that
    // happens to stop the restore.
    EXPECT_NE(log_.back().find("12036"), std::string::npos) << c.What << ": " << log_.back();
    EXPECT_EQ(Files(dir_.path().string()), outside) << c.What;
    EXPECT_EQ(Files(dir_.file("db")), inside) << c.What;
  }
  // Two of the cases name files of existing tables, so the listings alone would not show an
  // overwritten Accounts.idx; reading the table does.
  EXPECT_EQ(Records(*database_, "Accounts").size(), 1500u);
}

TEST_F(DatabaseBackupTest, TruncatedAndForeignBackupFilesFailWithTheirLine) {
  ASSERT_TRUE(Backup(6));
  const std::string valid = ReadFileBytes(BackupName());
  const std::string d = DatabaseText();
  std::vector<std::pair<std::string, std::string>> cases;
  // The fixed cuts fall in turn before and inside the signature, right behind it, inside the time
  // (bytes 24 to 31), after the length byte of the first table name, and inside the first part's
  // name, which starts at 59. The others depend on the file's length and cut into the sections or
  // take off the last byte.
  for (const size_t cut : {size_t{0}, size_t{10}, size_t{16}, size_t{30}, size_t{45}, size_t{70},
                           valid.size() / 3, valid.size() / 2, valid.size() - 1}) {
    cases.emplace_back("cut at " + std::to_string(cut), valid.substr(0, cut));
  }
  std::string foreign(4000, '\0');
  // A fixed formula rather than random bytes, so a failure can be repeated; the values start with
  // 11, 48 and 85.
  for (size_t i = 0; i < foreign.size(); ++i) foreign[i] = static_cast<char>(i * 37 + 11);
  cases.emplace_back("foreign bytes", foreign);
  std::string huge = valid;
  // The table count stands at 16 + 8 + 8 + 8 = 40, behind the description. It is overwritten with
  // a million while the file still holds two names.
  WriteLE<int32_t>(huge.data() + 16 + 8 + 8 + 8, 1000000);
  cases.emplace_back("a table count beyond the file", huge);
  cases.emplace_back("a negative part size", CraftedBackup({"evil.dat", "evil.idx"}, 0, -4));
  cases.emplace_back("a negative BLOB count", CraftedBackup({"evil.dat", "evil.idx"}, -1));
  cases.emplace_back("a part size beyond the file",
                     CraftedBackup({"evil.dat", "evil.idx"}, 0, 1000000, 4));
  for (const auto& [what, bytes] : cases) {
    WriteFileBytes(BackupName(), bytes);
    ClearReports();
    // Asks for evil as well, so the parts of the crafted files are actually read and not skipped
    // as tables nobody wanted.
    EXPECT_FALSE(Restore({"Accounts", "Notes", "evil"})) << what;
    ASSERT_FALSE(log_.empty()) << what;
    EXPECT_EQ(log_.back().rfind("Error during restore of database " + d + " - ", 0), 0u)
        << what << ": " << log_.back();
    // The count is 1500 whether Accounts was left alone or already restored before the damage was
    // met, since the backup was made from the same records.
    EXPECT_EQ(Records(*database_, "Accounts").size(), 1500u) << what;
  }
}

}  // namespace
}  // namespace database_backup_test
}  // namespace tablestore
