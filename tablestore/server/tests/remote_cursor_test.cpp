// Tables of a remote session against the in-process server: the table component answers a whole
// script of appends, edits, deletes, walks, searches, ranges and transactions as on a local
// session; a read of several records is one request; an append whose reply is lost is not run
// twice; a connection the server dropped between requests is made again with the cursor kept;
// and replies that break the cursor's rules are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/components/store_blob_stream.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_session.h"
#include "tablestore/components/store_table.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/components/tests/store_dataset_test_support.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/remote_link.h"
#include "tablestore/cursor/remote_request.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore::server_testing {
namespace remote_cursor_test {
namespace {

using testing_support::ErrorCodeOf;
using testing_support::TestTableDefinition;

// Replies, then closes the connection: the next request finds it gone.
constexpr uint16_t kCloseAfterReply = 5310;

// The table component with its range key buffers reachable.
class TRangeTable : public TStoreTable {
 public:
  // No owner component is passed: the unique_ptr in the fixture's tables_ owns the table, and a
  // second owner would delete it twice.
  TRangeTable() : TStoreTable(nullptr) {}
  using TStoreDataSet::SetKeyFields;
};

// Pads to four digits, so that up to 9999 the order of the names is the order of the ids: 7 gives
// N0007 and 1000 gives N1000. The min keeps the subtraction from wrapping around for longer
// numbers; 12345 gives N12345 with no padding.
std::string NameOf(int32_t Id) {
  std::string digits = std::to_string(Id);
  return "N" + std::string(4 - std::min<size_t>(4, digits.size()), '0') + digits;
}

// The fixture runs a server and its client in one process, over two directories with equal tables:
// "local" is opened directly, "books" through the server. The wrapped handlers run on the server's
// thread, so what they share with the test is atomic or guarded by fakeLock_. Sessions, databases
// and tables are made on demand by the helpers below and kept in the fixture until TearDown or
// SwitchUser.
class TRemoteCursorTest : public TServerTest {
 protected:
  void SetUp() override {
    // A remote second lasts 20 ms here, a fiftieth of the normal length, so time-outs pass
    // quickly. The setting outlives the fixture, which is why TearDown puts 1000 back.
    SetRemoteSecondMs(20);
    components_ = std::make_unique<testing_support::StartedComponents>();
    std::filesystem::create_directories(components_->dir.path() / "local");
    std::filesystem::create_directories(components_->dir.path() / "books");
    for (const std::string& place : {std::string("local"), std::string("books")}) {
      // Both directories get the same definitions. The tests that compare a local run with a
      // remote one rely on this: a field or index added for one side alone would show up as a
      // difference in the answers.
      testing_support::CreateTables(
          components_->Default(), components_->Directory() + "\\" + place,
          {{"People", TestTableDefinition({{"ID", ftInteger, 0, true}, {"Name", ftString, 10}},
                                          {"ID", "Name"})},
           {"Notes", TestTableDefinition({{"ID", ftInteger, 0, true},
                                          {"Memo", ftMemo},
                                          {"Data", ftBlob}},
                                         {"ID"})}});
    }
    // A plain string captured by value, so the callback depends neither on this local variable nor
    // on components_ when the server calls it.
    const std::string books = (components_->dir.path() / "books").string();
    TServerOptions options;
    options.Prepare = [books](TConfiguration& Configuration) {
      bool invalid = false;
      Configuration.AddDatabase("Books", "", invalid, books);
      Configuration.AddUser("reader", "pw", 20, false, "");
      Configuration.AddUser("clerk", "pw", 20, false, "");
      // The two users differ in the update right alone. ATableTheUserMayNotChangeOpensReadOnly
      // needs that difference: reader gets read-only cursors, while clerk, with update but neither
      // insert nor delete, does not.
      Configuration.AddDatabaseUser("Books", "reader", RightBit(RightRead));
      Configuration.AddDatabaseUser("Books", "clerk", RightBit(RightRead) | RightBit(RightUpdate));
    };
    options.Handlers[kCloseAfterReply] = [](TServerThread& Thread) {
      Thread.BeginReply(0);
      Thread.EncodeFrame();
      Thread.SetCloseAfterReply();
    };
    options.Adjust = [this](TDataServer& Server) {
      // A test may answer a refresh or a read itself.
      for (const uint16_t code : {REQUEST_REFRESH, REQUEST_GETNEXTRECORD, REQUEST_OPENBLOB,
                                  REQUEST_ADDEXPRFILTER, REQUEST_CLONECURRECORD,
                                  REQUEST_FREEBLOB}) {
        // A copy of the handler, taken before the wrapper replaces it. A reference into the
        // server's table would name the wrapper itself after SetRequestHandler, and the call to
        // original would never end.
        const TRequestHandler original = *Server.FindRequestHandler(code);
        served_[code] = original;
        Server.SetRequestHandler(code, [this, code, original](TServerThread& Thread) {
          // The function is copied under the lock and called after the lock is released. A fake
          // may take fakeLock_ itself, as the one for REQUEST_FREEBLOB does, and std::mutex is not
          // recursive. The copy also stays valid if the test replaces fake_ while it runs.
          std::function<void(TServerThread&)> fake;
          {
            std::lock_guard<std::mutex> guard(fakeLock_);
            if (fakeCode_ == code) fake = fake_;
          }
          if (fake) {
            fake(Thread);
          } else {
            original(Thread);
          }
        });
      }
      const TRequestHandler append = *Server.FindRequestHandler(REQUEST_APPENDRECORD);
      Server.SetRequestHandler(REQUEST_APPENDRECORD, [this, append](TServerThread& Thread) {
        {
          // The request as it arrived, for a test to read as the handler reads it.
          std::lock_guard<std::mutex> guard(fakeLock_);
          // Copied before the handler reads the request, so that a test reading the copy starts at
          // the first parameter. AnAppendCarriesItsBlobsAsTheServerReadsThem depends on this.
          lastAppend_ = Thread.Request();
        }
        append(Thread);
        // The append ran; its reply never reaches the client.
        if (dropAppendReply_.exchange(false)) Thread.CloseConnection();
      });
    };
    StartServer(options);
  }
  // Users go before what they use: tables, then databases, then the session, and all of them while
  // the server still runs, so that closing them can still reach it. The started components go
  // after the server.
  void TearDown() override {
    tables_.clear();
    databases_.clear();
    session_.reset();
    TServerTest::TearDown();
    components_.reset();
    SetRemoteSecondMs(1000);
  }

  // Makes and opens the session on first use and returns the same one until it is reset. Whatever
  // opens something remote goes through here by way of Database(true), and the later lookups find
  // the session by its name, "Far".
  TStoreSession& RemoteSession() {
    if (!session_) {
      session_ = std::make_unique<TStoreSession>(nullptr);
      session_->SetSessionName("Far");
      session_->SetSessionType(stRemote);
      session_->SetRemotePort(MainPort());
      session_->SetRemoteUser(user_);
      session_->SetRemotePassword(user_ == "Admin" ? "Vornith" : "pw");
      session_->SetRemoteTrace(true);
      // Set before Open, so the login's own requests are recorded too; a test that counts requests
      // clears requests_ first. The two vectors are filled without a lock, which relies on the
      // trace being raised on the thread that makes the request.
      session_->OnRemoteTrace = [this](TObject*, const TRemoteTraceRecord& Record) {
        if (Record.Kind == 3) requests_.push_back(Record.RequestCode);
        if (Record.Kind == 4) replyLengths_.push_back(Record.ReplyLength);
      };
      session_->Open();
    }
    return *session_;
  }
  // Opens the database before keeping it, so one that fails to open is destroyed at once and never
  // enters databases_. The returned reference stays good while others are added, because the
  // vector holds pointers and not the objects.
  TStoreDatabase& Database(bool Remote) {
    auto database = std::make_unique<TStoreDatabase>(nullptr);
    if (Remote) {
      // Must come before the names are set and the database is opened: the database refers to its
      // session by name, and that session has to exist by then.
      RemoteSession();
      database->SetDatabaseName("FarBooks");
      database->SetSessionName("Far");
      database->SetRemoteDatabase("Books");
    } else {
      database->SetDatabaseName("NearBooks");
      database->SetDirectory(components_->Directory() + "\\local");
    }
    database->Open();
    databases_.push_back(std::move(database));
    return *databases_.back();
  }
  // The table is returned closed, so that the caller can still set what must precede the open, as
  // RunScript does with the read size. Session and database names are taken from the given
  // database, so one helper serves both the near and the far side.
  TRangeTable& Table(TStoreDatabase& Database, const std::string& Name = "People") {
    auto table = std::make_unique<TRangeTable>();
    table->SetSessionName(Database.SessionName());
    table->SetDatabaseName(Database.DatabaseName());
    table->SetTableName(Name);
    tables_.push_back(std::move(table));
    return *tables_.back();
  }
  // The engine cursor of a remote database, open on People.
  std::unique_ptr<TDataCursor> RemoteCursor() {
    TDataDirectory& database = *Database(true).EngineDatabase();
    auto cursor = std::make_unique<TDataCursor>(database);
    cursor->SetTableName("People");
    cursor->OpenCursor();
    return cursor;
  }
  std::vector<uint8_t> Record(const TDataCursor& Cursor) {
    return std::vector<uint8_t>(static_cast<size_t>(Cursor.GetRecordSize()), 0);
  }
  // Returns 0 for a field without a value. The tests number their records from 1, so 0 in a list
  // of ids stands out as a record whose ID was not set.
  static int32_t IdOf(TDataCursor& Cursor, const std::vector<uint8_t>& Record) {
    int32_t id = 0;
    std::vector<uint8_t> value(4);
    if (!Cursor.GetFieldValue(1, Record, value)) return 0;
    std::memcpy(&id, value.data(), 4);
    return id;
  }
  void Append(TDataCursor& Cursor, int32_t Id) {
    std::vector<uint8_t> record = Record(Cursor);
    Cursor.InitRecord(record);
    Cursor.SetFieldValue(1, record, {reinterpret_cast<const uint8_t*>(&Id), 4});
    const std::string name = NameOf(Id);
    // The size counts the terminating zero of c_str(): the five characters of N0007 go in as six
    // bytes.
    Cursor.SetFieldValue(2, record,
                         {reinterpret_cast<const uint8_t*>(name.c_str()), name.size() + 1});
    Cursor.AppendRecord(record, {.Reposition = true});
  }
  // The next requests of the code are answered by Fake (nil: by the server again).
  void Fake(uint16_t Code, std::function<void(TServerThread&)> Reply) {
    // There is one slot for one code: setting a fake drops the one before it, and an empty
    // function sends requests back to the server's handler whatever the code. Only the codes
    // wrapped in SetUp can be answered this way; for another code the fake would never be called.
    std::lock_guard<std::mutex> guard(fakeLock_);
    fakeCode_ = Code;
    fake_ = std::move(Reply);
  }
  // For a fake: the server's own handler runs, and its reply's parameters come back as bytes,
  // each as it travels, for the fake to answer with (changed) by ReplyWith.
  std::vector<std::vector<uint8_t>> Served(TServerThread& Thread) {
    // Runs the real handler first, so its effects on the server are real: a BLOB it opened or a
    // filter it added stays there whatever the fake makes of the reply afterwards.
    served_.at(Thread.RequestCode())(Thread);
    const TFrameWriter& frame = Thread.Reply();
    TFrameReader reply;
    reply.Reset();
    int32_t room = 0;
    // The reader may give less room than was asked for, so the frame is copied in pieces. After a
    // piece of room bytes, at moves on by that much and the next request is for what remains.
    for (int32_t at = 0; at < frame.Total(); at += room) {
      uint8_t* space = reply.ReceiveSpace(frame.Total() - at, room);
      std::memcpy(space, frame.Frame() + at, size_t(room));
      reply.Received(room);
    }
    reply.Decode(*DataEngine(), nullptr, kMaxFrameSize);
    // Meant for requests that succeed. The parameters of an error reply would have another layout,
    // and a case that changes them by index would change the wrong bytes.
    EXPECT_EQ(reply.Header().Code, 0);
    std::vector<std::vector<uint8_t>> params;
    while (!reply.AtEnd()) params.push_back(reply.ReadBytes(kMaxFrameSize));
    return params;
  }
  // Begins the reply anew, in place of the one the real handler had already encoded, and writes
  // each parameter with its present size. A parameter shortened by a test therefore arrives as a
  // well-formed but shorter one, and the frame itself stays valid.
  static void ReplyWith(TServerThread& Thread, const std::vector<std::vector<uint8_t>>& Params) {
    Thread.BeginReply(0);
    for (const auto& param : Params) Thread.Reply().WriteParam(param.data(), int32_t(param.size()));
    Thread.EncodeFrame();
  }
  // What the server's cursor behind Cursor holds open: its BLOBs and its filters, counted on the
  // server's thread.
  std::pair<int32_t, int32_t> ServerHolds(TDataCursor& Cursor) {
    // The counts travel on a fake answer to a refresh, so this takes the fixture's single fake
    // slot: a fake set before the call is gone after it. The start value of -1 for both makes sure
    // that a handler that never ran is not mistaken for a server holding nothing.
    std::mutex heldLock;
    std::pair<int32_t, int32_t> held{-1, -1};
    Fake(REQUEST_REFRESH, [&](TServerThread& Thread) {
      int32_t handle = 0;
      TDataCursor& server = ServerCursor(Thread, handle);
      {
        std::lock_guard<std::mutex> guard(heldLock);
        held = {server.OpenBlobCount(), server.GetFilterCount()};
      }
      // The client reads this as the answer to its Refresh, so it has to be a proper cursor state
      // even though the test is after the counts alone.
      ReplyCursorState(Thread, server);
    });
    Cursor.Refresh();
    // The fake refers to local variables of this function, so it must be taken out before they
    // end.
    Fake(0, {});
    std::lock_guard<std::mutex> guard(heldLock);
    return held;
  }
  // Counts the requests of one code since requests_ was last cleared, or since the session was
  // made if it never was.
  size_t Requests(uint16_t Code) const {
    return static_cast<size_t>(std::count(requests_.begin(), requests_.end(), Code));
  }

