// Table maintenance and backups of a remote session against the in-process server: a whole
// script of creating, filling, indexing, streaming, exporting, copying, renaming, optimising,
// verifying, altering, backing up and restoring answers as on a local session; the server's
// progress, log and data-lost questions reach the client's hooks only when the request asks for
// them; a verification leaves a damaged table as it was and the repair mends it; an alteration
// whose data-lost question is answered "no" leaves the table as it was; a change whose reply is
// lost is not sent again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/string_list.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/remote_link.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore::server_testing {
namespace {

using testing_support::ErrorCodeOf;

// A fixed clock makes log lines that carry a time equal on both sides and predictable in the
// tests. The half stands for noon.
const TDateTime kMoment = 46000.5;

// What a cursor's hooks heard.
struct THeard {
  // Steps joins the step's text and its percentage, as in "Verifying index data 100"; Lost joins
  // the kind's number and the name. Plain strings compare and print easily.
  std::vector<int32_t> Progress;
  std::vector<std::string> Steps;
  std::vector<std::string> Lines;
  std::vector<std::string> Lost;
  // The answer to a data-lost question.
  bool Continue = true;

  // The hooks keep a pointer to this object, so it must live as long as the cursor may call them.
  // Calling it again on the same cursor just sets the hooks anew.
  void Listen(TDataCursor& Cursor) {
    Cursor.SetProgressHandler(nullptr, [this](TObject*, TDataCursor&, int32_t Percent) {
      Progress.push_back(Percent);
    });
    Cursor.SetSteppedProgressHandler(
        nullptr, [this](TObject*, TDataCursor&, const std::string& Step, int32_t Percent) {
          Steps.push_back(Step + " " + std::to_string(Percent));
        });
    Cursor.SetLogHandler(nullptr, [this](TObject*, TDataCursor&, const std::string& Text) {
      Lines.push_back(Text);
    });
    Cursor.SetDataLostHandler(nullptr, [this](TObject*, TDataCursor&, uint8_t Kind,
                                              const std::string& Name, bool& MayContinue,
                                              bool&) {
      Lost.push_back(std::to_string(Kind) + " " + Name);
      // The answer goes back through the reference argument. The last argument is left as the
      // caller set it.
      MayContinue = Continue;
    });
  }
  // Forgets what was heard, but keeps the chosen answer and the hooks already set.
  void Clear() {
    Progress.clear();
    Steps.clear();
    Lines.clear();
    Lost.clear();
  }
};

// Creation and alteration use the same settings, so an alteration in these tests differs from the
// original table in its fields alone.
TNewTableSettings LedgerSettings() {
  TNewTableSettings settings;
  settings.Description = "Ledger";
  settings.IndexPageSize = 1024;
  return settings;
}

// Builds the raw record: at each field's offset stands a byte set to 1, and the value follows it.
// Id 2 with "apple" gives 1, 2, 0, 0, 0 at the first field and 1 then the letters at the second.
// The buffer starts zeroed, and that leaves the zero which ends the name. The name must fit its
// field, as no length is checked here.
std::vector<uint8_t> LedgerRecord(TDataCursor& Cursor, int32_t Id, const std::string& Name) {
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  const FieldDescriptor& id = Cursor.GetFieldDefAt(1);
  const FieldDescriptor& name = Cursor.GetFieldDefAt(2);
  record[id.Offset()] = 1;
  WriteLE<int32_t>(record.data() + id.Offset() + 1, Id);
  record[name.Offset()] = 1;
  std::copy(Name.begin(), Name.end(), record.begin() + name.Offset() + 1);
  return record;
}

// The names of the cursor's records in its order.
std::string Names(TDataCursor& Cursor) {
  std::string names;
  // One buffer serves all records; each successful read overwrites it.
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  const FieldDescriptor& name = Cursor.GetFieldDefAt(2);
  Cursor.SetToBegin();
  // Zero means a record was read; any other result ends the loop.
  while (Cursor.GetNextRecord(record) == 0) {
    // The name is read as a zero-ended string just past the field's leading byte, matching how
    // LedgerRecord writes it.
    names += reinterpret_cast<const char*>(record.data() + name.Offset() + 1);
    names += ";";
  }
  return names;
}

// An exclusive cursor on the table, opened when asked; it goes with its database.
TDataCursor& Cursor(TDataDirectory& Database, const std::string& Table, bool Open) {
  // A caller that is done early deletes the cursor itself. The tests do so because the cursor is
  // exclusive and would stand in the way of the next one on the same table.
  auto* cursor = new TDataCursor(Database);
  cursor->SetTableName(Table);
  cursor->SetExclusive(true);
  if (Open) cursor->OpenCursor();
  return *cursor;
}

// Two sessions can look at the same directory: a remote one through the server, and a local one
// that prepares or damages tables directly. Their exclusive cursors must not overlap on a table,
// so the local cursor is deleted before the remote one opens.
class TRemoteMaintenanceTest : public TServerTest {
 protected:
  void SetUp() override {
    SetRemoteSecondMs(20);
    // The clock is fixed before the server starts, so that its log lines carry the same moment.
    SetNow(kMoment);
    booksDir_ = Dir().file("books");
    localDir_ = Dir().file("local");
    std::filesystem::create_directories(booksDir_);
    std::filesystem::create_directories(localDir_);
    const std::string books = booksDir_;
    TServerOptions options;
    options.Prepare = [books](TConfiguration& Configuration) {
      bool invalid = false;
      Configuration.AddDatabase("Books", "", invalid, books);
    };
    options.Adjust = [this](TDataServer& Server) {
      for (const uint16_t code : {REQUEST_LOADFROMSTREAM, REQUEST_IMPORTTABLE}) {
        // The handler is copied, because the next statement replaces the one registered under this
        // code and the wrapper still has to call it.
        const TRequestHandler original = *Server.FindRequestHandler(code);
        Server.SetRequestHandler(code, [this, code, original](TServerThread& Thread) {
          original(Thread);
          // The request ran; its reply never reaches the client.
          uint16_t expected = code;
          // Only the armed code matches, and the same step disarms it. The connection is therefore
          // dropped once: if the client sent the change again, the second request would run and be
          // answered, and the record count would show it.
          if (dropReplyOf_.compare_exchange_strong(expected, 0)) Thread.CloseConnection();
        });
      }
    };
    StartServer(options);
  }
  // Directories are closed before their sessions go, and both before the base fixture's teardown.
  // A session that the test never asked for was never created, hence the checks.
  void TearDown() override {
    if (remote_) remote_->CloseDataDirectory(remoteBooks_, true);
    remote_.reset();
    if (local_) local_->CloseDataDirectory(localBooks_, true);
    local_.reset();
    TServerTest::TearDown();
    SetRemoteSecondMs(1000);
  }

