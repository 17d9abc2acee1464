// Tables of remote sessions against the in-process server, through the engine's cursors: an
// encrypted table opened with the password the client adds from inside the server's question,
// many clients at once appending to one table and reading it back, and clients running SQL
// statements at once, each on a server thread of its own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tablestore/components/store_defs.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/remote_link.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore::server_testing {
namespace {

using testing_support::ErrorCodeOf;

constexpr int32_t kMaxConnections = 50;

// A server of another version: one connection relayed byte for byte to the test server, except
// the versions of the connection request and its reply, which both become Version (the test
// server then also answers as to a client of that version). Frames must be plain.
class TVersionRelay {
 public:
  TVersionRelay(int32_t ServerPort, int64_t Version) : serverPort_(ServerPort), version_(Version) {
    listen_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~TVersionRelay() {
    stop_ = true;
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    close(listen_);
  }
  TVersionRelay(const TVersionRelay&) = delete;
  TVersionRelay& operator=(const TVersionRelay&) = delete;
  int32_t Port() const { return port_; }

 private:
  // Where the version sits in the stream: after the header and the parameter's length (the
  // request's first parameter; the reply's second, after the session handle).
  static constexpr int64_t kRequestVersionAt = 27 + 4;
  static constexpr int64_t kReplyVersionAt = 27 + 4 + 4 + 4;

  void Patch(uint8_t* Bytes, ssize_t Count, int64_t& Offset, int64_t VersionAt) const {
    uint8_t version[8];
    WriteLE<int64_t>(version, version_);
    for (ssize_t i = 0; i < Count; ++i) {
      const int64_t at = Offset + i;
      if (at >= VersionAt && at < VersionAt + 8) Bytes[i] = version[at - VersionAt];
    }
    Offset += Count;
  }
  static bool SendAll(int Socket, const uint8_t* Bytes, ssize_t Count) {
    while (Count > 0) {
      const ssize_t n = send(Socket, Bytes, size_t(Count), MSG_NOSIGNAL);
      if (n <= 0) return false;
      Bytes += n;
      Count -= n;
    }
    return true;
  }
  void Run() {
    pollfd wait{listen_, POLLIN, 0};
    if (poll(&wait, 1, kWaitMs) <= 0) return;
    const int client = accept(listen_, nullptr, nullptr);
    if (client < 0) return;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(serverPort_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      int64_t fromClient = 0;
      int64_t fromServer = 0;
      std::vector<uint8_t> buffer(65536);
      while (!stop_) {
        pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(both, 2, 20) <= 0) continue;
        if (both[0].revents != 0) {
          const ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
          if (n <= 0) break;
          Patch(buffer.data(), n, fromClient, kRequestVersionAt);
          if (!SendAll(server, buffer.data(), n)) break;
        }
        if (both[1].revents != 0) {
          const ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
          if (n <= 0) break;
          Patch(buffer.data(), n, fromServer, kReplyVersionAt);
          if (!SendAll(client, buffer.data(), n)) break;
        }
      }
    }
    close(server);
    close(client);
  }