  // The script: what the table answers, step by step.
  // Ends the remote session and what was opened through it; the next one logs in as User.
  void SwitchUser(const std::string& User) {
    // Same order as in TearDown: the tables and databases go while their session is still there.
    // user_ is read just when RemoteSession makes a new session, so changing it without the reset
    // would have no effect.
    tables_.clear();
    databases_.clear();
    session_.reset();
    user_ = User;
  }

  // Each step is turned into a line of text, so two runs are compared as two lists and the first
  // differing line names the step. The table must be empty at the start and is not restored: the
  // run leaves ids 1 to 1000 without 10, and 2001, so another run needs a new table.
  std::vector<std::string> RunScript(TStoreDatabase& Database, int32_t ReadSize) {
    std::vector<std::string> answers;
    const auto note = [&](const std::string& What, const std::string& Value) {
      answers.push_back(What + ": " + Value);
    };
    TRangeTable& table = Table(Database);
    // Set while the table is closed. It decides how many records one remote request brings and
    // must not change an answer, so the local run may pass any size.
    table.SetRemoteReadSize(ReadSize);
    table.Open();
    note("empty", std::to_string(table.RecordCount()));
    for (int32_t id = 1; id <= 1000; ++id) table.AppendRecord({Variant(id), Variant(NameOf(id))});
    note("appended", std::to_string(table.RecordCount()));
    const auto current = [&] {
      return table.FieldByName("ID")->AsString() + "/" + table.FieldByName("Name")->AsString();
    };
    EXPECT_TRUE(table.Locate("ID", Variant(500), {}));
    table.Edit();
    table.FieldByName("Name")->SetAsString("Edited");
    table.Post();
    note("edited", current());
    EXPECT_TRUE(table.Locate("ID", Variant(10), {}));
    table.Delete();
    // The count is 999 from here on. The record the table shows after the deletion is noted too,
    // since the remote side has to settle on the same neighbour as the local one.
    note("after delete", current() + " count " + std::to_string(table.RecordCount()));
    const auto walk = [&](bool Forward) {
      int64_t sum = 0;
      int32_t seen = 0;
      std::string edges;
      if (Forward) {
        table.First();
      } else {
        table.Last();
      }
      while (Forward ? !table.Eof() : !table.Bof()) {
        const int32_t id = table.FieldByName("ID")->AsInteger();
        // A checksum that depends on the order: ids 1, 2, 3 give (1*31+2)*31+3 = 1026, while 2, 1,
        // 3 give 1956. The remainder keeps the value near a thousand million, far within 64 bits.
        sum = sum * 31 % 1000000007 + id;
        // seen counts from 0, so the ids written out are those of the first three records and then
        // of the 251st, 501st and 751st. They show where two walks part when the checksums differ.
        if (seen < 3 || (seen % 250) == 0) edges += " " + std::to_string(id);
        ++seen;
        if (Forward) {
          table.Next();
        } else {
          table.Prior();
        }
      }
      return std::to_string(seen) + " sum " + std::to_string(sum) + edges;
    };
    note("forward", walk(true));
    note("backward", walk(false));
    table.SetIndexName("ByName");
    // The renamed record 500 now comes first, since "Edited" sorts before the names that start
    // with N; 1 and 2 follow. The cut to 40 characters keeps the count, the checksum and these
    // first ids.
    note("by name first", walk(true).substr(0, 40));
    note("find N0700", std::to_string(table.FindKey({Variant("N0700")})) + " " + current());
    // N07005 lies between N0700 and N0701. The exact search misses, and the position after the
    // miss is compared as well; the nearest search that follows goes to the next higher name,
    // N0701.
    note("find missing", std::to_string(table.FindKey({Variant("N07005")})) + " " + current());
    table.FindNearest({Variant("N07005")});
    note("nearest", current());
    note("locate edited", std::to_string(table.Locate("Name", Variant("Edited"), {})) + " " +
                              current());
    // The names are stored with a capital N, so n0333 can be found only because of the option.
    note("locate case", std::to_string(table.Locate("Name", Variant("n0333"),
                                                    TLocateOptions{loCaseInsensitive})) +
                            " " + current());
    // Record 10 was deleted above, so this search fails. The note records where the table stands
    // after a failed Locate.
    note("locate none", std::to_string(table.Locate("ID", Variant(10), {})) + " " + current());
    table.SetIndexName("ByID");
    // Ids 100 to 199 with both ends included make 100 records; the deleted 10 lies outside. The
    // range is walked both ways, so each of its ends is met once as a start and once as a stop.
    table.SetKeyFields(kiRangeStart, {Variant(100)});
    table.SetKeyFields(kiRangeEnd, {Variant(199)});
    table.ApplyRange();
    note("range", std::to_string(table.RecordCount()) + " " + walk(true) + " / " + walk(false));
    table.CancelRange();
    note("no range", std::to_string(table.RecordCount()));
    // The commit keeps 2001 and brings the count from 999 to 1000. The rollback further down has
    // to leave it at 1000, with 2002 not to be found.
    Database.StartTransaction();
    table.AppendRecord({Variant(2001), Variant("Kept")});
    Database.Commit();
    note("committed", std::to_string(table.RecordCount()) + " " +
                          std::to_string(table.Locate("ID", Variant(2001), {})));
    Database.StartTransaction();
    table.AppendRecord({Variant(2002), Variant("Gone")});
    Database.Rollback();
    // The table still showed the record appended inside the transaction; the refresh brings it up
    // to date with the rollback before it is counted and searched.
    table.Refresh();
    note("rolled back", std::to_string(table.RecordCount()) + " " +
                            std::to_string(table.Locate("ID", Variant(2002), {})));
    table.Close();
    return answers;
  }

