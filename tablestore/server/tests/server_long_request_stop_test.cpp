// A server that stops while a client's request runs long: a statement is aborted through its
// abort-progress question, a parse through its cancel check, and a table being rebuilt, indexed,
// imported or exported at its next record; the server is gone within a few seconds, the client of
// the cut request sees its connection closed, and a table cut short in a rebuild is as it was.
// A client that hangs up while its request runs ends the request the same way: its session no
// longer counts among the logged-in connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/tests/cursor_requests_support.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {
namespace {

// The most a stop may take while a request runs.
constexpr auto kStopBound = std::chrono::seconds(5);
// How long a test waits for a request to end after its client hung up: far less than the
// request would run on, far more than noticing the hang-up takes.
constexpr int kHangUpWaitMs = 30000;

class TLongRequestStopTest : public TCursorRequestsTest {
 protected:
  // The table "Big" of Rows records, beside the fixture's.
  void MakeBigTable(int32_t Rows) {
    TDataSession local(*DataEngine());
    TDataDirectory* database = local.OpenDataDirectory("Books", booksDir_);
    testing_support::CreateTestTable(*database, "Big", testing_support::AccountsDefinition());
    auto* cursor = new TDataCursor(*database);
    cursor->SetTableName("Big");
    cursor->OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int32_t id = 1; id <= Rows; ++id) {
      std::fill(record.begin(), record.end(), 0);
      record[25] = 1;
      WriteLE<int32_t>(record.data() + 26, id);
      record[30] = 1;
      record[31] = 'x';
      cursor->AppendRecord(record, {});
    }
    delete cursor;
    local.CloseDataDirectory(database, true);
  }
  // The parameters of a PREPARESTMT of the text, and of an EXECUTESTMT without progress relayed to
  // the client.
  static std::function<void(TFrameWriter&)> Prepare(int32_t Statement, std::string Text) {
    return PrepareStatement(Statement, std::move(Text));
  }
  static std::function<void(TFrameWriter&)> Execute(int32_t Statement) {
    return [Statement](TFrameWriter& W) {
      W.WriteValue<int32_t>(Statement);
      W.WriteParam("\0\0", 2);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
    };
  }
  static bool SendPrepare(TRawClient& Client, int32_t Statement, const std::string& Text) {
    return Client.Send(REQUEST_PREPARESTMT, Prepare(Statement, Text));
  }
  // Stops the server while Client's request runs: within the bound, the connection closed.
  void StopUnder(TRawClient& Client) {
    const auto start = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [this] { StopServer(); });
    EXPECT_EQ(stopped.wait_for(kStopBound), std::future_status::ready);
    stopped.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound);
    EXPECT_TRUE(Client.WaitClosed());
  }
  // Client hangs up while its request runs: the request ends, and with it the connection, so no
  // session is counted as logged in any more (each such session would keep a place of
  // MaxConnections).
  void HangUp(TRawClient& Client) {
    ASSERT_EQ(Server().GetLoggedInSessionCount(), 1);
    Client.Close();
    EXPECT_TRUE(
        Host.WaitFor([this] { return Server().GetLoggedInSessionCount() == 0; }, kHangUpWaitMs))
        << "the request still runs for a client that hung up";
  }
};

TEST_F(TLongRequestStopTest, AStopAbortsALongStatement) {
  MakeBigTable(2000);
  auto client = LoggedInClient();
  const int32_t statement = CreateStatement(*client);
  // Four million pairs of rows, none of which passes.
  TReply prepared =
      client->Call(REQUEST_PREPARESTMT,
                   Prepare(statement, "SELECT a.Name FROM Big a, Big b WHERE a.Id + b.Id < 0"));
  ASSERT_EQ(prepared.Status, 0);
  // Without progress relayed to the client.
  ASSERT_TRUE(client->Send(REQUEST_EXECUTESTMT, Execute(statement)));
  ASSERT_TRUE(client->Silent(500)) << "the statement was done before the stop";
  StopUnder(*client);
}