  int32_t serverPort_;
  int64_t version_;
  int listen_ = -1;
  int32_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class TRemoteTablesTest : public TServerTest {
 protected:
  void SetUp() override {
    SetRemoteSecondMs(20);
    booksDir_ = Dir().file("books");
    std::filesystem::create_directories(booksDir_);
    TServerOptions options;
    const std::string books = booksDir_;
    options.Prepare = [books](TConfiguration& Configuration) {
      TConfigSettings settings = Configuration.GetConfig();
      settings.MaxConnections = kMaxConnections;
      Configuration.SetConfig(settings);
      bool invalid = false;
      Configuration.AddDatabase("Books", "", invalid, books);
    };
    StartServer(options);
  }
  void TearDown() override {
    TServerTest::TearDown();
    SetRemoteSecondMs(1000);
  }

  // A table of the served database, made by a local session (encrypted with a password).
  // With AutoInc, the Id is an AutoInc field.
  void CreateTable(const std::string& Name, const std::string& Password = "",
                   bool AutoInc = false) {
    TTableDefinition definition = testing_support::AccountsDefinition(false, Password);
    if (AutoInc) definition.Fields[0].SetSubType(kSubTypeAutoInc);
    TDataSession local(*DataEngine());
    TDataDirectory* database = local.OpenDataDirectory("Setup", booksDir_);
    testing_support::CreateTestTable(*database, Name, definition);
    local.CloseDataDirectory(database, false);
  }

  // A remote session of the test server, logged in as the administrator. Timeout: ten shortened
  // seconds by default, so that a loaded machine does not end a request with the time-out.
  std::unique_ptr<TDataSession> LoggedIn(int32_t Port = 0, int32_t Timeout = 500) {
    auto session = std::make_unique<TDataSession>(*DataEngine());
    session->SetRemotePort(Port != 0 ? Port : MainPort());
    session->SetRemoteEncryptionPassword(kTestEncryptionPassword);
    session->SetRemoteTimeout(Timeout);
    session->SetRemote(true);
    session->SetRemoteUser("Admin");
    session->SetRemotePassword("Vornith");
    session->Connect();
    session->Login();
    return session;
  }

  static std::vector<uint8_t> Record(const TDataCursor& Cursor) {
    return std::vector<uint8_t>(static_cast<size_t>(Cursor.GetRecordSize()), 0);
  }
  // Id 0 leaves the Id null.
  static void Append(TDataCursor& Cursor, int32_t Id, const std::string& Name,
                     bool ComputeHash = true) {
    std::vector<uint8_t> record = Record(Cursor);
    Cursor.InitRecord(record);
    if (Id != 0) Cursor.SetFieldValue(1, record, {reinterpret_cast<const uint8_t*>(&Id), 4});
    Cursor.SetFieldValue(2, record,
                         {reinterpret_cast<const uint8_t*>(Name.c_str()), Name.size() + 1});
    Cursor.AppendRecord(record, {.ComputeHash = ComputeHash});
  }
  // Every record of the cursor's table as "Id Name", in the cursor's order.
  static std::vector<std::string> Rows(TDataCursor& Cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record = Record(Cursor);
    std::vector<uint8_t> id(4);
    std::vector<uint8_t> name(21);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record) == 0) {
      int32_t value = 0;
      std::fill(name.begin(), name.end(), 0);
      if (Cursor.GetFieldValue(1, record, id)) std::memcpy(&value, id.data(), 4);
      Cursor.GetFieldValue(2, record, name);
      rows.push_back(std::to_string(value) + " " + reinterpret_cast<const char*>(name.data()));
    }
    return rows;
  }

  std::string booksDir_;
};