  std::unique_ptr<testing_support::StartedComponents> components_;
  std::unique_ptr<TStoreSession> session_;
  std::string user_ = "Admin";
  // Held by pointer, here and in tables_, because the helpers hand out references that must
  // survive the growth of the vector.
  std::vector<std::unique_ptr<TStoreDatabase>> databases_;
  std::vector<std::unique_ptr<TRangeTable>> tables_;
  std::vector<uint16_t> requests_;
  std::vector<int32_t> replyLengths_;
  // Set by the test and taken back by the server's thread with exchange(false), so it costs
  // exactly one append its reply; the appends after it are answered normally.
  std::atomic<bool> dropAppendReply_{false};
  TFrameReader lastAppend_;
  // Guards fakeCode_, fake_ and lastAppend_, which the test and the server's thread both use. It
  // is not held while a handler runs.
  std::mutex fakeLock_;
  // The server's own handlers of the codes a test may answer itself (set before it starts).
  std::map<uint16_t, TRequestHandler> served_;
  uint16_t fakeCode_ = 0;
  std::function<void(TServerThread&)> fake_;
};

// A cursor state as a server writes it, with a bookmark of BookmarkSize bytes and Count records.
void WriteState(TFrameWriter& Reply, int32_t Count, int32_t BookmarkSize) {
  // Seven fixed values come first, the third of them the record count, then the bookmark and two
  // single bytes. Everything except Count and the bookmark's size has to be acceptable to the
  // client; otherwise a case would be refused for a reason other than the one it names.
  Reply.WriteValue<int32_t>(1);
  Reply.WriteValue<int32_t>(1);
  Reply.WriteValue<int32_t>(Count);
  Reply.WriteValue<int32_t>(3);
  Reply.WriteValue<int32_t>(0);
  Reply.WriteValue<double>(0);
  Reply.WriteValue<int32_t>(3);
  const std::vector<uint8_t> bookmark(static_cast<size_t>(BookmarkSize), 0);
  Reply.WriteParam(bookmark.data(), BookmarkSize);
  Reply.WriteValue<uint8_t>(0);
  Reply.WriteValue<uint8_t>(0);
}

// The local run supplies the expected answers, so no number of the script is written down here.
// The remote run is made twice, with 1 and with 50 records per read, since reading ahead must not
// be visible in the answers.
TEST_F(TRemoteCursorTest, TheScriptAnswersAsOnALocalSession) {
  const std::vector<std::string> local = RunScript(Database(false), 1);
  ASSERT_FALSE(local.empty());
  for (const int32_t readSize : {1, 50}) {
    // Each run starts from the table as it was made.
    if (readSize == 50) {
      // The run before changed the table, and the script starts from an empty one. The remote
      // table, database and session are ended first, so that they no longer use the files when
      // these are made again.
      tables_.clear();
      databases_.clear();
      session_.reset();
      testing_support::CreateTables(
          components_->Default(), components_->Directory() + "\\books",
          {{"People", TestTableDefinition({{"ID", ftInteger, 0, true}, {"Name", ftString, 10}},
                                          {"ID", "Name"})}});
    }
    requests_.clear();
    const std::vector<std::string> remote = RunScript(Database(true), readSize);
    EXPECT_EQ(remote, local) << "records per read " << readSize;
    // Each walk over the thousand records asks once per record, or once per 50.
    const size_t reads = Requests(REQUEST_GETNEXTRECORD) + Requests(REQUEST_GETPRIORRECORD);
    if (readSize == 1) {
      // The script walks 999 records three times and the range of 100 twice, 3197 records in all.
      // One at a time that is over 3000 reads; by 50 it is 20 or so for a long walk, so 200 leaves
      // ample room for the searches.
      EXPECT_GT(reads, 3000u);
    } else {
      EXPECT_LT(reads, 200u);
    }
  }
}

// The client keeps the records of one reply and hands them out one by one, as long as the reads go
// on in the same direction. The test counts the requests to show when the kept records serve and
// when they are dropped.
TEST_F(TRemoteCursorTest, ReadsOfSeveralRecordsAreOneRequestUntilAnotherMove) {
  std::unique_ptr<TDataCursor> cursor = RemoteCursor();
  for (int32_t id = 1; id <= 30; ++id) Append(*cursor, id);
  cursor->SetRecordsPerRemoteRead(10);
  cursor->SetToBegin();
  requests_.clear();
  std::vector<uint8_t> record = Record(*cursor);
  ASSERT_EQ(cursor->GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(*cursor, record), 1);
  ASSERT_EQ(cursor->GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(*cursor, record), 2);
  // The server has already read ahead to record 10 for this reply; the number given here is that
  // of the record handed out last.
  EXPECT_EQ(cursor->GetRecordNo(), 2);
  EXPECT_EQ(Requests(REQUEST_GETNEXTRECORD), 1u);
  EXPECT_FALSE(cursor->NeedsNewBlock(REQUEST_GETNEXTRECORD));
  // A read the other way asks anew, and so does the next forward read after it.
  ASSERT_EQ(cursor->GetPriorRecord(record), 0);
  EXPECT_EQ(IdOf(*cursor, record), 1);
  EXPECT_EQ(Requests(REQUEST_GETPRIORRECORD), 1u);
  ASSERT_EQ(cursor->GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(*cursor, record), 2);
  EXPECT_EQ(Requests(REQUEST_GETNEXTRECORD), 2u);
  // Walking on to the end: the reply kept serves until its answers run out.
  std::vector<int32_t> ids;
  while (cursor->GetNextRecord(record) == 0) ids.push_back(IdOf(*cursor, record));
  // The walk started on record 2, so 3 to 30 remain, 28 records.
  EXPECT_EQ(ids.size(), 28u);
  EXPECT_EQ(ids.back(), 30);
  EXPECT_TRUE(cursor->Eof());
  // Records 3 to 11 came with the second request, 12 to 21 and 22 to 30 with the end after them
  // with two more.
  EXPECT_EQ(Requests(REQUEST_GETNEXTRECORD), 4u);
  // The read that met the end has cleared the caller's buffer, so the values of record 30 are not
  // left in it.
  EXPECT_EQ(record, std::vector<uint8_t>(record.size(), 0));
}

TEST_F(TRemoteCursorTest, AnAppendWhoseReplyIsLostIsNotRunTwice) {
  std::unique_ptr<TDataCursor> cursor = RemoteCursor();
  Append(*cursor, 1);
  dropAppendReply_ = true;
  // The server ran the append and then closed the connection, so the client cannot know the
  // outcome and reports the loss. If it had repeated the append on the new connection, that would
  // show as another error here or as a second 2 in the walk below.
  EXPECT_EQ(ErrorCodeOf([&] { Append(*cursor, 2); }), STORE_REMOTECOMMLOST);
  // The session came back and the cursor with it: the record is there once.
  cursor->Refresh();
  EXPECT_EQ(cursor->GetRecordCount(), 2);
  cursor->SetToBegin();
  std::vector<uint8_t> record = Record(*cursor);
  std::vector<int32_t> ids;
  while (cursor->GetNextRecord(record) == 0) ids.push_back(IdOf(*cursor, record));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));
}

// Unlike a lost reply, a connection that ended between requests leaves nothing in doubt: no
// request was under way, so the client may connect again and send the next one. The caller notices
// nothing, and the position is kept.
TEST_F(TRemoteCursorTest, AConnectionDroppedBetweenRequestsKeepsTheCursor) {
  std::unique_ptr<TDataCursor> cursor = RemoteCursor();
  for (int32_t id = 1; id <= 5; ++id) Append(*cursor, id);
  cursor->SetToBegin();
  std::vector<uint8_t> record = Record(*cursor);
  ASSERT_EQ(cursor->GetNextRecord(record), 0);
  ASSERT_EQ(cursor->GetNextRecord(record), 0);
  TDataSession& session = cursor->Database().Session();
  TRemoteRequest(session, kCloseAfterReply).Send();
  // The server closes a moment after the reply. Without this wait the next read could still go out
  // on the old connection, and the reconnection would not be tested.
  ASSERT_TRUE(Host.WaitFor([&] { return Host.CountEvents("disconnect 127.0.0.1") >= 1; }));
  // The next read reconnects first and goes on from the third record.
  ASSERT_EQ(cursor->GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(*cursor, record), 3);
  EXPECT_EQ(cursor->GetRecordNo(), 3);
  EXPECT_TRUE(session.Connected());
  EXPECT_GE(Host.CountEvents("reconnect 127.0.0.1"), 1u);
}

// Each case answers one request with a reply that is correct but for one detail. The client has to
// refuse it with STORE_UNCOMPRESS, keep nothing of it and be able to go on with the same cursor.
TEST_F(TRemoteCursorTest, RepliesThatBreakTheCursorsRulesAreRefused) {
  std::unique_ptr<TDataCursor> cursor = RemoteCursor();
  for (int32_t id = 1; id <= 3; ++id) Append(*cursor, id);
  cursor->SetToBegin();
  const int32_t bookmark = cursor->GetBookmarkSize();
  const int32_t recordSize = cursor->GetRecordSize();
  struct Case {
    std::string name;
    uint16_t code;
    std::function<void(TFrameWriter&)> reply;
    // The code the reply begins with, 0 for success. The last case sets it to
    // STORE_REMOTECALLBACK, so that its content is read as a question from the server and not as
    // an answer.
    uint16_t status = 0;
  };
  const std::vector<Case> cases = {
      {"a bookmark of another size", REQUEST_REFRESH,
       [&](TFrameWriter& R) { WriteState(R, 3, bookmark + 1); }},
      {"a negative record count", REQUEST_REFRESH, [&](TFrameWriter& R) { WriteState(R, -1, bookmark); }},
      {"a state cut short", REQUEST_REFRESH,
       [&](TFrameWriter& R) {
         // Three of the state's values and then the end of the reply: the client has to notice
         // that the rest is absent instead of reading on.
         for (int i = 0; i < 3; ++i) R.WriteValue<int32_t>(1);
       }},
      {"a record number of two bytes", REQUEST_REFRESH,
       [&](TFrameWriter& R) { R.WriteValue<uint16_t>(1); }},
      {"an unknown result of a read", REQUEST_GETNEXTRECORD,
       [&](TFrameWriter& R) {
         // The result comes before the state and the record. Both of these are correct here, so
         // the unknown result is the only reason to refuse the reply.
         R.WriteValue<uint16_t>(4711);
         WriteState(R, 3, bookmark);
         const std::vector<uint8_t> record(static_cast<size_t>(recordSize), 0);
         R.WriteParam(record.data(), recordSize);
       }},
      {"a record cut short", REQUEST_GETNEXTRECORD,
       [&](TFrameWriter& R) {
         R.WriteValue<uint16_t>(0);
         WriteState(R, 3, bookmark);
         const std::vector<uint8_t> record(static_cast<size_t>(recordSize), 0);
         // One byte less than the table's record size. A shorter record must not be copied over
         // the start of the caller's buffer.
         R.WriteParam(record.data(), recordSize - 1);
       }},
      {"a question no cursor is asked", REQUEST_REFRESH,
       [&](TFrameWriter& R) { R.WriteValue<uint16_t>(9); }, STORE_REMOTECALLBACK},
  };
  std::vector<uint8_t> record = Record(*cursor);
  for (const Case& c : cases) {
    Fake(c.code, [&c](TServerThread& Thread) {
      Thread.BeginReply(c.status);
      c.reply(Thread.Reply());
      Thread.EncodeFrame();
    });
    const auto call = [&] {
      if (c.code == REQUEST_REFRESH) {
        cursor->Refresh();
      } else {
        cursor->GetNextRecord(record);
      }
    };
    EXPECT_EQ(ErrorCodeOf(call), STORE_UNCOMPRESS) << c.name;
    // Nothing of the broken reply is served later; the cursor goes on with the server.
    Fake(0, {});
    // With the fake gone, the first record and the count come from the server again. The count of
    // 3 also shows that the -1 of one of the cases was not taken over.
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record), 0) << c.name;
    EXPECT_EQ(IdOf(*cursor, record), 1) << c.name;
    EXPECT_EQ(cursor->GetRecordCount(), 3) << c.name;
  }
}