  TDataDirectory& RemoteBooks() {
    // The session is made and logged in on first use, so later calls return the same directory.
    if (!remote_) {
      remote_ = std::make_unique<TDataSession>(*DataEngine());
      remote_->SetRemotePort(MainPort());
      remote_->SetRemoteEncryptionPassword(kTestEncryptionPassword);
      remote_->SetRemoteTimeout(2000);
      remote_->SetRemote(true);
      remote_->SetRemoteUser("Admin");
      remote_->SetRemotePassword("Vornith");
      remote_->Connect();
      remote_->Login();
      remoteBooks_ = remote_->OpenDataDirectory("Books", "");
    }
    return *remoteBooks_;
  }
  // A local session of the server's engine on the same directory.
  TDataDirectory& ServerSideBooks() {
    if (!local_) {
      local_ = std::make_unique<TDataSession>(*DataEngine());
      // The path is given here, in contrast to the remote session, which names the registered
      // database and gives no directory.
      localBooks_ = local_->OpenDataDirectory("Books", booksDir_);
    }
    return *localBooks_;
  }

  // Leaves a sound table with records 1 pear, 2 apple and 3 fig. The ids and names sort
  // differently, so a change of order can be seen.
  static void CreateLedger(TDataDirectory& Database, const std::string& Name) {
    TTableDefinition definition = testing_support::AccountsDefinition();
    TDataCursor& cursor = Cursor(Database, Name, false);
    // The cursor is not opened until the table exists, so creation comes first and OpenCursor
    // second.
    cursor.CreateTable(LedgerSettings(), definition.Fields, 0, definition.Indexes);
    cursor.OpenCursor();
    for (const auto& [id, name] : {std::pair<int32_t, std::string>{1, "pear"}, {2, "apple"},
                                   {3, "fig"}}) {
      std::vector<uint8_t> record = LedgerRecord(cursor, id, name);
      // LedgerRecord fills in the two fields and nothing else, so the append is asked to compute
      // the record's hash.
      cursor.AppendRecord(record, {.ComputeHash = true});
    }
    // Releases the exclusive hold, so that another session can open the table.
    delete &cursor;
  }