TEST_F(TRemoteTablesTest, AnEncryptedTableOpensWithThePasswordAddedWhileTheServerAsks) {
  struct TCase {
    const char* Name;
    // The password added at each question; empty: the question is declined.
    std::vector<std::string> Given;
    uint16_t Error;
  };
  const TCase cases[] = {
      {"added at the first question", {"secret"}, 0},
      {"a wrong one, then the right one", {"wrong", "secret"}, 0},
      {"declined", {""}, STORE_NOTSUFFTABLERIGHTS},
      {"a wrong one, then declined", {"wrong", ""}, STORE_NOTSUFFTABLERIGHTS},
  };
  int32_t number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case has a table of its own.
    const std::string vault = "Vault" + std::to_string(++number);
    CreateTable(vault, "secret");
    std::unique_ptr<TDataSession> session = LoggedIn();
    std::vector<uint16_t> sent;
    session->SetRemoteTrace(true);
    session->SetRemoteTraceHandler(nullptr, [&](TObject*, const TRemoteTraceRecord& Record) {
      if (Record.Kind == 3) sent.push_back(Record.RequestCode);
    });
    size_t asked = 0;
    session->SetPasswordHandler(nullptr, [&](TObject*, TDataSession& Session) {
      const std::string password = asked < c.Given.size() ? c.Given[asked] : "";
      ++asked;
      if (password.empty()) return false;
      Session.AddPassword(password);
      return true;
    });
    TDataDirectory* books = session->OpenDataDirectory("Books", "");
    {
      auto cursor = std::make_unique<TDataCursor>(*books);
      cursor->SetTableName(vault);
      sent.clear();
      EXPECT_EQ(ErrorCodeOf([&] { cursor->OpenCursor(); }), c.Error);
      EXPECT_EQ(asked, c.Given.size());
      // Each question is answered after the password it brought reached the server.
      std::vector<uint16_t> expected = {REQUEST_OPENCURSOR};
      for (const std::string& password : c.Given) {
        if (!password.empty()) expected.push_back(REQUEST_ADDPASSWORD);
        expected.push_back(REQUEST_CALLBACKRESPONSE);
      }
      // A failed open closes the cursor again.
      if (c.Error != 0) expected.push_back(REQUEST_CLOSECURSOR);
      EXPECT_EQ(sent, expected);
      EXPECT_EQ(session->PasswordCount(), 0) << "the server keeps the passwords";
      if (c.Error == 0) {
        ASSERT_TRUE(cursor->IsOpen());
        Append(*cursor, 7, "Locked away");
        EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"7 Locked away"}));
        // The server keeps the password for the session's next cursor: no question.
        TDataCursor second(*books);
        second.SetTableName(vault);
        second.OpenCursor();
        EXPECT_EQ(asked, c.Given.size());
        EXPECT_EQ(second.GetRecordCount(), 1);
        second.CloseCursor();
        cursor->CloseCursor();
      } else {
        EXPECT_FALSE(cursor->IsOpen());
      }
    }
    session->CloseDataDirectory(books, false);
    session->Logout();
  }
}

TEST_F(TRemoteTablesTest, AFullServerOfClientsAppendsAndReadsBackExactlyTheirRecords) {
  constexpr int32_t kRecordsEach = 8;
  constexpr auto kBound = std::chrono::seconds(30);
  CreateTable("Ledger");
  std::mutex lock;
  std::condition_variable changed;
  int32_t ready = 0;
  bool go = false;
  std::vector<std::string> failures;
  const auto fail = [&](const std::string& Text) {
    {
      std::lock_guard<std::mutex> guard(lock);
      failures.push_back(Text);
      ++ready;
    }
    changed.notify_all();
  };
  const auto nameOf = [](int32_t Client, int32_t N) {
    return "C" + std::to_string(Client) + " R" + std::to_string(N);
  };
  std::vector<std::thread> clients;
  for (int32_t client = 0; client < kMaxConnections; ++client) {
    clients.emplace_back([&, client] {
      std::unique_ptr<TDataSession> session;
      try {
        // Fifty clients at once wait their turns on a shared table: a reply may be slow to come
        // on a loaded machine, which must not read as a lost connection.
        session = LoggedIn(0, 6000);
      } catch (const std::exception& e) {
        fail("login " + std::to_string(client) + ": " + e.what());
        return;
      }
      {
        // Everyone is connected before anyone works, so that the server is full meanwhile.
        std::unique_lock<std::mutex> guard(lock);
        ++ready;
        changed.notify_all();
        changed.wait_for(guard, kBound, [&] { return go; });
      }
      try {
        TDataDirectory* books = session->OpenDataDirectory("Books", "");
        {
          TDataCursor cursor(*books);
          cursor.SetTableName("Ledger");
          cursor.OpenCursor();
          cursor.SetRecordsPerRemoteRead(50);
          for (int32_t n = 0; n < kRecordsEach; ++n) {
            Append(cursor, client * 1000 + n, nameOf(client, n));
          }
          const std::vector<std::string> rows = Rows(cursor);
          for (int32_t n = 0; n < kRecordsEach; ++n) {
            const std::string row = std::to_string(client * 1000 + n) + " " + nameOf(client, n);
            if (std::count(rows.begin(), rows.end(), row) != 1) {
              fail("client " + std::to_string(client) + " reads " + row + " " +
                   std::to_string(std::count(rows.begin(), rows.end(), row)) + " times");
            }
          }
          cursor.CloseCursor();
        }
        session->CloseDataDirectory(books, false);
        session->Logout();
      } catch (const std::exception& e) {
        fail("client " + std::to_string(client) + ": " + e.what());
      }
    });
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, kBound, [&] { return ready >= kMaxConnections; }));
  }
  // The server is full: one more is refused.
  {
    TDataSession extra(*DataEngine());
    extra.SetRemotePort(MainPort());
    extra.SetRemoteTimeout(500);
    extra.SetRemote(true);
    EXPECT_EQ(ErrorCodeOf([&] { extra.Connect(); }), STORE_REMOTEMAXCONNECT);
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    go = true;
  }
  changed.notify_all();
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  // Every client logged out: no session, and so no database or cursor, is left on the server.
  EXPECT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 0; }));

  // The table holds exactly what the clients appended, and its files check out: which needs it
  // opened exclusively, so no cursor of the server has it open any more.
  std::vector<std::string> expected;
  for (int32_t client = 0; client < kMaxConnections; ++client) {
    for (int32_t n = 0; n < kRecordsEach; ++n) {
      expected.push_back(std::to_string(client * 1000 + n) + " " + nameOf(client, n));
    }
  }
  std::sort(expected.begin(), expected.end());
  TDataSession local(*DataEngine());
  TDataDirectory* database = local.OpenDataDirectory("Check", booksDir_);
  {
    TDataCursor cursor(*database);
    cursor.SetTableName("Ledger");
    cursor.SetExclusive(true);
    // Each record's RecordHash matches its body, among the rest.
    EXPECT_TRUE(cursor.RepairTable(true, false, false, false, false));
    cursor.OpenCursor();
    std::vector<std::string> rows = Rows(cursor);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected);
    cursor.CloseCursor();
  }
  local.CloseDataDirectory(database, false);
}