// While it works on one request the server can put questions back to the client. The fake refresh
// sends one of each kind before its real reply, and the hooks set on the cursor have to hear them
// in that order.
TEST_F(TRemoteCursorTest, TheServersQuestionsGoToTheCursorsHooks) {
  std::unique_ptr<TDataCursor> cursor = RemoteCursor();
  Append(*cursor, 1);
  std::vector<std::string> heard;
  cursor->SetProgressHandler(nullptr, [&](TObject*, TDataCursor&, int32_t Percent) {
    heard.push_back("progress " + std::to_string(Percent));
  });
  cursor->SetSteppedProgressHandler(
      nullptr, [&](TObject*, TDataCursor&, const std::string& Step, int32_t Percent) {
        heard.push_back(Step + " " + std::to_string(Percent));
      });
  cursor->SetLogHandler(nullptr, [&](TObject*, TDataCursor&, const std::string& Text) {
    heard.push_back("log " + Text);
  });
  cursor->SetDataLostHandler(nullptr, [&](TObject*, TDataCursor&, uint8_t Kind,
                                          const std::string& Name, bool& MayContinue,
                                          bool& StopAsking) {
    // Writes down the two flags as they arrive and then turns both round. They come as true and
    // false, heard as "10", and the server must get back false and true.
    heard.push_back("lost " + std::to_string(Kind) + " " + Name + " " +
                    std::to_string(MayContinue) + std::to_string(StopAsking));
    MayContinue = false;
    StopAsking = true;
  });
  // Written by the server's thread, read here once the reply came.
  std::mutex answerLock;
  std::string answers;
  Fake(REQUEST_REFRESH, [&](TServerThread& Thread) {
    int32_t handle = 0;
    TDataCursor& server = ServerCursor(Thread, handle);
    Thread.SendProgressCallback(40);
    Thread.SendSteppedProgressCallback("Copying", 60);
    Thread.SendLogCallback("a line");
    bool mayContinue = true;
    bool stopAsking = false;
    Thread.SendDataLostCallback(1, "ByID", mayContinue, stopAsking);
    std::vector<uint8_t> record(static_cast<size_t>(server.GetRecordSize()), 0);
    // This cursor has no filter, so there is no procedure to ask and the answer is no. That is the
    // last 0 of "010"; the first two digits are the flags as the data-lost hook returned them.
    const bool passes =
        Thread.SendFilterCallback(record.data(), static_cast<int32_t>(record.size()), 7);
    {
      std::lock_guard<std::mutex> guard(answerLock);
      answers = std::to_string(mayContinue) + std::to_string(stopAsking) + std::to_string(passes);
    }
    // The questions do not take the place of the reply: the refresh still waits for its cursor
    // state, and the record count below comes from it.
    ReplyCursorState(Thread, server);
  });
  cursor->Refresh();
  Fake(0, {});
  std::lock_guard<std::mutex> guard(answerLock);
  EXPECT_EQ(heard, (std::vector<std::string>{"progress 40", "Copying 60", "log a line",
                                             "lost 1 ByID 10"}));
  EXPECT_EQ(answers, "010");
  EXPECT_EQ(cursor->GetRecordCount(), 1);
}

// The length of the open's reply tells whether the structure was sent. A second cursor takes it
// from what the session already knows; once both are closed that knowledge is gone, and the third
// open has to bring it again.
TEST_F(TRemoteCursorTest, TheStructureComesWithTheSessionsFirstCursorOnTheTable) {
  std::unique_ptr<TDataCursor> first = RemoteCursor();
  TDataDirectory& database = first->Database();
  const auto open = [&] {
    auto cursor = std::make_unique<TDataCursor>(database);
    cursor->SetTableName("People");
    // Cleared after the cursor was created, because creating it is a request with a reply of its
    // own. What is left is the one reply to OpenCursor.
    replyLengths_.clear();
    cursor->OpenCursor();
    EXPECT_EQ(replyLengths_.size(), 1u);
    return std::make_pair(std::move(cursor), replyLengths_.empty() ? 0 : replyLengths_.back());
  };
  auto [second, shared] = open();
  EXPECT_EQ(second->GetFieldCount(), 2);
  EXPECT_EQ(second->GetRecordSize(), first->GetRecordSize());
  first->CloseCursor();
  second->CloseCursor();
  // Alone on the table again: the structure comes once more, with its headers and definitions.
  auto [third, alone] = open();
  // The margin is 1536 bytes, so a small difference between two replies without the structure
  // would not pass for the structure.
  EXPECT_GT(alone, shared + 512 * 3);
  EXPECT_EQ(third->GetFieldCount(), 2);
  Append(*third, 7);
  EXPECT_EQ(third->GetRecordCount(), 1);
}

// The server tells the session's first cursor on a table whether the user may change it: a user
// without the insert, update and delete rights gets read-only cursors and tables, which refuse a
// change before any request goes.
TEST_F(TRemoteCursorTest, ATableTheUserMayNotChangeOpensReadOnly) {
  struct TCase {
    std::string User;
    bool ReadOnly;
  };
  for (const TCase& c : {TCase{"reader", true}, TCase{"clerk", false}, TCase{"Admin", false}}) {
    SCOPED_TRACE(c.User);
    // The cursors of the previous round are locals of the loop body and already gone, so the
    // session they used can end here.
    SwitchUser(c.User);
    std::unique_ptr<TDataCursor> first = RemoteCursor();
    EXPECT_EQ(first->ReadOnly(), c.ReadOnly);
    // A second cursor on the table gets no structure; it is read-only as the first.
    TDataCursor second(first->Database());
    second.SetTableName("People");
    second.OpenCursor();
    EXPECT_EQ(second.ReadOnly(), c.ReadOnly);
    // The last entry is the database that RemoteCursor has just opened for this user; the table
    // component is tested on it beside the two engine cursors.
    TRangeTable& table = Table(*databases_.back());
    table.Open();
    EXPECT_EQ(table.ReadOnly(), c.ReadOnly);
    EXPECT_EQ(table.CanModify(), !c.ReadOnly);
    table.Close();
    // The other two users may change the table, so the refusal below is tested for the reader
    // alone.
    if (!c.ReadOnly) continue;
    // From here the append must be refused on the client's side: STORE_OSEACCES comes back
    // although no append request was sent.
    requests_.clear();
    EXPECT_EQ(ErrorCodeOf([&] { Append(second, 1); }), STORE_OSEACCES);
    EXPECT_EQ(Requests(REQUEST_APPENDRECORD), 0u);
  }
}

TEST_F(TRemoteCursorTest, ACursorCreatedForAStatementsAnswerSendsNoRequest) {
  TDataDirectory& database = *Database(true).EngineDatabase();
  requests_.clear();
  // With the second argument true the cursor is made on this side alone and its remote handle
  // stays 0. The plain constructor below asks the server for a cursor and holds a handle other
  // than 0.
  TDataCursor cursor(database, true);
  EXPECT_EQ(cursor.RemoteHandle(), 0);
  EXPECT_EQ(Requests(REQUEST_CREATECURSOR), 0u);
  auto created = std::make_unique<TDataCursor>(database);
  EXPECT_NE(created->RemoteHandle(), 0);
  EXPECT_EQ(Requests(REQUEST_CREATECURSOR), 1u);
}

TEST_F(TRemoteCursorTest, ClosingAndFreeingNeverFailOnTheServersSide) {
  std::unique_ptr<TDataCursor> cursor = RemoteCursor();
  Append(*cursor, 1);
  TDataSession& session = cursor->Database().Session();
  // Refuses the reconnection. Otherwise the client would connect again for the close, and the
  // close would simply succeed.
  session.SetRemoteReconnectHandler(nullptr, [](TObject*, bool& Reconnect) { Reconnect = false; });
  TRemoteRequest(session, kCloseAfterReply).Send();
  ASSERT_TRUE(Host.WaitFor([&] { return Host.CountEvents("disconnect 127.0.0.1") >= 1; }));
  // Neither the close nor the free can reach the server; both are quiet about it.
  EXPECT_NO_THROW(cursor->CloseCursor());
  EXPECT_FALSE(cursor->IsOpen());
  // Frees the cursor through its destructor. An exception leaving a destructor ends the program,
  // so a failure to reach the server has to be swallowed there.
  EXPECT_NO_THROW(cursor.reset());
}

// The locks are taken and released on the server, and the client's table object has to keep step.
// The test goes through the ways an edit can end: cancelled, or posted with Unlock set.
TEST_F(TRemoteCursorTest, LocksSemaphoresAndSizesAreTheServers) {
  std::unique_ptr<TDataCursor> cursor = RemoteCursor();
  for (int32_t id = 1; id <= 3; ++id) Append(*cursor, id);
  cursor->SetToBegin();
  std::vector<uint8_t> record = Record(*cursor);
  ASSERT_EQ(cursor->GetNextRecord(record), 0);
  // An edit holds the record's lock on the server; the client's table notes it until the end.
  ASSERT_EQ(cursor->GetCurrentRecord(record, true), 0);
  const int32_t physical = cursor->GetPhysicalRecordNo();
  EXPECT_TRUE(cursor->Table()->IsRecordLocked(physical));
  cursor->CancelRecord();
  EXPECT_FALSE(cursor->Table()->IsRecordLocked(physical));
  ASSERT_EQ(cursor->GetCurrentRecord(record, true), 0);
  const int32_t seven = 7;
  cursor->SetFieldValue(1, record, {reinterpret_cast<const uint8_t*>(&seven), 4});
  cursor->ModifyRecord(record, {.Unlock = true, .Reposition = true});
  EXPECT_FALSE(cursor->Table()->IsRecordLocked(physical));
  // The modification above has already released the lock, so another unlock of the same record is
  // an error and is reported as one.
  EXPECT_EQ(ErrorCodeOf([&] { cursor->UnlockRecord(physical); }), STORE_UNLOCKFAILED);
  cursor->LockTable();
  EXPECT_TRUE(cursor->Table()->IsTableLocked());
  cursor->UnlockTable();
  EXPECT_FALSE(cursor->Table()->IsTableLocked());
  EXPECT_TRUE(cursor->LockSemaphore(5));
  // A semaphore that cannot be had gives false and raises nothing, so callers have to look at the
  // result.
  EXPECT_FALSE(cursor->LockSemaphore(2000));
  EXPECT_TRUE(cursor->UnlockSemaphore(5));
  // The changes have to be in the files before their sizes are added up, or the sum could differ
  // from what the server reports.
  cursor->FlushBuffers({.DataChanged = true, .IndexChanged = true});
  cursor->FlushOSBuffers();
  int64_t onDisk = 0;
  for (const char* extension : {".dat", ".idx"}) {
    // People has no BLOB fields, so the data file and the index file make up the whole table size.
    onDisk += static_cast<int64_t>(
        std::filesystem::file_size(components_->dir.path() / "books" / (std::string("People") + extension)));
  }
  EXPECT_EQ(cursor->GetTableSize(), onDisk);
  // The first record in the order of its RecordID carries the value the modification gave.
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(*cursor, record), 7);
}