  // The test's thread arms it and a server thread reads and clears it, hence the atomic. Zero
  // means that no reply is to be dropped.
  std::atomic<uint16_t> dropReplyOf_{0};
  std::string booksDir_;
  std::string localDir_;
  std::unique_ptr<TDataSession> remote_;
  TDataDirectory* remoteBooks_ = nullptr;
  std::unique_ptr<TDataSession> local_;
  TDataDirectory* localBooks_ = nullptr;
};

// Every maintenance operation in turn, each answer written down. File names are given by File.
std::vector<std::string> Script(TDataDirectory& Database,
                                const std::function<std::string(const std::string&)>& File) {
  std::vector<std::string> said;
  // Each answer becomes one labelled string, such as "count: 3". Two runs can then be compared as
  // plain lists, and a difference shows the operation it came from.
  const auto say = [&](const std::string& What, const auto& Value) {
    said.push_back(What + ": " + ::testing::PrintToString(Value));
  };
  TTableDefinition definition = testing_support::AccountsDefinition();
  {
    TDataCursor& cursor = Cursor(Database, "Ledger", false);
    TNewTableSettings settings = LedgerSettings();
    settings.LastAutoInc = 40;
    cursor.CreateTable(settings, definition.Fields, 0, definition.Indexes);
    say("exists", Database.TableExists("Ledger", false));
    cursor.OpenCursor();
    THeard heard;
    // The hooks stay in place through the operations below; Clear after each one keeps its
    // progress apart from the next one's.
    heard.Listen(cursor);
    for (const auto& [id, name] : {std::pair<int32_t, std::string>{1, "pear"}, {2, "apple"},
                                   {3, "fig"}}) {
      std::vector<uint8_t> record = LedgerRecord(cursor, id, name);
      cursor.AppendRecord(record, {.ComputeHash = true});
    }
    say("count", cursor.GetRecordCount());
    say("stop words", cursor.GetTextIndexStopWords().Count());
    IndexDescriptor byName;
    byName.SetName("ByName");
    // Field number 2 is the name; the first argument is the position within the index, counted
    // from zero.
    byName.SetFieldNumber(0, 2);
    byName.SetFieldCount(1);
    cursor.AddSecondaryIndex(byName, 1);
    say("indexes", cursor.GetIndexCount());
    // Makes the new index the active one, so the names come out in its order and not in the order
    // they were added.
    cursor.SetIndexName("ByName");
    say("by name", Names(cursor));
    say("index progress", heard.Progress);
    heard.Clear();
    const std::vector<uint8_t> stream = cursor.SaveToStream(true);
    say("stream", stream.size());
    // The table is emptied after the stream was taken, so the names read after loading can have
    // come only from the stream.
    cursor.EmptyTable();
    say("emptied", cursor.GetRecordCount());
    cursor.LoadFromStream(stream, true);
    say("loaded", Names(cursor));
    say("stream progress", heard.Progress);
    heard.Clear();
    std::vector<FieldDescriptor> columns = {cursor.GetFieldDefAt(1), cursor.GetFieldDefAt(2)};
    // Export and import are given the same separator, columns and formats, so the text can be read
    // back. The import adds to the table: the three exported records join the three already there.
    cursor.ExportTable(File("ledger.txt"), ',', columns, "yyyy-mm-dd", "hh:nn:ss", '.', true,
                       true);
    cursor.ImportTable(File("ledger.txt"), ',', columns, "yyyy-mm-dd", "hh:nn:ss", '.', true,
                       true);
    say("imported", cursor.GetRecordCount());
    say("text progress", heard.Progress);
    heard.Clear();
    cursor.CopyTable("", "LedgerCopy", true, true);
    say("copied", Database.TableExists("LedgerCopy", false));
    say("copy progress", heard.Progress);
    // The index was added as "ByName" and is the active one, so this tries a name in another case
    // and also shows which order the cursor falls back to.
    cursor.DeleteIndex("byname");
    say("indexes after delete", cursor.GetIndexCount());
    say("order after delete", Names(cursor));
    // Puts an index back, so that deleting all of them has a secondary one to remove.
    cursor.AddSecondaryIndex(byName, 0);
    cursor.DeleteAllIndexes();
    say("indexes after delete all", cursor.GetIndexCount());
    delete &cursor;
  }
  {
    TDataCursor& copy = Cursor(Database, "LedgerCopy", false);
    copy.RenameTable("LedgerTwo");
    say("renamed", Database.TableExists("LedgerTwo", false));
    // The cursor is pointed at the new name before it reads the description and deletes the table.
    // The description was set on the original table, so reading it here shows what the copy and
    // the rename carried over.
    copy.SetTableName("LedgerTwo");
    say("description", copy.GetTableDescription());
    copy.DeleteTable();
    say("deleted", Database.TableExists("LedgerTwo", false));
    delete &copy;
  }
  {
    // Left closed: optimising, verifying, altering and upgrading are all started here on a cursor
    // that is not open.
    TDataCursor& cursor = Cursor(Database, "Ledger", false);
    THeard heard;
    heard.Listen(cursor);
    cursor.OptimizeTable("", true, true);
    say("optimize progress", heard.Progress);
    heard.Clear();
    // A local cursor's hooks go when the operation closes it again.
    heard.Listen(cursor);
    // The first argument asks for a verification without repair. The log and the steps are
    // compared as well as the result, and they can be equal because the clock stands still.
    say("verified", cursor.RepairTable(true, false, true, true, false));
    say("verify log", heard.Lines);
    say("verify steps", heard.Steps);
    heard.Clear();
    std::vector<FieldDescriptor> fields = definition.Fields;
    fields.push_back(testing_support::TestField("Note", kFieldTypeString, 10));
    // Fields are numbered from 1, so the one added behind the id and the name is number 3.
    fields.back().SetFieldNumber(3);
    cursor.AlterTable(LedgerSettings(), true, fields, 0, definition.Indexes, true, true);
    cursor.OpenCursor();
    say("fields after alter", cursor.GetFieldCount());
    say("names after alter", Names(cursor));
    // Closed again for the upgrade; the hooks are set once more because closing drops them on a
    // local cursor.
    cursor.CloseCursor();
    heard.Listen(cursor);
    cursor.UpgradeTable(true, true);
    say("upgrade log", heard.Lines);
    delete &cursor;
  }
  {
    TBackupOptions backup;
    // File turns the name into a full path for the local run and leaves it bare for the remote
    // one, where the server places it in the database's directory.
    backup.FileName = File("ledger.bak");
    backup.Description = "Before the end";
    backup.Tables = {"Ledger"};
    backup.CompressionLevel = 5;
    std::vector<std::string> log;
    std::vector<std::string> progress;
    // Both backup hooks refer to locals of this block, while the database outlives it. They are
    // cleared at the end of the block for that reason.
    Database.SetBackupLogHandler(nullptr, [&](TObject*, TDataDirectory&, const std::string& Text) {
      log.push_back(Text);
    });
    Database.SetBackupProgressHandler(
        nullptr, [&](TObject*, TDataDirectory&, const std::string& Text, int32_t Percent) {
          progress.push_back(Text + " " + std::to_string(Percent));
        });
    // Setting a hook is not the whole of it: the backup's options also say whether log and
    // progress are wanted.
    backup.WantLog = true;
    backup.WantProgress = true;
    say("backed up", Database.Backup(backup));
    // The backup file's line names it by its path on its own side.
    std::erase_if(log, [](const std::string& Line) { return Line.rfind("Backup file ", 0) == 0; });
    say("backup log", log);
    // Only the final progress entry is compared, not the ones on the way to it.
    say("backup progress", progress.empty() ? "" : progress.back());
    std::string description;
    TDateTime moment = 0;
    std::vector<std::string> tables;
    say("information", Database.GetBackupInfo(File("ledger.bak"), description, moment, tables));
    say("described", description);
    say("tables", tables);
    TDataCursor& cursor = Cursor(Database, "Ledger", false);
    // The table is removed first, so the names read after the restore must come from the backup.
    cursor.DeleteTable();
    delete &cursor;
    TRestoreOptions restore;
    restore.FileName = File("ledger.bak");
    // Written in lower case although the table was backed up as "Ledger", so the choice of tables
    // is tried with another case.
    restore.Tables = {"ledger"};
    say("restored", Database.Restore(restore));
    TDataCursor& back = Cursor(Database, "Ledger", true);
    say("after restore", Names(back));
    delete &back;
    Database.SetBackupLogHandler(nullptr, {});
    Database.SetBackupProgressHandler(nullptr, {});
  }
  return said;
}

TEST_F(TRemoteMaintenanceTest, AWholeScriptAnswersAsOnALocalSession) {
  TDataSession local(*DataEngine());
  // The local run has a directory of its own, so both runs start without a Ledger table and
  // neither sees the other's files.
  TDataDirectory* here = local.OpenDataDirectory("Books", localDir_);
  const std::vector<std::string> expected =
      Script(*here, [&](const std::string& Name) { return localDir_ + "/" + Name; });
  local.CloseDataDirectory(here, true);
  const std::vector<std::string> answered =
      Script(RemoteBooks(), [](const std::string& Name) { return Name; });
  // The local session's answers are the standard; nothing in the script states what an answer
  // should be.
  EXPECT_EQ(answered, expected);
  // The files lie in the database's directory on the server's side.
  EXPECT_TRUE(std::filesystem::exists(booksDir_ + "/ledger.txt"));
  EXPECT_TRUE(std::filesystem::exists(booksDir_ + "/ledger.bak"));
}

TEST_F(TRemoteMaintenanceTest, ProgressIsRelayedOnlyWhenTheRequestAsksForIt) {
  CreateLedger(ServerSideBooks(), "Ledger");
  TDataCursor& cursor = Cursor(RemoteBooks(), "Ledger", true);
  THeard heard;
  heard.Listen(cursor);
  struct TCase {
    const char* Label;
    bool Relay;
    bool Heard;
  };
  // The copy sets its relay when asked and clears it otherwise: an earlier relay stays off.
  const TCase cases[] = {{"asked", true, true}, {"not asked after one that was", false, false}};
  // Each copy gets a new name, Copy1 and then Copy2, so the second never meets an existing table.
  int copies = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    heard.Clear();
    cursor.CopyTable("", "Copy" + std::to_string(++copies), false, c.Relay);
    EXPECT_EQ(!heard.Progress.empty(), c.Heard);
    if (c.Heard) {
      // A relay that was asked for must run to its end, not just begin.
      EXPECT_EQ(heard.Progress.back(), 100);
    }
  }
  delete &cursor;
}