TEST_F(TLongRequestStopTest, AHangUpAbortsALongStatement) {
  MakeBigTable(2000);
  auto client = LoggedInClient();
  const int32_t statement = CreateStatement(*client);
  // Eight billion triples of rows, none of which passes.
  TReply prepared = client->Call(
      REQUEST_PREPARESTMT,
      Prepare(statement, "SELECT a.Name FROM Big a, Big b, Big c WHERE a.Id + b.Id + c.Id < 0"));
  ASSERT_EQ(prepared.Status, 0);
  ASSERT_TRUE(client->Send(REQUEST_EXECUTESTMT, Execute(statement)));
  ASSERT_TRUE(client->Silent(500)) << "the statement was done before the hang-up";
  HangUp(*client);
}

// The parse of the longest text a client may prepare (the parser's own check is shown by the
// statement's tests): the stop does not wait for it.
TEST_F(TLongRequestStopTest, AStopCancelsALongParse) {
  auto client = LoggedInClient();
  const int32_t statement = CreateStatement(*client);
  ASSERT_TRUE(SendPrepare(
      *client, statement,
      "SELECT Name FROM Accounts /*" + std::string(kMaxStatementText - 64, ' ') + "*/"));
  StopUnder(*client);
}

// A long request on "Big": an SQL statement, or a request of its own kind.
struct TLongRequest {
  std::string Name;
  std::string Statement;
  uint16_t Request = 0;
};

void PrintTo(const TLongRequest& Request, std::ostream* Out) {
  *Out << Request.Name;
}

// Every file read and write of the process is slowed down, so that the request runs for minutes
// with these records; a stop that waited for it would not be done within the bound.
constexpr int32_t kBigRows = 2000;
constexpr uint32_t kSlowFileMs = 20;
// The header of a table's file, and in the data file the field descriptors that follow it.
constexpr size_t kTableHeader = 512;
constexpr size_t kDataHeader = kTableHeader + 2 * 768;
// Where the index file's header keeps the number of secondary indexes.
constexpr size_t kSecondaryIndexCount = 33;