// The block operations of a cursor, each answer noted with the arrays it filled.
std::vector<std::string> RunBlocks(TDataCursor& Cursor) {
  std::vector<std::string> answers;
  const size_t recordSize = static_cast<size_t>(Cursor.GetRecordSize());
  const size_t bookmarkSize = static_cast<size_t>(Cursor.GetBookmarkSize());
  // Room for four records and four bookmarks. read fills both with 0xEE before each call, so bytes
  // a call did not write appear in the answers as 238, and both sessions have to leave the same
  // bytes alone.
  std::vector<uint8_t> records(recordSize * 4, 0xEE);
  std::vector<uint8_t> bookmarks(bookmarkSize * 4, 0xEE);
  const auto note = [&](const std::string& What, uint16_t Result, int32_t Count) {
    std::string text = What + " " + std::to_string(Result) + " " + std::to_string(Count) + ":";
    for (uint8_t byte : records) text += " " + std::to_string(byte);
    text += " |";
    for (uint8_t byte : bookmarks) text += " " + std::to_string(byte);
    answers.push_back(text + " at " + std::to_string(Cursor.GetRecordNo()));
  };
  const auto read = [&](const std::string& What, const std::function<uint16_t(int32_t&)>& Read) {
    std::fill(records.begin(), records.end(), 0xEE);
    std::fill(bookmarks.begin(), bookmarks.end(), 0xEE);
    // Goes in as the number of records wanted and comes out as the number delivered; both that and
    // the result are noted.
    int32_t count = 4;
    const uint16_t result = Read(count);
    note(What, result, count);
  };
  // The caller has stored ten records. Blocks of four cover 1 to 4 and 5 to 8, so the second
  // "next" finds just two more and shows how a partly filled block is answered.
  read("first", [&](int32_t& N) { return Cursor.ReadFirstRecordBlock(N, records, bookmarks); });
  read("next", [&](int32_t& N) { return Cursor.ReadNextRecordBlock(N, records, bookmarks); });
  read("next", [&](int32_t& N) { return Cursor.ReadNextRecordBlock(N, records, bookmarks); });
  read("prior", [&](int32_t& N) { return Cursor.ReadPriorRecordBlock(N, records, bookmarks); });
  read("last", [&](int32_t& N) { return Cursor.ReadLastRecordBlock(N, records, bookmarks); });
  read("absolute", [&](int32_t& N) {
    return Cursor.ReadAbsoluteRecordBlock(5, N, records, bookmarks);
  });
  // Copied out before the next read: read overwrites the bookmarks array with 0xEE first, and the
  // call would then be given a destroyed bookmark.
  std::vector<uint8_t> third(bookmarks.begin() + static_cast<std::ptrdiff_t>(bookmarkSize) * 2,
                             bookmarks.begin() + static_cast<std::ptrdiff_t>(bookmarkSize) * 3);
  read("bookmark", [&](int32_t& N) {
    return Cursor.ReadBookmarkRecordBlock(2, third, N, records, bookmarks, true);
  });
  read("first again",
       [&](int32_t& N) { return Cursor.ReadFirstRecordBlock(N, records, bookmarks); });
  // The block read last: refreshed, one of its records deleted first through another call.
  Cursor.RefreshRecordBlock(4, records, bookmarks);
  note("refresh", 0, 4);
  int32_t deleted = 0;
  // The first two records of the block and their bookmarks, as copies. The originals stay in the
  // arrays so that the refresh after the deletion can show how records that are gone are reported.
  std::vector<uint8_t> doomed(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(recordSize) * 2);
  std::vector<uint8_t> doomedMarks(bookmarks.begin(),
                                   bookmarks.begin() + static_cast<std::ptrdiff_t>(bookmarkSize) * 2);
  Cursor.DeleteRecordBlock(2, deleted, doomedMarks, doomed);
  answers.push_back("deleted " + std::to_string(deleted) + " count " +
                    std::to_string(Cursor.GetRecordCount()));
  Cursor.RefreshRecordBlock(4, records, bookmarks);
  note("refresh after delete", 0, 4);
  // One record added and the third changed, each from field values.
  const auto values = [&](int32_t Id, const std::string& Name) {
    std::vector<uint8_t> fields;
    // Each field goes in as a byte of 1 followed by its data. The integer is written low byte
    // first, so 77 becomes 4D 00 00 00, and the name is filled with zeros up to the field's data
    // size.
    fields.push_back(1);
    for (int i = 0; i < 4; ++i) fields.push_back(static_cast<uint8_t>(Id >> (8 * i)));
    const int32_t nameSize = Cursor.GetFieldDefAt(2).DataSize();
    fields.push_back(1);
    for (int32_t i = 0; i < nameSize; ++i) {
      fields.push_back(i < static_cast<int32_t>(Name.size()) ? static_cast<uint8_t>(Name[i]) : 0);
    }
    return fields;
  };
  std::vector<uint8_t> added(recordSize, 0);
  std::vector<uint8_t> addedMark(bookmarkSize, 0);
  int32_t count = 0;
  const std::vector<uint8_t> addValues = values(77, "Added");
  Cursor.AddRecordBlock(count, {addValues, {}}, addedMark, added);
  answers.push_back("added " + std::to_string(count) + " status " + std::to_string(added[0]) +
                    " count " + std::to_string(Cursor.GetRecordCount()));
  // The third record of the block, which the deletion did not touch. The update gets a copy, so
  // records still holds the image from before the change for the stale attempt below.
  std::vector<uint8_t> changed(records.begin() + static_cast<std::ptrdiff_t>(recordSize) * 2,
                               records.begin() + static_cast<std::ptrdiff_t>(recordSize) * 3);
  std::vector<uint8_t> changedMark(bookmarks.begin() + static_cast<std::ptrdiff_t>(bookmarkSize) * 2,
                                   bookmarks.begin() + static_cast<std::ptrdiff_t>(bookmarkSize) * 3);
  const std::vector<uint8_t> updateValues = values(88, "Changed");
  Cursor.UpdateRecordBlock(count, {updateValues, {}}, changedMark, changed);
  answers.push_back("updated " + std::to_string(count) + " status " + std::to_string(changed[0]));
  // Updating it again from the image before the change: it changed meanwhile.
  std::vector<uint8_t> stale(records.begin() + static_cast<std::ptrdiff_t>(recordSize) * 2,
                             records.begin() + static_cast<std::ptrdiff_t>(recordSize) * 3);
  Cursor.UpdateRecordBlock(count, {updateValues, {}}, changedMark, stale);
  // The failure is reported in the record's own buffer and not by an exception: the status in byte
  // 0 and an error code in the four bytes after it.
  answers.push_back("stale " + std::to_string(count) + " status " + std::to_string(stale[0]) +
                    " code " + std::to_string(ReadLE<int32_t>(stale.data() + 1)));
  read("final", [&](int32_t& N) { return Cursor.ReadFirstRecordBlock(N, records, bookmarks); });
  return answers;
}

TEST_F(TRemoteCursorTest, RecordBlocksAnswerAsOnALocalSession) {
  auto local = std::make_unique<TDataCursor>(*Database(false).EngineDatabase());
  local->SetTableName("People");
  local->OpenCursor();
  std::unique_ptr<TDataCursor> remote = RemoteCursor();
  for (int32_t id = 1; id <= 10; ++id) {
    Append(*local, id);
    Append(*remote, id);
  }
  // Both cursors use the same index, so that the blocks and their bookmarks can be compared byte
  // by byte.
  for (TDataCursor* cursor : {local.get(), remote.get()}) cursor->SetIndexName("ByID");
  const std::vector<std::string> expected = RunBlocks(*local);
  requests_.clear();
  EXPECT_EQ(RunBlocks(*remote), expected);
  // Each block went as one request.
  EXPECT_EQ(Requests(REQUEST_READFIRSTRECORDBLOCK), 3u);
  // The three requests counted above are "first", "first again" and "final". No block was put
  // together from single reads.
  EXPECT_EQ(Requests(REQUEST_GETNEXTRECORD), 0u);
}

// ---- BLOBs and filters --------------------------------------------------------------------------

// The memo and binary values of the Notes table, written, rewritten in place, cut, cleared and
// deleted through fields and BLOB streams, as the table answers them step by step.
std::vector<std::string> RunBlobScript(TStoreTable& Notes) {
  std::vector<std::string> answers;
  TField* id = Notes.FieldByName("ID");
  TField* memo = Notes.FieldByName("Memo");
  TField* data = Notes.FieldByName("Data");
  // The length is given because the value contains zero bytes, at which a plain C string would
  // end. The literal has 15 characters, so the sixteenth byte is its closing zero and the value
  // has a zero at its start, inside it and at its end.
  const std::string binary("\0\1\2\xff binary\0end", 16);
  // Null is written differently from an empty value, so a cleared field and one emptied by writing
  // nothing cannot be taken for each other. Of the binary value the size and the first 20 bytes
  // are shown.
  const auto current = [&] {
    return id->AsString() + " memo[" + (memo->IsNull() ? "null" : memo->AsString()) + "] data[" +
           (data->IsNull() ? "null" : std::to_string(data->AsString().size()) + ":" +
                                          data->AsString().substr(0, 20)) +
           "]";
  };
  const auto walk = [&] {
    std::string all;
    int32_t seen = 0;
    for (Notes.First(); !Notes.Eof(); Notes.Next()) {
      all += current();
      ++seen;
    }
    // The whole text is reduced to its length and a hash. The hash serves to compare two runs
    // within one program; it is not a value to write down in a test.
    return std::to_string(seen) + " records, " + std::to_string(all.size()) + " bytes, " +
           std::to_string(std::hash<std::string>()(all));
  };
  // Sizes across one and several 512-byte blocks; more records than a cursor holds open BLOBs,
  // so that a BLOB left open at either end after its post would run out.
  for (int32_t number = 1; number <= 140; ++number) {
    Notes.Append();
    id->SetAsInteger(number);
    // The memos grow with the record: 13 bytes for record 1 and 988 for record 140. Every third
    // record also gets a binary value, so records with one BLOB and with two take turns.
    memo->SetAsString("memo " + std::to_string(number) + std::string(size_t(number) * 7, 'x'));
    if (number % 3 == 0) data->SetAsString(binary + std::to_string(number));
    Notes.Post();
  }
  answers.push_back("appended " + walk());
  EXPECT_TRUE(Notes.Locate("ID", Variant(3), {}));
  answers.push_back("read " + current());
  EXPECT_TRUE(Notes.Locate("ID", Variant(5), {}));
  Notes.Edit();
  {
    // The inner block ends the stream before the post. Record 5 has a memo of 41 bytes; MID
    // overwrites its bytes 2 to 4, and the write at 60 makes it 61 bytes long with 19 zero bytes
    // in the gap.
    TStoreBlobStream stream(memo, bmReadWrite);
    stream.Seek(2, soBeginning);
    stream.Write("MID", 3);
    // Past the end: the gap reads as zero bytes.
    stream.Seek(60, soBeginning);
    stream.Write("!", 1);
  }
  Notes.Post();
  answers.push_back("written in place " + current());
  EXPECT_TRUE(Notes.Locate("ID", Variant(6), {}));
  Notes.Edit();
  {
    // Record 6 has a binary value because 6 is a multiple of 3. Its 17 bytes are cut to 4 through
    // bmReadWrite, which keeps the content, while the memo is opened with bmWrite and replaced as
    // a whole.
    TStoreBlobStream stream(data, bmReadWrite);
    stream.SetSize(4);
  }
  {
    TStoreBlobStream stream(memo, bmWrite);
    stream.Write("short", 5);
  }
  Notes.Post();
  answers.push_back("cut and replaced " + current());
  EXPECT_TRUE(Notes.Locate("ID", Variant(9), {}));
  Notes.Edit();
  memo->Clear();
  data->Clear();
  Notes.Post();
  answers.push_back("cleared " + current());
  EXPECT_TRUE(Notes.Locate("ID", Variant(12), {}));
  Notes.Edit();
  // From 18 bytes to 2016, so a value that fitted into one block now needs several.
  data->SetAsString(std::string(2000, '\x7f') + binary);
  Notes.Post();
  answers.push_back("grown " + current());
  // Edits posted and cancelled, again more than the open BLOBs a cursor holds.
  EXPECT_TRUE(Notes.Locate("ID", Variant(20), {}));
  // The odd rounds are cancelled and the even ones posted, so both ways of ending an edit have to
  // free the BLOB. Round 260 is even, and the memo noted afterwards is "round 260".
  for (int32_t round = 1; round <= 260; ++round) {
    Notes.Edit();
    memo->SetAsString("round " + std::to_string(round));
    if (round % 2 == 0) {
      Notes.Post();
    } else {
      Notes.Cancel();
    }
  }
  answers.push_back("edited " + current());
  // A copy of a record with its BLOBs, appended.
  Notes.SetCopyOnAppend(true);
  EXPECT_TRUE(Notes.Locate("ID", Variant(12), {}));
  // Takes over the values of record 12, whose grown binary value is the largest in the table. The
  // ID alone is changed before the post, so the BLOBs of the new record come entirely from the
  // copy.
  Notes.Append();
  id->SetAsInteger(500);
  Notes.Post();
  Notes.SetCopyOnAppend(false);
  answers.push_back("copied " + current());
  EXPECT_TRUE(Notes.Locate("ID", Variant(15), {}));
  Notes.Delete();
  // One record was added and one deleted since the first walk, so the count is 140 again.
  answers.push_back("deleted " + walk());
  {
    TStoreBlobStream stream(memo, bmRead);
    // Zeroed in advance: the stream has three bytes left and is asked for eight, so the rest of
    // the array ends the string.
    char bytes[8] = {};
    stream.Seek(-3, soEnd);
    const int64_t read = stream.Read(bytes, 8);
    answers.push_back("stream tail " + std::to_string(read) + " " + std::string(bytes) + " of " +
                      std::to_string(stream.Size()));
  }
  return answers;
}