TEST_F(TRemoteTablesTest, AnAppendedRecordKeepsTheHashOfItsStoredBody) {
  struct TCase {
    const char* Name;
    bool AutoInc;
    bool ComputeHash;
    // The stored hash is that of the stored body; else it is the one the record carried (none).
    bool OfTheBody;
  };
  const TCase cases[] = {
      {"computed", false, true, true},
      {"computed, with an Id the server gives", true, true, true},
      {"carried", false, false, false},
  };
  int32_t number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "Hashed" + std::to_string(++number);
    CreateTable(name, "", c.AutoInc);
    {
      std::unique_ptr<TDataSession> session = LoggedIn();
      TDataDirectory* books = session->OpenDataDirectory("Books", "");
      {
        TDataCursor cursor(*books);
        cursor.SetTableName(name);
        cursor.OpenCursor();
        Append(cursor, c.AutoInc ? 0 : 5, "Hashed", c.ComputeHash);
        cursor.CloseCursor();
      }
      session->CloseDataDirectory(books, false);
      session->Logout();
    }
    ASSERT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 0; }));
    TDataSession local(*DataEngine());
    TDataDirectory* database = local.OpenDataDirectory("Check", booksDir_);
    {
      TDataCursor cursor(*database);
      cursor.SetTableName(name);
      cursor.OpenCursor();
      // The server numbers an AutoInc Id from 1.
      EXPECT_EQ(Rows(cursor), (std::vector<std::string>{c.AutoInc ? "1 Hashed" : "5 Hashed"}));
      std::vector<uint8_t> stored = Record(cursor);
      cursor.SetToBegin();
      ASSERT_EQ(cursor.GetNextRecord(stored), 0);
      const TMD5Digest hash = TDataCursor::GetRecordHash(stored.data());
      if (c.OfTheBody) {
        EXPECT_EQ(hash, cursor.ComputeRecordHash(stored.data()));
      } else {
        EXPECT_EQ(hash, TMD5Digest{});
      }
      cursor.CloseCursor();
    }
    local.CloseDataDirectory(database, false);
  }
}