class TLongTableWorkStopTest : public TLongRequestStopTest,
                               public ::testing::WithParamInterface<TLongRequest> {
 protected:
  void SetUp() override {
    TLongRequestStopTest::SetUp();
    saved_ = DataEngine()->Settings;
  }
  void TearDown() override {
    OsClearFaultPlan();
    TLongRequestStopTest::TearDown();
    RestoreSettings();
  }
  void RestoreSettings() {
    if (DataEngine() != nullptr) DataEngine()->Settings = saved_;
  }
  // The text file "big.txt" in the database's folder: Rows lines of the fields of "Big".
  void WriteImportFile(int32_t Rows) {
    std::ofstream file(booksDir_ + "/big.txt", std::ios::binary);
    for (int32_t id = 1; id <= Rows; ++id) file << (kBigRows + id) << ",\"y\"\r\n";
  }
  // Tables opened from now on cache two records, and read one record at a time: every record
  // the work reads is a read of the file.
  static void OneRecordAReadFromNowOn() { DataEngine()->Settings.MaxTableDataBufferCount = 2; }
  static void SlowDownFiles() {
    OsSetFaultPlan({.FailAfter = 0,
                    .Once = false,
                    .Operations = osfoRead | osfoWrite,
                    .Action = TOsFaultAction::Pause,
                    .PauseMilliseconds = kSlowFileMs});
  }
  // A new logged-in client starts Work on "Big", every file access slowed down.
  void StartWork(const TLongRequest& Work, std::unique_ptr<TRawClient>& Client) {
    Client = LoggedInClient();
    const int32_t statement = CreateStatement(*Client);
    const int32_t database = OpenBooks(*Client);
    const int32_t cursor = CreateCursor(*Client, database);
    if (!Work.Statement.empty()) {
      TReply prepared = Client->Call(REQUEST_PREPARESTMT, Prepare(statement, Work.Statement));
      ASSERT_EQ(prepared.Status, 0);
    }
    OneRecordAReadFromNowOn();
    SlowDownFiles();
    if (!Work.Statement.empty()) {
      ASSERT_TRUE(Client->Send(REQUEST_EXECUTESTMT, Execute(statement)));
    } else {
      ASSERT_EQ(Work.Request, REQUEST_OPTIMIZETABLE);
      ASSERT_TRUE(Client->Send(REQUEST_OPTIMIZETABLE, [&](TFrameWriter& W) {
        W.WriteValue<int32_t>(cursor);
        W.WriteString("Big");
        W.WriteString("");
        W.WriteValue<uint8_t>(0);
        W.WriteValue<uint8_t>(0);
      }));
    }
  }
  // The bytes of one of the files of "Big".
  std::string BigFile(const std::string& Extension) const {
    std::ifstream file(booksDir_ + "/Big" + Extension, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  TEngineSettings saved_;
};

TEST_P(TLongTableWorkStopTest, AStopEndsItAtItsNextRecordAndTheTableIsAsItWas) {
  const TLongRequest& work = GetParam();
  MakeBigTable(kBigRows);
  WriteImportFile(kBigRows);
  const std::string data = BigFile(".dat");
  const std::string index = BigFile(".idx");
  auto client = LoggedInClient();
  const int32_t statement = CreateStatement(*client);
  const int32_t database = OpenBooks(*client);
  const int32_t cursor = CreateCursor(*client, database);
  if (!work.Statement.empty()) {
    TReply prepared = client->Call(REQUEST_PREPARESTMT, Prepare(statement, work.Statement));
    ASSERT_EQ(prepared.Status, 0);
  }
  OneRecordAReadFromNowOn();
  SlowDownFiles();
  if (!work.Statement.empty()) {
    ASSERT_TRUE(client->Send(REQUEST_EXECUTESTMT, Execute(statement)));
  } else {
    ASSERT_EQ(work.Request, REQUEST_OPTIMIZETABLE);
    ASSERT_TRUE(client->Send(REQUEST_OPTIMIZETABLE, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(cursor);
      W.WriteString("Big");
      W.WriteString("");
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
    }));
  }
  ASSERT_TRUE(client->Silent(500)) << "the request was done before the stop";
  StopUnder(*client);
  OsClearFaultPlan();
  RestoreSettings();

  // The table's files are as they were; an import keeps the records it appended, but not all of
  // them, as it was cut short.
  if (work.Statement.rfind("IMPORT", 0) == 0) {
    const size_t grown = BigFile(".dat").size() - data.size();
    EXPECT_GT(grown, 0u);
    EXPECT_LT(grown, data.size() - kDataHeader);
  } else {
    EXPECT_TRUE(BigFile(".dat") == data) << "the data file changed";
    // The index file as it was, but for the counters of its header: no index was added.
    const std::string after = BigFile(".idx");
    ASSERT_EQ(after.size(), index.size());
    EXPECT_EQ(after[kSecondaryIndexCount], index[kSecondaryIndexCount]);
    EXPECT_TRUE(after.substr(kTableHeader) == index.substr(kTableHeader))
        << "the index file's definitions or pages changed";
  }
}

TEST_P(TLongTableWorkStopTest, AHangUpEndsIt) {
  MakeBigTable(kBigRows);
  WriteImportFile(kBigRows);
  std::unique_ptr<TRawClient> client;
  ASSERT_NO_FATAL_FAILURE(StartWork(GetParam(), client));
  ASSERT_TRUE(client->Silent(500)) << "the request was done before the hang-up";
  HangUp(*client);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TLongTableWorkStopTest,
    ::testing::Values(TLongRequest{"AlterTable", "ALTER TABLE Big ADD Extra INTEGER"},
                      TLongRequest{"CreateIndex", "CREATE INDEX ByName ON Big (Name)"},
                      TLongRequest{"OptimizeTable", "OPTIMIZE TABLE Big"},
                      TLongRequest{"ExportTable", "EXPORT TABLE Big TO \"out.txt\""},
                      TLongRequest{"ImportTable",
                                   "IMPORT TABLE Big FROM \"big.txt\" COLUMNS (Id, Name)"},
                      TLongRequest{"OptimizeRequest", "", REQUEST_OPTIMIZETABLE}),
    [](const ::testing::TestParamInfo<TLongRequest>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace tablestore::server_testing