TEST_F(TRemoteCursorTest, MemoAndBinaryBlobsAnswerAsOnALocalSession) {
  TRangeTable& local = Table(Database(false), "Notes");
  local.Open();
  const std::vector<std::string> expected = RunBlobScript(local);
  TRangeTable& remote = Table(Database(true), "Notes");
  remote.Open();
  requests_.clear();
  // Besides equal answers the remote run must keep its BLOB traffic low, which the request counts
  // below check. The local run comes first and leaves no trace in requests_.
  EXPECT_EQ(RunBlobScript(remote), expected);
  // The data travels with the opens and the posts: never a request per read or write.
  for (const uint16_t code :
       {REQUEST_GETBLOB, REQUEST_PUTBLOB, REQUEST_TRUNCATEBLOB, REQUEST_GETBLOBSIZE}) {
    EXPECT_EQ(Requests(code), 0u) << code;
  }
  EXPECT_GT(Requests(REQUEST_OPENBLOB), 0u);
  EXPECT_EQ(remote.Cursor()->OpenBlobCount(), 0);
}

// Reads the append request parameter by parameter, in the order the server's handler reads it. A
// change to what the client sends has to be made on the server and here as well.
TEST_F(TRemoteCursorTest, AnAppendCarriesItsBlobsAsTheServerReadsThem) {
  TDataDirectory& database = *Database(true).EngineDatabase();
  TDataCursor cursor(database);
  cursor.SetTableName("Notes");
  cursor.OpenCursor();
  std::vector<uint8_t> record = Record(cursor);
  cursor.InitRecord(record);
  const int32_t id = 7;
  cursor.SetFieldValue(1, record, {reinterpret_cast<const uint8_t*>(&id), 4});
  const std::string text = "a memo of the golden append";
  const std::string bytes("\0\1binary\0", 9);
  cursor.OpenBlob(2, record, kBlobOpenReadWrite);
  cursor.PutBlob(2, record, 0, int32_t(text.size()), text.data());
  cursor.OpenBlob(3, record, kBlobOpenReadWrite);
  cursor.PutBlob(3, record, 0, int32_t(bytes.size()), bytes.data());
  // Kept before AppendRecord gets the buffer. This is the image with the BLOB handles still in its
  // fields, and it must arrive at the server unchanged.
  const std::vector<uint8_t> sent = record;
  cursor.AppendRecord(record, {.Reposition = true});
  EXPECT_EQ(cursor.OpenBlobCount(), 0);

  TFrameReader request;
  {
    std::lock_guard<std::mutex> guard(fakeLock_);
    request = lastAppend_;
  }
  // The order is: cursor handle, bookmark, two single bytes, the record image, a byte of 1, and
  // the number of BLOBs; then for each BLOB its handle, release flag, size and data.
  EXPECT_EQ(request.ReadValue<int32_t>(), cursor.RemoteHandle());
  EXPECT_EQ(request.ReadBytes(4106).size(), size_t(cursor.GetBookmarkSize()));
  request.ReadValue<uint8_t>();
  request.ReadValue<uint8_t>();
  std::vector<uint8_t> image(sent.size());
  ASSERT_EQ(request.ReadParam(image.data(), int32_t(image.size())), int32_t(image.size()));
  EXPECT_EQ(image, sent);
  EXPECT_EQ(request.ReadValue<uint8_t>(), 1);
  ASSERT_EQ(request.ReadValue<int32_t>(), 2);
  const FieldDescriptor* fields[] = {&cursor.GetFieldDef(2), &cursor.GetFieldDef(3)};
  const std::string contents[] = {text, bytes};
  for (size_t i = 0; i < 2; ++i) {
    // The handle is the one the record's field holds, negated.
    EXPECT_EQ(request.ReadValue<int32_t>(), -ReadLE<int32_t>(sent.data() + fields[i]->Offset() + 1));
    // The release flag is an int32: the server frees the BLOB with the record.
    EXPECT_EQ(request.ReadValue<int32_t>(), 1);
    EXPECT_EQ(request.ReadValue<int32_t>(), int32_t(contents[i].size()));
    const std::vector<uint8_t> got = request.ReadBytes(1024);
    EXPECT_EQ(std::string(got.begin(), got.end()), contents[i]);
  }
  // Nothing may follow the second BLOB: an additional parameter would be one the server does not
  // read.
  EXPECT_TRUE(request.AtEnd());

  // What the server stored reads back whole.
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  for (size_t i = 0; i < 2; ++i) {
    const int32_t field = int32_t(i) + 2;
    const int32_t size = cursor.OpenBlob(field, record, kBlobOpenRead);
    std::string back(size_t(size), '\0');
    EXPECT_EQ(cursor.GetBlob(field, record, 0, size, back.data()), size);
    EXPECT_EQ(back, contents[i]);
    cursor.FreeBlob(field, record);
  }
  EXPECT_EQ(cursor.OpenBlobCount(), 0);

  // A free names the field and the record holding the handle, then the table-field flag and the
  // release flag.
  cursor.OpenBlob(2, record, kBlobOpenRead);
  const std::vector<uint8_t> held = record;
  Fake(REQUEST_FREEBLOB, [&](TServerThread& Thread) {
    {
      std::lock_guard<std::mutex> guard(fakeLock_);
      // Taken before the real handler reads the request, for the same reason as lastAppend_. The
      // handler still runs afterwards, so the BLOB is truly freed on the server.
      request = Thread.Request();
    }
    served_.at(REQUEST_FREEBLOB)(Thread);
  });
  cursor.FreeBlob(2, record, false, true);
  Fake(0, {});
  {
    std::lock_guard<std::mutex> guard(fakeLock_);
    EXPECT_EQ(request.ReadValue<int32_t>(), cursor.RemoteHandle());
    EXPECT_EQ(request.ReadValue<int16_t>(), 2);
    std::vector<uint8_t> image(held.size());
    ASSERT_EQ(request.ReadParam(image.data(), int32_t(image.size())), int32_t(image.size()));
    EXPECT_EQ(image, held);
    EXPECT_EQ(request.ReadValue<uint8_t>(), 0);
    EXPECT_EQ(request.ReadValue<uint8_t>(), 1);
    EXPECT_TRUE(request.AtEnd());
  }
  EXPECT_EQ(ServerHolds(cursor).first, 0);

  // A copy nobody takes leaves no BLOB open; a taken one holds its own copies of the data.
  EXPECT_EQ(cursor.CloneCurrentRecord({}), 0);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
  std::vector<uint8_t> copy = Record(cursor);
  ASSERT_EQ(cursor.CloneCurrentRecord(copy), 0);
  // One for the memo and one for the binary value. They can be read through the copy without the
  // original record being open.
  EXPECT_EQ(cursor.OpenBlobCount(), 2);
  for (size_t i = 0; i < 2; ++i) {
    const int32_t field = int32_t(i) + 2;
    std::string back(contents[i].size(), '\0');
    EXPECT_EQ(cursor.GetBlob(field, copy, 0, int32_t(back.size()), back.data()),
              int32_t(back.size()));
    EXPECT_EQ(back, contents[i]);
  }
  requests_.clear();
  // Frees both BLOBs with a single request, not one per BLOB.
  cursor.FreeAllBlobs(true);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
  EXPECT_EQ(Requests(REQUEST_FREEALLBLOBS), 1u);
}

// A field's four bytes hold a positive reference for a stored BLOB and a negative number for an
// open one. The client has to check the number against the BLOBs it opened before it sends
// anything.
TEST_F(TRemoteCursorTest, BlobHandlesTheServerDidNotGiveAreRefused) {
  std::unique_ptr<TDataCursor> people = RemoteCursor();
  TDataCursor cursor(people->Database());
  cursor.SetTableName("Notes");
  cursor.OpenCursor();
  std::vector<uint8_t> record = Record(cursor);
  cursor.InitRecord(record);
  const size_t slot = cursor.GetFieldDef(2).Offset() + 1;
  struct Case {
    std::string name;
    int32_t value;
    std::function<void()> use;
    uint16_t code;
  };
  char byte = 0;
  // -41 looks like a handle, but none was given out under that number. 3 looks like a stored
  // reference: something that may be opened, but not freed, since freeing needs an open handle.
  const std::vector<Case> cases = {
      {"open through a made-up handle", -41, [&] { cursor.OpenBlob(2, record, kBlobOpenRead); },
       STORE_INVALIDBLOBOFFSET},
      {"read through a made-up handle", -41,
       [&] { cursor.GetBlob(2, record, 0, 1, &byte); }, STORE_INVALIDBLOBHANDLE},
      {"free through a stored reference", 3, [&] { cursor.FreeBlob(2, record); },
       STORE_INVALIDBLOBHANDLE},
  };
  requests_.clear();
  for (const Case& c : cases) {
    WriteLE<int32_t>(record.data() + slot, c.value);
    EXPECT_EQ(ErrorCodeOf(c.use), c.code) << c.name;
  }
  // Refused here: nothing went to the server.
  EXPECT_EQ(Requests(REQUEST_OPENBLOB) + Requests(REQUEST_FREEBLOB), 0u);

  // BLOBs of two records changed together cannot travel with one of them.
  for (int32_t id = 1; id <= 2; ++id) {
    cursor.InitRecord(record);
    cursor.SetFieldValue(1, record, {reinterpret_cast<const uint8_t*>(&id), 4});
    cursor.AppendRecord(record, {.Reposition = true});
  }
  cursor.SetToBegin();
  std::vector<uint8_t> first = Record(cursor);
  std::vector<uint8_t> second = Record(cursor);
  ASSERT_EQ(cursor.GetNextRecord(first), 0);
  ASSERT_EQ(cursor.GetNextRecord(second), 0);
  cursor.OpenBlob(2, first, kBlobOpenReadWrite);
  cursor.PutBlob(2, first, 0, 1, "a");
  cursor.OpenBlob(2, second, kBlobOpenReadWrite);
  cursor.PutBlob(2, second, 0, 1, "b");
  requests_.clear();
  // Both records have unsent BLOB data, while the request carries one record. The client refuses
  // the change before sending, since it would otherwise leave the first record's data without a
  // place.
  EXPECT_EQ(ErrorCodeOf([&] { cursor.ModifyRecord(second, {}); }), STORE_MEMOCORRUPT);
  EXPECT_EQ(Requests(REQUEST_MODIFYRECORD), 0u);
}