TEST_F(TRemoteMaintenanceTest, VerificationLeavesADamagedTableAndTheRepairMendsIt) {
  CreateLedger(ServerSideBooks(), "Ledger");
  {
    TDataCursor& damage = Cursor(ServerSideBooks(), "Ledger", true);
    // The table holds three records but is now said to hold seven. That is the fault the
    // verification has to find.
    damage.Table()->SetRecordCount(7);
    // The cursor is exclusive, so the flush must be told to write even then; otherwise the wrong
    // count might not reach the file that the server opens.
    damage.FlushBuffers({.AlsoWhenExclusive = true, .DataChanged = true});
    delete &damage;
  }
  TDataCursor& cursor = Cursor(RemoteBooks(), "Ledger", false);
  THeard heard;
  heard.Listen(cursor);
  // Formatted from the same fixed clock as the server's log, so whole lines can be compared.
  const std::string at = DateTimeToStr(kMoment);
  struct TCase {
    bool VerifyOnly;
    bool Sound;
    std::vector<std::string> Lines;
    std::string StageEnd;
  };
  // The cases build on one another through the table on disk and must run in this order: two
  // verifications find the same fault, the repair fixes it, and the last verification finds
  // nothing.
  const TCase cases[] = {
      {true, false,
       {"Verification of table Ledger started at " + at, "Invalid total record count of 7",
        "Verification of table Ledger completed at " + at},
       "Verifying index data 100"},
      // The verification wrote nothing: the fault is still there.
      {true, false,
       {"Verification of table Ledger started at " + at, "Invalid total record count of 7",
        "Verification of table Ledger completed at " + at},
       "Verifying index data 100"},
      {false, false,
       {"Repair of table Ledger started at " + at, "Invalid total record count of 7, error fixed",
        "Repair of table Ledger completed at " + at},
       "Repairing index data 100"},
      {true, true,
       {"Verification of table Ledger started at " + at,
        "Verification of table Ledger completed at " + at},
       "Verifying index data 100"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.VerifyOnly ? "verify" : "repair");
    heard.Clear();
    // The result tells whether the table was found sound, not whether it is sound now: the repair
    // answers false although it mends the count.
    EXPECT_EQ(cursor.RepairTable(c.VerifyOnly, false, true, true, false), c.Sound);
    EXPECT_EQ(heard.Lines, c.Lines);
    // Searched for anywhere in the list, since this step need not be the last one heard.
    EXPECT_NE(std::find(heard.Steps.begin(), heard.Steps.end(), c.StageEnd), heard.Steps.end());
  }
  delete &cursor;
}