TEST_F(TRemoteTablesTest, AFiltersActivationTimeComesFromServersOfVersion406On) {
  // The reply's length tells whether it carried the time.
  std::map<int64_t, int32_t> replyLengths;
  for (const int64_t version : {int64_t(40500), int64_t(40800)}) {
    SCOPED_TRACE(version);
    const std::string table = "Gated" + std::to_string(version);
    CreateTable(table);
    TVersionRelay relay(MainPort(), version);
    std::unique_ptr<TDataSession> session = LoggedIn(relay.Port());
    EXPECT_EQ(session->GetServerVersion().Raw(), version);
    uint16_t lastRequest = 0;
    session->SetRemoteTrace(true);
    session->SetRemoteTraceHandler(nullptr, [&](TObject*, const TRemoteTraceRecord& Record) {
      if (Record.Kind == 3) lastRequest = Record.RequestCode;
      if (Record.Kind == 4 && lastRequest == REQUEST_ACTIVATEFILTER) {
        replyLengths[version] = Record.ReplyLength;
      }
    });
    TDataDirectory* books = session->OpenDataDirectory("Books", "");
    {
      TDataCursor cursor(*books);
      cursor.SetTableName(table);
      cursor.OpenCursor();
      for (int32_t id = 1; id <= 3; ++id) Append(cursor, id, "Row");
      TFilter* filter = cursor.AddFilter(nullptr, "Id >= 2", {});
      cursor.ActivateFilter(filter);
      EXPECT_EQ(Rows(cursor), (std::vector<std::string>{"2 Row", "3 Row"}));
      if (version < 40600) EXPECT_EQ(cursor.LastFilterTime(), 0);
      cursor.DropFilter(filter);
      cursor.CloseCursor();
    }
    session->CloseDataDirectory(books, false);
    session->Logout();
  }
  // The double of the time, as one parameter.
  EXPECT_EQ(replyLengths[40800] - replyLengths[40500], 4 + 8);
}

// Clients whose statements run at the same time on their own server threads: conditions tested
// row by row (which take their evaluation's nodes from their own query) and an IN sub-query (read
// once into its own set) answer each client as they would answer one client alone.
TEST_F(TRemoteTablesTest, StatementsOfManyClientsRunAtOnce) {
  constexpr int32_t kClients = 6;
  constexpr int32_t kRuns = 15;
  CreateTable("Ledger");
  {
    std::unique_ptr<TDataSession> session = LoggedIn();
    TDataDirectory* books = session->OpenDataDirectory("Books", "");
    {
      TDataCursor cursor(*books);
      cursor.SetTableName("Ledger");
      cursor.OpenCursor();
      for (int32_t id = 1; id <= 200; ++id) Append(cursor, id, "R" + std::to_string(id % 7));
      cursor.CloseCursor();
    }
    session->CloseDataDirectory(books, false);
    session->Logout();
  }
  std::mutex lock;
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  for (int32_t client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      try {
        std::unique_ptr<TDataSession> session = LoggedIn(0, 6000);
        TDataDirectory* books = session->OpenDataDirectory("Books", "");
        {
          // Each client its own bound, so that a row answered from another client's evaluation
          // shows in the count.
          const int32_t low = 10 * client;
          TQueryStatement statement(*books);
          statement.Prepare("SELECT Id FROM Ledger WHERE Id * 2 > " + std::to_string(2 * low) +
                                " AND Name <> 'R0' AND Id IN (SELECT Id FROM Ledger WHERE Id + 0 "
                                "< 150 AND Name <> 'R1')",
                            1, 1);
          int32_t expected = 0;
          for (int32_t id = low + 1; id < 150; ++id) {
            if (id % 7 != 0 && id % 7 != 1) ++expected;
          }
          for (int32_t run = 0; run < kRuns; ++run) {
            TDataCursor* result = nullptr;
            statement.Execute(result, 0, {}, {}, false, false, false);
            const int32_t count = result != nullptr ? result->GetRecordCount() : -1;
            if (count != expected) {
              std::lock_guard<std::mutex> guard(lock);
              failures.push_back("client " + std::to_string(client) + " run " +
                                 std::to_string(run) + ": " + std::to_string(count) +
                                 " rows, not " + std::to_string(expected));
            }
          }
        }
        session->CloseDataDirectory(books, false);
        session->Logout();
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> guard(lock);
        failures.push_back("client " + std::to_string(client) + ": " + e.what());
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
}  // namespace tablestore::server_testing