// The People table under an expression filter, the OnFilterRecord event and both, walked in
// two orders and edited, as the table answers.
std::vector<std::string> RunFilterScript(TRangeTable& Table) {
  std::vector<std::string> answers;
  for (int32_t id = 1; id <= 120; ++id) Table.AppendRecord({Variant(id), Variant(NameOf(id))});
  const auto walk = [&] {
    std::string ids;
    for (Table.First(); !Table.Eof(); Table.Next()) ids += " " + Table.FieldByName("ID")->AsString();
    std::string back;
    for (Table.Last(); !Table.Bof(); Table.Prior()) back += Table.FieldByName("ID")->AsString();
    // The forward walk lists the ids; of the backward walk just the number of digits is kept, 42
    // for the 21 records of the first filter.
    return ids + " / " + std::to_string(back.size());
  };
  // AND binds before OR, so this selects 21 to 40 and also 77, which makes 21 records. With the
  // event's multiples of 3 added, 21, 24, 27, 30, 33, 36 and 39 remain; 77 drops out.
  Table.SetFilter("ID > 20 AND ID <= 40 OR Name = 'N0077'");
  Table.SetFiltered(true);
  answers.push_back("expression" + walk());
  int32_t asked = 0;
  Table.SetOnFilterRecord([&](TDataSet* DataSet, bool& Accept) {
    ++asked;
    Accept = DataSet->FieldByName("ID")->AsInteger() % 3 == 0;
  });
  answers.push_back("both" + walk());
  EXPECT_GT(asked, 0);
  // The table stays filtered, so with the expression gone the event alone decides.
  Table.SetFilter("");
  answers.push_back("event" + walk().substr(0, 60));
  EXPECT_TRUE(Table.Locate("ID", Variant(30), {}));
  Table.Edit();
  // Record 30 passes the event's filter, and its new name sorts before those with N, so the walk
  // by name starts with it. The key searched next belongs to 33, which passes as well.
  Table.FieldByName("Name")->SetAsString("A030");
  Table.Post();
  Table.SetIndexName("ByName");
  answers.push_back("by name" + walk().substr(0, 30));
  EXPECT_TRUE(Table.FindKey({Variant("N0033")}));
  answers.push_back("found " + Table.FieldByName("ID")->AsString());
  Table.SetFiltered(false);
  answers.push_back("unfiltered " + std::to_string(Table.RecordCount()));
  Table.Close();
  return answers;
}

TEST_F(TRemoteCursorTest, AFilterAndOnFilterRecordAnswerAsOnALocalSession) {
  TRangeTable& local = Table(Database(false));
  local.Open();
  const std::vector<std::string> expected = RunFilterScript(local);
  TRangeTable& remote = Table(Database(true));
  remote.Open();
  requests_.clear();
  EXPECT_EQ(RunFilterScript(remote), expected);
  EXPECT_GT(Requests(REQUEST_ADDEXPRFILTER), 0u);
  EXPECT_GT(Requests(REQUEST_ADDCALLBACKFILTER), 0u);
  EXPECT_GT(Requests(REQUEST_ACTIVATEFILTER), 0u);
  EXPECT_GT(Requests(REQUEST_DROPFILTER), 0u);
  // The level came with the filter.
  EXPECT_EQ(Requests(REQUEST_GETFILTEROPTIMIZELEVEL), 0u);
}

TEST_F(TRemoteCursorTest, RemoteFiltersKeepTheServersHandlesAndLevels) {
  std::unique_ptr<TDataCursor> cursor = RemoteCursor();
  for (int32_t id = 1; id <= 20; ++id) Append(*cursor, id);
  cursor->SetIndexName("ByID");
  // A comparison the ID index answers wholly, and a callback filter answered here.
  TFilter* expression = cursor->AddFilter(nullptr, "ID >= 5", {});
  std::vector<int32_t> asked;
  TFilter* callback = cursor->AddFilter(
      nullptr, {}, {}, [&](TObject*, TDataCursor& Cursor, const uint8_t* Record, int32_t RecordNo) {
        asked.push_back(RecordNo);
        // Runs on the client for a filter the server applies: the server sends the record with its
        // number and uses the answer. This one lets even ids pass.
        return IdOf(Cursor, std::vector<uint8_t>(Record, Record + Cursor.GetRecordSize())) % 2 == 0;
      });
  EXPECT_GT(expression->RemoteHandle(), 0);
  EXPECT_GT(callback->RemoteHandle(), 0);
  EXPECT_NE(expression->RemoteHandle(), callback->RemoteHandle());
  EXPECT_EQ(expression->Level(), kFilterLevelFull);
  const auto ids = [&] {
    std::vector<int32_t> seen;
    std::vector<uint8_t> record = Record(*cursor);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record) == 0) seen.push_back(IdOf(*cursor, record));
    return seen;
  };
  cursor->ActivateFilter(expression);
  EXPECT_EQ(ids(), (std::vector<int32_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
  // The callback filter exists but is not active yet, so walking under the expression asks it
  // nothing.
  EXPECT_TRUE(asked.empty());
  // Activation itself puts the questions, before any walk: all 20 records are asked, also 1 to 4,
  // which the expression already excludes.
  cursor->ActivateFilter(callback);
  // Each record's physical number came with it: the records were appended in order.
  EXPECT_EQ(asked.size(), 20u);
  EXPECT_EQ(asked.front(), 1);
  EXPECT_EQ(asked.back(), 20);
  // Active filters work together: of the ids from 5 on the even ones remain, 8 records. Without
  // the expression there are 10 even ids, and without either filter all 20.
  EXPECT_EQ(ids(), (std::vector<int32_t>{6, 8, 10, 12, 14, 16, 18, 20}));
  cursor->DeactivateFilter(expression);
  EXPECT_EQ(ids().size(), 10u);
  cursor->DropFilter(callback);
  EXPECT_EQ(cursor->GetFilterCount(), 1);
  EXPECT_EQ(ids().size(), 20u);
  // A filter the cursor does not hold: refused here, after the flag is worked out.
  EXPECT_EQ(ErrorCodeOf([&] { cursor->ActivateFilter(callback); }), STORE_NOSUCHFILTER);
  // A null filter stands for all filters of the cursor, here and in DropFilter below. Just the
  // expression is left, so 16 records pass.
  cursor->ActivateFilter(nullptr);
  EXPECT_EQ(ids().size(), 16u);
  cursor->DropFilter(nullptr);
  EXPECT_EQ(cursor->GetFilterCount(), 0);
  EXPECT_EQ(ids().size(), 20u);
}

// These fakes answer without running the server's handler, so the server holds nothing and the
// test looks at the client's side alone. The next test lets the handler run and checks both ends.
TEST_F(TRemoteCursorTest, BlobAndFilterRepliesThatBreakTheRulesAreRefused) {
  std::unique_ptr<TDataCursor> people = RemoteCursor();
  TDataCursor cursor(people->Database());
  cursor.SetTableName("Notes");
  cursor.OpenCursor();
  const int32_t recordSize = cursor.GetRecordSize();
  const size_t slot = cursor.GetFieldDef(2).Offset() + 1;
  // One record with a stored memo of three bytes, and a new record without one.
  std::vector<uint8_t> fresh = Record(cursor);
  cursor.InitRecord(fresh);
  const int32_t id = 1;
  cursor.SetFieldValue(1, fresh, {reinterpret_cast<const uint8_t*>(&id), 4});
  std::vector<uint8_t> stored = fresh;
  cursor.OpenBlob(2, stored, kBlobOpenReadWrite);
  cursor.PutBlob(2, stored, 0, 3, "abc");
  cursor.AppendRecord(stored, {.Reposition = true});
  // Read back after the append, so that the field holds the positive reference of the stored memo
  // and no longer the handle it was written through.
  ASSERT_EQ(cursor.GetCurrentRecord(stored, false), 0);
  ASSERT_GT(ReadLE<int32_t>(stored.data() + slot), 0);
  // The record as a server sends it back, its field holding Value.
  const auto served = [&](int32_t Value) {
    std::vector<uint8_t> record = stored;
    WriteLE<int32_t>(record.data() + slot, Value);
    return record;
  };
  struct Case {
    std::string name;
    uint16_t code;
    bool storedRecord;
    std::function<void(TFrameWriter&)> reply;
  };
  const std::vector<Case> cases = {
      {"a record of another size", REQUEST_OPENBLOB, true,
       [&](TFrameWriter& R) {
         R.WriteParam(served(-5).data(), recordSize - 1);
         R.WriteValue<int32_t>(0);
       }},
      {"a negative size", REQUEST_OPENBLOB, true,
       [&](TFrameWriter& R) {
         R.WriteParam(served(-5).data(), recordSize);
         R.WriteValue<int32_t>(-1);
       }},
      {"no handle in the field", REQUEST_OPENBLOB, true,
       [&](TFrameWriter& R) {
         R.WriteParam(served(7).data(), recordSize);
         R.WriteValue<int32_t>(3);
         R.WriteParam("abc", 3);
       }},
      {"data shorter than its size", REQUEST_OPENBLOB, true,
       [&](TFrameWriter& R) {
         R.WriteParam(served(-5).data(), recordSize);
         // Announces 10 bytes and sends 3. The client must not hand out the missing 7 as data.
         R.WriteValue<int32_t>(10);
         R.WriteParam("abc", 3);
       }},
      {"data for a field without a stored BLOB", REQUEST_OPENBLOB, false,
       [&](TFrameWriter& R) {
         R.WriteParam(served(-5).data(), recordSize);
         R.WriteValue<int32_t>(3);
         R.WriteParam("abc", 3);
       }},
      {"a filter handle of 0", REQUEST_ADDEXPRFILTER, true,
       [&](TFrameWriter& R) {
         R.WriteValue<int32_t>(0);
         R.WriteValue<uint8_t>(0);
       }},
      {"an unknown level", REQUEST_ADDEXPRFILTER, true,
       [&](TFrameWriter& R) {
         R.WriteValue<int32_t>(5);
         R.WriteValue<uint8_t>(9);
       }},
      {"a level of two bytes", REQUEST_ADDEXPRFILTER, true,
       [&](TFrameWriter& R) {
         R.WriteValue<int32_t>(5);
         R.WriteValue<uint16_t>(0);
       }},
  };
  for (const Case& c : cases) {
    Fake(c.code, [&c](TServerThread& Thread) {
      Thread.BeginReply(0);
      c.reply(Thread.Reply());
      Thread.EncodeFrame();
    });
    std::vector<uint8_t> record = c.storedRecord ? stored : fresh;
    // The record is compared afterwards because an open writes the new handle into it. After a
    // refusal the caller must have its old field value back, or it would hold a handle to nothing.
    const std::vector<uint8_t> before = record;
    const auto call = [&] {
      if (c.code == REQUEST_OPENBLOB) {
        cursor.OpenBlob(2, record, kBlobOpenRead);
      } else {
        cursor.AddFilter(nullptr, "ID > 1", {});
      }
    };
    EXPECT_EQ(ErrorCodeOf(call), STORE_UNCOMPRESS) << c.name;
    // Nothing of the broken reply is kept.
    EXPECT_EQ(record, before) << c.name;
    EXPECT_EQ(cursor.OpenBlobCount(), 0) << c.name;
    EXPECT_EQ(cursor.GetFilterCount(), 0) << c.name;
  }
  // The server's own replies are taken again.
  Fake(0, {});
  EXPECT_EQ(cursor.OpenBlob(2, stored, kBlobOpenRead), 3);
  cursor.FreeBlob(2, stored);
  EXPECT_NE(cursor.AddFilter(nullptr, "ID > 1", {}), nullptr);
  EXPECT_EQ(cursor.GetFilterCount(), 1);
}

// A record of Notes whose memo and binary BLOBs are stored, the cursor on it.
std::vector<uint8_t> StoredNote(TDataCursor& Cursor) {
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()), 0);
  Cursor.InitRecord(record);
  const int32_t id = 1;
  Cursor.SetFieldValue(1, record, {reinterpret_cast<const uint8_t*>(&id), 4});
  for (const int32_t field : {2, 3}) {
    Cursor.OpenBlob(field, record, kBlobOpenReadWrite);
    Cursor.PutBlob(field, record, 0, 3, field == 2 ? "abc" : "xyz");
  }
  Cursor.AppendRecord(record, {.Reposition = true});
  // Reads the record again, so that the caller gets it with stored references in its fields, as a
  // later read would give it.
  EXPECT_EQ(Cursor.GetCurrentRecord(record, false), 0);
  return record;
}