TEST_F(TRemoteMaintenanceTest, AnAlterationRefusedAtItsDataLostQuestionLeavesTheTable) {
  CreateLedger(ServerSideBooks(), "Ledger");
  TTableDefinition definition = testing_support::AccountsDefinition();
  // The names become numbers: none of them converts.
  std::vector<FieldDescriptor> fields = definition.Fields;
  FieldDescriptor number = testing_support::TestField("Name", kFieldTypeInteger);
  // The replacement must keep field number 2 to stand for the existing name field. In the vector,
  // which counts from zero, that field is at index 1.
  number.SetFieldNumber(2);
  fields[1] = number;
  struct TCase {
    const char* Label;
    bool Continue;
    bool Changed;
  };
  // The refusal has to come first: once the alteration is accepted, the name field is a number and
  // the original table is gone.
  const TCase cases[] = {{"answered no", false, false}, {"answered yes", true, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TDataCursor& cursor = Cursor(RemoteBooks(), "Ledger", false);
    THeard heard;
    heard.Continue = c.Continue;
    heard.Listen(cursor);
    cursor.AlterTable(LedgerSettings(), true, fields, 0, definition.Indexes, false, true);
    // The question must be asked in both cases; without it the refusal would prove nothing.
    EXPECT_FALSE(heard.Lost.empty());
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetFieldDefAt(2).FieldType() == kFieldTypeInteger, c.Changed);
    // Accepting the loss costs the values that do not convert, not the records: three remain
    // either way.
    EXPECT_EQ(cursor.GetRecordCount(), 3);
    if (!c.Changed) {
      EXPECT_EQ(Names(cursor), "pear;apple;fig;");
    }
    // The next case opens its own exclusive cursor on the table, so this one must be gone.
    delete &cursor;
  }
}