// Here the real handler runs and its reply is then altered. The server has therefore opened a BLOB
// or added a filter that the client refuses to take, and the client has to have it released again.
TEST_F(TRemoteCursorTest, ARefusedReplyLeavesNothingOpenOnTheServer) {
  std::unique_ptr<TDataCursor> people = RemoteCursor();
  TDataCursor cursor(people->Database());
  cursor.SetTableName("Notes");
  cursor.OpenCursor();
  const std::vector<uint8_t> stored = StoredNote(cursor);
  const size_t recordSize = stored.size();
  const size_t memo = cursor.GetFieldDef(2).Offset() + 1;
  const size_t binary = cursor.GetFieldDef(3).Offset() + 1;
  ASSERT_EQ(ServerHolds(cursor), std::make_pair(0, 0));
  using TParams = std::vector<std::vector<uint8_t>>;
  // The copy's record among the parameters of its reply: the first of the record's size after
  // the result.
  const auto copyRecord = [&](TParams& Params) -> std::vector<uint8_t>& {
    // The search starts after the first parameter, the result, and goes by size because the cursor
    // state stands between the result and the record.
    return *std::find_if(Params.begin() + 1, Params.end(),
                         [&](const auto& P) { return P.size() == recordSize; });
  };
  struct Case {
    std::string name;
    uint16_t code;
    // Changes the server's own reply.
    std::function<void(TParams&)> breakReply;
  };
  const std::vector<Case> cases = {
      {"an open whose data is shorter than its size", REQUEST_OPENBLOB,
       [](TParams& P) { WriteLE<int32_t>(P[1].data(), ReadLE<int32_t>(P[1].data()) + 5); }},
      {"a filter of an unknown level", REQUEST_ADDEXPRFILTER, [](TParams& P) { P[1] = {9}; }},
      {"a filter level of two bytes", REQUEST_ADDEXPRFILTER, [](TParams& P) { P[1] = {0, 0}; }},
      {"a copy whose two fields name one BLOB", REQUEST_CLONECURRECORD,
       [&](TParams& P) {
         std::vector<uint8_t>& record = copyRecord(P);
         // Both fields now carry the memo's handle, so the handle of the binary BLOB appears
         // nowhere in the record. It is open on the server nevertheless and has to be freed with
         // the other.
         std::memcpy(record.data() + binary, record.data() + memo, 4);
       }},
      {"a copy whose BLOB data is cut short", REQUEST_CLONECURRECORD,
       [](TParams& P) { P.back().pop_back(); }},
  };
  for (const Case& c : cases) {
    Fake(c.code, [&](TServerThread& Thread) {
      TParams params = Served(Thread);
      c.breakReply(params);
      ReplyWith(Thread, params);
    });
    std::vector<uint8_t> record = stored;
    std::vector<uint8_t> copy(recordSize, 0);
    EXPECT_EQ(ErrorCodeOf([&] {
                if (c.code == REQUEST_OPENBLOB) {
                  cursor.OpenBlob(2, record, kBlobOpenRead);
                } else if (c.code == REQUEST_ADDEXPRFILTER) {
                  cursor.AddFilter(nullptr, "ID > 1", {});
                } else {
                  cursor.CloneCurrentRecord(copy);
                }
              }),
              STORE_UNCOMPRESS)
        << c.name;
    Fake(0, {});
    EXPECT_EQ(record, stored) << c.name;
    EXPECT_EQ(cursor.OpenBlobCount(), 0) << c.name;
    EXPECT_EQ(cursor.GetFilterCount(), 0) << c.name;
    // Also the BLOB that the reply names in no field.
    EXPECT_EQ(ServerHolds(cursor), std::make_pair(0, 0)) << c.name;
    // Clears away whatever a failed expectation may have left open, so that the next case starts
    // from nothing.
    cursor.FreeAllBlobs(true);
  }
  // A BLOB held here while a copy's reply is refused stays open on both ends.
  Fake(REQUEST_CLONECURRECORD, [&](TServerThread& Thread) {
    TParams params = Served(Thread);
    std::vector<uint8_t>& record = copyRecord(params);
    std::memcpy(record.data() + binary, record.data() + memo, 4);
    ReplyWith(Thread, params);
  });
  std::vector<uint8_t> held = stored;
  cursor.OpenBlob(2, held, kBlobOpenRead);
  std::vector<uint8_t> copy(recordSize, 0);
  EXPECT_EQ(ErrorCodeOf([&] { cursor.CloneCurrentRecord(copy); }), STORE_UNCOMPRESS);
  Fake(0, {});
  // Just the BLOBs the refused copy brought may be freed. The one opened before it stays usable,
  // and freeing it puts the stored reference back into the field.
  EXPECT_EQ(cursor.OpenBlobCount(), 1);
  EXPECT_NO_THROW(cursor.FreeBlob(2, held));
  EXPECT_EQ(held, stored);
}

TEST_F(TRemoteCursorTest, ACopysBlobsAreKeptOrFreedOnBothEndsTogether) {
  std::unique_ptr<TDataCursor> people = RemoteCursor();
  TDataCursor cursor(people->Database());
  cursor.SetTableName("Notes");
  cursor.OpenCursor();
  const std::vector<uint8_t> stored = StoredNote(cursor);
  const size_t memo = cursor.GetFieldDef(2).Offset() + 1;
  std::vector<uint8_t> copy(stored.size(), 0);

  // Room here for one of the copy's two BLOBs: neither stays, here or on the server.
  std::vector<uint8_t> standIn = stored;
  // Fills the client's list up to one free place, under distinct numbers and without telling the
  // server. The copy needs two places, so its first BLOB fits and the second does not.
  for (int32_t i = 1; cursor.OpenBlobCount() < kMaxOpenBlobs - 1; ++i) {
    WriteLE<int32_t>(standIn.data() + memo, -(100000 + i));
    cursor.OpenBlob(2, standIn, kBlobOpenRead, {.NoRequest = true});
  }
  // The count below is the same as before the copy: the BLOB that had found a place was given up
  // again, and the server was told to free both.
  EXPECT_EQ(ErrorCodeOf([&] { cursor.CloneCurrentRecord(copy); }), STORE_OPENBLOBLIMIT);
  EXPECT_EQ(cursor.OpenBlobCount(), kMaxOpenBlobs - 1);
  EXPECT_EQ(ServerHolds(cursor).first, 0);
  cursor.FreeAllBlobs(true, true);

  // A copy nobody takes: the server refuses to free its first BLOB, the second goes all the same,
  // and the refusal is what the caller hears.
  std::atomic<int> frees{0};
  Fake(REQUEST_FREEBLOB, [&](TServerThread& Thread) {
    // The first free is answered with an error, and the handler does not run for it. The second is
    // served, so the server is left with exactly one BLOB open.
    if (frees++ == 0) {
      Thread.SendContextReply(STORE_INVALIDBLOBHANDLE, {});
    } else {
      served_.at(REQUEST_FREEBLOB)(Thread);
    }
  });
  EXPECT_EQ(ErrorCodeOf([&] { cursor.CloneCurrentRecord({}); }), STORE_INVALIDBLOBHANDLE);
  Fake(0, {});
  EXPECT_EQ(frees, 2);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
  // The client has none left, the server still has the one it refused to free. FreeAllBlobs sends
  // its request even though the client's own count is 0, and so clears that one too.
  EXPECT_EQ(ServerHolds(cursor).first, 1);
  cursor.FreeAllBlobs(true);
  EXPECT_EQ(ServerHolds(cursor).first, 0);
}

// The server waits for an answer to each question, so an exception in the procedure cannot simply
// leave the client's loop. The question has to be answered first, and the exception is raised
// again when the request has ended.
TEST_F(TRemoteCursorTest, AFilterProcedureThatRaisesIsAnsweredAndItsFailureEndsTheRequest) {
  std::unique_ptr<TDataCursor> cursor = RemoteCursor();
  TDataSession& session = cursor->Database().Session();
  // Two seconds of the tests' short seconds for each reply: a server left waiting for an answer
  // would end the request with this time-out instead.
  session.SetRemoteTimeout(100);
  for (int32_t id = 1; id <= 6; ++id) Append(*cursor, id);
  int asked = 0;
  TFilter* filter = cursor->AddFilter(
      nullptr, {}, {}, [&](TObject*, TDataCursor&, const uint8_t*, int32_t RecordNo) -> bool {
        ++asked;
        if (RecordNo == 2) throw Exception("the procedure failed");
        return true;
      });
  requests_.clear();
  std::string failure;
  // EAbort has to be caught before Exception, from which it derives; in the other order a time-out
  // would be reported with the message of a failed procedure.
  try {
    cursor->ActivateFilter(filter);
  } catch (const EAbort&) {
    failure = "time-out";
  } catch (const Exception& e) {
    failure = e.Message();
  }
  EXPECT_EQ(failure, "the procedure failed");
  EXPECT_EQ(asked, 2) << "a procedure that failed is not asked again";
  // Every question of the six records was answered, on the one connection.
  EXPECT_EQ(Requests(REQUEST_CALLBACKRESPONSE), 6u);
  EXPECT_TRUE(session.Connected());
  cursor->DeactivateFilter(filter);
  // The failed activation did no harm to the cursor: with the filter off it sees all six records,
  // still over the first connection.
  EXPECT_EQ(cursor->GetRecordCount(), 6);
  EXPECT_EQ(Requests(REQUEST_RECONNECT), 0u);
}

}  // namespace
}  // namespace remote_cursor_test
}  // namespace tablestore::server_testing