TEST_F(TRemoteMaintenanceTest, AChangeWhoseReplyIsLostIsNotRunTwice) {
  CreateLedger(ServerSideBooks(), "Ledger");
  TDataCursor& cursor = Cursor(RemoteBooks(), "Ledger", true);
  // Taken while the table holds three records, like the text export below, so each load or import
  // that runs adds exactly three.
  const std::vector<uint8_t> stream = cursor.SaveToStream(false);
  const std::vector<FieldDescriptor> columns = {cursor.GetFieldDefAt(1), cursor.GetFieldDefAt(2)};
  cursor.ExportTable("ledger.txt", ',', columns, "yyyy-mm-dd", "hh:nn:ss", '.', false, false);
  struct TCase {
    const char* Label;
    uint16_t Code;
    std::function<void()> Run;
  };
  const TCase cases[] = {
      {"stream", REQUEST_LOADFROMSTREAM, [&] { cursor.LoadFromStream(stream, false); }},
      {"text", REQUEST_IMPORTTABLE,
       [&] {
         cursor.ImportTable("ledger.txt", ',', columns, "yyyy-mm-dd", "hh:nn:ss", '.', false,
                            false);
       }},
  };
  int32_t expected = 3;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // Armed just before the call, so that nothing earlier can use it up.
    dropReplyOf_ = c.Code;
    // The client must report the lost connection and not quietly send the change again.
    EXPECT_EQ(ErrorCodeOf(c.Run), STORE_REMOTECOMMLOST);
    // The session came back with the cursor: the three records were added once.
    expected += 3;
    // The records were added on the server and the reply was lost, so the cursor is refreshed
    // before its count is compared.
    cursor.Refresh();
    EXPECT_EQ(cursor.GetRecordCount(), expected);
  }
  delete &cursor;
}

}  // namespace
}  // namespace tablestore::server_testing
